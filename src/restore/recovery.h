// Restore: recovery of restored database files by the mail server, with each transaction
// log that the server asks for fetched from the storage server at that moment. The server's
// recovery call runs on the caller's thread; the server calls restoreLogCallBack for every
// log it needs, and the callback hands the work to one restore thread (runRestoreLog), which
// finds the log object and writes it where the server asked. While the server replays one
// log, the restore thread may fetch the next one into "<name>.dad" beside it (prefetch). Each
// log, asked for or fetched ahead, takes its name only complete and synced (restoreLog).
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/thrd/pkthread.h"
#include "common/ut/date.h"
#include "datamover/restorelog.h"
#include "mailapi/kyvinfo.h"
#include "storage/serverlog.h"
#include "telva.h"

// Catalog messages of the recovery: 5241 (kMsgMailServerError) the mail server's failure text
// (storage server's activity log, insert: the text), 5706 the text that names the file the
// recovery failed on (no inserts; the name follows it), 5237 the summary of the log restores
// (storage server's activity log: server, logs restored, bytes as decimal text, seconds).
constexpr int kMsgRecoveryFailedOn = 5706;
constexpr int kMsgRecoverySummary = 5237;
// 5738: another process has held a log extent's name longer than a recovery waits for it
// (inserts: the extent's file, the seconds waited).
constexpr int kMsgExtentHeldTooLong = 5738;
// How long a recovery waits for a log extent that another process's recovery fetches and
// hands to the mail server (a fixed deadline: no other process can prolong it).
constexpr unsigned kExtentClaimWaitSeconds = 600;

// Recovery flags of the mail server's recovery call.
constexpr uint32_t kRecoverToEnd = RECOVER_TO_END;               // 32: to the newest state
constexpr uint32_t kRecoverPointInTime = RECOVER_POINT_IN_TIME;  // 8: to the recovery time
constexpr uint32_t kRecoverAltPath = RECOVER_ALT_PATH;           // 64: logs go to the alternate folder

// Module state of the recovery, process-wide: one recovery at a time per process.
// restoreDbLogs sets every item before its recovery call; the values stay readable afterwards
// until the next call. The hand-off items (g_LogPathP, g_LogNumber, g_LogId, g_VornLogInfoP)
// are written only while no restore is active, before the execute event is posted; the
// restore thread writes its results before it posts the done event, and they are read only
// after a wait for that event.
extern conditionBundle g_RestoreExecuteEvent;  // wakes the restore thread
extern conditionBundle g_RestoreDoneEvent;     // one restore has ended
extern int g_RestoreExecuteEventInitialized, g_RestoreDoneEventInitialized;
extern int g_RestoreExit;            // the restore thread must end
extern int g_RestoreActive;          // a restore was handed over and its done event not consumed
extern int g_RestoreRc;              // result of the last restore
extern int g_RestoreCancelled;       // the recovery stopped a restore still running after its call
extern int g_RecoverCallbackRc;      // first failure of the callback in this recovery
extern char* g_RecoverCallbackMsgP;  // the caller's message buffer (2303 characters)
extern char* g_LogPathP;             // target of the current or last restore (heap)
extern uint32_t g_LogNumber;         // log number of the current restore
extern UNIVERSALDOCID g_LogId;       // log identifier of the current restore
extern CLinkedList<S_qryRespBackupData>* g_VornLogInfoListP;  // the log objects known
extern S_qryRespBackupData* g_VornLogInfoP;                   // object set by a prefetch, else null
extern S_qryRespBackupData* g_PreviousVornLogInfoP;           // object restored last
extern int g_NeedQrtEndGetData;                               // a get-data sequence is open on the session
extern int g_LogPrefetch;  // prefetch is on (off after the first out-of-order request)
extern int g_Inactive;     // log queries include inactive versions
extern int g_MountWait;
extern StatusCallBack* g_StatusFunctionP;
extern unsigned g_StatusMilliSeconds;
extern KyvServerInfo_t* g_KyvServerInfoP;
extern ApiSessInfo* g_QrtSessInfoP;
extern uint32_t g_QrtHandle;
extern nfDate* g_PitDateTimeP;
extern CRestoreLog* g_RestoreLogP;
extern int* g_CancelledP;
extern uint32_t g_LogCount, g_NumLogsRestored;
extern uint64_t g_TotalBytesReceived64;
extern double g_TotalReceiveTimeSecs;

// restoreDbLogs: has the mail server recover the restored files of dbFileNameListP (names
// one after another, each ending in NUL, closed by an empty name), fetching every log it asks
// for from the storage session qrtHandle. The recovery flags are 32 (to the newest state) or,
// with pitDateTimeP (local time), 8 with that time converted through the mail server's time
// zone; bAltRestorePath adds 64 (the server puts the logs in its alternate folder). The mail
// runtime must be initialised on the calling thread. logPrefetch 1 fetches log n+1 of the
// same identifier while the server replays log n; inactive 1 lets the log queries see
// inactive versions from the first on. The one CRestoreLog run (numBuffers of bufferSize KB)
// serves every log. msgP (2303 characters and a terminator) is emptied first.
//
// Returns 0; 1309 when the point in time cannot be converted (nothing started); 416 when the
// recovery failed in the mail server (its text in msgP, followed by catalog text 5706 and
// the failing file's name when the server named one; message 5241 to the storage server);
// 402 when it failed after the callback had failed (msgP keeps the callback's text); 415
// when cancelled; an event or thread code. A log restored ahead and never asked for is
// removed. The cached messages of the log restores and message 5237 go to the storage
// server's activity log whenever a restore ran. The outputs receive the seconds, bytes and
// logs restored. One recovery per process at a time; not to be called concurrently.
int restoreDbLogs(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, const char* dbFileNameListP,
                  KyvServerInfo_t& kyvServerInfo, nfDate* pitDateTimeP, int bAltRestorePath, ApiSessInfo& qrtSessInfo,
                  int logPrefetch, int bMountWait, int inactive, uint32_t bufferSize, uint32_t numBuffers,
                  int& cancelled, uint32_t qrtHandle, double& totalReceiveTimeSecs, uint64_t& totalBytesReceived64,
                  uint32_t& numLogsRestored, char* msgP);

extern "C" {
// The log callback of the recovery call: puts the log of *logIdP and logNumber at logPathP
// (the mail server's character set) and answers 0, or 1 on any failure or cancellation
// (kept in g_RecoverCallbackRc; every later call then fails at once). A FIFO, a device or a
// socket at logPathP is a failure (1115, text 5766 in the recovery's message): nothing is
// fetched over it. Any thread.
STATUS restoreLogCallBack(UNIVERSALDOCID* logIdP, uint32_t logNumber, char* logPathP);
// Body of the restore thread: one restore per execute event until g_RestoreExit.
void* runRestoreLog(void* unused);
}
