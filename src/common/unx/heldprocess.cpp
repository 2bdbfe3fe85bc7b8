// Processes held by handles: the probe of the kernel's process handles, the clone that makes a
// held child, a child's handle (its looks, waits and the end it takes) and the handle of a
// process that is no child.
#include "common/unx/heldprocess.h"

#include <linux/sched.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "common/unx/spawninternal.h"
#include "common/ut/bounded.h"

using spawninternal::ChildSignalHeld;
using spawninternal::kByNumberPollMs;
using spawninternal::lookAtProcess;
using spawninternal::monotonicMs;
using spawninternal::openProcess;
using spawninternal::ProcEntry;
using spawninternal::ProcessLook;
using spawninternal::processStopped;
using spawninternal::signalProcess;
using spawninternal::startTimeOf;

namespace spawninternal {

int openProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0U)); }
int signalProcess(int pidfd, int sig) {
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0U));
}

// A kernel without process handles makes the child and leaves *pidfd as it was: clone3 is unknown
// to it, and clone ignores the flag.
pid_t cloneHeld(int* pidfd, int exitSignal) {
    clone_args args;
    memset(&args, 0, sizeof args);
    args.flags = CLONE_PIDFD;
    args.pidfd = reinterpret_cast<uintptr_t>(pidfd);
    args.exit_signal = static_cast<uint64_t>(exitSignal);
    long pid = syscall(SYS_clone3, &args, sizeof args);
    if (pid < 0 && errno == ENOSYS) {
        // Where a filter of system calls refuses clone3, the older call takes the same flag (the
        // handle comes back where the parent's thread id would).
        const unsigned long flags = CLONE_PIDFD | static_cast<unsigned long>(exitSignal);
#if defined(__s390__)
        pid = syscall(SYS_clone, nullptr, flags, pidfd, nullptr, nullptr);
#else
        pid = syscall(SYS_clone, flags, nullptr, pidfd, nullptr, nullptr);
#endif
    }
    return static_cast<pid_t>(pid);
}

}  // namespace spawninternal

namespace {

// Whether the kernel gives process handles and waits on them: a handle on this process opens
// (pidfd_open, Linux 5.3), and a wait on it is refused because it is no child of ours (ECHILD),
// not because the wait does not know such handles (EINVAL before Linux 5.4).
bool probeProcessHandles() {
    const int fd = openProcess(getpid());
    if (fd < 0) return false;
    siginfo_t info;
    memset(&info, 0, sizeof info);
    const int waited = waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG);
    const int err = errno;
    close(fd);
    return waited != 0 && err == ECHILD;
}

}  // namespace

bool pkProcessHandlesGiven() {
    static const bool given = probeProcessHandles();
    return given;
}

void ChildHandleAccess::hold(ChildHandle* child, int fd, pid_t pid) {
    child->release();
    child->fd_ = fd;
    child->pid_ = pid;
    child->startTime_ = fd < 0 ? startTimeOf(pid) : 0;
}

bool pkChildrenReapedBySystem() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    if (sigaction(SIGCHLD, nullptr, &action) != 0) return false;
    return action.sa_handler == SIG_IGN || (action.sa_flags & SA_NOCLDWAIT) != 0;
}

namespace {

// The wait status (as waitpid gives it) of an end that waitid reported.
int waitStatusOf(const siginfo_t& info) {
    if (info.si_code == CLD_EXITED) return W_EXITCODE(info.si_status & 0xff, 0);
    return (info.si_status & 0x7f) | (info.si_code == CLD_DUMPED ? WCOREFLAG : 0);
}

}  // namespace

HeldProcess::HeldProcess(HeldProcess&& other) noexcept : fd_(other.fd_), pid_(other.pid_) {
    other.fd_ = -1;
    other.pid_ = 0;
}

HeldProcess& HeldProcess::operator=(HeldProcess&& other) noexcept {
    if (this != &other) {
        forget();
        fd_ = other.fd_;
        pid_ = other.pid_;
        other.fd_ = -1;
        other.pid_ = 0;
    }
    return *this;
}

