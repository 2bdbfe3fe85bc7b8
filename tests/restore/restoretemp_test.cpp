// Restore: the temporary copy of a database restore: its hidden name beside the final name,
// the leftovers of ended runs it removes (and the copies of running ones it keeps), and how it
// takes its place.
#include "restore/restoretemp.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "testutil/fifowatch.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"
#include "testutil/unprivileged.h"

namespace {

namespace fs = std::filesystem;

std::string catalog209(const std::string& from, const std::string& to) {
    char text[2304];
    catalogText(text, sizeof text, 209, from.c_str(), to.c_str());
    return text;
}

class RestoreTempTest : public MessageFixture {
protected:
    ScratchDir scratch;
    std::string folder = scratch.file("mail");
    std::string finalName = folder + "/a.qfb";
    char message[2304] = "";

    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        fs::create_directories(folder);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(RestoreTempTest, CopyIsHiddenBesideTheFinalNameAndForItsOwnerOnly) {
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
    const fs::path name(copy.name());
    EXPECT_EQ(name.parent_path().string(), folder);
    const std::string file = name.filename().string();
    EXPECT_EQ(file.rfind(".a.qfb.rst-", 0), 0u) << file;
    EXPECT_EQ(file.size(), std::string(".a.qfb.rst-").size() + 6);
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(name), 0u);
    copy.discard();
    EXPECT_EQ(names(), std::vector<std::string>{}) << "a copy that was not placed goes";
    EXPECT_STREQ(copy.name(), "");
}

TEST_F(RestoreTempTest, MissingFoldersOfTheFinalNameAreMade) {
    const std::string deeper = folder + "/x/y/b.qfb";
    RestoreTemp copy;
    ASSERT_EQ(copy.create(deeper.c_str(), message, sizeof message), RC_OK) << message;
    EXPECT_EQ(fs::path(copy.name()).parent_path().string(), folder + "/x/y");
}

// A final name whose folder cannot be had refuses the copy, with a text that names what stands
// in the way and why. The rows marked unprivileged run as a user that root's folders keep out
// (root would pass them).
TEST_F(RestoreTempTest, AFolderThatCannotBeHadRefusesTheCopyNamingItAndWhy) {
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::ofstream(folder + "/x") << "in the way";
    fs::create_directories(folder + "/closed");
    ASSERT_EQ(chmod((folder + "/closed").c_str(), 0700), 0);
    fs::create_directories(folder + "/fixed");
    ASSERT_EQ(chmod((folder + "/fixed").c_str(), 0755), 0);
    std::string longFolder = folder;
    while (longFolder.size() <= 1024) longFolder += "/" + std::string(200, 'd');
    const struct Case {
        const char* what;
        std::string finalName;
        bool unprivileged;
        int rc;
        std::string text;
    } cases[] = {
        {"a file where a folder must be", folder + "/x/b.qfb", false, RC_MKDIR_FAILED,
         "ZLD0206E A directory on the path " + folder + "/x could not be created, or a file is in its place.\n"},
        {"a file before the folder", folder + "/x/y/b.qfb", false, RC_MKDIR_FAILED,
         "ZLD0206E A directory on the path " + folder + "/x/y could not be created, or a file is in its place.\n"},
        {"a folder path longer than 1024 characters", longFolder + "/b.qfb", false, RC_DIR_PATH_TOO_LONG,
         "ZLD0207E The path " + longFolder + "/b.qfb is too long.\n"},
        {"a folder this user may not open", folder + "/closed/b.qfb", true, RC_INTERNAL_ERROR,
         "ZLD5776E The directory " + folder + "/closed cannot be reached: Permission denied.\n"},
        {"a folder this user may not search", folder + "/closed/sub/b.qfb", true, RC_INTERNAL_ERROR,
         "ZLD5776E The directory " + folder + "/closed/sub cannot be reached: Permission denied.\n"},
        {"a folder this user may not make", folder + "/fixed/new/b.qfb", true, RC_MKDIR_FAILED,
         "ZLD5777E The directory " + folder + "/fixed/new could not be created: Permission denied.\n"},
    };
    const bool root = geteuid() == 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        if (tc.unprivileged && !root) continue;  // the folders are this user's own
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // The code and the copy's name (empty: nothing made) come back on the first line, the
        // text after it.
        const int child = runInChild(
            [&] {
                RestoreTemp copy;
                const int rc = copy.create(tc.finalName.c_str(), message, sizeof message);
                const std::string told = std::to_string(rc) + " " + copy.name() + "\n" + message;
                return write(pipeFds[1], told.data(), told.size()) == static_cast<ssize_t>(told.size()) ? 0 : 1;
            },
            tc.unprivileged);
        close(pipeFds[1]);
        std::string told;
        char buffer[4096];
        for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) > 0;) told.append(buffer, got);
        close(pipeFds[0]);
        ASSERT_EQ(child, 0);
        EXPECT_EQ(told, std::to_string(tc.rc) + " \n" + tc.text);
    }
    EXPECT_FALSE(fs::exists(folder + "/fixed/new"));
    if (!root) GTEST_SKIP() << "the rows of folders kept from another user need root";
}

