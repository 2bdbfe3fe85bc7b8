// Engine library: the query request functions (see eriqueries.h).
#include "engine/eriqueries.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/objnames.h"
#include "formats/sortorders.h"
#include "engine/enginetext.h"
#include "engine/mailbracket.h"
#include "engine/requestform.h"
#include "query/pendingdb.h"
#include "query/pendingdbfiles.h"
#include "query/querydbbackup.h"
#include "query/queryfsbykind.h"
#include "query/querykyv.h"
#include "query/querylogbackup.h"
#include "storage/queryserver.h"

namespace {

// Timing label shared by both eriQueryKyvora overloads when they run their DKyvQueryEri request.
const char* const kQueryKyvLabel = "dKyvQueryEriObjP->ProcessRequest()";

// Lists of fewer than two entries are neither traced nor sorted; longer ones are sorted in place
// by high- and then low-level name with compareQrtRespBackupDataHlAndLl and no context.
void sortByHighAndLowLevelName(CLinkedList<S_qryRespBackupData>& list, const char* traceText) {
    if (list.getCount() < 2) return;
    AGT_TRACE(TR_GUI, "%s", traceText);
    list.sortbmrg(compareQrtRespBackupDataHlAndLl, nullptr);
}

// Traces every database record only while TR_ERI is on; a null list and an empty list give the
// same single trace line, and textOrNull keeps null name fields printable.
void traceDatabaseRecords(const CLinkedList<KyvDbInfo_t*>* list) {
    if (!TR_ERI) return;
    if (list == nullptr || list->getCount() == 0) {
        AGT_TRACE(TR_ERI, "Empty db list returned or none requested.\n");
        return;
    }
    // The list holds pointers, so each entry is dereferenced once to reach its record.
    for (KyvDbInfo_t** entry = list->getFirst(); entry != nullptr; entry = list->getNext(entry)) {
        const KyvDbInfo_t* db = *entry;
        AGT_TRACE(TR_ERI,
                  "  relative name: %s\n  physical name: %s\n  title: %s\n  modified: %s\n  length: %u KB\n"
                  "  logged: %d\n  directory: %d\n  RV5-held: %d\n",
                  textOrNull(db->relativeName), textOrNull(db->physicalName), textOrNull(db->dbTitle),
                  textOrNull(db->modifiedText), db->sizeKB, db->bLogged, db->bDirectory, db->bIsRv5);
    }
}

// An empty server name or build text is traced as "no ... returned" rather than as a blank value.
void traceServerInfo(const KyvServerInfo_t& info) {
    if (!TR_ERI) return;
    if (info.serverName[0] != '\0') AGT_TRACE(TR_ERI, "server name = %s\n", info.serverName);
    else AGT_TRACE(TR_ERI, "no server name returned\n");
    if (info.buildText[0] != '\0') AGT_TRACE(TR_ERI, "Kyvora build = %s\n", info.buildText);
    else AGT_TRACE(TR_ERI, "no build name returned\n");
    switch (info.logStyle) {
    case 5119: AGT_TRACE(TR_ERI, "Server is not logging\n"); break;
    case 0: AGT_TRACE(TR_ERI, "Server logging is circular\n"); break;
    case 1: AGT_TRACE(TR_ERI, "Server logging is archival\n"); break;
    default: AGT_TRACE(TR_ERI, "Server logging style is unknown\n"); break;
    }
}

}  // namespace

// The null checks come before logActivity, so a refused call is neither logged nor touches
// msgBuffer; once past them msgBuffer is emptied before the request runs, and runTimedRequest
// decides the result and what msgBuffer finally holds.
int eriQueryVornServer(ApiSessInfo* sessInfoP, qrtApiVersionEx* apiVersionP, QrtApiLogonInfo_t* logonInfo,
                       char* msgBuffer) {
    static const char* const kFunction = "eriQueryVornServer";
    AgtTraceScope scope(TR_ERI, __FILE__, __LINE__, kFunction);
    if (logonInfo == nullptr || sessInfoP == nullptr) return scope.result(RC_INTERNAL_ERROR);
    logActivity(kFunction, true, kMsgLogQueryServer, textOrNull(logonInfo->optFile), textOrNull(logonInfo->nodeName));
    copyToCallerBuffer(msgBuffer, "");
    DQrtQueryServerEri request(logonInfo, sessInfoP, apiVersionP);
    return scope.result(runTimedRequest(kFunction, request, "dQrtQueryServerEriObjP->ProcessRequest()", msgBuffer));
}

