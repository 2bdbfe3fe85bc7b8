// Restore: the activity-log line and the end record of the database restore and activation.
#include "restore/restoreentry.h"

int activityLogLine(const char* text) {
    if (logClass == nullptr || text == nullptr || text[0] == '\0') return 0;
    const int rc = logClass->LogActivityLog(text);
    if (rc != 0) nlprintf(agentRcMessage(rc), logClass->GetLogName());
    return rc;
}

void sendEntryEnd(StatusCallBack* statusFunctionP, uint64_t bytes, double seconds, const char* name, const char* text,
                  int rc) {
    if (statusFunctionP == nullptr) return;
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_END;
    record.u.end.bytes = bytes;
    record.u.end.seconds = seconds;
    record.u.end.nameP = name;
    record.u.end.errorTextP = text;
    record.u.end.rc = static_cast<uint32_t>(rc);
    statusFunctionP->giveActionStatus(record);
}
