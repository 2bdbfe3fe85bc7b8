// Test helper: who reaps this process's children, as a row of a test sets this process's action
// for SIGCHLD (left as it is, ignored, SA_NOCLDWAIT, or a handler of its own that takes every
// child's end, as a host may have), the one before put back at the end.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstring>

// The calls of takeEveryEnd, and the ends it took, since a test last set them to 0.
inline std::atomic<int> gChildSignals{0};
inline std::atomic<int> gEndsTaken{0};

// A handler of SIGCHLD that takes the end of every child that ended (waitpid(-1)), as a host may
// have; it counts its calls in gChildSignals and the ends it took in gEndsTaken, and keeps errno.
inline void takeEveryEnd(int) {
    const int saved = errno;
    ++gChildSignals;
    while (waitpid(-1, nullptr, WNOHANG) > 0) ++gEndsTaken;
    errno = saved;
}

// This process's action for SIGCHLD while it stands: by kThisProcess the default (this process
// takes its children's ends), by kSystemIgnored SIG_IGN and by kSystemNoCldWait SA_NOCLDWAIT (the
// system reaps them as they end), by kOwnHandler takeEveryEnd (with SA_RESTART). The action
// before is put back when it goes. Not for tests whose threads set the action meanwhile.
class ChildrenReaped {
public:
    enum class By { kThisProcess, kSystemIgnored, kSystemNoCldWait, kOwnHandler };
    explicit ChildrenReaped(By by) {
        sigaction(SIGCHLD, nullptr, &saved_);
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = by == By::kSystemIgnored ? SIG_IGN : by == By::kOwnHandler ? takeEveryEnd : SIG_DFL;
        action.sa_flags = by == By::kSystemNoCldWait ? SA_NOCLDWAIT : by == By::kOwnHandler ? SA_RESTART : 0;
        set_ = sigaction(SIGCHLD, &action, nullptr) == 0;
    }
    ~ChildrenReaped() { sigaction(SIGCHLD, &saved_, nullptr); }
    ChildrenReaped(const ChildrenReaped&) = delete;
    ChildrenReaped& operator=(const ChildrenReaped&) = delete;

    // Whether the action was set.
    bool set() const { return set_; }

private:
    struct sigaction saved_;
    bool set_ = false;
};
