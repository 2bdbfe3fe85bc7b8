// Test helper: a small file system (tmpfs) over a folder, in a mount namespace of the test
// process's own, so that the folder can be filled up. The programs the test starts afterwards
// see it too; nothing outside the test's process tree does.
#pragma once

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

// A tmpfs of `size` (a mount option such as "64k") over folder, made when missing. Needs root;
// held() is false (with the reason) where it cannot be had.
class SmallFolder {
public:
    explicit SmallFolder(const std::string& folder, const std::string& size = "64k") : folder_(folder) {
        std::filesystem::create_directories(folder);
        if (geteuid() != 0) {
            reason_ = "a file system of its own needs root";
        } else if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            reason_ = std::string("no private mount namespace: ") + strerror(errno);
        } else if (mount("kyvtest", folder.c_str(), "tmpfs", 0, ("size=" + size + ",mode=0700").c_str()) != 0) {
            reason_ = std::string("no tmpfs: ") + strerror(errno);
        } else {
            mounted_ = true;
        }
    }
    ~SmallFolder() {
        if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallFolder(const SmallFolder&) = delete;
    SmallFolder& operator=(const SmallFolder&) = delete;
    bool held() const { return mounted_; }
    const std::string& reason() const { return reason_; }
    // Takes every free byte of the folder's file system but room (a file of its own).
    void fill(size_t room = 0) const {
        const std::string path = folder_ + "/filler";
        {
            std::ofstream filler(path, std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), block.size())) {
            }
        }
        if (room == 0) return;
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        if (!error) std::filesystem::resize_file(path, size > room ? size - room : 0, error);
    }
    void empty() const { std::filesystem::remove(folder_ + "/filler"); }

private:
    std::string folder_;
    std::string reason_;
    bool mounted_ = false;
};
