// Test helper: a working folder of root's that a child started across the boundary must leave
// behind. "hidden" (0700, root's) holds "pub" (0755), which holds "kyv-secret" (0644): a process
// whose working folder is pub reads the secret by a relative name, whoever it runs as, although
// nobody but root may reach it from "/".
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "testutil/scratchdir.h"

// Makes hidden/pub/kyv-secret in dir; the path of pub ("" when it could not be made).
inline std::string makeRootsWorkingFolder(const ScratchDir& dir) {
    const std::string hidden = dir.file("hidden"), pub = hidden + "/pub";
    if (mkdir(hidden.c_str(), 0700) != 0 || mkdir(pub.c_str(), 0755) != 0 || chmod(pub.c_str(), 0755) != 0) return "";
    dir.write("hidden/pub/kyv-secret", "root's secret\n");
    return chmod((pub + "/kyv-secret").c_str(), 0644) == 0 ? pub : "";
}

// The argument vector of a shell that ends with 0 when its working folder is "/" and the
// secret cannot be read by its relative name, 1 when it runs in another folder, 2 when it
// reads the secret (as a child left in pub does).
inline std::vector<std::string> workingFolderProbe() {
    return {"/bin/sh", "-c",
            "cat kyv-secret >/dev/null 2>&1 && exit 2\n"
            "test \"$(pwd -P)\" = / || exit 1\n"
            "exit 0\n"};
}

// What a probe's wait status tells, "" for a child in "/".
inline std::string workingFolderSeen(int status) {
    if (!WIFEXITED(status)) return "the probe did not end normally";
    switch (WEXITSTATUS(status)) {
    case 0:
        return "";
    case 1:
        return "the child runs in another folder than /";
    case 2:
        return "the child reads root's secret by a relative name";
    default:
        return "the probe ended with " + std::to_string(WEXITSTATUS(status));
    }
}
