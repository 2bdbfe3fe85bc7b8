// Thread kit: POSIX thread, mutex and condition wrappers with the system's return codes
// (platform layer, ps names), and the owner-aware mutex, the auto-reset event and the
// joinable agent thread handle built on them (portable layer, pk names).
#pragma once

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstddef>

typedef void* (*ThreadStartFn)(void*);

struct thread_s;

// A thread-creation request; all fields zero after construction.
struct ThreadCreate {
    pthread_t* threadIdP = nullptr;       // out: the new thread's id
    pthread_attr_t* attrP = nullptr;      // attributes, or null for detached defaults
    ThreadStartFn startRoutine = nullptr;
    int* detachStateP = nullptr;          // out: set to 0 when attrP makes the thread joinable
    thread_s* handleP = nullptr;          // informational; not read by the creation
    void* argP = nullptr;                 // argument of the start routine
    size_t stackSize = 0;                 // bytes; 0 default; used only without attrP
};

// Handle of a joinable agent thread.
struct thread_s {
    unsigned long token = 0;  // non-zero: psThreadRelease detaches the thread
    pthread_t tid{};
    int status = 419;         // 419 until joined (and after release); else the exit value
};

// A recursive mutex that knows its owner; the nested operations keep a nesting count.
// Owner and count are written only by the holder and compared only with the caller's own id.
struct MutexDesc {
    pthread_mutex_t mutex;
    std::atomic<pthread_t> owner{0};  // 0 when no thread holds it through this layer
    int nestCount = 0;
};

// An event: posted flag, its mutex and a condition. pkEventWait resets it (auto-reset).
struct conditionBundle {
    int posted = 0;
    MutexDesc* mutexP = nullptr;
    pthread_cond_t cond;
};

// ---- platform layer ----
// Returns 0 or the creation error; 109 for a null request. Without attributes the thread is
// detached; with attributes the detach-state out is set to 0 when they make it joinable.
int psThreadCreate(ThreadCreate* req);
// As psThreadCreate, routing the start routine through a small heap record that the new
// thread releases first; -1 when that record cannot be allocated; 109 for a null request.
int psAPIthreadCreate(ThreadCreate* req, const char* threadName);
// Initialises req->attrP and makes it joinable; 0 or the POSIX error.
int psThreadSetAttr(ThreadCreate* req);
// 0 or the POSIX error; 109 for a null attribute object.
int psSetThreadStackSize(pthread_attr_t* attrP, size_t size);
void psCheckStackSize(pthread_attr_t* attrP);
int psThread_attr_getdetachstate(const pthread_attr_t* attrP, int* stateP);
pthread_t psThreadSelf(void);
int psThreadEqual(pthread_t a, pthread_t b);
void psThreadYield(void);
int psThreadHandleSelf(void* out);
// mode != 0: multi-threaded, records the caller as main thread and the process id;
// mode 0: single-threaded (mutex primitives do nothing). Returns 0.
int psSetThreadMode(int mode);
bool psIsMainThread(void);
pthread_t psGetMainThreadId(void);
pid_t psGetMainPID(void);
void psThreadExit(void* exitValue, int ignored);
// Sleeps ms milliseconds (timed select); accounted as "Sleep".
void psThreadDelay(unsigned long ms);
// Sends SIGUSR1 to the thread; the send result.
int psThreadKill(pthread_t tid, int ignored);

// Mutex primitives. All return 0 without doing anything in single-threaded mode, and lock,
// try, unlock and destroy also once shutdown has begun (getGlobalInSignal()).
int psMutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attrP, const char* ignored);
// With attributes: as given; without: a recursive mutex. 0 or the POSIX error.
int qrtMutexInit(pthread_mutex_t* m, const pthread_mutexattr_t* attrP);
// 0; 936 when the lock would deadlock; 102 for any other failure.
int psMutexLock(pthread_mutex_t* m, int ignored);
// 0 acquired; 932 held by another thread; -1 any other failure.
int psMutexTryLock(pthread_mutex_t* m);
int psMutexUnlock(pthread_mutex_t* m);
int psMutexDestroy(pthread_mutex_t* m);
void psDestroyAllMutex(void);

