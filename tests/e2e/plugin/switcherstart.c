/* Preloaded into pihost: acts on the start of a program, at the points where the plug-in looks at
   it and where it loads it. Its settings are read when the library loads: the child that loads
   the program, a copy of the host, makes only simple system calls here.
   KYV_TEST_EXEC_HOLD="<text> <marker>" holds the first load (execve by a name; execveat by a
   name, or by a descriptor with AT_EMPTY_PATH, whose path /proc shows) of a program whose name
   contains text, in the child that loads it, after everything the plug-in checked: the child
   creates the file marker and waits until a test removes it (the test changes what stands at
   the name meanwhile), then loads the program as it was asked to.
   KYV_TEST_LOOK_FAIL="<name> <errno>" makes every look (openat with O_PATH) at the name name in a
   folder's descriptor fail with that error number. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static char holdText[PATH_MAX];
static char holdMarker[PATH_MAX];
static int held;
static int (*realExecve)(const char*, char* const[], char* const[]);
static int (*realExecveat)(int, const char*, char* const[], char* const[], int);
static char failName[PATH_MAX];
static int failError;
static int (*realOpenat)(int, const char*, int, ...);

__attribute__((constructor)) static void readHold(void) {
    const char* spec = getenv("KYV_TEST_EXEC_HOLD");
    if (spec == NULL || sscanf(spec, "%4095s %4095s", holdText, holdMarker) != 2) holdText[0] = '\0';
    realExecve = (int (*)(const char*, char* const[], char* const[]))dlsym(RTLD_NEXT, "execve");
    realExecveat = (int (*)(int, const char*, char* const[], char* const[], int))dlsym(RTLD_NEXT, "execveat");
    const char* fail = getenv("KYV_TEST_LOOK_FAIL");
    if (fail == NULL || sscanf(fail, "%4095s %d", failName, &failError) != 2) failName[0] = '\0';
    realOpenat = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
}

/* Holds the load of the program name (may be null) when it is the one asked for. */
static void holdIfAsked(const char* name) {
    if (held || holdText[0] == '\0' || name == NULL || strstr(name, holdText) == NULL) return;
    held = 1;
    const int fd = (int)syscall(SYS_openat, AT_FDCWD, holdMarker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) syscall(SYS_close, fd);
    const struct timespec pause = {0, 1000000};
    while (syscall(SYS_faccessat, AT_FDCWD, holdMarker, F_OK, 0) == 0) nanosleep(&pause, NULL);
}

int execve(const char* path, char* const argv[], char* const envp[]) {
    holdIfAsked(path);
    return realExecve(path, argv, envp);
}

int execveat(int dirFd, const char* path, char* const argv[], char* const envp[], int flags) {
    if (path[0] == '\0' && (flags & AT_EMPTY_PATH) != 0) {
        /* "/proc/self/fd/<n>", written without the formatting functions. */
        char link[64] = "/proc/self/fd/", digits[16], name[PATH_MAX];
        int count = 0;
        unsigned value = (unsigned)dirFd;
        do {
            digits[count++] = (char)('0' + value % 10);
            value /= 10;
        } while (value != 0 && count < (int)sizeof digits);
        size_t at = strlen(link);
        while (count > 0) link[at++] = digits[--count];
        link[at] = '\0';
        const ssize_t length = readlink(link, name, sizeof name - 1);
        if (length > 0) {
            name[length] = '\0';
            holdIfAsked(name);
        }
    } else {
        holdIfAsked(path);
    }
    return realExecveat(dirFd, path, argv, envp, flags);
}

int openat(int dirFd, const char* path, int flags, ...) {
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list args;
        va_start(args, flags);
        mode = (mode_t)va_arg(args, int);
        va_end(args);
    }
    if (failName[0] != '\0' && (flags & O_PATH) != 0 && dirFd != AT_FDCWD && strcmp(path, failName) == 0) {
        errno = failError;
        return -1;
    }
    if (realOpenat == NULL) realOpenat = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, "openat");
    return realOpenat(dirFd, path, flags, mode);
}
