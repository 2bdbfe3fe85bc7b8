// Tests of the look for the processes that hold a socket (pkHoldSocketHolders): whom it holds
// (a user's holders, up to the room given, and no other) and where it looks (the start's process
// and below it, then the start's session), its bound, whatever the service's user keeps (many
// processes of that user with many descriptors each), and that a handle it gives acts on no
// process but its own.
#include "common/unx/proclook.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "common/unx/heldprocess.h"
#include "testutil/numbertaker.h"
#include "testutil/outsidetree.h"
#include "testutil/procinfo.h"
#include "testutil/unprivileged.h"

namespace {

// The service's user here: a user of this test's own, so that no other test's look for the
// holders of a socket of its user's reads the descriptors of this test's processes.
constexpr uid_t kServiceUser = 65533;

// What the user keeps in the session of the start with keepers: enough processes and
// descriptors that a look through them all reads more than its bound allows.
constexpr int kKeepers = 8;
constexpr int kKeptDescriptors = 2048;

// The processes of the fixture, by role.
enum class Role { kLeaderWithKeepers, kLeader, kKeeper, kBelow, kLeftTree, kLeftSession };

// One process of the fixture as it told itself: its role, the start (leader) it came from, and
// who it is.
struct Told {
    Role role;
    int start;  // 0: the start with the keepers; 1: the start without them
    pid_t pid;
    unsigned long long startTime;
};

// In a process of the fixture: writes who it is to report.
void tell(int report, Role role, int start) {
    const Told told{role, start, getpid(), startTimeOf(getpid())};
    (void)!write(report, &told, sizeof told);
}

// In a process of the fixture: a process outside the start's tree (its parent ends at once),
// holding hold (-1: nothing), in a session of its own with ownSession, or else keeping
// descriptors copies of /dev/null; tells itself as role and waits to be killed. Returns in the
// process that called it.
void startTold(int report, int hold, Role role, int start, bool ownSession, int descriptors) {
    startOutsideTree(report, hold, ownSession, descriptors, [&] { tell(report, role, start); });
}

// A start: a process of the service's user that leads a session of its own (as the switcher
// does), with the holder of below as its child, the holder of leftTree outside its tree but in
// its session, the holder of leftSession (-1: none) in a session of its own, and, withKeepers,
// kKeepers processes outside its tree in its session with kKeptDescriptors descriptors each,
// started before the holder outside its tree. Every process of it tells itself on report.
pid_t startStart(int report, int start, bool withKeepers, int below, int leftTree, int leftSession) {
    const pid_t leader = forkStartAs(kServiceUser, {report, below, leftTree, leftSession},
                                     withKeepers ? descriptorLimitFor(kKeptDescriptors) : 0);
    if (leader != 0) return leader;
    if (withKeepers)
        for (int keeper = 0; keeper < kKeepers; ++keeper)
            startTold(report, -1, Role::kKeeper, start, false, kKeptDescriptors);
    startTold(report, leftTree, Role::kLeftTree, start, false, 0);
    if (leftSession >= 0) startTold(report, leftSession, Role::kLeftSession, start, true, 0);
    if (fork() == 0) {
        closeAllBut({report, below});
        tell(report, Role::kBelow, start);
        close(report);
        for (;;) pause();
    }
    close(below);
    close(leftTree);
    if (leftSession >= 0) close(leftSession);
    tell(report, withKeepers ? Role::kLeaderWithKeepers : Role::kLeader, start);
    close(report);
    for (;;) pause();
}

// A connected pair of sockets: the end kept here, the end a holder gets, and the inode of the
// holder's.
struct SocketPair {
    int kept = -1, given = -1;
    unsigned long inode = 0;
    bool make() {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
        kept = ends[0];
        given = ends[1];
        struct stat st {};
        if (fstat(given, &st) != 0) return false;
        inode = static_cast<unsigned long>(st.st_ino);
        return true;
    }
    ~SocketPair() {
        if (kept >= 0) close(kept);
        if (given >= 0) close(given);
    }
};

class SocketHolders : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "processes of another user, and reads of their descriptors, need root";
        if (!pkProcessHandlesGiven()) GTEST_SKIP() << "this kernel gives no process handle, and nothing is held";
        const HardLimit hard = raiseDescriptorHardLimit(descriptorLimitFor(kKeptDescriptors));
        ASSERT_NE(HardLimit::kUnread, hard) << "getrlimit: " << strerror(errno);
        if (hard == HardLimit::kTooLow)
            GTEST_SKIP() << "the hard limit of descriptors is below " << descriptorLimitFor(kKeptDescriptors)
                         << ", which the service user's processes here keep, and cannot be raised";
        for (SocketPair* pair : {&belowA, &leftTreeA, &belowB, &leftTreeB, &leftSessionB}) ASSERT_TRUE(pair->make());
        int report[2];
        ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
        leaders[0] = startStart(report[1], 0, true, belowA.given, leftTreeA.given, -1);
        leaders[1] = startStart(report[1], 1, false, belowB.given, leftTreeB.given, leftSessionB.given);
        close(report[1]);
        for (SocketPair* pair : {&belowA, &leftTreeA, &belowB, &leftTreeB, &leftSessionB}) {
            close(pair->given);
            pair->given = -1;
        }
        // Every process of the fixture tells itself once it stands where it belongs; the pipe
        // ends once all have.
        Told told{};
        while (read(report[0], &told, sizeof told) == static_cast<ssize_t>(sizeof told)) {
            seen.push_back({told.pid, told.startTime});
            if (told.role != Role::kKeeper) byRole[{told.role, told.start}] = told.pid;
            if (told.role == Role::kKeeper) ++keepers;
        }
        close(report[0]);
        ASSERT_EQ(kKeepers, keepers);
        ASSERT_EQ(7u, byRole.size());
    }
    void TearDown() override {
        for (const SeenProcess& process : seen) process.killIfSame();
        for (const pid_t leader : leaders)
            if (leader > 0) (void)waitpid(leader, nullptr, 0);
    }
    pid_t pidOf(Role role, int start) { return byRole[{role, start}]; }

    SocketPair belowA, leftTreeA, belowB, leftTreeB, leftSessionB;
    pid_t leaders[2] = {0, 0};
    std::vector<SeenProcess> seen;
    std::map<std::pair<Role, int>, pid_t> byRole;
    int keepers = 0;
};

