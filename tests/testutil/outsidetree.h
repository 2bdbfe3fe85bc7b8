// Test helper: a process that stands outside the tree of the process that started it (its
// parent ended at once), as a service's helper that left its starter does, and the descriptors
// it keeps; a start that leads a session of its own as a user, as the switcher does. For tests
// and benches of the looks that go through a tree or a session.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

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

// The limit of descriptors a process needs that keeps count more (keepNullDescriptors): room for
// them and for what it holds besides.
inline rlim_t descriptorLimitFor(int count) { return static_cast<rlim_t>(count) + 64; }

// What raiseDescriptorHardLimit found: the hard limit allows what is asked (as it stood, or
// raised); it could not be read (errno tells why); it is lower and could not be raised.
enum class HardLimit { kAllows, kUnread, kTooLow };

// Raises the calling process's hard limit of descriptors to needed where it is lower, so that the
// processes it starts may raise their soft limits that far; only a process that may pass the
// limits (root's) can raise it. Its soft limit is left as it is.
inline HardLimit raiseDescriptorHardLimit(rlim_t needed) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return HardLimit::kUnread;
    if (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= needed) return HardLimit::kAllows;
    limit.rlim_max = needed;
    return setrlimit(RLIMIT_NOFILE, &limit) == 0 ? HardLimit::kAllows : HardLimit::kTooLow;
}

// In a process of a test or bench: closes every descriptor from 3 on but those of kept (-1, and
// those below 3, stand for none).
inline void closeAllBut(std::vector<int> kept) {
    std::sort(kept.begin(), kept.end());
    unsigned from = 3;
    for (const int fd : kept) {
        if (fd < 3) continue;
        if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
        from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
}

// In a process of a test or bench: starts a process outside the caller's tree (forkOutsideTree)
// that keeps of the caller's descriptors report and hold alone (-1: nothing), leads a session of
// its own where ownSession says so, and keeps descriptors copies of /dev/null; once it stands so
// it calls tell() (which tells it on report), closes report and waits to be killed. A step that
// fails ends it with 1. Returns in the caller.
template <typename Tell>
void startOutsideTree(int report, int hold, bool ownSession, int descriptors, const Tell& tell) {
    if (!forkOutsideTree()) return;
    closeAllBut({report, hold});
    if (ownSession && setsid() < 0) _exit(1);
    if (!keepNullDescriptors(descriptors)) _exit(1);
    tell();
    close(report);
    for (;;) pause();
}

// In a process of a test or bench, as root: forks a start, a child that keeps of the caller's
// descriptors those of kept alone, leads a session of its own and runs as user (its group the
// same number, no other group), with its soft limit of descriptors raised to softLimit for the
// processes it keeps (0: left as it is; the hard limit must allow it, raiseDescriptorHardLimit).
// A step that fails ends it with 1. Returns like fork: the child's number in the caller (-1 when
// the fork failed), 0 in the child, which goes on with what the start does.
inline pid_t forkStartAs(uid_t user, const std::vector<int>& kept, rlim_t softLimit) {
    const pid_t leader = fork();
    if (leader != 0) return leader;
    closeAllBut(kept);
    rlimit limit{};
    (void)getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = softLimit;
    if (setsid() < 0 || (softLimit != 0 && setrlimit(RLIMIT_NOFILE, &limit) != 0) || setgroups(0, nullptr) != 0 ||
        setgid(user) != 0 || setuid(user) != 0)
        _exit(1);
    return 0;
}
