// Restore: the log restore list. Restores a list of archived transaction-log backups, which
// the log restore request has found and filtered, from the storage server into files of one
// directory, in the storage server's restore order and in get-data sequences of up to 200
// objects each.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "mailapi/kyvinfo.h"

// Most object ids that one get-data sequence asks for.
constexpr unsigned kLogGetDataBatch = 200;

// restoreLogList: restores every backup of vornLogInfoList (log backup records as the log
// backup query returns them, their log records decoded) into logPath (a directory; may end in
// "/"; empty: the file name alone) under the file name its low-level name carries, one
// CRestoreLog run (numBuffers buffers of bufferSize KB) after the other on the caller's thread
// and logged-on session qrtHandle. The list is sorted in place into the storage server's
// restore order; each record's restoreRc receives its result (0 restored, 1318 skipped because
// its file exists and bReplace is not 1, or the code of the step that failed).
//
// Every entry handled gets one end record through statusFunctionP (and, when it got as far as
// its restore, a begin record before it); each failed entry writes message 5319 and its text
// to the activity log. Messages for the storage server's activity log (5238 and 5239 or 5240
// per entry) are cached and sent when the list is done, unless a failure stopped it.
//
// The stored file name must name one file in logPath: "..", ".", an empty name or one holding
// "/" is refused (1321 or 1322, nothing written). Each log is written into a hidden copy beside
// its target (restoretemp.h) that takes the target's name only when complete and synced: with
// bReplace 1 over an existing file, in one step; without it, a file that appeared at the target
// meanwhile is kept and the entry skipped (1318). A run that fails or is killed leaves the
// target as it was. While an entry is restored its target is claimed (common/unx/fileclaim.h,
// tried once; a claim held elsewhere leaves the entry unclaimed): the claimed entry's run
// removes the copies that another user's ended run left for it, also those this user may not
// open; the claim's mark goes when the entry is done.
//
// Outputs (zeroed on entry): the runs' seconds and bytes, the logs restored. msgBuffer (2303
// characters and a terminator) is emptied on entry and receives the storage client's text
// when a get-data sequence cannot be ended. cancelled is the request's cancel flag (1 =
// cancelled), read before every entry and by every run.
//
// Returns 0 when every entry was restored or skipped; 402 when an entry failed (the others
// are still handled); 415 when cancelled; at once, without sending the cached messages: the
// statistics write's code (bStatistics 1), or 418 when a get-data sequence could not be ended.
// A get-data sequence that is open when the call stops (a cancel, a failure, a failed last
// entry) is left to the end of the session.
int restoreLogList(unsigned statusMilliSeconds, StatusCallBack* statusFunctionP,
                   CLinkedList<S_qryRespBackupData>& vornLogInfoList, KyvServerInfo_t& kyvServerInfo,
                   ApiSessInfo& qrtSessInfo, int bMountWait, unsigned bufferSize, unsigned numBuffers, int& cancelled,
                   uint32_t qrtHandle, int bReplace, const char* logPath, double& elapsedSeconds,
                   uint64_t& bytesRestored, uint32_t& logsRestored, int bStatistics, char* msgBuffer);
