// The RV5 roll-forward against the three stand-ins: the range of archived RV5 logs that a
// roll-forward needs (with insertion dates set through the storage stand-in's clock), and the
// roll-forward request over RV5 pending entries (the mail server alpha keeps its RV5-held
// databases in KYVDB of INST1; the RV5 agent kyvrv5c drives the RV5 stand-in, whose answers
// the tests inject where a database would have to be restored first).
#include "rv5/rollforwardrv5eri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/restorerv5.h"
#include "rv5/rollforwardrv5.h"
#include "rv5/rv5envfixture.h"
#include "rv5/rv5pending.h"
#include "rv5/statuslog.h"
#include "storage/storagedate.h"
#include "rv5/rollforwardfixture.h"
#include "testutil/requestsettings.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;
using rv5engine::kPassword;
using rv5engine::kUser;
using rv5engine::StatusLog;

// The list type that holds pending entries, both in the pick callback and in a refined list handed
// to the request.
typedef CLinkedList<S_qryRespBackupData> Entries;
using rv5engine::catalogOf;
using rv5engine::firstLine;
using rv5engine::localSeconds;
using rv5engine::packedDate;
using rv5engine::storageDate;

// ---- The roll-forward request --------------------------------------------------------------------

// The pick callback of the tests: the current test's function.
std::function<int(Entries&)>& pickFunction() {
    // A function-local static, because testPick goes to the request as a plain function and can
    // only reach the current test's behaviour this way; SetUp resets it for every test.
    static std::function<int(Entries&)> function;
    return function;
}
// A record of one pick call, taken as the entries arrived, before the test's function marks any of
// them.
struct PickCall {
    int kind;
    std::string pitText;
    std::vector<std::string> names;  // "NAME:picked"
};
std::vector<PickCall>& pickCalls() {
    static std::vector<PickCall> calls;
    return calls;
}
// The changed argument is expected to be 0 on every call, and a null pitText is recorded as
// "(null)" so a missing date still shows up in comparisons.
int testPick(Entries& list, int kind, char* pitText, int changed) {
    PickCall call{kind, pitText != nullptr ? pitText : "(null)", {}};
    EXPECT_EQ(changed, 0);
    for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
        char name[kRv5RestoreDbNameSize + 1];
        getRv5RestoreDbName(*entry, name, sizeof name);
        // The picked word is read raw, so an unmarked entry shows as "ALT1:0".
        call.names.push_back(std::string(name) + ":" + std::to_string(rv5Word(*entry, kRv5IsPickedOffset)));
    }
    pickCalls().push_back(call);
    return pickFunction()(list);
}
// Marks the entries named (the others stay unmarked) and answers answer.
std::function<int(Entries&)> keep(std::vector<std::string> names, int answer = 0) {
    // The names and the answer are captured by value, so the returned function outlives this call;
    // names are matched whole with no patterns, and a mark already set is never cleared.
    return [names, answer](Entries& list) {
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
            char name[kRv5RestoreDbNameSize + 1];
            getRv5RestoreDbName(*entry, name, sizeof name);
            if (std::find(names.begin(), names.end(), name) != names.end()) setRv5Word(*entry, kRv5IsPickedOffset, 1);
        }
        return answer;
    };
}

class RollForwardTest : public rv5engine::RollForwardFixture {
protected:
    StatusLog statusLog;
    CLinkedList<dbInfo_s> specs;
    std::string message;
    // The text expected in the overflow argument when the server's own database is rolled forward.
    std::string logTarget = "/tmp/logtarget";
    // The request's output buffers. SetUp fills them with markers so a test can tell whether the
    // request wrote them.
    char firstLog[kRv5LogNameSize];
    char lastLog[kRv5LogNameSize];
    char dbName[9];

    void SetUp() override {
        RollForwardFixture::SetUp();
        if (HasFatalFailure()) return;
        // pickCalls and pickFunction are statics that outlive each test, so both are reset here.
        pickCalls().clear();
        pickFunction() = keep({});
        strcpy(firstLog, "untouched");
        strcpy(lastLog, "untouched");
        strcpy(dbName, "none");
    }

