// Database backup and log archiving: status records, activity-log lines and the closing
// failure text shared by the requests.
#include "backup/eristeps.h"

#include <cstdarg>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/nls/nlsout.h"

namespace {

statusData_s emptyRecord(StatusRecordType type) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = type;
    return record;
}

}  // namespace

int sendStartRecord(StatusCallBack& callBack) { return callBack.giveActionStatus(emptyRecord(STATUS_START)); }

int sendStatusMessage(StatusCallBack& callBack, const char* text) {
    statusData_s record = emptyRecord(STATUS_MESSAGE);
    record.u.message.textP = text;
    return callBack.giveActionStatus(record);
}

int sendFinishRecord(StatusCallBack& callBack, const uint32_t (&counts)[kFinishCounts], uint64_t bytes,
                     double seconds, int rc) {
    statusData_s record = emptyRecord(STATUS_FINISH);
    for (int countIdx = 0; countIdx < kFinishCounts; ++countIdx) record.u.finish.counts[countIdx] = counts[countIdx];
    record.u.finish.bytes = bytes;
    record.u.finish.seconds = seconds;
    record.u.finish.rc = static_cast<uint32_t>(rc);
    return callBack.giveActionStatus(record);
}

void writeActivityLog(const char* text) {
    if (logClass == nullptr || text == nullptr || text[0] == '\0') return;
    const int rc = logClass->LogActivityLog(text);
    if (rc != 0) {
        AGT_TRACE(TR_ERI, "writeActivityLog: the activity log %s refused a line, rc = %d\n", logClass->GetLogName(), rc);
        nlprintf(agentRcMessage(rc), logClass->GetLogName());
    }
}

void writeActivityLogMsg(int msgNum, ...) {
    char text[kLogTextMax + 1];
    va_list inserts;
    va_start(inserts, msgNum);
    catalogTextV(text, sizeof text, msgNum, inserts);
    va_end(inserts);
    if (text[0] == '\0') AGT_TRACE(TR_ERI, "writeActivityLogMsg: message %d could not be formatted\n", msgNum);
    writeActivityLog(text);
}

void logRequestFailure(int rc, char* msgBuffer, size_t size) {
    if (rc == 0 || msgBuffer == nullptr || size == 0) return;
    // Empty inserts keep a message that expects some (a path, a name) well formed.
    if (msgBuffer[0] == '\0') agentRcText(rc, msgBuffer, size, "", "");
    writeActivityLog(msgBuffer);
}
