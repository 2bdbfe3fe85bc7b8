// Command-line client: the binding of the engine library libWyqKYV.so. The client links none of
// the engine's code: Setup loads the library by its bare name and resolves 44 exports into
// class-wide entry points; every export is then reached through one traced, timed wrapper
// ("d" + the export's name). Init runs the engine's staged set-up and keeps what it reports;
// Term runs the engine's tear-down once.
//
// Used from the main thread only; the class-wide state carries no lock.
#pragma once

#include <cstdint>

#include "agent/baseapi.h"
#include "engine/wyqapi.h"

// The exports that Setup resolves, in resolution order: X(name, in, out) for an export with a
// request and a result record, Y(name, record) for an export with one record, Z(name) for the
// export without arguments.
#define WYQ_FOR_EACH_BOUND_EXPORT(X, Y, Z)                       \
    Y(wyqActivate, wyqActivateIn)                                \
    Y(wyqRv5Activate, wyqRv5ActivateIn)                          \
    Y(wyqArchiveLog, wyqArchiveLogIn)                            \
    Y(wyqRv5ArchiveLog, wyqRv5ArchiveLogIn)                      \
    Y(wyqChgPassword, wyqChgPasswordIn)                          \
    Y(wyqGetPref, wyqGetPrefIn)                                  \
    Y(wyqIncremental, wyqIncrementalIn)                          \
    X(wyqInactivateLog, wyqInactivateLogIn, wyqInactivateLogOut) \
    X(wyqRv5InactivateObjs, wyqRv5InactivateObjsIn, wyqRv5InactivateObjsOut) \
    Y(wyqQryVorn, wyqQryVornIn)                                  \
    X(wyqQryDBB, wyqQryDBBIn, wyqQueryOut)                       \
    X(wyqRv5QryDBB, wyqRv5QryDBBIn, wyqQueryOut)                 \
    X(wyqQryKyv, wyqQryKyvIn, wyqQueryOut)                       \
    X(wyqQryLog, wyqQryLogIn, wyqQueryOut)                       \
    X(wyqRv5QryLog, wyqRv5QryLogIn, wyqQueryOut)                 \
    X(wyqQryPend, wyqQryPendIn, wyqQueryOut)                     \
    X(wyqRv5QryPend, wyqRv5QryPendIn, wyqQueryOut)               \
    X(wyqRv5QryRoll, wyqRv5QryRollIn, wyqQueryOut)               \
    X(wyqQryServerBackup, wyqQryServerBackupIn, wyqQueryOut)     \
    Y(wyqEndQryDBB, wyqQueryOut)                                 \
    Y(wyqRv5EndQryDBB, wyqQueryOut)                              \
    Y(wyqEndQryKyv, wyqQueryOut)                                 \
    Y(wyqEndQryLog, wyqQueryOut)                                 \
    Y(wyqRv5EndQryLog, wyqQueryOut)                              \
    Y(wyqEndQryPend, wyqQueryOut)                                \
    Y(wyqRv5EndQryPend, wyqQueryOut)                             \
    Y(wyqEndQryServerBackup, wyqQueryOut)                        \
    Y(wyqResetDB, wyqResetDBIn)                                  \
    Y(wyqRestore, wyqRestoreIn)                                  \
    Y(wyqRv5Restore, wyqRv5RestoreIn)                            \
    Y(wyqRestoreLog, wyqRestoreLogIn)                            \
    Y(wyqRv5RestoreLog, wyqRv5RestoreLogIn)                      \
    X(wyqRv5RollForward, wyqRv5RollForwardIn, wyqRv5RollForwardOut) \
    Y(wyqSelective, wyqSelectiveIn)                              \
    Y(wyqRv5Selective, wyqRv5SelectiveIn)                        \
    Y(wyqRv5FullActivate, wyqRv5FullActivateIn)                 \
    Y(wyqRv5FullBackup, wyqRv5FullBackupIn)                      \
    Y(wyqRv5FullRestore, wyqRv5FullRestoreIn)                    \
    Y(wyqSetPref, wyqSetPrefIn)                                  \
    Y(wyqActivityLog, wyqActivityLogIn)                          \
    X(wyqSetup, wyqSetupIn, wyqSetupOut)                         \
    Z(wyqTerm)                                                   \
    Y(wyqUpdateRv5Pwd, wyqUpdateRv5PwdIn)                        \
    Y(wyqRv5DeleteAlt, wyqRv5DeleteAltIn)

