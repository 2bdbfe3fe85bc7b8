// Mail-server client layer: loading of libtelva, the runtime calls, the set-up data, the
// translation helpers, and the engine's set-up and tear-down of the two mail objects.
#include "mailapi/kyvapi.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "agent/baseeri.h"
#include "common/mem/pkmem.h"
#include "common/ut/bounded.h"
#include "common/ut/str.h"
#include "mailapi/kyvapicall.h"

// The shared object. SetupKyvoraApiObjects creates it, and CleanupKyvoraApiObjects deletes it.
// DKyvApiDL::Cleanup reads its m_bRv5Supported to decide whether the library is unmapped,
// whichever object calls Cleanup.
DKyvApi* gKyvApiObjP = nullptr;
// The master object. It holds the runtime for the process, and SetupKyvoraApiObjects deletes it
// again when any set-up step fails.
DKyvApi* gKyvApiObjMasterP = nullptr;

using kyvapi::KyvoraFunctionNotLoaded;

// Defines each class-wide entry-point pointer. Each one starts as KyvoraFunctionNotLoaded's stub
// for its own function type rather than null, and keeps it until Setup writes the library's
// address over it.
#define KYV_DEFINE_POINTER(ret, name, params) \
    name##_fn DKyvApi::m_fn##name##P = KyvoraFunctionNotLoaded<name##_fn>::stub;
// Expands once per entry in TELVA_ENTRY_POINTS, so the pointers stay in step with the header's
// declarations.
TELVA_ENTRY_POINTS(KYV_DEFINE_POINTER)
#undef KYV_DEFINE_POINTER

int32_t DKyvApi::m_bInitDone = 0;
// Empty set-up data: no arguments, no vector and an empty directory. Init with this data passes no
// ini argument, because initExtended tests dataDirectory[0].
KyvoraApiInfo_t DKyvApi::m_KyvoraApiInfo = {0, nullptr, {0}};
void (*DKyvApi::m_pfnCleanUp)(int) = nullptr;
void* DKyvApiDL::m_hTelvaDll = nullptr;
// Stays empty until a dlopen fails; Setup empties it again once a load maps the library.
char DKyvApiDL::m_szLoadError[kKyvLoadErrorSize] = "";

