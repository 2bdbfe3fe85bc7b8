// Child processes: start another program with default signal handling and an empty mask. The
// one place that starts programs: a child that crosses the privilege boundary (it runs as
// another user than its starter, or a user may trace it) starts in a session of its own, in the
// folder "/", with /dev/null or descriptors of its own on standard input, output and error and
// only the descriptors it is given, so that it never holds root's terminal (as a descriptor or
// as its controlling terminal), a file root opened, nor root's working folder; and it takes
// none of its starter's settings that its user could not give itself (common/unx/
// childsettings.h: only the variables listed there, nice at least 0, no real-time policy, no
// real-time I/O class, an oom score of at least 0, its starter's umask with 022 added). A
// process that took on a user (common/unx/takeonuser.h, which holds no capability afterwards)
// starts every child so. No child, across the boundary or not, takes the variables a process
// keeps to itself (ownvariables.h). Starting a process anywhere else is refused by the test
// "spawning" unless spawnexceptions.txt beside this file lists it. A child is held by the handle
// its start gives (ChildHandle), through which alone it is looked at, waited for and signalled; a
// process that is no child of this one is held by a ProcessHandle, never by its number.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

class ChildHandle;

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
// SpawnSetup::programFd says, never argv[0] looked up again. Returns the child's id, or -1 when
// no process was created, or (EINVAL) the list is too long or holds a negative descriptor or
// programFd is below -1. held as for SpawnTask.
pid_t SpawnTaskKeeping(char* const argv[], const int* keepFds, unsigned keepCount, ChildHandle* held = nullptr,
                       int programFd = -1);

// Whether the system reaps this process's children as they end (SIGCHLD ignored, or its
// action set with SA_NOCLDWAIT), so that a child's end cannot be waited for and its number is
// free the moment it ends. Thread-safe (the answer holds until the process changes the action).
bool pkChildrenReapedBySystem();

// Whether the kernel gives process handles: a process descriptor made with a child (clone3 or
// clone with CLONE_PIDFD) or opened on a process (pidfd_open), and waits on one (waitid with
// P_PIDFD), as Linux does from 5.4 on. Without them a child is held by its number (ChildHandle),
// and a process that is no child cannot be held at all (ProcessHandle). Looked at once, at the
// first call; thread-safe.
bool pkProcessHandlesGiven();

// What a held child's handle shows of it.
enum class ChildState {
    kNone,    // no child is held
    kRuns,    // it has not ended (it may stand stopped)
    kEnded,   // it ended and its end waits to be taken: its number is still its own
    kReaped,  // it ended and its end was taken elsewhere (by the system, where this process's
              // children are reaped as they end, or by another wait): its number may be anyone's
};

// How ChildHandle::endGroup reached the child.
enum class ChildKill {
    kNone,        // no child is held, or its end was taken elsewhere, or it is held by its number in a
                  // process whose children the system now reaps: nothing was signalled
    kGroup,       // the process group the child leads
    kChildAlone,  // the child alone (through its handle, or its number): the rest of its group is left
};

// A process of a held child's group that a look saw stopped, for texts only (0: none seen):
// nothing may be done to a process by its number.
struct StoppedMember {
    pid_t pid = 0;
    uid_t uid = 0;  // its effective user, read in the same look
};

// What a handle holds of a process: its process descriptor (close-on-exec; -1 where none is
// held, or where a child is held by its number) and its number as it was when taken (0: nothing
// held). One owner: moved whole, never copied; closing it does nothing to the process.
class HeldProcess {
protected:
    HeldProcess() = default;
    ~HeldProcess() { forget(); }
    HeldProcess(HeldProcess&& other) noexcept;
    HeldProcess& operator=(HeldProcess&& other) noexcept;
    HeldProcess(const HeldProcess&) = delete;
    HeldProcess& operator=(const HeldProcess&) = delete;
    // Closes the descriptor and forgets the number; a no-op when nothing is held.
    void forget();

    int fd_ = -1;
    pid_t pid_ = 0;
};

