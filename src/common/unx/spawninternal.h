// What the files that start, hold, signal and look at processes share, and no other file uses
// (pkspawn.cpp, heldprocess.cpp, signalasuser.cpp, proclook.cpp): the clone that makes a held
// child, the process-descriptor calls, the clock and the descriptor limit of their waits and
// closes, and the readers of /proc. Not a public header: include the one of the job instead.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/ut/bounded.h"

class ChildHandle;

// Hands a handle made by a start to a ChildHandle (fd -1: held by its number, and its start
// time, read now).
struct ChildHandleAccess {
    static void hold(ChildHandle* child, int fd, pid_t pid);
};

namespace spawninternal {

inline long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long a wait for a child held by its number sleeps between its looks at most: a wait by
// number cannot sleep until the end shows, as one on a handle does.
constexpr long long kByNumberPollMs = 20;

// The most descriptors a process may hold, for a child's close of every descriptor where the
// kernel has no close_range (at most 65536). Read before the fork: sysconf is no
// async-signal-safe call.
inline unsigned descriptorLimit() {
    const long openMax = sysconf(_SC_OPEN_MAX);
    return openMax > 0 && openMax < 65536 ? static_cast<unsigned>(openMax) : 65536;
}

// Closes the descriptors from first to last (both included) in a child: close_range when the
// kernel has it, else one close each up to the highest descriptor the process may hold
// (openMax, descriptorLimit()).
inline void closeRange(unsigned first, unsigned last, unsigned openMax) {
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    const unsigned end = std::min(last, openMax == 0 ? 0u : openMax - 1);
    for (unsigned fd = first; fd <= end && fd >= first; ++fd) close(static_cast<int>(fd));
}

// Holds SIGCHLD back from the calling thread while it lives (when asked to), then puts the mask
// back as it was: a handler of this process that takes children's ends cannot run on this thread
// between a look at a child and what is done upon it.
class ChildSignalHeld {
public:
    explicit ChildSignalHeld(bool hold = true) {
        if (!hold) return;
        sigset_t childSignal;
        sigemptyset(&childSignal);
        sigaddset(&childSignal, SIGCHLD);
        held_ = pthread_sigmask(SIG_BLOCK, &childSignal, &before_) == 0;
    }
    ~ChildSignalHeld() { release(); }
    ChildSignalHeld(const ChildSignalHeld&) = delete;
    ChildSignalHeld& operator=(const ChildSignalHeld&) = delete;
    // Puts the mask back now (a no-op once done).
    void release() {
        if (held_) pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        held_ = false;
    }

private:
    sigset_t before_{};
    bool held_ = false;
};

// The process descriptor calls, through the system calls themselves (heldprocess.cpp): the C
// library's header for them does not declare them for C++ in every version.
int openProcess(pid_t pid);
int signalProcess(int pidfd, int sig);

// Makes a child as fork does (it returns 0 in the child, which runs on a copy of this process's
// memory) and, with the same call, its handle into *pidfd (close-on-exec): there is no moment at
// which the child exists and nothing holds it, so its number can never have passed to another
// process before it is held. Unlike fork, no handler registered for a fork runs: the child only
// settles itself and loads its program (or signals, the signaller). -1 with errno when no child
// was made. A kernel without process handles makes the child and leaves *pidfd as it was (-1).
// The child's end is told by exitSignal (0: by none; a wait then takes it only with __WCLONE or
// __WALL). In heldprocess.cpp.
pid_t cloneHeld(int* pidfd, int exitSignal = SIGCHLD);

// What /proc/<pid>/stat shows of a process: its state letter, its process group and session,
// its start time and, once it has ended, its wait status.
struct ProcessLook {
    char state = 0;
    pid_t group = 0;
    pid_t session = 0;
    unsigned long long startTime = 0;  // clock ticks after boot (field 22)
    bool exitShown = false;            // the exit code field is there (Linux 3.5 on)
    int exitCode = 0;                  // its wait status once it ended (field 52)
};

// The /proc entry of process pid: its number as text.
struct ProcEntry {
    explicit ProcEntry(pid_t pid) { utFormat(text, sizeof text, "%d", static_cast<int>(pid)); }
    char text[24];
};

// The readers of /proc (proclook.cpp). A look by number counts only for a caller that proves,
// after it, that the number is still its process's (a handle's present(), a child not reaped).
// What ProcessLook holds of the process named by its /proc entry (a number); false when it
// cannot be read (no such process, or no /proc).
bool lookAtProcess(const char* entry, ProcessLook* look);
// The real, effective, saved and file-system user of the process named by its /proc entry (the
// "Uid:" line of its status) into ids; false when they cannot be read.
bool userIdsOf(const char* entry, uid_t ids[4]);
// Whether the process that has the number pid now stands stopped (state T or t): 1 stopped;
// 0 not; -1 it cannot be looked at (no such process, or no /proc).
int processStopped(pid_t pid);
// The start time of the process that has the number pid now (clock ticks after boot); 0 when it
// cannot be read.
unsigned long long startTimeOf(pid_t pid);

}  // namespace spawninternal
