// Restore: the steps that the request objects of this subsystem share.
#include "restore/requeststeps.h"

#include <cstring>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"

namespace {
// Catalog message of the logon's status text.
constexpr int kMsgLoggingOn = 157;
}  // namespace

// Zeroing the record leaves every field not set here at zero. The callback's answer is returned
// whatever it is, and a cancel answer also marks the request cancelled, so either the caller or
// the request can stop the work.
int sendRequestStart(StatusCallBack& callBack, DBaseEri& request, uint32_t operation) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_START;
    record.operation = operation;
    const int answer = callBack.giveActionStatus(record);
    if (answer == kStatusAnswerCancel) request.SetCancel();
    return answer;
}

void sendRequestMessage(StatusCallBack& callBack, DBaseEri& request, const char* text) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_MESSAGE;
    record.u.message.textP = text;
    // The answer is not returned here: a cancel is kept only on the request.
    if (callBack.giveActionStatus(record) == kStatusAnswerCancel) request.SetCancel();
}

int startRequestRuntime(DKyvApiStatus& mailStatus, bool& started, char* msg, size_t size) {
    RC_TYPE origin = 0;
    // Without a mail API object the result is RC_INTERNAL_ERROR, which gets the agent's text
    // below.
    const int initRc = gKyvApiObjP != nullptr ? gKyvApiObjP->Init(&mailStatus, &origin) : RC_INTERNAL_ERROR;
    if (initRc == RC_OK) {
        // started turns true only on success, so closeRequest ends the runtime only after a
        // successful start.
        started = true;
        return RC_OK;
    }
    // The mail API's own error text is used only when the failure came from the mail side; any
    // other code is described by the agent's text.
    if (gKyvApiObjP != nullptr && origin == RC_TYPE_MAIL)
        gKyvApiObjP->GetApiError(&mailStatus, static_cast<uint32_t>(initRc), msg, static_cast<uint16_t>(size), nullptr,
                                 "");
    else
        agentRcText(initRc, msg, size, "libtelva.so");
    return initRc;
}

int logonForRequest(StatusCallBack& callBack, DBaseEri& request, DQrtApiStatus& status, ApiSessInfo& sessInfo,
                    uint32_t& handle, char* statusText, size_t statusSize, char* msg, size_t size) {
    catalogText(statusText, statusSize, kMsgLoggingOn);
    // A cancel answer to this message marks the request but does not stop the logon.
    sendRequestMessage(callBack, request, statusText);
    const int rc = gQrtApiObjP->Logon(&status, &sessInfo, &handle);
    if (rc == RC_OK) return RC_OK;
    // A zero handle makes closeRequest skip the logoff for a logon that failed.
    handle = 0;
    if (rc == RC_PW_CANCELLED) return agentRcText(RC_CANCELLED, msg, size);
    gQrtApiObjP->GetApiError(&status, 0, static_cast<short>(rc), msg, static_cast<unsigned>(size), nullptr, "");
    return RC_REQUEST_FAILED;
}

int closeRequest(int rc, DQrtApiStatus& status, uint32_t& handle, DKyvApiStatus& mailStatus, bool runtimeStarted,
                 char* msg, size_t size) {
    if (handle != 0) {
        const int logoffRc = gQrtApiObjP->Logoff(&status, handle);
        // A close failure replaces rc only when rc was RC_OK, so the first error and its text in
        // msg are kept.
        if (logoffRc != RC_OK && rc == RC_OK) {
            gQrtApiObjP->GetApiError(&status, 0, static_cast<short>(logoffRc), msg, static_cast<unsigned>(size),
                                     nullptr, "");
            rc = RC_REQUEST_FAILED;
        }
        handle = 0;
    }
    // A failed Term changes the result but writes no text into msg.
    if (runtimeStarted && gKyvApiObjP->Term(&mailStatus) != RC_OK && rc == RC_OK) rc = RC_REQUEST_FAILED;
    return rc;
}
