// Signals sent with a user's rights alone: the signaller (a short-lived clone that takes on the
// user and sends), the table of signallers whose end is still to be taken, and the ends of held
// processes (ChildHandle::endGroup, ProcessHandle::kill, pkEndHeld).
#include "common/unx/signalasuser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/unx/capabilities.h"
#include "common/unx/spawninternal.h"
#include "common/unx/takeonuser.h"

using spawninternal::ChildSignalHeld;
using spawninternal::closeRange;
using spawninternal::kByNumberPollMs;
using spawninternal::monotonicMs;
using spawninternal::ProcEntry;
using spawninternal::signalProcess;
using spawninternal::userIdsOf;

namespace {

// The calls that change the ids of the calling thread alone, as the kernel takes them (the C
// library's wrappers would also change them in the process's other threads, which a child made
// by clone does not have): the 32-bit forms where the machine has both.
#if defined(SYS_setresuid32)
constexpr long kSysGetresuid = SYS_getresuid32;
constexpr long kSysSetresuid = SYS_setresuid32;
constexpr long kSysGetgroups = SYS_getgroups32;
constexpr long kSysSetgroups = SYS_setgroups32;
#else
constexpr long kSysGetresuid = SYS_getresuid;
constexpr long kSysSetresuid = SYS_setresuid;
constexpr long kSysGetgroups = SYS_getgroups;
constexpr long kSysSetgroups = SYS_setgroups;
#endif

std::atomic<SignallerStop> gStopSignallers{SignallerStop::kNone};

// Everything a signaller does, settled before it is made: it is a copy of a process that may have
// threads, and makes only system calls.
struct SignallerPlan {
    uid_t uid = 0;
    int sig = 0;
    const SignalTarget* targets = nullptr;
    size_t count = 0;
    int reportFd = -1;
    // The descriptors it keeps (its report's and the targets' process descriptors), sorted.
    unsigned kept[kSignalTargetsMax + 1] = {};
    unsigned keptCount = 0;
    unsigned openMax = 65536;
    SignallerStop stopAt = SignallerStop::kNone;  // pkStopSignallersForTest
};

// In the signaller: takes on plan.uid with nothing of root's power left: kept from being traced
// or dumped, its securebits cleared, its supplementary groups given up, uid its real, effective and
// saved user (its group ids stay this process's: a user's process with another group cannot trace
// it, and the kernel's check of a signal reads user ids alone), every capability in every set
// given up and checked gone. 0 or the error of the step that failed.
int becomeSignallingUser(const SignallerPlan& plan) {
    // It holds a copy of its starter's memory: kept from being traced or dumped, before and after
    // the change of ids (which sets the system's choice for set-user-id programs).
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
    const int securebits = pkClearSecurebits(nullptr);
    if (securebits != 0) return securebits;
    const long groups = syscall(kSysGetgroups, 0, nullptr);
    if (groups < 0) return errno;
    if (groups > 0 && syscall(kSysSetgroups, 0, nullptr) != 0) return errno;
    uid_t real = 0, effective = 0, saved = 0;
    if (syscall(kSysGetresuid, &real, &effective, &saved) != 0) return errno;
    if ((real != plan.uid || effective != plan.uid || saved != plan.uid) &&
        syscall(kSysSetresuid, plan.uid, plan.uid, plan.uid) != 0)
        return errno;
    const int capabilities = pkDropCapabilities(nullptr);
    if (capabilities != 0) return capabilities;
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return errno;
    if (syscall(kSysGetresuid, &real, &effective, &saved) != 0) return errno;
    return real == plan.uid && effective == plan.uid && saved == plan.uid ? 0 : EPERM;
}

// The signaller's part, in a child made by cloneHeld with no signal for its end (so that no wait
// for any child, and no reaping by the system, takes it) and held by its process handle where the
// kernel gives one, else by its number, which nothing else waits for. It runs only system calls:
// it holds back every signal, closes every descriptor but the targets' process descriptors and the
// pipe of its report, takes on its user, sends the signals in their order (to a process through
// its descriptor, else by number) and reports each result. Never returns.
[[noreturn]] void runSignaller(const SignallerPlan& plan) {
    // No handler of its starter's runs in it, whatever the user sends it (the kernel lets none hold
    // back SIGKILL or SIGSTOP); the C library's own signals are held back too.
    const uint64_t everySignal = ~static_cast<uint64_t>(0);
    (void)syscall(SYS_rt_sigprocmask, SIG_SETMASK, &everySignal, nullptr, sizeof everySignal);
    unsigned next = 0;
    for (unsigned keptIdx = 0; keptIdx < plan.keptCount; ++keptIdx) {
        const unsigned fd = plan.kept[keptIdx];
        if (fd > next) closeRange(next, fd - 1, plan.openMax);
        next = fd + 1;
    }
    closeRange(next, ~0u, plan.openMax);
    const int err = becomeSignallingUser(plan);
    // A test's stop points, where its user could stop it as well.
    const auto stopAt = [&plan, err](SignallerStop where) {
        if (err == 0 && plan.stopAt == where) (void)kill(getpid(), SIGSTOP);
    };
    stopAt(SignallerStop::kAfterTakeOn);
    int results[kSignalTargetsMax];
    for (size_t targetIdx = 0; targetIdx < plan.count; ++targetIdx) {
        const SignalTarget& target = plan.targets[targetIdx];
        if (err != 0) {
            results[targetIdx] = err;
            continue;
        }
        const int sent = target.pidfd >= 0 ? signalProcess(target.pidfd, plan.sig) : kill(target.pid, plan.sig);
        results[targetIdx] = sent == 0 ? 0 : errno;
    }
    stopAt(SignallerStop::kAfterSignals);
    const ssize_t written = write(plan.reportFd, results, plan.count * sizeof results[0]);
    stopAt(SignallerStop::kAfterReport);
    _exit(written == static_cast<ssize_t>(plan.count * sizeof results[0]) ? 0 : 1);
}

// Whether target names something a signaller may signal: a process descriptor, or a number that
// is one process or one group (never 0, -1, nor a group whose number cannot be negated).
bool validTarget(const SignalTarget& target) {
    if (target.pidfd >= 0) return true;
    return target.pid > 0 || (target.pid < -1 && target.pid != std::numeric_limits<pid_t>::min());
}

// Reads the signaller's report (size bytes) from fd into report by deadlineMs (monotonic); how
// many bytes came (fewer: its end came first, or the deadline passed).
size_t readReport(int fd, char* report, size_t size, long long deadlineMs) {
    size_t got = 0;
    while (got < size) {
        const long long left = deadlineMs - monotonicMs();
        if (left <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT32_MAX)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t chunk = read(fd, report + got, size - got);
        if (chunk < 0 && errno == EINTR) continue;
        if (chunk <= 0) break;
        got += static_cast<size_t>(chunk);
    }
    return got;
}

// Every target's result err; returns err.
int allFailed(SignalTarget* targets, size_t count, int err) {
    for (size_t targetIdx = 0; targetIdx < count && targets != nullptr; ++targetIdx) targets[targetIdx].result = err;
    return err;
}

// A signaller as this process holds it: its process handle, else (-1) its number.
struct HeldSignaller {
    int fd = -1;
    pid_t pid = 0;
};

// Whether the signaller's end is taken now, without waiting: true once it is (or once there is
// none left to take: a wait of this process with __WALL took it), its handle then closed.
bool signallerReaped(const HeldSignaller& held) {
    for (;;) {
        siginfo_t info;
        memset(&info, 0, sizeof info);
        // It ends with no signal: only a wait with __WCLONE (or __WALL) sees it.
        const int waited = held.fd >= 0
                               ? waitid(P_PIDFD, static_cast<id_t>(held.fd), &info, WEXITED | __WCLONE | WNOHANG)
                               : waitid(P_PID, static_cast<id_t>(held.pid), &info, WEXITED | __WCLONE | WNOHANG);
        if (waited != 0 && errno == EINTR) continue;
        if (waited == 0 && info.si_pid == 0) return false;
        if (held.fd >= 0) close(held.fd);
        return true;
    }
}

// Signallers ended by SIGKILL whose end did not show within kSignallerReapMs (a killed signaller,
// which nobody can trace, ends at once; this is for a kernel slow to end it), held until a later
// call takes their ends without waiting. A table full of them lets the next one go (its handle
// closed, its end never taken) rather than hold a call.
constexpr size_t kSignallersHeldMax = 64;
std::mutex gHeldSignallersMutex;
HeldSignaller gHeldSignallers[kSignallersHeldMax];
size_t gHeldSignallerCount = 0;

// Takes the ends that show of the signallers held; how many are still held. The caller holds
// gHeldSignallersMutex.
size_t reapHeldSignallersLocked() {
    for (size_t heldIdx = 0; heldIdx < gHeldSignallerCount;) {
        if (!signallerReaped(gHeldSignallers[heldIdx])) {
            ++heldIdx;
            continue;
        }
        gHeldSignallers[heldIdx] = gHeldSignallers[--gHeldSignallerCount];
        gHeldSignallers[gHeldSignallerCount] = HeldSignaller();
    }
    return gHeldSignallerCount;
}

// Ends the signaller with SIGKILL, as root, through its handle, or by its number while that is
// still this process's unreaped child (nothing else waits for it but a wait with __WALL, which no
// handler of this thread makes between the look and the signal), and takes its end within
// kSignallerReapMs; one whose end does not show by then is held for a later call. Called once
// its report was read (whole or not): its user may stop it at any step, also after its report,
// and nothing it does then may hold this call. Its handle is closed or held.
void endSignaller(const HeldSignaller& held) {
    if (held.fd >= 0) {
        (void)signalProcess(held.fd, SIGKILL);
    } else {
        const ChildSignalHeld childEndsHeld;
        siginfo_t info;
        memset(&info, 0, sizeof info);
        if (waitid(P_PID, static_cast<id_t>(held.pid), &info, WEXITED | __WCLONE | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid == 0)
            (void)kill(held.pid, SIGKILL);
    }
    const long long deadline = monotonicMs() + kSignallerReapMs;
    long long nap = 1;
    bool endShown = false;
    for (;;) {
        if (signallerReaped(held)) return;
        const long long left = deadline - monotonicMs();
        if (left <= 0) break;
        if (held.fd >= 0 && !endShown) {
            // Its handle shows ready once it has ended.
            pollfd entry{held.fd, POLLIN, 0};
            endShown = poll(&entry, 1, static_cast<int>(std::min<long long>(left, INT32_MAX))) > 0;
            continue;
        }
        // By its number, or ready on its handle while its end is not there to take yet: looks that
        // grow apart, as a wait for a child held by its number.
        usleep(static_cast<useconds_t>(std::min(nap, left) * 1000));
        nap = std::min(nap * 2, kByNumberPollMs);
    }
    const std::lock_guard<std::mutex> hold(gHeldSignallersMutex);
    if (reapHeldSignallersLocked() < kSignallersHeldMax) {
        gHeldSignallers[gHeldSignallerCount++] = held;
        return;
    }
    if (held.fd >= 0) close(held.fd);
}

}  // namespace

size_t pkReapEndedSignallers() {
    const std::lock_guard<std::mutex> hold(gHeldSignallersMutex);
    return reapHeldSignallersLocked();
}

void pkStopSignallersForTest(SignallerStop where) { gStopSignallers = where; }

int pkSignalAsUser(uid_t uid, int sig, SignalTarget* targets, size_t count) {
    (void)pkReapEndedSignallers();
    if (count == 0) return 0;
    if (targets == nullptr || count > kSignalTargetsMax || uid == 0 || uid == kOwnRights || sig < 0 || sig >= NSIG)
        return allFailed(targets, count > kSignalTargetsMax ? 0 : count, EINVAL);
    for (size_t targetIdx = 0; targetIdx < count; ++targetIdx)
        if (!validTarget(targets[targetIdx])) return allFailed(targets, count, EINVAL);
    SignallerPlan plan;
    plan.uid = uid;
    plan.sig = sig;
    plan.targets = targets;
    plan.count = count;
    plan.stopAt = gStopSignallers;
    plan.openMax = spawninternal::descriptorLimit();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return allFailed(targets, count, errno);
    plan.reportFd = report[1];
    plan.kept[plan.keptCount++] = static_cast<unsigned>(report[1]);
    for (size_t targetIdx = 0; targetIdx < count; ++targetIdx)
        if (targets[targetIdx].pidfd >= 0) plan.kept[plan.keptCount++] = static_cast<unsigned>(targets[targetIdx].pidfd);
    std::sort(plan.kept, plan.kept + plan.keptCount);
    plan.keptCount = static_cast<unsigned>(std::unique(plan.kept, plan.kept + plan.keptCount) - plan.kept);
    int handle = -1;
    const pid_t pid = spawninternal::cloneHeld(&handle, 0);
    if (pid == 0) runSignaller(plan);
    const int cloneErr = errno;
    close(report[1]);
    if (pid < 0) {
        close(report[0]);
        return allFailed(targets, count, cloneErr);
    }
    int results[kSignalTargetsMax] = {};
    const size_t size = count * sizeof results[0];
    const size_t got =
        readReport(report[0], reinterpret_cast<char*>(results), size, monotonicMs() + kSignallerDeadlineMs);
    int err = 0;
    if (got < size) {
        // Overran (the user may stop it), or ended without its report (the user may kill it).
        pollfd entry{report[0], POLLIN, 0};
        err = poll(&entry, 1, 0) > 0 && (entry.revents & POLLHUP) != 0 ? ECANCELED : ETIMEDOUT;
    }
    close(report[0]);
    HeldSignaller held;
    held.fd = handle;
    held.pid = pid;
    endSignaller(held);
    if (err != 0) return allFailed(targets, count, err);
    for (size_t targetIdx = 0; targetIdx < count; ++targetIdx) targets[targetIdx].result = results[targetIdx];
    return 0;
}

// What ends held processes: ChildHandle::endGroup, ProcessHandle::kill and pkEndHeld.
struct HeldSignals {
    // Whether a signal meant to go with the rights of as is sent through a signaller: as is a user
    // other than root, and this process holds root's power (else its own rights are the user's,
    // or no more).
    static bool throughSignaller(uid_t as) { return as != kOwnRights && as != 0 && pkRunsAsRoot(); }

