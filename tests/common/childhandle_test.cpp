// Tests of the handle a child is held by: the look at a stopped child and at the process group it
// leads, its end, and that nothing reaches a number it no longer holds, also on a kernel without
// process handles, where the child is held by its number.
#include "common/unx/heldprocess.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/unx/pkspawn.h"
#include "testutil/childrenreaped.h"
#include "testutil/numbertaker.h"
#include "testutil/procinfo.h"
#include "testutil/tracerhold.h"
#include "testutil/unprivileged.h"
#include "testutil/withouthandles.h"

namespace {

// A child of ours that leads a process group of its own, with a second process in that group
// (or, with memberLeaves, one that left it for a group of its own); both wait for a signal.
struct GroupOfTwo {
    pid_t leader = -1;
    pid_t member = -1;
    SeenProcess memberSeen;  // not our child: told by its start time too, seen as it told its number
    ChildHandle child;       // the leader

    explicit GroupOfTwo(bool memberLeaves) {
        int told[2];
        if (pipe2(told, O_CLOEXEC) != 0) return;
        leader = fork();
        if (leader == 0) {
            setpgid(0, 0);
            const pid_t second = fork();
            if (second == 0) {
                if (memberLeaves) setpgid(0, 0);
                const pid_t self = getpid();
                (void)!write(told[1], &self, sizeof self);
                for (;;) pause();
            }
            for (;;) pause();
        }
        if (leader > 0) (void)child.adopt(leader);
        close(told[1]);
        if (leader > 0 && read(told[0], &member, sizeof member) != static_cast<ssize_t>(sizeof member)) member = -1;
        close(told[0]);
        if (member > 0) memberSeen = SeenProcess::of(member);
    }
    ~GroupOfTwo() {
        memberSeen.killIfSame();
        if (leader > 0) {
            kill(leader, SIGKILL);
            waitpid(leader, nullptr, 0);
        }
    }
};

// A child that stands stopped, by a signal or held by a tracer (not its parent, as root's
// debugger would be, which the parent's wait does not see), counts as stopped; so does the
// group it leads when any process of it stands so. A process that left the group for its own
// does not count for it.
TEST(ChildStopped, AStopSignalOrATracersHoldOfTheChildOrOfItsGroup) {
    enum class Held { kNone, kLeader, kMember };
    enum class How { kSignal, kTracer };
    const struct Case {
        const char* what;
        Held held;
        How how;
        bool memberLeaves;
        bool childStopped, groupStopped;
    } cases[] = {
        {"nothing held", Held::kNone, How::kSignal, false, false, false},
        {"the child stopped by a signal", Held::kLeader, How::kSignal, false, true, true},
        {"another process of its group stopped by a signal", Held::kMember, How::kSignal, false, false, true},
        {"the child held by a tracer", Held::kLeader, How::kTracer, false, true, true},
        {"another process of its group held by a tracer", Held::kMember, How::kTracer, false, false, true},
        {"a process that left the group stopped by a signal", Held::kMember, How::kSignal, true, false, false},
    };
    if (geteuid() != 0) GTEST_SKIP() << "tracing a process of the test needs root here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GroupOfTwo group(c.memberLeaves);
        ASSERT_GT(group.leader, 0);
        ASSERT_GT(group.member, 0);
        ASSERT_TRUE(group.child.held());
        const pid_t target = c.held == Held::kLeader ? group.leader : group.member;
        std::unique_ptr<TracerHold> tracer;
        if (c.held != Held::kNone && c.how == How::kSignal) {
            ASSERT_EQ(kill(target, SIGSTOP), 0);
        } else if (c.held != Held::kNone) {
            tracer = std::make_unique<TracerHold>(target);
            ASSERT_TRUE(tracer->held());
        }
        if (c.held != Held::kNone) {
            ASSERT_TRUE(showsStoppedWithin(SeenProcess::of(target), true));
        }
        EXPECT_EQ(group.child.stopped(), c.childStopped);
        EXPECT_EQ(group.child.groupStopped(), c.groupStopped);
        if (tracer) tracer->release();
    }
}

