// Root's power held otherwise than as user id 0, and what a process gives up of it across the
// privilege boundary. Root's power is a real, effective or saved user id 0, or a capability that
// passes file permissions or ids (kRootsPowerCapabilities) in the effective or permitted set: a
// process that holds one is root's for every rule that asks (pkHoldsRootsPower). A process of
// root's that took on a user holds none of it: no capability in any set, and no securebit set
// that would keep them (no_setuid_fixup, keep_caps) or that root set for itself (a lock may
// stay: it only keeps its bit clear). A plain change of ids from root clears the permitted,
// effective and ambient sets but keeps the inheritable one; and where root's securebits
// (no_setuid_fixup) or keep_caps ask for it, the change keeps them all, so that the process
// could read or change any file, or take root back. A child started across the boundary by a
// process that is not user id 0 takes no capability through its load
// (pkClearInheritedCapabilities). Header-only and linking nothing, so that the client's take-on
// (takeonuser.h), the spawn helper and kyvswitch, which links nothing of ours, keep one rule.
#pragma once

#include <linux/capability.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The C library's own wrappers of the capability calls, which it exports without declaring
// them (only libcap's header does, and we use no libcap).
extern "C" int capget(cap_user_header_t header, cap_user_data_t data);
extern "C" int capset(cap_user_header_t header, const cap_user_data_t data);

// The header of the capability calls for the calling thread (version 3: the sets' two words).
inline struct __user_cap_header_struct pkCapabilityHeader() {
    struct __user_cap_header_struct header;
    memset(&header, 0, sizeof header);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    header.pid = 0;
    return header;
}

// One capability call of the calling thread: its header and the two words of the sets, all 0
// until read (get) or filled by the caller before set. get and set return the call's result
// (0, or -1 with errno); only system calls, async-signal-safe.
struct CapabilityCall {
    struct __user_cap_header_struct header = pkCapabilityHeader();
    struct __user_cap_data_struct words[_LINUX_CAPABILITY_U32S_3] = {};
    int get() { return capget(&header, words); }
    int set() { return capset(&header, words); }
};

// The failure of the step what with err, named in *step (when step is not null): err, or EPERM
// where the step left no error of its own.
inline int pkStepFailed(const char** step, const char* what, int err) {
    if (step != nullptr) *step = what;
    return err != 0 ? err : EPERM;
}

// The capabilities that are root's power: each passes file permissions or ids, or reaches one
// that does (a capability that changes capabilities, traces any process, loads kernel code,
// reads raw memory or disks, or roots itself in a folder of its own making with a set-user-id
// program in it). Their names as the system's tools write them.
struct RootsPowerCapability {
    int number;
    const char* name;
};
inline constexpr RootsPowerCapability kRootsPowerCapabilities[] = {
    {CAP_CHOWN, "cap_chown"},
    {CAP_DAC_OVERRIDE, "cap_dac_override"},
    {CAP_DAC_READ_SEARCH, "cap_dac_read_search"},
    {CAP_FOWNER, "cap_fowner"},
    {CAP_FSETID, "cap_fsetid"},
    {CAP_KILL, "cap_kill"},
    {CAP_SETGID, "cap_setgid"},
    {CAP_SETUID, "cap_setuid"},
    {CAP_SETPCAP, "cap_setpcap"},
    {CAP_SYS_MODULE, "cap_sys_module"},
    {CAP_SYS_RAWIO, "cap_sys_rawio"},
    {CAP_SYS_CHROOT, "cap_sys_chroot"},
    {CAP_SYS_PTRACE, "cap_sys_ptrace"},
    {CAP_SYS_ADMIN, "cap_sys_admin"},
    {CAP_MKNOD, "cap_mknod"},
    {CAP_SETFCAP, "cap_setfcap"},
};

// The capability sets of the calling thread, one bit per capability number.
struct CapabilitySets {
    uint64_t effective = 0;
    uint64_t permitted = 0;
    uint64_t inheritable = 0;
};

// Reads the calling thread's sets into *sets; async-signal-safe. False with errno when they
// cannot be read.
inline bool pkReadCapabilities(CapabilitySets* sets) {
    CapabilityCall call;
    if (call.get() != 0) return false;
    const auto joined = [](uint32_t low, uint32_t high) { return static_cast<uint64_t>(high) << 32 | low; };
    sets->effective = joined(call.words[0].effective, call.words[1].effective);
    sets->permitted = joined(call.words[0].permitted, call.words[1].permitted);
    sets->inheritable = joined(call.words[0].inheritable, call.words[1].inheritable);
    return true;
}

