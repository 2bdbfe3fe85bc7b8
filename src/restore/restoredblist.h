// Restore: the database restore list. Restores a list of database backups one after the
// other over one storage session: in the storage server's restore order, in get-data
// sequences of at most 200 objects, each with one CRestoreDb run into a temporary copy that
// then takes the place of the target file (when activating at once) or of "<target>.dad",
// with a pending-database entry for a later activation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "mailapi/kyvinfo.h"

// Most object identifiers in one get-data sequence.
constexpr uint32_t kRestoreGetDataMax = 200;
// The size of the caller's message buffer (2303 characters and a terminator).
constexpr size_t kRestoreMsgSize = 2304;
// The suffix of a database restored without activation.
constexpr const char* kPendingSuffix = ".dad";

// Catalog messages of the list. Storage server's activity log (sent after the walk, in
// order): 5228 the restore of a database began (relative name, target file, server), 5229 it
// was restored (relative name, server), 5230 it was not (relative name, server). Activity
// log: 5310 a database was not restored (relative name; the reason follows on its own line).
// Entry text: 5326 the file exists and is not replaced (file); 5760 a database restored with
// activation stands at its name but could not be brought online (relative name, target file;
// the mail server's reason follows on its own line).
constexpr int kMsgDbRestoreStarted = 5228;
constexpr int kMsgDbRestored = 5229;
constexpr int kMsgDbNotRestored = 5230;
constexpr int kMsgDbRestoreFailed = 5310;
constexpr int kMsgDbFileExists = 5326;
constexpr int kMsgDbRestoredOffline = 5760;
// Entry text: 5157 the hidden copy of a restore would have a path longer than the mail
// server's interface carries (relative name, target file), 5158 the same where only the
// interface's encoding makes it longer (and that length).
constexpr int kMsgCopyPathTooLong = 5157;
constexpr int kMsgCopyPathEncodedTooLong = 5158;

// Restores the backups of vornDbInfoList (database entries as the backup query gives them:
// the object information decoded, objId the data object's) on the logged-on session
// qrtHandle, with the mail runtime initialised on the calling thread. The list is sorted in
// place into restore order and each entry's restoreRc and bRestoredInto are written.
//
// Per entry: the target names (getDbFileNames with restoreIntoPathP, which may be null or
// empty); a FIFO, a device or a socket at the target or at "<target>.dad" fails the entry
// before anything of it is made or touched (1115, text 5766), and so does a hidden copy whose
// path the mail server's interface does not carry (1199, text 5157 or 5158); the target's claim for the
// restore (restore/dbclaim.h), held until the entry ends:
// when another process holds it the entry is not restored (1318, text 5735, a failure: the
// result is 402); unless bReplace is 1, an existing target file skips the entry (1318, text 5326);
// without activation an existing "<target>.dad" skips it as well (an earlier restore awaits
// activation). No file of a skipped or failed entry is touched. Each backup is written into a
// hidden temporary copy beside its final name (restoretemp.h) and takes its place only after
// its run succeeded: the copy is synced, what stands at the final name goes through the mail
// server (only when bReplace is 1), the copy is renamed over the final name and the folder
// synced. So a run that fails, is cancelled or killed leaves the final name as it was, and a
// ".dad" or restored database appears only complete. With bActivate 1 the final name is the
// target (a stale "<target>.dad" goes before the run), and the database is then (INTO:
// replication off) brought online; otherwise the live database stays, the final name is
// "<target>.dad" and, once it is in place, a pending entry is appended (naming the INTO
// name's high- and low-level names under an INTO path). A file that appeared at the final
// name during the run while bReplace is 0 is not replaced: 1318 with text 5326, counted as
// skipped. A ".dad" whose pending entry cannot be written is removed again. Every entry gets an end record (type 6) through statusFunctionP,
// every entry that passed its checks a begin record (type 3) before it; failures go to the
// activity log (5310 and the reason); 5228 and 5229 or 5230 are sent to the storage server's
// activity log after the walk.
//
// Out: activatedCount, restoredCount (runs that succeeded), elapsedSeconds and bytesRestored
// (summed over the runs), msgBuffer (kRestoreMsgSize: the storage text when the end of a
// get-data sequence failed); each is cleared on entry.
//
// Returns 0 when every entry was restored (and activated or recorded as pending) or skipped;
// 415 when cancelled (the open get-data sequence is left to the caller's logoff); 418 when a
// get-data sequence could not be ended (the walk stops at once and the cached messages are
// not sent); 402 in every other case. Runs on the caller's thread; cancelled may be set from
// any thread.
int restoreDbList(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, const char* restoreIntoPathP,
                  CLinkedList<S_qryRespBackupData>& vornDbInfoList, KyvServerInfo_t& kyvServerInfo,
                  uint32_t& activatedCount, uint32_t& restoredCount, ApiSessInfo& qrtSessInfo, int bMountWait,
                  uint32_t bufferSize, uint32_t numBuffers, int bReplace, int bActivate, int& cancelled,
                  uint32_t qrtHandle, double& elapsedSeconds, uint64_t& bytesRestored, int bStatistics, char* msgBuffer,
                  const char* szConfigFile);
