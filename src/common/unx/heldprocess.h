// Processes held by handles, never by a number they may have lost: a child of this process
// (ChildHandle, from its start, SpawnTask or SpawnAcross in pkspawn.h, or adopted after a fork)
// and a process that is no child (ProcessHandle). Every look at a held process, wait for it and
// signal to it goes through its handle; a signal with a user's rights goes through the signaller
// (signalasuser.h).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>

#include "common/unx/proclook.h"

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
    // pass a second. A pass reads /proc within bound reads (kProcLookEntries; a smaller bound
    // only where a test shows with fewer processes what the bound does) and, past its first few
    // hundred reads, within kProcLookMilliseconds, however many processes the machine holds; it
    // stops at the first process it finds stopped. Where /proc lists fewer processes than half of
    // bound, every pass looks at all of them, as a look at all of /proc would; where it lists N
    // processes, more than that, a process of the group that is not below the child is found
    // within about N / (bound / 2) passes (with bound kProcLookEntries, N / 4096), and one that
    // stays stopped is seen stopped on every pass from the one that found it. The pass counts only
    // while the child, the group's leader, is not reaped after it: false once it is. Where /proc
    // lists nobody of the group, not even the child, stopped(). With seen, the process found
    // stopped (the child itself where /proc lists nobody), for texts only; with look, what the
    // pass read. What the watch keeps between passes (GroupWatch, a descriptor of /proc among it)
    // is kept until the handle is released.
    bool groupStopped(StoppedMember* seen = nullptr, GroupLook* look = nullptr, size_t bound = kProcLookEntries);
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
    // reaped after the read) is signalled alone by this process first, through its handle (or its
    // number, as above), and its group then with the user's rights. Without as (kOwnRights), or in
    // a process that is not root's, with this process's own rights.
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

// How a child ended, from its wait status, for messages: "exit status 1", "killed by signal 9
// (Killed)". Bounded to size (terminated).
void pkChildEndText(int status, char* out, size_t size);
