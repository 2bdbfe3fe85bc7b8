// Tests of the thread kit: owner-aware mutexes, the auto-reset event, timed waits,
// joinable threads and the shutdown bypass.
#include "common/thrd/pkthread.h"

#include <gtest/gtest.h>

#include "testutil/scratchdir.h"
#include "testutil/tracecapture.h"
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdint>
#include <thread>

#include "common/ut/rc.h"

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed whole milliseconds on the steady clock, truncated, so wall-clock changes cannot disturb
// the timing bounds.
long msSince(Clock::time_point start) {
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// What another thread sees when it tries the mutex (and releases it again when it got it).
int tryFromOtherThread(MutexDesc* m) {
    // -2 is no result of a try, so a thread that never stored a result would show. The join comes
    // before the return, so rc has been written by then.
    int rc = -2;
    std::thread other([&] {
        rc = pkTryMutex(m);
        if (rc == 0) pkReleaseMutex(m);
    });
    other.join();
    return rc;
}

// One thread acquires three times, making nestCount 3. After each of the first two releases,
// another thread still finds the mutex busy; only the third release frees it. A fourth release on
// the free mutex returns 0 and leaves the count at 0 rather than -1.
TEST(MutexDesc, NestedAcquireNeedsAsManyReleases) {
    MutexDesc* m = pkCreateMutex();
    ASSERT_NE(m, nullptr);
    for (int takeIdx = 0; takeIdx < 3; ++takeIdx) ASSERT_EQ(pkAcquireMutexNested(m), 0);
    EXPECT_EQ(m->nestCount, 3);
    EXPECT_TRUE(pkDoIhaveMutex(m));
    for (int releaseIdx = 0; releaseIdx < 2; ++releaseIdx) {
        EXPECT_EQ(pkReleaseMutexNested(m), 0);
        EXPECT_EQ(tryFromOtherThread(m), RC_MUTEX_BUSY) << "after release " << releaseIdx + 1;
    }
    EXPECT_EQ(pkReleaseMutexNested(m), 0);
    EXPECT_FALSE(pkDoIhaveMutex(m));
    EXPECT_EQ(tryFromOtherThread(m), 0);
    EXPECT_EQ(pkReleaseMutexNested(m), 0);  // a fourth release does nothing
    EXPECT_EQ(m->nestCount, 0);
    EXPECT_EQ(pkDestroyMutex(m), 0);
}

// A nested try by the thread that already holds the mutex succeeds again instead of reporting
// busy. It counts like a nested acquire, so two tries need two releases.
TEST(MutexDesc, TryNestedCountsLikeAcquireNested) {
    MutexDesc* m = pkCreateMutex();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(pkTryMutexNested(m), 0);
    EXPECT_EQ(pkTryMutexNested(m), 0);
    EXPECT_EQ(m->nestCount, 2);
    EXPECT_EQ(pkReleaseMutexNested(m), 0);
    EXPECT_EQ(tryFromOtherThread(m), RC_MUTEX_BUSY);
    EXPECT_EQ(pkReleaseMutexNested(m), 0);
    EXPECT_EQ(tryFromOtherThread(m), 0);
    pkDestroyMutex(m);
}

// Both releases by a thread that does not own the mutex return 0 yet change nothing: the owner id
// is kept and others still find the mutex busy. Only the owner's release clears the owner to 0.
TEST(MutexDesc, ReleaseByNonOwnerIsIgnored) {
    MutexDesc* m = pkCreateMutex();
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(pkAcquireMutex(m), 0);
    pthread_t owner = m->owner.load();
    int releaseRc = -2;
    int nestedReleaseRc = -2;
    std::thread other([&] {
        releaseRc = pkReleaseMutex(m);
        nestedReleaseRc = pkReleaseMutexNested(m);
    });
    other.join();
    EXPECT_EQ(releaseRc, 0);
    EXPECT_EQ(nestedReleaseRc, 0);
    EXPECT_TRUE(pthread_equal(m->owner.load(), owner));
    EXPECT_EQ(tryFromOtherThread(m), RC_MUTEX_BUSY);
    EXPECT_TRUE(pthread_equal(m->owner.load(), owner));  // a refused try leaves the owner
    EXPECT_EQ(pkReleaseMutex(m), 0);
    EXPECT_EQ(m->owner.load(), pthread_t{0});
    pkDestroyMutex(m);
}

TEST(MutexDesc, NullArgumentsAreRefused) {
    EXPECT_EQ(pkAcquireMutex(nullptr), -1);
    EXPECT_EQ(pkDestroyMutex(nullptr), 0);
    EXPECT_EQ(pkDeleteCb(nullptr), 0);
}

// The error-checking type makes a second lock by the same thread fail at once instead of hanging.
// psMutexLock turns that failure into RC_LOCK_DEADLOCK and writes one trace line under THREAD.
TEST(PlatformMutex, DeadlockIsReportedAs936) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t m;
    ASSERT_EQ(qrtMutexInit(&m, &attr), 0);
    pthread_mutexattr_destroy(&attr);
    ASSERT_EQ(psMutexLock(&m, 0), 0);
    TraceCapture trace("THREAD");
    trace.take();
    EXPECT_EQ(psMutexLock(&m, 0), RC_LOCK_DEADLOCK);
    EXPECT_EQ(trace.take(), "psMutexLock: Deadlock condition\n");
    EXPECT_EQ(psMutexUnlock(&m), 0);
    EXPECT_EQ(psMutexDestroy(&m), 0);
}

