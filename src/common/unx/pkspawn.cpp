// Child processes: fork, reset signals, load the program; the exit status tells a failed load.
#include "common/unx/pkspawn.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "common/unx/platformdiag.h"
#include "common/unx/pkstubs.h"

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
        platformDiag("File '%s' not found by execl().\n", argv[0]);
        _exit(104);
    }
    if (err == EACCES) {
        platformDiag("Unable to access file '%s'.\n", argv[0]);
        _exit(106);
    }
    platformDiag("Unexpected error invoking program, errno = %d.\n", err);
    _exit(115);
}
