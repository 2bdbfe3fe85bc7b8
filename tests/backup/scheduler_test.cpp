// Database backup: the session scheduler over the stand-ins: passes over one or more sessions,
// transaction groups, the retry and in-doubt queues, the resend without compression, the stop
// after a lost session, the final commits, the databases that discovery could not open, and the
// call's text naming the databases whose backup the mail server would not begin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dbbackupfixture.h"

using namespace dbbackuptest;
using dbtest::DbRecord;

namespace {

class Scheduler : public BackupFixture {
protected:
    CLinkedList<KyvDbInfo_t*> dbList;  // the records belong to the fixture
    uint32_t counted = 0;
    double seconds = 0;
    uint64_t bytes = 0;

    void add(DbRecord* db) { dbList.addTail(&db->info); }
    std::vector<DbRecord*> addDbs(unsigned count, unsigned kb = 8) {
        std::vector<DbRecord*> dbs;
        for (unsigned dbIdx = 0; dbIdx < count; ++dbIdx) {
            dbs.push_back(createDb("db" + std::to_string(dbIdx + 1) + ".qfb", kb, dbIdx + 1));
            add(dbs.back());
        }
        return dbs;
    }
    int schedule(uint16_t maxObj = 2, uint32_t maxBytesKb = 0) {
        StatusCallBack callBack(&backuptest::StatusLog::record, &statusLog);
        return backupDbList(10, 1000, &callBack, dbList, server, counted, sessions, 0, 64, 2, maxBytesKb, maxObj,
                            cancelled, seconds, bytes, 0, text);
    }
    int commits() {
        int count = 0;
        for (int vote : dbtest::TxnCounter::votes()) count += vote == QRT_VOTE_COMMIT ? 1 : 0;
        return count;
    }
};

}  // namespace

TEST_F(Scheduler, BacksUpEveryDatabaseOverTwoSessionsWithBeginAndEndRecords) {
    std::vector<DbRecord*> dbs = addDbs(3);
    logonSessions(2);
    EXPECT_EQ(schedule(), 0) << text;
    EXPECT_EQ(counted, 3u);
    for (DbRecord* db : dbs) {
        EXPECT_TRUE(stored(*db)) << db->relativeName;
        EXPECT_EQ(db->info.actionRc, 0);
    }
    EXPECT_GT(bytes, 3u * 8u * 1024u);
    std::vector<backuptest::StatusEntry> begins;
    for (const backuptest::StatusEntry& item : statusLog.records)
        if (item.type == STATUS_BEGIN) begins.push_back(item);
    ASSERT_EQ(begins.size(), 3u);
    for (unsigned dbIdx = 0; dbIdx < 3; ++dbIdx) {
        EXPECT_EQ(begins[dbIdx].name, dbs[dbIdx]->relativeName);
        EXPECT_EQ(begins[dbIdx].ordinal, dbIdx + 1);
        EXPECT_EQ(begins[dbIdx].count, 3u);
        EXPECT_EQ(begins[dbIdx].size, 512u + 8u * 1024u);
    }
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:0 db2.qfb:0 db3.qfb:0 ");
    // The caller's session records are left as they were.
    for (kyvBackupSession_s* session = sessions.getFirst(); session != nullptr; session = sessions.getNext(session)) {
        EXPECT_EQ(session->retryList, nullptr);
        EXPECT_EQ(session->needQrtEndTxn, 0u);
    }
}

TEST_F(Scheduler, AnEmptyListRegistersTheFileSpaceAndRunsNoPass) {
    logonSessions(1);
    EXPECT_EQ(schedule(), 0);
    EXPECT_EQ(counted, 0u);
    EXPECT_TRUE(statusLog.records.empty());
    const std::string spaces = admin("filespaces " + store);
    // Both backup dates are stamped.
    EXPECT_NE(spaces.find("/alpha.KYVDBS"), std::string::npos) << spaces;
    EXPECT_EQ(spaces.find("start=\t"), std::string::npos) << spaces;
    EXPECT_EQ(spaces.find("complete=\n"), std::string::npos) << spaces;
}

TEST_F(Scheduler, MoreSessionsThanDatabasesClosesTheIdleOnes) {
    std::vector<DbRecord*> dbs = addDbs(1);
    logonSessions(3);
    EXPECT_EQ(schedule(), 0) << text;
    EXPECT_EQ(counted, 1u);
    EXPECT_TRUE(stored(*dbs[0]));
}

