// Storage-server client layer: the wrapper of the storage client library libApiKV, loaded at
// run time. One DQrtApiDL object (gQrtApiObjP) serves the whole process: it loads the library,
// resolves its 43 entry points, sets up and ends the library's environment, offers one traced
// and timed wrapper per entry point, starts and ends sessions (Logon, Logoff), turns library
// codes into texts, and handles backup groups.
#pragma once

#include <cstdint>

#include "agent/baseapi.h"
#include "agent/processobjects.h"
#include "apikv.h"

// QRT_FOR_EACH_ENTRY_POINT (apikv.h) lists every entry point in the order Setup resolves them.

// The entry points' pointers: one member per entry point of that list, in its order, each
// named after its entry point (m_fnqrtBeginGetDataP for qrtBeginGetData, ...).
struct QrtEntryPointTable {
#define QRT_TABLE_MEMBER(name) name##_t m_fn##name##P;
    QRT_FOR_EACH_ENTRY_POINT(QRT_TABLE_MEMBER)
#undef QRT_TABLE_MEMBER
};
static_assert(sizeof(QrtEntryPointTable) == QRT_ENTRY_POINT_COUNT * sizeof(void*), "one pointer per entry point");

// Sizes of the texts this layer keeps.
constexpr int kQrtPathSize = QRT_PATH_SIZE;            // options file, log directory
constexpr int kQrtNameSize = QRT_MAX_NODE_LENGTH + 1;  // node name, password (64 characters)
constexpr int kQrtMsgBufferSize = 4862;                // message texts of this layer
// Lowest library level accepted: version 5, release 5, level 0 (as version*10000 +
// release*1000 + level*100).
constexpr int kQrtMinLibraryLevel = 55000;
// Password-callback reasons.
constexpr short kPwReasonWanted = 137;   // none given, or the retry after a rejected one
// The texts of an authentication failure with password access 1 (insert: the node): the
// storage client holds no generated password that the server takes, and none was given; or
// the server refused the password given for the node.
constexpr int kMsgNoStoredPassword = 5761;
constexpr int kMsgGivenPasswordRefused = 5791;
constexpr short kPwReasonExpired = 52;   // the password expired; a new one is wanted

// The caller's password callback: reason (137 or 52), password access (0 prompt, 1 generate),
// current password, node name, answer buffer, answer size (65), stored password. It writes a
// password into the answer or leaves it empty; a result of 101 means the user cancelled.
typedef int (*QrtPwCallback_t)(short reason, int passwordAccess, char* currentPassword, char* nodeName,
                               char* answer, unsigned answerSize, char* storedPassword);

// Logon values carried by requests; a null text means "not given". Owned by the caller.
struct QrtApiLogonInfo_t {
    char* nodeName;
    char* password;
    char* newPassword;
    char* optFile;
    QrtPwCallback_t pwCallback;
};

// The status that callers of this layer own and pass to every wrapper call.
class DQrtApiStatus : public DBaseApiStatus {};

// A password callback that clears the answer and returns 0 (never supplies a password).
int defaultPWCallback(short reason, int passwordAccess, char* currentPassword, char* nodeName, char* answer,
                      unsigned answerSize, char* storedPassword);

// DQrtApi: the storage client library's wrapper (API name "VKR").
//
// Thread safety: Setup, Cleanup, Init and Term run on one thread before and after all request
// work. The wrappers keep no state; several threads call them at once, each with its own
// status and session. Logon stores the latest logon values in the object without a lock, and
// whether it found no usable generated password (for the text of its failure).
class DQrtApi : public DBaseApi {
public:
    DQrtApi();
    DQrtApi(const char* nodeName, const char* password, const char* optFile, QrtPwCallback_t pwCallback);
    DQrtApi(const char* logDir, const char* nodeName, const char* password, const char* optFile,
            QrtPwCallback_t pwCallback);
    ~DQrtApi();

    // Sets up the library's environment once per process (qrtSetUp with an S_envSetUp built
    // from the directories and the set-up data). Returns 0, or the failing step's code with
    // *rcType (may be null) set to 1 (RC_TYPE_AGENT: a directory look-up of this layer) or 2
    // (RC_TYPE_LIBRARY: the library refused).
    int Init(DBaseApiStatus* status, RC_TYPE* rcType) override;
    // Ends the library's environment (qrtCleanUp) when it is set up; returns that result, or
    // 0 when nothing was set up. The set-up flag is cleared either way.
    int Term(DBaseApiStatus* status) override;

