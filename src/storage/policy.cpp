// Storage-server client layer: policy administration tools.
#include "storage/policy.h"

#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "common/mem/pkmem.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "storage/queryeri.h"
#include "storage/queryloop.h"

namespace {

// Prefix written first into every administrative command text that CreatePolicy, UpdatePolicy and
// DeletePolicy prepare.
constexpr const char* kCommandMarker = "*QZM*";
// Compared without regard to case against the server address in the storage client's options by
// vornUtilIsQZMServer.
constexpr const char* kSnapshotManager = "PYRRHIXMANAGER";

// Null and empty text both give null. An empty administrator id or password therefore makes
// canPrepareCommand fail later, rather than leaving an empty copy that would pass the check.
char* copyIfGiven(const char* text) { return (text != nullptr && text[0] != '\0') ? StrDup(text) : nullptr; }

// Frees a block from the agent allocator and nulls the caller's field. agtFree is given the
// address of a local copy, so the field itself is cleared by the line after the call.
void freeText(char** text) {
    void* block = *text;
    agtFree(&block, __FILE__, __LINE__);
    *text = nullptr;
}

}  // namespace

// Status, handle and message buffer are kept by address and stay the caller's. The three texts are
// copied, so the caller may free its own right after construction.
vkrPolicyManager::vkrPolicyManager(DBaseApiStatus* status, uint32_t handle, char* msgBuffer, char* adminId,
                                   char* adminPw, char* adminOptFile)
    : m_QrtApiStatusObjP(status),
      m_qrtHandle(handle),
      m_szMessageBuffer(msgBuffer),
      m_szAdminID(copyIfGiven(adminId)),
      m_szAdminPW(copyIfGiven(adminPw)),
      m_szAdminOptFile(copyIfGiven(adminOptFile)),
      m_szAdminCommand(static_cast<char*>(agtCalloc(__FILE__, __LINE__, kAdminCommandSize, 1))) {
    // Starts empty until QueryAllPolicy has the session's default class copied in by
    // getManagementClassDetails (at most 31 bytes into this 32-byte array).
    m_szDfltMCName[0] = '\0';
}

vkrPolicyManager::~vkrPolicyManager() {
    // The password text is overwritten before its block is freed, so it does not stay readable in
    // released memory.
    if (m_szAdminPW != nullptr) memset(m_szAdminPW, 0, strlen(m_szAdminPW));
    freeText(&m_szAdminID);
    freeText(&m_szAdminPW);
    freeText(&m_szAdminOptFile);
    freeText(&m_szAdminCommand);
}

// The options file is not required. A missing command buffer (failed calloc) fails the check the
// same way as a missing id or password.
bool vkrPolicyManager::canPrepareCommand() const {
    return m_QrtApiStatusObjP != nullptr && m_qrtHandle != 0 && m_szMessageBuffer != nullptr &&
           m_szAdminID != nullptr && m_szAdminPW != nullptr && m_szAdminCommand != nullptr;
}

// Only the domain name from the record is used. The other fields are not part of this command.
int vkrPolicyManager::CreatePolicy(S_vkrSimplePolicy policy) {
    if (!canPrepareCommand()) return RC_NO_MEMORY;
    pkSprintf(kAdminCommandSize, m_szAdminCommand, "%s DEFINE DOMAIN %s ", kCommandMarker, policy.m_szDomainName);
    AGT_TRACE(TR_API, "vkrPolicyManager::CreatePolicy prepared: %s\n", m_szAdminCommand);
    return RC_INTERNAL_ERROR;
}

int vkrPolicyManager::UpdatePolicy(S_vkrSimplePolicy policy) {
    if (!canPrepareCommand()) return RC_NO_MEMORY;
    // The four retention settings are printed as signed integers. pkSprintf is bounded by
    // kAdminCommandSize, so long names are cut at 1500 characters plus the terminator.
    pkSprintf(kAdminCommandSize, m_szAdminCommand,
              "%s UPDATE COPYGROUP %s %s %s %s VEREXISTS=%d VERDELETED=%d RETEXTRA=%d RETONLY=%d ", kCommandMarker,
              policy.m_szDomainName, policy.m_szPolicySetName, policy.m_szMgmtClassName, policy.m_szCGName,
              policy.m_iVerExists, policy.m_iVerDeleted, policy.m_iRetExtra, policy.m_iRetOnly);
    AGT_TRACE(TR_API, "vkrPolicyManager::UpdatePolicy prepared: %s\n", m_szAdminCommand);
    return RC_INTERNAL_ERROR;
}

