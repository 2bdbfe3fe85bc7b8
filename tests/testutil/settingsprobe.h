// Test helper: the settings a child started across the privilege boundary must not take from
// root (nice, scheduling policy, umask, oom score, I/O class, root's variables), and the
// capabilities a process of root's that took on a user must not keep. A starter takes root's
// settings of a row (takeStarterSettings; capabilities come from setpriv, for every thread); the child
// tells its own, as a shell script (settingsProbe, capabilitiesProbe) or as /proc and the
// scheduler show a running process (settingsOf, capabilitiesOf), in one line:
// "nice=0 policy=0 umask=0022 oom=0 io=none env=KYVI_PROBE,PATH," and
// "Inh=0000000000000000 Prm=0000000000000000 Eff=0000000000000000 Amb=0000000000000000".
#pragma once

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/procinfo.h"

namespace settingsprobe {

// The names among names, in the order sort gives them, each followed by ",".
inline std::string namesListed(std::vector<std::string> present) {
    std::sort(present.begin(), present.end());
    std::string text;
    for (const std::string& name : present) text += name + ",";
    return text;
}

// The capabilities line of a process that holds none.
inline const std::string kNoCapabilities =
    "Inh=0000000000000000 Prm=0000000000000000 Eff=0000000000000000 Amb=0000000000000000";

// An I/O priority (ioprio_get's value) as ionice names it: "none" (it follows the nice), "idle",
// or the class and level ("realtime:3", "best-effort:4"); "" when it could not be read.
inline std::string ioText(long value) {
    if (value < 0) return "";
    const long ioClass = IOPRIO_PRIO_CLASS(value), level = IOPRIO_PRIO_DATA(value);
    switch (ioClass) {
    case IOPRIO_CLASS_NONE: return "none";
    case IOPRIO_CLASS_RT: return "realtime:" + std::to_string(level);
    case IOPRIO_CLASS_BE: return "best-effort:" + std::to_string(level);
    case IOPRIO_CLASS_IDLE: return "idle";
    default: return "class" + std::to_string(ioClass);
    }
}

// The I/O priority of process pid (0: the calling thread) as ioText names it.
inline std::string ioOf(pid_t pid) { return ioText(syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, pid)); }

// Shell lines that print on standard output the settings line of the process the shell
// expression pid names (its own, "$$", by default): nice and policy from its /proc stat, umask
// from its /proc status, its oom score, its I/O class as ionice tells it and, when names is not
// empty, which of names its environment held when its program was loaded (its own environment
// only: another user's cannot be read). The arguments of the script are left alone.
inline std::string settingsProbe(const std::vector<std::string>& names, const std::string& pid = "$$") {
    std::string text =
        "kyvProbeFields() { printf 'nice=%s policy=%s' \"${17}\" \"${39}\"; }\n"
        "kyvProbeFields $(cut -d')' -f2- /proc/" +
        pid +
        "/stat)\n"
        "printf ' umask=%s oom=%s io=%s' \"$(sed -n 's/^Umask:[[:space:]]*//p' /proc/" +
        pid +
        "/status)\" "
        "\"$(cat /proc/" +
        pid +
        "/oom_score_adj)\" "
        "\"$(ionice -p " +
        pid + " | sed -e 's/^none.*/none/' -e 's/: prio /:/')\"\n";
    if (names.empty()) return text + "echo\n";
    std::string pattern;
    for (const std::string& name : names) pattern += (pattern.empty() ? "" : "|") + name;
    return text + "printf ' env=%s\\n' \"$(tr '\\0' '\\n' </proc/" + pid + "/environ | cut -d= -f1 | grep -E '^(" +
           pattern + ")$' | LC_ALL=C sort | tr '\\n' ',')\"\n";
}

// The settings line of the running process pid, as /proc shows it and the scheduler tells its
// policy; "" when pid cannot be looked at.
inline std::string settingsOf(pid_t pid, const std::vector<std::string>& names) {
    const std::string base = "/proc/" + std::to_string(pid);
    std::istringstream fields(statFieldsOf(pid));
    std::vector<std::string> values((std::istream_iterator<std::string>(fields)), std::istream_iterator<std::string>());
    if (values.size() < 17) return "";
    const int policy = sched_getscheduler(pid);
    if (policy < 0) return "";
    std::ifstream status(base + "/status");
    std::string umaskText;
    for (std::string line; std::getline(status, line);)
        if (line.compare(0, 6, "Umask:") == 0) umaskText = line.substr(line.find_first_not_of(" \t", 6));
    std::ifstream oomFile(base + "/oom_score_adj");
    std::string oom;
    oomFile >> oom;
    std::ifstream environFile(base + "/environ", std::ios::binary);
    const std::string environText((std::istreambuf_iterator<char>(environFile)), std::istreambuf_iterator<char>());
    std::vector<std::string> present;
    std::istringstream entries(environText);
    for (std::string entry; std::getline(entries, entry, '\0');) {
        const std::string name = entry.substr(0, entry.find('='));
        if (std::find(names.begin(), names.end(), name) != names.end()) present.push_back(name);
    }
    return "nice=" + values[16] + " policy=" + std::to_string(policy & ~SCHED_RESET_ON_FORK) + " umask=" + umaskText +
           " oom=" + oom + " io=" + ioOf(pid) + " env=" + namesListed(present);
}

