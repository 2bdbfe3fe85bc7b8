// Child processes: start another program with default signal handling and an empty mask. The
// one place that starts programs: a child that crosses the privilege boundary (it runs as
// another user than its starter, or a user may trace it) starts in a session of its own, in the
// folder "/", with /dev/null or descriptors of its own on standard input, output and error and
// only the descriptors it is given, so that it never holds root's terminal (as a descriptor or
// as its controlling terminal), a file root opened, nor root's working folder; and it takes
// none of its starter's settings that its user could not give itself (common/unx/
// childsettings.h: only the variables listed there, nice at least 0, no real-time policy, an
// oom score of at least 0, umask 022). A process that took on a user (common/unx/takeonuser.h)
// starts every child so. Starting a process anywhere else is refused by the test "spawning"
// unless spawnexceptions.txt beside this file lists it.
#pragma once

#include <sys/types.h>

#include <cstddef>

// Starts argv[0] (taken literally, no PATH search) with the argument vector argv
// (null-terminated) in a child process and returns once the program is loaded or could not be.
// Returns the child's id, or -1 when no process was created. The program keeps only the
// descriptors without the close-on-exec flag: every descriptor the platform kit opens has it,
// so a caller hands a descriptor over by clearing the flag on it first. When this process took
// on a user, the child starts as SpawnAcross starts it (in "/", its standard input, output and
// error /dev/null, no other descriptor, none of this process's settings that childsettings.h
// names, only the variables it lists). When the load fails the child ends with status 104
// (no such program), 106 (access denied) or 115 (any other error), and this process says why
// on its standard error. Thread-safe.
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

// Whether process pid stands stopped as the kernel shows it (/proc/<pid>/stat): stopped by a
// signal (state T) or held by a tracer (state t). 1 stopped; 0 not (running, waiting, ended);
// -1 it cannot be looked at (no such process, or no /proc). Takes nothing from any wait.
// Thread-safe.
int pkProcessStopped(pid_t pid);

// Whether the child pid of this process stands stopped: pkProcessStopped; where /proc cannot
// tell, a stop signal's report looked at without taking it (WNOWAIT), which does not see a
// tracer's hold. Thread-safe.
bool pkChildStopped(pid_t pid);

// Whether a process of the process group pgid stands stopped (pkProcessStopped of every process
// that /proc lists in that group): a program that leads its own group stops as a whole when
// the process that does its work stops, whichever process that is. Where /proc cannot be read,
// pkChildStopped of pgid, this process's child that leads the group. Reads all of /proc:
// meant for a look a second, not a busy loop. Thread-safe.
bool pkGroupStopped(pid_t pgid);

// How a child ended, from its wait status, for messages: "exit status 1", "killed by signal 9
// (Killed)". Bounded to size (terminated).
void pkChildEndText(int status, char* out, size_t size);

// What a child started across the boundary receives besides its argument vector.
struct SpawnSetup {
    // The descriptors that become its standard input, output and error (one may serve
    // several); -1: /dev/null.
    int stdFds[3] = {-1, -1, -1};
    // Further descriptors it keeps under their numbers (at most kSpawnMaxKeptFds).
    const int* keepFds = nullptr;
    unsigned keepCount = 0;
    // The environment it is given, of which it keeps only the variables that kKeptVariables
    // (childsettings.h) names; null: this process's.
    char* const* envp = nullptr;
};

// Starts argv[0] (taken literally) across the boundary: the child leads a session of its own, and
// so a process group of the same number, from before its program loads (it has no controlling
// terminal, and kill(-id) reaches whatever it starts that stays in its group); its working folder
// is "/"; it receives the descriptors setup names and no other; every signal's handling is the
// default and its mask empty; of the environment given it keeps only the variables listed in
// childsettings.h; and it gives up what the calling thread holds that its user could not give
// itself: a real-time or deadline policy (SCHED_OTHER), a negative nice (0), a negative
// oom_score_adj (0), the umask (022). A setting that cannot be given up fails the load (its
// reason in errno). Returns the child's id once the program is loaded; -1 with errno when
// no process was created, setup is invalid (EINVAL: a descriptor below -1, a negative kept one, too
// many) or the program could not be loaded (its reason; the child is then reaped). Says nothing on
// any output. Thread-safe.
pid_t SpawnAcross(char* const argv[], const SpawnSetup& setup);
