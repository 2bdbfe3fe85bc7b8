// Engine set-up: the identity of a run of root's and the folders it may work in (rootrun.h).
#include "engine/rootrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "common/unx/pathwalk.h"
#include "common/unx/rootonly.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "mailapi/kyvapi.h"

namespace {

constexpr size_t kCauseSize = PATH_MAX + 256;
constexpr size_t kMailPathSize = 1025;  // the mail server's data directory
constexpr uint16_t kSettingLimit = 255;

// The cause of an identity refusal (an insert of message 5739) into cause[size].
void identityCause(int refusal, const std::string& what, int error, char* cause, size_t size) {
    switch (refusal) {
    case kIdentityMissing:
        catalogText(cause, size, kMsgOwnerCauseMissing);
        break;
    case kIdentityLink:
        catalogText(cause, size, kMsgOwnerCauseLink, what.c_str());
        break;
    case kIdentityFolder:
        catalogText(cause, size, kMsgOwnerCauseFolder, what.c_str());
        break;
    case kIdentityNames:
        catalogText(cause, size, kMsgOwnerCauseNames);
        break;
    case kIdentityNotRegular:
        catalogText(cause, size, kMsgOwnerCauseNotRegular);
        break;
    default:
        catalogText(cause, size, kMsgOwnerCauseFailed, error);
        break;
    }
}

// The user's name for the line that names it; its number when it has none.
std::string userName(uid_t uid) {
    const std::string name = pkUserName(uid);
    return name.empty() ? std::to_string(uid) : name;
}

// The first folder a walk passed that a user other than root may change, its path into *path
// (fallback when the walk kept none); false when there is none.
bool changeableFolderOn(const PathTrail& trail, const char* fallback, std::string* path) {
    for (size_t folderIdx = 0; folderIdx < trail.folders.size(); ++folderIdx) {
        if (!pkEntryWritableByOthers(trail.folders[folderIdx], 0, true)) continue;
        *path = folderIdx < trail.folderPaths.size() ? trail.folderPaths[folderIdx] : std::string(fallback);
        return true;
    }
    return false;
}

// Whether a user other than root may make a name in the last folder a walk passed (where the
// missing part of its path would be made), its path into *path (fallback when the walk kept
// none).
bool lastFolderTakesNames(const PathTrail& trail, const char* fallback, std::string* path) {
    if (trail.folders.empty() || !pkFolderTakesNamesFromOthers(trail.folders.back())) return false;
    *path = trail.folderPaths.empty() ? std::string(fallback) : trail.folderPaths.back();
    return true;
}

// Refuses folder for a run that stays root's: message 5752 with the cause.
int refuseFolder(const char* iniFile, const char* folder, const char* namedBy, const char* cause, char* message,
                 size_t size) {
    catalogText(message, size, kMsgRootRunFolderRefused, iniFile, folder, namedBy, cause);
    AGT_TRACE(TR_CMD, "Root run: folder %s (%s) refused: %s\n", folder, namedBy, cause);
    return RC_REQUEST_FAILED;
}

// 0 when no user but root may change folder, a folder on its way, or a link followed to it, nor
// add a name to folder (a missing part: when no such user may make it); else 402 with message
// 5752.
int checkRootOnlyFolder(const char* folder, const char* namedBy, const char* iniFile, char* message, size_t size) {
    RootOnlyVerdict verdict;
    if (pkRootOnlyFolder(folder, &verdict) == kRootOnlyOk) return RC_OK;
    char cause[kCauseSize];
    rootOnlyCause(verdict, cause, sizeof cause);
    return refuseFolder(iniFile, folder, namedBy, cause, message, size);
}

// 0 when root alone may change the preferences file (or, when there is none, make it); else
// 402 with message 5757 naming the cause.
int checkRootRunPreferences(const char* iniFile, const char* prefsFile, char* message, size_t size) {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    PathTrail trail;
    errno = 0;
    const int found = pkIdentityOf(prefsFile, &uid, &gid, &what, &trail);
    const int error = errno;
    char cause[kCauseSize];
    if (found == kIdentityOk && uid == 0) return RC_OK;
    if (found == kIdentityOk) {
        catalogText(cause, sizeof cause, kMsgPrefsCauseOwner, static_cast<int>(uid));
    } else if (found == kIdentityMissing || found == kIdentityNotRegular) {
        // No preferences were read (none there, or no regular file: a FIFO, a device); none may
        // appear where another user could make them.
        std::string path;
        if (changeableFolderOn(trail, prefsFile, &path))
            catalogText(cause, sizeof cause, kMsgOwnerCauseFolder, path.c_str());
        else if (lastFolderTakesNames(trail, prefsFile, &path))
            catalogText(cause, sizeof cause, kMsgPrefsCauseMissing, path.c_str());
        else
            return RC_OK;
    } else {
        identityCause(found, what, error, cause, sizeof cause);
    }
    catalogText(message, size, kMsgRootRunPrefsRefused, iniFile, prefsFile, cause);
    AGT_TRACE(TR_CMD, "Root run: preferences %s refused (%d, <%s>, owner %d)\n", prefsFile, found, what.c_str(),
              static_cast<int>(uid));
    return RC_REQUEST_FAILED;
}

}  // namespace

