/* Preloaded into pihost: a host whose children the system reaps as they end, as a host may set
   itself up. KYV_TEST_REAP_CHILDREN=ignore ignores SIGCHLD; =nocldwait keeps its default action
   with SA_NOCLDWAIT. The preload leaves the environment, so that what the host starts does not
   load it too. */
#include <signal.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor)) static void reapChildren(void) {
    const char* how = getenv("KYV_TEST_REAP_CHILDREN");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    if (how != NULL && strcmp(how, "ignore") == 0) action.sa_handler = SIG_IGN;
    else if (how != NULL && strcmp(how, "nocldwait") == 0) action.sa_flags = SA_NOCLDWAIT;
    else return;
    sigaction(SIGCHLD, &action, NULL);
    unsetenv("LD_PRELOAD");
}