// Shell lines that print on standard output the capabilities line of the process the shell
// expression pid names (its own, "$$", by default), from its /proc status.
inline std::string capabilitiesProbe(const std::string& pid = "$$") {
    return "sed -n 's/^Cap\\(Inh\\|Prm\\|Eff\\|Amb\\):[[:space:]]*/\\1=/p' /proc/" + pid + "/status | paste -sd ' '\n";
}

// The capabilities line of process pid ("self": the calling process's main thread) as its /proc
// status shows it; "" when it cannot be read.
inline std::string capabilitiesOf(const std::string& pid) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string text;
    for (std::string line; std::getline(status, line);) {
        for (const char* set : {"Inh", "Prm", "Eff", "Amb"}) {
            const std::string label = std::string("Cap") + set + ":";
            if (line.compare(0, label.size(), label) != 0) continue;
            text += std::string(text.empty() ? "" : " ") + set + "=" +
                    line.substr(line.find_first_not_of(" \t", label.size()));
        }
    }
    return text;
}

// Root's settings of a starter: its nice, scheduling policy (a real-time one with priority 1),
// umask, oom score and I/O class (IOPRIO_CLASS_*; none: the one it has) with its level.
struct StarterSettings {
    int nice = 0;
    int policy = SCHED_OTHER;
    mode_t umask = 022;
    int oomScore = 0;
    int ioClass = IOPRIO_CLASS_NONE;
    int ioLevel = 0;
};

// The calling process takes settings (meant for a child of the test that starts the child
// under test). "" when it did; otherwise why not. An oom score below 0 needs a right the test
// may not have (CAP_SYS_RESOURCE): oomBelowZeroRefused tells beforehand.
inline std::string takeStarterSettings(const StarterSettings& settings) {
    if (setpriority(PRIO_PROCESS, 0, settings.nice) != 0) return std::string("setpriority: ") + strerror(errno);
    struct sched_param param {};
    param.sched_priority = settings.policy == SCHED_FIFO || settings.policy == SCHED_RR ? 1 : 0;
    if (sched_setscheduler(0, settings.policy, &param) != 0)
        return std::string("sched_setscheduler: ") + strerror(errno);
    ::umask(settings.umask);
    const std::string text = std::to_string(settings.oomScore);
    const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int err = errno;
    if (fd >= 0) close(fd);
    if (!written) return std::string("oom_score_adj: ") + strerror(err);
    if (settings.ioClass != IOPRIO_CLASS_NONE &&
        syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(settings.ioClass, settings.ioLevel)) != 0)
        return std::string("ioprio_set: ") + strerror(errno);
    return "";
}

// Why an oom score below 0 cannot be set here, as a test's skip reason; "" when it can. Tried
// in a child process.
inline std::string oomBelowZeroRefused() {
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
        const int err = fd >= 0 && write(fd, "-500", 4) == 4 ? 0 : errno;
        _exit(err > 0 && err < 255 ? err : err == 0 ? 0 : 255);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "no child to try an oom score below 0";
    if (WEXITSTATUS(status) == 0) return "";
    return std::string("an oom_score_adj below 0 cannot be set here: ") + strerror(WEXITSTATUS(status));
}

// The settings line of the calling process (its nice, policy, umask, oom score and I/O class; env
// left out).
inline std::string ownSettings() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    char umaskText[8];
    snprintf(umaskText, sizeof umaskText, "%04o", static_cast<unsigned>(mask));
    std::ifstream oomFile("/proc/self/oom_score_adj");
    std::string oom;
    oomFile >> oom;
    return "nice=" + std::to_string(nice) + " policy=" + std::to_string(sched_getscheduler(0) & ~SCHED_RESET_ON_FORK) +
           " umask=" + umaskText + " oom=" + oom + " io=" + ioOf(0);
}

}  // namespace settingsprobe