    // Keeps the caller's set-up data (not copied; the caller keeps it alive). Process-wide.
    void SetSetupData(QrtApiSetupInfo_t* setupInfo);
    // The set-up data last given to SetSetupData (null before), so a caller that sets its own
    // for a while can put the previous one back.
    static QrtApiSetupInfo_t* GetSetupData();
    // Sets every entry-point pointer to null.
    static void ClearPointers();
    // Fills *version with the library's version. Returns 0, or 107 when it is older than 5.5.0.
    int checkCompatibility(DBaseApiStatus* status, qrtApiVersionEx* version);
    const char* getVkrOptFile() const;
    const char* getVkrNode() const;
    // qrtRegisterFS; 2062 (already registered) gives 0.
    int registerFilespace(DBaseApiStatus* status, uint32_t handle, S_regFSData* fsData);

    // ---- Sessions and error texts -------------------------------------------------------
    // Starts a session. sessInfo (may be null) is cleared and filled; *handle (may be null)
    // gets the session handle. A password is asked of the callback (reason 137) when it is
    // missing and password access is 0, and once more after an authentication failure with
    // password access 1; an expired password (52) or a given new password is changed at once
    // (reason 52 asks the callback for a new one when none is given); without a callback a
    // prompt counts as an empty answer. Returns 0, 101 (the
    // callback cancelled), 137 (no password), 52 (expired and no new password), or the
    // library's code. A session the library started is handed out only when the password is
    // usable (0, a failed session query, or a failed change after a successful start);
    // otherwise it is ended here. Every successful logon stores its options file, node,
    // password and callback in the object.
    int Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle, const char* node,
              const char* asNode, const char* owner, const char* password, const char* newPassword,
              const char* optFile, QrtPwCallback_t pwCallback);
    // The full form with the stored node, password, options file and callback.
    int Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle);
    // The full form with the record's node, password, new password, options file, callback.
    int Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle, QrtApiLogonInfo_t* logonInfo);
    // The record's values with the given as-node and the stored password.
    int Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle, QrtApiLogonInfo_t* logonInfo,
              const char* asNode);
    // Ends a session (0 for handle 0).
    int Logoff(DBaseApiStatus* status, uint32_t handle);
    // The library's text for code into buffer[size] (size >= 1), cut to fit; *length (may be
    // null) gets the full text length. Returns 0, or the message call's code (buffer empty).
    // After a logon with password access 1 that the server refused and the callback answered
    // with none, an authentication failure's text begins with message 5761 when no password
    // was given (none is stored yet, and one run with the password option stores it), or with
    // 5791 when one was (the server refused it: check it and the node).
    int AgtQrtRCMsg(DBaseApiStatus* status, uint32_t handle, short code, char* buffer, unsigned size,
                    unsigned* length);
    // Text for code with a closing newline into buffer[size], also sent to the storage
    // server's activity log (id "MSG"). Code 0: empty text, nothing sent. A code without a
    // library text gets "no text returned for VORN Api error <code>". size must hold the
    // fallback text; a longer library text is cut so the newline stays inside the buffer.
    void GetApiError(DBaseApiStatus* status, uint32_t handle, short code, char* buffer, unsigned size,
                     unsigned* length, const char* unused);
    // One event to the storage server's activity log; the library's result is only traced.
    void writeVornServerLog(DBaseApiStatus* status, uint32_t handle, qrtLogSeverity severity,
                            const char* text, const char* appMsgId);
    // Writes "error <code> returned from <call>: <text>" to the activity log and the trace.
    void LogApiError(DBaseApiStatus* status, uint32_t handle, short code, const char* callName);

    // ---- Backup groups ----------------------------------------------------------------------
    // Each runs on the caller's session in transactions of its own. Every failure is the
    // failing call's code; a transaction in which a step failed is aborted (the abort's own
    // result is ignored).
    //
    // Opens the group groupName: open leaders of that name (exact names) are first deleted,
    // one transaction each, when deleteOpenLeaders is 1, else 116 is returned and nothing is
    // changed; then the leader object is sent with attr in one transaction, whose commit
    // writes the new leader's id to *leaderId. owner (may be null) selects the leaders.
    int groupOpen(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, ObjAttr* attr, char* owner,
                  dsStruct64_t* leaderId, int deleteOpenLeaders);
    // Sends the member object memberName with attr into the open group of leaderId.
    int groupAdd(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* memberName, ObjAttr* attr,
                 dsStruct64_t leaderId, unsigned char memberType);
    // Makes the objects of memberList members of the group of leaderId (groupRemove: takes
    // them out).
    int groupAssign(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, dsStruct64_t leaderId,
                    unsigned char memberType, qrtGetList* memberList);
    int groupRemove(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, dsStruct64_t leaderId,
                    unsigned char memberType, qrtGetList* memberList);
    // Closes the open group groupName (after rebinding its leader's management class; an
    // update answered 2 counts as done). *reason gets the reason of a refused commit, else 0.
    int groupClose(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* groupName, unsigned short* reason);
    // Deletes the group leader leaderId (and with it the group) in one transaction.
    int groupDelete(DBaseApiStatus* status, uint32_t handle, dsStruct64_t leaderId);

    // ---- One wrapper per entry point: traced, timed, result unchanged ---------------------
    int dqrtBeginGetData(DBaseApiStatus* status, uint32_t handle, int mountWait, qrtGetType getType,
                         qrtGetList* list);
    int dqrtBeginQuery(DBaseApiStatus* status, uint32_t handle, qrtQueryType queryType, void* queryBuffer);
    int dqrtBeginTxn(DBaseApiStatus* status, uint32_t handle);
    int dqrtBindMC(DBaseApiStatus* status, uint32_t handle, S_qrtObjName* objName, qrtSendType sendType,
                   mcBindKey* key);
    int dqrtChangePW(DBaseApiStatus* status, uint32_t handle, char* oldPassword, char* newPassword);
    int dqrtCleanUp(DBaseApiStatus* status, int mode);
    void dqrtCreateDesKeyEx(DBaseApiStatus* status, unsigned int* keyHandle, char* keyText);
    void dqrtDecryptEx(DBaseApiStatus* status, unsigned int* keyHandle, char* input, char* output);
    int dqrtDeleteAccess(DBaseApiStatus* status, uint32_t handle, uint32_t ruleNumber);
    int dqrtDeleteFS(DBaseApiStatus* status, uint32_t handle, char* fsName, unsigned char repository);
    int dqrtDeleteObj(DBaseApiStatus* status, uint32_t handle, qrtDelType delType, qrtDelInfo delInfo);
    void dqrtEncryptEx(DBaseApiStatus* status, unsigned int* keyHandle, char* input, char* output);
    int dqrtEndGetData(DBaseApiStatus* status, uint32_t handle);
    int dqrtEndGetObj(DBaseApiStatus* status, uint32_t handle);
    int dqrtEndQuery(DBaseApiStatus* status, uint32_t handle);
    int dqrtEndSendObj(DBaseApiStatus* status, uint32_t handle);
    // Builds the records; copies the three 64-bit values, the 32-bit value and the byte out
    // whatever the result.
    int dqrtEndSendObjEx(DBaseApiStatus* status, uint32_t handle, dsStruct64_t* totalBytesSent,
                         dsStruct64_t* totalCompressSize, dsStruct64_t* totalLFBytesSent, int* objCompressed,
                         unsigned char* encryptionType);
    int dqrtEndTxn(DBaseApiStatus* status, uint32_t handle, unsigned char vote, unsigned short* reason);
    // Builds the records; copies the reason and the group leader id out whatever the result.
    int dqrtEndTxnEx(DBaseApiStatus* status, uint32_t handle, unsigned char vote, unsigned short* reason,
                     dsStruct64_t* groupLeaderId);
    int dqrtGetData(DBaseApiStatus* status, uint32_t handle, DataBlk* block);
    int dqrtGetNextQObj(DBaseApiStatus* status, uint32_t handle, DataBlk* block);
    int dqrtGetObj(DBaseApiStatus* status, uint32_t handle, dsStruct64_t* objId, DataBlk* block);
    int dqrtGroupHandler(DBaseApiStatus* status, qrtGroupHandlerIn_t* in, qrtGroupHandlerOut_t* out);
    // An empty third text (the password) is passed as null.
    int dqrtInit(DBaseApiStatus* status, uint32_t* handle, qrtApiVersion* apiVersion, char* clientNode,
                 char* clientOwner, char* clientPassword, char* applicationType, char* configFile, char* options);
    int dqrtInitEx(DBaseApiStatus* status, uint32_t* handle, qrtInitExIn_t* in, qrtInitExOut_t* out);
    int dqrtLogEventEx(DBaseApiStatus* status, uint32_t handle, qrtLogExIn_t* in, qrtLogExOut_t* out);
    int dqrtQueryAccess(DBaseApiStatus* status, uint32_t handle, qryRespAccessData** rules, uint16_t* count);
    void dqrtQueryApiVersion(DBaseApiStatus* status, qrtApiVersion* version);
    void dqrtQueryApiVersionEx(DBaseApiStatus* status, qrtApiVersionEx* version);
    int dqrtQueryCliOptions(DBaseApiStatus* status, optStruct* options);
    int dqrtQuerySessInfo(DBaseApiStatus* status, uint32_t handle, ApiSessInfo* info);
    int dqrtQuerySessOptions(DBaseApiStatus* status, uint32_t handle, optStruct* options);
    int dqrtRegisterFS(DBaseApiStatus* status, uint32_t handle, S_regFSData* fsData);
    int dqrtRenameObj(DBaseApiStatus* status, qrtRenameIn_t* in, qrtRenameOut_t* out);
    int dqrtRCMsg(DBaseApiStatus* status, uint32_t handle, short code, char* message);
    int dqrtRCMsgEx(DBaseApiStatus* status, qrtRCMsgIn_t* in, qrtRCMsgOut_t* out);
    int dqrtSetAccess(DBaseApiStatus* status, uint32_t handle, qrtAccessType accessType, S_qrtObjName* objName,
                      char* node, char* owner);
    int dqrtSendData(DBaseApiStatus* status, uint32_t handle, DataBlk* block);
    int dqrtSendObj(DBaseApiStatus* status, uint32_t handle, qrtSendType sendType, void* sendBuff,
                    S_qrtObjName* objName, ObjAttr* attr, DataBlk* block);
    int dqrtSetUp(DBaseApiStatus* status, int mode, S_envSetUp* env);
    // Handle 0: calls nothing and returns 0.
    int dqrtTerminate(DBaseApiStatus* status, uint32_t handle);
    int dqrtUpdateFS(DBaseApiStatus* status, uint32_t handle, char* fsName, S_qrtFSUpd* update, uint32_t action);
    int dqrtUpdateObj(DBaseApiStatus* status, uint32_t handle, qrtSendType sendType, void* sendBuff,
                      S_qrtObjName* objName, ObjAttr* attr, uint32_t action);

