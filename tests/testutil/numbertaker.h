// Test helper: a process that takes a given process number the moment it is free, as another
// user's process could once the kernel hands the number out again. The number is asked for with
// the new process (clone3's set_tid, root only), which gives it or fails when it is in use,
// whatever other processes of the system make meanwhile; where that is refused, it is handed out
// through /proc/sys/kernel/ns_last_pid (root only), which sets the number the next new process
// gets. The process leads a session, and so a process group, of its own, runs as the user and
// group given (or stays root's), waits (or stands stopped) until it is ended, and is killed and
// reaped when the taker ends.
#pragma once

#include <fcntl.h>
#include <linux/sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "testutil/procinfo.h"

class NumberTaker {
public:
    // What the taking process is.
    struct As {
        uid_t uid = 0;  // 0: it stays root's
        gid_t gid = 0;
        bool stopped = false;  // it stands stopped before anyone looks at it, else it waits
        // The start time (in clock ticks) of the process that had the number: the taker starts in
        // a later tick, so that the two can be told apart by their start times as well.
        unsigned long long startedAfter = 0;
    };

    // Another user's process that stands stopped with number wanted, once the number is free.
    NumberTaker(pid_t wanted, uid_t uid, gid_t gid) : NumberTaker(wanted, As{uid, gid, true, 0}) {}

    // A process as `as` says with number wanted, once the number is free (a number still in use
    // after 5 s is not taken). taken() tells whether it is; why() says why not, and takenFirst()
    // whether another process holds the number (the caller may try again with another).
    NumberTaker(pid_t wanted, const As& as) : as_(as) {
        for (int attempt = 0; attempt < 50 && pid_ <= 0 && why_.empty(); ++attempt) {
            awaitFree(wanted);
            const pid_t child = make(wanted);
            if (child == wanted && startTimeOf(child) > as_.startedAfter) {
                pid_ = child;
                break;
            }
            if (child > 0) {
                // Another number (ns_last_pid, raced), or the ended process's own tick.
                end(child);
                if (child != wanted) {
                    takenFirst_ = true;
                    why_ = "another process took number " + std::to_string(wanted) + " first";
                }
                usleep(2000);
            }
        }
        if (pid_ <= 0 && why_.empty()) why_ = "no process took number " + std::to_string(wanted) + " after its tick";
        if (pid_ > 0 && as_.stopped)
            for (int waited = 0; waited < 10000 && stateOf(pid_) != 'T'; ++waited) usleep(1000);
    }

    // A waiting process of root's with whatever number the kernel hands out.
    NumberTaker() {
        pid_ = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
        if (pid_ == 0) become(as_);
        if (pid_ < 0) why_ = "clone: " + std::string(strerror(errno));
    }

    ~NumberTaker() { end(pid_); }
    NumberTaker(const NumberTaker&) = delete;
    NumberTaker& operator=(const NumberTaker&) = delete;

    bool taken() const { return pid_ > 0; }
    pid_t pid() const { return pid_ > 0 ? pid_ : 0; }
    const std::string& why() const { return why_; }
    bool takenFirst() const { return takenFirst_; }
    // Whether it is still there and stands stopped: no signal but its own stop reached it.
    bool standsStopped() const { return pid_ > 0 && stateOf(pid_) == 'T'; }

private:
    static constexpr const char* kLastNumber = "/proc/sys/kernel/ns_last_pid";

    // A process that has just ended may keep its number for a moment.
    static void awaitFree(pid_t wanted) {
        for (int waited = 0; waited < 5000 && (kill(wanted, 0) == 0 || errno != ESRCH); ++waited) usleep(1000);
    }

    // One try: the new process's number (wanted, or another one that raced it through
    // ns_last_pid), or -1 with why_ set when none was made.
    pid_t make(pid_t wanted) {
        clone_args args;
        memset(&args, 0, sizeof args);
        pid_t numbers[1] = {wanted};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<uintptr_t>(numbers);
        args.set_tid_size = 1;
        pid_t child = static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
        if (child == 0) become(as_);
        if (child > 0) return child;
        if (errno == EEXIST) {
            takenFirst_ = true;
            why_ = "number " + std::to_string(wanted) + " is taken by another process";
            return -1;
        }
        const int last = open(kLastNumber, O_RDWR | O_CLOEXEC);
        if (last < 0) {
            why_ = std::string(kLastNumber) + " cannot be opened: " + strerror(errno);
            return -1;
        }
        // Those who hand out numbers this way take the file's lock.
        (void)flock(last, LOCK_EX);
        const std::string before = std::to_string(wanted - 1);
        if (pwrite(last, before.c_str(), before.size(), 0) == static_cast<ssize_t>(before.size())) {
            child = static_cast<pid_t>(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
            if (child == 0) become(as_);
            if (child < 0) why_ = "clone: " + std::string(strerror(errno));
        } else {
            why_ = std::string(kLastNumber) + " cannot be written: " + strerror(errno);
        }
        (void)flock(last, LOCK_UN);
        close(last);
        return child;
    }

    static void end(pid_t pid) {
        if (pid <= 0) return;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    // In the new process, made without fork's handlers: only system calls.
    [[noreturn]] static void become(const As& as) {
        (void)setsid();
        if (as.uid != 0 && (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, as.gid) != 0 ||
                            syscall(SYS_setuid, as.uid) != 0))
            _exit(127);
        if (as.stopped) kill(getpid(), SIGSTOP);
        for (;;) pause();
    }

    As as_;
    pid_t pid_ = -1;
    bool takenFirst_ = false;
    std::string why_;
};
