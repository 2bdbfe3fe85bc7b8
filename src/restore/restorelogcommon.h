// Restore: what the restores of archived transaction logs share: where a restored log goes
// (a directory and the stored file name, checked and bounded), what is left of a run that
// failed, the status records of one log, and the activity-log lines of a failed one. Used by
// the log restore list, the log restore request and the on-demand restore of one log.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/nls/nlsout.h"
#include "formats/objinfo.h"
#include "datamover/restorelog.h"
#include "query/requestcore.h"
#include "telva.h"

// Command code of every status record of a log restore.
constexpr uint32_t kLogRestoreCommand = 74;

// Sizes of the texts of the log restores, terminator included.
constexpr size_t kLogDirSize = 2049;         // the directory restored into: 2048 characters
constexpr size_t kLogTargetPathSize = 2305;  // a target file: 2304 characters
constexpr size_t kLogMsgSize = 2304;         // a message buffer: 2303 characters

// Catalog messages of the log restores. Storage server's activity log: 5236 the restore of a
// server's logs began (insert: server), 5238 one log's restore began (log, server), 5239 it
// failed (log), 5240 it was restored (log), 5242 the restore ended (server, count, bytes,
// seconds, rate). Activity log: 5319 a log was not restored (log; the reason follows on its
// own line). Texts of entries: 5328 the file exists (path), 5342 the file is in the mail
// server's own log directory, where it is never replaced (path), 5334 a backup of another log
// identifier (four words), 221 a stored name that is not a plain file name (name), 220 a
// stored name that is ".." (name).
constexpr int kMsgLogRestoreBegins = 5236;
constexpr int kMsgLogRestoreStarted = 5238;
constexpr int kMsgLogNotRestored = 5239;
constexpr int kMsgLogRestored = 5240;
constexpr int kMsgLogRestoreEnded = 5242;
constexpr int kMsgLogRestoreFailed = 5319;
constexpr int kMsgLogFileExists = 5328;
constexpr int kMsgLogInServersDir = 5342;
constexpr int kMsgOtherLogId = 5334;
constexpr int kMsgLogNameNotPlain = 221;
constexpr int kMsgNameHasParent = 220;

// The log record of a log backup record (decoded by the log query; the run-time words
// restoreRc and bIsPicked live in it).
inline logObjInfo_s* logInfoOf(S_qryRespBackupData& record) { return reinterpret_cast<logObjInfo_s*>(record.objInfo); }

// A cancel flag that another thread or a signal handler may set, read once.
inline bool flagSet(const int& flag) { return __atomic_load_n(&flag, __ATOMIC_SEQ_CST) != 0; }

// The stored file name of a log backup: its low-level name without the leading delimiter.
const char* logFileNameOf(const S_qryRespBackupData& record);

// The four 32-bit words of a log identifier in the order its texts show them (second,
// first, fourth, third), each read from the identifier's bytes in host order.
void logIdWords(const UNIVERSALDOCID& logId, uint32_t words[4]);

// out[size] = dir, "/" (unless dir is empty or already ends in "/"), then fileName. The file
// name comes from the storage server, so it must name one file inside dir: it is refused
// when it is "..", (1321, catalog text 220), when it is empty or "." or holds a "/" (1322,
// catalog text 221), each with the name in text[textSize]. 1702 (catalog text 167) when the
// path would not fit. On a failure out is empty. Thread-safe.
int buildLogTargetPath(const char* dir, const char* fileName, char* out, size_t size, char* text, size_t textSize);

// out[size] = the folder of the log file path: the text before its last "/", "/" for a file
// directly under "/", empty for a bare name (or when the folder would not fit). Thread-safe.
void logFolderOf(const char* path, char* out, size_t size);

// What a recovery appends to the name of a log it fetches ahead (beside its own name).
constexpr const char* kPrefetchSuffix = ".dad";

// A log goes under its own name or, fetched ahead for a recovery, under that name with ".dad"
// appended. Removes the copies that ended runs left for the other of the two names of target
// (RestoreTemp::removeLeftovers; the copies for target itself go when its copy is made), so
// that a run under either name clears what a killed run left under the other. claimed: the
// caller holds the claim on the log's own name
// (common/unx/fileclaim.h), so no other run writes a copy of it; then the copies another
// user's ended run left, which this user may not open, go too (RestoreTemp::create).
void removeLeftoversOfOtherLogName(const char* target, bool claimed = false);

// The mark of a claim on the log's name target (common/unx/fileclaim.h) that a run which ended
// left beside it (a run killed after the log took its name): removed, for a run that leaves the
// log as it stands. A mark that a live run holds stays, and where there is none nothing is made.
void removeEndedRunsMark(const char* target);

// One CRestoreLog run of object into a hidden copy beside target (restoretemp.h), which takes
// target's name only when complete and synced: with replace over an existing file in one step;
// without it, 108 (RC_EXISTS) when a file came there meanwhile (kept, and the copy goes). The
// copies that ended runs left for either name of the log go first (with claimed, the caller
// holds the claim on the log's own name, also those of another user's ended run that this
// user may not open: removeLeftoversOfOtherLogName). A failed or stopped run
// leaves target as it was. bytes and seconds receive the run's figures (0 when it did not
// start). Returns 0 or the failing step's code: after a failed run text points at the run's
// error text; a failure of the copy puts its text in message[size].
int restoreLogIntoPlace(CRestoreLog& run, unsigned statusMilliSeconds, StatusCallBack* statusFunctionP,
                        KyvServerInfo_t& kyvServerInfo, ApiSessInfo& qrtSessInfo, S_qryRespBackupData* object,
                        int& cancelled, uint32_t qrtHandle, const char* target, bool replace, uint64_t& bytes,
                        double& seconds, const char*& text, char* message, size_t size, bool claimed = false);

// Status records of one log through statusFunctionP (may be null; the answers are not looked
// at): a begin record (type 3, command 74) and an end record (type 6, command 74).
void sendLogBegin(StatusCallBack* statusFunctionP, const char* targetPath, const char* name, uint32_t ordinal,
                  uint32_t count, dsStruct64_t sizeEstimate);
void sendLogEnd(StatusCallBack* statusFunctionP, uint64_t bytes, double seconds, const char* name, const char* text,
                uint32_t rc);

// The end record (type 6, command operation) of one item through statusFunctionP (may be null;
// the answer is not looked at): bytes and seconds of its run, its name, its text (null: empty)
// and its result.
void sendItemEnd(StatusCallBack* statusFunctionP, uint32_t operation, uint64_t bytes, double seconds, const char* name,
                 const char* text, uint32_t rc);

// The activity-log lines of a log that was not restored: message 5319 naming it, then text,
// or, when text is empty, the catalog text of the code rc.
void logFailedLogRestore(const char* name, const char* text, int rc);