// The look from a start (a session's leader) finds the holder below it, and one outside its tree
// in its session; not one that put itself in another session. Processes of the service's user in
// other sessions cost it a read each, their descriptors none: beside a start without keepers its
// bound is never met, though the user keeps more descriptors elsewhere than the bound allows.
// Where the user keeps them in the start's session, outside its tree, the holder below the start
// is still found (looked at first), and the look beyond the tree ends at its bound. Without a
// start, every process is looked at, within the same bound.
TEST_F(SocketHolders, TheLookForASocketsHoldersKeepsToTheStartsSessionAndEndsAtItsBound) {
    const struct Case {
        const char* what;
        const SocketPair* socket;
        int holderOf;   // the start the holder came from (0: the one with the keepers)
        Role holder;    // the process that holds the socket
        int lookFrom;   // the start whose leader the look is given (-1: none, every process)
        size_t held;    // how many are held; with bounded, at most (the holder may come first)
        bool bounded;   // the look ends at its bound
    } cases[] = {
        {"below the start", &belowB, 1, Role::kBelow, 1, 1, false},
        {"outside the start's tree, in its session", &leftTreeB, 1, Role::kLeftTree, 1, 1, false},
        {"in a session of its own", &leftSessionB, 1, Role::kLeftSession, 1, 0, false},
        {"below the start, the user's keepers in its session", &belowA, 0, Role::kBelow, 0, 1, false},
        {"outside the start's tree, the user's keepers in its session", &leftTreeA, 0, Role::kLeftTree, 0, 1, true},
        {"without a start, the user's keepers anywhere", &leftTreeB, 1, Role::kLeftTree, -1, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const pid_t near =
            c.lookFrom < 0 ? 0 : pidOf(c.lookFrom == 0 ? Role::kLeaderWithKeepers : Role::kLeader, c.lookFrom);
        ProcessHandle held[4];
        // The opposite of what the look must tell, so that what it tells is seen written.
        SocketHolderLook look;
        look.entriesRead = kProcLookEntries + 1;
        look.endedAtBound = !c.bounded;
        const size_t count = pkHoldSocketHolders(c.socket->inode, kServiceUser, held, 4, near, &look);
        EXPECT_EQ(c.bounded, look.endedAtBound) << look.entriesRead << " entries read";
        EXPECT_LE(look.entriesRead, kProcLookEntries);
        // Without the bound, the descriptors of the processes looked at are few.
        if (!c.bounded) {
            EXPECT_LT(look.entriesRead, kProcLookEntries / 2);
        }
        if (c.bounded) {
            EXPECT_LE(count, c.held);
        } else {
            EXPECT_EQ(c.held, count);
        }
        if (count == 1) {
            EXPECT_EQ(pidOf(c.holder, c.holderOf), held[0].pid());
        }
        for (size_t idx = count; idx < 4; ++idx) EXPECT_FALSE(held[idx].held());
    }
}

// A process that holds a socket, and one of its children that took the socket with it: a user's
// processes that hold a socket are held by their handles, up to the room given, and no others
// (another user's, or a socket nobody holds). The handle sees its process stopped and ends it;
// once that process is gone and its number taken by another user's process that stands stopped,
// the handle neither sees that process nor signals it.
TEST(ProcessHandle, HoldsTheProcessesOfAUserThatHoldASocketAndActsOnNoOther) {
    if (geteuid() != 0) GTEST_SKIP() << "a process of another user, and handing its number on, need root";
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    struct stat held {};
    ASSERT_EQ(fstat(ends[1], &held), 0);
    int told[2];
    ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
    // The holder, of kUnprivilegedId, with a child that holds the socket too; both wait.
    const pid_t holder = fork();
    if (holder == 0) {
        close(ends[0]);
        if (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0) _exit(1);
        const pid_t second = fork();
        if (second == 0) {
            for (;;) pause();
        }
        (void)!write(told[1], &second, sizeof second);
        for (;;) pause();
    }
    ASSERT_GT(holder, 0);
    close(ends[1]);
    close(told[1]);
    pid_t second = -1;
    if (read(told[0], &second, sizeof second) != static_cast<ssize_t>(sizeof second)) second = -1;
    close(told[0]);
    ASSERT_GT(second, 0);
    const SeenProcess secondSeen = SeenProcess::of(second);
    // A process that leads a session of its own, where nothing holds the socket.
    const pid_t otherLeader = fork();
    if (otherLeader == 0) {
        close(ends[0]);
        if (setsid() < 0) _exit(1);
        for (;;) pause();
    }
    ASSERT_GT(otherLeader, 0);
    const unsigned long inode = static_cast<unsigned long>(held.st_ino);
    struct stat ours {};
    ASSERT_EQ(fstat(ends[0], &ours), 0);
    const struct Case {
        const char* what;
        unsigned long inode;
        uid_t uid;
        size_t room;
        pid_t near;  // where the holders are looked for first
        size_t held;
    } cases[] = {
        {"the socket's holders, room for both", inode, kUnprivilegedId, 4, 0, 2},
        {"the socket's holders, room for one", inode, kUnprivilegedId, 1, 0, 1},
        {"another user's", inode, 0, 4, 0, 0},
        {"a socket only this process holds, of another user", static_cast<unsigned long>(ours.st_ino), kUnprivilegedId,
         4, 0, 0},
        // Looked for first below this process, which holds the holder: both found there.
        {"the socket's holders below this process", inode, kUnprivilegedId, 4, getpid(), 2},
        // Nobody below the second holds another: the second's session is looked at then.
        {"another user's, looked for below a holder first", inode, 0, 4, second, 0},
        // Beyond the tree of a session's leader, only its session is looked at.
        {"the socket's holders, looked for from the leader of another session", inode, kUnprivilegedId, 4,
         otherLeader, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessHandle holders[4];
        ASSERT_EQ(pkHoldSocketHolders(c.inode, c.uid, holders, c.room, c.near), c.held);
        for (size_t idx = 0; idx < c.held; ++idx) {
            EXPECT_TRUE(holders[idx].pid() == holder || holders[idx].pid() == second) << holders[idx].pid();
            EXPECT_TRUE(holders[idx].present());
            EXPECT_FALSE(holders[idx].stopped());
        }
        for (size_t idx = c.held; idx < 4; ++idx) EXPECT_FALSE(holders[idx].held());
    }
    ProcessHandle holders[4];
    ASSERT_EQ(pkHoldSocketHolders(inode, kUnprivilegedId, holders, 4), 2u);
    ProcessHandle& handle = holders[0].pid() == second ? holders[0] : holders[1];
    ASSERT_EQ(handle.pid(), second);
    ASSERT_EQ(kill(second, SIGSTOP), 0);
    ASSERT_TRUE(showsStoppedWithin(secondSeen, true));
    EXPECT_TRUE(handle.stopped());
    EXPECT_EQ(handle.kill(), ProcessKill::kSent);
    // The holder, its parent, takes its end: its number is free.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(secondSeen.goneWithin(10000));
    for (int tick = 0; tick < 10000 && handle.present(); ++tick) usleep(1000);
    EXPECT_FALSE(handle.present());
    const NumberTaker taker(second, kUnprivilegedId, kUnprivilegedId);
    ASSERT_TRUE(taker.taken()) << taker.why();
    ASSERT_TRUE(taker.standsStopped());
    EXPECT_FALSE(handle.stopped());
    EXPECT_EQ(handle.kill(), ProcessKill::kGone);
    EXPECT_TRUE(taker.standsStopped());
    kill(otherLeader, SIGKILL);
    waitpid(otherLeader, nullptr, 0);
    close(ends[0]);
}

}  // namespace
