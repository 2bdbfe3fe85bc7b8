// Database backup: session logon and logoff, and the closing server-log message of the backup
// requests.
#include "backup/backupsteps.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "backup/logsteps.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

// runtimeStarted is cleared before anything else, so that on every return path it reports only a
// runtime that this call itself started.
int backupOpeningSteps(DBaseEri& request, StatusCallBack& callBack, int rc, char* statusText, DKyvApiStatus* status,
                       char* msgBuffer, bool& runtimeStarted) {
    runtimeStarted = false;
    if (rc == 0) {
        // The start record is sent only when rc enters as 0. A cancel answer both marks the
        // request cancelled and, being non-zero, becomes the returned code.
        const int answer = sendStartRecord(callBack);
        if (answer == kStatusAnswerCancel) request.SetCancel();
        if (answer != 0) rc = answer;
    }
    // The started message goes out only when requestCancelCheck answers true for the current rc. A
    // cancel answer to that message marks the request cancelled but leaves rc as it is.
    if (requestCancelCheck(request, rc)) {
        catalogText(statusText, kRequestTextSize, kMsgRequestStarted);
        if (sendStatusMessage(callBack, statusText) == kStatusAnswerCancel) request.SetCancel();
    }
    if (rc == 0) {
        rc = startLogRequestMailRuntime(status, msgBuffer, kRequestTextSize);
        // runtimeStarted follows the start's own answer, so after a failed start endBackupSessions
        // has no runtime to end.
        runtimeStarted = rc == 0;
        requestCancelCheck(request, rc);
    }
    return rc;
}

int endBackupSessions(DQrtApiStatus* qrtStatus, CLinkedList<kyvBackupSession_s>& sessions, char* msgBuffer,
                      DKyvApiStatus* kyvStatus, bool runtimeStarted) {
    // Sessions are logged off before the runtime is ended, and also when the runtime never
    // started. Logoff failures are only written to the activity log and never reach the returned
    // code.
    logoffBackupSessions(qrtStatus, sessions, msgBuffer);
    if (!runtimeStarted) return 0;
    const int termRc = gKyvApiObjP->Term(kyvStatus);
    if (termRc != 0) AGT_TRACE(TR_ERI, "endBackupSessions: the mail runtime's end answered %d\n", termRc);
    // A failed end is traced and returned; whether it fails the request is left to the caller.
    return termRc;
}

int logonBackupSessions(DQrtApiStatus* status, uint32_t nSessions, CLinkedList<kyvBackupSession_s>& sessions,
                        char* msgBuffer) {
    int rc = 0;
    // The rc == 0 test stops the loop after a session whose options could not be read, since that
    // iteration still appends the session.
    for (uint32_t sessionIdx = 0; sessionIdx < nSessions && rc == 0; ++sessionIdx) {
        kyvBackupSession_s session;
        // stVersion must be set before Logon fills in the rest of sessInfo.
        session.sessInfo.stVersion = QRT_SESSINFO_VERSION;
        const int logon = gQrtApiObjP->Logon(status, &session.sessInfo, &session.qrtHandle);
        if (logon != 0) {
            AGT_TRACE(TR_ERI, "logonBackupSessions: logon %u answered %d\n", sessionIdx + 1, logon);
            if (logon == RC_PW_CANCELLED) {
                rc = agentRcText(RC_CANCELLED, msgBuffer, kRequestTextSize);
            } else {
                gQrtApiObjP->GetApiError(status, 0, static_cast<short>(logon), msgBuffer, kRequestTextSize, nullptr,
                                         nullptr);
                rc = RC_STORAGE_FAILED;
            }
            // A failed logon gives no handle, so nothing is appended for it and nothing needs a
            // logoff.
            break;
        }
        optStruct options;
        memset(&options, 0, sizeof options);
        const int optionsRc = gQrtApiObjP->dqrtQuerySessOptions(status, session.qrtHandle, &options);
        // loggedOn is set before the options are checked, so a session whose options failed is
        // still logged off later by logoffBackupSessions.
        session.loggedOn = 1;
        if (optionsRc != 0) {
            AGT_TRACE(TR_ERI, "logonBackupSessions: the options of session %u answered %d\n", session.qrtHandle,
                      optionsRc);
            gQrtApiObjP->GetApiError(status, session.qrtHandle, static_cast<short>(optionsRc), msgBuffer,
                                     kRequestTextSize, nullptr, nullptr);
            rc = RC_REQUEST_FAILED;
        } else {
            // Any non-zero compressalways is stored as 1.
            session.compressAlways = options.compressalways != 0 ? 1 : 0;
        }
        // A session that is missing from the list would never be seen by logoffBackupSessions,
        // which is why it is logged off right here.
        if (sessions.addTail(session) != 0) {
            // A session that cannot be recorded is ended here.
            gQrtApiObjP->Logoff(status, session.qrtHandle);
            // An earlier options failure keeps its own code and text over the memory code.
            if (rc == 0) rc = agentRcText(RC_NO_MEMORY, msgBuffer, kRequestTextSize);
        }
    }
    AGT_TRACE(TR_ERI, "logonBackupSessions: %u of %u sessions, rc = %d\n", sessions.getCount(), nSessions, rc);
    return rc;
}