// The engine library, loaded by its bare name.
constexpr const char* kWyqLibraryName = "libWyqKYV.so";
constexpr int kWyqBoundExportCount = 44;
// Each bound name sits in a fixed slot of this many bytes.
constexpr int kWyqExportNameSlot = 35;

// The set-up data the caller keeps alive for the whole of Init. Seven words in this order; the
// pointers take the native width, so the record is larger than seven 32-bit words.
struct WyqApiSetupInfo_t {
    int32_t argc;
    char** argv;
    int32_t guiMode;                   // the command-line client passes 0
    optionsInfo_s* optionsP;
    QrtPwCallback_t pwCallbackP;
    void (*outputFnP)(char*);          // null: the engine prints to standard output
    void (*errorOutputFnP)(char*);
};

// Traces "Wyq function not loaded\n" and ends the process through a failed assertion: the
// target of every entry point that was never bound.
void WyqFunctionNotLoaded();

// DWyqApi: the entry points, the wrappers and the engine's set-up. All state is class-wide.
class DWyqApi : public DBaseApi {
public:
    DWyqApi();
    ~DWyqApi();

    int Init(DBaseApiStatus* status, RC_TYPE* kind) override;
    int Term(DBaseApiStatus* status) override;

    static void SetSetupData(WyqApiSetupInfo_t* setupInfo);
    static void ClearPointers();
    static int getApiState() { return m_apiState; }
    static char* getApiStateMsg() { return m_apiStateMsg; }
    static const char* getLanguage() { return m_language; }
    static int getDateFormat() { return m_dateFormat; }
    static int getTimeFormat() { return m_timeFormat; }
    static int getNumberFormat() { return m_numberFormat; }
    static int isSetupDone() { return m_bSetupDone; }

    // One wrapper per export: the caller's status, then the export's records, passed through.
    // A one-record export's wrapper keeps the second argument and does not pass it.
#define WYQ_WRAPPER2(name, in, out) int d##name(DBaseApiStatus* status, in* request, out* result);
#define WYQ_WRAPPER1(name, record) int d##name(DBaseApiStatus* status, record* request, void* unused = nullptr);
#define WYQ_WRAPPER0(name)
    WYQ_FOR_EACH_BOUND_EXPORT(WYQ_WRAPPER2, WYQ_WRAPPER1, WYQ_WRAPPER0)
#undef WYQ_WRAPPER2
#undef WYQ_WRAPPER1
#undef WYQ_WRAPPER0
    // Not bound: its entry point keeps WyqFunctionNotLoaded.
    int dwyqRv5EndQryRoll(DBaseApiStatus* status, wyqQueryOut* result, void* unused = nullptr);
    void dwyqTerm(DBaseApiStatus* status);

    // The entry points, named after the exports.
#define WYQ_POINTER2(name, in, out) static decltype(&::name) m_fn##name##P;
#define WYQ_POINTER1(name, record) static decltype(&::name) m_fn##name##P;
#define WYQ_POINTER0(name) static decltype(&::name) m_fn##name##P;
    WYQ_FOR_EACH_BOUND_EXPORT(WYQ_POINTER2, WYQ_POINTER1, WYQ_POINTER0)
#undef WYQ_POINTER2
#undef WYQ_POINTER1
#undef WYQ_POINTER0
    static decltype(&::wyqRv5EndQryRoll) m_fnwyqRv5EndQryRollP;

    // The bound names in resolution order.
    static const char kBoundNames[kWyqBoundExportCount][kWyqExportNameSlot];

protected:
    static WyqApiSetupInfo_t* m_WyqApiSetupInfoP;
    static int m_bSetupDone;
    static int m_apiState;
    static char m_apiStateMsg[kWyqMsgBufferSize];
    static char m_language[1025];
    static int m_dateFormat;
    static int m_timeFormat;
    static int m_numberFormat;
};

// DWyqApiDL: loads and unloads the engine library.
class DWyqApiDL final : public DWyqApi {
public:
    DWyqApiDL();
    ~DWyqApiDL();

    // Loads "libWyqKYV.so" and binds the 44 exports: 0, or 430 (nothing bound, nothing loaded).
    int Setup() override;
    // Unloads the library and clears the entry points. 0.
    int Cleanup() override;

    static bool isLoaded() { return m_hWyqDll != nullptr; }

private:
    static void* m_hWyqDll;
};

// The client's one binding object; null before start-up and after clean-up.
extern DWyqApiDL* gWyqApiObjP;
