// Mail-server client layer: the wrapper of the mail server's C API library libtelva, loaded at
// run time. Two DKyvApiDL objects serve the process: the shared object (gKyvApiObjP), which
// loads the library and through which every mail call of the system goes, and the master
// object (gKyvApiObjMasterP), which holds the mail runtime for the life of the process. The
// library handle, the entry-point table, the runtime-initialised flag and the set-up data are
// class-wide, so both objects see one library.
//
// Every wrapper is named "d" + the entry point's name, takes the caller's status first and
// the entry point's arguments after it, traces entry and exit under TR_API, times only the
// entry-point call on the status, and translates texts between the local character set and
// the library's (XMBCS). Output texts follow one rule: the wrapper writes the terminator at
// the number of bytes translated, so a caller passes as limit at most one less than its buffer
// size, and wrappers with a fixed limit of 256 need caller buffers of at least 257 bytes.
//
// Paths cross the interface whole or not at all: the library takes and hands paths of at most
// kKyvPathCarried (256) bytes of XMBCS, in work buffers of 256 bytes and a terminator. A
// wrapper never hands the library a text whose XMBCS form is longer (measured whole, so a
// local text that grows when translated counts as it is carried: interfaceLength); it answers
// 1199, RC_MAIL_PATH_TOO_LONG, and does not call the entry point, since a cut path would name
// another file. The library cuts a longer path it hands back at 256 bytes, so dQFBDbPathGet
// takes a path that fills all 256 only where the other path accounts for it whole (a database
// opened by its full path, or by its name in the data directory); any other (a link's target
// of 256 bytes or more) is not given (1199; the other path is still given when it is whole).
//
// A wrapper never calls an entry point that is missing (never resolved, absent from the
// library, or cleared by Cleanup): it answers 1107 (RC_MAIL_LIBRARY_MISSING) instead. Every
// wrapper except the runtime calls and dSysLoadString also refuses, with 1100
// (RC_MAIL_NOT_INITIALISED), to run before a request has initialised the runtime (Init on the
// shared object). Wrappers with no status result report a refusal by their documented
// failure value (FALSE, 0 bytes, a null pointer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseapi.h"
#include "agent/processobjects.h"
#include "telva.h"

// TELVA_ENTRY_POINTS (telva.h) lists every entry point; Setup resolves all but
// LstGetNumEntries.
constexpr int kKyvEntryPointCount = 74;
constexpr int kKyvMandatoryCount = 63;
constexpr int kKyvRv5Count = 7;

constexpr const char* kKyvLibraryName = "libtelva.so";
// The folder the mail server installs libtelva.so in, unless its installation says otherwise.
constexpr const char* kKyvDefaultLibraryDir = "/opt/orvex/pemra/telva/latest/linux";
// Room for the loader's text of a failed load of the library.
constexpr size_t kKyvLoadErrorSize = 512;
// The data directory of the set-up data: the preference TELVAInipath (at most 1024).
constexpr size_t kKyvDataDirSize = 1025;
// Buffer sizes the callers of this layer use for mail-server texts.
constexpr size_t kKyvErrorTextSize = 4861;  // GetApiError, dSysLoadString
constexpr size_t kKyvSettingSize = 256;     // ini values (limit 255), RV5 texts
// The longest path, in bytes of XMBCS, that the library's interface carries whole; message
// 5153 tells a wrapper's refusal of a longer one where no name is known to tell it with.
constexpr size_t kKyvPathCarried = 256;
constexpr int kMsgMailPathNotPassed = 5153;
// How a path measures against the interface (DKyvApi::pathCarried). A refusal names the
// count in the interface's encoding where that differs: grownLength is the path's XMBCS length
// when it passes kKyvPathCarried only through its translation (the path itself is no longer),
// else 0.
struct KyvPathCarried {
    bool carried = true;
    size_t grownLength = 0;
};
// Highest process argument count the runtime accepts.
constexpr int kKyvMaxArgs = 255;
// Longest run of whole names that dQFBRecoverDatabases translates at once (3 bytes out per
// byte in must fit the 16-bit limit of SysTranslate).
constexpr unsigned kKyvRecoverChunk = 21844;

