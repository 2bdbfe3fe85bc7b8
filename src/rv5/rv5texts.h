// Relational-store operations: their own catalog message numbers and the lines they write to
// the activity log. Texts into buffers: catalogText and agentRcText (agent/rcmessage.h).
#pragma once

// Catalog messages of the RV5 operations that are not tied to one module.
constexpr int kMsgRv5LoginTooLong = 5731;  // password, node, database or user too long
constexpr int kMsgRv5ValueTooLong = 5728;  // insert: the value that does not fit a request

// Writes catalog message msgNum with the inserts to the activity log (logClass; nothing when
// there is none). A failed write is reported on standard output with the return-code table's
// message for its code and the log's name, and changes nothing else. Returns the write's code.
int logActivity(int msgNum, ...);
// Writes text to the activity log in the same way.
int logActivityText(const char* text);
