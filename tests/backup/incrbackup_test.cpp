// Database backup: the incremental backup request against both stand-ins: the first backup,
// the unchanged filter (logged databases by instance, unlogged ones by time), the expiry of
// backups of gone, excluded and while-sent-excluded databases, the pending databases whose
// backups stay, and the closing steps when the request stops early.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/incrbackup.h"
#include "dbbackupfixture.h"
#include "query/pendingdb.h"
#include "testutil/requestsettings.h"

using namespace dbbackuptest;
using dbtest::DbRecord;

namespace {

class IncrBackup : public RequestFixture {
protected:
    std::string configFile;
    uint16_t maxObj = 2;  // counts: inspected, inspected, backed up, excluded, expired

    void SetUp() override {
        RequestFixture::SetUp();
        configFile = scratch.path() + "/kyvqrt.cfg";
    }

    // One incremental backup of the specifications (default: every database under "bk"), with
    // subdirectories unless subDir is 0.
    int run(std::vector<std::string> specs = {"bk/*"}, int subDir = 1) {
        CLinkedList<dbInfo_s> specList;
        fillSpecs(specList, specs);
        statusLog.records.clear();
        RequestSettings settings = testutil::requestSettings(&backuptest::StatusLog::record, &statusLog,
                                                             options.c_str(), "NODE1", "secret", configFile.c_str());
        settings.sizeEstPct = 10;
        settings.numBuffers = 2;
        settings.bufferSize = 64;
        settings.nSessions = nSessions;
        settings.maxObjPerTxn = maxObj;
        DKyvIncrBackEri request(settings, specList, subDir, 0);
        return runRequest(request);
    }
    void write(const std::string& relative) { mail("write " + relative + " --offset 100 --len 10 --byte 5a"); }
};

}  // namespace

TEST_F(IncrBackup, TheFirstBackupStoresEveryDatabaseAndBracketsItInTheServerLog) {
    std::vector<DbRecord*> dbs = {createDb("bk/a.qfb", 8, 1), createDb("bk/b.qfb", 4, 2, nullptr, true),
                                  createDb("bk/c.qfb", 12, 3)};
    EXPECT_EQ(run(), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{3, 3, 3, 0, 0}));
    for (DbRecord* db : dbs) EXPECT_TRUE(stored(*db)) << db->relativeName;
    std::vector<std::string> ids = serverMessageIds();
    ASSERT_FALSE(ids.empty());
    EXPECT_EQ(ids.front(), "ZLD5206");
    EXPECT_EQ(ids.back(), "ZLD5207");
    const std::vector<std::string> events = serverEvents();
    EXPECT_EQ(events.front(), "NODE1\t0\tZLD5206\tThe incremental backup of the mail server alpha started.\n");
    EXPECT_NE(events.back().find("The incremental backup of the mail server alpha ended: 3 databases backed up, "),
              std::string::npos)
        << events.back();
    EXPECT_EQ(messagesOf(statusLog).front(), "ZLD5116I The request has started.\n");
    EXPECT_TRUE(activityLogHas("ZLD5121I Incremental backup: 3 databases inspected, 3 backed up, 0 excluded, 0 expired;"));
}

TEST_F(IncrBackup, ASecondRunWithNothingChangedBacksUpNothing) {
    createDb("bk/a.qfb", 8, 1);
    createDb("bk/b.qfb", 4, 2, nullptr, true);
    ASSERT_EQ(run(), 0) << failureText;
    EXPECT_EQ(run(), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{2, 2, 0, 0, 0}));
    EXPECT_EQ(endsOf(statusLog), "");
}

TEST_F(IncrBackup, AWrittenUnloggedDatabaseIsBackedUpAgainALoggedOneIsNot) {
    DbRecord* plain = createDb("bk/plain.qfb", 8, 1);
    DbRecord* logged = createDb("bk/logged.qfb", 8, 2, nullptr, true);
    ASSERT_EQ(run(), 0) << failureText;
    write("bk/plain.qfb");
    write("bk/logged.qfb");
    EXPECT_EQ(run(), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{2, 2, 1, 0, 0}));
    EXPECT_EQ(endsOf(statusLog), "bk/plain.qfb:0 ");
    EXPECT_EQ(versionCount(*plain), 2u);
    EXPECT_EQ(versionCount(*logged), 1u);
}

