// The RV5 inactivation report against the mail and storage stand-ins: RV5 backup groups and
// archived RV5 logs are put on the storage server at chosen times (the storage stand-in's
// clock), and the request reports the oldest backups and the log ranges per chain.
#include "rv5/inactrv5eri.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/backuprv5.h"
#include "rv5/rv5envfixture.h"
#include "rv5/logonwatch.h"
#include "formats/rv5objinfo.h"
#include "storage/qrtapiseam.h"
#include "testutil/tracecapture.h"

namespace {

// The list type the request fills with one log range per chain.
typedef CLinkedList<Rv5InactLogInfo_t> Ranges;

// Local time of a date (the storage stand-in keeps insert dates in local time).
time_t at(int year, int month, int day, int hour = 12) {
    // tm_isdst = -1 lets mktime decide whether daylight time applies. The default hour of 12 keeps
    // the result away from day edges. Example: at(2009, 11, 1) is noon local time on that day.
    struct tm local;
    memset(&local, 0, sizeof local);
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_isdst = -1;
    return mktime(&local);
}

class InactRv5Test : public rv5engine::Rv5EnvFixture {
protected:
    // The fixture's own storage session, used to place objects. TearDown logs it off only if the
    // logon set it.
    uint32_t handle = 0;
    ApiSessInfo sessInfo{};
    Ranges ranges;
    // Starts as "x" so a test can see that the request wrote an empty string rather than left the
    // buffer alone.
    char oldestFull[kInactRv5TimestampSize] = "x";
    char oldestTs[kInactRv5TimestampSize] = "x";
    // Eight characters plus the terminator: the longest RV5 name the request accepts, as the 419
    // test shows.
    char database[9] = {};
    std::string message;
    std::string options;
    std::string config;

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        if (HasFatalFailure()) return;
        setUpMailServer();
        if (HasFatalFailure()) return;
        ASSERT_EQ(gQrtApiObjP->Logon(&status, &sessInfo, &handle), 0);
    }
    void TearDown() override {
        if (handle != 0) gQrtApiObjP->Logoff(&status, handle);
        unsetenv("QRT_STANDIN_NOW");
        Rv5EnvFixture::TearDown();
    }

