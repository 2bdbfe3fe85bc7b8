// Relational-store operations: the full backup of classic and RV5-held databases.
#include "rv5/fullbackeri.h"

#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/rcmessage.h"
#include "backup/backupsteps.h"
#include "backup/candidates.h"
#include "query/requestcore.h"
#include "backup/scheduler.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/querykyv.h"
#include "rv5/backuprv5.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5steps.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

namespace {

// The name shown in this file's trace lines.
constexpr const char* kFunction = "DKyvFullBackEri::ProcessRequestDetails";
// Room of a count formatted for the summary.
constexpr unsigned char kCountWidth = 50;

// A count with the locale's digit grouping.
struct Count {
    char field[kCountWidth];
    const char* text;
    explicit Count(uint32_t value) {
        // text points into field, or at an empty string when the formatter yields null.
        text = numFormatUint32ToString(value, field, kCountWidth, 0);
        if (text == nullptr) text = "";
    }
};

}  // namespace

// The working state of one ProcessRequestDetails call.
struct DKyvFullBackEri::Run {
    // Holds the one "*" specification used by both queries.
    CLinkedList<dbInfo_s> specs;
    KyvServerInfo_t server{};
    // The classic and the RV5-held databases are kept apart: the first goes to the backup
    // scheduler, the second to the RV5 backup by table space.
    CLinkedList<KyvDbInfo_t*> classic{freeKyvDbInfo};
    CLinkedList<KyvDbInfo_t*> rv5Held{freeKyvDbInfo};
    CLinkedList<KyvTableSpace_t> tableSpaces{releaseKyvTableSpace};
    // One control session is used for server-log messages, the exclusion check and the RV5 backup.
    // The nSessions backup sessions are used by the classic backup.
    CLinkedList<kyvBackupSession_s> control;
    CLinkedList<kyvBackupSession_s> sessions;
    DKyvApiStatus mailStatus;
    DQrtApiStatus qrtStatus;
    // The count right after the classic query, taken before exclusion. It is reset to 0 when
    // nothing matched.
    uint32_t classicFound = 0;
    uint32_t excluded = 0;
    uint32_t backedUp = 0;
    uint32_t rv5Backups = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    bool mailOpen = false;
    // Lets windDown write the end message only when the start message was written.
    bool startSent = false;
    int notHeld = 0;
    // The text of a discovery that failed after finding databases: they are backed up, and the
    // request then ends with it (402), since databases after the failure were never tried.
    char discoveryFailure[kRequestTextSize] = "";
};

// A null RV5 node becomes an empty string. The other texts are kept as given, and nulls show as
// "<NULL>" in the trace.
DKyvFullBackEri::DKyvFullBackEri(const RequestSettings& settings, uint32_t rv5Buffers, uint32_t rv5BufferSize,
                                 uint32_t rv5Parallelism, uint32_t rv5Sessions, const char* rv5Node,
                                 const char* rv5User, const char* rv5Password, QrtPwCallback_t rv5PwCallback)
    : DRequestBase(settings),
      m_rv5PwCallbackP(rv5PwCallback),
      m_rv5Buffers(rv5Buffers),
      m_rv5BufferSize(rv5BufferSize),
      m_rv5Parallelism(rv5Parallelism),
      m_rv5Sessions(rv5Sessions),
      m_szRv5node(rv5Node != nullptr ? rv5Node : ""),
      m_szRv5user(rv5User),
      m_szRv5Password(rv5Password) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvFullBackEri::DKyvFullBackEri");
    AGT_TRACE(TR_ERI, "options file %s, node %s, RV5 node %s, RV5 user %s, sessions %u\n",
              settings.optFile != nullptr ? settings.optFile : "<NULL>",
              settings.node != nullptr ? settings.node : "<NULL>", m_szRv5node, rv5User != nullptr ? rv5User : "<NULL>",
              settings.nSessions);
}

int DKyvFullBackEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ENG, kFunction);
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (!run) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));
    // windDown runs after details on every path, success or failure, so sessions and runtimes are
    // closed and the finish record is always sent.
    const int rc = windDown(*run, details(*run));
    AGT_TRACE(TR_ENG, "%s: Exit. rc=%ld\n", kFunction, static_cast<long>(rc));
    return scope.result(rc);
}