TEST_F(IncrBackup, TheBackupOfADeletedDatabaseIsExpiredUnlessItIsPending) {
    DbRecord* kept = createDb("bk/kept.qfb", 4, 1);
    DbRecord* gone = createDb("bk/gone.qfb", 4, 2);
    DbRecord* pending = createDb("bk/pending.qfb", 4, 3);
    ASSERT_EQ(run(), 0) << failureText;
    // A restore recorded pending.qfb as awaiting activation; both files then went away.
    S_qryRespBackupData entry;
    ASSERT_TRUE(activeVersion(*pending, &entry));
    ASSERT_EQ(pdbWritePendingDBEntry(&entry, "alpha", configFile.c_str()), 0);
    std::ofstream(pending->physicalName + ".dad") << "restored";
    std::filesystem::remove(gone->physicalName);
    std::filesystem::remove(pending->physicalName);
    EXPECT_EQ(run(), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 0, 0, 1}));
    EXPECT_EQ(endsOf(statusLog), "bk/gone.qfb:1319 ");
    bool expiryText = false;
    for (const backuptest::StatusEntry& item : statusLog.records)
        expiryText = expiryText || (item.type == STATUS_END && item.text == "ZLD0159I Expiring the backup of the database bk/gone.qfb.\n");
    EXPECT_TRUE(expiryText);
    EXPECT_FALSE(stored(*gone));
    EXPECT_TRUE(versions(dataName(*gone), QRT_STATE_ACTIVE).empty());
    EXPECT_TRUE(stored(*pending));
    EXPECT_TRUE(stored(*kept));
}

TEST_F(IncrBackup, ABackupMatchedOnlyByTheBackupQueryIsKeptWhileItsDatabaseExists) {
    // The backup query adds ".qfb" to a name without extension and matches wildcards in the
    // directory part; discovery does neither. The backup of a database that is still on the
    // server is not expired because discovery did not list it.
    DbRecord* db = createDb("bk/a.qfb", 4, 1);
    ASSERT_EQ(run(), 0) << failureText;
    // (A name without wildcards that discovery does not find ends with 1108, see below.)
    for (const char* pattern : {"bk/a", "*/a.qfb"}) {
        EXPECT_EQ(run({pattern}, 0), pattern[0] == '*' ? 0 : RC_NO_DATABASE_MATCH) << pattern << ": " << failureText;
        EXPECT_EQ(countList(), (std::vector<uint32_t>{0, 0, 0, 0, 0})) << pattern;
        EXPECT_EQ(endsOf(statusLog), "") << pattern;
        EXPECT_TRUE(stored(*db)) << pattern;
    }
    // Once the database is gone, the same name expires its backup (and, searched for through
    // the folders and found nowhere, is told as a name that matched nothing).
    std::filesystem::remove(db->physicalName);
    EXPECT_EQ(run({"bk/a"}), RC_NO_DATABASE_MATCH) << failureText;
    EXPECT_EQ(failureText, "ZLD5327W These specifications matched nothing: bk/a\n");
    EXPECT_EQ(countList(), (std::vector<uint32_t>{0, 0, 0, 0, 1}));
    EXPECT_FALSE(stored(*db));
}