    // One pending entry of the RV5 database name, inserted (backed up) at the given date.
    static S_qryRespBackupData entryOf(const std::string& name, uint32_t kind, dsDate_t inserted) {
        S_qryRespBackupData entry;
        // Zeroing the whole struct means every field not set below, padding included, reads as
        // zero.
        memset(&entry, 0, sizeof entry);
        entry.stVersion = QRT_QRYRESPBACKUP_VERSION;
        utCopy(entry.objName.fs, sizeof entry.objName.fs, "/alpha.KYVDBS");
        utCopy(entry.objName.hl, sizeof entry.objName.hl, "/INST1/KYVDB/FULL");
        // The low-level name is "/" followed by the database name, under the filespace and
        // high-level names of alpha's KYVDB full backups.
        utCopy(entry.objName.ll, sizeof entry.objName.ll, ("/" + name).c_str());
        entry.objName.objType = QRT_OBJ_FILE;
        entry.insDate = inserted;
        rv5ObjInfo_s info;
        memset(&info, 0, sizeof info);
        info.objKind = kRv5ObjKindFull;
        info.objSize = 4096;
        // The object info goes into the entry's byte area, and objInfolen records how many of
        // those bytes are used.
        memcpy(entry.objInfo, &info, sizeof info);
        entry.objInfolen = sizeof info;
        // The kind written here is the one rv5RestoreKind reads back; the database name is stored
        // on its own by setRv5RestoreDbName.
        setRv5Word(entry, kRv5RestoreKindOffset, kind);
        setRv5RestoreDbName(entry, name.c_str());
        return entry;
    }
    // The default insertion date, 2010-01-01 10:00, is the backup date that the log-range test
    // builds on. A failed ASSERT ends only this helper, not the test that called it.
    void addPending(const std::string& name, uint32_t kind, dsDate_t inserted = storageDate(2010, 1, 1, 10)) {
        S_qryRespBackupData entry = entryOf(name, kind, inserted);
        ASSERT_EQ(pdbAddRv5PendingDBEntry(&entry, "alpha", configFile().c_str()), RC_OK);
    }

    // Tests fill this positionally, in the order specs, refined, applyLogs, pick, prepare,
    // alternate, pointInTime; for example {{}, nullptr, 0, 1} asks for a pick with no
    // specification.
    struct Options {
        std::vector<std::string> specs;
        Entries* refined = nullptr;
        int applyLogs = 0;
        int pick = 0;
        int prepare = 0;
        const char* alternate = "";
        nfDate* pointInTime = nullptr;
    };
    int request(const Options& options) {
        // Several tests call request more than once, so the specifications left by the last call
        // are freed first.
        specs.freeAll();
        for (const auto& name : options.specs) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            specs.addTail(spec);
        }
        // Both strings are kept in locals so the pointers handed to the settings stay valid until
        // the request ends.
        const std::string optionsText = optionsFile();
        const std::string config = configFile();
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &statusLog, optionsText.c_str(), rv5engine::kStorageNode,
                                      rv5engine::kStoragePassword, config.c_str());
        DKyvRollForwardEri eri(settings, &specs, options.refined, options.applyLogs, options.pick, options.prepare,
                               options.alternate, logTarget.c_str(), kUser, kPassword, options.pointInTime, firstLog,
                               sizeof firstLog, lastLog, sizeof lastLog, dbName, sizeof dbName, testPick, nullptr);
        // The message is copied while the request object still exists, because the buffer belongs
        // to it.
        const int rc = eri.ProcessRequest();
        message = eri.GetMessageBuffer();
        return rc;
    }

    std::vector<std::string> linesOf(int type) const { return statusLog.linesOf(type); }
    // Whole lines are compared, so a catalog text must match its log line exactly.
    bool logged(const std::string& line) const {
        std::vector<std::string> log = activityLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // The databases the RV5 library was asked to roll forward.
    std::vector<std::string> rolledDatabases() const {
        std::vector<std::string> names;
        for (const rv5engine::CallLine& call : calls("rv5Rollforward")) names.push_back(call.arg("db"));
        return names;
    }
    bool linksRegenerated() const { return telvadmin("calls").find("QFBRV5RegenerateLinks") != std::string::npos; }
};

