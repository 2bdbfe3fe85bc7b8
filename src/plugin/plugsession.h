// The plug-in's side of one session: its state (one per started service process), the frame
// exchange with the service, and the wait for a reply that relays status verbs to the host.
// A session's calls never overlap (the host's rule); different sessions share nothing here.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>

#include "common/unx/folderhandle.h"
#include "common/unx/pkspawn.h"
#include "pihost.h"

// Most processes held as serving a session's connection (a service holds its socket alone,
// but may have started helpers that took it with them).
constexpr size_t kMaxServingProcesses = 4;

// One session of the plug-in, from piKyvInitUNX to piKyvTermUNX (value-initialised: zero but
// for the process handles, which hold nothing).
struct piKyvUNXThreadGlobal {
    uint32_t hostContext;        // handed back in every status callback
    unsigned char* buffer;       // the 8192-byte frame buffer
    char tempName[24];           // the private temporary file handed to the service
    EntryId tempId;              // that file as made (removed at the end only while it is)
    int sock;                    // the connected socket (-1 before the service connected)
    uint32_t remoteHandle;       // the service's session handle, from the init reply
    ChildHandle child;           // the switcher, then the start script it became; leads its own process group
    // The processes that serve the connection: those of the service's user that held its peer
    // socket when it connected, held by handles taken then, for that user (pkHoldSocketHolders;
    // none where the kernel gives no process handle or /proc does not show them). With a start
    // script that runs the service with exec, the child itself; without exec, a process of its
    // group that the group's signal reaches only while the child is not reaped. Every end of the
    // service ends them with the child's group, each only while it is still wholly that user's.
    ProcessHandle serving[kMaxServingProcesses];
    // The user the service runs as (the mail server's user for a host of root's, else the host's
    // own), set before the start: every end of the service signals with that user's rights alone.
    uid_t serviceUser;
    int statusPending;           // bLastCall of the running send or receive call
    int operation;               // 1 send, 2 receive
    piKyvStatusFn_t callback;    // the host's status routine of the running call
    int slot;                    // the session's index in the session table
    // The start's one deadline (CLOCK_MONOTONIC), fixed before the service is started and
    // renewed by nothing the service sends. While bounded is 1 (the start: the connection and
    // the init exchange) every read and write of the session ends by then; afterwards the
    // session's calls wait as long as their operation runs (a backup may take hours).
    timespec deadline;
    int bounded;
    // After the start: when the passes of the session's waits began to see the service stopped
    // (stoppedSeen 1 until a pass sees it run), and whether a wait ended it for that.
    timespec stoppedSince;
    int stoppedSeen;
    int stoppedEnded;
    // Once a wait ended it for a stop, for the messages: the process seen stopped (a serving
    // process when that was one, else the one the look at the group found), and a stopped
    // process of the start's group that the end could not reach (leftPid 0: none; its user, from
    // the look that saw it, while the process the start made was not reaped).
    pid_t stoppedPid;
    pid_t leftPid;
    uid_t leftUid;
    // Whether a read or write failed on the connection itself (closed, broken, the service gone,
    // or a wait ended for a stop): the exchange that sees it ends what is left of the service.
    int connectionLost;
    // The service's end as the watch or an exchange found it (endedPid 0 while none did), for
    // the messages: the process named (the serving process that ended; else the first serving
    // process held; else the process the start made), its wait status (endedSeen 1: known; else
    // it could not be read, as for a process whose end the host took), and whether it ended by
    // itself (else the plug-in ended it); endedStart is the process the start made.
    pid_t endedPid;
    int endedStatus;
    int endedSeen;
    int endedByItself;
    pid_t endedStart;
    // Whether a wait ended because the watch saw the service end (endedPid and how then set).
    int endWatched;
    // Whether the process the start made had ended when the start completed (a start script that
    // left the service running in the background and exited): its end then tells nothing of the
    // service's.
    int startEndedEarly;
    // A serving process that an end of the service did not signal because it no longer ran
    // wholly as the service's user (leftServingPid 0: none), and the user it showed then.
    pid_t leftServingPid;
    uid_t leftServingUid;
    // What the last end of the service could not signal because no signaller could send it (the
    // service's user stopped or killed it): the process group the start's process leads
    // (unsentGroup, that process's number; 0: none), or, where the group was not to be signalled
    // (the host reaps its children), the start's process alone (unsentChild), and each serving
    // process (unsentServing; 0: none). While unsentGroup names the group, the start's process is
    // held unreaped, so that the group's number stays its own. For the texts, which tell how to
    // end them; leftToldOnStderr 1 once a call without a message buffer wrote them on the host's
    // standard error (0 again when what was left changes).
    pid_t unsentGroup;
    pid_t unsentChild;
    pid_t unsentServing[kMaxServingProcesses];
    int leftToldOnStderr;
    // Whether the trace has told once that the host reaps its children (the child is then
    // ended through its handle alone, and its process group left).
    int hostReapsTold;
};

// Reads one frame from the session's socket into its buffer. -1 on a failed read, a closed
// connection, a length outside the frame's bounds, (bounded) the deadline passed, (not
// bounded) the service ended for a stop, or a session whose service is gone (traced); else
// the frame's length. A failure of the connection (not a bad length) sets connectionLost.
int RecvVerb(piKyvUNXThreadGlobal* session);

// Writes one frame; -1 (nothing written) when length exceeds 8192 or is 0 (a frame that was
// not built because it would not fit), else what the write returned (-1 also when, bounded,
// the service has not taken it by the deadline, or, not bounded, it was ended for a stop, or
// the service is gone). Callers treat -1 or 0 as a failed send, which but for the refused
// lengths sets connectionLost.
int SendVerb(piKyvUNXThreadGlobal* session, unsigned char* frame, unsigned short length);

// Sends the first length bytes of the session's buffer as one frame (SendVerb; a length above
// the frame's bound is refused unsent). False when the send failed; *sent is what SendVerb
// returned.
bool sendFrame(piKyvUNXThreadGlobal* session, size_t length, int* sent);

// Waits for the reply to the request just sent, relaying status verbs to the host's routine
// and answering each. The reply's message text goes into msgBuffer (when not null),
// terminated. Returns the reply's code; -1 when a read fails or a reply does not decode;
// 5609 for an unexpected verb. The wait ends at the send or receive reply: the service sends
// it only after the run ended, so every status of the run has been relayed before it.
int RecvSendRep(piKyvUNXThreadGlobal* session, char* msgBuffer);
