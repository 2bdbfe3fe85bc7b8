// Restore: the base of the restore requests (see restorerequest.h).
#include "restore/restorerequest.h"

#include <cassert>
#include <cstring>

#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "query/querykyv.h"

DKyvRestoreBaseEri::DKyvRestoreBaseEri(const RequestSettings& settings, const char* serverName, int bPick,
                                       KyvPickCallback_t pickCallbackP)
    : DRequestBase(settings), m_bPick(bPick), m_pickCallbackP(pickCallbackP) {
    assert(checkRestoreSettings(settings) == RC_OK);
    // A null name is kept as empty, which mailIdentity later fills with the queried server's name.
    utCopy(m_serverName, sizeof m_serverName, serverName != nullptr ? serverName : "");
    memset(&m_serverInfo, 0, sizeof m_serverInfo);
    memset(&m_sessInfo, 0, sizeof m_sessInfo);
}

void DKyvRestoreBaseEri::resetRun() {
    m_msgBuffer[0] = '\0';
    m_qrtHandle = 0;
    m_bytes = 0;
    m_seconds = 0;
    // Identity and session are cleared so that a run never reuses the previous run's server data
    // or session.
    memset(&m_serverInfo, 0, sizeof m_serverInfo);
    memset(&m_sessInfo, 0, sizeof m_sessInfo);
}

int DKyvRestoreBaseEri::mailIdentity(DKyvApiStatus& mailStatus) {
    const int rc = queryServerIdentity(&mailStatus, m_serverInfo, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
    if (rc != RC_OK) return rc;
    // Only an empty name takes the queried one; a name given at construction stays even when the
    // server reports another.
    if (m_serverName[0] == '\0') utCopy(m_serverName, sizeof m_serverName, m_serverInfo.serverName);
    return RC_OK;
}

int DKyvRestoreBaseEri::logon(DQrtApiStatus& status) { return logonSession(status, m_sessInfo, m_qrtHandle); }

void DKyvRestoreBaseEri::closeSession(DQrtApiStatus& status, DKyvApiStatus& mailStatus, bool runtimeStarted,
                                      CFirstFailureRc& rc) {
    // logoffSession takes a plain int, so rc's code is copied out and the result assigned back,
    // letting a failed logoff reach rc.
    int code = rc;
    logoffSession(status, m_qrtHandle, code);
    rc = code;
    // The runtime is ended even after a failed logoff; a failing Term assigns 402 to rc.
    if (runtimeStarted && gKyvApiObjP->Term(&mailStatus) != RC_OK) rc = RC_REQUEST_FAILED;
}

int DKyvRestoreBaseEri::callPick(CLinkedList<S_qryRespBackupData>& list, int listKind, const nfDate* pit,
                                 int listChanged) {
    // An empty text stands for no point in time when pit is null.
    char pitText[DATE_TIME_TEXT_SIZE] = "";
    if (pit != nullptr) dateNfDateToString(pit, pitText);
    const int answer = m_pickCallbackP(list, listKind, pitText, listChanged);
    // Only the quit answer is mapped; every other answer, errors included, passes through
    // unchanged.
    return answer == RC_PICK_QUIT ? RC_CANCELLED : answer;
}
