// Relational-store operations: the RV5 log archive request.
#include "rv5/archivelogrv5eri.h"

#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "query/requestcore.h"
#include "backup/logsteps.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/querykyv.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5steps.h"
#include "storage/queryeri.h"
#include "storage/serverlog.h"

namespace {
// The name shown in every trace line of the request.
constexpr const char* kFunction = "DKyvArchiveLogRv5Eri::ProcessRequestDetails";
}  // namespace

// The working state of one ProcessRequestDetails call.
struct DKyvArchiveLogRv5Eri::Run {
    KyvServerInfo_t server{};
    DKyvApiStatus mailStatus;
    DQrtApiStatus qrtStatus;
    ApiSessInfo sessInfo{};
    uint32_t handle = 0;
    // The connection is owned by the run and freed with it. rv5Open controls whether Term is
    // called.
    std::unique_ptr<RV5Connection> rv5;
    bool sessionOpen = false;
    bool rv5Open = false;
};

DKyvArchiveLogRv5Eri::DKyvArchiveLogRv5Eri(const RequestSettings& settings, const char* rv5Node, const char* rv5User,
                                           const char* rv5Password, QrtPwCallback_t rv5PwCallback)
    : DRequestBase(settings),
      m_rv5PwCallbackP(rv5PwCallback),
      m_szRv5Node(rv5Node),
      m_szRv5User(rv5User),
      m_szRv5Password(rv5Password) {
    // The password is left out of the trace; only the node and user are written.
    AGT_TRACE(TR_ERI, "Enter %s\n", "DKyvArchiveLogRv5Eri::DKyvArchiveLogRv5Eri");
    AGT_TRACE(TR_ERI, "interval %u, mount wait %d, options file %s, node %s, RV5 node %s, RV5 user %s\n",
              settings.statusMilliSeconds, settings.bMountWait,
              settings.optFile != nullptr ? settings.optFile : "<NULL>",
              settings.node != nullptr ? settings.node : "<NULL>", rv5Node != nullptr ? rv5Node : "<NULL>",
              rv5User != nullptr ? rv5User : "<NULL>");
    AGT_TRACE(TR_ERI, "Exit %s\n", "DKyvArchiveLogRv5Eri::DKyvArchiveLogRv5Eri");
}

int DKyvArchiveLogRv5Eri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ENG, kFunction);
    std::unique_ptr<Run> run(new (std::nothrow) Run);
    if (!run) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));

    // The work; 11. the finish record with the result reached so far.
    int rc = details(*run);
    const uint32_t noCounts[kFinishCounts] = {};
    sendFinish(0, noCounts, kFinishCounts, 0, 0.0, rc);

    // The connection's end.
    if (run->rv5Open) {
        run->rv5Open = false;
        // A Term failure changes the result only when the work succeeded, so an earlier failure
        // code is kept.
        const int termRc = run->rv5->Term();
        if (termRc != RC_OK) {
            AGT_TRACE(TR_ENG, "%s: ERROR: RV5 connection failed to terminate successfully\n", kFunction);
            if (rc == RC_OK) rc = RC_RV5_FAILED;
        }
    }
    // The logoff.
    if (run->sessionOpen) {
        run->sessionOpen = false;
        const int logoffRc = gQrtApiObjP->Logoff(&run->qrtStatus, run->handle);
        // Unlike the connection's end, a logoff failure also writes its storage text into the
        // message buffer.
        if (logoffRc != RC_OK) {
            qrtStorageText(&run->qrtStatus, run->handle, logoffRc, m_msgBuffer);
            if (rc == RC_OK) rc = RC_STORAGE_FAILED;
        }
    }
    // The failure text.
    writeFailure(rc);
    AGT_TRACE(TR_ENG, "%s: Exit. rc=%ld\n", kFunction, static_cast<long>(rc));
    return scope.result(rc);
}

