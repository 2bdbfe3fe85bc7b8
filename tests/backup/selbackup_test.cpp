// Database backup: the selective backup request against both stand-ins: the caller's records
// or the specifications, the logged-only filter, unmatched specifications (5327), nothing
// matched (1108), the exclusion filter, logon failures and a failed identity query.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "backup/selbackup.h"
#include "dbbackupfixture.h"
#include "testutil/requestsettings.h"

using namespace dbbackuptest;
using dbtest::DbRecord;

namespace {

// Fixture for the selective backup request; each run builds one request from the spec strings and
// reads loggedOnly and subDir as they stand at that moment, so a test sets those fields before
// calling run.
class SelBackup : public RequestFixture {
protected:
    int loggedOnly = 0;  // counts: eligible, eligible, backed up, excluded, 0
    int subDir = 0;

    // With records null the request works from the specifications alone; with caller records the
    // tests pass an empty spec list. The settings use small values (10, 2, 64, 2), and nSessions
    // comes from the fixture, so a test can raise it beforehand.
    int run(std::vector<std::string> specs, CLinkedList<KyvDbInfo_t*>* records = nullptr) {
        CLinkedList<dbInfo_s> specList;
        fillSpecs(specList, specs);
        // The status log is emptied on each run, so messagesOf(statusLog) sees only the latest
        // request; the case loops rely on this.
        statusLog.records.clear();
        RequestSettings settings = testutil::requestSettings(&backuptest::StatusLog::record, &statusLog,
                                                             options.c_str(), "NODE1", "secret", nullptr);
        settings.sizeEstPct = 10;
        settings.numBuffers = 2;
        settings.bufferSize = 64;
        settings.nSessions = nSessions;
        settings.maxObjPerTxn = 2;
        // The two fields are passed at construction, so changing them after this line has no
        // effect on the running request.
        DKyvSelBackEri request(settings, specList, records, loggedOnly, subDir, 0);
        return runRequest(request);
    }
};

}  // namespace

TEST_F(SelBackup, CallerRecordsWithOneExcludedBackUpTheOtherTwo) {
    storageOptions("EXCLUDE */b.qfb\n");
    DbRecord* a = createDb("a.qfb", 4, 1);
    DbRecord* b = createDb("b.qfb", 4, 2);
    DbRecord* c = createDb("c.qfb", 4, 3);
    CLinkedList<KyvDbInfo_t*> records;
    for (DbRecord* db : {a, b, c}) records.addTail(&db->info);
    EXPECT_EQ(run({}, &records), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{3, 3, 2, 1, 0}));
    EXPECT_TRUE(stored(*a));
    EXPECT_FALSE(stored(*b));
    EXPECT_TRUE(stored(*c));
    // The excluded record left the caller's list.
    EXPECT_EQ(records.getCount(), 2u);
    // The server log gets ZLD5208, and the last server event is the ZLD5209 end message, which
    // counts only the 2 databases backed up.
    EXPECT_TRUE(serverLogHas("ZLD5208"));
    const std::vector<std::string> events = serverEvents();
    EXPECT_NE(events.back().find("ZLD5209\tThe selective backup of the mail server alpha ended: 2 databases backed up, "),
              std::string::npos)
        << events.back();
    EXPECT_TRUE(activityLogHas("ZLD5120I Selective backup: 3 databases eligible, 2 backed up, 1 excluded;"));
}

// Backing up the same unchanged database twice stores a second version. The counts still read one
// backup, so they describe only the latest run, not both.
TEST_F(SelBackup, AnUnchangedDatabaseIsBackedUpAgain) {
    DbRecord* a = createDb("bk/a.qfb", 4, 1);
    ASSERT_EQ(run({"bk/a.qfb"}), 0) << failureText;
    EXPECT_EQ(run({"bk/a.qfb"}), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 1, 0, 0}));
    EXPECT_EQ(versionCount(*a), 2u);
}

