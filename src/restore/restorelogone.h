// Restore: search and restore of one archived transaction log for a running recovery. The
// recovery's restore thread asks for each log the mail server needs (and for each log it
// fetches ahead) by log identifier and number; the log is found among the log objects the
// recovery knows, refreshed from the storage server when it is not there, and written into
// the file the mail server named.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "datamover/restorelog.h"
#include "mailapi/kyvinfo.h"
#include "storage/serverlog.h"
#include "telva.h"

// Messages for the storage server's activity log that the log restores of one recovery cache
// (5236 once, then 5238 and 5239 or 5240 per log), process-wide. The first restore of a
// recovery creates the list (new) and sets g_vkrMsgsCached to 1; the recovery sends the
// messages at its end, deletes the list and sets both back (null, 0). Used by one recovery's
// restore thread at a time, and by the recovery only after that thread has handed back.
extern CLinkedList<s_vornMsgList>* g_vkrMsgLogP;
extern int g_vkrMsgsCached;

// True when a log backup record (its log record decoded, as the log queries leave it) is a
// backup of the active log extent, which is never restored in place of a whole extent: its
// activeLog word is 1, unless the agent version's words two to four are 1, 1 and 0 (an early
// writer whose word meant something else).
bool isActiveLogBackup(const S_qryRespBackupData& record);

// getVornLogInfoList: appends to logInfoList the server's log objects of logId whose log
// number is logNumber or higher (unsigned), in the storage server's order, each with its log
// record decoded; active versions only, or all versions when inactive is 1. Objects whose
// high-level name is not a log object's name and backups of the active log are left out; a
// query that matches nothing appends nothing.
// The query runs on the caller's session qrtHandle; the file space is "/" + the server's name
// + ".KYVLOGS" and the delimiter the session's.
//
// Returns 0; 415 when cancelled (1 in cancelled, before or during the query); 102 when a
// record cannot be appended; 418 when the query could not begin, a fetch or the end of the
// query failed, with the storage client's text in msgBuffer (2303 characters and a
// terminator); 1315 when the file-space name does not fit (its catalog text).
int getVornLogInfoList(uint32_t logNumber, UNIVERSALDOCID logId, CLinkedList<S_qryRespBackupData>& logInfoList,
                       KyvServerInfo_t& kyvServerInfo, ApiSessInfo& qrtSessInfo, int& cancelled, int inactive,
                       uint32_t qrtHandle, char* msgBuffer);

// restoreLog: restores the log of logId and logNumber into logPath (a file; its missing
// directories are made) with run, on the restore thread of a recovery, which passes its state:
// - presetVornLogInfoP: the object to restore without a search (a log fetched ahead), or null;
// - vornLogInfoList: the log objects this recovery knows, sorted by log number and then newest
//   first (compareLogNumInsDate); filled by the first search (active versions only unless
//   inactive is 1; inactive is then set to 1) and filled anew when a log is not in it;
// - previousVornLogInfoP: the object restored last; a search looks right after it first, then
//   from the head up to it; set to the object found, null when the list is filled anew;
// - needQrtEndGetData: 1 while a get-data sequence is open on qrtHandle. A sequence this call
//   opens is ended after a successful restore; one left open by a restore that failed is
//   ended before the next one begins; the recovery ends the last one;
// - restoreCancelled: 1 when the recovery itself stopped the restore (after its recovery
//   call, also without setting cancelled, by cancelling run): a restore not yet begun is
//   skipped, and a stopped one answers 1310, without a text;
// - cancelled: the request's cancel flag;
// - the totals: bytes and seconds of the runs, logs restored, restores started.
// Among several versions of one log the newest is taken. Each restore gets a begin and an end
// record (command 74) through statusFunctionP and caches 5238 and 5239 or 5240 (5236 with the
// first one of a recovery, see g_vkrMsgsCached); a failure writes 5319 and its text to the
// activity log. The log is written into a hidden copy beside logPath (restoretemp.h) that
// replaces logPath only when complete and synced: a run that fails or is killed leaves logPath
// as it was.
//
// Returns 0; 1300 when the log is not on the storage server (message 5704 with the path, the
// identifier and the number); 418 when a get-data sequence could not begin or a query failed;
// 1310 (see restoreCancelled); 415 when cancelled; another code of the run or the query; a
// code of the copy (RestoreTemp: made, synced, placed) with its text.
// failureText (kLogMsgSize bytes; may be null) receives the failure's text, empty on success.
// claimed: the recovery holds the claim on the log's own name (logPath without the ".dad" of a
// log fetched ahead), so the copies another user's ended run left for it go too
// (restoreLogIntoPlace).
int restoreLog(UNIVERSALDOCID logId, uint32_t logNumber, const char* logPath, unsigned statusMilliSeconds,
               StatusCallBack* statusFunctionP, S_qryRespBackupData*& previousVornLogInfoP,
               S_qryRespBackupData* presetVornLogInfoP, CLinkedList<S_qryRespBackupData>& vornLogInfoList,
               KyvServerInfo_t& kyvServerInfo, ApiSessInfo& qrtSessInfo, CRestoreLog& run, int& needQrtEndGetData,
               int& restoreCancelled, int& cancelled, int bMountWait, int& inactive, uint32_t qrtHandle,
               uint64_t& totalBytesReceived, double& totalReceiveTimeSecs, uint32_t& numLogsRestored,
               uint32_t& logCount, char* failureText = nullptr, bool claimed = false);
