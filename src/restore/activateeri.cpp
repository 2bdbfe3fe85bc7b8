// Restore: the activation request (restored databases into service).
#include "restore/activateeri.h"

#include <cassert>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "datamover/dbfileops.h"
#include "mailapi/kyvapi.h"
#include "query/pendingdb.h"
#include "query/pendingdbfiles.h"
#include "query/querykyv.h"
#include "restore/activatedblist.h"
#include "restore/restoreentry.h"
#include "restore/restorelogcommon.h"

namespace {

// A count as text with the locale's grouping, in field[50].
const char* countText(uint32_t count, char (&field)[50]) {
    const char* text = numFormatUint32ToString(count, field, sizeof field, 0);
    return text != nullptr ? text : "";
}

}  // namespace

DKyvActivateEri::DKyvActivateEri(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                                 CLinkedList<S_qryRespBackupData>* pendingListP, uint32_t numBuffers,
                                 uint32_t bufferSize, int bMountWait, int bLogPrefetch, int bApplylogs,
                                 nfDate* pitDateTime, int bPick, KyvPickCallback_t pickCallbackP,
                                 const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                                 const char* szConfigFile, QrtPwCallback_t pwCallbackP)
    : m_StatusCallBack(new StatusCallBack(statusFunctionP, handle)),
      m_pwCallbackP(pwCallbackP),
      m_statusMilliSeconds(statusMilliSeconds),
      m_pendingListP(pendingListP),
      m_numBuffers(numBuffers),
      m_bufferSize(bufferSize),
      m_bMountWait(bMountWait),
      m_bLogPrefetch(bLogPrefetch),
      m_bApplylogs(bApplylogs),
      m_pitDateTime(pitDateTime),
      m_bPick(bPick),
      m_pickCallbackP(pickCallbackP),
      m_szVornOptFile(szVornOptFile),
      m_szVornNode(szVornNode),
      m_szVornPwd(szVornPwd),
      m_szConfigFile(szConfigFile) {
    assert(numBuffers >= 2 && numBuffers <= 8);
    assert(bufferSize >= 64 && bufferSize <= 8192);
    assert(szVornOptFile != nullptr && szVornNode != nullptr && szVornPwd != nullptr);
    m_msgBuffer[0] = '\0';
    m_statusText[0] = '\0';
    m_msgBufferP = m_msgBuffer;
    memset(&m_serverInfo, 0, sizeof m_serverInfo);
    memset(&m_sessInfo, 0, sizeof m_sessInfo);
    AGT_TRACE(TR_ERI,
              "DKyvActivateEri: options file <%s>, node <%s>, preferences <%s>, buffers %u x %u KB, mount wait %d, "
              "prefetch %d, apply logs %d, pick %d, point in time %s, caller's list %s\n",
              m_szVornOptFile, m_szVornNode, m_szConfigFile != nullptr ? m_szConfigFile : "", m_numBuffers,
              m_bufferSize, m_bMountWait, m_bLogPrefetch, m_bApplylogs, m_bPick,
              m_pitDateTime != nullptr ? "given" : "none", m_pendingListP != nullptr ? "given" : "none");
}

DKyvActivateEri::~DKyvActivateEri() {
    m_ownList.freeAll();
    delete m_StatusCallBack;
}

int DKyvActivateEri::SetupEnvironment() { return RC_OK; }
int DKyvActivateEri::CleanupEnvironment() { return RC_OK; }

void DKyvActivateEri::CallbackStatusMsg(const char* text) { sendRequestMessage(*m_StatusCallBack, *this, text); }

int DKyvActivateEri::pick() {
    char pitText[DATE_TIME_TEXT_SIZE] = "";
    if (m_pitDateTime != nullptr) dateNfDateToString(m_pitDateTime, pitText);
    const int answer = m_pickCallbackP(*m_listP, kPickListActivation, pitText, 0);
    return answer == RC_PICK_QUIT ? RC_CANCELLED : answer;
}

void DKyvActivateEri::finish(int rc) {
    const uint32_t counts[] = {m_numPending, m_numEligible, m_numActivated, m_numLogsRestored};
    sendFinishRecord(*m_StatusCallBack, m_bApplylogs == 1 ? kActivateApplyLogsCommand : 0, counts,
                      sizeof counts / sizeof counts[0], m_bytes, m_seconds, rc);

    // Each count right-aligned in its own field, with the locale's grouping.
    char pendingField[50], eligibleField[50], activatedField[50], logsField[50];
    const char* pendingText = countText(m_numPending, pendingField);
    const char* eligibleText = countText(m_numEligible, eligibleField);
    const char* activatedText = countText(m_numActivated, activatedField);
    if (m_bApplylogs == 1) {
        const RequestFigures figures(m_bytes, m_seconds);
        writeActivityLog(kMsgActivationSummaryLogs, pendingText, eligibleText, activatedText,
                         countText(m_numLogsRestored, logsField), figures.rateText, figures.bytesText,
                         figures.secondsText);
    } else {
        writeActivityLog(kMsgActivationSummary, pendingText, eligibleText, activatedText);
    }
    writeRequestFailure(rc, m_msgBuffer, sizeof m_msgBuffer);
}

int DKyvActivateEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvActivateEri::ProcessRequestDetails");
    m_numPending = m_numEligible = m_numActivated = m_numLogsRestored = 0;
    m_bytes = 0;
    m_seconds = 0;
    m_msgBuffer[0] = '\0';
    m_qrtHandle = 0;
    m_listP = m_pendingListP;
    DKyvApiStatus mailStatus;
    DQrtApiStatus status;
    int rc = sendRequestStart(*m_StatusCallBack, *this, 0);
    // A set cancel flag ends the work steps with 415 (the closing steps always run).
    auto working = [&]() {
        if (rc == RC_OK && GetCancelStatus() == 1) rc = RC_CANCELLED;
        return rc == RC_OK;
    };

    if (working()) {
        catalogText(m_statusText, sizeof m_statusText, kMsgRestoreBegins);
        CallbackStatusMsg(m_statusText);
    }
    bool runtimeStarted = false;
    if (working()) {
        rc = initRequestMailRuntime(mailStatus, m_msgBuffer, sizeof m_msgBuffer);
        runtimeStarted = rc == RC_OK;
    }
    if (working())
        rc = logonRequestSession(*m_StatusCallBack, *this, status, m_sessInfo, m_qrtHandle, m_statusText, m_msgBuffer,
                                 sizeof m_msgBuffer);
    if (working()) rc = queryServerIdentity(&mailStatus, m_serverInfo, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);

    // The entries: the caller's, else the pending-database file's.
    if (working() && m_listP == nullptr) {
        const int readRc =
            pdbReadPendingDBList(&m_ownList, m_serverInfo.serverName, m_szConfigFile, pdbMailDbFileName, nullptr);
        // What could be read is activated. That the rest could not be is told (on the output and
        // in the activity log): the databases it lists still wait, which "0 pending" would hide.
        if (readRc != RC_OK) {
            AGT_TRACE(TR_ERI, "DKyvActivateEri: the pending-database file gave %d\n", readRc);
            agentRcText(readRc, m_statusText, sizeof m_statusText, "");
            CallbackStatusMsg(m_statusText);
            writeActivityLogText(m_statusText);
        }
        m_listP = &m_ownList;
    }
    if (working()) {
        for (S_qryRespBackupData* entry = m_listP->getFirst(); entry != nullptr; entry = m_listP->getNext(entry)) {
            setEntryIsPicked(*entry, m_bPick == 1 ? 0 : 1);
            setEntryRestoreRc(*entry, 0);
        }
    }
    if (rc == RC_OK && m_listP != nullptr && m_listP->getCount() > 0 && m_pickCallbackP != nullptr && m_bPick == 1) {
        rc = pick();
        S_qryRespBackupData* entry = m_listP->getFirst();
        while (entry != nullptr) {
            if (entryIsPicked(*entry) == 0) entry = m_listP->remove(entry);
            else entry = m_listP->getNext(entry);
        }
    }
    m_numPending = m_listP != nullptr ? m_listP->getCount() : 0;

    // The activation.
    if (working() && m_listP->getCount() > 0) {
        m_numEligible = m_listP->getCount();
        rc = activateDbList(m_statusMilliSeconds, m_StatusCallBack, *m_listP, m_serverInfo, m_numLogsRestored,
                            m_numActivated, m_bLogPrefetch, m_pitDateTime, m_sessInfo, m_bApplylogs, m_bMountWait,
                            m_bufferSize, m_numBuffers, *GetCancelPtr(), m_qrtHandle, m_seconds, m_bytes, m_msgBuffer);
    }
    working();

    // Closing steps, always.
    if (m_qrtHandle != 0) {
        const int logoffRc = gQrtApiObjP->Logoff(&status, m_qrtHandle);
        if (logoffRc != RC_OK && rc == RC_OK) {
            gQrtApiObjP->GetApiError(&status, 0, static_cast<short>(logoffRc), m_msgBuffer, sizeof m_msgBuffer, nullptr,
                                     "");
            rc = RC_REQUEST_FAILED;
        }
        m_qrtHandle = 0;
    }
    if (runtimeStarted && gKyvApiObjP->Term(&mailStatus) != RC_OK && rc == RC_OK) rc = RC_REQUEST_FAILED;
    finish(rc);
    m_ownList.freeAll();
    return scope.result(rc);
}
