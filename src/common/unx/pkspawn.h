// Child processes: start another program with default signal handling and an empty mask. The
// one place that starts programs: a child that crosses the privilege boundary (it runs as
// another user than its starter, or a user may trace it) starts in a session of its own, in the
// folder "/", with /dev/null or descriptors of its own on standard input, output and error and
// only the descriptors it is given, so that it never holds root's terminal (as a descriptor or
// as its controlling terminal), a file root opened, nor root's working folder; and it takes
// none of its starter's settings that its user could not give itself (common/unx/
// childsettings.h: only the variables listed there, nice at least 0, no real-time policy, no
// real-time I/O class, an oom score of at least 0, its starter's umask with 022 added), nor a
// capability through its load (common/unx/capabilities.h). A process that took on a user
// (common/unx/takeonuser.h, which holds no capability afterwards) starts every child so. No
// child, across the boundary or not, takes the variables a process keeps to itself
// (ownvariables.h); and a child of a process of root's (pkRunsAsRoot: user id 0 or a capability),
// which runs as root at least until it takes on a user, searches for a program by its name only
// in folders no user but root may change: of the PATH it is given (or this process's) it keeps
// only those, in their order, else root's fixed folders (rootonly.h, pkRootsSearchPath).
// Starting a process anywhere else is refused by the test "spawning" unless
// spawnexceptions.txt beside this file lists it. A child is held by the handle its start gives
// (ChildHandle), through which alone it is looked at, waited for and signalled; a process that
// is no child of this one is held by a ProcessHandle, never by its number, and signalled only
// while it is still the user's it was held for. A process of root's signals what runs as a user
// with that user's rights alone (pkSignalAsUser), so that the kernel refuses, as the signal is
// sent, any process the user could not signal itself.
#pragma once

#include <dirent.h>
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
              // (held by its number: also where that number is no longer surely the child's)
};

// How ChildHandle::endGroup reached the child.
enum class ChildKill {
    kNone,        // no child is held, or its end was taken elsewhere, or it is held by its number in a
                  // process whose children the system now reaps: nothing was signalled
    kGroup,       // the process group the child leads (sent with a user's rights: each process of it
                  // that the user may signal)
    kChildAlone,  // the child alone (through its handle, or its number): the rest of its group is left
    kFailed,      // the signal was to be sent with a user's rights and no signaller could send it
                  // (pkSignalAsUser's error in errno): nothing but a child of root's own was signalled
};

// The user whose rights a signal is sent with where no user is given: this process's own.
constexpr uid_t kOwnRights = static_cast<uid_t>(-1);

// Most signals one signaller sends (pkSignalAsUser).
constexpr size_t kSignalTargetsMax = 8;

// How long a signaller may take, from its start to its report, before it is ended: it runs as a
// user, who may stop it.
constexpr int kSignallerDeadlineMs = 1000;

// How long a call waits for the end of the signaller it has killed to show before it leaves the
// signaller to a later call (pkSignalAsUser).
constexpr int kSignallerReapMs = 1000;

// One signal that pkSignalAsUser sends, and what became of it.
struct SignalTarget {
    int pidfd = -1;  // the process this process descriptor holds (as a ChildHandle or ProcessHandle holds one)
    pid_t pid = 0;   // without pidfd, by number: above 0 that process, below 0 the process group -pid
                     // (0, -1 and the lowest number are refused); with pidfd, for traces only
    int result = 0;  // 0: sent; else why not: EPERM (the user may not signal it: every process of a
                     // group), ESRCH (gone), or the error pkSignalAsUser returned
};