// A restore target whose existence test failed: a folder on its way that this user may not
// search is told as its folder, anything else as the file; each with the system's reason.
TEST_F(RestoreTempTest, AnUnreachableTargetIsToldWithItsCause) {
    const struct Case {
        int error;
        std::string text;
    } cases[] = {
        {EACCES, "ZLD5776E The directory /srv/mail cannot be reached: Permission denied.\n"},
        {ELOOP, "ZLD5778E The file /srv/mail/a.qfb cannot be reached: Too many levels of symbolic links.\n"},
        {EIO, "ZLD5778E The file /srv/mail/a.qfb cannot be reached: Input/output error.\n"},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(unreachableTarget("/srv/mail/a.qfb", RC_INTERNAL_ERROR, tc.error, message, sizeof message),
                  RC_INTERNAL_ERROR);
        EXPECT_EQ(std::string(message), tc.text);
    }
}

// The leftovers of runs for the same final name whose lock can be taken go; everything else
// in the folder stays (a FIFO under a copy's name is not even waited on): in a run that acts as
// itself and in one of root's alike.
TEST_F(RestoreTempTest, LeftoversOfEndedRunsGoAndCopiesOfRunningOnesStay) {
    enum Kind { kFile, kLink, kFifo };
    struct Case {
        const char* name;
        bool held;  // a running restore holds its lock
        Kind kind;  // a file; a symbolic link to a file elsewhere; a FIFO
        bool stays;
    } cases[] = {
        {".a.qfb.rst-AbC123", false, kFile, false},
        {".a.qfb.rst-Held01", true, kFile, true},
        {".a.qfb.dad.rst-AbC123", false, kFile, true},  // another final name's
        {".a.qfb.rst-AbC", false, kFile, true},         // not a copy's name
        {"a.qfb.rst-AbC123", false, kFile, true},       // not hidden
        {".a.qfb.rst-Link01", false, kLink, true},      // never followed or removed
        {".a.qfb.rst-Fifo01", false, kFifo, true},      // never waited on or removed
        {"a.qfb", false, kFile, true},
    };
    // This process's own run (root's where the tests run as root), and a run of another user in
    // a child process (where the tests run as root; else it is this user's too).
    const struct Run {
        const char* what;
        bool otherUser;
    } runs[] = {{"this process's run", false}, {"a run of another user", true}};
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    const std::string elsewhere = scratch.write("elsewhere.qfb", "keep me");
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        fs::remove_all(folder);
        fs::create_directories(folder);
        if (run.otherUser && geteuid() == 0) {
            ASSERT_EQ(chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
        }
        std::vector<int> locks;
        std::vector<std::string> staying;
        for (const Case& tc : cases) {
            const std::string path = folder + "/" + tc.name;
            if (tc.kind == kLink) {
                fs::create_symlink(elsewhere, path);
            } else if (tc.kind == kFifo) {
                ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
            } else {
                std::ofstream(path) << "old";
            }
            if (tc.held) {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                ASSERT_GE(fd, 0);
                ASSERT_EQ(flock(fd, LOCK_EX), 0);
                locks.push_back(fd);
            }
            if (tc.stays) staying.push_back(tc.name);
        }
        FifoWatch watch(folder + "/.a.qfb.rst-Fifo01");
        // 0 when the copy is made and the folder then holds what stays and the copy.
        const auto makeCopy = [&]() -> int {
            RestoreTemp copy;
            if (copy.create(finalName.c_str(), message, sizeof message) != RC_OK) return 1;
            std::vector<std::string> expected = staying;
            expected.push_back(fs::path(copy.name()).filename().string());
            std::sort(expected.begin(), expected.end());
            return names() == expected ? 0 : 2;
        };
        EXPECT_EQ(run.otherUser ? runUnprivileged(makeCopy) : makeCopy(), 0) << message;
        EXPECT_FALSE(watch.waited());
        EXPECT_EQ(ScratchDir::read(elsewhere), "keep me");
        for (int fd : locks) close(fd);
    }
}