// Set-up data of the mail runtime: the process's arguments (not copied) and the mail
// server's data directory (the folder of its telva.ini).
struct KyvoraApiInfo_t {
    int32_t argc;
    char** argv;
    char dataDirectory[kKyvDataDirSize];
};

// The status that callers of this layer own and pass to every wrapper call.
class DKyvApiStatus : public DBaseApiStatus {};

// Kinds KyvoraOpen checks for.
constexpr int kKyvOpenDatabase = 1;
constexpr int kKyvOpenDirectory = 2;

// DKyvApi: the mail C API's wrapper (API name "Kyvora").
//
// Thread safety: Setup, Cleanup, SetSetupData, Init, Term and the master's runtime calls run
// on the engine's thread, before and after request work. The wrappers keep no state of their
// own; any thread that initialised the runtime for itself (dTelvaInitThread) may call them,
// each with its own status.
class DKyvApi : public DBaseApi {
public:
    DKyvApi();
    ~DKyvApi();

    // Copies the set-up data (count, vector pointer, directory text) into m_KyvoraApiInfo.
    // Returns 0, or 1702 when the directory does not fit (nothing is copied then).
    int SetSetupData(const KyvoraApiInfo_t* info);

    // Initialises the runtime with the set-up data (dTelvaInitExtended). Returns 0, a
    // mail-server status (*origin 3), or one of this layer's codes 102, 1100, 1107, 1197 or
    // 419 (*origin 1). origin may be null.
    int Init(DBaseApiStatus* status, RC_TYPE* origin) override;
    // Ends the runtime (dTelvaTerm). Returns 0, or the refusal of dTelvaTerm.
    int Term(DBaseApiStatus* status) override;

    // Sets all 74 entry-point pointers to empty (not back to the not-loaded stub).
    static void ClearPointers();

    // ---- Runtime (master and shared object) ---------------------------------------------
    // Hands the runtime the arguments plus "=<dataDirectory>/telva.ini" (no extra argument
    // for an empty directory), then installs the interrupt handler. Returns the status, or
    // 102 (an argument cannot be copied), 1197 (argc >= 256 or negative), 419 (the runtime is
    // already initialised through the shared object), 1107; the entry point is not called on
    // any of these codes. Sets m_bInitDone on success unless this is the master.
    int dTelvaInitExtended(DBaseApiStatus* status, const char* dataDirectory, int argc, char** argv);
    // As dTelvaInitExtended with an ini file name (translated); refused with 419 while the
    // runtime is initialised. No caller.
    int dTelvaInitIni(DBaseApiStatus* status, const char* iniName);
    // Initialises the calling thread, then installs the interrupt handler. Refused with 1100
    // on the shared object while the runtime is not initialised.
    int dTelvaInitThread(DBaseApiStatus* status);
    // Ends the calling thread's initialisation. Returns 0 or 1107.
    int dTelvaTermThread(DBaseApiStatus* status);
    // Ends the runtime and clears m_bInitDone (on the master too). Refused with 1100 on the
    // shared object while the runtime is not initialised. Returns 0, 1100 or 1107.
    int dTelvaTerm(DBaseApiStatus* status);

