// The capabilities of a process of root's that took on a user: none, in any set. A plain change
// of ids from root clears the permitted, effective and ambient sets but keeps the inheritable
// one; and where root's securebits (no_setuid_fixup) or keep_caps ask for it, the change keeps
// them all, so that the process could read or change any file, or take root back. Header-only
// and linking nothing, so that the client's take-on (takeonuser.h) and kyvswitch, which links
// nothing of ours, give them up, and check that root cannot be taken back, by the same rule.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// The C library's own wrappers of the capability calls, which it exports without declaring
// them (only libcap's header does, and we use no libcap).
extern "C" int capget(cap_user_header_t header, cap_user_data_t data);
extern "C" int capset(cap_user_header_t header, const cap_user_data_t data);

// The highest capability number that the check of the ambient set asks about: the sets are 64
// bits wide; the kernel refuses (EINVAL) any number above its last one before that.
constexpr int kLastCapabilityAsked = 63;

// Whether the calling process could take root's user or group back (an effective id of 0 is
// still granted to it). Meant for a process that took on a user: false is the answer it needs.
inline bool pkRootCanBeTakenBack() {
    return setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 ||
           setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) == 0;
}

// Gives up every capability of the calling thread, in every set (ambient, then permitted,
// effective and inheritable), and checks that none is left in any of the four. Giving them up
// needs no right, whatever the securebits. Only system calls, async-signal-safe. The threads
// the caller starts afterwards hold none either; a thread that exists already keeps its own
// sets. 0; or the error of the step that failed, named in *step (when step is not null): a
// call, or "the check of the capabilities" (EPERM) when one is left.
inline int pkDropCapabilities(const char** step) {
    const auto failed = [step](const char* what, int err) {
        if (step != nullptr) *step = what;
        return err != 0 ? err : EPERM;
    };
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return failed("prctl PR_CAP_AMBIENT_CLEAR_ALL", errno);
    struct __user_cap_header_struct header;
    memset(&header, 0, sizeof header);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    struct __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3];
    memset(sets, 0, sizeof sets);
    if (capset(&header, sets) != 0) return failed("capset", errno);
    memset(sets, 0xff, sizeof sets);
    if (capget(&header, sets) != 0) return failed("capget", errno);
    for (const struct __user_cap_data_struct& word : sets)
        if (word.permitted != 0 || word.effective != 0 || word.inheritable != 0)
            return failed("the check of the capabilities", EPERM);
    for (int capability = 0; capability <= kLastCapabilityAsked; ++capability) {
        const int held = prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, capability, 0, 0);
        if (held < 0 && errno == EINVAL) break;  // past the kernel's last capability
        if (held < 0) return failed("prctl PR_CAP_AMBIENT_IS_SET", errno);
        if (held != 0) return failed("the check of the capabilities", EPERM);
    }
    return 0;
}
