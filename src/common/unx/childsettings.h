// What a child started across the privilege boundary takes of its starter's settings: the one
// list of the environment variables it keeps, and the settings it gives up (a negative nice, a
// real-time or deadline scheduling policy, the real-time I/O class, a negative oom_score_adj,
// limits of the real-time priority and of the nice ceiling above 0), none of which its user
// could give itself; its umask is its starter's with 022 added, never looser. Header-only and
// linking nothing, so that the spawn helper (pkspawn.h) and kyvswitch, which links nothing of
// ours, keep the same rules from one source. The capabilities such a child gives up (through
// its load, and once it runs as its user) and the securebits are capabilities.h's, beside this
// file.
#pragma once

#include <fcntl.h>
#include <linux/ioprio.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "common/unx/ownvariables.h"

// How an entry of kKeptVariables matches a variable's name.
enum class VariableMatch {
    kName,    // the name itself
    kPrefix,  // names that begin with the text
    kInfix,   // names that hold the text anywhere
};

struct KeptVariable {
    const char* text;
    VariableMatch match;
};

// The service's command search path, which the plug-in hands the switcher beside the PATH the
// switcher itself searches: kyvswitch makes it the PATH of what it runs once it has taken on the
// mail server's user, and removes it. Until then the switcher runs as root, and searches only
// root's folders (rootonly.h, pkRootsSearchPath).
#define PK_SERVICE_PATH_VARIABLE "KYVSWITCH_SERVICE_PATH"

// The variables of its starter's environment that a child across the boundary keeps: what its
// road needs, nothing else.
inline constexpr KeptVariable kKeptVariables[] = {
    // The command search path: the start script and the service find their programs by it (a
    // child of root's gets root's folders alone: the spawn helper's rule).
    {"PATH", VariableMatch::kName},
    // The service's search path, with the mail server's ini folder in front (see above).
    {PK_SERVICE_PATH_VARIABLE, VariableMatch::kName},
    // The loader's search path: our libraries and the products' (the stand-ins) are found by
    // it; the engine also looks for the storage library along it.
    {"LD_LIBRARY_PATH", VariableMatch::kName},
    // The language of the messages (the catalog's folder) and the locale.
    {"LANG", VariableMatch::kName},
    {"LC_", VariableMatch::kPrefix},
    // The time zone of the dates shown and stored.
    {"TZ", VariableMatch::kName},
    // The client's installation folder, preferences and log (KYVI_DIR, KYVI_CONFIG, KYVI_LOG).
    {"KYVI_", VariableMatch::kPrefix},
    // The storage client's folder, options and log (QRTI_DIR, QRTI_CONFIG, QRTI_LOG).
    {"QRTI_", VariableMatch::kPrefix},
    // The stand-ins' settings (RV5_STANDIN_HOME, QRT_STANDIN_FAULTS, TELVA_STANDIN_FAULTS, ...).
    {"_STANDIN_", VariableMatch::kInfix},
    // The sanitizers' options: the tests run every program under them.
    {"ASAN_OPTIONS", VariableMatch::kName},
    {"UBSAN_OPTIONS", VariableMatch::kName},
    {"LSAN_OPTIONS", VariableMatch::kName},
    {"TSAN_OPTIONS", VariableMatch::kName},
};

// Whether a child across the boundary keeps entry ("NAME=value") of its starter's
// environment: its name matches an entry of kKeptVariables and is none of the variables a
// process keeps to itself (ownvariables.h). An entry without "=" is dropped.
inline bool pkChildKeepsVariable(const char* entry) {
    if (entry == nullptr || pkOwnVariable(entry)) return false;
    const char* equals = strchr(entry, '=');
    if (equals == nullptr || equals == entry) return false;
    const size_t nameLength = static_cast<size_t>(equals - entry);
    for (const KeptVariable& kept : kKeptVariables) {
        const size_t textLength = strlen(kept.text);
        switch (kept.match) {
        case VariableMatch::kName:
            if (nameLength == textLength && strncmp(entry, kept.text, textLength) == 0) return true;
            break;
        case VariableMatch::kPrefix:
            if (nameLength >= textLength && strncmp(entry, kept.text, textLength) == 0) return true;
            break;
        case VariableMatch::kInfix:
            for (size_t at = 0; at + textLength <= nameLength; ++at)
                if (strncmp(entry + at, kept.text, textLength) == 0) return true;
            break;
        }
    }
    return false;
}

