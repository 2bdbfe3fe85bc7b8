// Mail-server client layer: one traced, timed and translating wrapper per entry point of the
// mail server's C API (the runtime calls are in kyvapi.cpp).
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "common/mem/pkmem.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvapicall.h"

namespace {

using kyvapi::kTextWork;            // input texts and most outputs: 256 bytes and a terminator
constexpr size_t kTimeWork = 81;    // time texts: 80 bytes
constexpr size_t kInfoWork = 129;   // information fields: 128 bytes
constexpr size_t kPathWork = 1025;  // paths the library hands out
constexpr size_t kSummaryWork = 1024;
constexpr size_t kFixedLimit = 256;  // outputs with a fixed limit: callers' buffers hold 257
constexpr uint16_t kStatusActiveLog = 5086;

// Zeroes the first size bytes of a caller's buffer (none when it is null).
void zero(char* buffer, size_t size) {
    if (buffer != nullptr && size > 0) memset(buffer, 0, size);
}

// Catalog text of message into text[size] (the whole buffer, cut to fit); returns its length.
uint16_t catalogText(char* text, uint16_t size, int message, bool withCode, unsigned code) {
    // formatted starts null. nlsprintf fills it from the catalog message and passes code as its
    // argument only when withCode is set.
    char* formatted = nullptr;
    if (withCode)
        nlsprintf(formatted, message, code);
    else
        nlsprintf(formatted, message);
    utCopy(text, size, formatted);
    // Released once copied, so each call leaves no formatted text behind.
    if (formatted != nullptr) agtFree(reinterpret_cast<void**>(&formatted), __FILE__, __LINE__);
    // Measured on the copy, so a message cut to fit size returns the shorter length.
    return static_cast<uint16_t>(strlen(text));
}

// Which of the two paths that QFBDbPathGet wrote (XMBCS, into 257-byte work buffers) are
// whole. The library cuts a longer path at the kKyvPathCarried bytes it carries, so a path that
// fills them is whole only where the other accounts for it: a canonical path that is the
// absolute expanded one (a database opened by its full path), and an expanded path that is
// that one or the data directory, "/" and the canonical name (a database opened by its name
// there). A link's target that fills them cannot be told from a longer one cut. dataDirectory
// writes the library's data directory (XMBCS) into a zeroed kPathWork-byte buffer; false when
// it has none.
struct WholePaths {
    // Both start false, so WholePaths{}, used after a failed call, marks neither path whole.
    bool canonical = false;
    bool expanded = false;
};
// DataDirectory is any callable that takes a char* buffer and returns bool. It is called only when
// a relative canonical path is whole and the expanded path fills the carried bytes.
template <typename DataDirectory>
WholePaths wholePaths(const char* canonical, const char* expanded, DataDirectory dataDirectory) {
    // strnlen is bounded by the 257-byte work size, so the scan never leaves the work buffer.
    const size_t canonicalLength = strnlen(canonical, kTextWork);
    const size_t expandedLength = strnlen(expanded, kTextWork);
    // True only for an absolute canonical path that equals the expanded one byte for byte.
    const bool sameAbsolute = canonical[0] == '/' && strcmp(canonical, expanded) == 0;
    WholePaths whole;
    // A canonical path shorter than kKyvPathCarried is whole outright. One that fills it exactly
    // is whole only when sameAbsolute holds.
    whole.canonical = canonicalLength < kKyvPathCarried || (canonicalLength == kKyvPathCarried && sameAbsolute);
    // An expanded path starts out whole only when it is shorter; the block below may still accept
    // one that fills the carried bytes.
    whole.expanded = expandedLength < kKyvPathCarried;
    // The expanded path is judged against the canonical one, so that one must be whole. An
    // absolute canonical path that differs from the expanded one leaves the expanded path not
    // whole.
    if (expandedLength == kKyvPathCarried && whole.canonical) {
        if (sameAbsolute) {
            whole.expanded = true;
        } else if (canonical[0] != '/') {
            // Zero-filled, so the bounded strnlen below always finds an end.
            char directory[kPathWork] = {0};
            const bool known = dataDirectory(directory);
            size_t length = known ? strnlen(directory, kPathWork - 1) : 0;
            while (length > 0 && directory[length - 1] == '/') --length;
            // Example: directory "/data", canonical "mail/a.db" and expanded "/data/mail/a.db".
            // The prefix matches, expanded[5] is '/' and the rest equals canonical, so the
            // expanded path is whole.
            whole.expanded = known && strncmp(expanded, directory, length) == 0 && expanded[length] == '/' &&
                             strcmp(expanded + length + 1, canonical) == 0;
        }
    }
    return whole;
}

}  // namespace

// ---------------------------------------------------------------- database files and handles

int DKyvApi::dQFBDbOpen(DBaseApiStatus* status, const char* path, DHANDLE* handle) {
    // textCall gets labels and texts in matching order. The lambda receives the work copies as
    // work[0], work[1] and so on, and calls the entry point with them.
    return textCall(status, "DKyvApi::dQFBDbOpen", m_fnQFBDbOpenP, {"path"}, {path},
                    [&](auto& work) { return m_fnQFBDbOpenP(work[0], handle); });
}

int DKyvApi::dQFBDbOpenExtended(DBaseApiStatus* status, const char* path, uint16_t options, uint32_t hNames,
                                TSTAMP* since, DHANDLE* handle, TSTAMP* dataModified, TSTAMP* nonDataModified) {
    return textCall(status, "DKyvApi::dQFBDbOpenExtended", m_fnQFBDbOpenExtendedP, {"path"}, {path}, [&](auto& work) {
        return m_fnQFBDbOpenExtendedP(work[0], options, hNames, since, handle, dataModified, nonDataModified);
    });
}

int DKyvApi::dQFBDbClose(DBaseApiStatus* status, DHANDLE handle) {
    // No text crosses this call, so it goes through statusCall, which takes the entry point's
    // arguments in the library's own order.
    return statusCall(status, "DKyvApi::dQFBDbClose", m_fnQFBDbCloseP, handle);
}

int DKyvApi::dQFBDbModeGet(DBaseApiStatus* status, DHANDLE handle, uint16_t* mode) {
    return statusCall(status, "DKyvApi::dQFBDbModeGet", m_fnQFBDbModeGetP, handle, mode);
}

int DKyvApi::dQFBDbModifiedTime(DBaseApiStatus* status, DHANDLE handle, TSTAMP* dataModified, TSTAMP* nonDataModified) {
    return statusCall(status, "DKyvApi::dQFBDbModifiedTime", m_fnQFBDbModifiedTimeP, handle, dataModified,
                      nonDataModified);
}

int DKyvApi::dQFBDbInfoGet(DBaseApiStatus* status, DHANDLE handle, char* info) {
    return statusCall(status, "DKyvApi::dQFBDbInfoGet", m_fnQFBDbInfoGetP, handle, info);
}

