// Tests of the watch of a held child's process group (ChildHandle::groupStopped) on a machine
// that lists more processes than one pass may read: each pass keeps to its bound, a stopped
// process of the group far in /proc is found in a later pass, and from then on it is seen on
// every pass, as the plug-in's count of a stopped service needs.
#include "common/unx/heldprocess.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "testutil/outsidetree.h"
#include "testutil/procinfo.h"

namespace {

// The user of the group's processes: a user of this test's own.
constexpr uid_t kGroupUser = 65530;

// The bound of the passes here, scaled down from kProcLookEntries so that a hundred processes
// stand for the many thousands a user may keep; and how many processes the user keeps here:
// twice the bound, so the last of them stands well beyond it in /proc's order.
constexpr size_t kBound = 64;
constexpr int kKept = 2 * kBound;

// In a kept process: leaves the child's process group for one of its own.
void leaveGroup(int) { (void)setpgid(0, 0); }

// A child of this test that leads a session and a process group of its own (as the plug-in's
// switcher does) and runs as kGroupUser, with kKept processes of that user in its group that
// stand outside its tree: the children of a process of the group whose parent ended at once (the
// spawner, which stays in the group too). None of them is below the child, so only a walk through
// /proc finds them. On SIGUSR1 a kept process leaves the group for one of its own.
struct KeptGroup {
    pid_t leader = -1;
    ChildHandle child;
    // Told by their start times too: they are no children of ours.
    SeenProcess spawner;
    std::vector<SeenProcess> kept;

