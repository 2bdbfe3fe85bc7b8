// Test helper: another process that holds the exclusive lock (the record lock of
// pkOpenAndLock) on a file until told to let go, so a test sees the lock between processes.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <string>

// Milliseconds of the monotonic clock.
inline long long monotonicMs() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

class LockHolder {
public:
    explicit LockHolder(const std::string& name) {
        if (pipe(ready_) != 0 || pipe(go_) != 0 || pipe(done_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) holdInChild(name);
        char byte = 0;
        locked_ = read(ready_[0], &byte, 1) == 1 && byte == 'L';
    }
    ~LockHolder() {
        release();
        int status = 0;
        if (pid_ > 0) waitpid(pid_, &status, 0);
        for (int fd : {ready_[0], ready_[1], go_[0], go_[1], done_[0], done_[1]}) close(fd);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool locked() const { return locked_; }
    // Lets the child close its descriptor; returns the monotonic time of the release.
    long long release() {
        if (released_ != 0 || pid_ <= 0) return released_;
        writeAll(go_[1], "G", 1);
        if (read(done_[0], &released_, sizeof released_) != sizeof released_) released_ = -1;
        return released_;
    }

private:
    static bool writeAll(int fd, const void* data, size_t size) {
        return write(fd, data, size) == static_cast<ssize_t>(size);
    }

    [[noreturn]] void holdInChild(const std::string& name) {
        int fd = open(name.c_str(), O_RDWR);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || fcntl(fd, F_SETLK, &lock) != 0) _exit(1);
        writeAll(ready_[1], "L", 1);
        char byte = 0;
        if (read(go_[0], &byte, 1) != 1) _exit(2);
        close(fd);
        long long releasedAt = monotonicMs();
        writeAll(done_[1], &releasedAt, sizeof releasedAt);
        _exit(0);
    }

    pid_t pid_ = -1;
    int ready_[2] = {-1, -1};
    int go_[2] = {-1, -1};
    int done_[2] = {-1, -1};
    bool locked_ = false;
    long long released_ = 0;
};
