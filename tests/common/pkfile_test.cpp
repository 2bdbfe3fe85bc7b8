// Tests of the file kit: the exclusive file lock between processes, copies, formatted
// output, wide formats, recursive removal, links, paths and the platform stubs.
#include "common/unx/pkfile.h"
#include "common/unx/pathwalk.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/rc.h"
#include "testutil/fifowatch.h"
#include "testutil/lockholder.h"
#include "testutil/openwatch.h"
#include "testutil/scratchdir.h"
#include "testutil/tracecapture.h"
#include "testutil/unprivileged.h"

namespace {

TEST(OpenAndLock, WaitsForAnotherProcessAndGetsTheLockSoonAfterRelease) {
    ScratchDir dir;
    std::string name = dir.write("shared.dat", "content");
    LockHolder holder(name);
    ASSERT_TRUE(holder.locked());
    int fd = -1;
    long long acquiredAt = 0;
    std::thread locker([&] {
        fd = pkOpenAndLock(name.c_str(), O_RDWR);
        acquiredAt = monotonicMs();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    long long releasedAt = holder.release();
    locker.join();
    ASSERT_GE(fd, 0);
    EXPECT_GE(acquiredAt, releasedAt);  // it kept trying until the release
    EXPECT_LE(acquiredAt - releasedAt, 200);
    EXPECT_EQ(psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0), 0);
    close(fd);
}

// Restores pkOpenAndLock's own tries and pause when a test that shortened them ends.
struct ShortLockRetries {
    ShortLockRetries(unsigned tries, unsigned sleepMs) { pkSetLockRetriesForTest(tries, sleepMs); }
    ~ShortLockRetries() { pkSetLockRetriesForTest(0, 0); }
};

TEST(OpenAndLock, GivesUpAfterEveryTryWhenTheLockIsNeverReleased) {
    ScratchDir dir;
    std::string name = dir.write("shared.dat", "content");
    LockHolder holder(name);
    ASSERT_TRUE(holder.locked());
    // The same loop as the 300 tries 100 ms apart, shortened by the test hook; the trace
    // shows every try and the give-up.
    ShortLockRetries shortRetries(5, 20);
    TraceCapture trace("FILEOPS");
    trace.take();
    const long long start = monotonicMs();
    EXPECT_EQ(pkOpenAndLock(name.c_str(), O_RDWR), -1);
    EXPECT_GE(monotonicMs() - start, 5 * 20);  // it paused after every refused try
    const std::string traced = trace.take();
    EXPECT_NE(traced.find("Entry, uRetries = 5, uSleepTime = 20.\n"), std::string::npos) << traced;
    EXPECT_NE(traced.find("pkOpenAndLock(): lock try 5 failed"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("lock try 6 failed"), std::string::npos) << traced;
    EXPECT_NE(traced.find("pkOpenAndLock(): giving up, handle"), std::string::npos) << traced;
}

TEST(OpenAndLock, OpenFailureAndSameProcessRelock) {
    ScratchDir dir;
    EXPECT_EQ(pkOpenAndLock(dir.file("missing").c_str(), O_RDWR), -1);
    std::string name = dir.file("created");
    int first = pkOpenAndLock(name.c_str(), O_RDWR | O_CREAT);
    ASSERT_GE(first, 0);
    int second = pkOpenAndLock(name.c_str(), O_RDWR);  // record locks belong to the process
    EXPECT_GE(second, 0);
    close(second);
    close(first);
}

TEST(OpenAndLock, LockTestNamesTheHoldingProcess) {
    ScratchDir dir;
    std::string name = dir.write("shared.dat", "x");
    LockHolder holder(name);
    ASSERT_TRUE(holder.locked());
    int fd = open(name.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_GT(psFileLockTest(fd, F_WRLCK, 0, SEEK_SET, 0), 0);
    EXPECT_EQ(psFileLock(fd, F_SETLK, F_WRLCK, 0, SEEK_SET, 0), -1);
    holder.release();
    close(fd);
}

struct BinCopyCase {
    const char* name;
    size_t sourceSize;
    size_t chunk;
};

TEST(BinCopyFile, CopiesExactly) {
    const BinCopyCase cases[] = {
        {"empty file", 0, 4096},
        {"exact multiple of the chunk", 3 * 4096, 4096},
        {"short last piece", 10000, 4096},
        {"chunk above the limit", 200000, 1000000},
        {"one-byte chunks", 100, 1},
    };
    ScratchDir dir;
    for (const BinCopyCase& c : cases) {
        std::string content(c.sourceSize, '\0');
        for (size_t byteIdx = 0; byteIdx < c.sourceSize; ++byteIdx) content[byteIdx] = static_cast<char>(byteIdx * 7);
        std::string source = dir.write("source", content);
        std::string target = dir.write("target", "old content that must go");
        EXPECT_EQ(pkBinCopyFile(source.c_str(), target.c_str(), c.chunk), 0) << c.name;
        EXPECT_EQ(ScratchDir::read(target), content) << c.name;
    }
}

TEST(BinCopyFile, OpenFailuresGive942) {
    ScratchDir dir;
    std::string source = dir.write("source", "abc");
    EXPECT_EQ(pkBinCopyFile(dir.file("missing").c_str(), dir.file("t").c_str(), 10), RC_COPY_OPEN_FAILED);
    EXPECT_EQ(pkBinCopyFile(source.c_str(), dir.file("no/such/dir/t").c_str(), 10), RC_COPY_OPEN_FAILED);
    EXPECT_EQ(pkBinCopyFile(L"/nonexistent/wide", L"/nonexistent/t", 10), RC_COPY_OPEN_FAILED);
}

TEST(BinCopyFile, ReadOnlySourceIsCopied) {
    ScratchDir dir;
    chmod(dir.path().c_str(), 0777);
    std::string source = dir.write("source", "read-only data");
    chmod(source.c_str(), 0444);
    std::string target = dir.file("target");
    // Run as an unprivileged user where we can, so that the permission really applies.
    EXPECT_EQ(runUnprivileged([&] { return pkBinCopyFile(source.c_str(), target.c_str(), 4) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(ScratchDir::read(target), "read-only data");
}

TEST(CopyFile, CopiesTextAndReportsOpenFailure) {
    ScratchDir dir;
    std::string longLine(1500, 'q');
    std::string content = "first\n" + longLine + "\nlast";
    std::string source = dir.write("source.txt", content);
    EXPECT_EQ(pkCopyFile(source.c_str(), dir.file("copy.txt").c_str()), 1);
    EXPECT_EQ(ScratchDir::read(dir.file("copy.txt")), content);
    EXPECT_EQ(pkCopyFile(dir.file("missing").c_str(), dir.file("c2").c_str()), 0);
    EXPECT_EQ(pkCopyFile(source.c_str(), dir.file("no/dir/c3").c_str()), 0);
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

TEST(CopyFile, WideNamesCopyTheSameWay) {
    ScratchDir dir;
    const std::string content = "one\ntwo\n";
    const std::string source = dir.write("wide source.txt", content);
    EXPECT_EQ(pkCopyFile(widen(source).c_str(), widen(dir.file("wide copy.txt")).c_str()), 1);
    EXPECT_EQ(ScratchDir::read(dir.file("wide copy.txt")), content);
    EXPECT_EQ(pkCopyFile(widen(dir.file("missing")).c_str(), widen(dir.file("c2")).c_str()), 0);
    // A name longer than 1025 bytes once converted is refused before any open.
    const std::wstring tooLong = widen(dir.path() + "/" + std::string(1100, 'n'));
    EXPECT_EQ(pkCopyFile(widen(source).c_str(), tooLong.c_str()), 0);
    EXPECT_EQ(pkCopyFile(static_cast<const wchar_t*>(nullptr), widen(dir.file("c3")).c_str()), 0);
}

TEST(FileSize, ByteAndWideNames) {
    ScratchDir dir;
    const std::string name = dir.write("sized.dat", std::string(12345, 'z'));
    uint64_t size = 0;
    EXPECT_EQ(pkFSize(name.c_str(), &size), 0);
    EXPECT_EQ(size, 12345u);
    size = 0;
    EXPECT_EQ(pkFSize(widen(name).c_str(), &size), 0);
    EXPECT_EQ(size, 12345u);
    EXPECT_EQ(pkFSize(dir.file("missing").c_str(), &size), RC_NO_FILE_SIZE);
    EXPECT_EQ(pkFSize(widen(dir.file("missing")).c_str(), &size), RC_NO_FILE_SIZE);
    EXPECT_EQ(pkFSize(widen(dir.path() + "/" + std::string(1100, 'n')).c_str(), &size), RC_NO_FILE_SIZE);
}

TEST(Sprintf, IsBoundedByTheDestinationSize) {
    char buf[8];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(pkSprintf(sizeof buf, buf, "%s-%d", "abcdef", 42), 9);
    EXPECT_STREQ(buf, "abcdef-");
    EXPECT_EQ(pkSprintf(sizeof buf, buf, "%d", 7), 1);
    EXPECT_STREQ(buf, "7");
    EXPECT_EQ(pkSprintf(0, nullptr, "%s", "abc"), 3);
    EXPECT_EQ(pkFprintf(0, nullptr, "x"), -1);
}

struct ScanstrCase {
    unsigned mask;
    const wchar_t* format;
    const wchar_t* expected;
};

TEST(Scanstr, MarksTheMaskedConversionsWide) {
    const ScanstrCase cases[] = {
        {1, L"%s and %s", L"%ls and %s"},
        {2, L"%d %s", L"%d %ls"},
        {1, L"100%%", L"100%%"},
        {3, L"%-10s|%c", L"%-10ls|%lc"},
        {1, L"%d", L"%d"},
        {1, L"no conversion", L"no conversion"},
        {1, L"tail %", L"tail %"},
        {0xffffffffU, L"%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s",
         L"%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls%ls"},
    };
    for (const ScanstrCase& c : cases) {
        wchar_t* result = scanstr(c.mask, c.format);
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(std::wstring(result), std::wstring(c.expected)) << c.mask;
        free(result);
    }
    EXPECT_EQ(scanstr(1, nullptr), nullptr);
}

TEST(RemoveDirEx, RemovesATreeButNeverFollowsALink) {
    ScratchDir dir;
    std::string outside = dir.file("outside");
    mkdir(outside.c_str(), 0755);
    dir.write("outside/keep.txt", "keep");
    std::string tree = dir.file("tree");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/sub").c_str(), 0755);
    mkdir((tree + "/sub/deeper").c_str(), 0755);
    dir.write("tree/a.txt", "a");
    dir.write("tree/sub/b.txt", "b");
    dir.write("tree/sub/deeper/c.txt", "c");
    ASSERT_EQ(symlink(outside.c_str(), (tree + "/sub/link-to-outside").c_str()), 0);

    // A name that is itself a link to a directory removes nothing.
    std::string topLink = dir.file("top-link");
    ASSERT_EQ(symlink(outside.c_str(), topLink.c_str()), 0);
    EXPECT_EQ(psFileRemoveDirEx(topLink.c_str()), 0);
    EXPECT_EQ(psFileExists((outside + "/keep.txt").c_str()), 1);

    EXPECT_EQ(psFileRemoveDirEx(tree.c_str()), 0);
    EXPECT_EQ(psFileExists(tree.c_str()), 0);
    EXPECT_EQ(ScratchDir::read(outside + "/keep.txt"), "keep");
    EXPECT_EQ(psFileRemoveDirEx(""), 0);
    EXPECT_EQ(psFileRemoveDirEx(nullptr), 0);
    EXPECT_EQ(psFileRemoveDirEx(dir.file("missing").c_str()), 0);
}

// A folder of the tree swapped for a symbolic link to an outside folder after the walk opened
// it: the walk goes on removing from the folder it opened (now under another name), never
// through the link, so nothing outside the tree is touched.
std::string gSwapFolder;
std::string gSwapTarget;
void swapFolderForLink(const char* folder) {
    if (gSwapFolder != folder) return;
    if (rename(folder, (gSwapFolder + ".moved").c_str()) == 0) (void)!symlink(gSwapTarget.c_str(), folder);
}

TEST(RemoveDirEx, FolderSwappedForALinkDuringTheWalkRemovesNothingOutside) {
    ScratchDir dir;
    const std::string outside = dir.file("outside");
    mkdir(outside.c_str(), 0755);
    dir.write("outside/same.txt", "keep");
    const std::string tree = dir.file("tree");
    mkdir(tree.c_str(), 0755);
    mkdir((tree + "/sub").c_str(), 0755);
    dir.write("tree/sub/same.txt", "tree");
    gSwapFolder = tree + "/sub";
    gSwapTarget = outside;
    psSetRemoveDirHookForTest(swapFolderForLink);
    const int rc = psFileRemoveDirEx(tree.c_str());
    psSetRemoveDirHookForTest(nullptr);
    EXPECT_EQ(ScratchDir::read(outside + "/same.txt"), "keep");
    EXPECT_EQ(psFileExists((tree + "/sub.moved/same.txt").c_str()), 0);
    // The link now standing where the folder was is not a folder: the tree is not removed.
    EXPECT_EQ(rc, -1);
}

TEST(PlatformFiles, DirectoryCreateRemoveAndErrors) {
    ScratchDir dir;
    std::string sub = dir.file("one");
    EXPECT_EQ(psFileCreateDir(sub.c_str(), nullptr), 0);
    EXPECT_EQ(psFileCreateDir(sub.c_str(), nullptr), RC_EXISTS);
    EXPECT_EQ(psFileCreateDir(dir.file("no/such").c_str(), nullptr), RC_NOT_FOUND);
    EXPECT_EQ(psFileRemoveDir(sub.c_str()), 0);
    EXPECT_EQ(psFileRemoveDir(sub.c_str()), -1);
    EXPECT_EQ(psFileRemoveDir(""), 0);
    EXPECT_EQ(psFileRemove(dir.file("missing").c_str(), nullptr), RC_NOT_FOUND);
}

TEST(PlatformFiles, ReadWriteAndZeroByteWriteFails) {
    ScratchDir dir;
    std::string name = dir.file("rw.dat");
    int fd = psFileOpen(name.c_str(), O_RDWR | O_CREAT, 0, O_TRUNC, 0, 0600, nullptr);
    ASSERT_GE(fd, 0);
    int rc = -1;
    EXPECT_EQ(psFileWrite(fd, "hello", 5, &rc), 5);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(psFileWrite(fd, "", 0, &rc), 0);
    EXPECT_EQ(rc, RC_WRITE_FAILED);
    lseek(fd, 0, SEEK_SET);
    char buf[16] = {};
    EXPECT_EQ(psFileRead(fd, buf, sizeof buf, &rc), 5);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(psFileRead(fd, buf, sizeof buf, &rc), 0);  // end of file
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(psFileClose(fd), 0);
    EXPECT_EQ(psFileRead(fd, buf, sizeof buf, &rc), 0);
    EXPECT_EQ(rc, RC_NOT_FOUND);  // EBADF on read
    uint64_t size = 0;
    EXPECT_EQ(pkFSize(name.c_str(), &size), 0);
    EXPECT_EQ(size, 5U);
    EXPECT_EQ(pkFSize(dir.file("missing").c_str(), &size), RC_NO_FILE_SIZE);
}

// The descriptor open of a restored file: the restore made its copy under a new name in a
// folder the mail server's user may change; that user may swap the name before the copy is
// opened to be written. Whatever was swapped in is refused before anything is cut or written;
// root's files keep their bytes, owner and mode.
TEST(PlatformFiles, TheOpenOfACopyToWriteIsNeverRedirectedByASwappedName) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root: the folder belongs to another user";
    constexpr uid_t kMail = 45621;
    struct Case {
        const char* what;
        std::function<void(const std::string& copy, const std::string& rootFile)> swap;
        int expectedErrno;
    };
    const Case cases[] = {
        {"a link to a file of root's", [](const std::string& copy, const std::string& rootFile) {
             ASSERT_EQ(0, unlink(copy.c_str()));
             ASSERT_EQ(0, symlink(rootFile.c_str(), copy.c_str()));
         }, ELOOP},
        {"a hard link to a file of root's", [](const std::string& copy, const std::string& rootFile) {
             ASSERT_EQ(0, unlink(copy.c_str()));
             ASSERT_EQ(0, link(rootFile.c_str(), copy.c_str()));
         }, EPERM},
        {"a FIFO", [](const std::string& copy, const std::string&) {
             ASSERT_EQ(0, unlink(copy.c_str()));
             ASSERT_EQ(0, mkfifo(copy.c_str(), 0600));
         }, ENXIO},
        {"its folder, in a folder of the mail user's, a link to a folder of root's",
         [](const std::string& copy, const std::string& rootFile) {
             const std::string folder = copy.substr(0, copy.rfind('/'));
             const std::string rootFolder = rootFile.substr(0, rootFile.rfind('/'));
             ASSERT_EQ(0, rename(folder.c_str(), (folder + ".away").c_str()));
             ASSERT_EQ(0, symlink(rootFolder.c_str(), folder.c_str()));
             ASSERT_EQ(0, lchown(folder.c_str(), kMail, kMail));
             ASSERT_EQ(0, rename(rootFile.c_str(), (rootFolder + "/" + copy.substr(copy.rfind('/') + 1)).c_str()));
         }, ELOOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string mail = dir.file("mail"), rootOnly = dir.file("rootonly");
        ASSERT_EQ(0, mkdir(mail.c_str(), 0755));
        ASSERT_EQ(0, chown(mail.c_str(), kMail, kMail));
        ASSERT_EQ(0, mkdir((mail + "/sub").c_str(), 0755));
        ASSERT_EQ(0, chown((mail + "/sub").c_str(), kMail, kMail));
        ASSERT_EQ(0, mkdir(rootOnly.c_str(), 0700));
        const std::string rootFile = dir.write("rootonly/secret", "root's own\n");
        ASSERT_EQ(0, chmod(rootFile.c_str(), 0640));
        const std::string copy = mail + "/sub/.db.qfb.rst-abc123";
        dir.write("mail/sub/.db.qfb.rst-abc123", "");
        c.swap(copy, rootFile);
        if (HasFatalFailure()) return;
        errno = 0;
        const int fd = psOpen(copy.c_str(), 1);
        EXPECT_EQ(-1, fd);
        EXPECT_EQ(c.expectedErrno, errno);
        if (fd >= 0) close(fd);
        // Root's file, wherever the swap left it, is as it was.
        const std::string moved = rootOnly + "/.db.qfb.rst-abc123";
        const std::string now = access(moved.c_str(), F_OK) == 0 ? moved : rootFile;
        EXPECT_EQ("root's own\n", ScratchDir::read(now));
        struct stat st {};
        ASSERT_EQ(0, stat(now.c_str(), &st));
        EXPECT_EQ(0u, st.st_uid);
        EXPECT_EQ(0640u, st.st_mode & 07777);
    }
}

// The copy itself is opened and cut; a new name is made private.
TEST(PlatformFiles, TheOpenOfACopyToWriteCutsTheProcesssOwnFile) {
    ScratchDir dir;
    const std::string copy = dir.write(".db.qfb.rst-abc123", "an earlier try's bytes");
    ASSERT_EQ(0, chmod(copy.c_str(), 0600));
    for (const std::string& name : {copy, dir.file("new.qfb")}) {
        const int fd = psOpen(name.c_str(), 1);
        ASSERT_GE(fd, 0) << name;
        ASSERT_EQ(2, write(fd, "ok", 2));
        close(fd);
        EXPECT_EQ("ok", ScratchDir::read(name));
        struct stat st {};
        ASSERT_EQ(0, stat(name.c_str(), &st));
        EXPECT_EQ(0u, st.st_mode & 077) << name;
    }
}

TEST(PlatformFiles, SymbolicLinks) {
    ScratchDir dir;
    std::string regular = dir.write("regular", "r");
    std::string link = dir.file("link");
    ASSERT_EQ(symlink("regular", link.c_str()), 0);
    char target[1025];
    EXPECT_EQ(psIsFileSymLink(link.c_str(), target), 0);
    EXPECT_STREQ(target, "regular");
    EXPECT_EQ(psIsFileSymLink(link.c_str(), nullptr), 0);
    EXPECT_EQ(psIsFileSymLink(regular.c_str(), target), RC_NOT_FOUND);
    EXPECT_EQ(psIsFileSymLink(dir.file("missing").c_str(), target), RC_NOT_FOUND);
    EXPECT_EQ(psDeleteSymLink(link.c_str()), 0);
    EXPECT_EQ(psFileExists(regular.c_str()), 1);
    EXPECT_EQ(psDeleteSymLink(link.c_str()), RC_NOT_FOUND);
}

struct CurrentPathCase {
    const char* name;
    size_t targetSize;
    int expectedRc;
    const char* expected;
};

TEST(PlatformFiles, BuildCurrentPath) {
    const char* savedPwd = getenv("PWD");
    std::string saved = savedPwd != nullptr ? savedPwd : "";
    setenv("PWD", "/home/a", 1);
    const CurrentPathCase cases[] = {
        {"  x.cfg", 64, 0, "/home/a/x.cfg"},
        {"x.cfg", 14, 0, "/home/a/x.cfg"},
        {"x.cfg", 13, RC_PATH_BUFFER_SHORT, ""},
        {"dir/x.cfg", 64, 0, "untouched"},
    };
    for (const CurrentPathCase& c : cases) {
        char target[64] = "untouched";
        EXPECT_EQ(psBuildCurrentPath(target, c.targetSize, c.name), c.expectedRc) << c.name;
        EXPECT_STREQ(target, c.expected) << c.name;
    }
    if (savedPwd != nullptr) setenv("PWD", saved.c_str(), 1); else unsetenv("PWD");
}

TEST(PlatformFiles, TempNamesRenameRemoveAndStreams) {
    char name[32] = "";
    EXPECT_EQ(psFileTempName(nullptr), -1);
    EXPECT_EQ(psFileTempName(name), 0);
    EXPECT_EQ(strncmp(name, "/tmp/kyv", 8), 0);
    EXPECT_EQ(psFileExists(name), 0);
    EXPECT_EQ(psGetAccessibleTempName("x", name), 0);
    EXPECT_EQ(psFileTempNameEx("x", name), 0);

    ScratchDir dir;
    std::string from = dir.write("from", "line one\n");
    EXPECT_EQ(pkRename(from.c_str(), dir.file("to").c_str()), 0);
    EXPECT_EQ(pkRename(from.c_str(), dir.file("to").c_str()), -1);
    std::string to = dir.file("to");
    std::wstring wideTo(to.begin(), to.end());
    FILE* stream = pkFopen(wideTo.c_str(), "r");
    ASSERT_NE(stream, nullptr);
    char line[32];
    EXPECT_STREQ(pkFgets(line, sizeof line, stream), "line one\n");
    wchar_t wideLine[8];
    EXPECT_EQ(pkFgets(wideLine, 8, stream), nullptr);
    fclose(stream);
    EXPECT_EQ(pkRemove(wideTo.c_str()), 0);
    EXPECT_EQ(pkRemove(dir.file("to").c_str()), -1);
}

TEST(PlatformFiles, StubsOfOtherPlatforms) {
    EXPECT_EQ(psFileCaseDirectory(), RC_NOT_SUPPORTED);
    EXPECT_EQ(psFileRemoveEx(), RC_NOT_SUPPORTED);
    EXPECT_EQ(psFileRenameEx(), RC_NOT_SUPPORTED);
    EXPECT_EQ(psFileEnumEntries(), RC_NOT_SUPPORTED);
    uint64_t count = 9, size = 9;
    EXPECT_EQ(psFileGetDirSize("/tmp", 0, &count, &size), RC_DIR_SIZE_NOT_IMPL);
    EXPECT_EQ(count, 0U);
    EXPECT_EQ(size, 0U);
    EXPECT_EQ(psCreateFileMap(), -1);
    EXPECT_EQ(sourceCmp("a", "a"), 0);
    EXPECT_EQ(sourceCmp("a", "b"), 2);
    EXPECT_EQ(pkLocateFile("a", "b", "c", "d", nullptr), 0);
}

}  // namespace

namespace {

TEST(FileLayerTrace, FileopsFlagTracesEachCall) {
    ScratchDir dir;
    const std::string name = dir.file("traced.dat");
    TraceCapture trace("FILEOPS");
    trace.take();
    const int fd = psFileOpen(name.c_str(), O_RDWR | O_CREAT, 0, 0, 0, 0600, nullptr);
    ASSERT_GE(fd, 0);
    int rc = -1;
    EXPECT_EQ(psFileWrite(fd, "abc", 3, &rc), 3);
    lseek(fd, 0, SEEK_SET);
    char buf[8];
    EXPECT_EQ(psFileRead(fd, buf, sizeof buf, &rc), 3);
    EXPECT_EQ(psFileClose(fd), 0);
    EXPECT_EQ(psFileOpen(dir.file("missing").c_str(), O_RDONLY, 0, 0, 0, 0, nullptr), -1);
    EXPECT_EQ(psFileRemove(dir.file("missing").c_str(), nullptr), RC_NOT_FOUND);
    uint64_t count = 1, size = 1;
    psFileGetDirSize(dir.path().c_str(), 0, &count, &size);
    const std::string written = trace.take();
    const int flags = O_RDWR | O_CREAT;
    const std::string expected =
        "psFileOpen(): obtained hande " + std::to_string(fd) + " for file '" + name + "' with oflag=" +
        std::to_string(flags) + " mode=384\n" + "psFileWrite(): wrote 3 bytes of data on handle " + std::to_string(fd) +
        "\n" + "psFileRead(): read 3 bytes of data on handle " + std::to_string(fd) + "\n" +
        "psFileClose(): closing file handle " + std::to_string(fd) + "\n" + "psFileOpen(): failed to open file '" +
        dir.file("missing") + "' with oflag=0 mode=0; errno=2 (No such file or directory)\n" +
        "psFileRemove(): Failed to delete file <" + dir.file("missing") + ">, error=<2>\n";
    EXPECT_EQ(written.substr(0, expected.size()), expected);
    EXPECT_NE(written.find("psFileGetDirSize(): function not implemented on platform\n"), std::string::npos) << written;
}

TEST(FileLayerTrace, FailedRemovalOfTheEmptiedTopFolderIsTracedUnderError) {
    ScratchDir dir;
    const std::string tree = dir.file("tree");
    mkdir(tree.c_str(), 0755);
    dir.write("tree/a.txt", "a");
    TraceCapture trace("ERROR");
    trace.take();
    // Its content goes; the folder itself cannot be removed under the name "tree/.".
    EXPECT_EQ(psFileRemoveDirEx((tree + "/.").c_str()), -1);
    EXPECT_EQ(trace.take(), "psFileRemoveDir: error " + std::to_string(EINVAL) + "\n");
    EXPECT_EQ(psFileExists((tree + "/a.txt").c_str()), 0);
}

TEST(FileLayerTrace, OpenAndLockTracesItsSteps) {
    ScratchDir dir;
    const std::string name = dir.file("locked.dat");
    TraceCapture trace("FILEOPS");
    trace.take();
    const int fd = pkOpenAndLock(name.c_str(), O_RDWR | O_CREAT);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(pkOpenAndLock(dir.file("missing/x").c_str(), O_RDWR), -1);
    close(fd);
    const std::string fdText = std::to_string(fd);
    EXPECT_EQ(trace.take(),
              "pkOpenAndLock(" + name + "): Entry, uRetries = 300, uSleepTime = 100.\n" +
                  "pkOpenAndLock(): handle " + fdText + " locked.\n" + "pkOpenAndLock(" + dir.file("missing/x") +
                  "): Entry, uRetries = 300, uSleepTime = 100.\n" + "pkOpenAndLock(): open failed, errno = 2.\n");
}

}  // namespace

// The files the system writes or reads as its own are regular files only: a FIFO, device or
// folder in their place is refused at once (a FIFO without reader would block the open for
// ever, a device like /dev/zero would feed a read without end).
TEST(PlatformFiles, OpenRegularRefusesEverythingButARegularFile) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.file("plain")) << "text\n";
    struct Case {
        std::string name;
        int flags;
        int error;  // 0: opens
    };
    const Case cases[] = {
        {dir.file("plain"), O_RDONLY, 0},
        {dir.file("plain"), O_WRONLY | O_APPEND, 0},
        {dir.file("new"), O_WRONLY | O_CREAT | O_APPEND, 0},
        {fifo, O_WRONLY | O_APPEND, ENXIO},
        {fifo, O_RDONLY, ENXIO},
        {fifo, O_RDWR | O_CREAT, ENXIO},
        {"/dev/null", O_WRONLY, ENXIO},
        {"/dev/zero", O_RDONLY, ENXIO},
        {dir.path(), O_RDONLY, ENXIO},
        {dir.file("missing"), O_RDONLY, ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " " + std::to_string(c.flags));
        errno = 0;
        const int fd = pkOpenRegular(c.name.c_str(), c.flags, 0600);
        if (c.error != 0) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_GE(fd, 0);
        // The descriptor blocks as usual and is not inherited by children.
        EXPECT_EQ(fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
}

// What stands at a name is only looked at: a FIFO (also one a link names) or a device is told
// apart from a regular file and a folder without being opened.
TEST(PlatformFiles, FileKindTellsWhatStandsAtANameWithoutOpeningIt) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), dir.file("to-fifo").c_str()), 0);
    ASSERT_EQ(symlink(dir.file("missing").c_str(), dir.file("dangling").c_str()), 0);
    std::ofstream(dir.file("plain")) << "text\n";
    FifoWatch watch(fifo);
    struct Case {
        std::string name;
        PkFileKind kind;
    } cases[] = {
        {dir.file("plain"), PkFileKind::kRegular},
        {dir.path(), PkFileKind::kFolder},
        {fifo, PkFileKind::kOther},
        {dir.file("to-fifo"), PkFileKind::kOther},
        {"/dev/null", PkFileKind::kOther},
        {dir.file("missing"), PkFileKind::kNone},
        {dir.file("plain/below"), PkFileKind::kNone},
        {dir.file("dangling"), PkFileKind::kNone},
    };
    for (const Case& c : cases) EXPECT_EQ(pkFileKind(c.name.c_str()), c.kind) << c.name;
    EXPECT_FALSE(watch.waited());
}

// A stream to read is had only from a regular file, and its open never waits.
TEST(PlatformFiles, FopenRegularReadsOnlyARegularFile) {
    ScratchDir dir;
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::ofstream(dir.file("plain")) << "text\n";
    FifoWatch watch(fifo);
    struct Case {
        std::string name;
        int error;  // 0: read
    } cases[] = {
        {dir.file("plain"), 0}, {fifo, ENXIO}, {"/dev/zero", ENXIO}, {dir.path(), ENXIO}, {dir.file("missing"), ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        errno = 0;
        FILE* stream = pkFopenRegular(c.name.c_str());
        if (c.error != 0) {
            EXPECT_EQ(stream, nullptr);
            EXPECT_EQ(errno, c.error);
            continue;
        }
        ASSERT_NE(stream, nullptr);
        char line[16] = {0};
        EXPECT_NE(fgets(line, sizeof line, stream), nullptr);
        EXPECT_STREQ(line, "text\n");
        EXPECT_NE(fcntl(fileno(stream), F_GETFD) & FD_CLOEXEC, 0);
        EXPECT_EQ(fcntl(fileno(stream), F_GETFL) & O_NONBLOCK, 0);
        fclose(stream);
    }
    EXPECT_FALSE(watch.waited());
}

// Folders the system creates are never writable by group or others, whatever the umask: in a
// world-writable log folder anybody could put a FIFO in place of the activity log.
TEST(PlatformFiles, CreatedFoldersAreNeverGroupOrWorldWritable) {
    ScratchDir dir;
    const mode_t oldMask = umask(0);
    const int rc = psFileCreateDir(dir.file("logs").c_str(), nullptr);
    umask(oldMask);
    ASSERT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(dir.file("logs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755U);
}

// After taking a lock, a holder checks that its descriptor still designates the file the name
// names: a file removed or replaced while it waited is not the one to act on.
TEST(PlatformFiles, IsNamedFileTellsWhetherTheNameStillDesignatesTheDescriptorsFile) {
    ScratchDir dir;
    const std::string held = dir.write("held", "one");
    const int fd = open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(symlink(held.c_str(), dir.file("link").c_str()), 0);
    dir.write("other", "two");
    const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    struct Case {
        const char* what;
        std::string name;
        bool followLinks;
        int dirFd;
        bool expected;
    };
    const Case cases[] = {
        {"the name itself", held, false, AT_FDCWD, true},
        {"relative to its folder", "held", false, folder, true},
        {"another file", dir.file("other"), false, AT_FDCWD, false},
        {"a link to it, not followed", dir.file("link"), false, AT_FDCWD, false},
        {"a link to it, followed", dir.file("link"), true, AT_FDCWD, true},
        {"a missing name", dir.file("missing"), false, AT_FDCWD, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pkIsNamedFile(fd, c.name.c_str(), c.followLinks, c.dirFd), c.expected);
    }
    // Replaced under its name, then removed: the descriptor's file is no longer named.
    ASSERT_EQ(rename(dir.file("other").c_str(), held.c_str()), 0);
    EXPECT_FALSE(pkIsNamedFile(fd, held.c_str()));
    ASSERT_EQ(unlink(held.c_str()), 0);
    EXPECT_FALSE(pkIsNamedFile(fd, held.c_str()));
    close(folder);
    close(fd);
}

namespace {

// Closes what an open handed out; true when it handed out something.
bool handedOut(int fd) {
    if (fd < 0) return false;
    close(fd);
    return true;
}
bool handedOut(FILE* stream) {
    if (stream == nullptr) return false;
    fclose(stream);
    return true;
}

// What another user may put where a file of the system's belongs (a FIFO, a device node, a link
// to either) is only looked at, never opened, by every open of the file kit: opening a device
// can act (a watchdog arms, a tape rewinds) and a FIFO can hold the open. Each open refuses it
// (ENXIO; ELOOP for a link where links are not followed).
TEST(PlatformFiles, EveryOpenOfTheKitLooksFirstAndNeverOpensAFifoOrADevice) {
    ScratchDir dir;
    std::vector<PlantedNode> planted;
    const std::string why = plantNodes(dir.path(), &planted);
    if (!why.empty()) GTEST_SKIP() << why;
    // An open that waits on the FIFO is let through after a while, and then fails the test.
    FifoWatch watch(dir.file("fifo"), std::chrono::seconds(10));
    const int dirFd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirFd, 0);
    struct Case {
        const char* what;
        bool noFollow;  // a link at the name is refused as such
        std::function<bool(const std::string& path, const std::string& name)> opens;
    };
    const Case cases[] = {
        {"pkOpenRegular to read", false, [](const std::string& path, const std::string&) {
             return handedOut(pkOpenRegular(path.c_str(), O_RDONLY, 0));
         }},
        {"pkOpenRegular to append or make", false, [](const std::string& path, const std::string&) {
             return handedOut(pkOpenRegular(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600));
         }},
        {"pkOpenRegular to cut", false, [](const std::string& path, const std::string&) {
             return handedOut(pkOpenRegular(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
         }},
        {"pkOpenRegularAt in a folder, no link followed", true, [&](const std::string&, const std::string& name) {
             return handedOut(pkOpenRegularAt(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW, 0));
         }},
        {"pkFopenRegular", false, [](const std::string& path, const std::string&) {
             return handedOut(pkFopenRegular(path.c_str()));
         }},
        {"pkFopen to read", false, [](const std::string& path, const std::string&) {
             return handedOut(pkFopen(path.c_str(), "r"));
         }},
        {"pkFopen to write", false, [](const std::string& path, const std::string&) {
             return handedOut(pkFopen(path.c_str(), "w"));
         }},
        {"pkOpenAndLock", false, [](const std::string& path, const std::string&) {
             return handedOut(pkOpenAndLock(path.c_str(), O_RDWR));
         }},
        {"psFileOpen", false, [](const std::string& path, const std::string&) {
             return handedOut(psFileOpen(path.c_str(), O_RDONLY, 0, 0, 0, 0, nullptr));
         }},
        {"psOpen of an existing file", false, [](const std::string& path, const std::string&) {
             return handedOut(psOpen(path.c_str(), 0));
         }},
    };
    for (const PlantedNode& node : planted) {
        const std::string name = node.path.substr(dir.path().size() + 1);
        const bool link = name.compare(0, 3, "to-") == 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + node.what);
            OpenWatch opens(node.node);
            ASSERT_TRUE(opens.ready());
            errno = 0;
            EXPECT_FALSE(c.opens(node.path, name));
            EXPECT_EQ(errno, link && c.noFollow ? ELOOP : ENXIO);
            EXPECT_FALSE(opens.opened()) << "opened";
        }
    }
    close(dirFd);
    EXPECT_FALSE(watch.waited());
}

// The name the open hook swaps, once, for a link to gSwapTarget (through a second name renamed
// over it), between the look and the open.
std::string gSwapName;
void swapForLink(const char* name) {
    if (name == nullptr || gSwapName.empty() || gSwapName != name) return;
    const std::string second = gSwapName + ".swap";
    if (symlink(gSwapTarget.c_str(), second.c_str()) == 0) (void)rename(second.c_str(), gSwapName.c_str());
    gSwapName.clear();
}

// Where /proc is not mounted (a minimal container), the open after the look goes by the name
// again. A name swapped between the two for a link to a FIFO or to a device is refused as not a
// regular file (ENXIO, which the callers tell naming the file), and the link is not followed:
// what it names is never opened (opening a device can act). Run in a child process in a mount
// namespace of its own without /proc.
TEST(PlatformFiles, WithoutProcANameSwappedForALinkAfterTheLookIsRefusedUnfollowed) {
    ScratchDir dir;
    std::vector<PlantedNode> planted;
    const std::string why = plantNodes(dir.path(), &planted);
    if (!why.empty()) GTEST_SKIP() << why;
    const std::string file = dir.file("prefs");
    const struct Case {
        const char* what;
        std::string target;  // what the link swapped in names, and the node watched
        int flags;
    } cases[] = {
        {"a link to a FIFO, opened to read", dir.file("fifo"), O_RDONLY},
        {"a link to a device, opened to read", dir.file("device"), O_RDONLY},
        {"a link to a device, opened to append", dir.file("device"), O_WRONLY | O_APPEND},
    };
    const std::string result = runInChildForText([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("skip: no mount namespace of its own: ") + strerror(errno);
        if (umount2("/proc", MNT_DETACH) != 0 || access("/proc/self/fd", F_OK) == 0)
            return std::string("skip: /proc cannot be unmounted: ") + strerror(errno);
        pkSetOpenLookedHookForTest(swapForLink);
        std::string faults;
        for (const Case& c : cases) {
            (void)unlink(file.c_str());
            std::ofstream(file) << "KYVINSTALLPATH /opt\n";
            gSwapName = file;
            gSwapTarget = c.target;
            OpenWatch opens(c.target);
            if (!opens.ready()) return std::string("skip: no watch on ") + c.target;
            errno = 0;
            const int fd = pkOpenRegular(file.c_str(), c.flags, 0);
            const int error = errno;
            if (!gSwapName.empty()) faults += std::string(c.what) + ": not swapped\n";
            if (handedOut(fd)) faults += std::string(c.what) + ": a descriptor handed out\n";
            else if (error != ENXIO) faults += std::string(c.what) + ": " + strerror(error) + "\n";
            if (opens.opened()) faults += std::string(c.what) + ": " + c.target + " opened\n";
        }
        pkSetOpenLookedHookForTest(nullptr);
        return faults;
    });
    if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result, "");
}

}  // namespace
