// The root-only rule for a file that a run staying root's writes, makes or reads as
// instructions: every folder on the way root's alone, the folder that holds it taking no name
// from another user, and what stands there root's, closed to others and with one name; a
// refusal names the folder or file that decided, with its status. And root's search path, which
// keeps of a PATH only the folders the same rule finds root's alone.

#include "common/unx/rootonly.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "testutil/ownedentries.h"
#include "testutil/scratchdir.h"
#include "testutil/unprivileged.h"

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

// The text with every "@" replaced by the scratch folder s.
std::string placed(const std::string& text, const std::string& s) {
    std::string result;
    for (const char ch : text) result += ch == '@' ? s : std::string(1, ch);
    return result;
}

// Root's search path keeps, in their order, only the entries that are folders no user but root
// may change: a folder a user may write or add a name to, one reached through a link a user
// placed, one below a folder a user may change, a relative or empty entry (the working folder), a
// missing folder, a file, and a sticky folder itself (/tmp) are dropped; root's folders, one
// reached through root's link, and root's folder inside a sticky folder are kept. ("@" is the
// row's scratch folder.)
TEST(RootOnlySearchFolders, APathKeepsOnlyTheFoldersNoUserButRootMayChange) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the cases give folders to another user";
    struct Case {
        const char* what;
        std::function<void(const std::string& s)> lay;  // lays out the folders the value names
        std::string value;                              // the PATH value judged
        std::string kept;                               // what is kept of it
    };
    const auto rootsTwo = [](const std::string& s) {
        ownedFolder(s + "/a", 0, 0755);
        ownedFolder(s + "/b", 0, 0755);
    };
    const Case cases[] = {
        {"all root's: kept in order", rootsTwo, "@/b:@/a:@/b", "@/b:@/a:@/b"},
        {"a folder the mail user may write", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/mail", kMail, 0755);
         }, "@/mail:@/a:@/b", "@/a:@/b"},
        {"root's folder that every user may write", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/open", 0, 0777);
         }, "@/a:@/open:@/b", "@/a:@/b"},
        {"root's folder that another group may write", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/group", 0, 0775);
             ASSERT_EQ(0, lchown((s + "/group").c_str(), 0, kMail));
         }, "@/group:@/a", "@/a"},
        {"root's folder that group root may write", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/rootgroup", 0, 0775);
         }, "@/rootgroup:@/a", "@/rootgroup:@/a"},
        {"root's folder in the mail user's folder", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/mail", kMail, 0755);
             ownedFolder(s + "/mail/root", 0, 0755);
         }, "@/mail/root:@/a", "@/a"},
        {"reached through a link in the mail user's folder", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/mail", kMail, 0755);
             ASSERT_EQ(0, symlink((s + "/b").c_str(), (s + "/mail/link").c_str()));
             ownEntry(s + "/mail/link", kMail, 0);
         }, "@/mail/link:@/a", "@/a"},
        {"reached through root's link in root's folder", [&](const std::string& s) {
             rootsTwo(s);
             ASSERT_EQ(0, symlink("b", (s + "/link").c_str()));
         }, "@/link:@/a", "@/link:@/a"},
        {"relative entries", rootsTwo, "a:@/a:./b:..:@/b", "@/a:@/b"},
        {"empty entries (the working folder)", rootsTwo, ":@/a::@/b:", "@/a:@/b"},
        {"the sticky folder /tmp itself", rootsTwo, "/tmp:@/a", "@/a"},
        {"a sticky folder of root's itself", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/sticky", 0, 01777);
         }, "@/sticky:@/a", "@/a"},
        {"root's folder inside a sticky folder", [&](const std::string& s) {
             rootsTwo(s);
             ownedFolder(s + "/sticky", 0, 01777);
             ownedFolder(s + "/sticky/root", 0, 0755);
         }, "@/sticky/root:@/a", "@/sticky/root:@/a"},
        {"a missing folder", rootsTwo, "@/missing:@/a:@/a/missing", "@/a"},
        {"a file of root's, no folder", [&](const std::string& s) {
             rootsTwo(s);
             file(s + "/a/file", 0, 0755);
         }, "@/a/file:@/b", "@/b"},
        {"nothing kept", rootsTwo, "a:/tmp::@/missing", ""},
        {"no entry", rootsTwo, "", ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const auto scratch = scratchLaidOut(tc.lay);
        if (HasFatalFailure()) return;
        EXPECT_EQ(placed(tc.kept, scratch->path()),
                  pkRootOnlySearchFolders(placed(tc.value, scratch->path()).c_str()));
    }
    EXPECT_EQ("", pkRootOnlySearchFolders(nullptr));
}

// The search path root gives what it starts: what a PATH keeps; where it keeps nothing, or there is
// none, the fixed folders of root's (those this system has root's alone); and where not even those
// are root's alone, a path that names no folder.
TEST(RootsSearchPath, WhereAPathKeepsNoFolderTheFixedOneOfRootsFoldersIsTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: a folder is given to another user";
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    ownedFolder(dir.path() + "/root", 0, 0755);
    ownedFolder(dir.path() + "/mail", kMail, 0755);
    const std::string fixed = pkRootOnlySearchFolders(kRootsFixedSearchPath);
    ASSERT_NE("", fixed) << "none of " << kRootsFixedSearchPath << " is root's alone here";
    const struct Case {
        const char* what;
        bool given;         // false: no PATH at all
        std::string value;
        std::string path;
    } cases[] = {
        {"a folder kept", true, dir.path() + "/mail:" + dir.path() + "/root", dir.path() + "/root"},
        {"none kept", true, dir.path() + "/mail:.:/tmp", fixed},
        {"empty", true, "", fixed},
        {"no PATH", false, "", fixed},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        EXPECT_EQ(tc.path, pkRootsSearchPath(tc.given ? tc.value.c_str() : nullptr));
    }
    // With the fixed folders another user's (in a mount namespace of its own), a path that names
    // no folder: an empty one would search the working folder.
    const std::string mail = dir.path() + "/mail";
    const std::string seen = runInChildForText([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0) return std::string("no mount namespace: ") + strerror(errno);
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("no private mounts: ") + strerror(errno);
        for (const char* folder : {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
            struct stat st {};
            if (lstat(folder, &st) != 0 || S_ISLNK(st.st_mode)) continue;
            if (mount(mail.c_str(), folder, nullptr, MS_BIND, nullptr) != 0)
                return std::string("no bind mount: ") + strerror(errno);
        }
        return pkRootsSearchPath("/tmp");
    });
    if (seen.compare(0, 3, "no ") == 0) GTEST_SKIP() << seen;
    EXPECT_EQ(kNoSearchPath, seen);
    EXPECT_EQ("/dev/null", std::string(kNoSearchPath));
}

}  // namespace
