/* keepdescriptors PROCESSES DESCRIPTORS FILE: starts PROCESSES processes of the running user
 * outside the caller's tree (the parent of each ends at once) in the caller's session, each
 * holding DESCRIPTORS descriptors (copies of /dev/null) and then waiting to be killed; each
 * appends "<number> <start time>" (field 22 of its /proc/<pid>/stat) to FILE once it holds
 * them. Returns 0 once all of them stand so, 1 when one could not. What a user keeps, for the
 * plug-in's tests of its look for the process that serves its connection. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

/* Its own start time, from /proc/self/stat (the fields after the name's last ')'); 0 when it
 * cannot be read. */
static unsigned long long ownStartTime(void) {
    char line[1024];
    const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    const ssize_t got = read(fd, line, sizeof line - 1);
    close(fd);
    if (got <= 0) return 0;
    line[got] = '\0';
    const char* at = strrchr(line, ')');
    if (at == NULL) return 0;
    /* The blank before each field after the name: the state (field 3) on to the start time (22). */
    for (int field = 2; field < 22 && at != NULL; ++field) at = strchr(at + 1, ' ');
    return at == NULL ? 0 : strtoull(at + 1, NULL, 10);
}

/* In a kept process: holds descriptors descriptors (nothing of its caller's: its standard
 * descriptors too are /dev/null), tells itself to file, closes ready (its end of the caller's
 * wait) and waits to be killed. */
static void keep(int descriptors, const char* file, int ready) {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup2(null, 0) != 0 || dup2(null, 1) != 1 || dup2(null, 2) != 2) _exit(1);
    if (ready > 3) close_range(3, (unsigned)ready - 1, 0);
    close_range((unsigned)ready + 1, ~0U, 0);
    for (int copy = 3; copy < descriptors; ++copy)
        if (dup(0) < 0) _exit(1);
    const int out = open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (out < 0) _exit(1);
    char line[64];
    const int length = snprintf(line, sizeof line, "%d %llu\n", (int)getpid(), ownStartTime());
    if (write(out, line, (size_t)length) != length) _exit(1);
    close(out);
    const char done = 1;
    if (write(ready, &done, 1) != 1) _exit(1);
    close(ready);
    for (;;) pause();
}

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: keepdescriptors PROCESSES DESCRIPTORS FILE\n");
        return 2;
    }
    const int processes = atoi(argv[1]), descriptors = atoi(argv[2]);
    /* Descriptors 0 to 2 open, so that no descriptor of its own is taken for one of them. */
    for (int fd = open("/dev/null", O_RDWR); fd >= 0 && fd <= 2; fd = open("/dev/null", O_RDWR)) {
    }
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    limit.rlim_cur = (rlim_t)descriptors + 64;
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) {
        fprintf(stderr, "keepdescriptors: the hard limit of descriptors is %llu\n", (unsigned long long)limit.rlim_max);
        return 1;
    }
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 1;
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return 1;
    for (int process = 0; process < processes; ++process) {
        const pid_t between = fork();
        if (between < 0) return 1;
        if (between == 0) {
            close(ready[0]);
            const pid_t kept = fork();
            if (kept == 0) keep(descriptors, argv[3], ready[1]);
            _exit(kept > 0 ? 0 : 1);
        }
        int status = 0;
        if (waitpid(between, &status, 0) != between || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 1;
    }
    close(ready[1]);
    int standing = 0;
    char done;
    while (read(ready[0], &done, 1) == 1) ++standing;
    return standing == processes ? 0 : 1;
}