// Shared runner for the database and log backup queries; queryKind only picks the trace wording,
// and any kind other than kQrtQueryLogs is traced as database backups.
int eriQueryQrtBackup(DQrtQueryBackupEri* query, int queryKind, char* msgBuffer) {
    static const char* const kFunction = "eriQueryQrtBackup";
    AgtTraceScope scope(TR_ERI, __FILE__, __LINE__, kFunction);
    if (query == nullptr) return scope.result(RC_INTERNAL_ERROR);
    AGT_TRACE(TR_ERI, "Processing VORN Query Backup request for %s\n",
              queryKind == kQrtQueryLogs ? "log backups" : "database backups");
    return scope.result(runTimedRequest(kFunction, *query, "dQrtQBEriObjP->ProcessRequest()", msgBuffer));
}

// The joined specifications and flags go to the activity log before the query runs; dbInfoListP
// and resultListP must be non-null, while serverName, pointInTime and msgBuffer are passed on as
// given.
int eriQueryDbBackup(QrtApiLogonInfo_t* logonInfo, char* serverName, CLinkedList<dbInfo_s>* dbInfoListP,
                     int bInactive, int bSubDir, CLinkedList<S_qryRespBackupData>* resultListP, char* msgBuffer,
                     qrtDate* pointInTime, int guiFilter) {
    static const char* const kFunction = "eriQueryDbBackup";
    AgtTraceScope scope(TR_ERI, __FILE__, __LINE__, kFunction);
    if (logonInfo == nullptr || dbInfoListP == nullptr || resultListP == nullptr)
        return scope.result(RC_INTERNAL_ERROR);
    // One byte beyond kJoinedSpecRoom for the terminator of the joined text.
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(*dbInfoListP, joined);
    {
        FlagWords words;
        logActivity(kFunction, true, kMsgLogQueryDbBackup, joined, textOrNull(logonInfo->optFile),
                    textOrNull(logonInfo->nodeName), words.of(bInactive), textOrNull(serverName), words.of(bSubDir));
    }
    int rc;
    {
        // The block ends the query object's life before the result list is counted, traced and
        // sorted.
        DKyvQueryBackupEri query(logonInfo, serverName, dbInfoListP, bInactive, bSubDir, kQueryTypeDatabases,
                                 nullptr, nullptr, resultListP, pointInTime, nullptr, guiFilter);
        rc = eriQueryQrtBackup(&query, kQrtQueryDatabases, msgBuffer);
    }
    AGT_TRACE(TR_ERI, "eriQueryQrtBackup() returned (%u) elements.\n", resultListP->getCount());
    // The count trace and the sort run whatever rc the query returned, so partial results of a
    // failed query are sorted too.
    sortByHighAndLowLevelName(*resultListP, "Sorting the backup list returned.\n");
    return scope.result(rc);
}

int eriQueryLogBackup(QrtApiLogonInfo_t* logonInfo, char* serverName, int bInactive, nfDate* fromDate,
                      nfDate* toDate, CLinkedList<S_qryRespBackupData>* resultListP, WyqCompareFn_t compareFnP,
                      char* msgBuffer) {
    static const char* const kFunction = "eriQueryLogBackup";
    AgtTraceScope scope(TR_ERI, __FILE__, __LINE__, kFunction);
    if (logonInfo == nullptr || resultListP == nullptr) return scope.result(RC_INTERNAL_ERROR);
    {
        FlagWords words;
        logActivity(kFunction, true, kMsgLogQueryLogBackup, textOrNull(logonInfo->optFile),
                    textOrNull(logonInfo->nodeName), words.of(bInactive), textOrNull(serverName));
    }
    // Every log name matches "*". A query for no names would tell nothing about what is stored.
    CLinkedList<logInfo_s> logNames;
    // Value-initialised, so every field other than the name is zero.
    logInfo_s every{};
    utCopy(every.name, sizeof every.name, "*");
    // When the single pattern cannot be added, the query is never run: the caller gets
    // RC_NO_MEMORY and its catalog text.
    if (logNames.addTail(every) != RC_OK) {
        char text[kEngineTextSize];
        rcTextNoInserts(RC_NO_MEMORY, text, sizeof text);
        copyToCallerBuffer(msgBuffer, text);
        return scope.result(RC_NO_MEMORY);
    }
    DKyvQueryLogBackupEri query(logonInfo, serverName, &logNames, bInactive, fromDate, toDate, resultListP,
                                compareFnP);
    return scope.result(eriQueryQrtBackup(&query, kQrtQueryLogs, msgBuffer));
}