// Sends sig to each of targets[count] with the rights of user uid alone, so that the kernel's own
// check, made as each signal is sent, refuses every process that uid could not signal itself (one
// whose real and saved user ids are both another user's); what uid may signal is signalled, which
// gives nobody a right they did not have. The signals are sent by a short-lived child of this
// process (the signaller), made by the system call clone with no signal for its end, so that its
// end sends no SIGCHLD, a wait of this process for any child (waitpid(-1), without __WCLONE or
// __WALL) never takes it, and a process whose children the system reaps does not reap it. Its
// stop and continue are still told to this process's handler of SIGCHLD (CLD_STOPPED,
// CLD_CONTINUED, unless the action has SA_NOCLDSTOP), as the kernel tells them of every child,
// though no such wait takes them either (it asks for ends only). It is held by a process handle
// where the kernel gives one, else by its number, which nothing else waits for. The signaller runs
// only system calls: it holds back every signal (a handler of this process never runs in it),
// closes every descriptor but the targets' process descriptors and the pipe of its report, keeps
// itself from being traced or dumped, clears its securebits, gives up its supplementary groups,
// takes uid as its real, effective and saved user (its group ids stay this process's: a user's
// process with another group cannot trace it, and the kernel's check of a signal reads user ids
// alone), gives up every capability in every set and checks that none is left; then it sends the
// signals in their order (to a process through its descriptor, else by number), and reports each
// result. The user may stop it or kill it at any step once it runs as the user; no wait of this
// process is held by that: this process waits for the report up to kSignallerDeadlineMs, then,
// whether the report came whole or not, ends the signaller with SIGKILL, as root, through what
// holds it (by its number only while it is still this process's unreaped child), and takes its
// end within kSignallerReapMs. A signaller whose end does not show by then is held in a small
// process-wide table, whose ends every later call (and pkReapEndedSignallers) takes without
// waiting. So a call returns within about kSignallerDeadlineMs + kSignallerReapMs whatever the
// user does. Returns 0 when every result was reported (a whole report counts, whatever became of
// the signaller afterwards); else the error, set as every target's result, nothing being known
// sent (a signaller stopped or killed after its signals did send them): EINVAL (count above
// kSignalTargetsMax, a target with neither a descriptor nor a number it may take, uid 0 or
// kOwnRights), ETIMEDOUT (no report by the deadline: a signaller the user stopped), ECANCELED
// (the signaller ended without reporting: the user killed it), or the error of the clone or of a
// step of the signaller (a process without the rights to take uid on gets EPERM). Meant for a
// process of root's (pkRunsAsRoot); thread-safe.
int pkSignalAsUser(uid_t uid, int sig, SignalTarget* targets, size_t count);

// Takes, without waiting, the ends of the signallers that earlier calls of pkSignalAsUser ended
// but whose end had not shown within kSignallerReapMs (held for it), and returns how many are
// still held. Every call of pkSignalAsUser does this first; a process calls it besides where it
// fits (the plug-in at every session's start and end), so that no end of a signaller waits long
// to be taken. Thread-safe.
size_t pkReapEndedSignallers();

// Where a signaller stops itself for a test (pkStopSignallersForTest).
enum class SignallerStop {
    kNone,          // it never stops itself
    kAfterTakeOn,   // once it runs as its user, right before it sends
    kAfterSignals,  // once it has sent, right before it reports
    kAfterReport,   // once it has reported, right before it ends
};

// For tests only: where every signaller started from now on stops itself (SIGSTOP), as its user
// could stop it there, so that a test may look at it, continue it, kill it, or see what the call
// does about it. kNone unless a test sets another.
void pkStopSignallersForTest(SignallerStop where);

// The bound of one look through /proc, whatever the processes it looks at hold: a look for a
// socket's holders (pkHoldSocketHolders), a pass of the watch of a child's process group
// (ChildHandle::groupStopped). Each read of /proc (a process's status or stat, a task's children,
// a descriptor's link) takes one of kHolderLookEntries, and the look ends once they are spent,
// or, past its first few hundred reads, once kHolderLookMilliseconds have passed.
constexpr size_t kHolderLookEntries = 8192;
constexpr long long kHolderLookMilliseconds = 200;

// A process of a held child's group that a look saw stopped, for texts only (0: none seen):
// nothing may be done to a process by its number.
struct StoppedMember {
    pid_t pid = 0;
    uid_t uid = 0;  // its effective user, read in the same look
};

// What one pass of the watch of a held child's process group (ChildHandle::groupStopped) did, for
// traces and tests.
struct GroupLook {
    size_t entriesRead = 0;     // the reads of /proc it made (each took one of its bound)
    bool endedAtBound = false;  // its walk through /proc stopped at its bound short of /proc's end
    bool walkEnded = false;     // its walk reached /proc's end: the next pass walks from the start
};

// Most processes of a held child's process group that the watch of the group keeps between its
// passes, to look at first.
constexpr size_t kGroupMembersKept = 16;

// What the watch of a held child's process group keeps from one pass to the next (ChildHandle::
// groupStopped): the processes of the group it found, by number (a stopped one first), and where
// its walk through /proc stands: a stream of /proc held open (close-on-exec) and the process it
// listed last that the last pass's bound left unread. The handle's own: moved with it, cleared
// when it is released.
class GroupWatch {
public:
    GroupWatch() = default;
    ~GroupWatch() { clear(); }
    GroupWatch(GroupWatch&& other) noexcept;
    GroupWatch& operator=(GroupWatch&& other) noexcept;
    GroupWatch(const GroupWatch&) = delete;
    GroupWatch& operator=(const GroupWatch&) = delete;
    // Forgets the members and closes the walk.
    void clear();