TEST_F(Scheduler, CancelledBeforeTheCallSendsNothing) {
    std::vector<DbRecord*> dbs = addDbs(1);
    logonSessions(1);
    cancelled = 1;
    EXPECT_EQ(schedule(), RC_CANCELLED);
    EXPECT_EQ(counted, 0u);
    EXPECT_FALSE(stored(*dbs[0]));
    EXPECT_TRUE(statusLog.records.empty());
}

// Four databases of 8 KB (8704 bytes each with the header) on one session.
struct GroupingCase {
    uint16_t maxObj;
    uint32_t maxBytesKb;
    int commits;
};

class SchedulerGrouping : public Scheduler, public ::testing::WithParamInterface<GroupingCase> {};

TEST_P(SchedulerGrouping, CommitsAsManyTransactionsAsTheLimitsAllow) {
    std::vector<DbRecord*> dbs = addDbs(4);
    logonSessions(1);
    dbtest::TxnCounter counter;
    EXPECT_EQ(schedule(GetParam().maxObj, GetParam().maxBytesKb), 0) << text;
    EXPECT_EQ(counted, 4u);
    EXPECT_EQ(commits(), GetParam().commits);
    for (DbRecord* db : dbs) EXPECT_TRUE(stored(*db)) << db->relativeName;
}

INSTANTIATE_TEST_SUITE_P(Limits, SchedulerGrouping,
                         ::testing::Values(GroupingCase{2, 0, 4},     // no grouping: one per database
                                           GroupingCase{4, 0, 2},     // two databases per group
                                           GroupingCase{100, 20, 2},  // the byte limit: two per group
                                           GroupingCase{1000, 0, 1},  // the server's limit (256) holds all
                                           GroupingCase{2, 20, 4}),   // two objects: one database each
                         [](const ::testing::TestParamInfo<GroupingCase>& info) {
                             return "Objects" + std::to_string(info.param.maxObj) + "Kb" +
                                    std::to_string(info.param.maxBytesKb);
                         });

TEST_F(Scheduler, AGroupAbortedByItsThirdDatabaseIsRetriedOneDatabasePerTransaction) {
    // Two binds per database: the fifth is the third database's, inside the open group.
    storageFaults("qrtBindMC#5=2");
    std::vector<DbRecord*> dbs = addDbs(3);
    logonSessions(1);
    dbtest::TxnCounter counter;
    EXPECT_EQ(schedule(6), 0) << text;
    EXPECT_EQ(counted, 3u);
    // db1 and db2 waited in the group that db3 aborted: only their retries tell them.
    EXPECT_EQ(endsOf(statusLog), "db3.qfb:418 db1.qfb:0 db2.qfb:0 db3.qfb:0 ");
    // Each retried database under its own number, as once more.
    EXPECT_EQ(beginsOf(statusLog),
              "db1.qfb 1/3, db2.qfb 2/3, db3.qfb 3/3, db1.qfb 1/3 again, db2.qfb 2/3 again, db3.qfb 3/3 again, ");
    // The group's abort, then one commit per retried database.
    EXPECT_EQ(dbtest::TxnCounter::votes(), (std::vector<int>{QRT_VOTE_ABORT, 1, 1, 1}));
    for (DbRecord* db : dbs) EXPECT_TRUE(stored(*db)) << db->relativeName;
    EXPECT_TRUE(activityLogHas("ZLD5302E The backup of the database db3.qfb failed."));
}

TEST_F(Scheduler, ADatabaseFailingItsRetryTooIsNotBackedUp) {
    storageFaults("qrtBindMC#1=2,qrtBindMC#2=2");
    std::vector<DbRecord*> dbs = addDbs(1);
    logonSessions(1);
    EXPECT_EQ(schedule(), RC_STORAGE_FAILED);
    EXPECT_EQ(counted, 0u);
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:418 db1.qfb:418 ");
    EXPECT_EQ(beginsOf(statusLog), "db1.qfb 1/1, db1.qfb 1/1 again, ");
    EXPECT_FALSE(stored(*dbs[0]));
}

