// Tests of the shared-file helper: locking the file a path names now, and replacing a file
// through an exclusive temporary file (modes, owners, links, failures, the in-place fallback).
#include "common/unx/sharedfile.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <set>
#include <thread>

#include "common/unx/pkfile.h"
#include "common/ut/rc.h"
#include "testutil/lockholder.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"
#include "testutil/testfiles.h"
#include "testutil/unprivileged.h"

namespace {

struct stat statOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st;
}

int replaceWithText(const std::string& path, const std::string& text, const SharedFileReplace& how = {}) {
    return replaceSharedFile(path.c_str(), how, text.data(), text.size());
}

// Sets the process's umask for the life of the holder.
class UmaskHold {
public:
    explicit UmaskHold(mode_t mask) : previous_(umask(mask)) {}
    ~UmaskHold() { umask(previous_); }

private:
    mode_t previous_;
};

TEST(ReplaceSharedFile, ReplacesTheContentAsOneStepAndLeavesNoTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.write("shared.dat", "old content\n");
    // The inode is recorded to show that the target was replaced by a different file that was
    // renamed into place, not rewritten in place.
    const ino_t oldInode = statOf(target).st_ino;
    // The writer may reposition to fill in a header after the body.
    EXPECT_EQ(replaceSharedFileWith(target.c_str(), {},
                                    [](FILE* out) {
                                        // The writer puts "....body\n" first, rewinds, and then
                                        // overwrites the four dots with "HEAD". The expected
                                        // content is therefore "HEADbody\n", and this only holds
                                        // if the temporary FILE can seek.
                                        fputs("....body\n", out);
                                        fseek(out, 0, SEEK_SET);
                                        fputs("HEAD", out);
                                        return 0;
                                    }),
              RC_OK);
    EXPECT_EQ(ScratchDir::read(target), "HEADbody\n");
    EXPECT_NE(statOf(target).st_ino, oldInode);  // a new file renamed into place
    // Only the target's name is left, so the temporary file no longer exists under any name.
    EXPECT_EQ(entryNames(dir.path()), (std::set<std::string>{"shared.dat"}));
    // Empty text passes a size of zero, which must still replace the target, here with an empty
    // file.
    EXPECT_EQ(replaceWithText(target, ""), RC_OK);
    EXPECT_EQ(ScratchDir::read(target), "");
}

TEST(ReplaceSharedFile, KeepsTheModeAndOwnerOfTheTarget) {
    ScratchDir dir;
    const std::string target = dir.write("shared.dat", "x");
    // The mode is set to 0640 first, so a replacement that fell back to default permissions would
    // show up as a different mode.
    chmod(target.c_str(), 0640);
    const bool root = geteuid() == 0;
    // Changing the owner needs root, so the owner and group checks run only then; the mode check
    // runs for every user.
    if (root) {
        ASSERT_EQ(chown(target.c_str(), kUnprivilegedId, kUnprivilegedId), 0);
    }
    EXPECT_EQ(replaceWithText(target, "y"), RC_OK);
    const struct stat after = statOf(target);
    // The 07777 mask keeps the permission bits, including setuid, setgid and sticky, and drops the
    // file-type bits.
    EXPECT_EQ(after.st_mode & 07777, 0640U);
    if (root) {
        EXPECT_EQ(after.st_uid, kUnprivilegedId);
        EXPECT_EQ(after.st_gid, kUnprivilegedId);
    }
}

