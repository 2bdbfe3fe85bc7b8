// Request core: the settings, the base and the shared steps of the requests (see requestcore.h).
#include "query/requestcore.h"

#include <cstdarg>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/nls/nlsout.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"

namespace {

// Zeroes the whole record, so every field that a sender does not set reads 0, including the unused
// union members and any finish counts past those copied; each sender then fills only the type, the
// operation and its own union member.
statusData_s emptyRecord(StatusRecordType type, uint32_t operation) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = type;
    record.operation = operation;
    return record;
}

}  // namespace

int checkMoverSettings(const RequestSettings& settings) {
    // Both bounds are inclusive: 2 to 8 buffers and 64 to 8192 per buffer, so numBuffers 1 or 9,
    // or bufferSize 63 or 8193, is refused; the trace names the two values and the caller gets
    // only the code.
    if (settings.numBuffers < 2 || settings.numBuffers > 8 || settings.bufferSize < 64 || settings.bufferSize > 8192) {
        AGT_TRACE(TR_ERI, "Buffers %u or buffer size %u out of range\n", settings.numBuffers, settings.bufferSize);
        return RC_INTERNAL_ERROR;
    }
    return RC_OK;
}

int checkStorageSettings(const RequestSettings& settings) {
    // Only the presence of the three texts is checked, not their contents, so an empty option
    // file, node or password text passes.
    return settings.optFile != nullptr && settings.node != nullptr && settings.password != nullptr ? RC_OK
                                                                                                   : RC_INTERNAL_ERROR;
}

int checkRestoreSettings(const RequestSettings& settings) {
    const int rc = checkMoverSettings(settings);
    // The mover check runs first, and its failing code is returned without the storage check
    // running.
    return rc != RC_OK ? rc : checkStorageSettings(settings);
}

int checkBackupSettings(const RequestSettings& settings) {
    // The pad is refused above 1000, so 1000 passes and 1001 fails before the restore checks run.
    if (settings.sizeEstPct > 1000) return RC_INTERNAL_ERROR;
    return checkRestoreSettings(settings);
}

bool requestCancelCheck(const DBaseEri& request, int& rc) {
    // Only a code of 0 is replaced, so an earlier failure code is kept even when the request is
    // also cancelled; the result is true only while the code is still 0.
    if (rc == RC_OK && request.GetCancelStatus() == 1) rc = RC_CANCELLED;
    return rc == RC_OK;
}

int sendStartRecord(StatusCallBack& callBack, uint32_t operation) {
    return callBack.giveActionStatus(emptyRecord(STATUS_START, operation));
}

int sendBeginRecord(StatusCallBack* callBack, uint32_t operation, const char* name, const char* secondName,
                    uint32_t ordinal, uint32_t count, uint64_t size, uint32_t retry) {
    // Without a callback no record is built and 0 is returned, the same as a callback that gives
    // no answer.
    if (callBack == nullptr) return 0;
    statusData_s record = emptyRecord(STATUS_BEGIN, operation);
    record.u.begin.nameP = name;
    record.u.begin.secondNameP = secondName;
    record.u.begin.ordinal = ordinal;
    record.u.begin.itemCount = count;
    record.u.begin.retry = retry;
    record.u.begin.size = size;
    return callBack->giveActionStatus(record);
}

int sendEndRecord(StatusCallBack* callBack, uint32_t operation, uint64_t bytes, double seconds, const char* name,
                  const char* text, int rc) {
    if (callBack == nullptr) return 0;
    statusData_s record = emptyRecord(STATUS_END, operation);
    record.u.end.bytes = bytes;
    record.u.end.seconds = seconds;
    record.u.end.nameP = name;
    // A null text is sent as an empty string, so the receiver always gets a readable error text.
    record.u.end.errorTextP = text != nullptr ? text : "";
    record.u.end.rc = static_cast<uint32_t>(rc);
    return callBack->giveActionStatus(record);
}

int sendStatusMessage(StatusCallBack& callBack, const char* text) {
    statusData_s record = emptyRecord(STATUS_MESSAGE, 0);
    record.u.message.textP = text;
    return callBack.giveActionStatus(record);
}

