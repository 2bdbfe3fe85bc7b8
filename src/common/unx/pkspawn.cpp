// Child processes: fork, settle the child's session, descriptors and signals, load the program;
// the exit status tells a failed load.
#include "common/unx/pkspawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unx/capabilities.h"
#include "common/unx/childsettings.h"
#include "common/unx/ownvariables.h"
#include "common/unx/pathwalk.h"
#include "common/unx/pkstubs.h"
#include "common/unx/rootonly.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/shownname.h"

namespace {

// Everything the child does, settled before the fork: after it, in a process with threads, the
// child may only make async-signal-safe calls (no lock, no allocation).
struct ChildPlan {
    char* const* argv = nullptr;
    char* const* envp = nullptr;       // null: this process's environment
    // What the child keeps of the environment it was given, or of this process's (envp points
    // here once the start settled it); across the boundary also the settings it gives up.
    std::unique_ptr<char*[]> keptVariables;
    // A child of a process of root's: the entry "PATH=" with root's search path, which keptVariables
    // holds in place of the PATH it was given (rootonly.h).
    std::string rootsPath;
    bool shedSettings = false;
    SettingsToShed shed;
    // Across the boundary: the ambient and inheritable sets are cleared right before the load,
    // so that a starter that is not user id 0 passes no capability through it.
    bool clearInheritedCapabilities = false;
    // A plan that could not be settled: the child ends with this error at once.
    int planError = 0;
    int stdSources[3] = {-1, -1, -1};  // what becomes 0, 1, 2; -1: left as it is
    bool newSession = false;
    bool rootFolder = false;  // the working folder becomes "/", not the starter's
    bool allSignals = false;  // every signal's handling back to the default, not only the listed ones
    bool closeOthers = false;
    // With closeOthers, the descriptors that survive beyond 2, sorted: the kept ones (their
    // close-on-exec flag cleared), the load report's and the program's (which keep it).
    unsigned survivors[kSpawnMaxKeptFds + 2] = {};
    unsigned survivorCount = 0;
    unsigned openMax = 65536;
    int reportFd = -1;  // the load report's writing end: the error of a failed load
    int programFd = -1;  // the program's file (close-on-exec, above 2), loaded through it; -1: argv[0]
};

// The exit status of a load that failed with err.
int loadStatus(int err) { return err == ENOENT ? 104 : err == EACCES ? 106 : 115; }

// Says why argv0 could not be loaded on this process's standard error, with one write. A program
// given by its descriptor (programFd, -1: by its name) is there whatever the load says: its ENOENT
// is the interpreter it names.
void tellLoadFailure(const char* argv0, int err, int programFd) {
    char line[1280];
    int len;
    char interpreter[kProgramInterpreterSize];
    if (err == ENOENT && programFd >= 0 && pkProgramInterpreter(programFd, interpreter, sizeof interpreter))
        len = snprintf(line, sizeof line, "Interpreter '%s' of file '%s' not found.\n", ShownName(interpreter).text,
                       argv0);
    else if (err == ENOENT && programFd >= 0)
        len = snprintf(line, sizeof line, "Interpreter of file '%s' not found.\n", argv0);
    else if (err == ENOENT) len = snprintf(line, sizeof line, "File '%s' not found by execl().\n", argv0);
    else if (err == EACCES) len = snprintf(line, sizeof line, "Unable to access file '%s'.\n", argv0);
    else len = snprintf(line, sizeof line, "Unexpected error invoking program, errno = %d.\n", err);
    if (len <= 0) return;
    const size_t size = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
    const ssize_t written = write(STDERR_FILENO, line, size);
    (void)written;
}

// Closes the descriptors from first to last (both included) in the child: close_range when the
// kernel has it, else one close each up to the highest descriptor the process may hold.
void closeRange(unsigned first, unsigned last, unsigned openMax) {
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    const unsigned end = std::min(last, openMax == 0 ? 0u : openMax - 1);
    for (unsigned fd = first; fd <= end && fd >= first; ++fd) close(static_cast<int>(fd));
}

// Loads the program of the file that fd, the child's own close-on-exec copy, designates (never by
// a name); returns only when that fails (errno). A compiled program loads at the first try and
// does not hold fd. A script's interpreter is handed /dev/fd/<fd> to read the script from, which
// the kernel refuses with ENOENT, before anything of this process changes, while the load would
// close fd: then fd loses its close-on-exec flag and the same file is loaded once more, so that
// the interpreter reads the file checked. A second ENOENT is the interpreter's own (missing).
void loadFrom(int fd, char* const argv[], char* const envp[]) {
    (void)execveat(fd, "", argv, envp, AT_EMPTY_PATH);
    if (errno != ENOENT) return;
    if (fcntl(fd, F_SETFD, 0) != 0) {
        errno = ENOENT;
        return;
    }
    (void)execveat(fd, "", argv, envp, AT_EMPTY_PATH);
}

// In the child: reports err to the parent and ends with the status of a failed load.
[[noreturn]] void failChild(const ChildPlan& plan, int err) {
    if (plan.reportFd >= 0) {
        const ssize_t written = write(plan.reportFd, &err, sizeof err);
        (void)written;
    }
    _exit(loadStatus(err));
}

// The child's part: its session, its descriptors, default signal handling and an empty mask,
// then the program. Never returns.
[[noreturn]] void runChild(const ChildPlan& plan) {
    if (plan.planError != 0) failChild(plan, plan.planError);
    // A new session has no controlling terminal: nothing the child opens later ("/dev/tty")
    // reaches the terminal of its starter's session.
    if (plan.newSession) (void)setsid();
    // Nothing of the starter's folder by a relative name or through /proc/<pid>/cwd, also
    // before the program could make itself untraceable.
    if (plan.rootFolder && chdir("/") != 0) failChild(plan, errno);
    // None of the starter's settings that its user could not give itself: a real-time policy,
    // a negative nice or oom score (in /proc/self while the child may still write it), its umask.
    if (plan.shedSettings) {
        const int err = pkShedSettings(plan.shed, nullptr);
        if (err != 0) failChild(plan, err);
    }
    // Each source is copied above 2 first, so that placing one cannot overwrite another's.
    int copies[3] = {-1, -1, -1};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (plan.stdSources[fd] < 0) continue;
        copies[fd] = fcntl(plan.stdSources[fd], F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (copies[fd] < 0) failChild(plan, errno);
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if (copies[fd] >= 0 && dup2(copies[fd], fd) != fd) failChild(plan, errno);
    if (plan.closeOthers) {
        unsigned next = STDERR_FILENO + 1;
        for (unsigned survivorIdx = 0; survivorIdx < plan.survivorCount; ++survivorIdx) {
            const unsigned fd = plan.survivors[survivorIdx];
            if (fd >= next) {
                if (fd > next) closeRange(next, fd - 1, plan.openMax);
                next = fd + 1;
            }
            if (static_cast<int>(fd) != plan.reportFd && static_cast<int>(fd) != plan.programFd)
                (void)fcntl(static_cast<int>(fd), F_SETFD, 0);
        }
        closeRange(next, ~0u, plan.openMax);
    } else {
        for (const int copy : copies)
            if (copy >= 0) close(copy);
    }
    static const int kResetSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ, SIGTSTP, SIGABRT};
    for (int sig : kResetSignals) pkInstallSignalHandler(sig, SIG_DFL);
    if (plan.allSignals) {
        // Those the system keeps for itself refuse the change, as SIGKILL and SIGSTOP do.
        for (int sig = 1; sig < NSIG; ++sig)
            if (sig != SIGKILL && sig != SIGSTOP) (void)pkInstallSignalHandler(sig, SIG_DFL);
    }
    sigset_t empty;
    sigemptyset(&empty);
    pthread_sigmask(SIG_SETMASK, &empty, nullptr);

    if (plan.clearInheritedCapabilities) {
        const int err = pkClearInheritedCapabilities(nullptr);
        if (err != 0) failChild(plan, err);
    }
    if (plan.programFd >= 0) loadFrom(plan.programFd, plan.argv, plan.envp != nullptr ? plan.envp : environ);
    else if (plan.envp != nullptr) execve(plan.argv[0], plan.argv, plan.envp);
    else execv(plan.argv[0], plan.argv);
    failChild(plan, errno);
}

// Checks a list of descriptors to keep and sorts it into plan's survivors. False when it is too
// long or holds a negative descriptor.
bool planKept(ChildPlan* plan, const int* keepFds, unsigned keepCount) {
    if (keepCount > kSpawnMaxKeptFds || (keepCount > 0 && keepFds == nullptr)) return false;
    for (unsigned keepIdx = 0; keepIdx < keepCount; ++keepIdx) {
        if (keepFds[keepIdx] < 0) return false;
        plan->survivors[keepIdx] = static_cast<unsigned>(keepFds[keepIdx]);
    }
    plan->survivorCount = keepCount;
    plan->closeOthers = true;
    const long openMaxValue = sysconf(_SC_OPEN_MAX);
    plan->openMax = openMaxValue > 0 && openMaxValue < 65536 ? static_cast<unsigned>(openMaxValue) : 65536;
    return true;
}

// Settles, before the fork, the environment of a child across the boundary: the entries of
// the one it is given (plan->envp, null: this process's) that kKeptVariables names, and
// nothing else. Without room for them, the plan fails with ENOMEM.
void planKeptVariables(ChildPlan* plan) {
    char* const* given = plan->envp != nullptr ? plan->envp : environ;
    const size_t count = pkKeptVariables(given, nullptr, 0);
    plan->keptVariables.reset(new (std::nothrow) char*[count + 1]);
    if (!plan->keptVariables) {
        plan->planError = ENOMEM;
        return;
    }
    (void)pkKeptVariables(given, plan->keptVariables.get(), count + 1);
    plan->envp = plan->keptVariables.get();
}

// Settles, before the fork, the environment of a child given none (plan->envp null): this
// process's, without the variables it keeps to itself (ownvariables.h). Without room for it,
// the plan fails with ENOMEM.
void planInheritedVariables(ChildPlan* plan) {
    const size_t count = pkInheritedVariables(environ, nullptr, 0);
    plan->keptVariables.reset(new (std::nothrow) char*[count + 1]);
    if (!plan->keptVariables) {
        plan->planError = ENOMEM;
        return;
    }
    (void)pkInheritedVariables(environ, plan->keptVariables.get(), count + 1);
    plan->envp = plan->keptVariables.get();
}

// Settles, before the fork, the search path of a child of a process of root's (pkRunsAsRoot),
// which runs as root at least until it takes on a user: of the PATH of its environment
// (plan->envp, settled already) only the folders no user but root may change, or root's fixed
// ones (pkRootsSearchPath); one entry in place of every PATH entry it was given, or added where
// there was none. Without room for it, the plan fails with ENOMEM.
void planRootsPath(ChildPlan* plan) {
    size_t count = 0;
    const char* given = nullptr;
    for (char* const* entry = plan->envp; *entry != nullptr; ++entry) {
        if (strncmp(*entry, "PATH=", 5) != 0) ++count;
        else if (given == nullptr) given = *entry + 5;
    }
    plan->rootsPath = "PATH=" + pkRootsSearchPath(given);
    std::unique_ptr<char*[]> variables(new (std::nothrow) char*[count + 2]);
    if (!variables) {
        plan->planError = ENOMEM;
        return;
    }
    size_t placed = 0;
    for (char* const* entry = plan->envp; *entry != nullptr; ++entry)
        if (strncmp(*entry, "PATH=", 5) != 0) variables[placed++] = *entry;
    variables[placed++] = &plan->rootsPath[0];
    variables[placed] = nullptr;
    plan->keptVariables = std::move(variables);
    plan->envp = plan->keptVariables.get();
}

// Makes plan one that crosses the boundary: a session of its own, the folder "/", /dev/null
// (nullFd) for every standard descriptor it is not given (stdFds, null: none given), every
// signal's handling the default, no descriptor but those it is given, only the variables of
// kKeptVariables, none of this thread's settings that the child's user could not give itself
// (childsettings.h), and no capability passed on through the load (capabilities.h).
void planAcross(ChildPlan* plan, const int* stdFds, int nullFd) {
    plan->newSession = true;
    plan->rootFolder = true;
    plan->allSignals = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        plan->stdSources[fd] = stdFds != nullptr && stdFds[fd] >= 0 ? stdFds[fd] : nullFd;
    planKeptVariables(plan);
    plan->shedSettings = true;
    plan->shed = pkSettingsToShed();
    plan->clearInheritedCapabilities = true;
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

// The process descriptor calls, through the system calls themselves: the C library's header
// for them does not declare them for C++ in every version.
int openProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)); }
int signalProcess(int pidfd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U));
}

