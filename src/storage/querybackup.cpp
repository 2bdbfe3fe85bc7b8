// Storage-server client layer: backup-object query.
#include "storage/querybackup.h"

#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"
#include "storage/queryfs.h"
#include "storage/queryloop.h"

// Keeps the caller's pointers as given, with nothing copied, and builds the base from the logon
// record; a null pointInTime means a plain state query.
DQrtQueryBackupEri::DQrtQueryBackupEri(QrtApiLogonInfo_t* logonInfo, char* fsNameSpec, char* fsType,
                                       CLinkedList<S_qrtObjName>* names, unsigned char objState,
                                       CLinkedList<S_qryRespBackupData>* results, qrtDate* pointInTime)
    : DQrtQueryEri(logonInfo), m_fsnameSpecP(fsNameSpec), m_fsTypeP(fsType), m_objnameListP(names),
      m_objState(objState), m_returnBUListP(results), m_pointInTimeP(pointInTime) {}

// Works on an existing session handle; the status, cancel flag and session info go to the base,
// and PreConditionCheck later requires the status and session info.
DQrtQueryBackupEri::DQrtQueryBackupEri(DQrtApiStatus* status, uint32_t handle, char* fsNameSpec, char* fsType,
                                       CLinkedList<S_qrtObjName>* names, unsigned char objState,
                                       CLinkedList<S_qryRespBackupData>* results, int* cancelP,
                                       ApiSessInfo* sessInfo, qrtDate* pointInTime)
    : DQrtQueryEri(status, handle, cancelP, sessInfo, nullptr), m_fsnameSpecP(fsNameSpec), m_fsTypeP(fsType),
      m_objnameListP(names), m_objState(objState), m_returnBUListP(results), m_pointInTimeP(pointInTime) {}

// The base is default-built, so PreConditionCheck passes only once the base holds a query handle,
// session info and status.
DQrtQueryBackupEri::DQrtQueryBackupEri(char* fsNameSpec, char* fsType, CLinkedList<S_qrtObjName>* names,
                                       unsigned char objState, CLinkedList<S_qryRespBackupData>* results,
                                       qrtDate* pointInTime)
    : DQrtQueryEri(), m_fsnameSpecP(fsNameSpec), m_fsTypeP(fsType), m_objnameListP(names), m_objState(objState),
      m_returnBUListP(results), m_pointInTimeP(pointInTime) {}

int DQrtQueryBackupEri::PreConditionCheck() {
    // The result list is not checked: with a null list, responses are fetched but none is kept.
    if (queryHandle() == 0 || m_fsnameSpecP == nullptr || m_fsTypeP == nullptr || m_objnameListP == nullptr ||
        m_sessInfoP == nullptr || m_apiStatusP == nullptr) {
        AGT_TRACE(TR_ERI, "DQrtQueryBackupEri: the request is incomplete\n");
        return catalogText(RC_INTERNAL_ERROR);
    }
    return RC_OK;
}

// Keeps a response only when there is a list to keep it in; the response itself is not looked at.
int DQrtQueryBackupEri::ProcessQueryData(S_qryRespBackupData*) { return m_returnBUListP != nullptr ? 1 : 0; }

void DQrtQueryBackupEri::addNotFound(const S_qrtObjName& name) {
    size_t length = strlen(m_notFoundTextP);
    size_t added = strlen(name.hl) + strlen(name.ll);
    // The 1 reserves room for a comma even for the first name. Example: text "/a" (2) plus hl "/b"
    // and ll "/c" (4) gives 2+1+4=7, which must not exceed kNotFoundTextMax, else the name is left
    // out without notice.
    if (length + 1 + added > kNotFoundTextMax) return;
    if (length > 0) utAppend(m_notFoundTextP, kQrtMsgBufferSize, ",");
    utAppend(m_notFoundTextP, kQrtMsgBufferSize, name.hl);
    utAppend(m_notFoundTextP, kQrtMsgBufferSize, name.ll);
}

