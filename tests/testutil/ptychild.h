// Test helper: runs a function in a child process whose controlling terminal, standard input
// and standard output are a new pseudo-terminal of the given size, and talks to it as a user
// would: wait for a text on the screen, then type. PtyTerminal only makes a terminal whose path
// a command may take as a descriptor (root's terminal, as a program run by root has it).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

class PtyChild {
public:
    PtyChild() = default;
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

public:
    ~PtyChild() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    // Starts body in the child; its result becomes the child's exit status.
    bool start(const std::function<int()>& body, unsigned short rows = 24, unsigned short columns = 80) {
        struct winsize size = {rows, columns, 0, 0};
        fflush(stdout);
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            const int rc = body();
            fflush(stdout);
            _exit(rc);
        }
        return pid_ > 0;
    }
    // The child's process id (-1 before start and after finish).
    pid_t pid() const { return pid_; }
    // The path of the child's terminal ("/dev/pts/N"); empty before start.
    std::string terminalPath() const {
        char name[64] = {};
        return master_ >= 0 && ptsname_r(master_, name, sizeof name) == 0 ? name : "";
    }

    // Reads the screen until text has appeared after the read position (then moves the read
    // position past it) or timeoutMs passed. False on a timeout or the end of the output.
    bool waitFor(const std::string& text, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t found = text_.find(withoutReturns(text), readPos_);
            if (found != std::string::npos) {
                readPos_ = found + withoutReturns(text).size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) return false;
        }
    }

    void type(const std::string& text) { (void)!write(master_, text.data(), text.size()); }
    // Types text once the program reads without echo (it has set its terminal up for the
    // answer), so that nothing typed earlier is flushed away; at most timeoutMs.
    void answer(const std::string& text, int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        struct termios settings;
        while (std::chrono::steady_clock::now() < end && tcgetattr(master_, &settings) == 0 &&
               (settings.c_lflag & ECHO) != 0)
            usleep(2000);
        type(text);
    }

    // Reads to the end of the output and returns the child's exit status (-1 when it did not
    // exit normally).
    int finish(int timeoutMs = 20000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < end) ended = !readSome(200, &ended) && ended;
        // A child still waiting for input fails the test instead of hanging it.
        if (!ended && pid_ > 0) kill(pid_, SIGKILL);
        int status = 0;
        const pid_t done = waitpid(pid_, &status, 0);
        pid_ = -1;
        return done > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Everything the child wrote, with the carriage returns removed (the terminal adds one to
    // every line end); waitFor and readPosition work on this text.
    const std::string& screen() const { return text_; }
    // The raw output (carriage returns kept).
    const std::string& raw() const { return screen_; }
    size_t readPosition() const { return readPos_; }
    static std::string withoutReturns(const std::string& text) {
        std::string kept;
        for (char c : text)
            if (c != '\r') kept += c;
        return kept;
    }

private:
    // False at the end of the output (then *ended, when given, is set) or when nothing came
    // within timeoutMs.
    bool readSome(int timeoutMs, bool* ended = nullptr) {
        struct pollfd fd = {master_, POLLIN, 0};
        const int ready = poll(&fd, 1, timeoutMs);
        if (ready == 0) return false;
        char buffer[4096];
        const ssize_t got = ready > 0 ? read(master_, buffer, sizeof buffer) : -1;
        if (got <= 0) {  // EIO once the child closed the terminal
            if (ended != nullptr) *ended = true;
            return false;
        }
        screen_.append(buffer, static_cast<size_t>(got));
        text_ += withoutReturns(std::string(buffer, static_cast<size_t>(got)));
        return true;
    }

    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    std::string text_;
    size_t readPos_ = 0;
};

// A new pseudo-terminal, held open by the test: its terminal side's path ("/dev/pts/N"), to be
// opened as a command's standard input; empty when none could be made.
class PtyTerminal {
public:
    PtyTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[64] = {};
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
            ptsname_r(master_, name, sizeof name) != 0)
            return;
        path_ = name;
    }
    PtyTerminal(const PtyTerminal&) = delete;
    PtyTerminal& operator=(const PtyTerminal&) = delete;
    ~PtyTerminal() {
        if (master_ >= 0) close(master_);
    }
    const std::string& path() const { return path_; }

private:
    int master_ = -1;
    std::string path_;
};
