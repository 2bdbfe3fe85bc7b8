// Test helpers for tests that run as root: files and folders given to a user and a mode (the
// user needs no entry in the user database; its group is its number too).
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "testutil/scratchdir.h"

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

// A scratch folder for one row of a table, open to every user for passing (0755, as the folders
// above it are), with what the row lays out in it through lay(the folder's path). A failed
// assertion of the layout ends lay alone: the caller checks HasFatalFailure() next.
template <typename Lay>
std::unique_ptr<ScratchDir> scratchLaidOut(const Lay& lay) {
    auto scratch = std::make_unique<ScratchDir>();
    [&scratch] { ASSERT_EQ(0, chmod(scratch->path().c_str(), 0755)) << scratch->path(); }();
    if (!::testing::Test::HasFatalFailure()) lay(scratch->path());
    return scratch;
}