// Whether the kernel gives process handles and waits on them: a handle on this process opens
// (pidfd_open, Linux 5.3), and a wait on it is refused because it is no child of ours (ECHILD),
// not because the wait does not know such handles (EINVAL before Linux 5.4).
bool probeProcessHandles() {
    const int fd = openProcess(getpid());
    if (fd < 0) return false;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    const int waited = waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
    const int err = errno;
    close(fd);
    return waited != 0 && err == ECHILD;
}

}  // namespace

bool pkProcessHandlesGiven() {
    static const bool given = probeProcessHandles();
    return given;
}

// Hands a handle made by a start to a ChildHandle (fd -1: held by its number, and its start
// time, read now).
struct ChildHandleAccess {
    static void hold(ChildHandle* child, int fd, pid_t pid);
};

namespace {

// Makes the child as fork does (it returns 0 in the child, which runs on a copy of this
// process's memory) and, with the same call, its handle into *pidfd (close-on-exec): there is no
// moment at which the child exists and nothing holds it, so its number can never have passed
// to another process before it is held. Unlike fork, no handler registered for a fork runs: the
// child only settles itself and loads its program. -1 with errno when no child was made. A
// kernel without process handles makes the child and leaves *pidfd as it was (-1): clone3 is
// unknown to it, and clone ignores the flag. The child's end is told by exitSignal (0: by none;
// a wait then takes it only with __WCLONE or __WALL).
pid_t cloneHeld(int* pidfd, int exitSignal = SIGCHLD) {
    clone_args args;
    memset(&args, 0, sizeof args);
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<uintptr_t>(pidfd);
    args.exit_signal = static_cast<uint64_t>(exitSignal);
    long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid < 0 && errno == ENOSYS) {
        // Where a filter of system calls refuses clone3, the older call takes the same flag (the
        // handle comes back where the parent's thread id would).
        const unsigned long flags = CLONE_PIDFD | static_cast<unsigned long>(exitSignal);
#if defined(__s390__)
        pid = syscall(SYS_clone, nullptr, flags, pidfd, nullptr, nullptr);
#else
        pid = syscall(SYS_clone, flags, nullptr, pidfd, nullptr, nullptr);
#endif
    }
    return static_cast<pid_t>(pid);
}

// Makes the child and runs plan in it; waits until its program is loaded or could not be (the
// load report's end closes at the load, or brings the error). Returns the child's id, held by
// *held when given. A failed load: with reportLoad, -1 with errno the reason (the child reaped,
// nothing held); otherwise the child's id, the reason told on this process's standard error. -1
// with errno when no child was made.
pid_t startChild(ChildPlan* plan, bool reportLoad, ChildHandle* held) {
    // Held by its number, a child of a process whose children the system reaps could lose it the
    // moment it ends.
    if (held != nullptr && !pkProcessHandlesGiven() && pkChildrenReapedBySystem()) {
        errno = ENOSYS;
        return -1;
    }
    // Every child's environment is settled here, whatever road starts it: none takes what this
    // process keeps to itself.
    if (plan->envp == nullptr) planInheritedVariables(plan);
    // And none of root's children searches a folder another user may change for a program.
    if (plan->planError == 0 && pkRunsAsRoot()) planRootsPath(plan);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    plan->reportFd = report[1];
    if (plan->closeOthers) {
        plan->survivors[plan->survivorCount++] = static_cast<unsigned>(report[1]);
        std::sort(plan->survivors, plan->survivors + plan->survivorCount);
    }
    int pidfd = -1;
    // Held by its number, the child is told from a later holder of that number by its start time:
    // read before a handler of this thread could take its end (the child empties its signal mask
    // before its program loads).
    ChildSignalHeld childEndsHeld(!pkProcessHandlesGiven());
    const pid_t pid = cloneHeld(&pidfd);
    if (pid == 0) runChild(*plan);
    const int forkErr = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = forkErr;
        return -1;
    }
    ChildHandle child;
    const bool holdNow = pidfd >= 0 || !pkChildrenReapedBySystem();
    // Without a handle, by its number (and its start time): until its end is taken, it is the child's.
    if (holdNow) ChildHandleAccess::hold(&child, pidfd, pid);
    childEndsHeld.release();
    if (!holdNow && !child.adopt(pid) && held != nullptr) {
        // The kernel gives handles but this start got none (a filter of system calls took the
        // flag), and the child already ended and was reaped by the system.
        close(report[0]);
        errno = ECHILD;
        return -1;
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got == static_cast<ssize_t>(sizeof err) && !reportLoad) tellLoadFailure(plan->argv[0], err, plan->programFd);
    if (got != static_cast<ssize_t>(sizeof err) || !reportLoad) {
        if (held != nullptr) *held = std::move(child);
        return pid;
    }
    int status = 0;
    (void)child.reap(&status, -1);
    errno = err;
    return -1;
}

