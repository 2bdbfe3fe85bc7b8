// Test helper: a process that holds a process number, also a given one that an ended process
// had, as the kernel hands a number out again once its process is gone.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>

#include "testutil/procinfo.h"

// The start time of process (or thread) pid in clock ticks since boot, field 22 of
// /proc/<pid>/stat; 0 when it cannot be read.
inline unsigned long long startTimeOf(pid_t pid) {
    std::istringstream fields(statFieldsOf(pid));  // from field 3, the state, on
    std::string field;
    for (int number = 3; fields >> field; ++number)
        if (number == 22) return strtoull(field.c_str(), nullptr, 10);
    return 0;
}

// A child process that only waits ("sleep"); it is killed and reaped when the holder ends.
class NumberHolder {
public:
    // A waiting child with whatever number the kernel hands out.
    NumberHolder() : pid_(waitingChild()) {}

    // A waiting child with exactly number, which an ended process started at clock tick
    // startedBefore had. The number is handed out through the kernel's count of the last number
    // it handed out (/proc/sys/kernel/ns_last_pid, root only: the next process gets the lowest
    // free number above it); the count is put back afterwards, so that other processes do not get
    // numbers freed moments ago. Start times count in ticks of 1/100 s: a child started in the
    // same tick could not be told from the ended process by its start time, which needs the
    // numbers to go round in one tick and never happens otherwise, so the child is made again
    // until its tick is a later one. pid() is 0 when the number cannot be had, and reason() says
    // why: the count cannot be written, or another process took the number first (takenFirst();
    // the caller may try again with another number).
    NumberHolder(pid_t number, unsigned long long startedBefore) {
        const long before = lastHandedOut();
        for (int attempt = 0; attempt < 100 && pid_ == 0 && reason_.empty(); ++attempt) {
            if (!setLastHandedOut(number - 1)) {
                reason_ = std::string("cannot set ") + kCount + ": " + strerror(errno);
                break;
            }
            const pid_t child = waitingChild();
            if (child == number && startTimeOf(child) > startedBefore) {
                pid_ = child;
                break;
            }
            end(child);
            if (child == 0) reason_ = "cannot start sleep";
            if (child != number && child != 0) {
                takenFirst_ = true;
                reason_ = "another process took number " + std::to_string(number) + " first";
            }
            usleep(2000);  // within the ended process's tick: the next one comes
        }
        if (pid_ == 0 && reason_.empty()) reason_ = "no child started after tick " + std::to_string(startedBefore);
        if (before > lastHandedOut()) setLastHandedOut(before);
    }

    ~NumberHolder() { end(pid_); }
    NumberHolder(const NumberHolder&) = delete;
    NumberHolder& operator=(const NumberHolder&) = delete;

    pid_t pid() const { return pid_; }
    const std::string& reason() const { return reason_; }
    bool takenFirst() const { return takenFirst_; }

private:
    static constexpr const char* kCount = "/proc/sys/kernel/ns_last_pid";

    // Made with posix_spawn, which does not copy the test's memory first: the child gets its
    // number moments after the count is set, before a process forking beside it can take it.
    static pid_t waitingChild() {
        char program[] = "sleep", duration[] = "3600";
        char* args[] = {program, duration, nullptr};
        pid_t child = 0;
        return posix_spawnp(&child, program, nullptr, nullptr, args, environ) == 0 ? child : 0;
    }
    static void end(pid_t child) {
        if (child <= 0) return;
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    static long lastHandedOut() {
        const int fd = open(kCount, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        char text[32] = {};
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        return got > 0 ? strtol(text, nullptr, 10) : 0;
    }
    static bool setLastHandedOut(long number) {
        const int fd = open(kCount, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const std::string text = std::to_string(number);
        const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        const int error = errno;
        close(fd);
        errno = error;
        return written;
    }

    pid_t pid_ = 0;
    bool takenFirst_ = false;
    std::string reason_;
};
