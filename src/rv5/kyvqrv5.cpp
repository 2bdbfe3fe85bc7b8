// Relational-store operations: the RV5 backup queries (leaders by name, members by leader,
// the complete query with its logon and logoff).
#include "rv5/kyvqrv5.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/querykyv.h"
#include "formats/rv5objinfo.h"
#include "rv5/rv5steps.h"
#include "storage/queryeri.h"
#include "storage/queryloop.h"

namespace {

// Every query here appends whole backup answers, so each entry keeps its object id, leader flag
// and object info for the later member queries.
typedef CLinkedList<S_qryRespBackupData> ResultList;

// The storage client's text for code into msgOut (at most 1024 bytes). Returns rc.
int storageText(DBaseApiStatus* status, uint32_t handle, int code, int rc, char* msgOut, size_t msgOutSize) {
    // Fills msgOut with the storage text for code but returns rc, so a caller can report one
    // storage answer under its own code in a single return, e.g. answer 124 returned as the
    // caller's noFsCode.
    storageCodeText(status, handle, code, msgOut, msgOutSize);
    return rc;
}

// The database file space of server into fs[OBJNAME_FS_SIZE]; 0, or 1315 with its text.
int databaseFileSpace(const char* server, char* fs, char* msgOut, size_t msgOutSize) {
    // Any non-zero code from buildFsName comes back with its catalog text, so callers return it as
    // it is and run no query.
    const int rc = buildFsName(fs, server, FSNAME_KEY_DBS);
    return rc == RC_OK ? rc : agentRcText(rc, msgOut, msgOutSize);
}

// Runs a group-member query on the leader's group and appends, once the query has begun, the
// leader itself when withLeader, then, while the fetch answers 2200, each member for which
// keep(member) is true. Returns 0; noFsCode (storage 124) or 418 when the query cannot begin,
// 418 when it cannot end, each with the storage text; 102.
template <typename Keep>
int appendMembers(DBaseApiStatus* status, uint32_t handle, char* fs, const S_qryRespBackupData& leader, bool withLeader,
                  ResultList* results, int noFsCode, char* msgOut, size_t msgOutSize, Keep keep) {
    char owner[1] = {'\0'};
    qryGroupMemberData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;
    query.groupType = QRT_GROUP_TYPE;
    query.fsName = fs;
    query.owner = owner;
    // The query asks for the members of the group whose leader has this object id;
    // QRT_OBJ_ANY_TYPE admits members of every object type.
    query.groupLeaderObjId = leader.objId;
    query.objType = QRT_OBJ_ANY_TYPE;
    S_qryRespBackupData response;
    int keepRc = RC_OK;
    QrtQueryOutcome outcome = qrtRunQuery(status, handle, QRT_QUERY_GROUP_MEMBERS, &query, response,
                                          QRT_QRYRESPBACKUP_VERSION, nullptr, [&](int answer, uint32_t) {
                                              // The leader is added on the first callback,
                                              // whatever its answer, so it comes before its
                                              // members even when the group has none; clearing
                                              // withLeader keeps it from being added twice.
                                              if (withLeader) {
                                                  withLeader = false;
                                                  if (results->addTail(leader) != RC_OK) keepRc = RC_NO_MEMORY;
                                              }
                                              // Any answer other than 2200 ends the fetch, and so
                                              // does an earlier failed addTail, so nothing is
                                              // appended after memory has run out.
                                              if (answer != QRT_RC_MORE_DATA || keepRc != RC_OK) return false;
                                              // A member that keep rejects is skipped without
                                              // counting as a failure.
                                              if (keep(response) && results->addTail(response) != RC_OK)
                                                  keepRc = RC_NO_MEMORY;
                                              return keepRc == RC_OK;
                                          });
    // Answer 124 at begin becomes the caller's noFsCode: RC_NO_MATCHING_FS from queryQfbMembers,
    // RC_NO_MATCHING_BACKUP from getTablespaceGroups; every other begin answer becomes 418.
    if (outcome.beginAnswer != RC_OK) {
        AGT_TRACE(TR_ERI, "The member query of leader %u.%u could not begin, rc = %d\n", leader.objId.hi,
                  leader.objId.lo, outcome.beginAnswer);
        return storageText(status, handle, outcome.beginAnswer,
                           outcome.beginAnswer == QRT_RC_FS_NOT_KNOWN ? noFsCode : RC_STORAGE_FAILED, msgOut,
                           msgOutSize);
    }
    // Begin and end answers are checked before keepRc, so a storage text takes precedence over an
    // out-of-memory from the callback.
    if (outcome.endAnswer != RC_OK) {
        AGT_TRACE(TR_ERI, "The member query could not end, rc = %d\n", outcome.endAnswer);
        return storageText(status, handle, outcome.endAnswer, RC_STORAGE_FAILED, msgOut, msgOutSize);
    }
    return keepRc == RC_OK ? keepRc : agentRcText(keepRc, msgOut, msgOutSize);
}

}  // namespace

