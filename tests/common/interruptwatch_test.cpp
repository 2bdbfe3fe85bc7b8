// The interrupt watch: the handler in place still runs for each interrupt, an interrupt ends a
// wait for input that has not begun yet, an ignored one stays ignored, and a new watch forgets
// the interrupts of the one before.
#include "common/unx/interruptwatch.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<int> gHandled{0};
extern "C" void countingHandler(int) { gHandled++; }

// Puts a handler (or SIG_IGN) on a signal for one test and the former action back afterwards.
class SignalAction {
public:
    SignalAction(int signalNumber, void (*handler)(int)) : signalNumber_(signalNumber) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber_, &action, &former_);
    }
    ~SignalAction() { sigaction(signalNumber_, &former_, nullptr); }
    static void (*current(int signalNumber))(int) {
        struct sigaction action;
        sigaction(signalNumber, nullptr, &action);
        return action.sa_handler;
    }

private:
    int signalNumber_;
    struct sigaction former_;
};

// A pipe whose read end is the input waited for.
struct Input {
    int fds[2] = {-1, -1};
    Input() { EXPECT_EQ(pipe(fds), 0); }
    ~Input() {
        close(fds[0]);
        close(fds[1]);
    }
    void type() { EXPECT_EQ(write(fds[1], "1\n", 2), 2); }
};

TEST(InterruptWatch, EachWatchedSignalRunsTheHandlerInPlaceAndEndsTheWait) {
    for (int signalNumber : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signalNumber);
        SignalAction counting(signalNumber, countingHandler);
        Input input;
        gHandled = 0;
        {
            InterruptWatch watch;
            EXPECT_FALSE(InterruptWatch::interrupted());
            raise(signalNumber);
            EXPECT_EQ(gHandled.load(), 1);
            EXPECT_TRUE(InterruptWatch::interrupted());
            input.type();  // an interrupt wins over input that came with it
            EXPECT_FALSE(InterruptWatch::waitForInput(input.fds[0]));
        }
        EXPECT_EQ(SignalAction::current(signalNumber), countingHandler) << "the handler is back";
        EXPECT_TRUE(InterruptWatch::waitForInput(input.fds[0])) << "no watch open";
    }
}

TEST(InterruptWatch, AnIgnoredInterruptStaysIgnored) {
    SignalAction ignored(SIGINT, SIG_IGN);
    Input input;
    InterruptWatch watch;
    raise(SIGINT);
    EXPECT_FALSE(InterruptWatch::interrupted());
    input.type();
    EXPECT_TRUE(InterruptWatch::waitForInput(input.fds[0]));
}

TEST(InterruptWatch, ANewWatchForgetsEarlierInterruptsAndAnInnerOneLeavesTheOuterInCharge) {
    SignalAction counting(SIGINT, countingHandler);
    Input input;
    {
        InterruptWatch earlier;
        raise(SIGINT);
    }
    InterruptWatch watch;
    EXPECT_FALSE(InterruptWatch::interrupted());
    input.type();
    EXPECT_TRUE(InterruptWatch::waitForInput(input.fds[0])) << "the earlier interrupt's wake-up is gone";
    { InterruptWatch inner; }
    gHandled = 0;
    raise(SIGINT);
    EXPECT_EQ(gHandled.load(), 1);
    EXPECT_TRUE(InterruptWatch::interrupted()) << "the outer watch still watches";
    EXPECT_FALSE(InterruptWatch::waitForInput(input.fds[0]));
}

std::atomic<int> gPromptHandled{0};
extern "C" void promptHandler(int) { gPromptHandled++; }

// A prompt inside an open watch puts a handler of its own in place while it reads: an inner
// watch keeps what the open one noted, notes the interrupts that the prompt's handler takes,
// and gives the open watch its handler back when it ends.
TEST(InterruptWatch, AnInnerWatchKeepsTheNotedInterruptsAndWrapsAHandlerPutInPlaceSince) {
    SignalAction counting(SIGINT, countingHandler);
    Input input;
    input.type();
    InterruptWatch watch;
    {
        SignalAction prompt(SIGINT, promptHandler);
        InterruptWatch inner;
        EXPECT_TRUE(InterruptWatch::waitForInput(input.fds[0]));
        gHandled = 0;
        gPromptHandled = 0;
        raise(SIGINT);
        EXPECT_EQ(gPromptHandled.load(), 1);
        EXPECT_EQ(gHandled.load(), 0);
        EXPECT_TRUE(InterruptWatch::interrupted());
        EXPECT_FALSE(InterruptWatch::waitForInput(input.fds[0]));
    }
    EXPECT_TRUE(InterruptWatch::interrupted()) << "the inner watch's interrupt stays noted";
    gHandled = 0;
    gPromptHandled = 0;
    raise(SIGINT);
    EXPECT_EQ(gHandled.load(), 1) << "the open watch wraps its own handler again";
    EXPECT_EQ(gPromptHandled.load(), 0);

    InterruptWatch laterInner;
    EXPECT_TRUE(InterruptWatch::interrupted()) << "an inner watch forgets nothing";
}

}  // namespace
