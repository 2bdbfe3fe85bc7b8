/*
 * Tests the request base class and its query subclass. ProcessRequest runs set-up, details and
 * clean-up and keeps one return code. The cancel flag is either the request's own or an int shared
 * through a pointer. The process-wide interrupt handler cancels whichever request is published in
 * gDBaseEriObjP. The query subclass has a wildcard matcher in two forms: one takes the pattern as
 * an argument, the other reads it from wildcardSpecP. ScriptedEri and SignalledEri script the
 * three steps, and the InterruptHandler fixture saves and restores the four signal actions around
 * each test.
 */
#include "agent/baseeri.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include "testutil/tracecapture.h"
#include "common/ut/rc.h"

namespace {

// A request whose three steps return given codes and count their calls.
class ScriptedEri : public DBaseEri {
public:
    // cancelP goes straight to the base; passing null makes the request use its own flag, as the
    // cancel test shows.
    ScriptedEri(int setupRc, int detailsRc, int cleanupRc, int* cancelP = nullptr)
        : DBaseEri(cancelP), setupRc_(setupRc), detailsRc_(detailsRc), cleanupRc_(cleanupRc) {}
    int SetupEnvironment() override {
        setupCalls++;
        return setupRc_;
    }
    int CleanupEnvironment() override {
        cleanupCalls++;
        return cleanupRc_;
    }
    int ProcessRequestDetails() override {
        detailsCalls++;
        return detailsRc_;
    }
    int setupCalls = 0;
    int detailsCalls = 0;
    int cleanupCalls = 0;

private:
    int setupRc_, detailsRc_, cleanupRc_;
};

TEST(DBaseEri, ProcessRequestKeepsTheFirstFailure) {
    struct Case {
        int setupRc, detailsRc, cleanupRc;
        int expected;
        int detailsCalls, cleanupCalls;
    };
    // The columns are the three step codes, the expected result, and the expected call counts of
    // details and clean-up; set-up runs exactly once in every case.
    const Case cases[] = {
        {0, 0, 0, 0, 1, 1},
        {RC_STORAGE_FAILED, 0, 0, RC_STORAGE_FAILED, 0, 0},  // a failed set-up runs nothing else
        {0, RC_CANCELLED, RC_STORAGE_FAILED, RC_CANCELLED, 1, 1},  // details win over clean-up
        {0, 0, RC_STORAGE_FAILED, RC_STORAGE_FAILED, 1, 1},  // clean-up counts when the details succeeded
    };
    for (const Case& c : cases) {
        ScriptedEri request(c.setupRc, c.detailsRc, c.cleanupRc);
        EXPECT_EQ(request.ProcessRequest(), c.expected);
        EXPECT_EQ(request.setupCalls, 1);
        EXPECT_EQ(request.detailsCalls, c.detailsCalls);
        EXPECT_EQ(request.cleanupCalls, c.cleanupCalls);
    }
}

TEST(DBaseEri, CancelPointerDefaultsToTheOwnFlagAndMayBeShared) {
    ScriptedEri own(0, 0, 0, nullptr);
    EXPECT_EQ(own.GetCancelStatus(), 0);
    EXPECT_EQ(own.SetCancel(), 0);
    EXPECT_EQ(own.GetCancelStatus(), 1);
    EXPECT_EQ(own.ResetCancel(), 0);
    EXPECT_EQ(own.GetCancelStatus(), 0);

    // Both requests point at one int outside themselves, so a cancel set through one is seen by
    // the other.
    int shared = 0;
    ScriptedEri first(0, 0, 0, &shared);
    ScriptedEri second(0, 0, 0, &shared);
    EXPECT_EQ(first.GetCancelPtr(), &shared);
    second.SetCancel();
    EXPECT_EQ(first.GetCancelStatus(), 1);
    EXPECT_EQ(shared, 1);

    // Pointing back at the request's own flag shows 0 without clearing the shared int, which still
    // reads 1 once the pointer is restored.
    first.ResetCancelPtr();
    EXPECT_EQ(first.GetCancelStatus(), 0);
    first.SetCancelPtr(&shared);
    EXPECT_EQ(first.GetCancelStatus(), 1);
}

// A request that raises a signal in its details and then checks for cancellation, as the
// request classes do between their steps.
class SignalledEri : public ScriptedEri {
public:
    explicit SignalledEri(int signalNumber) : ScriptedEri(0, 0, 0), signal_(signalNumber) {}
    int ProcessRequestDetails() override {
        // raise delivers the signal to the calling thread before it returns, so any handler has
        // already run when the cancel status is read.
        raise(signal_);
        return GetCancelStatus() == 1 ? RC_CANCELLED : 0;
    }

private:
    int signal_;
};

class InterruptHandler : public ::testing::Test {
protected:
    // The order must match saved_, because SetUp and TearDown index both arrays with the same idx.
    static constexpr int kSignals[] = {SIGINT, SIGQUIT, SIGPIPE, SIGUSR1};
    void SetUp() override {
        // The current actions are saved first, so TearDown can undo what InitInterruptHandler
        // installs and later tests run with the earlier handlers.
        for (int idx = 0; idx < 4; idx++) sigaction(kSignals[idx], nullptr, &saved_[idx]);
        ASSERT_EQ(InitInterruptHandler(cleanUp), 0);
    }
    void TearDown() override {
        // The published request is cleared before the signals are restored, so no handler can
        // reach a test object that no longer exists.
        gDBaseEriObjP = nullptr;
        for (int idx = 0; idx < 4; idx++) sigaction(kSignals[idx], &saved_[idx], nullptr);
    }
    // Counts its calls so the cancel test can show that the clean-up callback is not run for
    // cancel signals.
    static void cleanUp(int) { cleanUpCalls++; }
    static int cleanUpCalls;
    struct sigaction saved_[4];
};
int InterruptHandler::cleanUpCalls = 0;

TEST_F(InterruptHandler, InstallsOneActionForTheFourSignals) {
    EXPECT_EQ(KyvCleanUp, &cleanUp);
    for (int signalNumber : kSignals) {
        struct sigaction action;
        sigaction(signalNumber, nullptr, &action);
        // The expected action uses the shared handler. Without SA_RESTART, interrupted system
        // calls return instead of resuming. All four signals are blocked while it runs.
        EXPECT_EQ(action.sa_handler, &unxInterruptHandler);
        EXPECT_EQ(action.sa_flags & SA_RESTART, 0);
        for (int blocked : kSignals) EXPECT_TRUE(sigismember(&action.sa_mask, blocked));
    }
}

// Every thread that starts the mail runtime installs the handler (the data mover's sides at
// once); a cancel signal arriving meanwhile still reaches the running request.
TEST_F(InterruptHandler, ThreadsInstallingTheHandlerAtOnceKeepIt) {
    std::vector<std::thread> installers;
    for (int threadIdx = 0; threadIdx < 4; threadIdx++)
        installers.emplace_back([] {
            // Four threads each install 2000 times, racing on sigaction and on KyvCleanUp;
            // afterwards the state must match a single install.
            for (int round = 0; round < 2000; round++) InitInterruptHandler(cleanUp);
        });
    for (std::thread& installer : installers) installer.join();
    EXPECT_EQ(KyvCleanUp, &cleanUp);
    for (int signalNumber : kSignals) {
        struct sigaction action;
        sigaction(signalNumber, nullptr, &action);
        EXPECT_EQ(action.sa_handler, &unxInterruptHandler);
    }
}

TEST_F(InterruptHandler, CancelSignalsEndTheRunningRequestWith415) {
    for (int signalNumber : {SIGINT, SIGQUIT}) {
        SignalledEri request(signalNumber);
        // Publishing the request lets the handler find and cancel it, so the details step sees the
        // flag and ProcessRequest returns RC_CANCELLED.
        gDBaseEriObjP = &request;
        EXPECT_EQ(request.ProcessRequest(), RC_CANCELLED);
        gDBaseEriObjP = nullptr;
    }
    EXPECT_EQ(cleanUpCalls, 0);
}

TEST_F(InterruptHandler, OtherSignalsAndUnpublishedRequestsAreIgnored) {
    for (int signalNumber : {SIGPIPE, SIGUSR1}) {
        SignalledEri request(signalNumber);
        gDBaseEriObjP = &request;
        EXPECT_EQ(request.ProcessRequest(), 0);
        gDBaseEriObjP = nullptr;
    }
    // With no request published, SIGINT cancels nothing and the details return 0; eriCancelRequest
    // with null likewise returns 0.
    SignalledEri unpublished(SIGINT);
    EXPECT_EQ(unpublished.ProcessRequest(), 0);
    EXPECT_EQ(eriCancelRequest(nullptr), 0);
}

// Exposes the one-argument match with a pattern of the test's choosing.
class PatternQuery : public DBaseQueryEri {
public:
    int SetupEnvironment() override { return 0; }
    int CleanupEnvironment() override { return 0; }
    int ProcessRequestDetails() override { return 0; }
    int matchOwn(const char* name, const char* pattern) {
        std::string copy(pattern);
        // The copy gives the matcher a writable buffer, since its trace shows it tokenizes with
        // strtok, which writes into the text. wildcardSpecP is reset before the copy goes out of
        // scope.
        wildcardSpecP = &copy[0];
        int match = isMatch(name);
        wildcardSpecP = nullptr;
        return match;
    }
};

// twoArg and oneArg are the expected results of isMatch(name, pattern) and of isMatch(name) with
// the pattern placed in wildcardSpecP.
struct MatchCase {
    const char* pattern;
    const char* name;
    int twoArg;
    int oneArg;
};

TEST(DBaseQueryEri, IsMatchFollowsTheWildcardRules) {
    // Patterns that are empty or only asterisks match in the two-argument form but not in the
    // one-argument form, which finds no piece to tokenize.
    const MatchCase cases[] = {
        {"*", "", 1, 1},
        {"*", "anything", 1, 1},
        {"abc", "abc", 1, 1},
        {"abc", "abcd", 0, 0},
        {"abc", "ABC", 0, 0},
        {"mail*", "mail1.qfb", 1, 1},
        {"mail*", "xmail", 0, 0},
        {"*.qfb", "mail1.qfb", 1, 1},
        {"*.qfb", "mail1.qfbx", 0, 0},
        {"*ai*", "mail", 1, 1},
        {"*AI*", "mail", 0, 0},
        {"a*c", "ac", 1, 1},
        {"a*c", "abxc", 1, 1},
        {"a*c", "acb", 0, 0},
        {"ab*b", "ab", 1, 1},     // the last piece may overlap the first
        {"a*a", "a", 1, 1},
        {"*abc", "bc", 0, 0},
        {"a*b*c*d", "axbycd", 1, 1},
        {"a*c*b", "abcb", 1, 1},
        {"a*c*b", "abb", 0, 0},
        {"**", "name", 1, 0},     // no piece: the forms differ
        {"", "name", 1, 0},
        {"", "", 1, 0},
    };
    PatternQuery query;
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(query.isMatch(c.name, c.pattern), c.twoArg);
        EXPECT_EQ(query.matchOwn(c.name, c.pattern), c.oneArg);
    }
}

