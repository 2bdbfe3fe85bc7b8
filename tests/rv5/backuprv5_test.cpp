// RV5 table-space grouping and backup against the three stand-ins: the table-space entries, the
// object-information record byte for byte, the images RV5 stores and the groups that tie them to
// their mail databases (by table space and for the whole database), the image check, failures
// of RV5, of the image check and of every group step (the earlier groups stay the ones found),
// cancellation, and the statistics.
#include "rv5/backuprv5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/kyvqrv5.h"
#include "rv5/rv5envfixture.h"
#include "rv5/statuslog.h"
#include "storage/filespace.h"
#include "storage/objutil.h"
#include "storage/qrtapiseam.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;
using rv5engine::kPassword;
using rv5engine::kUser;
using rv5engine::StatusLog;

// Lists of query answers: each record carries the object's name, id and state, and the
// object-information bytes that the tests below read at fixed offsets.
typedef CLinkedList<S_qryRespBackupData> Results;

// ---- Records of the test -------------------------------------------------------------------

// Mail database records as the discovery makes them (texts on the heap, freed by the list).
struct Databases {
    // freeKyvDbInfo releases each record and its texts when the list goes, so add() hands it heap
    // memory only (calloc and strdup).
    CLinkedList<KyvDbInfo_t*> list{freeKyvDbInfo};
    // Builds one RV5 database record the way the grouping expects it. A null space or class stays
    // null, and a nonzero actionRc marks the database as not held.
    KyvDbInfo_t* add(const char* name, const char* space, uint32_t spaceId, const char* className,
                     const char* title = nullptr, uint32_t sizeKB = 64, int actionRc = 0) {
        // calloc leaves every field that add() does not set at zero.
        KyvDbInfo_t* db = static_cast<KyvDbInfo_t*>(calloc(1, sizeof(KyvDbInfo_t)));
        db->relativeName = strdup(name);
        db->dbTitle = title != nullptr ? strdup(title) : nullptr;
        db->rv5Group = space != nullptr ? strdup(space) : nullptr;
        db->className = className != nullptr ? strdup(className) : nullptr;
        db->tableSpaceId = spaceId;
        db->sizeKB = sizeKB;
        db->bIsRv5 = 1;
        db->actionRc = actionRc;
        // The first word of the modification time depends on the table-space id, so records can be
        // told apart by space: a database of MAILTS1 (id 5) gets 0x11223349, which its member
        // record later shows at offset 36.
        db->modifiedTime.Innards[0] = 0x11223344u + spaceId;
        db->modifiedTime.Innards[1] = 0x00055667u;
        list.addTail(db);
        return db;
    }
};

// Renders each grouped entry as "space|class|id:" followed by its databases' relative names in
// list order, so one vector comparison checks names, ids, cutting and order at once.
std::vector<std::string> spaceNames(CLinkedList<KyvTableSpace_t>& spaces) {
    std::vector<std::string> names;
    for (KyvTableSpace_t* space = spaces.getFirst(); space != nullptr; space = spaces.getNext(space)) {
        std::string line =
            std::string(space->tableSpace) + "|" + space->className + "|" + std::to_string(space->tableSpaceId) + ":";
        for (KyvDbInfo_t** db = space->databases->getFirst(); db != nullptr; db = space->databases->getNext(db))
            line += " " + std::string((*db)->relativeName);
        names.push_back(line);
    }
    return names;
}

// ---- Grouping --------------------------------------------------------------------------------

TEST(Rv5Grouping, DatabasesJoinTheirTableSpaceInTheOrderMet) {
    // Databases of one table space join a single entry in the order they are met. A held database
    // between them (d.qfb) does not split the entry.
    Databases dbs;
    dbs.add("mail/a.qfb", "MAILTS1", 5, "mail");
    dbs.add("mail/d.qfb", "MAILTS2", 6, "archive");
    dbs.add("mail/b.qfb", "MAILTS1", 5, "mail");
    // actionRc 1302 is nonzero, so x.qfb appears in no entry and is counted in notHeld instead.
    dbs.add("mail/x.qfb", "MAILTS1", 5, "mail", nullptr, 64, 1302);  // not held: left out
    dbs.add("mail/c.qfb", "MAILTS1", 5, "mail");
    dbs.add("mail/n1.qfb", nullptr, 0, nullptr);  // without a table space: an entry of its own
    // Empty texts behave like the null ones above. The result holds two "||0" entries, not one,
    // even though both databases have id 0.
    dbs.add("mail/n2.qfb", "", 0, "");
    // Worked cut: "TABLESPACE123" keeps its first 12 characters and the class keeps its first 14,
    // as the expected line shows.
    dbs.add("mail/long.qfb", "TABLESPACE123", 9, "averyveryverylongclass");  // cut to the fields
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    int notHeld = 0;
    EXPECT_EQ(getKyvRV5Groups(&dbs.list, &spaces, &notHeld), RC_OK);
    EXPECT_EQ(notHeld, 1);
    // MAILTS1 comes first because a.qfb was met first. b.qfb and c.qfb follow in list order, and
    // x.qfb is missing.
    EXPECT_EQ(spaceNames(spaces), (std::vector<std::string>{
                                      "MAILTS1|mail|5: mail/a.qfb mail/b.qfb mail/c.qfb",
                                      "MAILTS2|archive|6: mail/d.qfb",
                                      "||0: mail/n1.qfb",
                                      "||0: mail/n2.qfb",
                                      "TABLESPACE12|averyveryveryl|9: mail/long.qfb",
                                  }));
    // The flag is never cleared.
    Databases held;
    held.add("mail/a.qfb", "MAILTS1", 5, "mail");
    CLinkedList<KyvTableSpace_t> more(releaseKyvTableSpace);
    // A second call, with a fresh output list and only held databases, leaves the count at 1, so a
    // caller has to zero it before each call.
    EXPECT_EQ(getKyvRV5Groups(&held.list, &more, &notHeld), RC_OK);
    EXPECT_EQ(notHeld, 1);
}

// ---- The object-information record -----------------------------------------------------------

std::string hexOf(const void* data, size_t size) {
    // Two lowercase hex digits per byte in memory order, so little-endian fields read low byte
    // first: 190 becomes "be00".
    std::string out;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Two digits and the terminator that utFormat writes.
    char digits[3];
    for (size_t idx = 0; idx < size; ++idx) {
        utFormat(digits, sizeof digits, "%02x", bytes[idx]);
        out += digits;
    }
    return out;
}

