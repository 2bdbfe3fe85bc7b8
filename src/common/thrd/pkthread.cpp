// Thread kit: POSIX wrappers with the system's return codes, the owner-aware mutex, the
// auto-reset event, joinable agent threads and the process's signal set-up.
#include "common/thrd/pkthread.h"

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>

#include "common/thrd/instr.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"
#include "common/unx/pkstubs.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"

namespace {

// Set by psSetThreadMode(0). While non-zero, the psMutex calls do nothing and return 0, and
// psIsMainThread is true for every thread.
std::atomic<int> bIsSingleThread{0};
// Set by psWaitShutdown once a shutdown signal arrives. From then on mutex calls and condition
// destruction become no-ops, so shutdown code never blocks on locks other threads may still hold.
std::atomic<int> bInSignalExit{0};
// The main process id and thread recorded by psSetThreadMode with a non-zero mode; psSignalProcess
// sends its SIGTERM to this pid.
std::atomic<pid_t> gMainPid{0};
std::atomic<pthread_t> gMainThread{0};
int gTrapExitStatus = 0;  // its address is the exit value of a thread ended by the trap handler

bool mutexBypassed() { return bIsSingleThread.load() != 0 || bInSignalExit.load() != 0; }

// Thread ids and handle tokens as traced.
unsigned long idText(pthread_t tid) { return static_cast<unsigned long>(tid); }

// The entry and exit lines of the portable operations, under flag.
void traceEnter(unsigned char flag, const char* function) {
    // Trace lines are written only when the given flag is set.
    if (!flag) return;
    WYQCTraceStatement statement;
    statement.initStatement(__FILE__, __LINE__);
    statement.write("Enter %s\n", function);
}

// Returns rc unchanged, so callers can write return traceExit(..., rc) whether or not tracing is
// on.
int traceExit(unsigned char flag, const char* function, int rc) {
    if (!flag) return rc;
    WYQCTraceStatement statement;
    statement.initStatement(__FILE__, __LINE__);
    statement.write("Exit %s, rc = %d\n", function, rc);
    return rc;
}

// The caller's routine and argument, carried on the heap to apiStartFunc in the new thread.
struct apiThreadstart {
    ThreadStartFn routine;
    void* arg;
};

// Copies the routine and argument out and frees the record before running the routine. The record
// is thus freed even if the routine never returns.
void* apiStartFunc(void* p) {
    apiThreadstart* start = static_cast<apiThreadstart*>(p);
    ThreadStartFn routine = start->routine;
    void* arg = start->arg;
    delete start;
    return routine(arg);
}

// Joins one handle: status 419 first, the exit value on success. 0 or 419.
int joinHandle(thread_s* handle) {
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Joining for thread %lx\n", handle->token);
    // Set before the join so a failed join leaves the handle marked as failed.
    handle->status = RC_INTERNAL_ERROR;
    void* exitValue = nullptr;
    int rc = pthread_join(handle->tid, &exitValue);
    if (rc != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "thread %lx join failed, rc = %d, errno = %d  thread token = %lx\n",
                     static_cast<unsigned long>(handle->tid), rc, rc, handle->token);
        return RC_INTERNAL_ERROR;
    }
    // The thread's exit pointer is read as an int status: a thread returning (void*)7 gives status
    // 7.
    handle->status = static_cast<int>(reinterpret_cast<intptr_t>(exitValue));
    if (TR_THREAD) {
        trPrintf(__FILE__, __LINE__, "Exit status = %d, for thread %lx\n  statusP: %lx\n", handle->status,
                 handle->token, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(exitValue)));
    }
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- platform layer: threads

int psThreadCreate(ThreadCreate* req) {
    // With caller attributes the thread is created as they say, and a joinable attribute sets
    // *detachStateP to 0. Without them it is created detached, with the requested stack size when
    // non-zero.
    if (req == nullptr) return RC_INVALID_VALUE;
    int rc = 0;
    if (req->attrP != nullptr) {
        int state = 0;
        if (pthread_attr_getdetachstate(req->attrP, &state) == 0 && state == PTHREAD_CREATE_JOINABLE &&
            req->detachStateP != nullptr)
            *req->detachStateP = 0;
        rc = pthread_create(req->threadIdP, req->attrP, req->startRoutine, req->argP);
    } else {
        pthread_attr_t attr;
        rc = pthread_attr_init(&attr);
        if (rc != 0) return rc;
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (req->stackSize != 0) psSetThreadStackSize(&attr, req->stackSize);
        rc = pthread_create(req->threadIdP, &attr, req->startRoutine, req->argP);
        pthread_attr_destroy(&attr);
    }
    // Only a created thread is registered with instrumentation, and only when its id was returned.
    if (rc == 0 && req->threadIdP != nullptr) newThread(*req->threadIdP);
    return rc;
}

