/* Preloaded into the plug-in's service (qrtkyvp) by a test's start program: the service starts a
   helper that takes the connection's socket with it, as a service may. The helper is made at the
   service's first connection (just before it, so that both hold the socket when the plug-in looks
   for its holders), its number written into the file KYV_TEST_SERVING_HELPER_FILE; it then waits,
   holding the socket, until it is killed. KYV_TEST_SERVING_HELPER says where it stands: "group"
   (in the service's process group), "session" (in a session of its own), "otherids" (in a
   session of its own; once the file <KYV_TEST_SERVING_HELPER_FILE>.go exists it runs the program
   KYV_TEST_SERVING_HELPER_PROGRAM, set-user-id to another user, handing it the socket as its first
   argument), "otheridsgroup" (as "otherids", in the service's process group), or "shut" (no
   helper: once the file <KYV_TEST_SERVING_HELPER_FILE>.go exists, a thread of the service shuts
   its connection down, while the service goes on). The preload leaves the environment, so that
   what the service starts does not load it too. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static char mode[16];
static char pidFile[1024];
static char goFile[1100];
static char program[1024];
static int made;

__attribute__((constructor)) static void servingHelper(void) {
    const char* how = getenv("KYV_TEST_SERVING_HELPER");
    const char* file = getenv("KYV_TEST_SERVING_HELPER_FILE");
    const char* run = getenv("KYV_TEST_SERVING_HELPER_PROGRAM");
    if (how != NULL && file != NULL) {
        snprintf(mode, sizeof mode, "%s", how);
        snprintf(pidFile, sizeof pidFile, "%s", file);
        snprintf(goFile, sizeof goFile, "%s.go", file);
    }
    if (run != NULL) snprintf(program, sizeof program, "%s", run);
    unsetenv("LD_PRELOAD");
}

/* The helper, in the child made by fork: only system calls. */
static void helperRuns(int sock) {
    const int otherIds = strcmp(mode, "otherids") == 0 || strcmp(mode, "otheridsgroup") == 0;
    if (strcmp(mode, "group") != 0 && strcmp(mode, "otheridsgroup") != 0) (void)setsid();
    if (otherIds) {
        const struct timespec nap = {0, 10 * 1000 * 1000};
        while (access(goFile, F_OK) != 0) nanosleep(&nap, NULL);
        char number[16];
        snprintf(number, sizeof number, "%d", sock);
        (void)fcntl(sock, F_SETFD, 0);
        char* argv[] = {program, number, NULL};
        execve(program, argv, environ);
        _exit(127);
    }
    for (;;) pause();
}

/* In "shut" mode, a thread of the service: shuts the connection down once the go file exists. */
static int shutSock = -1;
static void* shutter(void* unused) {
    (void)unused;
    const struct timespec nap = {0, 10 * 1000 * 1000};
    while (access(goFile, F_OK) != 0) nanosleep(&nap, NULL);
    (void)shutdown(shutSock, SHUT_RDWR);
    return NULL;
}

int connect(int sock, const struct sockaddr* address, socklen_t length) {
    static int (*next)(int, const struct sockaddr*, socklen_t) = NULL;
    if (next == NULL) next = (int (*)(int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "connect");
    if (strcmp(mode, "shut") == 0 && !made && address != NULL && address->sa_family == AF_INET) {
        made = 1;
        shutSock = sock;
        pthread_t thread;
        if (pthread_create(&thread, NULL, shutter, NULL) == 0) pthread_detach(thread);
    } else if (mode[0] != '\0' && !made && address != NULL && address->sa_family == AF_INET) {
        made = 1;
        const pid_t helper = fork();
        if (helper == 0) helperRuns(sock);
        if (helper > 0) {
            FILE* told = fopen(pidFile, "w");
            if (told != NULL) {
                fprintf(told, "%d\n", (int)helper);
                fclose(told);
            }
        }
    }
    return next(sock, address, length);
}
