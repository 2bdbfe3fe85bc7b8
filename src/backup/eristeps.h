// Database backup and log archiving: the steps every request of this subsystem shares with
// its caller and its logs: the start, message and finish records of the status callback, the
// activity-log lines (whose write failures are reported on standard output and never fail a
// request), and the failure text a request leaves in its message buffer at its end.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/statuscallback.h"

// A request's message buffer and status text: 2303 characters and the terminator.
constexpr size_t kEriTextSize = 2304;
// Counts a finish record carries.
constexpr int kFinishCounts = 5;

// Sends a start record (type 4) and returns the caller's answer (0 without a function).
int sendStartRecord(StatusCallBack& callBack);
// Sends a message record (type 2) with text and returns the caller's answer.
int sendStatusMessage(StatusCallBack& callBack, const char* text);
// Sends a finish record (type 1) with the counts (unused ones 0), bytes, seconds and rc and
// returns the caller's answer.
int sendFinishRecord(StatusCallBack& callBack, const uint32_t (&counts)[kFinishCounts], uint64_t bytes,
                     double seconds, int rc);

// Appends text to the activity log (logClass; nothing while there is none). A failed write
// prints the catalog message of its code with the log's name on standard output.
void writeActivityLog(const char* text);
// The same with catalog message msgNum formatted with the inserts (nothing when the message
// cannot be formatted).
void writeActivityLogMsg(int msgNum, ...);

// The closing step of a request that ends with rc: for rc 0 nothing; otherwise an empty
// msgBuffer[size] first gets the catalog text for rc (agentRcMessage), then the buffer goes to
// the activity log.
void logRequestFailure(int rc, char* msgBuffer, size_t size);