int queryRV5Tablespaces(uint32_t handle, const char* server, const char* rv5Node, const char* rv5Database,
                        const qrtDate* pointInTime, int inactive, int full, const char* llName, ResultList* results,
                        char* msgOut, size_t msgOutSize) {
    return agtTracedCall(TR_ERI, "queryRV5Tablespaces", [&]() -> int {
        AGT_TRACE(TR_ERI, "server %s, node %s, database %s, name %s, full %d, inactive %d\n", server ? server : "",
                  rv5Node ? rv5Node : "", rv5Database ? rv5Database : "", llName ? llName : "", full, inactive);
        DQrtApiStatus status;
        S_qrtObjName name;
        memset(&name, 0, sizeof name);
        // When the file space name cannot be built, the call returns before any query is made.
        int rc = databaseFileSpace(server, name.fs, msgOut, msgOutSize);
        if (rc != RC_OK) return rc;
        // The full flag picks the high-level name: node "N1" gives "/N1/" plus the full marker,
        // while a table-space query with database "DB1" gives "/N1/DB1/" plus the table-space
        // marker. The database appears in a full query only through llName.
        if (full != 0) {
            utFormat(name.hl, sizeof name.hl, "/%s/%s", rv5Node ? rv5Node : "", RV5_HL_MARKER_FULL);
        } else {
            utFormat(name.hl, sizeof name.hl, "/%s/%s/%s", rv5Node ? rv5Node : "", rv5Database ? rv5Database : "",
                     RV5_HL_MARKER_TSP);
        }
        // A non-zero answer from utFormat ends the call with RC_LL_TOO_LONG, and no query is made
        // on that name.
        if (utFormat(name.ll, sizeof name.ll, "/%s", llName ? llName : "") != 0)
            return agentRcText(RC_LL_TOO_LONG, msgOut, msgOutSize);
        name.objType = QRT_OBJ_ANY_TYPE;
        char owner[1] = {'\0'};
        // inactive 1 asks for versions in any state; any other value asks only for active
        // versions.
        qryBackupData query = backupQueryOf(name, owner, inactive == 1 ? QRT_STATE_ANY : QRT_STATE_ACTIVE);
        // With no pointInTime, pitDate stays as backupQueryOf set it; otherwise each of the six
        // fields is copied one by one.
        if (pointInTime != nullptr) {
            query.pitDate.year = pointInTime->year;
            query.pitDate.month = pointInTime->month;
            query.pitDate.day = pointInTime->day;
            query.pitDate.hour = pointInTime->hour;
            query.pitDate.minute = pointInTime->minute;
            query.pitDate.second = pointInTime->second;
        }
        S_qryRespBackupData response;
        int keepRc = RC_OK;
        QrtQueryOutcome outcome =
            qrtRunQuery(&status, handle, QRT_QUERY_BACKUP, &query, response, QRT_QRYRESPBACKUP_VERSION, nullptr,
                        [&](int answer, uint32_t) {
                            if (answer != QRT_RC_MORE_DATA) return false;
                            // Only group leaders are kept here; their members are fetched
                            // afterwards through the leader's object id by queryQfbMembers or
                            // getTablespaceGroups.
                            if (response.isGroupLeader != 0 && results->addTail(response) != RC_OK)
                                keepRc = RC_NO_MEMORY;
                            return keepRc == RC_OK;
                        });
        // An unknown file space becomes RC_NO_MATCHING_FS with the server name as its insert,
        // which the inactivation report's oldestBackups treats as no backup rather than a failure.
        if (outcome.beginAnswer == QRT_RC_FS_NOT_KNOWN) {
            AGT_TRACE(TR_ERI, "The file space %s is not known\n", name.fs);
            return agentRcText(RC_NO_MATCHING_FS, msgOut, msgOutSize, ShownName(server).text);
        }
        if (outcome.beginAnswer != RC_OK)
            return storageText(&status, handle, outcome.beginAnswer, RC_STORAGE_FAILED, msgOut, msgOutSize);
        if (outcome.endAnswer != RC_OK)
            return storageText(&status, handle, outcome.endAnswer, RC_STORAGE_FAILED, msgOut, msgOutSize);
        return keepRc == RC_OK ? keepRc : agentRcText(keepRc, msgOut, msgOutSize);
    });
}

