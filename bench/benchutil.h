// Benchmarks: the steps that every bench times against (cp and a plain read/write copy, each
// with an fsync of its output), the settling of the page cache between steps, and the
// statistics of the rounds. Header only; each bench program includes it once.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace benchutil {

using Clock = std::chrono::steady_clock;

// Name printed in front of failure lines; each program sets its own.
inline const char*& programName() {
    static const char* name = "bench";
    return name;
}

inline double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Prints "<program>: <what> failed (<rc>)" and returns 1.
inline int fail(const char* what, int rc) {
    fprintf(stderr, "%s: %s failed (%d)\n", programName(), what, rc);
    return 1;
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// "median (lowest-highest)" of the values, with the format of one value.
inline std::string spread(const std::vector<double>& values, const char* format) {
    char med[32], low[32], high[32], line[128];
    snprintf(med, sizeof med, format, median(values));
    snprintf(low, sizeof low, format, *std::min_element(values.begin(), values.end()));
    snprintf(high, sizeof high, format, *std::max_element(values.begin(), values.end()));
    snprintf(line, sizeof line, "%s (%s-%s)", med, low, high);
    return line;
}

// Runs a command line quietly; its exit code, or -1 when it did not exit.
inline int shell(const std::string& command) {
    int status = system((command + " >/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a command line quietly; its exit code (as shell) and its wall time.
inline int timeShell(const std::string& command, double* seconds) {
    Clock::time_point start = Clock::now();
    const int rc = shell(command);
    *seconds = secondsSince(start);
    return rc;
}

// fsync of a file by name; 0 or errno.
inline int syncFile(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int rc = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return rc;
}

// cp of the file, then fsync of the copy.
inline int timeCp(const std::string& source, const std::string& copy, double* seconds) {
    Clock::time_point start = Clock::now();
    pid_t pid = 0;
    const char* args[] = {"cp", source.c_str(), copy.c_str(), nullptr};
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(args), environ) != 0) return fail("cp", errno);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return fail("cp", status);
    if (int rc = syncFile(copy)) return fail("fsync copy", rc);
    *seconds = secondsSince(start);
    return 0;
}

// A plain copy through user space in pieces of buffer.size(), then fsync.
inline int timeReadWrite(const std::string& source, const std::string& copy, std::vector<char>& buffer,
                         double* seconds) {
    Clock::time_point start = Clock::now();
    int inFd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    int outFd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (inFd < 0 || outFd < 0) return fail("open copy", errno);
    ssize_t got;
    while ((got = read(inFd, buffer.data(), buffer.size())) > 0)
        if (write(outFd, buffer.data(), static_cast<size_t>(got)) != got) return fail("copy", errno);
    int rc = fsync(outFd);
    close(inFd);
    close(outFd);
    if (got < 0 || rc != 0) return fail("copy", errno);
    *seconds = secondsSince(start);
    return 0;
}

// Writes back everything (sync) and then drops the cached pages of every file under `dir`, so
// that the next step starts with no dirty pages of an earlier one and reads its input from the
// disk, like the step it is compared with.
inline void settle(const std::string& dir) {
    sync();
    std::error_code ec;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir, ec)) {
        if (!entry.is_regular_file(ec)) continue;
        int fd = open(entry.path().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
}

// Writes back everything and drops the whole page cache (root only), so that the next step
// reads every file it needs from the disk, its programs and libraries too. Where that is not
// allowed: settle(dir), and false.
inline bool dropPageCache(const std::string& dir) {
    sync();
    const int fd = open("/proc/sys/vm/drop_caches", O_WRONLY | O_CLOEXEC);
    const bool dropped = fd >= 0 && write(fd, "3", 1) == 1;
    if (fd >= 0) close(fd);
    if (!dropped) settle(dir);
    return dropped;
}

// True when both files hold the same bytes from offset `from` on; buffer gives the piece size.
inline bool sameBytes(const std::string& a, const std::string& b, std::vector<char>& buffer, long from = 0) {
    FILE* fa = fopen(a.c_str(), "rbe");
    FILE* fb = fopen(b.c_str(), "rbe");
    bool same = fa && fb && fseek(fa, from, SEEK_SET) == 0 && fseek(fb, from, SEEK_SET) == 0;
    std::vector<char> other(buffer.size());
    while (same) {
        size_t na = fread(buffer.data(), 1, buffer.size(), fa);
        size_t nb = fread(other.data(), 1, other.size(), fb);
        same = na == nb && memcmp(buffer.data(), other.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

// Resident-set figures of this process from /proc/self/status, in KiB (0 when unknown).
inline long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t length = strlen(field);
    while (std::getline(in, line))
        if (line.compare(0, length, field) == 0) return strtol(line.c_str() + length, nullptr, 10);
    return 0;
}

// Starts a new peak: the kernel sets the peak resident size back to the current one.
inline void resetPeak() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

}  // namespace benchutil
