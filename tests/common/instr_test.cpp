// Tests of the instrumentation object: inert until started, exclusive time accounting,
// error suspension and the report.
#include "common/thrd/instr.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/nls/locale.h"
#include "common/thrd/pkthread.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/trace.h"
#include "testutil/scratchdir.h"
#include "testutil/messagecapture.h"

namespace {

// Sleeps at least ms milliseconds; the timing test uses these sleeps as the smallest time each
// category can accrue.
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// TearDown calls instrReset so that a started class, a completion status or a report name left by
// one test does not reach the next one.
class Instrumentation : public ::testing::Test {
protected:
    void TearDown() override { instrReset(); }
    // Starts the detail class with the report in the scratch folder.
    void start() {
        // The trace path only supplies the folder: the report name checked next is
        // qrtinstr.report.p<pid> in that same folder (pid 4242 gives qrtinstr.report.p4242), and
        // the name kyvqrt.trc itself is not used.
        ASSERT_EQ(instrInit(dir_.file("kyvqrt.trc").c_str(), kInstrClassDetail | kInstrClassApi, 0), 0);
        EXPECT_EQ(std::string(instrReportName()), dir_.file("qrtinstr.report.p" + std::to_string(getpid())));
        // instrInit only makes the object active; nothing is accounted until instrStart starts the
        // detail class, as InertWithoutInit shows.
        instrStart(kInstrClassDetail);
    }
    // The file is complete only after instrStop has written the report.
    std::string report() { return ScratchDir::read(dir_.file("qrtinstr.report.p" + std::to_string(getpid()))); }
    ScratchDir dir_;
};

// Begin and end calls before any init, and again after an init without instrStart, count no
// entries; registering the thread with newThread does not change that.
TEST_F(Instrumentation, InertWithoutInit) {
    newThread(pthread_self());
    beginCategory(kInstrCatSleep);
    endCategory(kInstrCatSleep);
    EXPECT_EQ(instrCategoryEntries(pthread_self(), kInstrCatSleep), 0U);
    // With no init the report name is an empty string, so it can be compared directly.
    EXPECT_STREQ(instrReportName(), "");
    // Active but not started: still nothing is accounted.
    ASSERT_EQ(instrInit(dir_.file("x").c_str(), kInstrClassDetail, 0), 0);
    beginCategory(kInstrCatSleep);
    endCategory(kInstrCatSleep);
    EXPECT_EQ(instrCategoryEntries(pthread_self(), kInstrCatSleep), 0U);
}

// Loads the message catalogue so that a failing init's error text can be captured; captured(6)
// collects the E-level messages.
class InstrumentationMessages : public MessageFixture {
protected:
    void SetUp() override { ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat")); }
    void TearDown() override {
        instrReset();
        MessageFixture::TearDown();
    }
};

TEST_F(InstrumentationMessages, UnopenableReportStaysInert) {
    // A missing folder makes init return -1, and the error names the derived report file, not the
    // path passed in.
    EXPECT_EQ(instrInit("/nonexistent-kyv/dir/x", kInstrClassDetail, 0), -1);
    ASSERT_EQ(captured(6).size(), 1U);
    EXPECT_EQ(captured(6)[0], "ZLD0476E Instrumentation: the file /nonexistent-kyv/dir/qrtinstr.report.p" +
                                  std::to_string(getpid()) + " could not be opened: No such file or directory\n");
    // A failed init keeps the object inert even after instrStart: no entries are counted.
    instrStart(kInstrClassDetail);
    beginCategory(kInstrCatSleep);
    EXPECT_EQ(instrCategoryEntries(pthread_self(), kInstrCatSleep), 0U);
}

TEST_F(Instrumentation, OnlyTheTopCategoryAccruesTime) {
    // Bounds come from the wall clock around each step, so a busy machine cannot fail the test:
    // time inside the nested wait is the wait's only, and the two never add up to more than
    // the whole.
    using Clock = std::chrono::steady_clock;
    auto micros = [](Clock::duration d) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    start();
    Clock::time_point outerStart = Clock::now();
    beginCategory(kInstrCatSleep);
    sleepMs(60);
    beginCategory(kInstrCatThreadWait);
    Clock::time_point innerStart = Clock::now();
    sleepMs(60);
    Clock::time_point innerEnd = Clock::now();
    endCategory(kInstrCatThreadWait);
    sleepMs(60);
    endCategory(kInstrCatSleep);
    Clock::time_point outerEnd = Clock::now();
    // Sleep is on top only during the first and last sleeps, about 120 ms. While Thread Wait is on
    // top, Sleep's clock pauses, so the inner 60 ms goes to Thread Wait alone.
    double sleepMicros = instrCategoryMicros(pthread_self(), kInstrCatSleep);
    double waitMicros = instrCategoryMicros(pthread_self(), kInstrCatThreadWait);
    const double slack = 2000;  // clock granularity between the two time sources
    // Lower bound: two 60 ms sleeps give 120000 µs, less the slack. A sleep never returns early,
    // so load cannot break this bound.
    EXPECT_GE(sleepMicros, 120000 - slack);
    EXPECT_GE(waitMicros, micros(innerEnd - innerStart) - slack);
    // Upper bound on Sleep: the outer wall span minus the inner one. For example, outer 185000 and
    // inner 62000 allow at most 123000 + 2000 µs.
    EXPECT_LE(sleepMicros, micros(outerEnd - outerStart) - micros(innerEnd - innerStart) + slack);
    EXPECT_LE(sleepMicros + waitMicros, micros(outerEnd - outerStart) + slack);
    // The nested begin of another category does not add a second Sleep entry.
    EXPECT_EQ(instrCategoryEntries(pthread_self(), kInstrCatSleep), 1U);
    EXPECT_EQ(instrCompletionStatus(), INSTR_SUCCESS);
}

TEST_F(Instrumentation, ThreadKitDelaysAndWaitsAreAccounted) {
    start();
    psThreadDelay(20);
    conditionBundle cb;
    ASSERT_EQ(pkInitCb(&cb, 0), 0);
    ASSERT_EQ(pkAcquireMutex(cb.mutexP), 0);
    // The mutex is held as the timed wait requires; nothing signals, so the wait ends after 20 ms
    // with RC_WAIT_TIMEOUT.
    EXPECT_EQ(pkTimedWaitCb(&cb, 20), RC_WAIT_TIMEOUT);
    pkReleaseMutex(cb.mutexP);
    pkDeleteCb(&cb);
    EXPECT_EQ(instrCategoryEntries(pthread_self(), kInstrCatSleep), 1U);
    EXPECT_EQ(instrCategoryEntries(pthread_self(), kInstrCatThreadWait), 1U);
    // Stopping writes the report. Its line for this thread is the no-activity line, even though
    // two entries were counted.
    instrStop(kInstrClassDetail);
    char expected[128];
    snprintf(expected, sizeof expected, "No instrumented activity reported for thread %lu\n",
             static_cast<unsigned long>(pthread_self()));
    EXPECT_NE(report().find(expected), std::string::npos) << report();
}

// Ending a category that is not on top suspends the object with INSTR_INVALID_END. Later begins
// are dropped, and the report names both categories padded to a fixed width.
TEST_F(Instrumentation, EndingACategoryNotOnTopSuspends) {
    start();
    beginCategory(kInstrCatSleep);
    endCategory(kInstrCatThreadWait);
    EXPECT_TRUE(instrIsSuspended());
    EXPECT_EQ(instrCompletionStatus(), INSTR_INVALID_END);
    beginCategory(9);  // ignored from now on
    EXPECT_EQ(instrCategoryEntries(pthread_self(), 9), 0U);
    instrStop(kInstrClassDetail);
    std::string text = report();
    char expected[256];
    snprintf(expected, sizeof expected,
             "ERROR: Invalid category detected, Thread: %lu, category being ended: Thread Wait           \n"
             "Current category is: Sleep                 \nInstrumentation engine suspends operation.\n",
             static_cast<unsigned long>(pthread_self()));
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("Completion status: Invalid category end call\n"), std::string::npos);
}

TEST_F(Instrumentation, ThirtyEightNestedCategoriesOverflow) {
    start();
    // Nothing is ended, so each begin adds one level; 1 + depth % 22 cycles through categories 1
    // to 22. The overflow therefore comes from depth, not from a repeated category.
    for (int depth = 0; depth < 38; ++depth) beginCategory(1 + depth % 22);
    EXPECT_EQ(instrCompletionStatus(), INSTR_STACK_OVERFLOW);
    instrStop(kInstrClassDetail);
    std::string text = report();
    EXPECT_NE(text.find("ERROR: Stack overflow detected, Thread: "), std::string::npos);
    EXPECT_NE(text.find("Completion status: Stack overflow\n"), std::string::npos);
}

TEST_F(Instrumentation, ReportListsBusyCategories) {
    start();
    // After chgCategory, 9 is the category on top, so ending 9 is valid and the status stays
    // Success.
    chgCategory(9);
    sleepMs(10);
    endCategory(9);
    // With the INSTRUMENT test flag set, addMiscData's line goes into the report. The flag record
    // is cleared before the stop so that it does not carry over.
    ASSERT_EQ(trProcTestFlags("INSTRUMENT:1"), 0);
    addMiscData("extra line\n");
    TEST_INSTRUMENT = TrTestRec{};
    instrStop(kInstrClassDetail);
    std::string text = report();
    // rfind at position 0 checks a prefix: the report starts with two line ends and the banner.
    EXPECT_EQ(text.rfind("\n\n====================> C O M M E N C E  N E W  R E P O R T <====================\n", 0), 0U);
    EXPECT_NE(text.find("Instrumentation class: Client detail\n"), std::string::npos);
    EXPECT_NE(text.find("Completion status: Success\n"), std::string::npos);
    EXPECT_NE(text.find("\nDetailed Instrumentation statistics for\n\nThread: "), std::string::npos);
    EXPECT_NE(text.find("\nSection                  Actual(sec)\tAverage(msec)\tFrequency used"), std::string::npos);
    // Category 9's row. Its 10 ms is 0.010 s, so the Actual column starts with 0.0.
    EXPECT_NE(text.find("File I/O                   0.0"), std::string::npos) << text;
    EXPECT_NE(text.find("extra line\n"), std::string::npos);
}

}  // namespace