int DQrtQueryBackupEri::ProcessRequestDetails() {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryBackupEri::ProcessRequestDetails\n");
    S_qryRespBackupData response;
    memset(&response, 0, sizeof response);
    response.stVersion = QRT_QRYRESPBACKUP_VERSION;

    int rc = PreConditionCheck();
    if (rc != RC_OK) return rc;
    uint32_t handle = queryHandle();

    CLinkedList<S_qryRespFSData> fileSpaces;
    {
        DQrtQueryFilespaceEri fsQuery(m_apiStatusP, handle, m_fsnameSpecP, m_fsTypeP, &fileSpaces, GetCancelPtr(),
                                      m_msgBufferP);
        rc = fsQuery.ProcessRequestDetails();
    }
    if (rc != RC_OK) return rc;
    // No filespace matched the spec, so the library's no-match text is written and no backup query
    // is run.
    if (fileSpaces.getCount() == 0) {
        storageText(QRT_RC_NO_MATCH);
        return RC_NO_MATCHING_BACKUP;
    }

    qryBackupData query;
    memset(&query, 0, sizeof query);
    query.stVersion = QRT_QRYBACKUP_VERSION;
    char owner[sizeof m_sessInfoP->owner];
    // A session owned by "root" queries with an empty owner; any other session queries with its
    // own owner.
    utCopy(owner, sizeof owner, strcmp(m_sessInfoP->owner, "root") == 0 ? "" : m_sessInfoP->owner);
    query.owner = owner;
    query.objState = m_objState;
    // A point in time replaces the requested object state with any state.
    if (m_pointInTimeP != nullptr) {
        query.objState = QRT_STATE_ANY;
        query.pitDate = *m_pointInTimeP;
    }
    m_notFoundTextP[0] = '\0';

    // The first failure of the run decides the result; its text stays in the message buffer.
    CFirstFailureRc runRc;
    // Only the first failure writes a text; a library code is reported as RC_STORAGE_FAILED, and
    // its own code is used only for the text.
    auto fail = [&](int code, bool storageCode) {
        if (runRc == RC_OK) {
            if (storageCode) storageText(code);
            else catalogText(code);
        }
        runRc = storageCode ? RC_STORAGE_FAILED : code;
    };
    for (S_qryRespFSData* fs = fileSpaces.getFirst(); fs != nullptr; fs = fileSpaces.getNext(fs)) {
        for (S_qrtObjName* name = m_objnameListP->getFirst(); name != nullptr; name = m_objnameListP->getNext(name)) {
            // Overwrites the filespace of the caller's name entry with each filespace in turn, so
            // the list ends up holding the last one.
            utCopy(name->fs, sizeof name->fs, fs->fsName);
            query.objName = name;
            QrtQueryOutcome outcome = qrtRunQuery(
                m_apiStatusP, handle, QRT_QUERY_BACKUP, &query, response, QRT_QRYRESPBACKUP_VERSION, nullptr,
                [&](int fetchRc, uint32_t bytesUsed) {
                    if (fetchRc == QRT_RC_MORE_DATA) {
                        // Returning true fetches the next response; a response with no bytes, or
                        // one that is not kept, is skipped.
                        if (bytesUsed == 0 || ProcessQueryData(&response) == 0) return true;
                        if (m_returnBUListP == nullptr) {
                            AGT_TRACE(TR_ERI, "DQrtQueryBackupEri: a response is kept without a result list\n");
                            abort();
                        }
                        if (m_returnBUListP->addTail(response) == RC_OK) return true;
                        fail(RC_NO_MEMORY, false);
                    } else if (fetchRc == QRT_RC_NO_MATCH) {
                        // Records the name that matched nothing and ends this query; the run goes
                        // on with the next name.
                        addNotFound(*name);
                    } else if (fetchRc != QRT_RC_FINISHED) {
                        fail(fetchRc, true);
                    }
                    return false;
                });
            // A failed begin skips only this name; a failed end stops the whole run at once.
            if (outcome.beginAnswer != RC_OK) {
                fail(outcome.beginAnswer, true);
                continue;
            }
            if (outcome.endAnswer != RC_OK) {
                fail(outcome.endAnswer, true);
                AGT_TRACE(TR_ERI, "Exit DQrtQueryBackupEri::ProcessRequestDetails, end query failed, rc = %d\n",
                          int(runRc));
                return runRc;
            }
        }
    }
    AGT_TRACE(TR_ERI, "Exit DQrtQueryBackupEri::ProcessRequestDetails, rc = %d, not found: %s\n", int(runRc),
              m_notFoundTextP);
    return runRc;
}