TEST_F(Scheduler, AFailureThatSucceedsOnItsRetryIsCountedOnce) {
    storageFaults("qrtBindMC#1=2");
    std::vector<DbRecord*> dbs = addDbs(2);
    logonSessions(1);
    EXPECT_EQ(schedule(), 0) << text;
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:418 db1.qfb:0 db2.qfb:0 ");
    EXPECT_EQ(beginsOf(statusLog), "db1.qfb 1/2, db1.qfb 1/2 again, db2.qfb 2/2, ");
    for (DbRecord* db : dbs) EXPECT_TRUE(stored(*db));
}

TEST_F(Scheduler, ADatabaseThatGrewUnderCompressionIsResentOnceWithoutIt) {
    storageFaults("qrtEndSendObj#1=155");
    std::vector<DbRecord*> dbs = addDbs(1);
    logonSessions(1);
    EXPECT_EQ(schedule(), 0) << text;
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:115 db1.qfb:0 ");
    EXPECT_EQ(dbs[0]->info.bRetry, 1);
    // The resend's begin record keeps the ordinal.
    EXPECT_EQ(beginsOf(statusLog), "db1.qfb 1/1, db1.qfb 1/1 again, ");
    EXPECT_TRUE(activityLogHas(
        "ZLD5336W The database db1.qfb grew while it was compressed; it is sent once more without compression."));
    EXPECT_TRUE(stored(*dbs[0]));
}

TEST_F(Scheduler, ASecondGrowthUnderCompressionIsFinal) {
    storageFaults("qrtEndSendObj#1=155,qrtEndSendObj#2=155");
    std::vector<DbRecord*> dbs = addDbs(1);
    logonSessions(1);
    EXPECT_EQ(schedule(), RC_SEND_UNCOMPRESSED);
    EXPECT_EQ(counted, 0u);
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:115 db1.qfb:115 ");
    EXPECT_FALSE(stored(*dbs[0]));
}

TEST_F(Scheduler, WithCompressAlwaysAGrowthIsRetriedNoMore) {
    storageOptions("COMPRESSALWAYS YES\n");
    storageFaults("qrtEndSendObj#1=155");
    std::vector<DbRecord*> dbs = addDbs(1);
    logonSessions(1);
    ASSERT_EQ(sessions.getFirst()->compressAlways, 1);
    EXPECT_EQ(schedule(), RC_SEND_UNCOMPRESSED);
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:115 ");
}

TEST_F(Scheduler, ALostSessionEndsTheBackupAfterThePass) {
    storageFaults("qrtSendData#1=-72");
    std::vector<DbRecord*> dbs = addDbs(2);
    logonSessions(1);
    EXPECT_EQ(schedule(), RC_STORAGE_FAILED);
    EXPECT_EQ(counted, 0u);
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:418 ");
    EXPECT_FALSE(stored(*dbs[1]));
}

// Two databases of which db1 was sent inside an open group that never reached the server: db1
// is never told backed up, only failed, and nothing is counted or stored.
struct LostGroupCase {
    const char* name;
    const char* faults;
    uint16_t maxObj;
    int rc;
    const char* ends;
    int db1Rc;
    bool failureText;  // the storage text reaches the caller's message buffer
};

class SchedulerLostGroup : public Scheduler, public ::testing::WithParamInterface<LostGroupCase> {};

TEST_P(SchedulerLostGroup, ReportsItsDatabasesAsNotBackedUp) {
    storageFaults(GetParam().faults);
    std::vector<DbRecord*> dbs = addDbs(2);
    logonSessions(1);
    EXPECT_EQ(schedule(GetParam().maxObj), GetParam().rc);
    EXPECT_EQ(counted, 0u);
    EXPECT_EQ(endsOf(statusLog), GetParam().ends);
    EXPECT_EQ(dbs[0]->info.actionRc, GetParam().db1Rc);
    for (DbRecord* db : dbs) EXPECT_FALSE(stored(*db)) << db->relativeName;
    if (GetParam().failureText) {
        EXPECT_STRNE(text, "");
    }
    EXPECT_TRUE(activityLogHas("ZLD5302E The backup of the database db1.qfb failed."));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerLostGroup,
    ::testing::Values(
        // Both databases join one group; the scheduler's final commit is refused.
        LostGroupCase{"RefusedFinalCommit", "qrtEndTxn#1=2302:2", 4, RC_STORAGE_FAILED,
                      "db1.qfb:418 db2.qfb:418 ", RC_STORAGE_FAILED, true},
        // db2's send loses the session while db1 waits in the group: no further pass runs, so
        // db1's retry never comes.
        LostGroupCase{"SessionLostBeforeTheRetry", "qrtSendObj#3=-72", 6, RC_STORAGE_FAILED,
                      "db2.qfb:418 db1.qfb:402 ", RC_REQUEST_FAILED, false}),
    [](const ::testing::TestParamInfo<LostGroupCase>& info) { return std::string(info.param.name); });

