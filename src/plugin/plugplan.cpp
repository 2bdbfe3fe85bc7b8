// The plan of a session's start (see plugplan.h): the preferences, the service's identity, the
// host's names, the switcher and the host's power, each checked before anything is made.

#include "plugin/plugplan.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/unx/capabilities.h"
#include "common/unx/rootonly.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/shownname.h"
#include "piadapter/pikeyword.h"
#include "plugin/plugmessage.h"
#include "plugin/plugpeer.h"
#include "plugin/plugtrace.h"

namespace {

constexpr char kDefaultConfig[] = "/opt/selkar/vkr/client/kyvora/bin/kyvqrt.cfg";
constexpr char kDefaultInstallPath[] = "/opt/orvex/pemra/bin";
constexpr char kServiceName[] = "qrtkyvp";
constexpr char kIniName[] = "telva.ini";
// The switcher's folder below the host's folder, and its name there.
constexpr char kPluginsFolder[] = "/plugins";
constexpr char kSwitcherName[] = "kyvswitch";
// The mail server's start script (B/qrtkyvp -> tools/startup) runs the program of the same
// name from the mail server's library folder, which lies here from its program folder B.
constexpr char kStartedFromBin[] = "../telva/latest/linux/";

// The preferences file, opened once (walked as given, a link followed only in a folder that root
// alone may change; only a regular file is opened), read once within the engine's bound for a
// text store (a larger file is refused unread), both keywords read from that one reading, and
// the service path. 0 or the code, with the message written.
int planStart(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    const char* fromEnv = getenv("KYVI_CONFIG");
    plan->configFile = in->configFile[0] != '\0'
                           ? std::string(in->configFile, strnlen(in->configFile, sizeof in->configFile))
                       : fromEnv != nullptr ? fromEnv
                                            : kDefaultConfig;
    int fd = -1;
    const int walked = pkWalkPath(plan->configFile.c_str(), &fd, &plan->configTrail);
    if (walked == kWalkLinkRefused) {
        tellHost(msgBuffer,
                 "The preferences file %s is reached through the link %s in a folder that a user other than "
                 "root may change.\n",
                 ShownName(plan->configFile.c_str()).text, ShownName(plan->configTrail.refusedLink.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    }
    FILE* prefs = walked == kWalkOk ? piBoundedPreferences(fd) : nullptr;
    const int readError = errno;
    if (fd >= 0) close(fd);
    if (prefs == nullptr && walked == kWalkOk && readError == EFBIG) {
        tellHost(msgBuffer, "The preferences file %s is larger than %zu bytes and was not read.\n",
                 ShownName(plan->configFile.c_str()).text, kPiPreferencesMaxBytes);
        return PIKYV_RC_MISSING_FILE;
    }
    if (prefs == nullptr) {
        tellHost(msgBuffer, "Unable to open %s\n", ShownName(plan->configFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    }
    char value[1000];
    piReadKeyword(prefs, "KYVINSTALLPATH", strlen("KYVI"), value, sizeof value);
    plan->installPath = value[0] != '\0' ? value : kDefaultInstallPath;
    if (plan->installPath.back() != '/') plan->installPath += '/';
    rewind(prefs);
    piReadKeyword(prefs, "TELVAINIPATH", strlen("TELVAI"), value, sizeof value);
    plan->iniDir = value;
    fclose(prefs);
    plan->servicePath = plan->installPath + kServiceName;
    struct stat st;
    if (stat(plan->servicePath.c_str(), &st) != 0) {
        tellHost(msgBuffer, "The WYQ for Kyvora plugin, %s, does not exist.\n",
                 ShownName(plan->servicePath.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    }
    return 0;
}

// The service's user and group: the owner of the ini file, taken only where no other user could
// have lent it (pkIdentityOf): reached through no link in, and no folder that may be changed by,
// anyone but root and that owner; one name; a folder of root's or the owner's. Root is never
// the service.
int serviceIdentity(const std::string& iniFile, char* msgBuffer, StartPlan* plan) {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    PathTrail trail;
    const int found = pkIdentityOf(iniFile.c_str(), &uid, &gid, &what, &trail);
    // A file of root's is refused as such, wherever it lies (but a link to it that others may
    // have placed is told as the link).
    const bool rootsFile = trail.reached && (trail.file.st_uid == 0 || trail.file.st_gid == 0);
    if (rootsFile && (found == kIdentityOk || found == kIdentityFolder || found == kIdentityNames)) {
        tellHost(msgBuffer, "File %s belongs to user %d and group %d: the WYQ for Kyvora plugin never runs as root.\n",
                 ShownName(iniFile.c_str()).text, static_cast<int>(trail.file.st_uid),
                 static_cast<int>(trail.file.st_gid));
        return PIKYV_RC_MISSING_FILE;
    }
    switch (found) {
    case kIdentityOk:
        break;
    case kIdentityMissing:
        tellHost(msgBuffer, "File %s, does not exist.\n", ShownName(iniFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    case kIdentityLink: {
        const FollowedLink* refused = nullptr;
        for (const FollowedLink& link : trail.links)
            if (refused == nullptr && link.path == what) refused = &link;
        if (!trail.reached || refused == nullptr) {
            tellHost(msgBuffer, "File %s is reached through more than 40 links.\n", ShownName(iniFile.c_str()).text);
        } else if (what == iniFile) {
            // The ini file's own name is the link.
            tellHost(msgBuffer, "File %s is a link to a file of user %d in a folder of user %d.\n",
                     ShownName(iniFile.c_str()).text, static_cast<int>(trail.file.st_uid),
                     static_cast<int>(refused->folder.st_uid));
        } else {
            tellHost(msgBuffer,
                     "File %s is reached through the link %s in a folder that a user other than root and %d may "
                     "change.\n",
                     ShownName(iniFile.c_str()).text, ShownName(what.c_str()).text,
                     static_cast<int>(trail.file.st_uid));
        }
        return PIKYV_RC_MISSING_FILE;
    }
    case kIdentityFolder:
        tellHost(msgBuffer,
                 "File %s is reached through the folder %s, which a user other than root and %d may change.\n",
                 ShownName(iniFile.c_str()).text, ShownName(what.c_str()).text, static_cast<int>(trail.file.st_uid));
        return PIKYV_RC_MISSING_FILE;
    case kIdentityNames:
        tellHost(msgBuffer, "File %s has more than one name: its owner does not count as the mail server's user.\n",
                 ShownName(iniFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    case kIdentityNotRegular:
        tellHost(msgBuffer, "File %s is not a regular file.\n", ShownName(iniFile.c_str()).text);
        return PIKYV_RC_MISSING_FILE;
    default: {
        const int err = errno;
        tellHost(msgBuffer, "File %s cannot be looked at: %s.\n", ShownName(iniFile.c_str()).text, strerror(err));
        return PIKYV_RC_MISSING_FILE;
    }
    }
    // The service holds its user's own groups alone: the ini file's group is one of them, and
    // group root none.
    std::vector<gid_t> groups;
    switch (pkGroupsToTake(uid, gid, &groups)) {
    case kGroupsOk:
        break;
    case kGroupsNoUser:
        tellHost(msgBuffer,
                 "File %s belongs to user %d, who has no entry in the user data base: the WYQ for Kyvora plugin runs "
                 "the service only with that user's own groups.\n",
                 ShownName(iniFile.c_str()).text, static_cast<int>(uid));
        return PIKYV_RC_MISSING_FILE;
    case kGroupsRoot:
        tellHost(msgBuffer,
                 "File %s belongs to user %d, a member of group root: the WYQ for Kyvora plugin never runs "
                 "as root.\n",
                 ShownName(iniFile.c_str()).text, static_cast<int>(uid));
        return PIKYV_RC_MISSING_FILE;
    default:
        tellHost(msgBuffer,
                 "File %s belongs to user %d and group %d, which is not a group of that user: the WYQ for Kyvora "
                 "plugin runs the service with that user's own groups alone.\n",
                 ShownName(iniFile.c_str()).text, static_cast<int>(uid), static_cast<int>(gid));
        return PIKYV_RC_MISSING_FILE;
    }
    plan->uid = uid;
    plan->gid = gid;
    return 0;
}

// A program the service start runs may not be changed by a user other than root and the
// service's own: the link chain and every folder on the way included.
int checkProgram(const std::string& path, const StartPlan& plan, char* msgBuffer) {
    const char* why = nullptr;
    OtherWriter who;
    if (!writableByOthers(path.c_str(), plan.uid, &why, &who)) return 0;
    tellHost(msgBuffer, "The WYQ for Kyvora plugin, %s, may be changed by a user other than root and %d (%s).\n",
             ShownName(path.c_str()).text, static_cast<int>(plan.uid), pkReasonAndWho(why, who).c_str());
    return PIKYV_RC_MISSING_FILE;
}

// The ini file and its owner, then the checks of what root is about to start.
int planIni(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    int rc = serviceIdentity(plan->iniDir + "/" + kIniName, msgBuffer, plan);
    if (rc != 0) return rc;
    // Root starts what the preferences file names: neither it nor the programs of the start
    // chain may be open to changes by anyone but root and the mail server's user. So does a host
    // that holds root's power otherwise (pkRunsAsRoot).
    if (pkRunsAsRoot()) {
        // The rule a run of the engine as root applies to its preferences (pkTrailTrustedFor), on
        // what the open of the file passed.
        std::string what;
        OtherWriter who;
        const int trusted = pkTrailTrustedFor(plan->configTrail, plan->configFile.c_str(), plan->uid, &what, &who);
        if (trusted == kIdentityNames) {
            tellHost(msgBuffer, "The preferences file %s has more than one name.\n",
                     ShownName(plan->configFile.c_str()).text);
            return PIKYV_RC_MISSING_FILE;
        }
        if (trusted != kIdentityOk) {
            const bool theFile = trusted == kIdentityOwner || trusted == kIdentityWritable;
            tellHost(msgBuffer, "The preferences file %s may be changed by a user other than root and %d (%s).\n",
                     ShownName(plan->configFile.c_str()).text, static_cast<int>(plan->uid),
                     pkReasonAndWho(theFile ? "the file" : "a folder on its path", who).c_str());
            return PIKYV_RC_MISSING_FILE;
        }
        rc = checkProgram(plan->servicePath, *plan, msgBuffer);
        if (rc != 0) return rc;
        // What the start script runs in the end, when it is there (without it the start
        // fails, and the start-up log tells).
        const std::string started = plan->installPath + kStartedFromBin + kServiceName;
        struct stat st;
        if (lstat(started.c_str(), &st) == 0) rc = checkProgram(started, *plan, msgBuffer);
    }
    return rc;
}

// A name the host gave in a field of its init record (size bytes), into *name: made absolute
// against the host's working folder when it is relative. The switcher and the service start in
// "/", where a relative name would reach something else, and the service and the plug-in are to
// trace into the same file. An empty name stays empty. False with the text written into
// text[textSize] (what: "folder", "trace file") when the host's working folder cannot be found,
// or the result would not fit in such a field.
bool absoluteName(const char* field, size_t size, const char* what, char* text, size_t textSize, std::string* name) {
    const std::string given(field, strnlen(field, size));
    if (given.empty() || given[0] == '/') {
        *name = given;
        return true;
    }
    char working[PATH_MAX];
    int err = 0;
    if (getcwd(working, sizeof working) == nullptr) {
        err = errno == ERANGE ? ENAMETOOLONG : errno;
    } else {
        const bool rooted = strcmp(working, "/") == 0;
        *name = std::string(working) + (rooted ? "" : "/") + given;
        if (name->size() < size) return true;
        err = ENAMETOOLONG;
    }
    utFormat(text, textSize,
             "The %s %s is relative and cannot be made absolute against the host's working folder: %s.\n", what,
             ShownName(given.c_str()).text, strerror(err));
    return false;
}

// The host's folder, the service's folder and the trace file of the init request, made absolute
// into plan (absoluteName). 0, or 5607 with the message written. A trace file that cannot be made
// absolute is not used, as any trace file that cannot be opened: the session runs without a
// trace, and plan->traceRefusal says why for the init's message.
int absoluteNames(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    const bool named =
        absoluteName(in->hostDir, sizeof in->hostDir, "folder", msgBuffer, kMessageRoom, &plan->hostDir) &&
        absoluteName(in->serviceDir, sizeof in->serviceDir, "folder", msgBuffer, kMessageRoom, &plan->serviceDir);
    if (!named) return PIKYV_RC_CHILD;
    char refusal[2 * PATH_MAX];
    if (!absoluteName(in->traceFile, sizeof in->traceFile, "trace file", refusal, sizeof refusal, &plan->traceFile)) {
        plan->traceFile.clear();
        plan->traceRefusal = refusal;
        PLUG_TRACE("%s", refusal);
    }
    return 0;
}

// The switcher <host's folder>/plugins/kyvswitch, opened once into plan->switcherFd
// (O_PATH, close-on-exec): the file that is then started through that descriptor, never again by
// its name. A host of root's (its real, effective or saved user root, or a capability of root's
// power: pkRunsAsRoot) starts it with root's power, so it must be root's alone: the folder plugins/
// is walked as pkRootOnlyFolder walks it (every folder on the way root's alone, a sticky folder
// counting as closed, a link followed only where root alone may have placed it; plugins/ itself
// takes no name from another user), and the switcher, opened in that folder's descriptor without
// following a link, is a regular file of root's that no group but root's and nobody else may write
// (its mode and its access ACL, as pkEntryWritableByOthers reads them on that descriptor). A
// second name of it does not matter: only root may write the file, whatever its names, and root
// runs what stands at this name. Any other host runs the switcher as itself: it is opened as
// named. 0, or 5607 with the message.
int openSwitcher(const piKyvInitIn_t* in, StartPlan* plan) {
    char* msgBuffer = in->msgBuffer;
    const std::string folder = plan->hostDir + kPluginsFolder;
    plan->switcher = folder + "/" + kSwitcherName;
    const ShownName shown(plan->switcher.c_str());
    const bool asRoot = pkRunsAsRoot();
    int fd = -1;
    int err = 0;
    if (!asRoot) {
        fd = open(plan->switcher.c_str(), O_PATH | O_CLOEXEC);
        err = errno;
    } else {
        RootOnlyVerdict verdict;
        int folderFd = -1;
        switch (pkRootOnlyFolder(folder.c_str(), &verdict, &folderFd)) {
        case kRootOnlyOk:
        case kRootOnlyMissing:
            // Without a descriptor the folder is missing (also where another user could make it:
            // nothing is there to run yet), or no folder.
            err = ENOENT;
            break;
        case kRootOnlyLink:
            tellHost(msgBuffer,
                     "The WYQ for Kyvora plugin's switcher %s is reached through the link %s in a folder that a user "
                     "other than root may change.\n",
                     shown.text, ShownName(verdict.what.c_str()).text);
            return PIKYV_RC_CHILD;
        case kRootOnlyFolder:
            tellHost(
                msgBuffer,
                "The WYQ for Kyvora plugin's switcher %s is reached through the folder %s, which may be changed by "
                "%s: root runs it only when no user but root may change it or a folder on its way.\n",
                shown.text, ShownName(verdict.what.c_str()).text, pkWhoMayChange(verdict.writer).c_str());
            return PIKYV_RC_CHILD;
        default:
            err = verdict.error;
            break;
        }
        if (folderFd >= 0) {
            fd = openat(folderFd, kSwitcherName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            err = errno;
            close(folderFd);
        }
    }
    if (fd < 0) {
        if (err == ENOENT || err == ENOTDIR)
            tellHost(msgBuffer, "The WYQ for Kyvora plugin's switcher %s does not exist.\n", shown.text);
        else
            tellHost(msgBuffer, "The WYQ for Kyvora plugin's switcher %s cannot be looked at: %s.\n", shown.text,
                     strerror(err));
        return PIKYV_RC_CHILD;
    }
    plan->switcherFd.reset(fd);
    if (!asRoot) return 0;
    EntryStatus st;
    if (pkLookAt(fd, &st) != 0) {
        err = errno;
        tellHost(msgBuffer, "The WYQ for Kyvora plugin's switcher %s cannot be looked at: %s.\n", shown.text,
                 strerror(err));
        return PIKYV_RC_CHILD;
    }
    if (S_ISLNK(st.st_mode)) {
        tellHost(msgBuffer,
                 "The WYQ for Kyvora plugin's switcher %s is a symbolic link: root runs only the file itself.\n",
                 shown.text);
        return PIKYV_RC_CHILD;
    }
    if (!S_ISREG(st.st_mode)) {
        tellHost(msgBuffer, "The WYQ for Kyvora plugin's switcher %s is not a regular file.\n", shown.text);
        return PIKYV_RC_CHILD;
    }
    OtherWriter who;
    if (pkEntryWritableByOthers(st, 0, false, &who)) {
        tellHost(msgBuffer,
                 "The WYQ for Kyvora plugin's switcher %s may be changed by %s: root runs it only when no user but "
                 "root may change it or a folder on its way.\n",
                 shown.text, pkWhoMayChange(who).c_str());
        return PIKYV_RC_CHILD;
    }
    return 0;
}

// "user 1001 (kyvmail)", or "user 1001" for a user without a name.
std::string userText(uid_t uid) {
    return pkWhoMayChange({OtherWriter::Kind::kUser, static_cast<unsigned>(uid), false});
}

// After the checks a host of root's gets: a host that holds root's power without being root
// (capabilities, pkRunsAsRoot) starts the service only as itself, when it is the service's user.
// Its child takes no capability through its load (the spawn helper), so the switcher could not
// take on another user for it, and the service would run as the host's user, reached through
// preferences and programs that the mail server's user may change. 0, or 5607 with the message
// naming the host's user and its capabilities.
int checkHostsPower(const piKyvInitIn_t* in, const StartPlan& plan) {
    const uid_t hostUser = getuid();
    if (!pkRunsAsRoot() || hostUser == 0 || hostUser == plan.uid) return 0;
    char capabilities[512];
    tellHost(in->msgBuffer,
             "The WYQ for Kyvora plugin's host runs as %s with the capabilities %s: it starts the service as %s only "
             "when it runs as root or as that user.\n",
             userText(hostUser).c_str(), pkRootsCapabilityNames(capabilities, sizeof capabilities),
             userText(plan.uid).c_str());
    return PIKYV_RC_CHILD;
}

// The host's securebits pass to the switcher it starts, which clears each that is set and cannot
// clear one its lock keeps set (a lock alone stays: it keeps its bit clear). Such a start is
// refused here, with the reason in the host's text rather than in the start-up log only. 0, or
// 5607 with the message naming the bits.
int checkHostsSecurebits(const piKyvInitIn_t* in) {
    const int bits = prctl(PR_GET_SECUREBITS, 0, 0, 0, 0);
    if (bits < 0) return 0;  // the switcher's own check tells
    const unsigned locked = pkLockedSetSecurebits(static_cast<unsigned>(bits));
    if (locked == 0) return 0;
    char names[256];
    tellHost(in->msgBuffer,
             "The WYQ for Kyvora plugin's host runs with the securebits %s set and locked (securebits %#x): the "
             "service would inherit them, and no process can clear a locked securebit, so the service is not "
             "started.\n",
             pkSecurebitNames(locked, names, sizeof names), static_cast<unsigned>(bits));
    return PIKYV_RC_CHILD;
}

}  // namespace

int planServiceStart(const piKyvInitIn_t* in, StartPlan* plan) {
    int rc = planStart(in, plan);
    if (rc == 0) rc = planIni(in, plan);
    if (rc == 0) rc = absoluteNames(in, plan);
    if (rc == 0) rc = openSwitcher(in, plan);
    if (rc == 0) rc = checkHostsPower(in, *plan);
    if (rc == 0) rc = checkHostsSecurebits(in);
    return rc;
}