    // endGroup with this process's own rights.
    static ChildKill endGroupOwnRights(ChildHandle* child) {
        if (!child->held()) return ChildKill::kNone;
        // No handler of this thread takes the child's end between the look and the signal.
        const ChildSignalHeld childEndsHeld;
        const ChildState now = child->state();
        if (now == ChildState::kReaped) return ChildKill::kNone;
        // The child is not reaped, and nothing but this process's own wait can take its end: its
        // group's number stays its own until then.
        if (!pkChildrenReapedBySystem() && (::kill(-child->pid_, SIGKILL) == 0 || errno == ESRCH))
            return ChildKill::kGroup;
        if (child->fd_ >= 0) {
            if (now == ChildState::kRuns) (void)signalProcess(child->fd_, SIGKILL);
            return ChildKill::kChildAlone;
        }
        // By its number only while nothing but this process's wait can free it.
        if (pkChildrenReapedBySystem()) return ChildKill::kNone;
        if (now == ChildState::kRuns) (void)::kill(child->pid_, SIGKILL);
        return ChildKill::kChildAlone;
    }

    // A running child whose real user is root (read through /proc, counted while it is not reaped
    // after the read) signalled alone by this process, through its handle or, by its number, while
    // that is surely its own; whether it was.
    static bool endIfRoots(ChildHandle* child) {
        uid_t ids[4] = {};
        if (!userIdsOf(ProcEntry(child->pid_).text, ids) || ids[0] != 0 || child->state() != ChildState::kRuns)
            return false;
        if (child->fd_ >= 0) return signalProcess(child->fd_, SIGKILL) == 0;
        return !pkChildrenReapedBySystem() && child->numberStillItsOwn() && ::kill(child->pid_, SIGKILL) == 0;
    }

