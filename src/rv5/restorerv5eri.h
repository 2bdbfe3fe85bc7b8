// Relational-store operations: DKyvRestRv5Eri, the restore request of RV5-held mail
// databases. It finds the RV5 images on the storage server (full backups and their table-space
// groups, or table-space backups), lets the caller pick one group, and restores it through an
// RV5 connection with restoreRv5List (restorerv5.h), which records the pending entries for the
// roll-forward and the activation. Asked only to prepare, it prints the RV5 setting line
// instead (no RV5 agent is started). Progress goes to the caller's status function; a summary
// goes to the activity log and to the storage server's activity log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "query/requestcore.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

// Longest mail server name and source RV5 database name the request takes (longer: 419).
constexpr size_t kRestRv5ServerNameMax = 256;
constexpr size_t kRestRv5SourceDbMax = 10;
// Rounds of the pick before a callback that keeps choosing more than one group ends the
// request with 419.
constexpr int kRestRv5PickRounds = 20;
// The pick callback's list kinds: the groups of a database restore, of a table-space restore.
constexpr int kPickListRv5Database = 4;
constexpr int kPickListRv5TableSpace = 3;

// Texts written to standard output.
constexpr const char* kRv5PickOneGroup = "Only a single group can be selected. Please try again";
constexpr const char* kRv5NoPreparation =
    "No preparation is required for a tablespace restore\nor for a full database restore with no tablespaces "
    "specified";

// Catalog messages of the request.
constexpr int kMsgRv5NothingFound = 5115;      // no backup matches
constexpr int kMsgRv5Rv5Directory = 5720;      // RV5DIRECTORY set: a container path or in place is needed
constexpr int kMsgRv5TsNotInBackup = 5718;     // the missing table-space names
constexpr int kMsgRv5TsRequestRestStart = 7004;   // server log: server
constexpr int kMsgRv5DbRequestRestStart = 7005;   // server log: server
constexpr int kMsgRv5TsRequestRestEnd = 7006;     // server log: name, server, bytes, seconds, rate
constexpr int kMsgRv5DbRequestRestEnd = 7007;     // server log: name, server, bytes, seconds, rate
constexpr int kMsgRv5TsRestoreSummary = 7060;     // activity log: run, run, restored, rate, bytes, seconds
constexpr int kMsgRv5DbRestoreSummary = 7061;     // activity log: the same for a database restore

// One request, run on the caller's thread through ProcessRequest. Lists, texts and dates are
// the caller's and must outlive the request (the server name and source database are copied).
// The storage session is logged on with the values stored when the storage layer was set up;
// the mail-server layer (the shared mail object) must have been set up.
class DKyvRestRv5Eri : public DRequestBase {
public:
    // settings: numBuffers, bufferSize (KB), nSessions and configFile go to the RV5 restore;
    // the storage values, the password prompt, the mount-wait and statistics flags and the status
    // interval are kept and not used. dbInputList: table-space names or patterns (the request may
    // append "*"); vornBUInfoList (may be null): when not empty, it replaces the groups the
    // queries find. rv5PwCallback goes to the server query and to the RV5 connection.
    // pitDateTime (may be null) limits the queries.
    DKyvRestRv5Eri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList,
                   CLinkedList<S_qryRespBackupData>* vornBUInfoList, const char* rv5AltDbName, uint32_t parallelism,
                   int bInactive, int bPick, int bReplace, int bDatabaseRestore, int bInplace, int bPrepare,
                   const char* serverName, const char* sourceRv5Db, const char* restoreIntoPath,
                   const char* containerPath, const char* rv5LogPath, const char* rv5Node, const char* rv5User,
                   const char* rv5Password, nfDate* pitDateTime, KyvPickCallback_t pickCallback,
                   QrtPwCallback_t rv5PwCallback);

    // The restore. Returns 0, or the first failure with its text in the message buffer:
    // 415 cancelled (start record, logon prompt declined, pick answered 300, cancel flag);
    // 419 a server name over 256 or source database over 10 characters, or a pick that still
    // kept more than one group after 20 rounds; the mail runtime's or server query's code;
    // 1137 with 5720 (RV5DIRECTORY set, no container path, not in place) or 5716 (table
    // spaces of different backups); 418 logon or logoff; 112 with 5115 nothing found; a
    // query's code; the pick's code; 1138 with 5718 a named table space not in the backup;
    // 416 the mail runtime could not be ended; 102 / 1128 the RV5 connection could not be
    // made / set up; restoreRv5List's codes (402, the pending file's, 1147).
    int ProcessRequestDetails() override;

private:
    struct Run;
    int queryGroups(Run& run);
    int pick(Run& run);
    int chooseTableSpaces(Run& run);
    int restore(Run& run);
    int finish(Run& run, int rc);

    CLinkedList<dbInfo_s>* m_dbInputListP;
    CLinkedList<S_qryRespBackupData>* m_VornBUInfoListP;
    const char* m_szRv5AltDbName;
    uint32_t m_parallelism;
    int m_bInactive;
    int m_bPick;
    int m_bReplace;
    int m_bDatabaseRestore;
    int m_bInplace;
    int m_bPrepare;
    char m_serverName[kRestRv5ServerNameMax + 1];
    char m_szSourceRv5Db[kRestRv5SourceDbMax + 1];
    bool m_namesTooLong;
    const char* m_szRestoreIntoPath;
    const char* m_szContainerPath;
    const char* m_szRv5LogPath;
    const char* m_szRv5Node;
    const char* m_szRv5User;
    const char* m_szRv5Password;
    nfDate* m_pitDateTime;
    KyvPickCallback_t m_pickCallbackP;
    QrtPwCallback_t m_rv5PwCallbackP;
};