// Each test gets a freshly initialised bundle, deleted afterwards, so a posted flag never carries
// over into the next test.
class Event : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pkInitCb(&cb_, 0), 0); }
    void TearDown() override { EXPECT_EQ(pkDeleteCb(&cb_), 0); }
    conditionBundle cb_;
};

// Two posts before any wait collapse into one. The first wait returns at once and resets posted to
// 0. The second wait blocks until the poster posts after its 150 ms sleep, which is checked
// against a bound of 140 ms, just under the sleep.
TEST_F(Event, TwoPostsThenTwoWaits_SecondWaitBlocksUntilNextPost) {
    ASSERT_EQ(pkPostCb(&cb_), 0);
    ASSERT_EQ(pkPostCb(&cb_), 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(pkEventWait(&cb_), 0);
    EXPECT_LT(msSince(start), 100);
    EXPECT_EQ(cb_.posted, 0);

    std::atomic<bool> posted{false};
    start = Clock::now();  // before the poster's wait begins, however the threads are scheduled
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        posted = true;
        pkPostCb(&cb_);
    });
    EXPECT_EQ(pkEventWait(&cb_), 0);
    EXPECT_TRUE(posted.load());
    EXPECT_GE(msSince(start), 140);
    poster.join();
}

// With nothing posted, a 200 ms wait returns RC_WAIT_TIMEOUT after at least 190 ms, and the caller
// still holds the mutex. When posted is already set, the wait returns 0 at once, even with a 5000
// ms limit.
TEST_F(Event, TimedWaitExpiresWith964OrReturnsAtOnceWhenPosted) {
    ASSERT_EQ(pkAcquireMutex(cb_.mutexP), 0);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(pkTimedWaitCb(&cb_, 200), RC_WAIT_TIMEOUT);
    long waited = msSince(start);
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 1000);
    EXPECT_TRUE(pkDoIhaveMutex(cb_.mutexP));
    EXPECT_EQ(pkReleaseMutex(cb_.mutexP), 0);

    ASSERT_EQ(pkPostCb(&cb_), 0);
    ASSERT_EQ(pkAcquireMutex(cb_.mutexP), 0);
    start = Clock::now();
    EXPECT_EQ(pkTimedWaitCb(&cb_, 5000), 0);
    EXPECT_LT(msSince(start), 100);
    EXPECT_EQ(cb_.posted, 1);  // only the event wait resets the flag
    EXPECT_EQ(pkReleaseMutex(cb_.mutexP), 0);
}

