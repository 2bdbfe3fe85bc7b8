// Test helper: makes the calling process (a child of the test, run as root) a process of
// another user that holds capabilities in every set, as a service manager's ambient-capabilities
// setting or "setpriv --reuid --inh-caps --ambient-caps" gives them to a service account.
#pragma once

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/unx/capabilities.h"

namespace capabilityholder {

// The seven capabilities a backup account is often given (chown, fowner, dac_override,
// dac_read_search, setuid, setgid, kill).
inline const std::vector<int> kBackupAccount = {CAP_CHOWN,  CAP_FOWNER, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH,
                                                CAP_SETUID, CAP_SETGID, CAP_KILL};
// Their names as the system writes them, in capability number order.
inline const std::string kBackupAccountNames =
    "cap_chown, cap_dac_override, cap_dac_read_search, cap_fowner, cap_kill, cap_setgid, cap_setuid";
// The same for setpriv's options ("+chown,+fowner,...").
inline const std::string kBackupAccountSetpriv = "+chown,+fowner,+dac_override,+dac_read_search,+setuid,+setgid,+kill";

// The setpriv command line (its program and options, the program it runs to follow) that runs a
// program as uid with group gid and no other group, holding capabilities (a setpriv list such as
// kBackupAccountSetpriv; "" for none) in its inheritable and ambient sets, and so in its permitted
// and effective ones.
inline std::string setprivAs(uid_t uid, gid_t gid, const std::string& capabilities) {
    return "setpriv --reuid " + std::to_string(uid) + " --regid " + std::to_string(gid) + " --clear-groups" +
           (capabilities.empty() ? "" : " --inh-caps " + capabilities + " --ambient-caps " + capabilities);
}

// Sets the effective, permitted and inheritable sets of the calling thread to bits.
inline bool setSets(uint64_t effective, uint64_t permitted, uint64_t inheritable) {
    CapabilityCall call;
    for (int word = 0; word < _LINUX_CAPABILITY_U32S_3; ++word) {
        call.words[word].effective = static_cast<uint32_t>(effective >> (32 * word));
        call.words[word].permitted = static_cast<uint32_t>(permitted >> (32 * word));
        call.words[word].inheritable = static_cast<uint32_t>(inheritable >> (32 * word));
    }
    return call.set() == 0;
}

inline uint64_t bitsOf(const std::vector<int>& capabilities) {
    uint64_t bits = 0;
    for (const int capability : capabilities) bits |= static_cast<uint64_t>(1) << capability;
    return bits;
}

// The calling process (root, one thread) becomes uid with group gid and no other group, and
// holds capabilities in its effective, permitted, inheritable and ambient sets, nothing else
// (ambient: false leaves that set empty). "" when it does; otherwise why not. Meant for a child
// of the test: it cannot be undone. The sets are the calling thread's alone: a thread a runtime
// keeps of its own (ThreadSanitizer's) loses every capability in the change of ids, so a process
// that is to change ids again afterwards is better started by setpriv, which gives them to every
// thread.
inline std::string holdAs(uid_t uid, gid_t gid, const std::vector<int>& capabilities, bool ambient = true) {
    const uint64_t bits = bitsOf(capabilities);
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return std::string("PR_SET_KEEPCAPS: ") + strerror(errno);
    if (setgroups(0, nullptr) != 0 || setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0)
        return std::string("the change of ids: ") + strerror(errno);
    if (prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0) != 0) return std::string("PR_SET_KEEPCAPS: ") + strerror(errno);
    if (!setSets(bits, bits, bits)) return std::string("capset: ") + strerror(errno);
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return std::string("PR_CAP_AMBIENT_CLEAR_ALL: ") + strerror(errno);
    for (const int capability : capabilities)
        if (ambient && prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0)
            return std::string("PR_CAP_AMBIENT_RAISE: ") + strerror(errno);
    return "";
}

}  // namespace capabilityholder
