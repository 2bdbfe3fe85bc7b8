// Database backup: the selective backup request.
#include "backup/selbackup.h"

#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "backup/backupsteps.h"
#include "backup/candidates.h"
#include "backup/logsteps.h"
#include "backup/scheduler.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"
#include "query/querykyv.h"
#include "storage/serverlog.h"

DKyvSelBackEri::DKyvSelBackEri(StatusFunc_t statusFunction, void* statusHandle, uint32_t statusMilliSeconds,
                               CLinkedList<dbInfo_s>& dbInfoList, CLinkedList<KyvDbInfo_t*>* dbRecords,
                               uint32_t dbBupSizeEstBufPct, uint32_t numBuffers, uint32_t bufferSize,
                               uint32_t nSessions, uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int bLoggedOnly,
                               int bMountWait, int bSubDir, int bRecursive, const char* szVornOptFile,
                               const char* szVornNode, const char* szVornPwd, int bStatistics,
                               QrtPwCallback_t pwCallback)
    : m_dbBupSizeEstBufPct(dbBupSizeEstBufPct),
      m_StatusCallBack(new (std::nothrow) StatusCallBack(statusFunction, statusHandle)),
      m_pwCallback(pwCallback),
      m_statusMilliSeconds(statusMilliSeconds),
      m_dbInfoList(&dbInfoList),
      m_dbRecords(dbRecords),
      m_numBuffers(numBuffers),
      m_bufferSize(bufferSize),
      m_nSessions(nSessions),
      m_maxBytesPerTxn(maxBytesPerTxn),
      m_maxObjPerTxn(maxObjPerTxn),
      m_bLoggedOnly(bLoggedOnly),
      m_bMountWait(bMountWait),
      m_bSubDir(bSubDir),
      m_bRecursive(bRecursive),
      m_bStatistics(bStatistics),
      m_szVornOptFile(szVornOptFile),
      m_szVornNode(szVornNode),
      m_szVornPwd(szVornPwd) {
    m_msgBuffer[0] = '\0';
    m_statusText[0] = '\0';
    m_discoveryFailure[0] = '\0';
    m_msgBufferP = m_msgBuffer;
    if (dbBupSizeEstBufPct > 1000 || numBuffers < 2 || numBuffers > 8 || bufferSize < 64 || bufferSize > 8192 ||
        nSessions == 0 || szVornOptFile == nullptr || szVornNode == nullptr || szVornPwd == nullptr ||
        m_StatusCallBack == nullptr)
        m_preconditionRc = RC_INTERNAL_ERROR;
    AGT_TRACE(TR_ERI,
              "DKyvSelBackEri: %u specifications, %d caller records, pad %u %%, %u buffers of %u KB, %u sessions, "
              "%u KB and %u objects per transaction, logged only %d, mount wait %d, subdirectories %d, recursive "
              "%d, statistics %d, options file %s, node %s, precondition rc = %d\n",
              dbInfoList.getCount(), dbRecords != nullptr ? static_cast<int>(dbRecords->getCount()) : -1,
              dbBupSizeEstBufPct, numBuffers, bufferSize, nSessions, maxBytesPerTxn, maxObjPerTxn, bLoggedOnly,
              bMountWait, bSubDir, bRecursive, bStatistics, getNullString(szVornOptFile), getNullString(szVornNode),
              m_preconditionRc);
}

DKyvSelBackEri::~DKyvSelBackEri() { delete m_StatusCallBack; }

int DKyvSelBackEri::SetupEnvironment() { return 0; }
int DKyvSelBackEri::CleanupEnvironment() { return 0; }

void DKyvSelBackEri::CallbackStatusMsg(const char* text) { backupStatusMessage(*this, m_StatusCallBack, text); }

bool DKyvSelBackEri::cancelCheck(int& rc) const { return backupCancelCheck(*this, rc); }