TEST(ReplaceSharedFile, ANewFileIsNeverWorldWritableWhateverTheUmask) {
    struct Case {
        mode_t mask;
        mode_t expected;
    };
    // Each expected mode is 0666 with the mask's bits cleared and with others' write always
    // cleared. For example, mask 0 would give 0666 but 0664 is expected, and 077 gives 0600.
    const Case cases[] = {{0, 0664}, {002, 0664}, {022, 0644}, {077, 0600}};
    for (const Case& c : cases) {
        // Each case gets a fresh folder, and the mask is restored at the end of each iteration
        // when UmaskHold is destroyed.
        ScratchDir dir;
        UmaskHold mask(c.mask);
        EXPECT_EQ(replaceWithText(dir.file("replaced.new"), "new"), RC_OK);
        EXPECT_EQ(statOf(dir.file("replaced.new")).st_mode & 07777, c.expected) << std::oct << c.mask;
        int fd = -1;
        // A file created by lockSharedFile with O_CREAT must get the same mode as one created by a
        // replace.
        EXPECT_EQ(lockSharedFile(dir.file("locked.new").c_str(), O_RDWR | O_CREAT, SharedFileLinks::kFollow, &fd),
                  RC_OK);
        close(fd);
        EXPECT_EQ(statOf(dir.file("locked.new")).st_mode & 07777, c.expected) << std::oct << c.mask;
    }
}

TEST(ReplaceSharedFile, FilesAndLinksAtOtherNamesBesideTheTargetAreNeverTouched) {
    ScratchDir dir;
    const std::string target = dir.write("shared.dat", "old");
    const std::string victim = dir.write("victim", "must stay");
    chmod(victim.c_str(), 0600);
    // Whatever someone placed at names a temporary file might take: a hard link to another
    // file, a symbolic link, a plain file.
    ASSERT_EQ(link(victim.c_str(), dir.file("shared.dat.tmp").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), dir.file("shared.dat.XXXXXX").c_str()), 0);
    dir.write("shared.dat.000000", "plain");
    SharedFileReplace how;
    how.tempStem = "shared.dat.tmp";
    EXPECT_EQ(replaceWithText(target, "new", how), RC_OK);
    EXPECT_EQ(replaceWithText(target, "newer"), RC_OK);
    EXPECT_EQ(ScratchDir::read(target), "newer");
    EXPECT_EQ(ScratchDir::read(victim), "must stay");
    EXPECT_EQ(statOf(victim).st_mode & 07777, 0600U);
    // A link count of two means the victim still has both names, so the hard link was neither
    // removed nor renamed over.
    EXPECT_EQ(statOf(victim).st_nlink, 2U);
    EXPECT_EQ(ScratchDir::read(dir.file("shared.dat.000000")), "plain");
    // The three planted names are all still present, and no temporary file from either replace is
    // left.
    EXPECT_EQ(entryNames(dir.path()), (std::set<std::string>{"shared.dat", "shared.dat.000000", "shared.dat.XXXXXX",
                                                             "shared.dat.tmp", "victim"}));
}

TEST(ReplaceSharedFile, FollowsALinkAndReplacesItsTargetInTheTargetsFolder) {
    ScratchDir dir;
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("real").c_str(), 0755), 0);
    const std::string target = dir.write("real/shared.dat", "old");
    chmod(target.c_str(), 0640);
    const std::string linkName = dir.file("links/shared.dat");
    // The link is relative, so it resolves from the links folder. "chain" below points at this
    // link, giving two links to follow.
    ASSERT_EQ(symlink("../real/shared.dat", linkName.c_str()), 0);
    const std::string chain = dir.file("links/chain");
    ASSERT_EQ(symlink("shared.dat", chain.c_str()), 0);

    EXPECT_EQ(replaceWithText(linkName, "through the link"), RC_OK);
    EXPECT_EQ(replaceWithText(chain, "through the chain"), RC_OK);
    char content[64] = "";
    // The buffer is zeroed and readlink is capped one byte short of its size, so the result stays
    // NUL-terminated.
    ASSERT_GT(readlink(linkName.c_str(), content, sizeof content - 1), 0);
    EXPECT_STREQ(content, "../real/shared.dat");  // the link stays a link
    // Both replaces reached real/shared.dat, and the later one wins.
    EXPECT_EQ(ScratchDir::read(target), "through the chain");
    EXPECT_EQ(statOf(target).st_mode & 07777, 0640U);
    // Neither folder holds a leftover temporary file, and the links folder still holds just the
    // two links.
    EXPECT_EQ(entryNames(dir.file("links")), (std::set<std::string>{"chain", "shared.dat"}));
    EXPECT_EQ(entryNames(dir.file("real")), (std::set<std::string>{"shared.dat"}));

    int fd = -1;
    ASSERT_EQ(lockSharedFile(linkName.c_str(), O_RDWR, SharedFileLinks::kFollow, &fd), RC_OK);
    // The immediately invoked lambda takes the inode of the locked descriptor. It must equal the
    // real file's inode, so the lock followed the link.
    EXPECT_EQ(statOf(target).st_ino, [&] {
        struct stat st {};
        fstat(fd, &st);
        return st.st_ino;
    }());
    close(fd);
}

