// groupwatchbench: a pass of the watch of a child's process group (ChildHandle::groupStopped, the
// plug-in's watch of a stopped service) on a machine where the service's user keeps PROCESSES
// processes outside the group (in a session of their own), beside a look at every process /proc
// lists (the stat of each, as a pass read before it had a bound), the two alternating in order
// from round to round; and the same pass before those processes were
// started. The group: the child (leading a session of its own, as the service's user) and one
// process below it; nothing stands stopped, so every pass reads all it may.
//
// Reported: for each kind of pass its median time with its spread and what the last one read;
// the median ratio of the bounded pass's time to the full look's, with its smallest and largest
// round; and the ratio of the bounded pass with the processes to the pass before them (medians:
// the processes cannot come and go between rounds).
//
// Usage: groupwatchbench PROCESSES ROUNDS (as root)
#include <fcntl.h>
#include <dirent.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchutil.h"
#include "common/unx/heldprocess.h"
#include "testutil/outsidetree.h"

using namespace benchutil;

namespace {

// The service's user of the bench: a user of its own.
constexpr uid_t kServiceUser = 65529;

// In a process of the bench: takes on the service's user; false when it could not.
bool becomeServiceUser() {
    return setgroups(0, nullptr) == 0 && setgid(kServiceUser) == 0 && setuid(kServiceUser) == 0;
}

// The child: a session and group of its own, the service's user, one process below it.
pid_t startGroup() {
    const pid_t leader = fork();
    if (leader != 0) return leader;
    if (setsid() < 0 || !becomeServiceUser()) _exit(1);
    if (fork() == 0) {
        for (;;) pause();
    }
    for (;;) pause();
}

// processes processes of the service's user in a session of their own, outside this process's
// tree: children of a spawner whose parent ended at once. The spawner's number (its session's and
// group's, held while it stands), 0 when they could not all be started.
pid_t startKept(int processes) {
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) return 0;
    if (forkOutsideTree()) {
        close(told[0]);
        if (setsid() < 0 || !becomeServiceUser()) _exit(1);
        const pid_t self = getpid();
        int started = 0;
        for (; started < processes; ++started) {
            const pid_t kept = fork();
            if (kept < 0) break;
            if (kept == 0) {
                close(told[1]);
                for (;;) pause();
            }
        }
        const pid_t report = started == processes ? self : -self;
        (void)!write(told[1], &report, sizeof report);
        close(told[1]);
        for (;;) pause();
    }
    close(told[1]);
    pid_t spawner = 0;
    if (read(told[0], &spawner, sizeof spawner) != static_cast<ssize_t>(sizeof spawner)) spawner = 0;
    close(told[0]);
    if (spawner < 0) {
        kill(spawner, SIGKILL);
        return 0;
    }
    return spawner;
}

// One pass: its time, and what it read.
struct Timed {
    double ms = 0;
    GroupLook look;
};
Timed timePass(ChildHandle* child, size_t bound) {
    Timed timed;
    const Clock::time_point start = Clock::now();
    (void)child->groupStopped(nullptr, &timed.look, bound);
    timed.ms = secondsSince(start) * 1000;
    return timed;
}

// A look at every process /proc lists, without a bound: the stat of each read once.
Timed timeFullLook() {
    Timed timed;
    const Clock::time_point start = Clock::now();
    DIR* proc = opendir("/proc");
    while (const dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9') continue;
        char path[300], line[1024];
        snprintf(path, sizeof path, "/proc/%s/stat", entry->d_name);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ++timed.look.entriesRead;
        (void)!read(fd, line, sizeof line);
        close(fd);
    }
    if (proc != nullptr) closedir(proc);
    timed.look.walkEnded = true;
    timed.ms = secondsSince(start) * 1000;
    return timed;
}

void printPass(const char* what, const std::vector<double>& ms, const Timed& last) {
    printf("%s %s ms, %zu reads of /proc, %s\n", what, spread(ms, "%.2f").c_str(), last.look.entriesRead,
           last.look.endedAtBound ? "ended at its bound" : last.look.walkEnded ? "walked to /proc's end" : "stopped");
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "groupwatchbench";
    if (argc != 3) {
        fprintf(stderr, "usage: groupwatchbench PROCESSES ROUNDS\n");
        return 2;
    }
    if (geteuid() != 0) {
        fprintf(stderr, "groupwatchbench: runs as root\n");
        return 2;
    }
    const int processes = atoi(argv[1]);
    int rounds = atoi(argv[2]);
    if (rounds < 7) rounds = 7;
    if (processes < 1) return fail("the arguments", 2);
    const pid_t leader = startGroup();
    if (leader < 0) return fail("fork", errno);
    ChildHandle bounded;
    if (!bounded.adopt(leader)) {
        kill(leader, SIGKILL);
        (void)waitpid(leader, nullptr, 0);
        return fail("holding the child", errno);
    }
    // Until the child and the process below it stand as the service's user.
    for (int waited = 0; waited < 1000 && timePass(&bounded, kProcLookEntries).look.entriesRead < 3; ++waited)
        usleep(1000);
    std::vector<double> beforeMs;
    Timed lastBefore;
    for (int round = 0; round < rounds; ++round) {
        lastBefore = timePass(&bounded, kProcLookEntries);
        beforeMs.push_back(lastBefore.ms);
    }
    const pid_t spawner = startKept(processes);
    int rc = 0;
    if (spawner == 0) {
        rc = fail("starting the processes", processes);
    } else {
        std::vector<double> boundedMs, fullMs, ratios;
        Timed lastBounded, lastFull;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                lastBounded = timePass(&bounded, kProcLookEntries);
                lastFull = timeFullLook();
            } else {
                lastFull = timeFullLook();
                lastBounded = timePass(&bounded, kProcLookEntries);
            }
            boundedMs.push_back(lastBounded.ms);
            fullMs.push_back(lastFull.ms);
            ratios.push_back(lastFull.ms > 0 ? lastBounded.ms / lastFull.ms : 0);
        }
        printf("kept: %d processes of the service's user outside the group\n", processes);
        printPass("pass before them:           ", beforeMs, lastBefore);
        printPass("pass with them:             ", boundedMs, lastBounded);
        printPass("full look with them:        ", fullMs, lastFull);
        printf("ratio pass / full look:      %s (%d rounds)\n", spread(ratios, "%.2f").c_str(), rounds);
        printf("ratio pass with / before:    %.1f (medians)\n", median(boundedMs) / median(beforeMs));
        kill(-spawner, SIGKILL);
    }
    (void)bounded.endGroup();
    int status = 0;
    (void)bounded.reap(&status, 10000);
    return rc;
}
