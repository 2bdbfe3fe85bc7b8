// RV5 agent process: the layer over the RV5 client library librv5, loaded at run time. RV5ApiDL
// loads "librv5.so" and resolves its 24 entry points; RV5Api keeps the connection data,
// attaches to and detaches from the RV5 instance, offers one traced and timed wrapper per entry
// point, turns the library's failure information into text, and carries the agent's
// operations: backup, log archive and delete (rv5backup.cpp), restore with container
// redefinition (rv5restore.cpp) and roll-forward (rv5rollforward.cpp).
//
// All state is static (one process serves one connection) and the layer is used by one thread.
// Callers judge a library call by the code it leaves in the communication area: below 0 a
// failure, above 0 a warning, 0 success.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/agenttrace.h"
#include "agent/baseapi.h"
#include "rv5.h"
#include "rv5proto/rv5req.h"

// Size of the layer's texts (node, database, user, password, working database name).
constexpr size_t kRv5ApiTextSize = 256;
// Capacity of a response's message text, and of the buffers the library's texts are read into.
constexpr unsigned short kRv5MessageCapacity = static_cast<unsigned short>(kRv5MsgSize);
// Line width asked of the library's message and state texts.
constexpr uint32_t kRv5TextWidth = 80;

// Builds the redirected name of a container: redirectPath, a "/" unless it ends with one, and
// the part of oldName after its last "/" (the whole of oldName when it has none) into
// out[outSize]. Returns 0, or 1 when the name does not fit (out is then the empty text): a cut
// path is never handed on. Thread-safe.
int rv5RedirectedContainerName(const char* redirectPath, const char* oldName, char* out, size_t outSize);

// The stub that stands for every entry point while the library is not loaded: traces
// "RV5 function not loaded\n" under TR_API and returns 1, touching no argument.
int RV5FunctionNotLoaded();

// RV5Api: connection data, attach and detach, wrappers, texts and the operations.
class RV5Api : public DBaseApi {
public:
    // API name "RV5" only.
    RV5Api();
    // Copies the texts into the static fields (cut to 255 characters), the database also
    // into m_rv5DbName. Null texts count as empty.
    RV5Api(const char* node, const char* database, const char* user, const char* password);
    // Only traces; neither unloads the library nor detaches. Wipes the stored password.
    ~RV5Api();

    // Attaches to the instance m_nodeName as m_user (rv5InstAttach), then has the library
    // install its interrupt handler (rv5SigInstall). Returns 0, or 1128 when either left a
    // code below 0 (m_sqlca keeps it). *kind (may be null) receives 3 in every case.
    int Init(DBaseApiStatus* status, RC_TYPE* kind) override;
    // Detaches (always, also after a failed attach). Returns 0, or 1128 when the library
    // refused; m_bInitDone is 0 afterwards.
    int Term(DBaseApiStatus* status) override;

    // Copies m_rv5DbName into out[outSize]. Returns 0.
    int GetRv5DbName(DBaseApiStatus* status, char* out, size_t outSize);
    // The message for the last failure into text[capacity]: the layer's own text when an
    // operation failed outside the library, else the library's message text for m_sqlca
    // (file "rv5sql.mo", width 80) followed by its state text, both cut to capacity - 1
    // characters in all. Empty (length 0) when m_sqlca holds 0 or 100 and there is no own
    // text. *length (may be null) gets the text's length. The code argument is not used.
    void GetApiError(DBaseApiStatus* status, int code, char* text, unsigned short capacity, short* length);

    // ---- Operations (their codes are the system's) --------------------------------------
    // Backs up m_rv5DbName, online when its first log-archive method is "VKR" (any case),
    // else offline and only as a whole. A table space (not null, not empty) is backed up with
    // "KYVORA" and "RVMETASPC". Returns 0 (timestamp[15] and *sizeMB filled), 1128 (a library
    // failure, or a detach that failed), or 1129 (a table space asked of a database that does
    // not archive to the storage server; no backup call). *online is filled once the mode is
    // chosen.
    int Backup(DBaseApiStatus* status, char* tableSpace, char* vendorOptions, uint32_t buffers, uint32_t bufferSize,
               uint32_t parallelism, uint32_t sessions, char* timestamp, uint32_t* sizeMB, uint16_t* online);
    // Archives the active log of m_rv5DbName. Returns 0 or 1128.
    int ArchiveLog(DBaseApiStatus* status);
    // Drops the database. Returns 0 (also for an empty name, without a call), 1149 when the
    // name is the init request's database or m_rv5DbName in any case, or 1128.
    int Delete(DBaseApiStatus* status, char* database);