// Specifications that match nothing are named in a status message and the others backed up;
// a name without wildcards among them then ends the request with 1108 and a warning naming it,
// with subdirectories searched or not (then it is searched for through the folders); a
// pattern that matches nothing is no failure.
TEST_F(SelBackup, AnUnmatchedSpecificationIsNamedAndTheOthersBackedUp) {
    DbRecord* a = createDb("bk/a.qfb", 4, 1);
    // Each case gives its specs, the subDir setting, the expected return code, the status message
    // expected to name the unmatched specs (empty when none is expected) and the expected failure
    // text.
    const struct Case {
        const char* what;
        std::vector<std::string> specs;
        int subDir;
        int rc;
        std::string status;  // the status message of the unmatched specifications
        std::string text;    // the failure text
    } cases[] = {
        {"a name", {"bk/a.qfb", "bk/none.qfb"}, 0, RC_NO_DATABASE_MATCH,
         "ZLD5327W These specifications matched nothing: bk/none.qfb \n",
         "ZLD5327W These specifications matched nothing: bk/none.qfb\n"},
        {"a name, subdirectories searched", {"bk/a.qfb", "bk/none.qfb"}, 1, RC_NO_DATABASE_MATCH,
         "ZLD5327W These specifications matched nothing: bk/none.qfb \n",
         "ZLD5327W These specifications matched nothing: bk/none.qfb\n"},
        {"a pattern in a folder that does not exist", {"bk/a.qfb", "nodir/*"}, 0, 0,
         "ZLD5327W These specifications matched nothing: nodir/* \n", ""},
        {"a pattern, subdirectories searched", {"bk/a.qfb", "bk/none*"}, 1, 0, "", ""},
    };
    // The database a is shared by every case and always matches, so each run backs up exactly one
    // database whatever happens to the other spec.
    for (const Case& c : cases) {
        subDir = c.subDir;
        EXPECT_EQ(run(c.specs), c.rc) << c.what << ": " << failureText;
        EXPECT_EQ(failureText, c.text) << c.what;
        EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 1, 0, 0})) << c.what;
        const std::vector<std::string> messages = messagesOf(statusLog);
        // The status message keeps a space before its newline while the failure text does not, so
        // each is matched verbatim against its own form.
        const bool told = std::find(messages.begin(), messages.end(), c.status) != messages.end();
        EXPECT_EQ(told, !c.status.empty()) << c.what << ": " << ::testing::PrintToString(messages);
    }
    EXPECT_TRUE(stored(*a));
}

// A named file that is no database ends the discovery: the databases found before it are
// backed up, the failure is told as a status message, and the request ends failed, not 0.
TEST_F(SelBackup, ANamedFileThatIsNoDatabaseFailsTheRequestAfterTheOthersAreBackedUp) {
    // A file written with plain text under bk/ stands in for a named file that is no database.
    DbRecord* a = createDb("bk/a.qfb", 4, 1);
    std::ofstream(dataDir + "/bk/bad.qfb") << "not a database";
    const std::string openFailure =
        "File is not a database ZLD5114E The database " + dataDir + "/bk/bad.qfb could not be opened.\n";
    // a is listed before bad.qfb, so it is backed up before discovery stops. The bad file is not
    // counted, which leaves the counts at one eligible and one backed up.
    EXPECT_EQ(run({"bk/a.qfb", "bk/bad.qfb"}), RC_REQUEST_FAILED);
    EXPECT_EQ(failureText, openFailure);
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 1, 0, 0}));
    EXPECT_TRUE(stored(*a));
    const std::vector<std::string> messages = messagesOf(statusLog);
    EXPECT_NE(std::find(messages.begin(), messages.end(), openFailure), messages.end())
        << ::testing::PrintToString(messages);
    EXPECT_TRUE(activityLogHas("ZLD5120I Selective backup: 1 databases eligible, 1 backed up, 0 excluded;"));
}

// Nothing matched: 1108 before any logon; a name without wildcards is named in the text.
TEST_F(SelBackup, NothingMatchedEndsWith1108WithoutASession) {
    // When nothing matches at all, a name without wildcards is named in the ZLD5327W text whether
    // or not subdirectories are searched, while a pattern gets the generic ZLD5115E text.
    const struct Case {
        const char* spec;
        int subDir;
        std::string text;
    } cases[] = {
        {"bk/none.qfb", 0, "ZLD5327W These specifications matched nothing: bk/none.qfb\n"},
        {"bk/none.qfb", 1, "ZLD5327W These specifications matched nothing: bk/none.qfb\n"},
        {"bk/none*", 0, "ZLD5115E No database matches the names given.\n"},
    };
    for (const Case& c : cases) {
        subDir = c.subDir;
        // With the entry shims in place, an initEx count of 0 shows that the request returned
        // before any logon.
        storagetest::EntryShims shims;
        EXPECT_EQ(run({c.spec}), RC_NO_DATABASE_MATCH) << c.spec;
        EXPECT_EQ(storagetest::ShimCounts::initEx(), 0) << c.spec;
        EXPECT_EQ(countList(), (std::vector<uint32_t>{0, 0, 0, 0, 0})) << c.spec;
        EXPECT_EQ(failureText, c.text) << c.spec;
    }
}

TEST_F(SelBackup, TheLoggedOnlyFilterLeavesUnloggedDatabasesOut) {
    DbRecord* plain = createDb("bk/plain.qfb", 4, 1);
    DbRecord* logged = createDb("bk/logged.qfb", 4, 2, nullptr, true);
    loggedOnly = 1;
    EXPECT_EQ(run({"bk/*"}), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 1, 0, 0}));
    EXPECT_TRUE(stored(*logged));
    EXPECT_FALSE(stored(*plain));
}