int psAPIthreadCreate(ThreadCreate* req, const char* threadName) {
    if (req == nullptr) return RC_INVALID_VALUE;
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Starting thread %s\n", threadName != nullptr ? threadName : "");
    // The start record is owned by the new thread once creation succeeds; if creation fails it is
    // freed here.
    apiThreadstart* start = new (std::nothrow) apiThreadstart{req->startRoutine, req->argP};
    if (start == nullptr) return -1;
    // Copies the request so the caller's routine and argument are left untouched.
    ThreadCreate wrapped = *req;
    wrapped.startRoutine = apiStartFunc;
    wrapped.argP = start;
    int rc = psThreadCreate(&wrapped);
    if (rc != 0) delete start;
    return rc;
}

// Prepares a joinable attribute in the caller's storage; the caller must destroy it after use, as
// pkThreadCreate does.
int psThreadSetAttr(ThreadCreate* req) {
    if (req == nullptr || req->attrP == nullptr) return RC_INVALID_VALUE;
    int rc = pthread_attr_init(req->attrP);
    if (rc != 0) {
        if (TR_THREAD) trPrintf(__FILE__, __LINE__, "pthread_attr_init failed with %d\n", rc);
        return rc;
    }
    rc = pthread_attr_setdetachstate(req->attrP, PTHREAD_CREATE_JOINABLE);
    if (rc != 0 && TR_THREAD) trPrintf(__FILE__, __LINE__, "pthread_attr_setdetachedstate failed with %d\n", rc);
    return rc;
}

int psSetThreadStackSize(pthread_attr_t* attrP, size_t size) {
    if (attrP == nullptr) return RC_INVALID_VALUE;
    const int rc = pthread_attr_setstacksize(attrP, size);
    if (TR_THREAD) {
        if (rc == 0) trPrintf(__FILE__, __LINE__, "pthread_attr_setstacksize: new stacksize=%u\n", static_cast<unsigned>(size));
        else trPrintf(__FILE__, __LINE__, "pthread_attr_setstacksize failed: errno=%d\n", rc);
    }
    return rc;
}

void psCheckStackSize(pthread_attr_t* attrP) { (void)attrP; }

int psThread_attr_getdetachstate(const pthread_attr_t* attrP, int* stateP) {
    return pthread_attr_getdetachstate(attrP, stateP);
}

pthread_t psThreadSelf(void) { return pthread_self(); }
int psThreadEqual(pthread_t a, pthread_t b) { return pthread_equal(a, b); }
void psThreadYield(void) { sched_yield(); }

int psThreadHandleSelf(void* out) {
    (void)out;
    return 0;
}

// A non-zero mode means multi-threaded: the calling thread and its pid become the main ones. Zero
// means single-threaded, which turns mutex calls into no-ops.
int psSetThreadMode(int mode) {
    if (mode != 0) {
        bIsSingleThread.store(0);
        gMainThread.store(pthread_self());
        gMainPid.store(getpid());
    } else {
        bIsSingleThread.store(1);
    }
    return 0;
}

bool psIsMainThread(void) {
    if (bIsSingleThread.load() != 0) return true;
    return pthread_equal(gMainThread.load(), pthread_self()) != 0;
}

pthread_t psGetMainThreadId(void) { return gMainThread.load(); }

// In single-thread mode the current pid is returned, since no main pid was recorded.
pid_t psGetMainPID(void) { return bIsSingleThread.load() != 0 ? getpid() : gMainPid.load(); }

void psThreadExit(void* exitValue, int ignored) {
    (void)ignored;
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Thread %lu exit called.\n", idText(pthread_self()));
    // The thread's instrumentation record is finished before the thread ends, because pthread_exit
    // does not return.
    endThread(pthread_self());
    pthread_exit(exitValue);
}

