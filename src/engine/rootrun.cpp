// Engine set-up: the identity of a run of root's and the folders it may work in (rootrun.h).
#include "engine/rootrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "common/unx/capabilities.h"
#include "common/unx/pathwalk.h"
#include "common/unx/rootonly.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "mailapi/kyvapi.h"

namespace {

constexpr size_t kCauseSize = PATH_MAX + 256;
constexpr size_t kMailPathSize = 1025;  // the mail server's data directory
constexpr uint16_t kSettingLimit = 255;

// The cause of an identity refusal (an insert of message 5739) into cause[size]. The paths of
// these texts come from the preferences and the folders on their way, which may be a user's:
// each is shown escaped (ShownName).
void identityCause(int refusal, const std::string& what, int error, char* cause, size_t size) {
    switch (refusal) {
    case kIdentityMissing:
        catalogText(cause, size, kMsgOwnerCauseMissing);
        break;
    case kIdentityLink:
        catalogText(cause, size, kMsgOwnerCauseLink, ShownName(what.c_str()).text);
        break;
    case kIdentityFolder:
        catalogText(cause, size, kMsgOwnerCauseFolder, ShownName(what.c_str()).text);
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

// Refuses folder for a run that stays root's: message 5752 with the cause.
int refuseFolder(const char* iniFile, const char* folder, const char* namedBy, const char* cause, char* message,
                 size_t size) {
    catalogText(message, size, kMsgRootRunFolderRefused, ShownName(iniFile).text, ShownName(folder).text, namedBy,
                cause);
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

// 0 when the preferences file that was read (read: its status; null when none was) may direct
// a run of root's that works for trusted (0: one that stays root's; name: the user's name) by
// the rule of pkFileTrustedFor; else 402 with message 5757 (a run that stays root's) or 5765
// naming the cause. Preferences there but not read (unread) named no ini folder, so what the
// run made of the ini file is the default's: they are refused with 5786, which says so and names
// the user of the file its walk reached. What stands there unread (a FIFO, a device) is judged
// by its owner as a file too large to be read is: the rule judges no file that was not read.
int checkPreferences(const char* iniFile, const char* prefsFile, const struct stat* read, bool unread, uid_t trusted,
                     const std::string& name, char* message, size_t size) {
    std::string what;
    PathTrail trail;
    OtherWriter who;
    errno = 0;
    int found = pkFileTrustedFor(prefsFile, trusted, read, &what, &trail, &who);
    const int error = errno;
    if (found == kIdentityOk && unread && trail.reached && trail.file.st_uid != 0 && trail.file.st_uid != trusted)
        found = kIdentityOwner;
    if (found == kIdentityOk) return RC_OK;
    if (unread) {
        // The user of the file the walk reached (root's 0 when it reached none).
        const uid_t owner = trail.reached ? trail.file.st_uid : 0;
        catalogText(message, size, kMsgRootRunPrefsUnread, ShownName(prefsFile).text, userName(owner).c_str());
        AGT_TRACE(TR_CMD, "Root run: preferences %s of user %d not read, refused (%d, <%s>)\n", prefsFile,
                  static_cast<int>(owner), found, what.c_str());
        return RC_REQUEST_FAILED;
    }
    const bool staysRoot = trusted == 0;
    char cause[kCauseSize];
    switch (found) {
    case kIdentityOwner:
        catalogText(cause, sizeof cause, kMsgPrefsCauseOwner, static_cast<int>(trail.file.st_uid));
        break;
    case kIdentityWritable:
        catalogText(cause, sizeof cause, staysRoot ? kMsgPrefsCauseWritable : kMsgPrefsCauseWritableOwner,
                    pkWhoMayChange(who).c_str());
        break;
    case kIdentityFolder:
        catalogText(cause, sizeof cause, staysRoot ? kMsgPrefsCauseFolder : kMsgOwnerCauseFolder,
                    ShownName(what.c_str()).text);
        break;
    case kIdentityMayBeMade:
        catalogText(cause, sizeof cause, staysRoot ? kMsgPrefsCauseMissing : kMsgPrefsCauseMissingOwner,
                    ShownName(what.c_str()).text);
        break;
    case kIdentityReplaced:
        catalogText(cause, sizeof cause, kMsgPrefsCauseReplaced);
        break;
    default:
        identityCause(found, what, error, cause, sizeof cause);
        break;
    }
    const ShownName shownIni(iniFile);
    const ShownName shownPrefs(prefsFile);
    if (staysRoot)
        catalogText(message, size, kMsgRootRunPrefsRefused, shownIni.text, shownPrefs.text, cause);
    else
        catalogText(message, size, kMsgRootRunUsersPrefsRefused, name.c_str(), static_cast<int>(trusted), shownIni.text,
                    shownPrefs.text, cause);
    AGT_TRACE(TR_CMD, "Root run: preferences %s refused for user %d (%d, <%s>)\n", prefsFile, static_cast<int>(trusted),
              found, what.c_str());
    return RC_REQUEST_FAILED;
}

// 0 when the run may hold the groups of uid's user with gid (pkGroupsToTake); else 402 with
// message 5772, 5773 or 5774 saying why.
int checkGroups(const char* iniFile, uid_t uid, gid_t gid, const std::string& name, char* message, size_t size) {
    std::vector<gid_t> groups;
    switch (pkGroupsToTake(uid, gid, &groups)) {
    case kGroupsOk:
        return RC_OK;
    case kGroupsNoUser:
        catalogText(message, size, kMsgRootRunOwnerUnknown, ShownName(iniFile).text, static_cast<int>(uid));
        break;
    case kGroupsRoot:
        catalogText(message, size, kMsgRootRunOwnerInGroupRoot, ShownName(iniFile).text, name.c_str(),
                    static_cast<int>(uid));
        break;
    default:
        catalogText(message, size, kMsgRootRunGroupNotOwners, ShownName(iniFile).text, name.c_str(),
                    static_cast<int>(uid), static_cast<int>(gid));
        break;
    }
    AGT_TRACE(TR_CMD, "Root run: the groups of user %d with group %d refused\n", static_cast<int>(uid),
              static_cast<int>(gid));
    return RC_REQUEST_FAILED;
}

// The ini file's owner's own run that holds root's power otherwise (capabilities, as a service
// manager's ambient setting gives them): it needs no change of ids, so it gives that power up and
// works as the user, as the user's plain run does. 0; or 402 with message 5795 naming what it
// holds and the step that failed.
int giveUpOwnersPower(const char* iniFile, uid_t uid, char* message, size_t size) {
    char held[512];
    pkRootsCapabilityNames(held, sizeof held);
    const char* step = "";
    if (pkGiveUpRootsPower(&step) != 0) {
        const int error = errno;
        catalogText(message, size, kMsgOwnRunCannotGiveUp, userName(uid).c_str(), static_cast<int>(uid),
                    ShownName(iniFile).text, held, step, strerror(error));
        AGT_TRACE(TR_CMD, "Root run: user %d, the owner, could not give up %s: %s failed, errno %d\n",
                  static_cast<int>(uid), held, step, error);
        return RC_REQUEST_FAILED;
    }
    AGT_TRACE(TR_CMD, "Root run: user %d, the owner, gave up %s\n", static_cast<int>(uid), held);
    return RC_OK;
}

}  // namespace

void mailIniFile(const char* iniFolder, char* out, size_t size) {
    const size_t length = iniFolder != nullptr ? std::strlen(iniFolder) : 0;
    if (length == 0)
        utCopy(out, size, "telva.ini");
    else
        utFormat(out, size, "%s%stelva.ini", iniFolder, iniFolder[length - 1] == '/' ? "" : "/");
}

int rootRunIdentity(const char* iniFile, const char* prefsFile, const struct stat* prefsRead, bool prefsUnread,
                    RootRun* run, char* line, size_t lineSize, char* message, size_t size) {
    *run = RootRun::kNotRoot;
    if (!pkRunsAsRoot()) return RC_OK;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    PathTrail trail;
    errno = 0;
    const int found = pkIdentityOf(iniFile, &uid, &gid, &what, &trail);
    const int error = errno;
    AGT_TRACE(TR_CMD, "Root run: the owner of %s is %d:%d (lookup %d, <%s>, errno %d)\n", iniFile,
              static_cast<int>(uid), static_cast<int>(gid), found, what.c_str(), error);
    // No ini file: no identity to take and, for now, nothing of a mail server's to work in; the
    // run stays root's and its mail folders are checked before the mail server is reached.
    if (found == kIdentityMissing || (found == kIdentityOk && uid == 0)) {
        const int prefsRc =
            checkPreferences(iniFile, prefsFile, prefsRead, prefsUnread, 0, std::string(), message, size);
        if (prefsRc != RC_OK) return prefsRc;
        *run = RootRun::kStaysRoot;
        return RC_OK;
    }
    if (found != kIdentityOk) {
        char cause[kCauseSize];
        if (found == kIdentityFolder && trail.reached && trail.file.st_uid == 0)
            catalogText(cause, sizeof cause, kMsgOwnerCauseRootsInFolder, ShownName(what.c_str()).text);
        else
            identityCause(found, what, error, cause, sizeof cause);
        catalogText(message, size, kMsgRootRunOwnerRefused, ShownName(iniFile).text, cause);
        return RC_REQUEST_FAILED;
    }
    if (pkIsUserAlready(uid)) return giveUpOwnersPower(iniFile, uid, message, size);
    if (gid == 0) {
        catalogText(message, size, kMsgRootRunGroupRoot, ShownName(iniFile).text, static_cast<int>(uid));
        return RC_REQUEST_FAILED;
    }
    const std::string name = userName(uid);
    int rc = checkGroups(iniFile, uid, gid, name, message, size);
    if (rc == RC_OK) rc = checkPreferences(iniFile, prefsFile, prefsRead, prefsUnread, uid, name, message, size);
    if (rc != RC_OK) return rc;
    // A run that holds root's power without being root takes the owner on only where it may
    // change its ids; otherwise it is refused before any change, naming what it holds.
    const uid_t runner = getuid();
    if (runner != 0 && (!pkHoldsEffectiveCapability(CAP_SETUID) || !pkHoldsEffectiveCapability(CAP_SETGID))) {
        char held[512];
        catalogText(message, size, kMsgRootRunCannotTakeOn, userName(runner).c_str(), static_cast<int>(runner),
                    pkRootsCapabilityNames(held, sizeof held), ShownName(iniFile).text, name.c_str(),
                    static_cast<int>(uid));
        AGT_TRACE(TR_CMD, "Root run: user %d holds %s, not the capabilities to take on %d:%d\n",
                  static_cast<int>(runner), held, static_cast<int>(uid), static_cast<int>(gid));
        return RC_REQUEST_FAILED;
    }
    const char* step = "";
    if (pkTakeOnUser(uid, gid, &step) != 0) {
        const int takeError = errno;
        catalogText(message, size, kMsgRootRunTakeOnFailed, static_cast<int>(uid), static_cast<int>(gid),
                    ShownName(iniFile).text, step, strerror(takeError));
        AGT_TRACE(TR_CMD, "Root run: taking on %d:%d failed at %s, errno %d\n", static_cast<int>(uid),
                  static_cast<int>(gid), step, takeError);
        return RC_REQUEST_FAILED;
    }
    *run = RootRun::kTookOnUser;
    catalogText(line, lineSize, kMsgRootRunTakesOnUser, name.c_str(), static_cast<int>(uid), static_cast<int>(gid),
                ShownName(iniFile).text);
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
