// Relational-store operations: their own catalog message numbers, the lines they write to the
// activity log and the storage client's text of a code. Texts into buffers: catalogText and
// agentRcText (agent/rcmessage.h).
#pragma once

#include <cstddef>
#include <cstdint>

class DBaseApiStatus;

// Catalog messages of the RV5 operations that are not tied to one module.
constexpr int kMsgRv5LoginTooLong = 5731;  // password, node, database or user too long
constexpr int kMsgRv5ValueTooLong = 5728;  // insert: the value that does not fit a request

// Writes catalog message msgNum with the inserts to the activity log (logClass; nothing when
// there is none). A failed write is reported on standard output with the return-code table's
// message for its code and the log's name, and changes nothing else. Returns the write's code.
int logActivity(int msgNum, ...);
// Writes text to the activity log in the same way.
int logActivityText(const char* text);

// The storage client's text for code (AgtQrtRCMsg on handle, at most kQrtRequestTextSize - 1
// characters) into out[outSize], cut to fit; nothing for a null out or size 0. Returns code.
int storageCodeText(DBaseApiStatus* status, uint32_t handle, int code, char* out, size_t outSize);
