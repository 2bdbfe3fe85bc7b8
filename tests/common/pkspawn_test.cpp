// Tests of child-process start: exit statuses of a failed load, the child's signal state,
// and that a child inherits none of our close-on-exec descriptors.
#include "common/unx/pkspawn.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/unx/pkfile.h"
#include "common/ut/rc.h"
#include "testutil/scratchdir.h"

namespace {

// Starts argv and waits; the child's exit status, or -1.
int spawnAndWait(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = SpawnTask(argv.data());
    if (pid <= 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Sends our standard error to a file while body runs; returns what was written there.
template <typename Body>
std::string stderrOf(const ScratchDir& dir, Body body) {
    std::string name = dir.file("stderr.txt");
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    return ScratchDir::read(name);
}

struct LoadFailureCase {
    const char* name;
    const char* program;  // relative to the scratch folder
    int expectedStatus;
    const char* diagnostic;  // %s: the program's full name
};

TEST(SpawnTask, FailedLoadEndsTheChildWithReasonCode) {
    ScratchDir dir;
    dir.write("not-executable", "#!/bin/sh\nexit 0\n");
    chmod(dir.file("not-executable").c_str(), 0644);
    dir.write("garbage", "\x01\x02\x03 not a program");
    chmod(dir.file("garbage").c_str(), 0755);
    const LoadFailureCase cases[] = {
        {"missing program", "missing", RC_NOT_FOUND, "File '%s' not found by execl().\n"},
        {"no execute permission", "not-executable", RC_ACCESS_DENIED, "Unable to access file '%s'.\n"},
        {"not a program format", "garbage", 115, "Unexpected error invoking program, errno = 8.\n"},
    };
    for (const LoadFailureCase& c : cases) {
        std::string program = dir.file(c.program);
        int status = -2;
        std::string written = stderrOf(dir, [&] { status = spawnAndWait({program}); });
        EXPECT_EQ(status, c.expectedStatus) << c.name;
        char expected[512];
        snprintf(expected, sizeof expected, c.diagnostic, program.c_str());
        EXPECT_EQ(written, expected) << c.name;
    }
}

TEST(SpawnTask, ProgramGetsItsArgumentsAndNoPathSearch) {
    EXPECT_EQ(spawnAndWait({"/bin/sh", "-c", "exit 7"}), 7);
    ScratchDir dir;
    EXPECT_EQ(stderrOf(dir, [] { EXPECT_EQ(spawnAndWait({"sh", "-c", "exit 0"}), RC_NOT_FOUND); }),
              "File 'sh' not found by execl().\n");
}

TEST(SpawnTask, ChildStartsWithDefaultSignalsAndEmptyMask) {
    struct sigaction oldPipe;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t quit, oldMask;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    pthread_sigmask(SIG_BLOCK, &quit, &oldMask);

    int status = spawnAndWait({"/bin/sh", "-c",
                               "grep -Eq '^SigBlk:[[:space:]]*0+$' /proc/self/status && "
                               "grep -Eq '^SigIgn:[[:space:]]*0+$' /proc/self/status"});

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
    EXPECT_EQ(status, 0);
}

TEST(SpawnTask, ChildInheritsNoneOfOurDescriptors) {
    ScratchDir dir;
    dir.write("data", "x");
    int fds[2];
    ASSERT_EQ(psPipe(fds), 0);
    int lockFd = pkOpenAndLock(dir.file("data").c_str(), O_RDWR);
    int openFd = psOpen(dir.file("data").c_str(), 0);
    int layerFd = psFileOpen(dir.file("data").c_str(), O_RDONLY, 0, 0, 0, 0, nullptr);
    FILE* stream = pkFopen(dir.file("data").c_str(), "r");
    ASSERT_NE(stream, nullptr);
    const int ours[] = {fds[0], fds[1], lockFd, openFd, layerFd, fileno(stream)};
    for (int fd : ours) {
        ASSERT_GE(fd, 0);
        std::string probe = "test ! -e /proc/self/fd/" + std::to_string(fd);
        EXPECT_EQ(spawnAndWait({"/bin/sh", "-c", probe}), 0) << "descriptor " << fd;
    }
    // A descriptor meant for the child is handed over by clearing its close-on-exec flag.
    fcntl(fds[1], F_SETFD, 0);
    std::string probe = "test -e /proc/self/fd/" + std::to_string(fds[1]);
    EXPECT_EQ(spawnAndWait({"/bin/sh", "-c", probe}), 0);
    fclose(stream);
    for (int fd : {fds[0], fds[1], lockFd, openFd, layerFd}) close(fd);
}

// SpawnTaskKeeping hands over exactly the listed descriptors, whatever their flags, and closes
// every other one in the child, also one opened without close-on-exec; ours keep their flags.
TEST(SpawnTask, KeepingHandsOverOnlyTheListedDescriptors) {
    ScratchDir dir;
    dir.write("data", "x");
    int kept[2];
    ASSERT_EQ(pipe2(kept, O_CLOEXEC), 0);
    const int leaky = open(dir.file("data").c_str(), O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaky, 0);
    std::string probe = "test -e /proc/self/fd/" + std::to_string(kept[0]) + " && test -e /proc/self/fd/" +
                        std::to_string(kept[1]) + " && test ! -e /proc/self/fd/" + std::to_string(leaky);
    std::vector<std::string> args = {"/bin/sh", "-c", probe};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    pid_t pid = SpawnTaskKeeping(argv.data(), kept, 2);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(fcntl(kept[0], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(fcntl(kept[1], F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    const int negative[] = {kept[0], -1};
    EXPECT_EQ(SpawnTaskKeeping(argv.data(), negative, 2), -1);
    int tooMany[kSpawnMaxKeptFds + 1] = {};
    EXPECT_EQ(SpawnTaskKeeping(argv.data(), tooMany, kSpawnMaxKeptFds + 1), -1);
    for (int fd : {kept[0], kept[1], leaky}) close(fd);
}

}  // namespace
