// Child processes: fork, settle the child's session, descriptors and signals, load the program;
// the exit status tells a failed load.
#include "common/unx/pkspawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sched.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/unx/childsettings.h"
#include "common/unx/ownvariables.h"
#include "common/unx/pkstubs.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"

namespace {

// Everything the child does, settled before the fork: after it, in a process with threads, the
// child may only make async-signal-safe calls (no lock, no allocation).
struct ChildPlan {
    char* const* argv = nullptr;
    char* const* envp = nullptr;       // null: this process's environment
    // What the child keeps of the environment it was given, or of this process's (envp points
    // here once the start settled it); across the boundary also the settings it gives up.
    std::unique_ptr<char*[]> keptVariables;
    bool shedSettings = false;
    SettingsToShed shed;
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

// Says why argv0 could not be loaded on this process's standard error, with one write.
void tellLoadFailure(const char* argv0, int err) {
    char line[1280];
    int len;
    if (err == ENOENT) len = snprintf(line, sizeof line, "File '%s' not found by execl().\n", argv0);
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

// Loads the program of the file that fd designates (never by a name); returns only when that
// fails (errno).
void loadFrom(int fd, char* const argv[], char* const envp[]) { (void)execveat(fd, "", argv, envp, AT_EMPTY_PATH); }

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

// Makes plan one that crosses the boundary: a session of its own, the folder "/", /dev/null
// (nullFd) for every standard descriptor it is not given (stdFds, null: none given), every
// signal's handling the default, no descriptor but those it is given, only the variables of
// kKeptVariables, and none of this thread's settings that the child's user could not give
// itself (childsettings.h).
void planAcross(ChildPlan* plan, const int* stdFds, int nullFd) {
    plan->newSession = true;
    plan->rootFolder = true;
    plan->allSignals = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        plan->stdSources[fd] = stdFds != nullptr && stdFds[fd] >= 0 ? stdFds[fd] : nullFd;
    planKeptVariables(plan);
    plan->shedSettings = true;
    plan->shed = pkSettingsToShed();
}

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

// Hands a handle made by a start to a ChildHandle (fd -1: held by its number).
struct ChildHandleAccess {
    static void hold(ChildHandle* child, int fd, pid_t pid) {
        child->release();
        child->fd_ = fd;
        child->pid_ = pid;
    }
};

namespace {

// Makes the child as fork does (it returns 0 in the child, which runs on a copy of this
// process's memory) and, with the same call, its handle into *pidfd (close-on-exec): there is no
// moment at which the child exists and nothing holds it, so its number can never have passed
// to another process before it is held. Unlike fork, no handler registered for a fork runs: the
// child only settles itself and loads its program. -1 with errno when no child was made. A
// kernel without process handles makes the child and leaves *pidfd as it was (-1): clone3 is
// unknown to it, and clone ignores the flag.
pid_t cloneHeld(int* pidfd) {
    clone_args args;
    memset(&args, 0, sizeof args);
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<uintptr_t>(pidfd);
    args.exit_signal = SIGCHLD;
    long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid < 0 && errno == ENOSYS) {
        // Where a filter of system calls refuses clone3, the older call takes the same flag (the
        // handle comes back where the parent's thread id would).
#if defined(__s390__)
        pid = syscall(SYS_clone, nullptr, CLONE_PIDFD | SIGCHLD, pidfd, nullptr, nullptr);
#else
        pid = syscall(SYS_clone, CLONE_PIDFD | SIGCHLD, nullptr, pidfd, nullptr, nullptr);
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
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    plan->reportFd = report[1];
    if (plan->closeOthers) {
        plan->survivors[plan->survivorCount++] = static_cast<unsigned>(report[1]);
        std::sort(plan->survivors, plan->survivors + plan->survivorCount);
    }
    int pidfd = -1;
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
    if (pidfd >= 0 || !pkChildrenReapedBySystem()) {
        // Without a handle, by its number: until this process takes its end, it is the child's.
        ChildHandleAccess::hold(&child, pidfd, pid);
    } else if (!child.adopt(pid) && held != nullptr) {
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
    if (got == static_cast<ssize_t>(sizeof err) && !reportLoad) tellLoadFailure(plan->argv[0], err);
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

// What /proc/<pid>/stat shows of a process: its state letter and its process group.
struct ProcessLook {
    char state = 0;
    pid_t group = 0;
};

// Reads the state and group of the process named by its /proc entry (a number); false when it
// cannot be read (no such process, or no /proc). The command name in parentheses may hold
// blanks and parentheses: the fields after it follow the last ')'.
bool lookAtProcess(const char* entry, ProcessLook* look) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/stat", entry);
    // The pid, the name (at most 16 characters), the state and the numbers up to the group.
    char line[256];
    if (pkReadProcFile(path, line, sizeof line) <= 0) return false;
    const char* nameEnd = strrchr(line, ')');
    int parent = 0, group = 0;
    char state = 0;
    if (nameEnd == nullptr || sscanf(nameEnd + 1, " %c %d %d", &state, &parent, &group) != 3) return false;
    look->state = state;
    look->group = static_cast<pid_t>(group);
    return true;
}

// Reads the effective user of the process named by its /proc entry (the second number of the
// "Uid:" line of its status); false when it cannot be read.
bool effectiveUserOf(const char* entry, uid_t* uid) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/status", entry);
    char text[2048];
    if (pkReadProcFile(path, text, sizeof text) <= 0) return false;
    const char* line = strstr(text, "\nUid:");
    unsigned long real = 0, effective = 0;
    if (line == nullptr || sscanf(line + 5, " %lu %lu", &real, &effective) != 2) return false;
    *uid = static_cast<uid_t>(effective);
    return true;
}

// Whether the process named by its /proc entry holds a descriptor that names target (as its
// /proc/<pid>/fd entry reads, "socket:[123]"); false also when its descriptors cannot be read.
bool holdsDescriptorOf(const char* entry, const char* target) {
    char path[64];
    utFormat(path, sizeof path, "/proc/%s/fd", entry);
    DIR* fds = opendir(path);
    if (fds == nullptr) return false;
    bool found = false;
    while (!found) {
        const dirent* fd = readdir(fds);
        if (fd == nullptr) break;
        if (fd->d_name[0] < '0' || fd->d_name[0] > '9') continue;
        char named[64];
        const ssize_t length = readlinkat(dirfd(fds), fd->d_name, named, sizeof named - 1);
        if (length <= 0) continue;
        named[length] = '\0';
        found = strcmp(named, target) == 0;
    }
    closedir(fds);
    return found;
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
    char entry[24];
    utFormat(entry, sizeof entry, "%d", static_cast<int>(pid));
    ProcessLook look;
    if (!lookAtProcess(entry, &look)) return -1;
    return isStoppedState(look.state) ? 1 : 0;
}

}  // namespace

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
        // the number stays its own until this process takes its end.
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            errno = ECHILD;
            return false;
        }
        pid_ = pid;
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

int ChildHandle::waitOnChild(siginfo_t* info, int options) const {
    memset(info, 0, sizeof *info);
    if (fd_ >= 0) return waitid(P_PIDFD, static_cast<id_t>(fd_), info, options);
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

bool ChildHandle::stopped() const {
    if (!held()) return false;
    const int look = processStopped(pid_);
    if (state() == ChildState::kReaped) return false;
    if (look >= 0) return look == 1;
    siginfo_t info;
    return waitOnChild(&info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

bool ChildHandle::groupStopped(StoppedMember* seen) const {
    if (!held()) return false;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return stopped();
    StoppedMember found;
    bool listed = false;
    while (found.pid == 0) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (!isProcessEntry(entry->d_name)) continue;
        ProcessLook look;
        if (!lookAtProcess(entry->d_name, &look) || look.group != pid_) continue;
        listed = true;
        // One whose user cannot be read any more is gone already.
        if (!isStoppedState(look.state) || !effectiveUserOf(entry->d_name, &found.uid)) continue;
        found.pid = static_cast<pid_t>(atoi(entry->d_name));
    }
    closedir(proc);
    // The group's number was the child's throughout the look only when the child is still not
    // reaped after it.
    if (state() == ChildState::kReaped) return false;
    // A /proc that lists nobody of the group, not even its unreaped leader, tells nothing.
    if (found.pid == 0 && !listed && stopped()) found.pid = pid_;
    if (seen != nullptr) *seen = found;
    return found.pid != 0;
}

ChildKill ChildHandle::endGroup() {
    if (!held()) return ChildKill::kNone;
    const ChildState now = state();
    if (now == ChildState::kReaped) return ChildKill::kNone;
    // The child is not reaped, and nothing but this process's own wait can take its end: its
    // group's number stays its own until then.
    if (!pkChildrenReapedBySystem() && (kill(-pid_, SIGKILL) == 0 || errno == ESRCH)) return ChildKill::kGroup;
    if (fd_ >= 0) {
        if (now == ChildState::kRuns) (void)signalProcess(fd_, SIGKILL);
        return ChildKill::kChildAlone;
    }
    // By its number only while nothing but this process's wait can free it.
    if (pkChildrenReapedBySystem()) return ChildKill::kNone;
    if (now == ChildState::kRuns) (void)kill(pid_, SIGKILL);
    return ChildKill::kChildAlone;
}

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

bool ProcessHandle::open(pid_t pid) {
    release();
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    const int fd = openProcess(pid);
    if (fd < 0) return false;
    fd_ = fd;
    pid_ = pid;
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

bool ProcessHandle::kill() { return fd_ >= 0 && signalProcess(fd_, SIGKILL) == 0; }

namespace {

// Most processes looked at below a process where the holders of a socket are looked for first.
constexpr size_t kNearProcessesMax = 64;

// The process numbered by entry (its /proc name) into *holder when it is of user uid and holds a
// descriptor named target: the handle is taken first, then the looks, and it is kept only while
// its process is still present after them, so the number looked at was the handle's process's
// throughout. The first look at its user only spares the closer look; it counts for nothing.
bool holdIfHolder(const char* entry, uid_t uid, const char* target, ProcessHandle* holder) {
    uid_t owner = 0;
    if (!effectiveUserOf(entry, &owner) || owner != uid) return false;
    ProcessHandle handle;
    if (!handle.open(static_cast<pid_t>(atoi(entry)))) return false;
    if (!effectiveUserOf(entry, &owner) || owner != uid || !holdsDescriptorOf(entry, target) || !handle.present())
        return false;
    *holder = std::move(handle);
    return true;
}

// The numbers of pid and of the processes below it (its children, theirs, ...) as /proc lists
// them now (/proc/<pid>/task/<tid>/children), at most room, pid first; numbers only, for looks
// that prove themselves. How many.
size_t processesBelow(pid_t pid, pid_t* out, size_t room) {
    if (pid <= 0 || room == 0) return 0;
    size_t count = 0;
    out[count++] = pid;
    for (size_t next = 0; next < count && count < room; ++next) {
        char path[64];
        utFormat(path, sizeof path, "/proc/%d/task", static_cast<int>(out[next]));
        DIR* tasks = opendir(path);
        if (tasks == nullptr) continue;
        for (const dirent* task = readdir(tasks); task != nullptr && count < room; task = readdir(tasks)) {
            if (!isProcessEntry(task->d_name)) continue;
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

}  // namespace

size_t pkHoldSocketHolders(unsigned long socketInode, uid_t uid, ProcessHandle* holders, size_t room, pid_t near) {
    if (socketInode == 0 || room == 0 || !pkProcessHandlesGiven()) return 0;
    char target[40];
    utFormat(target, sizeof target, "socket:[%lu]", socketInode);
    size_t count = 0;
    // Where the holders are likely (the process that started the service and those below it)
    // first: a look at every process of the machine costs a read for each.
    pid_t nearby[kNearProcessesMax];
    const size_t nearCount = processesBelow(near, nearby, kNearProcessesMax);
    for (size_t nearIdx = 0; nearIdx < nearCount && count < room; ++nearIdx) {
        char entry[24];
        utFormat(entry, sizeof entry, "%d", static_cast<int>(nearby[nearIdx]));
        if (holdIfHolder(entry, uid, target, &holders[count])) ++count;
    }
    if (count > 0) return count;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (count < room) {
        const dirent* entry = readdir(proc);
        if (entry == nullptr) break;
        if (isProcessEntry(entry->d_name) && holdIfHolder(entry->d_name, uid, target, &holders[count])) ++count;
    }
    closedir(proc);
    return count;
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
