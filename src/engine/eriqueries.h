// Engine library: the query request functions behind the query exports. They ask the storage
// server what it holds for the mail server (database and log backups, the mail servers that
// own file spaces, the session itself) and the mail server what it holds (its identity, its
// databases, its transaction-log path, the restored databases awaiting activation). Each
// appends to the caller's list (which the caller owns), hands a failure's message to the
// caller's 4862-byte buffer (at most 4861 characters) and returns 0 or a code. One call at a
// time, on the caller's thread.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "common/ut/date.h"
#include "engine/wyqapi.h"
#include "mailapi/kyvinfo.h"
#include "storage/querybackup.h"
#include "storage/qrtapi.h"
#include "storage/storagedate.h"

// Storage session query (timed): fills sessInfoP and apiVersionP. Clears the buffer first.
// Entry 5604.
int eriQueryVornServer(ApiSessInfo* sessInfoP, qrtApiVersionEx* apiVersionP, QrtApiLogonInfo_t* logonInfo,
                       char* msgBuffer);

// Kinds of eriQueryQrtBackup.
constexpr int kQrtQueryDatabases = 1;
constexpr int kQrtQueryLogs = 2;

// Runs a prepared backup query in the timed form; the query stays its creator's. Returns the
// query's code (its message handed on when not 0).
int eriQueryQrtBackup(DQrtQueryBackupEri* query, int queryKind, char* msgBuffer);

// Database backups of the specifications (serverName null or empty: the local mail server),
// sorted by high-level then low-level name whatever the code. Entry 5606.
int eriQueryDbBackup(QrtApiLogonInfo_t* logonInfo, char* serverName, CLinkedList<dbInfo_s>* dbInfoListP,
                     int bInactive, int bSubDir, CLinkedList<S_qryRespBackupData>* resultListP, char* msgBuffer,
                     qrtDate* pointInTime, int guiFilter);

// Log backups of every log name ("*"), between the dates when given, in the order of
// compareFnP (may be null). 102 when the one-entry name list cannot be made (nothing is
// queried). Entry 5607.
int eriQueryLogBackup(QrtApiLogonInfo_t* logonInfo, char* serverName, int bInactive, nfDate* fromDate,
                      nfDate* toDate, CLinkedList<S_qryRespBackupData>* resultListP, WyqCompareFn_t compareFnP,
                      char* msgBuffer);

// The mail servers owning database (fsKind 1) or log (2) file spaces of the agent's type, in
// the storage server's order. Returns 0 when the query succeeded and every usable name was
// listed (file spaces of another type, or without a server name, are skipped); 102 when a
// name could not be appended; 419 (no message) for another kind; else the query's code.
int eriQueryServerBackup(QrtApiLogonInfo_t* logonInfo, CLinkedList<kyvoraServerName_t>* serverListP,
                         uint32_t fsKind, char* msgBuffer);

// Mail-server query, list form: the server's identity into serverInfoP and, when
// dbInfoListP is given, the matching databases (kinds: 1 QFB, 2 RV5-held, 3 RV5 groups,
// other: no filter). Clears the buffer, the server name and the build first. Entry 5603.
int eriQueryKyvora(CLinkedList<dbInfo_s>& dbInfoList, int bSubDir, KyvServerInfo_t* serverInfoP,
                   CLinkedList<KyvDbInfo_t*>* dbInfoListP, char* msgBuffer, int logFilter, int queryType,
                   int dbKind);
// Log-path form: the transaction-log directory into logPathBuffer (logPathSize at least 256,
// else 419). The caller's buffer is not cleared.
int eriQueryKyvora(char* logPathBuffer, int logPathSize, char* msgBuffer);

// The restored databases awaiting activation, appended to pendingList (sorted when more than
// one). Publishes nothing. Entry 5611. A pending-database file that cannot be read gives 1109
// with message 5224 naming it in msgBuffer.
int eriQueryPendingDBs(CLinkedList<S_qryRespBackupData>& pendingList, const char* configFile, char* msgBuffer);