    // ---- Database files, handles and information ----------------------------------------
    int dQFBDbOpen(DBaseApiStatus* status, const char* path, DHANDLE* handle);
    int dQFBDbOpenExtended(DBaseApiStatus* status, const char* path, uint16_t options, uint32_t hNames, TSTAMP* since,
                           DHANDLE* handle, TSTAMP* dataModified, TSTAMP* nonDataModified);
    int dQFBDbClose(DBaseApiStatus* status, DHANDLE handle);
    // Mode 1 a database, 2 a directory.
    int dQFBDbModeGet(DBaseApiStatus* status, DHANDLE handle, uint16_t* mode);
    int dQFBDbModifiedTime(DBaseApiStatus* status, DHANDLE handle, TSTAMP* dataModified, TSTAMP* nonDataModified);
    // info: the library's 256-byte information buffer, left in XMBCS.
    int dQFBDbInfoGet(DBaseApiStatus* status, DHANDLE handle, char* info);
    // Field of an information buffer into out[limit + 1] (limit at most 128). Returns 0, 1100
    // or 1107.
    int dQFBDbInfoParse(DBaseApiStatus* status, const char* info, uint16_t field, char* out, uint16_t limit);
    int dQFBDbGetBuildVersion(DBaseApiStatus* status, DHANDLE handle, uint16_t* build);
    int dQFBDbGetMajMinVersion(DBaseApiStatus* status, DHANDLE handle, SRVBUILDINFO* version);
    // canonical and expanded (each may be null): buffers of at least 257 bytes. 1199 when a
    // path asked for is longer than kKyvPathCarried, or fills it and the other path does not
    // account for it whole (see the file comment): that output is left empty, the other one is
    // given when it is whole.
    int dQFBDbPathGet(DBaseApiStatus* status, DHANDLE handle, char* canonical, char* expanded);
    int dQFBDbQuotaGet(DBaseApiStatus* status, const char* name, DBLIMITINFO* limits);
    int dQFBDbReplicaInfoGet(DBaseApiStatus* status, DHANDLE handle, DBCOPYINFO* info);
    int dQFBDbReplicaInfoSet(DBaseApiStatus* status, DHANDLE handle, const DBCOPYINFO* info);
    int dQFBDbRename(DBaseApiStatus* status, const char* from, const char* to);
    int dQFBDbDelete(DBaseApiStatus* status, const char* path);
    int dQFBDbCreate(DBaseApiStatus* status, const char* path, uint16_t dbClass, BOOL force);
    int dQFBDbCreateExtended(DBaseApiStatus* status, const char* path, uint16_t dbClass, BOOL force, uint16_t options,
                             uint8_t encryption, uint32_t maxSize);
    int dQFBTakeDatabaseOffline(DBaseApiStatus* status, const char* path, uint32_t wait, uint32_t flags);
    int dQFBBringDatabaseOnline(DBaseApiStatus* status, const char* path, uint32_t flags);
    int dQFBDbGetLogInfo(DBaseApiStatus* status, DHANDLE handle, uint32_t flags, BOOL* logged, UNIVERSALDOCID* logId,
                         UNIVERSALDOCID* dbIId, uint32_t* extent);
    int dQFBGetTransLogStyle(DBaseApiStatus* status, uint16_t* style);
    // A view title must be shorter than 256 characters (else 109, nothing called); null stays
    // null.
    int dQFBSearch(DBaseApiStatus* status, DHANDLE dir, uint32_t hFormula, const char* viewTitle, uint16_t flags,
                   uint16_t type, TSTAMP* since, TELVA_SEARCH_CB callback, void* context, TSTAMP* until);
    // The located value stays in XMBCS. FALSE when refused.
    BOOL dQFBLocateSummaryValue(DBaseApiStatus* status, FIELD_TABLE* summary, const char* item, void** value,
                                uint16_t* length, uint16_t* type);
    // The value as text into out[size] (size at most 1025, whole buffer). FALSE when refused
    // or size is 0.
    BOOL dQFBGetSummaryValue(DBaseApiStatus* status, FIELD_TABLE* summary, const char* item, char* out, uint16_t size);

