// The log inactivation request against the storage stand-in (and the mail stand-in for the
// server's name): which log objects the database backups still need, transactions of the
// session's size, counts of committed inactivations only, the server name looked up for an
// empty or missing name, and the failures of logon, transactions and deletions.
#include "backup/inactlogs.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "backupfixture.h"
#include "common/ut/rc.h"
#include "testutil/requestsettings.h"

using namespace backuptest;

namespace {

// Every byte of the identifier gets the same value, so `activeLogs` can tell the logs apart by
// `Bytes[0]` alone; for example, `kLogB` reads back as 0xB2.
UNIVERSALDOCID logIdOf(uint8_t fill) {
    UNIVERSALDOCID id;
    memset(&id, fill, sizeof id);
    return id;
}
// Three distinct logs: in the first test `kLogA` and `kLogC` have database backups and `kLogB` has
// none.
const UNIVERSALDOCID kLogA = logIdOf(0xA1);
const UNIVERSALDOCID kLogB = logIdOf(0xB2);
const UNIVERSALDOCID kLogC = logIdOf(0xC3);

// What the hooked storage entry points saw: "B" begin, "D" delete, "C" commit, "A" abort.
std::string& txnCalls() {
    // The hooks are captureless lambdas stored as plain function pointers, so they cannot capture
    // anything and reach the record and the real entry points through these function-local
    // statics.
    static std::string calls;
    return calls;
}
// Holds the entry points that were in the table before the recorder replaced them; the hooks
// forward to them and the destructor puts them back.
struct RealEntries {
    qrtBeginTxn_t begin = nullptr;
    qrtDeleteObj_t remove = nullptr;
    qrtEndTxn_t end = nullptr;
};
RealEntries& real() {
    static RealEntries entries;
    return entries;
}

// Records the transaction calls while it lives.
class TxnRecorder {
public:
    // The real entry points must be saved before the hooks are installed; saved afterwards, each
    // hook would forward to itself. Only calls made while the recorder lives are recorded, so the
    // tests create it after storing their logs.
    TxnRecorder() {
        txnCalls().clear();
        QrtEntryPointTable& table = QrtApiTestSeam::entryPoints();
        real() = {table.m_fnqrtBeginTxnP, table.m_fnqrtDeleteObjP, table.m_fnqrtEndTxnP};
        table.m_fnqrtBeginTxnP = [](uint32_t handle) -> int16_t {
            txnCalls() += "B";
            return real().begin(handle);
        };
        table.m_fnqrtDeleteObjP = [](uint32_t handle, qrtDelType type, qrtDelInfo info) -> int16_t {
            txnCalls() += "D";
            return real().remove(handle, type, info);
        };
        table.m_fnqrtEndTxnP = [](uint32_t handle, unsigned char vote, uint16_t* reason) -> int16_t {
            // Any vote other than `QRT_VOTE_COMMIT` is recorded as "A". A commit that the server
            // then refuses still shows as "C", because the hook records the vote, not the result.
            txnCalls() += vote == QRT_VOTE_COMMIT ? "C" : "A";
            return real().end(handle, vote, reason);
        };
    }
    ~TxnRecorder() {
        QrtEntryPointTable& table = QrtApiTestSeam::entryPoints();
        table.m_fnqrtBeginTxnP = real().begin;
        table.m_fnqrtDeleteObjP = real().remove;
        table.m_fnqrtEndTxnP = real().end;
    }
    TxnRecorder(const TxnRecorder&) = delete;
    TxnRecorder& operator=(const TxnRecorder&) = delete;
};

// `rc` and `count` start at values the request is not expected to leave, so a request that never
// wrote them fails the checks.
struct InactRun {
    int rc = -1;
    uint16_t count = 0xFFFF;
    std::string message;
    std::string serverName;
};

class InactLogsTest : public BackupFixture {
protected:
    // Every backup stored by these tests carries this one fixed time.
    const time_t when = querytest::localTime(2024, 3, 4);

