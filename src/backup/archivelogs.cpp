// Database backup and log archiving: the log archive request.
#include "backup/archivelogs.h"

#include <cassert>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "backup/logsteps.h"
#include "query/querykyv.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

// The assert checks the settings only in builds without NDEBUG; other builds take them as given,
// so the ranges stay the caller's to keep.
DKyvArchiveLogsEri::DKyvArchiveLogsEri(const RequestSettings& settings, int bBackupActiveLog, threshold_s threshold)
    : DRequestBase(settings), m_bBackupActiveLog(bBackupActiveLog), m_threshold(threshold) {
    assert(checkBackupSettings(settings) == RC_OK);
    // Zeroes the three C records so each starts empty: the identity and session records are filled
    // only by their steps, and those steps are skipped once an earlier step fails or the run is
    // cancelled.
    memset(&m_serverInfo, 0, sizeof m_serverInfo);
    memset(&m_sessInfo, 0, sizeof m_sessInfo);
    memset(&m_sessOptions, 0, sizeof m_sessOptions);
    AGT_TRACE(TR_ERI,
              "DKyvArchiveLogsEri: status interval %u ms, size pad %u%%, active log %d, %u buffers of %u KB, mount "
              "wait %d, marks %d / %d, options file %s, node %s, statistics %d\n",
              settings.statusMilliSeconds, settings.sizeEstPct, bBackupActiveLog, settings.numBuffers,
              settings.bufferSize, settings.bMountWait, threshold.high, threshold.low, getNullString(settings.optFile),
              getNullString(settings.node), settings.bStatistics);
}

DKyvArchiveLogsEri::~DKyvArchiveLogsEri() { AGT_TRACE(TR_ERI, "Enter/Exit DKyvArchiveLogsEri::~DKyvArchiveLogsEri\n"); }

// Sets the cancel code only when no code is set yet, so an earlier failure keeps its code and
// text. It returns true only while m_rc is still 0, so one call checks both the cancel flag and
// the previous step's result.
bool DKyvArchiveLogsEri::cancelCheck() {
    if (GetCancelStatus() == 1 && m_rc == 0) m_rc = RC_CANCELLED;
    return m_rc == 0;
}

// m_mailInitDone records a successful start, so closingSteps ends the mail runtime only when it
// was started.
void DKyvArchiveLogsEri::initMailRuntime() {
    m_rc = startLogRequestMailRuntime(&m_kyvStatus, m_msgBuffer, sizeof m_msgBuffer);
    m_mailInitDone = m_rc == 0;
}

void DKyvArchiveLogsEri::readServerIdentity() {
    m_rc = queryServerIdentity(&m_kyvStatus, m_serverInfo, GetCancelPtr(), m_msgBuffer, sizeof m_msgBuffer);
}

// On success m_loggedOn is set and the handle kept for every later storage call. On failure the
// handle goes back to 0, which closingSteps then passes to Logoff.
void DKyvArchiveLogsEri::logOn() {
    sendStatusText(kMsgStorageLogon);
    const int rc = gQrtApiObjP->Logon(&m_qrtStatus, &m_sessInfo, &m_qrtHandle);
    if (rc == 0) {
        m_loggedOn = true;
        return;
    }
    m_qrtHandle = 0;
    // A declined password prompt is reported as a cancellation with the catalog text; any other
    // logon failure leaves the storage server's text and the request-failed code.
    if (rc == RC_PW_CANCELLED) {
        m_rc = agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
    } else {
        qrtStorageText(&m_qrtStatus, 0, rc, m_msgBuffer);
        m_rc = RC_REQUEST_FAILED;
    }
}

void DKyvArchiveLogsEri::readSessionOptions() {
    const int rc = gQrtApiObjP->dqrtQuerySessOptions(&m_qrtStatus, m_qrtHandle, &m_sessOptions);
    if (rc == 0) return;
    qrtStorageText(&m_qrtStatus, m_qrtHandle, rc, m_msgBuffer);
    m_rc = RC_REQUEST_FAILED;
}

