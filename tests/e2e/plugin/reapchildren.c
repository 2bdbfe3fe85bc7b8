/* Preloaded into pihost: a host whose children are reaped as they end, as a host may set itself
   up. KYV_TEST_REAP_CHILDREN=ignore ignores SIGCHLD; =nocldwait keeps its default action with
   SA_NOCLDWAIT (the system reaps them); =handler takes every child's end in a handler of SIGCHLD
   of its own (waitpid(-1) until none is left), as a host that reaps its children itself does.
   The preload leaves the environment, so that what the host starts does not load it too. */
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

static void takeEveryEnd(int signal) {
    (void)signal;
    const int saved = errno;
    while (waitpid(-1, NULL, WNOHANG) > 0) {
    }
    errno = saved;
}

__attribute__((constructor)) static void reapChildren(void) {
    const char* how = getenv("KYV_TEST_REAP_CHILDREN");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    if (how != NULL && strcmp(how, "ignore") == 0) {
        action.sa_handler = SIG_IGN;
    } else if (how != NULL && strcmp(how, "nocldwait") == 0) {
        action.sa_flags = SA_NOCLDWAIT;
    } else if (how != NULL && strcmp(how, "handler") == 0) {
        action.sa_handler = takeEveryEnd;
        action.sa_flags = SA_RESTART;
    } else {
        return;
    }
    sigaction(SIGCHLD, &action, NULL);
    unsetenv("LD_PRELOAD");
}
