/* Preloaded into a program (pihost, kyvqrtc): a kernel without process handles, as Linux before
   5.4 is. KYV_TEST_NO_HANDLES=kernel makes clone3, pidfd_open, pidfd_send_signal and pidfd_getfd
   fail with ENOSYS, clone ignore CLONE_PIDFD, waitid refuse P_PIDFD with EINVAL (it does not know
   it) and getsockopt refuse SO_PEERPIDFD with ENOPROTOOPT. KYV_TEST_NO_HANDLES=peer leaves the
   kernel as it is but hides the descriptors of every process (opendir of /proc/<pid>/fd fails
   with EACCES), as a /proc that does not show them would: no process can be found by a socket it
   holds. The preload leaves the environment, so that what the program starts does not load it
   too (a fork of the program keeps it). */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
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

__attribute__((constructor)) static void noHandles(void) {
    const char* how = getenv("KYV_TEST_NO_HANDLES");
    if (how != NULL && strcmp(how, "kernel") == 0) noKernelHandles = 1;
    else if (how != NULL && strcmp(how, "peer") == 0) noPeerLook = 1;
    unsetenv("LD_PRELOAD");
}

static int isHandleCall(long number) {
    if (number == SYS_clone3 || number == SYS_pidfd_open || number == SYS_pidfd_send_signal) return 1;
#ifdef SYS_pidfd_getfd
    if (number == SYS_pidfd_getfd) return 1;
#endif
    return 0;
}

long syscall(long number, ...) {
    static long (*next)(long, ...) = NULL;
    if (next == NULL) next = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
    va_list args;
    va_start(args, number);
    long arg[6];
    for (int idx = 0; idx < 6; ++idx) arg[idx] = va_arg(args, long);
    va_end(args);
    if (noKernelHandles && isHandleCall(number)) {
        errno = ENOSYS;
        return -1;
    }
#if defined(__s390__)
    if (noKernelHandles && number == SYS_clone) arg[1] &= ~(long)CLONE_PIDFD;
#else
    if (noKernelHandles && number == SYS_clone) arg[0] &= ~(long)CLONE_PIDFD;
#endif
    return next(number, arg[0], arg[1], arg[2], arg[3], arg[4], arg[5]);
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
