// Child processes: start another program with default signal handling and an empty mask (in a
// session of its own, with /dev/null as standard input, output and error, when this process took
// on a user, common/unx/takeonuser.h).
#pragma once

#include <sys/types.h>

// Starts argv[0] (taken literally, no PATH search) with the argument vector argv (null-
// terminated) in a child process and returns at once. Returns the child's id, or -1 when no
// process was created. The program keeps only the descriptors without the close-on-exec
// flag: every descriptor the platform kit opens has it, so a caller hands a descriptor over
// by clearing the flag on it first. When this process took on a user, the child's standard
// input, output and error are /dev/null, never what this process holds there. When the load
// fails the child ends with status 104 (no such program), 106 (access denied) or 115 (any other
// error), and says why on this process's standard error. Thread-safe.
pid_t SpawnTask(char* const argv[]);

// Most descriptors SpawnTaskKeeping hands over.
constexpr unsigned kSpawnMaxKeptFds = 16;

// As SpawnTask, but the program receives exactly standard input, output and error (/dev/null
// when this process took on a user) and the keepCount descriptors of keepFds (at most
// kSpawnMaxKeptFds), whatever their close-on-exec flag; every other descriptor is closed in the
// child before the program loads, also those that a library opened without the flag. The
// caller's descriptors keep their flags, so a child that another thread starts meanwhile gets
// none of them. Returns the child's id, or -1 when no process was created or the list is too
// long or holds a negative descriptor.
pid_t SpawnTaskKeeping(char* const argv[], const int* keepFds, unsigned keepCount);
