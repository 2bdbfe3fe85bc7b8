// Backup queries: the file-space query by kind.
#include "query/queryfsbykind.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "formats/objnames.h"

namespace {

// Maps a kind to the suffix placed after "/" and the server name. Any value other than the three
// named kinds gets FSNAME_KEY_ERROR, so a wrong kind still builds a pattern rather than failing
// here.
const char* suffixOfKind(int kind) {
    switch (kind) {
    case kFsKindDatabases: return FSNAME_KEY_DBS;
    case kFsKindLogs: return FSNAME_KEY_LOGS;
    case kFsKindAll: return FSNAME_KEY_ALL;
    default: return FSNAME_KEY_ERROR;
    }
}

}  // namespace

// The base is given no file-space pattern or type; init fills both from the server name and kind
// before any run.
DKyvQueryFilespaceEri::DKyvQueryFilespaceEri(QrtApiLogonInfo_t* logon, char* server, int kind,
                                             CLinkedList<S_qryRespFSData>* responses,
                                             CLinkedList<agtRespFSData>* names)
    : DQrtQueryFilespaceEri(logon, nullptr, nullptr, responses), m_nameListP(names) {
    init(server, kind);
}

DKyvQueryFilespaceEri::DKyvQueryFilespaceEri(DQrtApiStatus* status, unsigned int handle, char* server, int kind,
                                             CLinkedList<S_qryRespFSData>* responses,
                                             CLinkedList<agtRespFSData>* names, int* cancel)
    : DQrtQueryFilespaceEri(status, handle, nullptr, nullptr, responses, cancel, nullptr), m_nameListP(names) {
    init(server, kind);
}

void DKyvQueryFilespaceEri::init(const char* server, int kind) {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryFilespaceEri::DKyvQueryFilespaceEri, server <%s>, kind %d\n",
              server != nullptr ? server : "", kind);
    // If the pattern cannot be built, the pattern pointer stays as the base constructor left it
    // and the catalog text of rc goes to the message buffer, so a later run has no pattern to
    // query.
    int rc = buildFsName(m_pattern, server, suffixOfKind(kind));
    if (rc == RC_OK) m_fsnameSpecP = m_pattern;
    else catalogText(rc);
    // The type is "API:" followed by getFsType(); the storage query returns only file spaces of
    // exactly this type.
    utFormat(m_type, sizeof m_type, "API:%s", getFsType());
    m_fsTypeP = m_type;
    AGT_TRACE(TR_ERI, "Exit DKyvQueryFilespaceEri::DKyvQueryFilespaceEri, pattern <%s>, rc = %d\n", m_pattern, rc);
}

DKyvQueryFilespaceEri::~DKyvQueryFilespaceEri() {
    AGT_TRACE(TR_ERI, "DKyvQueryFilespaceEri::~DKyvQueryFilespaceEri\n");
}

int DKyvQueryFilespaceEri::ProcessRequestDetails() {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryFilespaceEri::ProcessRequestDetails\n");
    // When the caller gave no response list, this local list collects the responses for the run so
    // the name list can still be filled.
    CLinkedList<S_qryRespFSData> ownResponses;
    CLinkedList<S_qryRespFSData>* callerResponses = m_resultListP;
    if (callerResponses == nullptr) m_resultListP = &ownResponses;
    // The base query fills whatever list m_resultListP points to at this moment.
    int rc = DQrtQueryFilespaceEri::ProcessRequestDetails();
    // Names are copied only after a successful query, and only when a name list was given.
    if (rc == RC_OK && m_nameListP != nullptr) rc = filterResponseData();
    // The caller's pointer, possibly null, is put back before the local list goes out of scope, so
    // m_resultListP is never left pointing at it.
    m_resultListP = callerResponses;
    AGT_TRACE(TR_ERI, "Exit DKyvQueryFilespaceEri::ProcessRequestDetails, rc = %d\n", rc);
    return rc;
}

int DKyvQueryFilespaceEri::filterResponseData() {
    AGT_TRACE(TR_ERI, "Enter DKyvQueryFilespaceEri::filterResponseData\n");
    int rc = RC_OK;
    if (m_resultListP != nullptr && m_nameListP != nullptr) {
        for (S_qryRespFSData* response = m_resultListP->getFirst(); response != nullptr;
             response = m_resultListP->getNext(response)) {
            agtRespFSData name;
            utCopy(name.fsName, sizeof name.fsName, response->fsName);
            // rc is overwritten by every copy, so the returned code is that of the last copy; a
            // failed copy sets its text and the loop goes on with the next response.
            rc = m_nameListP->addTail(name);
            if (rc != RC_OK) {
                AGT_TRACE(TR_ERI, "  %s not copied\n", name.fsName);
                catalogText(rc);
            }
        }
    }
    AGT_TRACE(TR_ERI, "Exit DKyvQueryFilespaceEri::filterResponseData, rc = %d\n", rc);
    return rc;
}

// Sort key for response lists: the record's file-space name.
char* getQrtRespFSDataFsname(S_qryRespFSData* record) { return record->fsName; }

// The third argument is not used; the order is that of StrCmp on the names.
int compareQrtRespFSDataFsname(S_qryRespFSData* a, S_qryRespFSData* b, const void*) {
    return StrCmp(a->fsName, b->fsName);
}