// Sleeps with select and no descriptors, for example 1500 ms gives 1 s and 500000 µs, and counts
// the time as Sleep. Only delays of a second or more are traced.
void psThreadDelay(unsigned long ms) {
    const bool traced = TR_THREAD_STATUS && ms >= 1000;
    if (traced) trPrintf(__FILE__, __LINE__, "Thread %lu delaying for %lu milliseconds.\n", idText(pthread_self()), ms);
    beginCategory(kInstrCatSleep);
    struct timeval tv;
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    select(0, nullptr, nullptr, nullptr, &tv);
    endCategory(kInstrCatSleep);
    if (traced) trPrintf(__FILE__, __LINE__, "Thread %lu awakened.\n", idText(pthread_self()));
}

// SIGUSR1 reaches psTrapHandler, which ends just that thread instead of the process.
int psThreadKill(pthread_t tid, int ignored) {
    (void)ignored;
    const int rc = pthread_kill(tid, SIGUSR1);
    if (rc != 0 && TR_THREAD) {
        trPrintf(__FILE__, __LINE__, "pthread_kill returned: %d, tid = %lu, (errno %d: reason %s)\n", rc, idText(tid), rc,
                 strerror(rc));
    }
    return rc;
}

// ---------------------------------------------------------------- platform layer: mutexes

int psMutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attrP, const char* ignored) {
    (void)ignored;
    // In single-thread mode the mutex is not initialised at all; the other psMutex calls skip it
    // too.
    if (bIsSingleThread.load() != 0) return 0;
    return qrtMutexInit(m, attrP);
}

// With no attributes given the mutex is recursive, so its owner can lock it again without
// deadlocking.
int qrtMutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attrP) {
    if (attrP != nullptr) return pthread_mutex_init(m, attrP);
    pthread_mutexattr_t attr;
    int rc = pthread_mutexattr_init(&attr);
    if (rc != 0) return rc;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc;
}

int psMutexLock(pthread_mutex_t* m, int ignored) {
    (void)ignored;
    if (mutexBypassed()) return 0;
    int rc = pthread_mutex_lock(m);
    if (rc == 0) return 0;
    // EDEADLK maps to RC_LOCK_DEADLOCK; every other lock error is reported as RC_NO_MEMORY.
    if (rc == EDEADLK) {
        trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "psMutexLock: Deadlock condition\n");
        return RC_LOCK_DEADLOCK;
    }
    trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "psMutexLock: rc = %d Out of memory\n", rc);
    return RC_NO_MEMORY;
}

int psMutexTryLock(pthread_mutex_t* m) {
    if (mutexBypassed()) return 0;
    int rc = pthread_mutex_trylock(m);
    if (rc == 0) return 0;
    // A held mutex gives RC_MUTEX_BUSY; any other failure gives -1.
    return rc == EBUSY ? RC_MUTEX_BUSY : -1;
}

int psMutexUnlock(pthread_mutex_t* m) { return mutexBypassed() ? 0 : pthread_mutex_unlock(m); }
int psMutexDestroy(pthread_mutex_t* m) { return mutexBypassed() ? 0 : pthread_mutex_destroy(m); }
void psDestroyAllMutex(void) {}

// ---------------------------------------------------------------- platform layer: conditions

int psCreateCondition(pthread_cond_t* c) {
    int rc = pthread_cond_init(c, nullptr);
    if (rc != 0) trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "Create condition failed: %d.\n", rc);
    return rc;
}

int psSignalCondition(pthread_cond_t* c) {
    int rc = pthread_cond_signal(c);
    if (rc != 0) trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "Signal condition failed: %d.\n", rc);
    return rc;
}

// Waits repeat after EINTR, and the wait time counts as Thread Wait. Any other failure becomes
// RC_UNEXPECTED.
int psWaitCondition(pthread_cond_t* c, pthread_mutex_t* m) {
    beginCategory(kInstrCatThreadWait);
    int rc;
    do {
        rc = pthread_cond_wait(c, m);
    } while (rc == EINTR);
    endCategory(kInstrCatThreadWait);
    if (rc != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "Condition wait failed: error %d\n", rc);
        return RC_UNEXPECTED;
    }
    return 0;
}

