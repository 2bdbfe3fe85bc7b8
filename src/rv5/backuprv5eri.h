// Relational-store operations: DKyvSelRv5Eri, the selective backup of RV5-held mail databases.
// The caller names RV5 table spaces ("class pattern/table-space pattern" or a table-space
// pattern), or asks for the whole RV5 database; the request finds the mail databases held
// there, drops those that the storage client's include-exclude rules exclude, backs up each
// remaining table space (or the whole database) through RV5 and groups every image with its
// mail databases on the storage server (backupKyvRV5). Progress goes to the caller's status
// function; a summary goes to the activity log and to the storage server's activity log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "mailapi/kyvinfo.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// Catalog messages of the request.
constexpr int kMsgRv5LookingForTableSpaces = 5133;  // status: the table-space query starts
constexpr int kMsgNoDatabaseMatches = 5327;         // status: the specifications that matched nothing
constexpr int kMsgDatabaseNotBackedUp = 5302;       // activity log: relative name
constexpr int kMsgRv5TsRequestStart = 7000;         // server log: server
constexpr int kMsgRv5TsRequestEnd = 7001;           // server log: server, count, bytes, seconds, rate
constexpr int kMsgRv5DbRequestStart = 7002;         // server log: server
constexpr int kMsgRv5DbRequestEnd = 7003;           // server log: server, bytes, seconds, rate
constexpr int kMsgRv5TsRequestSummary = 7051;       // activity log: eligible, backed up, excluded, rate, bytes, s
constexpr int kMsgRv5DbRequestSummary = 7053;       // activity log: the same for the whole database

// The exclusion check the request runs over the found databases: the include-exclude filter
// of the database backups (RemoveEXCLUDED of backup/candidates.h), which the engine's request
// function passes. It removes from the list (releasing each record) every RV5-held database
// whose image names the storage client excludes, and sets the excluded count; its return
// code is not used.
typedef int (*Rv5ExclusionCheck)(DQrtApiStatus* status, uint32_t qrtHandle, CLinkedList<KyvDbInfo_t*>& kyvDbInfoList,
                                 ApiSessInfo& qrtSessInfo, KyvServerInfo_t& kyvServerInfo, const char* szRv5Node,
                                 int databaseBackup, uint32_t& excludedCount, char* msgBuffer);

// One request, run on the caller's thread through ProcessRequest. The texts, the list and the
// callbacks are the caller's and must outlive the request. The storage session is logged on
// with the values stored when the storage layer was set up; the mail-server layer (the shared
// mail object) must have been set up, not initialised.
class DKyvSelRv5Eri : public DRequestBase {
public:
    // settings: numBuffers, bufferSize (KB), nSessions, bMountWait and bStatistics tune the RV5
    // backup, configFile goes to the query and the RV5 connection; the storage values, the
    // password prompt and the progress interval are kept and not used. rv5PwCallback is handed
    // to the query and to the RV5 connection; excludeCheck must not be null.
    DKyvSelRv5Eri(const RequestSettings& settings, CLinkedList<dbInfo_s>* dbInputList, uint32_t parallelism,
                  int bDatabase, const char* rv5Node, const char* rv5User, const char* rv5Password,
                  QrtPwCallback_t rv5PwCallback, Rv5ExclusionCheck excludeCheck);

    // The backup. Returns 0, or the first failure with its text in the message buffer:
    // 415 cancelled (also when the storage password callback cancelled the logon); 1124 no
    // RV5-held database matches, 1125 the mail server keeps nothing in RV5; the query's code;
    // 402 the mail runtime could not be ended, no table space could be grouped, or an item
    // failed; 418 the storage logon or logoff failed; 102 / 1128 the RV5 connection could not
    // be made / set up; 1126 an image is missing on the storage server; 419 no exclusion check.
    int ProcessRequestDetails() override;

private:
    struct Run;
    bool cancelled() const { return GetCancelStatus() == 1; }
    // The query over the specifications. Returns 0 or the request's result.
    int queryDatabases(Run& run);
    // The backup through RV5. Returns the request's result.
    int backup(Run& run);
    // The closing steps. Returns the request's result.
    int finish(Run& run, int rc);

    CLinkedList<dbInfo_s>* m_dbInputListP;
    uint32_t m_parallelism;
    int m_bDatabase;
    const char* m_szRv5Node;
    const char* m_szRv5User;
    const char* m_szRv5Password;
    QrtPwCallback_t m_rv5PwCallbackP;
    Rv5ExclusionCheck m_excludeCheckP;
};
