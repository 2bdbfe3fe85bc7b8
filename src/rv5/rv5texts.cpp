// Relational-store operations: activity-log lines.
#include "rv5/rv5texts.h"

#include <cstdarg>
#include <cstdlib>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"

namespace {

// Reports a failed activity-log write on standard output.
int reportLogFailure(int rc) {
    // Nothing is printed for rc 0 or when there is no log object. The log's name goes through
    // ShownName before it is inserted.
    if (rc != 0 && logClass != nullptr) nlprintf(agentRcMessage(rc), ShownName(logClass->GetLogName()).text);
    return rc;
}

}  // namespace

int logActivity(int msgNum, ...) {
    if (logClass == nullptr) return 0;
    va_list inserts;
    va_start(inserts, msgNum);
    char* text = nullptr;
    nlvsprintf(text, msgNum, inserts);
    va_end(inserts);
    // A null text is not written and is reported as RC_MSG_MISSING. free is then given null, which
    // does nothing.
    int rc = text != nullptr ? logClass->LogActivityLog(text) : RC_MSG_MISSING;
    free(text);
    return reportLogFailure(rc);
}

int logActivityText(const char* text) {
    // A null text, like a missing log, returns 0 without writing or reporting anything.
    if (logClass == nullptr || text == nullptr) return 0;
    return reportLogFailure(logClass->LogActivityLog(text));
}
