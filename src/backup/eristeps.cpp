// Database backup and log archiving: activity-log lines of a catalog message.
#include "backup/eristeps.h"

#include <cstdarg>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/nls/nlsout.h"

// Formats catalog message msgNum with its variadic inserts into a local buffer and hands the text
// to writeActivityLogText; a text that comes back empty is traced as unformattable and is still
// passed on.
void writeActivityLogMsg(int msgNum, ...) {
    char text[kLogTextMax + 1];
    va_list inserts;
    va_start(inserts, msgNum);
    catalogTextV(text, sizeof text, msgNum, inserts);
    va_end(inserts);
    if (text[0] == '\0') AGT_TRACE(TR_ERI, "writeActivityLogMsg: message %d could not be formatted\n", msgNum);
    writeActivityLogText(text);
}