// Starts plan across the boundary (planAcross, with /dev/null for what stdFds does not give) as
// startChild does.
pid_t startAcross(ChildPlan* plan, const int* stdFds, bool reportLoad, ChildHandle* held) {
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) return -1;
    planAcross(plan, stdFds, nullFd);
    const pid_t pid = startChild(plan, reportLoad, held);
    const int err = errno;
    close(nullFd);
    errno = err;
    return pid;
}

// Starts plan, across the boundary when this process took on a user (stdFds none given).
pid_t startFromThisProcess(ChildPlan* plan, ChildHandle* held) {
    if (!pkTookOnUser()) return startChild(plan, false, held);
    if (!plan->closeOthers) (void)planKept(plan, nullptr, 0);
    return startAcross(plan, nullptr, false, held);
}

}  // namespace

namespace {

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

// Reads what ProcessLook holds of the process named by its /proc entry (a number); false when
// it cannot be read (no such process, or no /proc).
bool lookAtProcess(const char* entry, ProcessLook* look) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/stat", entry);
    // The pid, the name (at most 16 characters) and 50 numbers.
    char line[1024];
    if (pkReadProcFile(path, line, sizeof line) <= 0) return false;
    long long fields[50];  // fields 3 (the state) to 52 (the exit code)
    const size_t shown = pkStatFields(line, fields, 50);
    *look = ProcessLook();
    if (shown < 3 || fields[0] == 0) return false;
    look->state = static_cast<char>(fields[0]);
    look->group = static_cast<pid_t>(fields[2]);
    if (shown > 3) look->session = static_cast<pid_t>(fields[3]);
    if (shown > 19) look->startTime = static_cast<unsigned long long>(fields[19]);
    look->exitShown = shown == 50;
    if (look->exitShown) look->exitCode = static_cast<int>(fields[49]);
    return true;
}

// Reads the real, effective, saved and file-system user of the process named by its /proc entry
// (the "Uid:" line of its status) into ids; false when they cannot be read.
bool userIdsOf(const char* entry, uid_t ids[4]) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/status", entry);
    char text[2048];
    if (pkReadProcFile(path, text, sizeof text) <= 0) return false;
    const char* line = strstr(text, "\nUid:");
    unsigned long read[4] = {};
    if (line == nullptr || sscanf(line + 5, " %lu %lu %lu %lu", &read[0], &read[1], &read[2], &read[3]) != 4)
        return false;
    for (int idx = 0; idx < 4; ++idx) ids[idx] = static_cast<uid_t>(read[idx]);
    return true;
}

// Reads the effective user of the process named by its /proc entry (the second number of the
// "Uid:" line of its status); false when it cannot be read.
bool effectiveUserOf(const char* entry, uid_t* uid) {
    uid_t ids[4] = {};
    if (!userIdsOf(entry, ids)) return false;
    *uid = ids[1];
    return true;
}

// Whether a /proc entry's name is a process's number.
bool isProcessEntry(const char* name) { return name[0] >= '1' && name[0] <= '9'; }

// Stopped by a signal (T) or held by a tracer (t).
bool isStoppedState(char state) { return state == 'T' || state == 't'; }

// Whether the process that has the number pid now stands stopped (isStoppedState): 1 stopped;
// 0 not; -1 it cannot be looked at (no such process, or no /proc). A look by number, so only a
// handle's look (which checks after it that the number is still its process's) uses it.
int processStopped(pid_t pid) {
    if (pid <= 0) return -1;
    ProcessLook look;
    if (!lookAtProcess(ProcEntry(pid).text, &look)) return -1;
    return isStoppedState(look.state) ? 1 : 0;
}

// The start time of the process that has the number pid now (clock ticks after boot); 0 when it
// cannot be read. A look by number, counted only by a caller that proves the process the same.
unsigned long long startTimeOf(pid_t pid) {
    ProcessLook look;
    return lookAtProcess(ProcEntry(pid).text, &look) ? look.startTime : 0;
}

}  // namespace

void ChildHandleAccess::hold(ChildHandle* child, int fd, pid_t pid) {
    child->release();
    child->fd_ = fd;
    child->pid_ = pid;
    child->startTime_ = fd < 0 ? startTimeOf(pid) : 0;
}

bool pkChildrenReapedBySystem() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (sigaction(SIGCHLD, nullptr, &action) != 0) return false;
    return action.sa_handler == SIG_IGN || (action.sa_flags & SA_NOCLDWAIT) != 0;
}

namespace {

// The wait status (as waitpid gives it) of an end that waitid reported.
int waitStatusOf(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status & 0xff, 0);
    return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
}

long long monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// How long a wait for a child held by its number sleeps between its looks at most: a wait by
// number cannot sleep until the end shows, as one on a handle does.
constexpr long long kByNumberPollMs = 20;

}  // namespace

HeldProcess::HeldProcess(HeldProcess&& other) noexcept : fd_(other.fd_), pid_(other.pid_) {
    other.fd_ = -1;
    other.pid_ = 0;
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
    if (this != &other) {
        forget();
        fd_ = other.fd_;
        pid_ = other.pid_;
        other.fd_ = -1;
        other.pid_ = 0;
    }
    return *this;
}

void HeldProcess::forget() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pid_ = 0;
}

bool ChildHandle::adopt(pid_t pid) {
    release();
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (!pkProcessHandlesGiven()) {
        if (pkChildrenReapedBySystem()) {
            errno = ENOSYS;
            return false;
        }
        // By its number: only an unwaited child of this process shows to a wait on it, and then
        // the number stays its own until its end is taken; its start time tells it from a later
        // child that takes the number once another wait took its end.
        const ChildSignalHeld childEndsHeld;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            errno = ECHILD;
            return false;
        }
        pid_ = pid;
        startTime_ = startTimeOf(pid);
        return true;
    }
    const int fd = openProcess(pid);
    if (fd < 0) return false;
    // Only a child of this process shows to its waits: a process that took the number of one
    // that ended and was reaped meanwhile is refused.
    if (waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        close(fd);
        errno = ECHILD;
        return false;
    }
    fd_ = fd;
    pid_ = pid;
    return true;
}

bool ChildHandle::numberStillItsOwn() const {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // An unreaped child of this process has the number; it is the child when it started then.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return startTime_ != 0 && startTimeOf(pid_) == startTime_;
}

int ChildHandle::waitOnChild(siginfo_t* info, int options) const {
    memset(info, 0, sizeof *info);
    if (fd_ >= 0) return waitid(P_PIDFD, static_cast<id_t>(fd_), info, options);
    // By its number: the check and the wait with no handler of this thread between them.
    const ChildSignalHeld childEndsHeld;
    if (!numberStillItsOwn()) {
        errno = ECHILD;
        return -1;
    }
    return waitid(P_PID, static_cast<id_t>(pid_), info, options);
}

