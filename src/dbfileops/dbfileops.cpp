// Database file operations of restore and activation (delete, test, rename, locate, name,
// disable replication, bring online) over the mail server's C API and the file system.
#include "dbfileops/dbfileops.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "agent/textstore.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "formats/objnames.h"
#include "mailapi/kyvapi.h"

namespace {

constexpr size_t kNameMax = kDbFileNameSize - 1;
constexpr int kMsgRemoveFailed = 219;
constexpr int kMsgParentComponent = 220;
constexpr int kMsgStoredNameAbsolute = 5762;
constexpr int kMsgStoredNameParent = 5763;
constexpr int kMsgPhysicalTooLong = 5152;
// A link file holds one line of at most 1280 characters and its line end.
constexpr off_t kLinkFileMax = kNameMax + 2;

// The mail server's text for a failed call into errorMsg; returns 416.
int mailText(DKyvApiStatus* status, int code, char* errorMsg, const char* call) {
    char text[kDbFileErrorSize];
    gKyvApiObjP->GetApiError(status, static_cast<uint32_t>(code), text, sizeof text, nullptr, call);
    AGT_TRACE(TR_PCM, "%s failed, status = %d: %s", call, code, text);
    if (errorMsg != nullptr) utCopy(errorMsg, kDbFileErrorSize, text);
    return RC_MAIL_CALL_FAILED;
}

// Runs body(api) when the shared mail object is set up; 419 otherwise.
template <typename Body>
int withMailObject(const char* name, Body body) {
    return agtTracedCall(TR_PCM, name, [&] { return gKyvApiObjP != nullptr ? body(*gKyvApiObjP) : RC_INTERNAL_ERROR; });
}

// Refuses a physical name for name that would exceed 1280 characters: 1702, message 5152.
int physicalTooLong(char* physicalname, const char* name, char* errorMsg) {
    AGT_TRACE(TR_GENERAL, "The physical path for %s would be longer than %zu characters\n", name, kNameMax);
    physicalname[0] = '\0';
    if (errorMsg != nullptr) catalogText(errorMsg, kDbFileErrorSize, kMsgPhysicalTooLong, ShownName(name).text);
    return RC_PATH_BUFFER_SHORT;
}

// Appends text to physicalname, or refuses as physicalTooLong when it does not fit.
int appendPhysical(char* physicalname, const char* text, const char* name, char* errorMsg) {
    return utAppend(physicalname, kDbFileNameSize, text) == 0 ? RC_OK : physicalTooLong(physicalname, name, errorMsg);
}

// Appends "/" unless physicalname already ends with one.
int appendSlash(char* physicalname, const char* name, char* errorMsg) {
    size_t length = strlen(physicalname);
    return length > 0 && physicalname[length - 1] == '/' ? RC_OK : appendPhysical(physicalname, "/", name, errorMsg);
}

// A one-line text file at physicalname is a database link: physicalname becomes its line.
// Only small regular files are read: a database itself is never loaded as text.
void followLink(char* physicalname) {
    struct stat info;
    if (stat(physicalname, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size > kLinkFileMax) {
        AGT_TRACE(TR_PCM, "%s is not a database link\n", physicalname);
        return;
    }
    TextStoreClass store;
    store.loadFromFile(physicalname);
    const char* line = store.getNumberOfLines() == 1 ? store.getLine(0) : nullptr;
    size_t length = line != nullptr ? strlen(line) : 0;
    if (length == 0 || length > kNameMax) {
        AGT_TRACE(TR_PCM, "%s holds %d lines: not a database link\n", physicalname, store.getNumberOfLines());
        return;
    }
    AGT_TRACE(TR_PCM, "%s is a database link to %s\n", physicalname, line);
    utCopy(physicalname, kDbFileNameSize, line);
}

int physicalOf(DKyvApi& api, const char* filename, char* physicalname, char* errorMsg);

// The physical name of a name that the mail server cannot open: its directory part's physical
// name (or the data directory) and the rest, then the link rule.
int buildPhysical(DKyvApi& api, DKyvApiStatus* status, const char* filename, char* physicalname, char* errorMsg) {
    size_t length = strlen(filename);
    // A final "/" does not count when the directory part is looked for; it stays in the rest.
    size_t searched = length > 0 && filename[length - 1] == '/' ? length - 1 : length;
    const char* slash = static_cast<const char*>(memrchr(filename, '/', searched));
    int rc = RC_OK;
    if (slash != nullptr) {
        size_t dirLength = static_cast<size_t>(slash - filename) + 1;
        char directory[kDbFileNameSize];
        if (dirLength > kNameMax) return physicalTooLong(physicalname, filename, errorMsg);
        memcpy(directory, filename, dirLength);
        directory[dirLength] = '\0';
        rc = physicalOf(api, directory, physicalname, errorMsg);
        const char* rest = slash + 1;
        if (*rest == '/') rest++;
        if (rc == RC_OK) rc = appendSlash(physicalname, filename, errorMsg);
        if (rc == RC_OK) rc = appendPhysical(physicalname, rest, filename, errorMsg);
    } else {
        char dataDirectory[kKyvDataDirSize] = {0};
        if (api.dSysGetDataDirectory(status, dataDirectory) == 0) {
            AGT_TRACE(TR_GENERAL, "The mail server reports no data directory\n");
            return RC_NO_DATA_DIRECTORY;
        }
        rc = appendPhysical(physicalname, dataDirectory, filename, errorMsg);
        if (rc == RC_OK) rc = appendSlash(physicalname, filename, errorMsg);
        if (rc == RC_OK) rc = appendPhysical(physicalname, filename, filename, errorMsg);
    }
    if (rc == RC_OK) followLink(physicalname);
    return rc;
}

int physicalOf(DKyvApi& api, const char* filename, char* physicalname, char* errorMsg) {
    AGT_TRACE(TR_GENERAL, "Enter getPhysicalFilename, filename = %s\n", filename);
    physicalname[0] = '\0';
    if (filename[0] == '/') {
        int rc = appendPhysical(physicalname, filename, filename, errorMsg);
        AGT_TRACE(TR_GENERAL, "Exit getPhysicalFilename, rc = %d, physical name = %s\n", rc, physicalname);
        return rc;
    }
    DKyvApiStatus status;
    DHANDLE handle = 0;
    int rc = api.dQFBDbOpen(&status, filename, &handle);
    if (rc == RC_OK) {
        char expanded[kKyvSettingSize + 1] = {0};
        rc = api.dQFBDbPathGet(&status, handle, nullptr, expanded);
        if (rc != RC_OK)
            rc = mailText(&status, rc, errorMsg, "QFBDbPathGet");
        else
            rc = appendPhysical(physicalname, expanded, filename, errorMsg);
    } else {
        AGT_TRACE(TR_GENERAL, "%s cannot be opened (status %d): its name is built\n", filename, rc);
        handle = 0;
        rc = buildPhysical(api, &status, filename, physicalname, errorMsg);
    }
    if (handle != 0) {
        int closeRc = api.dQFBDbClose(&status, handle);
        if (closeRc != RC_OK && rc == RC_OK) rc = mailText(&status, closeRc, errorMsg, "QFBDbClose");
    }
    if (rc != RC_OK) physicalname[0] = '\0';
    AGT_TRACE(TR_GENERAL, "Exit getPhysicalFilename, rc = %d, physical name = %s\n", rc, physicalname);
    return rc;
}

// The last position at which "==" begins (searching again one character after each match).
const char* lastDoubleEquals(const char* text) {
    const char* last = nullptr;
    for (const char* found = strstr(text, "=="); found != nullptr; found = strstr(found + 1, "=="))
        last = found;
    return last;
}

// dbIntoName = before + middle + after, where the into path is split at [cut, cut + cutLength).
int buildIntoName(char* dbIntoName, const char* restoreIntoPath, const char* cut, size_t cutLength,
                  const char* middle, char* errorMsg) {
    size_t before = static_cast<size_t>(cut - restoreIntoPath);
    if (strlen(restoreIntoPath) - cutLength + strlen(middle) > kNameMax) {
        dbIntoName[0] = '\0';
        if (errorMsg != nullptr)
            agentRcText(RC_INTONAME_TOO_LONG, errorMsg, kDbFileErrorSize, ShownName(restoreIntoPath).text,
                        ShownName(middle).text);
        return RC_INTONAME_TOO_LONG;
    }
    memcpy(dbIntoName, restoreIntoPath, before);
    dbIntoName[before] = '\0';
    utAppend(dbIntoName, kDbFileNameSize, middle);
    utAppend(dbIntoName, kDbFileNameSize, cut + cutLength);
    return RC_OK;
}

// The into name from a non-empty into path; givenPrefix = how many of its leading characters
// come from the into path before the stored part (the whole name when no stored part is used).
int intoNameOf(char* dbIntoName, const char* restoreIntoPath, const char* dbRelativeName, const char* ll,
               char* errorMsg, size_t& givenPrefix) {
    if (const char* pair = lastDoubleEquals(restoreIntoPath)) {
        givenPrefix = static_cast<size_t>(pair - restoreIntoPath);
        return buildIntoName(dbIntoName, restoreIntoPath, pair, 2, dbRelativeName, errorMsg);
    }
    if (const char* single = strrchr(restoreIntoPath, '=')) {
        givenPrefix = static_cast<size_t>(single - restoreIntoPath);
        const char* name = ll != nullptr && ll[0] != '\0' ? ll + 1 : "";
        return buildIntoName(dbIntoName, restoreIntoPath, single, 1, name, errorMsg);
    }
    givenPrefix = strlen(restoreIntoPath);
    if (utCopy(dbIntoName, kDbFileNameSize, restoreIntoPath) == 0) return RC_OK;
    dbIntoName[0] = '\0';
    if (errorMsg != nullptr)
        agentRcText(RC_INTONAME_TOO_LONG, errorMsg, kDbFileErrorSize, ShownName(restoreIntoPath).text, "");
    return RC_INTONAME_TOO_LONG;
}

// Refuses a name to look up that leads outside its folder (storedNameReach). With stored names
// the text names them and the target (5762, 5763); a name the user gave whole, or one a restore
// recorded, is refused for a ".." component only (220). 0, 1321 or 1323.
int refuseLeavingName(const char* lookup, size_t givenPrefix, bool storedPart, const char* hl, const char* ll,
                      char* errorMsg) {
    const StoredNameReach reach = storedNameReach(lookup, storedPart ? givenPrefix : strlen(lookup));
    if (reach == StoredNameReach::kInside) return RC_OK;
    const int rc = reach == StoredNameReach::kParent ? RC_NAME_HAS_PARENT : RC_NAME_ABSOLUTE;
    AGT_TRACE(TR_PCM, "%s%s gives %s, which leads outside its folder: refused (%d)\n", hl != nullptr ? hl : "",
              ll != nullptr ? ll : "", lookup, rc);
    if (errorMsg == nullptr) return rc;
    if (!storedPart)
        catalogText(errorMsg, kDbFileErrorSize, kMsgParentComponent, ShownName(lookup).text);
    else
        catalogText(errorMsg, kDbFileErrorSize,
                    reach == StoredNameReach::kParent ? kMsgStoredNameParent : kMsgStoredNameAbsolute,
                    ShownName(hl).text, ShownName(ll).text, ShownName(lookup).text);
    return rc;
}

// The path under which deleteDb removes the file: a relative name lies in the data directory.
int removalPath(DKyvApi& api, DKyvApiStatus* status, const char* dbFileName, char* path) {
    path[0] = '\0';
    if (dbFileName[0] == '/') return utCopy(path, kDbFileNameSize, dbFileName) == 0 ? RC_OK : RC_PATH_BUFFER_SHORT;
    char dataDirectory[kKyvDataDirSize] = {0};
    if (api.dSysGetDataDirectory(status, dataDirectory) == 0) return RC_NO_DATA_DIRECTORY;
    utFormat(path, kDbFileNameSize, "%s/%s", dataDirectory, dbFileName);
    return strlen(dataDirectory) + 1 + strlen(dbFileName) <= kNameMax ? RC_OK : RC_PATH_BUFFER_SHORT;
}

// For a run that stays root's (rootonlytext.h): 0 when the file at a database name (a relative
// one in the data directory) is root's alone, or the process works under no such rule; else
// 402 with message 5782 in errorMsg.
int refuseNameOfOthers(DKyvApi& api, const char* dbFileName, char* errorMsg) {
    if (!pkRootOnlyRun()) return RC_OK;
    DKyvApiStatus status;
    char path[kDbFileNameSize];
    if (removalPath(api, &status, dbFileName, path) != RC_OK) return RC_OK;  // the name's own steps report it
    return refuseNameNotRootOnly(path, false, errorMsg, kDbFileErrorSize);
}

}  // namespace

int refuseIrregularFile(const char* name, char* errorMsg, size_t size) {
    if (name == nullptr || pkFileKind(name) != PkFileKind::kOther) return RC_OK;
    AGT_TRACE(TR_PCM, "%s is a FIFO, a device or a socket: refused\n", name);
    if (errorMsg != nullptr) catalogText(errorMsg, size, kMsgNotRegularMailFile, ShownName(name).text);
    return RC_NOT_A_DATABASE;
}

int deleteDb(const char* dbFileName, char* errorMsg) {
    return withMailObject("deleteDb", [&](DKyvApi& api) -> int {
        if (dbFileName == nullptr) return RC_INTERNAL_ERROR;
        DKyvApiStatus status;
        // What stands at the name is looked at first: a FIFO there is neither handed to the
        // mail server (whose open would wait on it) nor removed.
        char path[kDbFileNameSize];
        const int pathRc = removalPath(api, &status, dbFileName, path);
        if (pathRc == RC_OK && refuseIrregularFile(path, errorMsg, kDbFileErrorSize) != RC_OK) return RC_NOT_A_DATABASE;
        AGT_TRACE(TR_PCM, "QFBDbDelete(%s)\n", dbFileName);
        int rc = api.dQFBDbDelete(&status, dbFileName);
        if (rc == ERR_TELVA_DELETE_REFUSED) return mailText(&status, rc, errorMsg, "QFBDbDelete");
        if (rc != RC_OK) {
            char text[kDbFileErrorSize];
            api.GetApiError(&status, static_cast<uint32_t>(rc), text, sizeof text, nullptr, "QFBDbDelete");
            AGT_TRACE(TR_PCM, "QFBDbDelete of %s failed, status = %d (the file is removed): %s", dbFileName, rc, text);
        }
        rc = pathRc;
        if (rc != RC_OK) {
            AGT_TRACE(TR_PCM, "No file to remove for %s, rc = %d\n", dbFileName, rc);
            return RC_OK;
        }
        // No file under the name (the usual case after a successful delete) is no failure.
        if (pkRemove(path) != 0 && errno != ENOENT) {
            int error = errno;
            AGT_TRACE(TR_PCM, "Removing %s failed, errno = %d\n", path, error);
            if (errorMsg != nullptr)
                catalogText(errorMsg, kDbFileErrorSize, kMsgRemoveFailed, ShownName(path).text, strerror(error));
            return RC_REMOVE_FAILED;
        }
        return RC_OK;
    });
}

int checkDbExists(const char* dbFileName, int& exists, char* errorMsg) {
    exists = 0;
    return withMailObject("checkDbExists", [&](DKyvApi& api) -> int {
        DKyvApiStatus status;
        DHANDLE handle = 0;
        int rc = api.dQFBDbOpen(&status, dbFileName, &handle);
        if (rc != RC_OK) {
            mailText(&status, rc, errorMsg, "QFBDbOpen");
            return RC_OK;
        }
        exists = 1;
        rc = api.dQFBDbClose(&status, handle);
        return rc != RC_OK ? mailText(&status, rc, errorMsg, "QFBDbClose") : RC_OK;
    });
}

int renameDb(const char* fromName, const char* toName, char* errorMsg) {
    return withMailObject("renameDb", [&](DKyvApi& api) -> int {
        DKyvApiStatus status;
        AGT_TRACE(TR_PCM, "QFBDbRename(%s, %s)\n", fromName, toName);
        int rc = api.dQFBDbRename(&status, fromName, toName);
        return rc != RC_OK ? mailText(&status, rc, errorMsg, "QFBDbRename") : RC_OK;
    });
}

int activateDb(const char* dbFileName, char* errorMsg) {
    return withMailObject("activateDb", [&](DKyvApi& api) -> int {
        DKyvApiStatus status;
        AGT_TRACE(TR_PCM, "QFBBringDatabaseOnline(%s, 0)\n", dbFileName);
        int rc = api.dQFBBringDatabaseOnline(&status, dbFileName, 0);
        return rc != RC_OK ? mailText(&status, rc, errorMsg, "QFBBringDatabaseOnline") : RC_OK;
    });
}

int getPhysicalFilename(const char* filename, char* physicalname, char* errorMsg) {
    if (physicalname != nullptr) physicalname[0] = '\0';
    if (filename == nullptr || physicalname == nullptr || gKyvApiObjP == nullptr) return RC_INTERNAL_ERROR;
    // A run that stays root's uses a name only where root alone may change it: the name as it
    // stands (before the mail server follows a link file there) and the file it leads to.
    int rc = refuseNameOfOthers(*gKyvApiObjP, filename, errorMsg);
    if (rc == RC_OK) rc = physicalOf(*gKyvApiObjP, filename, physicalname, errorMsg);
    if (rc == RC_OK) rc = refuseNameNotRootOnly(physicalname, false, errorMsg, kDbFileErrorSize);
    if (rc != RC_OK) physicalname[0] = '\0';
    return rc;
}

namespace {

// getDbFileNames, and with stored = false the names of a database that a restore recorded.
int dbFileNames(char* dbRelativeName, char* dbFileName, char* dbIntoName, const char* restoreIntoPath,
                const char* hl, const char* ll, char* errorMsg, int isRv5, bool stored) {
    if (dbRelativeName == nullptr || dbFileName == nullptr) return RC_INTERNAL_ERROR;
    dbFileName[0] = '\0';
    AGT_TRACE(TR_PCM, "hl = %s, ll = %s, into path = %s, RV5 = %d\n", hl != nullptr ? hl : "", ll != nullptr ? ll : "",
              restoreIntoPath != nullptr ? restoreIntoPath : "(none)", isRv5);
    int rc = isRv5 == 1 ? buildRv5RelativeName(dbRelativeName, hl, ll) : buildRelativeName(dbRelativeName, hl, ll);
    bool plainInto =
        restoreIntoPath != nullptr && restoreIntoPath[0] != '\0' && strstr(restoreIntoPath, "==") == nullptr;
    if (rc != RC_OK && plainInto) {
        // The into path names the database by itself.
        dbRelativeName[0] = '\0';
        rc = RC_OK;
    } else if (rc != RC_OK && errorMsg != nullptr) {
        agentRcText(rc, errorMsg, kDbFileErrorSize, ShownName(hl).text, ShownName(ll).text);
    }
    const char* lookup = dbRelativeName;
    size_t givenPrefix = 0;
    if (rc == RC_OK && restoreIntoPath != nullptr) {
        if (dbIntoName == nullptr) {
            rc = RC_INTERNAL_ERROR;
        } else if (restoreIntoPath[0] != '\0') {
            rc = intoNameOf(dbIntoName, restoreIntoPath, dbRelativeName, ll, errorMsg, givenPrefix);
            lookup = dbIntoName;
        }
    }
    // A plain into path uses no stored part.
    const bool storedPart = stored && givenPrefix < strlen(lookup);
    if (rc == RC_OK) rc = refuseLeavingName(lookup, givenPrefix, storedPart, hl, ll, errorMsg);
    if (rc == RC_OK) rc = getPhysicalFilename(lookup, dbFileName, errorMsg);
    AGT_TRACE(TR_PCM, "relative name = %s, file name = %s\n", dbRelativeName, dbFileName);
    return rc;
}

}  // namespace

int getDbFileNames(char* dbRelativeName, char* dbFileName, char* dbIntoName, const char* restoreIntoPath,
                   const char* hl, const char* ll, char* errorMsg, int isRv5) {
    return agtTracedCall(TR_PCM, "getDbFileNames", [&]() -> int {
        return dbFileNames(dbRelativeName, dbFileName, dbIntoName, restoreIntoPath, hl, ll, errorMsg, isRv5, true);
    });
}

int getRecordedDbFileNames(char* dbRelativeName, char* dbFileName, const char* hl, const char* ll, char* errorMsg) {
    return agtTracedCall(TR_PCM, "getRecordedDbFileNames", [&]() -> int {
        return dbFileNames(dbRelativeName, dbFileName, nullptr, nullptr, hl, ll, errorMsg, 0, false);
    });
}

char* kyvTstampToStr(char* tstampStr, TSTAMP tstamp) {
    static const TSFMT kFormat = {4, 0, 0, 2};
    constexpr uint16_t kLimit = kTstampTextSize - 1;
    DKyvApiStatus status;
    uint16_t length = 0;
    int rc = gKyvApiObjP != nullptr
                 ? gKyvApiObjP->dConvertTSTAMPToText(&status, nullptr, &kFormat, &tstamp, tstampStr, kLimit, &length)
                 : RC_INTERNAL_ERROR;
    if (rc != RC_OK || length > kLimit) {
        AGT_TRACE(TR_PCM, "ConvertTSTAMPToText failed, rc = %d, length = %u\n", rc, unsigned(length));
        utCopy(tstampStr, kTstampTextSize, "Invalid string");
    } else {
        tstampStr[length] = '\0';
    }
    return tstampStr;
}

int disableDbReplication(const char* dbFileName, char* errorMsg) {
    return withMailObject("disableDbReplication", [&](DKyvApi& api) -> int {
        DKyvApiStatus status;
        DHANDLE handle = 0;
        int rc = api.dQFBDbOpen(&status, dbFileName, &handle);
        if (rc != RC_OK) return mailText(&status, rc, errorMsg, "QFBDbOpen");
        DBCOPYINFO info;
        memset(&info, 0, sizeof info);
        rc = api.dQFBDbReplicaInfoGet(&status, handle, &info);
        if (rc != RC_OK) {
            rc = mailText(&status, rc, errorMsg, "QFBDbReplicaInfoGet");
        } else {
            info.Flags = static_cast<uint16_t>(info.Flags | DBCOPY_REPLICATION_OFF);
            AGT_TRACE(TR_PCM, "QFBDbReplicaInfoSet(%s, flags = 0x%04x)\n", dbFileName, unsigned(info.Flags));
            rc = api.dQFBDbReplicaInfoSet(&status, handle, &info);
            if (rc != RC_OK) rc = mailText(&status, rc, errorMsg, "QFBDbReplicaInfoSet");
        }
        int closeRc = api.dQFBDbClose(&status, handle);
        if (closeRc != RC_OK && rc == RC_OK) rc = mailText(&status, closeRc, errorMsg, "QFBDbClose");
        return rc;
    });
}