TEST(ReplaceSharedFile, ADanglingLinkIsRefusedAndNothingIsCreatedThroughIt) {
    ScratchDir dir;
    const std::string linkName = dir.file("shared.dat");
    ASSERT_EQ(symlink(dir.file("missing.dat").c_str(), linkName.c_str()), 0);
    EXPECT_EQ(replaceWithText(linkName, "x"), RC_LINK_TARGET_MISSING);
    int fd = -1;
    // Even with O_CREAT, nothing is created at the dangling link's missing target.
    EXPECT_EQ(lockSharedFile(linkName.c_str(), O_RDWR | O_CREAT, SharedFileLinks::kFollow, &fd),
              RC_LINK_TARGET_MISSING);
    // On refusal the descriptor stays -1.
    EXPECT_EQ(fd, -1);
    EXPECT_EQ(entryNames(dir.path()), (std::set<std::string>{"shared.dat"}));
}

TEST(ReplaceSharedFile, ALinkIsRefusedWhereLinksAreRefused) {
    ScratchDir dir;
    const std::string target = dir.write("real.dat", "real");
    const std::string linkName = dir.file("shared.dat");
    ASSERT_EQ(symlink(target.c_str(), linkName.c_str()), 0);
    SharedFileReplace how;
    how.links = SharedFileLinks::kRefuse;
    // With links refused, the replace and the lock both report RC_SYMLINK_LOOP, and the link's
    // target keeps its content.
    EXPECT_EQ(replaceWithText(linkName, "x", how), RC_SYMLINK_LOOP);
    int fd = -1;
    EXPECT_EQ(lockSharedFile(linkName.c_str(), O_RDWR, SharedFileLinks::kRefuse, &fd), RC_SYMLINK_LOOP);
    EXPECT_EQ(ScratchDir::read(target), "real");
    EXPECT_EQ(entryNames(dir.path()), (std::set<std::string>{"real.dat", "shared.dat"}));
}

TEST(ReplaceSharedFile, AFailureLeavesTheTargetAsItWasAndRemovesTheTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.write("shared.dat", "old");
    // The writer's own code comes back unchanged.
    EXPECT_EQ(replaceSharedFileWith(target.c_str(), {},
                                    [](FILE* out) {
                                        fputs("half", out);
                                        // The writer's nonzero return aborts the replace after
                                        // "half" was written, and the code comes back to the
                                        // caller as it is.
                                        return static_cast<int>(RC_PREF_INVALID);
                                    }),
              RC_PREF_INVALID);
    // A folder in the target's place cannot be replaced by a file.
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // A file inside makes the folder non-empty, so renaming the temporary file over it fails.
    dir.write("folder/inside", "i");
    EXPECT_EQ(replaceWithText(dir.file("folder"), "x"), RC_RENAME_FAILED);
    // No temporary file can be made in a missing folder.
    EXPECT_EQ(replaceWithText(dir.file("nofolder/shared.dat"), "x"), RC_OPEN_WRITE_FAILED);
    // After all three failures the target is unchanged, and the folder holds only what the test
    // made.
    EXPECT_EQ(ScratchDir::read(target), "old");
    EXPECT_EQ(entryNames(dir.path()), (std::set<std::string>{"folder", "shared.dat"}));
}