    // Stores the log extents first..last of a log as "ext<number>.tlx".
    void storeLogs(const UNIVERSALDOCID& logId, uint32_t first, uint32_t last) {
        // Stores one log backup per extent, from `first` to `last` inclusive. An `ASSERT_EQ` in
        // this void helper returns from the helper only, not from the test.
        for (uint32_t number = first; number <= last; ++number)
            ASSERT_EQ(storeLogBackup(extentName(number), number, when, "", &logId), 0) << number;
    }
    // The database backup records the log it belongs to and an extent of that log. The first test
    // shows that extents below the lowest such extent recorded for the same log are inactivated.
    void storeDb(const std::string& name, const UNIVERSALDOCID& logId, uint32_t extent) {
        querytest::DbBackup backup(name, when);
        backup.logId = logId;
        backup.logExtent = extent;
        ASSERT_EQ(storeDatabaseBackup(backup), 0) << name;
    }
    static std::string extentName(uint32_t number) {
        char name[32];
        // Pads the number to eight digits, so 7 becomes "ext00000007.tlx". The 32-byte buffer also
        // holds the ten digits of the largest `uint32_t`.
        snprintf(name, sizeof name, "ext%08u.tlx", number);
        return name;
    }

    // The request's settings: no status function, the stand-in's storage texts and prompt.
    RequestSettings storageSettings() const {
        RequestSettings settings = testutil::requestSettings(nullptr, nullptr, options.c_str(), "NODE1", "secret");
        settings.pwCallback = storagetest::testPwCallback;
        return settings;
    }

    // Runs the request; name null passes no name buffer.
    void runRequest(InactRun& run, const char* name = "alpha") {
        // The buffer starts zeroed, so a name of "" passes an empty string, which the request
        // looks up.
        char nameBuffer[65] = {};
        if (name != nullptr) utCopy(nameBuffer, sizeof nameBuffer, name);
        DKyvInactLogsEri request(storageSettings(), name != nullptr ? nameBuffer : nullptr, &run.count);
        // `run.count` was 0xFFFF, so this checks that constructing the request zeroes the count
        // before any processing.
        EXPECT_EQ(run.count, 0u);
        run.rc = request.ProcessRequest();
        run.message = request.GetMessageBuffer();
        // With a buffer, the name is read back from the buffer itself. That is how the look-up
        // test sees that the request wrote "alpha" into it.
        run.serverName = name != nullptr ? nameBuffer : request.GetServerName();
    }

    // The active log objects as (identifier fill byte, number).
    std::set<std::pair<int, uint32_t>> activeLogs() {
        std::set<std::pair<int, uint32_t>> found;
        S_qrtObjName any = objName(logSpace().c_str(), "/*", "/*");
        for (const S_qryRespBackupData& object : versions(any, QRT_STATE_ACTIVE)) {
            uint32_t number = 0;
            UNIVERSALDOCID id;
            // Parses the extent number and log identifier out of the high-level name, using '/' as
            // the separator.
            EXPECT_EQ(extractHlLogInfo(object.objName.hl, '/', number, id), 0);
            found.insert({id.Bytes[0], number});
        }
        return found;
    }
    // Builds the expected set in the same (fill byte, number) form that `activeLogs` returns.
    static std::set<std::pair<int, uint32_t>> logs(const UNIVERSALDOCID& logId, uint32_t first, uint32_t last) {
        std::set<std::pair<int, uint32_t>> found;
        for (uint32_t number = first; number <= last; ++number) found.insert({logId.Bytes[0], number});
        return found;
    }

