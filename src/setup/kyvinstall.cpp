// Set-up utility kyvinstall: the main flow, from the catalog's start to the user folders and
// links of every mail-server ini file.
#include "setup/kyvinstall.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/unx/folderhandle.h"
#include "common/unx/pathwalk.h"
#include "common/unx/takeonuser.h"
#include "common/ut/shownname.h"
#include "common/ut/str.h"
#include "common/ut/trace.h"
#include "setup/answers.h"
#include "setup/installfile.h"
#include "setup/setupmsg.h"
#include "setup/sysopt.h"

namespace {

constexpr const char* kClientName = "kyvqrtc";
constexpr const char* kServiceName = "qrtkyvp";
constexpr const char* kMailLibName = "libtelva.so";
constexpr const char* kIniName = "telva.ini";
constexpr const char* kApiLibName = "libApiKV.so";
constexpr const char* kSysOptName = "qrt.sys";
constexpr const char* kPrefsName = "kyvqrt.cfg";
constexpr const char* kOptionsName = "qrt.opt";
constexpr const char* kStartupTarget = "tools/startup";
constexpr const char* kApiLinkDir = "/usr/lib/";
constexpr mode_t kProgramMode = 0771;
constexpr mode_t kFileMode = 0774;
// The preferences file names the programs that the plug-in, as root, starts for the file's
// owner; the plug-in refuses one that anyone but root and that owner may change, so the
// owner's group gets no write right.
constexpr mode_t kPrefsMode = 0754;
constexpr mode_t kUserDirMode = 0775;
// What root writes is its own alone until it is handed over: the files of the user folder
// before their owner and mode are set, and the recording of a response file.
constexpr mode_t kRootOnlyMode = 0600;
// The end of the hidden name a file of the user folder is written under.
constexpr const char* kHiddenSuffix = ".kyvinstall";

// A file of a user folder written under a hidden name, to be renamed to its own name when the
// whole run has succeeded.
struct StagedFile {
    FolderHandle* folder;  // the user folder (one of the run's)
    std::string hidden;    // the hidden copy's name; empty once it took its own name
    std::string name;      // the file's own name
    std::string fullPath;  // the folder, "/" and the own name
};

// The response file being recorded: written under a temporary name in its folder, renamed to
// its own name only when the run succeeds.
struct Recording {
    FolderHandle folder;
    std::string temporary;  // empty when nothing is recorded, or once it took its name
    std::string name;       // the file's own name in the folder
    std::string path;       // the file as it was given
};

// Every object of the run (the file array): released together at the end, whichever way the
// run ends. Hidden copies that were not put in place are removed: a run that does not succeed
// leaves the user's files as they were, and a recording that was not put in place is removed.
struct InstallRun {
    std::unique_ptr<CInstallFile> client, mailLib, ini, apiLib, sysOpt;
    std::unique_ptr<CInstallFile> programCopy, profile, prefs, options;
    std::unique_ptr<CSysOptLines> sysLines;
    std::unique_ptr<CSysStanza> chosen, changed, additions;
    std::vector<std::unique_ptr<FolderHandle>> userDirs;
    std::vector<StagedFile> staged;
    Recording recording;