    KeptGroup() {
        int told[2];
        if (pipe2(told, O_CLOEXEC) != 0) return;
        leader = fork();
        if (leader == 0) {
            close(told[0]);
            if (setsid() < 0 || setgroups(0, nullptr) != 0 || setgid(kGroupUser) != 0 || setuid(kGroupUser) != 0)
                _exit(1);
            // The spawner: outside the child's tree before it tells itself and starts the rest.
            if (forkOutsideTree()) spawnKept(told[1]);
            close(told[1]);
            for (;;) pause();
        }
        close(told[1]);
        if (leader > 0) (void)child.adopt(leader);
        pid_t pid = 0;
        while (leader > 0 && read(told[0], &pid, sizeof pid) == static_cast<ssize_t>(sizeof pid)) {
            if (spawner.pid == 0) spawner = SeenProcess::of(pid);
            else kept.push_back(SeenProcess::of(pid));
        }
        close(told[0]);
    }
    // In the spawner: tells itself, starts the kept processes, each of which tells itself, and
    // waits to be killed.
    [[noreturn]] static void spawnKept(int report) {
        const pid_t self = getpid();
        (void)!write(report, &self, sizeof self);
        signal(SIGUSR1, leaveGroup);
        for (int keptIdx = 0; keptIdx < kKept; ++keptIdx) {
            const pid_t keeper = fork();
            if (keeper < 0) _exit(1);
            if (keeper == 0) {
                const pid_t own = getpid();
                (void)!write(report, &own, sizeof own);
                close(report);
                for (;;) pause();
            }
        }
        signal(SIGUSR1, SIG_DFL);
        close(report);
        for (;;) pause();
    }
    ~KeptGroup() {
        for (const SeenProcess& process : kept) process.killIfSame();
        spawner.killIfSame();
        // Through the handle while it holds the child; once its end was taken, the number may
        // be anyone's.
        int status = 0;
        if (child.held()) {
            (void)child.endGroup();
            (void)child.reap(&status, 10000);
        } else if (leader > 0 && waitpid(leader, &status, WNOHANG) == 0) {
            kill(leader, SIGKILL);
            waitpid(leader, nullptr, 0);
        }
    }
    // The kept process last in /proc's order (the highest number).
    SeenProcess last() const {
        return *std::max_element(kept.begin(), kept.end(),
                                 [](const SeenProcess& one, const SeenProcess& other) { return one.pid < other.pid; });
    }
};

// How many processes /proc lists, and how many of them before pid in its order.
struct ProcCount {
    size_t all = 0;
    size_t before = 0;
};
ProcCount countProc(pid_t pid) {
    ProcCount count;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return count;
    while (const dirent* entry = readdir(proc)) {
        const pid_t listed = static_cast<pid_t>(atoi(entry->d_name));
        if (listed <= 0) continue;
        ++count.all;
        if (listed < pid) ++count.before;
    }
    closedir(proc);
    return count;
}

// A process of the group stopped beyond the bound in /proc's order, among many processes of its
// user (in a group of their own, or in the group itself, more than the watch keeps): no pass reads
// more than the bound, the first pass does not reach it and says so, a later pass finds it (with
// its user) as its walk goes on where the last one stopped, and every pass after that sees it
// stopped. One that runs on is no longer seen stopped; stopped again, it is seen at the next
// pass. The group's end then reaches it.
TEST(GroupWatch, AStoppedProcessBeyondTheBoundOfAPassIsFoundByLaterPassesAndSeenOnEach) {
    if (geteuid() != 0) GTEST_SKIP() << "the group's processes run as another user, which needs root";
    const struct Case {
        const char* what;
        bool othersLeave;  // the user's other processes stand in groups of their own
    } cases[] = {
        {"the user's other processes outside the group", true},
        {"the user's other processes in the group", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeptGroup group;
        ASSERT_GT(group.leader, 0);
        ASSERT_TRUE(group.child.held());
        ASSERT_EQ(static_cast<size_t>(kKept), group.kept.size());
        const SeenProcess member = group.last();
        if (c.othersLeave) {
            for (const SeenProcess& other : group.kept) {
                if (other.pid == member.pid) continue;
                ASSERT_TRUE(other.killIfSame(SIGUSR1));
            }
            for (const SeenProcess& other : group.kept) {
                if (other.pid == member.pid) continue;
                for (int waited = 0; waited < 10000 && processGroupOf(other.pid) != other.pid; ++waited) usleep(1000);
                ASSERT_EQ(other.pid, processGroupOf(other.pid));
            }
        }
        ASSERT_EQ(group.leader, processGroupOf(member.pid));
        const ProcCount count = countProc(member.pid);
        ASSERT_GT(count.before, kBound) << "the stopped process must stand beyond the bound in /proc's order";
        ASSERT_TRUE(member.killIfSame(SIGSTOP));
        ASSERT_TRUE(showsStoppedWithin(member, true));

        StoppedMember seen;
        GroupLook look;
        EXPECT_FALSE(group.child.groupStopped(&seen, &look, kBound));
        EXPECT_LE(look.entriesRead, kBound);
        EXPECT_TRUE(look.endedAtBound);
        EXPECT_EQ(0, seen.pid);
        // Each walk reads at least half of the bound a pass: one walk through every process /proc
        // lists (a few more may come meanwhile) finds it.
        const int passesAllowed = static_cast<int>(2 * count.all / (kBound / 2)) + 8;
        int passes = 1;
        bool found = false;
        while (!found && passes < passesAllowed) {
            found = group.child.groupStopped(&seen, &look, kBound);
            ++passes;
            EXPECT_LE(look.entriesRead, kBound);
        }
        ASSERT_TRUE(found) << "not found in " << passes << " passes over " << count.all << " processes";
        EXPECT_EQ(member.pid, seen.pid);
        EXPECT_EQ(kGroupUser, seen.uid);
        for (int pass = 0; pass < 3; ++pass) {
            seen = StoppedMember();
            EXPECT_TRUE(group.child.groupStopped(&seen, &look, kBound));
            EXPECT_EQ(member.pid, seen.pid);
            EXPECT_FALSE(look.endedAtBound);
        }
        ASSERT_TRUE(member.killIfSame(SIGCONT));
        ASSERT_TRUE(showsStoppedWithin(member, false));
        EXPECT_FALSE(group.child.groupStopped(&seen, &look, kBound));
        EXPECT_LE(look.entriesRead, kBound);
        ASSERT_TRUE(member.killIfSame(SIGSTOP));
        ASSERT_TRUE(showsStoppedWithin(member, true));
        seen = StoppedMember();
        EXPECT_TRUE(group.child.groupStopped(&seen, &look, kBound));
        EXPECT_EQ(member.pid, seen.pid);

        EXPECT_EQ(ChildKill::kGroup, group.child.endGroup());
        EXPECT_TRUE(member.goneWithin(10000));
        int status = 0;
        EXPECT_EQ(1, group.child.reap(&status, 10000));
    }
}

}  // namespace
