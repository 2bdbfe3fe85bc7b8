// Engine library: the request functions of the RV5 path (mail databases the mail server keeps
// in its RV5 relational database), between the RV5 exports and the RV5 request objects.
//
// The seven members of the plain form (full backup, selective backup, restore, roll-forward,
// activation, log archive, object inactivation) build their request, write their activity-log
// entry, publish the request as the current one and, only when the shared mail object has RV5
// support, run it; without that support they return 1133 with gDBaseEriObjP null and the
// caller's buffer as it was. The five with steps of their own (the RV5 backup query, the
// roll-forward and pending queries, the deletion of an alternate database, the RV5 password
// update) are described at each. Four entry points are not implemented: they print their line
// and return 419, so a caller never takes them for done work.
//
// Every function runs on the caller's thread, one at a time per process; message buffers are
// the callers' 4862-byte buffers, every copy bounded. Texts may be null where said; the RV5
// password is never traced.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

struct Rv5InactLogInfo_t;

// Compare function of the log-backup queries.
typedef int (*Rv5CompareFn_t)(S_qryRespBackupData*, S_qryRespBackupData*);

// ---- The RV5 queries ---------------------------------------------------------------------------

// The RV5 backups the storage server holds for the mail server (queryRV5BackupEri): with
// bDatabase the whole-database backups, else the table-space backups of the specifications.
// Appends to results, unsorted; the message buffer holds the query's failure text. Entry 5624
// (the logon record serves it only). Returns 1133 without RV5 support (nothing queried), else
// the query's code.
int eriRv5QueryDbBackup(QrtApiLogonInfo_t* logonInfo, const char* serverName, CLinkedList<dbInfo_s>* dbInfoListP,
                        int bInactive, int unused1, int bDatabase, CLinkedList<S_qryRespBackupData>* results,
                        const char* szRv5Database, const char* szRv5Node, const char* szRv5User,
                        const char* szRv5Password, QrtPwCallback_t rv5pwCallbackP, const char* szConfigFile,
                        char* msgBuffer, const qrtDate* pointInTime, int unused2);

// The RV5 pending entries a roll-forward can work on: the RV5 pending list without the
// entries still in the restored state (576), which are removed whatever the code; several are
// sorted by alternate RV5 database name. Entry 5625. Returns 0, 1133, 402 (the mail runtime
// could not be ended), the runtime's or the server query's code, or the pending file's (407
// no file, 1109 cannot be read).
int eriRv5QueryRollForward(CLinkedList<S_qryRespBackupData>& results, const char* szConfigFile, char* msgBuffer);

// The mail databases held in the restored RV5 table spaces of the RV5 pending list (what an
// RV5 activation can activate), sorted by high-level, then low-level name. With szRv5Database
// given, the pending entries of that alternate database are dropped from the list and the
// file first. No RV5 support test. Entry 5611. Returns 0, 402, 415 (logon prompt cancelled),
// 418 (storage logon or logoff, with the storage text), or the code of the runtime, the
// server query, the pending file or the member listing.
int eriRv5QueryPendingDBs(CLinkedList<S_qryRespBackupData>& results, const char* szConfigFile,
                          const char* szRv5Database, char* msgBuffer);

// ---- Deletion of an alternate RV5 database, the RV5 password ------------------------------

// Drops the alternate RV5 database szAltDbName through the RV5 agent, then removes its entries
// from the RV5 pending file (under the file's lock), only after the drop succeeded. Refuses
// (1150, message 5850 replacing the buffer) when the pending list holds entries and none is of
// that database; 407 without a pending file (nothing dropped). Entry 5630. Returns 0, 1133,
// 102, 402, 407, 1109, 1128 (the agent could not start or log on: its text; or it could not be
// ended after a good drop), 1150, the runtime's or the server query's code, or the agent's
// code of the drop (its text); the file is rewritten only on 0.
int eriRv5DeleteAlt(const char* szConfigFile, const char* szAltDbName, const char* szRv5User,
                    const char* szRv5Password, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer);