ChildState ChildHandle::state() const {
    if (!held()) return ChildState::kNone;
    for (;;) {
        siginfo_t info;
        if (waitOnChild(&info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid != 0 ? ChildState::kEnded : ChildState::kRuns;
        // ECHILD: no end is left to take. Whatever else the wait says, the number is not counted on.
        if (errno != EINTR) return ChildState::kReaped;
    }
}

bool ChildHandle::endStatus(int* status) const {
    if (!held()) return false;
    for (;;) {
        siginfo_t info;
        if (waitOnChild(&info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == 0) return false;
            *status = waitStatusOf(info);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

bool ChildHandle::stopped() const {
    if (!held()) return false;
    const int look = processStopped(pid_);
    if (state() == ChildState::kReaped) return false;
    if (look >= 0) return look == 1;
    siginfo_t info;
    return waitOnChild(&info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

ChildKill ChildHandle::endGroup(uid_t as) { return pkEndHeld(as, this, nullptr, 0, nullptr, nullptr); }

ChildState ChildHandle::awaitEnd(int waitMs) const {
    const long long deadline = waitMs < 0 ? 0 : monotonicMs() + waitMs;
    bool endShown = false;
    long long nap = 1;
    for (;;) {
        const ChildState now = state();
        if (now != ChildState::kRuns) return now;
        const long long left = waitMs < 0 ? -1 : deadline - monotonicMs();
        if (waitMs >= 0 && left <= 0) return now;
        if (fd_ < 0) {
            // By its number: looks that grow apart, up to kByNumberPollMs.
            const long long sleepMs = left >= 0 && left < nap ? left : nap;
            usleep(static_cast<useconds_t>(sleepMs * 1000));
            nap = std::min(nap * 2, kByNumberPollMs);
            continue;
        }
        if (endShown) {
            // Its end shows on the handle but not to this process's wait: a tracer holds it.
            usleep(1000);
            continue;
        }
        pollfd entry{fd_, POLLIN, 0};
        endShown = poll(&entry, 1, left > INT32_MAX ? INT32_MAX : static_cast<int>(left)) > 0;
    }
}

int ChildHandle::reap(int* status, int waitMs) {
    const ChildState shown = awaitEnd(waitMs);
    if (shown == ChildState::kRuns) return 0;
    if (shown == ChildState::kEnded) {
        // By its number, the end taken is the child's: no handler of this thread takes it and
        // leaves the number to another child between the look and the wait that takes it.
        const ChildSignalHeld childEndsHeld(fd_ < 0);
        for (;;) {
            siginfo_t info;
            const int waited = waitOnChild(&info, WEXITED | WNOHANG);
            if (waited == 0 && info.si_pid != 0) {
                *status = waitStatusOf(info);
                release();
                return 1;
            }
            if (waited != 0 && errno == EINTR) continue;
            break;
        }
    }
    release();
    return -1;
}

bool ProcessHandle::open(pid_t pid, uid_t user) {
    release();
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    const int fd = openProcess(pid);
    if (fd < 0) return false;
    fd_ = fd;
    pid_ = pid;
    user_ = user;
    return true;
}

bool ProcessHandle::present() const {
    // A signal of 0 reaches a process that still holds its number, also one that ended and waits
    // for its parent to take its end, and none once it is gone.
    return fd_ >= 0 && signalProcess(fd_, 0) == 0;
}

bool ProcessHandle::stopped() const {
    if (fd_ < 0) return false;
    const int look = processStopped(pid_);
    return look == 1 && present();
}

namespace {

// What the kernel tells of a process through its handle (Linux 6.13 on), as its interface lays
// it out: the first version of the record, whose last field is the wait status of a process whose
// end was taken (Linux 6.15 on, where the mask then holds kHandleInfoExit).
struct HandleInfo {
    uint64_t mask;
    uint64_t cgroupId;
    uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    int32_t exitCode;
};
static_assert(sizeof(HandleInfo) == 64, "the first version of the kernel's record is 64 bytes");
constexpr uint64_t kHandleInfoExit = 1u << 3;
constexpr unsigned long kHandleGetInfo = _IOWR(0xFF, 11, HandleInfo);

// The wait status of the process of handle fd once its end was taken, as the kernel keeps it for
// its handles; false where it does not (the end not taken yet, or an older kernel).
bool endKeptForHandle(int fd, int* status) {
    HandleInfo info;
    memset(&info, 0, sizeof info);
    info.mask = kHandleInfoExit;
    if (ioctl(fd, kHandleGetInfo, &info) != 0 || (info.mask & kHandleInfoExit) == 0) return false;
    *status = info.exitCode;
    return true;
}

}  // namespace

ProcessEnd ProcessHandle::end(int* status) const {
    if (fd_ < 0) return ProcessEnd::kRuns;
    // The handle shows ready once the whole process has ended (a main thread that ended alone
    // does not count).
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) return ProcessEnd::kRuns;
    if (endKeptForHandle(fd_, status)) return ProcessEnd::kEnded;
    // Not taken yet: /proc shows it, while it is still present after the look.
    ProcessLook look;
    if (lookAtProcess(ProcEntry(pid_).text, &look) && look.exitShown && present()) {
        *status = look.exitCode;
        return ProcessEnd::kEnded;
    }
    // Its end may have been taken between the two looks.
    return endKeptForHandle(fd_, status) ? ProcessEnd::kEnded : ProcessEnd::kEndNotSeen;
}

ProcessKill ProcessHandle::kill(uid_t* otherUser) {
    ProcessKill killed = ProcessKill::kGone;
    uid_t other = 0;
    (void)pkEndHeld(user_, nullptr, this, 1, &killed, &other);
    if (killed == ProcessKill::kOtherUser && otherUser != nullptr) *otherUser = other;
    return killed;
}

namespace {

// The calls that change the ids of the calling thread alone, as the kernel takes them (the C
// library's wrappers would also change them in the process's other threads, which a child made
// by clone does not have): the 32-bit forms where the machine has both.
#if defined(SYS_setresuid32)
constexpr long kSysGetresuid = SYS_getresuid32;
constexpr long kSysSetresuid = SYS_setresuid32;
constexpr long kSysGetgroups = SYS_getgroups32;
constexpr long kSysSetgroups = SYS_setgroups32;
#else
constexpr long kSysGetresuid = SYS_getresuid;
constexpr long kSysSetresuid = SYS_setresuid;
constexpr long kSysGetgroups = SYS_getgroups;
constexpr long kSysSetgroups = SYS_setgroups;
#endif

std::atomic<SignallerStop> gStopSignallers{SignallerStop::kNone};

// Everything a signaller does, settled before it is made: it is a copy of a process that may have
// threads, and makes only system calls.
struct SignallerPlan {
    uid_t uid = 0;
    int sig = 0;
    const SignalTarget* targets = nullptr;
    size_t count = 0;
    int reportFd = -1;
    // The descriptors it keeps (its report's and the targets' process descriptors), sorted.
    unsigned kept[kSignalTargetsMax + 1] = {};
    unsigned keptCount = 0;
    unsigned openMax = 65536;
    SignallerStop stopAt = SignallerStop::kNone;  // pkStopSignallersForTest
};

// In the signaller: takes on plan.uid with nothing of root's power left (pkSignalAsUser says
// what); 0 or the error of the step that failed.
int becomeSignallingUser(const SignallerPlan& plan) {
    // It holds a copy of its starter's memory: kept from being traced or dumped, before and after
    // the change of ids (which sets the system's choice for set-user-id programs).
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
    const int securebits = pkClearSecurebits(nullptr);
    if (securebits != 0) return securebits;
    const long groups = syscall(kSysGetgroups, 0, nullptr);
    if (groups < 0) return errno;
    if (groups > 0 && syscall(kSysSetgroups, 0, nullptr) != 0) return errno;
    uid_t real = 0, effective = 0, saved = 0;
    if (syscall(kSysGetresuid, &real, &effective, &saved) != 0) return errno;
    if ((real != plan.uid || effective != plan.uid || saved != plan.uid) &&
        syscall(kSysSetresuid, plan.uid, plan.uid, plan.uid) != 0)
        return errno;
    const int capabilities = pkDropCapabilities(nullptr);
    if (capabilities != 0) return capabilities;
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
    if (syscall(kSysGetresuid, &real, &effective, &saved) != 0) return errno;
    return real == plan.uid && effective == plan.uid && saved == plan.uid ? 0 : EPERM;
}

// The signaller's part: never returns.
[[noreturn]] void runSignaller(const SignallerPlan& plan) {
    // No handler of its starter's runs in it, whatever the user sends it (the kernel lets none hold
    // back SIGKILL or SIGSTOP); the C library's own signals are held back too.
    const uint64_t everySignal = ~static_cast<uint64_t>(0);
    (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &everySignal, nullptr, sizeof everySignal);
    unsigned next = 0;
    for (unsigned keptIdx = 0; keptIdx < plan.keptCount; ++keptIdx) {
        const unsigned fd = plan.kept[keptIdx];
        if (fd > next) closeRange(next, fd - 1, plan.openMax);
        next = fd + 1;
    }
    closeRange(next, ~0u, plan.openMax);
    const int err = becomeSignallingUser(plan);
    // A test's stop points, where its user could stop it as well.
    const auto stopAt = [&plan, err](SignallerStop where) {
        if (err == 0 && plan.stopAt == where) (void)kill(getpid(), SIGSTOP);
    };
    stopAt(SignallerStop::kAfterTakeOn);
    int results[kSignalTargetsMax];
    for (size_t targetIdx = 0; targetIdx < plan.count; ++targetIdx) {
        const SignalTarget& target = plan.targets[targetIdx];
        if (err != 0) {
            results[targetIdx] = err;
            continue;
        }
        const int sent = target.pidfd >= 0 ? signalProcess(target.pidfd, plan.sig) : kill(target.pid, plan.sig);
        results[targetIdx] = sent == 0 ? 0 : errno;
    }
    stopAt(SignallerStop::kAfterSignals);
    const ssize_t written = write(plan.reportFd, results, plan.count * sizeof results[0]);
    stopAt(SignallerStop::kAfterReport);
    _exit(written == static_cast<ssize_t>(plan.count * sizeof results[0]) ? 0 : 1);
}

// Whether target names something a signaller may signal: a process descriptor, or a number that
// is one process or one group (never 0, -1, nor a group whose number cannot be negated).
bool validTarget(const SignalTarget& target) {
    if (target.pidfd >= 0) return true;
    return target.pid > 0 || (target.pid < -1 && target.pid != std::numeric_limits<pid_t>::min());
}

// Reads the signaller's report (size bytes) from fd into report by deadlineMs (monotonic); how
// many bytes came (fewer: its end came first, or the deadline passed).
size_t readReport(int fd, char* report, size_t size, long long deadlineMs) {
    size_t got = 0;
    while (got < size) {
        const long long left = deadlineMs - monotonicMs();
        if (left <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t chunk = read(fd, report + got, size - got);
        if (chunk < 0 && errno == EINTR) continue;
        if (chunk <= 0) break;
        got += static_cast<size_t>(chunk);
    }
    return got;
}

// Every target's result err; returns err.
int allFailed(SignalTarget* targets, size_t count, int err) {
    for (size_t targetIdx = 0; targetIdx < count && targets != nullptr; ++targetIdx) targets[targetIdx].result = err;
    return err;
}

// A signaller as this process holds it: its process handle, else (-1) its number.
struct HeldSignaller {
    int fd = -1;
    pid_t pid = 0;
};

// Whether the signaller's end is taken now, without waiting: true once it is (or once there is
// none left to take: a wait of this process with __WALL took it), its handle then closed.
bool signallerReaped(const HeldSignaller& held) {
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        // It ends with no signal: only a wait with __WCLONE (or __WALL) sees it.
        const int waited = held.fd >= 0
                               ? waitid(P_PIDFD, static_cast<id_t>(held.fd), &info, WEXITED | __WCLONE | WNOHANG)
                               : waitid(P_PID, static_cast<id_t>(held.pid), &info, WEXITED | __WCLONE | WNOHANG);
        if (waited != 0 && errno == EINTR) continue;
        if (waited == 0 && info.si_pid == 0) return false;
        if (held.fd >= 0) close(held.fd);
        return true;
    }
}

// Signallers ended by SIGKILL whose end did not show within kSignallerReapMs (a killed signaller,
// which nobody can trace, ends at once; this is for a kernel slow to end it), held until a later
// call takes their ends without waiting. A table full of them lets the next one go (its handle
// closed, its end never taken) rather than hold a call.
constexpr size_t kSignallersHeldMax = 64;
std::mutex gHeldSignallersMutex;
HeldSignaller gHeldSignallers[kSignallersHeldMax];
size_t gHeldSignallerCount = 0;

// Takes the ends that show of the signallers held; how many are still held. The caller holds
// gHeldSignallersMutex.
size_t reapHeldSignallersLocked() {
    for (size_t heldIdx = 0; heldIdx < gHeldSignallerCount;) {
        if (!signallerReaped(gHeldSignallers[heldIdx])) {
            ++heldIdx;
            continue;
        }
        gHeldSignallers[heldIdx] = gHeldSignallers[--gHeldSignallerCount];
        gHeldSignallers[gHeldSignallerCount] = HeldSignaller();
    }
    return gHeldSignallerCount;
}

// Ends the signaller with SIGKILL, as root, through its handle, or by its number while that is
// still this process's unreaped child (nothing else waits for it but a wait with __WALL, which no
// handler of this thread makes between the look and the signal), and takes its end within
// kSignallerReapMs; one whose end does not show by then is held for a later call. Called once
// its report was read (whole or not): its user may stop it at any step, also after its report,
// and nothing it does then may hold this call. Its handle is closed or held.
void endSignaller(const HeldSignaller& held) {
    if (held.fd >= 0) {
        (void)signalProcess(held.fd, SIGKILL);
    } else {
        const ChildSignalHeld childEndsHeld;
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, static_cast<id_t>(held.pid), &info, WEXITED | __WCLONE | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == 0)
            (void)kill(held.pid, SIGKILL);
    }
    const long long deadline = monotonicMs() + kSignallerReapMs;
    long long nap = 1;
    bool endShown = false;
    for (;;) {
        if (signallerReaped(held)) return;
        const long long left = deadline - monotonicMs();
        if (left <= 0) break;
        if (held.fd >= 0 && !endShown) {
            // Its handle shows ready once it has ended.
            pollfd entry{held.fd, POLLIN, 0};
            endShown = poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT32_MAX))) > 0;
            continue;
        }
        // By its number, or ready on its handle while its end is not there to take yet: looks that
        // grow apart, as a wait for a child held by its number.
        usleep(static_cast<useconds_t>(std::min(nap, left) * 1000));
        nap = std::min(nap * 2, kByNumberPollMs);
    }
    const std::lock_guard<std::mutex> hold(gHeldSignallersMutex);
    if (reapHeldSignallersLocked() < kSignallersHeldMax) {
        gHeldSignallers[gHeldSignallerCount++] = held;
        return;
    }
    if (held.fd >= 0) close(held.fd);
}

}  // namespace

size_t pkReapEndedSignallers() {
    const std::lock_guard<std::mutex> hold(gHeldSignallersMutex);
    return reapHeldSignallersLocked();
}

void pkStopSignallersForTest(SignallerStop where) { gStopSignallers = where; }

int pkSignalAsUser(uid_t uid, int sig, SignalTarget* targets, size_t count) {
    (void)pkReapEndedSignallers();
    if (count == 0) return 0;
    if (targets == nullptr || count > kSignalTargetsMax || uid == 0 || uid == kOwnRights || sig < 0 || sig >= NSIG)
        return allFailed(targets, count > kSignalTargetsMax ? 0 : count, EINVAL);
    for (size_t targetIdx = 0; targetIdx < count; ++targetIdx)
        if (!validTarget(targets[targetIdx])) return allFailed(targets, count, EINVAL);
    SignallerPlan plan;
    plan.uid = uid;
    plan.sig = sig;
    plan.targets = targets;
    plan.count = count;
    plan.stopAt = gStopSignallers;
    const long openMaxValue = sysconf(_SC_OPEN_MAX);
    plan.openMax = openMaxValue > 0 && openMaxValue < 65536 ? static_cast<unsigned>(openMaxValue) : 65536;
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return allFailed(targets, count, errno);
    plan.reportFd = report[1];
    plan.kept[plan.keptCount++] = static_cast<unsigned>(report[1]);
    for (size_t targetIdx = 0; targetIdx < count; ++targetIdx)
        if (targets[targetIdx].pidfd >= 0) plan.kept[plan.keptCount++] = static_cast<unsigned>(targets[targetIdx].pidfd);
    std::sort(plan.kept, plan.kept + plan.keptCount);
    plan.keptCount = static_cast<unsigned>(std::unique(plan.kept, plan.kept + plan.keptCount) - plan.kept);
    int handle = -1;
    const pid_t pid = cloneHeld(&handle, 0);
    if (pid == 0) runSignaller(plan);
    const int cloneErr = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return allFailed(targets, count, cloneErr);
    }
    int results[kSignalTargetsMax] = {};
    const size_t size = count * sizeof results[0];
    const size_t got =
        readReport(report[0], reinterpret_cast<char*>(results), size, monotonicMs() + kSignallerDeadlineMs);
    int err = 0;
    if (got < size) {
        // Overran (the user may stop it), or ended without its report (the user may kill it).
        pollfd entry{report[0], POLLIN, 0};
        err = poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0 ? ECANCELED : ETIMEDOUT;
    }
    close(report[0]);
    HeldSignaller held;
    held.fd = handle;
    held.pid = pid;
    endSignaller(held);
    if (err != 0) return allFailed(targets, count, err);
    for (size_t targetIdx = 0; targetIdx < count; ++targetIdx) targets[targetIdx].result = results[targetIdx];
    return 0;
}

// What ends held processes: ChildHandle::endGroup, ProcessHandle::kill and pkEndHeld.
struct HeldSignals {
    // Whether a signal meant to go with the rights of as is sent through a signaller: as is a user
    // other than root, and this process holds root's power (else its own rights are the user's,
    // or no more).
    static bool throughSignaller(uid_t as) { return as != kOwnRights && as != 0 && pkRunsAsRoot(); }

    // endGroup with this process's own rights.
    static ChildKill endGroupOwnRights(ChildHandle* child) {
        if (!child->held()) return ChildKill::kNone;
        // No handler of this thread takes the child's end between the look and the signal.
        const ChildSignalHeld childEndsHeld;
        const ChildState now = child->state();
        if (now == ChildState::kReaped) return ChildKill::kNone;
        // The child is not reaped, and nothing but this process's own wait can take its end: its
        // group's number stays its own until then.
        if (!pkChildrenReapedBySystem() && (::kill(-child->pid_, SIGKILL) == 0 || errno == ESRCH))
            return ChildKill::kGroup;
        if (child->fd_ >= 0) {
            if (now == ChildState::kRuns) (void)signalProcess(child->fd_, SIGKILL);
            return ChildKill::kChildAlone;
        }
        // By its number only while nothing but this process's wait can free it.
        if (pkChildrenReapedBySystem()) return ChildKill::kNone;
        if (now == ChildState::kRuns) (void)::kill(child->pid_, SIGKILL);
        return ChildKill::kChildAlone;
    }

    // A running child whose real user is root (read through /proc, counted while it is not reaped
    // after the read) signalled alone by this process, through its handle or, by its number, while
    // that is surely its own; whether it was.
    static bool endIfRoots(ChildHandle* child) {
        uid_t ids[4] = {};
        if (!userIdsOf(ProcEntry(child->pid_).text, ids) || ids[0] != 0 || child->state() != ChildState::kRuns)
            return false;
        if (child->fd_ >= 0) return signalProcess(child->fd_, SIGKILL) == 0;
        return !pkChildrenReapedBySystem() && child->numberStillItsOwn() && ::kill(child->pid_, SIGKILL) == 0;
    }

    // The first of a process's ids (effective, real, saved, file-system) that is not user's, into
    // *other; false when all are (ids as userIdsOf reads them).
    static bool otherUserIn(const uid_t ids[4], uid_t user, uid_t* other) {
        // The effective user first: the one a set-user-id program gives.
        for (const int idx : {1, 0, 2, 3}) {
            if (ids[idx] == user) continue;
            *other = ids[idx];
            return true;
        }
        return false;
    }

    // The look before a serving process is signalled: kSent where it is to be sent (it runs and
    // is still wholly its user's), else what kill returns, with *other for kOtherUser.
    static ProcessKill lookBeforeKill(const ProcessHandle& handle, uid_t* other) {
        int status = 0;
        if (handle.fd_ < 0 || handle.end(&status) != ProcessEnd::kRuns) return ProcessKill::kGone;
        uid_t ids[4] = {};
        const bool idsRead = userIdsOf(ProcEntry(handle.pid_).text, ids);
        // The ids read were the handle's process's only while it is still present after the read.
        if (!handle.present()) return ProcessKill::kGone;
        if (!idsRead) {
            *other = static_cast<uid_t>(-1);
            return ProcessKill::kOtherUser;
        }
        return otherUserIn(ids, handle.user_, other) ? ProcessKill::kOtherUser : ProcessKill::kSent;
    }

    // What a signal with the user's rights that ended with result made of a serving process.
    static ProcessKill afterSignal(const ProcessHandle& handle, int result, uid_t* other) {
        if (result == 0) return ProcessKill::kSent;
        if (result != EPERM) return ProcessKill::kGone;
        // Refused: it took on another user's ids since the look; what it shows now names it.
        uid_t ids[4] = {};
        if (!userIdsOf(ProcEntry(handle.pid_).text, ids) || !handle.present() || !otherUserIn(ids, handle.user_, other))
            *other = static_cast<uid_t>(-1);
        return ProcessKill::kOtherUser;
    }

    // ProcessHandle::kill with this process's own rights.
    static ProcessKill killOwnRights(ProcessHandle* handle, uid_t* other) {
        const ProcessKill looked = lookBeforeKill(*handle, other);
        if (looked != ProcessKill::kSent) return looked;
        return signalProcess(handle->fd_, SIGKILL) == 0 ? ProcessKill::kSent : ProcessKill::kGone;
    }

    static ChildKill end(uid_t as, ChildHandle* child, ProcessHandle* serving, size_t servingCount, ProcessKill* kills,
                         uid_t* otherUsers);
};

ChildKill HeldSignals::end(uid_t as, ChildHandle* child, ProcessHandle* serving, size_t servingCount,
                           ProcessKill* kills, uid_t* otherUsers) {
    if (!throughSignaller(as)) {
        const ChildKill reached = child != nullptr ? endGroupOwnRights(child) : ChildKill::kNone;
        for (size_t servingIdx = 0; servingIdx < servingCount; ++servingIdx)
            kills[servingIdx] = killOwnRights(&serving[servingIdx], &otherUsers[servingIdx]);
        return reached;
    }
    SignalTarget targets[kSignalTargetsMax];
    size_t count = 0;
    constexpr size_t kNoTarget = kSignalTargetsMax;
    // The child's part, as endGroupOwnRights, with no handler of this thread taking its end from
    // the look to the signal.
    const bool childHeld = child != nullptr && child->held();
    const ChildSignalHeld childEndsHeld(childHeld);
    ChildKill reached = ChildKill::kNone;
    size_t childTarget = kNoTarget;
    if (childHeld) {
        const ChildState now = child->state();
        // Root's own child (the switcher before it takes on the user) first: the user may not
        // signal it, and the sooner it is signalled, the less it can have become meanwhile.
        const bool rootsEnded = now == ChildState::kRuns && endIfRoots(child);
        if (now != ChildState::kReaped && !pkChildrenReapedBySystem()) {
            targets[count].pid = -child->pid_;
            childTarget = count++;
            reached = ChildKill::kGroup;
        } else if (now != ChildState::kReaped && child->fd_ >= 0) {
            if (now == ChildState::kRuns && !rootsEnded) {
                targets[count].pidfd = child->fd_;
                targets[count].pid = child->pid_;
                childTarget = count++;
            }
            reached = ChildKill::kChildAlone;
        }
    }
    // Each serving process held for as goes with them, while there is room; another on its own.
    size_t servingTargets[kSignalTargetsMax];
    for (size_t servingIdx = 0; servingIdx < servingCount; ++servingIdx) {
        ProcessHandle& handle = serving[servingIdx];
        const bool joins = handle.user_ == as && servingIdx < kSignalTargetsMax && count < kSignalTargetsMax;
        if (servingIdx < kSignalTargetsMax) servingTargets[servingIdx] = kNoTarget;
        if (!joins) {
            kills[servingIdx] = handle.kill(&otherUsers[servingIdx]);
            continue;
        }
        kills[servingIdx] = lookBeforeKill(handle, &otherUsers[servingIdx]);
        if (kills[servingIdx] != ProcessKill::kSent) continue;
        targets[count].pidfd = handle.fd_;
        targets[count].pid = handle.pid_;
        servingTargets[servingIdx] = count++;
    }
    const int err = pkSignalAsUser(as, SIGKILL, targets, count);
    for (size_t servingIdx = 0; servingIdx < servingCount && servingIdx < kSignalTargetsMax; ++servingIdx) {
        const size_t targetIdx = servingTargets[servingIdx];
        if (targetIdx == kNoTarget) continue;
        kills[servingIdx] = err != 0 ? ProcessKill::kFailed
                                     : afterSignal(serving[servingIdx], targets[targetIdx].result,
                                                   &otherUsers[servingIdx]);
    }
    if (childTarget != kNoTarget && err != 0) reached = ChildKill::kFailed;
    errno = err;
    return reached;
}

ChildKill pkEndHeld(uid_t as, ChildHandle* child, ProcessHandle* serving, size_t servingCount, ProcessKill* kills,
                    uid_t* otherUsers) {
    if (serving == nullptr || kills == nullptr || otherUsers == nullptr) servingCount = 0;
    return HeldSignals::end(as, child, serving, servingCount, kills, otherUsers);
}

namespace {

// Most processes looked at below a process where the holders of a socket are looked for first.
constexpr size_t kNearProcessesMax = 64;

// The reads a look for a socket's holders may make before its clock is looked at first, and
// between two looks at it: a look that stays small is never cut short by a pause of its thread.
constexpr size_t kHolderLookClockEvery = 256;

// The bound of one look through /proc (kHolderLookEntries, kHolderLookMilliseconds), or of a part
// of one (entries of its own, the look's end time): each read of /proc takes one entry first.
class LookBudget {
public:
    LookBudget() : LookBudget(kHolderLookEntries, monotonicMs() + kHolderLookMilliseconds) {}
    LookBudget(size_t entries, long long endMs) : entries_(entries), endMs_(endMs) {}
    // Takes one entry for a read: false once the bound is met, and from then on.
    bool take() {
        if (met_) return false;
        if (spent_ >= entries_ ||
            (spent_ > 0 && spent_ % kHolderLookClockEvery == 0 && monotonicMs() >= endMs_)) {
            met_ = true;
            return false;
        }
        ++spent_;
        return true;
    }
    bool met() const { return met_; }
    size_t spent() const { return spent_; }

private:
    size_t entries_;
    long long endMs_;
    size_t spent_ = 0;
    bool met_ = false;
};

// One look for a socket's holders: what it looks for, where it puts them, and its bound.
struct HolderSearch {
    HolderSearch(const char* lookedFor, uid_t user, ProcessHandle* into, size_t size)
        : target(lookedFor), uid(user), holders(into), room(size) {}
    const char* target;  // the descriptor's link text, "socket:[inode]"
    uid_t uid;
    ProcessHandle* holders;
    size_t room;
    size_t count = 0;
    LookBudget budget;
    bool done() const { return count >= room || budget.met(); }
};

// Whether the process named by its /proc entry holds a descriptor that names target (as its
// /proc/<pid>/fd entry reads, "socket:[123]"); false also when its descriptors cannot be read,
// or the bound is met before the descriptor is found (each link read takes an entry).
bool holdsDescriptorOf(const char* entry, const char* target, LookBudget* budget) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/fd", entry);
    if (!budget->take()) return false;
    DIR* fds = opendir(path);
    if (fds == nullptr) return false;
    bool found = false;
    while (!found) {
        const dirent* fd = readdir(fds);
        if (fd == nullptr) break;
        if (fd->d_name[0] < '0' || fd->d_name[0] > '9') continue;
        if (!budget->take()) break;
        char named[64];
        const ssize_t length = readlinkat(dirfd(fds), fd->d_name, named, sizeof named - 1);
        if (length <= 0) continue;
        named[length] = '\0';
        found = strcmp(named, target) == 0;
    }
    closedir(fds);
    return found;
}

// The user of the process named by entry, through one read that takes an entry of the bound.
bool boundedUserOf(const char* entry, uid_t* uid, LookBudget* budget) {
    return budget->take() && effectiveUserOf(entry, uid);
}

// The process numbered by entry (its /proc name) held into the search's next handle when it is of
// the search's user and holds a descriptor named its target: the handle is taken first, then
// the looks, and it is kept only while its process is still present after them, so the number
// looked at was the handle's process's throughout. The first look at its user only spares the
// closer look; it counts for nothing.
void holdIfHolder(const char* entry, HolderSearch* search) {
    uid_t owner = 0;
    if (!boundedUserOf(entry, &owner, &search->budget) || owner != search->uid) return;
    ProcessHandle handle;
    if (!handle.open(static_cast<pid_t>(atoi(entry)), search->uid)) return;
    if (!boundedUserOf(entry, &owner, &search->budget) || owner != search->uid ||
        !holdsDescriptorOf(entry, search->target, &search->budget) || !handle.present())
        return;
    search->holders[search->count++] = std::move(handle);
}

// The session of the process named by its /proc entry, through one read that takes an entry of
// the bound; false when it cannot be read or the bound is met.
bool sessionOf(const char* entry, pid_t* session, LookBudget* budget) {
    ProcessLook look;
    if (!budget->take() || !lookAtProcess(entry, &look)) return false;
    *session = look.session;
    return true;
}

// The numbers of pid and of the processes below it (its children, theirs, ...) as /proc lists
// them now (/proc/<pid>/task/<tid>/children, each read taking an entry of the bound), at most
// room, pid first; numbers only, for looks that prove themselves. How many.
size_t processesBelow(pid_t pid, pid_t* out, size_t room, LookBudget* budget) {
    if (pid <= 0 || room == 0) return 0;
    size_t count = 0;
    out[count++] = pid;
    for (size_t next = 0; next < count && count < room && !budget->met(); ++next) {
        char path[64];
        utFormat(path, sizeof path, "/proc/%d/task", static_cast<int>(out[next]));
        DIR* tasks = opendir(path);
        if (tasks == nullptr) continue;
        for (const dirent* task = readdir(tasks); task != nullptr && count < room; task = readdir(tasks)) {
            if (!isProcessEntry(task->d_name)) continue;
            if (!budget->take()) break;
            char childrenPath[96];
            utFormat(childrenPath, sizeof childrenPath, "/proc/%d/task/%s/children", static_cast<int>(out[next]),
                     task->d_name);
            char text[1024];
            if (pkReadProcFile(childrenPath, text, sizeof text) <= 0) continue;
            for (char* at = text; *at != '\0' && count < room;) {
                char* end = nullptr;
                const long child = strtol(at, &end, 10);
                if (end == at) break;
                if (child > 0) out[count++] = static_cast<pid_t>(child);
                at = end;
            }
        }
        closedir(tasks);
    }
    return count;
}

// Which processes one pass over /proc looks at: those of session (0: of any session) with
// numbers from first up to before end (end 0: no end), but for the skipped ones, already looked at.
struct ProcessRange {
    pid_t session = 0;
    pid_t first = 1;
    pid_t end = 0;
    const pid_t* skipped = nullptr;
    size_t skippedCount = 0;
};

// One pass over /proc, in its order (rising numbers), for the holders among range's processes.
void lookThroughProc(const ProcessRange& range, HolderSearch* search) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return;
    while (!search->done()) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (!isProcessEntry(entry->d_name)) continue;
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (range.end > 0 && pid >= range.end) break;
        if (pid < range.first || std::find(range.skipped, range.skipped + range.skippedCount, pid) !=
                                     range.skipped + range.skippedCount)
            continue;
        pid_t session = 0;
        if (range.session > 0 && (!sessionOf(entry->d_name, &session, &search->budget) || session != range.session))
            continue;
        holdIfHolder(entry->d_name, search);
    }
    closedir(proc);
}

}  // namespace