int DKyvApi::dQFBDbInfoParse(DBaseApiStatus* status, const char* info, uint16_t field, char* out, uint16_t limit) {
    static const char* const kName = "DKyvApi::dQFBDbInfoParse";
    AGT_TRACE(TR_API, "Enter %s, field = %u, limit = %u\n", kName, unsigned(field), unsigned(limit));
    // Any result other than RC_OK from refusal skips the call and is returned as it is.
    int rc = refusal(kName, m_fnQFBDbInfoParseP, true);
    if (rc == RC_OK) {
        // The library may write no more than the 129-byte work buffer holds: limit 300 gives 128,
        // and limit 50 stays 50.
        uint16_t workLimit = std::min<uint16_t>(limit, kInfoWork - 1);
        // The caller's whole buffer is cleared first (nothing happens when out is null), so a
        // field the library leaves empty comes back as an empty string.
        zero(out, limit);
        char work[kInfoWork] = {0};
        timed(status, kName, m_fnQFBDbInfoParseP, info, field, work, workLimit);
        // work is converted back only when the caller gave a buffer, reading and writing at most
        // workLimit bytes.
        if (out != nullptr) fromXmbcs("field", work, workLimit, out, workLimit);
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dQFBDbGetBuildVersion(DBaseApiStatus* status, DHANDLE handle, uint16_t* build) {
    return statusCall(status, "DKyvApi::dQFBDbGetBuildVersion", m_fnQFBDbGetBuildVersionP, handle, build);
}

int DKyvApi::dQFBDbGetMajMinVersion(DBaseApiStatus* status, DHANDLE handle, SRVBUILDINFO* version) {
    return statusCall(status, "DKyvApi::dQFBDbGetMajMinVersion", m_fnQFBDbGetMajMinVersionP, handle, version);
}

int DKyvApi::dQFBDbPathGet(DBaseApiStatus* status, DHANDLE handle, char* canonical, char* expanded) {
    static const char* const kName = "DKyvApi::dQFBDbPathGet";
    AGT_TRACE(TR_API, "Enter %s, handle = %u\n", kName, handle);
    int rc = refusal(kName, m_fnQFBDbPathGetP, true);
    if (rc == RC_OK) {
        // Both outputs are emptied first, so a failed call or a withheld path leaves an empty
        // string behind.
        zero(canonical, kFixedLimit);
        zero(expanded, kFixedLimit);
        // The work buffers are zero-filled and 257 bytes long, so wholePaths can measure and
        // compare what the library wrote.
        char canonicalWork[kTextWork] = {0};
        char expandedWork[kTextWork] = {0};
        rc = timed(status, kName, m_fnQFBDbPathGetP, handle, canonicalWork, expandedWork);
        // Wholeness is judged only after a successful call. The data directory is asked for
        // straight from the library, in XMBCS, into wholePaths' own 1025-byte buffer, so it
        // compares with the XMBCS paths. An entry point that is not loaded, or a zero length,
        // counts as no directory.
        const WholePaths whole = rc != RC_OK ? WholePaths{} : wholePaths(canonicalWork, expandedWork, [&](char* work) {
            return kyvapi::isLoaded(m_fnSysGetDataDirectoryP) &&
                   timed(status, "DKyvApi::dSysGetDataDirectory", m_fnSysGetDataDirectoryP, work) != 0;
        });
        // One table row per output lets a single loop treat both paths alike.
        const struct {
            const char* label;
            const char* work;
            char* out;
            bool whole;
        } outputs[] = {{"canonical path", canonicalWork, canonical, whole.canonical},
                       {"expanded path", expandedWork, expanded, whole.expanded}};
        bool tooLong = false;
        for (const auto& output : outputs) {
            // After a failure, or for an output the caller did not ask for, nothing is written.
            if (rc != RC_OK || output.out == nullptr) continue;
            // A path not known to be whole is withheld and its buffer left empty, while the other
            // path can still be copied. For example, a whole canonical path with a cut expanded
            // one gives the canonical path, an empty expanded path and RC_MAIL_PATH_TOO_LONG.
            if (!output.whole) {
                AGT_TRACE(TR_API, "%s: the %s fills the %zu bytes the library carries and may have been cut: "
                          "not given\n", kName, output.label, kKyvPathCarried);
                tooLong = true;
            } else {
                fromXmbcs(output.label, output.work, kFixedLimit, output.out, kFixedLimit);
            }
        }
        // The result is replaced only when a successful library call returned a path that had to
        // be withheld.
        if (tooLong) rc = RC_MAIL_PATH_TOO_LONG;
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dQFBDbQuotaGet(DBaseApiStatus* status, const char* name, DBLIMITINFO* limits) {
    return textCall(status, "DKyvApi::dQFBDbQuotaGet", m_fnQFBDbQuotaGetP, {"file name"}, {name},
                    [&](auto& work) { return m_fnQFBDbQuotaGetP(work[0], limits); });
}

int DKyvApi::dQFBDbDelete(DBaseApiStatus* status, const char* path) {
    return textCall(status, "DKyvApi::dQFBDbDelete", m_fnQFBDbDeleteP, {"path"}, {path},
                    [&](auto& work) { return m_fnQFBDbDeleteP(work[0]); });
}

int DKyvApi::dQFBDbCreate(DBaseApiStatus* status, const char* path, uint16_t dbClass, BOOL force) {
    return textCall(status, "DKyvApi::dQFBDbCreate", m_fnQFBDbCreateP, {"path"}, {path},
                    [&](auto& work) { return m_fnQFBDbCreateP(work[0], dbClass, force); });
}

int DKyvApi::dQFBDbCreateExtended(DBaseApiStatus* status, const char* path, uint16_t dbClass, BOOL force,
                                  uint16_t options, uint8_t encryption, uint32_t maxSize) {
    return textCall(
        status, "DKyvApi::dQFBDbCreateExtended", m_fnQFBDbCreateExtendedP, {"path"}, {path},
        [&](auto& work) { return m_fnQFBDbCreateExtendedP(work[0], dbClass, force, options, encryption, maxSize); });
}

int DKyvApi::dQFBTakeDatabaseOffline(DBaseApiStatus* status, const char* path, uint32_t wait, uint32_t flags) {
    return textCall(status, "DKyvApi::dQFBTakeDatabaseOffline", m_fnQFBTakeDatabaseOfflineP, {"path"}, {path},
                    [&](auto& work) { return m_fnQFBTakeDatabaseOfflineP(work[0], wait, flags); });
}

int DKyvApi::dQFBBringDatabaseOnline(DBaseApiStatus* status, const char* path, uint32_t flags) {
    return textCall(status, "DKyvApi::dQFBBringDatabaseOnline", m_fnQFBBringDatabaseOnlineP, {"path"}, {path},
                    [&](auto& work) { return m_fnQFBBringDatabaseOnlineP(work[0], flags); });
}

int DKyvApi::dQFBDbReplicaInfoGet(DBaseApiStatus* status, DHANDLE handle, DBCOPYINFO* info) {
    return statusCall(status, "DKyvApi::dQFBDbReplicaInfoGet", m_fnQFBDbReplicaInfoGetP, handle, info);
}

int DKyvApi::dQFBDbReplicaInfoSet(DBaseApiStatus* status, DHANDLE handle, const DBCOPYINFO* info) {
    return statusCall(status, "DKyvApi::dQFBDbReplicaInfoSet", m_fnQFBDbReplicaInfoSetP, handle, info);
}

int DKyvApi::dQFBDbRename(DBaseApiStatus* status, const char* from, const char* to) {
    return textCall(status, "DKyvApi::dQFBDbRename", m_fnQFBDbRenameP, {"from name", "to name"}, {from, to},
                    [&](auto& work) { return m_fnQFBDbRenameP(work[0], work[1]); });
}

int DKyvApi::dQFBDbGetLogInfo(DBaseApiStatus* status, DHANDLE handle, uint32_t flags, BOOL* logged,
                              UNIVERSALDOCID* logId, UNIVERSALDOCID* dbIId, uint32_t* extent) {
    return statusCall(status, "DKyvApi::dQFBDbGetLogInfo", m_fnQFBDbGetLogInfoP, handle, flags, logged, logId, dbIId,
                      extent);
}

int DKyvApi::dQFBGetTransLogStyle(DBaseApiStatus* status, uint16_t* style) {
    return statusCall(status, "DKyvApi::dQFBGetTransLogStyle", m_fnQFBGetTransLogStyleP, style);
}

int DKyvApi::dQFBSearch(DBaseApiStatus* status, DHANDLE dir, uint32_t hFormula, const char* viewTitle, uint16_t flags,
                        uint16_t type, TSTAMP* since, TELVA_SEARCH_CB callback, void* context, TSTAMP* until) {
    static const char* const kName = "DKyvApi::dQFBSearch";
    AGT_TRACE(TR_API, "Enter %s, dir = %u, flags = %u, type = 0x%04X\n", kName, dir, unsigned(flags), unsigned(type));
    int rc = refusal(kName, m_fnQFBSearchP, true);
    // A title of 256 characters or more is refused before the library is called. strnlen stops at
    // 256, so a long title is not scanned to its end; a null title passes.
    if (rc == RC_OK && viewTitle != nullptr && strnlen(viewTitle, kFixedLimit) >= kFixedLimit) {
        AGT_TRACE(TR_API, "The view title is 256 characters or longer: refused\n");
        rc = RC_INVALID_VALUE;
    }
    if (rc == RC_OK) {
        char work[kTextWork];
        const char* view = nullptr;
        // A null title reaches the library as null rather than as an empty string.
        if (viewTitle != nullptr) {
            toXmbcs("view title", viewTitle, work, sizeof work);
            view = work;
        }
        rc = timed(status, kName, m_fnQFBSearchP, dir, hFormula, view, flags, type, since, callback, context, until);
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

BOOL DKyvApi::dQFBLocateSummaryValue(DBaseApiStatus* status, FIELD_TABLE* summary, const char* item, void** value,
                                     uint16_t* length, uint16_t* type) {
    static const char* const kName = "DKyvApi::dQFBLocateSummaryValue";
    AGT_TRACE(TR_API, "Enter %s, item = %s\n", kName, item != nullptr ? item : "(null)");
    BOOL found = 0;
    // When the call is refused, found stays 0 and the result is FALSE.
    if (refusal(kName, m_fnQFBLocateSummaryValueP, true) == RC_OK) {
        char work[kTextWork];
        toXmbcs("item name", item, work, sizeof work);
        found = timed(status, kName, m_fnQFBLocateSummaryValueP, summary, work, value, length, type);
        // The value's bytes are dumped only when it was found and the detail trace is on, and only
        // with a value pointer and a length to read.
        if (found == 1 && TR_API_DETAIL && value != nullptr && *value != nullptr && length != nullptr) {
            AGT_TRACE(TR_API_DETAIL, "value of %s, %u bytes:\n", item, unsigned(*length));
            trPrintStr(static_cast<const unsigned char*>(*value), *length, 3);
        }
    }
    AGT_TRACE(TR_API, "Exit %s, result = %s\n", kName, found == 1 ? "TRUE" : "FALSE");
    return found;
}

BOOL DKyvApi::dQFBGetSummaryValue(DBaseApiStatus* status, FIELD_TABLE* summary, const char* item, char* out,
                                  uint16_t size) {
    static const char* const kName = "DKyvApi::dQFBGetSummaryValue";
    AGT_TRACE(TR_API, "Enter %s, item = %s, size = %u\n", kName, item != nullptr ? item : "(null)", unsigned(size));
    BOOL found = 0;
    // A size of 0 returns FALSE without calling the library or touching out.
    if (size > 0 && refusal(kName, m_fnQFBGetSummaryValueP, true) == RC_OK) {
        zero(out, size);
        // One byte of size is kept for the terminator, and the library gets at most the 1024-byte
        // work buffer: size 100 gives 99, size 5000 gives 1024 and size 1 gives 0.
        uint16_t limit = static_cast<uint16_t>(std::min<size_t>(size, kSummaryWork + 1) - 1);
        char itemWork[kTextWork];
        toXmbcs("item name", item, itemWork, sizeof itemWork);
        char work[kSummaryWork] = {0};
        found = timed(status, kName, m_fnQFBGetSummaryValueP, summary, itemWork, work, limit);
        // The value is converted only when found is exactly 1, reading and writing at most limit
        // bytes.
        if (found == 1 && out != nullptr) fromXmbcs("value", work, limit, out, limit);
    }
    AGT_TRACE(TR_API, "Exit %s, result = %s\n", kName, found == 1 ? "TRUE" : "FALSE");
    return found;
}

// ---------------------------------------------------------------- online backup and logs

int DKyvApi::dQFBBackupStart(DBaseApiStatus* status, DHANDLE handle, uint32_t flags, uint32_t* context,
                             uint32_t* sizeLow, uint32_t* sizeHigh) {
    return statusCall(status, "DKyvApi::dQFBBackupStart", m_fnQFBBackupStartP, handle, flags, context, sizeLow,
                      sizeHigh);
}

int DKyvApi::dQFBBackupSetHighWaterMark(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t low,
                                        uint32_t high) {
    return statusCall(status, "DKyvApi::dQFBBackupSetHighWaterMark", m_fnQFBBackupSetHighWaterMarkP, handle, context,
                      low, high);
}

int DKyvApi::dQFBBackupStop(DBaseApiStatus* status, DHANDLE handle, uint32_t context) {
    return statusCall(status, "DKyvApi::dQFBBackupStop", m_fnQFBBackupStopP, handle, context);
}

int DKyvApi::dQFBBackupGetChangeInfoSize(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t flags,
                                         uint32_t* low, uint32_t* high) {
    return statusCall(status, "DKyvApi::dQFBBackupGetChangeInfoSize", m_fnQFBBackupGetChangeInfoSizeP, handle, context,
                      flags, low, high);
}

int DKyvApi::dQFBBackupGetNextChangeInfo(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t flags,
                                         char* buffer, uint32_t size, uint32_t* filled) {
    return statusCall(status, "DKyvApi::dQFBBackupGetNextChangeInfo", m_fnQFBBackupGetNextChangeInfoP, handle, context,
                      flags, buffer, size, filled);
}

int DKyvApi::dQFBBackupEnd(DBaseApiStatus* status, DHANDLE handle, uint32_t context, uint32_t flags) {
    return statusCall(status, "DKyvApi::dQFBBackupEnd", m_fnQFBBackupEndP, handle, context, flags);
}

int DKyvApi::dQFBBackupStartApplyChangeInfo(DBaseApiStatus* status, uint32_t* applyContext, const char* path,
                                            uint32_t flags, uint32_t low, uint32_t high) {
    // Only the copy file name goes through textCall's work copies; applyContext is handed on as
    // the caller's pointer.
    return textCall(
        status, "DKyvApi::dQFBBackupStartApplyChangeInfo", m_fnQFBBackupStartApplyChangeInfoP, {"copy file"}, {path},
        [&](auto& work) { return m_fnQFBBackupStartApplyChangeInfoP(applyContext, work[0], flags, low, high); });
}

int DKyvApi::dQFBBackupApplyNextChangeInfo(DBaseApiStatus* status, uint32_t applyContext, uint32_t flags,
                                           const char* buffer, uint32_t length) {
    return statusCall(status, "DKyvApi::dQFBBackupApplyNextChangeInfo", m_fnQFBBackupApplyNextChangeInfoP, applyContext,
                      flags, buffer, length);
}

int DKyvApi::dQFBBackupEndApplyChangeInfo(DBaseApiStatus* status, uint32_t applyContext, uint32_t flags) {
    return statusCall(status, "DKyvApi::dQFBBackupEndApplyChangeInfo", m_fnQFBBackupEndApplyChangeInfoP, applyContext,
                      flags);
}

int DKyvApi::dQFBBeginArchivingLogs(DBaseApiStatus* status) {
    return statusCall(status, "DKyvApi::dQFBBeginArchivingLogs", m_fnQFBBeginArchivingLogsP);
}

int DKyvApi::dQFBEndArchivingLogs(DBaseApiStatus* status) {
    return statusCall(status, "DKyvApi::dQFBEndArchivingLogs", m_fnQFBEndArchivingLogsP);
}

// The log path is handed out also with the active extent (5086).
#define KYV_LOG_TO_ARCHIVE_WRAPPER(name)                                                        \
    static const char* const kName = "DKyvApi::d" #name;                                        \
    AGT_TRACE(TR_API, "Enter %s\n", kName);                                                     \
    int rc = refusal(kName, m_fn##name##P, true);                                               \
    if (rc == RC_OK) {                                                                          \
        zero(path, kFixedLimit);                                                                \
        char work[kPathWork] = {0};                                                             \
        rc = timed(status, kName, m_fn##name##P, logId, extentNumber, work);                    \
        if (path != nullptr && (rc == RC_OK || rc == kStatusActiveLog))                         \
            fromXmbcs("log path", work, kFixedLimit, path, kFixedLimit);                        \
    }                                                                                           \
    AGT_TRACE(TR_API, "Exit %s, rc = %d, extent = %u, path = %s\n", kName, rc,                  \
              extentNumber != nullptr ? *extentNumber : 0u, path != nullptr ? path : "(null)"); \
    return rc

int DKyvApi::dQFBGetFirstLogToArchive(DBaseApiStatus* status, UNIVERSALDOCID* logId, uint32_t* extentNumber,
                                      char* path) {
    // The macro expands in this body, so status, logId, extentNumber and path are this function's
    // parameters, and token pasting makes the entry point m_fnQFBGetFirstLogToArchiveP. The path
    // is cleared to 256 bytes and read into a 1025-byte work buffer. It is copied out on RC_OK and
    // also on kStatusActiveLog; any other library result leaves it empty.
    KYV_LOG_TO_ARCHIVE_WRAPPER(QFBGetFirstLogToArchive);
}

int DKyvApi::dQFBGetNextLogToArchive(DBaseApiStatus* status, UNIVERSALDOCID* logId, uint32_t* extentNumber,
                                     char* path) {
    // Same expansion as the first-log wrapper, with m_fnQFBGetNextLogToArchiveP as the entry point
    // and its own name in the traces.
    KYV_LOG_TO_ARCHIVE_WRAPPER(QFBGetNextLogToArchive);
}

int DKyvApi::dQFBDoneArchivingLog(DBaseApiStatus* status, const UNIVERSALDOCID* logId, uint32_t* extentNumber) {
    return statusCall(status, "DKyvApi::dQFBDoneArchivingLog", m_fnQFBDoneArchivingLogP, logId, extentNumber);
}

int DKyvApi::dQFBRecoverDatabases(DBaseApiStatus* status, const char* names, TELVA_RECOVER_CB logRoutine,
                                  uint32_t flags, uint16_t* failedIndex, const TSTAMP* recoveryTime) {
    static const char* const kName = "DKyvApi::dQFBRecoverDatabases";
    AGT_TRACE(TR_API, "Enter %s, names = %p, flags = %u, index = %p, time = %p\n", kName,
              static_cast<const void*>(names), flags, static_cast<void*>(failedIndex),
              static_cast<const void*>(recoveryTime));
    // With API tracing on, the first 8 bytes of the recovery time are dumped as they lie in
    // memory.
    if (recoveryTime != nullptr && TR_API) trPrintStr(reinterpret_cast<const unsigned char*>(recoveryTime), 8, 3);
    int rc = refusal(kName, m_fnQFBRecoverDatabasesP, true);
    char* xmbcs = nullptr;
    // A null list goes to the library as null, with no translation and no buffer.
    if (rc == RC_OK && names == nullptr) {
        rc = timed(status, kName, m_fnQFBRecoverDatabasesP, nullptr, logRoutine, flags, failedIndex, recoveryTime);
    } else if (rc == RC_OK) {
        // L: every name with its terminator, and the closing empty name.
        uint64_t listLength = 1;
        // names ends with an empty name. For "a\0bc\0\0" the loop adds 2 and 3 to the starting 1,
        // so listLength is 6.
        for (const char* name = names; *name != '\0'; name += strlen(name) + 1) listLength += strlen(name) + 1;
        // Translation may grow the list, so the buffer allows three XMBCS bytes for each input
        // byte: 6 bytes give 18.
        uint64_t xmbcsSize = 3 * listLength;
        // A list whose buffer would pass UINT32_MAX is refused before anything is allocated.
        if (xmbcsSize > UINT32_MAX) {
            AGT_TRACE(TR_API, "The name list is too big: %llu bytes\n", static_cast<unsigned long long>(listLength));
            rc = RC_RECOVER_LIST_TOO_BIG;
        } else {
            // Zero-filled, so any bytes the translation does not write stay zero.
            xmbcs = static_cast<char*>(agtCalloc(__FILE__, __LINE__, static_cast<size_t>(xmbcsSize), 1));
            if (xmbcs == nullptr) {
                AGT_TRACE(TR_API, "No memory for %llu bytes\n", static_cast<unsigned long long>(xmbcsSize));
                // Running out of memory gives the same result as an oversized list.
                rc = RC_RECOVER_LIST_TOO_BIG;
            }
        }
        // translated counts output bytes, while position and remaining track the input, so each
        // chunk's output lands right after the previous one's.
        uint64_t translated = 0;
        const char* position = names;
        uint64_t remaining = listLength;
        while (rc == RC_OK && remaining > 0) {
            // When the rest fits in kKyvRecoverChunk it goes whole, closing empty name included.
            uint64_t chunk = remaining;
            if (remaining > kKyvRecoverChunk) {
                // The longest run of whole names that fits (nothing when the first is too long).
                chunk = 0;
                // Because remaining exceeds the limit, the names ahead add up to more than it, so
                // this loop breaks before it reaches the end of the list.
                for (;;) {
                    uint64_t next = strlen(position + chunk) + 1;
                    if (chunk + next > kKyvRecoverChunk) break;
                    chunk += next;
                }
            }
            uint16_t written = 0;
            // Each chunk gets three output bytes per input byte, matching the way the buffer was
            // sized.
            if (chunk > 0)
                written = dSysTranslate(status, 0, position, static_cast<uint16_t>(chunk), xmbcs + translated,
                                        static_cast<uint16_t>(3 * chunk));
            // Zero means either a single name longer than kKyvRecoverChunk, which leaves chunk at
            // 0 and skips the call, or a translation that failed. Both stop with
            // RC_RECOVER_TRANSLATE_FAILED and trace the input offset.
            if (written == 0) {
                AGT_TRACE(TR_API, "The name list could not be translated at byte %llu\n",
                          static_cast<unsigned long long>(position - names));
                rc = RC_RECOVER_TRANSLATE_FAILED;
            } else {
                translated += written;
                position += chunk;
                remaining -= chunk;
            }
        }
        // The library is called only once the whole list is translated.
        if (rc == RC_OK)
            rc = timed(status, kName, m_fnQFBRecoverDatabasesP, xmbcs, logRoutine, flags, failedIndex, recoveryTime);
    }
    // The buffer is released on every path, refusal and failure included.
    if (xmbcs != nullptr) agtFree(reinterpret_cast<void**>(&xmbcs), __FILE__, __LINE__);
    AGT_TRACE(TR_API, "Exit %s, rc = %d, index = %u\n", kName, rc, failedIndex != nullptr ? *failedIndex : 0u);
    return rc;
}

// ---------------------------------------------------------------- texts, settings, times

uint16_t DKyvApi::dSysTranslate(DBaseApiStatus* status, uint16_t mode, const char* in, uint16_t length, char* out,
                                uint16_t limit) {
    static const char* const kName = "DKyvApi::dSysTranslate";
    AGT_TRACE(TR_API, "Enter %s, mode = %u, length = %u, limit = %u\n", kName, unsigned(mode), unsigned(length),
              unsigned(limit));
    uint16_t written = 0;
    // A refused call writes nothing and returns 0; callers such as dQFBRecoverDatabases read 0 as
    // failure.
    if (refusal(kName, m_fnSysTranslateP, true) == RC_OK)
        written = timed(status, kName, m_fnSysTranslateP, mode, in, length, out, limit);
    if (written == 0) AGT_TRACE(TR_API, "SysTranslate returned 0\n");
    AGT_TRACE(TR_API, "Exit %s, result = %u\n", kName, unsigned(written));
    return written;
}

uint16_t DKyvApi::dSysLoadString(DBaseApiStatus* status, uint32_t module, uint16_t code, char* text, uint16_t size) {
    static const char* const kName = "DKyvApi::dSysLoadString";
    AGT_TRACE(TR_API, "Enter %s, code = %u\n", kName, unsigned(code));
    // No buffer or a zero size returns 0 at once, before any text is looked up.
    if (text == nullptr || size == 0) {
        AGT_TRACE(TR_API, "Exit %s, no buffer\n", kName);
        return 0;
    }
    // Cleared first, so every path below returns a terminated text.
    zero(text, size);
    uint16_t length = 0;
    // Before the runtime is initialised, only catalog texts are used. Two codes have messages of
    // their own, and any other code goes into a general message that carries its number.
    if (m_bInitDone != 1) {
        AGT_TRACE(TR_API, "Text of %u asked for while the Kyvora runtime is not initialised\n", unsigned(code));
        if (code == 273)
            length = catalogText(text, size, 5129, false, 0);
        else if (code == 421)
            length = catalogText(text, size, 5110, false, 0);
        else
            length = catalogText(text, size, 5130, true, code);
        AGT_TRACE(TR_API, "Exit %s, result = %u\n", kName, unsigned(length));
        return length;
    }
    // Four library codes get catalog messages that carry the code. Any other code gives 0 and
    // falls through to the library's text.
    int message = code == 258 ? 5612 : code == 3745 ? 5613 : code == 520 ? 5614 : code == 5119 ? 5615 : 0;
    if (message != 0) length = catalogText(text, size, message, true, code);
    // RC_MAIL_PATH_TOO_LONG, which dQFBDbPathGet returns for a withheld path, gets
    // kMsgMailPathNotPassed.
    if (code == RC_MAIL_PATH_TOO_LONG) length = catalogText(text, size, kMsgMailPathNotPassed, false, 0);
    if (length == 0) {
        // The library is told the smaller of size and kKyvErrorTextSize, while work is allocated
        // at the full kKyvErrorTextSize.
        uint16_t workSize = static_cast<uint16_t>(std::min<size_t>(size, kKyvErrorTextSize));
        char* work = static_cast<char*>(agtCalloc(__FILE__, __LINE__, kKyvErrorTextSize, 1));
        uint16_t libraryLength = 0;
        if (work != nullptr && refusal(kName, m_fnSysLoadStringP, false) == RC_OK)
            libraryLength = timed(status, kName, m_fnSysLoadStringP, module, code, work, workSize);
        if (libraryLength != 0) {
            uint16_t written = 0;
            // The raw entry point is called directly, without refusal, timing or tracing, and only
            // when it is loaded; otherwise written stays 0.
            if (kyvapi::isLoaded(m_fnSysTranslateP)) written = m_fnSysTranslateP(1, work, workSize, text, workSize);
            // The terminator goes after what was written or, when the translation filled workSize,
            // on its last byte: workSize 80 with written 80 ends the text at byte 79.
            text[written < workSize ? written : workSize - 1] = '\0';
            length = libraryLength;
        } else {
            AGT_TRACE(TR_API, "No text could be obtained for code %u\n", unsigned(code));
            // When the library gives no text, a catalog message carrying the code is used instead.
            length = catalogText(text, size, 5225, true, code);
        }
        // work is released on both branches.
        if (work != nullptr) agtFree(reinterpret_cast<void**>(&work), __FILE__, __LINE__);
    }
    AGT_TRACE(TR_API, "Exit %s, result = %u\n", kName, unsigned(length));
    return length;
}

BOOL DKyvApi::dSysGetEnvironmentString(DBaseApiStatus* status, const char* name, char* out, uint16_t limit) {
    static const char* const kName = "DKyvApi::dSysGetEnvironmentString";
    AGT_TRACE(TR_API, "Enter %s, name = %s, limit = %u\n", kName, name != nullptr ? name : "(null)", unsigned(limit));
    BOOL found = 0;
    if (refusal(kName, m_fnSysGetEnvironmentStringP, true) == RC_OK) {
        zero(out, limit);
        // At most 256 bytes, which is what the 257-byte work buffer can take besides its
        // terminator.
        uint16_t workLimit = std::min<uint16_t>(limit, kTextWork - 1);
        char nameWork[kTextWork];
        toXmbcs("setting name", name, nameWork, sizeof nameWork);
        char work[kTextWork] = {0};
        found = timed(status, kName, m_fnSysGetEnvironmentStringP, nameWork, work, workLimit);
        // The value is converted only when found is exactly 1; otherwise out stays cleared.
        if (found == 1 && out != nullptr) fromXmbcs("value", work, workLimit, out, workLimit);
    }
    AGT_TRACE(TR_API, "Exit %s, result = %s, value = %s\n", kName, found == 1 ? "TRUE" : "FALSE",
              found == 1 && out != nullptr ? out : "");
    return found;
}

uint16_t DKyvApi::dSysGetDataDirectory(DBaseApiStatus* status, char* out) {
    static const char* const kName = "DKyvApi::dSysGetDataDirectory";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    uint16_t length = 0;
    if (refusal(kName, m_fnSysGetDataDirectoryP, true) == RC_OK) {
        zero(out, kFixedLimit);
        char work[kPathWork] = {0};
        length = timed(status, kName, m_fnSysGetDataDirectoryP, work);
        // The library may hand out up to 1024 bytes, but only the first 256 are converted into
        // out, and the returned length is the library's.
        if (length != 0 && out != nullptr) fromXmbcs("data directory", work, kFixedLimit, out, kFixedLimit);
    }
    AGT_TRACE(TR_API, "Exit %s, result = %u, directory = %s\n", kName, unsigned(length),
              length != 0 && out != nullptr ? out : "");
    return length;
}

int DKyvApi::dSysGetIntlSettings(DBaseApiStatus* status, LOCALEFORMAT* settings, uint16_t size) {
    return statusCall(status, "DKyvApi::dSysGetIntlSettings", m_fnSysGetIntlSettingsP, settings, size);
}

void* DKyvApi::dSysGetXMBCSCLS(DBaseApiStatus* status) {
    return valueCall(status, "DKyvApi::dSysGetXMBCSCLS", static_cast<void*>(nullptr), m_fnSysGetXMBCSCLSP);
}

int DKyvApi::dSysCurrentTimeZone(DBaseApiStatus* status, int32_t* zone, int32_t* dst) {
    return statusCall(status, "DKyvApi::dSysCurrentTimeZone", m_fnSysCurrentTimeZoneP, zone, dst);
}

BOOL DKyvApi::dTstampLocalToGM(DBaseApiStatus* status, TELVATIME* time) {
    return valueCall(status, "DKyvApi::dTstampLocalToGM", BOOL(1), m_fnTstampLocalToGMP, time);
}

int DKyvApi::dTstampCompare(DBaseApiStatus* status, const TSTAMP* a, const TSTAMP* b) {
    return valueCall(status, "DKyvApi::dTstampCompare", 1, m_fnTstampCompareP, a, b);
}

int DKyvApi::dConvertTSTAMPToText(DBaseApiStatus* status, const void* settings, const TSFMT* format, const TSTAMP* time,
                                  char* out, uint16_t limit, uint16_t* length) {
    static const char* const kName = "DKyvApi::dConvertTSTAMPToText";
    AGT_TRACE(TR_API, "Enter %s, limit = %u\n", kName, unsigned(limit));
    int rc = refusal(kName, m_fnConvertTSTAMPToTextP, true);
    if (rc == RC_OK) {
        zero(out, limit);
        // Time texts are capped at 80 bytes, the work buffer less its terminator.
        uint16_t workLimit = std::min<uint16_t>(limit, kTimeWork - 1);
        char work[kTimeWork] = {0};
        uint16_t workLength = 0;
        rc = timed(status, kName, m_fnConvertTSTAMPToTextP, settings, format, time, work, workLimit, &workLength);
        if (rc == RC_OK && out != nullptr) {
            // Only workLength bytes are read, capped at workLimit. *length gets the converted
            // length and is left alone when the call fails.
            uint16_t written = fromXmbcs("time text", work, std::min<uint16_t>(workLength, workLimit), out, workLimit);
            if (length != nullptr) *length = written;
        }
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d, text = %s\n", kName, rc, rc == RC_OK && out != nullptr ? out : "");
    return rc;
}

int DKyvApi::dConvertTextToTSTAMP(DBaseApiStatus* status, const void* settings, const TSFMT* format, char** text,
                                  uint16_t length, TSTAMP* time) {
    static const char* const kName = "DKyvApi::dConvertTextToTSTAMP";
    AGT_TRACE(TR_API, "Enter %s, text = %s, length = %u\n", kName, text != nullptr && *text != nullptr ? *text : "",
              unsigned(length));
    int rc = refusal(kName, m_fnConvertTextToTSTAMPP, true);
    if (rc == RC_OK) {
        // A copy of the first `length` characters, so the caller's text pointer stays put.
        char local[kTimeWork] = {0};
        if (text != nullptr && *text != nullptr)
            memcpy(local, *text, strnlen(*text, std::min<size_t>(length, kTimeWork - 1)));
        char work[kTimeWork];
        // The library is given the XMBCS length that toXmbcs reports, not the caller's length.
        uint16_t workLength = toXmbcs("time text", local, work, sizeof work);
        // The library gets the address of a pointer into work, and whatever it does to that
        // pointer is not passed back.
        char* cursor = work;
        rc = timed(status, kName, m_fnConvertTextToTSTAMPP, settings, format, &cursor, workLength, time);
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dTXT_string_bytes(DBaseApiStatus* status, const char* text, uint16_t length, uint16_t* count, void* cls) {
    return statusCall(status, "DKyvApi::dTXT_string_bytes", m_fnTXT_string_bytesP, text, length, count, cls);
}

int DKyvApi::dTXT_string_chars(DBaseApiStatus* status, const char* text, uint16_t length, uint16_t* count, void* cls) {
    return statusCall(status, "DKyvApi::dTXT_string_chars", m_fnTXT_string_charsP, text, length, count, cls);
}

int DKyvApi::dIDFGetIDInfo(DBaseApiStatus* status, const char* keyFile, uint16_t type, char* out, uint16_t limit,
                           uint16_t* length) {
    static const char* const kName = "DKyvApi::dIDFGetIDInfo";
    AGT_TRACE(TR_API, "Enter %s, key file = %s, type = %u, limit = %u\n", kName, keyFile ? keyFile : "(null)",
              unsigned(type), unsigned(limit));
    int rc = refusal(kName, m_fnIDFGetIDInfoP, true);
    if (rc == RC_OK) {
        char nameWork[kTextWork];
        toXmbcs("key file", keyFile, nameWork, sizeof nameWork);
        // The library may write at most 256 bytes into work.
        uint16_t workLimit = std::min<uint16_t>(limit, kTextWork - 1);
        char work[kTextWork] = {0};
        uint16_t workLength = 0;
        rc = timed(status, kName, m_fnIDFGetIDInfoP, nameWork, type, work, workLimit, &workLength);
        // Only type 7 is converted into out, and only on success; for other types out is left as
        // the caller gave it.
        if (rc == RC_OK && type == 7 && out != nullptr) {
            uint16_t written = fromXmbcs("name", work, std::min<uint16_t>(workLength, workLimit), out, workLimit);
            if (length != nullptr) *length = written;
        }
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dKEYFGetUserName(DBaseApiStatus* status, char* out) {
    static const char* const kName = "DKyvApi::dKEYFGetUserName";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    int rc = refusal(kName, m_fnKEYFGetUserNameP, true);
    if (rc == RC_OK) {
        // Cleared to 256 bytes first, so a failed call leaves an empty name.
        zero(out, kFixedLimit);
        char work[kTextWork] = {0};
        rc = timed(status, kName, m_fnKEYFGetUserNameP, work);
        if (rc == RC_OK && out != nullptr) fromXmbcs("user name", work, kFixedLimit, out, kFixedLimit);
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dLstGetText(DBaseApiStatus* status, void* list, BOOL prefix, uint16_t index, char* out, uint16_t outSize,
                         uint16_t* length) {
    static const char* const kName = "DKyvApi::dLstGetText";
    AGT_TRACE(TR_API, "Enter %s, index = %u\n", kName, unsigned(index));
    int rc = refusal(kName, m_fnLstGetTextP, true);
    uint16_t localLength = 0;
    // A null length is replaced by a local one, so the call, the conversion and the exit trace
    // always have one to use.
    if (length == nullptr) length = &localLength;
    // A missing or zero-size output buffer is refused, since out[0] is written below.
    if (rc == RC_OK && (out == nullptr || outSize == 0)) rc = RC_INVALID_VALUE;
    if (rc == RC_OK) {
        char* entry = nullptr;
        // entry points at the library's own text, which is only read here.
        rc = timed(status, kName, m_fnLstGetTextP, list, prefix, index, &entry, length);
        // out is emptied before the result is examined, so a failure still leaves an empty string.
        out[0] = '\0';
        if (rc == RC_OK && entry != nullptr)
            fromXmbcs("entry", entry, *length, out, std::min<size_t>(*length, outSize - 1u));
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d, length = %u\n", kName, rc, unsigned(*length));
    return rc;
}

uint16_t DKyvApi::dLstGetNumEntries(DBaseApiStatus* status, void* list, BOOL prefix) {
    return valueCall(status, "DKyvApi::dLstGetNumEntries", uint16_t(0), m_fnLstGetNumEntriesP, list, prefix);
}

BOOL DKyvApi::dSysMemoryUnlock(DBaseApiStatus* status, MEMHANDLE handle) {
    return valueCall(status, "DKyvApi::dSysMemoryUnlock", BOOL(0), m_fnSysMemoryUnlockP, handle);
}

int DKyvApi::dSysMemoryFree(DBaseApiStatus* status, MEMHANDLE handle) {
    return statusCall(status, "DKyvApi::dSysMemoryFree", m_fnSysMemoryFreeP, handle);
}

BOOL DKyvApi::dSysUnlockObject(DBaseApiStatus* status, uint32_t handle) {
    return valueCall(status, "DKyvApi::dSysUnlockObject", BOOL(0), m_fnSysUnlockObjectP, handle);
}

int DKyvApi::dSysMemFree(DBaseApiStatus* status, uint32_t handle) {
    return statusCall(status, "DKyvApi::dSysMemFree", m_fnSysMemFreeP, handle);
}

// ---------------------------------------------------------------- relational store (RV5)

int DKyvApi::dQFBRV5ListQFBRV5Databases(DBaseApiStatus* status, MEMHANDLE* memory, void** list, const char* group) {
    // The group is traced here, before statusCall, which is given only the entry point's
    // arguments.
    AGT_TRACE(TR_API, "RV5 group name = %s\n", group != nullptr ? group : "(null)");
    return statusCall(status, "DKyvApi::dQFBRV5ListQFBRV5Databases", m_fnQFBRV5ListQFBRV5DatabasesP, memory, list,
                      group);
}

int DKyvApi::dQFBRV5GetInfo(DBaseApiStatus* status, DHANDLE handle, uint32_t type, void* buffer, uint32_t* length) {
    static const char* const kName = "DKyvApi::dQFBRV5GetInfo";
    AGT_TRACE(TR_API, "Enter %s, handle = %u, type = %u\n", kName, handle, type);
    int rc = refusal(kName, m_fnQFBRV5GetInfoP, true);
    // kept holds the caller's buffer size, because the call may change *length.
    uint32_t kept = length != nullptr ? *length : 0;
    // Types 2, 3 and 6 are texts and types 1 and 4 are 4-byte numbers; any other type is read into
    // a local 129-byte buffer.
    bool text = type == 2 || type == 3 || type == 6;
    bool number = type == 1 || type == 4;
    // A null buffer or length, a zero size, or a number type with fewer than 4 bytes is refused.
    if (rc == RC_OK && (buffer == nullptr || length == nullptr || kept == 0 || (number && kept < 4)))
        rc = RC_INVALID_VALUE;
    char* work = nullptr;
    if (rc == RC_OK && text) {
        // The text work buffer matches the caller's size, so the library gets the same room.
        work = static_cast<char*>(agtCalloc(__FILE__, __LINE__, kept, 1));
        if (work == nullptr) rc = RC_NO_MEMORY;
    }
    if (rc == RC_OK) {
        uint32_t value = 0;
        char other[kInfoWork] = {0};
        void* target = text ? static_cast<void*>(work) : number ? static_cast<void*>(&value) : other;
        // For other types the library is told at most 129 bytes, the size of the local buffer.
        if (!text && !number) *length = std::min<uint32_t>(kept, kInfoWork);
        rc = timed(status, kName, m_fnQFBRV5GetInfoP, handle, type, target, length);
        if (rc == RC_OK && text) {
            // The buffer's last byte keeps the terminator.
            size_t in = std::min<size_t>(*length & 0xFFFF, kept);
            fromXmbcs("information", work, in, static_cast<char*>(buffer), kept - 1);
        } else if (rc == RC_OK && number) {
            // memcpy puts the 4-byte value into buffer whatever its alignment.
            memcpy(buffer, &value, sizeof value);
            AGT_TRACE(TR_API, "information %u = %u\n", type, value);
        }
    }
    if (work != nullptr) agtFree(reinterpret_cast<void**>(&work), __FILE__, __LINE__);
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dQFBRV5FastCopy(DBaseApiStatus* status, const char* sourceDb, const char* targetDb, const char* sourceFile,
                             const char* targetFile, const char* group, const char*, uint32_t wait, uint32_t flags,
                             uint32_t reserved) {
    // A null text is handed over as an empty one; the sixth text always as null.
    return textCall(status, "DKyvApi::dQFBRV5FastCopy", m_fnQFBRV5FastCopyP,
                    {"source database", "target database", "source file", "target file", "group"},
                    {sourceDb, targetDb, sourceFile, targetFile, group}, [&](auto& work) {
                        return m_fnQFBRV5FastCopyP(work[0], work[1], work[2], work[3], work[4], nullptr, wait, flags,
                                                   reserved);
                    });
}

int DKyvApi::dQFBRV5RegenerateLinks(DBaseApiStatus* status, uint32_t flags) {
    return statusCall(status, "DKyvApi::dQFBRV5RegenerateLinks", m_fnQFBRV5RegenerateLinksP, flags);
}

int DKyvApi::dQFBRV5ReconnectTelvaDatabase(DBaseApiStatus* status, const char* path, const char* tableSpace, uint32_t a,
                                           uint32_t b) {
    return textCall(status, "DKyvApi::dQFBRV5ReconnectTelvaDatabase", m_fnQFBRV5ReconnectTelvaDatabaseP,
                    {"path", "table space"}, {path, tableSpace},
                    [&](auto& work) { return m_fnQFBRV5ReconnectTelvaDatabaseP(work[0], work[1], a, b); });
}

int DKyvApi::dQFBDbIsRV5(DBaseApiStatus* status, DHANDLE handle, BOOL* isRv5) {
    return statusCall(status, "DKyvApi::dQFBDbIsRV5", m_fnQFBDbIsRV5P, handle, isRv5);
}

int DKyvApi::dQFBRV5GetServerInfo(DBaseApiStatus* status, const char* server, uint32_t type, char* out,
                                  uint32_t* length) {
    static const char* const kName = "DKyvApi::dQFBRV5GetServerInfo";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    int rc = refusal(kName, m_fnQFBRV5GetServerInfoP, true);
    // given is the caller's size; a null length counts as 0.
    uint32_t given = length != nullptr ? *length : 0;
    // An output buffer with no size is refused. A null out with a size is allowed, and then only
    // *length is given back.
    if (rc == RC_OK && out != nullptr && given == 0) rc = RC_INVALID_VALUE;
    if (rc == RC_OK) {
        char nameWork[kTextWork];
        toXmbcs("server name", server, nameWork, sizeof nameWork);
        char work[kTextWork] = {0};
        // The library is told at most 256 bytes, or 0 when no size was given.
        uint32_t workLength = std::min<uint32_t>(given, kTextWork - 1);
        rc = timed(status, kName, m_fnQFBRV5GetServerInfoP, nameWork, type, work, &workLength);
        // *length gets the library's length even when the call fails.
        if (length != nullptr) *length = workLength;
        // strlen(work) bytes are converted and at most given - 1 are written.
        if (rc == RC_OK && out != nullptr) fromXmbcs("information", work, strlen(work), out, given - 1);
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

int DKyvApi::dQFBRV5GetDbInfoValidity(DBaseApiStatus* status, const char* path, char* instance, uint32_t instanceLimit,
                                      char* group, uint32_t groupLimit, char* actualGroup, uint32_t actualGroupLimit,
                                      BOOL* exists, BOOL* valid, BOOL* isRv5, uint32_t flags) {
    static const char* const kName = "DKyvApi::dQFBRV5GetDbInfoValidity";
    AGT_TRACE(TR_API, "Enter %s, path = %s\n", kName, path != nullptr ? path : "(null)");
    int rc = refusal(kName, m_fnQFBRV5GetDbInfoValidityP, true);
    if (rc == RC_OK) {
        char pathWork[kTextWork];
        toXmbcs("path", path, pathWork, sizeof pathWork);
        // Three zero-filled 257-byte buffers; the library is told 256 for each, whatever limits
        // the caller passed.
        char work[3][kTextWork] = {};
        rc = timed(status, kName, m_fnQFBRV5GetDbInfoValidityP, pathWork, work[0], uint32_t(kFixedLimit), work[1],
                   uint32_t(kFixedLimit), work[2], uint32_t(kFixedLimit), exists, valid, isRv5, flags);
        // Texts are converted only on success, each into its own buffer at the caller's limit.
        // exists, valid and isRv5 go to the library as the caller's pointers.
        if (rc == RC_OK) {
            if (instance != nullptr) fromXmbcs("instance", work[0], strlen(work[0]), instance, instanceLimit);
            if (group != nullptr) fromXmbcs("group", work[1], strlen(work[1]), group, groupLimit);
            if (actualGroup != nullptr)
                fromXmbcs("actual group", work[2], strlen(work[2]), actualGroup, actualGroupLimit);
        }
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}
