// Test helper: what the running kernel keeps of a process that ended.
#pragma once

#include <sys/utsname.h>

#include <cstdio>

// Whether the kernel keeps how a process ended for its process handles once its parent took its
// end (Linux 6.15 on): before, how a process that is no child of the looker ended can be told only
// while it waits for its parent to take its end.
inline bool kernelKeepsEnds() {
    utsname names{};
    int major = 0, minor = 0;
    if (uname(&names) != 0 || sscanf(names.release, "%d.%d", &major, &minor) != 2) return false;
    return major > 6 || (major == 6 && minor >= 15);
}
