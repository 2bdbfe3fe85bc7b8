// Database backup and log archiving: the activity-log lines of a catalog message (whose write
// failures are reported on standard output and never fail a request). The records, the text
// lines and the failure line are the request core's (query/requestcore.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/statuscallback.h"
#include "query/requestcore.h"

// Appends catalog message msgNum formatted with the inserts to the activity log
// (writeActivityLogText; nothing when the message cannot be formatted).
void writeActivityLogMsg(int msgNum, ...);
