// An access ACL counts among the writers of a file or folder for every rule that asks who may
// change it: an entry for a user other than root (and the one trusted) or a group other than
// root's, with write within the mask, is that user or group, though the mode reads "root and
// group root alone"; entries without write, with write outside the mask, or for root and group
// root only change nothing. The refusals name who.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "common/unx/pathwalk.h"
#include "common/unx/rootonly.h"
#include "testutil/accessacl.h"
#include "testutil/ownedentries.h"
#include "testutil/scratchdir.h"

namespace {

// Users and a group that are not root's; they need no entry in the user or group database.
constexpr uid_t kM = 45631, kOther = 45632;
constexpr gid_t kGroupG = 45633;

using Kind = OtherWriter::Kind;

void file(const std::string& path, uid_t uid, mode_t mode) {
    std::ofstream(path) << "root's own\n";
    ownEntry(path, uid, mode);
}

void granted(int error, const std::string& path) { ASSERT_EQ(0, error) << path << ": " << strerror(error); }

// Why the cases cannot run here ("" when they can): they need root, and access ACLs on the file
// system of the scratch folders.
std::string needs() {
    if (geteuid() != 0) return "needs root: the cases give files and folders to other users";
    const ScratchDir probe;
    return acltest::aclUnsupported(probe.path());
}

// The root-only rule (a run that stays root's, the plug-in's switcher, the RV5 agent): a file, a
// folder, or a name missing, judged with their folders and the links followed to them.
TEST(RootOnlyAcl, AnAccessAclEntryWithWriteCountsAsThatUserOrGroup) {
    const std::string why = needs();
    if (!why.empty()) GTEST_SKIP() << why;
    enum class Judged { kFile, kFolder };
    struct Case {
        const char* what;
        std::function<void(const std::string& s)> lay;
        std::string path;  // below s
        Judged judged;
        int expected;
        std::string decided;  // below s ("" when none)
        Kind kind = Kind::kNobody;
        unsigned id = 0;
    };
    const auto rootsFile = [](const std::string& s) {
        ownedFolder(s + "/root", 0, 0755);
        file(s + "/root/f", 0, 0644);
    };
    const Case cases[] = {
        {"an entry for M with write on root's file",
         [&](const std::string& s) {
             rootsFile(s);
             granted(acltest::grantUser(s + "/root/f", kM), s + "/root/f");
         },
         "/root/f", Judged::kFile, kRootOnlyFile, "/root/f", Kind::kUser, kM},
        {"an entry for a group with write on root's file",
         [&](const std::string& s) {
             rootsFile(s);
             granted(acltest::grantGroup(s + "/root/f", kGroupG, 6), s + "/root/f");
         },
         "/root/f", Judged::kFile, kRootOnlyFile, "/root/f", Kind::kGroup, kGroupG},
        {"an entry for M on the folder that holds it",
         [&](const std::string& s) {
             rootsFile(s);
             granted(acltest::grantUser(s + "/root", kM), s + "/root");
         },
         "/root/f", Judged::kFile, kRootOnlyFolder, "/root", Kind::kUser, kM},
        {"an entry for M on a folder on the way",
         [&](const std::string& s) {
             ownedFolder(s + "/up", 0, 0755);
             ownedFolder(s + "/up/root", 0, 0755);
             file(s + "/up/root/f", 0, 0644);
             granted(acltest::grantUser(s + "/up", kM), s + "/up");
         },
         "/up/root/f", Judged::kFile, kRootOnlyFolder, "/up", Kind::kUser, kM},
        {"an entry for M on a sticky folder that holds it (M may add names)",
         [&](const std::string& s) {
             ownedFolder(s + "/sticky", 0, 01755);
             file(s + "/sticky/f", 0, 0644);
             granted(acltest::grantUser(s + "/sticky", kM), s + "/sticky");
         },
         "/sticky/f", Judged::kFile, kRootOnlyFolder, "/sticky", Kind::kUser, kM},
        {"an entry for M on a sticky folder on the way (M replaces nothing there)",
         [&](const std::string& s) {
             ownedFolder(s + "/sticky", 0, 01755);
             ownedFolder(s + "/sticky/root", 0, 0755);
             file(s + "/sticky/root/f", 0, 0644);
             granted(acltest::grantUser(s + "/sticky", kM), s + "/sticky");
         },
         "/sticky/root/f", Judged::kFile, kRootOnlyOk, ""},
        {"none yet, in a sticky folder where an entry for M lets M make it",
         [&](const std::string& s) {
             ownedFolder(s + "/sticky", 0, 01755);
             granted(acltest::grantUser(s + "/sticky", kM), s + "/sticky");
         },
         "/sticky/f", Judged::kFile, kRootOnlyMissing, "/sticky", Kind::kUser, kM},
        {"a folder judged itself, with an entry for M",
         [&](const std::string& s) {
             ownedFolder(s + "/root", 0, 0755);
             granted(acltest::grantUser(s + "/root", kM), s + "/root");
         },
         "/root", Judged::kFolder, kRootOnlyFolder, "/root", Kind::kUser, kM},
        {"a link in a folder that an entry for M lets M write",
         [&](const std::string& s) {
             rootsFile(s);
             ownedFolder(s + "/links", 0, 0755);
             ASSERT_EQ(0, symlink((s + "/root").c_str(), (s + "/links/l").c_str()));
             granted(acltest::grantUser(s + "/links", kM), s + "/links");
         },
         "/links/l/f", Judged::kFile, kRootOnlyLink, "/links/l"},
        {"M's link in a sticky folder that an entry for M lets M write",
         [&](const std::string& s) {
             rootsFile(s);
             ownedFolder(s + "/sticky", 0, 01755);
             granted(acltest::grantUser(s + "/sticky", kM), s + "/sticky");
             ASSERT_EQ(0, symlink((s + "/root").c_str(), (s + "/sticky/l").c_str()));
             ownEntry(s + "/sticky/l", kM, 0);
         },
         "/sticky/l/f", Judged::kFile, kRootOnlyLink, "/sticky/l"},
        {"root's link in that sticky folder",
         [&](const std::string& s) {
             rootsFile(s);
             ownedFolder(s + "/sticky", 0, 01755);
             granted(acltest::grantUser(s + "/sticky", kM), s + "/sticky");
             ASSERT_EQ(0, symlink((s + "/root").c_str(), (s + "/sticky/l").c_str()));
         },
         "/sticky/l/f", Judged::kFile, kRootOnlyOk, ""},
        {"an entry for M without write",
         [&](const std::string& s) {
             rootsFile(s);
             granted(acltest::grantUser(s + "/root/f", kM, acltest::kRx), s + "/root/f");
             granted(acltest::grantUser(s + "/root", kM, acltest::kRx), s + "/root");
         },
         "/root/f", Judged::kFile, kRootOnlyOk, ""},
        {"an entry for M with write outside the mask (r-x)",
         [&](const std::string& s) {
             rootsFile(s);
             granted(acltest::grantUser(s + "/root/f", kM, acltest::kRwx, acltest::kRx), s + "/root/f");
             granted(acltest::grantUser(s + "/root", kM, acltest::kRwx, acltest::kRx), s + "/root");
         },
         "/root/f", Judged::kFile, kRootOnlyOk, ""},
        {"entries for root and group root only, with write",
         [&](const std::string& s) {
             rootsFile(s);
             const std::vector<acltest::Entry> roots = {{acltest::kUser, 7, 0}, {acltest::kGroup, 7, 0}};
             granted(acltest::grant(s + "/root/f", roots), s + "/root/f");
             granted(acltest::grant(s + "/root", roots), s + "/root");
         },
         "/root/f", Judged::kFile, kRootOnlyOk, ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const auto scratch = scratchLaidOut(tc.lay);
        if (HasFatalFailure()) return;
        const std::string path = scratch->path() + tc.path;
        RootOnlyVerdict verdict;
        const int judged = tc.judged == Judged::kFolder ? pkRootOnlyFolder(path.c_str(), &verdict)
                                                        : pkRootOnlyFile(path.c_str(), &verdict);
        EXPECT_EQ(tc.expected, judged);
        EXPECT_EQ(tc.decided.empty() ? std::string() : scratch->path() + tc.decided, verdict.what);
        EXPECT_EQ(tc.kind, verdict.writer.kind);
        EXPECT_EQ(tc.id, verdict.writer.id);
        EXPECT_EQ(tc.kind != Kind::kNobody, verdict.writer.throughAcl);
    }
}

// The identity rule and the rule for what directs a run of root's that works for a user
// (trusted): an entry for the trusted user is that user's own right; one for another user, or a
// group, counts as another user.
TEST(PathWalkAcl, AnEntryForTheTrustedUserIsItsOwnRightAndAnyOtherIsAnotherUsers) {
    const std::string why = needs();
    if (!why.empty()) GTEST_SKIP() << why;
    // The owner's data folder (its group is its own, with no write of its own) with its ini
    // file; each case adds an entry.
    const auto lay = [](const std::string& s) {
        ownedFolder(s + "/data", kM, 0750);
        file(s + "/data/telva.ini", kM, 0640);
        file(s + "/prefs", 0, 0644);
    };
    struct Case {
        const char* what;
        std::string entryOn;  // below s
        acltest::Entry entry;
        int identity;  // pkIdentityOf on data/telva.ini
        int prefs;     // pkFileTrustedFor on prefs, for kM
        Kind kind;     // who the refusal names
        unsigned id;
    };
    const Case cases[] = {
        {"the owner's entry on its folder",
         "/data",
         {acltest::kUser, 7, kM},
         kIdentityOk,
         kIdentityOk,
         Kind::kNobody,
         0},
        {"another user's entry on the owner's folder",
         "/data",
         {acltest::kUser, 7, kOther},
         kIdentityFolder,
         kIdentityOk,
         Kind::kNobody,
         0},
        {"the trusted user's entry on root's preferences",
         "/prefs",
         {acltest::kUser, 6, kM},
         kIdentityOk,
         kIdentityOk,
         Kind::kNobody,
         0},
        {"another user's entry on root's preferences",
         "/prefs",
         {acltest::kUser, 6, kOther},
         kIdentityOk,
         kIdentityWritable,
         Kind::kUser,
         kOther},
        {"a group's entry on root's preferences",
         "/prefs",
         {acltest::kGroup, 6, kGroupG},
         kIdentityOk,
         kIdentityWritable,
         Kind::kGroup,
         kGroupG},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        const auto scratch = scratchLaidOut(lay);
        if (HasFatalFailure()) return;
        const std::string s = scratch->path();
        granted(acltest::grant(s + tc.entryOn, {tc.entry}), s + tc.entryOn);
        uid_t uid = 0;
        gid_t gid = 0;
        std::string what;
        EXPECT_EQ(tc.identity, pkIdentityOf((s + "/data/telva.ini").c_str(), &uid, &gid, &what));
        EXPECT_EQ(tc.identity == kIdentityFolder ? s + tc.entryOn : std::string(), what);
        OtherWriter who;
        EXPECT_EQ(tc.prefs, pkFileTrustedFor((s + "/prefs").c_str(), kM, nullptr, &what, nullptr, &who));
        EXPECT_EQ(tc.kind, who.kind);
        EXPECT_EQ(tc.id, who.id);
    }
}

// An ACL that is there but cannot be read or understood lets every user write, wherever the
// mode's group bits (its mask) hold write; without write there no entry of it could.
TEST(PathWalkAcl, AnAclNotUnderstoodCountsAsEveryUsersWhereItsMaskMayGrantWrite) {
    const struct Case {
        const char* what;
        mode_t mode;
        bool writable;
    } cases[] = {
        {"a mask with write", S_IFREG | 0664, true},
        {"a mask without write", S_IFREG | 0644, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        EntryStatus status;
        status.st_mode = tc.mode;
        status.st_uid = 0;
        status.st_gid = 0;
        status.acl.state = AclWriters::State::kUnknown;
        OtherWriter who;
        EXPECT_EQ(tc.writable, pkEntryWritableByOthers(status, 0, false, &who));
        EXPECT_EQ(tc.writable ? Kind::kEveryone : Kind::kNobody, who.kind);
    }
}

// Who a refusal names.
TEST(PathWalkAcl, WhoMayChangeIsNamedByUserOrGroupAndNumber) {
    const struct Case {
        OtherWriter who;
        std::string text;
    } cases[] = {
        {{Kind::kUser, 0, false}, "user 0 (root)"},
        {{Kind::kUser, kOther, true}, "user " + std::to_string(kOther)},
        {{Kind::kGroup, 0, true}, "group 0 (root)"},
        {{Kind::kGroup, kGroupG, false}, "group " + std::to_string(kGroupG)},
        {{Kind::kEveryone, 0, false}, "every user"},
        {{Kind::kNobody, 0, false}, ""},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(tc.text, pkWhoMayChange(tc.who));
        EXPECT_EQ(tc.text.empty() ? "the file" : "the file, by " + tc.text, pkReasonAndWho("the file", tc.who));
    }
}

}  // namespace