// Builds an absolute deadline and carries whole seconds out of the nanoseconds. With tv_usec
// 700000 and ms 1500: seconds +1, nanos 1.2e9, so +1 more second and 200000000 ns.
int psTimedWaitCondition(pthread_cond_t* c, pthread_mutex_t* m, unsigned long ms, int* postedP) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    struct timespec deadline;
    deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
    long nanos = static_cast<long>(now.tv_usec) * 1000L + static_cast<long>(ms % 1000) * 1000000L;
    deadline.tv_sec += nanos / 1000000000L;
    deadline.tv_nsec = nanos % 1000000000L;
    beginCategory(kInstrCatThreadWait);
    int rc;
    for (;;) {
        rc = pthread_cond_timedwait(c, m, &deadline);
        // A wakeup ends the wait only when *postedP is set; otherwise the thread waits again
        // toward the same deadline, so the total wait never exceeds ms.
        if (rc == 0 || rc == EINTR) {
            if (postedP != nullptr && *postedP != 0) break;
            continue;  // spurious: wait on to the same deadline
        }
        // A timeout that races with a post still succeeds when the post flag is set.
        if (rc == ETIMEDOUT) rc = (postedP != nullptr && *postedP != 0) ? 0 : RC_WAIT_TIMEOUT;
        break;
    }
    endCategory(kInstrCatThreadWait);
    return rc;
}

int psDestroyCondition(pthread_cond_t* c) {
    // Skipped after a shutdown signal, when waiters may never leave the condition.
    if (bInSignalExit.load() != 0) return 0;
    int rc;
    // While threads still wait on the condition, wakes them all and yields until it can be
    // destroyed.
    while ((rc = pthread_cond_destroy(c)) == EBUSY) {
        pthread_cond_broadcast(c);
        sched_yield();
    }
    if (rc != 0) trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "Destroy condition failed: %d.\n", rc);
    return rc;
}

// ---------------------------------------------------------------- platform layer: signals

void psSignalInit(void) {}
void psSignalUnload(void) {}
int getGlobalInSignal(void) { return bInSignalExit.load(); }

namespace {

// The start routine of the one throwaway thread in loadThreadEnd: it ends at once.
void* endAtOnce(void*) { pthread_exit(nullptr); }

// The C library loads what ends a thread (its unwinder) at the first thread end, which
// allocates. The trap handler ends a thread inside a signal handler, where allocating is not
// safe (the thread may have been stopped inside the allocator), so one thread of the process
// ends first, outside any handler.
void loadThreadEnd() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, endAtOnce, nullptr) == 0) pthread_join(thread, nullptr);
    });
}

}  // namespace

// sets[0] holds the trap signals and sets[1] the shutdown signals. Blocking sets[1] here makes
// them pending for sigwait in psWaitShutdown, and threads created later inherit the mask. The
// array is handed back even on failure, so the caller owns it either way.
int psSetupSignals(sigset_t** setsP) {
    static const int kTrapSignals[] = {SIGILL, SIGFPE, SIGBUS, SIGSEGV, SIGUSR1, SIGABRT, SIGTRAP};
    static const int kShutdownSignals[] = {SIGQUIT, SIGTERM, SIGPWR, SIGXCPU, SIGXFSZ};
    pkInstallSignalHandler(SIGPIPE, SIG_IGN);
    psSignalInit();
    sigset_t* sets = static_cast<sigset_t*>(calloc(2, sizeof(sigset_t)));
    if (sets == nullptr) return -1;
    // Each sig call returns 0 or -1, so OR-ing them leaves rc 0 only when every call succeeded.
    int rc = sigemptyset(&sets[0]) | sigemptyset(&sets[1]);
    for (int sig : kTrapSignals) rc |= sigaddset(&sets[0], sig);
    for (int sig : kShutdownSignals) rc |= sigaddset(&sets[1], sig);
    if (rc == 0) rc = pthread_sigmask(SIG_BLOCK, &sets[1], nullptr) == 0 ? 0 : -1;
    if (rc == 0) {
        // Runs before the handlers go in, so psTrapHandler's pthread_exit never loads the unwinder
        // inside a signal handler.
        loadThreadEnd();
        for (int sig : kTrapSignals) {
            if (pkInstallSignalHandler(sig, psTrapHandler) != 0) {
                trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "Unable to establish handler for trap %d.\n", sig);
                rc = -1;
                break;
            }
        }
    }
    if (setsP != nullptr) *setsP = sets;
    return rc == 0 ? 0 : -1;
}

// Name of a shutdown signal in the shutdown trace line; empty for the others.
static const char* shutdownSignalName(int sig) {
    switch (sig) {
        case SIGINT: return "SIGINT";
        case SIGQUIT: return "SIGQUIT";
        case SIGTERM: return "SIGTERM";
        default: return "";
    }
}