namespace {

constexpr const char* kApiName = "Kyvora";

// How Setup treats an entry point.
enum class EntryClass { kMandatory, kRv5, kUnchecked, kNeverResolved };

// The RV5 group. A missing one does not fail Setup, but Setup leaves m_bRv5Supported at 1 only
// when all seven resolve.
constexpr std::string_view kRv5Names[] = {
    "QFBRV5ReconnectTelvaDatabase", "QFBRV5ListQFBRV5Databases", "QFBDbIsRV5",    "QFBRV5FastCopy",
    "QFBRV5GetDbInfoValidity",      "QFBRV5GetServerInfo",       "QFBRV5GetInfo",
};
// These are looked up, but a missing one neither fails Setup nor clears RV5 support.
constexpr std::string_view kUncheckedNames[] = {"SysMemoryFree", "SysMemoryUnlock", "QFBRV5RegenerateLinks"};
// Setup skips its dlsym, so its slot keeps its earlier value: the stub until the first Cleanup,
// and null after it.
constexpr std::string_view kNeverResolved = "LstGetNumEntries";

// Runs at compile time for the kEntries rows and the static_asserts. "QFBDbIsRV5" gives kRv5,
// "SysMemoryFree" gives kUnchecked, and "LstGetNumEntries" gives kNeverResolved. Any other name,
// including a newly added one, defaults to kMandatory.
constexpr EntryClass classOf(std::string_view name) {
    for (std::string_view rv5 : kRv5Names)
        if (name == rv5) return EntryClass::kRv5;
    for (std::string_view unchecked : kUncheckedNames)
        if (name == unchecked) return EntryClass::kUnchecked;
    return name == kNeverResolved ? EntryClass::kNeverResolved : EntryClass::kMandatory;
}

// One row per entry point, in the interface header's order (the mandatory ones in the order
// they are checked).
struct EntryRow {
    // The symbol name handed to dlsym, taken from the macro's #name.
    const char* name;
    // The address of the class-wide pointer, which Setup and ClearPointers write through as a
    // void*.
    void** slot;
    EntryClass entryClass;
};

#define KYV_ENTRY_ROW(ret, name, params) {#name, reinterpret_cast<void**>(&DKyvApi::m_fn##name##P), classOf(#name)},
// Rows follow TELVA_ENTRY_POINTS, so the mandatory check reports the first missing entry point in
// that order.
const EntryRow kEntries[] = {TELVA_ENTRY_POINTS(KYV_ENTRY_ROW)};
#undef KYV_ENTRY_ROW

constexpr int countOf(EntryClass entryClass) {
    int count = 0;
#define KYV_COUNT_CLASS(ret, name, params) count += classOf(#name) == entryClass ? 1 : 0;
    TELVA_ENTRY_POINTS(KYV_COUNT_CLASS)
#undef KYV_COUNT_CLASS
    return count;
}
// These tie the header's counts to the list: adding or reclassifying an entry point without
// updating kKyvEntryPointCount or the class counts stops the build.
static_assert(sizeof(kEntries) / sizeof(kEntries[0]) == kKyvEntryPointCount, "74 entry points");
static_assert(countOf(EntryClass::kMandatory) == kKyvMandatoryCount, "63 mandatory entry points");
static_assert(countOf(EntryClass::kRv5) == kKyvRv5Count, "7 RV5 entry points");
static_assert(countOf(EntryClass::kUnchecked) == 3, "3 unchecked entry points");

// Writes the local and the XMBCS form of a translated text under TR_API_DETAIL.
void dumpTranslation(const char* label, const char* from, size_t fromLength, const char* to, size_t toLength) {
    // With detail tracing off, no bytes are formatted.
    if (!TR_API_DETAIL) return;
    AGT_TRACE(TR_API_DETAIL, "%s, %zu bytes:\n", label, fromLength);
    trPrintStr(reinterpret_cast<const unsigned char*>(from), static_cast<int>(fromLength), 3);
    AGT_TRACE(TR_API_DETAIL, "%s translated, %zu bytes:\n", label, toLength);
    trPrintStr(reinterpret_cast<const unsigned char*>(to), static_cast<int>(toLength), 3);
}

// SysTranslate takes 16-bit lengths. A value of 70000 becomes 65535, while 100 passes through
// unchanged.
uint16_t clamp16(size_t value) { return value > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(value); }

}  // namespace

// ---------------------------------------------------------------- construction

DKyvApi::DKyvApi() : DBaseApi(kApiName), m_bMaster(0), m_bRv5Supported(0) {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DKyvApi::DKyvApi");
}

DKyvApi::~DKyvApi() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DKyvApi::~DKyvApi"); }

DKyvApiDL::DKyvApiDL() : DKyvApi() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DKyvApiDL::DKyvApiDL"); }

DKyvApiDL::~DKyvApiDL() { AGT_TRACE(TR_API, "Enter & Exit %s\n", "DKyvApiDL::~DKyvApiDL"); }

// ---------------------------------------------------------------- loading