// The group of the session that runs out first is refused at its commit, when it closes; the
// other session's group commits later. Its databases are told backed up, the refused one
// failed, and the call ends with the refusal's code, not as a mere shortfall.
TEST_F(Scheduler, ARefusedCommitStaysTheResultWhenALaterGroupCommits) {
    storageFaults("qrtEndTxn#1=2302:2");
    std::vector<DbRecord*> dbs = addDbs(3);
    logonSessions(2);
    EXPECT_EQ(schedule(10), RC_STORAGE_FAILED);
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(endsOf(statusLog), "db2.qfb:418 db1.qfb:0 db3.qfb:0 ");
    EXPECT_STRNE(text, "");
    EXPECT_TRUE(stored(*dbs[0]));
    EXPECT_FALSE(stored(*dbs[1]));
    EXPECT_TRUE(stored(*dbs[2]));
}

TEST_F(Scheduler, ADatabaseDiscoveryCouldNotOpenEndsWith416AndIsNotSent) {
    std::vector<DbRecord*> dbs = addDbs(2);
    dbs[0]->info.bOpenFailed = 1;
    char reason[] = "The database is damaged.";
    dbs[0]->info.errorText = reason;
    logonSessions(1);
    EXPECT_EQ(schedule(), RC_REQUEST_FAILED);
    EXPECT_EQ(counted, 1u);
    EXPECT_EQ(endsOf(statusLog), "db1.qfb:416 db2.qfb:0 ");
    EXPECT_EQ(statusLog.records[1].text, "The database is damaged.");
    EXPECT_FALSE(stored(*dbs[0]));
    EXPECT_TRUE(stored(*dbs[1]));
    dbs[0]->info.errorText = nullptr;
}

TEST_F(Scheduler, ADatabaseExcludedWhileSentEndsWith1302) {
    storageOptions("EXCLUDE */db1.qfb.DATA\n");
    std::vector<DbRecord*> dbs = addDbs(2);
    logonSessions(1);
    EXPECT_EQ(schedule(), RC_REQUEST_FAILED);
    EXPECT_EQ(dbs[0]->info.actionRc, RC_EXCLUDED);
    EXPECT_EQ(countExcludedAtSend(dbList), 1u);
    EXPECT_TRUE(stored(*dbs[1]));
}

TEST_F(Scheduler, ARetryAfterAnUntouchedGroupFailureCommitsTheOpenGroupFirst) {
    // The second database fails before its transaction step (its online backup does not
    // start), so the group holding the first stays open; the retry must not abort it.
    mailFaults("QFBBackupStart#2=7020");
    std::vector<DbRecord*> dbs = addDbs(2);
    logonSessions(1);
    dbtest::TxnCounter counter;
    EXPECT_EQ(schedule(6), 0) << text;
    EXPECT_EQ(counted, 2u);
    // db1 is told backed up when its group commits, before db2's retry.
    EXPECT_EQ(endsOf(statusLog), "db2.qfb:416 db1.qfb:0 db2.qfb:0 ");
    EXPECT_EQ(dbtest::TxnCounter::votes(), (std::vector<int>{QRT_VOTE_COMMIT, QRT_VOTE_COMMIT}));
    for (DbRecord* db : dbs) EXPECT_TRUE(stored(*db)) << db->relativeName;
}

