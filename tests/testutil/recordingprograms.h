// Test helper: a user's own programs named as system programs (date, sh), in a folder of that
// user's that a test puts on a search path, each recording who ran it before it runs the
// system's program of its name: what runs a program by its name from such a folder shows in the
// record, with its user.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <initializer_list>
#include <string>

#include "testutil/testfiles.h"

// Writes into folder, for each of names, a shell script of user uid and group gid (mode 0755)
// that appends "<name> <the user id it runs as>" to the file record and then runs
// /usr/bin/<name> with its arguments. False when one cannot be written or given to the user.
inline bool writeRecordingPrograms(const std::string& folder, std::initializer_list<const char*> names,
                                   const std::string& record, uid_t uid, gid_t gid) {
    for (const char* name : names) {
        const std::string program = folder + "/" + name;
        const std::string script = "#!/bin/sh\necho \"${0##*/} $(/usr/bin/id -u)\" >>'" + record +
                                   "'\nexec /usr/bin/" + name + " \"$@\"\n";
        if (!writeFile(program, script, 0755) || chmod(program.c_str(), 0755) != 0 ||
            chown(program.c_str(), uid, gid) != 0)
            return false;
    }
    return true;
}
