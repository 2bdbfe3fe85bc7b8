// The plug-in's sessions as its exports find them: each started session stands in the adapter's
// session table (piQueryApp makes it) under its handle, and one session at a time owns the
// process-wide trace. Sessions run on the host's threads: the table has its own lock, and the
// trace's owner is guarded here; one session's calls never overlap (the host's rule).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "plugin/plugsession.h"

// The session piKyvInitUNX is setting up (null outside it); initialisations never overlap.
extern piKyvUNXThreadGlobal* UNXThreadGlobalP;

// A new session (value-initialised, no socket yet) for an init whose trace flags are
// traceFlags: the owner of the plug-in's trace from now on (an earlier session's trace ended
// first; the flag KYV on where traceFlags holds "SERVICE"), and added to the session table. Null,
// with nothing changed, without memory or without a table.
piKyvUNXThreadGlobal* newSession(const char* traceFlags);

// The session at handle, or null.
piKyvUNXThreadGlobal* findSession(uint32_t handle);

// Releases a session's state and its slot, and what it holds: its socket, its buffer, its trace
// when it owns it. What its service left (processes, the temporary file) the caller ends first.
// Null: nothing.
void releaseSession(piKyvUNXThreadGlobal* session);

// Begins the trace file traceFile (empty: none) of the session that owns the trace, once the
// service's user uid (group gid) is known: the file is opened without following a link anywhere
// on its path (with one there is no trace), an existing one must be root's or the user's, closed
// to group and others, and have one name; only a file this open made is handed to the user,
// through its descriptor (checked by device and inode). 0 (also where no trace could be begun),
// or 115 with the message in msgBuffer.
int beginTrace(const std::string& traceFile, uid_t uid, gid_t gid, char* msgBuffer);