// The bits of kRootsPowerCapabilities, as CapabilitySets holds them.
inline constexpr uint64_t pkRootsPowerMask() {
    uint64_t mask = 0;
    for (const RootsPowerCapability& capability : kRootsPowerCapabilities)
        mask |= static_cast<uint64_t>(1) << capability.number;
    return mask;
}

// Whether the calling thread holds root's power: a real, effective or saved user id 0, or a
// capability of kRootsPowerCapabilities in its effective or permitted set. What cannot be read
// counts as held. Thread-safe (capabilities are each thread's own: a process takes them on, or
// gives them up, before it starts threads).
inline bool pkHoldsRootsPower() {
    uid_t real = 0, effective = 0, saved = 0;
    if (getresuid(&real, &effective, &saved) != 0) return true;
    if (real == 0 || effective == 0 || saved == 0) return true;
    CapabilitySets sets;
    if (!pkReadCapabilities(&sets)) return true;
    return ((sets.effective | sets.permitted) & pkRootsPowerMask()) != 0;
}

// Whether the calling thread holds capability (a CAP_* number) in its effective set: what a
// call that needs it checks.
inline bool pkHoldsEffectiveCapability(int capability) {
    CapabilitySets sets;
    return pkReadCapabilities(&sets) && (sets.effective >> capability & 1) != 0;
}

// Names joined by ", " into text[size], cut to fit and always ended (when size is not 0); "none"
// when no name was added. Only plain stores, async-signal-safe.
class PkNameList {
public:
    PkNameList(char* text, size_t size) : text_(text), size_(size) {
        if (size_ > 0) text_[0] = '\0';
    }
    void add(const char* name) {
        if (used_ > 0) append(", ");
        append(name);
    }
    // The text, "none" when it is empty.
    const char* done() {
        if (used_ == 0) append("none");
        return text_;
    }

private:
    void append(const char* part) {
        if (size_ == 0) return;
        for (; *part != '\0' && used_ + 1 < size_; ++part) text_[used_++] = *part;
        text_[used_] = '\0';
    }
    char* text_;
    size_t size_;
    size_t used_ = 0;
};

// The names of the capabilities of kRootsPowerCapabilities that the calling thread holds in its
// effective or permitted set, in that list's order, joined by ", " ("cap_dac_override,
// cap_setuid"), into text[size] (cut to fit, always ended when size is not 0); "none" when it
// holds none of them or they cannot be read. Returns text.
inline const char* pkRootsCapabilityNames(char* text, size_t size) {
    PkNameList names(text, size);
    CapabilitySets sets;
    const uint64_t held = pkReadCapabilities(&sets) ? sets.effective | sets.permitted : 0;
    for (const RootsPowerCapability& capability : kRootsPowerCapabilities)
        if ((held >> capability.number & 1) != 0) names.add(capability.name);
    return names.done();
}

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
    const auto failed = [step](const char* what, int err) { return pkStepFailed(step, what, err); };
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return failed("prctl PR_CAP_AMBIENT_CLEAR_ALL", errno);
    CapabilityCall call;
    if (call.set() != 0) return failed("capset", errno);
    memset(call.words, 0xff, sizeof call.words);
    if (call.get() != 0) return failed("capget", errno);
    for (const struct __user_cap_data_struct& word : call.words)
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

// Clears the ambient and inheritable sets of the calling thread and keeps its permitted and
// effective ones: a program it loads then takes no capability from it, unless it loads as user
// id 0 or from a file that carries capabilities of its own. Meant for a forked child right
// before it loads a program across the boundary; only system calls, async-signal-safe. Giving
// them up needs no right. 0; or the error of the step that failed, named in *step (when step is
// not null).
inline int pkClearInheritedCapabilities(const char** step) {
    const auto failed = [step](const char* what, int err) { return pkStepFailed(step, what, err); };
    if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0)
        return failed("prctl PR_CAP_AMBIENT_CLEAR_ALL", errno);
    CapabilityCall call;
    if (call.get() != 0) return failed("capget", errno);
    bool inherited = false;
    for (struct __user_cap_data_struct& word : call.words) {
        inherited = inherited || word.inheritable != 0;
        word.inheritable = 0;
    }
    if (inherited && call.set() != 0) return failed("capset", errno);
    return 0;
}

