// Child processes: start another program with default signal handling and an empty mask.
#pragma once

#include <sys/types.h>

// Starts argv[0] (taken literally, no PATH search) with the argument vector argv (null-
// terminated) in a child process and returns at once. Returns the child's id, or -1 when no
// process was created. The child inherits only descriptors not opened close-on-exec (the
// caller's pipes that it means to hand over); all descriptors from 3 up that are marked
// close-on-exec are closed by the load. When the load fails the child ends with status 104
// (no such program), 106 (access denied) or 115 (any other error).
pid_t SpawnTask(char* const argv[]);