// A child held by its handle that has ended: where this process takes its end, its number (and
// its group's) stays its own until then, and its group is signalled and its end taken through
// the handle. Where the system reaps it as it ends, or another wait took its end, the number is
// free: another user's process that takes it, leads its own group and stands stopped is neither
// seen as the child or its group nor signalled, and no end is left to take.
TEST(ChildHandle, NeverActsOnANumberItNoLongerHolds) {
    using By = ChildrenReaped::By;
    const struct Case {
        const char* what;
        By by;
        bool otherWait;  // another wait of this process takes the child's end
        ChildState ended;
    } cases[] = {
        {"this process takes its children's ends", By::kThisProcess, false, ChildState::kEnded},
        {"SIGCHLD ignored", By::kSystemIgnored, false, ChildState::kReaped},
        {"SIGCHLD with SA_NOCLDWAIT", By::kSystemNoCldWait, false, ChildState::kReaped},
        {"its end taken by another wait", By::kThisProcess, true, ChildState::kReaped},
    };
    if (geteuid() != 0) GTEST_SKIP() << "handing a number to another process needs root here";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildrenReaped reaped(c.by);
        std::string program = "/bin/true";
        char* argv[] = {&program[0], nullptr};
        ChildHandle child;
        const pid_t pid = SpawnAcross(argv, SpawnSetup(), &child);
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(child.held());
        EXPECT_EQ(child.pid(), pid);
        EXPECT_NE(child.awaitEnd(10000), ChildState::kRuns);
        if (c.otherWait) {
            ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
        }
        EXPECT_EQ(child.state(), c.ended);
        int status = -1;
        if (c.ended == ChildState::kEnded) {
            // How it ended is read without taking its end: the ended child still holds its number,
            // and nobody can take it.
            int shown = -1;
            EXPECT_TRUE(child.endStatus(&shown));
            EXPECT_TRUE(WIFEXITED(shown) && WEXITSTATUS(shown) == 0) << shown;
            EXPECT_EQ(stateOf(pid), 'Z');
            EXPECT_FALSE(child.groupStopped());
            EXPECT_EQ(child.endGroup(), ChildKill::kGroup);
            EXPECT_EQ(child.reap(&status, 10000), 1);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            EXPECT_FALSE(child.held());
            continue;
        }
        const NumberTaker taker(pid, kUnprivilegedId, kUnprivilegedId);
        ASSERT_TRUE(taker.taken()) << taker.why();
        ASSERT_TRUE(taker.standsStopped());
        EXPECT_FALSE(child.endStatus(&status));
        EXPECT_FALSE(child.stopped());
        EXPECT_FALSE(child.groupStopped());
        EXPECT_EQ(child.endGroup(), ChildKill::kNone);
        EXPECT_EQ(child.reap(&status, 1000), -1);
        EXPECT_FALSE(child.held());
        EXPECT_TRUE(taker.standsStopped());
    }
}

// A child started across the boundary, held by child, that leads a group with a second process
// (a shell with a sleep of its own in the background): its number (-1 when the start was
// refused, errno then in error), and the second process's, which it told (0: none told).
struct StartedGroup {
    pid_t pid = -1;
    int error = 0;
    pid_t member = 0;
};
StartedGroup startGroupAcross(ChildHandle* child) {
    StartedGroup group;
    int told[2];
    if (pipe2(told, O_CLOEXEC) != 0) return group;
    std::vector<std::string> args = {"/bin/sh", "-c", "sleep 1000 & echo $!; wait"};
    char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
    SpawnSetup setup;
    setup.stdFds[1] = told[1];
    errno = 0;
    group.pid = SpawnAcross(argv, setup, child);
    group.error = errno;
    close(told[1]);
    char line[32] = {};
    const ssize_t got = read(told[0], line, sizeof line - 1);
    close(told[0]);
    group.member = got > 0 ? static_cast<pid_t>(atoi(line)) : 0;
    return group;
}

