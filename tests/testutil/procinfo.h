// Test helper: what /proc shows of a process, and a process told by its number and start time.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The value of the line of /proc/<pid>/status that starts with label ("Uid:", "CapEff:"), its
// words joined by one blank ("1000 1000 1000 1000"); "" when there is no such line, or the
// process cannot be looked at. Read with plain calls, as statLineOf.
inline std::string statusLineOf(pid_t pid, const std::string& label) {
    const int fd = open(("/proc/" + std::to_string(pid) + "/status").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "";
    std::string text;
    char chunk[4096];
    for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<size_t>(got));
    close(fd);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, label.size(), label) != 0) continue;
        std::istringstream words(line.substr(label.size()));
        std::string word, all;
        while (words >> word) all += (all.empty() ? "" : " ") + word;
        return all;
    }
    return "";
}

// What /proc/<pid>/stat shows of a process, all from one reading: its program's name (at most
// 15 characters), its state ('R', 'S', 'T' stopped, 't' held by a tracer, 'Z' ended and not yet
// reaped; '?' when it cannot be read, as for a process that is gone), its parent, its process
// group and its start time in clock ticks since boot (field 22; 0 when it cannot be read).
struct ProcStat {
    std::string name;
    char state = '?';
    pid_t parent = 0;
    pid_t group = 0;
    unsigned long long startTime = 0;
};
inline ProcStat procStatOf(pid_t pid) {
    ProcStat found;
    const std::string stat = statLineOf(pid);
    const size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) return found;
    found.name = stat.substr(open + 1, close - open - 1);
    found.state = stat[close + 2];
    std::istringstream rest(stat.substr(close + 4));  // after ") <state> ", from field 4 on
    std::string field;
    for (int number = 4; number <= 22 && rest >> field; ++number) {
        if (number == 4) found.parent = static_cast<pid_t>(atoi(field.c_str()));
        if (number == 5) found.group = static_cast<pid_t>(atoi(field.c_str()));
        if (number == 22) found.startTime = strtoull(field.c_str(), nullptr, 10);
    }
    return found;
}

// Every process /proc lists now, with what its stat shows (one that ended meanwhile shows state
// '?').
struct ListedProcess {
    pid_t pid = 0;
    ProcStat stat;
};
inline std::vector<ListedProcess> processesNow() {
    std::vector<ListedProcess> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(atoi(entry->d_name));
        if (pid > 0) found.push_back({pid, procStatOf(pid)});
    }
    closedir(proc);
    return found;
}

// The start time of process (or thread) pid in clock ticks since boot, field 22 of
// /proc/<pid>/stat; 0 when it cannot be read.
inline unsigned long long startTimeOf(pid_t pid) { return procStatOf(pid).startTime; }

// A process as a test saw it: its number and its start time, taken while the test knew that
// the process of that number was the one it means (its own unreaped child; a process found in a
// /proc scan while it stood where the test holds it; one that wrote both of itself). The suite
// runs in parallel and goes through the process numbers several times a run, so once that
// process has ended its number may go to another process of the run: a process of that number
// with another start time is not it, and is neither looked at nor signalled in its stead.
struct SeenProcess {
    pid_t pid = 0;
    unsigned long long startTime = 0;  // 0: no process was seen

    // The process that has number pid now ({pid, 0} when there is none).
    static SeenProcess of(pid_t pid) { return {pid, pid > 0 ? startTimeOf(pid) : 0}; }

    // Its state as the process list shows it ('R', 'S', 'T' stopped, 't' held by a tracer, 'Z'
    // ended but not yet reaped, ...); 0 when it is gone (no process has its number, or the one
    // that has it started at another time).
    char state() const {
        if (pid <= 0 || startTime == 0) return 0;
        const ProcStat now = procStatOf(pid);
        return now.state != '?' && now.startTime == startTime ? now.state : 0;
    }
    // Whether it is still there: running, stopped, or ended and not yet reaped.
    bool exists() const { return state() != 0; }
    // Whether it is gone: not there, or ended and waiting to be reaped.
    bool gone() const {
        const char now = state();
        return now == 0 || now == 'Z';
    }
    // Whether it is gone within ms milliseconds (looked at every 10 ms).
    bool goneWithin(int ms) const {
        for (int waited = 0; waited < ms && !gone(); waited += 10) usleep(10 * 1000);
        return gone();
    }
    // Sends signal to it, through a handle of the process that has its number, and only when
    // that process has its start time while the handle is held (the handle keeps to the process
    // it was opened for, whoever gets the number later). True when the signal was sent.
    bool killIfSame(int signal = SIGKILL) const {
        if (pid <= 0 || startTime == 0) return false;
        const int handle = static_cast<int>(syscall(SYS_pidfd_open, pid, 0U));
        if (handle < 0) return false;
        const bool sent =
            startTimeOf(pid) == startTime && syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0U) == 0;
        close(handle);
        return sent;
    }
};