// Runs on every path out of ProcessRequestDetails, including a refused start record, so each part
// checks what was set up: the end message only after the begin message was written, the logoff
// whenever the storage wrapper object exists, and the end of the runtime only after it started.
void DKyvArchiveLogsEri::closingSteps() {
    char storageText[kQrtRequestTextSize];
    if (m_startMessageSent) {
        char bytesText[32];
        // The byte total is turned into decimal text here, because it goes to the storage server's
        // message as a text insert.
        I64toCh(m_bytes, bytesText, sizeof bytesText, 10);
        const int logRc = writeVornServerLog(&m_qrtStatus, storageText, m_qrtHandle, kMsgLogArchiveEnds,
                                             m_serverInfo.serverName, m_logsBackedUp, bytesText, m_elapsedSeconds,
                                             RequestFigures(m_bytes, m_elapsedSeconds).rate);
        AGT_TRACE(TR_ERI, "DKyvArchiveLogsEri: message 5211 sent: %d\n", logRc);
    }

    const int logoffRc = gQrtApiObjP != nullptr ? gQrtApiObjP->Logoff(&m_qrtStatus, m_qrtHandle) : 0;
    if (logoffRc != 0) {
        AGT_TRACE(TR_ERI, "DKyvArchiveLogsEri: logoff answered %d\n", logoffRc);
        // A logoff failure replaces m_rc only when the run had succeeded, so the first failure's
        // code and text are the ones reported.
        if (m_rc == 0) {
            qrtStorageText(&m_qrtStatus, 0, logoffRc, m_msgBuffer);
            m_rc = RC_REQUEST_FAILED;
        }
    }
    m_loggedOn = false;
    m_qrtHandle = 0;

    if (m_mailInitDone) {
        const int termRc = gKyvApiObjP->Term(&m_kyvStatus);
        AGT_TRACE(TR_ERI, "DKyvArchiveLogsEri: end of the mail runtime: %d\n", termRc);
        m_mailInitDone = false;
    }

    // The eligible count fills the first two slots of the finish record and the archived count the
    // third; the last two are always 0.
    const uint32_t counts[kFinishCounts] = {m_logsEligible, m_logsEligible, m_logsBackedUp, 0, 0};
    sendFinish(0, counts, kFinishCounts, m_bytes, m_elapsedSeconds, m_rc);
    const RequestFigures figures(m_bytes, m_elapsedSeconds);
    writeActivityLogMsg(kMsgLogArchiveSummary, m_logsEligible, m_logsBackedUp, figures.rateText, figures.bytesText,
                        figures.secondsText);
    // Gets the final code, after the logoff may have turned a success into a failure.
    writeFailure(m_rc);
}

// Each call starts from code 0 and an empty message buffer. Every step runs only while m_rc is 0
// and no cancel is pending, so the first failure skips the remaining steps, but closingSteps
// always runs.
int DKyvArchiveLogsEri::ProcessRequestDetails() {
    return agtTracedCall(TR_ERI, "DKyvArchiveLogsEri::ProcessRequestDetails", [&]() -> int {
        m_rc = 0;
        m_msgBuffer[0] = '\0';
        const int answer = sendStart();
        if (answer != 0) m_rc = answer;

        if (m_rc == 0 && cancelCheck()) {
            sendStatusText(kMsgRequestStarted);
            initMailRuntime();
            if (m_rc == 0 && cancelCheck()) readServerIdentity();
            if (m_rc == 0 && cancelCheck()) logOn();
            if (m_rc == 0 && cancelCheck()) readSessionOptions();
            if (m_rc == 0 && cancelCheck()) {
                char storageText[kQrtRequestTextSize];
                const int logRc = writeVornServerLog(&m_qrtStatus, storageText, m_qrtHandle, kMsgLogArchiveBegins,
                                                     m_serverInfo.serverName);
                // Records whether the begin message was written, so closingSteps writes the end
                // message only to pair with it.
                m_startMessageSent = logRc == 0;
                AGT_TRACE(TR_ERI, "DKyvArchiveLogsEri: message 5210 sent: %d\n", logRc);
                // A cancel that arrives while the begin message is being written still skips the
                // archiving pass.
                if (cancelCheck()) {
                    // backupLogs writes the elapsed time, the bytes and both counts through
                    // references, so closingSteps can report them even after a failed pass.
                    m_rc = backupLogs(m_settings.statusMilliSeconds, &m_statusCallBack, m_serverInfo, m_sessInfo,
                                      m_sessOptions, m_bBackupActiveLog, m_settings.bMountWait, m_settings.bufferSize,
                                      m_settings.numBuffers, *GetCancelPtr(), m_qrtHandle, m_threshold,
                                      m_elapsedSeconds, m_bytes, m_logsBackedUp, m_logsEligible,
                                      m_settings.bStatistics, m_msgBuffer);
                }
            }
        }
        closingSteps();
        return m_rc;
    });
}