int vkrPolicyManager::DeletePolicy(S_vkrSimplePolicy policy) {
    if (!canPrepareCommand()) return RC_NO_MEMORY;
    pkSprintf(kAdminCommandSize, m_szAdminCommand, "%s DELETE COPYGROUP %s %s %s %s ", kCommandMarker,
              policy.m_szDomainName, policy.m_szPolicySetName, policy.m_szMgmtClassName, policy.m_szCGName);
    AGT_TRACE(TR_API, "vkrPolicyManager::DeletePolicy prepared: %s\n", m_szAdminCommand);
    return RC_INTERNAL_ERROR;
}

// The administrator id and password are not needed here: the query runs on the session alone.
int vkrPolicyManager::QueryAllPolicy(CLinkedList<S_vkrSimplePolicy>& policies) {
    if (m_QrtApiStatusObjP == nullptr || m_qrtHandle == 0 || m_szMessageBuffer == nullptr) return RC_NO_MEMORY;
    char domainName[kPolicyNameSize];
    char policySetName[kPolicyNameSize];
    CLinkedList<S_qryRespMCDetailData> details;
    // domainName and policySetName are only read after this returns RC_OK, which is when they were
    // filled from the session information.
    int rc = getManagementClassDetails(m_QrtApiStatusObjP, m_qrtHandle, domainName, policySetName, m_szDfltMCName,
                                       details, m_szMessageBuffer);
    if (rc != RC_OK) return rc;
    // Each class becomes one record. The domain and policy set repeat the session's values in
    // every record, and the settings come from the class's backup copy group.
    for (S_qryRespMCDetailData* detail = details.getFirst(); detail != nullptr; detail = details.getNext(detail)) {
        S_vkrSimplePolicy policy;
        // Zeroed first so names shorter than their fields end in zero bytes and the record holds
        // no leftover stack data.
        memset(&policy, 0, sizeof policy);
        utCopy(policy.m_szDomainName, sizeof policy.m_szDomainName, domainName);
        utCopy(policy.m_szPolicySetName, sizeof policy.m_szPolicySetName, policySetName);
        utCopy(policy.m_szMgmtClassName, sizeof policy.m_szMgmtClassName, detail->mcName);
        utCopy(policy.m_szCGName, sizeof policy.m_szCGName, detail->backupDet.cgName);
        policy.m_iVerExists = detail->backupDet.verDataExst;
        policy.m_iVerDeleted = detail->backupDet.verDataDltd;
        policy.m_iRetExtra = detail->backupDet.retXtraVers;
        policy.m_iRetOnly = detail->backupDet.retOnlyVers;
        (void)policies.addTail(policy);  // a node that cannot be allocated is skipped (traced by the list)
    }
    return RC_OK;
}

