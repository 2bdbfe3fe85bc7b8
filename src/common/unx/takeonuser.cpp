// Taking on a user for good (see takeonuser.h).
#include "common/unx/takeonuser.h"

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <vector>

std::string pkUserName(uid_t uid) {
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return std::string();
    return found->pw_name;
}

bool pkRunsAsRoot() {
    uid_t real = 0, effective = 0, saved = 0;
    if (getresuid(&real, &effective, &saved) != 0) return true;
    return real == 0 || effective == 0 || saved == 0;
}

namespace {

std::atomic<bool> gTookOnUser{false};

// The groups of uid's user with gid among them; gid alone when the user has no entry.
std::vector<gid_t> groupsOf(uid_t uid, gid_t gid) {
    std::vector<gid_t> groups{gid};
    const std::string name = pkUserName(uid);
    if (name.empty()) return groups;
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::vector<gid_t> list(static_cast<size_t>(count));
        int wanted = count;
        if (getgrouplist(name.c_str(), gid, list.data(), &wanted) >= 0) {
            list.resize(static_cast<size_t>(wanted));
            return list;
        }
        count = wanted > count ? wanted : count * 2;
    }
    return groups;
}

int failed(const char* call, const char** step, int error) {
    *step = call;
    errno = error;
    return -1;
}

}  // namespace

int pkTakeOnUser(uid_t uid, gid_t gid, const char** step) {
    static const char* unused = nullptr;
    if (step == nullptr) step = &unused;
    *step = "";
    if (uid == 0 || gid == 0) return failed("the check of the ids", step, EINVAL);
    const std::vector<gid_t> groups = groupsOf(uid, gid);
    if (setgroups(groups.size(), groups.data()) != 0) return failed("setgroups", step, errno);
    if (setresgid(gid, gid, gid) != 0) return failed("setresgid", step, errno);
    if (setresuid(uid, uid, uid) != 0) return failed("setresuid", step, errno);
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
        return failed("getresuid", step, errno);
    if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid)
        return failed("the check of the ids", step, EPERM);
    // No way back: root's user and group stay out of reach.
    if (setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) == 0 ||
        setresgid(static_cast<gid_t>(-1), 0, static_cast<gid_t>(-1)) == 0)
        return failed("the check that root cannot be taken back", step, EPERM);
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return failed("prctl", step, errno);
    gTookOnUser = true;
    return 0;
}

bool pkTookOnUser() { return gTookOnUser; }
