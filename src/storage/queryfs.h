// Storage-server client layer: the file-space query. Lists the node's file spaces that match
// a specification (a "*" makes it a pattern, matched here) and have a given type.
#pragma once

#include "agent/linkedlist.h"
#include "storage/queryeri.h"

// DQrtQueryFilespaceEri: appends one copy of S_qryRespFSData per matching file space to the
// caller's list, in the server's order. Runs on its caller's thread.
class DQrtQueryFilespaceEri : public DQrtQueryEri {
public:
    // Own session. The caller owns the texts and the list and keeps them for the request's life.
    DQrtQueryFilespaceEri(QrtApiLogonInfo_t* logonInfo, char* fsNameSpec, char* fsType,
                          CLinkedList<S_qryRespFSData>* results);
    // The caller's session (no session-information record).
    DQrtQueryFilespaceEri(DQrtApiStatus* status, uint32_t handle, char* fsNameSpec, char* fsType,
                          CLinkedList<S_qryRespFSData>* results, int* cancelP, char* msgBuffer);
    // Own session through the stored logon values.
    DQrtQueryFilespaceEri(char* fsNameSpec, char* fsType, CLinkedList<S_qryRespFSData>* results);

    // 0, or 419 (catalog text) without a session handle, specification, type or result list.
    int PreConditionCheck();
    // Returns 0 (also for an empty list); 113 when the server has no file space of the name
    // asked for (catalog text for names that matched nothing); 418 when a storage call failed
    // (storage text); 102 without memory for a copy; 419 as PreConditionCheck. The query is
    // ended whenever it was begun.
    int ProcessRequestDetails() override;

protected:
    char* m_fsnameSpecP;
    char* m_fsTypeP;
    CLinkedList<S_qryRespFSData>* m_resultListP;
};
