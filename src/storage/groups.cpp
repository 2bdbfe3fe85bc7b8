// Storage-server client layer: backup groups (a leader object and its members) on the
// storage server: open, add, assign, remove, close and delete.
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/linkedlist.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "storage/qrtapi.h"
#include "storage/queryloop.h"

namespace {

// Member type that open and close pass to the group handler together with a zero leader id.
constexpr unsigned char kLeader = QRT_MEMBER_LEADER;
// Size of groupOpen's local owner copy; utCopy keeps the copy within it.
constexpr size_t kOwnerSize = 256;

// Runs steps inside one transaction: begin (a failure is returned), the steps (a failure
// aborts the transaction and is returned), then the commit, whose result is returned.
// leaderId (may be null) asks for the commit that hands out a new group leader's id.
template <typename Steps>
int inTransaction(DQrtApi* api, DBaseApiStatus* status, uint32_t handle, Steps steps, unsigned short* reason,
                  dsStruct64_t* leaderId) {
    // A failed begin returns at once: the steps never run and no end vote is sent.
    int rc = api->dqrtBeginTxn(status, handle);
    if (rc != RC_OK) {
        AGT_TRACE(TR_API, "group transaction could not begin, rc = %d\n", rc);
        return rc;
    }
    rc = steps();
    // A null reason is pointed at a local so the commit can always write one. A failing step
    // aborts with the local, so the caller's reason is left untouched in that case.
    unsigned short localReason = 0;
    if (reason == nullptr) reason = &localReason;
    if (rc != RC_OK) {
        AGT_TRACE(TR_API, "group step failed, rc = %d; the transaction is aborted\n", rc);
        (void)api->dqrtEndTxn(status, handle, QRT_VOTE_ABORT, &localReason);
        return rc;
    }
    // Giving leaderId selects dqrtEndTxnEx, which receives the pointer. groupOpen passes its
    // leaderId here so that the commit returns the new group's leader id.
    rc = leaderId != nullptr ? api->dqrtEndTxnEx(status, handle, QRT_VOTE_COMMIT, reason, leaderId)
                             : api->dqrtEndTxn(status, handle, QRT_VOTE_COMMIT, reason);
    if (rc != RC_OK) AGT_TRACE(TR_API, "group commit failed, rc = %d, reason %u\n", rc, unsigned(*reason));
    return rc;
}

// Sends the object name (without data) with attr in the open transaction, after binding it to
// its management class: the leader of a group being opened, or a member being added. Returns
// the first failing step's code, else 0.
int sendGroupObject(DQrtApi* api, DBaseApiStatus* status, uint32_t handle, S_qrtObjName* name, ObjAttr* attr) {
    // Binds the name to its management class first, then sends the object and ends the send. Each
    // call runs only when the one before it succeeded.
    mcBindKey key;
    memset(&key, 0, sizeof key);
    key.stVersion = QRT_MCBINDKEY_VERSION;
    int rc = api->dqrtBindMC(status, handle, name, QRT_SEND_BACKUP, &key);
    if (rc == RC_OK) rc = api->dqrtSendObj(status, handle, QRT_SEND_BACKUP, nullptr, name, attr, nullptr);
    if (rc == RC_OK) rc = api->dqrtEndSendObj(status, handle);
    return rc;
}

// All three name parts must match exactly, with case (strcmp). groupOpen uses this to keep only
// open groups named exactly like the one being opened.
bool sameName(const S_qrtObjName& first, const S_qrtObjName& second) {
    return strcmp(first.fs, second.fs) == 0 && strcmp(first.hl, second.hl) == 0 && strcmp(first.ll, second.ll) == 0;
}

}  // namespace

// Builds zeroed version-1 request and result structures. The member list is copied into the
// request only when one is given, otherwise that field stays zero. The result structure is local,
// so only the return code reaches the caller.
int DQrtApi::groupHandlerCall(DBaseApiStatus* status, uint32_t handle, unsigned char action,
                              unsigned char memberType, dsStruct64_t leaderId, S_qrtObjName* name,
                              const qrtGetList* memberList) {
    qrtGroupHandlerIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = 1;
    in.dsmHandle = handle;
    in.groupType = QRT_GROUP_TYPE;
    in.actionType = action;
    in.memberType = memberType;
    in.leaderObjId = leaderId;
    in.objNameP = name;
    if (memberList != nullptr) in.memberObjList = *memberList;
    qrtGroupHandlerOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = 1;
    return dqrtGroupHandler(status, &in, &out);
}