// Runs discovery, logon, exclusion and the classic backup. The RV5 backup is left to windDown.
int DKyvFullBackEri::details(Run& run) {
    // The one specification.
    dbInfo_s all;
    memset(&all, 0, sizeof all);
    utCopy(all.name, sizeof all.name, "*");
    if (run.specs.addTail(all) != RC_OK) return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);

    // Start record, 5116, the mail runtime.
    AGT_TRACE(TR_ENG, "%s: Initializing Kyvora connection...\n", kFunction);
    // backupOpeningSteps sends the start record and status, then opens the mail runtime and sets
    // mailOpen.
    int rc = backupOpeningSteps(*this, m_statusCallBack, RC_OK, m_statusText, &run.mailStatus, m_msgBuffer,
                                run.mailOpen);
    if (rc != RC_OK) return rc;

    // The classic and the RV5-held databases.
    AGT_TRACE(TR_ENG, "%s: Query Kyvora for databases...\n", kFunction);
    // The classic query runs first. A false cancelCheck after it stops details before the RV5
    // query.
    rc = query(run, false);
    if (rc == RC_OK && !cancelCheck(rc)) return rc;
    if (rc == RC_OK) rc = query(run, true);
    if (rc != RC_OK) return rc;

    // The RV5-held databases by table space.
    if (run.rv5Held.getCount() != 0) {
        // Unlike the selective request, a failure to build the table-space list ends the request
        // here.
        rc = getKyvRV5Groups(&run.rv5Held, &run.tableSpaces, &run.notHeld);
        if (rc != RC_OK) {
            AGT_TRACE(TR_ENG, "Unable to create tablespace list. \n");
            return rc;
        }
    }
    if (!cancelCheck(rc)) return rc;
    // Both lists empty means no database was found at all, which is reported as a failure.
    if (run.classic.getCount() == 0 && run.rv5Held.getCount() == 0)
        return agentRcText(RC_NO_DATABASE_MATCH, m_msgBuffer, sizeof m_msgBuffer);

    // The control session and the backup sessions.
    rc = logonBackupSessions(&run.qrtStatus, 1, run.control, m_msgBuffer);
    if (rc == RC_OK) rc = logonBackupSessions(&run.qrtStatus, m_settings.nSessions, run.sessions, m_msgBuffer);
    if (rc != RC_OK) return rc;
    AGT_TRACE(TR_ENG, "%s: VORN logged on successfully.\n", kFunction);
    if (!cancelCheck(rc)) return rc;

    // Taken only after the control logon succeeded.
    kyvBackupSession_s& control = *run.control.getFirst();
    char storageText[kQrtRequestTextSize + 1];
    // After this point the end message is owed in windDown.
    writeVornServerLog(&run.qrtStatus, storageText, control.qrtHandle, kMsgFullBackStart, run.server.serverName);
    run.startSent = true;
    if (!cancelCheck(rc)) return rc;

    // The include-exclude rules (their check's own result is not used).
    if (run.classic.getCount() != 0) {
        TRACEKyvoraDBList(&run.mailStatus, kFunction, "Fullbackup - BEFORE Exclude Classic QFB", run.classic);
        // A null node and 0 select classic-database exclusion. Its return code is only traced. The
        // list is traced before and after to show what was dropped.
        const int excludeRc = RemoveEXCLUDED(&run.qrtStatus, control.qrtHandle, run.classic, control.sessInfo,
                                             run.server, nullptr, 0, run.excluded, m_msgBuffer);
        AGT_TRACE(TR_ENG, "RemoveEXCLUDED: rc = %d, %u excluded\n", excludeRc, run.excluded);
        TRACEKyvoraDBList(&run.mailStatus, kFunction, "Fullbackup - AFTER Exclude Classic QFB", run.classic);
    }
    // The classic databases through the backup scheduler.
    if (run.classic.getCount() != 0) {
        m_msgBuffer[0] = '\0';
        DIfcTimeUtil stopwatch;
        // The elapsed time comes from this stopwatch, and schedulerSeconds is not used.
        // run.seconds is set here and later added to by rv5Part.
        stopwatch.startTimer();
        int& cancel = *GetCancelPtr();
        double schedulerSeconds = 0;
        rc = backupDbList(m_settings.sizeEstPct, m_settings.statusMilliSeconds, &m_statusCallBack, run.classic,
                          run.server, run.backedUp, run.sessions, m_settings.bMountWait, m_settings.bufferSize,
                          m_settings.numBuffers, m_settings.maxBytesPerTxn, m_settings.maxObjPerTxn, cancel,
                          schedulerSeconds, run.bytes, m_settings.bStatistics, m_msgBuffer);
        stopwatch.endTimer();
        run.seconds = stopwatch.getElapsedSec();
        AGT_TRACE(TR_ENG,
                  "%s: backupDbList() returned rc=%ld%%\n   # of DBs eligible for backup was  : %ld\n"
                  "   # of DBs actually backed up was   : %ld\n",
                  kFunction, static_cast<long>(rc), static_cast<long>(run.classic.getCount()),
                  static_cast<long>(run.backedUp));
        // A finish record with all counts and totals zero closes the scheduler's part. The
        // request's real counts go out in windDown's finish record.
        const uint32_t noCounts[kFinishCounts] = {};
        sendFinish(0, noCounts, kFinishCounts, 0, 0.0, 0);
    }
    return rc;
}

