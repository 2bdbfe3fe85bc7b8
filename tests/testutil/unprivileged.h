// Test helper: runs a piece of a test in a child process, as an unprivileged user (nobody,
// 65534) when the tests run as root and root would ignore the permissions under test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

constexpr unsigned kUnprivilegedId = 65534;

// Runs body() in a child process and returns its result (0 to 254), or -1 when the child
// could not start, drop its privileges or ended abnormally. With dropPrivileges the child runs
// as 65534 when the tests run as root. body must not use gtest assertions (they would be lost
// in the child): it returns a value to check.
template <typename Body>
int runInChild(Body body, bool dropPrivileges = false) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (dropPrivileges && geteuid() == 0 && (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0))
            _exit(255);
        const int result = body();
        _exit(result >= 0 && result < 255 ? result : 254);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 255) return -1;
    return WEXITSTATUS(status);
}

// runInChild as an unprivileged user where the tests run as root.
template <typename Body>
int runUnprivileged(Body body) {
    return runInChild(body, true);
}

// Runs body() in a child process (for what cannot be undone in the test's own, such as a change
// of its user) and returns the text body returned; "the child did not end normally" when it
// did not. With dropPrivileges the child runs as 65534 when the tests run as root ("the child
// could not drop its privileges" when it cannot). body must not use gtest assertions.
template <typename Body>
std::string runInChildForText(Body body, bool dropPrivileges = false) {
    int ends[2];
    if (pipe(ends) != 0) return "no pipe";
    const pid_t pid = fork();
    if (pid < 0) {
        close(ends[0]);
        close(ends[1]);
        return "no child";
    }
    if (pid == 0) {
        close(ends[0]);
        const bool dropped =
            !dropPrivileges || geteuid() != 0 || (setgid(kUnprivilegedId) == 0 && setuid(kUnprivilegedId) == 0);
        const std::string text = dropped ? body() : std::string("the child could not drop its privileges");
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t written = write(ends[1], text.data() + done, text.size() - done);
            if (written <= 0) break;
            done += static_cast<size_t>(written);
        }
        _exit(0);
    }
    close(ends[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = read(ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    close(ends[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "the child did not end normally";
    return text;
}