TEST_F(IncrBackup, AnExpiryTheServerRefusesIsNotReportedAsDone) {
    DbRecord* gone = createDb("bk/gone.qfb", 4, 2);
    ASSERT_EQ(run(), 0) << failureText;
    std::filesystem::remove(gone->physicalName);
    storageFaults("qrtDeleteObj#1=2106");
    EXPECT_EQ(run(), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(endsOf(statusLog), "bk/gone.qfb:1319 ");
    // The end record names the expiry it starts; it does not claim an expiry that failed.
    for (const backuptest::StatusEntry& item : statusLog.records) {
        if (item.type != STATUS_END) continue;
        EXPECT_EQ(item.text, "ZLD0159I Expiring the backup of the database bk/gone.qfb.\n");
    }
    EXPECT_TRUE(stored(*gone));
}

TEST_F(IncrBackup, AnExcludedDatabaseIsCountedAndItsOldBackupExpired) {
    DbRecord* a = createDb("bk/a.qfb", 4, 1);
    DbRecord* b = createDb("bk/b.qfb", 4, 2);
    ASSERT_EQ(run(), 0) << failureText;
    storageOptions("EXCLUDE */b.qfb.DATA\n");
    write("bk/a.qfb");
    EXPECT_EQ(run(), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{2, 2, 1, 1, 1}));
    EXPECT_EQ(endsOf(statusLog), "bk/a.qfb:0 bk/b.qfb:1319 ");
    EXPECT_TRUE(stored(*a));
    EXPECT_FALSE(stored(*b));
}

TEST_F(IncrBackup, ADatabaseExcludedWhenItsBackupIsSentIsCountedAndItsOldBackupExpired) {
    DbRecord* db = createDb("bk/a.qfb", 4, 1);
    ASSERT_EQ(run(), 0) << failureText;
    write("bk/a.qfb");
    // The exclusion check binds twice and finds nothing; the run's binds (the send and its
    // retry) answer 185.
    storageFaults("qrtBindMC#3=185,qrtBindMC#4=185");
    EXPECT_EQ(run(), RC_EXCLUDED);
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 0, 1, 1}));
    EXPECT_EQ(endsOf(statusLog), "bk/a.qfb:1302 bk/a.qfb:1302 bk/a.qfb:1319 ");
    EXPECT_FALSE(stored(*db));
}

TEST_F(IncrBackup, AFailedBackupKeepsTheOldBackupActive) {
    DbRecord* db = createDb("bk/a.qfb", 4, 1);
    ASSERT_EQ(run(), 0) << failureText;
    write("bk/a.qfb");
    storageFaults("qrtBindMC#3=2,qrtBindMC#4=2");
    EXPECT_EQ(run(), RC_STORAGE_FAILED);
    EXPECT_EQ(countList(), (std::vector<uint32_t>{1, 1, 0, 0, 0}));
    EXPECT_TRUE(stored(*db));
    EXPECT_EQ(versionCount(*db), 1u);
}

TEST_F(IncrBackup, SpecificationsMatchingNothingExpireTheirBackups) {
    DbRecord* db = createDb("bk/a.qfb", 4, 1);
    ASSERT_EQ(run(), 0) << failureText;
    std::filesystem::remove(db->physicalName);
    EXPECT_EQ(run({"bk/a.qfb"}, 0), RC_NO_DATABASE_MATCH) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{0, 0, 0, 0, 1}));
    EXPECT_FALSE(stored(*db));
}