// The waiter holds the mutex while the poster posts after 50 ms. The timed wait returns 0, well
// within its 5000 ms limit.
TEST_F(Event, TimedWaitReturnsWhenPostedFromAnotherThread) {
    ASSERT_EQ(pkAcquireMutex(cb_.mutexP), 0);
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pkPostCb(&cb_);
    });
    EXPECT_EQ(pkTimedWaitCb(&cb_, 5000), 0);
    EXPECT_EQ(pkReleaseMutex(cb_.mutexP), 0);
    poster.join();
}

// Both wait forms refuse with -1 when the caller does not hold the mutex, and each writes one line
// under GENERAL.
TEST_F(Event, WaitWithoutHoldingTheMutexIsRefused) {
    TraceCapture trace("GENERAL");
    trace.take();
    EXPECT_EQ(pkWaitCb(&cb_), -1);
    EXPECT_EQ(pkTimedWaitCb(&cb_, 10), -1);
    EXPECT_EQ(trace.take(),
              "Mutex not held on condition wait.\nMutex not held on condition wait.\n");
}

// The thread's exit value is its own argument, so each joined status can be traced back to the
// thread that produced it.
void* returnArgument(void* arg) { return arg; }

// An unused handle starts with status RC_INTERNAL_ERROR. After the join, each status holds its
// thread's exit value converted back to int: 10, 11 and 12.
TEST(AgentThreads, JoinCollectsExitValuesInOrder) {
    thread_s handles[3];
    for (int threadIdx = 0; threadIdx < 3; ++threadIdx) {
        EXPECT_EQ(handles[threadIdx].status, RC_INTERNAL_ERROR);
        ASSERT_EQ(pkThreadCreate(&handles[threadIdx], returnArgument,
                                 reinterpret_cast<void*>(static_cast<intptr_t>(10 + threadIdx))),
                  0);
    }
    EXPECT_EQ(psThreadWaitForThreads(handles, 3), 0);
    for (int threadIdx = 0; threadIdx < 3; ++threadIdx) EXPECT_EQ(handles[threadIdx].status, 10 + threadIdx);
}

// The tokens 0x2a and 0x2b appear in the trace as bare hex, which shows which handle each line is
// about. The lines follow the order of the calls, and release clears the token to 0.
TEST(AgentThreads, ThreadFlagTracesCreationJoinAndRelease) {
    TraceCapture trace("THREAD");
    thread_s joined;
    joined.token = 0x2a;
    thread_s released;
    released.token = 0x2b;
    trace.take();
    ASSERT_EQ(pkThreadCreate(&joined, returnArgument, reinterpret_cast<void*>(7)), 0);
    EXPECT_EQ(psThreadWaitForThreads(&joined, 1), 0);
    ASSERT_EQ(pkThreadCreate(&released, returnArgument, nullptr), 0);
    EXPECT_EQ(psThreadRelease(&released), 0);
    EXPECT_EQ(trace.take(),
              "Exit pkThreadCreate(), rc = 0\n"
              "Enter psThreadWaitForThreads()\n"
              "Waiting for 1 thread(s).\n"
              "Joining for thread 2a\n"
              "Exit status = 7, for thread 2a\n  statusP: 7\n"
              "Exit psThreadWaitForThreads(), rc = 0\n"
              "Exit pkThreadCreate(), rc = 0\n"
              "Enter psThreadRelease()\n"
              "Thread destroyed: 2b\n"
              "Exit psThreadRelease(), rc = 0\n");
    EXPECT_EQ(released.token, 0U);
}

