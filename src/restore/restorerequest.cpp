// Restore: the steps the restore requests share (see restorerequest.h).
#include "restore/restorerequest.h"

#include <cstring>

#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "query/querykyv.h"
#include "restore/restorelogcommon.h"

void sendRequestMessage(StatusCallBack& callback, DBaseEri& request, const char* text) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_MESSAGE;
    record.u.message.textP = text;
    if (callback.giveActionStatus(record) == kStatusAnswerCancel) request.SetCancel();
}

int sendRequestStart(StatusCallBack& callback, DBaseEri& request, uint32_t operation) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_START;
    record.operation = operation;
    const int answer = callback.giveActionStatus(record);
    if (answer == kStatusAnswerCancel) request.SetCancel();
    return answer;
}

int initRequestMailRuntime(DKyvApiStatus& mailStatus, char* msgBuffer, size_t size) {
    RC_TYPE origin = 0;
    const int rc = gKyvApiObjP != nullptr ? gKyvApiObjP->Init(&mailStatus, &origin) : RC_INTERNAL_ERROR;
    if (rc == RC_OK) return RC_OK;
    if (gKyvApiObjP != nullptr && origin == RC_TYPE_MAIL) {
        // The wrapper terminates at the bytes it wrote: one byte less than the buffer.
        gKyvApiObjP->GetApiError(&mailStatus, static_cast<uint32_t>(rc), msgBuffer, static_cast<uint16_t>(size - 1),
                                 nullptr, "");
        return rc;
    }
    return agentRcText(rc, msgBuffer, size, kKyvLibraryName);
}

int logonRequestSession(StatusCallBack& callback, DBaseEri& request, DQrtApiStatus& status, ApiSessInfo& sessInfo,
                        uint32_t& handle, char* statusText, char* msgBuffer, size_t size) {
    catalogText(statusText, kRestoreStatusTextSize, kMsgStorageLogon);
    sendRequestMessage(callback, request, statusText);
    const int rc = gQrtApiObjP->Logon(&status, &sessInfo, &handle);
    if (rc == RC_OK) return RC_OK;
    handle = 0;
    if (rc == RC_PW_CANCELLED) return agentRcText(RC_CANCELLED, msgBuffer, size);
    gQrtApiObjP->GetApiError(&status, 0, static_cast<short>(rc), msgBuffer, static_cast<unsigned>(size), nullptr, "");
    return RC_REQUEST_FAILED;
}

void sendRequestFinish(StatusCallBack& callback, uint32_t operation, const uint32_t* counts, size_t countCount,
                       uint64_t bytes, double seconds, int rc) {
    statusData_s record;
    memset(&record, 0, sizeof record);
    record.type = STATUS_FINISH;
    record.operation = operation;
    for (size_t countIdx = 0; countIdx < countCount && countIdx < 5; ++countIdx)
        record.u.finish.counts[countIdx] = counts[countIdx];
    record.u.finish.bytes = bytes;
    record.u.finish.seconds = seconds;
    record.u.finish.rc = static_cast<uint32_t>(rc);
    callback.giveActionStatus(record);
}

RequestFigures::RequestFigures(uint64_t bytes, double seconds)
    : rate(seconds > 0 ? static_cast<double>(bytes) / 1024.0 / seconds : 0.0) {
    formatDouble(rate, rateText, 2);
    formatDouble(seconds, secondsText, 2);
    if (numFormatUint64ToString(bytes, bytesText, sizeof bytesText) == nullptr) bytesText[0] = '\0';
}

void writeRequestFailure(int rc, char* msgBuffer, size_t size) {
    if (rc == RC_OK) return;
    if (msgBuffer[0] == '\0') agentRcText(rc, msgBuffer, size, "");
    writeActivityLogText(msgBuffer);
}

