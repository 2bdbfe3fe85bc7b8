// Test helper: a process that stands outside the tree of the process that started it (its
// parent ended at once), as a service's helper that left its starter does, and the descriptors
// it keeps. For tests and benches of the looks that go through a tree or a session.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a process by a double fork whose middle process ends at once (and is reaped here):
// false in the caller, once that middle process has ended; true in the new process, once it
// stands outside the caller's tree (its parent is no longer the middle process).
inline bool forkOutsideTree() {
    const pid_t between = fork();
    if (between != 0) {
        if (between > 0) (void)waitpid(between, nullptr, 0);
        return false;
    }
    const pid_t middle = getpid();
    if (fork() != 0) _exit(0);
    while (getppid() == middle) usleep(1000);
    return true;
}

// In a process of a test: makes it keep count more descriptors (copies of /dev/null); false when
// it cannot (the descriptors' limit). Nothing for a count of 0.
inline bool keepNullDescriptors(int count) {
    if (count <= 0) return true;
    const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) return false;
    for (int copy = 1; copy < count; ++copy)
        if (dup(null) < 0) return false;
    return true;
}