// Runs one discovery, classic or RV5-held, into its own list. It returns RC_OK or a failure with
// its text in m_msgBuffer.
int DKyvFullBackEri::query(Run& run, bool rv5) {
    CLinkedList<KyvDbInfo_t*>& found = rv5 ? run.rv5Held : run.classic;
    // The RV5 form finds RV5-group databases with the RV5 credentials and callback. The classic
    // form uses the QFB kind with no credentials.
    std::unique_ptr<DKyvQueryEri> query(
        rv5 ? new (std::nothrow) DKyvQueryEri(&run.mailStatus, &run.specs, &run.server, &found, 1, KYV_LOGFILTER_ALL,
                                              GetCancelPtr(), AGTQUERY_FIND_DBS_ONLY, KYV_DBKIND_RV5GROUPS, 1,
                                              m_szRv5user, m_szRv5Password, m_settings.configFile, m_rv5PwCallbackP,
                                              nullptr, 0)
            : new (std::nothrow) DKyvQueryEri(&run.mailStatus, &run.specs, &run.server, &found, 1, KYV_LOGFILTER_ALL,
                                              GetCancelPtr(), AGTQUERY_FIND_DBS_ONLY, KYV_DBKIND_QFB, 0, nullptr,
                                              nullptr, nullptr, nullptr, nullptr, 0));
    if (!query) return agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
    if (!rv5) sendCatalogStatus(*this, m_statusText, sizeof m_statusText, kMsgFullBackQueryClassic);
    const int rc = query->ProcessRequestDetails();
    // Recorded before the result is checked, so a partial classic result still counts what was
    // found.
    if (!rv5) run.classicFound = found.getCount();
    AGT_TRACE(TR_ENG, "%s query: rc = %d, %u databases\n", rv5 ? "RV5" : "Classic", rc, found.getCount());
    if (rc == RC_OK) return RC_OK;
    // No match is not a failure: the list is emptied, and the count drops to 0 for the classic
    // query.
    if (rc == RC_NO_DATABASE_MATCH) {
        found.freeAll();
        if (!rv5) run.classicFound = 0;
        return RC_OK;
    }
    const char* text = query->GetMessageBuffer();
    if (text != nullptr && text[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, text);
    else agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer);
    // Nothing found and a failure code: details ends with this code and text.
    if (found.getCount() == 0) return rc;
    // Some were found all the same: the text is shown and the backup goes on; the request
    // still ends with it.
    CallbackStatusMsg(m_msgBuffer);
    if (run.discoveryFailure[0] == '\0') utCopy(run.discoveryFailure, sizeof run.discoveryFailure, m_msgBuffer);
    m_msgBuffer[0] = '\0';
    return RC_OK;
}

// Called only from windDown with rc RC_OK, so rc is always replaced by this part's own result.
int DKyvFullBackEri::rv5Part(Run& run, int rc) {
    // The connection.
    std::unique_ptr<RV5Connection> rv5(new (std::nothrow) RV5Connection);
    bool rv5Open = false;
    if (!rv5) {
        rc = agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer);
    } else {
        m_msgBuffer[0] = '\0';
        rc = initRv5Connection(*rv5, run.server, m_szRv5user, m_szRv5Password, m_settings.configFile, m_msgBuffer,
                               sizeof m_msgBuffer, m_rv5PwCallbackP);
        if (rc != RC_OK) {
            AGT_TRACE(TR_ENG, "%s: the RV5 connection could not be set up, rc = %d\n", kFunction, rc);
            // A set-up failure goes to the activity log as the generic RV5 message and then the
            // detailed text. The set-up code is returned.
            writeActivityLogMsg(agentRcMessage(RC_RV5_FAILED));
            writeActivityLogText(m_msgBuffer);
        } else {
            rv5Open = true;
        }
    }
    // The whole RV5 database.
    if (rv5Open) {
        double seconds = 0;
        uint64_t bytes = 0;
        kyvBackupSession_s& control = *run.control.getFirst();
        // Mode 1 backs up the whole RV5 database over the control session, using the RV5 tuning
        // values from the constructor.
        rc = backupKyvRV5(&m_statusCallBack, rv5.get(), &run.tableSpaces, &run.server, &run.rv5Backups, GetCancelPtr(),
                          control.qrtHandle, &seconds, &bytes, m_szRv5node, m_rv5BufferSize, m_rv5Buffers,
                          m_rv5Parallelism, m_rv5Sessions, m_settings.bMountWait, m_settings.bStatistics, 1,
                          m_msgBuffer, sizeof m_msgBuffer);
        AGT_TRACE(TR_ENG, "%s: backupKyvRV5() returned rc=%d%%\n", kFunction, rc);
        // Added to the classic part's totals, so the end message and summary cover both parts.
        run.seconds += seconds;
        run.bytes += bytes;
    }
    // The RV5-held databases that could not be backed up.
    if (run.notHeld == 1) {
        // Runs even when the connection failed, logging each database whose grouping left a
        // failure.
        for (KyvDbInfo_t** db = run.rv5Held.getFirst(); db != nullptr; db = run.rv5Held.getNext(db)) {
            if ((*db)->actionRc == RC_OK) continue;
            const ShownName name((*db)->relativeName);
            writeActivityLogMsg(kMsgDbBackupFailedLog, name.text);
            writeActivityLogMsg(agentRcMessage((*db)->actionRc), name.text);
        }
    }
    // The connection ends.
    if (rv5Open && rv5->Term() != RC_OK && rc == RC_OK) rc = agentRcText(RC_REQUEST_FAILED, m_msgBuffer, sizeof m_msgBuffer);
    return rc;
}