// Whether process shows stopped, by a signal ('T') or held by a tracer ('t'), within 10 s (looked
// at every millisecond); with stopped false, whether it shows in another state within them (not
// gone).
inline bool showsStoppedWithin(const SeenProcess& process, bool stopped) {
    for (int waited = 0; waited < 10000; ++waited) {
        const char state = process.state();
        if (state != 0 && (state == 'T' || state == 't') == stopped) return true;
        usleep(1000);
    }
    return false;
}

// The shell command that writes the number and start time of a process to file, as
// seenProcessIn reads them: number is the shell's word for it ("$$" the shell itself, "$!" its
// last child in the background), while that process surely runs.
inline std::string shellWritesSeenProcess(const std::string& number, const std::string& file) {
    return "echo " + number + " $(sed 's/.*) //' /proc/" + number + "/stat | cut -d' ' -f20) >'" + file + "'";
}

// The process whose number and start time shellWritesSeenProcess wrote to file; {0, 0} when the
// file holds neither.
inline SeenProcess seenProcessIn(const std::string& file) {
    SeenProcess seen;
    std::ifstream in(file);
    long long pid = 0;
    unsigned long long startTime = 0;
    if (in >> pid >> startTime && pid > 0) seen = {static_cast<pid_t>(pid), startTime};
    return seen;
}

// The fields of /proc/<pid>/stat after the program's name, from the state on (the name, which
// may hold blanks, is left out); "" when they cannot be read.
inline std::string statFieldsOf(pid_t pid) {
    const std::string stat = statLineOf(pid);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? "" : stat.substr(close + 2);
}

// The process group of process pid; 0 when it cannot be read.
inline pid_t processGroupOf(pid_t pid) { return procStatOf(pid).group; }

// The processes of process group group now, each with its start time read with its group.
inline std::vector<SeenProcess> processesInGroup(pid_t group) {
    std::vector<SeenProcess> found;
    if (group <= 0) return found;
    for (const ListedProcess& process : processesNow())
        if (process.stat.group == group && process.stat.startTime != 0)
            found.push_back({process.pid, process.stat.startTime});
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
    for (const ListedProcess& process : processesNow())
        if (process.stat.parent == parent && process.stat.name == name) return process.pid;
    return 0;
}

// The children of process parent now, as /proc shows them (ended ones not yet reaped among
// them), each with its state ('Z' for one that ended and waits to be reaped).
struct ChildSeen {
    pid_t pid = 0;
    char state = '?';
};
inline std::vector<ChildSeen> childrenOf(pid_t parent) {
    std::vector<ChildSeen> found;
    for (const ListedProcess& process : processesNow())
        if (process.stat.parent == parent) found.push_back({process.pid, process.stat.state});
    return found;
}

// The state of process pid as the process list shows it ('R', 'S', 'T' stopped, 'Z' ended but
// not yet waited for, ...); 0 when there is no such process.
inline char stateOf(pid_t pid) {
    const char state = procStatOf(pid).state;
    return state == '?' ? 0 : state;
}

// Whether process pid has ended as a whole and waits to be reaped: its main thread shows 'Z' and
// it counts no thread but that one (field 20). A main thread shows 'Z' as soon as it has exited,
// while the process's other threads may still be exiting: a runtime's own thread (such as
// ThreadSanitizer's, which it starts again in every forked child) may take a while longer.
inline bool endedAsAWhole(pid_t pid) {
    std::istringstream fields(statFieldsOf(pid));
    std::string field, state;
    long threads = 0;
    for (int number = 3; number <= 20 && fields >> field; ++number) {
        if (number == 3) state = field;
        if (number == 20) threads = atol(field.c_str());
    }
    return state == "Z" && threads == 1;
}
