// Storage-server client layer: file-space query.
#include "storage/queryfs.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "storage/queryloop.h"

namespace {
// A mutable array because query.fsName and wildcardSpecP take char*; "*" asks the server for every
// name, or lets every name pass the local match.
char kAllNames[] = "*";
}

DQrtQueryFilespaceEri::DQrtQueryFilespaceEri(QrtApiLogonInfo_t* logonInfo, char* fsNameSpec, char* fsType,
                                             CLinkedList<S_qryRespFSData>* results)
    : DQrtQueryEri(logonInfo), m_fsnameSpecP(fsNameSpec), m_fsTypeP(fsType), m_resultListP(results) {}

DQrtQueryFilespaceEri::DQrtQueryFilespaceEri(DQrtApiStatus* status, uint32_t handle, char* fsNameSpec, char* fsType,
                                             CLinkedList<S_qryRespFSData>* results, int* cancelP, char* msgBuffer)
    : DQrtQueryEri(status, handle, cancelP, nullptr, msgBuffer), m_fsnameSpecP(fsNameSpec), m_fsTypeP(fsType),
      m_resultListP(results) {}

DQrtQueryFilespaceEri::DQrtQueryFilespaceEri(char* fsNameSpec, char* fsType, CLinkedList<S_qryRespFSData>* results)
    : DQrtQueryEri(), m_fsnameSpecP(fsNameSpec), m_fsTypeP(fsType), m_resultListP(results) {}

int DQrtQueryFilespaceEri::PreConditionCheck() {
    // With an own session, queryHandle is 0 until SetupEnvironment has logged on.
    if (queryHandle() == 0 || m_fsnameSpecP == nullptr || m_fsTypeP == nullptr || m_resultListP == nullptr) {
        AGT_TRACE(TR_ERI, "DQrtQueryFilespaceEri: the request is incomplete\n");
        return catalogText(RC_INTERNAL_ERROR);
    }
    return RC_OK;
}

int DQrtQueryFilespaceEri::ProcessRequestDetails() {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryFilespaceEri::ProcessRequestDetails\n");
    S_qryRespFSData response;
    qryFSData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;

    int rc = PreConditionCheck();
    if (rc != RC_OK) return rc;
    uint32_t handle = queryHandle();
    // Example: "/home*" asks the server for "*" and keeps only names matching "/home*" locally;
    // "/data" asks the server for "/data" exactly, and the pattern "*" then lets it pass.
    const bool isPattern = strchr(m_fsnameSpecP, '*') != nullptr;
    query.fsName = isPattern ? kAllNames : m_fsnameSpecP;
    wildcardSpecP = isPattern ? m_fsnameSpecP : kAllNames;
    AGT_TRACE(TR_ERI, "file spaces asked for: %s, pattern %s, type %s\n", query.fsName, wildcardSpecP, m_fsTypeP);

    QrtQueryOutcome outcome = qrtRunQuery(
        m_apiStatusP, handle, QRT_QUERY_FILESPACE, &query, response, QRT_QRYRESPFS_VERSION, nullptr,
        [&](int fetchRc, uint32_t bytesUsed) {
            // Both answers may carry a response; a byte count of 0 means the fetch brought no
            // data.
            if (fetchRc == QRT_RC_MORE_DATA || fetchRc == QRT_RC_FINISHED) {
                // The type must equal m_fsTypeP exactly (strcmp); a failed addTail stops the loop
                // with 102.
                if (bytesUsed != 0 && strcmp(response.fsType, m_fsTypeP) == 0 &&
                    isMatch(response.fsName, wildcardSpecP) == 1 && m_resultListP->addTail(response) != RC_OK) {
                    rc = catalogText(RC_NO_MEMORY);
                    return false;
                }
                return fetchRc == QRT_RC_MORE_DATA;
            }
            // No file space of the name asked for gives 113 with the specification as its insert;
            // any other answer gives the storage text.
            if (fetchRc == QRT_RC_NO_MATCH) rc = catalogText(RC_NO_MATCHING_FS, ShownName(m_fsnameSpecP).text);
            else rc = storageText(fetchRc);
            return false;
        });
    // A begin failure means the loop never ran; an end-query failure replaces any rc the loop set,
    // including 102 or 113.
    if (outcome.beginAnswer != RC_OK) rc = storageText(outcome.beginAnswer);
    else if (outcome.endAnswer != RC_OK) rc = storageText(outcome.endAnswer);
    // Cleared so the member does not keep pointing at the caller's specification after the call.
    wildcardSpecP = nullptr;
    AGT_TRACE(TR_ERI, "Exit DQrtQueryFilespaceEri::ProcessRequestDetails, %u file spaces, rc = %d\n",
              m_resultListP->getCount(), rc);
    return rc;
}