    // ---- Online backup, change information, transaction logs ----------------------------
    int dQFBBackupStart(DBaseApiStatus* status, DHANDLE handle, uint32_t flags, uint32_t* context, uint32_t* sizeLow,
                        uint32_t* sizeHigh);
    int dQFBBackupSetHighWaterMark(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t low,
                                   uint32_t high);
    int dQFBBackupStop(DBaseApiStatus* status, DHANDLE handle, uint32_t context);
    int dQFBBackupGetChangeInfoSize(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t flags,
                                    uint32_t* low, uint32_t* high);
    int dQFBBackupGetNextChangeInfo(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t flags,
                                    char* buffer, uint32_t size, uint32_t* filled);
    int dQFBBackupEnd(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t flags);
    int dQFBBackupStartApplyChangeInfo(DBaseApiStatus* status, uint32_t* applyContext, const char* path, uint32_t flags,
                                       uint32_t low, uint32_t high);
    int dQFBBackupApplyNextChangeInfo(DBaseApiStatus* status, uint32_t applyContext, uint32_t flags, const char* buffer,
                                      uint32_t length);
    int dQFBBackupEndApplyChangeInfo(DBaseApiStatus* status, uint32_t applyContext, uint32_t flags);
    int dQFBBeginArchivingLogs(DBaseApiStatus* status);
    int dQFBEndArchivingLogs(DBaseApiStatus* status);
    // path: at least 257 bytes; filled on status 0 and on 5086 (the active extent).
    int dQFBGetFirstLogToArchive(DBaseApiStatus* status, UNIVERSALDOCID* logId, uint32_t* extentNumber, char* path);
    int dQFBGetNextLogToArchive(DBaseApiStatus* status, UNIVERSALDOCID* logId, uint32_t* extentNumber, char* path);
    // Reports an archived extent as done: the log's identity and a pointer to the extent
    // number (only read), as the C API takes them.
    int dQFBDoneArchivingLog(DBaseApiStatus* status, const UNIVERSALDOCID* logId, uint32_t* extentNumber);
    // names: terminated names closed by an empty name (null is passed on as null). The list is
    // translated in chunks of whole names of at most 21844 bytes. Returns the status, 263 (list
    // too big, or no memory for its copy) or 1196 (a chunk translated to nothing, e.g. a first
    // name longer than 21844 bytes); on 263 and 1196 the entry point is not called.
    int dQFBRecoverDatabases(DBaseApiStatus* status, const char* names, TELVA_RECOVER_CB logRoutine, uint32_t flags,
                             uint16_t* failedIndex, const TSTAMP* recoveryTime);

    // ---- Texts, settings, times, memory ---------------------------------------------------
    // Mode 0 local to XMBCS, 1 back. Writes no terminator. 0 when refused or failed.
    uint16_t dSysTranslate(DBaseApiStatus* status, uint16_t mode, const char* in, uint16_t length, char* out,
                           uint16_t limit);
    // The text for a mail-server status into text[size] (the whole buffer, size at most 4861):
    // before the runtime is initialised, and for 258, 520, 3745 and 5119, from the product's
    // catalog; for 1199, the wrappers' own refusal of a path the library never saw, message
    // 5153; otherwise the library's text, or catalog message 5225 when it has none. Never
    // needs the runtime initialised. Returns the text's length (the library's count for its
    // own texts).
    uint16_t dSysLoadString(DBaseApiStatus* status, uint32_t module, uint16_t code, char* text, uint16_t size);
    // The ini setting name into out[limit + 1]. TRUE when it exists; the buffer is zeroed
    // otherwise. FALSE when refused.
    BOOL dSysGetEnvironmentString(DBaseApiStatus* status, const char* name, char* out, uint16_t limit);
    // out: at least 257 bytes. Returns the library's length, 0 when refused.
    uint16_t dSysGetDataDirectory(DBaseApiStatus* status, char* out);
    int dSysGetIntlSettings(DBaseApiStatus* status, LOCALEFORMAT* settings, uint16_t size);
    // Null when refused.
    void* dSysGetXMBCSCLS(DBaseApiStatus* status);
    int dSysCurrentTimeZone(DBaseApiStatus* status, int32_t* zone, int32_t* dst);
    // TRUE = failure (also when refused).
    BOOL dTstampLocalToGM(DBaseApiStatus* status, TELVATIME* time);
    // -1, 0 or 1 as the library compares. When refused: 1 (the first taken as later), so a
    // filter that skips unchanged databases backs one up rather than skipping it.
    int dTstampCompare(DBaseApiStatus* status, const TSTAMP* a, const TSTAMP* b);
    // Into out[limit + 1] (limit at most 80); *length (may be null) gets the text's length.
    int dConvertTSTAMPToText(DBaseApiStatus* status, const void* settings, const TSFMT* format, const TSTAMP* time,
                             char* out, uint16_t limit, uint16_t* length);
    // Parses a translated copy of *text (at most 80 bytes); *text is not advanced.
    int dConvertTextToTSTAMP(DBaseApiStatus* status, const void* settings, const TSFMT* format, char** text,
                             uint16_t length, TSTAMP* time);
    int dTXT_string_bytes(DBaseApiStatus* status, const char* text, uint16_t length, uint16_t* count, void* cls);
    int dTXT_string_chars(DBaseApiStatus* status, const char* text, uint16_t length, uint16_t* count, void* cls);
    // Type 7: the name in the key file into out[limit + 1]; *length (may be null) gets the
    // translated length. Other types copy nothing back.
    int dIDFGetIDInfo(DBaseApiStatus* status, const char* keyFile, uint16_t type, char* out, uint16_t limit,
                      uint16_t* length);
    // out: at least 257 bytes.
    int dKEYFGetUserName(DBaseApiStatus* status, char* out);
    // Entry index of a list into out[outSize] (the whole buffer); *length gets the entry's
    // XMBCS length as the library returns it. A longer entry is cut to fit.
    int dLstGetText(DBaseApiStatus* status, void* list, BOOL prefix, uint16_t index, char* out, uint16_t outSize,
                    uint16_t* length);
    // Never resolved: always 0.
    uint16_t dLstGetNumEntries(DBaseApiStatus* status, void* list, BOOL prefix);
    // FALSE when refused.
    BOOL dSysMemoryUnlock(DBaseApiStatus* status, MEMHANDLE handle);
    // Returns 0, 1100 or 1107.
    int dSysMemoryFree(DBaseApiStatus* status, MEMHANDLE handle);
    BOOL dSysUnlockObject(DBaseApiStatus* status, uint32_t handle);
    int dSysMemFree(DBaseApiStatus* status, uint32_t handle);