// The entries of envp (null-terminated; null: none) that a child keeps, in their order, into
// kept: at most room - 1 of them, then a null (nothing is written when room is 0). Returns how
// many entries are kept, also when room is too small for them; the pointers are envp's own.
inline size_t pkKeptVariables(char* const* envp, char** kept, size_t room) {
    size_t count = 0;
    for (char* const* entry = envp; entry != nullptr && *entry != nullptr; ++entry) {
        if (!pkChildKeepsVariable(*entry)) continue;
        if (count + 1 < room) kept[count] = *entry;
        ++count;
    }
    if (room > 0) kept[count < room ? count : room - 1] = nullptr;
    return count;
}

// The entries of envp (null-terminated; null: none) with entry ("NAME=value") in place of every
// entry of that name: the others in their order, then entry, into out: at most room - 1 of them,
// then a null (nothing is written when room is 0). Returns how many entries that makes, also when
// room is too small for them; the pointers are envp's own and entry.
inline size_t pkVariablesWith(char* const* envp, char* entry, char** out, size_t room) {
    const char* equals = strchr(entry, '=');
    const size_t nameLength = equals != nullptr ? static_cast<size_t>(equals - entry) + 1 : strlen(entry);
    size_t count = 0;
    for (char* const* given = envp; given != nullptr && *given != nullptr; ++given) {
        if (strncmp(*given, entry, nameLength) == 0) continue;
        if (count + 1 < room) out[count] = *given;
        ++count;
    }
    if (count + 1 < room) out[count] = entry;
    ++count;
    if (room > 0) out[count < room ? count : room - 1] = nullptr;
    return count;
}

// The bits always added to the umask of a child across the boundary: its starter's umask with
// these, so that what it makes without a mode is never writable by others, nor looser than what
// its starter would make (077 stays 077; 000 becomes 022).
constexpr mode_t kChildUmaskAdded = 022;

// The settings of the calling thread (those a child it forks inherits) that a child across the
// boundary gives up.
struct SettingsToShed {
    bool normalPolicy = false;  // a real-time or deadline policy: SCHED_OTHER, priority 0
    bool zeroNice = false;      // a negative nice: 0 (a positive one stays)
    bool zeroOomScore = false;  // a negative oom_score_adj: 0 (a positive one stays)
    // The real-time I/O class, which only root may take: best-effort at the same level
    // (ioLevel). The idle class and none (the I/O priority that follows the nice) stay.
    bool bestEffortIo = false;
    int ioLevel = 0;
    // Limits above 0 of the real-time priority or of the nice ceiling, with which the child
    // could take a real-time policy or a negative nice back itself: 0, soft and hard, as a
    // user's are by default.
    bool zeroRealTimeLimits = false;
};

// Whether a limit (soft or hard) of resource is above 0; false when it cannot be read.
inline bool pkLimitAboveZero(int resource) {
    struct rlimit limit;
    return getrlimit(resource, &limit) == 0 && (limit.rlim_cur > 0 || limit.rlim_max > 0);
}