// Pins the layout of rv5ObjInfo_s byte for byte: every field offset named in the expected text,
// the zero runs between the fields, and a total of 244 bytes (177 plus 67 trailing zero bytes),
// which is the objInfolen the stored leaders report later.
TEST(Rv5ObjInfo, TheRecordIsByteExact) {
    // The empty braces zero every field that the test does not set, so the zero runs in the
    // expected text are fixed.
    rv5ObjInfo_s record{};
    memcpy(record.agentVersion, kRv5AgentVersion, sizeof record.agentVersion);
    record.vornApiVersion[0] = 5;
    record.vornApiVersion[1] = 5;
    record.vornApiVersion[2] = 2;
    record.kyvoraRetVersion = 190;
    record.kyvoraLogType = 1;
    // Seven bytes copied into the start of backupTime. The field's last three bytes stay zero,
    // which shows as "000000" before offset 36.
    const unsigned char date[7] = {0x07, 0xDA, 3, 7, 14, 5, 9};
    memcpy(&record.backupTime, date, sizeof date);
    record.modifiedTime.Innards[0] = 0x11223344u;
    record.modifiedTime.Innards[1] = 0x55667788u;
    // This is 2^32, so in little-endian order the only nonzero byte is the fifth one:
    // "0000000001000000" at offset 84.
    record.objSize = 4294967296ull;
    record.offline = 1;
    // utCopy writes into a fixed field and leaves its tail zero. "MAILTS1" (7 characters) is
    // followed by five zero bytes up to offset 132.
    utCopy(record.tsName, sizeof record.tsName, "MAILTS1");
    record.tsId = 5;
    record.objKind = kRv5ObjKindTableSpace;
    utCopy(record.rv5DbName, sizeof record.rv5DbName, "KYVDB");
    utCopy(record.tsClass, sizeof record.tsClass, "mail");
    // Fourteen digits and a terminator fill the 15 bytes from 162 to 177.
    utCopy(record.rv5Timestamp, sizeof record.rv5Timestamp, "20100307140509");
    // clang-format off
    const std::string expected =
        "0000050005000300"                               //   0 agent version 0, 5, 5, 3
        "050005000200"                                   //   8 storage API 5.5.2
        "be000100"                                       //  14 build 190, log style 1
        "0000000000000000"                               //  18
        "07da03070e0509000000"                           //  26 2010-03-07 14:05:09 (year big-endian)
        "4433221188776655"                               //  36 modification time
        + std::string(80, '0') +                         //  44
        "0000000001000000"                               //  84 4 GiB
        + std::string(48, '0') +                         //  92
        "01000000"                                       // 116 offline
        "4d41494c5453310000000000"                       // 120 "MAILTS1"
        "0500000002000000"                               // 132 id 5, kind 2
        "4b5956444200000000"                             // 140 "KYVDB"
        "6d61696c000000000000000000"                     // 149 "mail"
        "323031303033303731343035303900"                 // 162 the timestamp
        + std::string(134, '0');                         // 177
    // clang-format on
    EXPECT_EQ(hexOf(&record, sizeof record), expected);
}

// ---- The backup against the stand-ins -------------------------------------------------------

// Fails the storage group handler's close (and optionally the deletion of objects) of group
// names that end with a given low-level name, while it lives.
class GroupCallFaults {
public:
    // Saves both real entry points before replacing them, so the destructor can put them back. The
    // lambdas capture nothing, because they must convert to plain function pointers. The name to
    // fail and the saved handler therefore live in function-local statics shared by all instances,
    // so only one instance may live at a time.
    GroupCallFaults(const std::string& closeLl, bool failDelete)
        : realHandler_(QrtApiTestSeam::entryPoints().m_fnqrtGroupHandlerP),
          realDelete_(QrtApiTestSeam::entryPoints().m_fnqrtDeleteObjP) {
        closeLl_() = closeLl;
        handler_() = realHandler_;
        QrtApiTestSeam::entryPoints().m_fnqrtGroupHandlerP = [](qrtGroupHandlerIn_t* in,
                                                                qrtGroupHandlerOut_t* out) -> int16_t {
            // Only the low-level name is compared. "/MAILTS1" fails the close of
            // /INST1/KYVDB/TSP/MAILTS1, while opens, member adds and other closes go on to the
            // real handler.
            if (in->actionType == QRT_GROUP_CLOSE && in->objNameP != nullptr && closeLl_() == in->objNameP->ll)
                return QRT_RC_WRONG_STATE;
            return handler_()(in, out);
        };
        // Without failDelete the delete entry keeps the real function; the destructor restores it
        // either way.
        if (failDelete)
            QrtApiTestSeam::entryPoints().m_fnqrtDeleteObjP = [](uint32_t, qrtDelType, qrtDelInfo) -> int16_t {
                return QRT_RC_OBJ_NOT_FOUND;
            };
    }
    ~GroupCallFaults() {
        QrtApiTestSeam::entryPoints().m_fnqrtGroupHandlerP = realHandler_;
        QrtApiTestSeam::entryPoints().m_fnqrtDeleteObjP = realDelete_;
    }

private:
    // A static reached through a function, so the capture-free lambda can read it.
    static std::string& closeLl_() {
        static std::string ll;
        return ll;
    }
    static qrtGroupHandler_t& handler_() {
        static qrtGroupHandler_t fn = nullptr;
        return fn;
    }
    qrtGroupHandler_t realHandler_;
    qrtDeleteObj_t realDelete_;
};

// Sets an integer to 1 (the request's cancel integer, as the interrupt handler does) when the
// storage group handler is asked to add a member, while it lives.
class CancelAtMemberAdd {
public:
    // Same pattern as GroupCallFaults. Every member add sets the flag, and the add itself still
    // runs, so the backup sees the cancel only after that call returns.
    explicit CancelAtMemberAdd(int* cancelled) : real_(QrtApiTestSeam::entryPoints().m_fnqrtGroupHandlerP) {
        cancelled_() = cancelled;
        handler_() = real_;
        QrtApiTestSeam::entryPoints().m_fnqrtGroupHandlerP = [](qrtGroupHandlerIn_t* in,
                                                                qrtGroupHandlerOut_t* out) -> int16_t {
            // An atomic store, as an interrupt handler writing the request's cancel integer from
            // outside the backup's flow would do.
            if (in->actionType == QRT_GROUP_ADD) __atomic_store_n(cancelled_(), 1, __ATOMIC_SEQ_CST);
            return handler_()(in, out);
        };
    }
    ~CancelAtMemberAdd() { QrtApiTestSeam::entryPoints().m_fnqrtGroupHandlerP = real_; }

private:
    static int*& cancelled_() {
        static int* flag = nullptr;
        return flag;
    }
    static qrtGroupHandler_t& handler_() {
        static qrtGroupHandler_t fn = nullptr;
        return fn;
    }
    qrtGroupHandler_t real_;
};