protected:
    template <typename Fn, typename... Args>
    // Calls one entry point traced and timed; 0 for entry points that return nothing.
    int callEntry(DBaseApiStatus* status, const char* name, Fn fn, Args... args);
    int groupHandlerCall(DBaseApiStatus* status, uint32_t handle, unsigned char action, unsigned char memberType,
                         dsStruct64_t leaderId, S_qrtObjName* name, const qrtGetList* memberList);
    int groupMemberChange(DBaseApiStatus* status, uint32_t handle, unsigned char action, S_qrtObjName* groupName,
                          dsStruct64_t leaderId, unsigned char memberType, qrtGetList* memberList);
    int deleteInTransaction(DBaseApiStatus* status, uint32_t handle, dsStruct64_t objId);
    void storeLogonValues(const char* optFile, const char* node, const char* password, QrtPwCallback_t cb);

    // Entry-point pointers, shared by every object: the not-loaded stub before the first load,
    // the library's after Setup, null after Cleanup. Written only by Setup and ClearPointers.
    static QrtEntryPointTable m_entryPoints;
    // The caller's set-up data (SetSetupData).
    static QrtApiSetupInfo_t* m_QrtApiSetupInfoP;
    // 1 after the environment was set up, 0 before and after Term.
    static int32_t m_bqrtSetUpDone;

    char m_optFile[kQrtPathSize];
    char m_nodeName[kQrtNameSize];
    char m_password[kQrtNameSize];  // wiped when replaced and when the object goes away
    char m_logDir[kQrtPathSize];
    QrtPwCallback_t m_pwCallback;
    // Set by a Logon with password access 1 that ended on the server's refusal (cleared by the
    // next Logon): whether a password had been given for it; the node it was for.
    enum class Refusal { kNone, kNoneStored, kGivenRefused };
    Refusal m_refusal = Refusal::kNone;
    char m_refusedNode[kQrtNameSize] = "";

private:
    // The one test seam: tests/storage/qrtapiseam.h reads the table, the handle and the flags
    // and puts shims in the table. Defined by the tests only.
    friend class QrtApiTestSeam;
};

// DQrtApiDL: the wrapper that loads "libApiKV.so" by bare name (the loader's search path
// decides) with every symbol bound at load.
class DQrtApiDL final : public DQrtApi {
public:
    DQrtApiDL();
    DQrtApiDL(const char* nodeName, const char* password, const char* optFile, QrtPwCallback_t pwCallback);
    DQrtApiDL(const char* logDir, const char* nodeName, const char* password, const char* optFile,
              QrtPwCallback_t pwCallback);
    ~DQrtApiDL();

    // Loads the library once per process and resolves all 43 entry points. Returns 0, or 104
    // when the library or any entry point is missing (nothing stays loaded; every pointer null).
    int Setup() override;
    // Unloads the library and clears every pointer. Returns 0.
    int Cleanup() override;
    // True while the library is loaded.
    static bool IsLoaded();

private:
    friend class QrtApiTestSeam;
    // Handle of the loaded library; null while not loaded.
    static void* m_hVornDll;
};

// gQrtApiObjP, the process's storage client object: agent/processobjects.h.
