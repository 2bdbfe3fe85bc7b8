// Child processes: fork, reset signals, load the program; the exit status tells a failed load.
#include "common/unx/pkspawn.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/unx/pkstubs.h"
#include "common/unx/takeonuser.h"

namespace {

// The failed load is told on the caller's standard error (fd) with one write: the child of a
// threaded process must not take the trace or message locks (another thread may have held them
// at the fork), nor allocate.
void childDiag(int fd, const char* format, ...) __attribute__((format(printf, 2, 3)));
void childDiag(int fd, const char* format, ...) {
    if (fd < 0) return;
    char line[1280];
    va_list args;
    va_start(args, format);
    const int len = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (len > 0) {
        const size_t size = static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1;
        const ssize_t written = write(fd, line, size);
        (void)written;
    }
}

// Closes the descriptors from first to last (both included) in the child: close_range when the
// kernel has it, else one close each up to the highest descriptor the process may hold.
void closeRange(unsigned first, unsigned last, unsigned openMax) {
    if (first > last) return;
    if (close_range(first, last, 0) == 0) return;
    const unsigned end = std::min(last, openMax == 0 ? 0u : openMax - 1);
    for (unsigned fd = first; fd <= end && fd >= first; ++fd) close(static_cast<int>(fd));
}

// The child's part: default signal handling, an empty mask, then the program (or the exit
// status that tells why it could not be loaded). Never returns.
[[noreturn]] void runChild(char* const argv[], bool acrossTheBoundary) {
    int diagFd = STDERR_FILENO;
    if (acrossTheBoundary) {
        // A child of a process that took on a user runs as that user, who may trace it once the
        // program is loaded: it leaves root's terminal session, and gets /dev/null for standard
        // input, output and error instead of what root handed its parent (root's terminal, a
        // file root opened). Until the load the child is its parent's, not to be traced: a load
        // that fails is still told on the caller's standard error, through a copy that the load
        // closes.
        (void)setsid();
        diagFd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        const int nullFd = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nullFd < 0) {
            childDiag(diagFd, "Unexpected error invoking program, errno = %d.\n", errno);
            _exit(115);
        }
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            // The open may have taken a closed standard descriptor: it then only loses its flag.
            if (fd == nullFd ? fcntl(fd, F_SETFD, 0) != 0 : dup2(nullFd, fd) != fd) {
                childDiag(diagFd, "Unexpected error invoking program, errno = %d.\n", errno);
                _exit(115);
            }
        }
        if (nullFd > STDERR_FILENO) close(nullFd);
    }
    static const int kResetSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ, SIGTSTP, SIGABRT};
    for (int sig : kResetSignals) pkInstallSignalHandler(sig, SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    pthread_sigmask(SIG_SETMASK, &empty, nullptr);

    execv(argv[0], argv);
    int err = errno;
    if (err == ENOENT) {
        childDiag(diagFd, "File '%s' not found by execl().\n", argv[0]);
        _exit(104);
    }
    if (err == EACCES) {
        childDiag(diagFd, "Unable to access file '%s'.\n", argv[0]);
        _exit(106);
    }
    childDiag(diagFd, "Unexpected error invoking program, errno = %d.\n", err);
    _exit(115);
}

}  // namespace

pid_t SpawnTask(char* const argv[]) {
    const bool acrossTheBoundary = pkTookOnUser();
    pid_t pid = fork();
    if (pid != 0) return pid;
    runChild(argv, acrossTheBoundary);
}

pid_t SpawnTaskKeeping(char* const argv[], const int* keepFds, unsigned keepCount) {
    if (keepCount > kSpawnMaxKeptFds || (keepCount > 0 && keepFds == nullptr)) return -1;
    // Everything the child needs is prepared before the fork: after it, in a process with
    // threads, the child may only make async-signal-safe calls.
    unsigned kept[kSpawnMaxKeptFds];
    for (unsigned keepIdx = 0; keepIdx < keepCount; ++keepIdx) {
        if (keepFds[keepIdx] < 0) return -1;
        kept[keepIdx] = static_cast<unsigned>(keepFds[keepIdx]);
    }
    std::sort(kept, kept + keepCount);
    const long openMaxValue = sysconf(_SC_OPEN_MAX);
    const unsigned openMax = openMaxValue > 0 && openMaxValue < 65536 ? static_cast<unsigned>(openMaxValue) : 65536;

    const bool acrossTheBoundary = pkTookOnUser();
    pid_t pid = fork();
    if (pid != 0) return pid;
    unsigned next = STDERR_FILENO + 1;
    for (unsigned keepIdx = 0; keepIdx < keepCount; ++keepIdx) {
        const unsigned fd = kept[keepIdx];
        if (fd >= next) {
            if (fd > next) closeRange(next, fd - 1, openMax);
            next = fd + 1;
        }
        (void)fcntl(static_cast<int>(fd), F_SETFD, 0);
    }
    closeRange(next, ~0u, openMax);
    runChild(argv, acrossTheBoundary);
}
