// How the plug-in plans a session's start before anything is made: what the preferences file
// names (the service program, the mail server's ini folder), the service's user and group (the
// owner of telva.ini, by the identity rule), the host's names made absolute, and the switcher
// opened once; a host of root's also checks that nothing it is about to start or read as
// instructions may be changed by a user other than root and the service's user. It only reads
// and looks: nothing is created, and nothing is started.
#pragma once

#include <sys/types.h>

#include <string>

#include "common/unx/pathwalk.h"
#include "common/ut/scoped.h"
#include "pihost.h"

// Everything piKyvInitUNX works out before it starts the service.
struct StartPlan {
    std::string configFile;
    PathTrail configTrail;  // what the open of the preferences file passed
    std::string installPath;
    std::string servicePath;
    std::string iniDir;
    uid_t uid = 0;
    gid_t gid = 0;
    // The host's folder, the service's folder and the trace file as the host named them, made
    // absolute.
    std::string hostDir, serviceDir, traceFile;
    // Why the trace file the host named is not used, when it is not.
    std::string traceRefusal;
    // The switcher: its name, and the descriptor (O_PATH) of the file that was checked, which is
    // the file started.
    std::string switcher;
    UniqueFd switcherFd;
};

// Plans the start of in's session into plan: reads the preferences file once, finds the service
// program and the ini file's owner (the service's user and group), makes the host's names
// absolute (a trace file that cannot be is not used: traceRefusal says why), opens the switcher
// once and checks the host's power and securebits. 0, or the first failed step's code (5605 for
// the files, 5607 for the names, the switcher and the host) with the message in in->msgBuffer.
int planServiceStart(const piKyvInitIn_t* in, StartPlan* plan);
