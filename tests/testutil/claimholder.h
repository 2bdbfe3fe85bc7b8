// Test helper: another process that claims a file name (common/unx/fileclaim.h), begins its
// work under a purpose, and holds the claim until told to end it or until it is killed, so a
// test sees claims between processes and what their holders leave.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "common/unx/fileclaim.h"

class ClaimHolder {
public:
    // purpose null: the holder claims but begins nothing. With a user id other than -1 the
    // holder runs as that user (and group).
    ClaimHolder(const std::string& path, const char* purpose, uid_t uid = static_cast<uid_t>(-1),
                gid_t gid = static_cast<gid_t>(-1)) {
        if (pipe(ready_) != 0 || pipe(go_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            if (uid != static_cast<uid_t>(-1) && (setgroups(1, &gid) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(3);
            FileClaim claim;
            const int rc = claim.take(path.c_str());
            if (rc == 0 && purpose != nullptr) claim.begin(purpose);
            if (write(ready_[1], &rc, sizeof rc) != sizeof rc) _exit(2);
            char how = 0;
            if (read(go_[0], &how, 1) != 1) how = 'S';
            claim.release(how == 'F');
            _exit(0);
        }
        if (pid_ < 0 || read(ready_[0], &rc_, sizeof rc_) != sizeof rc_) rc_ = -1;
    }
    ~ClaimHolder() {
        end(true);
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1]}) close(fd);
    }
    ClaimHolder(const ClaimHolder&) = delete;
    ClaimHolder& operator=(const ClaimHolder&) = delete;

    // The child's result of take (0 when it holds the claim).
    int rc() const { return rc_; }
    // Ends the claim in the child (finished as FileClaim::release's done) and waits for it.
    void end(bool finished) {
        if (pid_ <= 0) return;
        const char how = finished ? 'F' : 'S';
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
