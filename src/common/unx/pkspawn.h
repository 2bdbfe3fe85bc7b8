// Child processes: start another program with default signal handling and an empty mask.
#pragma once

#include <sys/types.h>

// Starts argv[0] (taken literally, no PATH search) with the argument vector argv (null-
// terminated) in a child process and returns at once. Returns the child's id, or -1 when no
// process was created. The program keeps only the descriptors without the close-on-exec
// flag: every descriptor the platform kit opens has it, so a caller hands a descriptor over
// by clearing the flag on it first. When the load fails the child ends with status 104
// (no such program), 106 (access denied) or 115 (any other error). Thread-safe.
pid_t SpawnTask(char* const argv[]);