    // ---- Relational store (RV5) ------------------------------------------------------------
    // The group name is passed as given (not translated).
    int dQFBRV5ListQFBRV5Databases(DBaseApiStatus* status, MEMHANDLE* memory, void** list, const char* group);
    // Types 2, 3, 6: text into buffer[*length] (the caller's buffer size, whole buffer; a
    // longer text is cut to fit). Types 1, 4: a 32-bit number in the first 4 bytes (*length
    // at least 4, else 109). Returns the status, or 102 without a work buffer.
    int dQFBRV5GetInfo(DBaseApiStatus* status, DHANDLE handle, uint32_t type, void* buffer, uint32_t* length);
    // Null texts are passed as empty ones; the sixth text is always passed as null.
    int dQFBRV5FastCopy(DBaseApiStatus* status, const char* sourceDb, const char* targetDb, const char* sourceFile,
                        const char* targetFile, const char* group, const char* sixth, uint32_t wait, uint32_t flags,
                        uint32_t reserved);
    int dQFBRV5RegenerateLinks(DBaseApiStatus* status, uint32_t flags);
    int dQFBRV5ReconnectTelvaDatabase(DBaseApiStatus* status, const char* path, const char* tableSpace, uint32_t a,
                                      uint32_t b);
    int dQFBDbIsRV5(DBaseApiStatus* status, DHANDLE handle, BOOL* isRv5);
    // out[*length] (the caller's buffer size, whole buffer); *length gets the library's length.
    int dQFBRV5GetServerInfo(DBaseApiStatus* status, const char* server, uint32_t type, char* out, uint32_t* length);
    // Each text (may be null) into a buffer of its limit + 1 bytes.
    int dQFBRV5GetDbInfoValidity(DBaseApiStatus* status, const char* path, char* instance, uint32_t instanceLimit,
                                 char* group, uint32_t groupLimit, char* actualGroup, uint32_t actualGroupLimit,
                                 BOOL* exists, BOOL* valid, BOOL* isRv5, uint32_t flags);

