// Test helper: a process that takes a given process number the moment it is free, as another
// user's process could. The number is asked for with the new process (clone3's set_tid, root
// only), which gives it or fails when it is in use, whatever other processes of the system make
// meanwhile; where that is refused, it is handed out through /proc/sys/kernel/ns_last_pid (root
// only), which sets the number the next new process gets. The process leads a session, and so a
// process group, of its own, runs as the user and group given, and stands stopped until it is
// ended.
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
#include <cstring>
#include <string>

#include "testutil/procinfo.h"

class NumberTaker {
public:
    // Makes a process with number wanted once the number is free (a number still in use after
    // 5 s is not taken). Through ns_last_pid another process of the system may take the number
    // between the setting and the fork: then it tries again, at most 50 times, as long as the
    // number is free. taken() tells whether it did; why() says why not.
    NumberTaker(pid_t wanted, uid_t uid, gid_t gid) {
        // A process that has just ended may keep its number for a moment.
        for (int waited = 0; waited < 5000 && (kill(wanted, 0) == 0 || errno != ESRCH); ++waited) usleep(1000);
        clone_args args;
        memset(&args, 0, sizeof args);
        pid_t numbers[1] = {wanted};
        args.exit_signal = SIGCHLD;
        args.set_tid = reinterpret_cast<uintptr_t>(numbers);
        args.set_tid_size = 1;
        const pid_t child = static_cast<pid_t>(syscall(SYS_clone3, &args, sizeof args));
        if (child == 0) becomeTaker(uid, gid);
        if (child == wanted) {
            pid_ = child;
            awaitStop();
            return;
        }
        if (child < 0 && errno == EEXIST) {
            why_ = "number " + std::to_string(wanted) + " is taken by another process";
            return;
        }
        const int last = open("/proc/sys/kernel/ns_last_pid", O_RDWR | O_CLOEXEC);
        if (last < 0) {
            why_ = "/proc/sys/kernel/ns_last_pid cannot be opened: " + std::string(strerror(errno));
            return;
        }
        // Those who hand out numbers this way take the file's lock.
        (void)flock(last, LOCK_EX);
        for (int tries = 0; tries < 50 && pid_ <= 0; ++tries) {
            // A process that has just ended may keep its number for a moment.
            for (int waited = 0; waited < 5000 && (kill(wanted, 0) == 0 || errno != ESRCH); ++waited) usleep(1000);
            if (kill(wanted, 0) == 0 || errno != ESRCH) {
                why_ = "number " + std::to_string(wanted) + " is taken by another process";
                break;
            }
            const std::string before = std::to_string(wanted - 1);
            if (pwrite(last, before.c_str(), before.size(), 0) != static_cast<ssize_t>(before.size())) {
                why_ = "/proc/sys/kernel/ns_last_pid cannot be written: " + std::string(strerror(errno));
                break;
            }
            const pid_t child = fork();
            if (child == 0) becomeTaker(uid, gid);
            if (child < 0) {
                why_ = "fork: " + std::string(strerror(errno));
                break;
            }
            if (child == wanted) {
                pid_ = child;
                break;
            }
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
            why_ = "another process took number " + std::to_string(wanted) + " first";
        }
        (void)flock(last, LOCK_UN);
        close(last);
        if (pid_ > 0) {
            why_.clear();
            awaitStop();
        }
    }
    ~NumberTaker() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    NumberTaker(const NumberTaker&) = delete;
    NumberTaker& operator=(const NumberTaker&) = delete;

    bool taken() const { return pid_ > 0; }
    const std::string& why() const { return why_; }
    // Whether it is still there and stands stopped: no signal but its own stop reached it.
    bool standsStopped() const { return pid_ > 0 && stateOf(pid_) == 'T'; }

private:
    // It stands stopped before anyone looks at it.
    void awaitStop() const {
        for (int waited = 0; waited < 10000 && stateOf(pid_) != 'T'; ++waited) usleep(1000);
    }
    // In the new process: only calls that are safe after a fork in a process with threads.
    [[noreturn]] static void becomeTaker(uid_t uid, gid_t gid) {
        (void)setsid();
        if (syscall(SYS_setgroups, 0, nullptr) != 0 || syscall(SYS_setgid, gid) != 0 || syscall(SYS_setuid, uid) != 0)
            _exit(127);
        kill(getpid(), SIGSTOP);
        for (;;) pause();
    }

    pid_t pid_ = -1;
    std::string why_;
};
