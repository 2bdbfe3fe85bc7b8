// The plug-in's service process: it serves one plug-in session over one loopback connection,
// rebuilding each request record from a verb, calling the request adapter and sending the
// reply, and relays the adapter's status records as status verbs while a send or receive call
// runs. Single-threaded but for the status relay, which the engine's threads call one at a
// time (a mutex keeps them from ever interleaving two status exchanges).
#pragma once

#include "pihost.h"

// Codes with which the service ends.
constexpr int kPlugSvcConnectFailed = 5606;  // socket or connection failure
constexpr int kPlugSvcReadFailed = 5608;     // a verb could not be read

// Connects to the plug-in's listener on the loopback address at port; the connected socket
// (close-on-exec), or -1 after printing why on standard output.
int plugConnect(int port);

// Serves verbs on sock until the term verb (0) or a failed read (5608, after closing sock).
// tempName is the session's temporary file: the engine's first argument, removed at term
// (plugRemoveTempFile) before the reply.
int plugServe(int sock, const char* tempName);

// Removes the session's temporary file, the service user's own, once: the term verb removes it
// before its reply, and the process's every other end (a connection that cannot be made,
// fails or closes, a verb that cannot be read) at its end, so that a host that ends without
// term (it stopped at a failing call, it was killed) leaves nothing in /tmp. Later calls do
// nothing: a name that another session may since have been given is never removed.
void plugRemoveTempFile(const char* tempName);

// Reads one frame from the connection into the frame buffer: -1 on failure, else the count
// of body bytes read (traced).
int plugRecvVerb();
// Writes one frame: -1 for a length above 8192 (nothing written), else what the write
// returned; a failed write is traced.
int plugSendVerb(unsigned char* frame, unsigned short length);

// The status relay handed to the adapter's send and receive calls as the host's routine.
extern "C" void KyvRemoteStatus(piKyvCallBackIn* in, piKyvCallBackOut* out);

// The name stack of a begin-query verb: null when name is null or count is not 1 (or when
// memory runs out), else a new stack of capacity 1 holding the name (cut to a name's room).
// Released with freeNameStack.
piKyvNameStack_t* convertString2List(int count, const char* name);
void freeNameStack(piKyvNameStack_t* stack);