// A running child that leads a group with a second process: where this process takes its
// children's ends, the whole group is killed and the child's end taken; where the system reaps
// them, the child alone is killed, through its handle, and the rest of its group is left.
TEST(ChildHandle, EndsItsGroupOnlyWhereTheGroupIsSurelyItsOwn) {
    using By = ChildrenReaped::By;
    const struct Case {
        const char* what;
        By by;
        ChildKill kill;
        int reaped;  // what reap gives
    } cases[] = {
        {"this process takes its children's ends", By::kThisProcess, ChildKill::kGroup, 1},
        {"SIGCHLD ignored", By::kSystemIgnored, ChildKill::kChildAlone, -1},
        {"SIGCHLD with SA_NOCLDWAIT", By::kSystemNoCldWait, ChildKill::kChildAlone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildrenReaped reaped(c.by);
        ChildHandle child;
        const StartedGroup group = startGroupAcross(&child);
        const pid_t pid = group.pid, member = group.member;
        ASSERT_GT(pid, 0);
        ASSERT_GT(member, 0);
        // Both wait until the group is ended; once gone, their numbers may go to others.
        const SeenProcess childSeen = SeenProcess::of(pid), memberSeen = SeenProcess::of(member);
        EXPECT_EQ(processGroupOf(member), pid);
        EXPECT_EQ(child.state(), ChildState::kRuns);
        EXPECT_EQ(child.endGroup(), c.kill);
        int status = 0;
        EXPECT_EQ(child.reap(&status, 10000), c.reaped);
        if (c.reaped == 1) {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        EXPECT_TRUE(childSeen.goneWithin(10000));
        const bool memberLeft = !memberSeen.goneWithin(c.kill == ChildKill::kGroup ? 10000 : 200);
        EXPECT_EQ(memberLeft, c.kill == ChildKill::kChildAlone);
        memberSeen.killIfSame();
    }
}

// On a kernel without process handles, a child started to be held is held by its number where
// this process takes its children's ends: its group's stopped process is seen (named with its
// user), its group is ended by that number and its end taken. Where the system reaps this
// process's children, the number would be free the moment the child ends: the start is refused
// before any child is made (ENOSYS), and so is a handle on a child made by fork; a start that asks
// for no handle is made.
TEST(ChildHandleWithoutProcessHandles, HoldsAChildByItsNumberOnlyWhereTheNumberStaysItsOwn) {
    if (!withoutProcessHandles("ChildHandleWithoutProcessHandles.HoldsAChildByItsNumberOnlyWhereTheNumberStaysItsOwn"))
        return;
    ASSERT_FALSE(pkProcessHandlesGiven());
    using By = ChildrenReaped::By;
    const struct Case {
        const char* what;
        By by;
        bool held;  // the start is made and held (else refused)
    } cases[] = {
        {"this process takes its children's ends", By::kThisProcess, true},
        {"SIGCHLD ignored", By::kSystemIgnored, false},
        {"SIGCHLD with SA_NOCLDWAIT", By::kSystemNoCldWait, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildrenReaped reaped(c.by);
        ChildHandle child;
        const StartedGroup group = startGroupAcross(&child);
        const pid_t pid = group.pid;
        const int error = group.error;
        if (!c.held) {
            EXPECT_EQ(pid, -1);
            EXPECT_EQ(error, ENOSYS);
            EXPECT_FALSE(child.held());
            // Nothing was started: nobody told a member.
            EXPECT_EQ(group.member, 0);
            // Neither is a child made by fork held; a start that asks for no handle is made.
            int gate[2];
            ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
            const pid_t forked = fork();
            if (forked == 0) {
                close(gate[1]);
                char byte;
                _exit(read(gate[0], &byte, 1) < 0 ? 1 : 0);
            }
            ASSERT_GT(forked, 0);
            ChildHandle adopted;
            errno = 0;
            EXPECT_FALSE(adopted.adopt(forked));
            EXPECT_EQ(errno, ENOSYS);
            close(gate[1]);
            close(gate[0]);
            std::string program = "/bin/true";
            char* unheld[] = {&program[0], nullptr};
            EXPECT_GT(SpawnAcross(unheld, SpawnSetup()), 0);
            continue;
        }
        ASSERT_GT(pid, 0) << strerror(error);
        ASSERT_TRUE(child.heldByNumber());
        EXPECT_EQ(child.pid(), pid);
        const pid_t member = group.member;
        ASSERT_GT(member, 0);
        const SeenProcess childSeen = SeenProcess::of(pid), memberSeen = SeenProcess::of(member);
        EXPECT_EQ(child.state(), ChildState::kRuns);
        StoppedMember seen;
        EXPECT_FALSE(child.groupStopped(&seen));
        EXPECT_EQ(seen.pid, 0);
        ASSERT_EQ(kill(member, SIGSTOP), 0);
        ASSERT_TRUE(showsStoppedWithin(memberSeen, true));
        EXPECT_FALSE(child.stopped());
        EXPECT_TRUE(child.groupStopped(&seen));
        EXPECT_EQ(seen.pid, member);
        EXPECT_EQ(seen.uid, geteuid());
        EXPECT_EQ(child.endGroup(), ChildKill::kGroup);
        int status = 0;
        EXPECT_EQ(child.reap(&status, 10000), 1);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_FALSE(child.held());
        EXPECT_TRUE(childSeen.goneWithin(10000));
        EXPECT_TRUE(memberSeen.goneWithin(10000));
        memberSeen.killIfSame();
    }
}

// On a kernel without process handles, a child held by its number that ended keeps its number
// until its end is taken (as a handle does): its end shows, how it ended is taken with it, and a
// child made by fork is held so too. One whose end another wait took (also a handler of SIGCHLD
// that takes every child's end) is no longer acted on, also once a later child of this process,
// another user's that stands stopped, took its number: that child is neither seen nor signalled
// nor has its end taken. A process that is no child is refused. No process that is no child can
// be held at all.
TEST(ChildHandleWithoutProcessHandles, TakesTheEndOfAChildHeldByItsNumber) {
    if (!withoutProcessHandles("ChildHandleWithoutProcessHandles.TakesTheEndOfAChildHeldByItsNumber")) return;
    ASSERT_FALSE(pkProcessHandlesGiven());
    using By = ChildrenReaped::By;
    enum class EndTaken { kByTheHandle, kByAnotherWait, kByAHandler };
    const struct Case {
        const char* what;
        bool forked;          // a child made by fork and adopted, else started
        EndTaken endTaken;    // who takes the child's end
        bool numberTaken;     // a later child of this process then takes its number (needs root)
    } cases[] = {
        {"a started child", false, EndTaken::kByTheHandle, false},
        {"a child made by fork", true, EndTaken::kByTheHandle, false},
        {"its end taken by another wait", false, EndTaken::kByAnotherWait, false},
        {"its end taken by another wait, its number by a later child", false, EndTaken::kByAnotherWait, true},
        {"its end taken by a handler of SIGCHLD, its number by a later child", false, EndTaken::kByAHandler, true},
        {"a child made by fork, its end taken by a handler of SIGCHLD, its number by a later child", true,
         EndTaken::kByAHandler, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.numberTaken && geteuid() != 0) GTEST_SKIP() << "handing a number to another process needs root here";
        const ChildrenReaped reaped(c.endTaken == EndTaken::kByAHandler ? By::kOwnHandler : By::kThisProcess);
        // The child waits until the gate closes, so that its start time can be read while it runs.
        int gate[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        ChildHandle child;
        pid_t pid = -1;
        if (c.forked) {
            pid = fork();
            if (pid == 0) {
                close(gate[1]);
                char byte;
                _exit(read(gate[0], &byte, 1) < 0 ? 1 : 3);
            }
            ASSERT_GT(pid, 0);
            ASSERT_TRUE(child.adopt(pid));
        } else {
            std::vector<std::string> args = {"/bin/sh", "-c", "read line; exit 3"};
            char* argv[] = {&args[0][0], &args[1][0], &args[2][0], nullptr};
            SpawnSetup setup;
            setup.stdFds[0] = gate[0];
            pid = SpawnAcross(argv, setup, &child);
            ASSERT_GT(pid, 0);
        }
        const unsigned long long started = startTimeOf(pid);
        close(gate[0]);
        close(gate[1]);
        ASSERT_TRUE(child.heldByNumber());
        EXPECT_NE(child.awaitEnd(10000), ChildState::kRuns);
        if (c.endTaken != EndTaken::kByTheHandle) {
            if (c.endTaken == EndTaken::kByAnotherWait) {
                ASSERT_EQ(waitpid(pid, nullptr, 0), pid);
            }
            for (int waited = 0; waited < 10000 && stateOf(pid) != 0; ++waited) usleep(1000);
            std::unique_ptr<NumberTaker> taker;
            if (c.numberTaken) {
                taker = std::make_unique<NumberTaker>(pid, NumberTaker::As{kUnprivilegedId, kUnprivilegedId, true, started});
                ASSERT_TRUE(taker->taken()) << taker->why();
                ASSERT_TRUE(taker->standsStopped());
                // A child of this process that has not ended now holds the number.
                siginfo_t info{};
                ASSERT_EQ(waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
            }
            EXPECT_EQ(child.state(), ChildState::kReaped);
            EXPECT_FALSE(child.stopped());
            EXPECT_FALSE(child.groupStopped());
            EXPECT_EQ(child.endGroup(), ChildKill::kNone);
            int status = -1;
            EXPECT_EQ(child.reap(&status, 1000), -1);
            EXPECT_FALSE(child.held());
            if (taker) {
                EXPECT_TRUE(taker->standsStopped());
            }
            continue;
        }
        // Ended, its number still its own.
        EXPECT_EQ(stateOf(pid), 'Z');
        int status = -1;
        EXPECT_EQ(child.reap(&status, 10000), 1);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        EXPECT_FALSE(child.held());
    }
    ChildHandle notAChild;
    errno = 0;
    EXPECT_FALSE(notAChild.adopt(getppid()));
    EXPECT_EQ(errno, ECHILD);
    ProcessHandle parent;
    errno = 0;
    EXPECT_FALSE(parent.open(getppid(), getuid()));
    EXPECT_EQ(errno, ENOSYS);
}

}  // namespace