int DKyvArchiveLogRv5Eri::details(Run& run) {
    // Start record: only a cancel stops the request.
    if (sendStart() == kStatusAnswerCancel) return RC_CANCELLED;
    sendCatalogStatus(*this, m_statusText, sizeof m_statusText, kMsgRequestStarted);
    // The mail runtime; a failure leaves its text and the query decides.
    AGT_TRACE(TR_ENG, "%s: Initializing Kyvora connection...\n", kFunction);
    // A failed runtime start does not stop the request: its text stays in the buffer, and the
    // identity query decides whether the request goes on.
    const bool mailOpen = startLogRequestMailRuntime(&run.mailStatus, m_msgBuffer, sizeof m_msgBuffer) == RC_OK;
    // The server's identity.
    if (GetCancelStatus() == 1) return RC_CANCELLED;
    AGT_TRACE(TR_ENG, "%s: Query Kyvora for server info...\n", kFunction);
    // The query writes into its own buffer, so a failed runtime start keeps its text unless the
    // query has one of its own.
    char queryText[kKyvQueryMsgSize] = {};
    int rc = queryServerIdentity(&run.mailStatus, run.server, GetCancelPtr(), queryText, sizeof queryText);
    if (rc != RC_OK) {
        if (queryText[0] != '\0') utCopy(m_msgBuffer, sizeof m_msgBuffer, queryText);
        return rc;
    }
    // A text of a failed runtime start is not kept once the query succeeded.
    m_msgBuffer[0] = '\0';
    if (mailOpen) {
        // The mail runtime is ended as soon as the identity is known; the later steps here do not
        // use it. Only a failed Term is traced, and the result does not change.
        const int termRc = gKyvApiObjP->Term(&run.mailStatus);
        if (termRc != RC_OK) AGT_TRACE(TR_ENG, "%s: ending the mail runtime answered %d\n", kFunction, termRc);
    }
    // One storage session.
    if (GetCancelStatus() == 1) return RC_CANCELLED;
    rc = gQrtApiObjP->Logon(&run.qrtStatus, &run.sessInfo, &run.handle);
    // The declined password prompt returns the cancelled code given back by agentRcText, with its
    // text already in the buffer.
    if (rc == RC_PW_CANCELLED) return agentRcText(RC_CANCELLED, m_msgBuffer, sizeof m_msgBuffer);
    if (rc != RC_OK) {
        // The handle is reset so a failed logon leaves no handle behind; sessionOpen stays false,
        // so no logoff follows.
        run.handle = 0;
        gQrtApiObjP->GetApiError(&run.qrtStatus, 0, static_cast<short>(rc), m_msgBuffer, sizeof m_msgBuffer, nullptr,
                                 nullptr);
        return RC_STORAGE_FAILED;
    }
    run.sessionOpen = true;
    AGT_TRACE(TR_ENG, "%s: VORN logged on successfully.\n", kFunction);
    char storageText[kQrtRequestTextSize + 1];
    writeVornServerLog(&run.qrtStatus, storageText, run.handle, kMsgRv5ArchiveLogStart, run.server.serverName);
    sendCatalogStatus(*this, m_statusText, sizeof m_statusText, kMsgRv5ArchiveLogStatus);
    // The connection.
    run.rv5.reset(new (std::nothrow) RV5Connection);
    if (!run.rv5) return RC_NO_MEMORY;
    // The password callback is passed along, so the connection can ask for the RV5 password when
    // none is given.
    rc = initRv5Connection(*run.rv5, run.server, m_szRv5User, m_szRv5Password, m_settings.configFile, m_msgBuffer,
                           sizeof m_msgBuffer, m_rv5PwCallbackP);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ENG, "Exit %s, rc = %d, RV5 Initialization failed\n", kFunction, rc);
        return rc;
    }
    run.rv5Open = true;
    // The begin record, then the archive.
    const int answer = sendBeginRecord(&m_statusCallBack, 0, run.server.rv5WorkDatabase, nullptr, 1, 1, 0);
    if (answer == kStatusAnswerCancel) {
        // A cancel answer also marks the request as cancelled before it returns.
        SetCancel();
        return RC_CANCELLED;
    }
    // Any other non-zero answer ends the request with that answer, and the server log records the
    // archive as failed.
    if (answer != RC_OK) {
        writeVornServerLog(&run.qrtStatus, storageText, run.handle, kMsgRv5ArchiveLogFailed, run.server.serverName);
        return answer;
    }
    rc = run.rv5->ArchiveLog(m_msgBuffer, sizeof m_msgBuffer);
    // The server log gets the done or failed message according to the archive's result, which is
    // then returned.
    writeVornServerLog(&run.qrtStatus, storageText, run.handle,
                       rc == RC_OK ? kMsgRv5ArchiveLogDone : kMsgRv5ArchiveLogFailed, run.server.serverName);
    return rc;
}
