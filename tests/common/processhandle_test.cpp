// Tests of the handle on a process that is no child of this one: it signals the process only while
// every user id of it is still the user's it was held for, and it tells how the process ended,
// while its parent has not taken its end and, where the kernel keeps it, after.
#include "common/unx/heldprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/unx/capabilities.h"
#include "testutil/kernelends.h"
#include "testutil/procinfo.h"
#include "testutil/unprivileged.h"

namespace {

// In a child made by fork, as root: takes the user ids given (the file-system one last, through
// CAP_SETUID kept for it); false when that fails. Only system calls.
bool takeIds(uid_t real, uid_t effective, uid_t saved, uid_t fileSystem) {
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresuid(real, effective, saved) != 0) return false;
    if (fileSystem == effective) return true;
    CapabilityCall call;
    if (call.get() != 0) return false;
    call.words[0].effective = 1u << CAP_SETUID;
    if (call.set() != 0) return false;
    (void)setfsuid(fileSystem);
    return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == fileSystem;
}

// A process that is no child's of the handle's user any more is not signalled through the handle:
// where its real, effective, saved or file-system user id is another user's (a program set-user-id
// to another user that it ran gives it that user's effective and saved ids), kill sends nothing,
// names that user and leaves the process running; where all are the user's, it is killed.
TEST(ProcessHandle, SignalsAProcessOnlyWhileItIsWhollyTheUsersItWasHeldFor) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a process the ids of two other users needs root";
    const uid_t user = kUnprivilegedId, another = kUnprivilegedId - 1;
    const struct Case {
        const char* what;
        uid_t real, effective, saved, fileSystem;
        ProcessKill kill;
    } cases[] = {
        {"every id the user's", user, user, user, user, ProcessKill::kSent},
        {"a program set-user-id to another user", user, another, another, another, ProcessKill::kOtherUser},
        {"its real id another user's", another, user, user, user, ProcessKill::kOtherUser},
        {"its saved id another user's", user, user, another, user, ProcessKill::kOtherUser},
        {"its file-system id another user's", user, user, user, another, ProcessKill::kOtherUser},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int ready[2];
        ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
        const pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            if (!takeIds(c.real, c.effective, c.saved, c.fileSystem)) _exit(1);
            (void)!write(ready[1], "r", 1);
            for (;;) pause();
        }
        ASSERT_GT(pid, 0);
        close(ready[1]);
        char byte = 0;
        const bool idsTaken = read(ready[0], &byte, 1) == 1;
        close(ready[0]);
        if (!idsTaken) {
            waitpid(pid, nullptr, 0);
            FAIL() << "the process could not take its ids";
        }
        const std::string ids = std::to_string(c.real) + " " + std::to_string(c.effective) + " " +
                                std::to_string(c.saved) + " " + std::to_string(c.fileSystem);
        EXPECT_EQ(statusLineOf(pid, "Uid:"), ids);
        ProcessHandle handle;
        ASSERT_TRUE(handle.open(pid, user));
        EXPECT_EQ(handle.user(), user);
        uid_t named = 0;
        EXPECT_EQ(handle.kill(&named), c.kill);
        int status = 0;
        if (c.kill == ProcessKill::kSent) {
            EXPECT_EQ(waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            EXPECT_EQ(handle.kill(&named), ProcessKill::kGone);
            continue;
        }
        EXPECT_EQ(named, another);
        usleep(20 * 1000);
        EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the process was signalled";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// A process that is no child of this one (a child of a child) ends, killed or by itself: its
// handle shows it running until then, then how it ended while its parent has not taken its end
// (from /proc), and once the parent took it, the same where the kernel keeps it for the handle,
// else that it ended without how.
TEST(ProcessHandle, TellsHowAProcessThatIsNoChildEnded) {
    if (!pkProcessHandlesGiven()) GTEST_SKIP() << "the kernel gives no process handles";
    const struct Case {
        const char* what;
        bool killed;  // killed through the handle, else it ends with status 3
    } cases[] = {
        {"killed", true},
        {"ended by itself", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The grandchild ends once its gate closes; its parent takes its end once the reap gate
        // closes, and then waits to be killed.
        int gate[2], reapGate[2], told[2];
        ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(reapGate, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(told, O_CLOEXEC), 0);
        const pid_t parent = fork();
        if (parent == 0) {
            close(gate[1]);
            close(reapGate[1]);
            close(told[0]);
            const pid_t grandchild = fork();
            if (grandchild == 0) {
                char byte;
                _exit(read(gate[0], &byte, 1) < 0 ? 1 : 3);
            }
            close(gate[0]);
            (void)!write(told[1], &grandchild, sizeof grandchild);
            char byte;
            (void)!read(reapGate[0], &byte, 1);
            waitpid(grandchild, nullptr, 0);
            for (;;) pause();
        }
        ASSERT_GT(parent, 0);
        close(gate[0]);
        close(reapGate[0]);
        close(told[1]);
        pid_t grandchild = 0;
        if (read(told[0], &grandchild, sizeof grandchild) != static_cast<ssize_t>(sizeof grandchild)) grandchild = 0;
        close(told[0]);
        ASSERT_GT(grandchild, 0);
        ProcessHandle handle;
        ASSERT_TRUE(handle.open(grandchild, geteuid()));
        int status = -1;
        EXPECT_EQ(handle.end(&status), ProcessEnd::kRuns);
        if (c.killed) {
            EXPECT_EQ(handle.kill(), ProcessKill::kSent);
        }
        close(gate[1]);
        // Its main thread ends first: the handle shows the end only once every thread has.
        for (int waited = 0; waited < 10000 && !endedAsAWhole(grandchild); ++waited) usleep(1000);
        ASSERT_TRUE(endedAsAWhole(grandchild)) << statFieldsOf(grandchild);
        const auto expectHowItEnded = [&c](int shown) {
            if (c.killed) {
                EXPECT_TRUE(WIFSIGNALED(shown) && WTERMSIG(shown) == SIGKILL) << shown;
            } else {
                EXPECT_TRUE(WIFEXITED(shown) && WEXITSTATUS(shown) == 3) << shown;
            }
        };
        status = -1;
        EXPECT_EQ(handle.end(&status), ProcessEnd::kEnded);
        expectHowItEnded(status);
        EXPECT_EQ(handle.kill(), ProcessKill::kGone);
        // Its parent takes its end: it is gone.
        close(reapGate[1]);
        for (int waited = 0; waited < 10000 && handle.present(); ++waited) usleep(1000);
        EXPECT_FALSE(handle.present());
        status = -1;
        if (kernelKeepsEnds()) {
            EXPECT_EQ(handle.end(&status), ProcessEnd::kEnded);
            expectHowItEnded(status);
        } else {
            EXPECT_EQ(handle.end(&status), ProcessEnd::kEndNotSeen);
        }
        kill(parent, SIGKILL);
        waitpid(parent, nullptr, 0);
    }
}

}  // namespace