int sendFinishRecord(StatusCallBack& callBack, uint32_t operation, const uint32_t* counts, size_t countCount,
                     uint64_t bytes, double seconds, int rc) {
    statusData_s record = emptyRecord(STATUS_FINISH, operation);
    // Copies the smaller of countCount and kFinishCounts: countCount 7 copies 5, and countCount 3
    // leaves counts 3 and 4 at the zero from emptyRecord.
    for (size_t countIdx = 0; countIdx < countCount && countIdx < kFinishCounts; ++countIdx)
        record.u.finish.counts[countIdx] = counts[countIdx];
    record.u.finish.bytes = bytes;
    record.u.finish.seconds = seconds;
    record.u.finish.rc = static_cast<uint32_t>(rc);
    return callBack.giveActionStatus(record);
}

int sendRequestMessage(StatusCallBack& callBack, DBaseEri& request, const char* text) {
    const int answer = sendStatusMessage(callBack, text);
    // A cancel answer sets the request's flag, so that the request's next cancel check turns a
    // code of 0 into RC_CANCELLED.
    if (answer == kStatusAnswerCancel) request.SetCancel();
    return answer;
}

int sendRequestStart(StatusCallBack& callBack, DBaseEri& request, uint32_t operation) {
    const int answer = sendStartRecord(callBack, operation);
    if (answer == kStatusAnswerCancel) request.SetCancel();
    return answer;
}

int logonRequestSession(StatusCallBack& callBack, DBaseEri& request, DQrtApiStatus& status, ApiSessInfo& sessInfo,
                        uint32_t& handle, char* statusText, char* msgBuffer, size_t size) {
    // The message's answer is not looked at here, so the logon is tried even when the caller
    // answered with cancel; the flag it set is seen at the next cancel check.
    catalogText(statusText, kRequestStatusTextSize, kMsgStorageLogon);
    sendRequestMessage(callBack, request, statusText);
    const int rc = gQrtApiObjP->Logon(&status, &sessInfo, &handle);
    if (rc == RC_OK) return RC_OK;
    // A zero handle after a failure makes a later logoffSession on the same handle do nothing.
    handle = 0;
    // A declined password prompt is reported as a cancel, with its catalog text in the buffer, not
    // as a storage failure.
    if (rc == RC_PW_CANCELLED) return agentRcText(RC_CANCELLED, msgBuffer, size);
    gQrtApiObjP->GetApiError(&status, 0, static_cast<short>(rc), msgBuffer, static_cast<unsigned>(size), nullptr, "");
    return RC_REQUEST_FAILED;
}

int writeActivityLogText(const char* text) {
    // Returns 0 without writing when there is no log, no text or an empty text.
    if (logClass == nullptr || text == nullptr || text[0] == '\0') return 0;
    const int rc = logClass->LogActivityLog(text);
    if (rc != 0) {
        AGT_TRACE(TR_ERI, "writeActivityLog: the activity log %s refused a line, rc = %d\n",
                  logClass->GetLogName(), rc);
        // The failure is shown to the user, but only its code goes back; the callers shown ignore
        // it and go on.
        nlprintf(agentRcMessage(rc), ShownName(logClass->GetLogName()).text);
    }
    return rc;
}

int writeActivityLogMsg(int msgNum, ...) {
    char text[kLogTextMax + 1];
    va_list inserts;
    va_start(inserts, msgNum);
    catalogTextV(text, sizeof text, msgNum, inserts);
    va_end(inserts);
    // An unformatted message leaves an empty text, which writeActivityLogText then skips with 0.
    if (text[0] == '\0') AGT_TRACE(TR_ERI, "writeActivityLogMsg: message %d could not be formatted\n", msgNum);
    return writeActivityLogText(text);
}

void writeRequestFailure(int rc, char* msgBuffer, size_t size) {
    // Nothing is logged for success or for an unusable buffer; a text already in the buffer, such
    // as a storage error, is logged as it stands.
    if (rc == RC_OK || msgBuffer == nullptr || size == 0) return;
    // Empty inserts keep a message that expects some (a path, a name) well formed.
    if (msgBuffer[0] == '\0') agentRcText(rc, msgBuffer, size, "", "");
    writeActivityLogText(msgBuffer);
}

