// Engine library libWyqKYV: its flat exported interface. Callers run wyqSetup once, then one
// export per operation, then wyqTerm. Every export takes a pointer to its request record (and,
// where it has one, a result record) and returns the system's return code: 0 success, -1 when
// set-up did not get far enough for it (or an object it needs is gone), 1203 when a required
// list is missing, otherwise the code of the operation.
//
// Records: every record begins with stVersion (callers set 1, never read). Integers and flags
// are 32 bits; pointers take the native width (64-bit build), so a record is larger than the
// 32-bit layout's "ten 32-bit words" and the like; field order and fixed text sizes are kept.
//
// The caller owns every record, list, text and callback it passes; the engine borrows them
// for the call. Message buffers hold 4862 bytes (4861 characters); every copy into one is
// bounded. One export at a time per process, on the caller's thread.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "mailapi/kyvinfo.h"
#include "restore/picklist.h"
#include "storage/qrtapi.h"
#include "storage/storagedate.h"

// Size of the callers' message buffers (terminator included).
constexpr int kWyqMsgBufferSize = 4862;
// Size of wyqSetupOut's language text.
constexpr int kWyqLanguageSize = 1028;

// ---- Set-up and tear-down --------------------------------------------------------------------

// Request record of wyqSetup.
struct wyqSetupIn {
    uint16_t stVersion;
    int32_t argc;                         // entries of argv
    char** argv;                          // entry 0 is the program's name; parsing begins at 1
    int32_t guiMode;                      // 1: options only; else a command and options
    optionsInfo_s* optionsP;              // the caller's record, filled by set-up
    QrtPwCallback_t pwCallbackP;          // handed to the storage client layer
    void (*outputFnP)(char*);             // messages of severity 0 to 4 and 8 (null: stdout)
    void (*errorOutputFnP)(char*);        // severity 5 to 7 (null: stdout)
    int32_t msgRoom;                      // characters set-up may add to msgBuffer
    char* msgBuffer;                      // the caller's 4862-byte buffer
};

// Result record of wyqSetup (callers zero it). The formats and language are written only when
// the option steps succeeded; stage as set-up advances.
struct wyqSetupOut {
    uint16_t stVersion;
    uint32_t dateFormat;
    uint32_t timeFormat;
    uint32_t numberFormat;
    char language[kWyqLanguageSize];
    int32_t stage;
};

// Set-up stages (stage and apiState); no step records 5.
enum WyqStage : int32_t {
    kStageMessages = 1,
    kStageTrace = 2,
    kStageCatalog = 3,
    kStageParsed = 4,
    kStagePreferences = 6,
    kStageActivityLog = 7,
    kStageStorage = 8,
    kStageMail = 9,
};

// ---- Operation records ---------------------------------------------------------------------

typedef int (*WyqStatusFn_t)(statusData_s, void*);

