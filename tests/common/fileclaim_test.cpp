// Tests of file claims: one holder at a time between processes and within one, what a holder
// that finished, stopped half way or was killed leaves for the next one, and marks that are
// no plain files.
#include "common/unx/fileclaim.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "common/unx/rootonly.h"
#include "common/ut/rc.h"
#include "testutil/claimholder.h"
#include "testutil/openwatch.h"
#include "testutil/scratchdir.h"
#include "testutil/systemusers.h"

namespace {

class FileClaimTest : public ::testing::Test {
protected:
    ScratchDir scratch;
    std::string db = scratch.file("a.qfb");
    std::string mark = db + ".kyvclaim";

    bool markThere() const {
        struct stat status;
        return lstat(mark.c_str(), &status) == 0;
    }
};

TEST_F(FileClaimTest, MarkNameIsThePathAndTheSuffix) {
    char name[64];
    ASSERT_EQ(fileClaimMarkName("/d/a.qfb", name, sizeof name), RC_OK);
    EXPECT_STREQ(name, "/d/a.qfb.kyvclaim");
    char small[17];
    EXPECT_EQ(fileClaimMarkName("/d/a.qfb", small, sizeof small), RC_NAME_TOO_LONG);
    EXPECT_STREQ(small, "");
}

TEST_F(FileClaimTest, AClaimWritesItsPurposeWhenItBeginsAndAFinishedOneRemovesTheMark) {
    FileClaim claim;
    ASSERT_EQ(claim.take(db.c_str()), RC_OK);
    EXPECT_TRUE(claim.held());
    EXPECT_STREQ(claim.left(), "");
    EXPECT_EQ(ScratchDir::read(mark), "");
    struct stat status;
    ASSERT_EQ(stat(mark.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "readable: a lock needs no write right";
    ASSERT_EQ(claim.begin("activate"), RC_OK);
    EXPECT_EQ(ScratchDir::read(mark), "activate\n");
    claim.release(true);
    EXPECT_FALSE(claim.held());
    EXPECT_FALSE(markThere());
}

// While another process holds the name every claim is refused; how the holder ended decides
// what the next claimer learns.
TEST_F(FileClaimTest, TheNextClaimerLearnsWhatTheHolderLeftUnfinished) {
    enum class End { kFinished, kStopped, kKilled };
    const struct Case {
        const char* what;
        const char* purpose;  // null: the holder began nothing
        End end;
        bool markStays;
        const char* left;
    } cases[] = {
        {"finished", "restore", End::kFinished, false, ""},
        {"stopped half way", "restore", End::kStopped, true, "restore"},
        {"killed at work", "restore", End::kKilled, true, "restore"},
        {"stopped before it began", nullptr, End::kStopped, false, ""},
        {"killed before it began", nullptr, End::kKilled, true, ""},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        unlink(mark.c_str());
        ClaimHolder holder(db, testCase.purpose);
        ASSERT_EQ(holder.rc(), RC_OK);
        FileClaim claim;
        EXPECT_EQ(claim.take(db.c_str()), RC_TRY_AGAIN);
        EXPECT_FALSE(claim.held());
        if (testCase.end == End::kKilled) holder.killNow();
        else holder.end(testCase.end == End::kFinished);
        EXPECT_EQ(markThere(), testCase.markStays);

        ASSERT_EQ(claim.take(db.c_str()), RC_OK);
        EXPECT_STREQ(claim.left(), testCase.left);
        claim.release(true);
    }
}

// A holder that changed nothing leaves an unfinished holder's mark as it found it; one that
// began its own work replaces it.
TEST_F(FileClaimTest, AHolderThatChangedNothingLeavesTheMarkAsItFoundIt) {
    ClaimHolder(db, "restore").killNow();
    {
        FileClaim claim;
        ASSERT_EQ(claim.take(db.c_str()), RC_OK);
        EXPECT_STREQ(claim.left(), "restore");
        claim.release(false);
    }
    EXPECT_EQ(ScratchDir::read(mark), "restore\n");
    FileClaim claim;
    ASSERT_EQ(claim.take(db.c_str()), RC_OK);
    EXPECT_STREQ(claim.left(), "restore");
    ASSERT_EQ(claim.begin("activate"), RC_OK);
    claim.release(false);
    EXPECT_EQ(ScratchDir::read(mark), "activate\n");
}

TEST_F(FileClaimTest, TwoClaimsOfOneProcessConflictAndOthersNamesDoNot) {
    FileClaim first, second, other;
    ASSERT_EQ(first.take(db.c_str()), RC_OK);
    EXPECT_EQ(second.take(db.c_str()), RC_TRY_AGAIN);
    EXPECT_EQ(other.take(scratch.file("b.qfb").c_str()), RC_OK);
    first.release(true);
    EXPECT_EQ(second.take(db.c_str()), RC_OK);
}

// A descriptor of the mark that the process opens and closes elsewhere (as the mail server's
// library does with database files) leaves the claim in place.
TEST_F(FileClaimTest, ClosingAnotherDescriptorOfTheMarkKeepsTheClaim) {
    FileClaim claim;
    ASSERT_EQ(claim.take(db.c_str()), RC_OK);
    const int fd = open(mark.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    ClaimHolder other(db, "activate");
    EXPECT_EQ(other.rc(), RC_TRY_AGAIN);
}

// A mark that another user's run left (root's, in the mail user's folder) and that this user
// may not write: locked through a read-only descriptor. When its holder has ended, a mark of
// this user's own, telling what the old one told, takes its place; while its holder runs the
// claim is refused; a mark this user may not even read is refused with 106.
TEST_F(FileClaimTest, AnotherUsersMarkIsLockedReadOnlyAndReplacedWhenItsHolderEnded) {
    SystemUser mailUser;
    const std::string why = ensureSystemUser("kyvmail", &mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(chown(scratch.path().c_str(), mailUser.uid, mailUser.gid), 0);
    const struct Case {
        const char* what;
        bool holderRuns;  // root's holder still holds the claim
        mode_t markMode;
        int rc;
        uid_t owner;  // of the mark afterwards
    } cases[] = {
        {"the holder ended", false, 0644, RC_OK, mailUser.uid},
        {"the holder runs", true, 0644, RC_TRY_AGAIN, 0},
        {"the mark may not be read", false, 0600, RC_ACCESS_DENIED, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        unlink(mark.c_str());
        ClaimHolder root(db, "restore");
        ASSERT_EQ(root.rc(), RC_OK);
        if (!testCase.holderRuns) root.killNow();
        ASSERT_EQ(chmod(mark.c_str(), testCase.markMode), 0);
        ClaimHolder user(db, nullptr, mailUser.uid, mailUser.gid);
        EXPECT_EQ(user.rc(), testCase.rc);
        user.end(false);  // it changed nothing: the mark stays as it found it
        struct stat status;
        ASSERT_EQ(lstat(mark.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, testCase.owner);
        EXPECT_EQ(ScratchDir::read(mark), "restore\n") << "what root's run left is still told";
    }
}

// What the mail server's user may put at the mark's name in its own folder before a run of
// root's claims the database: nothing of it is written, and a file of root's it lends keeps its
// bytes; the claim never waits at it, and a FIFO or device there is never opened.
TEST_F(FileClaimTest, WhatAnotherUserPutsAtTheMarkIsNeverWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the marks belong to other users";
    constexpr uid_t kMail = 45631;
    const std::string rootFile = scratch.write("root-only", "root:secret:1:2\n");
    ASSERT_EQ(chmod(rootFile.c_str(), 0600), 0);
    const struct Case {
        const char* what;
        std::function<void()> plant;
        int rc;
        std::string markAfter;  // the mark's content afterwards ("" when not checked)
        FileClaim::Refusal refusal = FileClaim::Refusal::kNone;
        bool node = false;  // a FIFO or device: never opened
    } cases[] = {
        {"a hard link to a file of root's", [&] { ASSERT_EQ(link(rootFile.c_str(), mark.c_str()), 0); },
         RC_ACCESS_DENIED, "root:secret:1:2\n", FileClaim::Refusal::kManyNames},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0); }, RC_ACCESS_DENIED, "",
         FileClaim::Refusal::kNotRegular, true},
        {"a character device", [&] { ASSERT_EQ(mknod(mark.c_str(), S_IFCHR | 0644, makedev(1, 3)), 0); },
         RC_ACCESS_DENIED, "", FileClaim::Refusal::kNotRegular, true},
        {"the user's own file that is no mark",
         [&] {
             std::ofstream(mark) << "the user's private text\n";
             ASSERT_EQ(chown(mark.c_str(), kMail, kMail), 0);
         },
         RC_OK, "restore\n"},
        {"the user's mark of a killed restore",
         [&] {
             std::ofstream(mark) << "restore\n";
             ASSERT_EQ(chown(mark.c_str(), kMail, kMail), 0);
         },
         RC_OK, "restore\n"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        unlink(mark.c_str());
        testCase.plant();
        if (HasFatalFailure()) return;
        OpenWatch opens(mark);
        ASSERT_TRUE(opens.ready());
        FileClaim claim;
        EXPECT_EQ(claim.take(db.c_str()), testCase.rc);
        if (testCase.node) {
            EXPECT_FALSE(opens.opened()) << "opened";
        }
        EXPECT_EQ(claim.refusal(), testCase.refusal);
        if (testCase.rc == RC_OK) {
            // The user's file is replaced by a mark of root's, which alone is written.
            EXPECT_EQ(claim.begin("restore"), RC_OK);
            struct stat status;
            ASSERT_EQ(lstat(mark.c_str(), &status), 0);
            EXPECT_EQ(status.st_uid, 0u);
        }
        claim.release(false);
        if (!testCase.markAfter.empty()) {
            EXPECT_EQ(ScratchDir::read(mark), testCase.markAfter);
        }
        EXPECT_EQ(ScratchDir::read(rootFile), "root:secret:1:2\n");
    }
}

// A run that stays root's makes no mark in a folder another user may change: its claim there
// is refused and nothing appears; in a folder of root's alone it claims as every run does.
TEST_F(FileClaimTest, ARunThatStaysRootsMakesNoMarkInAnotherUsersFolder) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the folder belongs to another user";
    constexpr uid_t kMail = 45632;
    const std::string users = scratch.file("users");
    ASSERT_EQ(mkdir(users.c_str(), 0755), 0);
    ASSERT_EQ(chown(users.c_str(), kMail, kMail), 0);
    pkSetRootOnlyRun(true);
    FileClaim theirs;
    const int theirsRc = theirs.take((users + "/a.qfb").c_str());
    struct stat status;
    const bool markMade = lstat((users + "/a.qfb.kyvclaim").c_str(), &status) == 0;
    theirs.release(false);
    FileClaim roots;
    const int rootsRc = roots.take(db.c_str());
    roots.release(true);
    pkSetRootOnlyRun(false);
    EXPECT_EQ(theirsRc, RC_ACCESS_DENIED);
    EXPECT_FALSE(markMade);
    EXPECT_EQ(rootsRc, RC_OK);
}

TEST_F(FileClaimTest, AMarkThatIsALinkOrCannotBeMadeIsRefused) {
    ASSERT_EQ(symlink(scratch.file("elsewhere").c_str(), mark.c_str()), 0);
    FileClaim claim;
    EXPECT_EQ(claim.take(db.c_str()), RC_SYMLINK_LOOP);
    EXPECT_FALSE(claim.held());
    struct stat status;
    EXPECT_NE(lstat(scratch.file("elsewhere").c_str(), &status), 0);
    EXPECT_EQ(claim.take(scratch.file("none/a.qfb").c_str()), RC_NOT_FOUND);
}

// A folder at the mark's name is no mark a run made: refused as such, and left as it is.
TEST_F(FileClaimTest, AFolderAtTheMarksNameIsRefusedAsNoRegularFile) {
    ASSERT_EQ(mkdir(mark.c_str(), 0755), 0);
    FileClaim claim;
    EXPECT_EQ(claim.take(db.c_str()), RC_ACCESS_DENIED);
    EXPECT_EQ(claim.refusal(), FileClaim::Refusal::kNotRegular);
    EXPECT_FALSE(claim.held());
    struct stat status;
    ASSERT_EQ(lstat(mark.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
}

}  // namespace
