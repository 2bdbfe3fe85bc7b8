// kyvswitch: the privilege switcher between the host that loads the plug-in (root) and the
// plug-in's service process. It takes on the user and group that own the mail server's ini
// file (a group of that user's own, never root's), then replaces itself by /bin/sh running the
// service path. It links nothing of ours. As root it gives the service none of its starter's
// settings that the user could not give itself (common/unx/childsettings.h, header-only): only
// the variables listed there, nice at least 0, no real-time policy, no real-time I/O class, an
// oom score of at least 0, its starter's umask with 022 added; no securebit set (cleared while it
// is root, before it changes ids; a set one that its lock keeps refuses the start, a lock alone
// stays and keeps its bit clear); and, whether or not it changed ids, no capability in any set
// (common/unx/capabilities.h, the client's rule too) and no way back to root. The service's PATH
// is the one the plug-in handed over for it, with the ini folder in front
// (PK_SERVICE_PATH_VARIABLE, childsettings.h); the switcher's own, while it is root's, holds
// root's folders alone.
//
// Command line: kyvswitch service-path port uid gid working-dir temp-file
// Ends with 255 on failure; on success it does not return.

#include <errno.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/unx/capabilities.h"
#include "common/unx/childsettings.h"

namespace {

constexpr int kFailure = 255;

// Ends the run with 255 after flushing: nothing else is left to clean up, and a process left
// set-user-id cannot run exit-time checks of the sanitizers (its /proc entry is closed).
[[noreturn]] void fail() {
    fflush(nullptr);
    _exit(kFailure);
}

// Reads a decimal id that is all digits and fits in a uid_t/gid_t; false otherwise.
bool parseId(const char* text, unsigned* value) {
    if (text == nullptr || *text == '\0') return false;
    unsigned long long result = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        result = result * 10 + static_cast<unsigned>(*p - '0');
        if (result > 0xFFFFFFFEull) return false;  // (uid_t)-1 means "no change" to the kernel
    }
    *value = static_cast<unsigned>(result);
    return true;
}

// As root, before any change: uid's user has an entry in the user data base, gid is one of its
// groups (its own group or one that lists it), and group root is none of them.
void checkGroups(uid_t uid, gid_t gid) {
    const struct passwd* entry = getpwuid(uid);
    if (entry == nullptr) {
        printf("Unable to get owner for uid %d\n", static_cast<int>(uid));
        fail();
    }
    const std::string name = entry->pw_name;
    const gid_t own = entry->pw_gid;
    std::vector<gid_t> groups(64);
    int count = static_cast<int>(groups.size());
    while (getgrouplist(name.c_str(), own, groups.data(), &count) < 0 && groups.size() < 65536) {
        groups.resize(static_cast<size_t>(count) > groups.size() ? static_cast<size_t>(count) : groups.size() * 2);
        count = static_cast<int>(groups.size());
    }
    if (count < 0 || static_cast<size_t>(count) > groups.size()) count = 0;
    groups.resize(static_cast<size_t>(count));
    if (groups.empty()) groups.push_back(own);
    bool member = false;
    for (const gid_t group : groups) {
        if (group == 0) {
            printf("kyvswitch never runs the service for user %d, a member of group root\n", static_cast<int>(uid));
            fail();
        }
        member = member || group == gid;
    }
    if (!member) {
        printf("kyvswitch never runs the service with group %d, which is not a group of user %d\n",
               static_cast<int>(gid), static_cast<int>(uid));
        fail();
    }
}

// As root, before the change of identity (an oom score is written through /proc/self, which the
// process may no longer open once it is the user's): gives up the starter's settings that the
// user could not give itself.
void giveUpSettings() {
    const char* step = "";
    const int err = pkShedSettings(pkSettingsToShed(), &step);
    if (err != 0) {
        printf("Unable to give the service the normal settings: %s failed with %d, %s\n", step, err, strerror(err));
        fail();
    }
}

// As root: the one group, then the group id, then the user id; then checks that no saved or
// effective id can take the process back.
void becomeUser(uid_t uid, gid_t gid) {
    if (setgroups(1, &gid) != 0) {
        const int err = errno;
        printf("setgroups for %d failed with %d, %s\n", static_cast<int>(gid), err, strerror(err));
        fail();
    }
    if (setgid(gid) != 0) {
        const int err = errno;
        printf("setgid for %d failed with %d, %s\n", static_cast<int>(gid), err, strerror(err));
        fail();
    }
    if (setuid(uid) != 0) {
        const int err = errno;
        printf("setuid for %d failed with %d, %s\n", static_cast<int>(uid), err, strerror(err));
        fail();
    }
    uid_t ruid, euid, suid;
    gid_t rgid, egid, sgid;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || ruid != uid ||
        euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid) {
        printf("Unable to drop the privileges of root for uid %d and gid %d\n", static_cast<int>(uid),
               static_cast<int>(gid));
        fail();
    }
}

// Before any change of ids, while root may: no securebit is left set for the service
// (no_setuid_fixup would keep root's capabilities in a set-user-id-root program that the user runs
// and that gives up root by setuid; keep_caps and no_setuid_fixup would keep them across the
// change). Locks stay: one whose bit is clear keeps it clear. Where a set bit cannot be cleared
// (its lock, or a starter without CAP_SETPCAP), nothing is started. The plug-in refuses a start
// for a set, locked bit itself, with the reason in the host's text; this is the check of a start
// by any other road.
void clearSecurebits() {
    const int bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    const char* step = "";
    const int err = pkClearSecurebits(&step);
    if (err != 0) {
        printf("Unable to clear the securebits %#x of the starter: %s failed with %d, %s\n",
               static_cast<unsigned>(bits), step, err, strerror(err));
        fail();
    }
}

