// Root's acts in a folder that a user may change: only what root made in this run is handed
// over, renamed or removed, never an entry with more than one name, and names root makes are
// new.

#include "common/unx/folderhandle.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "testutil/openwatch.h"
#include "testutil/scratchdir.h"

namespace {

constexpr uid_t kMail = 45611, kOther = 45612;

struct stat statusOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

bool exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// A folder of the mail user's (as a user folder is after a first run), opened by a handle.
class UserFolder : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the folder belongs to another user";
        dir = scratch.path() + "/kyvqrtc_mail";
        ASSERT_EQ(0, mkdir(dir.c_str(), 0755));
        ASSERT_EQ(0, chown(dir.c_str(), kMail, kMail));
        rootFile = scratch.write("root-only", "root's own\n");
        ASSERT_EQ(0, chmod(rootFile.c_str(), 0600));
        ASSERT_EQ(kWalkOk, folder.open(dir.c_str(), FolderWalk::kRootLinks));
    }
    ScratchDir scratch;
    std::string dir, rootFile;
    FolderHandle folder;
};

TEST_F(UserFolder, RootFilesLinkedIntoTheFolderAreNeverHandedOverRenamedOrRemoved) {
    // What the mail user plants, and what root then tries on it.
    struct Case {
        const char* what;
        std::function<int()> act;
        int expectedErrno;
    };
    const std::string planted = dir + "/kyvqrt.cfg";
    ASSERT_EQ(0, link(rootFile.c_str(), planted.c_str()));
    const Case cases[] = {
        {"create at a planted name", [&] { return folder.create("kyvqrt.cfg", O_WRONLY, 0600); }, EEXIST},
        {"rename a planted entry", [&] { return folder.rename("kyvqrt.cfg", "other", true); }, EPERM},
        {"remove a planted entry", [&] { return folder.remove("kyvqrt.cfg"); }, EPERM},
        {"remove a planted hard link as a leftover", [&] { return folder.removeLeftover("kyvqrt.cfg", kMail); }, EPERM},
        {"hand over a descriptor of a file not made here",
         [&] {
             const int fd = open(planted.c_str(), O_RDONLY | O_CLOEXEC);
             const int rc = folder.handOver(fd, kMail, kMail, 0644);
             const int error = errno;
             close(fd);
             errno = error;
             return rc;
         },
         EPERM},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        errno = 0;
        EXPECT_EQ(-1, c.act());
        EXPECT_EQ(c.expectedErrno, errno);
        const struct stat st = statusOf(rootFile);
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0600u, st.st_mode & 07777);
        EXPECT_EQ(2u, st.st_nlink);
    }
}

TEST_F(UserFolder, AHardLinkRenamedOntoAStagedNameBeforeItsModeChangeLeavesRootsFileAlone) {
    // Root writes its staged file; the user renames a hard link of root's file onto that name
    // before root sets mode and owner: they go to root's copy through its descriptor, the
    // planted file keeps its own, and the staged name is not put in place.
    const int fd = folder.create(".kyvqrt.cfg.kyvinstall", O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, write(fd, "new\n", 4));
    ASSERT_EQ(0, link(rootFile.c_str(), (dir + "/planted").c_str()));
    ASSERT_EQ(0, rename((dir + "/planted").c_str(), (dir + "/.kyvqrt.cfg.kyvinstall").c_str()));
    EXPECT_EQ(0, folder.handOver(fd, kMail, kMail, 0754));
    const struct stat mine = [&] {
        struct stat st {};
        fstat(fd, &st);
        return st;
    }();
    close(fd);
    EXPECT_EQ(kMail, mine.st_uid);
    EXPECT_EQ(0754u, mine.st_mode & 07777);
    EXPECT_EQ(-1, folder.rename(".kyvqrt.cfg.kyvinstall", "kyvqrt.cfg", true));
    EXPECT_EQ(EPERM, errno);
    const struct stat root = statusOf(rootFile);
    EXPECT_EQ(0u, root.st_uid);
    EXPECT_EQ(0600u, root.st_mode & 07777);
    EXPECT_FALSE(exists(dir + "/kyvqrt.cfg"));
}

