// RV5 agent process: loading of the RV5 client library, attach and detach, the traced and
// timed wrappers, detach-and-retry and the texts of library failures.
#include "rv5agent/rv5api.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/runtimelibrary.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

namespace {

// The bare name leaves the choice of file to the dynamic loader's search path; Setup loads it with
// RTLD_NOW, so an unresolvable symbol makes the load fail there rather than at a later call.
constexpr const char* kLibraryName = "librv5.so";
constexpr const char* kApiName = "RV5";
// The entry points' names, in the order of the list.
constexpr const char* kEntryNames[] = {RV5_FOR_EACH_ENTRY_POINT(AGT_ENTRY_NAME)};
// Keeps the name table as long as the pointer list, so the resolved array that the store hook
// walks lines up index for index with the entry points.
static_assert(sizeof(kEntryNames) / sizeof(kEntryNames[0]) == RV5_ENTRY_POINT_COUNT, "entry-point count");

// One stub per entry-point type, all answering through RV5FunctionNotLoaded.
template <typename Fn>
struct NotLoaded;
// The partial specialisation splits a function-pointer type into its return and parameter types,
// so each entry point gets a stub of exactly its own signature.
template <typename R, typename... A>
struct NotLoaded<R (*)(A...)> {
    // Ignores every argument and casts RV5FunctionNotLoaded's 1 to the entry point's return type.
    static R stub(A...) { return static_cast<R>(RV5FunctionNotLoaded()); }
};

}  // namespace

// Touches no communication area, so a caller sees only the return value of 1.
int RV5FunctionNotLoaded() {
    AGT_TRACE(TR_API, "RV5 function not loaded\n");
    return 1;
}

// Every pointer starts at its stub, so a wrapper called before Setup reaches RV5FunctionNotLoaded
// instead of a null pointer.
#define RV5_DEFINE_POINTER(name) name##_t RV5Api::m_fn##name##P = NotLoaded<name##_t>::stub;
RV5_FOR_EACH_ENTRY_POINT(RV5_DEFINE_POINTER)
#undef RV5_DEFINE_POINTER

char RV5Api::m_nodeName[kRv5ApiTextSize];
char RV5Api::m_databaseName[kRv5ApiTextSize];
char RV5Api::m_user[kRv5ApiTextSize];
char RV5Api::m_pswd[kRv5ApiTextSize];
char RV5Api::m_rv5DbName[kRv5ApiTextSize];
RV5CA RV5Api::m_sqlca;
int RV5Api::m_bInitDone = 0;
// Not changed in this file, so Term issues rv5InstDetach each time it runs.
int RV5Api::m_needsDetach = 1;
char RV5Api::m_ownError[kRv5MessageCapacity];
void* RV5ApiDL::m_hRV5Dll = nullptr;

// ---------------------------------------------------------------- construction

RV5Api::RV5Api() : DBaseApi(kApiName) { AGT_TRACE(TR_API, "Enter & Exit %s\n", "RV5Api::RV5Api"); }

// The fields are static, so constructing a second object overwrites the texts of the first; each
// utCopy is bounded by the destination's size.
RV5Api::RV5Api(const char* node, const char* database, const char* user, const char* password)
    : DBaseApi(kApiName) {
    AGT_TRACE(TR_API, "Enter %s\n", "RV5Api::RV5Api");
    utCopy(m_nodeName, sizeof m_nodeName, node);
    utCopy(m_databaseName, sizeof m_databaseName, database);
    utCopy(m_user, sizeof m_user, user);
    utCopy(m_pswd, sizeof m_pswd, password);
    utCopy(m_rv5DbName, sizeof m_rv5DbName, database);
    AGT_TRACE(TR_API, "Exit %s, node = %s, database = %s, user = %s\n", "RV5Api::RV5Api", m_nodeName,
              m_databaseName, m_user);
}

RV5Api::~RV5Api() {
    // explicit_bzero is not dropped as a dead store; since m_pswd is shared, destroying any object
    // wipes the one stored password.
    explicit_bzero(m_pswd, sizeof m_pswd);
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "RV5Api::~RV5Api");
}

RV5ApiDL::RV5ApiDL() : RV5Api() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "RV5ApiDL::RV5ApiDL"); }

RV5ApiDL::RV5ApiDL(const char* node, const char* database, const char* user, const char* password)
    : RV5Api(node, database, user, password) {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "RV5ApiDL::RV5ApiDL");
}

RV5ApiDL::~RV5ApiDL() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "RV5ApiDL::~RV5ApiDL"); }

// ---------------------------------------------------------------- loading

