// Relational-store operations: the RV5 restore. Restores one RV5 image that the RV5 backup
// stored (a table-space image, or a whole-database image, whole or narrowed to named table
// spaces) through an RV5 connection, records what it restored in the RV5 pending file
// (rv5pending.h), where the roll-forward and the activation find it, and after an in-place
// restore of an offline image has the mail server regenerate its RV5 links. Also the RV5
// setting line that names the table spaces of a narrowed restore, and the choice of the best
// backup of a group list.
//
// Group lists hold complete storage query answers (S_qryRespBackupData) of RV5 group leaders
// with their rv5ObjInfo_s (rv5objinfo.h); the run-time words of rv5pending.h live in them.
// Everything runs on the calling request's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "mailapi/kyvinfo.h"
#include "rv5/rv5connection.h"

class DBaseQueryEri;

// Catalog messages of the restore.
constexpr int kMsgRv5NotRestored = 5310;       // activity log: relative name
constexpr int kMsgRv5LinksFailed = 5147;       // the mail server's text
constexpr int kMsgRv5TimestampsDiffer = 5716;  // table spaces of different backups
constexpr int kMsgRv5TsRestoreStart = 7026;    // server log: name, target database, server
constexpr int kMsgRv5TsRestoreDone = 7027;     // server log: name, server
constexpr int kMsgRv5TsRestoreFailed = 7028;   // server log: name, server
constexpr int kMsgRv5DbRestoreStart = 7029;    // server log: name, target database, server
constexpr int kMsgRv5DbRestoreDone = 7030;     // server log: name, server
constexpr int kMsgRv5DbRestoreFailed = 7031;   // server log: name, server

// Size of the agent's message of the restore exchange.
constexpr size_t kRv5AgentTextSize = 1025;
// The value of the mail server's link regeneration after an in-place restore.
constexpr uint32_t kRv5RegenerateLinksAll = 3;
// The first words of the RV5 setting line of prepareForRestore.
constexpr const char* kRv5SetTableSpaceIds = "RV5SET RV5_TABLESPACEIDS_TO_RESTORE = ";

// Image size, offline flag, table-space id and backup timestamp of a group record.
uint64_t rv5ImageSize(const S_qryRespBackupData& group);
uint32_t rv5Offline(const S_qryRespBackupData& group);
uint32_t rv5TableSpaceId(const S_qryRespBackupData& group);
// The backup timestamp (15 bytes, terminated) into out[16].
void rv5BackupTimestamp(const S_qryRespBackupData& group, char* out);

// True when the groups (table-space leaders) carry more than one backup timestamp.
bool rv5TimestampsDiffer(CLinkedList<S_qryRespBackupData>& groups);

// Restores one group. The image G is the first of fullList for a database restore
// (databaseRestore exactly 1; groups then names the table spaces to restore out of it, none:
// the whole database), else the first of groups (table-space leaders, all named in the one
// request and of one backup timestamp). The target database is altDb when not empty, else the
// server's working RV5 database (serverInfo->rv5WorkDatabase); an in-place restore
// (inPlace 1) sends no target. Begin, progress and end records go to statusCallBack; the
// storage server's log gets 7029/7026 and 7030/7027 or 7031/7028 (name, server) once the
// request could be formed. After a restore: the pending entries of the target are dropped,
// G is recorded (kind 288 offline / 128 online, rv5RestoreDbName the target) unless an
// offline image was restored in place, and for a database restore each named table space
// (kind 576, rv5RestoreDbName altDb); after an in-place offline restore the mail server
// regenerates its links (3). restoredCount (0 or 1), seconds (the exchange's) and msgOut
// [msgOutSize] (cleared first) are set. Returns 0; before any exchange: 402 with the text of
// 1148 (in place) or 1146 for an online image without a log path, 1137 with message 5716 for table-space groups
// of different timestamps, 102 no memory, 419 no image or a missing argument (each with its
// text in msgOut); 402 the restore failed (the agent's text went to the activity log); after a
// restore: the pending file's code (1105, 1109, 409, 411), the mail runtime's code with its
// text, 1147 with message 5147, 402 the mail runtime could not be ended; 415 when the cancel
// flag is 1 (any stage).
int restoreRv5List(StatusCallBack* statusCallBack, uint32_t handle, CLinkedList<S_qryRespBackupData>* groups,
                   CLinkedList<S_qryRespBackupData>* fullList, const char* sourceDb, const char* altDb,
                   RV5Connection* rv5, const char* restoreIntoPath, const char* containerPath, const char* logPath,
                   const char* configFile, KyvServerInfo_t* serverInfo, uint32_t bufferSize, uint32_t numBuffers,
                   uint32_t parallelism, uint32_t sessions, int replace, int inPlace, int databaseRestore,
                   const int* cancelFlag, uint32_t* restoredCount, double* seconds, char* msgOut, size_t msgOutSize);

// Writes the RV5 setting line to standard output: "RV5SET RV5_TABLESPACEIDS_TO_RESTORE = ",
// then " <id>" of each group whose table-space name (low-level name without its "/") matches
// one of specs (query->isMatch), joined by ",", then a newline. The groups matching none are
// removed from groups.
void prepareForRestore(CLinkedList<S_qryRespBackupData>* groups, CLinkedList<dbInfo_s>* specs, DBaseQueryEri* query);

// Without pointInTime: removes the inactive groups (object state 2). With it: removes the
// groups inserted later, then keeps only the newest remaining one (the earlier in the list on
// equal dates).
void findBestBackup(CLinkedList<S_qryRespBackupData>* groups, const nfDate* pointInTime);
