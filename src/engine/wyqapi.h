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
#include "restore/restorelogarchive.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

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

// Guard "stage 7", no message text.
int wyqGetPref(wyqGetPrefIn* in);
int wyqSetPref(wyqSetPrefIn* in);
// 419 for an action outside 1 to 6.
int wyqActivityLog(wyqActivityLogIn* in);

}  // extern "C"

// The tear-down without ending the storage client's environment; reason reaches the trace only.
void CleanUp(int reason);
class DKyvApi;
DKyvApi* GetKyvApiObj();
DQrtApiDL* GetQrtApiObj();