// fsKind is checked before the pointers, and either failure returns RC_INTERNAL_ERROR without
// writing msgBuffer; on success msgBuffer is not cleared, only a failed query hands its message
// on.
int eriQueryServerBackup(QrtApiLogonInfo_t* logonInfo, CLinkedList<kyvoraServerName_t>* serverListP,
                         uint32_t fsKind, char* msgBuffer) {
    static const char* const kFunction = "eriQueryServerBackup";
    AgtTraceScope scope(TR_ERI, __FILE__, __LINE__, kFunction);
    if (fsKind != kFsKindDatabases && fsKind != kFsKindLogs) {
        AGT_TRACE(TR_GUI, "Error - invalide fs type %d\n", static_cast<int>(fsKind));
        return scope.result(RC_INTERNAL_ERROR);
    }
    if (logonInfo == nullptr || serverListP == nullptr) return scope.result(RC_INTERNAL_ERROR);
    // The suffix chosen by kind is what extractServerName strips from each file space name to get
    // the server name.
    const char* suffix = fsKind == kFsKindDatabases ? FSNAME_KEY_DBS : FSNAME_KEY_LOGS;
    CLinkedList<S_qryRespFSData> responses;
    char everyServer[] = "*";
    // One query covers the file spaces of every server ("*") of the requested kind; results
    // collect in responses, local to this call.
    DKyvQueryFilespaceEri query(logonInfo, everyServer, static_cast<int>(fsKind), &responses, nullptr);
    AGT_TRACE(TR_ERI, "Processing VORN Query filespace request for *%s\n", suffix);
    int rc = runTimed(query, "dQrtQFEriObj.ProcessRequest()");
    if (rc != RC_OK) {
        handOnMessage(rc, query.GetMessageBuffer(), msgBuffer);
    } else {
        // The result is 0 when every usable name was listed; a name the list could not take
        // stays reported (102), whatever later file spaces give.
        for (S_qryRespFSData* fs = responses.getFirst(); fs != nullptr; fs = responses.getNext(fs)) {
            AGT_TRACE(TR_ERI, "\n    filespace name %s\n    filespace type %s\n    agent type     %s\n", fs->fsName,
                      fs->fsType, getFsType());
            // Both the search for ':' and the comparison stay within sizeof fsType, so an
            // unterminated type field is not read past; a type without a ':' is skipped like a
            // mismatching one.
            const char* colon = static_cast<const char*>(std::memchr(fs->fsType, ':', sizeof fs->fsType));
            if (colon == nullptr || std::strncmp(colon + 1, getFsType(), sizeof fs->fsType) != 0) {
                AGT_TRACE(TR_ERI, "filespace %s is not of the correct type\n", fs->fsName);
                continue;
            }
            // Zero-initialised so the name is terminated even if extraction writes nothing.
            kyvoraServerName_t server{};
            if (extractServerName(fs->fsName, suffix, server.name) != RC_OK) {
                AGT_TRACE(TR_ERI, "Could not extract server name from filespace name %s\n", fs->fsName);
                continue;
            }
            AGT_TRACE(TR_ERI, "adding %s to linked list of servers\n", server.name);
            // A failed add does not stop the loop; later file spaces are still tried.
            if (serverListP->addTail(server) != RC_OK) {
                AGT_TRACE(TR_ERI, "Error adding %s to linked list of servers\n", server.name);
                rc = RC_NO_MEMORY;
            }
        }
        AGT_TRACE(TR_ERI, "After processing filespace list, the size of the server list is %u\n",
                  serverListP->getCount());
    }
    return scope.result(rc);
}

