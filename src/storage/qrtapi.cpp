// Storage-server client layer: loading of the storage client library, its environment
// set-up and tear-down, the version check, and one traced and timed wrapper per entry point.
#include "storage/qrtapi.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstring>
#include <type_traits>

#include "agent/agenttrace.h"
#include "agent/runtimelibrary.h"
#include "agent/unboundentry.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/secretbuffer.h"
#include "common/unx/psenv.h"

// Process-wide API object that the storage tools (getManagementClassDetails among them) call
// through. It is null until some other code assigns it.
DQrtApiDL* gQrtApiObjP = nullptr;

namespace {

// Target of an entry point that was never loaded or has been cleared: traces and answers 104
// ("not found") instead of calling anything.
struct NotLoadedCall {
    // Together with result, this is the behaviour UnboundEntry gives to an entry point that has no
    // loaded target.
    static void report() { AGT_TRACE(TR_API, "Vorn function not loaded\n"); }
    template <typename R>
    static R result() {
        // The same code is cast to each entry point's return type, so every non-void stub answers
        // 104.
        return static_cast<R>(RC_NOT_FOUND);
    }
};
template <typename Fn>
using NotLoaded = UnboundEntry<Fn, NotLoadedCall>;

// Opened by DQrtApiDL::Setup; the library's path is left to the dynamic loader's search rules.
constexpr const char* kLibraryName = "libApiKV.so";
constexpr const char* kApiName = "VKR";
// The entry points' names, in the order of the list.
constexpr const char* kEntryNames[] = {QRT_FOR_EACH_ENTRY_POINT(AGT_ENTRY_NAME)};
// Fails the build when the name list and the entry-point list differ in length. Setup relies on
// both having the same order, since resolved pointers are stored by position.
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == QRT_ENTRY_POINT_COUNT, "entry-point count");

// Removes one closing slash.
void dropClosingSlash(char* path) {
    // Only one closing slash goes: "/opt/api//" becomes "/opt/api/". The length check keeps an
    // empty path unchanged.
    size_t length = strlen(path);
    if (length > 0 && path[length - 1] == '/') path[length - 1] = '\0';
}

}  // namespace

// Every slot starts at its not-loaded stub, so a wrapper called before Setup traces and returns
// 104 instead of jumping to a null address.
QrtEntryPointTable DQrtApi::m_entryPoints = {
#define QRT_NOT_LOADED(name) NotLoaded<name##_t>::stub,
    QRT_FOR_EACH_ENTRY_POINT(QRT_NOT_LOADED)
#undef QRT_NOT_LOADED
};

// Static, like the two fields below: the set-up data, the "environment set up" flag and the
// library handle are shared by every DQrtApi object in the process.
QrtApiSetupInfo_t* DQrtApi::m_QrtApiSetupInfoP = nullptr;
int32_t DQrtApi::m_bqrtSetUpDone = 0;
void* DQrtApiDL::m_hVornDll = nullptr;

// ---------------------------------------------------------------- construction

DQrtApi::DQrtApi() : DQrtApi(nullptr, nullptr, nullptr, nullptr, nullptr) {}

// Delegates with no log directory; Init then asks for the default log directory instead.
DQrtApi::DQrtApi(const char* nodeName, const char* password, const char* optFile, QrtPwCallback_t pwCallback)
    : DQrtApi(nullptr, nodeName, password, optFile, pwCallback) {}

DQrtApi::DQrtApi(const char* logDir, const char* nodeName, const char* password, const char* optFile,
                 QrtPwCallback_t pwCallback)
    : DBaseApi(kApiName), m_pwCallback(pwCallback) {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApi::DQrtApi");
    // Each text is copied with a bound into the object's own array, so the caller's strings need
    // not outlive the object.
    utCopy(m_optFile, sizeof m_optFile, optFile);
    utCopy(m_nodeName, sizeof m_nodeName, nodeName);
    utCopy(m_password, sizeof m_password, password);
    utCopy(m_logDir, sizeof m_logDir, logDir);
}

DQrtApi::~DQrtApi() {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApi::~DQrtApi");
    // The stored password is wiped before the object's memory is released.
    utWipe(m_password, sizeof m_password);
}