// Traced as name: the server's database file space, then each(status, fs, leader) for every
// leader while the codes are 0. Returns the first failure, else 0.
template <typename Each>
int forEachLeader(const char* name, const char* server, ResultList* leaders, char* msgOut, size_t msgOutSize,
                  Each each) {
    return agtTracedCall(TR_ERI, name, [&]() -> int {
        DQrtApiStatus status;
        char fs[OBJNAME_FS_SIZE];
        // The file space is built once and one status object serves every leader; if building it
        // fails, no leader is visited.
        int rc = databaseFileSpace(server, fs, msgOut, msgOutSize);
        // The loop stops at the first non-zero code; entries appended for earlier leaders stay in
        // the result list.
        for (S_qryRespBackupData* leader = leaders->getFirst(); leader != nullptr && rc == RC_OK;
             leader = leaders->getNext(leader))
            rc = each(&status, fs, *leader);
        return rc;
    });
}

int queryQfbMembers(uint32_t handle, const char* server, ResultList* leaders, ResultList* results, char* msgOut,
                    size_t msgOutSize) {
    return forEachLeader("queryQfbMembers", server, leaders, msgOut, msgOutSize,
                         [&](DBaseApiStatus* status, char* fs, const S_qryRespBackupData& leader) -> int {
                             // Each leader is appended before its own members, so the result runs
                             // leader, its members, next leader, and so on.
                             if (results->addTail(leader) != RC_OK)
                                 return agentRcText(RC_NO_MEMORY, msgOut, msgOutSize);
                             // A full-backup leader is listed without its members (its table-space
                             // leaders come in the list after it).
                             if (rv5AnswerKind(leader) == kRv5ObjKindFull) return RC_OK;
                             // Every member of a table-space leader is kept.
                             return appendMembers(status, handle, fs, leader, false, results, RC_NO_MATCHING_FS, msgOut,
                                                  msgOutSize, [](const S_qryRespBackupData&) { return true; });
                         });
}

int getTablespaceGroups(uint32_t handle, const char* server, ResultList* leaders, ResultList* results, char* msgOut,
                        size_t msgOutSize, int full) {
    return forEachLeader("getTablespaceGroups", server, leaders, msgOut, msgOutSize,
                         [&](DBaseApiStatus* status, char* fs, const S_qryRespBackupData& leader) {
                             // With full 1, each full-backup leader comes first, followed by only
                             // those members that are leaders themselves, its table-space leaders.
                             // That is the leader list queryQfbMembers takes next.
                             return appendMembers(status, handle, fs, leader, full == 1, results, RC_NO_MATCHING_BACKUP,
                                                  msgOut, msgOutSize, [](const S_qryRespBackupData& member) {
                                                      return member.isGroupLeader != 0;
                                                  });
                         });
}

