// Database backup and log archiving: the mail-server steps that the log archive and the log
// inactivation requests share: the start of the mail runtime for a request (the server's
// identity is read through the discovery layer's queryServerIdentity).
#pragma once

#include <cstddef>

#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"

// Initialises the mail runtime for a request on the calling thread. Returns 0, or the mail
// layer's answer with its text in msgBuffer[size]: the mail server's text for a mail status,
// the catalog text (insert the library's name) for one of the layer's own codes, the catalog
// text of 5 when no mail object is set up.
int startLogRequestMailRuntime(DKyvApiStatus* status, char* msgBuffer, size_t size);