// The copies another user's ended run left for a final name, which this user may not open, go
// with the leftovers only while the caller holds the name's claim (no other run writes a copy
// of it then); without it they stay, as a running restore of that user might be writing them.
TEST_F(RestoreTempTest, AnotherUsersCopiesGoOnlyWhileTheNameIsClaimed) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to leave root's copies for another user's run";
    const std::string logName = folder + "/ext00000001.tlx";
    const std::vector<std::string> copies = {".ext00000001.tlx.rst-R00tKd", ".ext00000001.tlx.dad.rst-R00tKd"};
    ASSERT_EQ(chmod(scratch.path().c_str(), 0755), 0);
    ASSERT_EQ(chown(folder.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    const struct Case {
        bool claimed;
        std::vector<std::string> left;
    } cases[] = {{false, {copies[1], copies[0]}}, {true, {}}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.claimed ? "claimed" : "not claimed");
        for (const std::string& copy : copies) {
            std::ofstream(folder + "/" + copy) << "root's copy";
            ASSERT_EQ(chmod((folder + "/" + copy).c_str(), 0600), 0);
        }
        const int result = runUnprivileged([&] {
            RestoreTemp::removeLeftovers(logName.c_str(), tc.claimed);
            RestoreTemp::removeLeftovers((logName + ".dad").c_str(), tc.claimed);
            return 0;
        });
        EXPECT_EQ(result, 0);
        EXPECT_EQ(names(), tc.left);
    }
}

TEST_F(RestoreTempTest, PlaceReplacesOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool finalStands;
        bool replace;
        int rc;
        const char* finalContent;  // after the call
        bool copyStays;
    } cases[] = {
        {"a new final name", false, false, RC_OK, "restored", false},
        {"replacing", true, true, RC_OK, "restored", false},
        {"an existing file without replace", true, false, RC_EXISTS, "live", true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        fs::remove(finalName);
        if (tc.finalStands) std::ofstream(finalName) << "live";
        RestoreTemp copy;
        ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
        const std::string copyName = copy.name();
        std::ofstream(copyName) << "restored";
        ASSERT_EQ(copy.sync(message, sizeof message), RC_OK) << message;
        EXPECT_EQ(copy.place(tc.replace, message, sizeof message), tc.rc);
        EXPECT_EQ(ScratchDir::read(finalName), tc.finalContent);
        EXPECT_EQ(fs::exists(copyName), tc.copyStays);
        EXPECT_EQ(std::string(copy.name()), tc.copyStays ? copyName : "");
        copy.discard();
        EXPECT_EQ(names(), std::vector<std::string>{"a.qfb"});
    }
}

TEST_F(RestoreTempTest, ACopyThatCannotBeRenamedIsToldAndStays) {
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
    fs::create_directories(finalName + "/inside");  // a non-empty folder at the final name
    EXPECT_EQ(copy.place(true, message, sizeof message), RC_RENAME_FAILED);
    EXPECT_EQ(std::string(message), catalog209(copy.name(), finalName));
    EXPECT_NE(std::string(message).find("ZLD0209E"), std::string::npos) << message;
    EXPECT_TRUE(fs::exists(copy.name()));
}

TEST_F(RestoreTempTest, ACopyThatIsGoneCannotBeSynced) {
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
    const std::string copyName = copy.name();
    fs::remove(copyName);
    EXPECT_EQ(copy.sync(message, sizeof message), RC_FILE_WRITE_FAILED);
    // The file written is the copy, not the final name it was to take.
    EXPECT_EQ(std::string(message),
              "ZLD5790E An error occurred while the file " + copyName + " was written: No such file or directory.\n");
}

}  // namespace

