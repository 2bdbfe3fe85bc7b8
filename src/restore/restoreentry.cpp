// Restore: the end record of one database backup.
#include "restore/restoreentry.h"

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
