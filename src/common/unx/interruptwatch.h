// Terminal input that an interrupt key ends reliably. An interrupt handler that only relies on
// interrupting a blocked read loses an interrupt that comes just before the read starts (the
// prompt is out, the user presses the key, the read then waits for ever) and one that another
// thread of the process takes. While an InterruptWatch is open, every SIGINT and SIGQUIT is
// noted and wakes waitForInput, whenever and on whichever thread it arrives; the handler that
// was in place still runs first-hand for each of them, so its own effect (cancelling the
// current request) is unchanged.
#pragma once

#include <signal.h>

class InterruptWatch {
public:
    // Starts watching: forgets interrupts noted before, and wraps the handler of SIGINT and of
    // SIGQUIT when that handler is a function (an ignored interrupt stays ignored, a default
    // one still ends the process). A watch opened while another is open keeps the interrupts
    // that the open one noted and only wraps a handler put in place since (a prompt that
    // catches the interrupt itself while it reads, inside a watch that began before the prompt
    // was shown); it puts that handler back when it ends and leaves the open one in charge.
    InterruptWatch();
    // Puts the wrapped handlers back.
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // True when an interrupt has come since the open watch began.
    static bool interrupted();
    // Waits until fd has something for a read (input, its end or an error): true then, and at
    // once when no watch is open. False when an interrupt came since the watch began, before
    // or during the wait. For the one thread that reads from the terminal.
    static bool waitForInput(int fd);

private:
    bool owner_ = false;
    // An inner watch: which handlers it wrapped, and what the open watch had wrapped in their
    // place (the handler that the inner one's comes back to when it ends).
    bool innerWrapped_[2] = {};
    struct sigaction outerWrapped_[2];
};