    DIR* walk = nullptr;  // null: the next pass walks from the start of /proc
    pid_t unread = 0;     // listed by the walk, not read yet (0: none)
    pid_t members[kGroupMembersKept] = {};
    size_t memberCount = 0;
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
// number and its start time (/proc/<pid>/stat, read as it is started or adopted), and only in a
// process whose children the system does not reap (a start or an adopt that would hold one
// otherwise is refused with ENOSYS). Such a handle is looked at and waited for through waits on
// that number (an end shows within a few milliseconds: the waits are short polls), and signals
// the child, or its group, by that number only while the system does not reap this process's
// children. Another wait of this process may still take the child's end (a handler of SIGCHLD
// that takes every child's end with waitpid(-1), as a host may have) and free the number for a
// later child of this process; so every look, wait and signal by number first checks that the
// number is held by an unreaped child of this process whose start time is the child's. Where it
// is not, or the start time cannot be read (no /proc), the child counts as reaped
// (ChildState::kReaped) and nothing is signalled or taken.
// A signal to the child's group (and by number, any look, wait or signal) runs with SIGCHLD held
// back from the calling thread from the check before it, so that no handler of this thread takes
// the child's end in between. Another thread of this process may still take the child's end
// between the check and the signal (its own wait, or a handler the kernel runs on that thread)
// while a new process takes the number in that moment; and, by number, a later child of this
// process may have got the number within the clock tick the child started in, which the start
// time cannot tell apart. A signal sent with a user's rights (endGroup with a user) reaches in
// either case only a process that user could signal itself.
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
    // Closes the handle (the child is no longer held) and what the watch of its group kept; a
    // no-op when none is held.
    void release() {
        forget();
        watch_.clear();
    }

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
    // One pass of the watch of the process group the child leads: whether a process of it stands
    // stopped (state T or t in /proc/<pid>/stat): a program that leads its own group stops as a
    // whole when the process that does its work stops, whichever process that is. Meant for a
    // pass a second. A pass reads /proc within bound reads (kHolderLookEntries; a smaller bound
    // only where a test shows with fewer processes what the bound does): each read of a stat, a
    // status or a task's children takes one, and past its first few hundred reads the pass also
    // ends once kHolderLookMilliseconds have passed, however many processes the machine holds. It
    // stops at the first process it finds stopped. It looks, in this order, at the processes of
    // the group kept from earlier passes (at most kGroupMembersKept, a stopped one first; one that
    // no longer shows the group is dropped) and at the child and the processes below it (its
    // children, theirs, at most 64), these together within half of bound; then it walks on
    // through /proc from where the last pass's walk stopped, within what is left of bound, and
    // from /proc's start once a walk has reached its end. So where /proc lists fewer processes
    // than half of bound, every pass looks at all of them, as a look at all of /proc would; where
    // it lists N processes, more than that, a process of the group that is not below the child
    // is found within about N / (bound / 2) passes (with bound kHolderLookEntries, N / 4096), and
    // once found it is kept and looked at first on every later pass: one that stays stopped is
    // seen stopped on every pass from the one that found it. The pass counts only while the
    // child, the group's leader, is not reaped after it: false once it is (and what was kept is
    // forgotten). Where /proc lists nobody of the group, not even the child, stopped(). With seen,
    // the process found stopped (the child itself where /proc lists nobody), for texts only; with
    // look, what the pass read. What the watch keeps between passes (GroupWatch, a descriptor of
    // /proc among it) is kept until the handle is released.
    bool groupStopped(StoppedMember* seen = nullptr, GroupLook* look = nullptr, size_t bound = kHolderLookEntries);
    // The child's wait status once it has ended and its end waits to be taken (kEnded), without
    // taking it: true with *status; false when it runs, or its end is not there to take.
    bool endStatus(int* status) const;
    // Waits up to waitMs milliseconds (below 0: as long as it takes) for the child to show
    // ended, without taking its end; returns what the handle shows then (kRuns when it did not
    // end by then, also for one whose end a tracer holds).
    ChildState awaitEnd(int waitMs) const;
    // Sends SIGKILL to the process group the child leads (the child and whatever it started
    // that stayed in its group) where that group is surely still the child's (see above), else to
    // the child alone through its handle (or by its number, where that is surely still its own).
    // Says which. With as (a user other than root) in a process of root's (pkRunsAsRoot), the
    // signal is sent with that user's rights (pkSignalAsUser): each process of the group, or the
    // child, that the user could not signal itself (one that took on another user's ids wholly)
    // is refused by the kernel as the signal is sent, and left; where no signaller could send it,
    // kFailed with errno. A child whose real user is root (a switcher of root's before it takes on
    // the user, which the user may not signal; read through /proc, counted while the child is not
    // reaped after the read) is signalled alone by
    // this process first, through its handle (or its number, as above), and its group then with
    // the user's rights. Without as (kOwnRights), or in a process that is not root's, with this
    // process's own rights.
    ChildKill endGroup(uid_t as = kOwnRights);
    // Takes the child's end, waiting for it up to waitMs milliseconds (below 0: as long as it
    // takes). 1 with *status the wait status, the handle then released; 0 when its end did not
    // show within waitMs (also for one whose end a tracer holds); -1 when there is no end to take
    // (none is held, or it was taken elsewhere: the handle is then released too).
    int reap(int* status, int waitMs);

private:
    friend struct ChildHandleAccess;
    friend struct HeldSignals;
    // waitid on the child, through its handle, or by its number while that is still the child's
    // (else -1 with ECHILD); as waitid (info cleared first).
    int waitOnChild(siginfo_t* info, int options) const;
    // By number: whether the number is held by an unreaped child of this process with the child's
    // start time.
    bool numberStillItsOwn() const;