// sigwait reports its error as the return value; waiting resumes after EINTR. The exit flag is set
// whether or not sigwait succeeded.
int psWaitShutdown(sigset_t* sets) {
    int sig = 0;
    int rc;
    for (;;) {
        errno = 0;
        rc = sigwait(&sets[1], &sig);
        const int waitErrno = errno;
        if (TR_THREAD) {
            trPrintf(__FILE__, __LINE__, "psWaitShutdown: sigwait returned(%d), reason(%s), errno(%d), reason(%s)\n", rc,
                     strerror(rc), waitErrno, strerror(waitErrno));
        }
        if (rc != EINTR) break;
        if (TR_THREAD) trPrintf(__FILE__, __LINE__, "psWaitShutdown: continue waiting...\n");
    }
    bInSignalExit.store(1);
    if (rc != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "sigwait failed in pkWaitshutdown.\n");
        return -1;
    }
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "VORN shutting down, signal %s (%d) \n", shutdownSignalName(sig), sig);
    return 0;
}

// SIGUSR1 from psThreadKill ends only the receiving thread. Any other trap logs a fatal error,
// restores the default SIGABRT action so abort does not re-enter this handler, and aborts the
// process.
void psTrapHandler(int sig) {
    if (TR_THREAD) {
        trPrintf(__FILE__, __LINE__, "%s thread %p terminating on signal %d\n", "Unknown",
                 reinterpret_cast<void*>(pthread_self()), sig);
    }
    if (sig == SIGUSR1) pthread_exit(&gTrapExitStatus);
    trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "%s thread, fatal error, signal %d\n", "Unknown", sig);
    pkInstallSignalHandler(SIGABRT, SIG_DFL);
    abort();
}

// Only what == 1 is accepted. It sends SIGTERM to the recorded main pid, which psWaitShutdown
// receives; with no pid recorded it does nothing and returns 0.
int psSignalProcess(int what) {
    if (what != 1) {
        trLogDiagMsg(__FILE__, __LINE__, TR_THREAD, "Called with invalid signal (%d).\n", what);
        return 0;
    }
    pid_t mainPid = gMainPid.load();
    if (mainPid == 0) return 0;
    return kill(mainPid, SIGTERM);
}

int psSignalShutdownEvent(void) { return psSignalProcess(1); }

// ---------------------------------------------------------------- portable layer: mutexes

MutexDesc* pkCreateMutex(void) {
    MutexDesc* m = new (std::nothrow) MutexDesc;
    if (m == nullptr) return nullptr;
    int rc = qrtMutexInit(&m->mutex, nullptr);
    if (rc != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Create Mutex failed: %d.\n", rc);
        delete m;
        return nullptr;
    }
    return m;
}

// Reads the owner recorded by the pk calls; the mutex itself does not record one.
static bool isOwner(const MutexDesc* m) { return pthread_equal(m->owner.load(), pthread_self()) != 0; }

int pkAcquireMutex(MutexDesc* m) {
    if (m == nullptr) {
        trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed: invalid mutex.\n");
        return -1;
    }
    int rc = psMutexLock(&m->mutex, 0);
    if (rc != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed: invalid mutex.\n");
        return rc;
    }
    // The owner is stored after the lock is taken, so only the holder writes it.
    m->owner.store(pthread_self());
    return 0;
}

// A second acquire by the owner only counts up, and pkReleaseMutexNested must be called the same
// number of times before the lock is released.
int pkAcquireMutexNested(MutexDesc* m) {
    if (m == nullptr) return -1;
    if (isOwner(m)) {
        m->nestCount++;
        return 0;
    }
    int rc = psMutexLock(&m->mutex, 0);
    if (rc != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed.\n");
        return rc;
    }
    m->nestCount = 1;
    m->owner.store(pthread_self());
    return 0;
}

int pkTryMutex(MutexDesc* m) {
    if (m == nullptr) return -1;
    int rc = psMutexTryLock(&m->mutex);
    if (rc == 0) m->owner.store(pthread_self());
    // A busy mutex returns RC_MUTEX_BUSY without a log line; only the -1 failure is logged.
    if (rc == -1) trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Acquire Mutex failed: .\n");
    return rc;
}

