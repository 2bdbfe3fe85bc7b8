// The end of a session's service, and the watch that finds it stopped or ended. Every end goes
// through one place (killService), which signals with the service user's rights alone: the
// process group the start made where it is surely still the start's, else the start's process
// alone, and each process that serves the connection through its handle. A start's process
// whose end cannot be taken at once is held, never released unreaped, until a later call takes
// its end. One thread at a time per session (the host's rule); the held processes have a lock of
// their own.
#pragma once

#include "plugin/plugsession.h"

// Takes, without waiting, the ends that show of the start's processes that ended sessions left
// held, and of the signallers that earlier ends killed. Thread-safe.
void reapLeftChildren();

// What endChild does with the rest of the child's process group when the child ended by
// itself: a session's normal end leaves it; a failed start ends it.
enum class Leftovers { kLeave, kEnd };

// How endChild found the child's end: its wait status, whether it ended by itself (else it was
// killed there), and whether its end was seen at all (not for one the host reaped, nor for a
// killed one whose end a tracer holds).
struct ChildEnd {
    int status = 0;
    bool byItself = false;
    bool seen = false;
};

// Ends the start's process: up to waitMs for it to end by itself (after the term verb the
// service closes its connection and exits), else its whole process group is killed; when it
// ended by itself, the rest of its group as leftovers says. Its end is taken, or the process held
// until a later call takes it. The session holds no child afterwards.
ChildEnd endChild(piKyvUNXThreadGlobal* session, int waitMs, Leftovers leftovers);

// During the start: true when the start's process has ended (what it left in its process group
// ended with it, its end taken), with *rc 5607 and the message naming the process and how it
// ended.
bool childEnded(piKyvUNXThreadGlobal* session, char* msgBuffer, int* rc);

// Removes the session's temporary file while it is the one made for it (what the service's user
// put at its name meanwhile stays), and forgets it. Only once the child has ended: the service
// removes the file by name at its own end, and a name freed first could be made anew for another
// session.
void removeTempFile(piKyvUNXThreadGlobal* session);

// How the texts say what became of the start's process after an end: "could not be ended" where
// the last end could not signal it (tellLeft then names it), else "was ended".
const char* howEnded(const piKyvUNXThreadGlobal* session);

// Tells what the ends of the session's service left, a line for each with the command that ends
// it (nothing when nothing was left): appended to the message in msgBuffer; where the call has
// none (null: term, close, the query calls without a text), once on the host's standard error
// until what was left changes.
void tellLeft(piKyvUNXThreadGlobal* session, char* msgBuffer);

// The code rc of a session call whose exchange failed, the one place every such call passes:
// where the connection was lost, what is left of the service is ended at once (a host may never
// call term) and its temporary file removed, and msgBuffer (may be null) says how the service
// ended and what the ends left (tellLeft).
int exchangeFailed(piKyvUNXThreadGlobal* session, int rc, char* msgBuffer);

// The watch, asked by the session's waits after its start at every second that the service
// stays silent: whether to go on waiting. False once the service has ended (a serving process,
// else the start's process; endWatched then 1), or once it was seen stopped on every pass for 10
// seconds, which ends it (stoppedEnded then 1); the fields after them say which process and how.
// True while it runs, however long.
bool ServiceStillAwaited(piKyvUNXThreadGlobal* session);