void HeldProcess::forget() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    pid_ = 0;
}

bool ChildHandle::adopt(pid_t pid) {
    release();
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    siginfo_t info;
    memset(&info, 0, sizeof info);
    if (!pkProcessHandlesGiven()) {
        if (pkChildrenReapedBySystem()) {
            errno = ENOSYS;
            return false;
        }
        // By its number: only an unwaited child of this process shows to a wait on it, and then
        // the number stays its own until its end is taken; its start time tells it from a later
        // child that takes the number once another wait took its end.
        const ChildSignalHeld childEndsHeld;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
            errno = ECHILD;
            return false;
        }
        pid_ = pid;
        startTime_ = startTimeOf(pid);
        return true;
    }
    const int fd = openProcess(pid);
    if (fd < 0) return false;
    // Only a child of this process shows to its waits: a process that took the number of one
    // that ended and was reaped meanwhile is refused.
    if (waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
        close(fd);
        errno = ECHILD;
        return false;
    }
    fd_ = fd;
    pid_ = pid;
    return true;
}

bool ChildHandle::numberStillItsOwn() const {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    // An unreaped child of this process has the number; it is the child when it started then.
    if (waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return startTime_ != 0 && startTimeOf(pid_) == startTime_;
}

int ChildHandle::waitOnChild(siginfo_t* info, int options) const {
    memset(info, 0, sizeof *info);
    if (fd_ >= 0) return waitid(P_PIDFD, static_cast<id_t>(fd_), info, options);
    // By its number: the check and the wait with no handler of this thread between them.
    const ChildSignalHeld childEndsHeld;
    if (!numberStillItsOwn()) {
        errno = ECHILD;
        return -1;
    }
    return waitid(P_PID, static_cast<id_t>(pid_), info, options);
}

ChildState ChildHandle::state() const {
    if (!held()) return ChildState::kNone;
    for (;;) {
        siginfo_t info;
        if (waitOnChild(&info, WEXITED | WNOHANG | WNOWAIT) == 0)
            return info.si_pid != 0 ? ChildState::kEnded : ChildState::kRuns;
        // ECHILD: no end is left to take. Whatever else the wait says, the number is not counted on.
        if (errno != EINTR) return ChildState::kReaped;
    }
}

bool ChildHandle::endStatus(int* status) const {
    if (!held()) return false;
    for (;;) {
        siginfo_t info;
        if (waitOnChild(&info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            if (info.si_pid == 0) return false;
            *status = waitStatusOf(info);
            return true;
        }
        if (errno != EINTR) return false;
    }
}

bool ChildHandle::stopped() const {
    if (!held()) return false;
    const int look = processStopped(pid_);
    if (state() == ChildState::kReaped) return false;
    if (look >= 0) return look == 1;
    siginfo_t info;
    return waitOnChild(&info, WSTOPPED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

ChildState ChildHandle::awaitEnd(int waitMs) const {
    const long long deadline = waitMs < 0 ? 0 : monotonicMs() + waitMs;
    bool endShown = false;
    long long nap = 1;
    for (;;) {
        const ChildState now = state();
        if (now != ChildState::kRuns) return now;
        const long long left = waitMs < 0 ? -1 : deadline - monotonicMs();
        if (waitMs >= 0 && left <= 0) return now;
        if (fd_ < 0) {
            // By its number: looks that grow apart, up to kByNumberPollMs.
            const long long sleepMs = left >= 0 && left < nap ? left : nap;
            usleep(static_cast<useconds_t>(sleepMs * 1000));
            nap = std::min(nap * 2, kByNumberPollMs);
            continue;
        }
        if (endShown) {
            // Its end shows on the handle but not to this process's wait: a tracer holds it.
            usleep(1000);
            continue;
        }
        pollfd entry{fd_, POLLIN, 0};
        endShown = poll(&entry, 1, left > INT32_MAX ? INT32_MAX : static_cast<int>(left)) > 0;
    }
}

int ChildHandle::reap(int* status, int waitMs) {
    const ChildState shown = awaitEnd(waitMs);
    if (shown == ChildState::kRuns) return 0;
    if (shown == ChildState::kEnded) {
        // By its number, the end taken is the child's: no handler of this thread takes it and
        // leaves the number to another child between the look and the wait that takes it.
        const ChildSignalHeld childEndsHeld(fd_ < 0);
        for (;;) {
            siginfo_t info;
            const int waited = waitOnChild(&info, WEXITED | WNOHANG);
            if (waited == 0 && info.si_pid != 0) {
                *status = waitStatusOf(info);
                release();
                return 1;
            }
            if (waited != 0 && errno == EINTR) continue;
            break;
        }
    }
    release();
    return -1;
}

bool ProcessHandle::open(pid_t pid, uid_t user) {
    release();
    if (pid <= 0) {
        errno = ESRCH;
        return false;
    }
    const int fd = openProcess(pid);
    if (fd < 0) return false;
    fd_ = fd;
    pid_ = pid;
    user_ = user;
    return true;
}

bool ProcessHandle::present() const {
    // A signal of 0 reaches a process that still holds its number, also one that ended and waits
    // for its parent to take its end, and none once it is gone.
    return fd_ >= 0 && signalProcess(fd_, 0) == 0;
}

bool ProcessHandle::stopped() const {
    if (fd_ < 0) return false;
    const int look = processStopped(pid_);
    return look == 1 && present();
}

namespace {

// What the kernel tells of a process through its handle (Linux 6.13 on), as its interface lays
// it out: the first version of the record, whose last field is the wait status of a process whose
// end was taken (Linux 6.15 on, where the mask then holds kHandleInfoExit).
struct HandleInfo {
    uint64_t mask;
    uint64_t cgroupId;
    uint32_t pid, tgid, ppid, ruid, rgid, euid, egid, suid, sgid, fsuid, fsgid;
    int32_t exitCode;
};
static_assert(sizeof(HandleInfo) == 64, "the first version of the kernel's record is 64 bytes");
constexpr uint64_t kHandleInfoExit = 1u << 3;
constexpr unsigned long kHandleGetInfo = _IOWR(0xFF, 11, HandleInfo);

// The wait status of the process of handle fd once its end was taken, as the kernel keeps it for
// its handles; false where it does not (the end not taken yet, or an older kernel).
bool endKeptForHandle(int fd, int* status) {
    HandleInfo info;
    memset(&info, 0, sizeof info);
    info.mask = kHandleInfoExit;
    if (ioctl(fd, kHandleGetInfo, &info) != 0 || (info.mask & kHandleInfoExit) == 0) return false;
    *status = info.exitCode;
    return true;
}

}  // namespace

ProcessEnd ProcessHandle::end(int* status) const {
    if (fd_ < 0) return ProcessEnd::kRuns;
    // The handle shows ready once the whole process has ended (a main thread that ended alone
    // does not count).
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, 0) <= 0 || (entry.revents & POLLIN) == 0) return ProcessEnd::kRuns;
    if (endKeptForHandle(fd_, status)) return ProcessEnd::kEnded;
    // Not taken yet: /proc shows it, while it is still present after the look.
    ProcessLook look;
    if (lookAtProcess(ProcEntry(pid_).text, &look) && look.exitShown && present()) {
        *status = look.exitCode;
        return ProcessEnd::kEnded;
    }
    // Its end may have been taken between the two looks.
    return endKeptForHandle(fd_, status) ? ProcessEnd::kEnded : ProcessEnd::kEndNotSeen;
}

void pkChildEndText(int status, char* out, size_t size) {
    if (WIFSIGNALED(status))
        utFormat(out, size, "killed by signal %d (%s)", WTERMSIG(status), strsignal(WTERMSIG(status)));
    else utFormat(out, size, "exit status %d", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
}
