// Data mover: the run framework: set-up checks, the combination of the three threads' codes,
// the monitor's steps and records, cancellation by the caller and by the status function,
// and the statistics in the activity log.
#include "datamover/pcm.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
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

// The monitor's sleeps, as a test sees them.
struct SleepLog {
    // The mutex guards both vectors, because the monitor's thread appends to them while the
    // producer's thread polls their sizes.
    std::mutex mutex;
    std::vector<unsigned long> sleeps;
    std::vector<size_t> recordsAfter;  // number of sleeps before each record
    // A single function-local instance is shared by every case of a test, so each case clears the
    // vectors itself before it starts a run.
    static SleepLog& get() {
        static SleepLog log;
        return log;
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex);
        return sleeps.size();
    }
};

// Installed through setMonitorSleep in place of the monitor's own sleep: it records the requested
// milliseconds but sleeps only 1 ms, so a 120 ms interval is traced without waiting for it.
void recordSleep(unsigned long ms) {
    {
        SleepLog& log = SleepLog::get();
        std::lock_guard<std::mutex> lock(log.mutex);
        log.sleeps.push_back(ms);
    }
    // The lock is already released here, so the producer's polling is never held up by this short
    // sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Passed to the run as its status function: for each record it notes how many sleeps came before
// it, and it answers 0, the answer with which the runs in these tests end with 0.
int recordAfterSleeps(statusData_s) {
    SleepLog& log = SleepLog::get();
    std::lock_guard<std::mutex> lock(log.mutex);
    log.recordsAfter.push_back(log.sleeps.size());
    return 0;
}

}  // namespace

// Each case breaks one field the run needs; the run must answer RC_INTERNAL_ERROR before either
// side starts.
TEST(Pcm, RunRefusesAnObjectThatIsNotSetUp) {
    struct Case {
        const char* what;
        void (*spoil)(TestRun&);
    } cases[] = {
        {"producer API name", [](TestRun& run) { run.m_ProducerApiStatus.apiNameP = nullptr; }},
        {"consumer API name", [](TestRun& run) { run.m_ConsumerApiStatus.apiNameP = nullptr; }},
        {"producer text", [](TestRun& run) { run.m_ProducerErrorMsgP = nullptr; }},
        {"consumer text", [](TestRun& run) { run.m_ConsumerErrorMsgP = nullptr; }},
        {"producer length", [](TestRun& run) { run.m_ProducerErrorMsgLen = 0; }},
        {"consumer length", [](TestRun& run) { run.m_ConsumerErrorMsgLen = 0; }},
    };
    // A fresh TestRun per case, so a field broken by one case cannot carry over into the next.
    for (const Case& tc : cases) {
        TestRun run;
        tc.spoil(run);
        int cancelled = 0;
        EXPECT_EQ(run.run(1000, nullptr, cancelled), RC_INTERNAL_ERROR) << tc.what;
        // A code still at -1 means the side was never called, which is how the test sees that no
        // thread started.
        EXPECT_EQ(run.producerRc.load(), -1) << tc.what << ": no thread may start";
        EXPECT_EQ(run.consumerRc.load(), -1) << tc.what;
    }
    // RUN is called directly, without run's arguments, so there is no caller's flag, and that must
    // also be refused.
    TestRun noFlag;  // RUN without the caller's flag
    EXPECT_EQ(noFlag.RUN(), RC_INTERNAL_ERROR);
    EXPECT_EQ(noFlag.producerRc.load(), -1);
}

