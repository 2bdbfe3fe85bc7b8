// Tests of the signals a process of root's sends with a user's rights alone: the kernel refuses,
// as each is sent, every process the user could not signal itself (one that took another user's
// ids wholly, root's own), and lets through what the user may signal; the process that sends them
// holds nothing of root's, is ended when it overruns its deadline, and is never seen by the
// host's own waits. A held child's group and a held process are ended so.
#include "common/unx/signalasuser.h"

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
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/unx/capabilities.h"
#include "common/unx/takeonuser.h"
#include "testutil/childrenreaped.h"
#include "testutil/procinfo.h"
#include "testutil/settingsprobe.h"
#include "testutil/unprivileged.h"
#include "testutil/withouthandles.h"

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

// Where every signaller stops itself (before it sends, unless said otherwise), while it lives.
class SignallersStopped {
public:
    explicit SignallersStopped(SignallerStop where = SignallerStop::kAfterTakeOn) { pkStopSignallersForTest(where); }
    ~SignallersStopped() { pkStopSignallersForTest(SignallerStop::kNone); }
    SignallersStopped(const SignallersStopped&) = delete;
    SignallersStopped& operator=(const SignallersStopped&) = delete;
};

// The child of this process that stands stopped (a signaller stopped for a test), found within
// 10 s, and while lookOn (when given) says so; 0 when none is.
pid_t stoppedChild(const std::function<bool()>& lookOn = nullptr) {
    for (int waited = 0; waited < 1000 && (!lookOn || lookOn()); ++waited) {
        for (const ChildSeen& child : childrenOf(getpid()))
            if (child.state == 'T') return child.pid;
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
// Stopped (as its user may stop it), it is told to the handler as every stopped child is, once,
// and still leaves it nothing to take: the call ends it at its deadline and takes its end.
TEST(SignalAsUser, NoWaitOfTheHostsSeesTheSignaller) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "a signaller runs as another user only from root";
    const struct Case {
        const char* what;
        SignallerStop at;
        int returned;      // what the call returns
        int childSignals;  // the handler's calls
    } cases[] = {
        {"it runs through", SignallerStop::kNone, 0, 0},
        {"stopped after its take-on", SignallerStop::kAfterTakeOn, ETIMEDOUT, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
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
            const SignallersStopped stopped(c.at);
            gChildSignals = 0;
            gEndsTaken = 0;
            returned = pkSignalAsUser(kUser, SIGKILL, &target, 1);
            EXPECT_EQ(group.member(0).goneWithin(c.returned == 0 ? 10000 : 20), c.returned == 0);
            usleep(20 * 1000);
        }
        close(handle);
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(target.result, c.returned);
        EXPECT_EQ(gChildSignals, c.childSignals);
        EXPECT_EQ(gEndsTaken, 0);
        // This process's one child is the group's leader: the signaller's end was taken.
        EXPECT_EQ(waitpid(-1, nullptr, __WALL | WNOHANG), 0);
        EXPECT_TRUE(group.leaderRuns());
    }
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

// The children of this process now, as /proc shows them (ended ones not yet reaped among them),
// but those of spare.
std::vector<pid_t> childrenBut(const std::vector<pid_t>& spare) {
    std::vector<pid_t> found;
    for (const ChildSeen& child : childrenOf(getpid()))
        if (std::find(spare.begin(), spare.end(), child.pid) == spare.end()) found.push_back(child.pid);
    return found;
}

// Whether an ended child of this process waits to be reaped (of any kind: also one made with no
// end signal, which only a wait with __WALL or __WCLONE sees); nothing is taken.
bool anEndedChildWaits() {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    return waitid(P_ALL, 0, &info, WEXITED | __WALL | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

// Sends sig to pid as user uid would: a child of this process that takes the user's ids wholly
// sends it. Whether it was sent.
bool signalAsTheUser(pid_t pid, uid_t uid, int sig) {
    const pid_t sender = fork();
    if (sender == 0) _exit(setresuid(uid, uid, uid) == 0 && kill(pid, sig) == 0 ? 0 : 1);
    int status = 0;
    return sender > 0 && waitpid(sender, &status, 0) == sender && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Calls of pkSignalAsUser on threads of their own, with a watchdog: a call that never returns
// fails the test instead of hanging it.
class WatchedCalls {
public:
    ~WatchedCalls() { finish(0, {}); }
    // Runs call on a thread of its own.
    void start(const std::function<void()>& call) {
        threads_.emplace_back([this, call] {
            call();
            ++returned_;
        });
    }
    // Whether every call started has returned.
    bool allReturned() const { return returned_ == threads_.size(); }
    // Whether every call returned within limitMs. Those that did not are let go, so that the test
    // ends: every child of this process but spare (the signallers they wait for) is killed by root,
    // until they return.
    bool finish(int limitMs, const std::vector<pid_t>& spare) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (returned_ < threads_.size() && std::chrono::steady_clock::now() < until) usleep(1000);
        const bool inTime = returned_ == threads_.size();
        while (returned_ < threads_.size()) {
            for (const pid_t child : childrenBut(spare)) kill(child, SIGKILL);
            usleep(10 * 1000);
        }
        for (std::thread& thread : threads_) thread.join();
        threads_.clear();
        returned_ = 0;
        return inTime;
    }

private:
    std::vector<std::thread> threads_;
    std::atomic<size_t> returned_{0};
};

// How long a call waits at most: its deadline for the report and the bound of the wait for the
// signaller's end, with room for a loaded machine.
constexpr int kCallBoundMs = kSignallerDeadlineMs + kSignallerReapMs + 5000;

// The signaller stopped (as its user may stop it) after its take-on, after its signals and after
// its report, or killed by its user at each: every call returns within its bound. A whole report
// counts (the signal was sent, whatever became of the signaller then); without one nothing is
// known sent, though a signaller stopped or killed after its signals did send. Once its report is
// read, root ends it at once: its user's kill after the report finds it only where it comes
// first. Nothing of the signaller is left: no process and no end waiting to be taken. The target
// is a process of the user's that is no child of this one, through its handle, or by its number
// where the kernel gives no handles.
void everyCallEnds() {
    const struct Case {
        const char* what;
        SignallerStop at;
        bool killed;   // its user kills it where it stopped, while the call waits (else it stays stopped)
        int returned;  // what the call returns, and every target's result
        bool sent;     // the target was signalled
    } cases[] = {
        {"stopped after its take-on", SignallerStop::kAfterTakeOn, false, ETIMEDOUT, false},
        {"killed after its take-on", SignallerStop::kAfterTakeOn, true, ECANCELED, false},
        {"stopped after its signals", SignallerStop::kAfterSignals, false, ETIMEDOUT, true},
        {"killed after its signals", SignallerStop::kAfterSignals, true, ECANCELED, true},
        {"stopped after its report", SignallerStop::kAfterReport, false, 0, true},
        {"killed after its report", SignallerStop::kAfterReport, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestGroup group(kUsers, {kUsers});
        ASSERT_TRUE(group.ready());
        const SeenProcess& member = group.member(0);
        const int handle = pkProcessHandlesGiven() ? handleOn(member.pid) : -1;
        ASSERT_TRUE(handle >= 0 || !pkProcessHandlesGiven());
        SignalTarget target;
        target.pidfd = handle;
        target.pid = member.pid;
        std::atomic<int> returned{-1};
        bool inTime = false;
        {
            const SignallersStopped stopped(c.at);
            WatchedCalls call;
            call.start([&] { returned = pkSignalAsUser(kUser, SIGKILL, &target, 1); });
            if (c.killed) {
                const pid_t signaller = stoppedChild([&call] { return !call.allReturned(); });
                const bool found = signaller > 0 && signalAsTheUser(signaller, kUser, SIGKILL);
                // Before its report, the signaller stands stopped until the user kills it.
                EXPECT_TRUE(found || c.at == SignallerStop::kAfterReport);
            }
            inTime = call.finish(kCallBoundMs, {group.leader()});
        }
        if (handle >= 0) close(handle);
        EXPECT_TRUE(inTime) << "the call did not return";
        EXPECT_EQ(returned, c.returned) << strerror(returned);
        EXPECT_EQ(target.result, c.returned) << strerror(target.result);
        EXPECT_EQ(member.goneWithin(c.sent ? 10000 : 20), c.sent);
        EXPECT_EQ(childrenBut({group.leader()}), std::vector<pid_t>()) << "a signaller is left";
        EXPECT_FALSE(anEndedChildWaits()) << "a signaller's end waits to be taken";
        EXPECT_TRUE(group.leaderRuns());
        // By its number where the kernel gives no handles: the leader, which never takes its end,
        // keeps that number its own.
        kill(member.pid, SIGKILL);
    }
}

TEST(SignalAsUser, EveryCallEndsWhateverTheUserDoesToTheSignaller) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "a signaller runs as another user only from root";
    everyCallEnds();
}

// The same where the kernel gives no process handles: the signaller is held, ended and reaped by
// its number, which nothing else waits for.
TEST(SignalAsUserWithoutProcessHandles, EveryCallEndsWhateverTheUserDoesToTheSignaller) {
    if (!withoutProcessHandles("SignalAsUserWithoutProcessHandles.EveryCallEndsWhateverTheUserDoesToTheSignaller"))
        return;
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "a signaller runs as another user only from root";
    ASSERT_FALSE(pkProcessHandlesGiven());
    everyCallEnds();
}

// A user of its own for the stress below, which stops every process that user may signal: no
// other test runs as it.
constexpr uid_t kStopsEverything = kUnprivilegedId - 13;

// The user stops every process it may signal (kill(-1, SIGSTOP)), again and again with a random
// pause of up to 200 µs, while root sends with that user's rights from 4 threads for a few
// seconds: the user stops signallers wherever it catches them, also between their report and
// their end. Every call returns (a call that never returned would hold the host for good), with
// a whole report or with the signaller's overrun or end told; nothing of any signaller is left.
TEST(SignalAsUser, EveryCallReturnsWhileTheUserStopsEveryProcessItMaySignal) {
    if (geteuid() != 0 || !pkRunsAsRoot()) GTEST_SKIP() << "a signaller runs as another user only from root";
    constexpr Ids kStopped{kStopsEverything, kStopsEverything, kStopsEverything};
    TestGroup group(kStopped, {kStopped});
    ASSERT_TRUE(group.ready());
    const int handle = handleOn(group.member(0).pid);
    ASSERT_GE(handle, 0);
    const pid_t stopper = fork();
    if (stopper == 0) {
        if (!takeIds(kStopped)) _exit(1);
        std::minstd_rand pauses(static_cast<unsigned>(getpid()));
        for (;;) {
            (void)kill(-1, SIGSTOP);
            usleep(static_cast<useconds_t>(pauses() % 201));
        }
    }
    ASSERT_GT(stopper, 0);
    std::atomic<bool> stop{false};
    std::atomic<int> calls{0}, unexpected{0};
    WatchedCalls watched;
    for (int threadIdx = 0; threadIdx < 4; ++threadIdx)
        watched.start([&] {
            while (!stop) {
                // Signal 0 only asks: the targets live on, stopped or not.
                SignalTarget targets[2];
                targets[0].pidfd = handle;
                targets[0].pid = group.member(0).pid;
                targets[1].pid = -group.leader();
                const int returned = pkSignalAsUser(kStopsEverything, 0, targets, 2);
                ++calls;
                if (returned != 0 && returned != ETIMEDOUT && returned != ECANCELED) ++unexpected;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(8));
    stop = true;
    const bool inTime = watched.finish(kCallBoundMs, {group.leader(), stopper});
    kill(stopper, SIGKILL);
    waitpid(stopper, nullptr, 0);
    close(handle);
    EXPECT_TRUE(inTime) << "a call of root's never returned";
    EXPECT_GT(calls, 0);
    EXPECT_EQ(unexpected, 0);
    EXPECT_EQ(childrenBut({group.leader()}), std::vector<pid_t>()) << "a signaller is left";
    EXPECT_FALSE(anEndedChildWaits()) << "a signaller's end waits to be taken";
}

}  // namespace