    // ---- Runtime services and server identity ----------------------------------------------
    // The length in bytes of text (local; null is empty) as the library's interface carries
    // it: its XMBCS form, translated whole. The one measure of every path the interface takes
    // (a local text longer than 21844 bytes counts its own length). 0, or 102 when the
    // translation has no room. Needs no initialised runtime.
    int interfaceLength(const char* text, size_t* length) const;
    // Whether the interface carries path whole (interfaceLength): 0 or 102.
    int pathCarried(const char* path, KyvPathCarried* result) const;
    // Opens path and checks its kind (1 database, 2 directory, any other accepts both).
    // Returns 0 with *dbHandle open, or a status (*origin 3), 1114 or 1115 (*origin 1, handle
    // closed and 0). origin may be null.
    int KyvoraOpen(DBaseApiStatus* status, const char* path, uint16_t options, uint32_t hNames, TSTAMP* since,
                   DHANDLE* dbHandle, TSTAMP* dataModified, TSTAMP* nonDataModified, RC_TYPE* origin, int kind);
    // 1 when the open handle is a directory, else 0. No caller.
    int dIsDir(DBaseApiStatus* status, DHANDLE dbHandle);
    // The server's full name ("CN=.../O=...") from its key file into name[limit + 1]. Returns
    // 0, a status, 1103 (no key file setting) or 1111 (no name).
    int GetKyvoraServerName(DBaseApiStatus* status, char* name, uint16_t limit);
    // Build number of an open database's server and its release text into text[textSize]
    // ("unknown" when the build names no release, or the version text does not fit). Returns
    // the status of the last call made.
    int GetKyvoraBuildVersion(DBaseApiStatus* status, DHANDLE dbHandle, uint16_t* build, char* text, size_t textSize);
    // RV5 settings: *enabled 1 when "RV5INIT" is "OK" in any case; database and instance
    // (256-byte buffers) then from "RV5DATABASE" and "RV5INSTANCE". Returns 0, 1134 or 1135.
    int GetKyvoraServerRV5Info(DBaseApiStatus* status, int32_t* enabled, char* database, char* instance);
    // "RV5DIRECTORY" into directory (256 bytes), empty when not set. Returns 0.
    int GetKyvoraRV5Directory(DBaseApiStatus* status, char* directory);
    // Text for the low 14 bits of code into text[size], ending in "\n"; empty (length 0)
    // when they are 0. *length (may be null) gets the text's length. Never fails.
    void GetApiError(DBaseApiStatus* status, uint32_t code, char* text, uint16_t size, uint16_t* length,
                     const char* apiName);
    // Writes "error <code> returned from <apiName>: <text>" to the activity log. No caller.
    void LogApiError(DBaseApiStatus* status, uint32_t code, const char* apiName);

    // ---- State -------------------------------------------------------------------------------
    // 1 on the master object (set by the engine's set-up).
    int32_t m_bMaster;
    // 1 when the Setup that loaded the library found all seven RV5 entry points.
    int32_t m_bRv5Supported;

    // Class-wide entry-point table: the not-loaded stub at program load, the library's
    // addresses (some unchecked or RV5 ones possibly empty) after Setup, empty after Cleanup.
#define KYV_DECLARE_POINTER(ret, name, params) static name##_fn m_fn##name##P;
    TELVA_ENTRY_POINTS(KYV_DECLARE_POINTER)
#undef KYV_DECLARE_POINTER

