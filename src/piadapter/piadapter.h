// Request adapter: the layer between the host's interface records (pihost.h) and the engine
// library libWyqKYV.so. It keeps one session record per session in the process's session
// table (pisessions.h), loads the engine at run time and binds 35 of its exports by name, runs
// the engine's set-up and tear-down, maps the engine's return codes to the plug-in's, turns
// the engine's status records into the host's callback record, and runs the twelve query
// types and the send and receive actions.
//
// It runs in the service process on one thread; the engine calls dbActionStatus on the
// request's thread and its data-mover threads while a send or receive call runs. Every
// function looks up the request's sessionHandle first and returns 5603 (unmapped) when the
// table holds nothing there. piKyvglobalObjP must exist before piKyvInit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/wyqapi.h"
#include "pihost.h"

// The option record and the engine's result buffers of one session; lists and cursors of the
// queries and actions; the engine library and its entry points. Allocated zero-filled by
// piKyvInit, released by piKyvTerm.
struct piKyvAdapterSession {
    uint32_t hostContext;
    int bOpen;  // 1 from piKyvOpen until piKyvClose
    char hostDir[PIKYV_PATH_SIZE];
    char extraText1[PIKYV_PATH_SIZE];
    char serviceDir[PIKYV_PATH_SIZE];
    char extraText2[PIKYV_SHORT_TEXT_SIZE];
    char traceFile[PIKYV_PATH_SIZE];
    char traceFlags[PIKYV_SHORT_TEXT_SIZE];
    char configFile[PIKYV_PATH_SIZE];
    uint32_t extraValue;  // kept, not used
    int currentAction;    // actionType of the send or receive call in progress
    int operation;        // 1 during a send call, 2 during a receive call
    piKyvStatusFn_t hostCallback;
    optionsInfo_s* optionsP;
    ApiSessInfo* sessInfoP;
    qrtApiVersionEx* apiVersionP;
    KyvServerInfo_t* serverInfoP;
    KyvDbInfo_t** dbCursor;
    kyvoraServerName_t* serverNameCursor;
    CLinkedList<KyvDbInfo_t*>* dbList;
    CLinkedList<S_qryRespBackupData>* resultList;
    CLinkedList<dbInfo_s>* nameList;
    S_qryRespBackupData* resultCursor;
    CLinkedList<kyvoraServerName_t>* serverNameList;
    void* libHandle;
    // The engine's entry points, bound by name in this order. A name the engine lacks gets a
    // stub that returns 430 (the engine cannot be bound), never a null pointer.
#define PIKYV_ENGINE_ENTRY_POINT(name) decltype(&::name) name##P;
#define PIKYV_FOR_EACH_ENGINE_ENTRY_POINT(X)                                                       \
    X(wyqActivate) X(wyqArchiveLog) X(wyqChgPassword) X(wyqIncremental) X(wyqInactivateLog)        \
    X(wyqQryVorn) X(wyqQryDBB) X(wyqQryKyv) X(wyqQryLog) X(wyqQryPend) X(wyqQryServerBackup)       \
    X(wyqEndQryDBB) X(wyqEndQryKyv) X(wyqEndQryLog) X(wyqEndQryPend) X(wyqEndQryServerBackup)      \
    X(wyqResetDB) X(wyqRestore) X(wyqRestoreLog) X(wyqSelective) X(wyqSetup) X(wyqTerm)            \
    X(wyqRv5Activate) X(wyqRv5ArchiveLog) X(wyqRv5InactivateObjs) X(wyqRv5QryDBB)                 \
    X(wyqRv5QryPend) X(wyqRv5QryRoll) X(wyqRv5EndQryDBB) X(wyqRv5EndQryPend) X(wyqRv5EndQryRoll)  \
    X(wyqRv5Restore) X(wyqRv5RollForward) X(wyqRv5Selective) X(wyqRv5FullBackup)
    PIKYV_FOR_EACH_ENGINE_ENTRY_POINT(PIKYV_ENGINE_ENTRY_POINT)
#undef PIKYV_ENGINE_ENTRY_POINT
};

constexpr int kPiKyvEngineEntryPointCount = 35;
// What an entry point that the engine lacks answers (mapped: 5615).
constexpr int kPiKyvRcEngineUnbound = 430;
// Room of the engine's message buffers that set-up may fill.
constexpr int kPiKyvSetupMsgRoom = 4861;
// The engine library's file name.
constexpr const char* kPiKyvEngineLibrary = "libWyqKYV.so";