int DKyvApiDL::Setup() {
    AGT_TRACE(TR_API, "Enter %s\n", "DKyvApiDL::Setup");
    // m_hTelvaDll is class-wide, so the second DKyvApiDL's Setup, for the master in
    // SetupKyvoraApiObjects, returns here without resolving anything again.
    if (m_hTelvaDll != nullptr) {
        AGT_TRACE(TR_API, "%s is already loaded\n", kKyvLibraryName);
        AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DKyvApiDL::Setup", RC_OK);
        return RC_OK;
    }
    // errno is cleared so that the value read after a failed dlopen belongs to this load.
    errno = 0;
    AGT_TRACE(TR_API, "Calling dlopen for %s\n", kKyvLibraryName);
    m_hTelvaDll = dlopen(kKyvLibraryName, RTLD_NOW);
    if (m_hTelvaDll == nullptr) {
        // errno is saved before dlerror and the trace calls can change it.
        int loadErrno = errno;
        const char* loaderText = dlerror();
        AGT_TRACE(TR_API, "ERROR: could not load %s.\nerrno = %d, dlerror() returned %s\n", kKyvLibraryName, loadErrno,
                  loaderText != nullptr ? loaderText : "nothing");
        // Prefers the loader's text and falls back to strerror of the saved errno; utCopy bounds
        // it by the 512-byte field.
        utCopy(m_szLoadError, sizeof m_szLoadError, loaderText != nullptr ? loaderText : strerror(loadErrno));
        AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DKyvApiDL::Setup", RC_MAIL_LIBRARY_MISSING);
        return RC_MAIL_LIBRARY_MISSING;
    }
    AGT_TRACE(TR_API, "%s is loaded\n", kKyvLibraryName);
    // Emptied as soon as the library maps, even if a mandatory entry point then turns out to be
    // missing.
    m_szLoadError[0] = '\0';
    // Every resolvable slot is filled before any check, so a missing RV5 or unchecked entry point
    // does not stop the others from resolving.
    for (const EntryRow& row : kEntries)
        if (row.entryClass != EntryClass::kNeverResolved) *row.slot = dlsym(m_hTelvaDll, row.name);
    for (const EntryRow& row : kEntries) {
        // The first missing mandatory entry point ends Setup: Cleanup unloads the library and
        // empties every pointer, and Setup returns 1107.
        if (row.entryClass == EntryClass::kMandatory && *row.slot == nullptr) {
            AGT_TRACE(TR_API, "ERROR: the Kyvora entry point %s could not be loaded\n", row.name);
            Cleanup();
            AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DKyvApiDL::Setup", RC_MAIL_LIBRARY_MISSING);
            return RC_MAIL_LIBRARY_MISSING;
        }
    }
    // Starts at 1 and drops to 0 on any missing RV5 entry point.
    m_bRv5Supported = 1;
    for (const EntryRow& row : kEntries)
        if (row.entryClass == EntryClass::kRv5 && *row.slot == nullptr) m_bRv5Supported = 0;
    if (m_bRv5Supported)
        AGT_TRACE(TR_API, "m_bRv5Supported = %d\n", m_bRv5Supported);
    else
        AGT_TRACE(TR_API, "RV5 operations are not supported by this %s\n", kKyvLibraryName);
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DKyvApiDL::Setup", RC_OK);
    return RC_OK;
}

int DKyvApiDL::Cleanup() {
    AGT_TRACE(TR_API, "Enter %s\n", "DKyvApiDL::Cleanup");
    if (m_hTelvaDll != nullptr) {
        // RV5 operations leave the library's own threads and handlers behind it, so with RV5
        // support the library stays mapped. The shared object's flag decides; without a shared
        // object, this object's.
        const DKyvApi* shared = gKyvApiObjP != nullptr ? gKyvApiObjP : this;
        // dlclose runs only when the deciding flag is not 1. The handle is reset either way.
        if (shared->m_bRv5Supported != 1) {
            dlclose(m_hTelvaDll);
        } else {
            AGT_TRACE(TR_API, "RV5 is supported: %s is left loaded\n", kKyvLibraryName);
        }
        // A null handle makes the next Setup call dlopen again.
        m_hTelvaDll = nullptr;
    } else {
        AGT_TRACE(TR_API, "%s is not loaded\n", kKyvLibraryName);
    }
    // Runs on both paths. The table is class-wide, so one object's Cleanup empties it for both
    // objects.
    ClearPointers();
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DKyvApiDL::Cleanup", RC_OK);
    return RC_OK;
}