// serverInfoP must be non-null; dbInfoListP may be null, which traceDatabaseRecords reports as an
// empty list.
int eriQueryKyvora(CLinkedList<dbInfo_s>& dbInfoList, int bSubDir, KyvServerInfo_t* serverInfoP,
                   CLinkedList<KyvDbInfo_t*>* dbInfoListP, char* msgBuffer, int logFilter, int queryType,
                   int dbKind) {
    static const char* const kFunction = "eriQueryKyvora";
    char joined[kJoinedSpecRoom + 1];
    // The specifications are joined before the trace scope opens, for the activity log only.
    joinSpecifications(dbInfoList, joined);
    AgtTraceScope scope(TR_ERI, __FILE__, __LINE__, kFunction);
    if (serverInfoP == nullptr) return scope.result(RC_INTERNAL_ERROR);
    const char* kindText = "";
    // The kind word is logged only when a specific kind was asked for and at least one
    // specification was given; otherwise it stays empty.
    if (dbKind != KYV_DBKIND_ANY && dbInfoList.getCount() > 0) kindText = dbKind == KYV_DBKIND_QFB ? "QFB" : "RV5";
    {
        FlagWords words;
        logActivity(kFunction, true, kMsgLogQueryKyvora, joined, words.of(bSubDir), kindText);
    }
    // Message buffer and server texts are cleared first, so whatever the query does not fill reads
    // as empty and is traced as "no ... returned".
    copyToCallerBuffer(msgBuffer, "");
    serverInfoP->serverName[0] = '\0';
    serverInfoP->buildText[0] = '\0';
    DKyvQueryEri query(&dbInfoList, serverInfoP, dbInfoListP, bSubDir, logFilter, queryType, dbKind, 0, nullptr,
                       nullptr, nullptr, nullptr);
    AGT_TRACE(TR_ERI, "Processing kyvora query request\n");
    const int rc = runTimed(query, kQueryKyvLabel);
    // A cancelled query returns at once: nothing is traced or handed on, and msgBuffer stays
    // empty.
    if (rc == RC_CANCELLED) return scope.result(rc);
    AGT_TRACE(TR_ERI, "Kyvora query information returned to eriQueryKyvora()\n");
    traceServerInfo(*serverInfoP);
    traceDatabaseRecords(dbInfoListP);
    // The query's message is handed on whatever rc is, success included.
    handOnMessage(rc, query.GetMessageBuffer(), msgBuffer);
    return scope.result(rc);
}

// Log-path overload: there is no trace scope here, so entry and exit are traced by hand, and
// msgBuffer is not cleared before the query.
int eriQueryKyvora(char* logPathBuffer, int logPathSize, char* msgBuffer) {
    static const char* const kFunction = "eriQueryKyvora";
    AGT_TRACE(TR_ERI, "Enter %s,\n   log path address: %p, buffersize %d\n", kFunction,
              static_cast<void*>(logPathBuffer), logPathSize);
    // The request asserts its precondition; a caller outside the command line may hand anything.
    if (logPathBuffer == nullptr || logPathSize < kKyvLogPathMinSize) return RC_INTERNAL_ERROR;
    DKyvQueryEri query(nullptr, logPathBuffer, logPathSize, nullptr, nullptr);
    AGT_TRACE(TR_ERI, "Processing kyvora query request\n");
    const int rc = runTimed(query, kQueryKyvLabel);
    // As in the other overload, cancellation skips the trace and the message hand-off.
    if (rc == RC_CANCELLED) return rc;
    AGT_TRACE(TR_ERI, "Kyvora query information returned to eriQueryKyvora()\n");
    if (logPathBuffer[0] != '\0') AGT_TRACE(TR_ERI, "log path = %s\n", logPathBuffer);
    else AGT_TRACE(TR_ERI, "no log path returned\n");
    handOnMessage(rc, query.GetMessageBuffer(), msgBuffer);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
    return rc;
}

// The mail bracket supplies the server name under which the pending-database list is read from
// configFile; the list is sorted only when reading succeeded.
int eriQueryPendingDBs(CLinkedList<S_qryRespBackupData>& pendingList, const char* configFile, char* msgBuffer) {
    static const char* const kFunction = "eriQueryPendingDBs";
    AGT_TRACE(TR_ERI, "Enter %s,\n  msgBuffer: %p\n", kFunction, static_cast<void*>(msgBuffer));
    logActivity(kFunction, true, kMsgLogQueryPending);
    MailBracket bracket(kFunction);
    // When open fails the read is skipped, but close still runs with that rc.
    int rc = bracket.open(msgBuffer);
    if (rc == RC_OK) {
        PdbReadReport report;
        rc = pdbReadPendingDBList(&pendingList, bracket.server().serverName, configFile, pdbMailDbFileName, nullptr,
                                  &report);
        if (rc == RC_OK) sortByHighAndLowLevelName(pendingList, "Sorting the Pending list returned.\n");
        // The caller's text names the file that could not be read.
        else if (rc == RC_PDB_READ_FAILED && msgBuffer != nullptr)
            agentRcText(rc, msgBuffer, kWyqMsgBufferSize, ShownName(report.fileName).text);
    }
    // close always runs and its return value is the function's result, so it can keep or replace
    // the rc it is given.
    rc = bracket.close(rc);
    AGT_TRACE(TR_ERI, "Exit %s, rc = %d\n", kFunction, rc);
    return rc;
}
