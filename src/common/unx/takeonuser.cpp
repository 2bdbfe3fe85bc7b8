// Taking on a user for good (see takeonuser.h).
#include "common/unx/takeonuser.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "common/unx/capabilities.h"
#include "common/unx/childsettings.h"

bool pkRunsAsRoot() { return pkHoldsRootsPower(); }

namespace {

std::atomic<bool> gTookOnUser{false};

// The user data base's entry of uid into entry (its texts in buffer); false when it has none.
bool entryOf(uid_t uid, struct passwd* entry, std::vector<char>* buffer) {
    buffer->assign(16384, '\0');
    struct passwd* found = nullptr;
    return getpwuid_r(uid, entry, buffer->data(), buffer->size(), &found) == 0 && found != nullptr;
}

int failed(const char* call, const char** step, int error) {
    *step = call;
    errno = error;
    return -1;
}

}  // namespace

std::string pkUserName(uid_t uid) {
    std::vector<char> buffer;
    struct passwd entry {};
    return entryOf(uid, &entry, &buffer) ? std::string(entry.pw_name) : std::string();
}

int pkGroupsToTake(uid_t uid, gid_t gid, std::vector<gid_t>* groups) {
    groups->clear();
    std::vector<char> buffer;
    struct passwd entry {};
    if (!entryOf(uid, &entry, &buffer)) return kGroupsNoUser;
    int count = 32;
    for (int attempt = 0; attempt < 8 && groups->empty(); ++attempt) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        int wanted = count;
        if (getgrouplist(entry.pw_name, entry.pw_gid, list.data(), &wanted) >= 0) {
            list.resize(static_cast<size_t>(wanted));
            *groups = list;
        }
        count = wanted > count ? wanted : count * 2;
    }
    // Without the list, the user's own group alone.
    if (groups->empty()) groups->push_back(entry.pw_gid);
    bool member = false;
    for (const gid_t group : *groups) {
        if (group == 0) return kGroupsRoot;
        member = member || group == gid;
    }
    return member ? kGroupsOk : kGroupsNotMember;
}

int pkTakeOnUser(uid_t uid, gid_t gid, const char** step) {
    static const char* unused = nullptr;
    if (step == nullptr) step = &unused;
    *step = "";
    if (uid == 0 || gid == 0) return failed("the check of the ids", step, EINVAL);
    std::vector<gid_t> groups;
    if (pkGroupsToTake(uid, gid, &groups) != kGroupsOk) return failed("the check of the groups", step, EPERM);
    // Root's negative oom score stays with no process of the user's: once the process is kept
    // from being traced, neither it nor a child of its may write its /proc entry any more.
    int oomScore = 0;
    if (pkReadOomScoreAdj(&oomScore) && oomScore < 0) {
        const int err = pkZeroOomScoreAdj(nullptr);
        if (err != 0) return failed("oom_score_adj", step, err);
    }
    // No securebit of root's stays: keep_caps and no_setuid_fixup would keep its capabilities
    // across the change of ids, and no_setuid_fixup would keep them for a set-user-id-root
    // program the user runs later. Cleared while the process may, by kyvswitch's rule.
    const char* securebitsStep = "";
    const int securebitsError = pkClearSecurebits(&securebitsStep);
    if (securebitsError != 0) return failed(securebitsStep, step, securebitsError);
    if (setgroups(groups.size(), groups.data()) != 0) return failed("setgroups", step, errno);
    if (setresgid(gid, gid, gid) != 0) return failed("setresgid", step, errno);
    if (setresuid(uid, uid, uid) != 0) return failed("setresuid", step, errno);
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        return failed("getresuid", step, errno);
    if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid)
        return failed("the check of the ids", step, EPERM);
    // No capability of root's that the change of ids left (the inheritable set always; every
    // set of a process that was not user id 0 but held them), by the rule kyvswitch keeps too;
    // then no way back: root's user and group stay out of reach.
    const char* capabilityStep = "";
    const int capabilityError = pkDropCapabilities(&capabilityStep);
    if (capabilityError != 0) return failed(capabilityStep, step, capabilityError);
    if (pkRootCanBeTakenBack()) return failed("the check that root cannot be taken back", step, EPERM);
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failed("prctl", step, errno);
    gTookOnUser = true;
    return 0;
}

bool pkIsUserAlready(uid_t uid) {
    uid_t real = 0, effective = 0, saved = 0;
    return getresuid(&real, &effective, &saved) == 0 && real == uid && effective == uid && saved == uid;
}

int pkGiveUpRootsPower(const char** step) {
    static const char* unused = nullptr;
    if (step == nullptr) step = &unused;
    *step = "";
    const uid_t uid = getuid();
    if (uid == 0 || !pkIsUserAlready(uid)) return failed("the check of the ids", step, EINVAL);
    // The securebits first, while the process may still clear them (CAP_SETPCAP): every set bit
    // that no lock keeps. What it may not clear its starter gave to the user's process, as to the
    // user's other processes of that start: no change of ids follows that they could outlast.
    const int bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    if (bits < 0) return failed("prctl PR_GET_SECUREBITS", step, errno);
    const unsigned held = static_cast<unsigned>(bits);
    const unsigned kept = pkSecurebitsLeftByClear(held);
    if (kept != held && pkHoldsEffectiveCapability(CAP_SETPCAP) && prctl(PR_SET_SECUREBITS, kept, 0, 0, 0) != 0)
        return failed("prctl PR_SET_SECUREBITS", step, errno);
    const char* capabilityStep = "";
    const int capabilityError = pkDropCapabilities(&capabilityStep);
    if (capabilityError != 0) return failed(capabilityStep, step, capabilityError);
    if (pkHoldsRootsPower()) return failed("the check of root's power", step, EPERM);
    return 0;
}

bool pkTookOnUser() { return gTookOnUser; }