void DKyvApi::ClearPointers() {
    AGT_TRACE(TR_API, "Enter & Exit %s\n", "DKyvApi::ClearPointers");
    for (const EntryRow& row : kEntries) *row.slot = nullptr;
}

// ---------------------------------------------------------------- set-up data, Init, Term

int DKyvApi::SetSetupData(const KyvoraApiInfo_t* info) {
    AGT_TRACE(TR_API, "Enter %s\n", "DKyvApi::SetSetupData");
    int rc = RC_OK;
    // A null argument resets the data to empty, which is the same as the initial value.
    if (info == nullptr) {
        m_KyvoraApiInfo = KyvoraApiInfo_t{0, nullptr, {0}};
    } else if (strnlen(info->dataDirectory, sizeof info->dataDirectory) >= sizeof m_KyvoraApiInfo.dataDirectory) {
        rc = RC_PATH_BUFFER_SHORT;
    } else {
        m_KyvoraApiInfo.argc = info->argc;
        // Only the vector pointer is kept: the argument strings must still exist when Init runs.
        m_KyvoraApiInfo.argv = info->argv;
        utCopy(m_KyvoraApiInfo.dataDirectory, sizeof m_KyvoraApiInfo.dataDirectory, info->dataDirectory);
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DKyvApi::SetSetupData", rc);
    return rc;
}

int DKyvApi::Init(DBaseApiStatus* status, RC_TYPE* origin) {
    AGT_TRACE(TR_API, "Enter %s\n", "DKyvApi::Init");
    bool ownCode = false;
    // Calls initExtended rather than dTelvaInitExtended to learn whether a failure came from this
    // layer.
    int rc = initExtended(status, m_KyvoraApiInfo.dataDirectory, m_KyvoraApiInfo.argc, m_KyvoraApiInfo.argv, &ownCode);
    // ownCode is true only for a failure before the entry point was called; anything after that is
    // reported as the mail server's.
    if (origin != nullptr) *origin = ownCode ? RC_TYPE_AGENT : RC_TYPE_MAIL;
    AGT_TRACE(TR_API, "Exit %s, rc = %d, m_bInitDone = %d\n", "DKyvApi::Init", rc, m_bInitDone);
    return rc;
}

int DKyvApi::Term(DBaseApiStatus* status) {
    AGT_TRACE(TR_API, "Enter %s\n", "DKyvApi::Term");
    int rc = dTelvaTerm(status);
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "DKyvApi::Term", rc);
    return rc;
}

// ---------------------------------------------------------------- runtime calls

void DKyvApi::installInterruptHandler() { (void)InitInterruptHandler(m_pfnCleanUp); }

int DKyvApi::dTelvaInitExtended(DBaseApiStatus* status, const char* dataDirectory, int argc, char** argv) {
    return initExtended(status, dataDirectory, argc, argv, nullptr);
}

