// Database backup: the step sequence of the two database backup requests (see dbbackup.h).
#include "backup/dbbackup.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "backup/candidates.h"
#include "backup/logsteps.h"
#include "backup/scheduler.h"
#include "common/ut/bounded.h"
#include "common/ut/date.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "query/querykyv.h"
#include "storage/serverlog.h"

DKyvDbBackupEri::Run::Run(CLinkedList<KyvDbInfo_t*>* callerRecords)
    : ownList(freeKyvDbInfo), dbList(callerRecords != nullptr ? callerRecords : &ownList) {
    memset(&server, 0, sizeof server);
    scratch[0] = '\0';
}

DKyvDbBackupEri::DKyvDbBackupEri(const RequestSettings& settings, const DbBackupShape& shape,
                                 CLinkedList<dbInfo_s>& specifications, CLinkedList<KyvDbInfo_t*>* callerRecords,
                                 int bSubDir, int bRecursive)
    : DRequestBase(settings),
      m_shape(shape),
      m_dbInfoList(&specifications),
      m_dbRecords(callerRecords),
      m_bSubDir(bSubDir),
      m_bRecursive(bRecursive) {
    // A failure is kept in m_preconditionRc. ProcessRequestDetails passes that value into
    // backupOpeningSteps as the starting rc, so the opening steps are skipped and the request
    // reports RC_INTERNAL_ERROR.
    if (!requestValuesValid(settings)) m_preconditionRc = RC_INTERNAL_ERROR;
}

bool DKyvDbBackupEri::requestValuesValid(const RequestSettings& settings) {
    return checkBackupSettings(settings) == RC_OK && settings.nSessions != 0;
}

// Empty here. It runs after the backup step and receives rc by reference, before the end message
// and the logoffs.
void DKyvDbBackupEri::afterBackup(Run&, int&) {}

int DKyvDbBackupEri::discover(Run& run, int logFilter) {
    sendStatusText(kMsgQueryingDatabases);
    DKyvQueryEri query(&run.kyvStatus, m_dbInfoList, &run.server, run.dbList, m_bSubDir, logFilter, GetCancelPtr(),
                       AGTQUERY_FIND_DBS_ONLY, KYV_DBKIND_QFB, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                       m_bRecursive);
    const int queryRc = query.ProcessRequestDetails();
    const char* text = query.GetMessageBuffer();
    // The query's message text is kept in run.scratch, with a null text stored as empty.
    utCopy(run.scratch, sizeof run.scratch, text != nullptr ? text : "");
    utCopy(m_namedUnmatched, sizeof m_namedUnmatched, query.namedUnmatched());
    return queryRc;
}

void DKyvDbBackupEri::failOnNamedUnmatched(int& rc) {
    // Runs only when the query succeeded or found no match, and some named specification matched
    // nothing.
    if ((rc != 0 && rc != RC_NO_DATABASE_MATCH) || m_namedUnmatched[0] == '\0') return;
    // Example: "a.nsf b.nsf " becomes "a.nsf b.nsf".
    m_namedUnmatched[strlen(m_namedUnmatched) - 1] = '\0';  // each name is followed by a blank
    catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgSpecsUnmatched, ShownName(m_namedUnmatched).text);
    rc = RC_NO_DATABASE_MATCH;
}

void DKyvDbBackupEri::removeExcluded(Run& run) {
    // This is a classic call: a null node and databaseBackup 0. Its code is only traced, so a
    // refused file-space registration does not fail the request.
    const int excludedRc = RemoveEXCLUDED(&run.qrtStatus, run.first->qrtHandle, *run.dbList, run.first->sessInfo,
                                          run.server, nullptr, 0, m_numExcluded, run.scratch);
    AGT_TRACE(TR_ERI, "%s: RemoveEXCLUDED rc = %d, %u excluded\n", m_shape.name, excludedRc, m_numExcluded);
}