    // 1 between a successful Init and the next Term of the shared object.
    static int32_t m_bInitDone;
    // The set-up data Init uses.
    static KyvoraApiInfo_t m_KyvoraApiInfo;
    // The engine's clean-up routine, handed to the interrupt handler after every process and
    // thread initialisation (the runtime installs handlers of its own). Set by the engine.
    static void (*m_pfnCleanUp)(int);

protected:
    // 0 when a wrapper may call fn, else the refusal (1107 missing, 1100 not initialised when
    // needInit), traced under name.
    template <typename Fn>
    int refusal(const char* name, Fn fn, bool needInit) const;
    // Calls fn(args...) timed on status; returns its result (0 for an entry point without one).
    template <typename Fn, typename... Args>
    auto timed(DBaseApiStatus* status, const char* name, Fn fn, Args... args);
    // The whole shape of a wrapper without texts: trace, refusal, timed call, trace. Status and
    // no-result entry points give an int (0 for no result); others their own result, or
    // refusedValue when refused.
    template <typename Fn, typename... Args>
    int statusCall(DBaseApiStatus* status, const char* name, Fn fn, Args... args);
    template <typename R, typename Fn, typename... Args>
    R valueCall(DBaseApiStatus* status, const char* name, R refusedValue, Fn fn, Args... args);
    // The shape of a step of the runtime's life that needs it initialised except in the master
    // process: trace with the master flag, refusal, timed call, then after(the call's result, 0
    // for none), whose code it returns, trace.
    template <typename Fn, typename After>
    int masterStep(DBaseApiStatus* status, const char* name, Fn fn, After after);
    // The shape of a wrapper with input texts: trace, refusal, each text translated into a
    // 257-byte row of work, call(work) timed (it calls fn with the rows), trace.
    template <size_t N, typename Fn, typename Call>
    int textCall(DBaseApiStatus* status, const char* name, Fn fn, const char* const (&labels)[N],
                 const char* const (&texts)[N], Call call);

    // Translates text (local; null = empty) into work[workSize] as XMBCS, at most
    // workSize - 1 bytes, terminated. Returns the bytes written.
    uint16_t toXmbcs(const char* label, const char* text, char* work, size_t workSize) const;
    // Translates inLength bytes of XMBCS into out, at most limit bytes, and terminates out at
    // the count (out needs limit + 1 bytes). Returns the count.
    uint16_t fromXmbcs(const char* label, const char* in, size_t inLength, char* out, size_t limit) const;

    // dTelvaInitExtended; *ownCode (may be null) tells whether a failure is this layer's.
    int initExtended(DBaseApiStatus* status, const char* dataDirectory, int argc, char** argv, bool* ownCode);
    // Installs the interrupt handler with m_pfnCleanUp.
    static void installInterruptHandler();
};

// DKyvApiDL: the wrapper that loads "libtelva.so" by bare name (the loader's search path
// decides) with every symbol bound at load.
class DKyvApiDL final : public DKyvApi {
public:
    DKyvApiDL();
    ~DKyvApiDL();

    // Loads the library once per process and resolves its entry points. Returns 0 (also when
    // already loaded: nothing is resolved again), or 1107 when the library or one of the 63
    // mandatory entry points is missing (the library is then unloaded and every pointer empty).
    // Sets m_bRv5Supported when all seven RV5 entry points are there.
    int Setup() override;
    // Releases the library (it stays mapped while the shared object supports RV5) and empties
    // the entry-point table. Returns 0.
    int Cleanup() override;

    static void* m_hTelvaDll;
    // The loader's text of this process's last load that did not map the library (it found no
    // libtelva.so on its search path, or could not load the one it found); empty once a load
    // mapped it, also when an entry point was then missing.
    static char m_szLoadError[kKyvLoadErrorSize];
};

// The process's mail objects gKyvApiObjP and gKyvApiObjMasterP (see the file comment), set by
// SetupKyvoraApiObjects, are declared with the other process-wide objects in
// agent/processobjects.h.

// The engine's set-up of the mail objects: creates the shared and the master object, hands
// both the set-up data, loads the library, initialises the runtime for the process and this
// thread through the master. Returns 0, 102 (an object cannot be created), 1702 (set-up data),
// or the failing step's code; on failure the master object is deleted (after Term and Cleanup
// when the thread initialisation failed) and the caller reports the code with "libtelva.so"
// as insert. The shared object stays for CleanupKyvoraApiObjects.
int SetupKyvoraApiObjects(DBaseApiStatus* status, const KyvoraApiInfo_t* info);
// The engine's tear-down: ends this thread and the runtime on the master, releases and
// deletes both objects (which only SetupKyvoraApiObjects creates). Safe when set-up failed or
// never ran.
void CleanupKyvoraApiObjects(DBaseApiStatus* status);
