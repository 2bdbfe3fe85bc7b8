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
#include "common/ut/shownname.h"
#include "mailapi/kyvapi.h"
#include "query/querykyv.h"
#include "storage/serverlog.h"

namespace {

constexpr DbBackupShape kSelShape = {"DKyvSelBackEri", kMsgSelBackupStarted, kMsgSelBackupEnded, true, false, false};

}  // namespace

DKyvSelBackEri::DKyvSelBackEri(const RequestSettings& settings, CLinkedList<dbInfo_s>& dbInfoList,
                               CLinkedList<KyvDbInfo_t*>* dbRecords, int bLoggedOnly, int bSubDir, int bRecursive)
    : DKyvDbBackupEri(settings, kSelShape, dbInfoList, dbRecords, bSubDir, bRecursive), m_bLoggedOnly(bLoggedOnly) {
    m_discoveryFailure[0] = '\0';
    AGT_TRACE(TR_ERI,
              "DKyvSelBackEri: %u specifications, %d caller records, pad %u %%, %u buffers of %u KB, %u sessions, "
              "%u KB and %u objects per transaction, logged only %d, mount wait %d, subdirectories %d, recursive "
              "%d, statistics %d, options file %s, node %s, precondition rc = %d\n",
              dbInfoList.getCount(), dbRecords != nullptr ? static_cast<int>(dbRecords->getCount()) : -1,
              settings.sizeEstPct, settings.numBuffers, settings.bufferSize, settings.nSessions,
              settings.maxBytesPerTxn, settings.maxObjPerTxn, bLoggedOnly, settings.bMountWait, bSubDir, bRecursive,
              settings.bStatistics, getNullString(settings.optFile), getNullString(settings.node), m_preconditionRc);
}

int DKyvSelBackEri::findDatabases(Run& run) {
    m_discoveryFailure[0] = '\0';
    const bool callerRecords = m_dbRecords != nullptr;
    int queryRc = 0;
    if (callerRecords) {
        // The caller's records: only the server's identity is asked for.
        queryRc = queryServerIdentity(&run.kyvStatus, run.server, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
        m_numFound = m_dbRecords->getCount();
    } else {
        queryRc = discover(run, m_bLoggedOnly ? KYV_LOGFILTER_LOGGED_ONLY : KYV_LOGFILTER_ALL);
        m_numFound = run.dbList->getCount();
        if (queryRc != 0) {
            utCopy(m_msgBuffer, sizeof m_msgBuffer, run.scratch);
        } else if (run.scratch[0] != '\0') {
            catalogText(m_statusText, sizeof m_statusText, kMsgSpecsUnmatched, ShownName(run.scratch).text);
            CallbackStatusMsg(m_statusText);
        }
    }
    AGT_TRACE(TR_ERI, "DKyvSelBackEri: server %s, %u eligible databases, query rc = %d\n", run.server.serverName,
              m_numFound, queryRc);
    if (queryRc == 0) return m_numFound == 0 ? RC_NO_DATABASE_MATCH : 0;
    if (m_msgBuffer[0] == '\0') agentRcText(queryRc, m_msgBuffer, sizeof m_msgBuffer, "", "");
    // A failed identity query fails the request even with the caller's records: without the
    // server's name the objects would land in a file space of no server.
    if (callerRecords || m_numFound == 0) return queryRc;
    // Discovery found databases before it failed: they are backed up, and the failure is told
    // now and again as the request's result, which is never 0 with a specification not served.
    CallbackStatusMsg(m_msgBuffer);
    utCopy(m_discoveryFailure, sizeof m_discoveryFailure, m_msgBuffer);
    m_msgBuffer[0] = '\0';
    return 0;
}

void DKyvSelBackEri::chooseDatabases(Run& run, int& rc) {
    // The exclusion filter (its own code is not looked at).
    if (rc == 0 && m_numFound != 0) removeExcluded(run);
    TRACEKyvoraDBList(&run.kyvStatus, "DKyvSelBackEri", "to back up", *run.dbList);
}

void DKyvSelBackEri::closeRun(Run&, int& rc) {
    if (rc == 0 && m_discoveryFailure[0] != '\0') {
        rc = RC_REQUEST_FAILED;
        utCopy(m_msgBuffer, sizeof m_msgBuffer, m_discoveryFailure);
    }
    failOnNamedUnmatched(rc);
}

void DKyvSelBackEri::writeSummary(const RequestFigures& figures) {
    writeActivityLogMsg(kMsgSelBackupSummary, m_numFound, m_numBackedUp, m_numExcluded, figures.rateText,
                        figures.bytesText, figures.secondsText);
}
