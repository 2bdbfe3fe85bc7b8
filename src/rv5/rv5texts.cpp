// Relational-store operations: catalog texts into bounded buffers and activity-log lines.
#include "rv5/rv5texts.h"

#include <cstdarg>
#include <cstdlib>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

namespace {

void formatInto(char* buffer, size_t size, int msgNum, va_list inserts) {
    if (buffer == nullptr || size == 0) return;
    buffer[0] = '\0';
    char* text = nullptr;
    if (nlvsprintf(text, msgNum, inserts) > 0 && text != nullptr) utCopy(buffer, size, text);
    free(text);
}

// Reports a failed activity-log write on standard output.
int reportLogFailure(int rc) {
    if (rc != 0 && logClass != nullptr) nlprintf(agentRcMessage(rc), logClass->GetLogName());
    return rc;
}

}  // namespace

int catalogText(char* buffer, size_t size, int msgNum, ...) {
    va_list inserts;
    va_start(inserts, msgNum);
    formatInto(buffer, size, msgNum, inserts);
    va_end(inserts);
    return msgNum;
}

int rcText(char* buffer, size_t size, int rc, ...) {
    va_list inserts;
    va_start(inserts, rc);
    formatInto(buffer, size, agentRcMessage(rc), inserts);
    va_end(inserts);
    return rc;
}

int logActivity(int msgNum, ...) {
    if (logClass == nullptr) return 0;
    va_list inserts;
    va_start(inserts, msgNum);
    char* text = nullptr;
    nlvsprintf(text, msgNum, inserts);
    va_end(inserts);
    int rc = text != nullptr ? logClass->LogActivityLog(text) : RC_MSG_MISSING;
    free(text);
    return reportLogFailure(rc);
}

int logActivityText(const char* text) {
    if (logClass == nullptr || text == nullptr) return 0;
    return reportLogFailure(logClass->LogActivityLog(text));
}