    // Restores sourceDatabase (empty: m_rv5DbName) from the image of timestamp (empty: the
    // newest) into targetDatabase (empty: in place), answering the library's requests for
    // container definitions. tableSpaceList: NUL-terminated names closed by an empty name, or
    // null. Returns 0 (also when the library restored only some table spaces), 102, 1128, or
    // 1140 when the named target exists and replace is 0. Without replace a target is dropped
    // only when the library reported it absent.
    int TableRestore(DBaseApiStatus* status, char* tableSpaceList, char* vendorOptions, char* timestamp,
                     char* sourceDatabase, char* targetDatabase, char* targetPath, uint16_t fullImage,
                     uint16_t replace, char* newLogPath, char* redirectPath, uint32_t buffers, uint32_t bufferSize,
                     uint32_t parallelism, uint32_t sessions);
    // Redefines the unusable containers of the waiting restore's table spaces (those of the
    // list, or all when the list is null or empty; never "RVDATASPC1" or "RVUTILSPC"). Each
    // call has its own communication area; the first failing one is kept in m_sqlca. Returns 0,
    // or 1128 (a library failure, or a redirected name longer than a container name may be;
    // the latter with its own text for GetApiError).
    int SetTSPContainers(DBaseApiStatus* status, char* tableSpaceList, char* redirectPath);
    // 1 when name is one of the list's names (exact comparison), else 0.
    int NeedsRedefine(char* tableSpaceList, char* name);

    // Rolls database forward: command 1 to the end of the logs or, with pointInTimeFlag, to
    // pointInTime (empty: the end of the logs); command 2 reports only (*outputValue gets the
    // next log needed). With the flag, the database's log-archive options point at the name
    // that the database directory gives for the init request's database during the call.
    // message[4862] receives the library's text of a missing log (-1266) when the call then
    // succeeds. Returns 0, 102, 419 (no database), 1128 or 1130 (nothing to roll forward).
    int Rollforward(DBaseApiStatus* status, uint16_t command, uint16_t pointInTimeFlag, char* database,
                    char* logTarget, char* pointInTime, uint32_t* outputValue, char* message);