// Answers the image check's first fetch itself while it lives.
class FirstFetch {
public:
    // Every call of the get-next entry while this object lives puts numBytes into the block and
    // returns answer, without reaching the real query. Tests keep it in a tight scope, because
    // their later queries need the real entry.
    FirstFetch(int answer, uint32_t numBytes) : real_(QrtApiTestSeam::entryPoints().m_fnqrtGetNextQObjP) {
        answer_() = answer;
        numBytes_() = numBytes;
        QrtApiTestSeam::entryPoints().m_fnqrtGetNextQObjP = [](uint32_t, DataBlk* block) -> int16_t {
            block->numBytes = numBytes_();
            return static_cast<int16_t>(answer_());
        };
    }
    ~FirstFetch() { QrtApiTestSeam::entryPoints().m_fnqrtGetNextQObjP = real_; }

private:
    static int& answer_() {
        static int value = 0;
        return value;
    }
    static uint32_t& numBytes_() {
        static uint32_t value = 0;
        return value;
    }
    qrtGetNextQObj_t real_;
};

// Logs on once per test and keeps the handle for every query. It fills the server info whose build
// number and log style end up at offsets 14 and 16 of every record, and collects status records in
// statusLog.
class BackupTest : public rv5engine::Rv5EnvFixture {
protected:
    uint32_t handle = 0;
    KyvServerInfo_t server{};
    RV5Connection rv5;
    // Receives the error texts. Successful tests compare it to "", so it starts empty.
    char msg[2303] = {};
    StatusLog statusLog;
    std::unique_ptr<StatusCallBack> status;
    int cancelled = 0;
    // Start values that backup() must overwrite: 99 and -1 cannot be mistaken for results, so a 0
    // after a cancel proves the count was written.
    uint32_t backedUp = 99;
    double seconds = -1;
    uint64_t bytes = 99;

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        // After a fatal failure in the base setup the logon is skipped.
        if (HasFatalFailure()) return;
        ApiSessInfo sessInfo;
        ASSERT_EQ(gQrtApiObjP->Logon(&status_, &sessInfo, &handle), 0);
        utCopy(server.serverName, sizeof server.serverName, "alpha");
        server.buildNumber = 190;
        server.logStyle = 1;
        // Each status record of the backup goes to StatusLog::callback with statusLog, which keeps
        // the lines and can answer through statusLog.answer.
        status.reset(new StatusCallBack(StatusLog::callback, &statusLog));
    }
    void TearDown() override {
        // The RV5 connection ends before the logoff. A handle of 0 means the last logon in
        // restartStorage did not complete, so there is nothing to log off.
        rv5.Term();
        status.reset();
        if (handle != 0) gQrtApiObjP->Logoff(&status_, handle);
        Rv5EnvFixture::TearDown();
    }
    void connect() {
        // Tests that back up call this first; on failure the RV5 text in msg is printed with the
        // assertion.
        ASSERT_EQ(rv5.Init("alpha", kDatabase, kNode, kUser, kPassword, configFile().c_str(), server.rv5WorkDatabase,
                           msg, sizeof msg, nullptr),
                  RC_OK)
            << msg;
    }
    int backup(CLinkedList<KyvTableSpace_t>& spaces, int database, int statistics = 0) {
        // Writes backedUp, seconds, bytes and msg. database 1 makes one whole-database image, 0
        // one image per table space, and statistics 1 writes statistics lines to the activity log.
        // A test may pass the same grouped list to several backups.
        return backupKyvRV5(status.get(), &rv5, &spaces, &server, &backedUp, &cancelled, handle, &seconds, &bytes,
                            kNode, 1024, 2, 1, 1, 0, statistics, database, msg, sizeof msg);
    }
    // The three mail databases of MAILTS1 and the one of MAILTS2, grouped.
    void twoSpaces(Databases& dbs, CLinkedList<KyvTableSpace_t>& spaces) {
        // Titles cover a short one, one of exactly 30 characters, none and another short one. The
        // sizes of 64 to 512 KB reappear multiplied by 1024 at offset 84 of the member records.
        dbs.add("mail/a.qfb", "MAILTS1", 5, "mail", "Alpha", 64);
        dbs.add("mail/b.qfb", "MAILTS1", 5, "mail", "A title of exactly thirty ch..", 128);
        dbs.add("mail/c.qfb", "MAILTS1", 5, "mail", nullptr, 256);
        dbs.add("mail/d.qfb", "MAILTS2", 6, "archive", "Delta", 512);
        int notHeld = 0;
        getKyvRV5Groups(&dbs.list, &spaces, &notHeld);
    }

    // One database, mail/a.qfb of MAILTS1, grouped.
    void oneSpace(Databases& dbs, CLinkedList<KyvTableSpace_t>& spaces) {
        dbs.add("mail/a.qfb", "MAILTS1", 5, "mail", "Alpha", 64);
        int notHeld = 0;
        getKyvRV5Groups(&dbs.list, &spaces, &notHeld);
    }
    // True when the activity log holds that line.
    bool logged(const std::string& line) const {
        // Compares whole lines, so a message must match exactly, spacing included.
        std::vector<std::string> log = activityLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // How often the storage server's activity log holds a message id.
    long serverLogged(const std::string& id) {
        std::vector<std::string> ids = serverMessageIds();
        return std::count(ids.begin(), ids.end(), id);
    }

    // What the builders of the RV5 queries find: leaders of table-space backups ("TSP") or
    // of full backups ("FULL"), each followed by its group.
    Results groups(bool full) {
        // Table-space path: the leaders, then queryQfbMembers lists each leader followed by its
        // members. The whole-database path puts getTablespaceGroups between them, so each
        // whole-database leader is followed by its table-space groups and their members. With one
        // space that gives leader, table-space group and member: 3 records.
        Results leaders;
        Results found;
        if (full) {
            Results withSpaces;
            EXPECT_EQ(
                queryRV5Tablespaces(handle, "alpha", kNode, kDatabase, nullptr, 0, 1, "*", &leaders, msg, sizeof msg),
                RC_OK);
            EXPECT_EQ(getTablespaceGroups(handle, "alpha", &leaders, &withSpaces, msg, sizeof msg, 1), RC_OK);
            EXPECT_EQ(queryQfbMembers(handle, "alpha", &withSpaces, &found, msg, sizeof msg), RC_OK);
        } else {
            EXPECT_EQ(
                queryRV5Tablespaces(handle, "alpha", kNode, kDatabase, nullptr, 0, 0, "*", &leaders, msg, sizeof msg),
                RC_OK);
            EXPECT_EQ(queryQfbMembers(handle, "alpha", &leaders, &found, msg, sizeof msg), RC_OK);
        }
        return found;
    }
    static std::string name(const S_qryRespBackupData& record) {
        return std::string(record.objName.hl) + record.objName.ll;
    }
    // "name id timestamp" of each group object the RV5 queries find (full: whole-database).
    std::vector<std::string> found(bool full) {
        // Includes the object id and the 14-digit timestamp at 162, so equal results before and
        // after a failed backup mean the very same objects, not new ones with the same names.
        Results results = groups(full);
        std::vector<std::string> lines;
        for (S_qryRespBackupData* record = results.getFirst(); record != nullptr; record = results.getNext(record))
            lines.push_back(name(*record) + " " + std::to_string(record->objId.hi) + "." +
                            std::to_string(record->objId.lo) + " " + textAt(*record, 162).substr(0, 14));
        return lines;
    }
    // Sets the storage client of this process up again with faults (none when null) and logs on
    // again; the RV5 agent that a connection started keeps its own storage client, unfaulted.
    void restartStorage(const char* faults) {
        // Logs off before Term, because the handle belongs to the old session. The handle is
        // zeroed so TearDown skips the logoff if the new logon fails.
        gQrtApiObjP->Logoff(&status_, handle);
        handle = 0;
        gQrtApiObjP->Term(&status_);
        if (faults != nullptr) setEnv("QRT_STANDIN_FAULTS", faults);
        RC_TYPE kind = 0;
        ASSERT_EQ(gQrtApiObjP->Init(&status_, &kind), 0);
        // Unset right after Init, so only this client gets the faults. The later
        // restartStorage(nullptr) and any other reader of the environment start unfaulted.
        unsetEnv("QRT_STANDIN_FAULTS");
        ApiSessInfo sessInfo;
        ASSERT_EQ(gQrtApiObjP->Logon(&status_, &sessInfo, &handle), 0);
    }
    static rv5ObjInfo_s infoOf(const S_qryRespBackupData& record) {
        rv5ObjInfo_s info;
        memcpy(&info, record.objInfo, sizeof info);
        return info;
    }
    // A field of the stored bytes, read at its offset (not through the record).
    template <typename T>
    static T at(const S_qryRespBackupData& record, size_t offset) {
        T value;
        // memcpy rather than a cast, because offsets such as 14 or 149 need not be aligned for T.
        memcpy(&value, record.objInfo + offset, sizeof value);
        return value;
    }
    static std::string textAt(const S_qryRespBackupData& record, size_t offset) {
        // Reads up to the first zero byte, so a text that runs past its field reads on into the
        // next ones. A 30-character title at 140 ends at 170 and covers the fields at 149 and 162.
        return std::string(record.objInfo + offset);
    }
    // The RV5 images in the storage stand-in: the low-level names under "/KYVDB".
    std::vector<std::string> images() {
        // Only active objects are listed. A name reads like "/NODE0000/TSP_BACKUP.<14 digits>.1",
        // as the tests below check.
        std::vector<std::string> names;
        S_qrtObjName pattern{};
        utCopy(pattern.fs, sizeof pattern.fs, "/KYVDB");
        utCopy(pattern.hl, sizeof pattern.hl, "/NODE*");
        utCopy(pattern.ll, sizeof pattern.ll, "/*");
        CLinkedList<S_qryRespBackupData> objects;
        nfDate none{};
        char text[1024];
        // The results arrive through objects.
        qryBackupObjects(&status_, handle, QRT_STATE_ACTIVE, none, pattern, nullptr, nullptr, objects, text);
        for (S_qryRespBackupData* object = objects.getFirst(); object != nullptr; object = objects.getNext(object))
            names.push_back(std::string(object->objName.hl) + object->objName.ll);
        return names;
    }
    static std::string catalogOf(int message, const char* first = nullptr, const char* second = nullptr) {
        char text[4096];
        catalogText(text, sizeof text, message, first, second);
        return text;
    }

    DQrtApiStatus status_;
};

