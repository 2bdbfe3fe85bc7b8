// Restore: what the database restore, the log restore and the activation share beside the
// request core (query/requestcore.h): their base with the state and steps of a restore (the
// mail server's identity, the storage session, the pick, the closing of the session and the
// runtime). The pick list's callback and kinds are in restore/picklist.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "common/ut/firstfailure.h"
#include "common/ut/console.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/requestcore.h"
#include "restore/picklist.h"
#include "storage/qrtapi.h"

// Room of the mail server's name a restore keeps (at most 64 characters are usable).
constexpr size_t kRestoreEriServerNameSize = 261;

// DKyvRestoreBaseEri: the base of DKyvRestoreEri, DKyvRestoreLogArchiveEri and DKyvActivateEri.
// Keeps the mail server's name and identity, the storage session and the figures of one run,
// and the pick function. Built, run and destroyed on one thread; the cancel flag may be set
// from any thread or a signal handler.
class DKyvRestoreBaseEri : public DRequestBase {
protected:
    // Asserted: numBuffers 2 to 8, bufferSize 64 to 8192 (KB), the three storage texts given.
    // serverName (copied; null or empty: the local mail server's, once its identity is known).
    // bPick 1 asks pickCallbackP (may be null) to pick the entries.
    DKyvRestoreBaseEri(const RequestSettings& settings, const char* serverName, int bPick,
                       KyvPickCallback_t pickCallbackP);

    // The start of a run: an empty message buffer, no session, no identity, no figures.
    void resetRun();
    // The mail server's identity into m_serverInfo; an empty server name takes its name. 0 or
    // the query's code with its text in the message buffer.
    int mailIdentity(DKyvApiStatus& mailStatus);
    // Logs on (message 157) into m_sessInfo and m_qrtHandle; see DRequestBase::logonSession.
    int logon(DQrtApiStatus& status);
    // The closing steps, always: the session's logoff (a failure makes a code of 0 into 402
    // with the storage text), then the end of the runtime when runtimeStarted (a failure makes
    // a code of 0 into 402).
    void closeSession(DQrtApiStatus& status, DKyvApiStatus& mailStatus, bool runtimeStarted, CFirstFailureRc& rc);
    // The pick function over list (listKind, the point in time pit as text, listChanged). Its
    // answer, 300 (the user quit) as 415.
    int callPick(CLinkedList<S_qryRespBackupData>& list, int listKind, const nfDate* pit, int listChanged);

    int m_bPick;
    KyvPickCallback_t m_pickCallbackP;
    char m_serverName[kRestoreEriServerNameSize];

    // State of one run.
    KyvServerInfo_t m_serverInfo;
    ApiSessInfo m_sessInfo;
    uint32_t m_qrtHandle = 0;
    uint64_t m_bytes = 0;
    double m_seconds = 0;
};
