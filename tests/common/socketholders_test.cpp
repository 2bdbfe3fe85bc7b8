// Tests of the look for the processes that hold a socket (pkHoldSocketHolders): where it looks
// (the start's process and below it, then the start's session), and its bound, whatever the
// service's user keeps: many processes of that user with many descriptors each.
#include "common/unx/pkspawn.h"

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

#include "testutil/outsidetree.h"
#include "testutil/procinfo.h"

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
        look.entriesRead = kHolderLookEntries + 1;
        look.endedAtBound = !c.bounded;
        const size_t count = pkHoldSocketHolders(c.socket->inode, kServiceUser, held, 4, near, &look);
        EXPECT_EQ(c.bounded, look.endedAtBound) << look.entriesRead << " entries read";
        EXPECT_LE(look.entriesRead, kHolderLookEntries);
        // Without the bound, the descriptors of the processes looked at are few.
        if (!c.bounded) {
            EXPECT_LT(look.entriesRead, kHolderLookEntries / 2);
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

}  // namespace