void logoffBackupSessions(DQrtApiStatus* status, CLinkedList<kyvBackupSession_s>& sessions, char* msgBuffer) {
    for (kyvBackupSession_s* session = sessions.getFirst(); session != nullptr; session = sessions.getNext(session)) {
        // Entries whose loggedOn is not 1 are skipped, so a second call logs nothing off twice.
        if (session->loggedOn != 1) continue;
        const int rc = gQrtApiObjP->Logoff(status, session->qrtHandle);
        // The flag is cleared even when Logoff fails, so a refused logoff is never tried again.
        session->loggedOn = 0;
        if (rc == 0) continue;
        AGT_TRACE(TR_ERI, "logoffBackupSessions: session %u answered %d\n", session->qrtHandle, rc);
        gQrtApiObjP->GetApiError(status, session->qrtHandle, static_cast<short>(rc), msgBuffer,
                                 kQrtRequestTextSize + 1, nullptr, nullptr);
        // The activity log receives the catalog text of RC_STORAGE_FAILED first and then the
        // storage client's own text.
        writeActivityLogMsg(agentRcMessage(RC_STORAGE_FAILED), "", "");
        writeActivityLogText(msgBuffer);
    }
}

void sendBackupEndMessage(DQrtApiStatus* status, uint32_t handle, int msgNum, const char* serverName,
                          uint32_t backedUp, uint64_t bytes, double seconds) {
    char bytesText[24];
    // 24 bytes hold the 20 digits of the largest uint64_t plus the terminator. If the conversion
    // fails, the bytes insert is sent as empty text; 1234567 bytes become "1234567".
    if (I64toCh(bytes, bytesText, sizeof bytesText, 10) == nullptr) bytesText[0] = '\0';
    char text[kQrtRequestTextSize + 1];
    // text starts out empty, so the trace line prints empty text when the writer leaves nothing in
    // it.
    text[0] = '\0';
    const int rc = writeVornServerLog(status, text, handle, msgNum, serverName, backedUp, bytesText, seconds,
                                      RequestFigures(bytes, seconds).rate);
    if (rc != 0) AGT_TRACE(TR_ERI, "sendBackupEndMessage: message %d not sent, rc = %d: %s\n", msgNum, rc, text);
}

uint32_t countExcludedAtSend(CLinkedList<KyvDbInfo_t*>& dbList) {
    uint32_t count = 0;
    // Example: a list of three databases with one actionRc equal to RC_EXCLUDED counts 1. The list
    // itself is left unchanged.
    for (KyvDbInfo_t** entry = dbList.getFirst(); entry != nullptr; entry = dbList.getNext(entry))
        if ((*entry)->actionRc == RC_EXCLUDED) count++;
    return count;
}