TEST_F(RollForwardTest, APatternRollsForwardOnlyTheMatchingEntriesOfKind128) {
    addPending("ALT1", kRv5RestoreKindOnline);
    addPending("ALT2", kRv5RestoreKindTableSpace);
    addPending("PROD", kRv5RestoreKindOnline);
    // Every rv5Rollforward call answers 0.
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    ASSERT_EQ(request({{"ALT*"}}), RC_OK) << message;
    EXPECT_EQ(rolledDatabases(), (std::vector<std::string>{"ALT1"}));
    // An alternate database is sent without the log target and waits for activation as 288.
    EXPECT_EQ(calls("rv5Rollforward")[0].arg("overflow"), "");
    // ALT1 goes from 128 to 288; ALT2 (kind 576) and PROD (no match) keep their kinds.
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:288", "ALT2:576", "PROD:128"}));
    // Status: start, 5116, the entry's begin and end, the finish record with 1, 1, 1.
    ASSERT_GE(statusLog.lines.size(), 5u);
    EXPECT_EQ(statusLog.lines[0], "type 4 cmd 0");
    EXPECT_EQ(statusLog.lines[1], "type 2 cmd 0 " + catalogOf(kMsgRequestStarted));
    EXPECT_EQ(linesOf(STATUS_BEGIN), (std::vector<std::string>{"type 3 cmd 0 ALT1 1/1"}));
    EXPECT_EQ(linesOf(STATUS_END), (std::vector<std::string>{"type 6 cmd 0 ALT1 rc 0 0"}));
    // The finish record comes last, and its counts agree with the ZLD7063I line.
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 1 1 1 0 0 bytes 0 rc 0");
    EXPECT_TRUE(logged("ZLD7063I RV5 roll-forward: 1 databases pending, 1 eligible, 1 rolled forward."));
    // An alternate database leaves the mail runtime alone after the query.
    EXPECT_FALSE(linksRegenerated());
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(RollForwardTest, WithoutSpecificationsTheAlternateDatabaseIsTheSpecification) {
    addPending("ALT1", kRv5RestoreKindOnline);
    addPending("ALT2", kRv5RestoreKindOnline);
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    ASSERT_EQ(request({{}, nullptr, 0, 0, 0, "ALT1"}), RC_OK) << message;
    EXPECT_EQ(rolledDatabases(), (std::vector<std::string>{"ALT1"}));
    // The options gave no specification, so the one entry naming ALT1 was written into the
    // caller's list by the request itself.
    EXPECT_EQ(specs.getCount(), 1u);
    EXPECT_STREQ(specs.getFirst()->name, "ALT1");
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:288", "ALT2:128"}));
}

TEST_F(RollForwardTest, TwoMatchingEntriesAreRolledForwardInFileOrder) {
    addPending("ALT2", kRv5RestoreKindOnline);
    addPending("ALT1", kRv5RestoreKindOnline);
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    ASSERT_EQ(request({{"ALT*"}}), RC_OK) << message;
    EXPECT_EQ(rolledDatabases(), (std::vector<std::string>{"ALT1", "ALT2"}));
    // Two pending, two eligible and two rolled forward, as the ZLD7063I line below says.
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 2 2 2 0 0 bytes 0 rc 0");
    EXPECT_TRUE(logged("ZLD7063I RV5 roll-forward: 2 databases pending, 2 eligible, 2 rolled forward."));
}

TEST_F(RollForwardTest, NothingToRollForwardEndsBeforeTheAgent) {
    // One case per way of ending early: the entries to add, the specifications, and the expected
    // code, catalog number and insert.
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint32_t>> entries;
        std::vector<std::string> specs;
        int rc;
        int msgNum;
        const char* insert;
    };
    const Case cases[] = {
        {"no entry matches", {{"ALT1", 128}}, {"ALT9"}, RC_RV5_NO_PENDING_MATCH, 5136, "ALT9"},
        {"no pending file", {}, {"ALT1"}, RC_RV5_NO_PENDING_MATCH, 5136, "ALT1"},
        {"only a table space", {{"ALT1", 576}}, {"ALT1"}, RC_RV5_NOT_PENDING_ONLINE, 5137, "ALT1"},
        {"only an offline image", {{"ALT1", 288}}, {"ALT*"}, RC_RV5_NOT_PENDING_ONLINE, 5137, "ALT*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pending file is removed between cases so entries don't pile up; the "no pending
        // file" case adds nothing and relies on this.
        std::remove(scratch.file("alpha.rv5pend").c_str());
        for (const auto& entry : c.entries) addPending(entry.first, entry.second);
        // Cleared so that back() below is this case's own finish record.
        statusLog.lines.clear();
        EXPECT_EQ(request({c.specs}), c.rc);
        EXPECT_EQ(message, catalogOf(c.msgNum, c.insert));
        EXPECT_TRUE(logged(firstLine(message))) << message;
        // The finish record is still sent, with zero counts and the case's code.
        EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc " + std::to_string(c.rc));
    }
    EXPECT_TRUE(calls().empty());  // the agent was never started
    // Neither pending entries nor a specification (with a pick): 0, nothing started.
    std::remove(scratch.file("alpha.rv5pend").c_str());
    // With pick set to 1 and no pending file, the request succeeds without ever calling the pick
    // callback.
    EXPECT_EQ(request({{}, nullptr, 0, 1}), RC_OK) << message;
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(pickCalls().empty());
}

TEST_F(RollForwardTest, ARefinedListIsNotNarrowedByTheSpecificationButByKind) {
    addPending("PROD", kRv5RestoreKindOnline);  // the file is not read
    Entries refined;
    refined.addTail(entryOf("ALT1", kRv5RestoreKindTableSpace, storageDate(2010, 1, 1, 10)));
    refined.addTail(entryOf("OTHER", kRv5RestoreKindOnline, storageDate(2010, 1, 1, 10)));
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    ASSERT_EQ(request({{"ALT1"}, &refined}), RC_OK) << message;
    // ALT1 matches the specification but is kind 576 and is dropped; OTHER doesn't match it yet is
    // rolled forward, because only the kind narrows a refined list.
    EXPECT_EQ(rolledDatabases(), (std::vector<std::string>{"OTHER"}));
    ASSERT_EQ(refined.getCount(), 1u);
    // The refined list is changed in place: only OTHER is left, and it is now offline.
    EXPECT_EQ(rv5RestoreKind(*refined.getFirst()), kRv5RestoreKindOffline);
    EXPECT_EQ(pending(), (std::vector<std::string>{"OTHER:288", "PROD:128"}));
}

TEST_F(RollForwardTest, APointInTimeNotAfterTheBackupEndsWith1143BeforeTheAgent) {
    addPending("ALT1", kRv5RestoreKindOnline, storageDate(2010, 1, 5, 12));
    // One hour before the 12:00 backup, and exactly at it. Both are rejected, because the point
    // must lie after the backup.
    for (nfDate pointInTime : {packedDate(2010, 1, 5, 11), packedDate(2010, 1, 5, 12)}) {
        EXPECT_EQ(request({{"ALT1"}, nullptr, 1, 0, 0, "", &pointInTime}), RC_RV5_PIT_BEFORE_BACKUP);
        nfDate inserted = packedDate(2010, 1, 5, 12);
        char pitText[DATE_TIME_TEXT_SIZE], insertedText[DATE_TIME_TEXT_SIZE];
        // Both dates appear in the message as dateNfDateToString renders them.
        EXPECT_EQ(message, catalogOf(kMsgRv5PitBeforeBackup, dateNfDateToString(&pointInTime, pitText),
                                     dateNfDateToString(&inserted, insertedText)));
        EXPECT_TRUE(logged(firstLine(message))) << message;
    }
    EXPECT_TRUE(calls().empty());
    // A rejected request leaves the entry online.
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:128"}));
}

TEST_F(RollForwardTest, PrepareWithoutApplyLogsGives1141WithoutStartOrFinish) {
    addPending("ALT1", kRv5RestoreKindOnline);
    // Prepare without applying logs stops with RC_RV5_NO_LOGS_NEEDED. There is no start or finish
    // status and no ZLD7063I summary, yet dbName is still set while firstLog is left as it was.
    EXPECT_EQ(request({{"ALT1"}, nullptr, 0, 0, 1}), RC_RV5_NO_LOGS_NEEDED);
    EXPECT_TRUE(linesOf(STATUS_START).empty());
    EXPECT_TRUE(linesOf(STATUS_FINISH).empty());
    for (const std::string& line : activityLog()) EXPECT_EQ(line.find("ZLD7063"), std::string::npos) << line;
    EXPECT_TRUE(calls().empty());
    EXPECT_STREQ(dbName, "KYVDB");
    EXPECT_STREQ(firstLog, "untouched");
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:128"}));
}

TEST_F(RollForwardTest, PrepareWithApplyLogsHandsBackTheLogRangeAndTheDatabase) {
    // The logs of the set-up are archived before the backup, one more after it.
    std::string active;
    for (time_t when : {localSeconds(2009, 12, 1, 12), localSeconds(2010, 1, 2, 12)}) {
        setEnv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(when)));
        admin({"put", kDatabase, "MAILTS1", "change.qfb", "--kb", "1"});
        const std::string show = admin({"log", "show", kDatabase});
        // 7 is the length of "active=".
        const size_t at = show.find("active=") + 7;
        active = show.substr(at, show.find('\n', at) - at);
        admin({"log", "switch", kDatabase});
        admin({"log", "archive", kDatabase});
    }
    // Unset so that later calls, and the request's "current time", use the real clock again.
    unsetEnv("QRT_STANDIN_NOW");
    addPending("ALT1", kRv5RestoreKindOnline, storageDate(2010, 1, 1, 10));
    // Without a point in time the range reaches the current time.
    ASSERT_EQ(request({{"ALT1"}, nullptr, 1, 0, 1}), RC_OK) << message;
    // Only the log archived after the backup falls in the range, so it is both the first and the
    // last.
    EXPECT_EQ(firstLog, active);
    EXPECT_EQ(lastLog, active);
    EXPECT_STREQ(dbName, "KYVDB");
    EXPECT_TRUE(linesOf(STATUS_START).empty());
    EXPECT_TRUE(calls().empty());
}