// The join of handles[1] fails, so that handle's status becomes RC_INTERNAL_ERROR and the whole
// wait returns it. handles[2] keeps its 1234, showing it was never joined; a separate wait on it
// later collects 6.
TEST(AgentThreads, JoinStopsAtTheFirstFailingHandle) {
    thread_s handles[3];
    ASSERT_EQ(pkThreadCreate(&handles[0], returnArgument, reinterpret_cast<void*>(5)), 0);
    handles[1].tid = pthread_self();  // joining oneself fails (deadlock)
    handles[1].status = 0;
    ASSERT_EQ(pkThreadCreate(&handles[2], returnArgument, reinterpret_cast<void*>(6)), 0);
    handles[2].status = 1234;
    EXPECT_EQ(psThreadWaitForThreads(handles, 3), RC_INTERNAL_ERROR);
    EXPECT_EQ(handles[0].status, 5);
    EXPECT_EQ(handles[1].status, RC_INTERNAL_ERROR);
    EXPECT_EQ(handles[2].status, 1234);  // not joined
    EXPECT_EQ(psThreadWaitForThreads(&handles[2], 1), 0);
    EXPECT_EQ(handles[2].status, 6);
}

// Wait-for-any joins slot 0 first and reports index 0. Copying handles[1] into slot 0 and waiting
// on one handle then joins the second thread, whose status is 8.
TEST(AgentThreads, WaitForAnyJoinsTheFirstAndReportsIndexZero) {
    thread_s handles[2];
    ASSERT_EQ(pkThreadCreate(&handles[0], returnArgument, reinterpret_cast<void*>(7)), 0);
    ASSERT_EQ(pkThreadCreate(&handles[1], returnArgument, reinterpret_cast<void*>(8)), 0);
    int index = -1;
    EXPECT_EQ(psThreadWaitForAnyThread(handles, &index, 2), 0);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(handles[0].status, 7);
    handles[0] = handles[1];
    EXPECT_EQ(psThreadWaitForAnyThread(handles, &index, 1), 0);
    EXPECT_EQ(handles[0].status, 8);
}

// After release, the status is back to RC_INTERNAL_ERROR, the same as an unused handle.
TEST(AgentThreads, ReleaseResetsTheStatus) {
    thread_s handle;
    ASSERT_EQ(pkThreadCreate(&handle, returnArgument, nullptr), 0);
    handle.token = 1;  // marks a handle to be detached
    EXPECT_EQ(psThreadRelease(&handle), 0);
    EXPECT_EQ(handle.token, 0UL);
    EXPECT_EQ(handle.status, RC_INTERNAL_ERROR);
}

// Stores the thread's own detach state through arg, or -1 if its attributes cannot be read. The
// caller polls for this change because a detached thread cannot be joined.
void* reportDetachState(void* arg) {
    pthread_attr_t attr;
    int state = -1;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getdetachstate(&attr, &state);
        pthread_attr_destroy(&attr);
    }
    static_cast<std::atomic<int>*>(arg)->store(state);
    return nullptr;
}

// The request sets no attrP, and the thread comes out detached. Polling lasts at most 200 × 5 ms,
// which is 1 s. A null request is refused with RC_INVALID_VALUE by both create calls.
TEST(AgentThreads, CreationWithoutAttributesIsDetached) {
    std::atomic<int> state{-1};
    pthread_t tid;
    ThreadCreate req;
    req.threadIdP = &tid;
    req.startRoutine = reportDetachState;
    req.argP = &state;
    ASSERT_EQ(psThreadCreate(&req), 0);
    for (int pollIdx = 0; pollIdx < 200 && state.load() == -1; ++pollIdx)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(state.load(), PTHREAD_CREATE_DETACHED);
    EXPECT_EQ(psThreadCreate(nullptr), RC_INVALID_VALUE);
    EXPECT_EQ(psAPIthreadCreate(nullptr, "x"), RC_INVALID_VALUE);
}