int queryRV5BackupEri(const char* server, const char* rv5Database, const char* rv5Node, const char* rv5User,
                      const char* rv5Password, QrtPwCallback_t pwCallback, const char* configFile,
                      const qrtDate* pointInTime, int inactive, int full, CLinkedList<dbInfo_s>* names,
                      ResultList* results, char* msgOut, size_t msgOutSize) {
    return agtTracedCall(TR_ERI, "queryRV5BackupEri", [&]() -> int {
        // Emptied before anything else, so after a failure results holds only what this call
        // appended.
        if (results != nullptr) results->freeAll();

        // The mail server's identity.
        KyvServerInfo_t serverInfo;
        memset(&serverInfo, 0, sizeof serverInfo);
        {
            DKyvApiStatus mailStatus;
            // Only the server information filled in by this query is used afterwards; the RV5
            // user, password, prompt and configuration file are passed through to it.
            DKyvQueryEri query(&mailStatus, nullptr, &serverInfo, nullptr, 0, 1, nullptr, AGTQUERY_FIND_DBS_ONLY,
                               KYV_DBKIND_ANY, 0, rv5User, rv5Password, configFile, pwCallback, nullptr, 0);
            const int rc = query.ProcessRequest();
            if (rc != RC_OK) {
                if (msgOut != nullptr && msgOutSize > 0) utCopy(msgOut, msgOutSize, query.GetMessageBuffer());
                return rc;
            }
        }
        // A null or empty server or database falls back to the identity query's values.
        const char* serverName = server != nullptr && server[0] != '\0' ? server : serverInfo.serverName;
        const char* database = rv5Database != nullptr && rv5Database[0] != '\0' ? rv5Database : serverInfo.rv5Database;

        // Logon with the stored values.
        DQrtApiStatus status;
        ApiSessInfo sessInfo;
        uint32_t handle = 0;
        // The logon uses the values stored when the storage layer was set up; a declined password
        // prompt is reported as 415.
        int rc = gQrtApiObjP->Logon(&status, &sessInfo, &handle);
        if (rc == RC_PW_CANCELLED) return agentRcText(RC_CANCELLED, msgOut, msgOutSize);
        if (rc != RC_OK) return storageText(&status, handle, rc, RC_STORAGE_FAILED, msgOut, msgOutSize);

        // The builders, into working lists.
        CFirstFailureRc result;
        ResultList leaders;
        ResultList groups;
        ResultList* resultList = results != nullptr ? results : &groups;
        // Full path: the full backups are looked up with the database name as the low-level name,
        // so an answer with no leader yields the no-full-backup message with the server name.
        if (full != 0) {
            result = queryRV5Tablespaces(handle, serverName, rv5Node, database, pointInTime, inactive, 1, database,
                                         &leaders, msgOut, msgOutSize);
            if (result == RC_OK && leaders.getCount() == 0) {
                catalogText(msgOut, msgOutSize, kMsgRv5NoFullBackup, ShownName(serverName).text);
                result = RC_NO_MATCHING_BACKUP;
            }
            // Full leaders first yield their table-space leaders, then those yield their members,
            // and the final list ends up in the caller's list.
            if (result == RC_OK)
                result = getTablespaceGroups(handle, serverName, &leaders, &groups, msgOut, msgOutSize, 1);
            if (result == RC_OK) result = queryQfbMembers(handle, serverName, &groups, resultList, msgOut, msgOutSize);
        } else {
            // Each name's table-space leaders are appended to the one leader list, and the loop
            // stops at the first failure.
            for (dbInfo_s* name = names != nullptr ? names->getFirst() : nullptr; name != nullptr && result == RC_OK;
                 name = names->getNext(name)) {
                result = queryRV5Tablespaces(handle, serverName, rv5Node, database, pointInTime, inactive, 0,
                                             name->name, &leaders, msgOut, msgOutSize);
                if (result == RC_OK && leaders.getCount() == 0) {
                    catalogText(msgOut, msgOutSize, kMsgRv5NoTableSpaceBackup, ShownName(name->name).text,
                                ShownName(serverName).text);
                    result = RC_NO_MATCHING_BACKUP;
                }
            }
            if (result == RC_OK) result = queryQfbMembers(handle, serverName, &leaders, resultList, msgOut, msgOutSize);
        }

        // Logoff, also after a failure.
        const int logoffRc = gQrtApiObjP->Logoff(&status, handle);
        if (logoffRc != RC_OK) {
            AGT_TRACE(TR_ERI, "Logoff failed, rc = %d\n", logoffRc);
            if (result == RC_OK && msgOut != nullptr && msgOutSize > 0) {
                char text[kQrtRequestTextSize] = {};
                gQrtApiObjP->GetApiError(&status, handle, static_cast<short>(logoffRc), text, sizeof text, nullptr,
                                         nullptr);
                utCopy(msgOut, msgOutSize, text);
            }
            result = RC_STORAGE_FAILED;
        }
        return static_cast<int>(result);
    });
}