TEST_F(RollForwardTest, TheSecondOfThreeFailingEndsTheWalk) {
    addPending("ALT1", kRv5RestoreKindOnline);
    addPending("ALT2", kRv5RestoreKindOnline);
    addPending("ALT3", kRv5RestoreKindOnline);
    // The first call answers 0 and the second -9101; the expectations below show there is no third
    // call.
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#1=0,rv5Rollforward#2=-9101");
    EXPECT_EQ(request({{"ALT*"}}), RC_RV5_FAILED);
    EXPECT_EQ(rolledDatabases(), (std::vector<std::string>{"ALT1", "ALT2"}));
    // ALT1 was rolled forward and becomes 288; the failed ALT2 and the never-tried ALT3 stay at
    // 128.
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:288", "ALT2:128", "ALT3:128"}));
    // Three pending and three eligible, but only one rolled forward.
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 3 3 1 0 0 bytes 0 rc 1128");
    // 5310 with the second name, then the agent's text.
    std::vector<std::string> log = activityLog();
    const std::string head = firstLine(catalogOf(kMsgRv5RollforwardFailed, "ALT2"));
    auto found = std::find(log.begin(), log.end(), head);
    ASSERT_NE(found, log.end());
    // Checked first so that dereferencing the next line is valid.
    ASSERT_NE(found + 1, log.end());
    EXPECT_EQ((found + 1)->substr(0, 8), "RVS9101E") << *(found + 1);
    EXPECT_EQ(message.substr(0, 8), "RVS9101E") << message;
}

