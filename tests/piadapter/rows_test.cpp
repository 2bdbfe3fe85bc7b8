// Rows of the query and action tables that the stand-ins cannot bring about on demand (an
// engine answer of 113 to one query but not another, a log name of chosen identity words, a
// list of chosen roll-forward states) or that are about what the adapter hands the engine. The
// session is a real one over the loaded engine; the test replaces single entry points with
// recorders of what they were handed.
#include <gtest/gtest.h>

#include "adapterfixture.h"
#include "formats/objnames.h"

namespace adaptertest {
namespace {

// What a replaced entry point was handed.
struct Handed {
    // How many times a replaced entry point ran. The query recorders add to it, and noteLists adds
    // to it for every action recorder that calls it.
    int calls = 0;
    // What every replaced entry point returns; SetUp resets it to 0.
    int answer = 0;
    // Whether the action was handed a backup or pending list at all, as opposed to an empty one.
    bool hadPendingList = false;
    std::vector<std::string> names;
    std::vector<std::string> backups;
    int32_t full = -1;
    int32_t applyLogs = -1;
    bool pitSet = false;
    // A copy of the date, because the options only point to it.
    nfDate pit{};
    std::string altDbName;
};
// A single instance, so that plain functions stored as entry points can record into it. SetUp
// resets it before each test.
Handed& handed() {
    static Handed instance;
    return instance;
}

// Keeps only the latest call's lists, clearing them first, and reads several fields of options, so
// options must not be null. A null backups pointer sets hadPendingList false.
void noteLists(const CLinkedList<dbInfo_s>* names, const CLinkedList<S_qryRespBackupData>* backups,
               const optionsInfo_s* options) {
    Handed& h = handed();
    h.calls++;
    h.names.clear();
    h.backups.clear();
    if (names != nullptr)
        for (dbInfo_s* name = names->getFirst(); name != nullptr; name = names->getNext(name))
            h.names.push_back(name->name);
    if (backups != nullptr)
        for (S_qryRespBackupData* backup = backups->getFirst(); backup != nullptr; backup = backups->getNext(backup))
            h.backups.push_back(backup->objName.ll);
    h.hadPendingList = backups != nullptr;
    h.full = options->full;
    h.applyLogs = options->applyLogs;
    h.pitSet = options->pit != nullptr;
    if (options->pit != nullptr) h.pit = *options->pit;
    h.altDbName = options->rv5AltDbName;
}

// A query whose engine answers handed().answer with an empty list of its element.
template <typename In, typename Element = S_qryRespBackupData>
int answeringQuery(In*, wyqQueryOut* out) {
    handed().calls++;
    out->resultListP = new CLinkedList<Element>();
    return handed().answer;
}

// A backup record under the file space "/alpha.KYVDBS". rollState is copied into objInfo at byte
// 112, where the roll-forward test puts 128 for a candidate and 0 otherwise.
kyvqryRespBackupData backupRecord(const std::string& ll, uint32_t rollState = 0, const char* hl = "/FULL") {
    kyvqryRespBackupData record{};
    utCopy(record.objName.fs, sizeof record.objName.fs, "/alpha.KYVDBS");
    utCopy(record.objName.hl, sizeof record.objName.hl, hl);
    utCopy(record.objName.ll, sizeof record.objName.ll, ll.c_str());
    std::memcpy(record.objInfo + 112, &rollState, sizeof rollState);
    return record;
}

class AdapterRowsTest : public AdapterFixture {
public:
    void SetUp() override {
        AdapterFixture::SetUp();
        // If the base fixture failed, stop here rather than run init on a half-built fixture.
        if (HasFatalFailure()) return;
        handed() = Handed();
        ASSERT_EQ(init(), 0) << msgBuffer;
    }
    // Hands the session a list of backup records as a query of the group would.
    void holdList(const std::vector<kyvqryRespBackupData>& records) {
        auto* list = new CLinkedList<S_qryRespBackupData>();
        for (const kyvqryRespBackupData& record : records) list->addTail(record);
        piKyvReleaseList(session()->resultList);
        session()->resultList = list;
        session()->resultCursor = list->getFirst();
    }
};

// Each row gives a query type, the engine's answer, and the begin's expected result. Type 3, for
// example, turns 113 and 112 into PIKYV_RC_FINISHED but 137 into 5611, so the same engine answer
// maps differently by type.
TEST_F(AdapterRowsTest, EngineAnswersBecomeTheQueryResultsOfTheirRow) {
    const struct {
        uint32_t type;
        int engine;
        int expected;
    } cases[] = {
        {3, 113, PIKYV_RC_FINISHED}, {3, 112, PIKYV_RC_FINISHED}, {3, 137, 5611},
        {4, 1120, PIKYV_RC_FINISHED}, {4, 113, PIKYV_RC_FINISHED},
        {5, 113, 5611}, {11, 113, 5611}, {5, 0, PIKYV_RC_FINISHED},
        {9, 113, PIKYV_RC_FINISHED}, {10, 112, PIKYV_RC_FINISHED},
        {12, 113, PIKYV_RC_FINISHED}, {12, 112, 5611},
        {6, 113, PIKYV_RC_FINISHED}, {7, 104, 5612},
    };
    // Every query entry point is replaced, so each row reaches a recorder that returns that row's
    // answer. The server-backup query returns server names instead of backup records.
    session()->wyqQryDBBP = answeringQuery<wyqQryDBBIn>;
    session()->wyqQryLogP = answeringQuery<wyqQryLogIn>;
    session()->wyqQryPendP = answeringQuery<wyqQryPendIn>;
    session()->wyqRv5QryPendP = answeringQuery<wyqRv5QryPendIn>;
    session()->wyqRv5QryDBBP = answeringQuery<wyqRv5QryDBBIn>;
    session()->wyqRv5QryRollP = answeringQuery<wyqRv5QryRollIn>;
    session()->wyqQryServerBackupP = answeringQuery<wyqQryServerBackupIn, kyvoraServerName_t>;
    for (const auto& c : cases) {
        handed().answer = c.engine;
        QuerySpec spec;
        spec.type = c.type;
        spec.names = {"x.qfb"};
        EXPECT_EQ(begin(spec), c.expected) << c.type << " answered " << c.engine;
        EXPECT_EQ(end(c.type), 0);
    }
}

// With no begin before it, each of these types answers PIKYV_RC_FINISHED and writes into no
// buffer: the preset server name and the zero version stay as they were.
TEST_F(AdapterRowsTest, AGetNextWithoutItsBeginFindsNothing) {
    for (uint32_t type : {1u, 2u, 8u, 3u, 6u, 12u}) {
        NextBuffers buffers;
        utCopy(buffers.serverInfo.serverName, sizeof buffers.serverInfo.serverName, "untouched");
        EXPECT_EQ(next(type, buffers), PIKYV_RC_FINISHED) << type;
        EXPECT_STREQ(buffers.serverInfo.serverName, "untouched") << type;
        EXPECT_EQ(buffers.apiVersion.version, 0) << type;
    }
}

TEST_F(AdapterRowsTest, LogBackupsCarryTheLogIdentifierText) {
    char hl[QRT_MAX_HL_LENGTH + 1];
    const uint32_t words[4] = {1, 2, 3, 4};
    UNIVERSALDOCID logId;
    // The four words go into the identifier's bytes in order.
    std::memcpy(logId.Bytes, words, sizeof words);
    const uint32_t logNumber = 7;
    ASSERT_EQ(buildLogHl(hl, '/', &logNumber, &logId), 0);
    holdList({backupRecord("/ext00000007.tlx", 0, hl)});
    NextBuffers buffers;
    ASSERT_EQ(next(PIKYV_QUERY_LOG_BACKUPS, buffers), 0);
    // Each half shows the second word before the first: words 1 and 2 become
    // "OF00000002:00000001", and words 3 and 4 become "ON00000004:00000003".
    EXPECT_STREQ(buffers.dbRecord.logIdText, "OF00000002:00000001-ON00000004:00000003");
    EXPECT_STREQ(buffers.qryRecord.objName.ll, "/ext00000007.tlx");
    EXPECT_EQ(next(PIKYV_QUERY_LOG_BACKUPS, buffers), PIKYV_RC_FINISHED);
}

// Records with roll state 0 are skipped, and only the two with 128 come back. Each returned record
// shows the state as 0x80, the alternate name as its second text, and its low-level name without
// the leading slash as its third.
TEST_F(AdapterRowsTest, RollForwardCandidatesOnly) {
    utCopy(options().rv5AltDbName, sizeof options().rv5AltDbName, "ALTDB");
    holdList({backupRecord("/a", 0), backupRecord("/b", 128), backupRecord("/c", 0), backupRecord("/d", 128)});
    std::vector<std::string> returned;
    NextBuffers buffers;
    while (next(PIKYV_QUERY_RV5_ROLLFORWARD, buffers) == 0) {
        returned.push_back(buffers.qryRecord.objName.ll);
        EXPECT_EQ(buffers.rv5Info.stateByte, 0x80);
        EXPECT_STREQ(buffers.rv5Info.secondText, "ALTDB");
        EXPECT_EQ(std::string(buffers.rv5Info.thirdText), std::string(buffers.qryRecord.objName.ll).substr(1))
            << "a whole-database image names its low-level name";
    }
    EXPECT_EQ(returned, (std::vector<std::string>{"/b", "/d"}));
    EXPECT_EQ(next(PIKYV_QUERY_RV5_ROLLFORWARD, buffers), PIKYV_RC_FINISHED);
}

TEST_F(AdapterRowsTest, DatabaseBackupsShowTheDataObjectsSizeAndTitle) {
    kyvqryRespBackupData record = backupRecord("/mail/a.qfb");
    record.sizeEstimate = {0, 1};
    // These objInfo offsets hold the logged flag, then the low and high words of the data object's
    // size, with the title at byte 128.
    const uint32_t logged = 1, sizeLow = 0x1000, sizeHigh = 2;
    std::memcpy(record.objInfo + 44, &logged, 4);
    std::memcpy(record.objInfo + 84, &sizeLow, 4);
    std::memcpy(record.objInfo + 88, &sizeHigh, 4);
    utCopy(record.objInfo + 128, 101, "Alpha mail");
    holdList({record});
    NextBuffers buffers;
    ASSERT_EQ(next(PIKYV_QUERY_DB_BACKUPS, buffers), 0);
    // The data object's size (high 2, low 0x1000) replaces the record's own sizeEstimate of {0,
    // 1}.
    EXPECT_EQ(buffers.qryRecord.sizeEstimate.hi, 2u);
    EXPECT_EQ(buffers.qryRecord.sizeEstimate.lo, 0x1000u);
    EXPECT_EQ(buffers.dbRecord.bLogged, 1u);
    EXPECT_STREQ(buffers.dbRecord.title, "Alpha mail");
    // Every buffer null: the query still moves on.
    holdList({record, record});
    NextBuffers none;
    none.out = piKyvGetNextQObjOut_t{};
    EXPECT_EQ(next(PIKYV_QUERY_DB_BACKUPS, none), 0);
    EXPECT_EQ(next(PIKYV_QUERY_DB_BACKUPS, none), 0);
    EXPECT_EQ(next(PIKYV_QUERY_DB_BACKUPS, none), PIKYV_RC_FINISHED);
}

// ---- What the actions hand the engine ----------------------------------------------------

int recordingRestore(wyqRestoreIn* in) {
    noteLists(in->dbInfoListP, in->VornBUInfoListP, in->optionsP);
    return handed().answer;
}
int recordingActivate(wyqActivateIn* in) {
    noteLists(nullptr, in->KyvPendingListP, in->optionsP);
    return handed().answer;
}
int recordingRv5Restore(wyqRv5RestoreIn* in) {
    noteLists(in->dbInfoListP, in->VornBUInfoListP, in->optionsP);
    return handed().answer;
}
int recordingRollForward(wyqRv5RollForwardIn* in, wyqRv5RollForwardOut* out) {
    noteLists(nullptr, in->KyvPendingListP, in->optionsP);
    // Writes into the result texts to show they have room for 256 bytes.
    utCopy(out->firstText, 256, "first log");  // the result texts have room
    return handed().answer;
}
int recordingRv5Activate(wyqRv5ActivateIn* in) {
    noteLists(nullptr, in->KyvPendingListP, in->optionsP);
    return handed().answer;
}
int countingInactivate(wyqInactivateLogIn*, wyqInactivateLogOut* out) {
    // Sets the count even when the answer is a failure; the test checks that the adapter then
    // reports none.
    out->count = 9;
    return handed().answer;
}

// Activation with no records hands the engine no list at all, and no point in time unless the date
// rules below set one.
TEST_F(AdapterRowsTest, ActivationWithoutRecordsHandsNoListAndKeepsThePointInTimeRule) {
    session()->wyqActivateP = recordingActivate;
    RecvSpec spec;
    spec.action = PIKYV_RECV_ACTIVATE;
    spec.applyLogs = 1;
    ASSERT_EQ(recv(spec), 0);
    EXPECT_FALSE(handed().hadPendingList) << "the engine reads the pending file itself";
    EXPECT_EQ(handed().applyLogs, 1);
    EXPECT_FALSE(handed().pitSet);
    // Version 2 carries the date; version 1 leaves the pointer as it was.
    spec.version = 2;
    spec.pointInTime = dsDate_t{};
    spec.pointInTime.year = 2026;
    spec.pointInTime.month = 12;
    spec.pointInTime.day = 14;
    spec.pointInTime.hour = 10;
    ASSERT_EQ(recv(spec), 0);
    ASSERT_TRUE(handed().pitSet);
    EXPECT_EQ(handed().pit.day, 14);
    EXPECT_EQ(handed().pit.hour, 10);
    // Version 1 carries no date, so the options keep the pointer from the previous call, and
    // pitSet stays true.
    spec.version = 1;
    spec.pointInTime = dsDate_t{};
    ASSERT_EQ(recv(spec), 0);
    EXPECT_TRUE(handed().pitSet) << "version 1 carries no date";
    // Version 2 with year 0 means no point in time, so the pointer is cleared.
    spec.version = 2;
    ASSERT_EQ(recv(spec), 0);
    EXPECT_FALSE(handed().pitSet) << "year 0 means none";
}

// A record with a low-level name joins the backup list. A record with an empty name, or no record,
// adds its dbName to the name list instead. The order of the calls is kept, and only the lastCall
// run reaches the engine.
TEST_F(AdapterRowsTest, RestoreCollectsRecordsOrNamesInCallOrder) {
    session()->wyqRestoreP = recordingRestore;
    const kyvqryRespBackupData withName = backupRecord("/a.qfb");
    const kyvqryRespBackupData emptyName = backupRecord("");
    RecvSpec spec;
    spec.action = PIKYV_RECV_RESTORE;
    spec.lastCall = 0;
    spec.record = &withName;
    ASSERT_EQ(recv(spec), 0);
    EXPECT_EQ(lastRecvRc, 0u);
    spec.record = &emptyName;
    spec.dbName = "b.qfb";
    ASSERT_EQ(recv(spec), 0);
    spec.record = nullptr;
    spec.dbName = "c.qfb";
    spec.lastCall = 1;
    spec.activate = 1;
    ASSERT_EQ(recv(spec), 0);
    EXPECT_EQ(handed().calls, 1);
    EXPECT_EQ(handed().backups, (std::vector<std::string>{"/a.qfb"}));
    EXPECT_EQ(handed().names, (std::vector<std::string>{"b.qfb", "c.qfb"}));
    EXPECT_EQ(options().activate, 1);
    // After the run both lists are released.
    EXPECT_EQ(session()->resultList, nullptr);
    EXPECT_EQ(session()->nameList, nullptr);
}

TEST_F(AdapterRowsTest, AReceiveAfterTheQueryEndedStartsANewList) {
    session()->wyqRestoreP = recordingRestore;
    holdList({backupRecord("/old.qfb")});
    // The end releases the held list, and ending a second time still answers 0.
    EXPECT_EQ(end(PIKYV_QUERY_DB_BACKUPS), 0);
    EXPECT_EQ(end(PIKYV_QUERY_DB_BACKUPS), 0) << "a second end is harmless";
    const kyvqryRespBackupData record = backupRecord("/new.qfb");
    RecvSpec spec;
    spec.action = PIKYV_RECV_RESTORE;
    spec.record = &record;
    // With no list held, the receive starts a new list holding only its own record.
    ASSERT_EQ(recv(spec), 0);
    EXPECT_EQ(handed().backups, (std::vector<std::string>{"/new.qfb"}));
    // While a query's list is still held, a receive appends to it and runs over all of it.
    holdList({backupRecord("/held.qfb")});
    ASSERT_EQ(recv(spec), 0);
    EXPECT_EQ(handed().backups, (std::vector<std::string>{"/held.qfb", "/new.qfb"}));
}

// The rv5 restores keep FULL and the backup list across calls, while the name list is released
// after each run.
TEST_F(AdapterRowsTest, Rv5RestoresKeepFullAndTheirBackupsForLaterCalls) {
    session()->wyqRv5RestoreP = recordingRv5Restore;
    const kyvqryRespBackupData image = backupRecord("/KYVDB");
    RecvSpec whole;
    whole.action = PIKYV_RECV_RV5_RESTORE_DB;
    whole.record = &image;
    whole.dbName = "KYVDB";
    whole.rv5AltDbName = "ALTDB";
    whole.rv5IntoPath = "/restore/into";
    ASSERT_EQ(recv(whole), 0);
    EXPECT_EQ(handed().full, 1);
    EXPECT_EQ(handed().altDbName, "ALTDB");
    EXPECT_EQ(handed().names, (std::vector<std::string>{"KYVDB"}));
    EXPECT_EQ(handed().backups, (std::vector<std::string>{"/KYVDB"}));
    // The restore-into path is copied into the session options.
    EXPECT_STREQ(options().rv5RestIntoPath, "/restore/into");
    EXPECT_EQ(session()->nameList, nullptr);
    ASSERT_NE(session()->resultList, nullptr) << "the backups stay";

    const kyvqryRespBackupData space = backupRecord("/MAILTS1");
    RecvSpec spaces;
    spaces.action = PIKYV_RECV_RV5_RESTORE;
    spaces.record = &space;
    spaces.inPlace = 1;
    // In place, so no alternate database is handed over, though FULL stays set from the
    // whole-database restore.
    ASSERT_EQ(recv(spaces), 0);
    EXPECT_EQ(handed().full, 1) << "FULL stays from the whole-database restore";
    EXPECT_EQ(handed().altDbName, "") << "in place: no alternate database";
    EXPECT_EQ(handed().backups, (std::vector<std::string>{"/KYVDB", "/MAILTS1"})) << "the earlier entries too";

    // A name that does not fit its option field is refused; nothing runs.
    const int callsBefore = handed().calls;
    spaces.inPlace = 0;
    // "NINECHARS" does not fit the alternate-name field, so the call is refused before the engine
    // runs.
    spaces.rv5AltDbName = "NINECHARS";
    EXPECT_EQ(recv(spaces), PIKYV_RC_OTHER);
    EXPECT_EQ(handed().calls, callsBefore);
}

TEST_F(AdapterRowsTest, RollForwardAndRv5ActivationKeepTheirBackups) {
    session()->wyqRv5RollForwardP = recordingRollForward;
    session()->wyqRv5ActivateP = recordingRv5Activate;
    const kyvqryRespBackupData first = backupRecord("/MAILTS1", 128);
    RecvSpec roll;
    roll.action = PIKYV_RECV_RV5_ROLLFORWARD;
    roll.record = &first;
    roll.lastCall = 0;
    roll.pointInTime.year = 2026;
    roll.pointInTime.month = 1;
    roll.pointInTime.day = 2;
    // lastCall 0 only collects: the engine does not run and recvRc is untouched.
    ASSERT_EQ(recv(roll), 0);
    EXPECT_EQ(handed().calls, 0) << "collected only";
    EXPECT_EQ(lastRecvRc, 0xFFFFu) << "recvRc is set on the call that runs";
    const kyvqryRespBackupData second = backupRecord("/MAILTS2", 128);
    roll.record = &second;
    roll.lastCall = 1;
    roll.applyLogs = 1;
    ASSERT_EQ(recv(roll), 0);
    EXPECT_EQ(lastRecvRc, 0u);
    EXPECT_EQ(handed().backups, (std::vector<std::string>{"/MAILTS1", "/MAILTS2"}));
    // The point in time is handed over even though the spec's version was never set.
    EXPECT_TRUE(handed().pitSet) << "the rule applies whatever the version";
    EXPECT_EQ(handed().applyLogs, 1);

    RecvSpec activate;
    activate.action = PIKYV_RECV_RV5_ACTIVATE;
    // Activation reuses the backups the roll-forward collected; the list stays until the session
    // ends.
    ASSERT_EQ(recv(activate), 0);
    EXPECT_EQ(handed().backups, (std::vector<std::string>{"/MAILTS1", "/MAILTS2"}));
    ASSERT_NE(session()->resultList, nullptr) << "released at the session's end";
}

TEST_F(AdapterRowsTest, LogInactivationCountsIntoTheResultRecord) {
    session()->wyqInactivateLogP = countingInactivate;
    RecvSpec spec;
    spec.action = PIKYV_RECV_INACTIVATE_LOG;
    piKyvRecvOut_t out{};
    ASSERT_EQ(recv(spec, &out), 0);
    // On success, the engine's count of 9 reaches the result record.
    EXPECT_EQ(out.inactivatedCount, 9u);
    EXPECT_EQ(out.recvRc, 0u);
    // Engine answer 137 becomes 5611, reported in both the return value and recvRc, and the count
    // stays 0 despite the 9 the engine wrote.
    handed().answer = 137;
    out = piKyvRecvOut_t{};
    EXPECT_EQ(recv(spec, &out), 5611);
    EXPECT_EQ(out.inactivatedCount, 0u) << "no count after a failure";
    EXPECT_EQ(out.recvRc, 5611u);
}

}  // namespace
}  // namespace adaptertest