    unsigned long long startTime_ = 0;  // by number: its start time (clock ticks after boot); 0 unknown
    GroupWatch watch_;                  // what groupStopped keeps between its passes
};

// What ProcessHandle::end shows of a process.
enum class ProcessEnd {
    kRuns,         // it has not ended (it may stand stopped), or no process is held
    kEnded,        // it ended, and how is known
    kEndNotSeen,   // it ended; how can no longer be read
};

// What ProcessHandle::kill did.
enum class ProcessKill {
    kSent,       // SIGKILL was sent
    kGone,       // it has ended (or none is held): nothing was sent
    kOtherUser,  // it is no longer wholly the user's it was held for: nothing was sent, or the
                 // kernel refused the signal sent with that user's rights
    kFailed,     // no signaller could send it (pkSignalAsUser's error in errno): nothing was sent
};

// A process that is no child of this one, held by a process descriptor taken while something
// proved who it was (the caller's look at it, made after the handle was taken and counted only
// while present() still holds after it), never by its number: whatever becomes of the process,
// the handle reaches it and no other, and signals go only through it. A look at it by number
// (/proc) counts only while the handle shows it present after the look. The handle is held for
// a user (the one the look proved): the process may take on another user's ids later (a program
// it runs that is set-user-id to another user), and is then no longer signalled. One owner
// (move-only); closing the handle does nothing to the process. Needs a kernel that gives process
// handles (pkProcessHandlesGiven). One thread at a time per handle.
class ProcessHandle : private HeldProcess {
public:
    ProcessHandle() = default;
    ProcessHandle(ProcessHandle&& other) noexcept = default;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept = default;

    // Takes a handle on the process that has the number pid now, held for user (whose it is
    // signalled only while it stays). False with errno (ESRCH: no such process; ENOSYS: no process
    // handle from the kernel) and nothing held.
    bool open(pid_t pid, uid_t user);
    void release() { forget(); }
    bool held() const { return fd_ >= 0; }
    // Its number as it was when the handle was taken, for texts and traces only (0: none held).
    pid_t pid() const { return fd_ >= 0 ? pid_ : 0; }
    // The user it is held for.
    uid_t user() const { return user_; }
    // Whether the process still holds its number: it runs, stands stopped, or ended and its
    // parent has not taken its end yet. False once it is gone, or none is held.
    bool present() const;
    // Whether it stands stopped (/proc/<pid>/stat: state T or t), counted only while present()
    // after the look.
    bool stopped() const;
    // Whether it has ended (every thread of it), as its handle shows, and how (*status its wait
    // status, with kEnded): while its parent has not taken its end, from /proc/<pid>/stat (its
    // exit code, counted while present() after the look); once taken, from what the kernel keeps
    // of it for its handles (Linux 6.15 on). Where neither shows it, kEndNotSeen.
    ProcessEnd end(int* status) const;
    // Sends SIGKILL to it through the handle, only while it runs and is still wholly the user's
    // it was held for: its real, effective, saved and file-system user ids (/proc/<pid>/status,
    // read while present() holds after the read) all that user. Otherwise nothing is sent:
    // kOtherUser with *otherUser (may be null) the first id found that is another user's
    // (effective, real, saved, file-system; -1 when the ids cannot be read), or kGone. In a
    // process of root's (pkRunsAsRoot), for a user other than root, the signal is sent with that
    // user's rights (pkSignalAsUser): a process that took on another user's ids wholly after the
    // read (a set-user-id program it loaded) is refused by the kernel as the signal is sent, and
    // told as kOtherUser, with the ids it shows then; where no signaller could send it, kFailed
    // with errno.
    ProcessKill kill(uid_t* otherUser = nullptr);

private:
    friend struct HeldSignals;
    uid_t user_ = 0;
};

