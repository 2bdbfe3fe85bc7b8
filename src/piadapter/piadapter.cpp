// Request adapter: the sessions, the engine's loading, set-up and tear-down, the return-code
// mapping, the status translation and the conversions of names and records.
#include "piadapter/piadapter.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "agent/unboundentry.h"
#include "common/mem/pkmem.h"
#include "common/nls/nls.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "piadapter/pikeyword.h"
#include "piadapter/pisessions.h"

namespace {

// The keyword that getTelvaIniPath looks up in the preferences file; piReadKeyword receives it
// together with kIniKeywordMin.
constexpr const char* kIniKeyword = "TELVAINIPATH";
constexpr size_t kIniKeywordMin = 6;  // "TELVAI"
constexpr const char* kConfigFileName = "kyvqrt.cfg";
// The room psGetAgentDir is allowed to fill. The agentDir buffer adds one byte for the terminator,
// and defaultFile adds 32 more so that kConfigFileName fits after the folder.
constexpr int kAgentDirRoom = 1279;
// Compared with a status record's operation, and only while the session's currentAction is
// PIKYV_RECV_ACTIVATE.
constexpr uint32_t kActionCodeLogRestoreInActivation = 74;

// Typed stand-ins for entry points the engine does not export: a defined failure.
struct UnboundCall {
    // UnboundEntry's stubs for missing entry points use these two: report traces the call, and
    // result answers 430 converted to the entry point's return type R.
    static void report() { AGT_TRACE(TR_WYQAPI, "Call of an engine entry point that is not bound\n"); }
    template <typename R>
    static R result() {
        return kPiKyvRcEngineUnbound;
    }
};
template <typename Fn>
using Unbound = UnboundEntry<Fn, UnboundCall>;

// The warnings and errors (severities 5 to 7) that the engine prints while its set-up runs,
// the preferences' unknown keywords among them: on standard output alone (the start-up log)
// they never reach the host, so the open's reply carries them beside a failed set-up's text.
// Kept as printed, cut at an engine buffer's room.
// Switched on and read on the adapter's thread around wyqSetup; the engine's later prints,
// from any of its threads, are only printed.
std::atomic<bool> gKeepingSetupTexts{false};
// Filled by printSetupText only while gKeepingSetupTexts is true. piKyvOpen empties it before each
// set-up and appends it to the reply when the set-up fails.
char gSetupTexts[kWyqMsgBufferSize];

// Every engine text goes to standard output. It is also kept when a set-up is running, and
// utAppend bounds it by the buffer's size.
void printSetupText(char* text) {
    fputs(text, stdout);
    if (gKeepingSetupTexts.load()) (void)utAppend(gSetupTexts, sizeof gSetupTexts, text);
}

// A null buffer is skipped. The copy is bounded by kWyqMsgBufferSize, so the host's buffer must
// have at least that room.
void setMessage(char* msgBuffer, const char* text) {
    if (msgBuffer != nullptr) (void)utCopy(msgBuffer, kWyqMsgBufferSize, text);
}

// Every entry point a defined failure, before anything can reach one.
void unbindEntryPoints(piKyvAdapterSession* session) {
// Expands to one stub assignment per name in PIKYV_FOR_EACH_ENGINE_ENTRY_POINT. After this, no
// entry-point field holds the zero that qrtCalloc left.
#define PIKYV_UNBIND(name) session->name##P = Unbound<decltype(&::name)>::stub;
    PIKYV_FOR_EACH_ENGINE_ENTRY_POINT(PIKYV_UNBIND)
#undef PIKYV_UNBIND
}

// Binds the entry points the loaded engine exports; a missing one keeps its stub.
void bindEntryPoints(piKyvAdapterSession* session) {
// A name the engine lacks is only reported on standard output. Its field keeps the stub set by
// unbindEntryPoints, which therefore must run first.
#define PIKYV_BIND(name)                                                                 \
    {                                                                                    \
        void* address = dlsym(session->libHandle, #name);                                \
        if (address == nullptr) {                                                        \
            printf("dlsym() of %s failed.\n", #name);                                    \
        } else {                                                                         \
            session->name##P = reinterpret_cast<decltype(&::name)>(address);             \
        }                                                                                \
    }
    PIKYV_FOR_EACH_ENGINE_ENTRY_POINT(PIKYV_BIND)
#undef PIKYV_BIND
}

// Every list and buffer the session still holds.
void releaseSessionLists(piKyvAdapterSession* session) {
    // piKyvReleaseList deletes a list and nulls the field, so a field that is already null is
    // harmless and a second call does nothing.
    piKyvReleaseList(session->dbList);
    piKyvReleaseList(session->resultList);
    piKyvReleaseList(session->nameList);
    piKyvReleaseList(session->serverNameList);
    // The cursors point into the lists just deleted. Clearing them keeps a later get-next from
    // reading freed memory.
    session->dbCursor = nullptr;
    session->resultCursor = nullptr;
    session->serverNameCursor = nullptr;
    piKyvReleaseBuffer(session->sessInfoP);
    piKyvReleaseBuffer(session->apiVersionP);
    piKyvReleaseBuffer(session->serverInfoP);
}

}  // namespace

// The order of the tests decides the answer: "SERVICE" wins over "ALL", and either one replaces
// the finer flags entirely.
std::string piKyvServiceTraceFlags(const char* hostFlags) {
    if (std::strstr(hostFlags, "SERVICE") != nullptr) return "SERVICE";
    if (std::strstr(hostFlags, "ALL") != nullptr) return "ALL";
    std::string flags;
    // "API" is a substring of "WYQAPI", so the host flags "WYQAPI" alone give "KYV API". The flags
    // "API" alone give " API", with a leading space.
    if (std::strstr(hostFlags, "WYQAPI") != nullptr) flags = "KYV";
    if (std::strstr(hostFlags, "API") != nullptr) flags += " API";
    return flags;
}

namespace {

// For example, 5,000,000,000 gives high 1 and low 705,032,704 (that is, 5,000,000,000 −
// 4,294,967,296).
void split64(uint64_t value, uint32_t& high, uint32_t& low) {
    high = static_cast<uint32_t>(value >> 32);
    low = static_cast<uint32_t>(value);
}

}  // namespace

// ---- Return codes ----------------------------------------------------------------------------

namespace {
// One row per engine code range; the first matching row wins, anything else is 5616.
struct RcMapping {
    // The inclusive range of engine codes, first to last, that this row covers.
    int first;
    int last;
    short plugin;
};
// Rows are searched in order. The 100–199 band is split so that 102 and 104 get their own codes,
// and codes outside every row, such as 419, fall to PIKYV_RC_OTHER.
const RcMapping kRcMappings[] = {
    {0, 0, PIKYV_RC_OK},
    {104, 104, PIKYV_RC_STORAGE_LIBRARY},
    {102, 102, PIKYV_RC_NO_MEMORY},
    {100, 101, PIKYV_RC_ENGINE_FAILURE},
    {103, 103, PIKYV_RC_ENGINE_FAILURE},
    {105, 199, PIKYV_RC_ENGINE_FAILURE},
    {418, 418, PIKYV_RC_ENGINE_FAILURE},
    {415, 415, PIKYV_RC_CANCELLED},
    {430, 430, PIKYV_RC_LIBRARY},
    {1107, 1107, PIKYV_RC_LIBRARY},
};
}  // namespace

short piKyvRcCode(int apiRc) {
    AGT_TRACE(TR_WYQAPI, "Enter piKyvRcCode, apiRc = %d\n", apiRc);
    short piKyvRc = PIKYV_RC_OTHER;
    // For example: 150 matches the 105–199 row and gives PIKYV_RC_ENGINE_FAILURE; 102 gives
    // PIKYV_RC_NO_MEMORY; 415 gives PIKYV_RC_CANCELLED.
    for (const RcMapping& row : kRcMappings) {
        if (apiRc >= row.first && apiRc <= row.last) {
            piKyvRc = row.plugin;
            break;
        }
    }
    AGT_TRACE(TR_WYQAPI, "Exit piKyvRcCode, piKyvRc = %d\n", piKyvRc);
    return piKyvRc;
}

// ---- Helpers shared by the query and action functions ----------------------------------------

piKyvAdapterSession* piKyvFindSession(uint32_t sessionHandle) {
    // getElement takes an int. A handle above INT32_MAX would turn negative in the cast, so it is
    // refused here instead.
    if (piKyvglobalObjP == nullptr || sessionHandle > static_cast<uint32_t>(INT32_MAX)) return nullptr;
    return static_cast<piKyvAdapterSession*>(piKyvglobalObjP->getElement(static_cast<int>(sessionHandle)));
}

void piKyvReleaseBufferRaw(void* buffer) {
    // Only buffers from qrtCalloc belong here; a null pointer is skipped.
    if (buffer != nullptr) qrtFree(buffer, __FILE__, __LINE__);
}

int piKyvCopyText(char* dst, size_t size, const char* src) {
    if (src == nullptr) src = "";
    // The text needs one byte for its terminator. With size 8, "abcdefgh" (length 8) is refused
    // and dst is left empty. A size of 0 writes nothing.
    if (std::strlen(src) >= size) {
        if (size > 0) dst[0] = '\0';
        return RC_INTERNAL_ERROR;
    }
    (void)utCopy(dst, size, src);
    return RC_OK;
}

// ---- Callbacks to the engine -----------------------------------------------------------------

int pwCallback(short, int, char*, char*, char* password, unsigned, char*) {
    // An empty password, and 0 to let the engine go on.
    if (password != nullptr) password[0] = '\0';
    return 0;
}

int rv5pwCallback(short, int, char*, char*, char* password, unsigned, char*) {
    if (password != nullptr) password[0] = '\0';
    return 0;
}

// ---- Preferences -----------------------------------------------------------------------------

char* getTelvaIniPath(const char* configFile, char* out, size_t outSize) {
    char defaultFile[kAgentDirRoom + 32] = "";
    const char* fileName = configFile;
    // The file is chosen in this order: the session's configFile, then $KYVI_CONFIG, then
    // kConfigFileName in the agent folder. An empty value counts as unset at each step.
    if (fileName == nullptr || fileName[0] == '\0') fileName = getenv("KYVI_CONFIG");
    if (fileName == nullptr || fileName[0] == '\0') {
        // psGetAgentDir's result is not checked. If it fails, agentDir stays empty and the bare
        // file name is tried.
        char agentDir[kAgentDirRoom + 1] = "";
        (void)psGetAgentDir(agentDir, kAgentDirRoom, 0);
        (void)utFormat(defaultFile, sizeof defaultFile, "%s%s", agentDir, kConfigFileName);
        fileName = defaultFile;
    }
    FILE* file = piOpenPreferences(fileName);
    if (file == nullptr) {
        AGT_TRACE(TR_WYQAPI, "Unable to open config file %s\n", fileName);
        printf("Unable to open config file %s (no tracing available)\n", fileName);
        return nullptr;
    }
    // piReadKeyword returns RC_INTERNAL_ERROR when the value does not fit outSize. Any other
    // result returns out, which may be empty.
    const int rc = piReadKeyword(file, kIniKeyword, kIniKeywordMin, out, outSize);
    fclose(file);
    return rc == RC_INTERNAL_ERROR ? nullptr : out;
}

// ---- Sessions --------------------------------------------------------------------------------

int piKyvInit(piKyvInitIn_t* in, piKyvInitOut_t* out) {
    // Set before the version check, so the caller learns the supported version even when its
    // request is refused.
    out->stVersion = 1;
    if (in->stVersion > 1) {
        setMessage(in->msgBuffer, "caller's stVersion is higher than the WYQ for Kyvora plugin\n");
        return PIKYV_RC_VERSION;
    }
    // The session table must exist before any session can be registered.
    if (piKyvglobalObjP == nullptr) return PIKYV_RC_NO_SESSION;
    // Zero-filled memory, so the lists, buffers, cursors and libHandle start out null.
    auto* session = static_cast<piKyvAdapterSession*>(qrtCalloc(1, sizeof(piKyvAdapterSession), __FILE__, __LINE__));
    if (session == nullptr) {
        setMessage(in->msgBuffer, "Unable to malloc global storage\n");
        return PIKYV_RC_NO_MEMORY;
    }
    int handle = 0;
    {
        PiTableLock lock(piKyvglobalObjP);
        handle = piKyvglobalObjP->addElement(session);
    }
    // The handle is checked against the table, because addElement gives no other sign of failure.
    if (piKyvglobalObjP->getElement(handle) != session) {  // the table ran out of memory
        qrtFree(session, __FILE__, __LINE__);
        setMessage(in->msgBuffer, "Unable to malloc global storage\n");
        return PIKYV_RC_NO_MEMORY;
    }
    // From here on the session stays in the table even when a later step fails. piKyvOpen refuses
    // such a session through its null optionsP, and piKyvTerm removes it.
    out->sessionHandle = static_cast<uint32_t>(handle);
    unbindEntryPoints(session);

    session->bOpen = 0;
    session->hostContext = in->hostContext;
    session->extraValue = in->extraValue;
    // The host's fields are copied whole; one not terminated within its size is refused.
    struct TextField {
        char* target;
        const char* source;
        size_t size;
    };
    const TextField texts[] = {
        {session->hostDir, in->hostDir, sizeof in->hostDir},
        {session->extraText1, in->extraText1, sizeof in->extraText1},
        {session->serviceDir, in->serviceDir, sizeof in->serviceDir},
        {session->extraText2, in->extraText2, sizeof in->extraText2},
        {session->traceFile, in->traceFile, sizeof in->traceFile},
        {session->traceFlags, in->traceFlags, sizeof in->traceFlags},
        {session->configFile, in->configFile, sizeof in->configFile},
    };
    for (const TextField& text : texts) {
        // When strnlen reaches the full size, no terminator lies within the field. piKyvRcCode
        // maps RC_INTERNAL_ERROR (419) to PIKYV_RC_OTHER.
        if (strnlen(text.source, text.size) == text.size) {
            setMessage(in->msgBuffer, "An initialization text is longer than its field\n");
            return piKyvRcCode(RC_INTERNAL_ERROR);
        }
        (void)utCopy(text.target, text.size, text.source);
    }
    // Its pointer going non-null is what marks a completed init to piKyvOpen, so it is set only
    // after every text has been accepted.
    session->optionsP = new (std::nothrow) optionsInfo_s();
    if (session->optionsP == nullptr) {
        setMessage(in->msgBuffer, "Unable to malloc global storage\n");
        return PIKYV_RC_NO_MEMORY;
    }

    // RTLD_NOW resolves all of the library's references at load time, so an unresolvable one fails
    // here rather than on a later call.
    session->libHandle = dlopen(kPiKyvEngineLibrary, RTLD_NOW);
    if (session->libHandle == nullptr) {
        // The library tried and the loader's reason, for the host and the start-up log.
        const char* reason = dlerror();
        // dlerror can return null, so the message gets a text of its own in that case.
        if (reason == nullptr) reason = "no reason given";
        printf("dlopen() of %s failed. %s\n", kPiKyvEngineLibrary, reason);
        if (in->msgBuffer != nullptr)
            (void)utFormat(in->msgBuffer, kWyqMsgBufferSize, "Unable to load library %s (%s)\n", kPiKyvEngineLibrary,
                           reason);
        return PIKYV_RC_NO_ENGINE;
    }
    bindEntryPoints(session);
    return PIKYV_RC_OK;
}

int piKyvOpen(piKyvOpenIn_t* in, piKyvOpenOut_t* out) {
    piKyvAdapterSession* session = piKyvFindSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    // A session whose init stopped before optionsP was set is reported as PIKYV_RC_OTHER.
    if (session->optionsP == nullptr) return piKyvRcCode(RC_INTERNAL_ERROR);  // its init failed
    {
        PiTableLock lock(piKyvglobalObjP);
        // Slots can be empty, so the loop counts live sessions in seen until it has met
        // getNumItems of them. This session counts too, so a second open of it is refused.
        for (int slotIdx = 0, seen = 0; seen < piKyvglobalObjP->getNumItems(); ++slotIdx) {
            auto* other = static_cast<piKyvAdapterSession*>(piKyvglobalObjP->getElement(slotIdx));
            if (other == nullptr) continue;
            ++seen;
            if (other->bOpen) return PIKYV_RC_ALREADY_OPEN;
        }
        // Set under the same lock as the scan, so two opens cannot both pass the check.
        session->bOpen = 1;
    }

    char iniPath[PIKYV_PATH_SIZE] = "";
    // Without a program name, the preferences are read and any failure is ignored. With one, a
    // named configFile that cannot be read ends the open. With neither, nothing is read.
    if (in->programName[0] == '\0') {
        (void)getTelvaIniPath(session->configFile, iniPath, sizeof iniPath);
    } else if (session->configFile[0] != '\0') {
        if (getTelvaIniPath(session->configFile, iniPath, sizeof iniPath) == nullptr) return PIKYV_RC_MISSING_FILE;
    }

    // The engine's argument vector: options only (guiMode 1).
    std::string programName(in->programName, strnlen(in->programName, sizeof in->programName));
    std::string traceFileArg = std::string("-tracefile=") + session->traceFile;
    std::string traceFlagArg = std::string("-traceflag=") + session->traceFlags;
    std::string configArg = std::string("-configfile=") + session->configFile;
    // At most four arguments, followed by a null terminator. The std::string locals own the texts
    // and stay alive until wyqSetup returns.
    char* argv[5] = {programName.data(), nullptr, nullptr, nullptr, nullptr};
    int argc = 1;
    // The trace arguments go only as a pair: a trace file without flags, or flags without a file,
    // adds neither.
    if (session->traceFile[0] != '\0' && session->traceFlags[0] != '\0') {
        argv[argc++] = traceFileArg.data();
        argv[argc++] = traceFlagArg.data();
    }
    if (session->configFile[0] != '\0') argv[argc++] = configArg.data();

    char localMsg[kWyqMsgBufferSize] = "";
    wyqSetupIn setupIn{};
    setupIn.stVersion = 1;
    setupIn.argc = argc;
    setupIn.argv = argv;
    setupIn.guiMode = 1;
    setupIn.optionsP = session->optionsP;
    setupIn.pwCallbackP = pwCallback;
    setupIn.msgRoom = kPiKyvSetupMsgRoom;
    // The engine always gets a buffer, even when the host gave none; localMsg only catches the
    // text in that case.
    setupIn.msgBuffer = in->msgBuffer != nullptr ? in->msgBuffer : localMsg;
    setupIn.errorOutputFnP = printSetupText;
    wyqSetupOut setupOut{};
    // The buffer is emptied and then the flag raised, so only texts printed during this set-up are
    // collected. The flag drops right after the call.
    gSetupTexts[0] = '\0';
    gKeepingSetupTexts = true;
    int rc = session->wyqSetupP(&setupIn, &setupOut);
    gKeepingSetupTexts = false;
    if (rc != RC_OK) {
        // After the set-up's own text, within the room of an engine's message buffer; shown, as
        // the names that lower layers print in them may be a user's and were not.
        const size_t used = strnlen(setupIn.msgBuffer, kWyqMsgBufferSize - 1);
        (void)utShowMessage(setupIn.msgBuffer + used, kWyqMsgBufferSize - used, gSetupTexts);
    }

    if (rc == RC_OK) {
        // The message object and the trace object are made once per process and reused by later
        // opens. The message object is given no outputs.
        if (getNlsGlobalObjectHandle() == nullptr) {
            nlsOutputFn outputs[NLS_SEVERITIES] = {};
            (void)newNlsGlobalObject(outputs, 0);
            setNlsGlobalObjectMsgPrefix("ZLD");
        }
        if (trcClass == nullptr) trcClass = new (std::nothrow) WYQCTrace();
        // Either object failing turns a successful set-up into RC_NO_MEMORY, which maps to
        // PIKYV_RC_NO_MEMORY.
        if (getNlsGlobalObjectHandle() == nullptr || trcClass == nullptr) {
            rc = RC_NO_MEMORY;
        } else {
            if (session->traceFile[0] != '\0') (void)trcClass->trBegin(session->traceFile, 1);
            if (session->traceFlags[0] != '\0') {
                const std::string flags = piKyvServiceTraceFlags(session->traceFlags);
                if (!flags.empty()) (void)trcClass->trEnable(flags.c_str(), 1);
            }
        }
    }
    AGT_TRACE(TR_WYQAPI, "piKyvOpen returning with rc = %d\n", rc);
    const short mapped = piKyvRcCode(rc);
    // The host gets the mapped code twice: in openRc and as the function's result.
    out->openRc = static_cast<uint32_t>(mapped);
    return mapped;
}

int piKyvClose(piKyvCloseIn_t* in, piKyvCloseOut_t* out) {
    piKyvAdapterSession* session = piKyvFindSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    // Called without checking bOpen. It goes to the stub when wyqTerm was not bound.
    session->wyqTermP();
    // Cleared so that piKyvOpen's scan lets another session open.
    session->bOpen = 0;
    out->closeRc = 0;
    return PIKYV_RC_OK;
}

int piKyvTerm(piKyvTermIn_t* in, piKyvTermOut_t* out) {
    piKyvAdapterSession* session = piKyvFindSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    // The table entry is removed next, so piKyvFindSession no longer returns this session once its
    // memory is freed below.
    delete session->optionsP;
    session->optionsP = nullptr;
    {
        PiTableLock lock(piKyvglobalObjP);
        (void)piKyvglobalObjP->removeElement(static_cast<int>(in->sessionHandle));
    }
    // The lists may carry the engine's release routines: released while it is loaded.
    releaseSessionLists(session);
    // Read before the session is freed; dlclose comes last, after every list has been released.
    void* libHandle = session->libHandle;
    qrtFree(session, __FILE__, __LINE__);
    if (libHandle != nullptr) (void)dlclose(libHandle);
    out->termRc = 0;
    return PIKYV_RC_OK;
}

// ---- Status translation ----------------------------------------------------------------------

// The engine's status record is native (two pointers 8 bytes wide); the fields below are the
// ones that the 32-bit layout's word offsets name:
//   word 0 type; word 4 operation (the action code; 74 = log restore inside an activation)
//   progress: 64-bit at 16 u.progress.bytesRead, 64-bit at 28 u.progress.expectedBytes
//   finish:   8 counts[0], 12 counts[1], 16 counts[2], 64-bit at 28 bytes, 44 rc
//   message:  8 u.message.textP
//   begin:    12 u.begin.nameP, 24 ordinal, 28 itemCount, 64-bit at 36 size
//   end:      64-bit at 8 bytes, 24 nameP, 36 errorTextP, 40 rc
int dbActionStatus(statusData_s status, void* handle) {
    AGT_TRACE(TR_WYQAPI, "Enter dbActionStatus\n");
    auto* session = static_cast<piKyvAdapterSession*>(handle);
    piKyvCallBackIn callbackIn;
    piKyvCallBackOut callbackOut;
    // Zero-filled, so fields a status type does not set reach the host as 0 or null, and an
    // undelivered record leaves bCancel at 0.
    std::memset(&callbackIn, 0, sizeof callbackIn);
    std::memset(&callbackOut, 0, sizeof callbackOut);
    callbackIn.operation = static_cast<uint32_t>(session->operation);
    callbackIn.statusType = status.type;
    callbackIn.hostContext = session->hostContext;
    // During an activation, progress records are dropped. For log restore inside an activation
    // (action code 74), only begin and message records reach the host.
    const bool inActivation = session->currentAction == PIKYV_RECV_ACTIVATE;
    const bool logRestoreInActivation = inActivation && status.operation == kActionCodeLogRestoreInActivation;
    bool deliver = false;
    switch (status.type) {
        case STATUS_PROGRESS:
            split64(status.u.progress.bytesRead, callbackIn.bytesDoneHi, callbackIn.bytesDoneLo);
            split64(status.u.progress.expectedBytes, callbackIn.bytesTotalHi, callbackIn.bytesTotalLo);
            deliver = !inActivation;
            break;
        case STATUS_FINISH:
            // The first count less the third. For example, counts of 10, 4 and 3 give count1 7 and
            // count2 4.
            callbackIn.count1 = status.u.finish.counts[0] - status.u.finish.counts[2];
            callbackIn.count2 = status.u.finish.counts[1];
            callbackIn.statusRc = piKyvRcCode(static_cast<int>(status.u.finish.rc));
            split64(status.u.finish.bytes, callbackIn.bytesTotalHi, callbackIn.bytesTotalLo);
            deliver = !logRestoreInActivation;
            break;
        case STATUS_MESSAGE:
            callbackIn.messageText = status.u.message.textP;
            deliver = true;
            break;
        case STATUS_BEGIN:
            // For that log restore, a begin record reaches the host as a message whose text is the
            // object's name.
            if (logRestoreInActivation) {
                callbackIn.statusType = PIKYV_STATUS_MESSAGE;
                callbackIn.messageText = status.u.begin.nameP;
            } else {
                callbackIn.objectName = status.u.begin.nameP;
                callbackIn.count1 = status.u.begin.itemCount;
                callbackIn.count2 = status.u.begin.ordinal;
                split64(status.u.begin.size, callbackIn.objectSizeHi, callbackIn.objectSizeLo);
            }
            deliver = true;
            break;
        case STATUS_START:
            deliver = !logRestoreInActivation;
            break;
        case STATUS_API_DELAY:
            AGT_TRACE(TR_WYQAPI, "waitStatus\n");
            break;
        case STATUS_END:
            callbackIn.objectName = status.u.end.nameP;
            callbackIn.statusRc = piKyvRcCode(static_cast<int>(status.u.end.rc));
            callbackIn.messageText = status.u.end.errorTextP;
            split64(status.u.end.bytes, callbackIn.bytesTotalHi, callbackIn.bytesTotalLo);
            deliver = !logRestoreInActivation;
            break;
        default:
            AGT_TRACE(TR_WYQAPI, "unknown, status\n");
            break;
    }
    // Delivery needs a host callback as well; without one, nothing is delivered and the result is
    // 0.
    if (deliver && session->hostCallback != nullptr) session->hostCallback(&callbackIn, &callbackOut);
    AGT_TRACE(TR_WYQAPI, "Exit dbActionStatus\n");
    // Only a bCancel of exactly 1 cancels; RC_CANCELLED (415) then stops the engine's request.
    return callbackOut.bCancel == 1 ? RC_CANCELLED : 0;
}

// ---- Conversions -----------------------------------------------------------------------------

CLinkedList<dbInfo_s>* dbConvertList(piKyvNameStack_t* names) {
    auto* list = new (std::nothrow) CLinkedList<dbInfo_s>();
    if (list == nullptr) return nullptr;
    // The caller always gets a list unless memory runs out; a null, empty or item-less stack
    // yields an empty one.
    if (names == nullptr || names->count <= 0 || names->items == nullptr) {
        AGT_TRACE(TR_WYQAPI, "dbConvertList returning empty list\n");
        return list;
    }
    const int held = names->count;
    // Pops from the top, so the list holds the names in reverse stack order: with a count of 3,
    // items 2, 1, 0. The stack's count ends at 0.
    for (int nameIdx = 0; nameIdx < held; ++nameIdx) {
        const nameString_t& top = names->items[names->count - 1];
        names->count--;
        auto* info = new (std::nothrow) dbInfo_s;
        // The list built so far is deleted. The stack keeps the count already lowered by the names
        // popped so far.
        if (info == nullptr) {
            AGT_TRACE(TR_WYQAPI, "Insufficient storage for dbInfo_t\n");
            delete list;
            return nullptr;
        }
        // A name fills at most its 1281 characters, which a dbInfo_s always holds.
        const size_t length = strnlen(top.name, sizeof top.name);
        std::memcpy(info->name, top.name, length);
        info->name[length] = '\0';
        (void)list->addTail(*info);
        delete info;
    }
    return list;
}

int dbConvertName(const char* name, CLinkedList<dbInfo_s>** list) {
    // The list is created before the name is checked, so *list is non-null after any call that
    // does not fail for memory.
    if (*list == nullptr) {
        *list = new (std::nothrow) CLinkedList<dbInfo_s>();
        if (*list == nullptr) return RC_NO_MEMORY;
    }
    if (name == nullptr || name[0] == '\0') {
        AGT_TRACE(TR_WYQAPI, "dbConvertName empty name\n");
        return RC_OK;
    }
    auto* info = new (std::nothrow) dbInfo_s;
    if (info == nullptr) {
        AGT_TRACE(TR_WYQAPI, "Insufficient storage for dbInfo_t\n");
        return RC_NO_MEMORY;
    }
    // A name that does not fit gives RC_INTERNAL_ERROR (419) and adds nothing to the list.
    const int rc = piKyvCopyText(info->name, sizeof info->name, name);
    if (rc == RC_OK) {
        (void)(*list)->addTail(*info);
        AGT_TRACE(TR_WYQAPI, "dbConvertName returning list with 1 entry\n");
    } else {
        AGT_TRACE(TR_WYQAPI, "dbConvertName name too long\n");
    }
    delete info;
    return rc;
}

int qryRespConvertList(const kyvqryRespBackupData* record, CLinkedList<S_qryRespBackupData>** list) {
    // A null record leaves *list untouched, null included, and is still reported as success.
    if (record == nullptr) return RC_OK;
    if (*list == nullptr) {
        *list = new (std::nothrow) CLinkedList<S_qryRespBackupData>();
        if (*list == nullptr) {
            AGT_TRACE(TR_WYQAPI, "Insufficient storage\n");
            return RC_NO_MEMORY;
        }
    }
    AGT_TRACE(TR_WYQAPI, "Converting queryRespData for %s, Date %d/%d/%d:%d.%d\n", record->objName.ll,
              record->insDate.month, record->insDate.day, record->insDate.year, record->insDate.hour,
              record->insDate.minute);
    (void)(*list)->addTail(*record);
    return RC_OK;
}
