// Engine library: the shared steps of the request functions.
#include "engine/requestform.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/rcmessage.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/date.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "engine/enginetext.h"

// For example, the names "a" and "bb" give "a,bb". With 2299 characters already joined, a
// 2-character name needs 2299+2+2 = 2303, which exceeds 2302, so it is skipped while its comma is
// still added.
void joinSpecifications(CLinkedList<dbInfo_s>& list, char* out) {
    out[0] = '\0';
    size_t length = 0;
    for (dbInfo_s* spec = list.getFirst(); spec != nullptr;) {
        // strnlen stops at the field's size, so a name that fills the field without a terminator
        // is not read past.
        const size_t nameLength = strnlen(spec->name, sizeof spec->name);
        // The 2 reserves room for a following comma and the terminator, so after a copy length
        // stays at 2300 or below.
        if (length + nameLength + 2 <= static_cast<size_t>(kJoinedSpecRoom)) {
            std::memcpy(out + length, spec->name, nameLength);
            length += nameLength;
            out[length] = '\0';
        }
        spec = list.getNext(spec);
        // A comma is written while length is below 2302, so its terminator lands at index 2302 at
        // most, inside the 2303 bytes.
        if (spec != nullptr && length < static_cast<size_t>(kJoinedSpecRoom)) {
            out[length++] = ',';
            out[length] = '\0';
        }
    }
}

FlagWords::FlagWords() {
    catalogText(yes_, sizeof yes_, kMsgFlagYes);
    catalogText(no_, sizeof no_, kMsgFlagNo);
}

// getNullString is called only for a null text, and it receives that null.
const char* textOrNull(const char* text) { return text != nullptr ? text : getNullString(text); }

void logActivity(const char* function, bool report, unsigned msg, ...) {
    char text[kEngineTextSize];
    va_list inserts;
    va_start(inserts, msg);
    catalogTextV(text, sizeof text, static_cast<int>(msg), inserts);
    va_end(inserts);
    // The inserts are the request's names and settings, which may come from a user's
    // preferences, folders or data: the line is shown escaped, its own line end kept.
    const size_t length = std::strlen(text);
    // The trailing newline is taken off before escaping so utShowName does not escape it, and it
    // is put back as a real line end afterwards.
    const bool lineEnd = length > 0 && text[length - 1] == '\n';
    if (lineEnd) text[length - 1] = '\0';
    char shown[4 * kEngineTextSize + 1];
    // utShowName gets one byte less than the buffer holds, which keeps room for the newline
    // appended next.
    utShowName(shown, sizeof shown - 1, text);
    if (lineEnd) utAppend(shown, sizeof shown, "\n");
    // With no log object the code stays RC_LOG_NO_NAME; an empty escaped line gives
    // RC_MSG_MISSING. Either is reported in the same way as a failed write.
    int rc = RC_LOG_NO_NAME;
    if (logClass != nullptr) rc = shown[0] != '\0' ? logClass->LogActivityLog(shown) : RC_MSG_MISSING;
    if (rc == RC_OK || !report) return;
    // The name is empty when there is no log object, so the trace and the printed message then
    // have an empty insert.
    const char* logName = logClass != nullptr ? logClass->GetLogName() : "";
    AGT_TRACE(TR_GENERAL, "Exit %s, could not write to file %s.\n", function, logName);
    nlprintf(agentRcMessage(rc), ShownName(logName).text);
}

int runPublished(DBaseEri& request) {
    // Cleared after ProcessRequest whatever it returns, so gDBaseEriObjP is non-null only during
    // the run.
    gDBaseEriObjP = &request;
    const int rc = request.ProcessRequest();
    gDBaseEriObjP = nullptr;
    return rc;
}

int runTimed(DBaseEri& request, const char* label) {
    DIfcTimeUtil stopwatch;
    stopwatch.startTimer();
    const int rc = runPublished(request);
    if (rc == RC_CANCELLED) AGT_TRACE(TR_ERI, ">>>>>>>>>1 stopped by user<<<<<<<<<<<\n");
    stopwatch.endTimer();
    // The performance text is formatted only when that trace is on.
    if (TR_PERFORMANCE) {
        char line[kEngineTextSize];
        catalogText(line, sizeof line, kMsgPerformance, stopwatch.getElapsedSec(), label);
        AGT_TRACE(TR_PERFORMANCE, "%s", line);
    }
    return rc;
}

int runPlainRequest(const char* function, DBaseEri& request, char* msgBuffer) {
    const int rc = runPublished(request);
    handOnMessage(rc, request.GetMessageBuffer(), msgBuffer);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", function, rc);
    return rc;
}

int runTimedRequest(const char* function, DBaseEri& request, const char* label, char* msgBuffer,
                    const char* message) {
    const int rc = runTimed(request, label);
    // The override lets a caller hand on a text other than the request's own buffer.
    handOnMessage(rc, message != nullptr ? message : request.GetMessageBuffer(), msgBuffer);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", function, rc);
    return rc;
}

// Returns out so the call can be used directly as a trace or log argument.
const char* dateTextOf(const nfDate* date, char* out) {
    out[0] = '\0';
    if (date != nullptr) dateNfDateToString(date, out);
    return out;
}

void handOnMessage(int rc, const char* message, char* msgBuffer) {
    // On 0 or on a null or empty message the caller's buffer keeps whatever it held, for example
    // text a function cleared or wrote earlier.
    if (rc == RC_OK || message == nullptr || message[0] == '\0') return;
    copyToCallerBuffer(msgBuffer, message);
}

RequestSettings requestSettings(StatusFunc_t statusFunction, void* handle, uint32_t statusMilliSeconds,
                                uint32_t numBuffers, uint32_t bufferSize, int bMountWait, const char* optFile,
                                const char* node, const char* password, const char* configFile, int bStatistics,
                                QrtPwCallback_t pwCallback) {
    RequestSettings settings;
    settings.statusFunction = statusFunction;
    settings.statusHandle = handle;
    settings.statusMilliSeconds = statusMilliSeconds;
    settings.numBuffers = numBuffers;
    settings.bufferSize = bufferSize;
    settings.bMountWait = bMountWait;
    settings.optFile = optFile;
    settings.node = node;
    settings.password = password;
    settings.configFile = configFile;
    settings.bStatistics = bStatistics;
    settings.pwCallback = pwCallback;
    return settings;
}