int getManagementClassDetails(DBaseApiStatus* status, uint32_t handle, char* domainName, char* policySetName,
                              char* defaultMCName, CLinkedList<S_qryRespMCDetailData>& details, char* msgBuffer) {
    AGT_TRACE(TR_API, "Enter getManagementClassDetails\n");
    // Checked before any storage call, so the three name buffers and the list are untouched in
    // this case.
    if (status == nullptr || msgBuffer == nullptr) return RC_INTERNAL_ERROR;
    ApiSessInfo sessInfo;
    memset(&sessInfo, 0, sizeof sessInfo);
    // The library fills the session information according to the layout version set here; the rest
    // of the record stays zero.
    sessInfo.stVersion = QRT_SESSINFO_VERSION;
    int rc = gQrtApiObjP->dqrtQuerySessInfo(status, handle, &sessInfo);
    if (rc != RC_OK) return qrtStorageText(status, handle, rc, msgBuffer);
    utCopy(domainName, kPolicyNameSize, sessInfo.domainName);
    utCopy(policySetName, kPolicyNameSize, sessInfo.policyName);
    utCopy(defaultMCName, kPolicyNameSize, sessInfo.dfltMCName);

    qryMCData query;
    memset(&query, 0, sizeof query);
    query.stVersion = 1;
    // An empty class name asks for every management class. A local array is used because mcName
    // takes a non-const pointer, and it lives until the query has ended.
    char allClasses[] = "";
    query.mcName = allClasses;
    // Requests the detailed answer, which carries the backup copy group fields read below.
    query.mcDetail = 1;
    S_qryRespMCDetailData response;
    // The query is ended also after a failed fetch, so the session stays usable.
    QrtQueryOutcome outcome = qrtRunQuery(
        status, handle, QRT_QUERY_MC, &query, response, QRT_QRYRESPMC_VERSION, nullptr,
        [&](int fetchRc, uint32_t) {
            // Any fetch answer other than "more data" (including "finished") stops the walk. That
            // answer is kept in outcome.lastAnswer and checked after the query.
            if (fetchRc != QRT_RC_MORE_DATA) return false;
            AGT_TRACE(TR_API, "class %s (%s): copy group %s, %u %u %u %u\n", response.mcName, response.mcDesc,
                      response.backupDet.cgName, unsigned(response.backupDet.verDataExst),
                      unsigned(response.backupDet.verDataDltd), unsigned(response.backupDet.retXtraVers),
                      unsigned(response.backupDet.retOnlyVers));
            (void)details.addTail(response);
            return true;
        });
    // A query that could not begin returns at once; nothing was appended.
    if (outcome.beginAnswer != RC_OK) return qrtStorageText(status, handle, outcome.beginAnswer, msgBuffer);
    rc = RC_OK;
    // The fetch answer decides first. The end answer only sets the result when everything before
    // it succeeded, so msgBuffer holds the text of the earliest failure.
    if (outcome.lastAnswer != QRT_RC_FINISHED) rc = qrtStorageText(status, handle, outcome.lastAnswer, msgBuffer);
    if (outcome.endAnswer != RC_OK && rc == RC_OK) rc = qrtStorageText(status, handle, outcome.endAnswer, msgBuffer);
    AGT_TRACE(TR_API, "Exit getManagementClassDetails: domain %s, policy set %s, default class %s, %u classes, rc = %d\n",
              domainName, policySetName, defaultMCName, details.getCount(), rc);
    return rc;
}

bool vornUtilIsQZMServer(char* nodeName, char* password, char* optFile, char** argv) {
    AGT_TRACE(TR_API, "Enter vornUtilIsQZMServer\n");
    // nothrow: a failed allocation gives false instead of an exception. The object, and with it
    // the library handle, is deleted before returning on every path after this check.
    DQrtApiDL* api = new (std::nothrow) DQrtApiDL(nodeName, password, optFile, nullptr);
    if (api == nullptr) return false;
    DQrtApiStatus status;
    // Lives on this stack frame. It is installed as the process-wide set-up data only between Init
    // and the restore below, and Init reads the argument vector from it.
    QrtApiSetupInfo_t setupInfo = {optFile, argv};
    // The set-up data pointer is process-wide: the caller's is put back before returning, so
    // it never points at this function's record afterwards.
    QrtApiSetupInfo_t* previousSetup = DQrtApi::GetSetupData();
    bool isSnapshotManager = false;
    qrtApiVersionEx version;
    memset(&version, 0, sizeof version);
    // Each step runs only when the one before it succeeded: load the library, check its level,
    // then set up the environment.
    int rc = api->Setup();
    if (rc == RC_OK) rc = api->checkCompatibility(&status, &version);
    if (rc == RC_OK) {
        api->SetSetupData(&setupInfo);
        // Init returns success without setting up again when another caller already did; Term
        // below then ends that shared environment.
        rc = api->Init(&status, nullptr);
    }
    if (rc == RC_OK) {
        optStruct options;
        memset(&options, 0, sizeof options);
        if (api->dqrtQueryCliOptions(&status, &options) == RC_OK)
            isSnapshotManager = StriCmp(options.serverAddress, kSnapshotManager) == 0;
        int termRc = api->Term(&status);
        // The library is unloaded only after its environment ended cleanly. When Term fails it
        // stays loaded and only the trace records the code.
        if (termRc == RC_OK) api->Cleanup();
        else AGT_TRACE(TR_API, "vornUtilIsQZMServer: Term failed, rc = %d\n", termRc);
    }
    api->SetSetupData(previousSetup);
    delete api;
    AGT_TRACE(TR_API, "Exit vornUtilIsQZMServer: %d\n", int(isSnapshotManager));
    return isSnapshotManager;
}
