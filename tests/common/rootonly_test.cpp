// The root-only rule for a file that a run staying root's writes, makes or reads as
// instructions: every folder on the way root's alone, the folder that holds it taking no name
// from another user, and what stands there root's, closed to others and with one name; a
// refusal names the folder or file that decided, with its status.

#include "common/unx/rootonly.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "testutil/ownedentries.h"
#include "testutil/scratchdir.h"

namespace {

// A user that is not root; it needs no entry in the user database.
constexpr uid_t kMail = 45611;

void file(const std::string& path, uid_t uid, mode_t mode) {
    std::ofstream(path) << "root's own\n";
    ownEntry(path, uid, mode);
}

TEST(RootOnlyFile, AFileIsRootsAloneOnlyWhereNoOtherUserMayChangeItOrAddItsName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the cases give files and folders to another user";
    struct Case {
        const char* what;
        std::function<void(const std::string& s)> lay;  // lays out the file and what leads to it
        std::string path;     // the file judged, below s
        int expected;
        std::string decided;  // the path that decided a refusal, below s ("" when none)
    };
    const Case cases[] = {
        {"root's file in root's folder", [](const std::string& s) {
             ownedFolder(s + "/root", 0, 0755);
             file(s + "/root/f", 0, 0644);
         }, "/root/f", kRootOnlyOk, ""},
        {"root's file that group root may write", [](const std::string& s) {
             ownedFolder(s + "/root", 0, 0755);
             file(s + "/root/f", 0, 0664);
         }, "/root/f", kRootOnlyOk, ""},
        {"none yet in root's folder", [](const std::string& s) { ownedFolder(s + "/root", 0, 0755); }, "/root/f",
         kRootOnlyOk, ""},
        {"root's folder in a folder every user may add to (sticky)", [](const std::string& s) {
             ownedFolder(s + "/sticky", 0, 01777);
             ownedFolder(s + "/sticky/root", 0, 0755);
             file(s + "/sticky/root/f", 0, 0644);
         }, "/sticky/root/f", kRootOnlyOk, ""},
        {"root's file in a folder every user may add to (sticky)", [](const std::string& s) {
             ownedFolder(s + "/sticky", 0, 01777);
             file(s + "/sticky/f", 0, 0644);
         }, "/sticky/f", kRootOnlyFolder, "/sticky"},
        {"none yet where every user may make it", [](const std::string& s) { ownedFolder(s + "/sticky", 0, 01777); },
         "/sticky/f", kRootOnlyMissing, "/sticky"},
        {"neither it nor its folder yet, in a folder every user may add to",
         [](const std::string& s) { ownedFolder(s + "/sticky", 0, 01777); }, "/sticky/new/f", kRootOnlyMissing,
         "/sticky"},
        {"root's file in another user's folder", [](const std::string& s) {
             ownedFolder(s + "/mail", kMail, 0755);
             file(s + "/mail/f", 0, 0644);
         }, "/mail/f", kRootOnlyFolder, "/mail"},
        {"root's folder in another user's folder", [](const std::string& s) {
             ownedFolder(s + "/mail", kMail, 0755);
             ownedFolder(s + "/mail/root", 0, 0755);
             file(s + "/mail/root/f", 0, 0644);
         }, "/mail/root/f", kRootOnlyFolder, "/mail"},
        {"reached through another user's link in its folder", [](const std::string& s) {
             ownedFolder(s + "/root", 0, 0755);
             file(s + "/root/f", 0, 0644);
             ownedFolder(s + "/mail", kMail, 0755);
             ASSERT_EQ(0, symlink((s + "/root").c_str(), (s + "/mail/link").c_str()));
             ownEntry(s + "/mail/link", kMail, 0);
         }, "/mail/link/f", kRootOnlyLink, "/mail/link"},
        {"another user's file in root's folder", [](const std::string& s) {
             ownedFolder(s + "/root", 0, 0755);
             file(s + "/root/f", kMail, 0644);
         }, "/root/f", kRootOnlyFile, "/root/f"},
        {"root's file that every user may write", [](const std::string& s) {
             ownedFolder(s + "/root", 0, 0755);
             file(s + "/root/f", 0, 0666);
         }, "/root/f", kRootOnlyFile, "/root/f"},
        {"root's file with a second name", [](const std::string& s) {
             ownedFolder(s + "/root", 0, 0755);
             file(s + "/root/f", 0, 0644);
             ASSERT_EQ(0, link((s + "/root/f").c_str(), (s + "/root/g").c_str()));
         }, "/root/f", kRootOnlyNames, "/root/f"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const auto scratch = scratchLaidOut(tc.lay);
        if (HasFatalFailure()) return;
        RootOnlyVerdict verdict;
        EXPECT_EQ(tc.expected, pkRootOnlyFile((scratch->path() + tc.path).c_str(), &verdict));
        EXPECT_EQ(tc.expected, verdict.cause);
        EXPECT_EQ(tc.decided.empty() ? std::string() : scratch->path() + tc.decided, verdict.what);
        if (tc.expected == kRootOnlyFolder || tc.expected == kRootOnlyMissing) {
            // The folder that decided, as the walk saw it (for the caller's text of who may change it).
            struct stat decided {};
            ASSERT_EQ(0, lstat(verdict.what.c_str(), &decided));
            EXPECT_EQ(decided.st_ino, verdict.folder.st_ino);
            EXPECT_EQ(decided.st_uid, verdict.folder.st_uid);
        }
    }
}

}  // namespace
