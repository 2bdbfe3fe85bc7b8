// The start of a session's service: from the plan (plugplan.h) to the service's init reply. Root
// makes the session's private files in /tmp itself and hands them to the service's user through
// their descriptors, starts the switcher across the boundary through the descriptor of the file
// it checked, serves only a connection from a socket of the service's user, and waits for it no
// longer than the start's deadline (30 seconds, from the reading of the preferences to the init
// reply), which nothing the service sends renews.
#pragma once

#include "pihost.h"
#include "plugin/plugsession.h"

// piKyvInitUNX once the session exists (newSession): fixes the start's deadline, plans the start
// (planServiceStart), begins the session's trace, opens the listener on the loopback address,
// makes the temporary file and the start-up log (its name into out->logFileName), starts the
// switcher with the service's user and group, waits for the service's connection (holding the
// processes that serve it) and makes the init exchange (out->initRc). A start's process that
// ends before it connects, or a start past its deadline, is ended here (5607). After it the
// session's calls wait without a deadline. 0, or the code with the message in in->msgBuffer; the
// caller then ends what is left (endChild, tellLeft, removeTempFile) and releases the session.
int startSession(piKyvUNXThreadGlobal* session, piKyvInitIn_t* in, piKyvInitOut_t* out);