int pkTryMutexNested(MutexDesc* m) {
    if (m == nullptr) return -1;
    if (isOwner(m)) {
        m->nestCount++;
        return 0;
    }
    int rc = psMutexTryLock(&m->mutex);
    if (rc == 0) {
        m->nestCount = 1;
        m->owner.store(pthread_self());
    }
    if (rc == -1) trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Try Mutex failed: .\n");
    return rc;
}

// Clears the owner and unlocks; the owner's last step on a MutexDesc.
static int releaseHeld(MutexDesc* m) {
    // The owner is cleared before unlocking, so this write can never overwrite the owner stored by
    // the next thread to take the lock.
    m->owner.store(0);
    int rc = psMutexUnlock(&m->mutex);
    if (rc != 0) trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Release Mutex failed: %d.\n", rc);
    return rc;
}

int pkReleaseMutex(MutexDesc* m) {
    // A call from a thread that does not own the mutex returns 0 and leaves it locked.
    if (m == nullptr || !isOwner(m)) return 0;
    return releaseHeld(m);
}

int pkReleaseMutexNested(MutexDesc* m) {
    if (m == nullptr || !isOwner(m)) return 0;
    // Each nested release counts down; only the last one, reaching 0, unlocks.
    if (--m->nestCount > 0) return 0;
    m->nestCount = 0;
    return releaseHeld(m);
}

bool pkDoIhaveMutex(MutexDesc* m) {
    if (m == nullptr) return false;
    if (isOwner(m)) return true;
    if (TR_THREAD) {
        const pthread_t owner = m->owner.load();
        // A zero owner means the mutex is free, so the trace names no thread.
        if (owner == pthread_t{}) trPrintf(__FILE__, __LINE__, "Mutex held by no thread.\n");
        else trPrintf(__FILE__, __LINE__, "Mutex held by thread %lu (%lx)\n", idText(owner), idText(owner));
    }
    return false;
}

// The descriptor is freed even when destroying the lock fails; the failure code is still returned.
int pkDestroyMutex(MutexDesc* m) {
    if (m == nullptr) return 0;
    int rc = psMutexDestroy(&m->mutex);
    if (rc != 0) trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Destroy Mutex failed: %d.\n", rc);
    delete m;
    return rc;
}

void pkDestroyAllMutex(void) {}

// ---------------------------------------------------------------- portable layer: events

int pkInitCb(conditionBundle* cb, int ignored) {
    (void)ignored;
    // posted is the event's flag. pkPostCb sets it and pkEventWait clears it, so one post releases
    // one wait.
    cb->posted = 0;
    // A condition failure returns 1 and a mutex failure returns -1; in the second case the
    // condition is destroyed again.
    if (psCreateCondition(&cb->cond) != 0) return 1;
    cb->mutexP = pkCreateMutex();
    if (cb->mutexP == nullptr) {
        pthread_cond_destroy(&cb->cond);
        return -1;
    }
    return 0;
}

// The flag is set under the mutex before the signal, so a waiter that checks it under the same
// mutex cannot miss the post.
int pkPostCb(conditionBundle* cb) {
    int rc = pkAcquireMutex(cb->mutexP);
    if (rc != 0) return rc;
    cb->posted = 1;
    rc = psSignalCondition(&cb->cond);
    pkReleaseMutex(cb->mutexP);
    return rc;
}

// The caller must hold the mutex through pkAcquireMutex.
int pkWaitCb(conditionBundle* cb) {
    if (!isOwner(cb->mutexP)) {
        trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Mutex not held on condition wait.\n");
        return -1;
    }
    // The loop re-checks posted after each wakeup. Because the wait released the mutex and another
    // thread may have recorded itself as owner, the owner is stored again afterwards.
    int rc = 0;
    while (cb->posted == 0 && rc == 0) rc = psWaitCondition(&cb->cond, &cb->mutexP->mutex);
    cb->mutexP->owner.store(pthread_self());
    return rc;
}

int pkTimedWaitCb(conditionBundle* cb, unsigned long ms) {
    if (!isOwner(cb->mutexP)) {
        trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "Mutex not held on condition wait.\n");
        return -1;
    }
    // An event already posted returns at once without waiting. The flag is left set, as it is
    // after a wakeup, for the caller to clear.
    if (cb->posted != 0) return 0;
    int rc = psTimedWaitCondition(&cb->cond, &cb->mutexP->mutex, ms, &cb->posted);
    cb->mutexP->owner.store(pthread_self());
    return rc;
}