    void setNow(time_t when) { setEnv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(when))); }
    int registerSpace(const char* fs, const char* type) {
        S_regFSData reg;
        memset(&reg, 0, sizeof reg);
        reg.stVersion = QRT_REGFSDATA_VERSION;
        reg.fsName = const_cast<char*>(fs);
        reg.fsType = const_cast<char*>(type);
        const int rc = gQrtApiObjP->dqrtRegisterFS(&status, handle, &reg);
        // A space that is already registered counts as success, so several logs or leaders can be
        // placed in the same space.
        return rc == QRT_RC_FS_ALREADY_REGISTERED ? 0 : rc;
    }

    // An archived RV5 log of KYVDB, stored at `when`, as RV5 archives it.
    void archiveLog(const std::string& ll, time_t when, const std::string& fs = "/KYVDB") {
        // Sets the clock before the transaction so the archive's insert date is `when`. The object
        // reads back as fs + hl + ll, for example /KYVDB/NODE0000/S0000007.LOG.
        setNow(when);
        ASSERT_EQ(registerSpace(fs.c_str(), "RV5"), 0);
        S_qrtObjName name;
        memset(&name, 0, sizeof name);
        utCopy(name.fs, sizeof name.fs, fs.c_str());
        utCopy(name.hl, sizeof name.hl, "/NODE0000");
        utCopy(name.ll, sizeof name.ll, ll.c_str());
        name.objType = QRT_OBJ_FILE;
        // Begin, bind, send, end-send and a commit vote: the whole sequence is needed before the
        // archive is stored.
        ASSERT_EQ(gQrtApiObjP->dqrtBeginTxn(&status, handle), 0);
        mcBindKey key;
        memset(&key, 0, sizeof key);
        key.stVersion = QRT_MCBINDKEY_VERSION;
        ASSERT_EQ(gQrtApiObjP->dqrtBindMC(&status, handle, &name, QRT_SEND_ARCHIVE, &key), 0);
        ObjAttr attr;
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
        sndArchiveData archive{QRT_SNDARCHIVE_VERSION, const_cast<char*>("RV5 LOG")};
        ASSERT_EQ(gQrtApiObjP->dqrtSendObj(&status, handle, QRT_SEND_ARCHIVE, &archive, &name, &attr, nullptr), 0);
        ASSERT_EQ(gQrtApiObjP->dqrtEndSendObj(&status, handle), 0);
        unsigned short reason = 0;
        ASSERT_EQ(gQrtApiObjP->dqrtEndTxn(&status, handle, QRT_VOTE_COMMIT, &reason), 0);
    }

    // A backup group leader as the RV5 backup writes it: of the whole database (full) or of a
    // table space of database rv5Db, with the image's timestamp, stored at `when`.
    void backupLeader(bool full, const std::string& rv5Db, const std::string& timestamp, time_t when) {
        // The leader is stored with the insert date `when`, while its timestamp string travels in
        // the object info.
        setNow(when);
        ASSERT_EQ(registerSpace("/alpha.KYVDBS", "KyvoraData"), 0);
        rv5ObjInfo_s info;
        memset(&info, 0, sizeof info);
        info.objKind = full ? kRv5ObjKindFull : kRv5ObjKindTableSpace;
        utCopy(info.tsName, sizeof info.tsName, full ? kRv5FullTsName : "MAILTS1");
        // The name and timestamp are copied without a terminator. They rely on the memset above to
        // leave the rest of each field zero.
        memcpy(info.rv5DbName, rv5Db.c_str(), rv5Db.size());
        memcpy(info.rv5Timestamp, timestamp.c_str(), timestamp.size());
        ObjAttr attr;
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
        attr.objInfoLength = sizeof info;
        attr.objInfo = reinterpret_cast<char*>(&info);
        S_qrtObjName leader;
        memset(&leader, 0, sizeof leader);
        utCopy(leader.fs, sizeof leader.fs, "/alpha.KYVDBS");
        // Full leaders are named /INST1/FULL with ll /KYVDB. Table-space leaders of KYVDB are
        // named /INST1/KYVDB/TSP with ll /MAILTS1.
        utFormat(leader.hl, sizeof leader.hl, full ? "/INST1/FULL" : "/INST1/%s/TSP", rv5Db.c_str());
        utFormat(leader.ll, sizeof leader.ll, "/%s", full ? rv5Db.c_str() : "MAILTS1");
        leader.objType = QRT_OBJ_DIRECTORY;
        KyvTableSpace_t space;
        memset(&space, 0, sizeof space);
        dsStruct64_t leaderId{};
        char owner[1] = {'\0'};
        ASSERT_EQ(openTablespace(handle, &leader, owner, &space, &leaderId, &attr, timestamp.c_str()), 0);
    }

    // The report's settings: the storage texts, no status function.
    RequestSettings reportSettings() {
        // The strings are kept in members because the settings hold only their c_str() pointers,
        // which must stay valid until the request runs.
        options = optionsFile();
        config = configFile();
        return testutil::requestSettings(nullptr, nullptr, options.c_str(), rv5engine::kStorageNode,
                                         rv5engine::kStoragePassword, config.c_str());
    }
    int request(const char* rv5Database = nullptr, size_t databaseSize = sizeof(database)) {
        // The request runs at the real time, not at the last time set while objects were being
        // placed.
        unsetenv("QRT_STANDIN_NOW");
        DKyvInactRv5Eri eri(reportSettings(), rv5Database, rv5engine::kNode, oldestFull, oldestTs, &ranges, database,
                            databaseSize);
        const int rc = eri.ProcessRequest();
        message = eri.GetMessageBuffer();
        return rc;
    }
    std::vector<std::string> rangeLines() {
        std::vector<std::string> lines;
        for (Rv5InactLogInfo_t* range = ranges.getFirst(); range != nullptr; range = ranges.getNext(range))
            lines.push_back(std::to_string(range->chain) + " " + range->firstLog + "-" + range->lastLog + " " +
                            std::to_string(range->firstLogNumber) + "-" + std::to_string(range->lastLogNumber));
        return lines;
    }
};

