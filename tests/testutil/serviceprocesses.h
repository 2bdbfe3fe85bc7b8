// Test helpers for the plug-in's service processes: the qrtkyvp processes as /proc shows them
// (who they run as, which program file runs, what they hold), and a command run while a
// watcher looks at them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testutil/procinfo.h"

namespace proctest {

// A file's content; what could be read of it (a /proc file of a process that ends fails
// part way, which must not throw).
inline std::string readText(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

// One running service process as /proc shows it.
struct ServiceProcess {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // its start time: what tells it from a later holder of its number
    uid_t uid = 0, euid = 0, suid = 0;
    gid_t gid = 0, egid = 0, sgid = 0;
    int sockets = 0;       // socket descriptors it holds
    std::vector<std::string> fds;  // every descriptor as "<number> <target>"
    std::string tempName;  // its last argument: the session's temporary file
    std::string program;   // its first argument: the path it was started by
    std::string exe;       // the program file that runs (links resolved)

    SeenProcess seen() const { return {pid, startTime}; }
};

// The mount namespace that the process of base ("/proc/<pid>" or "/proc/self") is in.
inline std::string mountNamespaceOf(const std::string& base) {
    char name[256] = {};
    return readlink((base + "/ns/mnt").c_str(), name, sizeof name - 1) > 0 ? name : "";
}

// The qrtkyvp processes whose command line names folder (their working directory argument),
// in this process's mount namespace: tests that run at once in private namespaces may use the
// same folder names. A process whose start time changed while it was read (it ended, and its
// number may have gone to another) is left out.
inline std::vector<ServiceProcess> servicesOf(const std::string& folder) {
    std::vector<ServiceProcess> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    const std::string ownNamespace = mountNamespaceOf("/proc/self");
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        const std::string base = "/proc/" + std::string(entry->d_name);
        const unsigned long long startTime = startTimeOf(pid);
        if (startTime == 0 || mountNamespaceOf(base) != ownNamespace) continue;
        std::string cmdline = readText(base + "/cmdline");
        for (char& c : cmdline)
            if (c == '\0') c = ' ';
        // The service itself: its program is qrtkyvp (not the switcher, the shell or a
        // helper of the start script, whose command lines name it too).
        const std::string program = cmdline.substr(0, cmdline.find(' '));
        const size_t slash = program.find_last_of('/');
        if ((slash == std::string::npos ? program : program.substr(slash + 1)) != "qrtkyvp" ||
            cmdline.find(folder) == std::string::npos)
            continue;
        ServiceProcess service;
        service.pid = pid;
        service.startTime = startTime;
        service.program = program;
        char exe[4096] = {};
        if (readlink((base + "/exe").c_str(), exe, sizeof exe - 1) > 0) service.exe = exe;
        const size_t lastBlank = cmdline.find_last_of(' ', cmdline.size() >= 2 ? cmdline.size() - 2 : 0);
        if (lastBlank != std::string::npos) service.tempName = cmdline.substr(lastBlank + 1, cmdline.size() - lastBlank - 2);
        std::istringstream status(readText(base + "/status"));
        std::string line;
        while (std::getline(status, line)) {
            if (line.compare(0, 4, "Uid:") == 0) sscanf(line.c_str(), "Uid: %u %u %u", &service.uid, &service.euid, &service.suid);
            if (line.compare(0, 4, "Gid:") == 0) sscanf(line.c_str(), "Gid: %u %u %u", &service.gid, &service.egid, &service.sgid);
        }
        for (const auto& fd : descriptorsOf(pid)) {
            service.fds.push_back(std::to_string(fd.first) + " " + fd.second);
            if (fd.second.compare(0, 7, "socket:") == 0) ++service.sockets;
        }
        if (startTimeOf(pid) == startTime) found.push_back(service);
    }
    closedir(proc);
    return found;
}

// Runs run; while it runs, watch (when given) is called every few milliseconds. Returns what
// run returned.
inline int whileWatched(const std::function<int()>& run, const std::function<void()>& watch) {
    std::atomic<bool> done{false};
    std::thread watcher;
    if (watch) {
        watcher = std::thread([&] {
            while (!done) {
                watch();
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    const int result = run();
    done = true;
    if (watcher.joinable()) watcher.join();
    return result;
}

// Runs command through the shell; while it runs, watch (when given) is called every few
// milliseconds. Returns its exit status, or -1 when it did not exit normally.
inline int runWatched(const std::string& command, const std::function<void()>& watch) {
    return whileWatched(
        [&] {
            const int raw = system(command.c_str());
            return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        },
        watch);
}

}  // namespace proctest