    // ---- One wrapper per entry point: traced ("RV5Api::<wrapper>") and timed, the entry
    // point's value unchanged. A wrapper takes the status, then the entry point's own
    // parameters (the <entry>_t types of rv5.h); the table names each wrapper with its entry
    // point (rv5TbspQuery keeps the library's name).
#define RV5_FOR_EACH_WRAPPER(X)                                                                       \
    X(drv5HistoryCloseScan, rv5HistoryCloseScan) X(drv5HistoryGetEntry, rv5HistoryGetEntry)           \
    X(drv5HistoryOpenScan, rv5HistoryOpenScan) X(drv5HistoryUpdate, rv5HistoryUpdate)                 \
    X(drv5Prune, rv5Prune) X(drv5CfgGet, rv5CfgGet) X(drv5CfgSet, rv5CfgSet)                           \
    X(drv5ArchiveLog, rv5ArchiveLog) X(drv5Backup, rv5Backup) X(drv5Restore, rv5Restore)               \
    X(drv5Rollforward, rv5Rollforward) X(drv5InstAttach, rv5InstAttach) X(drv5InstDetach, rv5InstDetach) \
    X(drv5MsgText, rv5MsgText) X(drv5StateText, rv5StateText) X(rv5TbspQuery, rv5TbspQuery)             \
    X(drv5ContQuery, rv5ContQuery) X(drv5ContSet, rv5ContSet) X(drv5MemFree, rv5MemFree)               \
    X(drv5DropDb, rv5DropDb) X(drv5SigInstall, rv5SigInstall) X(drv5DbDirOpenScan, rv5DbDirOpenScan)   \
    X(drv5DbDirGetNextEntry, rv5DbDirGetNextEntry) X(drv5DbDirCloseScan, rv5DbDirCloseScan)
#define RV5_DEFINE_WRAPPER(wrapper, entry)                                          \
    template <typename... Args>                                                     \
    int wrapper(DBaseApiStatus* status, Args... args) {                             \
        return callEntry(status, "RV5Api::" #wrapper, m_fn##entry##P, args...);     \
    }
    RV5_FOR_EACH_WRAPPER(RV5_DEFINE_WRAPPER)
#undef RV5_DEFINE_WRAPPER

    // Returns every entry-point pointer to the not-loaded stub.
    static void ClearPointers();
    // Forgets the failure text of the layer's own (every operation starts with it).
    static void ClearOwnError();

    // Entry-point pointers, shared by every object: the not-loaded stub until Setup resolved
    // the library, and again after Cleanup.
#define RV5_DECLARE_POINTER(name) static name##_t m_fn##name##P;
    RV5_FOR_EACH_ENTRY_POINT(RV5_DECLARE_POINTER)
#undef RV5_DECLARE_POINTER

    // Connection data of the init request, and the database the library calls work on.
    static char m_nodeName[kRv5ApiTextSize];
    static char m_databaseName[kRv5ApiTextSize];
    static char m_user[kRv5ApiTextSize];
    static char m_pswd[kRv5ApiTextSize];
    static char m_rv5DbName[kRv5ApiTextSize];
    // The library's communication area of the last call (or of the first failure).
    static RV5CA m_sqlca;
    // 1 while attached.
    static int m_bInitDone;
    // 1 from program start and never changed: Term always detaches.
    static int m_needsDetach;

protected:
    // Calls one entry point traced and timed.
    template <typename Fn, typename... Args>
    int callEntry(DBaseApiStatus* status, const char* name, Fn fn, Args... args) {
        AGT_TRACE(TR_API, "Enter %s\n", name);
        StartApiCall(status);
        int rc = fn(args...);
        EndApiCall(status, name);
        AGT_TRACE(TR_API, "Exit %s, rc = %d\n", name, rc);
        return rc;
    }

    // Detach-and-retry: runs call (which leaves its code in *ca); when that code is -1428,
    // detaches and, if the detach left a code of 0 or above, runs call once more. Returns
    // false when the needed detach failed (the call was not repeated), else true.
    template <typename Call>
    bool callRetryingStale(DBaseApiStatus* status, const char* what, RV5CA* ca, Call call) {
        return retryStale(status, what, ca, [](void* context) { (*static_cast<Call*>(context))(); }, &call);
    }
    bool retryStale(DBaseApiStatus* status, const char* what, RV5CA* ca, void (*call)(void*), void* context);

    // Reads one configuration value (token at level, of database when level is 1) into
    // value[valueSize], with detach-and-retry, leaving the code in *ca. False when the
    // needed detach failed.
    bool readConfig(DBaseApiStatus* status, uint16_t token, uint32_t level, char* database, char* value,
                    RV5CA* ca);
    // Writes one configuration value of database, with detach-and-retry when retry is true.
    bool writeConfig(DBaseApiStatus* status, uint16_t token, char* database, char* value, RV5CA* ca, bool retry);

    // Roll-forward steps: the directory look-up of m_databaseName into m_rv5DbName (0 or
    // 1128); setting database's log-archive options to "--dbname=" + m_rv5DbName (0, 102,
    // 1128) and clearing them (failures only traced); the roll-forward calls with their
    // recovery from warnings and from a missing log (0, 1128, 1130).
    int resolveDatabaseName(DBaseApiStatus* status);
    int setLogOptions(DBaseApiStatus* status, char* database);
    void clearLogOptions(DBaseApiStatus* status, char* database);
    int rollforwardCalls(DBaseApiStatus* status, RV5RollforwardParam* param, char* message);

    // Keeps a failure text of the layer's own for GetApiError (cleared by ClearOwnError).
    static void SetOwnError(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static char m_ownError[kRv5MessageCapacity];
};

// RV5ApiDL: the layer that loads "librv5.so" by bare name (the loader's search path decides)
// with every symbol bound at load.
class RV5ApiDL final : public RV5Api {
public:
    RV5ApiDL();
    RV5ApiDL(const char* node, const char* database, const char* user, const char* password);
    ~RV5ApiDL();

    // Loads the library and resolves the 24 entry points in table order. Returns 0 (also when
    // already loaded), or 56 when the library or any entry point is missing; the layer is then
    // left not loaded (Cleanup ran).
    int Setup() override;
    // Unloads the library when it is loaded and returns every pointer to the stub. Returns 0.
    int Cleanup() override;

    // The loaded library's handle, null while not loaded.
    static void* m_hRV5Dll;
};