TEST_F(BackupTest, EachTableSpaceGetsItsImageAndItsGroup) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    twoSpaces(dbs, spaces);
    ASSERT_EQ(backup(spaces, 0), RC_OK) << msg;
    EXPECT_EQ(backedUp, 2u);
    EXPECT_EQ(std::string(msg), "");
    EXPECT_GT(bytes, 0u);
    EXPECT_GE(seconds, 0.0);

    // The images, as RV5 stored them and the image check looked for them.
    std::vector<std::string> stored = images();
    ASSERT_EQ(stored.size(), 2u);
    for (const auto& image : stored) {
        // The 21 characters are "/NODE0000" (9) and "/TSP_BACKUP." (12). The 14-digit timestamp
        // follows, then ".1".
        EXPECT_EQ(image.substr(0, 21), "/NODE0000/TSP_BACKUP.") << image;
        EXPECT_EQ(image.substr(image.size() - 2), ".1") << image;
    }

    // The groups: two leaders with 3 and 1 members.
    Results found = groups(false);
    std::vector<std::string> names;
    for (S_qryRespBackupData* record = found.getFirst(); record != nullptr; record = found.getNext(record))
        names.push_back(name(*record));
    EXPECT_EQ(names, (std::vector<std::string>{"/INST1/KYVDB/TSP/MAILTS1", "/INST1/KYVDB/TSP/mail/a.qfb",
                                               "/INST1/KYVDB/TSP/mail/b.qfb", "/INST1/KYVDB/TSP/mail/c.qfb",
                                               "/INST1/KYVDB/TSP/MAILTS2", "/INST1/KYVDB/TSP/mail/d.qfb"}));
    ASSERT_EQ(found.getCount(), 6u);
    // Positions in the six records: 0 leader1, 1 memberA, 2 memberB, 4 leader2 (before the last)
    // and 5 memberD.
    const S_qryRespBackupData& leader1 = *found.getFirst();
    const S_qryRespBackupData& memberA = *found.getNext(found.getFirst());
    // getNext takes a non-const record, hence the cast.
    const S_qryRespBackupData& memberB = *found.getNext(&const_cast<S_qryRespBackupData&>(memberA));
    const S_qryRespBackupData& leader2 = *found.getPrevious(found.getLast());
    const S_qryRespBackupData& memberD = *found.getLast();
    // This assumes images() lists the images in backup order, the same order as the leaders.
    const std::string stamp1 = stored[0].substr(21, 14);
    const std::string stamp2 = stored[1].substr(21, 14);
    // Leaders: the image size at 84, online (offline 0) at 116, name, id, kind, database, class
    // and timestamp.
    EXPECT_EQ(leader1.objInfolen, 244u);
    EXPECT_GT(at<uint64_t>(leader1, 84), 0u);
    EXPECT_EQ(at<uint32_t>(leader1, 116), 0u);
    EXPECT_EQ(textAt(leader1, 120), "MAILTS1");
    EXPECT_EQ(at<uint32_t>(leader1, 132), 5u);
    EXPECT_EQ(at<uint32_t>(leader1, 136), kRv5ObjKindTableSpace);
    EXPECT_EQ(textAt(leader1, 140), "KYVDB");
    EXPECT_EQ(textAt(leader1, 149), "mail");
    EXPECT_EQ(textAt(leader1, 162), stamp1);
    EXPECT_EQ(textAt(leader2, 120), "MAILTS2");
    EXPECT_EQ(at<uint32_t>(leader2, 132), 6u);
    EXPECT_EQ(textAt(leader2, 140), "KYVDB");  // never a member's title
    EXPECT_EQ(textAt(leader2, 149), "archive");
    EXPECT_EQ(textAt(leader2, 162), stamp2);
    EXPECT_EQ(at<uint32_t>(leader2, 36), 0u);  // no member's modification time
    // Members: size in KB * 1024, kind 4, tsId 0, the title at 140; a short title leaves the
    // leader's class and timestamp in place, a 30-character one runs over them.
    EXPECT_EQ(at<uint64_t>(memberA, 84), 64u * 1024u);
    EXPECT_EQ(at<uint32_t>(memberA, 132), 0u);
    EXPECT_EQ(at<uint32_t>(memberA, 136), kRv5ObjKindMember);
    EXPECT_EQ(textAt(memberA, 140), "Alpha");
    // The member record is written over the leader's bytes. "Alpha" ends before 149, so the
    // leader's class and timestamp stay, while memberB's 30-character title covers them.
    EXPECT_EQ(textAt(memberA, 149), "mail");
    EXPECT_EQ(textAt(memberA, 162), stamp1);
    EXPECT_EQ(textAt(memberA, 120), "MAILTS1");
    EXPECT_EQ(at<uint32_t>(memberA, 36), 0x11223344u + 5);
    EXPECT_EQ(textAt(memberB, 140), "A title of exactly thirty ch..");
    EXPECT_EQ(at<uint64_t>(memberD, 84), 512u * 1024u);
    EXPECT_EQ(textAt(memberD, 140), "Delta");
    // agentVersion and the server's values in every record.
    EXPECT_EQ(at<uint16_t>(memberD, 2), 5u);
    EXPECT_EQ(at<uint16_t>(memberD, 6), 3u);
    EXPECT_EQ(at<uint16_t>(memberD, 14), 190u);
    EXPECT_EQ(at<uint16_t>(memberD, 16), 1u);

    // Status records and the storage server's activity log.
    EXPECT_EQ(statusLog.lines.front(), "type 3 cmd 0 mail/MAILTS1 1/2");
    // Each id appears once per table space backed up.
    EXPECT_EQ(serverLogged("ZLD7020"), 2);
    EXPECT_EQ(serverLogged("ZLD7027"), 2);
}