struct wyqIncrementalIn {
    uint16_t stVersion;
    CLinkedList<dbInfo_s>* dbInfoListP;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

struct wyqSelectiveIn {
    uint16_t stVersion;
    CLinkedList<dbInfo_s>* dbInfoListP;
    CLinkedList<KyvDbInfo_t*>* kyvDbInfoListP;  // or null: records chosen from an earlier query
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

struct wyqArchiveLogIn {
    uint16_t stVersion;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

struct wyqInactivateLogIn {
    uint16_t stVersion;
    optionsInfo_s* optionsP;
    void* reserved1;
    void* reserved2;
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

struct wyqInactivateLogOut {
    uint16_t stVersion;
    uint16_t count;  // log objects inactivated
};

struct wyqRestoreIn {
    uint16_t stVersion;
    CLinkedList<dbInfo_s>* dbInfoListP;                  // or null
    CLinkedList<S_qryRespBackupData>* VornBUInfoListP;   // or null: backups chosen earlier
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    KyvPickCallback_t pickCallbackP;
    char* szIntoPath;                                    // or null: the INTO value
    char* msgBuffer;
};

struct wyqRestoreLogIn {
    uint16_t stVersion;
    CLinkedList<logInfo_s>* logInfoList;                 // or null
    CLinkedList<S_qryRespBackupData>* vornLogInfoList;   // or null: log backups chosen earlier
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    KyvPickCallback_t pickCallbackP;
    char* szIntoPath;                                    // or null: the INTOPath value
    char* msgBuffer;
};

struct wyqActivateIn {
    uint16_t stVersion;
    CLinkedList<S_qryRespBackupData>* KyvPendingListP;   // or null: the pending-database file
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    KyvPickCallback_t pickCallbackP;
    char* msgBuffer;
};

struct wyqResetDBIn {
    uint16_t stVersion;
    void* reserved;
    CLinkedList<dbInfo_s>* dbInfoListP;
    optionsInfo_s* optionsP;  // not read
    char* msgBuffer;
};

struct wyqChgPasswordIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    char* password;     // may be empty or null: asked of the callback
    char* newPassword;  // may be empty or null: asked of the callback
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

// ---- Query records ----------------------------------------------------------------------------

// Result record of every list query and the only argument of every end-query export. The
// query export stores a list it allocated in resultListP (CLinkedList of the query's element,
// see each export); the caller owns it until it hands the record to the matching end-query
// export, which releases it and clears resultListP. Native width: 16 bytes here, not 8.
struct wyqQueryOut {
    uint16_t stVersion;
    void* resultListP;
};

// One mail-server name found on the storage server (element of wyqQryServerBackup's list).
struct kyvoraServerName_t {
    char name[kKyvServerNameLength + 1];
};
static_assert(sizeof(kyvoraServerName_t) == 65, "kyvoraServerName_t layout");

struct wyqQryVornIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    ApiSessInfo* sessInfoP;           // filled
    qrtApiVersionEx* apiVersionP;     // filled
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

// Query kinds, log filters, query types and database kinds of wyqQryKyvIn.
enum WyqKyvQueryKind : int32_t { kKyvQueryDatabases = 1, kKyvQueryLogPath = 2 };
enum WyqKyvDbKind : int32_t { kKyvDbKindQfb = 1, kKyvDbKindRv5 = 2, kKyvDbKindRv5Groups = 3, kKyvDbKindAll = 4 };

struct wyqQryKyvIn {
    uint16_t stVersion;
    void* reserved1;
    int32_t queryKind;                    // 1 database list, 2 transaction-log path
    CLinkedList<dbInfo_s>* dbInfoListP;   // may be empty, not null
    optionsInfo_s* optionsP;              // not read
    int32_t bSubDir;
    KyvServerInfo_t* serverInfoP;         // filled
    int32_t logFilter;                    // 1 all, 2 logged only, 3 unlogged only
    int32_t queryType;                    // 1 databases and directories, 2 databases, 3 directories
    void* reserved2;
    char* logPathBuffer;                  // queryKind 2: receives the path
    int32_t logPathSize;                  // at least 256
    int32_t dbKind;                       // WyqKyvDbKind
    char* msgBuffer;
};

struct wyqQryDBBIn {
    uint16_t stVersion;
    void* reserved;
    CLinkedList<dbInfo_s>* dbInfoListP;   // not null, not empty
    optionsInfo_s* optionsP;
    QrtPwCallback_t pwCallbackP;
    char* serverName;                     // or null
    qrtDate pointInTime;                  // year 0: none
    int32_t bSubDir;
    int32_t guiFilter;
    char* msgBuffer;
};

typedef int (*WyqCompareFn_t)(S_qryRespBackupData*, S_qryRespBackupData*);

struct wyqQryLogIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    WyqCompareFn_t compareFnP;            // or null
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

struct wyqQryPendIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    char* msgBuffer;
};

struct wyqQryServerBackupIn {
    uint16_t stVersion;
    void* reserved1;
    optionsInfo_s* optionsP;
    void* reserved2;
    QrtPwCallback_t pwCallbackP;
    uint32_t fsKind;                      // 1 database file spaces, 2 log file spaces
    char* msgBuffer;
};

struct wyqRv5QryDBBIn {
    uint16_t stVersion;
    void* reserved1;
    CLinkedList<dbInfo_s>* dbInfoListP;   // not null, not empty
    optionsInfo_s* optionsP;
    QrtPwCallback_t pwCallbackP;
    char* serverName;                     // or null
    void* reserved2;
    qrtDate pointInTime;                  // year 0: none
    int32_t bSubDir;
    int32_t guiFilter;
    QrtPwCallback_t rv5pwCallbackP;
    char* msgBuffer;
};

struct wyqRv5QryLogIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    WyqCompareFn_t compareFnP;
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

struct wyqRv5QryPendIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    char* msgBuffer;
};

struct wyqRv5QryRollIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    char* msgBuffer;
};

// ---- RV5 operation records --------------------------------------------------------------------

// rv5pwCallbackP: the caller's RV5 password callback (same type as pwCallbackP).
struct Rv5InactLogInfo_t;  // element of the RV5 inactivation's log-range list

struct wyqRv5FullBackupIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    char* msgBuffer;
};