int psCreateCondition(pthread_cond_t* c);
int psSignalCondition(pthread_cond_t* c);
// Waits (EINTR repeats); 0 or 131.
int psWaitCondition(pthread_cond_t* c, pthread_mutex_t* m);
// Waits until *postedP is set or ms have passed: 0 posted, 964 expired, else the wait's error.
int psTimedWaitCondition(pthread_cond_t* c, pthread_mutex_t* m, unsigned long ms, int* postedP);
// Destroys, waking waiters while it is busy; 0 or the error; 0 at once during shutdown.
int psDestroyCondition(pthread_cond_t* c);

// Signals. psSetupSignals allocates two sigset_t (trap set, shutdown set; the shutdown set
// is blocked in the caller) and installs psTrapHandler for the trap signals; 0 or -1. The
// caller releases *setsP with free(). Before the first install one short thread of its own
// ends, so that the C library's thread end is loaded before the trap handler ends a thread.
int psSetupSignals(sigset_t** setsP);
// Shutdown thread body: waits for a shutdown signal of sets[1], then sets the shutdown flag.
// 0, or -1 when the wait fails.
int psWaitShutdown(sigset_t* sets);
void psTrapHandler(int sig);
// 1: sends SIGTERM to the recorded main process. Returns 0 (or the kill result).
int psSignalProcess(int what);
int psSignalShutdownEvent(void);
void psSignalUnload(void);
void psSignalInit(void);
int getGlobalInSignal(void);

// ---- portable layer ----
// New MutexDesc (owner 0, count 0) or null. Released by pkDestroyMutex.
MutexDesc* pkCreateMutex(void);
// -1 for null; else psMutexLock's result; on success the caller becomes owner.
int pkAcquireMutex(MutexDesc* m);
// Owner: count + 1 and 0. Else lock; on success count 1 and owner the caller.
int pkAcquireMutexNested(MutexDesc* m);
// 0 acquired (owner the caller); 932 busy; -1 other failure.
int pkTryMutex(MutexDesc* m);
int pkTryMutexNested(MutexDesc* m);
// Non-owner: 0 and nothing happens. Owner: owner 0 and unlock; the unlock result.
int pkReleaseMutex(MutexDesc* m);
// Non-owner: 0 and nothing happens. Owner: count - 1; at 0 owner 0 and unlock.
int pkReleaseMutexNested(MutexDesc* m);
bool pkDoIhaveMutex(MutexDesc* m);
// 0 for null; destroys the mutex, releases the record in every case; the destroy result.
int pkDestroyMutex(MutexDesc* m);
void pkDestroyAllMutex(void);

// 0; 1 when the condition cannot be created; -1 when the mutex cannot be created.
int pkInitCb(conditionBundle* cb, int ignored);
// Sets the flag under the mutex and wakes one waiter; the wake-up result or the lock failure.
int pkPostCb(conditionBundle* cb);
// Caller must hold cb's mutex (pkAcquireMutex), else -1. Waits until posted; leaves it set.
int pkWaitCb(conditionBundle* cb);
// As pkWaitCb but at most ms milliseconds: 0 posted, 964 expired.
int pkTimedWaitCb(conditionBundle* cb, unsigned long ms);
// Auto-reset event wait: waits until posted, then clears the flag. First failure or 0.
int pkEventWait(conditionBundle* cb);
// 0 for null; destroys mutex and condition; both results OR-ed.
int pkDeleteCb(conditionBundle* cb);

// Creates a joinable thread into handle->tid; 0 or the first failing step's error.
// The thread must be joined (psThreadWaitForThreads / psThreadWaitForAnyThread) or released.
int pkThreadCreate(thread_s* handle, ThreadStartFn routine, void* arg);
// Joins each handle in order; stops at the first failing join. 0 or 419.
int psThreadWaitForThreads(thread_s* handles, unsigned count);
// Joins handles[0] (count is not consulted) and sets *indexP to 0. 0 or 419.
int psThreadWaitForAnyThread(thread_s* handles, int* indexP, unsigned count);
// Detaches a handle with a non-zero token; status becomes 419. 0 or 419.
int psThreadRelease(thread_s* handle);
