// The plug-in's side of one session: its state (one per started service process), the frame
// exchange with the service, and the wait for a reply that relays status verbs to the host.
// A session's calls never overlap (the host's rule); different sessions share nothing here.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>

#include "common/unx/folderhandle.h"
#include "common/unx/pkspawn.h"
#include "pihost.h"

// One session of the plug-in, from piKyvInitUNX to piKyvTermUNX (value-initialised: zero but
// for the child's handle, which holds nothing).
struct piKyvUNXThreadGlobal {
    uint32_t hostContext;        // handed back in every status callback
    unsigned char* buffer;       // the 8192-byte frame buffer
    char tempName[24];           // the private temporary file handed to the service
    EntryId tempId;              // that file as made (removed at the end only while it is)
    int sock;                    // the connected socket (-1 before the service connected)
    uint32_t remoteHandle;       // the service's session handle, from the init reply
    ChildHandle child;           // the switcher, then the start script it became; leads its own process group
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
    // Whether a read or write failed on the connection itself (closed, broken, the service gone,
    // or a wait ended for a stop): the exchange that sees it ends what is left of the service.
    int connectionLost;
    // The service's end as an exchange found it (endedPid 0 while none did): the process the
    // start made, its wait status (endedSeen 1: known; else the host took its end), and whether
    // it ended by itself (else the plug-in ended it).
    pid_t endedPid;
    int endedStatus;
    int endedSeen;
    int endedByItself;
    // Whether the trace has told once that the host reaps its children (the child is then
    // ended through its handle alone, and its process group left).
    int hostReapsTold;
};

// Asked by the session's waits after its start (not bounded) at every second that the service
// stays silent: whether to go on waiting. A service that runs is waited for as long as it runs;
// one seen stopped (a process of the process group the start made stopped by a signal or held
// by a tracer) on every pass for 10 seconds is killed with that group, or alone where the
// group is not surely the start's any more (ChildHandle::endGroup; stoppedEnded then 1; the
// exchange that waited reaps it): false. The group is looked at only while the process the
// start made is not reaped: once the host reaped it, the watch has nothing left to look at.
// True for a session without a child.
bool ServiceStillAwaited(piKyvUNXThreadGlobal* session);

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

// Waits for the reply to the request just sent, relaying status verbs to the host's routine
// and answering each. The reply's message text goes into msgBuffer (when not null),
// terminated. Returns the reply's code; -1 when a read fails or a reply does not decode;
// 5609 for an unexpected verb. The wait ends at the send or receive reply: the service sends
// it only after the run ended, so every status of the run has been relayed before it.
int RecvSendRep(piKyvUNXThreadGlobal* session, char* msgBuffer);
