// Test helper: a call that might wait for ever (on a FIFO, say) run in a child process with a
// limit, as a hang detector only: the test fails on a call that did not end instead of hanging.
// The child shares the files, not the memory: what the call does on disk is seen by the test.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

// Runs call in a child and puts the bytes it answered into *answer. True when the child
// answered and ended within limitMs; false otherwise (the child is then killed).
inline bool boundedCall(const std::function<std::string()>& call, int limitMs, std::string* answer) {
    answer->clear();
    int ends[2];
    if (pipe(ends) != 0) return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(ends[0]);
        const std::string text = call();
        const bool written = write(ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
        _exit(written ? 0 : 1);
    }
    close(ends[1]);
    bool ended = false;
    struct pollfd ready = {ends[0], POLLIN, 0};
    while (pid > 0 && poll(&ready, 1, limitMs) == 1) {
        char buffer[512];
        const ssize_t got = read(ends[0], buffer, sizeof buffer);
        if (got <= 0) {
            ended = got == 0;
            break;
        }
        answer->append(buffer, static_cast<size_t>(got));
    }
    close(ends[0]);
    if (pid > 0) {
        if (!ended) kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
    return ended;
}