    // The first of a process's ids (effective, real, saved, file-system) that is not user's, into
    // *other; false when all are (ids as userIdsOf reads them).
    static bool otherUserIn(const uid_t ids[4], uid_t user, uid_t* other) {
        // The effective user first: the one a set-user-id program gives.
        for (const int idx : {1, 0, 2, 3}) {
            if (ids[idx] == user) continue;
            *other = ids[idx];
            return true;
        }
        return false;
    }

    // The look before a serving process is signalled: kSent where it is to be sent (it runs and
    // is still wholly its user's), else what kill returns, with *other for kOtherUser.
    static ProcessKill lookBeforeKill(const ProcessHandle& handle, uid_t* other) {
        int status = 0;
        if (handle.fd_ < 0 || handle.end(&status) != ProcessEnd::kRuns) return ProcessKill::kGone;
        uid_t ids[4] = {};
        const bool idsRead = userIdsOf(ProcEntry(handle.pid_).text, ids);
        // The ids read were the handle's process's only while it is still present after the read.
        if (!handle.present()) return ProcessKill::kGone;
        if (!idsRead) {
            *other = static_cast<uid_t>(-1);
            return ProcessKill::kOtherUser;
        }
        return otherUserIn(ids, handle.user_, other) ? ProcessKill::kOtherUser : ProcessKill::kSent;
    }

