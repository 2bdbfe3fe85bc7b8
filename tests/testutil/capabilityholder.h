// Test helper: makes the calling process (a child of the test, run as root) a process of
// another user that holds capabilities in every set, as a service manager's ambient-capabilities
// setting or "setpriv --reuid --inh-caps --ambient-caps" gives them to a service account; and
// reads what a process holds, by name.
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

extern "C" int capget(cap_user_header_t header, cap_user_data_t data);
extern "C" int capset(cap_user_header_t header, const cap_user_data_t data);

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

// Sets the effective, permitted and inheritable sets of the calling thread to bits.
inline bool setSets(uint64_t effective, uint64_t permitted, uint64_t inheritable) {
    struct __user_cap_header_struct header;
    memset(&header, 0, sizeof header);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    struct __user_cap_data_struct words[_LINUX_CAPABILITY_U32S_3];
    memset(words, 0, sizeof words);
    for (int word = 0; word < 2; ++word) {
        words[word].effective = static_cast<uint32_t>(effective >> (32 * word));
        words[word].permitted = static_cast<uint32_t>(permitted >> (32 * word));
        words[word].inheritable = static_cast<uint32_t>(inheritable >> (32 * word));
    }
    return capset(&header, words) == 0;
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