int RV5ApiDL::Setup() {
    return agtTracedCall(TR_API, "RV5ApiDL::Setup", [&]() -> int {
        // agtLoadLibrary calls these hooks on its failure and success paths; api lets the unload
        // hook reach this object.
        struct Hooks : AgtLoadHooks {
            RV5ApiDL* api;
            void openFailed(const char* loaderText) {
                AGT_TRACE(TR_API, "ERROR: could not load the RV5 API.\nerrno = %d, dlerror() returned\n %s", errno,
                          loaderText != nullptr ? loaderText : getNullString(loaderText));
            }
            void missing(const char* name) {
                // dlerror is read here, right after the failed lookup, because it reports only the
                // most recent loader error and clears it once read.
                const char* loaderText = dlerror();
                AGT_TRACE(TR_API, "ERROR: could not load function %s.\nerrno = %d, dlerror() returned\n %s\n", name,
                          errno, loaderText != nullptr ? loaderText : getNullString(loaderText));
            }
            // A partial load ends through Cleanup, closing the handle and returning every pointer
            // to its stub.
            void unload() { api->Cleanup(); }
            void store(void* const* resolved) {
                size_t storeIdx = 0;
// storeIdx advances in the order the macro expands, which is also the order of kEntryNames, so
// resolved[i] goes to the i-th pointer.
#define RV5_STORE(name) m_fn##name##P = reinterpret_cast<name##_t>(resolved[storeIdx++]);
                RV5_FOR_EACH_ENTRY_POINT(RV5_STORE)
#undef RV5_STORE
            }
        } hooks;
        hooks.api = this;
        return agtLoadLibrary(m_hRV5Dll, kLibraryName, RTLD_NOW, kEntryNames, RC_RV5_NOT_LOADED, hooks);
    });
}

int RV5ApiDL::Cleanup() {
    return agtTracedCall(TR_API, "RV5ApiDL::Cleanup", [&]() -> int {
        // The first callable only traces when the handle is already null; ClearPointers runs as
        // the last step of unloading.
        return agtUnloadLibrary(
            m_hRV5Dll, [] { AGT_TRACE(TR_API, "RV5 API dll is not loaded\n"); }, ClearPointers);
    });
}

void RV5Api::ClearPointers() {
#define RV5_CLEAR(name) m_fn##name##P = NotLoaded<name##_t>::stub;
    RV5_FOR_EACH_ENTRY_POINT(RV5_CLEAR)
#undef RV5_CLEAR
}

// ---------------------------------------------------------------- attach and detach

int RV5Api::Init(DBaseApiStatus* status, RC_TYPE* kind) {
    int rc = agtTracedCall(TR_API, "RV5Api::Init", [&]() -> int {
        // Success is judged only by the code left in m_sqlca, not by the wrapper's return value.
        drv5InstAttach(status, m_nodeName, m_user, m_pswd, &m_sqlca);
        if (m_sqlca.code < 0) {
            AGT_TRACE(TR_API, "rv5InstAttach failed, code = %d, node = %s, user = %s\n", int(m_sqlca.code), m_nodeName,
                      m_user);
            return RC_RV5_FAILED;
        }
        // When this fails the attachment stays and m_bInitDone stays 0; Term still detaches it.
        drv5SigInstall(status, &m_sqlca);
        if (m_sqlca.code < 0) {
            AGT_TRACE(TR_API, "rv5SigInstall failed, code = %d\n", int(m_sqlca.code));
            return RC_RV5_FAILED;
        }
        // Reached only when both calls left a code of 0 or above.
        m_bInitDone = 1;
        return RC_OK;
    });
    // Set after the traced call, whatever its outcome.
    if (kind != nullptr) *kind = RC_TYPE_MAIL;
    return rc;
}

int RV5Api::Term(DBaseApiStatus* status) {
    return agtTracedCall(TR_API, "RV5Api::Term", [&]() -> int {
        int rc = RC_OK;
        // Does not test m_bInitDone, so an attachment left by a failed Init is released too.
        if (m_needsDetach == 1) {
            drv5InstDetach(status, &m_sqlca);
            if (m_sqlca.code < 0) {
                AGT_TRACE(TR_API, "rv5InstDetach failed, code = %d\n", int(m_sqlca.code));
                rc = RC_RV5_FAILED;
            }
        }
        // Cleared even when the detach failed.
        if (m_bInitDone == 1) m_bInitDone = 0;
        return rc;
    });
}

bool RV5Api::retryStale(DBaseApiStatus* status, const char* what, RV5CA* ca, void (*call)(void*), void* context) {
    // Only RV5_RC_DETACH_NEEDED leads to a second call; any other code, failures included, returns
    // true and is left in ca for the caller to judge.
    call(context);
    if (ca->code != RV5_RC_DETACH_NEEDED) return true;
    AGT_TRACE(TR_API, "%s answered %d: detaching and calling again\n", what, int(ca->code));
    // The detach writes into the same area, so on false ca holds the detach's code, not the first
    // call's.
    drv5InstDetach(status, ca);
    if (ca->code < 0) {
        AGT_TRACE(TR_API, "rv5InstDetach failed, code = %d; %s is not repeated\n", int(ca->code), what);
        return false;
    }
    // Runs at most once more; if it again answers RV5_RC_DETACH_NEEDED, that code is returned as
    // it stands.
    call(context);
    return true;
}