// The order matters. Backup sessions log off and the mail runtime ends first. The RV5 part then
// runs on the still-open control session. The end message is written before the control session
// logs off.
int DKyvFullBackEri::windDown(Run& run, int rc) {
    // The backup sessions.
    logoffBackupSessions(&run.qrtStatus, run.sessions, m_msgBuffer);
    run.sessions.freeAll();
    // The mail runtime.
    if (run.mailOpen) {
        run.mailOpen = false;
        const int termRc = gKyvApiObjP->Term(&run.mailStatus);
        // A Term failure replaces only an RC_OK result.
        if (termRc != RC_OK && rc == RC_OK) rc = agentRcText(RC_REQUEST_FAILED, m_msgBuffer, sizeof m_msgBuffer);
    }
    // The RV5 part.
    if (GetCancelStatus() != 1 && run.tableSpaces.getCount() != 0 && rc == RC_OK) rc = rv5Part(run, rc);
    // The closing message in the storage server's activity log.
    kyvBackupSession_s* control = run.control.getFirst();
    if (run.startSent && control != nullptr) {
        char bytesText[24];
        // The bytes text is left empty when it cannot be formatted.
        if (I64toCh(run.bytes, bytesText, sizeof bytesText, 10) == nullptr) bytesText[0] = '\0';
        char storageText[kQrtRequestTextSize + 1];
        writeVornServerLog(&run.qrtStatus, storageText, control->qrtHandle, kMsgFullBackEnd, run.server.serverName,
                           run.backedUp, run.rv5Backups, bytesText, run.seconds,
                           RequestFigures(run.bytes / 1024 * 1024, run.seconds).rate);
    }
    // The control session.
    logoffBackupSessions(&run.qrtStatus, run.control, m_msgBuffer);
    run.control.freeAll();
    // A backup that went on past a failed discovery did not cover every database.
    if (rc == RC_OK && run.discoveryFailure[0] != '\0') {
        rc = RC_REQUEST_FAILED;
        utCopy(m_msgBuffer, sizeof m_msgBuffer, run.discoveryFailure);
    }
    // The finish record.
    const uint32_t rv5Found = run.rv5Held.getCount() != 0 ? 1 : 0;
    // Five counts: classic found, excluded, backed up, the RV5 flag and the RV5 images.
    const uint32_t counts[kFinishCounts] = {run.classicFound, run.excluded, run.backedUp, rv5Found, run.rv5Backups};
    sendFinish(0, counts, kFinishCounts, run.bytes, run.seconds, rc);
    // The summary.
    const Count found(run.classicFound);
    const Count backedUp(run.backedUp);
    const Count excluded(run.excluded);
    const Count rv5Flag(rv5Found);
    const Count rv5Backups(run.rv5Backups);
    // RequestFigures supplies the rate, bytes and seconds texts for the summary.
    const RequestFigures figures(run.bytes, run.seconds);
    writeActivityLogMsg(kMsgFullBackSummary, found.text, backedUp.text, excluded.text, rv5Flag.text, rv5Backups.text,
                        figures.rateText, figures.bytesText, figures.secondsText);
    // The failure text; 21. the lists go with the run.
    writeFailure(rc);
    return rc;
}
