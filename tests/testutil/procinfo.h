// Test helper: what /proc shows of a running process.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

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

// The fields of /proc/<pid>/stat after the program's name, from the state on (the name, which
// may hold blanks, is left out); "" when they cannot be read.
inline std::string statFieldsOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2);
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
        std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
        std::istringstream rest(stat.substr(close + 4));  // after ") <state> "
        pid_t ppid = 0;
        rest >> ppid;
        if (ppid == parent && stat.compare(open + 1, close - open - 1, name) == 0) {
            found = pid;
            break;
        }
    }
    closedir(proc);
    return found;
}