namespace {

// The request of one configuration value (token, value) of database at level, for rv5CfgGet and
// rv5CfgSet. Not copied: the request points at its item.
struct OneConfigValue {
    RV5CfgItem item{};
    RV5CfgRequest request{};
    // request.items points into this same object, which is why copying is deleted: a copy would
    // still point at the original's item.
    OneConfigValue(uint16_t token, char* value, uint32_t level, char* database) {
        item.token = token;
        item.value = value;
        request.nItems = 1;
        request.items = &item;
        request.level = level;
        request.dbName = database;
    }
    OneConfigValue(const OneConfigValue&) = delete;
    OneConfigValue& operator=(const OneConfigValue&) = delete;
};

}  // namespace

bool RV5Api::readConfig(DBaseApiStatus* status, uint16_t token, uint32_t level, char* database, char* value,
                        RV5CA* ca) {
    // Lives on the stack for the whole call, so request and item stay valid while the library
    // reads them.
    OneConfigValue config(token, value, level, database);
    memset(ca, 0, sizeof *ca);
    // The result is true unless a needed detach failed; callers must still test ca->code, as
    // Backup does.
    bool detached =
        callRetryingStale(status, "rv5CfgGet", ca, [&]() { drv5CfgGet(status, RV5_VERSION, &config.request, ca); });
    AGT_TRACE(TR_API, "rv5CfgGet token %u of %s, code = %d\n", unsigned(token),
              database != nullptr ? database : getNullString(database), int(ca->code));
    return detached;
}

bool RV5Api::writeConfig(DBaseApiStatus* status, uint16_t token, char* database, char* value, RV5CA* ca,
                         bool retry) {
    // The level is always the database level.
    OneConfigValue config(token, value, RV5_CFG_DATABASE, database);
    memset(ca, 0, sizeof *ca);
    auto call = [&]() { drv5CfgSet(status, RV5_VERSION, &config.request, ca); };
    // Without retry the call runs once and the result is always true; only ca tells the outcome.
    if (!retry) {
        call();
        return true;
    }
    return callRetryingStale(status, "rv5CfgSet", ca, call);
}

// ---------------------------------------------------------------- texts

void RV5Api::SetOwnError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    utFormatV(m_ownError, sizeof m_ownError, format, args);
    va_end(args);
    AGT_TRACE(TR_API, "%s", m_ownError);
}

// Clearing the first byte is enough, because GetApiError looks only at m_ownError[0].
void RV5Api::ClearOwnError() { m_ownError[0] = '\0'; }

int RV5Api::GetRv5DbName(DBaseApiStatus*, char* out, size_t outSize) {
    utCopy(out, outSize, m_rv5DbName);
    return RC_OK;
}

void RV5Api::GetApiError(DBaseApiStatus* status, int, char* text, unsigned short capacity, short* length) {
    AGT_TRACE(TR_API, "Enter %s\n", "RV5Api::GetApiError");
    // Nothing can be written, so only the length is reported, as 0.
    if (text == nullptr || capacity == 0) {
        if (length != nullptr) *length = 0;
        return;
    }
    text[0] = '\0';
    // A text of the layer's own takes precedence over the library's texts.
    if (m_ownError[0] != '\0') {
        utCopy(text, capacity, m_ownError);
    } else if (m_sqlca.code != RV5_RC_OK && m_sqlca.code != RV5_RC_NO_MORE_DATA) {
        // The library writes at most size - 1 characters; the last byte is set all the same,
        // so a library that overruns its own rule cannot leave an open text.
        char libraryText[kRv5MessageCapacity];
        libraryText[0] = '\0';
        // A return above 0 means the library produced a message text; otherwise text stays empty.
        int textLength = drv5MsgText(status, libraryText, sizeof libraryText, kRv5TextWidth, RV5_MSG_FILE, &m_sqlca);
        libraryText[sizeof libraryText - 1] = '\0';
        if (textLength > 0) utCopy(text, capacity, libraryText);
        // The state field is copied into a zero-filled buffer one byte longer, so it ends with a
        // NUL whatever its width holds.
        char state[sizeof m_sqlca.state + 1] = {};
        memcpy(state, m_sqlca.state, sizeof m_sqlca.state);
        // The same buffer is reused for the state text.
        libraryText[0] = '\0';
        textLength = drv5StateText(status, libraryText, sizeof libraryText, kRv5TextWidth, state);
        libraryText[sizeof libraryText - 1] = '\0';
        if (textLength > 0) {
            // The state text starts a line of its own.
            const size_t messageLength = strlen(text);
            // A message "X failed" becomes "X failed\n" followed by the state text; with an empty
            // message no newline is added first.
            if (messageLength > 0 && text[messageLength - 1] != '\n') utAppend(text, capacity, "\n");
            utAppend(text, capacity, libraryText);
        }
    }
    // This is the length after utCopy and utAppend have cut the text to capacity.
    if (length != nullptr) *length = static_cast<short>(strlen(text));
    AGT_TRACE(TR_API, "Exit %s, length = %u\n", "RV5Api::GetApiError", unsigned(strlen(text)));
}