// Deletes one backup object by its id inside a transaction of its own, asking for neither a reason
// nor a leader id.
int DQrtApi::deleteInTransaction(DBaseApiStatus* status, uint32_t handle, dsStruct64_t objId) {
    return inTransaction(
        this, status, handle,
        [&] {
            qrtDelInfo info;
            memset(&info, 0, sizeof info);
            info.backIDInfo.stVersion = 1;
            info.backIDInfo.objId = objId;
            return dqrtDeleteObj(status, handle, QRT_DEL_BACKUP_ID, info);
        },
        nullptr, nullptr);
}

// Runs in this order: query the open groups of this name and owner, remembering the ids of leaders
// whose name matches exactly; refuse when any exist unless deleteOpenLeaders is nonzero; delete
// each such leader in its own transaction; finally open the new group in a transaction whose
// commit fills leaderId.
int DQrtApi::groupOpen(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, ObjAttr* attr, char* owner,
                       dsStruct64_t* leaderId, int deleteOpenLeaders) {
    AGT_TRACE(TR_API, "Enter DQrtApi::groupOpen %s%s%s\n", groupName->fs, groupName->hl, groupName->ll);
    char ownerText[kOwnerSize];
    // The query points at this bounded local copy rather than at the caller's owner string.
    utCopy(ownerText, sizeof ownerText, owner);
    qryOpenGroupData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;
    query.groupType = QRT_GROUP_TYPE;
    query.objName = groupName;
    query.owner = ownerText;
    query.objType = QRT_OBJ_ANY_TYPE;
    CLinkedList<dsStruct64_t> openLeaders;
    S_qryRespBackupData response;
    // The first answer other than 2200 ends the fetching and is not examined further.
    QrtQueryOutcome outcome = qrtRunQuery(
        status, handle, QRT_QUERY_OPEN_GROUPS, &query, response, QRT_QRYRESPBACKUP_VERSION, nullptr,
        [&](int fetchRc, uint32_t) {
            // Returning false stops fetching more answers.
            if (fetchRc != QRT_RC_MORE_DATA) return false;
            // A leader that cannot be remembered (no memory) is left in place; the open goes on.
            if (sameName(response.objName, *groupName)) (void)openLeaders.addTail(response.objId);
            return true;
        });
    // A failed query begin takes precedence over the end answer.
    int rc = outcome.beginAnswer != RC_OK ? outcome.beginAnswer : outcome.endAnswer;
    if (rc != RC_OK) {
        AGT_TRACE(TR_API, "Exit DQrtApi::groupOpen, open-group query failed, rc = %d\n", rc);
        return rc;
    }
    // For example, two matching leaders found with deleteOpenLeaders 0 returns
    // RC_OPEN_GROUP_EXISTS without deleting anything.
    if (openLeaders.getCount() > 0 && deleteOpenLeaders == 0) {
        AGT_TRACE(TR_API, "Exit DQrtApi::groupOpen, %u open leaders exist\n", openLeaders.getCount());
        return RC_OPEN_GROUP_EXISTS;
    }
    // The first failed deletion stops the loop. Leaders deleted before it stay deleted, the later
    // ones remain, and the new group is not opened.
    for (dsStruct64_t* openLeader = openLeaders.getFirst(); openLeader != nullptr;
         openLeader = openLeaders.getNext(openLeader)) {
        rc = deleteInTransaction(status, handle, *openLeader);
        if (rc != RC_OK) {
            AGT_TRACE(TR_API, "Exit DQrtApi::groupOpen, deleting an open leader failed, rc = %d\n", rc);
            return rc;
        }
    }
    rc = inTransaction(
        this, status, handle,
        [&] {
            // Opening the handler with a zero leader id and sending the leader object share one
            // transaction, so a failed send also aborts the open.
            int stepRc = groupHandlerCall(status, handle, QRT_GROUP_OPEN, kLeader, dsStruct64_t{0, 0}, groupName, nullptr);
            return stepRc != RC_OK ? stepRc : sendGroupObject(this, status, handle, groupName, attr);
        },
        nullptr, leaderId);
    // leaderId is dereferenced here as well as at the commit, so callers must pass a non-null
    // pointer.
    AGT_TRACE(TR_API, "Exit DQrtApi::groupOpen, leader %u.%u, rc = %d\n", leaderId->hi, leaderId->lo, rc);
    return rc;
}