// Replaces the stored RV5 password. A missing current (reason 106) or new (reason 105)
// password is asked of the callback with the RV5 instance name. Clears the buffer first;
// success leaves message 260's text in it. Returns 0, 1133, 402, the runtime's or the server
// query's code, 423 when a password is still missing (an empty answer, or no callback),
// 419 for a password over 64 characters, or the update request's code with its message.
// Entry 5628.
int eriUpdateRv5Pwd(const char* szOldPassword, const char* szNewPassword, const char* szConfigFile,
                    const char* szRv5User, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer);

// ---- Not implemented: each prints its line (and a line end) and returns 419 ------------------

int eriRv5QueryLogBackup(QrtApiLogonInfo_t* logonInfo, const char* serverName, int bInactive,
                         CLinkedList<S_qryRespBackupData>* results, Rv5CompareFn_t compareFnP, char* msgBuffer);
int eriRv5FullActivate(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds, int bMountWait,
                       const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                       const char* szConfigFile, nfDate* pointInTime, QrtPwCallback_t pwCallbackP, char* msgBuffer);
int eriRv5FullRestore(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds, uint32_t numBuffers,
                      uint32_t bufferSize, uint32_t sessions, int bMountWait, int bActivate, int bStatistics,
                      const char* serverName, const char* szVornOptFile, const char* szVornNode,
                      const char* szVornPwd, const char* szRv5Node, const char* szRv5User, const char* szRv5Password,
                      nfDate* pointInTime, QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP,
                      char* msgBuffer);
// List-of-backups form.
int eriRv5RestoreLogArchive(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                            CLinkedList<S_qryRespBackupData>& vornLogInfoList, uint32_t numBuffers,
                            uint32_t bufferSize, int bMountWait, int bReplace, int bInactive, int bStatistics,
                            const char* serverName, const char* szIntoPath, const char* szVornOptFile,
                            const char* szVornNode, const char* szVornPwd, const char* szRv5Node,
                            const char* szRv5User, const char* szRv5Password, QrtPwCallback_t pwCallbackP,
                            QrtPwCallback_t rv5pwCallbackP, char* msgBuffer);
// List-of-names form.
int eriRv5RestoreLogArchive(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                            CLinkedList<logInfo_s>& logInfoList, uint32_t numBuffers, uint32_t bufferSize,
                            int bMountWait, int bPick, KyvPickCallback_t pickCallbackP, int bReplace, int bInactive,
                            int bStatistics, const char* serverName, const char* szIntoPath,
                            const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                            const char* szRv5Node, const char* szRv5User, const char* szRv5Password,
                            QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer);

// ---- The members of the plain form -----------------------------------------------------------

// Selective backup of RV5-held databases (table spaces, or the whole RV5 database with
// bDatabase). Entry 5619.
int eriRv5SelectiveBackup(StatusFunc_t statusFunctionP, void* handle, CLinkedList<dbInfo_s>* dbInfoListP,
                          uint32_t statusMilliSeconds, uint32_t numBuffers, uint32_t bufferSize,
                          uint32_t nParallelism, uint32_t nSessions, int bMountWait, int bOnline, int bDatabase,
                          int bStatistics, const char* szConfigFile, const char* szVornOptFile,
                          const char* szVornNode, const char* szVornPwd, const char* szRv5Node,
                          const char* szRv5User, const char* szRv5Password, QrtPwCallback_t pwCallbackP,
                          QrtPwCallback_t rv5pwCallbackP, char* msgBuffer);

// Full backup of the classic and the RV5-held databases together. bParallelRV5 is traced only.
// Entry 5627 (its third insert the word of a clear flag, its fifth that of a set flag).
int eriRv5FullBackup(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                     uint32_t dbBupSizeEstBufPct, uint32_t numBuffers, uint32_t bufferSize, uint32_t nParallelism,
                     uint32_t rv5Buffers, uint32_t rv5BufferSize, uint32_t rv5Parallelism, uint32_t rv5Sessions,
                     uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int bMountWait, int bStatistics,
                     int bParallelRV5, const char* szConfigFile, const char* szVornOptFile, const char* szVornNode,
                     const char* szVornPwd, const char* szRv5Node, const char* szRv5User, const char* szRv5Password,
                     QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer);

