// Test helper: a process held by a tracer that is not its parent, as root's debugger would hold
// it. The kernel shows it in a tracing stop (state 't'); its parent's wait for a stopped child
// sees nothing of it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

class TracerHold {
public:
    // What the tracer does: stop the process and take its end when it is killed meanwhile, as a
    // debugger does (so its parent then sees it end); or only attach, letting it run, and take
    // nothing, so that its end, when it is killed, shows to the tracer alone until release.
    enum class Kind { kStop, kHoldEnd };

    // Holds pid through a tracer process of its own (forked here, so it is not pid's parent),
    // until release(). held() tells whether the hold took. Needs the right to trace pid (root
    // may trace anyone).
    explicit TracerHold(pid_t pid, Kind kind = Kind::kStop) {
        int told[2];
        if (pipe2(told, O_CLOEXEC) != 0) return;
        tracer_ = fork();
        if (tracer_ == 0) {
            // Only calls that are safe after a fork in a process with threads.
            close(told[0]);
            int status = 0;
            bool held = ptrace(PTRACE_SEIZE, pid, nullptr, nullptr) == 0;
            if (held && kind == Kind::kStop)
                held = ptrace(PTRACE_INTERRUPT, pid, nullptr, nullptr) == 0 && waitpid(pid, &status, __WALL) == pid &&
                       WIFSTOPPED(status);
            const char word = held ? 'H' : 'F';
            (void)!write(told[1], &word, 1);
            close(told[1]);
            while (held && kind == Kind::kStop) {
                const pid_t got = waitpid(pid, &status, __WALL);
                if ((got == pid && (WIFEXITED(status) || WIFSIGNALED(status))) || (got < 0 && errno != EINTR)) break;
            }
            while (held) pause();
            _exit(0);
        }
        close(told[1]);
        if (tracer_ > 0) {
            char word = 0;
            ssize_t got;
            do {
                got = read(told[0], &word, 1);
            } while (got < 0 && errno == EINTR);
            held_ = got == 1 && word == 'H';
        }
        close(told[0]);
    }
    ~TracerHold() { release(); }
    TracerHold(const TracerHold&) = delete;
    TracerHold& operator=(const TracerHold&) = delete;

    bool held() const { return held_; }

    // Lets the process go on: the tracer ends, and the kernel detaches it. Idempotent.
    void release() {
        if (tracer_ > 0) {
            kill(tracer_, SIGKILL);
            while (waitpid(tracer_, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
        tracer_ = -1;
        held_ = false;
    }

private:
    pid_t tracer_ = -1;
    bool held_ = false;
};
