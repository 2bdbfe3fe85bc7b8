// Test helper: the two system users that the plug-in tests run the service as: "kyvmail" (the
// mail server's user, owner of its ini file and data) and "kyvother" (a second non-root user).
// They are made with `useradd --system` when missing; a test that cannot have them skips.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

struct SystemUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Fills user with the named system user, creating it when missing (with groups, a list for
// useradd's --groups, as its further groups). Returns an empty text on success, else why the
// user cannot be had (not root, no useradd, useradd failed).
inline std::string ensureSystemUser(const std::string& name, SystemUser* user, const std::string& groups = "") {
    const struct passwd* entry = getpwnam(name.c_str());
    if (entry == nullptr) {
        if (geteuid() != 0) return "the tests do not run as root, and the user " + name + " is missing";
        const char* const candidates[] = {"/usr/sbin/useradd", "/sbin/useradd"};
        std::string useradd;
        for (const char* candidate : candidates)
            if (access(candidate, X_OK) == 0) useradd = candidate;
        if (useradd.empty()) return "useradd is missing, and the user " + name + " is missing";
        const std::string command =
            useradd + " --system --user-group --no-create-home --shell /usr/sbin/nologin " +
            (groups.empty() ? std::string() : "--groups " + groups + " ") + name + " >/dev/null 2>&1";
        // Another test may be adding a user at the same time (useradd then finds its files
        // locked): try again a few times.
        for (int attempt = 0; attempt < 10 && getpwnam(name.c_str()) == nullptr; ++attempt)
            if (std::system(command.c_str()) != 0) usleep(200000);
        if (getpwnam(name.c_str()) == nullptr) return "useradd could not create the user " + name;
        entry = getpwnam(name.c_str());
        if (entry == nullptr) return "the user " + name + " cannot be found after useradd";
    }
    user->name = entry->pw_name;
    user->uid = entry->pw_uid;
    user->gid = entry->pw_gid;
    return std::string();
}

// Fills user with "kyvwheel", a system user that is also a member of group root (an owner whose
// rights a run of root's must never take on), creating it when missing. As ensureSystemUser;
// also refused when the user is there but not in group root.
inline std::string ensureUserInGroupRoot(SystemUser* user) {
    const std::string why = ensureSystemUser("kyvwheel", user, "root");
    if (!why.empty()) return why;
    // Another test's useradd may not have listed the user in group root yet.
    for (int attempt = 0; attempt < 10; ++attempt) {
        gid_t groups[256];
        int count = 256;
        if (getgrouplist(user->name.c_str(), user->gid, groups, &count) < 0) return "the groups of kyvwheel are too many";
        for (int groupIdx = 0; groupIdx < count; ++groupIdx)
            if (groups[groupIdx] == 0) return std::string();
        usleep(200000);
    }
    return "the user kyvwheel is not a member of group root";
}

// The reason root-only tests skip, or empty when the tests run as root.
inline std::string needRoot() {
    return geteuid() == 0 ? std::string() : std::string("the test needs root");
}
