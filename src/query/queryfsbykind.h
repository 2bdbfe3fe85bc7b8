// Backup queries: the file-space query by kind. Lists the system's file spaces of one mail
// server, or of every mail server for the server name "*": the database file spaces, the log
// file spaces, or both.
#pragma once

#include "agent/linkedlist.h"
#include "storage/queryfs.h"

// Kinds of file space.
constexpr int kFsKindDatabases = 1;  // "/<server>.KYVDBS"
constexpr int kFsKindLogs = 2;       // "/<server>.KYVLOGS"
constexpr int kFsKindAll = 3;        // "/<server>.*"; any other kind builds ".ERROR", which matches nothing

// One file-space name.
struct agtRespFSData {
    char fsName[QRT_MAX_FSNAME_LENGTH + 1];
};
static_assert(sizeof(agtRespFSData) == 1025, "agtRespFSData is 1025 bytes");

// DKyvQueryFilespaceEri: builds the pattern "/" + server + the kind's suffix and the type
// "API:KyvoraData", runs the storage layer's file-space query and copies the names out. Only
// file spaces of exactly that type are returned, in the storage server's order. Runs on the
// caller's thread; created on the stack.
//
// The caller owns the response list and the name list (both may be null) and their elements;
// names are appended to whatever the name list holds.
class DKyvQueryFilespaceEri : public DQrtQueryFilespaceEri {
public:
    // Own session (run through ProcessRequest).
    DKyvQueryFilespaceEri(QrtApiLogonInfo_t* logon, char* server, int kind, CLinkedList<S_qryRespFSData>* responses,
                          CLinkedList<agtRespFSData>* names);
    // The caller's session and cancel integer.
    DKyvQueryFilespaceEri(DQrtApiStatus* status, unsigned int handle, char* server, int kind,
                          CLinkedList<S_qryRespFSData>* responses, CLinkedList<agtRespFSData>* names, int* cancel);
    ~DKyvQueryFilespaceEri();

    // Returns 0; 113 when the storage server has no file space of the pattern (catalog text
    // with the pattern); 419 without a session or a pattern (a server name too long for one);
    // 418 a storage call failed (storage text); 102 when a name could not be copied (catalog
    // text; the other names are copied). A non-zero code always comes with a text.
    int ProcessRequestDetails() override;

    // Copies the file-space name of every response into the name list, in order. 0, or 102
    // when the last copy failed (its text in the message buffer; the copying goes on).
    int filterResponseData();

private:
    void init(const char* server, int kind);

    CLinkedList<agtRespFSData>* m_nameListP;
    char m_pattern[QRT_MAX_FSNAME_LENGTH + 1];
    char m_type[35];
};

// Sort key and comparison of file-space response lists by name (StrCmp order).
char* getQrtRespFSDataFsname(S_qryRespFSData* record);
int compareQrtRespFSDataFsname(S_qryRespFSData* a, S_qryRespFSData* b, const void* unused);