void mailIniFile(const char* iniFolder, char* out, size_t size) {
    const size_t length = iniFolder != nullptr ? std::strlen(iniFolder) : 0;
    if (length == 0)
        utCopy(out, size, "telva.ini");
    else
        utFormat(out, size, "%s%stelva.ini", iniFolder, iniFolder[length - 1] == '/' ? "" : "/");
}

int rootRunIdentity(const char* iniFile, const char* prefsFile, RootRun* run, char* line, size_t lineSize,
                    char* message, size_t size) {
    *run = RootRun::kNotRoot;
    if (!pkRunsAsRoot()) return RC_OK;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    errno = 0;
    const int found = pkIdentityOf(iniFile, &uid, &gid, &what);
    const int error = errno;
    AGT_TRACE(TR_CMD, "Root run: the owner of %s is %d:%d (lookup %d, <%s>, errno %d)\n", iniFile,
              static_cast<int>(uid), static_cast<int>(gid), found, what.c_str(), error);
    // No ini file: no identity to take and, for now, nothing of a mail server's to work in; the
    // run stays root's and its mail folders are checked before the mail server is reached.
    if (found == kIdentityMissing || (found == kIdentityOk && uid == 0)) {
        const int prefsRc = checkRootRunPreferences(iniFile, prefsFile, message, size);
        if (prefsRc != RC_OK) return prefsRc;
        *run = RootRun::kStaysRoot;
        return RC_OK;
    }
    if (found != kIdentityOk) {
        char cause[kCauseSize];
        identityCause(found, what, error, cause, sizeof cause);
        catalogText(message, size, kMsgRootRunOwnerRefused, iniFile, cause);
        return RC_REQUEST_FAILED;
    }
    if (gid == 0) {
        catalogText(message, size, kMsgRootRunGroupRoot, iniFile, static_cast<int>(uid));
        return RC_REQUEST_FAILED;
    }
    const std::string name = userName(uid);
    const char* step = "";
    if (pkTakeOnUser(uid, gid, &step) != 0) {
        const int takeError = errno;
        catalogText(message, size, kMsgRootRunTakeOnFailed, static_cast<int>(uid), static_cast<int>(gid), iniFile,
                    step, strerror(takeError));
        AGT_TRACE(TR_CMD, "Root run: taking on %d:%d failed at %s, errno %d\n", static_cast<int>(uid),
                  static_cast<int>(gid), step, takeError);
        return RC_REQUEST_FAILED;
    }
    *run = RootRun::kTookOnUser;
    catalogText(line, lineSize, kMsgRootRunTakesOnUser, name.c_str(), static_cast<int>(uid), static_cast<int>(gid),
                iniFile);
    AGT_TRACE(TR_CMD, "Root run: now user %d, group %d\n", static_cast<int>(uid), static_cast<int>(gid));
    return RC_OK;
}

int checkRootRunIniFolder(const char* iniFile, char* message, size_t size) {
    std::string folder(iniFile);
    const size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : folder.substr(0, slash));
    return checkRootOnlyFolder(folder.c_str(), "TELVAInipath", iniFile, message, size);
}

namespace {

// checkRootRunMailFolders with the runtime initialised for the shared object.
int checkMailFolders(DKyvApi& api, DBaseApiStatus* status, const char* iniFile, char* message, size_t size) {
    char dataDir[kMailPathSize] = "";
    if (api.dSysGetDataDirectory(status, dataDir) == 0 || dataDir[0] == '\0') return RC_OK;
    int rc = checkRootOnlyFolder(dataDir, "the data directory", iniFile, message, size);
    if (rc != RC_OK) return rc;
    char value[kSettingLimit + 1] = "";
    if (api.dSysGetEnvironmentString(status, "TRANSLOG_Path", value, kSettingLimit) && value[0] != '\0') {
        std::string logDir = value[0] == '/' ? std::string(value) : std::string(dataDir) + "/" + value;
        rc = checkRootOnlyFolder(logDir.c_str(), "TRANSLOG_Path", iniFile, message, size);
        if (rc != RC_OK) return rc;
    }
    value[0] = '\0';
    if (api.dSysGetEnvironmentString(status, "TRANSLOG_RECOVER_PATH", value, kSettingLimit) && value[0] == '/')
        rc = checkRootOnlyFolder(value, "TRANSLOG_RECOVER_PATH", iniFile, message, size);
    return rc;
}

}  // namespace

int checkRootRunMailFolders(DKyvApi& api, DBaseApiStatus* status, const char* iniFile, char* message, size_t size) {
    message[0] = '\0';
    RC_TYPE kind = 0;
    const int initRc = api.Init(status, &kind);
    if (initRc != RC_OK) return initRc;
    const int rc = checkMailFolders(api, status, iniFile, message, size);
    const int termRc = api.Term(status);
    return rc != RC_OK ? rc : termRc;
}