TEST(Rv5InactLogInfoTest, TheRecordIsFortyBytesInItsOrder) {
    Rv5InactLogInfo_t info;
    // The memset zeroes the padding as well, so the byte comparison is exact. The expected bytes
    // put the chain at offset 0, first log at 4, last log at 17, and the two numbers at 32 and 36,
    // with little-endian integers.
    memset(&info, 0, sizeof info);
    info.chain = 0x01020304;
    memcpy(info.firstLog, "S0000007", 8);
    memcpy(info.lastLog, "S0000009", 8);
    info.firstLogNumber = 7;
    info.lastLogNumber = 9;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&info);
    const std::vector<unsigned char> expected = {
        0x04, 0x03, 0x02, 0x01, 'S', '0', '0', '0', '0', '0', '0', '7', 0, 0, 0, 0, 0, 'S', '0', '0',
        '0',  '0',  '0',  '0',  '9', 0,   0,   0,   0,   0,   0,   0,   7, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + sizeof info), expected);
}

TEST(Rv5LogNameTest, OnlyTheTwoFormsAreRead) {
    struct Case {
        const char* name;
        bool ok;
        int32_t chain;
        const char* log;
        int32_t number;
    } cases[] = {
        {"S0000007.LOG", true, 0, "S0000007", 7},
        {"C0000001/S0000012.LOG", true, 1, "S0000012", 12},
        {"C0000123/S1234567.LOG", true, 123, "S1234567", 1234567},
        {"S12.LOG", false, 0, "", 0},
        {"C1/S2.LOG", false, 0, "", 0},
        {"S000000X.LOG", false, 0, "", 0},
        {"S0000007.LOGX", false, 0, "", 0},
        {"S0000007.TXT", false, 0, "", 0},
        {"C0000001xS0000012.LOG", false, 0, "", 0},
        {"X0000001/S0000012.LOG", false, 0, "", 0},
        {"C0000001/S0000012", false, 0, "", 0},
        {"", false, 0, "", 0},
    };
    for (const Case& testCase : cases) {
        // Preset to -1 so a refused name can be told apart from one that was parsed.
        int32_t chain = -1;
        int32_t number = -1;
        char log[9] = {};
        EXPECT_EQ(parseRv5LogName(testCase.name, &chain, log, &number), testCase.ok) << testCase.name;
        if (!testCase.ok) continue;
        EXPECT_EQ(chain, testCase.chain) << testCase.name;
        EXPECT_STREQ(log, testCase.log) << testCase.name;
        EXPECT_EQ(number, testCase.number) << testCase.name;
    }
    // Null arguments are refused rather than dereferenced.
    EXPECT_FALSE(parseRv5LogName(nullptr, nullptr, nullptr, nullptr));
}

