// Set-up utility kyvinstall: the main flow, from the catalog's start to the user folders and
// links of every mail-server ini file.
#include "setup/kyvinstall.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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
#include "common/unx/pathwalk.h"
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
constexpr mode_t kResponseFileMode = 0774;
// The end of the hidden name a file of the user folder is written under.
constexpr const char* kHiddenSuffix = ".kyvinstall";

// A file of a user folder written under a hidden name, to be renamed to its own name when the
// whole run has succeeded.
struct StagedFile {
    int dirFd;         // the user folder (a descriptor of its own)
    dev_t dev;         // the folder's identity
    ino_t ino;
    std::string hidden;    // the hidden copy's name; empty once it took its own name
    std::string name;      // the file's own name
    std::string fullPath;  // the folder, "/" and the own name
};

// Every object of the run (the file array): released together at the end, whichever way the
// run ends. Hidden copies that were not put in place are removed: a run that does not succeed
// leaves the user's files as they were.
struct InstallRun {
    std::unique_ptr<CInstallFile> response, client, mailLib, ini, apiLib, sysOpt;
    std::unique_ptr<CInstallFile> programCopy, profile, prefs, options;
    std::unique_ptr<CSysOptLines> sysLines;
    std::unique_ptr<CSysStanza> chosen, changed, additions;
    int userDirFd = -1;
    std::vector<StagedFile> staged;

    void release() {
        for (auto* file :
             {&response, &client, &mailLib, &ini, &apiLib, &sysOpt, &programCopy, &profile, &prefs, &options})
            file->reset();
        sysLines.reset();
        chosen.reset();
        changed.reset();
        additions.reset();
        if (userDirFd >= 0) close(userDirFd);
        userDirFd = -1;
        for (const StagedFile& file : staged) {
            if (!file.hidden.empty()) (void)unlinkat(file.dirFd, file.hidden.c_str(), 0);
            close(file.dirFd);
        }
        staged.clear();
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
// followed only in a folder that root alone may change). *why tells what; false for a path
// that does not exist when missingIsFine.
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
    if (!pkTrailWritableByOthers(trail, 0, &reason)) return false;
    *why = reason;
    return true;
}

// The running program's path; empty when it cannot be read.
std::string ownProgram() {
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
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
            const std::string catalog = workDir + "/" + entry->d_name + "/" + kCatalogFileName;
            struct stat st;
            if (lstat(catalog.c_str(), &st) == 0) paths.push_back(catalog);
        }
        closedir(folder);
    }
    for (const std::string& path : paths) {
        std::string why, link;
        if (!othersMayChange(path, true, &why, &link)) continue;
        std::printf("kyvinstall does not run: %s may be changed by a user other than root (%s%s%s).\n",
                    path.c_str(), why.c_str(), link.empty() ? "" : ": ", link.c_str());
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
        if (!link.empty()) nlprintf(kMsgThroughOthersLink, path.c_str(), link.c_str());
        else nlprintf(kMsgOthersMayChange, path.c_str(), why.c_str());
        return failRun();
    }
    return 0;
}

int linkOrFail(const std::string& name, const std::string& target) {
    return makeLink({name, target}) != 0 ? failRun() : 0;
}

// Opens the response file of argument path for replaying, or creates it for recording. A
// name that begins with "-" is an option mistyped, never a file to make.
int openResponseFile(const char* path) {
    if (path[0] == '-') {
        nlprintf(kMsgResponseNameLikeOption, path, path);
        return failRun();
    }
    if (access(path, R_OK) == 0) {
        silentInstall = 1;
        saveInput = 0;
        silentInput = std::fopen(path, "re");
        if (silentInput == nullptr) {
            nlprintf(kMsgResponseFileFailed, path);
            return failRun();
        }
        return 0;
    }
    gRun.response = createFile(path, nullptr, kCreateFlags, kResponseFileMode, 1);
    if (!gRun.response->found()) {
        nlprintf(kMsgResponseFileFailed, path);
        return failRun();
    }
    responseFd = gRun.response->fd;
    silentInstall = 0;
    saveInput = 1;
    inputLineCount = 0;
    return 0;
}