// Adds the member under the given leader id and then sends the member's object, both in one
// transaction, so either failure aborts both steps.
int DQrtApi::groupAdd(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* memberName, ObjAttr* attr,
                      dsStruct64_t leaderId, unsigned char memberType) {
    AGT_TRACE(TR_API, "Enter DQrtApi::groupAdd %s%s%s\n", memberName->fs, memberName->hl, memberName->ll);
    int rc = inTransaction(
        this, status, handle,
        [&] {
            int stepRc = groupHandlerCall(status, handle, QRT_GROUP_ADD, memberType, leaderId, memberName, nullptr);
            return stepRc != RC_OK ? stepRc : sendGroupObject(this, status, handle, memberName, attr);
        },
        nullptr, nullptr);
    AGT_TRACE(TR_API, "Exit DQrtApi::groupAdd, rc = %d\n", rc);
    return rc;
}

// Shared body of assign and remove: a single group-handler call carrying the member list, inside a
// transaction. The trace names any action other than assign "Remove".
int DQrtApi::groupMemberChange(DBaseApiStatus* status, uint32_t handle, unsigned char action,
                               S_qrtObjName* groupName, dsStruct64_t leaderId, unsigned char memberType,
                               qrtGetList* memberList) {
    AGT_TRACE(TR_API, "Enter DQrtApi::group%s\n", action == QRT_GROUP_ASSIGN ? "Assign" : "Remove");
    int rc = inTransaction(
        this, status, handle,
        [&] { return groupHandlerCall(status, handle, action, memberType, leaderId, groupName, memberList); },
        nullptr, nullptr);
    AGT_TRACE(TR_API, "Exit DQrtApi::group%s, rc = %d\n", action == QRT_GROUP_ASSIGN ? "Assign" : "Remove", rc);
    return rc;
}

int DQrtApi::groupAssign(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, dsStruct64_t leaderId,
                         unsigned char memberType, qrtGetList* memberList) {
    return groupMemberChange(status, handle, QRT_GROUP_ASSIGN, groupName, leaderId, memberType, memberList);
}

int DQrtApi::groupRemove(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, dsStruct64_t leaderId,
                         unsigned char memberType, qrtGetList* memberList) {
    return groupMemberChange(status, handle, QRT_GROUP_REMOVE, groupName, leaderId, memberType, memberList);
}

int DQrtApi::groupClose(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, unsigned short* reason) {
    AGT_TRACE(TR_API, "Enter DQrtApi::groupClose %s%s%s\n", groupName->fs, groupName->hl, groupName->ll);
    // reason is optional and is reset to 0, so the caller sees 0 unless the close transaction
    // itself fails.
    unsigned short localReason = 0;
    if (reason == nullptr) reason = &localReason;
    *reason = 0;
    mcBindKey key;
    memset(&key, 0, sizeof key);
    key.stVersion = QRT_MCBINDKEY_VERSION;
    // Before closing, the group name is rebound to its management class and the leader object is
    // updated with that class, outside any transaction.
    int rc = dqrtBindMC(status, handle, groupName, QRT_SEND_BACKUP, &key);
    if (rc == RC_OK) {
        ObjAttr attr;
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
        attr.mcNameP = key.mcName;
        rc = dqrtUpdateObj(status, handle, QRT_SEND_BACKUP, nullptr, groupName, &attr, QRT_UPDATE_MC);
        // Any other failure skips the close and is returned with reason left at 0.
        if (rc == QRT_RC_NO_MATCH) rc = RC_OK;  // no leader to rebind: the close goes on
    }
    if (rc == RC_OK) {
        unsigned short commitReason = 0;
        // commitReason is copied out only on failure. A failed begin or a failed handler step
        // leaves it at 0.
        rc = inTransaction(
            this, status, handle,
            [&] {
                return groupHandlerCall(status, handle, QRT_GROUP_CLOSE, kLeader, dsStruct64_t{0, 0}, groupName,
                                        nullptr);
            },
            &commitReason, nullptr);
        if (rc != RC_OK) *reason = commitReason;
    }
    AGT_TRACE(TR_API, "Exit DQrtApi::groupClose, reason %u, rc = %d\n", unsigned(*reason), rc);
    return rc;
}

// Deletes the leader object by id through the same one-object transaction that groupOpen uses for
// stale leaders.
int DQrtApi::groupDelete(DBaseApiStatus* status, uint32_t handle, dsStruct64_t leaderId) {
    AGT_TRACE(TR_API, "Enter DQrtApi::groupDelete %u.%u\n", leaderId.hi, leaderId.lo);
    int rc = deleteInTransaction(status, handle, leaderId);
    AGT_TRACE(TR_API, "Exit DQrtApi::groupDelete, rc = %d\n", rc);
    return rc;
}