TEST_F(BackupTest, AWholeDatabaseImageGetsOneLeaderWithATableSpaceGroupPerSpace) {
    // One image for three table spaces. The queries find 7 records: the whole-database leader,
    // then for each space its group and its one member (1 + 3 × 2).
    connect();
    Databases dbs;
    // The long title tests that the table-space records still show KYVDB at 140.
    dbs.add("mail/a.qfb", "MAILTS1", 5, "mail", "A long title that would spill over the leader fields", 64);
    dbs.add("mail/b.qfb", "MAILTS2", 6, "mail", "Bravo", 128);
    dbs.add("mail/c.qfb", "MAILTS3", 7, "mail", "Charlie", 256);
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    int notHeld = 0;
    getKyvRV5Groups(&dbs.list, &spaces, &notHeld);
    ASSERT_EQ(backup(spaces, 1), RC_OK) << msg;
    EXPECT_EQ(backedUp, 1u);
    std::vector<std::string> stored = images();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].substr(0, 22), "/NODE0000/FULL_BACKUP.");
    const std::string stamp = stored[0].substr(22, 14);

    Results found = groups(true);
    std::vector<std::string> names;
    for (S_qryRespBackupData* record = found.getFirst(); record != nullptr; record = found.getNext(record))
        names.push_back(name(*record));
    EXPECT_EQ(names, (std::vector<std::string>{"/INST1/FULL/KYVDB", "/INST1/KYVDB/FULL/MAILTS1",
                                               "/INST1/KYVDB/FULL/mail/a.qfb", "/INST1/KYVDB/FULL/MAILTS2",
                                               "/INST1/KYVDB/FULL/mail/b.qfb", "/INST1/KYVDB/FULL/MAILTS3",
                                               "/INST1/KYVDB/FULL/mail/c.qfb"}));
    ASSERT_EQ(found.getCount(), 7u);
    const S_qryRespBackupData& full = *found.getFirst();
    const uint64_t imageSize = at<uint64_t>(full, 84);
    EXPECT_GT(imageSize, 0u);
    EXPECT_EQ(textAt(full, 120), "FULL RV5");
    EXPECT_EQ(at<uint32_t>(full, 132), 0u);
    EXPECT_EQ(at<uint32_t>(full, 136), kRv5ObjKindFull);
    EXPECT_EQ(textAt(full, 140), "KYVDB");
    EXPECT_EQ(textAt(full, 162), stamp);
    // Ids run 5, 6, 7 because the groups follow the spaces in the order they were met.
    uint32_t expectedId = 5;
    for (S_qryRespBackupData* record = found.getFirst(); record != nullptr; record = found.getNext(record)) {
        // Skips the whole-database leader and the members.
        if (at<uint32_t>(*record, 136) != kRv5ObjKindTableSpace) continue;
        SCOPED_TRACE(name(*record));
        EXPECT_EQ(at<uint32_t>(*record, 132), expectedId++);  // its own id
        EXPECT_EQ(textAt(*record, 120), "FULL RV5");
        EXPECT_EQ(at<uint64_t>(*record, 84), imageSize);  // never a member's size
        EXPECT_EQ(textAt(*record, 140), "KYVDB");         // never a member's title
        EXPECT_EQ(textAt(*record, 149), "mail");
        EXPECT_EQ(textAt(*record, 162), stamp);
        EXPECT_EQ(at<uint32_t>(*record, 36), 0u);
    }
    // The whole-database backup reports as command 14 for KYVDB, 1 of 1, and its last status
    // record starts with the return code.
    EXPECT_EQ(statusLog.lines.front(), "type 3 cmd 14 KYVDB 1/1");
    EXPECT_EQ(statusLog.lines.back().substr(0, 23), "type 6 cmd 14 KYVDB rc ");
    EXPECT_EQ(serverLogged("ZLD7023"), 1);
    EXPECT_EQ(serverLogged("ZLD7024"), 1);
}