int DKyvDbBackupEri::ProcessRequestDetails() {
    char scopeName[64];
    utFormat(scopeName, sizeof scopeName, "%s::ProcessRequestDetails", m_shape.name);
    AGT_TRACE_SCOPE(scope, TR_ERI, scopeName);
    // Counters are reset on each run, so a repeated call does not add to an earlier run's figures.
    m_numFound = m_numBackedUp = m_numExcluded = m_numExpired = 0;
    m_bytes = 0;
    m_namedUnmatched[0] = '\0';
    Run run(m_dbRecords);

    // 1 to 3. Start record, 5116 and the mail runtime.
    int rc = backupOpeningSteps(*this, m_statusCallBack, m_preconditionRc, m_statusText, &run.kyvStatus, m_msgBuffer,
                                run.runtimeStarted);
    // 4. The databases.
    if (rc == 0) rc = findDatabases(run);
    // 5. Sessions.
    if (cancelCheck(rc)) {
        rc = logonBackupSessions(&run.qrtStatus, m_settings.nSessions, run.sessions, m_msgBuffer);
        if (m_shape.checkAfterLogon) cancelCheck(rc);
    }
    // first is taken even after a failed logon. The steps below use it only when rc is 0 or when
    // the start message went out.
    run.first = run.sessions.getFirst();
    // 6. The start message in the storage server's activity log.
    if (rc == 0) {
        // Only a start message that was actually sent is later matched by an end message.
        run.startMessageSent = writeVornServerLog(&run.qrtStatus, run.scratch, run.first->qrtHandle,
                                                  m_shape.msgStarted, run.server.serverName) == 0;
        if (!run.startMessageSent)
            AGT_TRACE(TR_ERI, "%s: message %d not sent: %s\n", m_shape.name, m_shape.msgStarted, run.scratch);
        cancelCheck(rc);
    }
    // 7 to 9. The databases to back up.
    chooseDatabases(run, rc);
    // 10. The backup.
    if (rc == 0 && !(m_shape.cancelSkipsBackup && GetCancelStatus() == 1) && run.dbList->getCount() != 0) {
        DIfcTimeUtil stopwatch;
        stopwatch.startTimer();
        rc = backupDbList(m_settings.sizeEstPct, m_settings.statusMilliSeconds, &m_statusCallBack, *run.dbList,
                          run.server, m_numBackedUp, run.sessions, m_settings.bMountWait, m_settings.bufferSize,
                          m_settings.numBuffers, m_settings.maxBytesPerTxn, m_settings.maxObjPerTxn, *GetCancelPtr(),
                          run.seconds, m_bytes, m_settings.bStatistics, m_msgBuffer);
        stopwatch.endTimer();
        // The stopwatch's elapsed time replaces the seconds that backupDbList wrote into
        // run.seconds.
        run.seconds = stopwatch.getElapsedSec();
    }
    // 11. Databases that turned out to be excluded while they were sent.
    m_numExcluded += countExcludedAtSend(*run.dbList);
    afterBackup(run, rc);
    // The end message in the storage server's activity log.
    if (run.startMessageSent)
        sendBackupEndMessage(&run.qrtStatus, run.first->qrtHandle, m_shape.msgEnded, run.server.serverName,
                             m_numBackedUp, m_bytes, run.seconds);
    // Logoffs and the end of the runtime.
    const int endRc = endBackupSessions(&run.qrtStatus, run.sessions, m_msgBuffer, &run.kyvStatus, run.runtimeStarted);
    // A failed end of the runtime fails the request only when the shape asks for it and no earlier
    // failure is set.
    if (m_shape.endFailureFails && endRc != 0 && rc == 0) rc = RC_REQUEST_FAILED;
    closeRun(run, rc);
    // Finish record, summary and the failure text.
    const uint32_t counts[kFinishCounts] = {m_numFound, m_numFound, m_numBackedUp, m_numExcluded, m_numExpired};
    sendFinish(0, counts, kFinishCounts, m_bytes, run.seconds, rc);
    writeSummary(RequestFigures(m_bytes, run.seconds));
    writeFailure(rc);
    return scope.result(rc);
}