// Ends, with the rights of user as (as ChildHandle::endGroup(as) and ProcessHandle::kill do),
// what a start across the boundary left: the process group that child leads (child may be null)
// and each held process of serving[servingCount] (may be null when servingCount is 0), each
// result into kills[idx] and, with kOtherUser, otherUsers[idx] (both with servingCount places),
// all through one signaller where as is sent through one (a serving process held for a user
// other than as, and those beyond the signaller's room, are ended as ProcessHandle::kill ends
// them, each on its own). Returns what endGroup returns (kNone without child), errno set with
// kFailed. One thread at a time per handle given.
ChildKill pkEndHeld(uid_t as, ChildHandle* child, ProcessHandle* serving, size_t servingCount, ProcessKill* kills,
                    uid_t* otherUsers);

// What one look for a socket's holders did, for traces and tests.
struct SocketHolderLook {
    size_t entriesRead = 0;     // the reads of /proc it made (each took one of kHolderLookEntries)
    bool endedAtBound = false;  // it ended at its bound before it had looked at all it would have
};

// Holds, by handles, the processes of user uid (effective) that hold a descriptor of the socket
// with the inode socketInode (/proc/<pid>/fd/* -> "socket:[inode]"), up to room of them: each
// handle is taken before the look at that process and kept only while present() after it, so
// the process looked at was the handle's throughout. Where near is a process's number (0: none),
// that process and those below it (its children, theirs, at most 64) are looked at first, and
// where one of them holds the socket, they alone are held; else the other processes of the
// session that near leads (session id near: a child started across the boundary leads its own),
// those with numbers above near first; a process that put itself in another session is not
// looked at. Without near, every process of /proc, in its order. The look is bounded
// (kHolderLookEntries, kHolderLookMilliseconds): where the bound ends it, what was held until
// then is kept and *look (when given) says so. The number near only says where to look: what is
// held is proven by the socket. Returns how many were held into holders; 0 also where the kernel
// gives no process handle or /proc cannot be read.
size_t pkHoldSocketHolders(unsigned long socketInode, uid_t uid, ProcessHandle* holders, size_t room,
                           pid_t near = 0, SocketHolderLook* look = nullptr);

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
    // (childsettings.h) names, with root's search path for its PATH where this process is root's
    // (see above); null: this process's.
    char* const* envp = nullptr;
    // The program as a descriptor of its file (O_PATH will do); -1: argv[0] by its name, below -1:
    // EINVAL. The child loads the file through the descriptor (execveat with AT_EMPTY_PATH),
    // never again by a name, so what it runs is the file the caller looked at and checked, a
    // compiled program or a script; argv[0] is then only the name the program is shown by. The
    // child loads through a copy of its own (above 2, close-on-exec whatever the flag of the
    // caller's), so a compiled program holds no descriptor of its file. A script's interpreter
    // reads the script from /dev/fd/<n>, which the kernel refuses (ENOENT) while the load would
    // close the copy: the child then clears the flag on that copy and loads the same file once
    // more, and the interpreter reopens the file checked through it (an O_PATH descriptor allows
    // that). That one descriptor of the program's file, opened as the caller opened it (to read,
    // or O_PATH; never to write), is then held by the interpreter and by what the script starts,
    // until one of them closes it: the plug-in's switcher, which a script in its place starts,
    // closes every descriptor above 2 before it takes on the mail user, so neither the switcher
    // as that user nor the service holds one. (A compiled program whose loader appeared between
    // the two loads would hold it too.) A load that still fails with ENOENT failed for want of the
    // interpreter the file names, the file itself being there: pkProgramInterpreter names it.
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
