// Runs a shell command line for a test and collects what it prints.
#pragma once

#include <stdio.h>
#include <sys/wait.h>

#include <string>

// Runs the command with its standard error joined to its standard output; returns that output,
// and *status (when given) the exit status (-1 when the command did not exit normally).
inline std::string runCommand(const std::string& command, int* status = nullptr) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    int rc = pclose(pipe);
    if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return output;
}
