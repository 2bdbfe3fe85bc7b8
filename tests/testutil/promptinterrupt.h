// Test helper for a prompt that runs in a child on a pseudo-terminal (testutil/ptychild.h) and
// gets the interrupt key at an awkward moment: while its prompt is printed (before the read
// begins), on the reading thread or on another thread, or during the read on another thread
// (the reading thread blocks the interrupt, as a thread of a busy program may). The child's
// interrupt handler stands in for the program's (cancel the request) and counts.
#pragma once

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "common/nls/nls.h"

namespace promptinterrupt {

enum class When { kWhilePromptShownHere, kWhilePromptShownOnAnotherThread, kDuringReadOnAnotherThread };

inline const char* name(When when) {
    switch (when) {
    case When::kWhilePromptShownHere: return "while the prompt is shown, on the reading thread";
    case When::kWhilePromptShownOnAnotherThread: return "while the prompt is shown, taken by another thread";
    case When::kDuringReadOnAnotherThread: return "during the read, taken by another thread";
    }
    return "";
}

inline std::atomic<int>& handled() {
    static std::atomic<int> count{0};
    return count;
}

inline std::string& trigger() {
    static std::string text;
    return text;
}

inline When& when() {
    static When value = When::kWhilePromptShownHere;
    return value;
}

inline void raiseOnAnotherThread() {
    std::thread([] {
        sigset_t interrupt;
        sigemptyset(&interrupt);
        sigaddset(&interrupt, SIGINT);
        pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);
        raise(SIGINT);
    }).join();
}

// Message output to standard output; the first text holding the trigger brings the interrupt
// once it is on the screen.
inline void printAndInterrupt(char* text) {
    fputs(text, stdout);
    fflush(stdout);
    if (trigger().empty() || std::string(text).find(trigger()) == std::string::npos) return;
    trigger().clear();
    if (when() == When::kWhilePromptShownHere) raise(SIGINT);
    if (when() == When::kWhilePromptShownOnAnotherThread) raiseOnAnotherThread();
}

inline bool echoOn() {
    struct termios settings;
    return tcgetattr(STDIN_FILENO, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
}

// In the child: runs prompt with the interrupt brought as when says (the trigger is a text of
// the prompt), then prints "HANDLED <interrupts the handler saw> ECHO <1 when echo is on>".
inline int runInterrupted(When whenToInterrupt, const std::string& promptText, const std::function<void()>& prompt) {
    when() = whenToInterrupt;
    struct sigaction counting = {};
    counting.sa_handler = [](int) { handled()++; };
    sigemptyset(&counting.sa_mask);
    sigaction(SIGINT, &counting, nullptr);
    for (unsigned sev = 0; sev < NLS_SEVERITIES; sev++) getNlsGlobalObjectHandle()->output[sev] = printAndInterrupt;

    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    std::thread duringRead;
    if (whenToInterrupt == When::kDuringReadOnAnotherThread) {
        pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
        duringRead = std::thread([] {
            while (echoOn()) usleep(2000);  // the read has set the terminal up
            raiseOnAnotherThread();
        });
    } else {
        trigger() = promptText;
    }
    prompt();
    if (duringRead.joinable()) duringRead.join();
    pthread_sigmask(SIG_UNBLOCK, &interrupt, nullptr);  // an interrupt held for this thread comes now
    printf("HANDLED %d ECHO %d\n", handled().load(), echoOn() ? 1 : 0);
    return 0;
}

}  // namespace promptinterrupt
