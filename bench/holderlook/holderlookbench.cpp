// holderlookbench: the look for the processes that hold a socket (pkHoldSocketHolders, the
// plug-in's look for the process that serves its connection) from a start that leads a session
// where the service's user keeps PROCESSES processes outside the start's tree with DESCRIPTORS
// descriptors each, the holder outside the start's tree too (started after them, by a double
// fork), beside the same look from a start whose session holds only its holder (the baseline).
// Both starts stand throughout; the two looks alternate in order from round to round.
//
// Reported: the median time of each look with its spread, the median ratio of the loaded look's
// time to the baseline's with its smallest and largest round, and what each look read and held.
// Without a bound the loaded look would read every kept descriptor (PROCESSES x DESCRIPTORS).
//
// Usage: holderlookbench PROCESSES DESCRIPTORS ROUNDS (as root)
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "benchutil.h"
#include "common/unx/heldprocess.h"
#include "common/unx/proclook.h"
#include "testutil/outsidetree.h"

using namespace benchutil;

namespace {

// The service's user of the bench: a user of its own, so that nothing else's processes count.
constexpr uid_t kServiceUser = 65532;

// A start of the service's user leading a session of its own, with keepers processes of
// descriptors descriptors each outside its tree, then the holder of hold outside its tree too;
// each of its processes writes its number to report once it stands so, then waits to be killed.
pid_t startStart(int report, int hold, int keepers, int descriptors) {
    const pid_t leader = forkStartAs(kServiceUser, {hold, report}, keepers > 0 ? descriptorLimitFor(descriptors) : 0);
    if (leader != 0) return leader;
    const auto tellNumber = [report] {
        const pid_t self = getpid();
        (void)!write(report, &self, sizeof self);
    };
    for (int keeper = 0; keeper < keepers; ++keeper) startOutsideTree(report, -1, false, descriptors, tellNumber);
    startOutsideTree(report, hold, false, 0, tellNumber);
    close(hold);
    tellNumber();
    close(report);
    for (;;) pause();
}

// One look for the holders of inode from near: its time, and what it read and held.
struct Timed {
    double ms = 0;
    size_t held = 0;
    SocketHolderLook look;
};
Timed timeLook(unsigned long inode, pid_t near) {
    Timed timed;
    ProcessHandle holders[4];
    const Clock::time_point start = Clock::now();
    timed.held = pkHoldSocketHolders(inode, kServiceUser, holders, 4, near, &timed.look);
    timed.ms = secondsSince(start) * 1000;
    return timed;
}

}  // namespace

int main(int argc, char** argv) {
    programName() = "holderlookbench";
    if (argc != 4) {
        fprintf(stderr, "usage: holderlookbench PROCESSES DESCRIPTORS ROUNDS\n");
        return 2;
    }
    if (geteuid() != 0 || !pkProcessHandlesGiven()) {
        fprintf(stderr, "holderlookbench: runs as root on a kernel that gives process handles\n");
        return 2;
    }
    const int keepers = atoi(argv[1]);
    const int descriptors = atoi(argv[2]);
    int rounds = atoi(argv[3]);
    if (rounds < 7) rounds = 7;
    if (keepers < 1 || descriptors < 1) return fail("the arguments", 2);
    // The keepers' soft limit is raised up to the hard one, which only a process that may pass
    // the limits raises.
    const HardLimit hard = raiseDescriptorHardLimit(descriptorLimitFor(descriptors));
    if (hard == HardLimit::kUnread) return fail("getrlimit", errno);
    if (hard == HardLimit::kTooLow) {
        fprintf(stderr,
                "holderlookbench: %d descriptors a process are more than the hard limit allows, and it "
                "cannot be raised here\n",
                descriptors);
        return 2;
    }
    int loadedEnds[2], baseEnds[2], report[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, loadedEnds) != 0 ||
        socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, baseEnds) != 0 || pipe2(report, O_CLOEXEC) != 0)
        return fail("socketpair", errno);
    struct stat loadedSocket {}, baseSocket {};
    fstat(loadedEnds[1], &loadedSocket);
    fstat(baseEnds[1], &baseSocket);
    const pid_t loaded = startStart(report[1], loadedEnds[1], keepers, descriptors);
    const pid_t base = startStart(report[1], baseEnds[1], 0, 0);
    close(report[1]);
    close(loadedEnds[1]);
    close(baseEnds[1]);
    std::vector<pid_t> started;
    pid_t told = 0;
    while (read(report[0], &told, sizeof told) == static_cast<ssize_t>(sizeof told)) started.push_back(told);
    close(report[0]);
    const size_t expected = static_cast<size_t>(keepers) + 4;
    int rc = 0;
    if (started.size() != expected) {
        rc = fail("starting the processes", static_cast<int>(started.size()));
    } else {
        std::vector<double> loadedMs, baseMs, ratios;
        Timed lastLoaded, lastBase;
        for (int round = 0; round < rounds; ++round) {
            if (round % 2 == 0) {
                lastLoaded = timeLook(loadedSocket.st_ino, loaded);
                lastBase = timeLook(baseSocket.st_ino, base);
            } else {
                lastBase = timeLook(baseSocket.st_ino, base);
                lastLoaded = timeLook(loadedSocket.st_ino, loaded);
            }
            loadedMs.push_back(lastLoaded.ms);
            baseMs.push_back(lastBase.ms);
            ratios.push_back(lastBase.ms > 0 ? lastLoaded.ms / lastBase.ms : 0);
        }
        printf("kept: %d processes x %d descriptors (%lld descriptors) in the loaded start's session\n", keepers,
               descriptors, static_cast<long long>(keepers) * descriptors);
        printf("look, loaded session:   %s ms, %zu reads of /proc, %s, %zu held\n", spread(loadedMs, "%.2f").c_str(),
               lastLoaded.look.entriesRead, lastLoaded.look.endedAtBound ? "ended at its bound" : "complete",
               lastLoaded.held);
        printf("look, baseline session: %s ms, %zu reads of /proc, %s, %zu held\n", spread(baseMs, "%.2f").c_str(),
               lastBase.look.entriesRead, lastBase.look.endedAtBound ? "ended at its bound" : "complete",
               lastBase.held);
        printf("ratio loaded / baseline: %s (%d rounds)\n", spread(ratios, "%.1f").c_str(), rounds);
    }
    for (const pid_t pid : started) kill(pid, SIGKILL);
    for (const pid_t leader : {loaded, base}) (void)waitpid(leader, nullptr, 0);
    return rc;
}