// As the user, or as the caller where no change of ids was asked of it: no capability is left in
// any set (where root's securebits or keep_caps kept them across the change of ids, in the
// inheritable set, which the change keeps, or those its caller held without being root), and
// neither root's user nor its group can be taken back.
void keepNothingOfRoot(uid_t uid, gid_t gid) {
    const char* step = "";
    const int err = pkDropCapabilities(&step);
    if (err != 0) {
        printf("Unable to give up the capabilities of root: %s failed with %d, %s\n", step, err, strerror(err));
        fail();
    }
    if (pkRootCanBeTakenBack()) {
        printf("Unable to drop the privileges of root for good: uid %d and gid %d could take root back\n",
               static_cast<int>(uid), static_cast<int>(gid));
        fail();
    }
}

// The environment of the service from env (null-terminated): where env holds the service's
// search path that the plug-in handed over (PK_SERVICE_PATH_VARIABLE), that becomes its PATH, in
// place of the one the switcher searched as root, and the variable itself is not passed on;
// without it, PATH stays as it is. The entry made is kept in *searchPath; the pointers are env's.
std::vector<char*> withServicePath(char* const* env, std::string* searchPath) {
    static const char kVariable[] = PK_SERVICE_PATH_VARIABLE "=";
    const char* given = nullptr;
    for (char* const* entry = env; *entry != nullptr && given == nullptr; ++entry)
        if (strncmp(*entry, kVariable, sizeof kVariable - 1) == 0) given = *entry + sizeof kVariable - 1;
    std::vector<char*> result;
    for (char* const* entry = env; *entry != nullptr; ++entry) {
        if (strncmp(*entry, kVariable, sizeof kVariable - 1) == 0) continue;
        if (given != nullptr && strncmp(*entry, "PATH=", 5) == 0) continue;
        result.push_back(*entry);
    }
    if (given != nullptr) {
        *searchPath = std::string("PATH=") + given;
        result.push_back(&(*searchPath)[0]);
    }
    result.push_back(nullptr);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        printf("Usage: kyvswitch service-path port uid gid working-dir temp-file\n");
        fail();
    }
    // Started set-user-id, the caller could run any program as the file's owner.
    if (getuid() != geteuid() || getgid() != getegid()) {
        printf("kyvswitch refuses to run set-user-id or set-group-id\n");
        fail();
    }
    const char* servicePath = argv[1];
    unsigned uidValue = 0, gidValue = 0;
    if (!parseId(argv[3], &uidValue)) {
        printf("Invalid user id '%s'\n", argv[3]);
        fail();
    }
    if (!parseId(argv[4], &gidValue)) {
        printf("Invalid group id '%s'\n", argv[4]);
        fail();
    }
    if (servicePath[0] != '/') {
        printf("The service path '%s' is not absolute\n", servicePath);
        fail();
    }
    const uid_t uid = static_cast<uid_t>(uidValue);
    const gid_t gid = static_cast<gid_t>(gidValue);
    // The service runs for the mail server's user, never as root.
    if (uid == 0 || gid == 0) {
        printf("kyvswitch never runs the service as user %d or group %d\n", static_cast<int>(uid),
               static_cast<int>(gid));
        fail();
    }
    // Only standard input, output and error cross to the service: no descriptor that the
    // starting process left open, whatever it is.
    if (close_range(3, ~0U, 0) != 0) {
        const int err = errno;
        printf("Unable to close the inherited descriptors: %d, %s\n", err, strerror(err));
        fail();
    }
    // Nor the starter's working folder: the start program and the service begin in "/", where a
    // relative name reaches nothing of the starter's.
    if (chdir("/") != 0) {
        const int err = errno;
        printf("chdir to / failed with %d, %s\n", err, strerror(err));
        fail();
    }

    // A real user root is the one caller for whom the identity changes: a caller that holds
    // capabilities without being root runs the service as itself, without them.
    const bool changesIdentity = getuid() == 0;
    clearSecurebits();
    if (changesIdentity) {
        checkGroups(uid, gid);
        giveUpSettings();
        becomeUser(uid, gid);
    }
    keepNothingOfRoot(getuid(), getgid());
    if (getuid() != uid) printf("Caller UID must be root or telva\n");

    const struct passwd* entry = getpwuid(getuid());
    if (entry == nullptr)
        printf("Unable to get owner for uid %d\n", static_cast<int>(uid));
    else
        printf("kyvswitch running as %s\n", entry->pw_name);

    printf("execv '%s'\n", servicePath);
    fflush(nullptr);
    char shell[] = "/bin/sh";
    char* const shellArgs[] = {shell, argv[1], argv[2], argv[3], argv[5], argv[6], nullptr};
    // Of root's environment, the service gets only what its road needs.
    std::vector<char*> kept(pkKeptVariables(environ, nullptr, 0) + 1);
    (void)pkKeptVariables(environ, kept.data(), kept.size());
    std::string searchPath;
    const std::vector<char*> serviceEnvironment = withServicePath(changesIdentity ? kept.data() : environ, &searchPath);
    execve(shell, shellArgs, serviceEnvironment.data());
    printf("execv for /bin/sh qrtkyvp failed\n");
    fail();
}