DQrtApiDL::DQrtApiDL() : DQrtApi() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApiDL::DQrtApiDL"); }

DQrtApiDL::DQrtApiDL(const char* nodeName, const char* password, const char* optFile, QrtPwCallback_t pwCallback)
    : DQrtApi(nodeName, password, optFile, pwCallback) {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApiDL::DQrtApiDL");
}

DQrtApiDL::DQrtApiDL(const char* logDir, const char* nodeName, const char* password, const char* optFile,
                     QrtPwCallback_t pwCallback)
    : DQrtApi(logDir, nodeName, password, optFile, pwCallback) {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApiDL::DQrtApiDL");
}

DQrtApiDL::~DQrtApiDL() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApiDL::~DQrtApiDL"); }

// Answers every password prompt with an empty text and 0, writing nothing when there is no answer
// buffer or its size is 0.
int defaultPWCallback(short, int, char*, char*, char* answer, unsigned answerSize, char*) {
    if (answer != nullptr && answerSize > 0) answer[0] = '\0';
    return 0;
}

// ---------------------------------------------------------------- loading

int DQrtApiDL::Setup() {
    AGT_TRACE_SCOPE(scope, TR_API, "DQrtApiDL::Setup");
    // Callbacks given to agtLoadLibrary: trace a failed open, trace each name it cannot resolve,
    // unload through Cleanup and store the resolved pointers.
    struct Hooks : AgtLoadHooks {
        DQrtApiDL* api;
        void openFailed(const char* loaderText) {
            AGT_TRACE(TR_API, "ERROR: could not load the VKR API.\nerrno = %d, dlerror() returned %s\n", errno,
                      loaderText != nullptr ? loaderText : getNullString(loaderText));
        }
        void missing(const char* name) { AGT_TRACE(TR_API, "ERROR: the VKR API entry point %s was not found\n", name); }
        void unload() { api->Cleanup(); }
        void store(void* const* resolved) {
            size_t storeIdx = 0;
// resolved[] holds one pointer per name of kEntryNames, in that order. Expanding the same list
// here keeps each pointer matched to its slot.
#define QRT_STORE(name) m_entryPoints.m_fn##name##P = reinterpret_cast<name##_t>(resolved[storeIdx++]);
            QRT_FOR_EACH_ENTRY_POINT(QRT_STORE)
#undef QRT_STORE
        }
    } hooks;
    hooks.api = this;
    // RTLD_NOW asks the loader to bind all of the library's symbols when it is opened. The handle
    // is kept in the static m_hVornDll.
    return scope.result(agtLoadLibrary(m_hVornDll, kLibraryName, RTLD_NOW, kEntryNames, RC_NOT_FOUND, hooks));
}

int DQrtApiDL::Cleanup() {
    AGT_TRACE_SCOPE(scope, TR_API, "DQrtApiDL::Cleanup");
    // The lambda only traces when no library is loaded. ClearPointers is passed so the entry-point
    // table can be reset together with the unload.
    return scope.result(agtUnloadLibrary(
        m_hVornDll, [] { AGT_TRACE(TR_API, "VKR API is not loaded\n"); }, ClearPointers));
}

void DQrtApi::ClearPointers() {
    AGT_TRACE_SCOPE(scope, TR_API, "DQrtApi::ClearPointers");
    // The value-initialized table replaces every loaded pointer. callEntry substitutes the
    // not-loaded stub for any slot that is null.
    m_entryPoints = QrtEntryPointTable{};
}

// ---------------------------------------------------------------- environment

bool DQrtApiDL::IsLoaded() { return m_hVornDll != nullptr; }

// Returns the process-wide pointer, which vornUtilIsQZMServer saves and later puts back.
QrtApiSetupInfo_t* DQrtApi::GetSetupData() { return m_QrtApiSetupInfoP; }

void DQrtApi::SetSetupData(QrtApiSetupInfo_t* setupInfo) {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApi::SetSetupData");
    m_QrtApiSetupInfoP = setupInfo;
}