TEST_F(BackupTest, AFailedRv5BackupLeavesTheNextTableSpaceToBeBackedUp) {
    // Set before the connection is made. The first RV5 backup call (MAILTS1's) is the one that
    // fails.
    setEnv("RV5_STANDIN_FAULTS", "rv5Backup#1=-9105");
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    twoSpaces(dbs, spaces);
    // MAILTS2 is still backed up, so the count is 1 and the call as a whole fails. Only MAILTS2's
    // leader and d.qfb are grouped: 2 records.
    EXPECT_EQ(backup(spaces, 0), RC_REQUEST_FAILED);
    EXPECT_EQ(backedUp, 1u);
    EXPECT_NE(std::string(msg), "");
    Results found = groups(false);
    ASSERT_EQ(found.getCount(), 2u);
    EXPECT_EQ(name(*found.getFirst()), "/INST1/KYVDB/TSP/MAILTS2");
    EXPECT_TRUE(logged("ZLD7042E The backup of the RV5 table space MAILTS1 failed."));
    EXPECT_EQ(serverLogged("ZLD7022"), 1);
    EXPECT_EQ(serverLogged("ZLD7027"), 1);
}

TEST_F(BackupTest, AFailedImageCheckEndsTheBackupWith1126) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    twoSpaces(dbs, spaces);
    {
        // The block ends FirstFetch before the assertions below, so groups() uses the real fetch.
        FirstFetch noRecord(QRT_RC_FINISHED, 0);
        EXPECT_EQ(backup(spaces, 0), RC_RV5_IMAGE_NOT_FOUND);
    }
    // The check fails on MAILTS1's image, which ends the loop: no count, one RV5 backup call and
    // no groups at all.
    EXPECT_EQ(backedUp, 0u);
    EXPECT_EQ(calls("rv5Backup").size(), 1u);  // the second table space was never backed up
    EXPECT_EQ(groups(false).getCount(), 0u);
    EXPECT_NE(std::string(msg).find("ZLD5729E The RV5 backup image /KYVDB/NODE*/TSP_BACKUP."), std::string::npos)
        << msg;
}

// Only an answer that carried a record is an image.
TEST_F(BackupTest, TheImageCheckCountsOnlyAnAnswerWithARecord) {
    // The answer code alone does not decide. Each of the three codes passes with a record's worth
    // of bytes and fails with 0 bytes, as does QRT_RC_NO_MATCH.
    const struct {
        int answer;
        uint32_t numBytes;
        int expected;
    } cases[] = {
        {QRT_RC_MORE_DATA, sizeof(S_qryRespBackupData), RC_OK},
        {QRT_RC_FINISHED, sizeof(S_qryRespBackupData), RC_OK},
        {QRT_RC_OK, sizeof(S_qryRespBackupData), RC_OK},
        {QRT_RC_FINISHED, 0, RC_REQUEST_FAILED},
        {QRT_RC_OK, 0, RC_REQUEST_FAILED},
        {QRT_RC_NO_MATCH, 0, RC_REQUEST_FAILED},
    };
    char fs[] = "/KYVDB";
    char type[] = "RV5";
    qrtFSAttr attr{};
    // Registers /KYVDB; the final call below names NOSUCH instead, which is not registered.
    ASSERT_EQ(registerFs(&status_, msg, handle, fs, type, attr), 0);
    for (const auto& testCase : cases) {
        SCOPED_TRACE(std::to_string(testCase.answer) + " with " + std::to_string(testCase.numBytes) + " bytes");
        FirstFetch answer(testCase.answer, testCase.numBytes);
        // Cleared for each case, so the exact comparison sees only this case's text.
        msg[0] = '\0';
        // "kyvdb" comes back in upper case as /KYVDB in the text, and NODE* and the timestamp
        // appear as given, with the TSP_BACKUP form of the name for 0.
        EXPECT_EQ(queryVKRbackup(handle, "20100307140509", 0, "kyvdb", "NODE*", msg, sizeof msg), testCase.expected);
        if (testCase.expected != RC_OK) {
            EXPECT_EQ(std::string(msg),
                      "ZLD5729E The RV5 backup image /KYVDB/NODE*/TSP_BACKUP.20100307140509.1 was not found on the "
                      "storage server.\n");
        }
    }
    // Without any fake answer: an unknown file space is a failed query, with the storage text.
    msg[0] = '\0';
    EXPECT_EQ(queryVKRbackup(handle, "20100307140509", 1, "NOSUCH", "NODE*", msg, sizeof msg), RC_REQUEST_FAILED);
    EXPECT_NE(std::string(msg), "");
}