// Every match is excluded, so nothing is backed up: the counts are {1, 1, 0, 1, 0} and no end
// status is reported. The server event still reports 0 databases, 0 bytes and 0.00 seconds.
TEST_F(SelBackup, AllExcludedRunsNoBackupAndReportsNoneBackedUp) {
    storageOptions("EXCLUDE */bk/*\n");
    createDb("bk/a.qfb", 4, 1);
    EXPECT_EQ(run({"bk/a.qfb"}), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 0, 1, 0}));
    EXPECT_EQ(endsOf(statusLog), "");
    const std::vector<std::string> events = serverEvents();
    EXPECT_NE(events.back().find("ended: 0 databases backed up, 0 bytes in 0.00 seconds, 0.00 KB per second."),
              std::string::npos)
        << events.back();
}

// Three sessions are requested and a logon fault is injected. Only two initEx calls happen and one
// terminate follows, so the session that did log on is logged off and no further logon is tried.
// Neither ZLD5208 nor ZLD5209 reaches the server log.
TEST_F(SelBackup, ASecondLogonFailureEndsWith418AndLogsTheFirstSessionOff) {
    createDb("bk/a.qfb", 4, 1);
    nSessions = 3;
    storageFaults("qrtInitEx#3=137");
    storagetest::EntryShims shims;
    EXPECT_EQ(run({"bk/a.qfb"}), RC_STORAGE_FAILED);
    EXPECT_EQ(storagetest::ShimCounts::initEx(), 2);
    EXPECT_EQ(storagetest::ShimCounts::terminate(), 1);
    EXPECT_EQ(failureText, "KVS0137E Authentication failed: the node name or password is wrong or missing.\n");
    EXPECT_FALSE(serverLogHas("ZLD5208"));
    EXPECT_FALSE(serverLogHas("ZLD5209"));
}

// The injected QFBDbGetBuildVersion fault fails the request before any logon (initEx stays 0). The
// record is counted as eligible but not backed up, and the fault text reaches both the failure
// text and the activity log.
TEST_F(SelBackup, AFailedIdentityQueryFailsARequestWithCallerRecords) {
    DbRecord* a = createDb("a.qfb", 4, 1);
    CLinkedList<KyvDbInfo_t*> records;
    records.addTail(&a->info);
    mail("fault set QFBDbGetBuildVersion#*=7020");
    storagetest::EntryShims shims;
    EXPECT_EQ(run({}, &records), RC_MAIL_CALL_FAILED);
    EXPECT_EQ(failureText, "Injected fault\n");
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 0, 0, 0}));
    EXPECT_EQ(storagetest::ShimCounts::initEx(), 0);
    EXPECT_FALSE(stored(*a));
    EXPECT_TRUE(activityLogHas("Injected fault"));
}

namespace {

// Raises the flag once the storage server's activity log receives message 5208.
struct CancelAfterStartMessage {
    // Both the cancel flag and the real entry point are kept in function-local statics because the
    // replacement is a captureless lambda, which is what lets it convert to the plain function
    // pointer the seam holds. Only one instance may be live at a time.
    static int*& flag() {
        static int* pointer = nullptr;
        return pointer;
    }
    static qrtLogEventEx_t& real() {
        static qrtLogEventEx_t fn = nullptr;
        return fn;
    }
    explicit CancelAfterStartMessage(int* cancelFlag) {
        flag() = cancelFlag;
        real() = QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP;
        // The lambda forwards to the real logger first and keeps its return code. It then raises
        // the flag when the message ID starts with ZLD5208; only the first 7 characters are
        // compared.
        QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP = [](uint32_t handle, qrtLogExIn_t* in,
                                                               qrtLogExOut_t* out) -> int16_t {
            const int16_t rc = real()(handle, in, out);
            if (strncmp(in->appMsgID, "ZLD5208", 7) == 0) *flag() = 1;
            return rc;
        };
    }
    // Restores the saved entry point so later tests log normally.
    ~CancelAfterStartMessage() { QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP = real(); }
};

}  // namespace

// The request is built by hand rather than through run() because the cancel pointer must be set
// before running. The shim has to exist before runRequest so the flag goes up right after the
// start message. The request returns RC_CANCELLED, still sends ZLD5209, and backs up nothing.
TEST_F(SelBackup, ACancelAfterTheStartMessageEndsWith415AndStillSendsTheEndMessage) {
    DbRecord* a = createDb("a.qfb", 4, 1);
    CLinkedList<KyvDbInfo_t*> records;
    records.addTail(&a->info);
    CLinkedList<dbInfo_s> specList;
    RequestSettings settings = testutil::requestSettings(&backuptest::StatusLog::record, &statusLog, options.c_str(),
                                                         "NODE1", "secret", nullptr);
    settings.sizeEstPct = 10;
    settings.numBuffers = 2;
    settings.bufferSize = 64;
    settings.nSessions = 1;
    settings.maxObjPerTxn = 2;
    DKyvSelBackEri request(settings, specList, &records, 0, 0, 0);
    int cancelFlag = 0;
    request.SetCancelPtr(&cancelFlag);
    CancelAfterStartMessage shim(&cancelFlag);
    EXPECT_EQ(runRequest(request), RC_CANCELLED);
    EXPECT_TRUE(serverLogHas("ZLD5209"));
    EXPECT_FALSE(stored(*a));
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 0, 0, 0}));
}