// The securebits' locks: each odd bit keeps the bit below it as it stands, and stays set itself.
constexpr unsigned kSecurebitLocks = 0xAAAAAAAAu;

// The securebits of bits that are set and kept so by their set lock: those no process can clear.
inline constexpr unsigned pkLockedSetSecurebits(unsigned bits) {
    return bits & ~kSecurebitLocks & (bits & kSecurebitLocks) >> 1;
}

// What of the securebits bits a clear leaves: every lock, and each set bit that its lock keeps.
inline constexpr unsigned pkSecurebitsLeftByClear(unsigned bits) {
    return bits & (kSecurebitLocks | pkLockedSetSecurebits(bits));
}

// The securebits' names as the system's tools write them; a bit without one is named by its
// number.
struct SecurebitName {
    unsigned bit;
    const char* name;
};
inline constexpr SecurebitName kSecurebitNames[] = {
    {1u << 0, "noroot"},
    {1u << 1, "noroot_locked"},
    {1u << 2, "no_setuid_fixup"},
    {1u << 3, "no_setuid_fixup_locked"},
    {1u << 4, "keep_caps"},
    {1u << 5, "keep_caps_locked"},
    {1u << 6, "no_cap_ambient_raise"},
    {1u << 7, "no_cap_ambient_raise_locked"},
};

// The names of the securebits of bits, lowest first, joined by ", " ("noroot, keep_caps_locked";
// "bit 8" for a bit without a name), into text[size] (cut to fit, always ended when size is not
// 0); "none" for no bit. Returns text. Only plain stores, async-signal-safe.
inline const char* pkSecurebitNames(unsigned bits, char* text, size_t size) {
    PkNameList names(text, size);
    for (unsigned number = 0; number < 32; ++number) {
        const unsigned bit = 1u << number;
        if ((bits & bit) == 0) continue;
        char numbered[8] = "bit ";
        size_t at = 4;
        if (number >= 10) numbered[at++] = static_cast<char>('0' + number / 10);
        numbered[at++] = static_cast<char>('0' + number % 10);
        numbered[at] = '\0';
        const char* name = numbered;
        for (const SecurebitName& known : kSecurebitNames)
            if (known.bit == bit) name = known.name;
        names.add(name);
    }
    return names.done();
}

// Clears every securebit of the calling thread that can be cleared (its threads and children
// inherit them): none may reach a process of the user's, where no_setuid_fixup would keep root's
// capabilities in a set-user-id-root program that gives up root by setuid, and a process of
// root's that takes on a user clears them first, or keep_caps and no_setuid_fixup keep its
// capabilities across the change. The locks stay as they are (no process can clear one): a lock
// whose bit is clear only keeps that bit clear, which is what is wanted. Clearing a set bit needs
// CAP_SETPCAP (root's, before it changes its ids); with none set, nothing is asked. A set bit
// that its lock keeps (pkLockedSetSecurebits) cannot be cleared: that is refused without any
// change. Only system calls, async-signal-safe. 0 when no bit but locks is left; or the error
// with *step (when step is not null): "the clear of a locked securebit" (EPERM), the call that
// failed, or "the check of the securebits" (EPERM) when a bit is left after the clear.
inline int pkClearSecurebits(const char** step) {
    const auto failed = [step](const char* what, int err) { return pkStepFailed(step, what, err); };
    const int got = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    if (got < 0) return failed("prctl PR_GET_SECUREBITS", errno);
    const unsigned bits = static_cast<unsigned>(got);
    if ((bits & ~kSecurebitLocks) == 0) return 0;
    if (pkLockedSetSecurebits(bits) != 0) return failed("the clear of a locked securebit", EPERM);
    if (prctl(PR_SET_SECUREBITS, pkSecurebitsLeftByClear(bits), 0, 0, 0) != 0)
        return failed("prctl PR_SET_SECUREBITS", errno);
    const int left = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    if (left < 0 || (static_cast<unsigned>(left) & ~kSecurebitLocks) != 0)
        return failed("the check of the securebits", EPERM);
    return 0;
}
