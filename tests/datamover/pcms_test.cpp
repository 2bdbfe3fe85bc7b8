// Data mover: parallel runs: nothing to run, a request cancelled on entry, the first failure
// deciding the result and cancelling the others (also while run 0 is still busy), and the
// activity-log lines of failed runs.
#include "datamover/pcms.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "testruns.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

using namespace dmtest;

namespace {

// The message number given to RUNPcms chooses the line logged for a failed run, which starts with
// ZLD5450E.
constexpr unsigned kMsgRunFailed = 5450;
// The error buffer has one byte more than this length, for the terminator.
constexpr unsigned kErrorTextLen = 2304;

// A run whose RUN answers a fixed code at once, with an optional error text.
class FixedRun : public CPcm {
public:
    // A null text leaves m_RunErrorMsg empty.
    FixedRun(int rc, const char* text) : CPcm(1, 4), rc_(rc) {
        utCopy(m_RunErrorMsg, sizeof m_RunErrorMsg, text != nullptr ? text : "");
    }
    int producer() override { return 0; }
    int consumer() override { return 0; }
    // RUN is overridden, so no thread starts; it counts its calls and names the text only for a
    // non-zero code.
    int RUN() override {
        runs++;
        m_ErrorMsgP = rc_ != 0 ? m_RunErrorMsg : nullptr;
        return rc_;
    }
    std::atomic<int> runs{0};

private:
    int rc_;
};

class ParallelRuns : public ActivityLogFixture {
protected:
    // Starts as "left over", so the tests see whether RUNPcms empties the text when no run fails.
    char errorText[kErrorTextLen + 1] = "left over";
};

// A run that goes on until it is cancelled (both sides wait for the cancel).
void waitForCancel(TestRun& run, std::atomic<bool>* sawCancel, int& cancelled) {
    run.produce = untilCancelled(sawCancel);
    run.consume = untilCancelled(nullptr);
    // The run's arguments are stored ahead of time, so RUNPcms can call RUN without them; all runs
    // of a test share the same caller's flag.
    run.passRUNParameters(1000, nullptr, cancelled);
}

}  // namespace

// A null array with a count of 0 gives 0, and the text is still emptied.
TEST_F(ParallelRuns, NoRunsGiveZero) {
    int cancelled = 0;
    EXPECT_EQ(RUNPcms(static_cast<FixedRun**>(nullptr), 0, cancelled, errorText, kErrorTextLen, kMsgRunFailed), 0);
    EXPECT_STREQ(errorText, "");
}

// A flag already set on entry gives RC_CANCELLED, and no run's RUN is called.
TEST_F(ParallelRuns, CancelledOnEntryStartsNothing) {
    FixedRun first(0, nullptr), second(0, nullptr);
    FixedRun* runs[] = {&first, &second};
    int cancelled = 1;
    EXPECT_EQ(RUNPcms(runs, 2, cancelled, errorText, kErrorTextLen, kMsgRunFailed), RC_CANCELLED);
    EXPECT_EQ(first.runs.load() + second.runs.load(), 0);
    EXPECT_STREQ(errorText, "");
}

// Runs ending with RC_RUN_CANCELLED or RC_CANCELLED are not failures: the result is 0 and nothing
// is logged.
TEST_F(ParallelRuns, RunsEndingCancelledAreNoFailure) {
    FixedRun done(0, nullptr), internal(RC_RUN_CANCELLED, nullptr), byCaller(RC_CANCELLED, nullptr);
    FixedRun* runs[] = {&done, &internal, &byCaller};
    int cancelled = 0;
    EXPECT_EQ(RUNPcms(runs, 3, cancelled, errorText, kErrorTextLen, kMsgRunFailed), 0);
    EXPECT_EQ(done.runs.load() + internal.runs.load() + byCaller.runs.load(), 3);
    EXPECT_STREQ(errorText, "");
    EXPECT_TRUE(logLines().empty());
}