// A child of this process held by a handle taken at its start (a process descriptor, opened
// close-on-exec by the same call that makes the child), never by a number it may have lost.
// Once a child has ended and its end was taken (by this process, or by the system where this
// process's children are reaped as they end), its number, and that of the process group it led,
// may belong to any process of any user. So every look at a held child, every wait for it and
// every signal to it goes through here:
//  - a look by number (/proc) counts only when the handle shows, after the look, that the child
//    still holds its number (it has not been reaped);
//  - the process group the child leads is signalled only while the handle shows the child not
//    reaped, and only in a process whose children the system does not reap: there the child
//    holds its number, and with it its group's, until this process takes its end. Otherwise the
//    child alone is signalled, through its handle, and the rest of its group is left;
//  - its end is taken through the handle.
// Where the system reaps this process's children, or another wait took the child's end, the
// handle only tells that the child has ended, not how (ChildState::kReaped).
// On a kernel that gives no process handle (pkProcessHandlesGiven), a child is held by its
// number, which stays its own until this process takes its end, but only in a process whose
// children the system does not reap (a start or an adopt that would hold one otherwise is
// refused with ENOSYS). Such a handle is looked at and waited for through waits on that number
// (an end shows within a few milliseconds: the waits are short polls), and signals the child, or
// its group, by that number only while the child is not reaped and the system still does not
// reap this process's children (else nothing is signalled). It relies on no other wait of this
// process taking its children's ends by any number (waitpid(-1)): such a wait could free the
// number for a later child of this process.
// One owner (move-only); destroying the handle or releasing it closes it and neither waits for
// the child nor signals it. One thread at a time per handle; different handles are independent.
class ChildHandle : private HeldProcess {
public:
    ChildHandle() = default;
    ChildHandle(ChildHandle&& other) noexcept = default;
    ChildHandle& operator=(ChildHandle&& other) noexcept = default;

    // Takes a handle on pid, a child of this process made with fork that nothing has waited for.
    // Where the system reaps this process's children, a child that ended already may have left
    // its number to another process: one that is no child of this process is refused, so the
    // caller adopts right after the fork, before it starts any other child. On a kernel without
    // process handles the child is held by its number. False with errno (ESRCH: no such
    // process; ECHILD: not a child of this process, or its end was taken; ENOSYS: no process
    // handle from the kernel in a process whose children the system reaps) and nothing held.
    bool adopt(pid_t pid);
    // Closes the handle (the child is no longer held); a no-op when none is held.
    void release() { forget(); }

    // Whether a child is held.
    bool held() const { return pid_ > 0; }
    // Whether it is held by its number (a kernel without process handles), not by a handle.
    bool heldByNumber() const { return pid_ > 0 && fd_ < 0; }
    // The child's number as it was at its start, for texts and traces only (0 when none is
    // held): nothing may be done to a process by it.
    pid_t pid() const { return pid_; }
    // What the handle shows of the child now; takes nothing from any wait.
    ChildState state() const;
    // Whether the child stands stopped (by a signal, or held by a tracer) as the kernel shows it
    // (/proc/<pid>/stat: state T or t), counted only while the child is not reaped after the
    // look; where /proc cannot tell, its stop report looked at without taking it (which does not
    // see a tracer's hold).
    bool stopped() const;
    // Whether a process of the process group the child leads stands stopped (state T or t of
    // every process /proc lists in that group): a program that leads its own group stops as a
    // whole when the process that does its work stops, whichever process that is. The look counts
    // only while the child, the group's leader, is not reaped after it: false once it is. Where
    // /proc lists nobody of the group, stopped(). With seen, the first process found stopped
    // (the child itself where /proc lists nobody), for texts only. Reads all of /proc: meant for
    // a look a second.
    bool groupStopped(StoppedMember* seen = nullptr) const;
    // Waits up to waitMs milliseconds (below 0: as long as it takes) for the child to show
    // ended, without taking its end; returns what the handle shows then (kRuns when it did not
    // end by then, also for one whose end a tracer holds).
    ChildState awaitEnd(int waitMs) const;
    // Sends SIGKILL to the process group the child leads (the child and whatever it started
    // that stayed in its group) where that group is surely still the child's (see above), else to
    // the child alone through its handle (or by its number, where that is surely still its own).
    // Says which.
    ChildKill endGroup();
    // Takes the child's end, waiting for it up to waitMs milliseconds (below 0: as long as it
    // takes). 1 with *status the wait status, the handle then released; 0 when its end did not
    // show within waitMs (also for one whose end a tracer holds); -1 when there is no end to take
    // (none is held, or it was taken elsewhere: the handle is then released too).
    int reap(int* status, int waitMs);

private:
    friend struct ChildHandleAccess;
    // waitid on the child, through its handle or by its number; as waitid (info cleared first).
    int waitOnChild(siginfo_t* info, int options) const;
};