    // What a signal with the user's rights that ended with result made of a serving process.
    static ProcessKill afterSignal(const ProcessHandle& handle, int result, uid_t* other) {
        if (result == 0) return ProcessKill::kSent;
        if (result != EPERM) return ProcessKill::kGone;
        // Refused: it took on another user's ids since the look; what it shows now names it.
        uid_t ids[4] = {};
        if (!userIdsOf(ProcEntry(handle.pid_).text, ids) || !handle.present() || !otherUserIn(ids, handle.user_, other))
            *other = static_cast<uid_t>(-1);
        return ProcessKill::kOtherUser;
    }

    // ProcessHandle::kill with this process's own rights.
    static ProcessKill killOwnRights(ProcessHandle* handle, uid_t* other) {
        const ProcessKill looked = lookBeforeKill(*handle, other);
        if (looked != ProcessKill::kSent) return looked;
        return signalProcess(handle->fd_, SIGKILL) == 0 ? ProcessKill::kSent : ProcessKill::kGone;
    }

    static ChildKill end(uid_t as, ChildHandle* child, ProcessHandle* serving, size_t servingCount, ProcessKill* kills,
                         uid_t* otherUsers);
};

ChildKill HeldSignals::end(uid_t as, ChildHandle* child, ProcessHandle* serving, size_t servingCount,
                           ProcessKill* kills, uid_t* otherUsers) {
    if (!throughSignaller(as)) {
        const ChildKill reached = child != nullptr ? endGroupOwnRights(child) : ChildKill::kNone;
        for (size_t servingIdx = 0; servingIdx < servingCount; ++servingIdx)
            kills[servingIdx] = killOwnRights(&serving[servingIdx], &otherUsers[servingIdx]);
        return reached;
    }
    SignalTarget targets[kSignalTargetsMax];
    size_t count = 0;
    constexpr size_t kNoTarget = kSignalTargetsMax;
    // The child's part, as endGroupOwnRights, with no handler of this thread taking its end from
    // the look to the signal.
    const bool childHeld = child != nullptr && child->held();
    const ChildSignalHeld childEndsHeld(childHeld);
    ChildKill reached = ChildKill::kNone;
    size_t childTarget = kNoTarget;
    if (childHeld) {
        const ChildState now = child->state();
        // Root's own child (the switcher before it takes on the user) first: the user may not
        // signal it, and the sooner it is signalled, the less it can have become meanwhile.
        const bool rootsEnded = now == ChildState::kRuns && endIfRoots(child);
        if (now != ChildState::kReaped && !pkChildrenReapedBySystem()) {
            targets[count].pid = -child->pid_;
            childTarget = count++;
            reached = ChildKill::kGroup;
        } else if (now != ChildState::kReaped && child->fd_ >= 0) {
            if (now == ChildState::kRuns && !rootsEnded) {
                targets[count].pidfd = child->fd_;
                targets[count].pid = child->pid_;
                childTarget = count++;
            }
            reached = ChildKill::kChildAlone;
        }
    }
    // Each serving process held for as goes with them, while there is room; another on its own.
    size_t servingTargets[kSignalTargetsMax];
    for (size_t servingIdx = 0; servingIdx < servingCount; ++servingIdx) {
        ProcessHandle& handle = serving[servingIdx];
        const bool joins = handle.user_ == as && servingIdx < kSignalTargetsMax && count < kSignalTargetsMax;
        if (servingIdx < kSignalTargetsMax) servingTargets[servingIdx] = kNoTarget;
        if (!joins) {
            kills[servingIdx] = handle.kill(&otherUsers[servingIdx]);
            continue;
        }
        kills[servingIdx] = lookBeforeKill(handle, &otherUsers[servingIdx]);
        if (kills[servingIdx] != ProcessKill::kSent) continue;
        targets[count].pidfd = handle.fd_;
        targets[count].pid = handle.pid_;
        servingTargets[servingIdx] = count++;
    }
    const int err = pkSignalAsUser(as, SIGKILL, targets, count);
    for (size_t servingIdx = 0; servingIdx < servingCount && servingIdx < kSignalTargetsMax; ++servingIdx) {
        const size_t targetIdx = servingTargets[servingIdx];
        if (targetIdx == kNoTarget) continue;
        kills[servingIdx] = err != 0 ? ProcessKill::kFailed
                                     : afterSignal(serving[servingIdx], targets[targetIdx].result,
                                                   &otherUsers[servingIdx]);
    }
    if (childTarget != kNoTarget && err != 0) reached = ChildKill::kFailed;
    errno = err;
    return reached;
}

ChildKill pkEndHeld(uid_t as, ChildHandle* child, ProcessHandle* serving, size_t servingCount, ProcessKill* kills,
                    uid_t* otherUsers) {
    if (serving == nullptr || kills == nullptr || otherUsers == nullptr) servingCount = 0;
    return HeldSignals::end(as, child, serving, servingCount, kills, otherUsers);
}

ChildKill ChildHandle::endGroup(uid_t as) { return pkEndHeld(as, this, nullptr, 0, nullptr, nullptr); }

ProcessKill ProcessHandle::kill(uid_t* otherUser) {
    ProcessKill killed = ProcessKill::kGone;
    uid_t other = 0;
    (void)pkEndHeld(user_, nullptr, this, 1, &killed, &other);
    if (killed == ProcessKill::kOtherUser && otherUser != nullptr) *otherUser = other;
    return killed;
}