size_t pkHoldSocketHolders(unsigned long socketInode, uid_t uid, ProcessHandle* holders, size_t room, pid_t near,
                           SocketHolderLook* look) {
    if (look != nullptr) *look = SocketHolderLook();
    if (socketInode == 0 || room == 0 || !pkProcessHandlesGiven()) return 0;
    char target[40];
    utFormat(target, sizeof target, "socket:[%lu]", socketInode);
    HolderSearch search(target, uid, holders, room);
    // Where the holders are likely (the process that started the service and those below it)
    // first: a look at every process of the machine costs a read for each.
    pid_t nearby[kNearProcessesMax];
    const size_t nearCount = processesBelow(near, nearby, kNearProcessesMax, &search.budget);
    for (size_t nearIdx = 0; nearIdx < nearCount && !search.done(); ++nearIdx) {
        holdIfHolder(ProcEntry(nearby[nearIdx]).text, &search);
    }
    if (search.count == 0 && near <= 0) lookThroughProc(ProcessRange(), &search);
    if (search.count == 0 && near > 0) {
        // A service the start left running beyond its tree stays in its session: a session's
        // number is its leader's, and stays taken while any process is in it. Those started
        // after the start first (numbers above near, unless the numbers wrapped around since).
        ProcessRange range;
        range.session = near;
        range.skipped = nearby;
        range.skippedCount = nearCount;
        range.first = near + 1;
        lookThroughProc(range, &search);
        range.first = 1;
        range.end = near;
        if (search.count == 0) lookThroughProc(range, &search);
    }
    if (look != nullptr) {
        look->entriesRead = search.budget.spent();
        look->endedAtBound = search.budget.met();
    }
    return search.count;
}

