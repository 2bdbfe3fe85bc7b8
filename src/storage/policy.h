// Storage-server client layer: policy administration tools: the management classes of the
// session's policy domain as simple policy records, the administrative command texts that
// would create, change or delete them, and the test whether the storage client's options name
// the snapshot manager as server.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "storage/qrtapi.h"

constexpr size_t kPolicyNameSize = 31;
constexpr size_t kAdminCommandSize = 1501;

// One simple policy: domain, policy set, management class, copy group and its four settings.
struct S_vkrSimplePolicy {
    char m_szDomainName[kPolicyNameSize];
    char m_szPolicySetName[kPolicyNameSize];
    char m_szMgmtClassName[kPolicyNameSize];
    char m_szCGName[kPolicyNameSize];
    int32_t m_iVerExists;
    int32_t m_iVerDeleted;
    int32_t m_iRetExtra;
    int32_t m_iRetOnly;
};
static_assert(sizeof(S_vkrSimplePolicy) == 140, "S_vkrSimplePolicy is 140 bytes");

// vkrPolicyManager: works on the caller's session, status and message buffer (not owned).
// Not thread-safe.
class vkrPolicyManager {
public:
    // Keeps the first three; copies the administrator id, password and options file when
    // they are given and not empty; allocates the zeroed command buffer.
    vkrPolicyManager(DBaseApiStatus* status, uint32_t handle, char* msgBuffer, char* adminId, char* adminPw,
                     char* adminOptFile);
    ~vkrPolicyManager();
    vkrPolicyManager(const vkrPolicyManager&) = delete;
    vkrPolicyManager& operator=(const vkrPolicyManager&) = delete;

    // Prepare the administrative command in the command buffer; nothing is sent to the
    // server. Return 419 once the command stands in the buffer; 102 when the status, the
    // session, the message buffer, the administrator id or password (or the command buffer)
    // is missing, and the buffer is left untouched.
    int CreatePolicy(S_vkrSimplePolicy policy);
    int UpdatePolicy(S_vkrSimplePolicy policy);
    int DeletePolicy(S_vkrSimplePolicy policy);
    // Appends one record per management class of the session's policy domain. Returns 0; 102
    // without status, session or message buffer; 418/419 from getManagementClassDetails
    // (nothing appended then).
    int QueryAllPolicy(CLinkedList<S_vkrSimplePolicy>& policies);

    const char* GetAdminCommand() const { return m_szAdminCommand; }
    const char* GetDefaultMgmtClass() const { return m_szDfltMCName; }

    char m_szDfltMCName[32];
    DBaseApiStatus* m_QrtApiStatusObjP;
    uint32_t m_qrtHandle;
    char* m_szMessageBuffer;
    char* m_szAdminID;
    char* m_szAdminPW;
    char* m_szAdminOptFile;
    char* m_szAdminCommand;

private:
    bool canPrepareCommand() const;
};

// Copies the session's domain, policy set and default class into the three buffers (at least
// 31 bytes each) and appends the details of every management class. Returns 0; 419 without a
// status or message buffer; 418 with the storage text in msgBuffer when a storage call failed
// (the query is ended all the same; classes appended before stay in the list).
int getManagementClassDetails(DBaseApiStatus* status, uint32_t handle, char* domainName, char* policySetName,
                              char* defaultMCName, CLinkedList<S_qryRespMCDetailData>& details, char* msgBuffer);

// True when the storage client's options (loaded through a private wrapper with the given
// node, password, options file and argument vector) name "PYRRHIXMANAGER" (any case) as the
// server address; false otherwise and on every failure. Uses and then ends the process-wide
// library environment (Term, then Cleanup when Term succeeded).
bool vornUtilIsQZMServer(char* nodeName, char* password, char* optFile, char** argv);
