// Starting a child process: settle everything the child does before the fork, make it held, then
// in the child its session, descriptors, settings and signals, and load the program; the load
// report's pipe (or the exit status) tells a failed load.
#include "common/unx/pkspawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/unx/capabilities.h"
#include "common/unx/childsettings.h"
#include "common/unx/ownvariables.h"
#include "common/unx/pathwalk.h"
#include "common/unx/pkstubs.h"
#include "common/unx/rootonly.h"
#include "common/unx/spawninternal.h"
#include "common/unx/takeonuser.h"
#include "common/ut/shownname.h"

using spawninternal::ChildSignalHeld;
using spawninternal::cloneHeld;
using spawninternal::closeRange;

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


// Loads the program of the file that fd, the child's own close-on-exec copy, designates (never by
// a name); returns only when that fails (errno). A compiled program loads at the first try and
// does not hold fd. A script's interpreter is handed /dev/fd/<fd> to read the script from, which
// the kernel refuses with ENOENT, before anything of this process changes, while the load would
// close fd: then fd loses its close-on-exec flag and the same file is loaded once more, so that
// the interpreter reads the file checked (an O_PATH descriptor allows its reopening). A second
// ENOENT is the interpreter's own (missing). (A compiled program whose loader appeared between the
// two loads would hold fd too.)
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
    plan->openMax = spawninternal::descriptorLimit();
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
    for (char* const* entry = plan->envp; *entry != nullptr; ++entry, ++count)
        if (given == nullptr && strncmp(*entry, "PATH=", 5) == 0) given = *entry + 5;
    plan->rootsPath = "PATH=" + pkRootsSearchPath(given);
    std::unique_ptr<char*[]> variables(new (std::nothrow) char*[count + 2]);
    if (!variables) {
        plan->planError = ENOMEM;
        return;
    }
    pkVariablesWith(plan->envp, &plan->rootsPath[0], variables.get(), count + 2);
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
