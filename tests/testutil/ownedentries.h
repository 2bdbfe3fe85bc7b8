// Test helpers for tests that run as root: files and folders given to a user and a mode (the
// user needs no entry in the user database; its group is its number too).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

// Gives path (a link itself, not what it names) to uid, and mode unless it is 0.
inline void ownEntry(const std::string& path, uid_t uid, mode_t mode) {
    ASSERT_EQ(0, lchown(path.c_str(), uid, uid)) << path;
    if (mode != 0) {
        ASSERT_EQ(0, chmod(path.c_str(), mode)) << path;
    }
}

// Makes the folder path of uid with mode.
inline void ownedFolder(const std::string& path, uid_t uid, mode_t mode) {
    ASSERT_EQ(0, mkdir(path.c_str(), 0700)) << path;
    ownEntry(path, uid, mode);
}
