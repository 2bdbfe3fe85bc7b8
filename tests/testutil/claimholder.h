// Test helper: another process that claims a file name (common/unx/fileclaim.h) and holds the
// claim until told to end it, or until it is killed, so a test sees claims between processes.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/unx/fileclaim.h"

class ClaimHolder {
public:
    ClaimHolder(const std::string& path, const char* purpose) {
        if (pipe(ready_) != 0 || pipe(go_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            FileClaim claim;
            const int rc = claim.take(path.c_str(), purpose);
            if (write(ready_[1], &rc, sizeof rc) != sizeof rc) _exit(2);
            char how = 0;
            if (read(go_[0], &how, 1) != 1) how = 'K';
            claim.release(how == 'K');
            _exit(0);
        }
        if (pid_ < 0 || read(ready_[0], &rc_, sizeof rc_) != sizeof rc_) rc_ = -1;
    }
    ~ClaimHolder() {
        end(false);
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) close(fd);
    }
    ClaimHolder(const ClaimHolder&) = delete;
    ClaimHolder& operator=(const ClaimHolder&) = delete;

    // The child's result of take (0 when it holds the claim).
    int rc() const { return rc_; }
    // Ends the claim in the child (keepMark as FileClaim::release) and waits for it to exit.
    void end(bool keepMark) {
        if (pid_ <= 0) return;
        const char how = keepMark ? 'K' : 'R';
        if (write(go_[1], &how, 1) != 1) kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Kills the child with SIGKILL, as a run killed while it held the claim.
    void killNow() {
        if (pid_ <= 0) return;
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int rc_ = -1;
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
};