namespace {

constexpr uid_t kMail = 45611, kOther = 45612;
constexpr gid_t kMailGroup = 45613;

struct stat statusOf(const std::string& path) {
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// A restore run of root's in a folder of another user (the mail server's): a run of root's
// works as that user or stays out of such folders, but what the copy does there on its own
// still keeps root's rules.
class RootRestoreTemp : public RestoreTempTest {
protected:
    void SetUp() override {
        RestoreTempTest::SetUp();
        if (geteuid() != 0) GTEST_SKIP() << "needs root: the folder belongs to another user";
        ASSERT_EQ(0, chown(folder.c_str(), kMail, kMailGroup));
    }
};

// A link the mail user put where root's run goes is not followed: nothing is made behind it.
TEST_F(RootRestoreTemp, AFolderReachedThroughALinkOfTheMailUsersIsRefused) {
    const std::string rootOnly = scratch.file("rootonly");
    ASSERT_EQ(0, mkdir(rootOnly.c_str(), 0700));
    ASSERT_EQ(0, symlink(rootOnly.c_str(), (folder + "/into").c_str()));
    const std::string target = folder + "/into/a.qfb";
    RestoreTemp copy;
    EXPECT_EQ(copy.create(target.c_str(), message, sizeof message), RC_REQUEST_FAILED);
    char expected[2304];
    catalogText(expected, sizeof expected, kMsgFolderThroughUsersLink, target.c_str(), (folder + "/into").c_str());
    EXPECT_STREQ(message, expected);
    EXPECT_NE(std::string(message).find("ZLD5748E"), std::string::npos) << message;
    EXPECT_STREQ(copy.name(), "");
    EXPECT_TRUE(fs::is_empty(rootOnly));
}

// Of what other runs left in the mail user's folder, root's run removes what such a run leaves
// (a copy of root's), and nothing else: not a user's file (a copy of the mail user's, a second
// name of the mail user's database), not a hard link to a file elsewhere, not a FIFO (which it
// neither opens for good nor waits at).
TEST_F(RootRestoreTemp, ItRemovesOnlyWhatARunOfItsKindLeaves) {
    const std::string elsewhere = scratch.write("elsewhere", "root's own");
    std::ofstream(finalName) << "live";
    ASSERT_EQ(0, chown(finalName.c_str(), kMail, kMailGroup));
    struct Case {
        const char* name;
        std::function<void(const std::string&)> make;
        bool stays;
    } cases[] = {
        {".a.qfb.rst-Root01", [](const std::string& path) { std::ofstream(path) << "root's copy"; }, false},
        {".a.qfb.rst-Mail01",
         [](const std::string& path) {
             std::ofstream(path) << "the mail user's copy";
             ASSERT_EQ(0, chown(path.c_str(), kMail, kMailGroup));
         },
         true},
        {".a.qfb.rst-Held01", [&](const std::string& path) { ASSERT_EQ(0, link(finalName.c_str(), path.c_str())); },
         true},
        {".a.qfb.rst-Othr01",
         [](const std::string& path) {
             std::ofstream(path) << "another user's";
             ASSERT_EQ(0, chown(path.c_str(), kOther, kOther));
         },
         true},
        {".a.qfb.rst-Lent01", [&](const std::string& path) { ASSERT_EQ(0, link(elsewhere.c_str(), path.c_str())); },
         true},
        {".a.qfb.rst-Fifo01", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); }, true},
    };
    std::vector<std::string> staying{"a.qfb"};
    for (const Case& tc : cases) {
        tc.make(folder + "/" + tc.name);
        if (tc.stays) staying.push_back(tc.name);
    }
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message, true), RC_OK) << message;
    staying.push_back(fs::path(copy.name()).filename().string());
    std::sort(staying.begin(), staying.end());
    EXPECT_EQ(names(), staying);
    EXPECT_EQ(ScratchDir::read(finalName), "live");
    EXPECT_EQ(ScratchDir::read(elsewhere), "root's own");
}

// The file held under a second name while it is replaced gets its name back, as it was.
TEST_F(RootRestoreTemp, AHeldDatabaseGoesBackUnderItsNameAsItWas) {
    std::ofstream(finalName) << "live";
    ASSERT_EQ(0, chown(finalName.c_str(), kMail, kMailGroup));
    const ino_t live = statusOf(finalName).st_ino;
    RestoreTemp held;
    held.holdExisting(finalName.c_str());
    ASSERT_STRNE(held.name(), "");
    EXPECT_EQ(live, statusOf(held.name()).st_ino);
    ASSERT_EQ(0, unlink(finalName.c_str()));  // the mail server deletes the live database
    std::ofstream(finalName) << "replacement";
    EXPECT_EQ(held.putBack(), RC_OK);
    EXPECT_EQ(live, statusOf(finalName).st_ino);
    EXPECT_EQ(kMail, statusOf(finalName).st_uid);
    EXPECT_EQ(ScratchDir::read(finalName), "live");
    held.discard();
    EXPECT_EQ(names(), std::vector<std::string>{"a.qfb"});
}

}  // namespace