int DKyvSelBackEri::findDatabases(DKyvApiStatus* status, KyvServerInfo_t& server,
                                  CLinkedList<KyvDbInfo_t*>& ownList) {
    const bool callerRecords = m_dbRecords != nullptr;
    int queryRc = 0;
    if (callerRecords) {
        // The caller's records: only the server's identity is asked for.
        queryRc = queryServerIdentity(status, server, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
        m_numEligible = m_dbRecords->getCount();
    } else {
        catalogText(m_statusText, sizeof m_statusText, kMsgQueryingDatabases);
        CallbackStatusMsg(m_statusText);
        DKyvQueryEri query(status, m_dbInfoList, &server, &ownList, m_bSubDir,
                           m_bLoggedOnly ? KYV_LOGFILTER_LOGGED_ONLY : KYV_LOGFILTER_ALL, GetCancelPtr(),
                           AGTQUERY_FIND_DBS_ONLY, KYV_DBKIND_QFB, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                           m_bRecursive);
        queryRc = query.ProcessRequestDetails();
        m_numEligible = ownList.getCount();
        m_dbRecords = &ownList;
        if (queryRc != 0) {
            utCopy(m_msgBuffer, sizeof m_msgBuffer, query.GetMessageBuffer());
        } else {
            const char* unmatched = query.GetMessageBuffer();
            if (unmatched != nullptr && unmatched[0] != '\0') {
                catalogText(m_statusText, sizeof m_statusText, kMsgSpecsUnmatched, unmatched);
                CallbackStatusMsg(m_statusText);
            }
        }
    }
    AGT_TRACE(TR_ERI, "DKyvSelBackEri: server %s, %u eligible databases, query rc = %d\n", server.serverName,
              m_numEligible, queryRc);
    if (queryRc == 0) return m_numEligible == 0 ? RC_NO_DATABASE_MATCH : 0;
    if (m_msgBuffer[0] == '\0') agentRcText(queryRc, m_msgBuffer, sizeof m_msgBuffer, "", "");
    // A failed identity query fails the request even with the caller's records: without the
    // server's name the objects would land in a file space of no server.
    if (callerRecords || m_numEligible == 0) return queryRc;
    // Discovery found databases before it failed: they are backed up, and the failure is told
    // now and again as the request's result, which is never 0 with a specification not served.
    CallbackStatusMsg(m_msgBuffer);
    utCopy(m_discoveryFailure, sizeof m_discoveryFailure, m_msgBuffer);
    m_msgBuffer[0] = '\0';
    return 0;
}

int DKyvSelBackEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvSelBackEri::ProcessRequestDetails");
    m_numEligible = m_numBackedUp = m_numExcluded = 0;
    m_bytes = 0;
    m_discoveryFailure[0] = '\0';
    double seconds = 0.0;
    bool runtimeStarted = false;
    bool startMessageSent = false;
    DKyvApiStatus kyvStatus;
    DQrtApiStatus qrtStatus;
    KyvServerInfo_t server;
    memset(&server, 0, sizeof server);
    CLinkedList<KyvDbInfo_t*> ownList(freeKyvDbInfo);
    CLinkedList<kyvBackupSession_s> sessions;
    CLinkedList<KyvDbInfo_t*>* const callerRecords = m_dbRecords;
    char scratch[kEriTextSize];

    // 1 to 3. Start record, 5116 and the mail runtime.
    int rc = backupOpeningSteps(*this, *m_StatusCallBack, m_preconditionRc, m_statusText, &kyvStatus, m_msgBuffer,
                                runtimeStarted);
    // 4, 5. The databases.
    if (rc == 0) rc = findDatabases(&kyvStatus, server, ownList);
    // Sessions.
    if (cancelCheck(rc)) {
        rc = logonBackupSessions(&qrtStatus, m_nSessions, sessions, m_msgBuffer);
        cancelCheck(rc);
    }
    kyvBackupSession_s* first = sessions.getFirst();
    // The start message in the storage server's activity log.
    if (rc == 0) {
        startMessageSent =
            writeVornServerLog(&qrtStatus, scratch, first->qrtHandle, kMsgSelBackupStarted, server.serverName) == 0;
        if (!startMessageSent) AGT_TRACE(TR_ERI, "DKyvSelBackEri: message 5208 not sent: %s\n", scratch);
        cancelCheck(rc);
    }
    // The exclusion filter (its own code is not looked at).
    if (rc == 0 && m_numEligible != 0) {
        const int excludedRc = RemoveEXCLUDED(&qrtStatus, first->qrtHandle, *m_dbRecords, first->sessInfo, server,
                                              nullptr, 0, m_numExcluded, scratch);
        AGT_TRACE(TR_ERI, "DKyvSelBackEri: RemoveEXCLUDED rc = %d, %u excluded\n", excludedRc, m_numExcluded);
    }
    TRACEKyvoraDBList(&kyvStatus, "DKyvSelBackEri", "to back up", *(m_dbRecords != nullptr ? m_dbRecords : &ownList));
    // The backup.
    if (rc == 0 && m_dbRecords != nullptr && m_dbRecords->getCount() != 0) {
        DIfcTimeUtil stopwatch;
        stopwatch.startTimer();
        rc = backupDbList(m_dbBupSizeEstBufPct, m_statusMilliSeconds, m_StatusCallBack, *m_dbRecords, server,
                          m_numBackedUp, sessions, m_bMountWait, m_bufferSize, m_numBuffers, m_maxBytesPerTxn,
                          m_maxObjPerTxn, *GetCancelPtr(), seconds, m_bytes, m_bStatistics, m_msgBuffer);
        stopwatch.endTimer();
        seconds = stopwatch.getElapsedSec();
    }
    // Databases that turned out to be excluded while they were sent.
    if (m_dbRecords != nullptr) m_numExcluded += countExcludedAtSend(*m_dbRecords);
    // The end message.
    if (startMessageSent)
        sendBackupEndMessage(&qrtStatus, first->qrtHandle, kMsgSelBackupEnded, server.serverName, m_numBackedUp,
                             m_bytes, seconds);
    // 12, 13. Logoffs and the end of the runtime.
    endBackupSessions(&qrtStatus, sessions, m_msgBuffer, &kyvStatus, runtimeStarted);
    if (rc == 0 && m_discoveryFailure[0] != '\0') {
        rc = RC_REQUEST_FAILED;
        utCopy(m_msgBuffer, sizeof m_msgBuffer, m_discoveryFailure);
    }
    // 14, 15. Finish record and summary.
    const uint32_t counts[kFinishCounts] = {m_numEligible, m_numEligible, m_numBackedUp, m_numExcluded, 0};
    if (m_StatusCallBack != nullptr) sendFinishRecord(*m_StatusCallBack, counts, m_bytes, seconds, rc);
    const BackupFigures figures(m_bytes, seconds);
    writeActivityLogMsg(kMsgSelBackupSummary, m_numEligible, m_numBackedUp, m_numExcluded, figures.rate, figures.bytes,
                        figures.seconds);
    // The failure text.
    logRequestFailure(rc, m_msgBuffer, sizeof m_msgBuffer);
    m_dbRecords = callerRecords;
    return scope.result(rc);
}
