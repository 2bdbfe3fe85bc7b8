/* Preloaded into pihost: while the file KYV_TEST_STOP_SIGNALLERS_WHILE exists, every signaller of
   the plug-in (the short-lived process that takes on the service's user to send the signals of an
   end) stops itself right after it took on that user, as that user could stop it then: the one
   call to change user ids that the host's process makes through syscall() is the signaller's.
   Only system calls in the signaller. The preload leaves the environment, so that what the host
   starts does not load it too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <unistd.h>

static char whileFile[1024];

__attribute__((constructor)) static void stopSignallers(void) {
    const char* file = getenv("KYV_TEST_STOP_SIGNALLERS_WHILE");
    if (file != NULL) snprintf(whileFile, sizeof whileFile, "%s", file);
    unsetenv("LD_PRELOAD");
}

static int isSetresuid(long number) {
#if defined(SYS_setresuid32)
    if (number == SYS_setresuid32) return 1;
#endif
    return number == SYS_setresuid;
}

long syscall(long number, ...) {
    static long (*next)(long, ...) = NULL;
    if (next == NULL) next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    va_list args;
    va_start(args, number);
    long arg[6];
    for (int idx = 0; idx < 6; ++idx) arg[idx] = va_arg(args, long);
    va_end(args);
    const long result = next(number, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
    if (result == 0 && isSetresuid(number) && arg[0] != 0 && whileFile[0] != '\0' && access(whileFile, F_OK) == 0)
        (void)kill(getpid(), SIGSTOP);
    return result;
}
