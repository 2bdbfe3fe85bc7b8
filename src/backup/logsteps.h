// Database backup and log archiving: the mail-server steps that the log archive and the log
// inactivation requests share: the start of the mail runtime for a request and the query of
// the server's identity.
#pragma once

#include <cstddef>

#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"

// Initialises the mail runtime for a request on the calling thread. Returns 0, or the mail
// layer's answer with its text in msgBuffer[size]: the mail server's text for a mail status,
// the catalog text (insert the library's name) for one of the layer's own codes, the catalog
// text of 5 when no mail object is set up.
int startLogRequestMailRuntime(DKyvApiStatus* status, char* msgBuffer, size_t size);

// Reads the mail server's identity into serverInfo inside a started runtime; cancelP is the
// request's cancel flag. Returns 0, or the query's code with its text (when it has one) in
// msgBuffer[size].
int readLogRequestServerInfo(DKyvApiStatus* status, KyvServerInfo_t& serverInfo, int* cancelP, char* msgBuffer,
                             size_t size);