    // The event texts are severity, message id and text, separated by tabs and ending with a
    // newline. Only the could-not-be-inactivated text has severity 2.
    std::string started(const std::string& name = "alpha") {
        return "0\tZLD5231\tInactivation of the archived transaction-log extents of the mail server " + name +
               " has started.\n";
    }
    std::string ended(unsigned count, const std::string& name = "alpha") {
        return "0\tZLD5232\tInactivation of the archived transaction-log extents of the mail server " + name +
               " has ended: " + std::to_string(count) + " extents were inactivated.\n";
    }
    static std::string inactivating(uint32_t number) {
        return "0\tZLD5235\tThe archived transaction-log extent " + extentName(number) +
               " is no longer needed by any database backup and is being inactivated.\n";
    }
    static std::string inactivated(uint32_t number) {
        return "0\tZLD5234\tThe archived transaction-log extent " + extentName(number) + " was inactivated.\n";
    }
    static std::string notInactivated(uint32_t number) {
        return "2\tZLD5233\tThe archived transaction-log extent " + extentName(number) +
               " could not be inactivated.\n";
    }
};

// With TXNOBJMAX 3: at most three objects per storage transaction.
class InactLogsTxnTest : public InactLogsTest {
protected:
    std::string extraOptions() override { return "PASSWORDACCESS PROMPT\nTXNOBJMAX 3\n"; }
};

// Backups a and b of log A need extents 130 and 120, so the lowest is 120. Extents 100–119 are
// inactivated (20), plus extents 5 and 6 of log B, which no database backup names: 22 in all. Log
// C is named but has no extents, and 120–124 stay active.
TEST_F(InactLogsTest, ExtentsBelowTheLowestNeededOneAndOfUnknownLogsAreInactivated) {
    registerServer();
    storeDb("mail/a.qfb", kLogA, 130);
    storeDb("mail/b.qfb", kLogA, 120);
    storeDb("c.qfb", kLogC, 7);
    storeLogs(kLogA, 100, 124);
    storeLogs(kLogB, 5, 6);
    InactRun run;
    runRequest(run);
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.message, "");
    EXPECT_EQ(run.count, 22u);
    EXPECT_EQ(activeLogs(), logs(kLogA, 120, 124));

    std::vector<std::string> expected = {started()};
    // The expected order is log A's extents first, then log B's, each with its inactivating event
    // followed by its inactivated event.
    for (uint32_t number = 100; number <= 119; ++number) {
        expected.push_back(inactivating(number));
        expected.push_back(inactivated(number));
    }
    for (uint32_t number = 5; number <= 6; ++number) {
        expected.push_back(inactivating(number));
        expected.push_back(inactivated(number));
    }
    expected.push_back(ended(22));
    EXPECT_EQ(events(), expected);
    EXPECT_TRUE(activityLog().empty());
}

TEST_F(InactLogsTest, WithoutDatabaseBackupsEveryLogObjectIsInactivated) {
    registerServer();
    storeLogs(kLogA, 1, 3);
    InactRun run;
    runRequest(run);
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.count, 3u);
    EXPECT_TRUE(activeLogs().empty());
}

// The same `run` is reused; each `runRequest` overwrites its `rc`, `count` and message.
TEST_F(InactLogsTest, NothingStoredEndsWithZero) {
    InactRun run;
    runRequest(run);  // no file space at all
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.count, 0u);
    registerServer();
    runRequest(run);  // file spaces without objects
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.count, 0u);
    EXPECT_EQ(events().back(), ended(0));
}

TEST_F(InactLogsTxnTest, InactivationsAreCommittedInTransactionsOfTheSessionsSize) {
    registerServer();
    storeLogs(kLogB, 1, 7);
    TxnRecorder recorder;
    InactRun run;
    runRequest(run);
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.count, 7u);
    // With at most three objects per transaction, the seven deletions split into 3, 3 and 1, each
    // group bracketed by a begin and a commit.
    EXPECT_EQ(txnCalls(), "BDDDCBDDDCBDC");
    EXPECT_TRUE(activeLogs().empty());
}

TEST_F(InactLogsTxnTest, AnAbortedFinalTransactionIsNotCounted) {
    registerServer();
    storeLogs(kLogB, 1, 8);
    // The fault hits the eighth deletion, inside the third transaction, which also holds extent 7.
    restart("qrtDeleteObj#8=2105");
    TxnRecorder recorder;
    InactRun run;
    runRequest(run);
    EXPECT_EQ(run.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(run.message, storageText(QRT_RC_OBJ_NOT_FOUND));
    EXPECT_EQ(txnCalls(), "BDDDCBDDDCBDDA");
    // Only the two committed transactions count, 3 + 3 = 6, so extents 7 and 8 stay active.
    EXPECT_EQ(run.count, 6u);  // extent 7 was accepted, but its transaction was aborted
    EXPECT_EQ(activeLogs(), logs(kLogB, 7, 8));
    const std::vector<std::string> all = events();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], notInactivated(8));
    EXPECT_EQ(all.back(), ended(6));
    EXPECT_EQ(activityLog().back(), firstLine(run.message));
}

