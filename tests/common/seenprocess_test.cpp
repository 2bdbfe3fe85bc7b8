// The tests' way of telling a process by its number and start time (testutil/procinfo.h): the
// suite runs in parallel, and a number whose process ended may go to another process of the run.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>

#include "testutil/numbertaker.h"
#include "testutil/procinfo.h"
#include "testutil/scratchdir.h"

namespace {

// A process seen while it ran, then: still running, ended but not yet reaped, reaped with its
// number free, or reaped with its number taken by another process (one of root's that stands
// stopped, started after it). Only while it is there does it count as there, and only it is
// signalled: the process that took its number is left alone.
TEST(SeenProcess, IsThereAndSignalledOnlyWhileTheProcessItSawIs) {
    enum class Then { kRuns, kEnded, kReaped, kNumberTaken };
    const struct Case {
        const char* what;
        Then then;
        bool exists, gone;
        bool signalled;  // killIfSame sends its signal
    } cases[] = {
        {"it still runs", Then::kRuns, true, false, true},
        {"it ended and is not yet reaped", Then::kEnded, true, true, true},
        {"it was reaped", Then::kReaped, false, true, false},
        {"it was reaped and another process took its number", Then::kNumberTaken, false, true, false},
    };
    std::string skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.then == Then::kNumberTaken && geteuid() != 0) {
            skipped = "giving a process a chosen number needs root";
            continue;
        }
        pid_t child = -1;
        SeenProcess seen;
        std::unique_ptr<NumberTaker> taker;
        // Another process of the parallel run may take the ended child's number first: then a
        // new child.
        for (int attempt = 0; attempt < 20; ++attempt) {
            child = fork();
            if (child == 0) {
                for (;;) pause();
            }
            ASSERT_GT(child, 0);
            seen = SeenProcess::of(child);
            ASSERT_NE(0u, seen.startTime);
            if (c.then == Then::kRuns) break;
            ASSERT_EQ(0, kill(child, SIGKILL));
            siginfo_t ended{};
            ASSERT_EQ(0, waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT));
            if (c.then == Then::kEnded) break;
            ASSERT_EQ(child, waitpid(child, nullptr, 0));
            if (c.then == Then::kReaped) break;
            NumberTaker::As as;
            as.stopped = true;
            as.startedAfter = seen.startTime;
            taker = std::make_unique<NumberTaker>(child, as);
            if (taker->taken() || !taker->takenFirst()) break;
        }
        if (taker != nullptr && !taker->taken()) {
            skipped = "no new process got an ended child's number: " + taker->why();
            continue;
        }
        EXPECT_EQ(c.exists, seen.exists());
        EXPECT_EQ(c.gone, seen.gone());
        EXPECT_EQ(c.signalled, seen.killIfSame(SIGKILL));
        if (c.then == Then::kRuns) {
            int status = 0;
            ASSERT_EQ(child, waitpid(child, &status, 0));
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        }
        if (c.then == Then::kEnded) {
            ASSERT_EQ(child, waitpid(child, nullptr, 0));
        }
        if (taker != nullptr) {
            EXPECT_TRUE(taker->standsStopped());
        }
    }
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// The number and start time that a shell writes of itself and of its child in the background
// are theirs, as /proc shows them while they run.
TEST(SeenProcess, AShellWritesItsOwnAndItsChildsNumberAndStartTime) {
    const ScratchDir scratch;
    const std::string self = scratch.path() + "/self", child = scratch.path() + "/child", go = scratch.path() + "/go";
    const std::string script = shellWritesSeenProcess("$$", self) + "; sleep 1000 & " +
                               shellWritesSeenProcess("$!", child) + "; while [ ! -e '" + go +
                               "' ]; do sleep 0.01; done; kill $!";
    const pid_t shell = fork();
    if (shell == 0) {
        execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(shell, 0);
    for (int waited = 0; waited < 10000 && seenProcessIn(child).pid == 0; ++waited) usleep(1000);
    const SeenProcess writtenSelf = seenProcessIn(self), writtenChild = seenProcessIn(child);
    const SeenProcess shellNow = SeenProcess::of(shell);
    const SeenProcess childNow = SeenProcess::of(writtenChild.pid);
    std::ofstream(go) << "go\n";
    ASSERT_EQ(shell, waitpid(shell, nullptr, 0));
    EXPECT_EQ(shell, writtenSelf.pid);
    EXPECT_EQ(shellNow.startTime, writtenSelf.startTime);
    ASSERT_GT(writtenChild.pid, 0);
    EXPECT_EQ(childNow.startTime, writtenChild.startTime);
    EXPECT_NE(0u, writtenChild.startTime);
}

}  // namespace