// RV5 restore of table spaces (or the whole database with bDatabase) into the alternate
// database szRv5AltDbName; bActivate is the request's inactive flag. Entries 5620, then 5629.
int eriRv5Restore(StatusFunc_t statusFunctionP, void* handle, CLinkedList<dbInfo_s>* dbInfoListP,
                  CLinkedList<S_qryRespBackupData>* VornBUInfoListP, uint32_t statusMilliSeconds,
                  uint32_t numBuffers, uint32_t bufferSize, uint32_t parallelism, uint32_t sessions, int bMountWait,
                  int bActivate, int bPick, int bReplace, int bDatabase, int bInplace, int bStatistics, int bPrepare,
                  const char* szServerName, const char* szRv5Database, const char* szRestoreIntoPath,
                  const char* szVornOptFile, const char* szVornNode, const char* szVornPwd, const char* szConfigFile,
                  const char* szRv5AltDbName, const char* szContainerPath, const char* szLogPath,
                  const char* szRv5Node, const char* szRv5User, const char* szRv5Password, nfDate* pointInTime,
                  KyvPickCallback_t pickCallbackP, QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP,
                  char* msgBuffer);

// RV5 roll-forward of restored table spaces. With bPrepare the three caller's texts receive
// the first log, the last log (256 bytes each) and the RV5 database name (9 bytes). Entry 5621.
int eriRv5RollForward(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                      CLinkedList<dbInfo_s>* dbInfoListP, CLinkedList<S_qryRespBackupData>* KyvPendingListP,
                      int bApplylogs, int bPick, int bPrepare, const char* szRv5AltDbName, const char* szVornOptFile,
                      const char* szVornNode, const char* szVornPwd, const char* szConfigFile,
                      const char* szRv5LogTarget, const char* szRv5Node, const char* szRv5User,
                      const char* szRv5Password, nfDate* pointInTime, KyvPickCallback_t pickCallbackP,
                      QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP, char* text1, char* text2,
                      char* text3, char* msgBuffer);

// Activation of the mail databases of restored (and rolled-forward) RV5 table spaces. Entry
// 5622 (its alternate-database insert empty with bInactive or a pending list given).
int eriRv5Activatedbs(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds,
                      CLinkedList<dbInfo_s>* dbInfoListP, CLinkedList<S_qryRespBackupData>* KyvPendingListP,
                      int bMountWait, int bPick, int bInactive, int bIsolate, int bLockGroup, int bReplace,
                      uint32_t waitTime, const char* szIntoPath, const char* szVornOptFile, const char* szVornNode,
                      const char* szVornPwd, const char* szConfigFile, const char* szRv5Node, const char* text1,
                      const char* text2, const char* text3, const char* szRv5AltDbName,
                      KyvPickCallback_t pickCallbackP, QrtPwCallback_t pwCallbackP, char* msgBuffer);

// Archive of the RV5 database's active log. Entry 5623.
int eriRv5ArchiveLog(StatusFunc_t statusFunctionP, void* handle, uint32_t statusMilliSeconds, int bMountWait,
                     const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                     const char* szConfigFile, const char* szRv5Node, const char* szRv5User,
                     const char* szRv5Password, QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP,
                     char* msgBuffer);

// Report of the RV5 backups and archived logs no longer needed: text1 and text2 (15 bytes
// each) the two time stamps, inactList the log ranges, text3 (9 bytes) the RV5 database name.
// Entry 5610.
int eriRv5InactivateObjs(const char* szVornNode, const char* szVornOptFile, const char* szVornPwd,
                         const char* szKyvServerName, const char* szRv5Database, const char* szRv5Node,
                         const char* szRv5User, const char* szRv5Password, const char* szConfigFile,
                         QrtPwCallback_t pwCallbackP, QrtPwCallback_t rv5pwCallbackP, char* msgBuffer, char* text1,
                         char* text2, CLinkedList<Rv5InactLogInfo_t>* inactList, char* text3);

// Room the caller gives the RV5 database name of the inactivation and the roll-forward, and the
// roll-forward's first and last log names (up to 255 characters each). The roll-forward export
// hands its result record's second text as the first log, its third as the last log and its
// first as the RV5 database name.
constexpr size_t kRv5DbNameTextSize = 9;
constexpr size_t kRv5LogNameTextSize = 256;