TEST_F(InactLogsTxnTest, ARefusedCommitIsNotCountedAndTheOthersGoOn) {
    registerServer();
    storeLogs(kLogB, 1, 7);
    // The fault refuses the first commit, so extents 1–3 stay active. The request still runs the
    // other two transactions: 3 + 1 = 4 counted.
    restart("qrtEndTxn#1=2302");
    TxnRecorder recorder;
    InactRun run;
    runRequest(run);
    EXPECT_EQ(run.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(run.message, storageText(QRT_RC_WILL_ABORT));  // the reason of the refusal
    // The recorded call string is the same as in a clean run, because the hook records the commit
    // vote even though the commit was refused.
    EXPECT_EQ(txnCalls(), "BDDDCBDDDCBDC");
    EXPECT_EQ(run.count, 4u);
    EXPECT_EQ(activeLogs(), logs(kLogB, 1, 3));
    EXPECT_EQ(events().back(), ended(4));
}

TEST_F(InactLogsTest, AnEmptyOrMissingServerNameIsLookedUp) {
    registerServer();
    storeLogs(kLogA, 1, 2);
    InactRun empty;
    runRequest(empty, "");
    ASSERT_EQ(empty.rc, 0) << empty.message;
    EXPECT_EQ(empty.serverName, "alpha");
    EXPECT_EQ(empty.count, 2u);
    EXPECT_EQ(events().front(), started());
    EXPECT_EQ(events().back(), ended(2));
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);  // the runtime of the look-up was ended

    // Extents 1 and 2 were inactivated by the first run, so only the new extent 3 is left to
    // count.
    storeLogs(kLogA, 3, 3);
    InactRun missing;
    runRequest(missing, nullptr);
    ASSERT_EQ(missing.rc, 0) << missing.message;
    EXPECT_EQ(missing.serverName, "alpha");
    EXPECT_EQ(missing.count, 1u);
    EXPECT_EQ(events().back(), ended(1));
}

TEST_F(InactLogsTest, LogonFailuresEndTheRequestBeforeAnything) {
    registerServer();
    storeLogs(kLogA, 1, 1);
    admin("expire " + store + " NODE1");
    // With the password expired, the scripted prompt answers with a cancel, so the logon ends the
    // request as cancelled.
    storagetest::pwScript().answers.push_back({"", RC_PW_CANCELLED});
    InactRun declined;
    runRequest(declined);
    EXPECT_EQ(declined.rc, RC_CANCELLED);
    EXPECT_EQ(declined.message, "ZLD0150W The operation was cancelled by the user.\n");

    admin("setpw " + store + " NODE1 secret");
    // Here the fault is on the second `qrtInitEx` call. No start event is written and extent 1
    // stays active.
    restart("qrtInitEx#2=2107");
    InactRun refused;
    runRequest(refused);
    EXPECT_EQ(refused.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(refused.message, storageText(QRT_RC_CATALOG));
    EXPECT_EQ(activityLog().back(), firstLine(refused.message));
    EXPECT_TRUE(eventsOf(kMsgInactivationBegins).empty());
    EXPECT_EQ(activeLogs(), logs(kLogA, 1, 1));
}

TEST_F(InactLogsTest, ACancelledRequestInactivatesNothing) {
    registerServer();
    storeLogs(kLogA, 1, 1);
    // The count starts at 5 to show that a cancelled request still zeroes it.
    uint16_t count = 5;
    char name[65] = "alpha";
    DKyvInactLogsEri request(storageSettings(), name, &count);
    request.SetCancel();
    EXPECT_EQ(request.ProcessRequest(), RC_CANCELLED);
    EXPECT_EQ(count, 0u);
    EXPECT_STREQ(request.GetMessageBuffer(), "ZLD0150W The operation was cancelled by the user.\n");
    EXPECT_TRUE(eventsOf(kMsgInactivationBegins).empty());
    EXPECT_EQ(activeLogs(), logs(kLogA, 1, 1));
}

}  // namespace
