// Scoped holders: a descriptor, a stream and a held mutex that are released when the holder
// goes out of scope, on every path, so no function closes or unlocks by hand before each of
// its returns. Each holder owns one thing and cannot be copied; release() hands the thing
// back to the caller, who then owns it. A holder belongs to one thread.
#pragma once

#include <unistd.h>

#include <cstdio>

#include "common/thrd/pkthread.h"

// An open descriptor, closed by the holder. -1 holds nothing.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes what it holds and holds fd instead.
    void reset(int fd = -1) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    // The descriptor, no longer held.
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// An open stream, closed by the holder. Null holds nothing.
class UniqueFile {
public:
    UniqueFile() = default;
    explicit UniqueFile(FILE* file) : file_(file) {}
    ~UniqueFile() { reset(); }
    UniqueFile(const UniqueFile&) = delete;
    UniqueFile& operator=(const UniqueFile&) = delete;

    FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Closes what it holds and holds file instead.
    void reset(FILE* file = nullptr) {
        if (file_ != nullptr) fclose(file_);
        file_ = file;
    }
    // The stream, no longer held.
    FILE* release() {
        FILE* file = file_;
        file_ = nullptr;
        return file;
    }
    // Closes the stream now and says whether its close (and so its last flush) succeeded.
    bool close() {
        FILE* file = release();
        return file != nullptr && fclose(file) == 0;
    }

private:
    FILE* file_ = nullptr;
};

// A MutexDesc held for the life of the holder (pkAcquireMutex / pkReleaseMutex).
class MutexHold {
public:
    explicit MutexHold(MutexDesc* mutexP) : mutexP_(mutexP) { pkAcquireMutex(mutexP_); }
    ~MutexHold() { pkReleaseMutex(mutexP_); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

private:
    MutexDesc* mutexP_;
};
