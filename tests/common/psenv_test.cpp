// Tests of installation paths, disk space, directory creation, terminal input without
// echo, environment lookups and the errno translation table.
#include "common/unx/psenv.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "common/ut/rc.h"
#include "common/ut/trace.h"
#include "testutil/ptychild.h"
#include "testutil/scratchdir.h"
#include "testutil/tracecapture.h"

namespace {

// The variables that the path lookups read. PathEnvironment saves and clears every one of them, so
// each case starts with none set.
const char* const kPathVariables[] = {"KYVI_DIR", "KYVI_LOG", "KYVI_CONFIG", "QRTI_DIR", "QRTI_LOG", "QRTI_CONFIG"};

// Sets the six path variables for one test and restores them afterwards.
class PathEnvironment {
public:
    // Records for each variable whether it was set and its value, then unsets it. A variable that
    // was set but empty is saved as set with an empty string, which keeps it distinct from one
    // that was unset.
    PathEnvironment() {
        for (const char* name : kPathVariables) {
            const char* value = getenv(name);
            saved_[name] = value != nullptr ? std::make_pair(true, std::string(value)) : std::make_pair(false, std::string());
            unsetenv(name);
        }
    }
    // Puts every variable back as it was, either restoring the saved value or unsetting it. This
    // keeps one case's settings from reaching the next case or later tests.
    ~PathEnvironment() {
        for (const auto& entry : saved_) {
            if (entry.second.first) setenv(entry.first.c_str(), entry.second.second.c_str(), 1);
            else unsetenv(entry.first.c_str());
        }
    }
    // A null value unsets the variable. This is how the nullptr fields of a PathCase mean "not
    // set" rather than "set to empty".
    void set(const char* name, const char* value) {
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }

private:
    // Maps each variable name to a pair of whether it was set and the value it had.
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

// The shared signature that lets one table hold every lookup. agentDir adapts psGetAgentDir, which
// takes a third argument, by passing 0 for it.
typedef int (*PathFn)(char*, size_t);
int agentDir(char* buf, size_t size) { return psGetAgentDir(buf, size, 0); }

// One table row: a value for each of the six variables (null for unset), the lookup to call, the
// size passed to it and the expected outcome.
struct PathCase {
    const char* name;
    const char* kyviDir;
    const char* kyviLog;
    const char* kyviConfig;
    const char* qrtiDir;
    const char* qrtiLog;
    const char* qrtiConfig;
    PathFn lookup;
    // Passed to the lookup as its buffer size. It can be smaller than the real buffer so that the
    // short-buffer check can be reached.
    size_t size;
    int expectedRc;
    const char* expected;  // checked when expectedRc is 0
};

// The cases show that size bounds the characters of the result, not counting the terminator.
// "/x/y/" has five characters and passes with size 5 but fails with 4. "/d/kyvqrt.cfg" has
// thirteen and fails with 12. Directory values gain a trailing slash unless it is already there,
// and an empty KYVI_DIR counts as unset. A set config variable is used exactly as given.
// psGetVORNAPILog falls back to KYVI_DIR when QRTI_LOG is unset.
TEST(InstallPaths, VariablesAndDefaults) {
    const PathCase cases[] = {
        {"dir without slash", "/x/y", nullptr, nullptr, nullptr, nullptr, nullptr, agentDir, 100, 0, "/x/y/"},
        {"dir with slash", "/x/y/", nullptr, nullptr, nullptr, nullptr, nullptr, agentDir, 100, 0, "/x/y/"},
        {"dir default", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, agentDir, 100, 0,
         "/opt/selkar/vkr/client/kyvora/bin/"},
        {"dir empty counts as unset", "", nullptr, nullptr, nullptr, nullptr, nullptr, agentDir, 100, 0,
         "/opt/selkar/vkr/client/kyvora/bin/"},
        {"dir exactly fits", "/x/y", nullptr, nullptr, nullptr, nullptr, nullptr, agentDir, 5, 0, "/x/y/"},
        {"dir one short", "/x/y", nullptr, nullptr, nullptr, nullptr, nullptr, agentDir, 4, RC_PATH_BUFFER_SHORT, ""},
        {"log set", "/d", "/logs", nullptr, nullptr, nullptr, nullptr, psGetAgentLog, 100, 0, "/logs/"},
        {"log falls back to dir", "/d", nullptr, nullptr, nullptr, nullptr, nullptr, psGetAgentLog, 100, 0, "/d/"},
        {"log short", nullptr, "/logs", nullptr, nullptr, nullptr, nullptr, psGetAgentLog, 5, RC_PATH_BUFFER_SHORT, ""},
        {"config from dir", "/d", nullptr, nullptr, nullptr, nullptr, nullptr, psGetAgentConfig, 100, 0,
         "/d/kyvqrt.cfg"},
        {"config unchanged", "/d", nullptr, "my.cfg", nullptr, nullptr, nullptr, psGetAgentConfig, 100, 0, "my.cfg"},
        {"config short", "/d", nullptr, nullptr, nullptr, nullptr, nullptr, psGetAgentConfig, 12,
         RC_PATH_BUFFER_SHORT, ""},
        {"api dir default has no slash", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, psGetVORNAPIDir, 100, 0,
         "/opt/selkar/vkr/client/api/bin"},
        {"api dir set", nullptr, nullptr, nullptr, "/q", nullptr, nullptr, psGetVORNAPIDir, 100, 0, "/q/"},
        {"api dir short", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, psGetVORNAPIDir, 29,
         RC_PATH_BUFFER_SHORT, ""},
        {"api log set", nullptr, nullptr, nullptr, nullptr, "/l", nullptr, psGetVORNAPILog, 100, 0, "/l/"},
        {"api log falls back to dir", "/d/", nullptr, nullptr, nullptr, nullptr, nullptr, psGetVORNAPILog, 100, 0,
         "/d/"},
        {"api config from dir", "/d", nullptr, nullptr, nullptr, nullptr, nullptr, psGetVORNAPIConfig, 100, 0,
         "/d/qrt.opt"},
        {"api config unchanged", "/d", nullptr, nullptr, nullptr, nullptr, "/etc/q.opt", psGetVORNAPIConfig, 100, 0,
         "/etc/q.opt"},
        {"api config short", "/d", nullptr, nullptr, nullptr, nullptr, "/etc/q.opt", psGetVORNAPIConfig, 9,
         RC_PATH_BUFFER_SHORT, ""},
    };
    for (const PathCase& c : cases) {
        // A fresh PathEnvironment for each case clears all six variables and restores them at the
        // end of the iteration, so the case fields alone decide what the lookup sees.
        PathEnvironment env;
        env.set("KYVI_DIR", c.kyviDir);
        env.set("KYVI_LOG", c.kyviLog);
        env.set("KYVI_CONFIG", c.kyviConfig);
        env.set("QRTI_DIR", c.qrtiDir);
        env.set("QRTI_LOG", c.qrtiLog);
        env.set("QRTI_CONFIG", c.qrtiConfig);
        // The buffer has 101 bytes, so a lookup given size 100 still has room for its terminator.
        // Filling it with 'z' means a missing terminator shows up as a failed string comparison.
        char buf[101];
        memset(buf, 'z', sizeof buf);
        EXPECT_EQ(c.lookup(buf, c.size), c.expectedRc) << c.name;
        // The buffer's contents are checked only on success, because the short-buffer cases
        // require nothing of them.
        if (c.expectedRc == 0) {
            EXPECT_STREQ(buf, c.expected) << c.name;
        }
    }
}

TEST(InstallPaths, ReturnCodesAreTracedUnderGeneral) {
    PathEnvironment env;
    env.set("KYVI_DIR", "/x/y");
    env.set("QRTI_CONFIG", "/etc/q.opt");
    char buf[101];
    // The first take discards anything already captured, so the later take holds only the two
    // lines these calls trace under GENERAL.
    TraceCapture trace("GENERAL");
    trace.take();
    EXPECT_EQ(psGetAgentDir(buf, 100, 0), 0);
    EXPECT_EQ(psGetVORNAPIConfig(buf, 4), RC_PATH_BUFFER_SHORT);
    EXPECT_EQ(trace.take(), "psGetAgentDir(): rc = 0\npsGetVORNAPIConfig(): rc = 1702\n");
}

TEST(DiskSpace, AnswersForTheFilesDirectory) {
    // Both outputs start at 7 so that the relative-name case can show it resets them to 0.
    uint64_t freeBytes = 7, totalBytes = 7;
    EXPECT_EQ(psGetDiskSpaceInfo("relative.txt", &freeBytes, &totalBytes), RC_INTERNAL_ERROR);
    EXPECT_EQ(freeBytes, 0U);
    EXPECT_EQ(totalBytes, 0U);
    EXPECT_EQ(psGetDiskSpaceInfo("/nonexistent-kyv/x", &freeBytes, &totalBytes), RC_STATFS_FAILED);
    // The answer is for the file's directory, so /tmp/x need not exist. The total must be nonzero,
    // and the free space can never exceed it.
    EXPECT_EQ(psGetDiskSpaceInfo("/tmp/x", &freeBytes, &totalBytes), 0);
    EXPECT_GT(totalBytes, 0U);
    EXPECT_LE(freeBytes, totalBytes);
    uint64_t size = 0;
    // psGetDiskSize must give the same total as psGetDiskSpaceInfo did for a file in the same
    // directory.
    EXPECT_EQ(psGetDiskSize("/tmp/whatever", &size), 0);
    EXPECT_EQ(size, totalBytes);
    uint64_t onlyFree = 0;
    EXPECT_EQ(psGetFreeDiskBytes("/tmp/whatever", &onlyFree), 0);
    EXPECT_GT(onlyFree, 0U);
}

TEST(CreateDirectory, CreatesParentsButNotTheFile) {
    ScratchDir dir;
    // The umask is cleared so that the 0755 checked below is the mode psCreateDirectory asks for,
    // not one narrowed by the process mask. It is restored right after the call.
    mode_t oldMask = umask(0);
    std::string name = dir.file("a/b/c.txt");
    EXPECT_EQ(psCreateDirectory(name.c_str()), 0);
    umask(oldMask);
    struct stat st;
    ASSERT_EQ(stat(dir.file("a/b").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755U);  // never writable by group or others
    // The last part of the path is taken as a file name, and only the directories above it are
    // made.
    EXPECT_NE(stat(name.c_str(), &st), 0);
    EXPECT_EQ(psCreateDirectory(name.c_str()), 0);  // all present already
}

struct CreateDirCase {
    const char* name;
    std::string path;
    int expectedRc;
};

TEST(CreateDirectory, Failures) {
    ScratchDir dir;
    dir.write("file", "x");
    // "too long" puts 1025 characters in the directory part, one leading slash plus 1024 letters,
    // which is over the 1024 limit the trace names as DS_PATH_MAX. The file in the way makes mkdir
    // fail on the part below it.
    const CreateDirCase cases[] = {
        {"relative", "a/b", RC_NOT_ABSOLUTE},
        {"a file in the way", dir.file("file/b/c.txt"), RC_MKDIR_FAILED},
        {"too long", "/" + std::string(1024, 'd') + "/f", RC_DIR_PATH_TOO_LONG},
    };
    for (const CreateDirCase& c : cases) EXPECT_EQ(psCreateDirectory(c.path.c_str()), c.expectedRc) << c.name;
    // A null name is refused as not absolute rather than being read.
    EXPECT_EQ(psCreateDirectory(nullptr), RC_NOT_ABSOLUTE);
    // 1023 characters after the leading "/" pass the length check.
    std::string longest = "/" + std::string(1023, 'e') + "/f";
    // Only the kind of failure is checked here: the call may still fail for another reason, as
    // long as it is not the length check.
    EXPECT_NE(psCreateDirectory(longest.c_str()), RC_DIR_PATH_TOO_LONG);
}

TEST(CreateDirectory, EachStepAndFailureIsTracedUnderFileops) {
    ScratchDir dir;
    dir.write("file", "x");
    const std::string made = dir.file("a/b.txt");
    const std::string blocked = dir.file("file/b/c.txt");
    const std::string tooLong = "/" + std::string(1024, 'd') + "/f";
    TraceCapture trace("FILEOPS");
    trace.take();
    EXPECT_EQ(psCreateDirectory(made.c_str()), 0);
    EXPECT_EQ(psCreateDirectory(blocked.c_str()), RC_MKDIR_FAILED);
    EXPECT_EQ(psCreateDirectory("a/b"), RC_NOT_ABSOLUTE);
    EXPECT_EQ(psCreateDirectory(tooLong.c_str()), RC_DIR_PATH_TOO_LONG);
    // Only "a" is reported as created, since that is the one directory the path needs. The
    // blocking file is named, the relative name is reported as invalid, and the long path is
    // reported without its "/f" followed by the limit.
    EXPECT_EQ(trace.take(),
              "Creating directory: " + dir.file("a") + "\n" + "The file: " + dir.file("file") +
                  " already exists but is not a directory.\n" + "Invalid full path name: a/b\n" +
                  "The directory path: /" + std::string(1024, 'd') + " is too long.\n   DS_PATH_MAX=1024\n");
}

TEST(PathFacts, IsAFileAndAbsolute) {
    ScratchDir dir;
    std::string file = dir.write("f", "x");
    // flag starts at 7 so each call is seen to write it. A directory and a missing name both give
    // 0 while the call still returns 0, so a missing path is no error.
    int flag = 7;
    EXPECT_EQ(psIsAFile(file.c_str(), &flag), 0);
    EXPECT_EQ(flag, 1);
    EXPECT_EQ(psIsAFile(dir.path().c_str(), &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(psIsAFile(dir.file("missing").c_str(), &flag), 0);
    EXPECT_EQ(flag, 0);
    EXPECT_TRUE(psIsAbsolutePathName("/a"));
    EXPECT_FALSE(psIsAbsolutePathName("a"));
    EXPECT_FALSE(psIsAbsolutePathName(""));
    EXPECT_FALSE(psIsAbsolutePathName(nullptr));
}

// A pseudo terminal: the test types on the master side, the code reads the slave side.
class PseudoTerminal {
public:
    // Opens the master, grants and unlocks it, then opens the slave by name. If any step fails,
    // slave_ stays -1, which the tests check before use. O_NOCTTY keeps the terminal from becoming
    // this process's controlling terminal.
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
    ~PseudoTerminal() {
        if (slave_ >= 0) close(slave_);
        if (master_ >= 0) close(master_);
    }
    int master() const { return master_; }
    int slave() const { return slave_; }
    // Reads the slave's local modes. The result is also false when tcgetattr fails.
    bool echoOn() const {
        struct termios settings;
        return tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

TEST(ReadPassword, ReadsWithoutEchoKeepsMaxCharactersAndUpperCases) {
    PseudoTerminal pty;
    ASSERT_GE(pty.slave(), 0);
    ASSERT_TRUE(pty.echoOn());
    char buf[9];
    std::atomic<int> length{-2};
    // The reader blocks in readPasswordFrom with a maximum of 8 and upper-casing set by the final
    // 1. length stays -2 until the call returns.
    std::thread reader([&] { length = readPasswordFrom(pty.slave(), buf, 8, 1); });
    // Waits up to 400 × 5 ms = 2 s for echo to go off. Typing starts only after the code has
    // changed the settings, since input typed earlier would be echoed.
    for (int pollIdx = 0; pollIdx < 400 && pty.echoOn(); ++pollIdx)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_FALSE(pty.echoOn());
    // Nine letters and a newline: only the first 8 are kept, so buf, nine bytes long, ends up
    // holding "ABCDEFGH" and its terminator.
    ASSERT_EQ(write(pty.master(), "abcdefghi\n", 10), 10);
    reader.join();
    EXPECT_EQ(length.load(), 8);
    EXPECT_STREQ(buf, "ABCDEFGH");
    EXPECT_TRUE(pty.echoOn());  // settings restored
    // Nothing was echoed back to the typist.
    fcntl(pty.master(), F_SETFL, O_NONBLOCK);
    char echoed[64];
    ssize_t n = read(pty.master(), echoed, sizeof echoed);
    std::string seen = n > 0 ? std::string(echoed, static_cast<size_t>(n)) : "";
    EXPECT_EQ(seen.find("abc"), std::string::npos) << seen;
}

TEST(ReadPassword, LowerCaseKeptAndNotATerminalFails) {
    PseudoTerminal pty;
    ASSERT_GE(pty.slave(), 0);
    char buf[17];
    // Here the roles swap: the main thread reads while the helper types once echo is off. With 0
    // as the last argument the case is kept, and the newline is not counted in the length of 6.
    std::thread reader([&] {
        for (int pollIdx = 0; pollIdx < 400 && pty.echoOn(); ++pollIdx)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (write(pty.master(), "Secret\n", 7) != 7) ADD_FAILURE();
    });
    EXPECT_EQ(readPasswordFrom(pty.slave(), buf, 16, 0), 6);
    reader.join();
    EXPECT_STREQ(buf, "Secret");
    int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    // /dev/null is no terminal, so its settings cannot be changed and the read fails with -1.
    EXPECT_EQ(readPasswordFrom(devNull, buf, 16, 0), -1);
    close(devNull);
}

TEST(Terminal, ScreenSizeWithRedirectedOutput) {
    ScratchDir dir;
    int file = open(dir.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    // Buffered output is flushed first so that it goes to the real stdout rather than into the
    // file. stdout is restored before the checks so any failure messages reach the console.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(file, STDOUT_FILENO);
    int rows = 0, columns = 0;
    psGetScreenSize(&rows, &columns);
    bool redirected = psIsStdoutRedirected();
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(file);
    EXPECT_TRUE(redirected);
    // With output going to a file, the size reported is 23 rows by 1024 columns rather than a
    // terminal's.
    EXPECT_EQ(rows, 23);
    EXPECT_EQ(columns, 1024);
    // A null rows pointer is tolerated.
    psGetScreenSize(nullptr, &columns);  // nothing happens
}

// Counts the SIGINTs the child receives. It is a global because the handler is a captureless
// lambda that can reach nothing else.
std::atomic<int> gClearInterrupted{0};

// The screen clear writes what "tput clear" writes for TERM, from the terminal's description,
// and starts no program (one would hold the terminal): a tput on the search path that would
// show itself and bring an interrupt is not run. Without a description nothing is written.
TEST(Terminal, ClearScreenWritesTheTerminalsSequenceWithoutAProgram) {
    ScratchDir dir;
    const std::string interrupting = dir.path() + "/interrupting";
    ASSERT_EQ(mkdir(interrupting.c_str(), 0700), 0);
    // If run, this tput would print a marker and send SIGINT to its whole process group. Either
    // effect would show in the screen text or the interrupt count.
    const std::string tput = dir.write("interrupting/tput", "#!/bin/sh\nprintf 'CLEARED(%s)' \"$1\"\nkill -INT 0\n");
    ASSERT_EQ(chmod(tput.c_str(), 0700), 0);
    struct Case {
        const char* name;
        const char* term;  // null: TERM unset
        std::string path;  // in front of the search path
        const char* shown;
        int status;
    };
    const Case cases[] = {
        {"xterm", "xterm", "", "\033[H\033[2J\033[3J", 0},
        {"ansi", "ansi", "", "\033[H\033[J", 0},
        {"a tput on the path", "xterm", interrupting, "\033[H\033[2J\033[3J", 0},
        {"a terminal without a description", "kyv-no-such-terminal", "", "", -1},
        {"no TERM", nullptr, "", "", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case runs in a child on its own pseudo terminal. TERM, PATH and the SIGINT handler
        // therefore change only in that child, and session.screen() holds everything the child
        // wrote.
        PtyChild session;
        ASSERT_TRUE(session.start([&] {
            if (c.term != nullptr) setenv("TERM", c.term, 1);
            else unsetenv("TERM");
            const char* path = getenv("PATH");
            // The fake directory goes in front of PATH so that its tput would be found first. A
            // fallback path is used when PATH is unset.
            if (!c.path.empty()) setenv("PATH", (c.path + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
            struct sigaction counting = {};
            counting.sa_handler = [](int) { gClearInterrupted++; };
            sigemptyset(&counting.sa_mask);
            sigaction(SIGINT, &counting, nullptr);
            const int status = psClearScrn();
            // Printed after the sequence, so one string carries the bytes written, the status and
            // the interrupt count for the comparison below.
            printf("|STATUS %d INTERRUPTS %d\n", status, gClearInterrupted.load());
            return 0;
        }));
        EXPECT_EQ(session.finish(), 0);
        EXPECT_EQ(session.screen(), std::string(c.shown) + "|STATUS " + std::to_string(c.status) + " INTERRUPTS 0\n");
    }
}

TEST(Environment, GetEnvVariableNeedsRoomForTheTerminator) {
    setenv("KYV_TEST_FOUR", "abcd", 1);
    setenv("KYV_TEST_THREE", "abc", 1);
    char buf[8] = "junk";
    // size includes the terminator. The four-character value does not fit in 4, so the call
    // returns 0 with buf emptied, while the three-character one fits and returns 1.
    EXPECT_EQ(psGetEnvVariable("KYV_TEST_FOUR", buf, 4), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(psGetEnvVariable("KYV_TEST_THREE", buf, 4), 1);
    EXPECT_STREQ(buf, "abc");
    strcpy(buf, "keep");
    // An empty name and a size of 0 both return 0 and leave buf as it was. An unset name returns 0
    // and empties buf.
    EXPECT_EQ(psGetEnvVariable("", buf, 4), 0);
    EXPECT_EQ(psGetEnvVariable("KYV_TEST_THREE", buf, 0), 0);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(psGetEnvVariable("KYV_TEST_UNSET_NAME", buf, 8), 0);
    EXPECT_STREQ(buf, "");
    unsetenv("KYV_TEST_FOUR");
    unsetenv("KYV_TEST_THREE");
}

TEST(Environment, RepositoryNames) {
    char buf[16];
    // The repository calls return fixed values whatever they are given; the second argument here
    // has no effect on the name.
    psNlsGetReposName(buf, "ignored");
    EXPECT_STREQ(buf, "wyqk.cat");
    psNlsGetDefaultReposName(buf);
    EXPECT_STREQ(buf, "AMENG");
    EXPECT_EQ(psNlsIsValidReposName("anything"), 1);
    EXPECT_EQ(psIsLangCfgOptDisplayed(), 0);
}

TEST(TransErrno, WholeTable) {
    const std::map<int, int> listed = {
        {0, 0},     {1, RC_ACCESS_DENIED},  {2, RC_NOT_FOUND},  {5, RC_IO_ERROR},   {7, RC_NO_MEMORY},   {11, RC_TRY_AGAIN},  {12, RC_NO_MEMORY},
        {13, RC_ACCESS_DENIED},  {17, RC_EXISTS}, {19, RC_NOT_FOUND}, {20, RC_ACCESS_DENIED},  {21, RC_ACCESS_DENIED},  {23, RC_IO_ERROR},  {24, RC_IO_ERROR},
        {26, RC_TEXT_BUSY},  {27, RC_FILE_TOO_BIG}, {28, RC_DISK_FULL}, {30, RC_READ_ONLY_FS},  {36, RC_NAME_TOO_LONG},  {39, RC_IO_ERROR},  {40, RC_SYMLINK_LOOP},
        {45, RC_ACCESS_DENIED},  {66, RC_REMOTE}, {110, RC_ACCESS_DENIED}, {112, RC_IO_ERROR}, {113, RC_IO_ERROR}, {116, RC_STALE_HANDLE},
    };
    // Checks every value from -1 to 200 for "open". The listed Linux errno values, such as 2
    // (ENOENT), 13 (EACCES) and 28 (ENOSPC), map to their codes, 0 maps to 0, and every other
    // value, -1 included, maps to RC_UNEXPECTED.
    for (int error = -1; error <= 200; ++error) {
        auto row = listed.find(error);
        int expected = row != listed.end() ? row->second : RC_UNEXPECTED;
        EXPECT_EQ(psTransErrno(error, "open"), expected) << error;
    }
}

struct ReadWriteCase {
    int error;
    const char* operation;
    int expected;
};

TEST(TransErrno, ReadAndWriteSpecials) {
    // Some mappings depend on the operation. 9 (EBADF) and 29 (ESPIPE) get their own codes only
    // for read and are unexpected for open, and 103 gets one for write. 28 is the same for write
    // and open.
    const ReadWriteCase cases[] = {
        {2, "write", RC_NOT_FOUND}, {9, "read", RC_NOT_FOUND},  {29, "read", RC_SEEK_PIPE}, {103, "write", RC_CONN_ABORTED},
        {9, "open", RC_UNEXPECTED},  {29, "open", RC_UNEXPECTED}, {28, "write", RC_DISK_FULL}, {28, "open", RC_DISK_FULL},
    };
    for (const ReadWriteCase& c : cases) EXPECT_EQ(psTransErrno(c.error, c.operation), c.expected) << c.error << c.operation;
}

TEST(TransErrno, RemapsUnexpectedCodes) {
    EXPECT_EQ(TransErrno(75, "x"), RC_VALUE_OVERFLOW);
    EXPECT_EQ(TransErrno(200, "x"), RC_UNEXPECTED);
    EXPECT_EQ(TransErrno(28, "x"), RC_DISK_FULL);
    // After this flag is set, both 200 and 75 come back as RC_ACCESS_DENIED, while a listed code
    // such as 2 keeps its mapping.
    ASSERT_EQ(trProcTestFlags("CONTINUEWITHUNKNOWNRC:200"), 0);
    EXPECT_EQ(TransErrno(200, "x"), RC_ACCESS_DENIED);
    EXPECT_EQ(TransErrno(75, "x"), RC_ACCESS_DENIED);
    EXPECT_EQ(TransErrno(2, "x"), RC_NOT_FOUND);
    // Resetting the record to its default ends the remapping, so later tests see the plain table.
    TEST_CONTINUEWITHUNKNOWNRC = TrTestRec{};
}

}  // namespace

namespace {

TEST(TransErrno, DiagnosticsAndRemapsAreTraced) {
    // The capture takes both categories, since TransErrno traces under one and the disk call under
    // the other. The first take clears earlier output.
    TraceCapture trace("FILEOPS GENERAL");
    trace.take();
    EXPECT_EQ(TransErrno(200, "open"), RC_UNEXPECTED);
    EXPECT_EQ(TransErrno(75, "open"), RC_VALUE_OVERFLOW);
    ASSERT_EQ(trProcTestFlags("CONTINUEWITHUNKNOWNRC:75"), 0);
    EXPECT_EQ(TransErrno(75, "open"), RC_ACCESS_DENIED);
    EXPECT_EQ(TransErrno(200, "open"), RC_ACCESS_DENIED);
    TEST_CONTINUEWITHUNKNOWNRC = TrTestRec{};
    uint64_t freeBytes = 1;
    EXPECT_EQ(psGetFreeDiskBytes("nodelimiter", &freeBytes), RC_INTERNAL_ERROR);
    // In order: 200 traces one line, and with the flag set a second line for its remap. 75 traces
    // three lines on every call, and its final remap line differs once the flag is set. A name
    // with no slash makes psGetFreeDiskBytes trace the name and the delimiter it looked for.
    EXPECT_EQ(trace.take(),
              "TransErrno: Larger than errno in open, errno = 200\n"
              "TransErrno: Unexpected error from open, errno = 75\n"
              "TransErrno: Received error from open, errno = 75, rc = 131\n"
              "TransErrno(): Remapped specific error code = 75 from RC 131 to RC 434\n"
              "TransErrno: Unexpected error from open, errno = 75\n"
              "TransErrno: Received error from open, errno = 75, rc = 131\n"
              "TransErrno(): Remapped specific error code = 75 from RC 131 to RC 106\n"
              "TransErrno: Larger than errno in open, errno = 200\n"
              "TransErrno(): Remapped RC 131 to RC 106 (unknown error code = 200)\n"
              "Internal error. Unable to locate a directory delimiter in the fully qualified file name.\n"
              "  fileName     : nodelimiter\n  DIR_DELIMITER: /\n");
}

TEST(Terminal, ReadingFromANonTerminalIsTracedAndRefused) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    TraceCapture trace("FILEOPS");
    trace.take();
    char buf[8];
    // A pipe is no terminal, so reading its settings fails. The call returns -1 and traces that it
    // could not obtain the console's state.
    EXPECT_EQ(readPasswordFrom(fds[0], buf, 7, 0), -1);
    EXPECT_EQ(trace.take(), "Unable to obtain the current state of the console.\n");
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

namespace {

// A program holding a password writes no core file and cannot be read by other processes of
// its user: after psNoCoreFile the core size limit is 0 (soft and hard) and the process is
// not dumpable. Run in a child, which reports what it found in its exit status.
TEST(NoCoreFile, CoreLimitZeroAndNotDumpable) {
    // A forked child is used because the limits and the dumpable flag change for the whole
    // process, and an unprivileged process cannot raise a lowered hard limit again. Exit codes 1
    // to 3 tell which check failed.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (psNoCoreFile() != 0) _exit(1);
        struct rlimit limit {};
        if (getrlimit(RLIMIT_CORE, &limit) != 0 || limit.rlim_cur != 0 || limit.rlim_max != 0) _exit(2);
        if (prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) _exit(3);
        _exit(0);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A child that crashed instead of exiting fails here, before its exit code is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