// An auto-reset event: it blocks until posted, then clears the flag before releasing the mutex, so
// the next wait blocks until another post.
int pkEventWait(conditionBundle* cb) {
    traceEnter(TR_EVENT, "pkEventWait()");
    int rc = pkAcquireMutex(cb->mutexP);
    if (rc != 0) {
        if (TR_THREAD) trPrintf(__FILE__, __LINE__, "mutexLock() failed, mutex = %lx, rc = %d\n",
                                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(cb->mutexP)), rc);
        return traceExit(TR_EVENT, "pkEventWait()", rc);
    }
    CFirstFailureRc firstRc(0);
    while (cb->posted == 0) {
        int waitRc = pkWaitCb(cb);
        firstRc = waitRc;
        if (waitRc != 0) break;
    }
    cb->posted = 0;
    firstRc = pkReleaseMutex(cb->mutexP);
    return traceExit(TR_EVENT, "pkEventWait()", firstRc);
}

int pkDeleteCb(conditionBundle* cb) {
    if (cb == nullptr) return 0;
    int mutexRc = pkDestroyMutex(cb->mutexP);
    cb->mutexP = nullptr;
    int condRc = psDestroyCondition(&cb->cond);
    return mutexRc | condRc;
}

// ---------------------------------------------------------------- portable layer: threads

int pkThreadCreate(thread_s* handle, ThreadStartFn routine, void* arg) {
    // The request uses a joinable attribute, so the thread must later be joined or released;
    // psThreadCreate sets detachState to 0 for it.
    pthread_attr_t attr;
    int detachState = 1;
    ThreadCreate req;
    req.threadIdP = &handle->tid;
    req.attrP = &attr;
    req.startRoutine = routine;
    req.detachStateP = &detachState;
    req.handleP = handle;
    req.argP = arg;
    int rc = psThreadSetAttr(&req);
    if (rc != 0) return traceExit(TR_THREAD, "pkThreadCreate()", rc);
    rc = psThreadCreate(&req);
    // The attribute is destroyed once the thread exists; pthread_create does not need it
    // afterwards.
    pthread_attr_destroy(&attr);
    return traceExit(TR_THREAD, "pkThreadCreate()", rc);
}

// Joins the handles in order and stops at the first failure, so the handles after it stay
// unjoined.
int psThreadWaitForThreads(thread_s* handles, unsigned count) {
    traceEnter(TR_THREAD, "psThreadWaitForThreads()");
    if (TR_THREAD) trPrintf(__FILE__, __LINE__, "Waiting for %u thread(s).\n", count);
    for (unsigned handleIdx = 0; handleIdx < count; ++handleIdx) {
        if (joinHandle(&handles[handleIdx]) != 0) return traceExit(TR_THREAD, "psThreadWaitForThreads()", RC_INTERNAL_ERROR);
    }
    return traceExit(TR_THREAD, "psThreadWaitForThreads()", 0);
}

int psThreadWaitForAnyThread(thread_s* handles, int* indexP, unsigned count) {
    (void)count;
    traceEnter(TR_THREAD, "psThreadWaitForAnyThread()");
    // Only the first handle is joined, and the index returned is always 0.
    int rc = joinHandle(&handles[0]);
    if (indexP != nullptr) *indexP = 0;
    return traceExit(TR_THREAD, "psThreadWaitForAnyThread()", rc);
}

// Detaches the thread behind a handle whose token is non-zero. ESRCH, meaning the thread is
// already gone, counts as success, and both cases clear the token. The status is left marked
// failed in every case.
int psThreadRelease(thread_s* handle) {
    traceEnter(TR_THREAD, "psThreadRelease()");
    int rc = 0;
    if (handle->token != 0) {
        int detachRc = pthread_detach(handle->tid);
        if (detachRc == 0 || detachRc == ESRCH) {
            if (TR_THREAD) {
                trPrintf(__FILE__, __LINE__, detachRc == 0 ? "Thread destroyed: %lx\n" : "Thread %lx was already detached\n",
                         handle->token);
            }
            handle->token = 0;
        } else {
            trLogDiagMsg(__FILE__, __LINE__, TR_GENERAL, "pthread_detach() failed, errno = %d, thread = %lx\n", detachRc,
                         static_cast<unsigned long>(handle->tid));
            rc = RC_INTERNAL_ERROR;
        }
    }
    handle->status = RC_INTERNAL_ERROR;
    return traceExit(TR_THREAD, "psThreadRelease()", rc);
}