TEST_F(InactRv5Test, LogsAreGroupedByChainIntoRanges) {
    TraceCapture trace("ERI", TraceTables::kAgent);
    // Stored out of order: 9, 7, 12, 8. Chain 0 gives the range 7 to 9 from its lowest and highest
    // numbers, and chain 1 holds only 12.
    archiveLog("/S0000009.LOG", at(2009, 11, 1));
    archiveLog("/S0000007.LOG", at(2009, 11, 2));
    archiveLog("/C0000001/S0000012.LOG", at(2009, 11, 3));
    archiveLog("/S0000008.LOG", at(2009, 11, 4));
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(rangeLines(), (std::vector<std::string>{"0 S0000007-S0000009 7-9", "1 S0000012-S0000012 12-12"}));
    // No backups: both timestamps empty, every log up to now counts.
    EXPECT_STREQ(oldestFull, "");
    EXPECT_STREQ(oldestTs, "");
    EXPECT_STREQ(database, "KYVDB");
    const std::string lines = trace.text();
    EXPECT_NE(lines.find("rv5arcutl  DELETE LOGS BETWEEN S0000007 S0000009 CHAIN 0 \n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("rv5arcutl  DELETE LOGS BETWEEN S0000012 S0000012 CHAIN 1 \n"), std::string::npos) << lines;
    // The report writes trace lines only; nothing reaches the activity log.
    EXPECT_TRUE(activityLog().empty());
}

TEST_F(InactRv5Test, TheEarlierBackupSetsTheCutOff) {
    // The full backup is dated 2009-12-05 and the table-space backup 2010-03-01. The earlier date
    // is the cutoff, so S3 (Nov 30) is reported and S4 (Jan 10) is not.
    backupLeader(true, "KYVDB", "20091205120000", at(2009, 12, 5));
    backupLeader(false, "KYVDB", "20100301120000", at(2010, 3, 1));
    archiveLog("/S0000003.LOG", at(2009, 11, 30));
    archiveLog("/S0000004.LOG", at(2010, 1, 10));
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_STREQ(oldestFull, "20091205120000");
    EXPECT_STREQ(oldestTs, "20100301120000");
    EXPECT_EQ(rangeLines(), (std::vector<std::string>{"0 S0000003-S0000003 3-3"}));
}

TEST_F(InactRv5Test, ATableSpaceBackupAloneSetsTheCutOff) {
    // With no full backup, the table-space backup's date of 2010-03-01 is the cutoff. S3 (Dec 20)
    // is before it, and S4 (Mar 2) comes after.
    backupLeader(false, "KYVDB", "20100301120000", at(2010, 3, 1));
    archiveLog("/S0000003.LOG", at(2009, 12, 20));
    archiveLog("/S0000004.LOG", at(2010, 3, 2));
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_STREQ(oldestFull, "");
    EXPECT_EQ(rangeLines(), (std::vector<std::string>{"0 S0000003-S0000003 3-3"}));
}

TEST_F(InactRv5Test, AnOlderTableSpaceBackupOfAnotherDatabaseMovesTheCutOffBack) {
    backupLeader(true, "KYVDB", "20091205120000", at(2009, 12, 5));
    // The table-space backup of OTHERDB on Nov 1 is older than KYVDB's full backup on Dec 5, so
    // Nov 1 becomes the cutoff. S3 (Oct 30) is reported and S4 (Nov 20) is not.
    backupLeader(false, "OTHERDB", "20091101120000", at(2009, 11, 1));
    archiveLog("/S0000003.LOG", at(2009, 10, 30));
    archiveLog("/S0000004.LOG", at(2009, 11, 20));
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_STREQ(oldestTs, "20091101120000");
    EXPECT_EQ(rangeLines(), (std::vector<std::string>{"0 S0000003-S0000003 3-3"}));
}

TEST_F(InactRv5Test, NoLogFileSpaceIsAnEmptyReport) {
    // No log was archived, so the /KYVDB space was never registered.
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(ranges.getCount(), 0u);
    EXPECT_EQ(message, "");
}

// The log file space exists but no archived log matches (the storage server answers "nothing
// matched"): an empty report, not a storage failure.
TEST_F(InactRv5Test, NoArchivedLogIsAnEmptyReport) {
    // This registers the log space, but the object name matches neither log form.
    archiveLog("/README.TXT", at(2009, 11, 1));
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(ranges.getCount(), 0u);
    EXPECT_EQ(message, "");
}

TEST_F(InactRv5Test, TheNameGivenComesBackInCapitals) {
    archiveLog("/S0000001.LOG", at(2009, 11, 1));
    // The name is given in lower case and returned in capitals in the caller's buffer.
    ASSERT_EQ(request("kyvdb"), RC_OK) << message;
    EXPECT_STREQ(database, "KYVDB");
    EXPECT_EQ(rangeLines(), (std::vector<std::string>{"0 S0000001-S0000001 1-1"}));
}

// Names of other forms are skipped and never read past their end.
TEST_F(InactRv5Test, ForeignLogNamesAreSkipped) {
    TraceCapture trace("ERI", TraceTables::kAgent);
    // Both foreign names are traced with their full object name and skipped. Only S0000005 forms a
    // range.
    archiveLog("/S12.LOG", at(2009, 11, 1));
    archiveLog("/C1/S2.LOG", at(2009, 11, 1));
    archiveLog("/S0000005.LOG", at(2009, 11, 1));
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(rangeLines(), (std::vector<std::string>{"0 S0000005-S0000005 5-5"}));
    const std::string lines = trace.text();
    EXPECT_NE(lines.find("The archived object /KYVDB/NODE0000/S12.LOG is not an RV5 log; skipped"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("The archived object /KYVDB/NODE0000/C1/S2.LOG is not an RV5 log; skipped"),
              std::string::npos);
}

// The caller's buffer takes the whole name or nothing; RV5 names have at most 8 characters.
TEST_F(InactRv5Test, ANameLongerThanRv5AllowsIsRefusedWith419) {
    // A nine-character name gives RC_INTERNAL_ERROR with that text. The database buffer is left
    // empty.
    EXPECT_EQ(request("KYVDBLONG"), RC_INTERNAL_ERROR);
    EXPECT_EQ(message, "ZLD5745E The RV5 database name KYVDBLONG is longer than 8 characters.\n");
    EXPECT_STREQ(database, "");
    // A 4-byte buffer cannot hold KYVDB and its terminator, so the request is refused.
    EXPECT_EQ(request("KYVDB", 4), RC_INTERNAL_ERROR);
    EXPECT_STREQ(database, "");
}

TEST_F(InactRv5Test, ACancelBeforeTheStartEndsWith415) {
    DKyvInactRv5Eri eri(reportSettings(), nullptr, rv5engine::kNode, oldestFull, oldestTs, &ranges, database,
                        sizeof database);
    // Cancelled before ProcessRequest runs, so the request never starts its work and returns the
    // catalog text for RC_CANCELLED.
    eri.SetCancel();
    EXPECT_EQ(eri.ProcessRequest(), RC_CANCELLED);
    char text[1024];
    catalogText(text, sizeof text, agentRcMessage(RC_CANCELLED));
    EXPECT_STREQ(eri.GetMessageBuffer(), text);
}

TEST_F(InactRv5Test, ARefusedLogonEndsWith402AndTheStorageText) {
    // Here a refused logon gives RC_REQUEST_FAILED with the storage library's text. The database
    // buffer stays empty.
    rv5engine::LogonWatch refuse(QRT_RC_COMM_FAILURE);
    EXPECT_EQ(request(), RC_REQUEST_FAILED);
    EXPECT_NE(rv5engine::storageErrorText(QRT_RC_COMM_FAILURE), "");
    EXPECT_EQ(message, rv5engine::storageErrorText(QRT_RC_COMM_FAILURE));
    EXPECT_STREQ(database, "");
}

// The archive query's refusals: a declined password prompt cancels, another refusal is 418.
TEST_F(InactRv5Test, ARefusedArchiveQueryEndsWithItsCode) {
    struct Case {
        int16_t answer;
        int rc;
    } cases[] = {{RC_PW_CANCELLED, RC_CANCELLED}, {QRT_RC_COMM_FAILURE, RC_STORAGE_FAILED}};
    // Static because the replacement lambda cannot capture and still convert to the seam's
    // function pointer. realBegin is reloaded on each run.
    static int16_t refusal = 0;
    static qrtBeginQuery_t realBegin = nullptr;
    realBegin = QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP;
    QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = [](uint32_t session, qrtQueryType type, void* query) -> int16_t {
        // Only archive queries are refused with the chosen code; other query types go to the real
        // entry point.
        return type == QRT_QUERY_ARCHIVE ? refusal : realBegin(session, type, query);
    };
    for (const Case& testCase : cases) {
        refusal = testCase.answer;
        EXPECT_EQ(request(), testCase.rc) << testCase.answer;
        char text[1024] = {};
        if (testCase.rc == RC_CANCELLED) {
            catalogText(text, sizeof text, agentRcMessage(RC_CANCELLED));
        } else {
            DQrtApiStatus qrtStatus;
            gQrtApiObjP->AgtQrtRCMsg(&qrtStatus, 0, testCase.answer, text, sizeof text, nullptr);
        }
        EXPECT_NE(std::string(text), "");
        EXPECT_EQ(message, text) << testCase.answer;
    }
    // Puts the real entry point back. The EXPECTs above do not abort the test, so this line still
    // runs when one of them fails.
    QrtApiTestSeam::entryPoints().m_fnqrtBeginQueryP = realBegin;
}

}  // namespace
