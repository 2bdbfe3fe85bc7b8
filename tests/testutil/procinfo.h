// Test helper: what /proc shows of a running process.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The soft and hard core-file size limits of process pid as /proc shows them, joined by one
// blank ("0 0", "unlimited unlimited"); "" when they cannot be read.
inline std::string coreLimitsOf(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string label = "Max core file size";
    for (std::string line; std::getline(limits, line);) {
        if (line.compare(0, label.size(), label) != 0) continue;
        std::istringstream fields(line.substr(label.size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

// The argument vector of process pid as the process list shows it (arguments separated by
// blanks); "" when it cannot be read.
inline std::string commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& ch : text)
        if (ch == '\0') ch = ' ';
    return text;
}

// The descriptors of process pid with what each names ("/dev/null", "pipe:[123]", a file's
// path); empty when they cannot be read.
inline std::map<int, std::string> descriptorsOf(pid_t pid) {
    std::map<int, std::string> found;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(folder.c_str());
    if (fds == nullptr) return found;
    while (const dirent* entry = readdir(fds)) {
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
        char target[4096] = {};
        if (readlink((folder + "/" + entry->d_name).c_str(), target, sizeof target - 1) <= 0) continue;
        found[atoi(entry->d_name)] = target;
    }
    closedir(fds);
    return found;
}

// The working folder of process pid; "" when it cannot be read.
inline std::string workingFolderOf(pid_t pid) {
    char target[4096] = {};
    return readlink(("/proc/" + std::to_string(pid) + "/cwd").c_str(), target, sizeof target - 1) > 0 ? target : "";
}

// The line /proc shows in the stat file of process pid; "" when there is none. Read with plain
// calls: the process may end while it is read, which a stream reports by throwing.
inline std::string statLineOf(pid_t pid) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    char text[1024];
    const ssize_t got = read(fd, text, sizeof text);
    close(fd);
    return got > 0 ? std::string(text, static_cast<size_t>(got)) : std::string();
}

// What /proc/<pid>/stat shows of a process: its program's name (at most 15 characters), its
// state ('R', 'S', 'T' stopped, 'Z' ended and not yet reaped; '?' when it cannot be read, as
// for a process that is gone) and its parent.
struct ProcStat {
    std::string name;
    char state = '?';
    pid_t parent = 0;
};
inline ProcStat procStatOf(pid_t pid) {
    ProcStat found;
    const std::string stat = statLineOf(pid);
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return found;
    found.name = stat.substr(open + 1, close - open - 1);
    found.state = stat[close + 2];
    std::istringstream rest(stat.substr(close + 4));  // after ") <state> "
    rest >> found.parent;
    return found;
}

// Whether process pid is gone: no such process, or one that ended and waits to be reaped.
inline bool processGone(pid_t pid) { return (kill(pid, 0) != 0 && errno == ESRCH) || procStatOf(pid).state == 'Z'; }

// Whether process pid is gone within ms milliseconds (looked at every 10 ms).
inline bool goneWithin(pid_t pid, int ms) {
    for (int waited = 0; waited < ms && !processGone(pid); waited += 10) usleep(10 * 1000);
    return processGone(pid);
}

// The fields of /proc/<pid>/stat after the program's name, from the state on (the name, which
// may hold blanks, is left out); "" when they cannot be read.
inline std::string statFieldsOf(pid_t pid) {
    const std::string stat = statLineOf(pid);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2);
}

// The process group of process pid; 0 when it cannot be read.
inline pid_t processGroupOf(pid_t pid) {
    std::istringstream fields(statFieldsOf(pid));
    std::string state;
    long long ppid = 0, group = 0;
    fields >> state >> ppid >> group;
    return fields ? static_cast<pid_t>(group) : 0;
}

// The processes of process group group now.
inline std::vector<pid_t> processesInGroup(pid_t group) {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid > 0 && group > 0 && processGroupOf(pid) == group) found.push_back(pid);
    }
    closedir(proc);
    return found;
}

// The device number of process pid's controlling terminal; 0 when it has none, -1 when it
// cannot be read.
inline long long controllingTerminalOf(pid_t pid) {
    std::istringstream fields(statFieldsOf(pid));
    std::string state;
    long long ppid = 0, group = 0, session = 0, terminal = -1;
    fields >> state >> ppid >> group >> session >> terminal;
    return fields ? terminal : -1;
}

// The processes that hold the terminal at path: as a descriptor, or as their controlling
// terminal; each with its command line.
inline std::map<pid_t, std::string> holdersOfTerminal(const std::string& path) {
    std::map<pid_t, std::string> found;
    struct stat terminal;
    if (stat(path.c_str(), &terminal) != 0) return found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        bool holds = controllingTerminalOf(pid) == static_cast<long long>(terminal.st_rdev);
        for (const auto& fd : descriptorsOf(pid)) holds = holds || fd.second == path;
        if (holds) found[pid] = commandLineOf(pid);
    }
    closedir(proc);
    return found;
}

// The child of parent whose program's name (as the process list shows it, at most 15
// characters) is name; 0 when there is none.
inline pid_t childNamed(pid_t parent, const std::string& name) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    pid_t found = 0;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid <= 0) continue;
        const ProcStat stat = procStatOf(pid);
        if (stat.parent == parent && stat.name == name) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}

// The state of process pid as the process list shows it ('R', 'S', 'T' stopped, 'Z' ended but
// not yet waited for, ...); 0 when there is no such process.
inline char stateOf(pid_t pid) {
    const char state = procStatOf(pid).state;
    return state == '?' ? 0 : state;
}