// A group for MAILTS2's leader name is opened and never closed. After the backup, a query over
// active and inactive versions finds one leader whose id is not the leftover's, so the backup
// removed the leftover.
TEST_F(BackupTest, ALeftoverOpenGroupOfTheSameLeaderIsDeletedFirst) {
    connect();
    char fs[] = "/alpha.KYVDBS";
    char type[] = "KyvoraData";
    qrtFSAttr attr{};
    ASSERT_EQ(registerFs(&status_, msg, handle, fs, type, attr), 0);
    rv5ObjInfo_s info{};
    info.objKind = kRv5ObjKindTableSpace;
    ObjAttr objAttr{};
    objAttr.stVersion = QRT_OBJATTR_VERSION;
    objAttr.objInfoLength = sizeof info;
    objAttr.objInfo = reinterpret_cast<char*>(&info);
    S_qrtObjName leftover{};
    utCopy(leftover.fs, sizeof leftover.fs, fs);
    utCopy(leftover.hl, sizeof leftover.hl, "/INST1/KYVDB/TSP");
    utCopy(leftover.ll, sizeof leftover.ll, "/MAILTS2");
    leftover.objType = QRT_OBJ_DIRECTORY;
    dsStruct64_t leftoverId{};
    char owner[1] = {};
    ASSERT_EQ(gQrtApiObjP->groupOpen(&status_, handle, &leftover, &objAttr, owner, &leftoverId, 1), 0);

    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    twoSpaces(dbs, spaces);
    ASSERT_EQ(backup(spaces, 0), RC_OK) << msg;
    Results every;
    ASSERT_EQ(queryRV5Tablespaces(handle, "alpha", kNode, kDatabase, nullptr, 1, 0, "MAILTS2", &every, msg, sizeof msg),
              RC_OK);
    ASSERT_EQ(every.getCount(), 1u);  // active and inactive versions: only the new leader
    EXPECT_FALSE(every.getFirst()->objId.hi == leftoverId.hi && every.getFirst()->objId.lo == leftoverId.lo);
}

TEST_F(BackupTest, AFailedGroupCloseDeletesTheGroupAndIsLogged) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    twoSpaces(dbs, spaces);
    {
        GroupCallFaults faults("/MAILTS1", false);
        // MAILTS1's close fails and its group is deleted, while MAILTS2 still completes: count 1,
        // a failing result and a text in msg.
        EXPECT_EQ(backup(spaces, 0), RC_REQUEST_FAILED);
    }
    EXPECT_EQ(backedUp, 1u);
    EXPECT_TRUE(
        logged("Group close for /alpha.KYVDBS/INST1/KYVDB/TSP/MAILTS1 failed. Reason code 0 Cleanup is "
               "required!!!!"));
    Results found = groups(false);
    ASSERT_GE(found.getCount(), 1u);
    EXPECT_EQ(name(*found.getFirst()), "/INST1/KYVDB/TSP/MAILTS2");  // MAILTS1's group is gone
    EXPECT_NE(std::string(msg), "");
}

TEST_F(BackupTest, AFailedWholeDatabaseGroupIsDeletedAndBothTextsAreLogged) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    oneSpace(dbs, spaces);
    {
        // The close of /KYVDB fails and so does the deletion after it, so both log texts appear.
        // Their wording and spacing differ and are compared exactly.
        GroupCallFaults faults("/KYVDB", true);
        EXPECT_EQ(backup(spaces, 1), RC_REQUEST_FAILED);
    }
    EXPECT_TRUE(logged("Group close for /alpha.KYVDBS/INST1/FULL/KYVDB failed. Reason 0  Cleanup is required!!!!"));
    EXPECT_TRUE(logged("Group delete for /alpha.KYVDBS/INST1/FULL/KYVDB failed.  Cleanup is required!!!!"));
    EXPECT_TRUE(logged("ZLD7049E The backup of the RV5 database KYVDB failed."));
}

// A cancel answered at the end record comes after the whole-database group was closed: the
// image is complete and already the active backup, so it stays; the request ends with 415.
TEST_F(BackupTest, ACancelAtTheEndRecordKeepsTheClosedWholeDatabaseGroup) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    oneSpace(dbs, spaces);
    // The answer to the end record is turned into cancelled = 1 and RC_CANCELLED. The end record
    // follows the close, so the group stays active: leader, table space and database make 3
    // records.
    statusLog.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_END ? 415 : 0; };
    EXPECT_EQ(backup(spaces, 1), RC_CANCELLED);
    EXPECT_EQ(cancelled, 1);
    Results leaders;
    EXPECT_EQ(queryRV5Tablespaces(handle, "alpha", kNode, kDatabase, nullptr, 1, 1, "*", &leaders, msg, sizeof msg),
              RC_OK);
    ASSERT_EQ(leaders.getCount(), 1u);
    EXPECT_EQ(leaders.getFirst()->objState, QRT_STATE_ACTIVE);
    EXPECT_EQ(groups(true).getCount(), 3u);  // the leader, its table space and its database
}

// A cancel while the whole-database group is being written leaves it unclosed; it is deleted,
// and the earlier whole-database backup is still the one the queries find.
TEST_F(BackupTest, ACancelWhileTheWholeDatabaseGroupIsWrittenDeletesItAndKeepsTheEarlierOne) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    twoSpaces(dbs, spaces);
    ASSERT_EQ(backup(spaces, 1), RC_OK) << msg;
    const std::vector<std::string> earlier = found(true);
    // 7 = the leader, MAILTS1's group with 3 members (4) and MAILTS2's with 1 (2).
    ASSERT_EQ(earlier.size(), 7u);
    {
        // The cancel comes at the first member add of the second backup.
        CancelAtMemberAdd interrupt(&cancelled);
        EXPECT_EQ(backup(spaces, 1), RC_CANCELLED);
    }
    // Same names, ids and timestamps as before the cancelled backup.
    EXPECT_EQ(found(true), earlier);
    Results every;
    EXPECT_EQ(queryRV5Tablespaces(handle, "alpha", kNode, kDatabase, nullptr, 1, 1, "*", &every, msg, sizeof msg),
              RC_OK);
    EXPECT_EQ(every.getCount(), 1u);  // no trace of the cancelled image's leader, in any state
}