struct wyqRv5SelectiveIn {
    uint16_t stVersion;
    CLinkedList<dbInfo_s>* dbInfoListP;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    void* reserved1;
    void* reserved2;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    void* reserved3;
    char* msgBuffer;
};

struct wyqRv5RestoreIn {
    uint16_t stVersion;
    CLinkedList<dbInfo_s>* dbInfoListP;                  // or null
    CLinkedList<S_qryRespBackupData>* VornBUInfoListP;   // or null
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    KyvPickCallback_t pickCallbackP;
    void* reserved[5];
    char* msgBuffer;
};

struct wyqRv5RestoreLogIn {
    uint16_t stVersion;
    CLinkedList<logInfo_s>* logInfoList;                 // or null
    CLinkedList<S_qryRespBackupData>* vornLogInfoList;   // or null
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    KyvPickCallback_t pickCallbackP;
    char* szIntoPath;                                    // or null
    char* msgBuffer;
};

struct wyqRv5FullRestoreIn {
    uint16_t stVersion;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    void* reserved;
    char* msgBuffer;
};

struct wyqRv5InactivateObjsIn {
    uint16_t stVersion;
    optionsInfo_s* optionsP;
    void* reserved1;
    void* reserved2;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    char* msgBuffer;
};

// The text buffers are the caller's; inactListP is allocated by the export (also when it
// returns -1) and released by the caller.
struct wyqRv5InactivateObjsOut {
    uint16_t stVersion;
    char* firstText;
    char* secondText;
    CLinkedList<Rv5InactLogInfo_t>* inactListP;
    char* thirdText;
};

struct wyqRv5ArchiveLogIn {
    uint16_t stVersion;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    char* msgBuffer;
};

struct wyqRv5RollForwardIn {
    uint16_t stVersion;
    CLinkedList<S_qryRespBackupData>* KyvPendingListP;   // or null
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    QrtPwCallback_t rv5pwCallbackP;
    KyvPickCallback_t pickCallbackP;
    char* msgBuffer;
};

// The caller's three text buffers.
struct wyqRv5RollForwardOut {
    uint16_t stVersion;
    char* firstText;
    char* secondText;
    char* thirdText;
};

struct wyqRv5FullActivateIn {
    uint16_t stVersion;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    QrtPwCallback_t pwCallbackP;
    char* msgBuffer;
};

struct wyqRv5ActivateIn {
    uint16_t stVersion;
    CLinkedList<S_qryRespBackupData>* KyvPendingListP;   // or null
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;
    void* handle;
    char* szIntoPath;                                    // or null: the INTO value
    QrtPwCallback_t pwCallbackP;
    KyvPickCallback_t pickCallbackP;
    char* msgBuffer;
};