TEST_F(RollForwardTest, TheServersOwnDatabaseGetsTheLogTargetLeavesTheFileAndRegeneratesLinks) {
    addPending("ALT1", kRv5RestoreKindOnline);
    addPending("kyvdb", kRv5RestoreKindOnline);  // the own database in any letter case
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    ASSERT_EQ(request({{"kyvdb"}}), RC_OK) << message;
    // Compared exactly, "kyvdb" is not the agent's "KYVDB": sent without the log target, but it
    // leaves the pending file, and the links are regenerated.
    ASSERT_EQ(calls("rv5Rollforward").size(), 1u);
    // The lowercase name goes without the log target, even though it is treated below as the own
    // database.
    EXPECT_EQ(calls("rv5Rollforward")[0].arg("overflow"), "");
    // The kyvdb entry leaves the pending file, while ALT1, which did not match, stays.
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:128"}));
    EXPECT_TRUE(linksRegenerated());

    addPending("KYVDB", kRv5RestoreKindOnline);
    telvadmin("calls --clear");
    ASSERT_EQ(request({{"KYVDB"}}), RC_OK) << message;
    ASSERT_EQ(calls("rv5Rollforward").size(), 2u);
    EXPECT_EQ(calls("rv5Rollforward")[1].arg("overflow"), logTarget);
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:128"}));
    const std::string mailCalls = telvadmin("calls");
    const size_t at = mailCalls.find("QFBRV5RegenerateLinks");
    ASSERT_NE(at, std::string::npos) << mailCalls;
    // Only the regenerate-links line is searched for the '3'.
    EXPECT_NE(mailCalls.substr(at, mailCalls.find('\n', at) - at).find('3'), std::string::npos) << mailCalls;
}