// Session set-up and tear-down. piKyvInit: 0, 5601 (version above 1), 102 (no memory), 5602
// (the engine cannot be loaded), 5603 (no session table), 5616 (an init text not terminated
// within its field); the texts go into the request's msgBuffer. piKyvOpen: 5603, 5617 (a
// session is already open, also this one), 5605 (the session's preferences file cannot be
// opened), else the mapped code of the engine's set-up (or 102 when the message or trace
// object cannot be made); after a failed set-up its msgBuffer holds the set-up's text, then
// the warnings and errors the engine printed meanwhile (4861 characters in all at most).
// piKyvClose and piKyvTerm: 0 or 5603.
int piKyvInit(piKyvInitIn_t* in, piKyvInitOut_t* out);
int piKyvOpen(piKyvOpenIn_t* in, piKyvOpenOut_t* out);
int piKyvClose(piKyvCloseIn_t* in, piKyvCloseOut_t* out);
int piKyvTerm(piKyvTermIn_t* in, piKyvTermOut_t* out);

// Queries: begin runs the engine query and keeps its list; get-next copies one object into
// the host's buffers (0), or answers 121 when nothing is left; end hands the list back to the
// engine (always 0). Buffers of out may be null: nothing is copied into them.
int piKyvBeginQuery(piKyvBeginQueryIn_t* in, piKyvBeginQueryOut_t* out);
int piKyvGetNextQObj(piKyvGetNextQObjIn_t* in, piKyvGetNextQObjOut_t* out);
int piKyvEndQuery(piKyvEndQueryIn_t* in, piKyvEndQueryOut_t* out);

// Backup and restore actions: collect names or backups on calls with bLastCall 0, run the
// engine request on the call with bLastCall 1 (some actions run on every call). The result is
// the mapped code of the run or of the collection; 5616 for an unknown action type.
int piKyvSend(piKyvSendIn_t* in, piKyvSendOut_t* out, piKyvStatusFn_t callback);
int piKyvRecv(piKyvRecv_t* in, piKyvRecvOut_t* out, piKyvStatusFn_t callback);

// The plug-in code of an engine code (table in piadapter.cpp).
short piKyvRcCode(int apiRc);

// The status routine handed to the engine; handle is the adapter session. Builds the host's
// callback record, delivers it to the session's host callback by the status type's rule and
// returns 415 when the host set bCancel, else 0.
int dbActionStatus(statusData_s status, void* handle);

// The engine's password callbacks: an empty password, 0. The engine then relies on a stored
// password (PASSWORDACCESS GENERATE); without one its logon fails, nothing is prompted.
int pwCallback(short reason, int passwordAccess, char* currentPassword, char* nodeName, char* password,
               unsigned size, char* reserved);
int rv5pwCallback(short reason, int passwordAccess, char* currentPassword, char* nodeName, char* password,
                  unsigned size, char* reserved);

// The TELVAINIPATH value of a preferences file (configFile; else $KYVI_CONFIG; else the
// installation folder's "kyvqrt.cfg"): out (empty when no line names it), or null when the
// file cannot be opened or the value does not fit outSize (nothing is cut).
char* getTelvaIniPath(const char* configFile, char* out, size_t outSize);

// Conversions. dbConvertList: a new list of the names taken from the stack's top (null or
// empty stack: an empty list); null when memory runs out. dbConvertName: appends name to
// *list (created when null); nothing for a null or empty name; 0, 102, or 419 for a name that
// does not fit a dbInfo_s. qryRespConvertList: appends a copy of record to *list (created when
// null); nothing for a null record; 0 or 102.
CLinkedList<dbInfo_s>* dbConvertList(piKyvNameStack_t* names);
int dbConvertName(const char* name, CLinkedList<dbInfo_s>** list);
int qryRespConvertList(const kyvqryRespBackupData* record, CLinkedList<S_qryRespBackupData>** list);

// The trace flags that piKyvOpen switches on for the host's flag words: "SERVICE" when they
// name SERVICE, else "ALL" when they name ALL, else "KYV" for WYQAPI followed by " API" for API.
std::string piKyvServiceTraceFlags(const char* hostFlags);

// The session of a handle, or null. For the query and action functions.
piKyvAdapterSession* piKyvFindSession(uint32_t sessionHandle);
// Releases a list and clears the field that held it.
template <typename T>
void piKyvReleaseList(CLinkedList<T>*& list) {
    delete list;
    list = nullptr;
}
// Releases a buffer of the guarded allocator (qrtCalloc) when there is one, and clears the field.
void piKyvReleaseBufferRaw(void* buffer);
template <typename T>
void piKyvReleaseBuffer(T*& buffer) {
    piKyvReleaseBufferRaw(buffer);
    buffer = nullptr;
}
// Copies src into dst[size]: 0, or 419 when src (null counts as empty) does not fit; dst is
// then left empty.
int piKyvCopyText(char* dst, size_t size, const char* src);
