// Restore: the steps that the request objects of this subsystem share: the start and message
// records of the status callback (an answer of 415 cancels the request), the mail-server
// runtime of the request and the storage session, each opened with its failure text in the
// request's message buffer and closed again at the request's end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"

// Sends a start record (type 4, the operation's command code) and returns the caller's answer;
// 415 also sets the request's cancel flag.
int sendRequestStart(StatusCallBack& callBack, DBaseEri& request, uint32_t operation);

// Sends text as a message record (type 2); an answer of 415 sets the request's cancel flag.
void sendRequestMessage(StatusCallBack& callBack, DBaseEri& request, const char* text);

// Initialises the mail-server runtime for the request on this thread (the shared mail object's
// Init). 0 with started set; otherwise the code, with the mail server's text in msg[size] when
// the code is the mail server's, else the catalog text for the code ("libtelva.so" inserted).
int startRequestRuntime(DKyvApiStatus& mailStatus, bool& started, char* msg, size_t size);

// Sends message 157 as a status text (statusText[size] holds it) and logs on with the storage
// wrapper's stored values. 0 with the session's handle and information; 415 with the catalog
// text for 415 in msg when the password prompt was declined; 402 with the storage client's
// text otherwise (the handle is then 0).
int logonForRequest(StatusCallBack& callBack, DBaseEri& request, DQrtApiStatus& status, ApiSessInfo& sessInfo,
                    uint32_t& handle, char* statusText, size_t statusSize, char* msg, size_t size);

// The closing steps: logs off a session that was opened (handle not 0; set to 0) and ends a
// runtime that was started. A log-off failure sets 402 with the storage client's text in msg,
// a failure to end the runtime 402, each only while rc is still 0. Returns rc.
int closeRequest(int rc, DQrtApiStatus& status, uint32_t& handle, DKyvApiStatus& mailStatus, bool runtimeStarted,
                 char* msg, size_t size);