struct wyqRv5DeleteAltIn {
    uint16_t stVersion;
    optionsInfo_s* optionsP;
    WyqStatusFn_t statusFunctionP;   // not read
    void* handle;                    // not read
    QrtPwCallback_t rv5pwCallbackP;
    char* msgBuffer;
};

struct wyqUpdateRv5PwdIn {
    uint16_t stVersion;
    void* reserved;
    optionsInfo_s* optionsP;
    char* oldRv5Password;            // may be empty: asked of the callback
    char* newRv5Password;            // may be empty: asked of the callback
    QrtPwCallback_t rv5pwCallbackP;
    char* msgBuffer;
};

// ---- Preference and activity-log records -----------------------------------------------------

struct wyqGetPrefIn {
    uint16_t stVersion;
    void* reserved;
    int32_t prefId;      // ePref_t, 0 to 41
    char* prefValue;     // receives the value (kPrefValueSize characters)
    int32_t prefMode;    // 0 or 1
    optionsInfo_s* optionsP;
};

struct wyqSetPrefIn {
    uint16_t stVersion;
    void* reserved;
    int32_t prefId;
    char* prefValue;     // the new value (kPrefValueSize characters; rewritten normalised)
    optionsInfo_s* optionsP;
};

struct wyqActivityLogIn {
    uint16_t stVersion;
    void* reserved;
    int32_t action;          // 1 to 6
    char* logName;
    char* lastPruned;        // a date-and-time text, or a buffer (32 bytes) that receives one
    int32_t retentionDays;   // -1 turns pruning off
};

// Actions of wyqActivityLog.
enum WyqLogAction : int32_t {
    kLogActionGetLastPruned = 1,
    kLogActionSetLastPruned = 2,
    kLogActionSetLogName = 3,
    kLogActionSetRetention = 4,
    kLogActionSetRetentionToo = 5,
    kLogActionPrune = 6,
};

// ---- The exports ------------------------------------------------------------------------------