// A process that is no child of this one, held by a process descriptor taken while something
// proved who it was (the caller's look at it, made after the handle was taken and counted only
// while present() still holds after it), never by its number: whatever becomes of the process,
// the handle reaches it and no other, and signals go only through it. A look at it by number
// (/proc) counts only while the handle shows it present after the look. One owner (move-only);
// closing the handle does nothing to the process. Needs a kernel that gives process handles
// (pkProcessHandlesGiven). One thread at a time per handle.
class ProcessHandle : private HeldProcess {
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept = default;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept = default;

    // Takes a handle on the process that has the number pid now. False with errno (ESRCH: no
    // such process; ENOSYS: no process handle from the kernel) and nothing held.
    bool open(pid_t pid);
    void release() { forget(); }
    bool held() const { return fd_ >= 0; }
    // Its number as it was when the handle was taken, for texts and traces only (0: none held).
    pid_t pid() const { return fd_ >= 0 ? pid_ : 0; }
    // Whether the process still holds its number: it runs, stands stopped, or ended and its
    // parent has not taken its end yet. False once it is gone, or none is held.
    bool present() const;
    // Whether it stands stopped (/proc/<pid>/stat: state T or t), counted only while present()
    // after the look.
    bool stopped() const;
    // Sends SIGKILL to it through the handle; true when it was sent (false once it is gone).
    bool kill();

};

// Holds, by handles, the processes of user uid (effective) that hold a descriptor of the socket
// with the inode socketInode (/proc/<pid>/fd/* -> "socket:[inode]"), up to room of them: each
// handle is taken before the look at that process and kept only while present() after it, so
// the process looked at was the handle's throughout. Where near is a process's number (0: none),
// that process and those below it (its children, theirs, at most 64) are looked at first, and
// where one of them holds the socket, they alone are held; else one pass over /proc, in its
// order. The number near only says where to look: what is held is proven by the socket. Returns
// how many were held into holders; 0 also where the kernel gives no process handle or /proc
// cannot be read.
size_t pkHoldSocketHolders(unsigned long socketInode, uid_t uid, ProcessHandle* holders, size_t room,
                           pid_t near = 0);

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
    // The program as a descriptor of its file (O_PATH will do); -1: argv[0] by its name, below -1:
    // EINVAL. The child loads the file through the descriptor (execveat with AT_EMPTY_PATH),
    // never again by a name, so what it runs is the file the caller looked at and checked; argv[0]
    // is then only the name the program is shown by. The program does not hold the descriptor (the
    // child's copy is close-on-exec, whatever the flag of the caller's), so a script cannot be run
    // so: its interpreter finds no /dev/fd/<n> to read it from, and the load fails with ENOENT.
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
// becomes 022). A setting that cannot be given up fails the load (its reason in errno). Returns
// the child's id once the program is loaded; -1 with errno when no process was created, setup is
// invalid (EINVAL: a descriptor below -1, a negative kept one, too many) or the program could not
// be loaded (its reason; the child is then reaped). Says nothing on any output. held as for
// SpawnTask (nothing is held when -1 is returned). Thread-safe.
pid_t SpawnAcross(char* const argv[], const SpawnSetup& setup, ChildHandle* held = nullptr);