// The system's storage library must be a link; a target other than the library found is
// only reported.
int checkApiLink(const CInstallFile& apiLib) {
    const std::string linkPath = std::string(kApiLinkDir) + kApiLibName;
    char target[PATH_MAX];
    const ssize_t length = readlink(linkPath.c_str(), target, sizeof target - 1);
    if (length < 0) {
        const int error = errno;
        if (error == ENOENT) nlprintf(kMsgApiLinkMissing, linkPath.c_str());
        else nlprintf(kMsgApiNotLink, linkPath.c_str(), std::strerror(error));
        return failRun();
    }
    std::string text(target, static_cast<size_t>(length));
    if (text.compare(0, 6, "../../") == 0) text = kApiLinkDir + text;
    if (text != apiLib.fullPath) nlprintf(kMsgApiLinkElsewhere, kApiLibName, apiLib.fullPath.c_str());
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
        nlprintf(kMsgBaseDir, profileName.c_str(), base.c_str());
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
            nlprintf(kMsgNoDirectory, base.c_str());
            if (silentInstall) return stopReplay();
            continue;
        }
        nlprintf(kMsgAskBaseDir, profileName.c_str(), base.c_str());
        std::string typed;
        if (!readLongAnswer(&typed)) return failRun();
        if (typed.empty()) {
            nlprintf(kMsgBaseDirKept, base.c_str());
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

// Opens the hidden copy (".<name>.kyvinstall") that stands for name in the user folder dirFd
// (dir) until the run ends; *finalName receives the name it will take. With offerRename an
// existing entry, or a file this run already wrote under that name, is offered for
// overwriting (6032): no makes it name + "2". An entry there that is not a regular file is
// refused (200), as before: it is never replaced. The hidden copy is made new (one a killed
// run left is removed first) and never through a link. A file object that is not found, after
// the failure's message, when it cannot be had.
std::unique_ptr<CInstallFile> stageFile(int dirFd, const std::string& dir, const std::string& name, mode_t mode,
                                        bool offerRename, std::string* finalName) {
    struct stat folder {};
    (void)fstat(dirFd, &folder);
    std::string chosen = name;
    const auto stagedAs = [&folder](const std::string& ownName) {
        return std::find_if(gRun.staged.begin(), gRun.staged.end(), [&](const StagedFile& file) {
            return file.dev == folder.st_dev && file.ino == folder.st_ino && file.name == ownName;
        });
    };
    struct stat entry {};
    bool there = fstatat(dirFd, chosen.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    if (offerRename && (there || stagedAs(chosen) != gRun.staged.end())) {
        const RenameAnswer answer = askOverwriteOrRename(&chosen);
        if (answer == RenameAnswer::kStopped) return std::make_unique<CInstallFile>(chosen);
        if (answer == RenameAnswer::kRenamed) there = fstatat(dirFd, chosen.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0;
    }
    const std::string fullPath = dir + "/" + chosen;
    if (there && !S_ISREG(entry.st_mode)) {
        nlprintf(kMsgOpenFailed, fullPath.c_str());
        return std::make_unique<CInstallFile>(chosen);
    }
    // A second copy of the same file (a further ini file with the same folder) replaces the
    // first one.
    const auto earlier = stagedAs(chosen);
    if (earlier != gRun.staged.end()) {
        close(earlier->dirFd);
        gRun.staged.erase(earlier);
    }
    const std::string hidden = "." + chosen + kHiddenSuffix;
    (void)unlinkat(dirFd, hidden.c_str(), 0);
    std::unique_ptr<CInstallFile> file =
        createFile(hidden.c_str(), dir.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode, 1, dirFd);
    if (!file->found()) return file;
    const int ownDirFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    if (ownDirFd < 0) {
        nlprintf(kMsgOpenFailed, fullPath.c_str());
        (void)unlinkat(dirFd, hidden.c_str(), 0);
        return std::make_unique<CInstallFile>(chosen);
    }
    gRun.staged.push_back({ownDirFd, folder.st_dev, folder.st_ino, hidden, chosen, fullPath});
    if (finalName != nullptr) *finalName = chosen;
    return file;
}

// Writes a staged file's data to its disk and closes it. False after 203.
bool syncStaged(CInstallFile& file) {
    if (fsync(file.fd) != 0) {
        nlprintf(kMsgWriteFailed, file.fullPath.c_str());
        return false;
    }
    file.closeFile();
    return true;
}

// A stanza file for the administrator to merge: one that cannot be written is reported and
// left as it was, and the run goes on.
void stageStanzaFile(int dirFd, const std::string& dir, const char* name, const CSysStanza& stanza) {
    std::unique_ptr<CInstallFile> file = stageFile(dirFd, dir, name, kFileMode, false, nullptr);
    if (!file->found()) return;
    if (file->writeText(stanza.text()) == 0 && syncStaged(*file)) return;
    file->closeFile();
    const StagedFile& dropped = gRun.staged.back();
    (void)unlinkat(dropped.dirFd, dropped.hidden.c_str(), 0);
    close(dropped.dirFd);
    gRun.staged.pop_back();
}

// The end of a run that succeeded: every staged file takes its own name, then each folder is
// synced. Last staged first, so that the profile takes its name after the files it names.
// False (after 203 naming the file) when one cannot; those not yet renamed stay as they were.
bool putStagedInPlace() {
    for (auto file = gRun.staged.rbegin(); file != gRun.staged.rend(); ++file) {
        if (renameat(file->dirFd, file->hidden.c_str(), file->dirFd, file->name.c_str()) != 0) {
            nlprintf(kMsgWriteFailed, file->fullPath.c_str());
            return false;
        }
        file->hidden.clear();
    }
    // The names are in place; a folder that cannot be synced only loses their durability.
    for (const StagedFile& file : gRun.staged) (void)fsync(file.dirFd);
    return true;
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
    if (mkdir(D.c_str(), kUserDirMode) != 0 && errno != EEXIST) {
        nlprintf(kMsgDirFailed, D.c_str());
        return failRun();
    }
    // The folder may belong to the user from an earlier run: it must be a real folder, and
    // everything in it is reached through this descriptor.
    if (gRun.userDirFd >= 0) close(gRun.userDirFd);
    gRun.userDirFd = openRealDirectory(D);
    if (gRun.userDirFd < 0) {
        nlprintf(kMsgDirFailed, D.c_str());
        return failRun();
    }
    const int dirFd = gRun.userDirFd;

    // Each file is written as a hidden copy that takes its own name only when the whole run
    // succeeded (putStagedInPlace).
    gRun.programCopy = stageFile(dirFd, D, kClientName, kProgramMode, false, nullptr);
    if (!gRun.programCopy->found() ||
        gRun.programCopy->writeData(gRun.client->contents.get(), gRun.client->size) != 0 ||
        !syncStaged(*gRun.programCopy))
        return failRun();
    gRun.profile = stageFile(dirFd, D, profileName, kFileMode, false, nullptr);
    if (!gRun.profile->found()) return failRun();
    std::string prefsName, optionsName;
    gRun.prefs = stageFile(dirFd, D, kPrefsName, kPrefsMode, true, &prefsName);
    if (!gRun.prefs->found()) return failRun();
    const bool withStanza = gRun.chosen != nullptr;
    if (withStanza) {
        gRun.options = stageFile(dirFd, D, kOptionsName, kFileMode, true, &optionsName);
        if (!gRun.options->found()) return failRun();
    }

    const std::string prefsPath = D + "/" + prefsName;
    std::string profile = "export QRTI_LOG=" + D + "\n";
    if (withStanza) profile += "export QRTI_CONFIG=" + D + "/" + optionsName + "\n";
    profile += "export KYVI_DIR=" + C + "\n";
    profile += "export KYVI_LOG=" + D + "\n";
    profile += "export KYVI_CONFIG=" + prefsPath + "\n";
    profile += "alias kyvqrtc=" + N + "\n";
    profile += "export PATH=" + B + ":" + ini.directory + ":$PATH\n";
    std::string prefs = "VORNLOGDIR=" + D + "\n";
    if (withStanza) prefs += "VORNOPTFILE=" + D + "/" + optionsName + "\n";
    prefs += "KYVI_DIR=" + C + "\n";
    prefs += "LOGFILE=" + D + "/kyvqrt.log\n";
    prefs += "TELVAINIPATH=" + ini.directory + "\n";
    prefs += "KYVINSTALLPATH=" + B + "\n";
    if (!rv5User.empty()) prefs += "RV5USER=" + rv5User + "\n";
    if (gRun.profile->writeText(profile) != 0 || gRun.prefs->writeText(prefs) != 0 || !syncStaged(*gRun.profile) ||
        !syncStaged(*gRun.prefs))
        return failRun();
    if (gRun.profile->setMode(kFileMode) != 0 || gRun.prefs->setMode(kPrefsMode) != 0) return failRun();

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
        if (gRun.options->writeText("SERVERNAME " + userServer) != 0 || !syncStaged(*gRun.options)) return failRun();
        stageStanzaFile(dirFd, D, "qrt.sys.changed_entries", *gRun.changed);
        stageStanzaFile(dirFd, D, "qrt.sys.additions", *gRun.additions);
        hint = "kyvqrtc query vorn -configfile=" + prefsPath + "  -vornpwd=";
    }

    if (gRun.programCopy->chownEntries(ini.uid, ini.gid) != 0 || gRun.programCopy->setMode(kProgramMode) != 0)
        return failRun();
    rc = linkOrFail(L + "/" + N, D + "/" + kClientName);
    if (rc == 0) rc = linkOrFail(B + "/" + N, kStartupTarget);
    if (rc != 0) return rc;
    if (withStanza) nlprintf(kMsgMergeHint, gRun.sysOpt->fullPath.c_str(), user.c_str(), hint.c_str());
    return 0;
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
        if (rc != 0) return rc;
    }
    if (!putStagedInPlace()) return failRun();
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
    std::printf(
        "kyvinstall cannot open its message catalog %s/en_US/%s (rc = %d). Run it from its own folder%s, "
        "where en_US/%s belongs.\n",
        workDir, kCatalogFileName, rc, ownDir.c_str(), kCatalogFileName);
}

}  // namespace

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
