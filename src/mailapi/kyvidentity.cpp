// Mail-server client layer: services built on the wrappers: opening a database or directory
// with a check of its kind, the server's name, build and RV5 settings, and the texts of
// mail-server status codes.
#include <cstring>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/shownname.h"
#include "common/ut/str.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvapicall.h"

namespace {

// Leaves one byte of each kKyvSettingSize buffer beyond the limit given to
// dSysGetEnvironmentString.
constexpr uint16_t kSettingLimit = kKyvSettingSize - 1;

// Release texts of the server builds up to 182; builds outside every row stay "unknown".
struct BuildRow {
    // Both bounds are inclusive.
    uint16_t first, last;
    const char* text;
};
// Rows do not overlap, so at most one row matches: build 120 gives "4.0", while 137 falls in a gap
// and stays "unknown".
constexpr BuildRow kBuildTexts[] = {
    {0, 81, "1.0"},    {82, 93, "2.0"},   {94, 118, "3.0"},  {119, 136, "4.0"},
    {138, 138, "4.1"}, {140, 145, "4.5"}, {147, 147, "4.6"}, {162, 182, "5.0"},
};
// Builds above this number get a four-part text from dQFBDbGetMajMinVersion instead of a table
// row.
constexpr uint16_t kLastNamedBuild = 182;

}  // namespace