TEST_F(RollForwardTest, FailedLinkRegenerationGives1147With5147) {
    addPending("KYVDB", kRv5RestoreKindOnline);
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    setEnv("TELVA_STANDIN_FAULTS", "QFBRV5RegenerateLinks#*=7031");
    EXPECT_EQ(request({{"KYVDB"}}), RC_RV5_LINKS_FAILED);
    EXPECT_EQ(message.substr(0, 9), "ZLD5147E ") << message;
    EXPECT_TRUE(logged(firstLine(message)));
}

TEST_F(RollForwardTest, ThePickKeepsOneEntry) {
    addPending("ALT1", kRv5RestoreKindOnline);
    addPending("ALT2", kRv5RestoreKindOnline);
    setEnv("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    int round = 0;
    // round is captured by reference and lives until the test ends. The first pick keeps both
    // entries and the second keeps only ALT2.
    pickFunction() = [&round](Entries& list) { return keep(++round == 1 ? std::vector<std::string>{"ALT1", "ALT2"}
                                                                        : std::vector<std::string>{"ALT2"})(list); };
    nfDate pointInTime = packedDate(2010, 3, 1, 12);
    // stdout is captured to see the retry text printed between the two rounds.
    testing::internal::CaptureStdout();
    const int rc = request({{}, nullptr, 0, 1, 0, "", &pointInTime});
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, RC_OK) << message;
    // Exactly one retry line, for exactly one repeated round.
    EXPECT_EQ(out, std::string(kRollForwardPickRetryText) + "\n");
    ASSERT_EQ(pickCalls().size(), 2u);
    char pitText[DATE_TIME_TEXT_SIZE];
    EXPECT_EQ(pickCalls()[0].kind, kPickListRv5Rollforward);
    EXPECT_EQ(pickCalls()[0].pitText, dateNfDateToString(&pointInTime, pitText));
    // Names come with their picked word, so these are both entries unmarked on arrival.
    EXPECT_EQ(pickCalls()[0].names, (std::vector<std::string>{"ALT1:0", "ALT2:0"}));
    // Called again with both, unmarked.
    EXPECT_EQ(pickCalls()[1].names, (std::vector<std::string>{"ALT1:0", "ALT2:0"}));
    EXPECT_EQ(rolledDatabases(), (std::vector<std::string>{"ALT2"}));
}

