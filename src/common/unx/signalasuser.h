// Signals sent with a user's rights alone: a process of root's signals what runs as a user
// through a short-lived child that has taken on that user (pkSignalAsUser), so that the kernel
// refuses, as each signal is sent, any process the user could not signal itself; and the end of
// what a start across the boundary left, through the handles that hold it (pkEndHeld).
#pragma once

#include <sys/types.h>

#include <cstddef>

#include "common/unx/heldprocess.h"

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
// whose real and saved user ids are both another user's): nobody gains a right they did not have.
// The signals are sent by a short-lived child of this process (the signaller) that has taken on
// uid with nothing of root's power left. Its end sends no SIGCHLD, and neither a wait of this
// process for any child (waitpid(-1), without __WCLONE or __WALL) nor the system, where it reaps
// this process's children, takes it; its stop and continue are still told to a handler of SIGCHLD
// (CLD_STOPPED, CLD_CONTINUED, unless the action has SA_NOCLDSTOP), as the kernel tells them of
// every child. The user may stop or kill it at any step once it runs as the user: the call waits
// for its report up to kSignallerDeadlineMs, then ends it with SIGKILL and takes its end within
// kSignallerReapMs (one whose end does not show by then is held for later calls:
// pkReapEndedSignallers), so it returns within about kSignallerDeadlineMs + kSignallerReapMs
// whatever the user does. Returns 0 when every result was reported (a whole report counts,
// whatever became of the signaller afterwards); else the error, set as every target's result,
// nothing being known sent (a signaller stopped or killed after its signals did send them):
// EINVAL (count above kSignalTargetsMax, a target with neither a descriptor nor a number it may
// take, uid 0 or kOwnRights), ETIMEDOUT (no report by the deadline: a signaller the user stopped),
// ECANCELED (the signaller ended without reporting: the user killed it), or the error of the clone
// or of a step of the signaller (a process without the rights to take uid on gets EPERM). Meant
// for a process of root's (pkRunsAsRoot); thread-safe.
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