int DQrtApi::Init(DBaseApiStatus* status, RC_TYPE* rcType) {
    AGT_TRACE(TR_API, "Enter %s\n", "DQrtApi::Init");
    // The flag is process-wide: a second object calling Init gets RC_OK without a new set-up, and
    // only Term clears the flag.
    if (m_bqrtSetUpDone == 1) {
        AGT_TRACE(TR_API, "Exit %s, environment already set up\n", "DQrtApi::Init");
        return RC_OK;
    }
    RC_TYPE localType = 0;
    // Callers that do not want the failure kind may pass null; the kind then goes to a local that
    // is discarded.
    if (rcType == nullptr) rcType = &localType;

    S_envSetUp env;
    // Zeroed so that every path buffer stays terminated. Each look-up below is given one byte less
    // than its buffer for that reason.
    memset(&env, 0, sizeof env);
    env.stVersion = QRT_ENVSETUP_VERSION;
    int rc = psGetVORNAPIDir(env.dsmiDir, sizeof env.dsmiDir - 1);
    if (rc == RC_OK) {
        // A log directory given to the constructor replaces the look-up; an empty one means look
        // it up.
        if (m_logDir[0] != '\0') utCopy(env.dsmiLog, sizeof env.dsmiLog, m_logDir);
        else rc = psGetVORNAPILog(env.dsmiLog, sizeof env.dsmiLog - 1);
    }
    if (rc != RC_OK) {
        *rcType = RC_TYPE_AGENT;
        AGT_TRACE(TR_API, "Exit %s, directory look-up failed, rc = %d\n", "DQrtApi::Init", rc);
        return rc;
    }
    // A missing options file is left for the library to report.
    if (m_optFile[0] != '\0') utCopy(env.dsmiConfig, sizeof env.dsmiConfig, m_optFile);
    else (void)psGetVORNAPIConfig(env.dsmiConfig, sizeof env.dsmiConfig - 1);
    // A trailing slash is removed from the directory and log paths; the options file path is left
    // as it is.
    dropClosingSlash(env.dsmiDir);
    dropClosingSlash(env.dsmiLog);
    // Without set-up data the library gets no argument vector.
    env.argv = m_QrtApiSetupInfoP != nullptr ? m_QrtApiSetupInfoP->argvP : nullptr;
    env.setUpFlag = 1;

    rc = dqrtSetUp(status, 1, &env);
    if (rc != RC_OK) {
        *rcType = RC_TYPE_LIBRARY;
    } else {
        // Set only on success, so a failed set-up can be retried by the next Init.
        m_bqrtSetUpDone = 1;
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DQrtApi::Init", rc);
    return rc;
}

int DQrtApi::Term(DBaseApiStatus* status) {
    AGT_TRACE_SCOPE(scope, TR_API, "DQrtApi::Term");
    int rc = RC_OK;
    // Without a set-up there is nothing to end, and the answer is RC_OK.
    if (m_bqrtSetUpDone) {
        rc = dqrtCleanUp(status, 1);
        // Cleared whatever dqrtCleanUp answered, so the next Init always sets up anew.
        m_bqrtSetUpDone = 0;
    }
    return scope.result(rc);
}

int DQrtApi::checkCompatibility(DBaseApiStatus* status, qrtApiVersionEx* version) {
    AGT_TRACE(TR_API, "Enter %s\n", "DQrtApi::checkCompatibility");
    // Reset before the query, so an entry point that is not loaded (a void stub) leaves zeros
    // behind.
    version->stVersion = 0;
    version->version = 0;
    version->release = 0;
    dqrtQueryApiVersionEx(status, version);
    // The level is version*10000 + release*1000 + level*100, and subLevel does not count. For
    // example, 8.1.2 gives 80000 + 1000 + 200 = 81200, which is then compared with
    // kQrtMinLibraryLevel.
    int level = version->version * 10000 + version->release * 1000 + version->level * 100;
    int rc = level < kQrtMinLibraryLevel ? RC_LIBRARY_TOO_OLD : RC_OK;
    AGT_TRACE(TR_API, "Exit %s, library %u.%u.%u.%u, rc = %d\n", "DQrtApi::checkCompatibility",
              unsigned(version->version), unsigned(version->release), unsigned(version->level),
              unsigned(version->subLevel), rc);
    return rc;
}

const char* DQrtApi::getVkrOptFile() const {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApi::getVkrOptFile");
    return m_optFile;
}

const char* DQrtApi::getVkrNode() const {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DQrtApi::getVkrNode");
    return m_nodeName;
}

int DQrtApi::registerFilespace(DBaseApiStatus* status, uint32_t handle, S_regFSData* fsData) {
    AGT_TRACE_SCOPE(scope, TR_API, "DQrtApi::registerFilespace");
    int rc = dqrtRegisterFS(status, handle, fsData);
    // A file space that is already registered counts as success, so registering again is harmless.
    if (rc == QRT_RC_FS_ALREADY_REGISTERED) rc = RC_OK;
    return scope.result(rc);
}

// ---------------------------------------------------------------- the wrappers

template <typename Fn, typename... Args>
int DQrtApi::callEntry(DBaseApiStatus* status, const char* name, Fn fn, Args... args) {
    // The name is the wrapper's own, used for the trace and for EndApiCall.
    AGT_TRACE(TR_API, "Enter %s\n", name);
    // A slot cleared to null falls back to the stub, so calling before loading or after unloading
    // gives 104 instead of a crash.
    if (fn == nullptr) fn = NotLoaded<Fn>::stub;
    // StartApiCall and EndApiCall bracket the library call on the given status object. EndApiCall
    // also receives the name.
    StartApiCall(status);
    // Entry points without a return value are reported as RC_OK once they return.
    if constexpr (std::is_void_v<std::invoke_result_t<Fn, Args...>>) {
        fn(args...);
        EndApiCall(status, name);
        AGT_TRACE(TR_API, "Exit %s\n", name);
        return RC_OK;
    } else {
        int rc = fn(args...);
        EndApiCall(status, name);
        AGT_TRACE(TR_API, "Exit %s, rc = %d\n", name, rc);
        return rc;
    }
}

int DQrtApi::dqrtBeginGetData(DBaseApiStatus* status, uint32_t handle, int mountWait, qrtGetType getType,
                              qrtGetList* list) {
    return callEntry(status, "DQrtApi::dqrtBeginGetData", m_entryPoints.m_fnqrtBeginGetDataP, handle, mountWait, getType, list);
}

int DQrtApi::dqrtBeginQuery(DBaseApiStatus* status, uint32_t handle, qrtQueryType queryType, void* queryBuffer) {
    return callEntry(status, "DQrtApi::dqrtBeginQuery", m_entryPoints.m_fnqrtBeginQueryP, handle, queryType, queryBuffer);
}

int DQrtApi::dqrtBeginTxn(DBaseApiStatus* status, uint32_t handle) {
    return callEntry(status, "DQrtApi::dqrtBeginTxn", m_entryPoints.m_fnqrtBeginTxnP, handle);
}

int DQrtApi::dqrtBindMC(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* objName, qrtSendType sendType,
                        mcBindKey* key) {
    return callEntry(status, "DQrtApi::dqrtBindMC", m_entryPoints.m_fnqrtBindMCP, handle, objName, sendType, key);
}

int DQrtApi::dqrtChangePW(DBaseApiStatus* status, uint32_t handle, char* oldPassword, char* newPassword) {
    return callEntry(status, "DQrtApi::dqrtChangePW", m_entryPoints.m_fnqrtChangePWP, handle, oldPassword, newPassword);
}

int DQrtApi::dqrtCleanUp(DBaseApiStatus* status, int mode) {
    return callEntry(status, "DQrtApi::dqrtCleanUp", m_entryPoints.m_fnqrtCleanUpP, mode);
}

void DQrtApi::dqrtCreateDesKeyEx(DBaseApiStatus* status, unsigned int* keyHandle, char* keyText) {
    (void)callEntry(status, "DQrtApi::dqrtCreateDesKeyEx", m_entryPoints.m_fnqrtCreateDesKeyExP, keyHandle, keyText);
}

void DQrtApi::dqrtDecryptEx(DBaseApiStatus* status, unsigned int* keyHandle, char* input, char* output) {
    (void)callEntry(status, "DQrtApi::dqrtDecryptEx", m_entryPoints.m_fnqrtDecryptExP, keyHandle, input, output);
}

int DQrtApi::dqrtDeleteAccess(DBaseApiStatus* status, uint32_t handle, uint32_t ruleNumber) {
    return callEntry(status, "DQrtApi::dqrtDeleteAccess", m_entryPoints.m_fnqrtDeleteAccessP, handle, ruleNumber);
}

int DQrtApi::dqrtDeleteFS(DBaseApiStatus* status, uint32_t handle, char* fsName, unsigned char repository) {
    return callEntry(status, "DQrtApi::dqrtDeleteFS", m_entryPoints.m_fnqrtDeleteFSP, handle, fsName, repository);
}

int DQrtApi::dqrtDeleteObj(DBaseApiStatus* status, uint32_t handle, qrtDelType delType, qrtDelInfo delInfo) {
    return callEntry(status, "DQrtApi::dqrtDeleteObj", m_entryPoints.m_fnqrtDeleteObjP, handle, delType, delInfo);
}

void DQrtApi::dqrtEncryptEx(DBaseApiStatus* status, unsigned int* keyHandle, char* input, char* output) {
    (void)callEntry(status, "DQrtApi::dqrtEncryptEx", m_entryPoints.m_fnqrtEncryptExP, keyHandle, input, output);
}

int DQrtApi::dqrtEndGetData(DBaseApiStatus* status, uint32_t handle) {
    return callEntry(status, "DQrtApi::dqrtEndGetData", m_entryPoints.m_fnqrtEndGetDataP, handle);
}

int DQrtApi::dqrtEndGetObj(DBaseApiStatus* status, uint32_t handle) {
    return callEntry(status, "DQrtApi::dqrtEndGetObj", m_entryPoints.m_fnqrtEndGetObjP, handle);
}

int DQrtApi::dqrtEndQuery(DBaseApiStatus* status, uint32_t handle) {
    return callEntry(status, "DQrtApi::dqrtEndQuery", m_entryPoints.m_fnqrtEndQueryP, handle);
}

int DQrtApi::dqrtEndSendObj(DBaseApiStatus* status, uint32_t handle) {
    return callEntry(status, "DQrtApi::dqrtEndSendObj", m_entryPoints.m_fnqrtEndSendObjP, handle);
}

int DQrtApi::dqrtEndSendObjEx(DBaseApiStatus* status, uint32_t handle, dsStruct64_t* totalBytesSent,
                              dsStruct64_t* totalCompressSize, dsStruct64_t* totalLFBytesSent, int* objCompressed,
                              unsigned char* encryptionType) {
    // Zeroed in and out records with their layout versions. Only the session handle travels in,
    // and the results come back in out.
    qrtEndSendObjExIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = 1;
    in.dsmHandle = handle;
    qrtEndSendObjExOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = 2;
    int rc = callEntry(status, "DQrtApi::dqrtEndSendObjEx", m_entryPoints.m_fnqrtEndSendObjExP, &in, &out);
    // Each result is copied only to outputs the caller supplied. When the entry point is not
    // loaded, out stays zero and these copies are zero.
    if (totalBytesSent) *totalBytesSent = out.totalBytesSent;
    if (totalCompressSize) *totalCompressSize = out.totalCompressSize;
    if (totalLFBytesSent) *totalLFBytesSent = out.totalLFBytesSent;
    if (objCompressed) *objCompressed = static_cast<int>(out.objCompressed);
    if (encryptionType) *encryptionType = out.encryptionType;
    return rc;
}

int DQrtApi::dqrtEndTxn(DBaseApiStatus* status, uint32_t handle, unsigned char vote, unsigned short* reason) {
    return callEntry(status, "DQrtApi::dqrtEndTxn", m_entryPoints.m_fnqrtEndTxnP, handle, vote, reason);
}

int DQrtApi::dqrtEndTxnEx(DBaseApiStatus* status, uint32_t handle, unsigned char vote, unsigned short* reason,
                          dsStruct64_t* groupLeaderId) {
    // The vote goes in through the in record. The reason and group leader id come back in out and
    // are copied to whichever of the two pointers is non-null.
    qrtEndTxnExIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = 1;
    in.dsmHandle = handle;
    in.vote = vote;
    qrtEndTxnExOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = 1;
    int rc = callEntry(status, "DQrtApi::dqrtEndTxnEx", m_entryPoints.m_fnqrtEndTxnExP, &in, &out);
    if (reason) *reason = out.reason;
    if (groupLeaderId) *groupLeaderId = out.groupLeaderObjId;
    return rc;
}

int DQrtApi::dqrtGetData(DBaseApiStatus* status, uint32_t handle, DataBlk* block) {
    return callEntry(status, "DQrtApi::dqrtGetData", m_entryPoints.m_fnqrtGetDataP, handle, block);
}

int DQrtApi::dqrtGetNextQObj(DBaseApiStatus* status, uint32_t handle, DataBlk* block) {
    return callEntry(status, "DQrtApi::dqrtGetNextQObj", m_entryPoints.m_fnqrtGetNextQObjP, handle, block);
}

int DQrtApi::dqrtGetObj(DBaseApiStatus* status, uint32_t handle, dsStruct64_t* objId, DataBlk* block) {
    return callEntry(status, "DQrtApi::dqrtGetObj", m_entryPoints.m_fnqrtGetObjP, handle, objId, block);
}

int DQrtApi::dqrtGroupHandler(DBaseApiStatus* status, qrtGroupHandlerIn_t* in, qrtGroupHandlerOut_t* out) {
    return callEntry(status, "DQrtApi::dqrtGroupHandler", m_entryPoints.m_fnqrtGroupHandlerP, in, out);
}

int DQrtApi::dqrtInit(DBaseApiStatus* status, uint32_t* handle, qrtApiVersion* apiVersion, char* clientNode,
                      char* clientOwner, char* clientPassword, char* applicationType, char* configFile,
                      char* options) {
    // An empty password is passed as null rather than as an empty string.
    if (clientPassword != nullptr && clientPassword[0] == '\0') clientPassword = nullptr;
    return callEntry(status, "DQrtApi::dqrtInit", m_entryPoints.m_fnqrtInitP, handle, apiVersion, clientNode, clientOwner,
                     clientPassword, applicationType, configFile, options);
}

int DQrtApi::dqrtInitEx(DBaseApiStatus* status, uint32_t* handle, qrtInitExIn_t* in, qrtInitExOut_t* out) {
    return callEntry(status, "DQrtApi::dqrtInitEx", m_entryPoints.m_fnqrtInitExP, handle, in, out);
}

int DQrtApi::dqrtLogEventEx(DBaseApiStatus* status, uint32_t handle, qrtLogExIn_t* in, qrtLogExOut_t* out) {
    return callEntry(status, "DQrtApi::dqrtLogEventEx", m_entryPoints.m_fnqrtLogEventExP, handle, in, out);
}

int DQrtApi::dqrtQueryAccess(DBaseApiStatus* status, uint32_t handle, qryRespAccessData** rules, uint16_t* count) {
    return callEntry(status, "DQrtApi::dqrtQueryAccess", m_entryPoints.m_fnqrtQueryAccessP, handle, rules, count);
}

void DQrtApi::dqrtQueryApiVersion(DBaseApiStatus* status, qrtApiVersion* version) {
    (void)callEntry(status, "DQrtApi::dqrtQueryApiVersion", m_entryPoints.m_fnqrtQueryApiVersionP, version);
}

void DQrtApi::dqrtQueryApiVersionEx(DBaseApiStatus* status, qrtApiVersionEx* version) {
    (void)callEntry(status, "DQrtApi::dqrtQueryApiVersionEx", m_entryPoints.m_fnqrtQueryApiVersionExP, version);
}

int DQrtApi::dqrtQueryCliOptions(DBaseApiStatus* status, optStruct* options) {
    return callEntry(status, "DQrtApi::dqrtQueryCliOptions", m_entryPoints.m_fnqrtQueryCliOptionsP, options);
}

int DQrtApi::dqrtQuerySessInfo(DBaseApiStatus* status, uint32_t handle, ApiSessInfo* info) {
    return callEntry(status, "DQrtApi::dqrtQuerySessInfo", m_entryPoints.m_fnqrtQuerySessInfoP, handle, info);
}

int DQrtApi::dqrtQuerySessOptions(DBaseApiStatus* status, uint32_t handle, optStruct* options) {
    return callEntry(status, "DQrtApi::dqrtQuerySessOptions", m_entryPoints.m_fnqrtQuerySessOptionsP, handle, options);
}

int DQrtApi::dqrtRegisterFS(DBaseApiStatus* status, uint32_t handle, S_regFSData* fsData) {
    return callEntry(status, "DQrtApi::dqrtRegisterFS", m_entryPoints.m_fnqrtRegisterFSP, handle, fsData);
}

int DQrtApi::dqrtRenameObj(DBaseApiStatus* status, qrtRenameIn_t* in, qrtRenameOut_t* out) {
    return callEntry(status, "DQrtApi::dqrtRenameObj", m_entryPoints.m_fnqrtRenameObjP, in, out);
}

int DQrtApi::dqrtRCMsg(DBaseApiStatus* status, uint32_t handle, short code, char* message) {
    // The message code is passed to the library as a 16-bit signed value.
    return callEntry(status, "DQrtApi::dqrtRCMsg", m_entryPoints.m_fnqrtRCMsgP, handle, static_cast<int16_t>(code), message);
}

int DQrtApi::dqrtRCMsgEx(DBaseApiStatus* status, qrtRCMsgIn_t* in, qrtRCMsgOut_t* out) {
    return callEntry(status, "DQrtApi::dqrtRCMsgEx", m_entryPoints.m_fnqrtRCMsgExP, in, out);
}

int DQrtApi::dqrtSetAccess(DBaseApiStatus* status, uint32_t handle, qrtAccessType accessType, S_qrtObjName* objName,
                           char* node, char* owner) {
    return callEntry(status, "DQrtApi::dqrtSetAccess", m_entryPoints.m_fnqrtSetAccessP, handle, accessType, objName, node, owner);
}

int DQrtApi::dqrtSendData(DBaseApiStatus* status, uint32_t handle, DataBlk* block) {
    return callEntry(status, "DQrtApi::dqrtSendData", m_entryPoints.m_fnqrtSendDataP, handle, block);
}

int DQrtApi::dqrtSendObj(DBaseApiStatus* status, uint32_t handle, qrtSendType sendType, void* sendBuff,
                         S_qrtObjName* objName, ObjAttr* attr, DataBlk* block) {
    return callEntry(status, "DQrtApi::dqrtSendObj", m_entryPoints.m_fnqrtSendObjP, handle, sendType, sendBuff, objName, attr,
                     block);
}

int DQrtApi::dqrtSetUp(DBaseApiStatus* status, int mode, S_envSetUp* env) {
    return callEntry(status, "DQrtApi::dqrtSetUp", m_entryPoints.m_fnqrtSetUpP, mode, env);
}

int DQrtApi::dqrtTerminate(DBaseApiStatus* status, uint32_t handle) {
    // A zero handle means there is no session, so nothing is called and RC_OK is returned without
    // a trace.
    if (handle == 0) return RC_OK;
    return callEntry(status, "DQrtApi::dqrtTerminate", m_entryPoints.m_fnqrtTerminateP, handle);
}

int DQrtApi::dqrtUpdateFS(DBaseApiStatus* status, uint32_t handle, char* fsName, S_qrtFSUpd* update,
                          uint32_t action) {
    return callEntry(status, "DQrtApi::dqrtUpdateFS", m_entryPoints.m_fnqrtUpdateFSP, handle, fsName, update, action);
}

int DQrtApi::dqrtUpdateObj(DBaseApiStatus* status, uint32_t handle, qrtSendType sendType, void* sendBuff,
                           S_qrtObjName* objName, ObjAttr* attr, uint32_t action) {
    return callEntry(status, "DQrtApi::dqrtUpdateObj", m_entryPoints.m_fnqrtUpdateObjP, handle, sendType, sendBuff, objName, attr,
                     action);
}