TEST(ReplaceSharedFile, AWriteFailureGives411AndRemovesTheTemporaryFile) {
    ScratchDir dir;
    const std::string target = dir.write("shared.dat", "old");
    // In a child, so the file-size limit stays there: the new content cannot be written.
    const int result = runInChild([&] {
        // By default, exceeding RLIMIT_FSIZE raises SIGXFSZ, which ends the process. Ignoring it
        // makes the write fail instead, so the call can return its code.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {100, 100};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 1;
        return replaceWithText(target, std::string(10000, 'x')) == RC_FILE_WRITE_FAILED ? 0 : 2;
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ScratchDir::read(target), "old");
    EXPECT_EQ(entryNames(dir.path()), (std::set<std::string>{"shared.dat"}));
}

TEST(ReplaceSharedFile, AFolderThatTakesNoNewFileFallsBackToAnInPlaceRewrite) {
    ScratchDir dir;
    // The folder is opened to 0755 so that an unprivileged user can reach into it.
    chmod(dir.path().c_str(), 0755);
    ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0755), 0);
    const std::string target = dir.write("ro/shared.dat", "a longer old content\n");
    chmod(target.c_str(), 0666);
    // The file is writable by anyone, but its folder takes no new entries, so only an in-place
    // rewrite can change the file.
    chmod(dir.file("ro").c_str(), 0555);
    const ino_t inode = statOf(target).st_ino;
    // Run as an unprivileged user, so the folder's permission really applies.
    const int refused =
        runUnprivileged([&] { return replaceWithText(target, "new\n") == RC_OPEN_WRITE_FAILED ? 0 : 1; });
    EXPECT_EQ(refused, 0) << "without the fallback nothing is written";
    EXPECT_EQ(ScratchDir::read(target), "a longer old content\n");
    const int rewritten = runUnprivileged([&] {
        int fd = -1;
        // The caller locks first and passes its descriptor as lockedFd, so the rewrite goes
        // through the file it already holds locked.
        if (lockSharedFile(target.c_str(), O_RDWR, SharedFileLinks::kFollow, &fd) != 0) return 1;
        SharedFileReplace how;
        how.lockedFd = fd;
        how.inPlaceFallback = true;
        const int rc = replaceWithText(target, "new\n", how);
        // The lock is still held through the caller's descriptor.
        struct flock probe {};
        probe.l_type = F_WRLCK;
        // F_GETLK succeeds only on a descriptor that is still open, so this checks that the
        // replace did not close the caller's descriptor.
        const bool stillOpen = fcntl(fd, F_GETLK, &probe) == 0;
        close(fd);
        return rc == 0 && stillOpen ? 0 : 2;
    });
    EXPECT_EQ(rewritten, 0);
    EXPECT_EQ(ScratchDir::read(target), "new\n");
    EXPECT_EQ(statOf(target).st_ino, inode);
    // Write permission is given back to the folder before its entries are listed.
    chmod(dir.file("ro").c_str(), 0755);
    EXPECT_EQ(entryNames(dir.file("ro")), (std::set<std::string>{"shared.dat"}));
}

// Restores pkOpenAndLock's own tries and pause when a test that shortened them ends.
struct ShortLockRetries {
    ShortLockRetries(unsigned tries, unsigned sleepMs) { pkSetLockRetriesForTest(tries, sleepMs); }
    ~ShortLockRetries() { pkSetLockRetriesForTest(0, 0); }
};