GroupWatch::GroupWatch(GroupWatch&& other) noexcept
    : walk(other.walk), unread(other.unread), memberCount(other.memberCount) {
    std::copy(other.members, other.members + memberCount, members);
    other.walk = nullptr;
    other.unread = 0;
    other.memberCount = 0;
}

GroupWatch& GroupWatch::operator=(GroupWatch&& other) noexcept {
    if (this == &other) return *this;
    clear();
    walk = other.walk;
    unread = other.unread;
    memberCount = other.memberCount;
    std::copy(other.members, other.members + memberCount, members);
    other.walk = nullptr;
    other.unread = 0;
    other.memberCount = 0;
    return *this;
}

void GroupWatch::clear() {
    if (walk != nullptr) closedir(walk);
    walk = nullptr;
    unread = 0;
    memberCount = 0;
}

namespace {

// What a pass of the watch of a process group made of one process.
enum class MemberShown {
    kNotRead,  // the pass's bound allowed no (further) read of it
    kOther,    // it cannot be read (it is gone), or it is not of the group
    kRuns,     // of the group, not stopped
    kStopped,  // of the group and stopped (its user read too)
};

// One pass of the watch of the process group that group names: its bound in two parts, the
// processes it looked at, and what it found.
struct GroupPass {
    GroupPass(pid_t leader, GroupWatch* kept, size_t bound)
        : group(leader), watch(kept), entries(bound), endMs(monotonicMs() + kHolderLookMilliseconds),
          near(bound / 2, endMs), walk(0, endMs) {}
    pid_t group;
    GroupWatch* watch;
    size_t entries;
    long long endMs;
    LookBudget near;  // the kept members, the leader and those below it: half of the bound at most
    LookBudget walk;  // the walk through /proc: what the near part left of the bound
    pid_t looked[kGroupMembersKept + kNearProcessesMax];  // by the near part, which the walk skips
    size_t lookedCount = 0;
    bool listed = false;  // a process of the group was read
    StoppedMember found;
    bool done() const { return found.pid != 0; }
    bool lookedAt(pid_t pid) const { return std::find(looked, looked + lookedCount, pid) != looked + lookedCount; }
    void noteLooked(pid_t pid) {
        if (lookedCount < sizeof looked / sizeof looked[0]) looked[lookedCount++] = pid;
    }
};

// Reads process pid (a look by number: it counts only while the group's leader is not reaped
// after the pass) within budget: whether it is of the pass's group and stands stopped, and then
// its user, the process then going into pass->found.
MemberShown readMember(pid_t pid, GroupPass* pass, LookBudget* budget) {
    if (!budget->take()) return MemberShown::kNotRead;
    const ProcEntry entry(pid);
    ProcessLook look;
    if (!lookAtProcess(entry.text, &look) || look.group != pass->group) return MemberShown::kOther;
    pass->listed = true;
    if (!isStoppedState(look.state)) return MemberShown::kRuns;
    if (!budget->take()) return MemberShown::kNotRead;
    // One whose user cannot be read any more is gone already.
    uid_t uid = 0;
    if (!effectiveUserOf(entry.text, &uid)) return MemberShown::kOther;
    pass->found.pid = pid;
    pass->found.uid = uid;
    return MemberShown::kStopped;
}

// Keeps pid among the members the watch looks at first: a stopped one at the front (in place of
// the last one where every place is taken), another one where there is room.
void keepMember(GroupWatch* watch, pid_t pid, bool stopped) {
    pid_t* const begin = watch->members;
    pid_t* at = std::find(begin, begin + watch->memberCount, pid);
    if (at == begin + watch->memberCount) {
        if (!stopped && watch->memberCount == kGroupMembersKept) return;
        if (watch->memberCount < kGroupMembersKept) ++watch->memberCount;
        at = begin + watch->memberCount - 1;
        *at = pid;
    }
    if (stopped) std::rotate(begin, at, at + 1);
}

// The members kept from earlier passes, within the near part: one that no longer shows the group
// is dropped.
void lookAtKeptMembers(GroupPass* pass) {
    GroupWatch* const watch = pass->watch;
    for (size_t memberIdx = 0; memberIdx < watch->memberCount && !pass->done();) {
        const pid_t pid = watch->members[memberIdx];
        const MemberShown shown = readMember(pid, pass, &pass->near);
        if (shown == MemberShown::kNotRead) return;
        pass->noteLooked(pid);
        if (shown == MemberShown::kOther) {
            std::copy(watch->members + memberIdx + 1, watch->members + watch->memberCount, watch->members + memberIdx);
            --watch->memberCount;
            continue;
        }
        if (shown == MemberShown::kStopped) keepMember(watch, pid, true);
        ++memberIdx;
    }
}

// The group's leader and the processes below it, within the near part.
void lookBelowLeader(GroupPass* pass) {
    if (pass->done()) return;
    pid_t nearby[kNearProcessesMax];
    const size_t nearCount = processesBelow(pass->group, nearby, kNearProcessesMax, &pass->near);
    for (size_t nearIdx = 0; nearIdx < nearCount && !pass->done(); ++nearIdx) {
        const pid_t pid = nearby[nearIdx];
        if (pass->lookedAt(pid)) continue;
        const MemberShown shown = readMember(pid, pass, &pass->near);
        if (shown == MemberShown::kNotRead) return;
        pass->noteLooked(pid);
        if (shown == MemberShown::kRuns || shown == MemberShown::kStopped)
            keepMember(pass->watch, pid, shown == MemberShown::kStopped);
    }
}

// The walk through /proc, from where the last pass left it, within what the near part left of the
// bound: it stops at a stopped process of the group, at the bound (the process it could not read
// is read first next time), or at /proc's end (the next walk starts anew).
void walkThroughProc(GroupPass* pass, GroupLook* told) {
    const size_t nearSpent = pass->near.spent();
    pass->walk = LookBudget(pass->entries > nearSpent ? pass->entries - nearSpent : 0, pass->endMs);
    if (pass->done()) return;
    GroupWatch* const watch = pass->watch;
    if (watch->walk == nullptr) {
        watch->unread = 0;
        watch->walk = opendir("/proc");
        if (watch->walk == nullptr) return;
    }
    pid_t pid = watch->unread;
    watch->unread = 0;
    while (!pass->done()) {
        if (pid == 0) {
            const dirent* entry = readdir(watch->walk);
            if (entry == nullptr) {
                closedir(watch->walk);
                watch->walk = nullptr;
                told->walkEnded = true;
                return;
            }
            if (!isProcessEntry(entry->d_name)) continue;
            pid = static_cast<pid_t>(atoi(entry->d_name));
        }
        if (!pass->lookedAt(pid)) {
            const MemberShown shown = readMember(pid, pass, &pass->walk);
            if (shown == MemberShown::kNotRead) {
                watch->unread = pid;
                return;
            }
            if (shown == MemberShown::kRuns || shown == MemberShown::kStopped)
                keepMember(watch, pid, shown == MemberShown::kStopped);
        }
        pid = 0;
    }
}

}  // namespace

