// Descriptors: one holder that closes an open descriptor on every path out of its scope
// (which also ends any file lock the process holds on that file through it).
#pragma once

#include "common/unx/pkfile.h"

// FileHolder: owns fd (may be -1: holds nothing) and closes it with psClose when it goes.
class FileHolder {
public:
    explicit FileHolder(int fd) : fd_(fd) {}
    ~FileHolder() {
        if (fd_ >= 0) psClose(fd_);
    }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};
