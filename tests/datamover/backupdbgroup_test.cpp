// Data mover: transaction grouping of the database backup consumer. Consecutive databases of
// one storage session share a transaction until its object or byte limit is reached or a
// database fails; the session's state passes from one run to the next through the run's
// members, as the session scheduler carries it. Also the data object's size estimate.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dbrunfixture.h"

using namespace dbtest;

namespace {

class DbGrouping : public DbRunFixture {
protected:
    // Backs the databases up one after the other on the session with grouping, then commits
    // the last group as the scheduler does. Returns each run's group-committed flag.
    std::vector<uint32_t> backupAll(const std::vector<DbRecord*>& dbs, SessionState& state) {
        std::vector<uint32_t> committed;
        for (DbRecord* db : dbs) {
            EXPECT_EQ(backup(*db, &state), 0) << db->relativeName << ": " << textOf(lastRun->m_ErrorMsgP);
            committed.push_back(lastRun->m_bGroupCommitted);
            EXPECT_EQ(state.needQrtEndTxn, 1u);
            EXPECT_EQ(state.needQrtBeginTxn, 0u);
        }
        EXPECT_EQ(commitGroup(state), 0);
        return committed;
    }
    static const char* textOf(const char* text) { return text != nullptr ? text : ""; }
    // A session that groups, with its limits and no transaction yet.
    static SessionState grouped(uint16_t maxObjects, uint64_t maxBytes = 0) {
        SessionState state;
        state.txnGrouping = 1;
        state.maxObjects = maxObjects;
        state.maxBytes = maxBytes;
        return state;
    }
};

constexpr uint64_t kHeader = 512;
uint64_t fileSize(unsigned kb) { return kHeader + kb * 1024ull; }

}  // namespace

TEST(DbBackupSizeEstimate, PadsByThePercentageAndHalvesItAboveOneGiB) {
    struct Case {
        uint64_t size;
        uint32_t pct;
        uint64_t estimate;
        uint32_t pctAfter;
    } cases[] = {
        {1000, 10, 1100, 10},
        {2147483648ull, 10, 2254857830ull, 5},
        {0, 10, 0, 10},
        {0x40000000ull, 10, 0x40000000ull + 107374182ull, 10},  // exactly 1 GiB keeps the percentage
        {0x40000001ull, 10, 0x40000001ull + 53687091ull, 5},    // one byte more halves it
        {0x40000001ull, 3, 0x40000001ull + 21474837ull, 2},     // (3 + 1) / 2
        {999, 0, 999, 0},
        {149, 1, 150, 1},                                                               // 1.49 rounds to 1
        {150, 1, 152, 1},                                                               // 1.50 rounds to 2
        {0x8000000000000000ull, 10, 0x8000000000000000ull + 184467440737095516ull, 5},  // product over 64 bits
    };
    for (const Case& tc : cases) {
        uint32_t pct = tc.pct;
        EXPECT_EQ(dbBackupSizeEstimate(tc.size, pct), tc.estimate) << tc.size << " at " << tc.pct;
        EXPECT_EQ(pct, tc.pctAfter) << tc.size << " at " << tc.pct;
    }
}

TEST_F(DbGrouping, TheObjectLimitDecidesWhereAGroupEnds) {
    std::vector<DbRecord*> dbs;
    for (int idx = 0; idx < 4; ++idx) dbs.push_back(createDb("g/db" + std::to_string(idx) + ".qfb", 1, idx + 1));
    struct Case {
        uint16_t maxObjects;
        std::vector<uint32_t> committed;  // per database: it committed the group before it
        int begins;
        std::vector<int> votes;  // the transaction ends, the caller's last commit included
    } cases[] = {
        {2, {0, 1, 1, 1}, 4, {1, 1, 1, 1}},  // one database per transaction
        {4, {0, 0, 1, 0}, 2, {1, 1}},        // two databases share a transaction
        {5, {0, 0, 1, 0}, 2, {1, 1}},        // 4 + 2 > 5
        {8, {0, 0, 0, 0}, 1, {1}},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE("max objects " + std::to_string(tc.maxObjects));
        TxnCounter counter;
        SessionState state = grouped(tc.maxObjects);
        EXPECT_EQ(backupAll(dbs, state), tc.committed);
        EXPECT_EQ(TxnCounter::begins(), tc.begins);
        EXPECT_EQ(TxnCounter::votes(), tc.votes);
        for (DbRecord* db : dbs) {
            S_qryRespBackupData version;
            EXPECT_TRUE(activeVersion(*db, &version)) << db->relativeName;
        }
    }
}

TEST_F(DbGrouping, TheByteLimitIsReachedAtEqualSizes) {
    std::vector<DbRecord*> dbs = {createDb("b/one.qfb", 1, 1), createDb("b/two.qfb", 2, 2),
                                  createDb("b/three.qfb", 3, 3)};
    const uint64_t one = fileSize(1), two = fileSize(2), three = fileSize(3);
    struct Case {
        uint64_t maxBytes;
        std::vector<uint32_t> committed;
    } cases[] = {
        {one + two, {0, 1, 1}},          // the second one reaches the limit exactly: a new group
        {one + two + 1, {0, 0, 1}},      // it stays below: it joins; the third one reaches it
        {one + two + three, {0, 0, 1}},  // the third one reaches it exactly
        {one + two + three + 1, {0, 0, 0}},
        {one, {1, 1, 1}},  // every database reaches it alone (an empty group is committed too)
        {0, {0, 0, 0}},    // no byte limit: only the object limit counts
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE("byte limit " + std::to_string(tc.maxBytes));
        SessionState state = grouped(100, tc.maxBytes);
        EXPECT_EQ(backupAll(dbs, state), tc.committed);
    }
}

