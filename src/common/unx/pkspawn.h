// Starting a child process: the one place that starts programs. Every child gets default signal
// handling and an empty mask and none of the variables a process keeps to itself
// (ownvariables.h); a child of a process of root's (pkRunsAsRoot) searches for a program by its
// name only in folders no user but root may change (of the PATH it is given, or this process's,
// those alone, in their order, else root's fixed folders: rootonly.h, pkRootsSearchPath). A child
// that crosses the privilege boundary (it runs as another user than its starter, or a user may
// trace it) starts as SpawnAcross says, and a process that took on a user (takeonuser.h) starts
// every child so. A start gives the handle the child is held by (ChildHandle). Starting a process
// anywhere else is refused by the test "spawning" unless spawnexceptions.txt beside this file
// lists it.
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "common/unx/heldprocess.h"
// What the starters use with it: the signaller that ends what a start left.
#include "common/unx/signalasuser.h"

// Starts argv[0] (taken literally, no PATH search) with the argument vector argv
// (null-terminated) in a child process and returns once the program is loaded or could not be.
// Returns the child's id, or -1 when no process was created. The program keeps only the
// descriptors without the close-on-exec flag: every descriptor the platform kit opens has it,
// so a caller hands a descriptor over by clearing the flag on it first. When this process took
// on a user, the child starts as SpawnAcross starts it (in "/", its standard input, output and
// error /dev/null, no other descriptor, none of this process's settings that childsettings.h
// names, only the variables it lists). When the load fails the child ends with status 104
// (no such program), 106 (access denied) or 115 (any other error), and this process says why
// on its standard error. With held, the child is held there from its start (ChildHandle): the
// caller then looks at it, waits for it and signals it only through that. A start with held on
// a kernel that gives no process handle (pkProcessHandlesGiven) in a process whose children the
// system reaps (pkChildrenReapedBySystem) is refused before any child is made: -1 with errno
// ENOSYS (such a child could be held only by its number, which is free the moment it ends);
// where the kernel gives handles but a filter of system calls kept this start's from it, the
// child is held by a handle opened on it at once, and -1 with ECHILD is returned when it had
// already ended and been reaped by the system. Thread-safe.
pid_t SpawnTask(char* const argv[], ChildHandle* held = nullptr);

// Most descriptors SpawnTaskKeeping hands over.
constexpr unsigned kSpawnMaxKeptFds = 16;

// As SpawnTask, but the program receives exactly standard input, output and error (/dev/null
// when this process took on a user) and the keepCount descriptors of keepFds (at most
// kSpawnMaxKeptFds), whatever their close-on-exec flag; every other descriptor is closed in the
// child before the program loads, also those that a library opened without the flag. The
// caller's descriptors keep their flags, so a child that another thread starts meanwhile gets
// none of them. With programFd (not -1), the program is the file that descriptor designates, as
// SpawnSetup::programFd says, never argv[0] looked up again (a script's interpreter then holds
// that one descriptor besides those kept). Returns the child's id, or -1 when no process was
// created, or (EINVAL) the list is too long or holds a negative descriptor or programFd is below
// -1. held as for SpawnTask. A program given so whose load fails with ENOENT is there: what is
// missing is the interpreter it names, and this process says "Interpreter '<interpreter>' of file
// '<argv[0]>' not found." (pkProgramInterpreter), or, where the file names none that can be
// read, "Interpreter of file '<argv[0]>' not found."; the child ends with 104.
pid_t SpawnTaskKeeping(char* const argv[], const int* keepFds, unsigned keepCount, ChildHandle* held = nullptr,
                       int programFd = -1);

// Room for the interpreter pkProgramInterpreter names: the kernel reads a script's first line
// within that many bytes.
constexpr size_t kProgramInterpreterSize = 256;

// The interpreter that the program file of programFd names on its first line ("#!" and the
// interpreter's path, as the kernel reads it), into out[size] (terminated), to tell a load through
// programFd that failed with ENOENT: the file is there, its interpreter is not. A descriptor
// opened O_PATH is read through /proc/self/fd, checked to be the same file. False, out empty, when
// the file is no regular file, cannot be read, or is no script (a compiled program: its loader is
// missing). Thread-safe.
bool pkProgramInterpreter(int programFd, char* out, size_t size);

// What a child started across the boundary receives besides its argument vector.
struct SpawnSetup {
    // The descriptors that become its standard input, output and error (one may serve
    // several); -1: /dev/null.
    int stdFds[3] = {-1, -1, -1};
    // Further descriptors it keeps under their numbers (at most kSpawnMaxKeptFds).
    const int* keepFds = nullptr;
    unsigned keepCount = 0;
    // The environment it is given, of which it keeps only the variables that kKeptVariables
    // (childsettings.h) names, with root's search path for its PATH where this process is root's
    // (see the top of this file); null: this process's.
    char* const* envp = nullptr;
    // The program as a descriptor of its file (O_PATH will do); -1: argv[0] by its name, below -1:
    // EINVAL. The child loads the file through the descriptor (execveat with AT_EMPTY_PATH), never
    // again by a name, so what it runs is the file the caller looked at and checked, a compiled
    // program or a script; argv[0] is then only the name the program is shown by. A compiled
    // program holds no descriptor of its file; a script's interpreter, and what the script starts,
    // hold one, opened as the caller opened it (to read, or O_PATH; never to write), until one of
    // them closes it: the plug-in's switcher, which a script in its place starts, closes every
    // descriptor above 2 before it takes on the mail user, so neither the switcher as that user
    // nor the service holds one. A load that fails with ENOENT failed for want of the interpreter
    // the file names, the file itself being there: pkProgramInterpreter names it.
    int programFd = -1;
};

// Starts argv[0] (taken literally) across the boundary: the child leads a session of its own, and
// so a process group of the same number, from before its program loads (it has no controlling
// terminal, and kill(-id) reaches whatever it starts that stays in its group); its working folder
// is "/"; it receives the descriptors setup names and no other; every signal's handling is the
// default and its mask empty; of the environment given it keeps only the variables listed in
// childsettings.h; and it gives up what the calling thread holds that its user could not give
// itself: a real-time or deadline policy (SCHED_OTHER), a negative nice (0), the real-time I/O
// class (best-effort, at the same level), a negative oom_score_adj (0), limits of the real-time
// priority and the nice ceiling (0); its umask is the caller's with 022 added (077 stays, 000
// becomes 022); and its ambient and inheritable capability sets are cleared right before the
// load (capabilities.h), so that it takes no capability from a caller that is not user id 0. A
// setting that cannot be given up fails the load (its reason in errno). Returns the child's id
// once the program is loaded; -1 with errno when no process was created, setup is invalid
// (EINVAL: a descriptor below -1, a negative kept one, too many) or the program could not be
// loaded (its reason; the child is then reaped; with setup.programFd, ENOENT tells a missing
// interpreter, which pkProgramInterpreter names). Says nothing on any output. held as for
// SpawnTask (nothing is held when -1 is returned). Thread-safe.
pid_t SpawnAcross(char* const argv[], const SpawnSetup& setup, ChildHandle* held = nullptr);