int DKyvApi::initExtended(DBaseApiStatus* status, const char* dataDirectory, int argc, char** argv, bool* ownCode) {
    static const char* const kName = "DKyvApi::dTelvaInitExtended";
    if (dataDirectory == nullptr) dataDirectory = "";
    AGT_TRACE(TR_API, "Enter %s, data directory = %s, argc = %d, master = %d\n", kName, dataDirectory, argc, m_bMaster);
    bool own = true;
    // needInit is false because initialising the runtime cannot require an initialised runtime.
    int rc = refusal(kName, m_fnTelvaInitExtendedP, false);
    // Accepts 0 to 255 arguments; a count of 256 or a negative count gives 1197 before anything is
    // allocated.
    if (rc == RC_OK && (argc < 0 || argc > kKyvMaxArgs)) {
        AGT_TRACE(TR_API, "%d arguments: at most %d are accepted\n", argc, kKyvMaxArgs);
        rc = RC_MAIL_TOO_MANY_ARGS;
    }
    // m_bInitDone is set only through non-master objects, so the shared object is refused once
    // initialised while the master may initialise again.
    if (rc == RC_OK && m_bInitDone == 1 && !m_bMaster) {
        AGT_TRACE(TR_API, "The Kyvora runtime is already initialised through the shared object\n");
        rc = RC_INTERNAL_ERROR;
    }
    char** vector = nullptr;
    char* iniArg = nullptr;
    int copied = 0;
    if (rc == RC_OK) {
        // The arguments, the ini argument and the closing null entry.
        vector = static_cast<char**>(agtCalloc(__FILE__, __LINE__, static_cast<size_t>(argc) + 2, sizeof(char*)));
        if (vector == nullptr) rc = RC_NO_MEMORY;
    }
    if (rc == RC_OK && dataDirectory[0] != '\0') {
        size_t dirLength = strlen(dataDirectory);
        // sizeof("=/telva.ini") is 12, including the terminator. For "/data" (5 bytes) that gives
        // 17, which fits "=/data/telva.ini" and its terminator; a trailing slash only adds the
        // unused byte.
        size_t size = dirLength + sizeof("=/telva.ini");
        iniArg = static_cast<char*>(agtMalloc(__FILE__, __LINE__, size));
        if (iniArg == nullptr)
            rc = RC_NO_MEMORY;
        else
            utFormat(iniArg, size, "=%s%stelva.ini", dataDirectory, dataDirectory[dirLength - 1] == '/' ? "" : "/");
    }
    // Stops at the first failed copy. copied still counts that slot, whose null entry the freeing
    // loop skips.
    for (; rc == RC_OK && copied < argc; copied++) {
        // A null vector or null entry is passed as an empty argument.
        const char* arg = argv != nullptr && argv[copied] != nullptr ? argv[copied] : "";
        vector[copied] = StrDup(arg);
        if (vector[copied] == nullptr) rc = RC_NO_MEMORY;
    }
    if (rc == RC_OK) {
        // From here on, a failure is the mail server's.
        own = false;
        int count = argc;
        if (iniArg != nullptr) {
            AGT_TRACE(TR_API, "ini argument: %s\n", iniArg);
            // The ini argument follows the process arguments, and the count passed includes it.
            vector[count++] = iniArg;
        }
        vector[count] = nullptr;
        rc = timed(status, kName, m_fnTelvaInitExtendedP, count, vector);
        // The handler is installed after the call whatever its result, replacing the runtime's own
        // handlers.
        installInterruptHandler();
        if (rc == RC_OK && !m_bMaster) m_bInitDone = 1;
    }
    for (int idx = 0; idx < copied; idx++)
        if (vector[idx] != nullptr) free(vector[idx]);  // StrDup allocates with malloc
    if (iniArg != nullptr) agtFree(reinterpret_cast<void**>(&iniArg), __FILE__, __LINE__);
    if (vector != nullptr) agtFree(reinterpret_cast<void**>(&vector), __FILE__, __LINE__);
    // Set only when this layer failed before the entry point was reached.
    if (ownCode != nullptr) *ownCode = own && rc != RC_OK;
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dTelvaInitIni(DBaseApiStatus* status, const char* iniName) {
    static const char* const kName = "DKyvApi::dTelvaInitIni";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    int rc = refusal(kName, m_fnTelvaInitIniP, false);
    if (rc == RC_OK && m_bInitDone == 1 && !m_bMaster) {
        AGT_TRACE(TR_API, "The Kyvora runtime is already initialised\n");
        rc = RC_INTERNAL_ERROR;
    }
    if (rc == RC_OK) {
        // 256 bytes of XMBCS plus the terminator; a longer translation is held to 256 bytes by
        // toXmbcs.
        char work[257] = {0};
        (void)toXmbcs("ini file name", iniName, work, sizeof work);
        rc = timed(status, kName, m_fnTelvaInitIniP, work);
        if (rc == RC_OK && !m_bMaster) m_bInitDone = 1;
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dTelvaInitThread(DBaseApiStatus* status) {
    // The after step installs the handler and passes the call's result through unchanged.
    return masterStep(status, "DKyvApi::dTelvaInitThread", m_fnTelvaInitThreadP, [](int callRc) {
        installInterruptHandler();
        return callRc;
    });
}

int DKyvApi::dTelvaTermThread(DBaseApiStatus* status) {
    static const char* const kName = "DKyvApi::dTelvaTermThread";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    int rc = refusal(kName, m_fnTelvaTermThreadP, false);
    // needInit is false, so this can run after the runtime ends.
    if (rc == RC_OK) timed(status, kName, m_fnTelvaTermThreadP);
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dTelvaTerm(DBaseApiStatus* status) {
    // The after step ignores the library's result, so once the entry point is called this returns
    // 0 and clears m_bInitDone.
    return masterStep(status, "DKyvApi::dTelvaTerm", m_fnTelvaTermP, [](int) {
        m_bInitDone = 0;
        return RC_OK;
    });
}

// ---------------------------------------------------------------- translation

uint16_t DKyvApi::toXmbcs(const char* label, const char* text, char* work, size_t workSize) const {
    // With no room, nothing is written, not even a terminator.
    if (workSize == 0) return 0;
    // Zeroing makes every byte past the translation a terminator.
    memset(work, 0, workSize);
    if (text == nullptr) text = "";
    size_t length = strlen(text);
    uint16_t written = 0;
    // An empty text or an unloaded SysTranslate leaves 0 bytes and an empty result.
    if (length > 0 && kyvapi::isLoaded(m_fnSysTranslateP))
        written = m_fnSysTranslateP(0, text, clamp16(length), work, clamp16(workSize - 1));
    // Holds the count within the buffer even if the library reports more than the limit.
    if (written > workSize - 1) written = static_cast<uint16_t>(workSize - 1);
    work[written] = '\0';
    dumpTranslation(label, text, length, work, written);
    return written;
}

int DKyvApi::interfaceLength(const char* text, size_t* length) const {
    *length = text != nullptr ? strlen(text) : 0;
    // Translated whole: at most 3 bytes of XMBCS per local byte, within SysTranslate's 16 bits.
    if (*length == 0 || *length > kKyvRecoverChunk || !kyvapi::isLoaded(m_fnSysTranslateP)) return RC_OK;
    // Three bytes out per byte in. At the chunk limit, 21844 times 3 is 65532, which is within
    // SysTranslate's 16 bits.
    const size_t room = 3 * *length;
    char* work = static_cast<char*>(agtMalloc(__FILE__, __LINE__, room + 1));
    if (work == nullptr) {
        AGT_TRACE(TR_API, "No room to measure a text of %zu bytes in XMBCS\n", *length);
        return RC_NO_MEMORY;
    }
    const uint16_t written = m_fnSysTranslateP(0, text, clamp16(*length), work, clamp16(room));
    agtFree(reinterpret_cast<void**>(&work), __FILE__, __LINE__);
    // A text the library cannot translate reaches it empty (toXmbcs), which it carries.
    *length = written > room ? room : written;
    return RC_OK;
}

int DKyvApi::pathCarried(const char* path, KyvPathCarried* result) const {
    *result = KyvPathCarried();
    size_t length = 0;
    const int rc = interfaceLength(path, &length);
    if (rc != RC_OK) return rc;
    // Carried when the XMBCS form is at most 256 bytes.
    result->carried = length <= kKyvPathCarried;
    // A 250-byte path that grows to 260 bytes gives grownLength 260, while a 300-byte path gives
    // 0. A null path measures 0 and never reaches strlen.
    if (!result->carried && strlen(path) <= kKyvPathCarried) result->grownLength = length;
    return RC_OK;
}

uint16_t DKyvApi::fromXmbcs(const char* label, const char* in, size_t inLength, char* out, size_t limit) const {
    uint16_t written = 0;
    // Mode 1 translates XMBCS back to the local set.
    if (inLength > 0 && limit > 0 && kyvapi::isLoaded(m_fnSysTranslateP))
        written = m_fnSysTranslateP(1, in, clamp16(inLength), out, clamp16(limit));
    // Keeps the terminator inside the caller's limit + 1 bytes.
    if (written > limit) written = static_cast<uint16_t>(limit);
    out[written] = '\0';
    dumpTranslation(label, in, inLength, out, written);
    return written;
}

// ---------------------------------------------------------------- the engine's mail objects

int SetupKyvoraApiObjects(DBaseApiStatus* status, const KyvoraApiInfo_t* info) {
    AGT_TRACE(TR_API, "Enter %s\n", "SetupKyvoraApiObjects");
    int rc = RC_OK;
    // Created only when absent, so a repeated set-up reuses an existing object.
    if (gKyvApiObjP == nullptr) gKyvApiObjP = new (std::nothrow) DKyvApiDL();
    if (gKyvApiObjP == nullptr) rc = RC_NO_MEMORY;
    if (rc == RC_OK && gKyvApiObjMasterP == nullptr) {
        gKyvApiObjMasterP = new (std::nothrow) DKyvApiDL();
        if (gKyvApiObjMasterP == nullptr) rc = RC_NO_MEMORY;
    }
    if (rc == RC_OK) rc = gKyvApiObjP->SetSetupData(info);
    if (rc == RC_OK) {
        // The flag is set before Init, which then skips the m_bInitDone refusal and does not set
        // m_bInitDone.
        gKyvApiObjMasterP->m_bMaster = 1;
        rc = gKyvApiObjMasterP->SetSetupData(info);
    }
    // The shared object loads the library; the master's Setup then returns early on the class-wide
    // handle.
    if (rc == RC_OK) rc = gKyvApiObjP->Setup();
    if (rc == RC_OK) rc = gKyvApiObjMasterP->Setup();
    if (rc == RC_OK) rc = gKyvApiObjMasterP->Init(status, nullptr);
    if (rc == RC_OK) {
        // On failure, Term ends the runtime and Cleanup unloads the library. The table is
        // class-wide, so this also empties it for the shared object.
        rc = gKyvApiObjMasterP->dTelvaInitThread(status);
        if (rc != RC_OK) {
            (void)gKyvApiObjMasterP->Term(status);
            (void)gKyvApiObjMasterP->Cleanup();
        }
    }
    // Only the master is deleted; the shared object stays for CleanupKyvoraApiObjects.
    if (rc != RC_OK) {
        // Deleted as DKyvApiDL, the type it was created as.
        delete static_cast<DKyvApiDL*>(gKyvApiObjMasterP);
        gKyvApiObjMasterP = nullptr;
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", "SetupKyvoraApiObjects", rc);
    return rc;
}

void CleanupKyvoraApiObjects(DBaseApiStatus* status) {
    AGT_TRACE(TR_API, "Enter %s\n", "CleanupKyvoraApiObjects");
    // The master ends the thread, then the runtime, then unloads, while gKyvApiObjP still exists
    // to supply the RV5 flag.
    if (gKyvApiObjMasterP != nullptr) {
        (void)gKyvApiObjMasterP->dTelvaTermThread(status);
        (void)gKyvApiObjMasterP->Term(status);
        (void)gKyvApiObjMasterP->Cleanup();
        delete static_cast<DKyvApiDL*>(gKyvApiObjMasterP);
        gKyvApiObjMasterP = nullptr;
    }
    // The master's Cleanup already reset the class-wide handle, so this Cleanup only empties the
    // pointers again.
    if (gKyvApiObjP != nullptr) {
        (void)gKyvApiObjP->Cleanup();
        delete static_cast<DKyvApiDL*>(gKyvApiObjP);
        gKyvApiObjP = nullptr;
    }
    AGT_TRACE(TR_API, "Exit %s\n", "CleanupKyvoraApiObjects");
}
