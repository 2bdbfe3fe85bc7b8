// Test helper: a watch on a FIFO that the code under test must never wait on. Should that code
// still stand in an open of the FIFO after a generous limit, the watch opens the FIFO's other
// ends without waiting (which ends a blocked open of either end, and a read then sees the
// FIFO's end), so the test goes on and fails on waited() instead of hanging.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class FifoWatch {
public:
    explicit FifoWatch(std::string path, std::chrono::seconds limit = std::chrono::seconds(60))
        : path_(std::move(path)), thread_([this, limit] { watch(limit); }) {}
    ~FifoWatch() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            stopped_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    // True when the limit passed while the watch lasted (the code under test waited then).
    bool waited() {
        std::lock_guard<std::mutex> guard(mutex_);
        return waited_;
    }

private:
    void watch(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        if (wake_.wait_for(lock, limit, [this] { return stopped_; })) return;
        waited_ = true;
        // Until the watch ends: a reader or a writer standing in its open is let through.
        while (!stopped_) {
            for (int flags : {O_WRONLY, O_RDONLY}) {
                const int fd = open(path_.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) close(fd);
            }
            wake_.wait_for(lock, std::chrono::milliseconds(100), [this] { return stopped_; });
        }
    }

    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopped_ = false;
    bool waited_ = false;
    std::thread thread_;
};
