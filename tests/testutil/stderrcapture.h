// Test helper: what this process writes to its standard error while a piece of a test runs.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "testutil/scratchdir.h"

// Sends this process's standard error to the file stderr.txt of dir while body runs, then puts
// it back; returns what was written there.
template <typename Body>
std::string stderrOf(const ScratchDir& dir, Body body) {
    const std::string name = dir.file("stderr.txt");
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
    body();
    dup2(saved, STDERR_FILENO);
    close(saved);
    return ScratchDir::read(name);
}
