// Engine library: the request functions, one per operation, between the exports and the request
// objects. Each builds its request, records the operation in the activity log, runs the
// request published as the current one, hands its message to the caller's 4862-byte buffer
// (on failure only, at most 4861 characters) and destroys it. Each returns 0, 419 when an
// argument is outside the request's preconditions (checked before anything is built), or the
// request's code (415: cancelled). gDBaseEriObjP is null before and after every call.
// One call at a time, on the caller's thread.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "mailapi/kyvinfo.h"
#include "restore/restorelogarchive.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

// Log restore, log-name form: the logs of the names (an empty list: the newest log). Clears
// the caller's buffer first; entries 5616, 5617 per further name, 5618.
int eriRestoreLogArchive(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                         CLinkedList<logInfo_s>& logInfoList, uint32_t numBuffers, uint32_t bufferSize,
                         int bMountWait, int bPick, KyvPickCallback_t pickCallbackP, int bReplace, int bInactive,
                         const char* serverName, const char* szIntoPath, const char* szVornOptFile,
                         const char* szVornNode, const char* szVornPwd, int bStatistics, nfDate* fromDate,
                         nfDate* toDate, QrtPwCallback_t pwCallbackP, char* msgBuffer);
// Log restore, backup-list form: the log backups the caller chose from a log query (the
// request sorts the list and drops entries from it). The pick insert of 5616 is always the
// word of a clear flag.
int eriRestoreLogArchive(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                         CLinkedList<S_qryRespBackupData>& vornLogInfoList, uint32_t numBuffers, uint32_t bufferSize,
                         int bMountWait, int bReplace, int bInactive, const char* serverName, const char* szIntoPath,
                         const char* szVornOptFile, const char* szVornNode, const char* szVornPwd, int bStatistics,
                         nfDate* fromDate, nfDate* toDate, QrtPwCallback_t pwCallbackP, char* msgBuffer);

// Incremental backup: the databases of the specifications (at least one) that changed since
// their last backup. Entry 5601.
int eriIncrementalBackup(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                         CLinkedList<dbInfo_s>& dbInfoList, uint32_t dbBupSizeEstBufPct, uint32_t numBuffers,
                         uint32_t bufferSize, uint32_t sessions, uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn,
                         int bMountWait, int bSubDir, int bRecursive, const char* szVornOptFile,
                         const char* szVornNode, const char* szVornPwd, const char* szConfigFile, int bStatistics,
                         QrtPwCallback_t pwCallbackP, char* msgBuffer);
// Selective backup: every database of the specifications, or the database records chosen from
// an earlier query (kyvDbInfoListP, may be null). Entry 5600.
int eriSelectiveBackup(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                       CLinkedList<dbInfo_s>& dbInfoList, CLinkedList<KyvDbInfo_t*>* kyvDbInfoListP,
                       uint32_t dbBupSizeEstBufPct, uint32_t numBuffers, uint32_t bufferSize, uint32_t sessions,
                       uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int bLoggedOnly, int bMountWait, int bSubDir,
                       int bRecursive, const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                       int bStatistics, QrtPwCallback_t pwCallbackP, char* msgBuffer);
// Log archive: archives the mail server's transaction-log extents (thresholds high and low, in
// per cent of the log folder's disk). Entry 5602.
int eriArchiveLogs(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                   uint32_t dbBupSizeEstBufPct, int bBackupActiveLog, uint32_t numBuffers, uint32_t bufferSize,
                   int bMountWait, threshold_s threshold, const char* szVornOptFile, const char* szVornNode,
                   const char* szVornPwd, int bStatistics, QrtPwCallback_t pwCallbackP, char* msgBuffer);
// Log inactivation: inactivates the archived log objects no database backup needs; *count
// receives how many. szKyvServerName null or empty: the local mail server. Entry 5610.
int eriInactivateLogs(const char* szVornNode, const char* szVornOptFile, const char* szVornPwd,
                      char* szKyvServerName, QrtPwCallback_t pwCallbackP, uint16_t* count, char* szMsgBuffer);

// Database restore: the backups of the specifications (or the chosen backups when the list
// pointer is given), into szIntoPath when given; the request gets null from and to dates.
// Entry 5608.
int eriRestore(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
               CLinkedList<dbInfo_s>& dbInfoList, CLinkedList<S_qryRespBackupData>* VornBUInfoListP,
               uint32_t numBuffers, uint32_t bufferSize, int bMountWait, int bSubDir, int bActivate, nfDate* pitDate,
               int bPick, KyvPickCallback_t pickCallbackP, int bReplace, int bInactive, const char* serverName,
               const char* szIntoPath, const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
               const char* szConfigFile, int bStatistics, QrtPwCallback_t pwCallbackP, char* msgBuffer);
// Database reset (timed form): ends the online backups left open on the named databases. The
// message handed on is the reset request's own. Entry 5972.
int eriResetDatabase(CLinkedList<dbInfo_s>& dbInfoList, char* msgBuffer);

// Activation of restored databases: the pending databases of the list (null: the
// pending-database file), logs applied up to applyLogsDate when given. Entry 5609.
int eriActivatedbs(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                   CLinkedList<S_qryRespBackupData>* KyvPendingListP, uint32_t numBuffers, uint32_t bufferSize,
                   int bMountWait, int bLogPrefetch, int bApplylogs, nfDate* applyLogsDate, int bPick,
                   KyvPickCallback_t pickCallbackP, const char* szVornOptFile, const char* szVornNode,
                   const char* szVornPwd, const char* szConfigFile, QrtPwCallback_t pwCallbackP, char* msgBuffer);

// Storage password change: asks the logon record's callback for a missing current (reason 106)
// and new (reason 105) password, then runs the change. Returns 0 with the text of message 260
// in the buffer; 423 when no password could be obtained (an empty answer, or no callback):
// the storage server is not contacted; 419 for a password over 64 characters or a null
// record; else the request's code with its message. Passwords live only in wiped buffers.
int eriChangeVornPassword(QrtApiLogonInfo_t* logonInfo, char* msgBuffer);

