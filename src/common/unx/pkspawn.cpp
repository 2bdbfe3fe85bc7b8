// Child processes: fork, settle the child's session, descriptors and signals, load the program;
// the exit status tells a failed load.
#include "common/unx/pkspawn.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/unx/pkstubs.h"
#include "common/unx/takeonuser.h"

namespace {

// Everything the child does, settled before the fork: after it, in a process with threads, the
// child may only make async-signal-safe calls (no lock, no allocation).
struct ChildPlan {
    char* const* argv = nullptr;
    char* const* envp = nullptr;       // null: this process's environment
    int stdSources[3] = {-1, -1, -1};  // what becomes 0, 1, 2; -1: left as it is
    bool newSession = false;
    bool rootFolder = false;  // the working folder becomes "/", not the starter's
    bool allSignals = false;  // every signal's handling back to the default, not only the listed ones
    bool closeOthers = false;
    // With closeOthers, the descriptors that survive beyond 2, sorted: the kept ones (their
    // close-on-exec flag cleared) and the load report's (which keeps it).
    unsigned survivors[kSpawnMaxKeptFds + 1] = {};
    unsigned survivorCount = 0;
    unsigned openMax = 65536;
    int reportFd = -1;  // the load report's writing end: the error of a failed load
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
    // A new session has no controlling terminal: nothing the child opens later ("/dev/tty")
    // reaches the terminal of its starter's session.
    if (plan.newSession) (void)setsid();
    // Nothing of the starter's folder by a relative name or through /proc/<pid>/cwd, also
    // before the program could make itself untraceable.
    if (plan.rootFolder && chdir("/") != 0) failChild(plan, errno);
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
            if (static_cast<int>(fd) != plan.reportFd) (void)fcntl(static_cast<int>(fd), F_SETFD, 0);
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

    if (plan.envp != nullptr) execve(plan.argv[0], plan.argv, plan.envp);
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

// Makes plan one that crosses the boundary: a session of its own, the folder "/", /dev/null
// (nullFd) for every standard descriptor it is not given (stdFds, null: none given), every
// signal's handling the default, and no descriptor but those it is given.
void planAcross(ChildPlan* plan, const int* stdFds, int nullFd) {
    plan->newSession = true;
    plan->rootFolder = true;
    plan->allSignals = true;
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        plan->stdSources[fd] = stdFds != nullptr && stdFds[fd] >= 0 ? stdFds[fd] : nullFd;
}

// Forks and runs plan in the child; waits until its program is loaded or could not be (the
// load report's end closes at the load, or brings the error). Returns the child's id. A failed
// load: with reportLoad, -1 with errno the reason (the child reaped); otherwise the child's id,
// the reason told on this process's standard error. -1 with errno when no child was made.
pid_t startChild(ChildPlan* plan, bool reportLoad) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return -1;
    plan->reportFd = report[1];
    if (plan->closeOthers) {
        plan->survivors[plan->survivorCount++] = static_cast<unsigned>(report[1]);
        std::sort(plan->survivors, plan->survivors + plan->survivorCount);
    }
    const pid_t pid = fork();
    if (pid == 0) runChild(*plan);
    const int forkErr = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        errno = forkErr;
        return -1;
    }
    int err = 0;
    ssize_t got;
    do {
        got = read(report[0], &err, sizeof err);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (got != static_cast<ssize_t>(sizeof err)) return pid;
    if (!reportLoad) {
        tellLoadFailure(plan->argv[0], err);
        return pid;
    }
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    errno = err;
    return -1;
}

// Starts plan across the boundary (planAcross, with /dev/null for what stdFds does not give) as
// startChild does.
pid_t startAcross(ChildPlan* plan, const int* stdFds, bool reportLoad) {
    const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullFd < 0) return -1;
    planAcross(plan, stdFds, nullFd);
    const pid_t pid = startChild(plan, reportLoad);
    const int err = errno;
    close(nullFd);
    errno = err;
    return pid;
}

// Starts plan, across the boundary when this process took on a user (stdFds none given).
pid_t startFromThisProcess(ChildPlan* plan) {
    if (!pkTookOnUser()) return startChild(plan, false);
    if (!plan->closeOthers) (void)planKept(plan, nullptr, 0);
    return startAcross(plan, nullptr, false);
}

}  // namespace

bool pkChildStopped(pid_t pid) {
    siginfo_t info{};
    return pid > 0 && waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

pid_t SpawnTask(char* const argv[]) {
    ChildPlan plan;
    plan.argv = argv;
    return startFromThisProcess(&plan);
}

pid_t SpawnTaskKeeping(char* const argv[], const int* keepFds, unsigned keepCount) {
    ChildPlan plan;
    plan.argv = argv;
    if (!planKept(&plan, keepFds, keepCount)) return -1;
    return startFromThisProcess(&plan);
}

pid_t SpawnAcross(char* const argv[], const SpawnSetup& setup) {
    ChildPlan plan;
    plan.argv = argv;
    plan.envp = setup.envp;
    bool valid = planKept(&plan, setup.keepFds, setup.keepCount);
    for (const int fd : setup.stdFds) valid = valid && fd >= -1;
    if (!valid) {
        errno = EINVAL;
        return -1;
    }
    return startAcross(&plan, setup.stdFds, true);
}