extern "C" {

// Builds the process-wide objects stage by stage (message object, trace, options, preferences,
// activity log, storage layer, mail layer). Returns 0, the first failure (also in finalRc,
// with the stage in apiState and out->stage), 102 at once when the trace object or the
// argument copy cannot be allocated, 419 for a null record.
int wyqSetup(wyqSetupIn* in, wyqSetupOut* out);
// Destroys them in reverse order and clears every pointer; finalRc and apiState stay.
void wyqTerm(void);

// Guard "complete, text"; list dbInfoListP. Returns the backup's code.
int wyqIncremental(wyqIncrementalIn* in);
int wyqSelective(wyqSelectiveIn* in);
int wyqArchiveLog(wyqArchiveLogIn* in);
int wyqInactivateLog(wyqInactivateLogIn* in, wyqInactivateLogOut* out);
int wyqRestore(wyqRestoreIn* in);
// Log-name form when logInfoList is given, else the backup-list form; 1203 when both are null.
int wyqRestoreLog(wyqRestoreLogIn* in);
int wyqActivate(wyqActivateIn* in);
// Guard "complete"; list dbInfoListP.
int wyqResetDB(wyqResetDBIn* in);
// Guard "stage 8, text".
int wyqChgPassword(wyqChgPasswordIn* in);

// Guard "stage 8, text": fills sessInfoP and apiVersionP from a logon to the storage server.
int wyqQryVorn(wyqQryVornIn* in);

// List queries: each allocates its list into out->resultListP (see the element types below),
// lets the request fill it and leaves it there (also on failure, except wyqQryDBB, which then
// releases it and leaves null). End the query with the matching end-query export.
// Guard "stage 9, text" first, then: null dbInfoListP -> -1 (text on stdout). Kind 1 lists
// databases (CLinkedList<KyvDbInfo_t*>, allocated only for a non-empty specification list),
// kind 2 writes the log path into logPathBuffer, any other kind does nothing and returns 0.
int wyqQryKyv(wyqQryKyvIn* in, wyqQueryOut* out);
// CLinkedList<S_qryRespBackupData>. 1203 for a null or empty list; -1 before set-up reached
// stage 8.
int wyqQryDBB(wyqQryDBBIn* in, wyqQueryOut* out);
// Guard "stage 8, text"; CLinkedList<S_qryRespBackupData>.
int wyqQryLog(wyqQryLogIn* in, wyqQueryOut* out);
// Guard "complete, text"; CLinkedList<S_qryRespBackupData>; no catalog text on failure.
int wyqQryPend(wyqQryPendIn* in, wyqQueryOut* out);
// Guard "stage 8, text"; CLinkedList<kyvoraServerName_t>.
int wyqQryServerBackup(wyqQryServerBackupIn* in, wyqQueryOut* out);
// CLinkedList<S_qryRespBackupData>. 1203 for a null or empty list; -1 before set-up reached
// stage 9.
int wyqRv5QryDBB(wyqRv5QryDBBIn* in, wyqQueryOut* out);
// Guard "complete"; CLinkedList<S_qryRespBackupData>.
int wyqRv5QryLog(wyqRv5QryLogIn* in, wyqQueryOut* out);
int wyqRv5QryPend(wyqRv5QryPendIn* in, wyqQueryOut* out);
int wyqRv5QryRoll(wyqRv5QryRollIn* in, wyqQueryOut* out);

// End-queries: release the list in out->resultListP (null: nothing), clear it, return 0.
int wyqEndQryKyv(wyqQueryOut* out);
int wyqEndQryDBB(wyqQueryOut* out);
int wyqEndQryLog(wyqQueryOut* out);
int wyqEndQryPend(wyqQueryOut* out);
int wyqEndQryServerBackup(wyqQueryOut* out);
int wyqRv5EndQryDBB(wyqQueryOut* out);
int wyqRv5EndQryLog(wyqQueryOut* out);
int wyqRv5EndQryPend(wyqQueryOut* out);
int wyqRv5EndQryRoll(wyqQueryOut* out);

// RV5 operations. Guard "complete" (wyqUpdateRv5Pwd: "stage 8"); an empty RV5USER gives 1145
// (after the guard; wyqRv5Restore checks it and its arguments before the guard).
int wyqRv5FullBackup(wyqRv5FullBackupIn* in);
int wyqRv5Selective(wyqRv5SelectiveIn* in);
int wyqRv5Restore(wyqRv5RestoreIn* in);
int wyqRv5RestoreLog(wyqRv5RestoreLogIn* in);
int wyqRv5FullRestore(wyqRv5FullRestoreIn* in);
int wyqRv5InactivateObjs(wyqRv5InactivateObjsIn* in, wyqRv5InactivateObjsOut* out);
int wyqRv5ArchiveLog(wyqRv5ArchiveLogIn* in);
int wyqRv5RollForward(wyqRv5RollForwardIn* in, wyqRv5RollForwardOut* out);
int wyqRv5FullActivate(wyqRv5FullActivateIn* in);
int wyqRv5Activate(wyqRv5ActivateIn* in);
int wyqRv5DeleteAlt(wyqRv5DeleteAltIn* in);
int wyqUpdateRv5Pwd(wyqUpdateRv5PwdIn* in);

// Guard "stage 7", no message text.
int wyqGetPref(wyqGetPrefIn* in);
int wyqSetPref(wyqSetPrefIn* in);
// 419 for an action outside 1 to 6.
int wyqActivityLog(wyqActivityLogIn* in);

}  // extern "C"

// Release callback of wyqQryKyv's list: releases the record's texts, then the record; null
// does nothing. Keeps its C++ symbol.
void wyqFreeKyvDbInfo(KyvDbInfo_t* info);

// The tear-down without ending the storage client's environment; reason reaches the trace only.
void CleanUp(int reason);
class DKyvApi;
DKyvApi* GetKyvApiObj();
DQrtApiDL* GetQrtApiObj();