// detachState goes in as 1; after creation the test expects it to read 0 and the thread to be
// joinable. That is why the thread is joined here and the joined value is checked.
TEST(AgentThreads, ApiThreadCreateRunsTheRoutineWithItsArgument) {
    std::atomic<int> state{-1};
    pthread_t tid;
    pthread_attr_t attr;
    int detachState = 1;
    ThreadCreate req;
    req.threadIdP = &tid;
    req.attrP = &attr;
    req.detachStateP = &detachState;
    req.startRoutine = reportDetachState;
    req.argP = &state;
    ASSERT_EQ(psThreadSetAttr(&req), 0);
    ASSERT_EQ(psAPIthreadCreate(&req, "worker"), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(detachState, 0);
    EXPECT_EQ(pthread_join(tid, nullptr), 0);
    EXPECT_EQ(state.load(), PTHREAD_CREATE_JOINABLE);
}

// Mode 1 records the calling thread as the main thread, so another thread is not main. A 30 ms
// delay is checked against 25 ms.
TEST(ThreadMode, MultiThreadedModeRecordsTheMainThreadAndDelaySleeps) {
    EXPECT_EQ(psSetThreadMode(1), 0);
    EXPECT_TRUE(psIsMainThread());
    EXPECT_EQ(psGetMainPID(), getpid());
    bool otherIsMain = true;
    std::thread other([&] { otherIsMain = psIsMainThread(); });
    other.join();
    EXPECT_FALSE(otherIsMain);
    Clock::time_point start = Clock::now();
    psThreadDelay(30);
    EXPECT_GE(msSince(start), 25);
}

// Runs body in a forked child (process-wide shutdown state must not leak into other tests);
// returns the child's exit status.
int inChild(int (*body)()) {
    // The child leaves through _exit so that the test framework's exit handling does not run a
    // second time in it. A child that ends by a signal is reported as 255, which no body returns.
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Each return value from 1 to 6 names the step that failed. After the shutdown wait, the global
// reads 1, and locking or trying an error-checking mutex this thread already holds returns 0.
int shutdownBody() {
    sigset_t* sets = nullptr;
    if (psSetupSignals(&sets) != 0) return 1;
    if (getGlobalInSignal() != 0) return 2;
    raise(SIGTERM);  // blocked: stays pending for the shutdown wait
    if (psWaitShutdown(sets) != 0) return 3;
    free(sets);
    if (getGlobalInSignal() != 1) return 4;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_t m;
    pthread_mutex_init(&m, &attr);
    pthread_mutex_lock(&m);
    if (psMutexLock(&m, 0) != 0) return 5;  // would be 936 without the bypass
    if (psMutexTryLock(&m) != 0) return 6;
    return 0;
}

TEST(Signals, AfterShutdownMutexOperationsDoNothing) { EXPECT_EQ(inChild(shutdownBody), 0); }

// Where a child's standard error (and so its THREAD trace) goes; read back by the parent.
std::string gChildTraceFile;

// Points descriptor 2 at the trace file so the parent can read the child's trace after it exits.
// The copy made by dup2 does not carry close-on-exec. If the open fails, standard error stays
// where it was.
void traceChildToFile() {
    int fd = open(gChildTraceFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        dup2(fd, 2);
        close(fd);
    }
}

// Capturing to standard error first writes "Tracing to stderr". The pending SIGQUIT is what the
// shutdown wait then takes and traces.
int tracedShutdownBody() {
    traceChildToFile();
    TraceCapture trace("THREAD", TraceTables::kRuntime, TraceSink::kStandardError);
    sigset_t* sets = nullptr;
    if (psSetupSignals(&sets) != 0) return 1;
    raise(SIGQUIT);  // blocked: stays pending for the shutdown wait
    const int rc = psWaitShutdown(sets);
    free(sets);
    return rc == 0 ? 0 : 2;
}

// Loops in pause forever, so the thread can end only through the signal it is sent.
void* waitForKill(void*) {
    for (;;) pause();
    return nullptr;
}

// Prints the victim's id with %p, the same form the trap handler's trace line shows. The exit
// value must be neither null nor PTHREAD_CANCELED, so the thread did not end by cancellation.
int tracedTrapBody() {
    traceChildToFile();
    TraceCapture trace("THREAD", TraceTables::kRuntime, TraceSink::kStandardError);
    sigset_t* sets = nullptr;
    if (psSetupSignals(&sets) != 0) return 1;
    free(sets);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, waitForKill, nullptr) != 0) return 2;
    fprintf(stderr, "victim %p\n", reinterpret_cast<void*>(tid));
    if (psThreadKill(tid, 0) != 0) return 3;
    void* exitValue = nullptr;
    if (pthread_join(tid, &exitValue) != 0) return 4;
    return exitValue != nullptr && exitValue != PTHREAD_CANCELED ? 0 : 5;
}

