// Child processes: fork, reset signals, load the program; the exit status tells a failed load.
#include "common/unx/pkspawn.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "common/unx/pkstubs.h"

namespace {

// The failed load is told on standard error with one write: the child of a threaded process
// must not take the trace or message locks (another thread may have held them at the fork),
// nor allocate.
void childDiag(const char* format, ...) __attribute__((format(printf, 1, 2)));
void childDiag(const char* format, ...) {
    char line[1280];
    va_list args;
    va_start(args, format);
    const int len = vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (len > 0) {
        const ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(len) < sizeof line ? static_cast<size_t>(len) : sizeof line - 1);
        (void)written;
    }
}

}  // namespace

pid_t SpawnTask(char* const argv[]) {
    pid_t pid = fork();
    if (pid != 0) return pid;

    static const int kResetSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGPIPE, SIGUSR1, SIGXFSZ, SIGTSTP, SIGABRT};
    for (int sig : kResetSignals) pkInstallSignalHandler(sig, SIG_DFL);
    sigset_t empty;
    sigemptyset(&empty);
    pthread_sigmask(SIG_SETMASK, &empty, nullptr);

    execv(argv[0], argv);
    int err = errno;
    if (err == ENOENT) {
        childDiag("File '%s' not found by execl().\n", argv[0]);
        _exit(104);
    }
    if (err == EACCES) {
        childDiag("Unable to access file '%s'.\n", argv[0]);
        _exit(106);
    }
    childDiag("Unexpected error invoking program, errno = %d.\n", err);
    _exit(115);
}