TEST_F(DbGrouping, TheGroupCountsObjectsAndBytes) {
    DbRecord* first = createDb("c/first.qfb", 2);
    DbRecord* second = createDb("c/second.qfb", 3);
    SessionState state = grouped(10);
    ASSERT_EQ(backup(*first, &state), 0);
    EXPECT_EQ(state.currentObjects, 2);
    EXPECT_EQ(state.currentBytes, fileSize(2));
    EXPECT_EQ(lastRun->m_bMsgsCached, 1u) << "5200 and 5201 wait for the group's end";
    ASSERT_EQ(backup(*second, &state), 0);
    EXPECT_EQ(state.currentObjects, 4);
    EXPECT_EQ(state.currentBytes, fileSize(2) + fileSize(3));
    // Nothing of an open group is stored yet.
    S_qryRespBackupData version;
    EXPECT_FALSE(activeVersion(*first, &version));
    EXPECT_EQ(commitGroup(state), 0);
    EXPECT_TRUE(activeVersion(*first, &version));
    EXPECT_TRUE(activeVersion(*second, &version));
}

// A failed database aborts its whole group; the session goes on with a new transaction. Storage
// code 157 (the server will abort the transaction) is such a failure too, so that no
// transaction is left half-open and the next database begins a new one.
TEST_F(DbGrouping, AFailedDatabaseAbortsTheWholeGroupAndTheNextBeginsAnew) {
    struct Case {
        const char* fault;  // a database of 1 KB is sent in two pieces (image, change
                            // information): the third send is the second database's first
        int expected;
        int textCode;
    } cases[] = {
        {"qrtSendData#3=2106", RC_STORAGE_FAILED, QRT_RC_STORE_IO},
        {"qrtSendData#3=157", RC_TXN_REFUSED, QRT_RC_WILL_ABORT},
    };
    int caseIdx = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.fault);
        const std::string folder = "f" + std::to_string(caseIdx++) + "/";
        DbRecord* first = createDb(folder + "first.qfb", 1, 1);
        DbRecord* second = createDb(folder + "second.qfb", 1, 2);
        DbRecord* third = createDb(folder + "third.qfb", 1, 3);
        restart(tc.fault);
        SessionState state = grouped(10);
        ASSERT_EQ(backup(*first, &state), 0);
        TxnCounter counter;
        EXPECT_EQ(backup(*second, &state), tc.expected);
        EXPECT_EQ(std::string(lastRun->m_ErrorMsgP), storageText(tc.textCode, handle));
        EXPECT_EQ(TxnCounter::votes(), std::vector<int>{QRT_VOTE_ABORT});
        EXPECT_EQ(lastRun->m_bNamesBuilt, 1u) << "the caller sends the group's databases again";
        EXPECT_EQ(state.needQrtEndTxn, 0u);
        EXPECT_EQ(state.needQrtBeginTxn, 1u);
        EXPECT_EQ(state.currentObjects, 0);
        EXPECT_EQ(state.currentBytes, 0u);
        ASSERT_EQ(backup(*third, &state), 0) << lastRun->m_ErrorMsgP;
        EXPECT_EQ(TxnCounter::begins(), 1);
        EXPECT_EQ(commitGroup(state), 0);
        S_qryRespBackupData version;
        EXPECT_FALSE(activeVersion(*first, &version));
        EXPECT_FALSE(activeVersion(*second, &version));
        EXPECT_TRUE(activeVersion(*third, &version));
    }
}

// A transaction that a caller hands in still open while it asks for a new one is ended
// (aborted) before the new one begins.
TEST_F(DbGrouping, ATransactionLeftOpenIsAbortedBeforeANewOneBegins) {
    DbRecord* first = createDb("h/first.qfb", 1, 1);
    DbRecord* second = createDb("h/second.qfb", 1, 2);
    SessionState state = grouped(10);
    ASSERT_EQ(backup(*first, &state), 0);
    state.txnGrouping = 0;  // a retry of its own, with both flags up
    state.needQrtBeginTxn = 1;
    TxnCounter counter;
    ASSERT_EQ(backup(*second, &state), 0) << lastRun->m_ErrorMsgP;
    EXPECT_EQ(TxnCounter::votes(), (std::vector<int>{QRT_VOTE_ABORT, QRT_VOTE_COMMIT}));
    S_qryRespBackupData version;
    EXPECT_FALSE(activeVersion(*first, &version));
    EXPECT_TRUE(activeVersion(*second, &version));
}

// A run cancelled before it reaches its transaction step (as RUNPcms cancels the other runs
// of a pass at the first failure) still aborts its session's open group; it says so, so that
// the group's databases are sent again.
TEST_F(DbGrouping, ARunThatAbortsTheGroupEarlySaysSo) {
    DbRecord* first = createDb("e/first.qfb", 1, 1);
    DbRecord* second = createDb("e/second.qfb", 1, 2);
    SessionState state = grouped(10);
    ASSERT_EQ(backup(*first, &state), 0);
    CBackupDb run(3, 4);
    prepare(run, *second, &state);
    run.cancel();
    EXPECT_EQ(run.consumer(), RC_RUN_CANCELLED);
    EXPECT_EQ(run.m_bNamesBuilt, 1u);
    EXPECT_EQ(run.needQrtEndTxn, 0u);
    EXPECT_EQ(run.needQrtBeginTxn, 1u);
    EXPECT_EQ(run.m_MsgList->getCount(), 0u);
    S_qryRespBackupData version;
    EXPECT_FALSE(activeVersion(*first, &version));
}
