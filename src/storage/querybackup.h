// Storage-server client layer: the backup-object query. For every file space that matches a
// specification and type, and for every object name of the caller's list, lists the backup
// versions the storage server holds; derived queries decide through ProcessQueryData which
// responses to keep.
#pragma once

#include "agent/linkedlist.h"
#include "storage/queryeri.h"

// Longest not-found text: the unknown names, separated by ",".
constexpr size_t kNotFoundTextMax = 4860;

// DQrtQueryBackupEri: runs on its caller's thread and one session, with one storage query open
// at a time. The caller owns the name list (whose file-space fields the query overwrites) and
// the result list, and keeps both for the request's life.
class DQrtQueryBackupEri : public DQrtQueryEri {
public:
    // Own session. objState: 1 the active version only, 255 every version; pointInTime (may
    // be null) asks for the versions active then. results may be null.
    DQrtQueryBackupEri(QrtApiLogonInfo_t* logonInfo, char* fsNameSpec, char* fsType,
                       CLinkedList<S_qrtObjName>* names, unsigned char objState,
                       CLinkedList<S_qryRespBackupData>* results, qrtDate* pointInTime);
    // The caller's session, status, cancel integer and session information (own message buffer).
    DQrtQueryBackupEri(DQrtApiStatus* status, uint32_t handle, char* fsNameSpec, char* fsType,
                       CLinkedList<S_qrtObjName>* names, unsigned char objState,
                       CLinkedList<S_qryRespBackupData>* results, int* cancelP, ApiSessInfo* sessInfo,
                       qrtDate* pointInTime);
    // Own session through the stored logon values.
    DQrtQueryBackupEri(char* fsNameSpec, char* fsType, CLinkedList<S_qrtObjName>* names, unsigned char objState,
                       CLinkedList<S_qryRespBackupData>* results, qrtDate* pointInTime);

    // 0, or 419 (catalog text) without a session handle, specification, type, name list,
    // session information or API status.
    int PreConditionCheck();
    // Runs the query. Returns 0; 112 when no file space of the type matches (storage text for
    // 2); 113 when the server has no such file space; 418 when a storage call failed; 102
    // without memory for a kept response; 419 as PreConditionCheck. A failure is never hidden
    // by a later element's success: the first failure of the run is returned, and the message
    // buffer holds its text. An end-query failure stops the run. Names without any backup go
    // into the not-found text ("<hl><ll>", separated by ",").
    int ProcessRequestDetails() override;
    // Called for every fetched response with data; non-zero appends a copy to the result
    // list. The default keeps every response when there is a result list. An override may
    // change the response, keep it in lists of its own, and answer 0.
    virtual int ProcessQueryData(S_qryRespBackupData* response);

protected:
    char* m_fsnameSpecP;
    char* m_fsTypeP;
    CLinkedList<S_qrtObjName>* m_objnameListP;
    unsigned char m_objState;
    CLinkedList<S_qryRespBackupData>* m_returnBUListP;
    qrtDate* m_pointInTimeP;

private:
    void addNotFound(const S_qrtObjName& name);
};