// The table pins the rules: a real failure beats any cancel, and the producer's failure beats the
// consumer's. RC_RUN_CANCELLED becomes RC_CANCELLED, with the text in m_RunErrorMsg, only when the
// caller's flag is set. A flag set after both sides return 0 leaves 0, and a negative storage code
// such as -72 counts as a failure.
TEST(Pcm, ResultCombinesTheThreeCodes) {
    struct Case {
        const char* name;
        int producer, consumer;
        bool callerCancels;  // a side sets the caller's flag before it returns
        int expected;
        const char* text;  // the side whose text m_ErrorMsgP names: "producer", "consumer", "run" or null
    } cases[] = {
        {"both finished, flag set late", 0, 0, true, 0, nullptr},
        {"producer cancelled by the caller", RC_RUN_CANCELLED, 0, true, RC_CANCELLED, "run"},
        {"both cancelled internally", RC_RUN_CANCELLED, RC_RUN_CANCELLED, false, RC_RUN_CANCELLED, nullptr},
        {"consumer cancelled internally", 0, RC_RUN_CANCELLED, false, RC_RUN_CANCELLED, nullptr},
        {"producer failure wins", RC_FILE_READ_FAILED, RC_FILE_WRITE_FAILED, false, RC_FILE_READ_FAILED, "producer"},
        {"failure wins over cancel", RC_RUN_CANCELLED, RC_FILE_WRITE_FAILED, true, RC_FILE_WRITE_FAILED, "consumer"},
        {"negative storage code", RC_RUN_CANCELLED, -72, false, -72, "consumer"},
    };
    for (const Case& tc : cases) {
        TestRun run;
        int cancelled = 0;
        run.produce = [&](TestRun& self) {
            utCopy(self.producerText, sizeof self.producerText, "producer text");
            // Stored atomically because the monitor's thread reads the same flag while the sides
            // run.
            if (tc.callerCancels) __atomic_store_n(&cancelled, 1, __ATOMIC_SEQ_CST);
            return tc.producer;
        };
        run.consume = [&](TestRun& self) {
            utCopy(self.consumerText, sizeof self.consumerText, "consumer text");
            return tc.consumer;
        };
        EXPECT_EQ(run.run(1000, nullptr, cancelled), tc.expected) << tc.name;
        // Picks the buffer m_ErrorMsgP must point at; EXPECT_EQ on two char pointers compares
        // addresses, so the test checks which buffer is named, not only its text.
        const char* expectedText = tc.text == nullptr                   ? nullptr
                                   : std::string(tc.text) == "producer" ? run.producerText
                                   : std::string(tc.text) == "consumer" ? run.consumerText
                                                                        : run.m_RunErrorMsg;
        EXPECT_EQ(run.m_ErrorMsgP, expectedText) << tc.name;
    }
}