RequestFigures::RequestFigures(uint64_t bytes, double seconds)
    : rate(seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0) {
    formatDouble(rate, rateText, 2);
    formatDouble(seconds, secondsText, 2);
    // A failed conversion leaves an empty text rather than a partial one.
    if (numFormatUint64ToString(bytes, bytesText, sizeof bytesText) == nullptr) bytesText[0] = '\0';
}

int initRequestMailRuntime(DKyvApiStatus& mailStatus, char* msgBuffer, size_t size) {
    RC_TYPE origin = 0;
    // A missing mail object counts as an internal error and gets the catalog text.
    const int rc = gKyvApiObjP != nullptr ? gKyvApiObjP->Init(&mailStatus, &origin) : RC_INTERNAL_ERROR;
    if (rc == RC_OK) return RC_OK;
    // The mail server's own text is used only when the object exists and reports a mail-type
    // origin; any other code gets the catalog text with the library name as its insert.
    if (gKyvApiObjP != nullptr && origin == RC_TYPE_MAIL) {
        // The wrapper terminates at the bytes it wrote: one byte less than the buffer.
        gKyvApiObjP->GetApiError(&mailStatus, static_cast<uint32_t>(rc), msgBuffer, static_cast<uint16_t>(size - 1),
                                 nullptr, "");
        return rc;
    }
    return agentRcText(rc, msgBuffer, size, kKyvLibraryName);
}

DRequestBase::DRequestBase(const RequestSettings& settings)
    : m_settings(settings), m_statusCallBack(settings.statusFunction, settings.statusHandle) {
    m_msgBuffer[0] = '\0';
    m_statusText[0] = '\0';
    // m_msgBufferP is pointed at this object's own buffer, the same storage that writeFailure,
    // logonSession and logoffSession fill.
    m_msgBufferP = m_msgBuffer;
}

int DRequestBase::SetupEnvironment() { return RC_OK; }
int DRequestBase::CleanupEnvironment() { return RC_OK; }

// Passing this object makes a cancel answer set this request's own cancel flag.
int DRequestBase::CallbackStatusMsg(const char* text) { return sendRequestMessage(m_statusCallBack, *this, text); }

int DRequestBase::sendStart(uint32_t operation) { return sendRequestStart(m_statusCallBack, *this, operation); }

void DRequestBase::sendStatusText(int msgNum) {
    catalogText(m_statusText, sizeof m_statusText, msgNum);
    CallbackStatusMsg(m_statusText);
}

bool DRequestBase::cancelCheck(int& rc) const { return requestCancelCheck(*this, rc); }

void DRequestBase::sendFinish(uint32_t operation, const uint32_t* counts, size_t countCount, uint64_t bytes,
                              double seconds, int rc) {
    sendFinishRecord(m_statusCallBack, operation, counts, countCount, bytes, seconds, rc);
}

// The whole member buffer of kRequestTextSize (2304) bytes is the size limit.
void DRequestBase::writeFailure(int rc) { writeRequestFailure(rc, m_msgBuffer, sizeof m_msgBuffer); }

int DRequestBase::logonSession(DQrtApiStatus& status, ApiSessInfo& sessInfo, uint32_t& handle) {
    // The logon's status text goes through m_statusText, and any failure text goes into the
    // request's message buffer.
    return logonRequestSession(m_statusCallBack, *this, status, sessInfo, handle, m_statusText, m_msgBuffer,
                               sizeof m_msgBuffer);
}

void DRequestBase::logoffSession(DQrtApiStatus& status, uint32_t& handle, int& rc) {
    // A handle of 0 means no session, as after a failed logon.
    if (handle == 0) return;
    const int logoffRc = gQrtApiObjP->Logoff(&status, handle);
    // A refused logoff replaces only a code of 0, so an earlier failure keeps both its code and
    // its text in the buffer.
    if (logoffRc != RC_OK && rc == RC_OK) {
        gQrtApiObjP->GetApiError(&status, 0, static_cast<short>(logoffRc), m_msgBuffer, sizeof m_msgBuffer, nullptr,
                                 "");
        rc = RC_REQUEST_FAILED;
    }
    // The handle is cleared even after a refused logoff, so a second call does nothing.
    handle = 0;
}
