// The identity root takes from a file (its owner): reached only through folders and links that
// no one but root and that owner may change, and only from a file with one name.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "common/unx/pathwalk.h"
#include "testutil/ownedentries.h"
#include "testutil/scratchdir.h"

namespace {

// Two users that are not root; they need no entry in the user database.
constexpr uid_t kMail = 45601, kOther = 45602;

void file(const std::string& path, uid_t uid) {
    std::ofstream(path) << "[Server]\n";
    ownEntry(path, uid, 0640);
}

TEST(PathWalkIdentity, TheOwnerCountsOnlyWhereNoOtherUserCouldHaveLentIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the cases give files and folders to other users";
    struct Case {
        const char* what;
        std::function<void(const std::string& s)> lay;  // lays out the file and what leads to it
        std::string ini;      // the file looked at, below s
        int expected;
        std::string decided;  // the path that decided a refusal, below s ("" when none)
        uid_t owner = 0;
    };
    const Case cases[] = {
        {"the owner's own folders", [](const std::string& s) {
             ownedFolder(s + "/data", kMail, 0750);
             file(s + "/data/telva.ini", kMail);
         }, "/data/telva.ini", kIdentityOk, "", kMail},
        {"a link in a folder of root's alone", [](const std::string& s) {
             ownedFolder(s + "/data", kMail, 0750);
             file(s + "/data/telva.ini", kMail);
             ASSERT_EQ(0, symlink((s + "/data").c_str(), (s + "/link").c_str()));
         }, "/link/telva.ini", kIdentityOk, "", kMail},
        {"the data folder replaced by a link to another user's, in the mail user's folder",
         [](const std::string& s) {
             ownedFolder(s + "/home", kMail, 0755);
             ownedFolder(s + "/other", kOther, 0750);
             file(s + "/other/telva.ini", kOther);
             ASSERT_EQ(0, symlink((s + "/other").c_str(), (s + "/home/data").c_str()));
             ownEntry(s + "/home/data", kMail, 0);
         }, "/home/data/telva.ini", kIdentityLink, "/home/data"},
        {"another user's data folder in the mail user's folder", [](const std::string& s) {
             ownedFolder(s + "/home", kMail, 0755);
             ownedFolder(s + "/home/data", kOther, 0750);
             file(s + "/home/data/telva.ini", kOther);
         }, "/home/data/telva.ini", kIdentityFolder, "/home"},
        {"a hard link to another user's file in the mail user's folder", [](const std::string& s) {
             ownedFolder(s + "/home", kMail, 0755);
             ownedFolder(s + "/home/data", kMail, 0755);
             ownedFolder(s + "/other", kOther, 0750);
             file(s + "/other/telva.ini", kOther);
             ASSERT_EQ(0, link((s + "/other/telva.ini").c_str(), (s + "/home/data/telva.ini").c_str()));
         }, "/home/data/telva.ini", kIdentityNames, "/home/data/telva.ini"},
        {"a hard link of the owner's own", [](const std::string& s) {
             ownedFolder(s + "/data", kMail, 0750);
             file(s + "/data/telva.ini", kMail);
             ASSERT_EQ(0, link((s + "/data/telva.ini").c_str(), (s + "/data/copy").c_str()));
         }, "/data/telva.ini", kIdentityNames, "/data/telva.ini"},
        {"a folder on the way that its group may change", [](const std::string& s) {
             ownedFolder(s + "/data", kMail, 0770);
             file(s + "/data/telva.ini", kMail);
         }, "/data/telva.ini", kIdentityFolder, "/data"},
        {"another user's link in a shared folder with the sticky bit", [](const std::string& s) {
             ownedFolder(s + "/shared", 0, 01777);
             ownedFolder(s + "/data", kMail, 0750);
             file(s + "/data/telva.ini", kMail);
             ASSERT_EQ(0, symlink((s + "/data").c_str(), (s + "/shared/data").c_str()));
             ownEntry(s + "/shared/data", kOther, 0);
         }, "/shared/data/telva.ini", kIdentityLink, "/shared/data"},
        {"the owner's link in a shared folder with the sticky bit", [](const std::string& s) {
             ownedFolder(s + "/shared", 0, 01777);
             ownedFolder(s + "/data", kMail, 0750);
             file(s + "/data/telva.ini", kMail);
             ASSERT_EQ(0, symlink((s + "/data").c_str(), (s + "/shared/data").c_str()));
             ownEntry(s + "/shared/data", kMail, 0);
         }, "/shared/data/telva.ini", kIdentityOk, "", kMail},
        {"no file", [](const std::string& s) { ownedFolder(s + "/data", kMail, 0750); }, "/data/telva.ini",
         kIdentityMissing, ""},
        {"a folder in the file's place", [](const std::string& s) {
             ownedFolder(s + "/data", kMail, 0750);
             ownedFolder(s + "/data/telva.ini", kMail, 0750);
         }, "/data/telva.ini", kIdentityNotRegular, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir scratch;
        c.lay(scratch.path());
        const std::string ini = scratch.path() + c.ini;
        uid_t uid = 0;
        gid_t gid = 0;
        std::string what;
        EXPECT_EQ(c.expected, pkIdentityOf(ini.c_str(), &uid, &gid, &what));
        EXPECT_EQ(c.decided.empty() ? "" : scratch.path() + c.decided, what);
        if (c.expected == kIdentityOk) {
            EXPECT_EQ(c.owner, uid);
            EXPECT_EQ(c.owner, gid);
        }
    }
}

// A refusal leaves the walk's trail for the caller's message: the link refused with the folder
// that holds it, and the file it led to.
TEST(PathWalkIdentity, ARefusalKeepsWhatTheWalkPassed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the files and folders belong to other users";
    ScratchDir scratch;
    const std::string s = scratch.path();
    ownedFolder(s + "/home", kMail, 0755);
    ownedFolder(s + "/other", kOther, 0750);
    file(s + "/other/telva.ini", kOther);
    ASSERT_EQ(0, symlink((s + "/other/telva.ini").c_str(), (s + "/home/telva.ini").c_str()));
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    PathTrail trail;
    EXPECT_EQ(kIdentityLink, pkIdentityOf((s + "/home/telva.ini").c_str(), &uid, &gid, &what, &trail));
    EXPECT_EQ(s + "/home/telva.ini", what);
    ASSERT_EQ(1u, trail.links.size());
    EXPECT_EQ(what, trail.links[0].path);
    EXPECT_EQ(kMail, trail.links[0].folder.st_uid);
    ASSERT_TRUE(trail.reached);
    EXPECT_EQ(kOther, trail.file.st_uid);
}

}  // namespace

namespace {

// A path that names a folder reaches it as its last component, "/" as any other: a walk for a
// file stops there (no regular file), a walk for a folder opens it; its status is the trail's
// file, and the folders before it are the trail's folders.
TEST(PathWalk, AFolderIsTheLastComponentOfItsPathTheRootToo) {
    ScratchDir scratch;
    const std::string inside = scratch.file("inside");
    ASSERT_EQ(0, mkdir(inside.c_str(), 0755));
    const struct Case {
        std::string path;
        size_t foldersBefore;  // folders the trail passed before the last component
    } cases[] = {
        {"/", 0},
        {"//", 0},
        {inside, static_cast<size_t>(std::count(inside.begin(), inside.end(), '/'))},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.path);
        struct stat expected;
        ASSERT_EQ(0, stat(tc.path.c_str(), &expected));
        PathTrail trail;
        EXPECT_EQ(pkWalkPath(tc.path.c_str(), nullptr, &trail), kWalkNotRegular);
        EXPECT_TRUE(trail.reached);
        EXPECT_EQ(trail.file.st_ino, expected.st_ino);
        EXPECT_EQ(trail.folders.size(), tc.foldersBefore);
        int fd = -1;
        EXPECT_EQ(pkWalkFolder(tc.path.c_str(), &fd, &trail), kWalkOk);
        EXPECT_TRUE(trail.reached);
        EXPECT_EQ(trail.file.st_ino, expected.st_ino);
        EXPECT_EQ(trail.folders.size(), tc.foldersBefore);
        struct stat opened;
        ASSERT_EQ(0, fstat(fd, &opened));
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        close(fd);
    }
}

}  // namespace
