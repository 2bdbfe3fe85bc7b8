// Relational-store operations: the texts of the RV5 operations: catalog messages and the
// return-code table's texts into bounded buffers, and lines of the activity log.
#pragma once

#include <cstddef>

// Catalog messages of the RV5 operations that are not tied to one module.
constexpr int kMsgRv5LoginTooLong = 5727;  // password, node, database or user too long
constexpr int kMsgRv5ValueTooLong = 5728;  // insert: the value that does not fit a request

// Formats catalog message msgNum with the inserts into buffer[size], cut and terminated; the
// empty text when the message cannot be formatted. A null buffer or size 0 does nothing.
// Returns msgNum.
int catalogText(char* buffer, size_t size, int msgNum, ...);
// The return-code table's text for rc (with the inserts) into buffer[size], as catalogText.
// Returns rc.
int rcText(char* buffer, size_t size, int rc, ...);
// Writes catalog message msgNum with the inserts to the activity log (logClass; nothing when
// there is none). A failed write is reported on standard output with the return-code table's
// message for its code and the log's name, and changes nothing else. Returns the write's code.
int logActivity(int msgNum, ...);
// Writes text to the activity log in the same way.
int logActivityText(const char* text);