// A database named without wildcards that does not exist (a typo in a scheduled job) ends the
// run with 1108 and a warning naming it, after everything else was done; a pattern that
// matches nothing is no failure. Without subdirectories a name is looked up as such; with
// them it is searched for through the folders, and found nowhere it is told the same way.
TEST_F(IncrBackup, ANamedDatabaseThatDoesNotExistEndsWithAWarningAPatternDoesNot) {
    DbRecord* db = createDb("bk/a.qfb", 4, 1);
    const struct Case {
        const char* what;
        std::vector<std::string> specs;
        int subDir;
        int rc;
        std::string text;
        std::vector<uint32_t> counts;
    } cases[] = {
        {"a name", {"bk/nosuch.qfb"}, 0, RC_NO_DATABASE_MATCH,
         "ZLD5327W These specifications matched nothing: bk/nosuch.qfb\n", {0, 0, 0, 0, 0}},
        {"a name beside one found", {"bk/a.qfb", "bk/nosuch.qfb"}, 0, RC_NO_DATABASE_MATCH,
         "ZLD5327W These specifications matched nothing: bk/nosuch.qfb\n", {1, 1, 1, 0, 0}},
        {"a pattern", {"bk/nosuch*"}, 0, 0, "", {0, 0, 0, 0, 0}},
        {"a pattern in a folder that does not exist", {"nodir/*"}, 0, 0, "", {0, 0, 0, 0, 0}},
        {"a name, subdirectories searched", {"bk/nosuch.qfb"}, 1, RC_NO_DATABASE_MATCH,
         "ZLD5327W These specifications matched nothing: bk/nosuch.qfb\n", {0, 0, 0, 0, 0}},
        {"a name beside one found, subdirectories searched", {"bk/a.qfb", "bk/nosuch.qfb"}, 1,
         RC_NO_DATABASE_MATCH, "ZLD5327W These specifications matched nothing: bk/nosuch.qfb\n", {1, 1, 0, 0, 0}},
        {"a pattern, subdirectories searched", {"bk/nosuch*"}, 1, 0, "", {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(run(c.specs, c.subDir), c.rc) << c.what << ": " << failureText;
        EXPECT_EQ(failureText, c.text) << c.what;
        EXPECT_EQ(countList(), c.counts) << c.what;
    }
    EXPECT_TRUE(stored(*db));
    EXPECT_TRUE(activityLogHas("ZLD5327W These specifications matched nothing: bk/nosuch.qfb"));
}

TEST_F(IncrBackup, AStartRecordAnswered415EndsTheRequestWithoutASession) {
    createDb("bk/a.qfb", 4, 1);
    statusLog.answer = [](const backuptest::StatusEntry& entry) { return entry.type == STATUS_START ? RC_CANCELLED : 0; };
    storagetest::EntryShims shims;
    EXPECT_EQ(run(), RC_CANCELLED);
    EXPECT_EQ(storagetest::ShimCounts::initEx(), 0);
    EXPECT_EQ(countList(), (std::vector<uint32_t>{0, 0, 0, 0, 0}));
    EXPECT_EQ(failureText, "ZLD0150W The operation was cancelled by the user.\n");
    EXPECT_TRUE(serverMessageIds().empty());
    EXPECT_TRUE(activityLogHas("ZLD5121I Incremental backup: 0 databases inspected, 0 backed up, 0 excluded, "
                               "0 expired; 0.00 KB per second, 0 bytes in 0.00 seconds."));
}

TEST_F(IncrBackup, ALaterLogonFailureRunsNoBackupAndLogsTheFirstSessionOff) {
    createDb("bk/a.qfb", 4, 1);
    nSessions = 2;
    // The fixture's session took the first logon.
    storageFaults("qrtInitEx#3=137");
    storagetest::EntryShims shims;
    EXPECT_EQ(run(), RC_STORAGE_FAILED);
    EXPECT_EQ(storagetest::ShimCounts::initEx(), 2);
    EXPECT_EQ(storagetest::ShimCounts::terminate(), 1);
    EXPECT_EQ(failureText, "KVS0137E Authentication failed: the node name or password is wrong or missing.\n");
    const std::vector<std::string> ids = serverMessageIds();
    EXPECT_EQ(std::find(ids.begin(), ids.end(), "ZLD5206"), ids.end());
}

TEST_F(IncrBackup, TwoSessionsAndGroupsBackUpEveryDatabase) {
    std::vector<DbRecord*> dbs;
    for (int dbIdx = 0; dbIdx < 5; ++dbIdx) dbs.push_back(createDb("bk/g" + std::to_string(dbIdx) + ".qfb", 4, dbIdx + 1));
    nSessions = 2;
    maxObj = 4;
    EXPECT_EQ(run(), 0) << failureText;
    EXPECT_EQ(countList(), (std::vector<uint32_t>{5, 5, 5, 0, 0}));
    for (DbRecord* db : dbs) EXPECT_TRUE(stored(*db)) << db->relativeName;
}
