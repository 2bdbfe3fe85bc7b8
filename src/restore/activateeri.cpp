// Restore: the activation request (restored databases into service).
#include "restore/activateeri.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "dbfileops/dbfileops.h"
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
    // The formatter's null result becomes an empty text, so every insert of the activity-log
    // message still points at a string.
    const char* text = numFormatUint32ToString(count, field, sizeof field, 0);
    return text != nullptr ? text : "";
}

}  // namespace

DKyvActivateEri::DKyvActivateEri(const RequestSettings& settings, CLinkedList<S_qryRespBackupData>* pendingListP,
                                 int bLogPrefetch, int bApplylogs, nfDate* pitDateTime, int bPick,
                                 KyvPickCallback_t pickCallbackP)
    : DKyvRestoreBaseEri(settings, nullptr, bPick, pickCallbackP),
      m_pendingListP(pendingListP),
      m_bLogPrefetch(bLogPrefetch),
      m_bApplylogs(bApplylogs),
      m_pitDateTime(pitDateTime) {
    AGT_TRACE(TR_ERI,
              "DKyvActivateEri: options file <%s>, node <%s>, preferences <%s>, buffers %u x %u KB, mount wait %d, "
              "prefetch %d, apply logs %d, pick %d, point in time %s, caller's list %s\n",
              m_settings.optFile, m_settings.node, m_settings.configFile != nullptr ? m_settings.configFile : "",
              m_settings.numBuffers, m_settings.bufferSize, m_settings.bMountWait, m_bLogPrefetch, m_bApplylogs,
              m_bPick, m_pitDateTime != nullptr ? "given" : "none", m_pendingListP != nullptr ? "given" : "none");
}

DKyvActivateEri::~DKyvActivateEri() { m_ownList.freeAll(); }

void DKyvActivateEri::finish(int rc) {
    // Finish-record order: pending (entries left after the pick), eligible (those handed to
    // activateDbList), activated, logs restored.
    const uint32_t counts[] = {m_numPending, m_numEligible, m_numActivated, m_numLogsRestored};
    // Command 2 only when logs are applied; otherwise the record carries command 0.
    sendFinish(m_bApplylogs == 1 ? kActivateApplyLogsCommand : 0, counts,
                      sizeof counts / sizeof counts[0], m_bytes, m_seconds, rc);

    // Each count right-aligned in its own field, with the locale's grouping.
    char pendingField[50], eligibleField[50], activatedField[50], logsField[50];
    // Each count has its own field because all the texts go into one message together; a shared
    // buffer would leave every insert showing the last count formatted.
    const char* pendingText = countText(m_numPending, pendingField);
    const char* eligibleText = countText(m_numEligible, eligibleField);
    const char* activatedText = countText(m_numActivated, activatedField);
    if (m_bApplylogs == 1) {
        // The rate, bytes and seconds texts come from the totals that activateDbList returned
        // through m_bytes and m_seconds.
        const RequestFigures figures(m_bytes, m_seconds);
        writeActivityLogMsg(kMsgActivationSummaryLogs, pendingText, eligibleText, activatedText,
                         countText(m_numLogsRestored, logsField), figures.rateText, figures.bytesText,
                         figures.secondsText);
    } else {
        writeActivityLogMsg(kMsgActivationSummary, pendingText, eligibleText, activatedText);
    }
    writeFailure(rc);
}

int DKyvActivateEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvActivateEri::ProcessRequestDetails");
    // Counts start at zero on every run, so the accessors and the finish record report the last
    // run only.
    m_numPending = m_numEligible = m_numActivated = m_numLogsRestored = 0;
    resetRun();
    // The caller's list, or null; null makes the run read the pending-database file below.
    m_listP = m_pendingListP;
    DKyvApiStatus mailStatus;
    DQrtApiStatus status;
    int rc = sendStart();
    // A set cancel flag ends the work steps with 415 (the closing steps always run).
    auto working = [&]() {
        // rc becomes 415 only while it is still 0, so an earlier failure's code is never replaced
        // by the cancel.
        if (rc == RC_OK && GetCancelStatus() == 1) rc = RC_CANCELLED;
        return rc == RC_OK;
    };

    if (working()) sendStatusText(kMsgRequestStarted);
    bool runtimeStarted = false;
    if (working()) {
        rc = initRequestMailRuntime(mailStatus, m_msgBuffer, sizeof m_msgBuffer);
        // runtimeStarted tells the closing steps whether there is a runtime to end.
        runtimeStarted = rc == RC_OK;
    }
    if (working()) rc = logon(status);
    if (working()) rc = mailIdentity(mailStatus);

    // The entries: the caller's, else the pending-database file's.
    if (working() && m_listP == nullptr) {
        PdbReadReport report;
        // Reads the entries for the server named in m_serverInfo from the pending-database file
        // beside the preferences file into the own list.
        const int readRc = pdbReadPendingDBList(&m_ownList, m_serverInfo.serverName, m_settings.configFile,
                                                pdbMailDbFileName, nullptr, &report);
        if (readRc != RC_OK) AGT_TRACE(TR_ERI, "DKyvActivateEri: the pending-database file gave %d\n", readRc);
        if (report.unread) {
            // A file that exists but could not be read lists databases that still wait: the run
            // fails, naming it, rather than ending well with nothing pending.
            rc = agentRcText(RC_PDB_READ_FAILED, m_msgBuffer, sizeof m_msgBuffer, ShownName(report.fileName).text);
        } else if (readRc != RC_OK) {
            // What could be read is activated. That the rest could not be is told (on the output
            // and in the activity log): the databases it lists still wait.
            agentRcText(readRc, m_statusText, sizeof m_statusText, ShownName(report.fileName).text, "");
            CallbackStatusMsg(m_statusText);
            writeActivityLogText(m_statusText);
        }
        // Set even when the read failed, so the steps below see the own list, possibly empty,
        // instead of null.
        m_listP = &m_ownList;
    }
    if (working()) {
        for (S_qryRespBackupData* entry = m_listP->getFirst(); entry != nullptr; entry = m_listP->getNext(entry)) {
            // With a pick, every entry starts unpicked and only the callback's marks keep it;
            // without one, all entries count as picked.
            setEntryIsPicked(*entry, m_bPick == 1 ? 0 : 1);
            setEntryRestoreRc(*entry, 0);
        }
    }
    // The pick needs a non-empty list, a callback and bPick 1; with no callback, every entry stays
    // picked.
    if (rc == RC_OK && m_listP != nullptr && m_listP->getCount() > 0 && m_pickCallbackP != nullptr && m_bPick == 1) {
        rc = callPick(*m_listP, kPickListActivation, m_pitDateTime, 0);
        S_qryRespBackupData* entry = m_listP->getFirst();
        while (entry != nullptr) {
            // remove's result is taken as the next entry, so the loop goes on after the dropped
            // one: three entries with only the second marked leave one.
            if (entryIsPicked(*entry) == 0) entry = m_listP->remove(entry);
            else entry = m_listP->getNext(entry);
        }
    }
    // Pending counts the entries after the pick, not those the file listed.
    m_numPending = m_listP != nullptr ? m_listP->getCount() : 0;

    // The activation.
    if (working() && m_listP->getCount() > 0) {
        // Eligible is set only when the activation runs, so a failure before it reports 0
        // eligible.
        m_numEligible = m_listP->getCount();
        // The request's own cancel flag goes in as cancelled, so a 415 answer set inside
        // activateDbList is seen by working() afterwards.
        rc = activateDbList(m_settings.statusMilliSeconds, &m_statusCallBack, *m_listP, m_serverInfo,
                            m_numLogsRestored, m_numActivated, m_bLogPrefetch, m_pitDateTime, m_sessInfo, m_bApplylogs,
                            m_settings.bMountWait, m_settings.bufferSize, m_settings.numBuffers, *GetCancelPtr(),
                            m_qrtHandle, m_seconds, m_bytes, m_msgBuffer);
    }
    // Called for its effect: a cancel that arrived during the activation turns a 0 into 415 before
    // the closing steps.
    working();

    // Closing steps, always.
    CFirstFailureRc closing(rc);
    // Log-off and the runtime's end run whatever rc is; closing carries the run's code in, and rc
    // takes back what it holds afterwards.
    closeSession(status, mailStatus, runtimeStarted, closing);
    rc = closing;
    finish(rc);
    // The entries read from the file are released, so a later run reads the file afresh.
    m_ownList.freeAll();
    return scope.result(rc);
}
