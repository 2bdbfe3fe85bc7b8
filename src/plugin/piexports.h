// The plug-in library's twelve exports to its host (plain C names; the low 16 bits of each
// result are a signed code). piQueryApp and piTerminate, which also serve the service
// process, are declared in piadapter/queryapp.h; the other ten here.
#pragma once

#include "pihost.h"
#include "piadapter/queryapp.h"

extern "C" {
// As piTerminate, after a line on standard output.
int piTerminateUNX(void);
// Starts a session's service process and sends the init verb: the service's code, or the
// plug-in's own (1, 102, 115, 5601, 5605 to 5608).
int piKyvInitUNX(piKyvInitIn_t* in, piKyvInitOut_t* out);
// The session calls: one request verb and its reply each; 5603 for an unknown handle, 5604
// for a type outside the accepted set, 5608 when the verb or its reply failed, 5609 for an
// unexpected reply; otherwise the service's code.
int piKyvOpenUNX(piKyvOpenIn_t* in, piKyvOpenOut_t* out);
int piKyvBeginQueryUNX(piKyvBeginQueryIn_t* in, piKyvBeginQueryOut_t* out);
int piKyvGetNextQObjUNX(piKyvGetNextQObjIn_t* in, piKyvGetNextQObjOut_t* out);
int piKyvEndQueryUNX(piKyvEndQueryIn_t* in);
int piKyvSendUNX(piKyvSendIn_t* in, piKyvSendOut_t* out, piKyvStatusFn_t callback);
int piKyvRecvUNX(piKyvRecv_t* in, piKyvRecvOut_t* out, piKyvStatusFn_t callback);
int piKyvCloseUNX(piKyvCloseIn_t* in, piKyvCloseOut_t* out);
// The term verb, then the end of the service process (killed when still running after a
// short wait), the removal of the temporary file and of the session; what the session's ends
// could not end is named, with how to end it, in one line on the host's standard error. 0, or
// 5603.
int piKyvTermUNX(piKyvTermIn_t* in, piKyvTermOut_t* out);
}
