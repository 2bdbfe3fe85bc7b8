// Command-line client: loading of the engine library, its 44 bound exports, one traced and
// timed wrapper per export, and the engine's set-up and tear-down.
#include "client/wyqbinding.h"

#include <dlfcn.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/runtimelibrary.h"
#include "agent/unboundentry.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

// The binding object every command branch calls through; dispatch.cpp's api() dereferences it, so
// it must point at a live DWyqApiDL before any branch runs.
DWyqApiDL* gWyqApiObjP = nullptr;

namespace {

// Name handed to DBaseApi at construction; it is not used to find the library, which
// kWyqLibraryName names.
constexpr const char* kApiName = "WYQ";
// Room that Init announces to the engine for m_apiStateMsg, the buffer in which the engine writes
// its set-up text.
constexpr int kSetupMsgRoom = 4862;

// Target of every entry-point pointer while it is not bound: ends in WyqFunctionNotLoaded.
struct NotLoadedCall {
    // UnboundEntry calls report when an unbound pointer is used, and that call never returns;
    // result yields a value-initialized R, so 0 for an int export.
    static void report() { WyqFunctionNotLoaded(); }
    template <typename R>
    static R result() {
        return R{};
    }
};
// NotLoaded<Fn>::stub is the starting value of each m_fn...P pointer, so a call made before Setup
// ends in WyqFunctionNotLoaded rather than jumping through a null pointer.
template <typename Fn>
using NotLoaded = UnboundEntry<Fn, NotLoadedCall>;

// Runs one export through its entry point inside the status's timing and the API trace.
template <typename Fn, typename... A>
int callExport(DWyqApi* api, DBaseApiStatus* status, const char* name, Fn entryPoint, A... args) {
    // A caller may pass a null status; the call is then timed on a local that is dropped at
    // return, so StartApiCall and EndApiCall never see null.
    DBaseApiStatus localStatus;
    if (status == nullptr) status = &localStatus;
    AGT_TRACE(TR_API, "Enter %s\n", name);
    if (entryPoint == nullptr) WyqFunctionNotLoaded();  // cleared: never bound again
    api->StartApiCall(status);
    // The export's return code is passed back unchanged; only the trace lines and the timing
    // surround it.
    int rc = entryPoint(args...);
    api->EndApiCall(status);
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

}  // namespace

// Ends the process: it traces, fails the assertion in debug builds, and then aborts.
void WyqFunctionNotLoaded() {
    AGT_TRACE(TR_API, "Wyq function not loaded\n");
    assert(!"Wyq function not loaded");
    abort();  // also without assertions: an unbound export is never called
}

// ---------------------------------------------------------------- class-wide state

#define WYQ_DEFINE_POINTER(name, ...) decltype(&::name) DWyqApi::m_fn##name##P = NotLoaded<decltype(&::name)>::stub;
// The export list gives each entry with in/out record types, with one record, or with none. A
// pointer needs only the name, so all three forms expand the same way.
#define WYQ_DEFINE_POINTER0(name) WYQ_DEFINE_POINTER(name)
// wyqRv5EndQryRoll is outside the bound list, and Setup's store and ClearPointers walk only that
// list. Its pointer therefore stays the stub in this file, and its wrapper always ends in
// WyqFunctionNotLoaded.
WYQ_FOR_EACH_BOUND_EXPORT(WYQ_DEFINE_POINTER, WYQ_DEFINE_POINTER, WYQ_DEFINE_POINTER0)
WYQ_DEFINE_POINTER(wyqRv5EndQryRoll)
#undef WYQ_DEFINE_POINTER
#undef WYQ_DEFINE_POINTER0

const char DWyqApi::kBoundNames[kWyqBoundExportCount][kWyqExportNameSlot] = {
    WYQ_FOR_EACH_BOUND_EXPORT(AGT_ENTRY_NAME, AGT_ENTRY_NAME, AGT_ENTRY_NAME)};

// Set by SetSetupData before Init reads it; when it is null, Init sends the engine only the
// version, the message room and the buffer.
WyqApiSetupInfo_t* DWyqApi::m_WyqApiSetupInfoP = nullptr;
// Set by Init after dwyqSetup returns, whatever the result, and cleared by Term, so dwyqTerm runs
// at most once per Init.
int DWyqApi::m_bSetupDone = 0;
// m_apiState, the three formats and m_language are filled from the set-up's output record by Init.
int DWyqApi::m_apiState = 0;
char DWyqApi::m_apiStateMsg[kWyqMsgBufferSize] = {};
char DWyqApi::m_language[1025] = {};
int DWyqApi::m_dateFormat = 0;
int DWyqApi::m_timeFormat = 0;
int DWyqApi::m_numberFormat = 0;
// The library handle: agtLoadLibrary fills it, and agtUnloadLibrary takes it back.
void* DWyqApiDL::m_hWyqDll = nullptr;

// ---------------------------------------------------------------- construction

DWyqApi::DWyqApi() : DBaseApi(kApiName) { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DWyqApi::DWyqApi"); }

DWyqApi::~DWyqApi() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DWyqApi::~DWyqApi"); }

DWyqApiDL::DWyqApiDL() : DWyqApi() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DWyqApiDL::DWyqApiDL"); }

DWyqApiDL::~DWyqApiDL() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DWyqApiDL::~DWyqApiDL"); }

// ---------------------------------------------------------------- loading

int DWyqApiDL::Setup() {
    AGT_TRACE_SCOPE(scope, TR_API, "DWyqApiDL::Setup");
    // The callbacks agtLoadLibrary calls at each step of loading. store receives the resolved
    // addresses in the order of kBoundNames.
    struct Hooks : AgtLoadHooks {
        DWyqApiDL* api;
        void alreadyLoaded() { AGT_TRACE(TR_API, "apikyv.dll already loaded\n"); }
        void opening() { AGT_TRACE(TR_API, "Calling dlopen()\n"); }
        void openFailed(const char* loaderText) {
            AGT_TRACE(TR_API, "ERROR: could not load the WYQ API.\nerrno = %d, dlerror() returned\n %s", errno,
                      loaderText != nullptr ? loaderText : "");
        }
        void opened() { AGT_TRACE(TR_API, "WYQ API loaded successfully\n"); }
        void missing(const char* name) { AGT_TRACE(TR_API, "ERROR: the WYQ API export %s was not found\n", name); }
        // Used when loading has to be undone; Cleanup unloads and then sets the pointers to null,
        // not back to the stub.
        void unload() { api->Cleanup(); }
        void store(void* const* resolved) {
            // storeIdx walks resolved in the same list order from which kBoundNames was built. The
            // i-th address therefore lands in the pointer of the i-th name, and reordering either
            // expansion would mismatch them.
            int storeIdx = 0;
#define WYQ_STORE(name, ...) m_fn##name##P = reinterpret_cast<decltype(&::name)>(resolved[storeIdx++]);
#define WYQ_STORE0(name) WYQ_STORE(name)
            WYQ_FOR_EACH_BOUND_EXPORT(WYQ_STORE, WYQ_STORE, WYQ_STORE0)
#undef WYQ_STORE
#undef WYQ_STORE0
        }
    } hooks;
    // Needed before the call, because unload reaches Cleanup through this pointer.
    hooks.api = this;
    // The engine keeps allocations for the life of the process (reachable from its own data):
    // closing the handle leaves it mapped, so they never look lost and no late clean-up of the
    // process reaches unmapped code.
    return scope.result(
        agtLoadLibrary(m_hWyqDll, kWyqLibraryName, RTLD_NOW | RTLD_NODELETE, kBoundNames, RC_WYQ_NOT_LOADED, hooks));
}

int DWyqApiDL::Cleanup() {
    AGT_TRACE_SCOPE(scope, TR_API, "DWyqApiDL::Cleanup");
    // The lambda only traces when no handle is held. ClearPointers is handed over as the step that
    // follows unloading.
    return scope.result(agtUnloadLibrary(
        m_hWyqDll, [] { AGT_TRACE(TR_API, "WYQ API dll is not loaded\n"); }, ClearPointers));
}

void DWyqApi::ClearPointers() {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DWyqApi::ClearPointers");
// Null rather than the stub, so callExport's null check catches a call made after Cleanup.
#define WYQ_CLEAR(name, ...) m_fn##name##P = nullptr;
#define WYQ_CLEAR0(name) WYQ_CLEAR(name)
    WYQ_FOR_EACH_BOUND_EXPORT(WYQ_CLEAR, WYQ_CLEAR, WYQ_CLEAR0)
#undef WYQ_CLEAR
#undef WYQ_CLEAR0
}

void DWyqApi::SetSetupData(WyqApiSetupInfo_t* setupInfo) {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DWyqApi::SetSetupData");
    // Keeps the pointer, not a copy; the record must stay alive until Init has read it.
    m_WyqApiSetupInfoP = setupInfo;
}

// ---------------------------------------------------------------- set-up and tear-down

int DWyqApi::Init(DBaseApiStatus* status, RC_TYPE* kind) {
    AGT_TRACE_SCOPE(scope, TR_API, "DWyqApi::Init");
    wyqSetupIn in;
    // Zeroing leaves every field Init does not set at 0 or null.
    memset(&in, 0, sizeof in);
    in.stVersion = 1;
    if (m_WyqApiSetupInfoP != nullptr) {
        in.argc = m_WyqApiSetupInfoP->argc;
        in.argv = m_WyqApiSetupInfoP->argv;
        in.guiMode = m_WyqApiSetupInfoP->guiMode;
        in.optionsP = m_WyqApiSetupInfoP->optionsP;
        in.pwCallbackP = m_WyqApiSetupInfoP->pwCallbackP;
        in.outputFnP = m_WyqApiSetupInfoP->outputFnP;
        in.errorOutputFnP = m_WyqApiSetupInfoP->errorOutputFnP;
    }
    in.msgRoom = kSetupMsgRoom;
    in.msgBuffer = m_apiStateMsg;
    wyqSetupOut out;
    memset(&out, 0, sizeof out);

    // The status is handed on, and it may be null, since callExport substitutes a local one.
    int rc = dwyqSetup(status, &in, &out);
    // kind is written only on failure and only when given. On success it keeps the caller's value.
    if (rc != RC_OK && kind != nullptr) *kind = RC_TYPE_LIBRARY;
    m_bSetupDone = 1;
    // The output is read even when set-up failed; the zeroed record makes any field the engine
    // left alone read as 0 or empty.
    m_dateFormat = static_cast<int>(out.dateFormat);
    m_timeFormat = static_cast<int>(out.timeFormat);
    m_numberFormat = static_cast<int>(out.numberFormat);
    utCopy(m_language, sizeof m_language, out.language);
    m_apiState = out.stage;
    return scope.result(rc);
}

int DWyqApi::Term(DBaseApiStatus* status) {
    AGT_TRACE_SCOPE(scope, TR_API, "DWyqApi::Term");
    // Without a completed Init there is nothing to end; Term returns RC_OK either way.
    if (m_bSetupDone) {
        dwyqTerm(status);
        m_bSetupDone = 0;
    }
    return scope.result(RC_OK);
}

// ---------------------------------------------------------------- wrappers

#define WYQ_DEFINE_WRAPPER2(name, in, out)                                           \
    int DWyqApi::d##name(DBaseApiStatus* status, in* request, out* result) {          \
        return callExport(this, status, "DWyqApi::d" #name, m_fn##name##P, request, result); \
    }
// Exports that take one record still get a third parameter, which is ignored, so every wrapper has
// the same shape. Exports with no record get no wrapper here.
#define WYQ_DEFINE_WRAPPER1(name, record)                                             \
    int DWyqApi::d##name(DBaseApiStatus* status, record* request, void*) {            \
        return callExport(this, status, "DWyqApi::d" #name, m_fn##name##P, request);  \
    }
#define WYQ_DEFINE_WRAPPER0(name)
WYQ_FOR_EACH_BOUND_EXPORT(WYQ_DEFINE_WRAPPER2, WYQ_DEFINE_WRAPPER1, WYQ_DEFINE_WRAPPER0)
WYQ_DEFINE_WRAPPER1(wyqRv5EndQryRoll, wyqQueryOut)
#undef WYQ_DEFINE_WRAPPER2
#undef WYQ_DEFINE_WRAPPER1
#undef WYQ_DEFINE_WRAPPER0

void DWyqApi::dwyqTerm(DBaseApiStatus* status) {
    DBaseApiStatus localStatus;
    if (status == nullptr) status = &localStatus;
    AGT_TRACE(TR_API, "Enter %s\n", "DWyqApi::dwyqTerm");
    StartApiCall(status);
    // dwyqTerm has no int result, so it bypasses callExport and calls the pointer directly between
    // the same timing calls.
    m_fnwyqTermP();
    EndApiCall(status);
    AGT_TRACE(TR_API, "Exit %s\n", "DWyqApi::dwyqTerm");
}