TEST_F(UserFolder, AFileMadeHereIsHandedOverAndPutInPlace) {
    const int fd = folder.create(".profile.kyvinstall", O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(3, write(fd, "ok\n", 3));
    EXPECT_EQ(0, folder.handOver(fd, kMail, kMail, 0774));
    close(fd);
    EXPECT_EQ(0, folder.rename(".profile.kyvinstall", "mail.profile", true));
    const struct stat st = statusOf(dir + "/mail.profile");
    EXPECT_EQ(kMail, st.st_uid);
    EXPECT_EQ(0774u, st.st_mode & 07777);
    EXPECT_EQ("ok\n", ScratchDir::read(dir + "/mail.profile"));
    // A second name of a file made here is refused too.
    const int again = folder.create("second", O_WRONLY, 0600);
    ASSERT_GE(again, 0);
    ASSERT_EQ(0, link((dir + "/second").c_str(), (dir + "/second-name").c_str()));
    EXPECT_EQ(-1, folder.handOver(again, kMail, kMail, 0644));
    EXPECT_EQ(EPERM, errno);
    close(again);
}

TEST_F(UserFolder, OnlyTheUsersOwnFolderIsHandedOver) {
    EXPECT_EQ(0, folder.handOverFolder(kMail, kMail, 0755));
    ASSERT_EQ(0, chown(dir.c_str(), kOther, kOther));
    FolderHandle others;
    ASSERT_EQ(kWalkOk, others.open(dir.c_str(), FolderWalk::kRootLinks));
    EXPECT_EQ(-1, others.handOverFolder(kMail, kMail, 0755));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(kOther, statusOf(dir).st_uid);
}

TEST_F(UserFolder, AFolderReachedThroughTheUsersLinkIsNotOpened) {
    const std::string rootOnly = scratch.path() + "/rootonly";
    ASSERT_EQ(0, mkdir(rootOnly.c_str(), 0700));
    ASSERT_EQ(0, symlink(rootOnly.c_str(), (dir + "/sub").c_str()));
    FolderHandle through;
    PathTrail trail;
    EXPECT_EQ(kWalkLinkRefused, through.open((dir + "/sub").c_str(), FolderWalk::kRootLinks, &trail));
    EXPECT_EQ(dir + "/sub", trail.refusedLink);
    EXPECT_EQ(-1, through.openIn(folder, "sub"));
    EXPECT_EQ(ENOTDIR, errno);
    // In a folder of root's alone a link is followed.
    ASSERT_EQ(0, symlink(rootOnly.c_str(), (scratch.path() + "/viaroot").c_str()));
    EXPECT_EQ(kWalkOk, through.open((scratch.path() + "/viaroot").c_str(), FolderWalk::kRootLinks));
    EXPECT_EQ(kWalkLinkRefused, through.open((scratch.path() + "/viaroot").c_str(), FolderWalk::kNoLinks));
}

// The folders a walk starts from ("/" and the working folder) open without links however they
// are written: a file named "/x" or "./x" has a folder.
TEST(FolderHandleOpen, TheStartFoldersOpenWithoutLinks) {
    ScratchDir scratch;
    char before[4096];
    ASSERT_NE(nullptr, getcwd(before, sizeof before));
    ASSERT_EQ(0, chdir(scratch.path().c_str()));
    struct Case {
        const char* path;
        std::string same;  // the folder it must be
    };
    const Case cases[] = {
        {"/", "/"}, {"//", "/"}, {".", scratch.path()}, {"./", scratch.path()}, {"./.", scratch.path()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        FolderHandle handle;
        EXPECT_EQ(kWalkOk, handle.open(c.path, FolderWalk::kNoLinks));
        const struct stat st = statusOf(c.same);
        EXPECT_TRUE(handle.isOpen() && handle.id().dev == st.st_dev && handle.id().ino == st.st_ino);
    }
    FolderHandle handle;
    EXPECT_EQ(kWalkMissing, handle.open("./missing", FolderWalk::kNoLinks));
    ASSERT_EQ(0, chdir(before));
}

TEST_F(UserFolder, LeftoversOfAKilledRunGoOnlyWhenTheyAreWhatSuchARunLeaves) {
    const std::string leftover = scratch.write("kyvqrtc_mail/.kyvqrtc.kyvinstall", "half\n");
    ASSERT_EQ(0, chown(leftover.c_str(), kMail, kMail));
    EXPECT_EQ(0, folder.removeLeftover(".kyvqrtc.kyvinstall", kMail));
    EXPECT_FALSE(exists(leftover));
    EXPECT_EQ(0, folder.removeLeftover(".kyvqrtc.kyvinstall", kMail));
    const std::string others = scratch.write("kyvqrtc_mail/.x.kyvinstall", "kyvother's\n");
    ASSERT_EQ(0, chown(others.c_str(), kOther, kOther));
    EXPECT_EQ(-1, folder.removeLeftover(".x.kyvinstall", kMail));
    EXPECT_TRUE(exists(others));
}


TEST_F(UserFolder, AFileHeldUnderASecondNameIsRenamedBackAndRemovedButNeverHandedOver) {
    const std::string live = scratch.write("kyvqrtc_mail/a.qfb", "live\n");
    ASSERT_EQ(0, chown(live.c_str(), kMail, kMail));
    std::string held;
    ASSERT_EQ(0, folder.hold("a.qfb", ".a.qfb.rst-", &held));
    EXPECT_EQ(0u, held.rfind(".a.qfb.rst-", 0)) << held;
    EXPECT_EQ(2u, statusOf(live).st_nlink);
    const int fd = open((dir + "/" + held).c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(-1, folder.handOver(fd, kOther, kOther, 0644));
    EXPECT_EQ(EPERM, errno);
    close(fd);
    EXPECT_EQ(-1, folder.rename(held.c_str(), "a.qfb", true)) << "not while it has two names";
    EXPECT_EQ(EPERM, errno);
    ASSERT_EQ(0, unlink(live.c_str()));  // the mail server deletes the live name
    EXPECT_EQ(0, folder.rename(held.c_str(), "a.qfb", true));
    EXPECT_EQ(kMail, statusOf(live).st_uid);
    EXPECT_EQ("live\n", ScratchDir::read(live));
    ASSERT_EQ(0, folder.hold("a.qfb", ".a.qfb.rst-", &held));
    EXPECT_EQ(0, folder.remove(held.c_str()));
    EXPECT_EQ(1u, statusOf(live).st_nlink);
    // Nothing but a regular file is held; a link is never followed to one.
    ASSERT_EQ(0, symlink(rootFile.c_str(), (dir + "/link.qfb").c_str()));
    EXPECT_EQ(-1, folder.hold("link.qfb", ".link.qfb.rst-", &held));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(1u, statusOf(rootFile).st_nlink);
}

TEST_F(UserFolder, ASecondNameALeftoverGaveTheFileAtItsFinalNameGoesAndNoOtherHardLink) {
    const std::string live = scratch.write("kyvqrtc_mail/a.qfb", "live\n");
    ASSERT_EQ(0, chown(live.c_str(), kMail, kMail));
    ASSERT_EQ(0, link(live.c_str(), (dir + "/.a.qfb.rst-Held01").c_str()));
    ASSERT_EQ(0, link(rootFile.c_str(), (dir + "/.a.qfb.rst-Lent01").c_str()));
    EXPECT_EQ(-1, folder.removeLeftover(".a.qfb.rst-Held01", kMail)) << "two names, and no final name told";
    EXPECT_EQ(0, folder.removeLeftover(".a.qfb.rst-Held01", kMail, "a.qfb"));
    EXPECT_FALSE(exists(dir + "/.a.qfb.rst-Held01"));
    EXPECT_EQ(1u, statusOf(live).st_nlink);
    EXPECT_EQ(-1, folder.removeLeftover(".a.qfb.rst-Lent01", kMail, "a.qfb"));
    EXPECT_EQ(EPERM, errno);
    EXPECT_EQ(2u, statusOf(rootFile).st_nlink);
}

// A process that acts only as itself follows its own links, as any of its calls by name would.
TEST_F(UserFolder, AProcessActingAsItselfFollowsLinks) {
    const std::string target = scratch.path() + "/target";
    ASSERT_EQ(0, mkdir(target.c_str(), 0755));
    ASSERT_EQ(0, symlink(target.c_str(), (dir + "/data").c_str()));
    FolderHandle through;
    EXPECT_EQ(kWalkLinkRefused, through.open((dir + "/data").c_str(), FolderWalk::kRootLinks));
    ASSERT_EQ(kWalkOk, through.open((dir + "/data").c_str(), FolderWalk::kAnyLinks));
    struct stat st {};
    ASSERT_EQ(0, fstat(through.fd(), &st));
    EXPECT_EQ(statusOf(target).st_ino, st.st_ino);
    EXPECT_EQ(kWalkMissing, through.open((dir + "/none").c_str(), FolderWalk::kAnyLinks));
    EXPECT_EQ(kWalkNotRegular, through.open(rootFile.c_str(), FolderWalk::kAnyLinks));
}

}  // namespace

namespace {

// A FIFO or device node at the name of a file the process writes as its own (or a link to
// one) is only looked at, never opened: openOwn refuses it.
TEST(FolderHandleOpen, OpenOwnNeverOpensAFifoOrADevice) {
    ScratchDir dir;
    std::vector<PlantedNode> planted;
    const std::string why = plantNodes(dir.path(), &planted);
    if (!why.empty()) GTEST_SKIP() << why;
    FolderHandle folder;
    ASSERT_EQ(folder.open(dir.path().c_str(), FolderWalk::kAnyLinks), kWalkOk);
    for (const PlantedNode& node : planted) {
        SCOPED_TRACE(node.what);
        const std::string name = node.path.substr(dir.path().size() + 1);
        const bool link = name.compare(0, 3, "to-") == 0;
        OpenWatch opens(node.node);
        ASSERT_TRUE(opens.ready());
        errno = 0;
        EXPECT_EQ(folder.openOwn(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600), -1);
        EXPECT_EQ(errno, link ? ELOOP : ENXIO);
        EXPECT_FALSE(opens.opened()) << "opened";
    }
}

}  // namespace
