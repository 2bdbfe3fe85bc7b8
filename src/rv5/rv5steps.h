// Relational-store operations: the small steps their requests and runs share with the storage
// server, the mail server and the caller: the storage client's text of a code, a catalog status
// text, and the end of an open mail runtime or RV5 connection (the name of a storage object and
// the record of a backup query are the storage layer's: storage/objutil.h).
// Each works on its caller's objects; a caller uses them on its own thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "apikv.h"
#include "mailapi/kyvapi.h"
#include "query/requestcore.h"
#include "rv5/rv5connection.h"
#include "storage/objutil.h"

// The storage client's text for code (AgtQrtRCMsg on handle, at most kQrtRequestTextSize - 1
// characters) into out[outSize], cut to fit; nothing for a null out or size 0. Returns code.
int storageCodeText(DBaseApiStatus* status, uint32_t handle, int code, char* out, size_t outSize);

// Catalog message msgNum with the inserts into statusText[size], sent as request's message record
// (CallbackStatusMsg) when it could be formatted (not empty).
void sendCatalogStatus(DRequestBase& request, char* statusText, size_t size, int msgNum, ...);

// The end of what is open: when open is true it becomes false and the mail runtime of status
// ends (Term) / the connection rv5 (not null while open) ends (Term); a refused end makes a
// code rc of 0 into failCode.
void endMailRuntime(bool& open, DKyvApiStatus& status, int& rc, int failCode);
void endRv5Connection(bool& open, RV5Connection* rv5, int& rc, int failCode);