// Opens a handle, then checks its mode against kind, and on a mismatch closes it again; *origin
// tells whether rc is one of this layer's codes or a mail-server status, and may be null.
int DKyvApi::KyvoraOpen(DBaseApiStatus* status, const char* path, uint16_t options, uint32_t hNames, TSTAMP* since,
                        DHANDLE* dbHandle, TSTAMP* dataModified, TSTAMP* nonDataModified, RC_TYPE* origin, int kind) {
    static const char* const kName = "DKyvApi::KyvoraOpen";
    AGT_TRACE(TR_API, "Enter %s, path = %s, kind = %d\n", kName, path != nullptr ? path : "(null)", kind);
    RC_TYPE localOrigin = 0;
    if (origin == nullptr) origin = &localOrigin;
    // The wrapper's own refusals are this layer's codes, not mail-server statuses.
    int rc = refusal(kName, m_fnQFBDbOpenExtendedP, true);
    // A null dbHandle is refused as RC_INVALID_VALUE, with an agent origin.
    if (rc == RC_OK && dbHandle == nullptr) rc = RC_INVALID_VALUE;
    *origin = rc != RC_OK ? RC_TYPE_AGENT : RC_TYPE_MAIL;
    if (rc == RC_OK) {
        // Opening can also be refused by the open wrapper itself, which is why
        // RC_MAIL_PATH_TOO_LONG is changed to an agent origin below.
        rc = dQFBDbOpenExtended(status, path, options, hNames, since, dbHandle, dataModified, nonDataModified);
        // A path the interface does not carry is refused by the wrapper, not the mail server.
        if (rc == RC_MAIL_PATH_TOO_LONG) *origin = RC_TYPE_AGENT;
        if (rc != RC_OK)
            AGT_TRACE(TR_ERI, "Error opening %s %s\n", kind == kKyvOpenDatabase ? "database" : "directory", path);
    }
    if (rc == RC_OK) {
        uint16_t mode = 0;
        rc = dQFBDbModeGet(status, *dbHandle, &mode);
        if (rc != RC_OK) {
            AGT_TRACE(TR_ERI, "QFBDbModeGet of %s failed, rc = %d\n", path, rc);
        } else if (mode == DBMODE_DATABASE && kind == kKyvOpenDirectory) {
            AGT_TRACE(TR_ERI, "%s is not a directory\n", path);
            rc = RC_NOT_A_DIRECTORY;
            *origin = RC_TYPE_AGENT;
        } else if (mode != DBMODE_DATABASE && kind == kKyvOpenDatabase) {
            AGT_TRACE(TR_ERI, "%s is not a database\n", path);
            rc = RC_NOT_A_DATABASE;
            *origin = RC_TYPE_AGENT;
        }
        // Also runs when the mode lookup failed; the close result is ignored so rc keeps the first
        // error, and the handle is zeroed so the caller holds nothing.
        if (rc != RC_OK) {
            (void)dQFBDbClose(status, *dbHandle);
            *dbHandle = 0;
        }
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d\n", kName, rc);
    return rc;
}

// Returns 1 or 0, not a code: a failed mode lookup reads as "not a directory".
int DKyvApi::dIsDir(DBaseApiStatus* status, DHANDLE dbHandle) {
    AGT_TRACE(TR_API, "Enter %s, handle = %u\n", "DKyvApi::dIsDir", dbHandle);
    uint16_t mode = 0;
    int rc = dQFBDbModeGet(status, dbHandle, &mode);
    int isDir = rc == RC_OK && mode == DBMODE_DIRECTORY ? 1 : 0;
    AGT_TRACE(TR_API, "Exit %s, rc = %d, directory = %d\n", "DKyvApi::dIsDir", rc, isDir);
    return isDir;
}

// The key file comes from ServerKeyFileName, else KeyFilename; an empty name becomes
// RC_NO_SERVER_NAME even after a failed lookup, but a failure that still left text in name keeps
// its own code.
int DKyvApi::GetKyvoraServerName(DBaseApiStatus* status, char* name, uint16_t limit) {
    static const char* const kName = "DKyvApi::GetKyvoraServerName";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    // Without the runtime every setting would read as missing; say so instead.
    int rc = refusal(kName, m_fnSysGetEnvironmentStringP, true);
    char keyFile[kKyvSettingSize];
    if (rc == RC_OK && !dSysGetEnvironmentString(status, "ServerKeyFileName", keyFile, kSettingLimit)) {
        AGT_TRACE(TR_API, "ServerKeyFileName is not set; trying KeyFilename\n");
        if (!dSysGetEnvironmentString(status, "KeyFilename", keyFile, kSettingLimit)) rc = RC_NO_SERVER_KEY_FILE;
    }
    if (rc == RC_OK) {
        name[0] = '\0';
        uint16_t length = 0;
        // name is cleared first so that a lookup that writes nothing is caught by the empty check
        // below.
        rc = dIDFGetIDInfo(status, keyFile, 7, name, limit, &length);
        if (rc != RC_OK) {
            char text[kKyvErrorTextSize];
            GetApiError(status, static_cast<uint32_t>(rc), text, sizeof text, nullptr, "unused");
            AGT_TRACE(TR_API, "IDFGetIDInfo of %s failed: %s", keyFile, text);
        }
        if (name[0] == '\0') rc = RC_NO_SERVER_NAME;
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d, name = %s\n", kName, rc, rc == RC_OK ? name : "");
    return rc;
}

// text starts as "unknown" and is replaced only on success; *build is written even when the build
// lookup fails, and a failing version lookup is returned with the text left as "unknown".
int DKyvApi::GetKyvoraBuildVersion(DBaseApiStatus* status, DHANDLE dbHandle, uint16_t* build, char* text,
                                   size_t textSize) {
    static const char* const kName = "DKyvApi::GetKyvoraBuildVersion";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    uint16_t number = 0;
    int rc = dQFBDbGetBuildVersion(status, dbHandle, &number);
    if (build != nullptr) *build = number;
    utCopy(text, textSize, "unknown");
    if (rc == RC_OK && number <= kLastNamedBuild) {
        for (const BuildRow& row : kBuildTexts)
            if (number >= row.first && number <= row.last) utCopy(text, textSize, row.text);
    } else if (rc == RC_OK) {
        SRVBUILDINFO version = {};
        rc = dQFBDbGetMajMinVersion(status, dbHandle, &version);
        char four[64];
        utFormat(four, sizeof four, "%d.%d.%d.%d", static_cast<int>(version.Major), static_cast<int>(version.Minor),
                 static_cast<int>(version.Patch), static_cast<int>(version.Fix));
        // A nonzero result of utCopy means the text did not fit, so "unknown" is written back.
        if (rc == RC_OK && utCopy(text, textSize, four) != 0) {
            AGT_TRACE(TR_API, "The version text %s does not fit: kept as unknown\n", four);
            utCopy(text, textSize, "unknown");
        }
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d, build = %u, text = %s\n", kName, rc, unsigned(number),
              text != nullptr ? text : "");
    return rc;
}

// enabled is 1 only when RV5INIT compares equal to "OK" through StriCmp; both output buffers need
// kKyvSettingSize bytes and are always cleared.
int DKyvApi::GetKyvoraServerRV5Info(DBaseApiStatus* status, int32_t* enabled, char* database, char* instance) {
    static const char* const kName = "DKyvApi::GetKyvoraServerRV5Info";
    AGT_TRACE(TR_API, "Enter %s\n", kName);
    *enabled = 0;
    char value[kKyvSettingSize];
    if (dSysGetEnvironmentString(status, "RV5INIT", value, kSettingLimit)) {
        if (StriCmp(value, "OK") == 0) *enabled = 1;
    } else {
        AGT_TRACE(TR_API, "RV5INIT is not set: the server is taken as not RV5-enabled\n");
    }
    database[0] = '\0';
    instance[0] = '\0';
    int rc = RC_OK;
    // When not enabled the result is RC_OK with empty texts; a missing database is reported before
    // the instance, and RC_RV5_NO_INSTANCE leaves database filled.
    if (*enabled == 1) {
        if (!dSysGetEnvironmentString(status, "RV5DATABASE", database, kSettingLimit))
            rc = RC_RV5_NO_DATABASE;
        else if (!dSysGetEnvironmentString(status, "RV5INSTANCE", instance, kSettingLimit))
            rc = RC_RV5_NO_INSTANCE;
    }
    AGT_TRACE(TR_API, "Exit %s, rc = %d, enabled = %d, database = %s, instance = %s\n", kName, rc, *enabled, database,
              instance);
    return rc;
}

// Always returns RC_OK; an unset setting gives an empty string.
int DKyvApi::GetKyvoraRV5Directory(DBaseApiStatus* status, char* directory) {
    AGT_TRACE(TR_API, "Enter %s\n", "DKyvApi::GetKyvoraRV5Directory");
    if (!dSysGetEnvironmentString(status, "RV5DIRECTORY", directory, kSettingLimit)) {
        AGT_TRACE(TR_API, "RV5DIRECTORY is not set\n");
        directory[0] = '\0';
    }
    AGT_TRACE(TR_API, "Exit %s, directory = %s\n", "DKyvApi::GetKyvoraRV5Directory", directory);
    return RC_OK;
}

// Only the masked part of code is used; a zero masked code or a size below 3 leaves an empty text
// and *length 0.
void DKyvApi::GetApiError(DBaseApiStatus* status, uint32_t code, char* text, uint16_t size, uint16_t* length,
                          const char* apiName) {
    AGT_TRACE(TR_API, "Enter %s, code = %u\n", "DKyvApi::GetApiError", code);
    uint16_t localLength = 0;
    if (length == nullptr) length = &localLength;
    *length = 0;
    if (text == nullptr || size == 0) return;
    text[0] = '\0';
    uint16_t masked = static_cast<uint16_t>(code & TELVA_STATUS_MASK);
    // Room for the text, its "\n" and the terminator.
    if (masked != 0 && size >= 3) {
        // Loading into size - 2 bytes keeps room for the appended "\n" and the terminator; a
        // result of 0 means no catalog text, so a fallback naming the code is formatted.
        if (dSysLoadString(status, 0, masked, text, static_cast<uint16_t>(size - 2)) == 0) {
            const char* format = apiName != nullptr && StrStr(apiName, "QFBSearch") != nullptr
                                     ? "QFBSearch returned code %d"
                                     : "no text returned for Kyvora error %d";
            utFormat(text, size - 1u, format, static_cast<int>(masked));
        }
        // Catalog texts end in a newline already.
        size_t textLength = strlen(text);
        // An empty text also gets the newline.
        if (textLength == 0 || text[textLength - 1] != '\n') utAppend(text, size, "\n");
        *length = static_cast<uint16_t>(strlen(text));
    }
    AGT_TRACE(TR_API, "Exit %s, length = %u, text = %s\n", "DKyvApi::GetApiError", unsigned(*length), text);
}

// The prefix and the error text share one buffer, with the text written into the space left after
// the prefix.
void DKyvApi::LogApiError(DBaseApiStatus* status, uint32_t code, const char* apiName) {
    AGT_TRACE(TR_API, "Enter %s, code = %u\n", "DKyvApi::LogApiError", code);
    unsigned masked = code & TELVA_STATUS_MASK;
    if (masked != 0) {
        char line[kKyvErrorTextSize];
        utFormat(line, sizeof line, "error %u returned from %s: ", masked, apiName != nullptr ? apiName : "");
        size_t used = strlen(line);
        // The code passed on is already masked, so masking it again in GetApiError changes
        // nothing.
        GetApiError(status, masked, line + used, static_cast<uint16_t>(sizeof line - used), nullptr, apiName);
        // Without a logClass nothing is logged, but the line is still traced; a logging failure is
        // shown through nlprintf with the log's name.
        int rc = logClass != nullptr ? logClass->LogActivityLog(line) : RC_OK;
        if (rc != RC_OK) nlprintf(agentRcMessage(rc), ShownName(logClass->GetLogName()).text);
        AGT_TRACE(TR_API, "%s", line);
    }
    AGT_TRACE(TR_API, "Exit %s\n", "DKyvApi::LogApiError");
}