TEST_F(RollForwardTest, PickAnswersThatEndTheRequest) {
    addPending("ALT1", kRv5RestoreKindOnline);
    addPending("ALT2", kRv5RestoreKindOnline);
    struct Case {
        const char* what;
        std::function<int(Entries&)> pick;
        int rc;
        size_t calls;
    };
    const Case cases[] = {
        {"always two", keep({"ALT1", "ALT2"}), RC_INTERNAL_ERROR, size_t(kRollForwardPickRounds)},
        {"quit", keep({"ALT1"}, RC_PICK_QUIT), RC_CANCELLED, 1},
        {"cancel", keep({"ALT1"}, RC_CANCELLED), RC_CANCELLED, 1},
        {"none kept", keep({}), RC_OK, 1},
        {"another answer", keep({"ALT1"}, RC_INVALID_VALUE), RC_INVALID_VALUE, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pickCalls().clear();
        statusLog.lines.clear();
        pickFunction() = c.pick;
        // Captured to keep the retry lines out of the test output; the text itself goes unchecked.
        testing::internal::CaptureStdout();
        EXPECT_EQ(request({{}, nullptr, 0, 1}), c.rc) << message;
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(pickCalls().size(), c.calls);
        // The finish record is sent whatever the outcome.
        EXPECT_EQ(statusLog.lines.back().substr(0, 8), "type 1 c");
    }
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:128", "ALT2:128"}));
}

TEST_F(RollForwardTest, ACancelBeforeTheFirstEntrySendsNothing) {
    addPending("ALT1", kRv5RestoreKindOnline);
    Entries list;
    list.addTail(entryOf("ALT1", kRv5RestoreKindOnline, storageDate(2010, 1, 1, 10)));
    KyvServerInfo_t server{};
    utCopy(server.serverName, sizeof server.serverName, "alpha");
    // rollforwardRv5List is called directly here, so the server's name and RV5 work database are
    // filled in by hand.
    utCopy(server.rv5WorkDatabase, sizeof server.rv5WorkDatabase, "KYVDB");
    RV5Connection rv5;
    // The cancel flag is already set before the first entry is reached.
    int cancelled = 1;
    // rolled and text start with non-empty values so the test can see that the call reset them to
    // 0 and "".
    uint32_t rolled = 99;
    char text[2304] = "old";
    StatusCallBack status(StatusLog::callback, &statusLog);
    EXPECT_EQ(rollforwardRv5List(&status, &list, &rv5, nullptr, &server, configFile().c_str(), "", 0, &cancelled,
                                 &rolled, text, sizeof text),
              RC_CANCELLED);
    EXPECT_EQ(rolled, 0u);
    EXPECT_STREQ(text, "");
    EXPECT_TRUE(statusLog.lines.empty());
    // An empty list: 0 without any exchange.
    Entries empty;
    // The flag is cleared so that the empty list, not the cancel, decides the result.
    cancelled = 0;
    EXPECT_EQ(rollforwardRv5List(&status, &empty, &rv5, nullptr, &server, configFile().c_str(), "", 0, &cancelled,
                                 &rolled, text, sizeof text),
              RC_OK);
    EXPECT_TRUE(statusLog.lines.empty());
}

}  // namespace
