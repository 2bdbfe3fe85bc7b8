// Restore: the activation request. Brings the restored databases that wait in the
// pending-database file (or those of a list the caller passes) into service, with or without
// applying archived transaction logs, after an optional pick by the user.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "mailapi/kyvinfo.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

// Catalog messages of the request: 5116 the request has begun and 157 logging on (status
// texts); in the activity log 5131 the summary with logs applied (pending, eligible,
// activated, logs restored, KB per second, bytes, seconds) or 5126 without (pending,
// eligible, activated).
constexpr int kMsgActivationSummaryLogs = 5131;
constexpr int kMsgActivationSummary = 5126;
// Command code of the finish record when logs are applied.
constexpr uint32_t kActivateApplyLogsCommand = 2;

// DKyvActivateEri: one request object serves one activation; built, run through
// ProcessRequest and destroyed on the caller's thread by the engine's request function, which
// publishes it as the current request so that an interrupt can cancel it (its own cancel flag).
//
// ProcessRequestDetails: a start record, message 5116, the mail-server runtime, the storage
// logon (message 157), the server's identity, the entry list (the caller's, else the
// pending-database file's beside szConfigFile), the pick (kind 1, the point in time as text)
// when bPick is 1 and a pick callback is given, activateDbList over the chosen entries; then
// always: log-off, the runtime's end, the finish record (command 2 when logs are applied;
// counts: pending, eligible, activated, logs restored; bytes, seconds, code) and message 5131
// or 5126 in the activity log, followed by the failure text. The pending-database file is
// not written: an activated entry's ".dad" file is gone, and its entry leaves the file at
// its next read.
//
// Returns 0; the status function's non-zero answer to the start record (415 also cancels);
// the mail layer's code (its text); 415 when the password prompt was declined, the pick list
// quit (300) or the request was cancelled; 402 when logon or log-off failed (the storage
// text) or the runtime did not end; the server query's code; the pick callback's failure;
// activateDbList's code. The message buffer holds the failure's text.
class DKyvActivateEri : public DKyvRestoreBaseEri {
public:
    // settings: see DKyvRestoreBaseEri (configFile: the preferences file beside which the
    // pending-database file lies). The pending list (may be null) and the point in time (may be
    // null) are kept by address; the caller keeps them alive for the life of the request.
    DKyvActivateEri(const RequestSettings& settings, CLinkedList<S_qryRespBackupData>* pendingListP, int bLogPrefetch,
                    int bApplylogs, nfDate* pitDateTime, int bPick, KyvPickCallback_t pickCallbackP);
    ~DKyvActivateEri();

    int ProcessRequestDetails() override;

    // The counts of the last run (finish record order).
    uint32_t pendingCount() const { return m_numPending; }
    uint32_t activatedCount() const { return m_numActivated; }
    uint32_t logsRestoredCount() const { return m_numLogsRestored; }

private:
    int pick();
    void finish(int rc);

    CLinkedList<S_qryRespBackupData>* m_pendingListP;
    int m_bLogPrefetch;
    int m_bApplylogs;
    nfDate* m_pitDateTime;

    CLinkedList<S_qryRespBackupData> m_ownList;
    CLinkedList<S_qryRespBackupData>* m_listP = nullptr;
    uint32_t m_numPending = 0, m_numEligible = 0, m_numActivated = 0, m_numLogsRestored = 0;
};