// The monitor steps toward each record in sleeps of at most 50 ms. With 120 it sleeps 50, 50, 20
// and then sends a record, so records follow sleeps 3 and 6. With 100 it sleeps 50, 50, so records
// follow sleeps 2 and 4. With 30 it sleeps one step per record, and with 0 it does not sleep at
// all.
TEST(Pcm, MonitorSleepsInStepsOfAtMost50Ms) {
    struct Case {
        unsigned interval;
        std::vector<unsigned long> sleeps;  // the first sleeps
        std::vector<size_t> recordsAfter;   // sleeps before each of the first records
    } cases[] = {
        {120, {50, 50, 20, 50, 50, 20}, {3, 6}},
        {100, {50, 50, 50, 50}, {2, 4}},
        {30, {30, 30, 30}, {1, 2, 3}},
        {0, {}, {0, 0, 0}},
    };
    for (const Case& tc : cases) {
        SleepLog& log = SleepLog::get();
        log.sleeps.clear();
        log.recordsAfter.clear();
        TestRun run;
        run.setMonitorSleep(recordSleep);
        const size_t wantSleeps = tc.sleeps.size();
        const size_t wantRecords = tc.recordsAfter.size();
        // Keeps the run alive until the monitor has taken enough steps; without this the run could
        // end before the first records, and the counts would be short.
        run.produce = [&](TestRun&) {
            for (;;) {
                {
                    std::lock_guard<std::mutex> lock(log.mutex);
                    if (log.sleeps.size() >= wantSleeps && log.recordsAfter.size() >= wantRecords) break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return 0;
        };
        int cancelled = 0;
        EXPECT_EQ(run.run(tc.interval, recordAfterSleeps, cancelled), 0) << tc.interval;
        // Only the first entries are compared, because the monitor may take further steps between
        // the producer's last check and the end of the run.
        std::lock_guard<std::mutex> lock(log.mutex);
        ASSERT_GE(log.sleeps.size(), wantSleeps);
        EXPECT_EQ(std::vector<unsigned long>(log.sleeps.begin(), log.sleeps.begin() + wantSleeps), tc.sleeps)
            << tc.interval;
        ASSERT_GE(log.recordsAfter.size(), wantRecords);
        EXPECT_EQ(std::vector<size_t>(log.recordsAfter.begin(), log.recordsAfter.begin() + wantRecords),
                  tc.recordsAfter)
            << tc.interval;
    }
}

// The caller's flag is already 1 when the run starts, and both sides must still see the cancel.
TEST(Pcm, CallerCancelStopsBothSidesWith415) {
    TestRun run(2, 4);
    std::atomic<bool> producerSawCancel{false}, consumerSawCancel{false};
    run.produce = untilCancelled(&producerSawCancel);
    run.consume = untilCancelled(&consumerSawCancel);
    int cancelled = 1;
    EXPECT_EQ(run.run(1000, nullptr, cancelled), RC_CANCELLED);
    EXPECT_TRUE(producerSawCancel.load());
    EXPECT_TRUE(consumerSawCancel.load());
    // The run leaves the caller's flag as it found it.
    EXPECT_EQ(cancelled, 1);
    EXPECT_EQ(run.m_ErrorMsgP, run.m_RunErrorMsg);
}

// With the flag raised before the start, the consumer must not write any of the 4096 source bytes.
TEST(Pcm, ACancelRaisedBeforeTheRunStartsMovesNoByte) {
    ScratchDir scratch;
    const std::string source = scratch.write("source", std::string(4096, 'x'));
    TestRun run(2, 4);
    run.produce = fromFile(source);
    run.consume = toFile(scratch.file("target"), 4096);
    int cancelled = 1;
    EXPECT_EQ(run.run(1000, nullptr, cancelled), RC_CANCELLED);
    EXPECT_EQ(run.m_BytesWritten.load(), 0u);
}

// The status function answers kStatusAnswerCancel, and the 10 ms interval makes it called soon.
// The run then raises the caller's flag itself, so by the combination rule the result is
// RC_CANCELLED, although the consumer ends with RC_RUN_CANCELLED.
TEST(Pcm, StatusAnswer415CancelsTheRun) {
    ScratchDir scratch;
    TestRun run(2, 4);
    std::atomic<bool> producerSawCancel{false};
    run.produce = untilCancelled(&producerSawCancel);
    run.consume = toFile(scratch.file("target"), 100);
    StatusLog::get().reset(kStatusAnswerCancel);
    int cancelled = 0;
    EXPECT_EQ(run.run(10, StatusLog::function, cancelled), RC_CANCELLED);
    EXPECT_EQ(cancelled, 1);
    EXPECT_TRUE(producerSawCancel.load());
    EXPECT_EQ(run.consumerRc.load(), RC_RUN_CANCELLED);
    EXPECT_FALSE(StatusLog::get().copy().empty());
}

// The source holds 3 * 4096 + 100 = 12388 bytes. The last record, sent after both sides end, must
// show all of them read, written and expected, with no full buffer left waiting.
TEST(Pcm, ProgressRecordsCountTheBytes) {
    ScratchDir scratch;
    std::string data(3 * 4096 + 100, 'x');
    const std::string source = scratch.write("source", data);
    TestRun run(2, 4);
    run.produce = fromFile(source);
    run.consume = [&](TestRun& self) {
        // Setting m_ExpectedBytes is what fills the record's expectedBytes field.
        self.m_ExpectedBytes = data.size();
        return consumeToFile(self, scratch.file("target").c_str(), data.size());
    };
    StatusLog::get().reset();
    int cancelled = 0;
    // Starting the run timer here gives the seconds field a measured value; only that it is not
    // negative is checked.
    run.m_RunTimer.startTimer();
    ASSERT_EQ(run.run(5, StatusLog::function, cancelled), 0);
    std::vector<statusData_s> records = StatusLog::get().copy();
    ASSERT_FALSE(records.empty());
    const statusData_s& last = records.back();  // sent after both sides ended
    EXPECT_EQ(last.type, static_cast<uint32_t>(STATUS_PROGRESS));
    EXPECT_EQ(last.operation, 0u);
    EXPECT_EQ(static_cast<uint64_t>(last.u.progress.bytesWritten), data.size());
    EXPECT_EQ(static_cast<uint64_t>(last.u.progress.bytesRead), data.size());
    EXPECT_EQ(static_cast<uint64_t>(last.u.progress.expectedBytes), data.size());
    EXPECT_EQ(static_cast<uint64_t>(last.u.progress.fullBuffers), 0u);
    EXPECT_GE(static_cast<double>(last.u.progress.seconds), 0.0);
    for (const statusData_s& record : records) EXPECT_EQ(record.type, static_cast<uint32_t>(STATUS_PROGRESS));
    EXPECT_EQ(ScratchDir::read(scratch.file("target")), data);
}

// One object serves three runs of 1, 5001 and 10001 bytes. Each run must count only its own bytes
// in m_BytesWritten, so the counters start again on every run.
TEST(Pcm, ARunObjectServesManyRuns) {
    ScratchDir scratch;
    TestRun run(3, 4);
    for (int runIdx = 0; runIdx < 3; ++runIdx) {
        std::string data(static_cast<size_t>(runIdx) * 5000 + 1, static_cast<char>('a' + runIdx));
        const std::string source = scratch.write("source" + std::to_string(runIdx), data);
        const std::string target = scratch.file("target" + std::to_string(runIdx));
        run.produce = fromFile(source);
        run.consume = toFile(target, data.size());
        int cancelled = 0;
        ASSERT_EQ(run.run(1000, nullptr, cancelled), 0) << runIdx;
        EXPECT_EQ(run.m_BytesWritten.load(), data.size());
        EXPECT_EQ(ScratchDir::read(target), data);
    }
    // A cancelled run does not spoil the next one.
    run.produce = untilCancelled(nullptr);
    // The consumer cancels the run itself; the caller's flag stays 0, so the result is
    // RC_RUN_CANCELLED and not RC_CANCELLED.
    run.consume = [](TestRun& self) {
        self.cancel();
        return static_cast<int>(RC_RUN_CANCELLED);
    };
    int cancelled = 0;
    EXPECT_EQ(run.run(1000, nullptr, cancelled), RC_RUN_CANCELLED);
    const std::string source = scratch.write("again", "after the cancel");
    run.produce = fromFile(source);
    run.consume = toFile(scratch.file("again.out"), 16);
    // The same flag, still 0, is reused, and the run must not see the earlier cancel; 16 is the
    // length of "after the cancel".
    EXPECT_EQ(run.run(1000, nullptr, cancelled), 0);
    EXPECT_EQ(ScratchDir::read(scratch.file("again.out")), "after the cancel");
}

// The fixture catches the activity-log lines that logLines returns.
class PcmStatistics : public ActivityLogFixture {};

// Times come from the timers: the producer's 1002.5 - 1000 s is 2500 ms, the consumer's is 3000 ms
// and the run's is 4000 ms. Averages and rates use integer division: 90 / 4 gives 22, and 10 / 3
// gives 3. A zero count or time gives 0 instead of a division. The run's rate is bytes written
// over run time, 6000000 / 4000 = 1500.
TEST_F(PcmStatistics, EightLinesWithTimesBytesAndRates) {
    TestRun run;
    struct timeval start = {1000, 0};
    struct timeval producerEnd = {1002, 500000}, consumerEnd = {1003, 0}, runEnd = {1004, 0};
    run.m_ProducerTimer.setTimes(start, producerEnd);
    run.m_ConsumerTimer.setTimes(start, consumerEnd);
    run.m_RunTimer.setTimes(start, runEnd);
    run.m_ProducerWaitMs = 90;
    run.m_ProducerWaits = 4;
    run.m_ConsumerWaitMs = 7;
    run.m_ConsumerWaits = 0;  // no waits counted: average 0
    run.m_SlowGets = 1;
    run.m_SlowSends = 2;
    run.m_FileIoMs = 1000;
    run.m_BytesRead = 5000000;
    run.m_StorageIoMs = 0;  // no time: rate 0
    run.m_BytesWritten = 6000000;
    run.m_ChangeInfoLabel = "Kyvora";
    run.m_ChangeInfoMs = 3;
    run.m_ChangeInfoBytes = 10;
    // formatStatistics takes a non-const char pointer, hence the cast; it answers 0.
    EXPECT_EQ(run.formatStatistics(const_cast<char*>("mail/db.qfb")), 0);
    std::vector<std::string> expected = {
        "ZLD0375I Statistics of mail/db.qfb:",
        "ZLD0376I   Times are in milliseconds; rates in bytes per millisecond; slow calls took more than 7 seconds.",
        "ZLD0377I   Producer: 2500 ms, waited 90 ms for empty buffers (22 ms on average), 1 slow get calls.",
        "ZLD0378I   Consumer: 3000 ms, waited 7 ms for full buffers (0 ms on average), 2 slow send calls.",
        "ZLD0379I   File I/O: 1000 ms for 5000000 bytes read, 5000 bytes per ms.",
        "ZLD0380I   Storage I/O: 0 ms for 6000000 bytes written, 0 bytes per ms.",
        "ZLD0381I   Kyvora change information: 3 ms for 10 bytes, 3 bytes per ms.",
        "ZLD0382I   Run: 4000 ms for 6000000 bytes written, 1500 bytes per ms.",
    };
    EXPECT_EQ(logLines(), expected);
}
