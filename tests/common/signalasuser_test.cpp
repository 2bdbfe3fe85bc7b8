// Tests of the signals a process of root's sends with a user's rights alone: the kernel refuses,
// as each is sent, every process the user could not signal itself (one that took another user's
// ids wholly, root's own), and lets through what the user may signal; the process that sends them
// holds nothing of root's, is ended when it overruns its deadline, and is never seen by the
// host's own waits. A held child's group and a held process are ended so.
#include "common/unx/pkspawn.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/unx/capabilities.h"
#include "common/unx/takeonuser.h"
#include "testutil/childrenreaped.h"
#include "testutil/procinfo.h"
#include "testutil/settingsprobe.h"
#include "testutil/unprivileged.h"

namespace {

// The user the signals go as, and another user.
constexpr uid_t kUser = kUnprivilegedId;
constexpr uid_t kAnother = kUnprivilegedId - 1;

// The real, effective and saved user a test's process takes.
struct Ids {
    uid_t real, effective, saved;
};
constexpr Ids kUsers{kUser, kUser, kUser};
constexpr Ids kAnothers{kAnother, kAnother, kAnother};
constexpr Ids kRoots{0, 0, 0};

// In a child made by fork, as root: takes ids (keeping its capabilities where keepCaps says so,
// for a later change); only system calls. False when that fails.
bool takeIds(const Ids& ids, bool keepCaps = false) {
    if (keepCaps && prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return false;
    return ids.real == 0 || setresuid(ids.real, ids.effective, ids.saved) == 0;
}

// Reads one number from fd (0 when none came).
pid_t readNumber(int fd) {
    pid_t number = 0;
    return read(fd, &number, sizeof number) == static_cast<ssize_t>(sizeof number) ? number : 0;
}

// A group of processes a test starts: a child of the test that leads a session (so a process
// group) of its own, with leader's ids, and below it one process for each of members, with those
// ids, in its group; each waits until it is killed. The leader is reaped, and every process that
// is left killed, when the group is destroyed.
class TestGroup {
public:
    TestGroup(const Ids& leader, const std::vector<Ids>& members, bool leaderEnds = false) {
        int told[2];
        if (pipe2(told, O_CLOEXEC) != 0) return;
        const pid_t pid = fork();
        if (pid == 0) {
            close(told[0]);
            if (setsid() < 0) _exit(1);
            for (const Ids& ids : members) {
                int ready[2];
                if (pipe2(ready, O_CLOEXEC) != 0) _exit(1);
                const pid_t member = fork();
                if (member == 0) {
                    if (!takeIds(ids)) _exit(1);
                    (void)!write(ready[1], "r", 1);
                    for (;;) pause();
                }
                close(ready[1]);
                char byte = 0;
                if (member < 0 || read(ready[0], &byte, 1) != 1) _exit(1);
                close(ready[0]);
                (void)!write(told[1], &member, sizeof member);
            }
            if (!takeIds(leader)) _exit(1);
            const pid_t self = getpid();
            (void)!write(told[1], &self, sizeof self);
            if (leaderEnds) _exit(0);
            for (;;) pause();
        }
        close(told[1]);
        if (pid < 0) {
            close(told[0]);
            return;
        }
        leader_ = pid;
        for (size_t memberIdx = 0; memberIdx < members.size(); ++memberIdx) {
            const pid_t member = readNumber(told[0]);
            if (member > 0) members_.push_back(SeenProcess::of(member));
        }
        ready_ = readNumber(told[0]) == pid && members_.size() == members.size();
        close(told[0]);
        leaderSeen_ = SeenProcess::of(pid);
        if (leaderEnds)
            for (int waited = 0; waited < 10000 && stateOf(pid) != 'Z'; ++waited) usleep(1000);
    }
    ~TestGroup() {
        for (const SeenProcess& member : members_) member.killIfSame();
        if (leader_ > 0 && !reaped_) {
            kill(leader_, SIGKILL);
            waitpid(leader_, nullptr, 0);
        }
    }
    TestGroup(const TestGroup&) = delete;
    TestGroup& operator=(const TestGroup&) = delete;

    bool ready() const { return ready_; }
    pid_t leader() const { return leader_; }
    const SeenProcess& leaderSeen() const { return leaderSeen_; }
    const SeenProcess& member(size_t idx) const { return members_[idx]; }
    // Whether the leader was killed by SIGKILL, its end taken (within 10 s); or, with killed
    // false, whether it still runs (its end then not taken).
    bool leaderKilled() {
        int status = 0;
        reaped_ = waitpid(leader_, &status, 0) == leader_;
        return reaped_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    bool leaderRuns() const {
        usleep(20 * 1000);
        return waitpid(leader_, nullptr, WNOHANG) == 0;
    }
    // Marks the leader's end as taken elsewhere.
    void leaderReaped() { reaped_ = true; }

private:
    pid_t leader_ = 0;
    bool ready_ = false;
    bool reaped_ = false;
    SeenProcess leaderSeen_;
    std::vector<SeenProcess> members_;
};

// A process of this test with a handle on it (pidfd_open).
int handleOn(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)); }

// Whether a process seen is still there (not ended) after a moment: what a signal that was sent
// would have ended.
bool livesOn(const SeenProcess& process) {
    usleep(20 * 1000);
    const char state = process.state();
    return state != 0 && state != 'Z';
}

// Each target, on its own signaller: what the kernel lets the user's rights reach. The user's
// processes (also one whose effective and saved ids are another's, as a set-user-id program that
// keeps the real one gives, and one that has ended but is not reaped) and its group are
// signalled; another user's that took that user's ids wholly, its group, and root's are refused
// (EPERM) and live on; a process that is gone is told so.
TEST(SignalAsUser, ReachesOnlyWhatTheUserMaySignalItself) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "giving processes the ids of other users needs root";
    enum class Target { kHandle, kNumber, kGroup };
    const struct Case {
        const char* what;
        Ids ids;
        Target target;
        bool ended;  // the process has ended (not reaped) before the signal
        bool gone;   // the process is gone (reaped) before the signal
        int result;
    } cases[] = {
        {"the user's, through its handle", kUsers, Target::kHandle, false, false, 0},
        {"the user's, by its number", kUsers, Target::kNumber, false, false, 0},
        {"the user's group, by its number", kUsers, Target::kGroup, false, false, 0},
        {"its real id the user's, its effective and saved another's", {kUser, kAnother, kAnother}, Target::kHandle,
         false, false, 0},
        {"the user's, ended and not reaped", kUsers, Target::kHandle, true, false, 0},
        {"the user's, gone", kUsers, Target::kHandle, false, true, ESRCH},
        {"another user's ids wholly, through its handle", kAnothers, Target::kHandle, false, false, EPERM},
        {"another user's ids wholly, by its number", kAnothers, Target::kNumber, false, false, EPERM},
        {"another user's group, by its number", kAnothers, Target::kGroup, false, false, EPERM},
        {"root's, through its handle", kRoots, Target::kHandle, false, false, EPERM},
        {"its saved id the user's, its real and effective another's", {kAnother, kAnother, kUser}, Target::kHandle,
         false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The target leads its group, with a member of the same ids in it.
        TestGroup group(c.ids, {c.ids}, c.ended || c.gone);
        ASSERT_TRUE(group.ready());
        const int handle = handleOn(group.leader());
        ASSERT_GE(handle, 0);
        if (c.gone) {
            ASSERT_EQ(waitpid(group.leader(), nullptr, 0), group.leader());
            group.leaderReaped();
        }
        SignalTarget target;
        if (c.target == Target::kHandle) target.pidfd = handle;
        target.pid = c.target == Target::kGroup ? -group.leader() : group.leader();
        EXPECT_EQ(pkSignalAsUser(kUser, SIGKILL, &target, 1), 0);
        EXPECT_EQ(target.result, c.result) << strerror(target.result);
        close(handle);
        if (c.ended || c.gone) continue;
        if (c.result == 0) {
            EXPECT_TRUE(group.leaderKilled());
            const bool groupSignalled = c.target == Target::kGroup;
            EXPECT_EQ(group.member(0).goneWithin(groupSignalled ? 10000 : 20), groupSignalled);
        } else {
            EXPECT_TRUE(group.leaderRuns()) << "the process was signalled";
            EXPECT_TRUE(livesOn(group.member(0))) << "its group was signalled";
        }
    }
}

// Signals nothing it is not sure of: a target without a descriptor or a number it may take, too
// many targets, or root (or no user) to send as.
TEST(SignalAsUser, RefusesWhatItCannotSendSafely) {
    const struct Case {
        const char* what;
        uid_t uid;
        pid_t pid;
        size_t count;
    } cases[] = {
        {"no target", kUser, 0, 1},
        {"every process", kUser, -1, 1},
        {"a group whose number cannot be negated", kUser, std::numeric_limits<pid_t>::min(), 1},
        {"as root", 0, getpid(), 1},
        {"as no user", kOwnRights, getpid(), 1},
        {"too many targets", kUser, getpid(), kSignalTargetsMax + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<SignalTarget> targets(c.count);
        for (SignalTarget& target : targets) target.pid = c.pid;
        EXPECT_EQ(pkSignalAsUser(c.uid, 0, targets.data(), c.count), EINVAL);
    }
}

// Whether every signaller stops itself before it sends, while it lives.
class SignallersStopped {
public:
    SignallersStopped() { pkStopSignallersForTest(true); }
    ~SignallersStopped() { pkStopSignallersForTest(false); }
    SignallersStopped(const SignallersStopped&) = delete;
    SignallersStopped& operator=(const SignallersStopped&) = delete;
};

// The child of this process that stands stopped (a signaller stopped for a test), found within
// 10 s; 0 when none is.
pid_t stoppedChild() {
    for (int waited = 0; waited < 1000; ++waited) {
        DIR* proc = opendir("/proc");
        pid_t found = 0;
        while (proc != nullptr && found == 0) {
            const dirent* entry = readdir(proc);
            if (entry == nullptr) break;
            const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
            if (pid <= 0) continue;
            const ProcStat stat = procStatOf(pid);
            if (stat.parent == getpid() && stat.state == 'T') found = pid;
        }
        if (proc != nullptr) closedir(proc);
        if (found != 0) return found;
        usleep(10 * 1000);
    }
    return 0;
}

// The signaller, looked at while it stands stopped right before it sends (a test's hook): it runs
// as the user (real, effective, saved and file-system), in this process's group but without
// supplementary groups, with no capability in any set, every signal held back, no descriptor but
// its report's pipe and the target's process descriptor (not those this process holds besides,
// with or without close-on-exec), and its /proc entries that a tracer would read root's, not the
// user's (it is kept from being traced or dumped). Left stopped, it is ended at its deadline: nothing was sent (the
// target lives), the call says so, and the signaller's end is taken.
TEST(SignalAsUser, TheSignallerHoldsNothingOfRootsAndIsEndedAtItsDeadline) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "a signaller runs as another user only from root";
    TestGroup group(kUsers, {});
    ASSERT_TRUE(group.ready());
    const int handle = handleOn(group.leader());
    ASSERT_GE(handle, 0);
    // Descriptors of this process's, which the signaller must not hold.
    const int plain = open("/etc/passwd", O_RDONLY);
    const int closing = open("/etc/passwd", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(plain, 0);
    ASSERT_GE(closing, 0);
    std::atomic<int> returned{-1};
    SignalTarget target;
    target.pidfd = handle;
    target.pid = group.leader();
    {
        const SignallersStopped stopped;
        std::thread sender([&] { returned = pkSignalAsUser(kUser, SIGKILL, &target, 1); });
        const pid_t signaller = stoppedChild();
        EXPECT_GT(signaller, 0);
        if (signaller > 0) {
            const std::string user = std::to_string(kUser);
            const std::string root = std::to_string(getgid());
            EXPECT_EQ(statusLineOf(signaller, "Uid:"), user + " " + user + " " + user + " " + user);
            EXPECT_EQ(statusLineOf(signaller, "Gid:"), root + " " + root + " " + root + " " + root);
            EXPECT_EQ(statusLineOf(signaller, "Groups:"), "");
            EXPECT_EQ(settingsprobe::capabilitiesOf(std::to_string(signaller)), settingsprobe::kNoCapabilities);
            // Every signal but the two that cannot be held back.
            EXPECT_EQ(statusLineOf(signaller, "SigBlk:"), "fffffffffffbfeff");
            std::vector<std::string> held;
            for (const auto& fd : descriptorsOf(signaller)) held.push_back(fd.second.substr(0, fd.second.find('[')));
            std::sort(held.begin(), held.end());
            EXPECT_EQ(held, (std::vector<std::string>{"anon_inode:", "pipe:"}));
            struct stat entry {};
            ASSERT_EQ(stat(("/proc/" + std::to_string(signaller) + "/fd").c_str(), &entry), 0);
            EXPECT_EQ(entry.st_uid, 0u) << "the signaller may be traced by its user";
        }
        sender.join();
    }
    close(plain);
    close(closing);
    close(handle);
    EXPECT_EQ(returned, ETIMEDOUT);
    EXPECT_EQ(target.result, ETIMEDOUT);
    EXPECT_TRUE(group.leaderRuns()) << "the stopped signaller sent its signal";
    // Its end was taken: this process has no child but the target.
    EXPECT_EQ(waitpid(-1, nullptr, __WALL | WNOHANG), 0);
}

// In a host that takes every child's end in a handler of SIGCHLD (waitpid(-1)), the signaller
// never shows: its end sends no SIGCHLD and leaves the handler nothing to take (the target, a
// process of the user's that is no child of this one, sends none either), and the call takes it.
TEST(SignalAsUser, NoWaitOfTheHostsSeesTheSignaller) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "a signaller runs as another user only from root";
    TestGroup group(kUsers, {kUsers});
    ASSERT_TRUE(group.ready());
    const int handle = handleOn(group.member(0).pid);
    ASSERT_GE(handle, 0);
    SignalTarget target;
    target.pidfd = handle;
    target.pid = group.member(0).pid;
    int returned = -1;
    {
        const ChildrenReaped reaped(ChildrenReaped::By::kOwnHandler);
        ASSERT_TRUE(reaped.set());
        gChildSignals = 0;
        gEndsTaken = 0;
        returned = pkSignalAsUser(kUser, SIGKILL, &target, 1);
        EXPECT_TRUE(group.member(0).goneWithin(10000));
        usleep(20 * 1000);
    }
    close(handle);
    EXPECT_EQ(returned, 0);
    EXPECT_EQ(target.result, 0);
    EXPECT_EQ(gChildSignals, 0);
    EXPECT_EQ(gEndsTaken, 0);
    // This process's one child is the group's leader: the signaller's end was taken.
    EXPECT_EQ(waitpid(-1, nullptr, __WALL | WNOHANG), 0);
    EXPECT_TRUE(group.leaderRuns());
}

// A held child that leads a group with a process of the user's and one of another user's that
// took that user's ids wholly: ended with the user's rights, the group loses what the user may
// signal (the child, running as the user or still root's as a switcher before its change, which
// root ends itself, and the user's process) and keeps the other user's; ended with this process's
// own rights, it loses everything. Where the system reaps this process's children the group is not
// signalled: the child alone is, with the user's rights, or by root while it is root's.
TEST(ChildHandle, EndsItsGroupWithTheUsersRightsAlone) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "giving processes the ids of other users needs root";
    const struct Case {
        const char* what;
        Ids child;
        uid_t as;
        bool ignored;  // SIGCHLD ignored: the system reaps this process's children
        ChildKill kill;
        bool usersEnded, anothersEnded;
    } cases[] = {
        {"the child runs as the user", kUsers, kUser, false, ChildKill::kGroup, true, false},
        {"the child is still root's", kRoots, kUser, false, ChildKill::kGroup, true, false},
        {"with this process's own rights", kUsers, kOwnRights, false, ChildKill::kGroup, true, true},
        {"SIGCHLD ignored, the child runs as the user", kUsers, kUser, true, ChildKill::kChildAlone, false, false},
        {"SIGCHLD ignored, the child is still root's", kRoots, kUser, true, ChildKill::kChildAlone, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildrenReaped reaped(c.ignored ? ChildrenReaped::By::kSystemIgnored : ChildrenReaped::By::kThisProcess);
        TestGroup group(c.child, {kUsers, kAnothers});
        ASSERT_TRUE(group.ready());
        ChildHandle child;
        ASSERT_TRUE(child.adopt(group.leader()));
        EXPECT_EQ(child.endGroup(c.as), c.kill);
        if (c.ignored) {
            const bool gone = group.leaderSeen().goneWithin(10000);
            EXPECT_TRUE(gone);
            if (gone) group.leaderReaped();
        } else {
            int status = 0;
            const int reaped = child.reap(&status, 10000);
            EXPECT_EQ(reaped, 1);
            if (reaped == 1) group.leaderReaped();
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        EXPECT_EQ(group.member(0).goneWithin(c.usersEnded ? 10000 : 20), c.usersEnded);
        EXPECT_EQ(group.member(1).goneWithin(c.anothersEnded ? 10000 : 20), c.anothersEnded);
    }
}

// A held process that runs wholly as the user when it is looked at, and takes another user's ids
// wholly between that look and the signal (it kept CAP_SETUID for it; the signaller stands
// stopped meanwhile): the kernel refuses the signal sent with the user's rights, and kill tells it
// as that user's, which the process shows then; it lives on.
TEST(ProcessHandle, ARefusedSignalIsToldAsAnotherUsers) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "giving a process the ids of other users needs root";
    if (!pkProcessHandlesGiven()) GTEST_SKIP() << "the kernel gives no process handles";
    int go[2], done[2];
    ASSERT_EQ(pipe2(go, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(done, O_CLOEXEC), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (!takeIds(kUsers, true)) _exit(1);
        (void)!write(done[1], "r", 1);
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(1);
        CapabilityCall call;
        if (call.get() != 0) _exit(1);
        call.words[0].effective = 1u << CAP_SETUID;
        if (call.set() != 0) _exit(1);
        // This thread alone, as the capability it raised: the C library's call changes every
        // thread of the process, and a sanitizer's own thread holds no CAP_SETUID.
        if (syscall(SYS_setresuid, kAnother, kAnother, kAnother) != 0) _exit(1);
        (void)!write(done[1], "r", 1);
        for (;;) pause();
    }
    ASSERT_GT(pid, 0);
    close(go[0]);
    close(done[1]);
    char byte = 0;
    ASSERT_EQ(read(done[0], &byte, 1), 1);
    ProcessHandle handle;
    ASSERT_TRUE(handle.open(pid, kUser));
    std::atomic<int> killed{-1};
    uid_t named = 0;
    {
        const SignallersStopped stopped;
        std::thread killer([&] { killed = static_cast<int>(handle.kill(&named)); });
        const pid_t signaller = stoppedChild();
        EXPECT_GT(signaller, 0);
        EXPECT_EQ(write(go[1], "g", 1), 1);
        EXPECT_EQ(read(done[0], &byte, 1), 1);
        if (signaller > 0) kill(signaller, SIGCONT);
        killer.join();
    }
    close(go[1]);
    close(done[0]);
    EXPECT_EQ(killed, static_cast<int>(ProcessKill::kOtherUser));
    EXPECT_EQ(named, kAnother);
    usleep(20 * 1000);
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << "the process was signalled";
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

}  // namespace