// The second run's failure decides the result and the text, and the log line names its session as
// 1, its index in the array. The other two are cancelled without touching the shared caller's
// flag, which stays 0.
TEST_F(ParallelRuns, SecondOfThreeFailsAndTheOthersAreCancelled) {
    int cancelled = 0;
    TestRun first, second, third;
    std::atomic<bool> firstCancelled{false}, thirdCancelled{false};
    waitForCancel(first, &firstCancelled, cancelled);
    waitForCancel(third, &thirdCancelled, cancelled);
    second.produce = [](TestRun& run) {
        utCopy(run.producerText, sizeof run.producerText, "The disk of the database broke.");
        return static_cast<int>(RC_FILE_READ_FAILED);
    };
    second.passRUNParameters(1000, nullptr, cancelled);
    TestRun* runs[] = {&first, &second, &third};
    EXPECT_EQ(RUNPcms(runs, 3, cancelled, errorText, kErrorTextLen, kMsgRunFailed), RC_FILE_READ_FAILED);
    EXPECT_STREQ(errorText, "The disk of the database broke.");
    EXPECT_TRUE(firstCancelled.load());
    EXPECT_TRUE(thirdCancelled.load());
    EXPECT_EQ(cancelled, 0);
    const std::vector<std::string> expected = {
        "ZLD5450E The backup on session 1 failed with return code 409.",
        "The disk of the database broke.",
    };
    EXPECT_EQ(logLines(), expected);
}

// Run 0 waits up to 60 s and would then report 0 on its own. Its producer's code must be
// RC_RUN_CANCELLED, which shows that the later failure cancelled it.
TEST_F(ParallelRuns, AFailureOfALaterRunCancelsRunZeroWhileItIsBusy) {
    int cancelled = 0;
    TestRun busy, idle, failing;
    std::atomic<bool> busyCancelled{false};
    // Without the cancel, run 0 would give up after a minute on its own and report 0.
    busy.produce = untilCancelled(&busyCancelled, std::chrono::seconds(60));
    busy.consume = untilCancelled(nullptr, std::chrono::seconds(60));
    busy.passRUNParameters(1000, nullptr, cancelled);
    waitForCancel(idle, nullptr, cancelled);
    failing.consume = [](TestRun&) { return static_cast<int>(RC_FILE_WRITE_FAILED); };
    failing.passRUNParameters(1000, nullptr, cancelled);
    TestRun* runs[] = {&busy, &idle, &failing};
    EXPECT_EQ(RUNPcms(runs, 3, cancelled, errorText, kErrorTextLen, kMsgRunFailed), RC_FILE_WRITE_FAILED);
    EXPECT_TRUE(busyCancelled.load()) << "run 0 went on after run 2 had failed";
    EXPECT_EQ(busy.producerRc.load(), RC_RUN_CANCELLED);
}

// A failed run without text leaves errorText empty and is logged with the general message for its
// code.
TEST_F(ParallelRuns, AFailedRunWithoutTextIsLoggedWithTheMessageForItsCode) {
    FixedRun quiet(RC_INTERNAL_ERROR, nullptr), noisy(RC_NO_SPACE, "Not enough room on the disk.");
    FixedRun* runs[] = {&quiet};
    int cancelled = 0;
    EXPECT_EQ(RUNPcms(runs, 1, cancelled, errorText, kErrorTextLen, kMsgRunFailed), RC_INTERNAL_ERROR);
    EXPECT_STREQ(errorText, "");
    std::vector<std::string> expected = {
        "ZLD5450E The backup on session 0 failed with return code 419.",
        "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.",
    };
    EXPECT_EQ(logLines(), expected);

    // The error text is cut to the length given.
    FixedRun* one[] = {&noisy};
    char shortText[8] = "x";
    // A length of 7 keeps the first 7 characters, "Not eno".
    EXPECT_EQ(RUNPcms(one, 1, cancelled, shortText, 7, kMsgRunFailed), RC_NO_SPACE);
    EXPECT_STREQ(shortText, "Not eno");
}
