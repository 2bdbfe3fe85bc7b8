// Restore: the activity-log line of the database restore and activation.
#include "restore/restoreentry.h"

int activityLogLine(const char* text) {
    if (logClass == nullptr || text == nullptr || text[0] == '\0') return 0;
    const int rc = logClass->LogActivityLog(text);
    if (rc != 0) nlprintf(agentRcMessage(rc), logClass->GetLogName());
    return rc;
}