// Reads the start of a small file of /proc (one read: such a file is made whole at its first
// read) into text, at most size - 1 bytes, ended by '\0'. The bytes read (0 or more); -1 when it
// cannot be opened or read.
inline ssize_t pkReadProcFile(const char* path, char* text, size_t size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    ssize_t got;
    do {
        got = read(fd, text, size - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    text[got > 0 ? got : 0] = '\0';
    return got;
}

// This process's oom_score_adj, from /proc/self/oom_score_adj; false when it cannot be read.
inline bool pkReadOomScoreAdj(int* value) {
    char text[16];
    if (pkReadProcFile("/proc/self/oom_score_adj", text, sizeof text) <= 0) return false;
    int sign = 1, result = 0, digits = 0;
    const char* at = text;
    if (*at == '-') {
        sign = -1;
        ++at;
    }
    for (; *at >= '0' && *at <= '9' && digits < 6; ++at, ++digits) result = result * 10 + (*at - '0');
    if (digits == 0) return false;
    *value = sign * result;
    return true;
}

// Sets this process's oom_score_adj to 0 through /proc/self/oom_score_adj; async-signal-safe.
// A process kept from being traced (as one that took on a user is) cannot open it. 0; or the
// error, the call named in *step (when step is not null).
inline int pkZeroOomScoreAdj(const char** step) {
    const int fd = open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (step != nullptr) *step = "open of /proc/self/oom_score_adj";
        return err;
    }
    ssize_t written;
    do {
        written = write(fd, "0", 1);
    } while (written < 0 && errno == EINTR);
    const int err = written == 1 ? 0 : written < 0 ? errno : EIO;
    close(fd);
    if (err != 0 && step != nullptr) *step = "write of /proc/self/oom_score_adj";
    return err;
}

// The I/O priority of the calling thread (ioprio_get, which the C library does not wrap): its
// class in the bits from IOPRIO_CLASS_SHIFT, its level below; -1 when it cannot be read.
inline int pkIoPriority() { return static_cast<int>(syscall(SYS_ioprio_get, IOPRIO_WHO_PROCESS, 0)); }

// What the calling thread holds that a child across the boundary gives up. Looks only; call it
// before the fork (it is not meant for a forked child of a process with threads). A setting
// that cannot be read is taken as one that need not be given up (no /proc: no oom score seen).
inline SettingsToShed pkSettingsToShed() {
    SettingsToShed shed;
    const int policy = sched_getscheduler(0);
    if (policy >= 0) {
        const int plain = policy & ~SCHED_RESET_ON_FORK;
        shed.normalPolicy = plain == SCHED_FIFO || plain == SCHED_RR || plain == SCHED_DEADLINE;
    }
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    shed.zeroNice = errno == 0 && nice < 0;
    int oomScore = 0;
    shed.zeroOomScore = pkReadOomScoreAdj(&oomScore) && oomScore < 0;
    shed.zeroRealTimeLimits = pkLimitAboveZero(RLIMIT_RTPRIO) || pkLimitAboveZero(RLIMIT_NICE);
    const int ioPriority = pkIoPriority();
    if (ioPriority >= 0 && IOPRIO_PRIO_CLASS(ioPriority) == IOPRIO_CLASS_RT) {
        shed.bestEffortIo = true;
        shed.ioLevel = static_cast<int>(IOPRIO_PRIO_DATA(ioPriority)) % IOPRIO_NR_LEVELS;
    }
    return shed;
}

// Gives up in the calling process what shed names, and adds kChildUmaskAdded to its umask (read
// and set here, in the process that keeps it: the umask is the whole process's, so a look at it
// in a starter with threads would race). Only async-signal-safe calls (setrlimit and ioprio_set,
// which the standard does not list, are one system call each here too): meant for a forked
// child before it loads its program (or a program that is about to run another), while it may
// still do so (an oom score is written through /proc/self, which a process that took on a user
// cannot open). 0; or the error of the call that failed, named in *step (when step is not null).
inline int pkShedSettings(const SettingsToShed& shed, const char** step) {
    const auto failed = [step](const char* call) {
        const int err = errno;
        if (step != nullptr) *step = call;
        return err != 0 ? err : EPERM;
    };
    if (shed.normalPolicy) {
        struct sched_param normal;
        memset(&normal, 0, sizeof normal);
        if (sched_setscheduler(0, SCHED_OTHER, &normal) != 0) return failed("sched_setscheduler");
    }
    if (shed.zeroNice && setpriority(PRIO_PROCESS, 0, 0) != 0) return failed("setpriority");
    if (shed.bestEffortIo &&
        syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_BE, shed.ioLevel)) != 0)
        return failed("ioprio_set");
    if (shed.zeroRealTimeLimits) {
        const struct rlimit none = {0, 0};
        if (setrlimit(RLIMIT_RTPRIO, &none) != 0 || setrlimit(RLIMIT_NICE, &none) != 0) return failed("setrlimit");
    }
    if (shed.zeroOomScore) {
        const int err = pkZeroOomScoreAdj(step);
        if (err != 0) return err;
    }
    const mode_t own = umask(0);
    umask(own | kChildUmaskAdded);
    return 0;
}