    void release() {
        for (auto* file : {&client, &mailLib, &ini, &apiLib, &sysOpt, &programCopy, &profile, &prefs, &options})
            file->reset();
        sysLines.reset();
        chosen.reset();
        changed.reset();
        additions.reset();
        for (const StagedFile& file : staged)
            if (!file.hidden.empty()) (void)file.folder->remove(file.hidden.c_str());
        staged.clear();
        userDirs.clear();
        if (!recording.temporary.empty()) (void)recording.folder.remove(recording.temporary.c_str());
        recording.temporary.clear();
        recording.folder.close();
    }
};

InstallRun gRun;

void releaseRun() { gRun.release(); }

// Every step below returns 0 to go on, or the run's exit code once it stopped the run.
int failRun() { return stopInstall(kInstallExitFailed, true); }

// The text of a catalog message used as a description; the run stops with 102 without it.
int description(int msgNum, std::string* kept) {
    char* text = nullptr;
    if (nlsprintf(text, msgNum) == 0 || text == nullptr) return stopInstall(kInstallExitNoDescription, false);
    *kept = text;
    std::free(text);
    return 0;
}

bool isDirectory(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// path less its last count components ("/" stands for an empty rest).
std::string upLevels(std::string path, int count) {
    for (int level = 0; level < count; ++level) {
        const size_t slash = path.rfind('/');
        path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    }
    return path;
}

int locateOrFail(const char* file, const char* defaultDir, const std::string& text,
                 std::unique_ptr<CInstallFile>* found) {
    *found = locateFile(file, defaultDir, text.c_str(), 1, 0);
    return (*found)->found() ? 0 : failRun();
}

// The same with the description of catalog message descriptionMsg.
int locateDescribed(const char* file, const char* defaultDir, int descriptionMsg, std::unique_ptr<CInstallFile>* found) {
    std::string text;
    const int rc = description(descriptionMsg, &text);
    return rc != 0 ? rc : locateOrFail(file, defaultDir, text, found);
}

// Whether anyone but root may change path or what leads to it (walked as given, a link
// followed only in a folder that root alone may change). *why tells what, and who may change
// it where that is known ("the file, by user 1001 (kyvmail)"); false for a path that does not
// exist when missingIsFine.
bool othersMayChange(const std::string& path, bool missingIsFine, std::string* why, std::string* link) {
    PathTrail trail;
    const int walked = pkWalkPath(path.c_str(), nullptr, &trail);
    const char* reason = "";
    if (walked == kWalkLinkRefused) {
        *link = trail.refusedLink;
        *why = "a link on its path in a directory that others may change";
        return true;
    }
    if (!trail.reached) {
        *why = "it cannot be reached";
        return !(missingIsFine && walked == kWalkMissing);
    }
    OtherWriter who;
    if (!pkTrailWritableByOthers(trail, 0, &reason, &who)) return false;
    *why = pkReasonAndWho(reason, who);
    return true;
}

// The running program's path; empty when it cannot be read.
std::string ownProgram() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

// The path of name in the folder dir ("/" joins only where dir does not end in one).
std::string inFolder(const std::string& dir, const std::string& name) {
    return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// kyvinstall runs as root: its own program and the catalogs in its working folder, whose
// texts it formats, must be root's alone. Told with a fixed text (no catalog is trusted yet).
bool ownFilesAreRoots(const std::string& workDir) {
    std::vector<std::string> paths = {workDir};
    const std::string self = ownProgram();
    if (!self.empty()) paths.push_back(self);
    if (DIR* folder = opendir(workDir.c_str())) {
        while (const struct dirent* entry = readdir(folder)) {
            if (entry->d_name[0] == '.') continue;
            const std::string catalog = inFolder(workDir, std::string(entry->d_name) + "/" + kCatalogFileName);
            struct stat st;
            if (lstat(catalog.c_str(), &st) == 0) paths.push_back(catalog);
        }
        closedir(folder);
    }
    for (const std::string& path : paths) {
        std::string why, link;
        if (!othersMayChange(path, true, &why, &link)) continue;
        std::printf("kyvinstall does not run: %s may be changed by a user other than root (%s%s%s).\n",
                    ShownName(path.c_str()).text, why.c_str(), link.empty() ? "" : ": ", ShownName(link.c_str()).text);
        return false;
    }
    return true;
}

// The programs that root and the mail server's users start from the client folder C (the
// folder the administrator confirmed, never one reached through a link) must be root's alone.
int checkClientFolder(const std::string& clientDir) {
    for (const char* program : {kClientName, kServiceName}) {
        const std::string path = clientDir + "/" + program;
        std::string why, link;
        if (!othersMayChange(path, std::strcmp(program, kClientName) != 0, &why, &link)) continue;
        if (!link.empty()) nlprintf(kMsgThroughOthersLink, ShownName(path.c_str()).text, ShownName(link.c_str()).text);
        else nlprintf(kMsgOthersMayChange, ShownName(path.c_str()).text, why.c_str());
        return failRun();
    }
    return 0;
}

// Who besides root may change the directory open (who, as the rule found it), told for
// linkFolder: 6494 naming a user (its owner, or one its access ACL names), 6495 a group (its
// own, or one its access ACL names), 6496 every user.
void tellOpenLinkFolder(const std::string& linkFolder, const std::string& open, const OtherWriter& who) {
    const ShownName shownFolder(linkFolder.c_str());
    const ShownName shownOpen(open.c_str());
    if (who.kind == OtherWriter::Kind::kUser) {
        std::string name = pkUserName(static_cast<uid_t>(who.id));
        if (name.empty()) name = std::to_string(who.id);
        nlprintf(kMsgLinkFolderUser, shownFolder.text, ShownName(name.c_str()).text, shownOpen.text);
    } else if (who.kind == OtherWriter::Kind::kGroup) {
        const struct group* group = getgrgid(static_cast<gid_t>(who.id));
        const std::string name = group != nullptr ? group->gr_name : std::to_string(who.id);
        nlprintf(kMsgLinkFolderGroup, shownFolder.text, ShownName(name.c_str()).text, shownOpen.text);
    } else {
        nlprintf(kMsgLinkFolderEveryone, shownFolder.text, shownOpen.text);
    }
}

// The mail server's folders L and B, where links are placed, and replaced after the
// administrator's yes, by name: only root may change them and every folder above them (walked
// as given, a link followed only where root alone may place it), and where one is missing,
// only root may make it. Otherwise a user could swap a folder on the way while a question
// waits and have root remove and link a name elsewhere (the client in C). Checked before any
// link is touched; 0, or the run's stop after 6486 or 6494 to 6496.
int checkLinkFolder(const std::string& folder) {
    PathTrail trail;
    const int walked = pkWalkFolder(folder.c_str(), nullptr, &trail);
    if (walked == kWalkLinkRefused) {
        nlprintf(kMsgThroughOthersLink, ShownName(folder.c_str()).text, ShownName(trail.refusedLink.c_str()).text);
        return failRun();
    }
    OtherWriter who;
    for (size_t folderIdx = 0; folderIdx < trail.folders.size(); ++folderIdx) {
        if (!pkEntryWritableByOthers(trail.folders[folderIdx], 0, true, &who)) continue;
        tellOpenLinkFolder(folder, trail.folderPaths[folderIdx], who);
        return failRun();
    }
    if (trail.reached && S_ISDIR(trail.file.st_mode) && pkEntryWritableByOthers(trail.file, 0, true, &who)) {
        tellOpenLinkFolder(folder, folder, who);
        return failRun();
    }
    if (walked == kWalkMissing && !trail.folders.empty() &&
        pkFolderTakesNamesFromOthers(trail.folders.back(), 0, &who)) {
        tellOpenLinkFolder(folder, trail.folderPaths.back(), who);
        return failRun();
    }
    return 0;
}

// Whether the preferences file, and the storage options files, can hold value as it is: their
// readers end a line at a line end and drop the blanks and "=" before a value and the blanks
// after it.
bool fitsKeywordFile(const std::string& value) {
    if (value.find_first_of("\n\r") != std::string::npos) return false;
    return value.empty() || (!IsSpace(value.front()) && value.front() != '=' && !IsSpace(value.back()));
}

// Every folder name kyvinstall writes into the user's files goes through here before anything
// is made with it: 0, or the run's stop after 6497 naming it.
int refuseUnwritableName(const std::string& value) {
    if (fitsKeywordFile(value)) return 0;
    nlprintf(kMsgUnwritableName, ShownName(value.c_str()).text);
    return failRun();
}

// value as one word of the shell, taken literally: in single quotes, a single quote written as
// '\''. Every value the profile holds is written through here.
std::string shellQuoted(const std::string& value) {
    std::string quoted = "'";
    for (const char character : value) {
        if (character == '\'') quoted += "'\\''";
        else quoted += character;
    }
    return quoted + "'";
}

// value as one word of the shell: as it is when the shell takes every character of it
// literally (letters, digits, '_', '-', '.'), else shellQuoted.
std::string shellWord(const std::string& value) {
    const bool literal = !value.empty() && std::all_of(value.begin(), value.end(), [](char character) {
        return isalnum(static_cast<unsigned char>(character)) != 0 || character == '_' || character == '-' ||
               character == '.';
    });
    return literal ? value : shellQuoted(value);
}

int linkOrFail(const std::string& name, const std::string& target) {
    return makeLink({name, target}) != 0 ? failRun() : 0;
}

// Replays the response file at path: only a file that no one but root may change, nor any
// folder on its way (walked as given, a link followed only where root alone may place it), read
// through the descriptor that was checked. *missing when nothing is there: then it is recorded.
int replayResponseFile(const char* path, bool* missing) {
    PathTrail trail;
    int fd = -1;
    const int walked = pkWalkPath(path, &fd, &trail);
    *missing = walked == kWalkMissing;
    if (*missing) return 0;
    const char* why = "";
    OtherWriter who;
    if (walked == kWalkLinkRefused) {
        nlprintf(kMsgThroughOthersLink, ShownName(path).text, ShownName(trail.refusedLink.c_str()).text);
    } else if (walked != kWalkOk) {
        nlprintf(kMsgResponseFileFailed, ShownName(path).text);
    } else if (pkTrailWritableByOthers(trail, 0, &why, &who)) {
        nlprintf(kMsgOthersMayChange, ShownName(path).text, pkReasonAndWho(why, who).c_str());
    } else if ((silentInput = fdopen(fd, "r")) == nullptr) {
        nlprintf(kMsgResponseFileFailed, ShownName(path).text);
    } else {
        silentInstall = 1;
        saveInput = 0;
        return 0;
    }
    if (fd >= 0) close(fd);
    return failRun();
}

// Records the run into a new response file at path: a temporary name in the file's folder
// (made new, root's alone), put in place by putRecordingInPlace only when the run succeeds.
int recordResponseFile(const char* path) {
    Recording& recording = gRun.recording;
    recording.path = path;
    PathTrail trail;
    const int opened = recording.folder.openFolderOf(path, FolderWalk::kRootLinks, &recording.name, &trail);
    if (opened == kWalkLinkRefused) {
        nlprintf(kMsgThroughOthersLink, ShownName(path).text, ShownName(trail.refusedLink.c_str()).text);
        return failRun();
    }
    // Nothing may stand at the name yet (a link left there included): the recording only
    // ever takes a free name.
    struct stat there;
    const bool nameIsFree = opened == kWalkOk && !recording.name.empty() &&
                            fstatat(recording.folder.fd(), recording.name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 &&
                            errno == ENOENT;
    const std::string stem = "." + recording.name + kHiddenSuffix + "-";
    const int fd = nameIsFree ? recording.folder.createUnique(stem, O_WRONLY, kRootOnlyMode, &recording.temporary) : -1;
    if (fd < 0) {
        nlprintf(kMsgResponseFileFailed, ShownName(path).text);
        return failRun();
    }
    responseFd = fd;
    silentInstall = 0;
    saveInput = 1;
    inputLineCount = 0;
    return 0;
}

// Opens the response file of argument path for replaying, or creates it for recording. A
// name that begins with "-" is an option mistyped, never a file to make.
int openResponseFile(const char* path) {
    if (path[0] == '-') {
        nlprintf(kMsgResponseNameLikeOption, ShownName(path).text, ShownName(path).text);
        return failRun();
    }
    bool missing = false;
    const int rc = replayResponseFile(path, &missing);
    return rc != 0 || !missing ? rc : recordResponseFile(path);
}

// The end of a recording run that succeeded: the recording, on its disk, takes its own name,
// where nothing may have appeared meanwhile. False after 203 naming the file.
bool putRecordingInPlace() {
    Recording& recording = gRun.recording;
    if (recording.temporary.empty()) return true;
    const bool synced = fsync(responseFd) == 0;
    close(responseFd);
    responseFd = -1;
    if (!synced || recording.folder.rename(recording.temporary.c_str(), recording.name.c_str(), false) != 0) {
        nlprintf(kMsgWriteFailed, ShownName(recording.path.c_str()).text);
        return false;
    }
    recording.temporary.clear();
    (void)recording.folder.sync();
    return true;
}

// The system's storage library must be a link; a target other than the library found is
// only reported.
int checkApiLink(const CInstallFile& apiLib) {
    const std::string linkPath = std::string(kApiLinkDir) + kApiLibName;
    char target[PATH_MAX];
    const ssize_t length = readlink(linkPath.c_str(), target, sizeof target - 1);
    if (length < 0) {
        const int error = errno;
        if (error == ENOENT) nlprintf(kMsgApiLinkMissing, ShownName(linkPath.c_str()).text);
        else nlprintf(kMsgApiNotLink, ShownName(linkPath.c_str()).text, std::strerror(error));
        return failRun();
    }
    std::string text(target, static_cast<size_t>(length));
    if (text.compare(0, 6, "../../") == 0) text = kApiLinkDir + text;
    if (text != apiLib.fullPath) nlprintf(kMsgApiLinkElsewhere, kApiLibName, ShownName(apiLib.fullPath.c_str()).text);
    return 0;
}

// The base folder of the user folder (C unless the administrator names another). A typed
// folder that does not exist pauses the recording until one that exists is typed, or until
// the typed one is accepted once the administrator made it: the recording then resumes with
// that folder and the yes, so the response file holds only the answers of the way that
// worked, and the rest of the run. The folder goes into *chosen.
int askBaseDirectory(const std::string& clientDir, const std::string& profileName, std::string* chosen) {
    std::string& base = *chosen;
    base = clientDir;
    bool paused = false;
    for (;;) {
        nlprintf(kMsgBaseDir, profileName.c_str(), ShownName(base.c_str()).text);
        std::string yes;
        const bool agreed = promptYesNo(&yes);
        if (installStopped() != 0) return installStopped();
        if (agreed) {
            if (isDirectory(base)) {
                if (paused) {
                    saveInput = 1;
                    recordAnswer(base.c_str());
                    recordAnswer(yes.c_str());
                }
                return 0;
            }
            nlprintf(kMsgNoDirectory, ShownName(base.c_str()).text);
            if (silentInstall) return stopReplay();
            continue;
        }
        nlprintf(kMsgAskBaseDir, profileName.c_str(), ShownName(base.c_str()).text);
        std::string typed;
        if (!readLongAnswer(&typed)) return failRun();
        if (typed.empty()) {
            nlprintf(kMsgBaseDirKept, ShownName(base.c_str()).text);
            continue;
        }
        base = typed;
        if (isDirectory(typed)) {
            if (paused) saveInput = 1;
            paused = false;
            recordAnswer(typed.c_str());
        } else if (saveInput) {
            saveInput = 0;
            paused = true;
        }
    }
}

// The ids of the mail server's user an ini file names (its owner, see takeIniOwner).
struct MailUser {
    uid_t uid;
    gid_t gid;
};

// Opens the hidden copy (".<name>.kyvinstall") that stands for name in the user folder until
// the run ends; *finalName receives the name it will take. With offerRename an existing entry,
// or a file this run already wrote under that name, is offered for overwriting (6032): no
// makes it name + "2". An entry there that is not a regular file is refused (200), as before:
// it is never replaced. The hidden copy is made new through the folder's handle, root's alone
// until finishStaged hands it over; what a killed run left there is removed first, anything
// else at that name is refused (200). A file object (its requested name the own name) that is
// not found, after the failure's message, when it cannot be had.
std::unique_ptr<CInstallFile> stageFile(FolderHandle& folder, const std::string& name, bool offerRename,
                                        const MailUser& user, std::string* finalName) {
    const std::string& dir = folder.path();
    std::string chosen = name;
    const auto stagedAs = [&folder](const std::string& ownName) {
        return std::find_if(gRun.staged.begin(), gRun.staged.end(), [&](const StagedFile& file) {
            return file.folder == &folder && file.name == ownName;
        });
    };
    struct stat entry {};
    bool there = fstatat(folder.fd(), chosen.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (offerRename && (there || stagedAs(chosen) != gRun.staged.end())) {
        const RenameAnswer answer = askOverwriteOrRename(&chosen);
        if (answer == RenameAnswer::kStopped) return std::make_unique<CInstallFile>(chosen);
        if (answer == RenameAnswer::kRenamed)
            there = fstatat(folder.fd(), chosen.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    }
    if (there && !S_ISREG(entry.st_mode)) {
        nlprintf(kMsgOpenFailed, ShownName((dir + "/" + chosen).c_str()).text);
        return std::make_unique<CInstallFile>(chosen);
    }
    const std::string hidden = "." + chosen + kHiddenSuffix;
    // A second copy of the same file (a further ini file with the same folder) replaces the
    // first one.
    const auto earlier = stagedAs(chosen);
    if (earlier != gRun.staged.end()) {
        (void)folder.remove(earlier->hidden.c_str());
        gRun.staged.erase(earlier);
    }
    auto file = std::make_unique<CInstallFile>(chosen);
    file->directory = dir;
    file->fullPath = dir + "/" + hidden;
    const int fd = folder.removeLeftover(hidden.c_str(), user.uid) == 0
                       ? folder.create(hidden.c_str(), O_WRONLY, kRootOnlyMode)
                       : -1;
    if (fd < 0) {
        nlprintf(kMsgOpenFailed, ShownName(file->fullPath.c_str()).text);
        return file;
    }
    file->fd = fd;
    file->isOpen = 1;
    file->name = hidden;
    gRun.staged.push_back({&folder, hidden, chosen, dir + "/" + chosen});
    if (finalName != nullptr) *finalName = chosen;
    return file;
}

// A staged file that is written: handed to the user with its mode through the descriptor root
// wrote (so no name changed meanwhile can redirect it), then written to its disk and closed.
// False after 5990 or 203.
bool finishStaged(CInstallFile& file, const FolderHandle& folder, const MailUser& user, mode_t mode) {
    if (stagedFileWrittenHook != nullptr) stagedFileWrittenHook(file.requestedName.c_str());
    if (folder.handOver(file.fd, user.uid, user.gid, mode) != 0) {
        nlprintf(kMsgOwnerFailed, ShownName(file.fullPath.c_str()).text);
        return false;
    }
    if (fsync(file.fd) != 0) {
        nlprintf(kMsgWriteFailed, ShownName(file.fullPath.c_str()).text);
        return false;
    }
    file.closeFile();
    return true;
}

// A stanza file for the administrator to merge: one that cannot be written is reported and
// left as it was, and the run goes on.
void stageStanzaFile(FolderHandle& folder, const char* name, const CSysStanza& stanza, const MailUser& user) {
    std::unique_ptr<CInstallFile> file = stageFile(folder, name, false, user, nullptr);
    if (!file->found()) return;
    if (file->writeText(stanza.text()) == 0 && finishStaged(*file, folder, user, kFileMode)) return;
    file->closeFile();
    const StagedFile& dropped = gRun.staged.back();
    (void)folder.remove(dropped.hidden.c_str());
    gRun.staged.pop_back();
}

// The end of a run that succeeded: every staged file takes its own name, then each folder is
// synced. Last staged first, so that the profile takes its name after the files it names.
// False (after 203 naming the file) when one cannot, or when the name was swapped meanwhile;
// those not yet renamed stay as they were.
bool putStagedInPlace() {
    for (auto file = gRun.staged.rbegin(); file != gRun.staged.rend(); ++file) {
        if (file->folder->rename(file->hidden.c_str(), file->name.c_str(), true) != 0) {
            nlprintf(kMsgWriteFailed, ShownName(file->fullPath.c_str()).text);
            return false;
        }
        file->hidden.clear();
    }
    // The names are in place; a folder that cannot be synced only loses their durability.
    for (const auto& folder : gRun.userDirs) (void)folder->sync();
    return true;
}

// The user folder D (N in the base folder): the base folder walked as given (a link followed
// only where root alone may place it), D made there or opened there, never through a link.
// Only a folder that is root's, the user's or made now is used (another user's: 6487). The
// handle of an earlier ini file of this run with the same folder is used again. Null after
// the failure's message (206, 6486, 6487).
FolderHandle* openUserFolder(const std::string& base, const std::string& N, const MailUser& user) {
    const std::string D = base + "/" + N;
    FolderHandle baseDir;
    PathTrail trail;
    const int walked = baseDir.open(base.c_str(), FolderWalk::kRootLinks, &trail);
    if (walked == kWalkLinkRefused) {
        nlprintf(kMsgThroughOthersLink, ShownName(base.c_str()).text, ShownName(trail.refusedLink.c_str()).text);
        return nullptr;
    }
    auto made = std::make_unique<FolderHandle>();
    if (walked != kWalkOk || (baseDir.makeFolder(N.c_str(), kUserDirMode, made.get()) != 0 &&
                              (errno != EEXIST || made->openIn(baseDir, N.c_str()) != 0))) {
        nlprintf(kMsgDirFailed, ShownName(D.c_str()).text);
        return nullptr;
    }
    for (const auto& earlier : gRun.userDirs)
        if (earlier->id().dev == made->id().dev && earlier->id().ino == made->id().ino) return earlier.get();
    struct stat st;
    if (fstat(made->fd(), &st) != 0) {
        nlprintf(kMsgDirFailed, ShownName(D.c_str()).text);
        return nullptr;
    }
    if (!made->madeByThisRun() && st.st_uid != 0 && st.st_uid != user.uid) {
        nlprintf(kMsgOtherUsersEntry, ShownName(D.c_str()).text);
        return nullptr;
    }
    gRun.userDirs.push_back(std::move(made));
    return gRun.userDirs.back().get();
}

// Gives the user folder itself to the user, through its handle, without a write right for
// group or others: the plug-in, as root, refuses a preferences file in a folder that anyone
// but root and its owner may change, whatever umask the folder was made under. False after
// 6487 (another user's folder) or 5990.
bool handOverUserFolder(const FolderHandle& folder, const MailUser& user) {
    struct stat st;
    const mode_t othersWrite = S_IWGRP | S_IWOTH;
    if (fstat(folder.fd(), &st) == 0 &&
        folder.handOverFolder(user.uid, user.gid, st.st_mode & 07777 & ~othersWrite) == 0)
        return true;
    nlprintf(errno == EPERM ? kMsgOtherUsersEntry : kMsgOwnerFailed, ShownName(folder.path().c_str()).text);
    return false;
}

struct Folders {
    std::string client;   // C
    std::string mailLib;  // L
    std::string mailBin;  // B
};

// Everything made for the user of one ini file.
int prepareUser(const Folders& dirs, const CInstallFile& ini) {
    const std::string& C = dirs.client;
    const std::string& L = dirs.mailLib;
    const std::string& B = dirs.mailBin;
    int rc = linkOrFail(L + "/" + kServiceName, C + "/" + kServiceName);
    if (rc == 0) rc = linkOrFail(B + "/" + kClientName, kStartupTarget);
    if (rc == 0) rc = linkOrFail(B + "/" + kServiceName, kStartupTarget);
    if (rc != 0) return rc;

    const std::string& user = ini.owner;
    const MailUser owner{ini.uid, ini.gid};
    const std::string N = std::string(kClientName) + "_" + user;

    std::string rv5User;
    nlprintf(kMsgRv5Question);
    const bool withRv5 = promptYesNo();
    if (installStopped() != 0) return installStopped();
    if (withRv5) {
        while (rv5User.empty()) {
            nlprintf(kMsgAskRv5User);
            if (!readLongAnswer(&rv5User)) return failRun();
        }
        recordAnswer(rv5User.c_str());
    }

    const std::string profileName = user + ".profile";
    std::string base;
    rc = askBaseDirectory(C, profileName, &base);
    if (rc != 0) return rc;
    const std::string D = base + "/" + N;
    rc = refuseUnwritableName(D);
    if (rc != 0) return rc;
    FolderHandle* userDir = openUserFolder(base, N, owner);
    if (userDir == nullptr) return failRun();

    // Each file is written as a hidden copy, handed over, and takes its own name only when
    // the whole run succeeded (putStagedInPlace).
    gRun.programCopy = stageFile(*userDir, kClientName, false, owner, nullptr);
    if (!gRun.programCopy->found() ||
        gRun.programCopy->writeData(gRun.client->contents.get(), gRun.client->size) != 0 ||
        !finishStaged(*gRun.programCopy, *userDir, owner, kProgramMode))
        return failRun();
    gRun.profile = stageFile(*userDir, profileName, false, owner, nullptr);
    if (!gRun.profile->found()) return failRun();
    std::string prefsName, optionsName;
    gRun.prefs = stageFile(*userDir, kPrefsName, true, owner, &prefsName);
    if (!gRun.prefs->found()) return failRun();
    const bool withStanza = gRun.chosen != nullptr;
    if (withStanza) {
        gRun.options = stageFile(*userDir, kOptionsName, true, owner, &optionsName);
        if (!gRun.options->found()) return failRun();
    }

    const std::string prefsPath = D + "/" + prefsName;
    // The profile is shell: every value in it is quoted, so that it is taken as written and
    // nothing in a name runs when the profile is sourced. The alias's value is itself shell
    // text (the command's name as one word), quoted as the alias's value; PATH keeps the
    // existing $PATH expanded behind the two folders.
    std::string profile = "export QRTI_LOG=" + shellQuoted(D) + "\n";
    if (withStanza) profile += "export QRTI_CONFIG=" + shellQuoted(D + "/" + optionsName) + "\n";
    profile += "export KYVI_DIR=" + shellQuoted(C) + "\n";
    profile += "export KYVI_LOG=" + shellQuoted(D) + "\n";
    profile += "export KYVI_CONFIG=" + shellQuoted(prefsPath) + "\n";
    profile += "alias kyvqrtc=" + shellQuoted(shellWord(N)) + "\n";
    profile += "export PATH=" + shellQuoted(B) + ":" + shellQuoted(ini.directory) + ":\"$PATH\"\n";
    std::string prefs = "VORNLOGDIR=" + D + "\n";
    if (withStanza) prefs += "VORNOPTFILE=" + D + "/" + optionsName + "\n";
    prefs += "KYVI_DIR=" + C + "\n";
    prefs += "LOGFILE=" + D + "/kyvqrt.log\n";
    prefs += "TELVAINIPATH=" + ini.directory + "\n";
    prefs += "KYVINSTALLPATH=" + B + "\n";
    if (!rv5User.empty()) prefs += "RV5USER=" + rv5User + "\n";
    if (gRun.profile->writeText(profile) != 0 || gRun.prefs->writeText(prefs) != 0 ||
        !finishStaged(*gRun.profile, *userDir, owner, kFileMode) ||
        !finishStaged(*gRun.prefs, *userDir, owner, kPrefsMode))
        return failRun();

    std::string hint;
    if (withStanza) {
        const std::string userServer = gRun.chosen->serverName() + "_" + user;
        gRun.additions = std::make_unique<CSysStanza>(*gRun.chosen);
        gRun.additions->replaceServerName("SERVERNAME " + userServer);
        gRun.additions->setKeywordLine(kKeyPasswordAccess, "PASSWORDACCESS   GENERATE");
        gRun.additions->setKeywordLine(kKeyPasswordDir, "PASSWORDDIR " + D);
        gRun.additions->setKeywordLine(kKeyNodeName, "NODENAME " + user);
        gRun.additions->removeKeywordLine(kKeyKyvNode);
        gRun.additions->removeKeywordLine(kKeyManagedServices);
        gRun.changed->appendLine("KYVNODE " + prefsPath);
        if (gRun.options->writeText("SERVERNAME " + userServer) != 0 ||
            !finishStaged(*gRun.options, *userDir, owner, kFileMode))
            return failRun();
        stageStanzaFile(*userDir, "qrt.sys.changed_entries", *gRun.changed, owner);
        stageStanzaFile(*userDir, "qrt.sys.additions", *gRun.additions, owner);
        hint = "kyvqrtc query vorn -configfile=" + prefsPath + "  -vornpwd=";
    }

    // The user gets its folder and what this run made in it (handed over above), nothing else
    // that stands there.
    if (!handOverUserFolder(*userDir, owner)) return failRun();
    rc = linkOrFail(L + "/" + N, D + "/" + kClientName);
    if (rc == 0) rc = linkOrFail(B + "/" + N, kStartupTarget);
    if (rc != 0) return rc;
    if (withStanza) nlprintf(kMsgMergeHint, ShownName(gRun.sysOpt->fullPath.c_str()).text, user.c_str(), hint.c_str());
    return 0;
}

// The owner of the ini file, the mail server's user that the plug-in starts the service as: taken
// from the file the plug-in reads (the ini file's folder and "telva.ini") under the identity
// rule (pkIdentityOf), and never root, so that no installation is prepared that the plug-in
// refuses. 0 with the ini's ids and owner set, or the run's stop after the message naming
// the cause (6490 to 6493; 200 when the file cannot be reached, 5997 for an unknown owner).
int takeIniOwner(CInstallFile* ini) {
    const std::string path = ini->directory + "/" + kIniName;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string what;
    const int identity = pkIdentityOf(path.c_str(), &uid, &gid, &what);
    if (identity == kIdentityLink)
        nlprintf(kMsgIniThroughLink, ShownName(path.c_str()).text, ShownName(what.c_str()).text);
    else if (identity == kIdentityFolder)
        nlprintf(kMsgIniFolderOpen, ShownName(path.c_str()).text, ShownName(what.c_str()).text);
    else if (identity == kIdentityNames) nlprintf(kMsgIniNames, ShownName(path.c_str()).text);
    else if (identity != kIdentityOk) nlprintf(kMsgOpenFailed, ShownName(path.c_str()).text);
    else if (uid == 0 || gid == 0)
        nlprintf(kMsgIniOwnerIsRoot, ShownName(path.c_str()).text, static_cast<int>(uid), static_cast<int>(gid));
    if (identity != kIdentityOk || uid == 0 || gid == 0) return failRun();
    const struct passwd* user = getpwuid(uid);
    if (user == nullptr) {
        nlprintf(kMsgUnknownOwner, ShownName(path.c_str()).text);
        return failRun();
    }
    ini->uid = uid;
    ini->gid = gid;
    ini->owner = user->pw_name;
    return 0;
}

// An ini file found: its owner taken (takeIniOwner), and its folder, which the user's files
// name, one they can hold. 0, or the run's stop.
int takeIni(CInstallFile* ini) {
    const int rc = takeIniOwner(ini);
    return rc != 0 ? rc : refuseUnwritableName(ini->directory);
}

// The next ini file the administrator names (5993, then 5994 after one that is not found);
// none (*next null) at an empty answer or the end of the input.
int askNextIni(std::unique_ptr<CInstallFile>* next) {
    nlprintf(kMsgAskNextIni);
    for (;;) {
        std::string answer;
        if (!readLongAnswer(&answer, true) || answer.empty()) return 0;
        auto typed = std::make_unique<CInstallFile>(kIniName);
        typed->search(answer.c_str());
        if (typed->found()) {
            recordAnswer(answer.c_str());
            *next = std::move(typed);
            return 0;
        }
        if (silentInstall) return stopReplay();
        nlprintf(kMsgNextIniNotFound);
    }
}

// The run after the message system's start: 0 after message 5995, else the code it stopped with.
int runInstall(int argc, char** argv) {
    printBanner();
    if (getuid() != 0) {
        nlprintf(kMsgNotRoot);
        return stopInstall(kInstallExitFailed, false);
    }
    releaseHook = releaseRun;
    int rc = argc > 1 ? openResponseFile(argv[1]) : 0;

    if (rc == 0) rc = locateDescribed(kClientName, kDefaultClientDir, kMsgClientDescription, &gRun.client);
    if (rc == 0) rc = locateOrFail(kMailLibName, kDefaultMailLibDir, "Kyvora", &gRun.mailLib);
    if (rc == 0) rc = locateDescribed(kIniName, nullptr, kMsgIniDescription, &gRun.ini);
    if (rc == 0) rc = takeIni(gRun.ini.get());
    if (rc == 0) rc = locateDescribed(kApiLibName, kDefaultApiLibDir, kMsgApiDescription, &gRun.apiLib);
    if (rc == 0) rc = checkApiLink(*gRun.apiLib);
    if (rc != 0) return rc;

    Folders dirs;
    // C is where the administrator confirmed the client, not where a chain of links ends.
    const std::vector<CInstallLink>& chain = gRun.client->links;
    dirs.client = chain.empty() ? gRun.client->directory : chain.front().name.substr(0, chain.front().name.rfind('/'));
    rc = checkClientFolder(dirs.client);
    if (rc != 0) return rc;
    dirs.mailLib = gRun.mailLib->directory;
    dirs.mailBin = upLevels(dirs.mailLib, 3) + "/bin";
    for (const std::string* folder : {&dirs.mailLib, &dirs.mailBin})
        if ((rc = checkLinkFolder(*folder)) != 0) return rc;
    for (const std::string* name : {&dirs.client, &dirs.mailBin})
        if ((rc = refuseUnwritableName(*name)) != 0) return rc;

    nlprintf(kMsgPreparing, gRun.ini->owner.c_str());
    // The client folder and its programs stay root's and as they were installed (neither owner
    // nor mode changes): each user gets only its own folder and its own copy of the client.
    if (gRun.client->openRead() != 0 || gRun.client->readAll() != 0) return failRun();
    gRun.client->closeFile();

    nlprintf(kMsgUseStanza);
    const bool useStanza = promptYesNo();
    if (installStopped() != 0) return installStopped();
    if (useStanza) {
        rc = locateDescribed(kSysOptName, kDefaultSysOptDir, kMsgSysOptDescription, &gRun.sysOpt);
        if (rc != 0) return rc;
        gRun.sysLines = std::make_unique<CSysOptLines>();
        if (!readSysOptLines(gRun.sysOpt->fullPath, gRun.sysLines.get())) return failRun();
        auto chosen = std::make_unique<CSysStanza>();
        const bool picked = chooseStanza(*gRun.sysLines, chosen.get());
        if (installStopped() != 0) return installStopped();
        if (picked) {
            gRun.chosen = std::move(chosen);
            gRun.changed = std::make_unique<CSysStanza>(*gRun.chosen);
        }
    }
    rc = linkOrFail(dirs.mailLib + "/" + kClientName, dirs.client + "/" + kClientName);
    if (rc != 0) return rc;

    std::unique_ptr<CInstallFile> ini = std::move(gRun.ini);
    while (ini != nullptr) {
        rc = prepareUser(dirs, *ini);
        if (rc != 0) return rc;
        gRun.ini = std::move(ini);
        rc = askNextIni(&ini);
        if (rc == 0 && ini != nullptr) rc = takeIni(ini.get());
        if (rc != 0) return rc;
    }
    if (!putStagedInPlace() || !putRecordingInPlace()) return failRun();
    gRun.release();
    nlprintf(kMsgComplete);
    return kInstallExitOk;
}

// The message system's warnings are held while it starts (gStartWarnings set): a catalog
// that cannot be opened is then told in one line of kyvinstall's own.
std::string* gStartWarnings = nullptr;

void showWarning(char* text) {
    if (gStartWarnings != nullptr) *gStartWarnings += text;
    else std::fputs(text, stdout);
}

// Without its catalog kyvinstall can say nothing else: the file it looked for, and where to
// run it from. Told with a fixed text.
void tellCatalogMissing(const char* workDir, int rc) {
    const std::string self = ownProgram();
    const size_t slash = self.rfind('/');
    const std::string ownDir = slash == std::string::npos ? "" : " (" + self.substr(0, slash == 0 ? 1 : slash) + ")";
    const std::string catalog = inFolder(workDir, std::string("en_US/") + kCatalogFileName);
    std::printf(
        "kyvinstall cannot open its message catalog %s (rc = %d). Run it from its own folder%s, "
        "where en_US/%s belongs.\n",
        ShownName(catalog.c_str()).text, rc, ShownName(ownDir.c_str()).text, kCatalogFileName);
}

}  // namespace

void (*stagedFileWrittenHook)(const char* name) = nullptr;

int installMain(int argc, char** argv) {
    nlsOutputFn outputs[NLS_SEVERITIES] = {};
    outputs[NLS_SEV_WARNING] = showWarning;
    if (newNlsGlobalObject(outputs, 0) == nullptr) {
        std::printf("\n newNlsGlobalObject() failed.");
        return kInstallExitFailed;
    }
    setNlsGlobalObjectMsgPrefix("ZLD");
    char workDir[PATH_MAX] = ".";
    if (getcwd(workDir, sizeof workDir) == nullptr) workDir[0] = '\0';
    if (getuid() == 0 && !ownFilesAreRoots(workDir)) return kInstallExitFailed;
    nlsReturnInfo_t nlsInfo{};
    std::string startWarnings;
    gStartWarnings = &startWarnings;
    const int nlsRc = nlinit(kCatalogFileName, 10, workDir, ctCLUtlAppl, 0, 0, 0, &nlsInfo, kCatalogFileName);
    gStartWarnings = nullptr;
    if (nlsRc != 0) {
        tellCatalogMissing(workDir, nlsRc);
        return kInstallExitFailed;
    }
    std::fputs(startWarnings.c_str(), stdout);
    // The help asks for nothing and touches nothing: any user may have it.
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        nlprintf(kMsgUsage);
        return kInstallExitOk;
    }
    return finishInstall(runInstall(argc, argv));
}
