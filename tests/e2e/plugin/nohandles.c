/* Preloaded into a program (pihost, kyvqrtc): a kernel without process handles, as Linux before
   5.4 is. KYV_TEST_NO_HANDLES=kernel makes clone3 asked for a process handle (CLONE_PIDFD),
   pidfd_open, pidfd_send_signal and pidfd_getfd fail with ENOSYS, clone ignore CLONE_PIDFD,
   waitid refuse P_PIDFD with EINVAL (it does not know it) and getsockopt refuse SO_PEERPIDFD
   with ENOPROTOOPT. KYV_TEST_NO_HANDLES=peer leaves the
   kernel as it is but hides the descriptors of every process (opendir of /proc/<pid>/fd fails
   with EACCES), as a /proc that does not show them would: no process can be found by a socket it
   holds. With KYV_TEST_REUSE_NUMBER=1 besides, the program's second child made through clone is
   given the number of its first (clone3 with set_tid, which needs root), as a kernel that hands
   that number out again once it is free would: the start waits until the number is free (up to
   10 s, SIGCHLD let through meanwhile, so that a handler of the program may take the first
   child's end as it could before the start), and where it is not, the child gets another. With
   KYV_TEST_STOP_SIGNALLERS_WHILE=<file>, while that file exists every signaller of the plug-in in
   pihost (the short-lived process that takes on the service's user to send the signals of an end)
   stops itself right after it took on that user, as that user could stop it then: the one call to
   change user ids that the host's process makes through syscall() is the signaller's. The
   preload leaves the environment, so that what the program starts does not load it too (a fork
   of the program keeps it). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif
#ifndef SO_PEERPIDFD
#define SO_PEERPIDFD 77
#endif
#define KYV_P_PIDFD 3

static int noKernelHandles;
static int noPeerLook;
static char stopSignallersWhile[1024];
static int reuseNumber;
static pid_t firstCloned;
static int clonesMade;

__attribute__((constructor)) static void noHandles(void) {
    const char* how = getenv("KYV_TEST_NO_HANDLES");
    if (how != NULL && strcmp(how, "kernel") == 0) noKernelHandles = 1;
    else if (how != NULL && strcmp(how, "peer") == 0) noPeerLook = 1;
    const char* reuse = getenv("KYV_TEST_REUSE_NUMBER");
    reuseNumber = reuse != NULL && strcmp(reuse, "1") == 0;
    const char* stopWhile = getenv("KYV_TEST_STOP_SIGNALLERS_WHILE");
    if (stopWhile != NULL) snprintf(stopSignallersWhile, sizeof stopSignallersWhile, "%s", stopWhile);
    unsetenv("LD_PRELOAD");
}

/* The second child made through clone (flags as clone takes them, no stack: as fork does) with
   the first one's number; -1 with errno when the kernel does not give it. */
static long cloneWithFirstNumber(long (*next)(long, ...), long flags) {
    pid_t wanted[1] = {firstCloned};
    struct clone_args args;
    memset(&args, 0, sizeof args);
    args.flags = (unsigned long)flags & ~(unsigned long)CSIGNAL;
    args.exit_signal = (unsigned long)flags & CSIGNAL;
    args.set_tid = (unsigned long)wanted;
    args.set_tid_size = 1;
    sigset_t childSignal;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    for (int waited = 0;; waited += 10) {
        const long made = next(SYS_clone3, &args, sizeof args, 0L, 0L, 0L, 0L);
        if (made >= 0 || errno != EEXIST || waited >= 10000) return made;
        sigset_t before;
        sigprocmask(SIG_UNBLOCK, &childSignal, &before);
        const struct timespec nap = {0, 10 * 1000 * 1000};
        nanosleep(&nap, NULL);
        sigprocmask(SIG_SETMASK, &before, NULL);
    }
}

static int isHandleCall(long number, long firstArg) {
    if (number == SYS_clone3)
        return firstArg == 0 || (((const struct clone_args*)firstArg)->flags & CLONE_PIDFD) != 0;
    if (number == SYS_pidfd_open || number == SYS_pidfd_send_signal) return 1;
#ifdef SYS_pidfd_getfd
    if (number == SYS_pidfd_getfd) return 1;
#endif
    return 0;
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
    if (noKernelHandles && isHandleCall(number, arg[0])) {
        errno = ENOSYS;
        return -1;
    }
#if defined(__s390__)
    const int flagsArg = 1, stackArg = 0;
#else
    const int flagsArg = 0, stackArg = 1;
#endif
    if (noKernelHandles && number == SYS_clone) arg[flagsArg] &= ~(long)CLONE_PIDFD;
    if (reuseNumber && number == SYS_clone && arg[stackArg] == 0) {
        ++clonesMade;
        if (clonesMade == 2 && firstCloned > 0) {
            const long made = cloneWithFirstNumber(next, arg[flagsArg]);
            if (made >= 0) return made;
        }
        const long made = next(number, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
        if (clonesMade == 1 && made > 0) firstCloned = (pid_t)made;
        return made;
    }
    const long result = next(number, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
    /* In a signaller, once it runs as the user (only system calls there). */
    if (result == 0 && isSetresuid(number) && arg[0] != 0 && stopSignallersWhile[0] != '\0' &&
        access(stopSignallersWhile, F_OK) == 0)
        (void)kill(getpid(), SIGSTOP);
    return result;
}

/* The C library's own wrappers, where a program calls them. */
int pidfd_open(pid_t pid, unsigned int flags) {
    if (noKernelHandles) {
        errno = ENOSYS;
        return -1;
    }
    return (int)syscall(SYS_pidfd_open, pid, flags);
}

int pidfd_send_signal(int pidfd, int sig, siginfo_t* info, unsigned int flags) {
    if (noKernelHandles) {
        errno = ENOSYS;
        return -1;
    }
    return (int)syscall(SYS_pidfd_send_signal, pidfd, sig, info, flags);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
    static int (*next)(idtype_t, id_t, siginfo_t*, int) = NULL;
    if (next == NULL) next = (int (*)(idtype_t, id_t, siginfo_t*, int))dlsym(RTLD_NEXT, "waitid");
    if (noKernelHandles && (int)type == KYV_P_PIDFD) {
        errno = EINVAL;
        return -1;
    }
    return next(type, id, info, options);
}

int getsockopt(int fd, int level, int name, void* value, socklen_t* length) {
    static int (*next)(int, int, int, void*, socklen_t*) = NULL;
    if (next == NULL) next = (int (*)(int, int, int, void*, socklen_t*))dlsym(RTLD_NEXT, "getsockopt");
    if (noKernelHandles && level == SOL_SOCKET && name == SO_PEERPIDFD) {
        errno = ENOPROTOOPT;
        return -1;
    }
    return next(fd, level, name, value, length);
}

/* Whether path is /proc/<number>/fd. */
static int isProcessFds(const char* path) {
    if (strncmp(path, "/proc/", 6) != 0) return 0;
    const char* at = path + 6;
    if (*at < '0' || *at > '9') return 0;
    while (*at >= '0' && *at <= '9') ++at;
    return strcmp(at, "/fd") == 0;
}

DIR* opendir(const char* path) {
    static DIR* (*next)(const char*) = NULL;
    if (next == NULL) next = (DIR * (*)(const char*)) dlsym(RTLD_NEXT, "opendir");
    if (noPeerLook && isProcessFds(path)) {
        errno = EACCES;
        return NULL;
    }
    return next(path);
}