bool ChildHandle::groupStopped(StoppedMember* seen, GroupLook* look, size_t bound) {
    GroupLook told;
    if (look != nullptr) *look = told;
    if (!held()) return false;
    GroupPass pass(pid_, &watch_, bound);
    lookAtKeptMembers(&pass);
    lookBelowLeader(&pass);
    walkThroughProc(&pass, &told);
    told.entriesRead = pass.near.spent() + pass.walk.spent();
    told.endedAtBound = pass.walk.met();
    if (look != nullptr) *look = told;
    // The group's number was the child's throughout the pass only when the child is still not
    // reaped after it; what the watch kept is of no use once it is.
    if (state() == ChildState::kReaped) {
        watch_.clear();
        return false;
    }
    // A /proc that lists nobody of the group, not even its unreaped leader, tells nothing.
    if (pass.found.pid == 0 && !pass.listed && stopped()) pass.found.pid = pid_;
    if (seen != nullptr) *seen = pass.found;
    return pass.found.pid != 0;
}

void pkChildEndText(int status, char* out, size_t size) {
    if (WIFSIGNALED(status))
        utFormat(out, size, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else utFormat(out, size, "exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}

pid_t SpawnTask(char* const argv[], ChildHandle* held) {
    ChildPlan plan;
    plan.argv = argv;
    return startFromThisProcess(&plan, held);
}

namespace {

// Runs start(), a start of plan, with the program loaded through programFd (-1: by argv[0]): a
// copy of the descriptor of the child's own, above 2, so that no standard descriptor put in place
// overwrites it, and close-on-exec, so that the program never holds it; the copy survives the
// child's close of the other descriptors. -1 with errno when no copy could be made.
template <typename Start>
pid_t startWithProgram(ChildPlan* plan, int programFd, Start start) {
    if (programFd < 0) return start();
    plan->programFd = fcntl(programFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (plan->programFd < 0) return -1;
    if (plan->closeOthers) plan->survivors[plan->survivorCount++] = static_cast<unsigned>(plan->programFd);
    const pid_t pid = start();
    const int err = errno;
    close(plan->programFd);
    errno = err;
    return pid;
}

}  // namespace

pid_t SpawnTaskKeeping(char* const argv[], const int* keepFds, unsigned keepCount, ChildHandle* held, int programFd) {
    ChildPlan plan;
    plan.argv = argv;
    if (!planKept(&plan, keepFds, keepCount) || programFd < -1) {
        errno = EINVAL;
        return -1;
    }
    return startWithProgram(&plan, programFd, [&] { return startFromThisProcess(&plan, held); });
}

pid_t SpawnAcross(char* const argv[], const SpawnSetup& setup, ChildHandle* held) {
    ChildPlan plan;
    plan.argv = argv;
    plan.envp = setup.envp;
    bool valid = planKept(&plan, setup.keepFds, setup.keepCount) && setup.programFd >= -1;
    for (const int fd : setup.stdFds) valid = valid && fd >= -1;
    if (!valid) {
        errno = EINVAL;
        return -1;
    }
    return startWithProgram(&plan, setup.programFd, [&] { return startAcross(&plan, setup.stdFds, true, held); });
}

bool pkProgramInterpreter(int programFd, char* out, size_t size) {
    if (out == nullptr || size == 0) return false;
    out[0] = '\0';
    struct stat looked;
    if (fstat(programFd, &looked) != 0 || !S_ISREG(looked.st_mode)) return false;
    // The first line as the kernel reads it, from the start of the file.
    char head[kProgramInterpreterSize];
    ssize_t got = pread(programFd, head, sizeof head, 0);
    if (got < 0 && errno == EBADF) {
        // A look (O_PATH) reads nothing: the same file, opened to read through it.
        const int readFd = pkOpenLooked(programFd, looked, O_RDONLY, AT_FDCWD, nullptr);
        if (readFd < 0) return false;
        got = pread(readFd, head, sizeof head, 0);
        close(readFd);
    }
    if (got < 2 || head[0] != '#' || head[1] != '!') return false;
    const char* const end = head + got;
    const char* name = head + 2;
    while (name < end && (*name == ' ' || *name == '\t')) ++name;
    const char* stop = name;
    while (stop < end && *stop != ' ' && *stop != '\t' && *stop != '\n' && *stop != '\0') ++stop;
    if (stop == name) return false;
    const size_t length = std::min(static_cast<size_t>(stop - name), size - 1);
    memcpy(out, name, length);
    out[length] = '\0';
    return true;
}