TEST(DBaseQueryEri, CaseInsensitiveFlagAffectsOnlyTheAnchoredPieces) {
    // Prefix, suffix and whole-name comparisons ignore case under the flag, but a middle piece
    // such as BC in *BC* is still searched with case.
    const MatchCase cases[] = {
        {"ABC*", "abcd", 1, 1},
        {"*BCD", "abcd", 1, 1},
        {"ABCD", "abcd", 1, 1},
        {"*BC*", "abcd", 0, 0},
    };
    PatternQuery query;
    // The setting is static on DBaseEri, so it is set back to 0 at the end; otherwise later tests
    // would match without case.
    DBaseEri::SetUseCaseInSensitiveCompares(1);
    EXPECT_EQ(DBaseEri::GetUseCaseInSensitiveCompares(), 1);
    for (const MatchCase& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.name);
        EXPECT_EQ(query.isMatch(c.name, c.pattern), c.twoArg);
    }
    DBaseEri::SetUseCaseInSensitiveCompares(0);
    EXPECT_EQ(query.isMatch("abcd", "ABC*"), 0);
}

TEST(DBaseQueryEri, OverlongNameOrPatternNeverMatches) {
    TraceCapture trace("ERI", TraceTables::kAgent);
    PatternQuery query;
    // A name or pattern of kEriMaxMatchLength characters is still compared. One character more, a
    // null name or no pattern set each give 0.
    std::string longest(kEriMaxMatchLength, 'x');
    std::string tooLong(kEriMaxMatchLength + 1, 'x');
    EXPECT_EQ(query.isMatch(longest.c_str(), longest.c_str()), 1);
    EXPECT_EQ(query.isMatch(tooLong.c_str(), "*"), 0);
    EXPECT_EQ(query.isMatch("x", tooLong.c_str()), 0);
    EXPECT_EQ(query.matchOwn(tooLong.c_str(), "x*"), 0);
    EXPECT_EQ(query.isMatch(nullptr, "*"), 0);
    EXPECT_EQ(query.isMatch("x"), 0);  // no pattern set
    EXPECT_TRUE(trace.contains("Name or pattern longer than 1024 characters: no match\n"));
}

TEST(DBaseQueryEri, RefusalsAreTraced) {
    TraceCapture trace("ERI", TraceTables::kAgent);
    PatternQuery query;
    // "**" leaves strtok no token, and a plain pattern that differs from the name has its own
    // trace line.
    EXPECT_EQ(query.matchOwn("name", "**"), 0);
    EXPECT_EQ(query.isMatch("abd", "abc"), 0);
    EXPECT_TRUE(trace.contains("Error strtok() returned NULL pointer\n"));
    EXPECT_TRUE(trace.contains("there is no wildcard and the strings do not compare\n"));
}

}  // namespace