TEST(LockSharedFile, LocksTheFileThePathNamesNowWhenItWasReplacedWhileWaiting) {
    ScratchDir dir;
    const std::string path = dir.write("shared.dat", "old");
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    // 500 tries with 10 ms pauses give the locker about five seconds, more than the 100 ms wait
    // before the rename.
    ShortLockRetries retries(500, 10);
    int fd = -1;
    int rc = -1;
    std::thread locker([&] { rc = lockSharedFile(path.c_str(), O_RDWR, SharedFileLinks::kFollow, &fd); });
    // While the locker waits on the old file, another writer renames a new one into place,
    // then lets the old file go.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::string fresh = dir.write("fresh.dat", "new");
    ASSERT_EQ(rename(fresh.c_str(), path.c_str()), 0);
    holder.release();
    locker.join();
    ASSERT_EQ(rc, RC_OK);
    struct stat locked {};
    fstat(fd, &locked);
    EXPECT_EQ(locked.st_ino, statOf(path).st_ino);
    char content[8] = "";
    EXPECT_EQ(pread(fd, content, sizeof content - 1, 0), 3);
    EXPECT_STREQ(content, "new");
    close(fd);
}

TEST(LockSharedFile, MissingFilesAndLocksThatAreNeverReleased) {
    ScratchDir dir;
    int fd = -1;
    // A missing file, or a missing folder even with O_CREAT, gives RC_NOT_FOUND.
    EXPECT_EQ(lockSharedFile(dir.file("missing").c_str(), O_RDWR, SharedFileLinks::kFollow, &fd), RC_NOT_FOUND);
    EXPECT_EQ(lockSharedFile(dir.file("no/folder").c_str(), O_RDWR | O_CREAT, SharedFileLinks::kFollow, &fd),
              RC_NOT_FOUND);
    const std::string path = dir.write("shared.dat", "x");
    LockHolder holder(path);
    ASSERT_TRUE(holder.locked());
    // Only 3 tries with 5 ms pauses are allowed while the holder keeps its lock, so the call gives
    // up fast with RC_TRY_AGAIN and leaves fd at -1.
    ShortLockRetries retries(3, 5);
    EXPECT_EQ(lockSharedFile(path.c_str(), O_RDWR, SharedFileLinks::kFollow, &fd), RC_TRY_AGAIN);
    EXPECT_EQ(fd, -1);
}

// A shared file (activity log, pending file, preferences, RV5 files) that is no regular file
// is refused at once with its own message, whether a FIFO, a device or a link to one: a FIFO
// in its place would block every run that locks it, for ever.
class LockSharedFileRefusal : public MessageFixture {
protected:
    // Loading the message catalog in SetUp lets each refusal's message be captured and compared.
    void SetUp() override { ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat")); }
};

TEST_F(LockSharedFileRefusal, WhatIsNoRegularFileIsRefusedAtOnce) {
    ScratchDir dir;
    const std::string fifo = dir.file("shared.pdb");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The link names a character device, so following it reaches a file that is not regular.
    ASSERT_EQ(symlink("/dev/zero", dir.file("zero.cfg").c_str()), 0);
    // A reader, so that an open that does not check returns instead of waiting.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    struct Case {
        std::string path;
        int flags;
        SharedFileLinks links;
        std::string refused;  // the name the message gives
    };
    // In the link case, the message names the device the link resolves to, not the link itself.
    const Case cases[] = {
        {fifo, O_WRONLY | O_CREAT | O_APPEND, SharedFileLinks::kFollow, fifo},
        {fifo, O_WRONLY, SharedFileLinks::kRefuse, fifo},
        {fifo, O_RDWR, SharedFileLinks::kFollow, fifo},
        {dir.file("zero.cfg"), O_RDWR | O_CREAT, SharedFileLinks::kFollow, "/dev/zero"},
        {dir.path(), O_RDONLY, SharedFileLinks::kFollow, dir.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.flags));
        // The captured messages are cleared so that each case counts only its own message.
        clearCaptured();
        // Starting at -2 shows that the call set fd to -1 itself rather than leaving it untouched.
        int fd = -2;
        EXPECT_EQ(lockSharedFile(c.path.c_str(), c.flags, c.links, &fd), RC_ACCESS_DENIED);
        EXPECT_EQ(fd, -1);
        ASSERT_EQ(captured(6).size(), 1u);
        EXPECT_EQ(captured(6)[0], "ZLD6471E The file " + c.refused + " is not a regular file and is not used.\n");
    }
    close(reader);
}

}  // namespace