// The expected trace shows strerror(0) twice and SIGQUIT's number, with a space before the final
// newline.
TEST(Signals, ShutdownWaitTracesTheSignalUnderThread) {
    ScratchDir dir;
    gChildTraceFile = dir.file("trace");
    ASSERT_EQ(inChild(tracedShutdownBody), 0);
    char expected[256];
    snprintf(expected, sizeof expected,
             "Tracing to stderr\n"
             "psWaitShutdown: sigwait returned(0), reason(%s), errno(0), reason(%s)\n"
             "VORN shutting down, signal SIGQUIT (%d) \n",
             strerror(0), strerror(0), SIGQUIT);
    EXPECT_EQ(ScratchDir::read(gChildTraceFile), expected);
}

// sscanf reads the printed victim id (at most 63 characters), and the expected text is built from
// it. The handler's line names SIGUSR1 as the signal the thread ended on.
TEST(Signals, KilledThreadEndsThroughTheTrapHandlerWithATraceLine) {
    ScratchDir dir;
    gChildTraceFile = dir.file("trace");
    ASSERT_EQ(inChild(tracedTrapBody), 0);
    const std::string traced = ScratchDir::read(gChildTraceFile);
    char victim[64] = "";
    ASSERT_EQ(sscanf(traced.c_str(), "Tracing to stderr\nvictim %63s", victim), 1) << traced;
    // The thread ends inside the signal handler; under the sanitizers a warning about that may
    // follow the trace, so only the start of the output is the system's.
    const std::string expected = std::string("Tracing to stderr\nvictim ") + victim + "\nUnknown thread " + victim +
                                 " terminating on signal " + std::to_string(SIGUSR1) + "\n";
    EXPECT_EQ(traced.substr(0, expected.size()), expected);
}

}  // namespace

namespace {

// Three ownership queries produce two trace lines: one while nobody held the mutex, and one naming
// the calling thread as holder, in decimal and then hex.
TEST(MutexDescTrace, OwnershipQueryTracesTheHolderUnderThread) {
    MutexDesc* m = pkCreateMutex();
    ASSERT_NE(m, nullptr);
    TraceCapture trace("THREAD");
    trace.take();
    EXPECT_FALSE(pkDoIhaveMutex(m));
    ASSERT_EQ(pkAcquireMutex(m), 0);
    EXPECT_TRUE(pkDoIhaveMutex(m));
    std::thread other([&] { EXPECT_FALSE(pkDoIhaveMutex(m)); });
    other.join();
    EXPECT_EQ(pkReleaseMutex(m), 0);
    char heldBy[96];
    snprintf(heldBy, sizeof heldBy, "Mutex held by thread %lu (%lx)\n", static_cast<unsigned long>(pthread_self()),
             static_cast<unsigned long>(pthread_self()));
    EXPECT_EQ(trace.take(), std::string("Mutex held by no thread.\n") + heldBy);
    EXPECT_EQ(pkDestroyMutex(m), 0);
}

}  // namespace