TEST_F(Scheduler, AGroupAbortedAfterTheOtherSessionRanOutIsStillRetried) {
    // Pass 1 sends db1 and db2 in the open groups of the two sessions; in pass 2 the second
    // session has nothing left, and db3, excluded at its send, aborts the first session's
    // group. db1 goes back to the retry queue and must still be sent.
    storageOptions("EXCLUDE */db3.qfb.DATA\n");
    std::vector<DbRecord*> dbs = addDbs(3);
    logonSessions(2);
    EXPECT_EQ(schedule(10), RC_EXCLUDED) << text;
    EXPECT_EQ(counted, 2u);
    EXPECT_EQ(endsOf(statusLog), "db2.qfb:0 db3.qfb:1302 db1.qfb:0 db3.qfb:1302 ");
    EXPECT_TRUE(stored(*dbs[0]));
    EXPECT_TRUE(stored(*dbs[1]));
    EXPECT_FALSE(stored(*dbs[2]));
}

// Databases whose backup the mail server would not begin (marks that killed backups left) are
// each named with the remedy in the call's text, which a caller shows where it shows no
// database's own line, within the text's bound: twelve of them in a list under the remedy, told
// once; of long names, as many as fit and the count of the rest, which the activity log then
// names, every one, under the same remedy; with no activity log to take them, the count of the
// rest says that the status of each one's backup names it.
TEST_F(Scheduler, DatabasesRefusedForMarksAreEveryOneNamedWithinTheCallsBound) {
    const std::string failed = "ZLD5702E A call to the mail-server library failed.\n";
    const std::string remedy =
        "ZLD6475I If the mail server reports any of these databases as already in backup and no other backup of it "
        "is running, an interrupted backup left that mark: run kyvqrtc RESETdatabase with its name, then back it up "
        "again.\n";
    // Names of 244 bytes: near the most the mail server's calls take (256).
    const std::string longFolder = std::string(120, 'a') + "/" + std::string(110, 'b') + "/";
    const struct Row {
        const char* what;
        std::string folder;  // of the twelve databases, in the data folder
        bool activityLog;
        size_t named;      // in the call's text
        std::string rest;  // the text's last line
    } rows[] = {
        {"twelve", "", true, 12, ""},
        {"twelve of long names", longFolder, true, 8, "ZLD6476I And 4 more: see the activity log.\n"},
        {"twelve of long names, no activity log", longFolder, false, 7,
         "ZLD6477W And 5 more, which the activity log could not take: each is named in the status of its own "
         "backup.\n"},
    };
    logonSessions(1);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        dbList.freeAll();
        std::vector<std::string> names;
        for (unsigned dbIdx = 1; dbIdx <= 12; ++dbIdx) {
            names.push_back(row.folder + "marked" + (dbIdx < 10 ? "0" : "") + std::to_string(dbIdx) + ".qfb");
            if (!std::filesystem::exists(dataDir + "/" + names.back())) {
                add(createDb(names.back(), 4, dbIdx, "Marked"));
                mail("backup-mark " + names.back());
            } else {
                for (const auto& record : records)
                    if (record->relativeName == names.back()) add(record.get());
            }
        }
        ASSERT_EQ(dbList.getCount(), 12u);
        std::filesystem::remove(logName);
        CLog* const log = logClass;
        if (!row.activityLog) logClass = nullptr;
        const int rc = schedule();
        logClass = log;
        EXPECT_EQ(rc, RC_MAIL_CALL_FAILED) << text;
        EXPECT_EQ(counted, 0u);
        std::string expected = failed + remedy;
        for (size_t nameIdx = 0; nameIdx < row.named; ++nameIdx) expected += "  " + names[nameIdx] + "\n";
        EXPECT_EQ(std::string(text), expected + row.rest);
        EXPECT_LT(strnlen(text, sizeof text), sizeof text);
        // The activity log holds the whole list only where the text could not.
        const std::vector<std::string> logged = activityLog();
        const auto listed = std::find(logged.begin(), logged.end(), remedy.substr(0, remedy.size() - 1));
        if (row.named == 12 || !row.activityLog) {
            EXPECT_EQ(listed, logged.end());
            continue;
        }
        ASSERT_NE(listed, logged.end());
        ASSERT_GE(static_cast<size_t>(logged.end() - listed), 13u);
        for (size_t nameIdx = 0; nameIdx < names.size(); ++nameIdx)
            EXPECT_EQ(*(listed + 1 + static_cast<std::ptrdiff_t>(nameIdx)), "  " + names[nameIdx]);
    }
}
