// Storage client layer: the shared begin-query / fetch / end-query loop, against the storage
// stand-in.
#include "common/ut/rc.h"
#include "storage/queryloop.h"
#include "storagefixture.h"

using namespace storagetest;

namespace {

// Counts the end-query calls and forwards them to the library.
struct EndQueryShim {
    // The library's pointer is saved in a function-local static, for the same reason as in the
    // other shims: the lambda must be captureless. The call count is reset, and the destructor
    // puts the pointer back.
    EndQueryShim() {
        real() = QrtApiTestSeam::entryPoints().m_fnqrtEndQueryP;
        calls() = 0;
        QrtApiTestSeam::entryPoints().m_fnqrtEndQueryP = [](uint32_t handle) -> int16_t {
            calls()++;
            return real()(handle);
        };
    }
    ~EndQueryShim() { QrtApiTestSeam::entryPoints().m_fnqrtEndQueryP = real(); }
    static qrtEndQuery_t& real() { static qrtEndQuery_t fn = nullptr; return fn; }
    static int& calls() { static int count = 0; return count; }
};

}  // namespace

class QueryLoopTest : public SessionFixture {
protected:
    // Three backups of one name; returns the answers seen by a run of the backup query.
    QrtQueryOutcome runOnThreeVersions(const int* cancelP, std::vector<int>& answers, int* cancelAfter = nullptr) {
        S_qrtObjName name = objName("/LOOP", "/db/", "a.nsf");
        for (int version = 0; version < 3; ++version) EXPECT_EQ(backup({name}, 1700000000 + version * 60), 0);
        qryBackupData query = backupQuery(&name, QRT_STATE_ANY);
        S_qryRespBackupData response;
        return qrtRunQuery(&status, handle, QRT_QUERY_BACKUP, &query, response, QRT_QRYRESPBACKUP_VERSION, cancelP,
                           [&](int answer, uint32_t bytesUsed) {
                               answers.push_back(answer);
                               EXPECT_EQ(response.stVersion, QRT_QRYRESPBACKUP_VERSION);
                               if (answer == QRT_RC_MORE_DATA && bytesUsed != 0 && cancelAfter != nullptr)
                                   *cancelAfter = 1;
                               return answer == QRT_RC_MORE_DATA;
                           });
    }
};

TEST_F(QueryLoopTest, FetchesEveryResponseAndEndsTheQuery) {
    ASSERT_EQ(registerSpace("/LOOP"), 0);
    EndQueryShim shim;
    std::vector<int> answers;
    QrtQueryOutcome outcome = runOnThreeVersions(nullptr, answers);
    EXPECT_EQ(outcome.beginAnswer, 0);
    EXPECT_EQ(outcome.lastAnswer, QRT_RC_FINISHED);
    EXPECT_EQ(outcome.endAnswer, 0);
    // The final QRT_RC_FINISHED also reaches the callback, and the query is ended exactly once.
    EXPECT_EQ(answers, (std::vector<int>{QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_MORE_DATA, QRT_RC_FINISHED}));
    EXPECT_EQ(EndQueryShim::calls(), 1);
}

TEST_F(QueryLoopTest, FailedFetchIsEndedAndARefusedBeginIsNot) {
    struct Case {
        const char* faults;
        int beginAnswer;
        int lastAnswer;
        int endCalls;
    } cases[] = {
        {"qrtGetNextQObj#2=2106", 0, QRT_RC_STORE_IO, 1},
        {"qrtBeginQuery#1=2106", QRT_RC_STORE_IO, 0, 0},
    };
    for (const Case& tc : cases) {
        restart(tc.faults);
        // restart may keep /LOOP from the previous case, so an already-registered answer is
        // accepted.
        int registered = registerSpace("/LOOP");
        ASSERT_TRUE(registered == 0 || registered == QRT_RC_FS_ALREADY_REGISTERED) << registered;
        EndQueryShim shim;
        std::vector<int> answers;
        QrtQueryOutcome outcome = runOnThreeVersions(nullptr, answers);
        // A refused begin leaves lastAnswer at 0 because nothing is fetched, and no end-query is
        // called. A failed fetch still gets exactly one end-query.
        EXPECT_EQ(outcome.beginAnswer, tc.beginAnswer) << tc.faults;
        EXPECT_EQ(outcome.lastAnswer, tc.lastAnswer) << tc.faults;
        EXPECT_EQ(outcome.endAnswer, 0) << tc.faults;
        EXPECT_EQ(EndQueryShim::calls(), tc.endCalls) << tc.faults;
    }
}

TEST_F(QueryLoopTest, ACancelStopsTheFetchingAndTheQueryIsEnded) {
    ASSERT_EQ(registerSpace("/LOOP"), 0);
    EndQueryShim shim;
    int cancel = 0;
    std::vector<int> answers;
    // The callback writes into the same int that qrtRunQuery checks, so the cancel takes effect
    // after the first response. Only that one answer is seen, and the query is still ended.
    QrtQueryOutcome outcome = runOnThreeVersions(&cancel, answers, &cancel);
    EXPECT_EQ(answers, (std::vector<int>{QRT_RC_MORE_DATA}));
    EXPECT_EQ(outcome.endAnswer, 0);
    EXPECT_EQ(EndQueryShim::calls(), 1);
}