// A backup whose storage server refuses any step of its groups (the group call or its commit)
// fails, and the queries still find the earlier backup's groups, exactly: the same objects.
TEST_F(BackupTest, ABackupFailingAtAnyGroupStepLeavesTheEarlierGroupsFound) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    oneSpace(dbs, spaces);
    // Two good backups give the reference groups: 2 records for the table space (leader, a.qfb)
    // and 3 for the whole database (leader, table-space group, a.qfb).
    ASSERT_EQ(backup(spaces, 0), RC_OK) << msg;
    ASSERT_EQ(backup(spaces, 1), RC_OK) << msg;
    const std::vector<std::string> earlier[] = {found(false), found(true)};
    ASSERT_EQ(earlier[0].size(), 2u);
    ASSERT_EQ(earlier[1].size(), 3u);
    struct Case {
        int database;  // 0 the table space's group, 1 the whole-database group
        const char* step;
        const char* faults;
    } cases[] = {
        {0, "open", "qrtGroupHandler#1=2302"},
        {0, "open's commit", "qrtEndTxnEx#1=2302"},
        {0, "member", "qrtGroupHandler#2=2302"},
        {0, "member's commit", "qrtEndTxn#1=2302"},
        {0, "close's rebind", "qrtUpdateObj#1=2107"},
        {0, "close", "qrtGroupHandler#3=2302"},
        {0, "close's commit", "qrtEndTxn#2=2302"},
        {0, "close, and the deletion after it", "qrtGroupHandler#3=2302,qrtDeleteObj#1=2107"},
        {1, "whole-database open", "qrtGroupHandler#1=2302"},
        {1, "whole-database open's commit", "qrtEndTxnEx#1=2302"},
        {1, "table space's open", "qrtGroupHandler#2=2302"},
        {1, "table space's open's commit", "qrtEndTxnEx#2=2302"},
        {1, "member", "qrtGroupHandler#3=2302"},
        {1, "member's commit", "qrtEndTxn#1=2302"},
        {1, "assignment", "qrtGroupHandler#4=2302"},
        {1, "assignment's commit", "qrtEndTxn#2=2302"},
        {1, "table space's close", "qrtGroupHandler#5=2302"},
        {1, "table space's close's commit", "qrtEndTxn#3=2302"},
        {1, "whole-database close's rebind", "qrtUpdateObj#2=2107"},
        {1, "whole-database close", "qrtGroupHandler#6=2302"},
        {1, "whole-database close's commit", "qrtEndTxn#4=2302"},
        {1, "whole-database close, and the deletion after it", "qrtGroupHandler#6=2302,qrtDeleteObj#1=2107"},
    };
    // Each case restarts the storage client with its faults, expects the failure and a count of 0,
    // then restarts it unfaulted so the queries themselves are not failed. The step names tie each
    // fault to a call in order: for a table space the group handler opens (#1), adds the member
    // (#2) and closes (#3).
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.database == 1 ? "whole database: " : "table space: ") + tc.step);
        restartStorage(tc.faults);
        EXPECT_EQ(backup(spaces, tc.database), RC_REQUEST_FAILED);
        EXPECT_EQ(backedUp, 0u);
        restartStorage(nullptr);
        EXPECT_EQ(found(false), earlier[0]);
        EXPECT_EQ(found(true), earlier[1]);
    }
    // The backups after them write their groups as ever, leftovers of the failed ones aside.
    ASSERT_EQ(backup(spaces, 0), RC_OK) << msg;
    ASSERT_EQ(backup(spaces, 1), RC_OK) << msg;
    // The new groups differ from the reference in ids and timestamps but not in count.
    EXPECT_NE(found(false), earlier[0]);
    EXPECT_EQ(found(false).size(), 2u);
    EXPECT_EQ(found(true).size(), 3u);
    // The admin tool's object listing of the store must not show any object as pending after the
    // failed backups.
    const std::string objects = run(KV_ADMIN_PATH, {"objects", storeDir()}).output;
    EXPECT_EQ(objects.find("pending"), std::string::npos) << objects;
}

TEST_F(BackupTest, NothingIsBackedUpWhenCancelledBeforeTheFirstItemOrForNoTableSpace) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    twoSpaces(dbs, spaces);
    cancelled = 1;
    // With the cancel set before the first table space, nothing is backed up.
    EXPECT_EQ(backup(spaces, 0), RC_CANCELLED);
    EXPECT_EQ(backedUp, 0u);
    cancelled = 0;
    CLinkedList<KyvTableSpace_t> none(releaseKyvTableSpace);
    // An empty list succeeds with a count of 0. No RV5 backup call and no status record came from
    // either call.
    EXPECT_EQ(backup(none, 0), RC_OK);
    EXPECT_EQ(backedUp, 0u);
    EXPECT_TRUE(calls("rv5Backup").empty());
    EXPECT_TRUE(statusLog.lines.empty());
}

TEST_F(BackupTest, StatisticsGoToTheActivityLog) {
    connect();
    Databases dbs;
    CLinkedList<KyvTableSpace_t> spaces(releaseKyvTableSpace);
    oneSpace(dbs, spaces);
    ASSERT_EQ(backup(spaces, 0, 1), RC_OK) << msg;
    std::vector<std::string> log = activityLog();
    // The statistics block starts with this line. The change information is two lines further on,
    // after the legend.
    auto statistics = std::find(log.begin(), log.end(), "ZLD0375I Statistics of MAILTS1:");
    ASSERT_NE(statistics, log.end());
    // Makes sure statistics + 2 can be dereferenced.
    ASSERT_LT(statistics + 2, log.end());
    const std::string& line = *(statistics + 2);
    const std::string prefix = "ZLD0381I   alpha change information: ";
    EXPECT_EQ(line.compare(0, prefix.size(), prefix), 0) << line;
    // The image size is in the line. The time varies between runs, so only the prefix and this
    // part are checked.
    EXPECT_NE(line.find(" ms for 1048576 bytes, "), std::string::npos) << line;
}

// logRv5Statistics writes three lines per call: heading, legend and change information. Hence 6
// lines, with the second call's figures at 5.
TEST_F(BackupTest, AnImageThatTookNoMillisecondHasTheRate0) {
    logRv5Statistics("MAILTS1", "alpha", 0, 4194304);
    logRv5Statistics("MAILTS2", "alpha", 1000, 4194304);
    std::vector<std::string> log = activityLog();
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "ZLD0375I Statistics of MAILTS1:");
    EXPECT_EQ(log[1],
              "ZLD0376I   Times are in milliseconds; rates in bytes per millisecond; slow calls took more "
              "than 7 seconds.");
    // 0 ms gives a rate of 0 rather than a division.
    EXPECT_EQ(log[2], "ZLD0381I   alpha change information: 0 ms for 4194304 bytes, 0 bytes per ms.");
    // 4194304 bytes / 1000 ms = 4194.304, written as the whole number 4194.
    EXPECT_EQ(log[5], "ZLD0381I   alpha change information: 1000 ms for 4194304 bytes, 4194 bytes per ms.");
}

}  // namespace