namespace {

TEST_F(Instrumentation, LoggedChangesCarryTheLocaleDateAndTime) {
    setDateFmt(3);  // "%Y-%m-%d"
    // The third argument makes each begin and end a logged line that starts with the date in the
    // format chosen above; setDateFmt(1) puts format 1 back afterwards.
    ASSERT_EQ(instrInit(dir_.file("kyvqrt.trc").c_str(), kInstrClassDetail, 1), 0);
    instrStart(kInstrClassDetail);
    beginCategory(kInstrCatSleep);
    endCategory(kInstrCatSleep);
    setDateFmt(1);
    const std::string text = report();
    char tid[32];
    snprintf(tid, sizeof tid, "%lu", static_cast<unsigned long>(pthread_self()));
    const size_t at = text.find(std::string(" TID: ") + tid + ", Begin: Sleep ");
    ASSERT_NE(at, std::string::npos) << text;
    // If the Begin line is the first one, rfind gives npos, and adding 1 wraps to 0, its start.
    const size_t lineStart = text.rfind('\n', at) + 1;
    nfDate today;
    dateLocal(&today);
    char date[DATE_TEXT_SIZE];
    // The modulos keep each field within its printed width. For example, 2024, 5 and 7 give
    // "2024-05-07 ", 11 characters with the space.
    snprintf(date, sizeof date, "%04u-%02u-%02u ", static_cast<unsigned>(GetTwo(today.year)) % 10000u,
             today.mon % 100u, today.day % 100u);
    EXPECT_EQ(text.substr(lineStart, 11), date) << text;
    // "hh:mm:ss.mmm" follows the date.
    EXPECT_EQ(text[lineStart + 13], ':');
    // The date and its space take 11 characters, so hh starts at 11: the first colon is at 13 and
    // the dot after ss at 19.
    EXPECT_EQ(text[lineStart + 19], '.');
    EXPECT_NE(text.find(std::string(" TID: ") + tid + ", End: Sleep "), std::string::npos) << text;
}

}  // namespace
