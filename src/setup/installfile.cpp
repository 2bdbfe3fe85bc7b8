// Set-up utility: search, creation, reading and writing of the files kyvinstall works on, and
// the links it places.
#include "setup/installfile.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <new>

#include "common/nls/nlsout.h"
#include "common/unx/pathwalk.h"
#include "common/ut/shownname.h"
#include "setup/answers.h"
#include "setup/setupmsg.h"

namespace {

// Finds, opens, reads, writes and creates the files of the set-up and places its symbolic links.
// search splits a colon-separated folder list and lstats each candidate. A regular file is
// recorded by record, which fills name, owner, mode, ids and size, and found() depends on name. A
// link is resolved by followChain, which stores each hop in links and records the regular file at
// the chain's end. Opens go through pkOpenRegularAt with O_NOFOLLOW, relative to dirFd or by full
// path. locateFile combines searches with yes/no questions; createFile and makeLink ask before
// replacing an existing entry.
std::string workingDirectory() {
    char buffer[PATH_MAX];
    // If getcwd fails, "." stands for the working folder.
    return getcwd(buffer, sizeof buffer) != nullptr ? buffer : ".";
}

// The text a link holds; false when it cannot be read.
bool readLinkText(const std::string& path, std::string* target) {
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = readlink(path.c_str(), &buffer[0], buffer.size());
    // A result that fills the whole buffer may be cut short, so it is treated as unreadable.
    if (length < 0 || static_cast<size_t>(length) >= buffer.size()) return false;
    target->assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

}  // namespace

CInstallFile::CInstallFile(const std::string& requested) : requestedName(requested) {}

CInstallFile::~CInstallFile() { closeFile(); }

void CInstallFile::closeFile() {
    // fd is reset to -1, so a second call, including the one in the destructor, closes nothing.
    if (isOpen) close(fd);
    fd = -1;
    isOpen = 0;
}

bool CInstallFile::record(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    const struct passwd* user = getpwuid(st.st_uid);
    // Without a user entry for the owner, name stays empty and the file is not found.
    if (user == nullptr) {
        nlprintf(kMsgUnknownOwner, ShownName(path.c_str()).text);
        return false;
    }
    const size_t slash = path.rfind('/');
    // "/usr/bin/kyv" gives directory "/usr/bin" and name "kyv"; a path without a slash gives "."
    // and the path itself.
    directory = slash == std::string::npos ? "." : path.substr(0, slash);
    name = slash == std::string::npos ? path : path.substr(slash + 1);
    fullPath = directory + "/" + name;
    owner = user->pw_name;
    mode = st.st_mode;
    uid = st.st_uid;
    gid = st.st_gid;
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

void CInstallFile::followChain(const std::string& start) {
    std::string current = start;
    for (int linkCount = 1;; ++linkCount) {
        std::string target;
        if (!readLinkText(current, &target)) {
            nlprintf(kMsgLinkUnreadable, ShownName(current.c_str()).text);
            return;
        }
        if (target.empty()) {
            nlprintf(kMsgLinkEmpty, ShownName(current.c_str()).text);
            return;
        }
        // Each hop is stored before its target is checked, so links also holds the hops of a chain
        // that fails.
        links.push_back({current, target});
        if (target[0] == '/') {
            current = target;
        } else {
            const size_t slash = current.rfind('/');
            // A relative target resolves against the link's folder: "/opt/a/bin/x" holding
            // "../lib/x" becomes "/opt/a/bin/../lib/x".
            current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + target;
        }
        struct stat st;
        if (lstat(current.c_str(), &st) != 0) {
            nlprintf(kMsgChainFailed, ShownName(start.c_str()).text);
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            // linkCount starts at 1, so the search gives up when the 20th link still points at a
            // link.
            if (linkCount >= kMaxLinkChain) {
                nlprintf(kMsgChainFailed, ShownName(start.c_str()).text);
                return;
            }
            continue;
        }
        if (S_ISREG(st.st_mode)) {
            (void)record(current);
        } else {
            nlprintf(kMsgOtherKind, ShownName(current.c_str()).text);
        }
        return;
    }
}

void CInstallFile::search(const char* dirList) {
    const char* pathList = dirList;
    // With a null list and no PATH the list is empty and nothing is found.
    if (pathList == nullptr) pathList = getenv("PATH");
    const std::string list = pathList != nullptr ? pathList : "";
    size_t from = 0;
    // The list "a::b:" yields "a", "", "b" and "", and the empty parts are skipped; the loop ends
    // when from passes the list's size.
    while (from <= list.size()) {
        size_t colon = list.find(':', from);
        if (colon == std::string::npos) colon = list.size();
        std::string dir = list.substr(from, colon - from);
        from = colon + 1;
        if (dir.empty()) continue;
        // Only an exact "." is replaced; "./bin" stays relative.
        if (dir == ".") dir = workingDirectory();
        const std::string path = dir + "/" + requestedName;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        if (S_ISREG(st.st_mode)) {
            (void)record(path);
            // The first regular file ends the search even when record fails, so later folders are
            // not tried.
            return;
        }
        if (S_ISLNK(st.st_mode)) {
            followChain(path);
            return;
        }
        // Folders and other kinds of entries are reported and the search goes on.
        nlprintf(S_ISDIR(st.st_mode) ? kMsgIsDirectory : kMsgOtherKind, ShownName(path.c_str()).text);
    }
}

int CInstallFile::openRead() {
    fd = pkOpenRegularAt(dirFd, atPath(), O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) {
        nlprintf(kMsgOpenFailed, ShownName(fullPath.c_str()).text);
        return -1;
    }
    isOpen = 1;
    return 0;
}

int CInstallFile::readAll() {
    struct stat st;
    if (!isOpen || fstat(fd, &st) != 0) {
        nlprintf(kMsgOpenFailed, ShownName(fullPath.c_str()).text);
        return -1;
    }
    const size_t length = static_cast<size_t>(st.st_size);
    // The size comes from fstat; if the file shrinks, read returns 0 before that many bytes and
    // the read fails.
    contents.reset(new (std::nothrow) char[length + 1]);
    if (contents == nullptr) {
        nlprintf(kMsgNoMemory);
        return -1;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(fd, contents.get() + done, length - done);
        if (got <= 0) {
            nlprintf(kMsgOpenFailed, ShownName(fullPath.c_str()).text);
            return -1;
        }
        done += static_cast<size_t>(got);
    }
    // size becomes the number of bytes actually read.
    size = length;
    return 0;
}

int CInstallFile::writeData(const void* data, size_t count) {
    const char* bytes = static_cast<const char*>(data);
    size_t done = 0;
    while (done < count) {
        // A file that is not open counts as a failed write.
        const ssize_t wrote = isOpen ? write(fd, bytes + done, count - done) : -1;
        if (wrote <= 0) {
            nlprintf(kMsgWriteFailed, ShownName(fullPath.c_str()).text);
            return -1;
        }
        done += static_cast<size_t>(wrote);
    }
    return 0;
}

int CInstallFile::truncateTo(off_t length) {
    if (!isOpen || ftruncate(fd, length) != 0) {
        nlprintf(kMsgWriteFailed, ShownName(fullPath.c_str()).text);
        return -1;
    }
    return 0;
}

std::unique_ptr<CInstallFile> locateFile(const char* file, const char* defaultDir, const char* description, int ask,
                                         int accept) {
    auto onPath = std::make_unique<CInstallFile>(file);
    onPath->search(nullptr);
    bool refused = false;
    // A link chain may end under another name, so only a file found under the requested name is
    // offered.
    if (onPath->found() && onPath->name == file) {
        if (accept) return onPath;
        nlprintf(kMsgFoundOffer, description, file, ShownName(onPath->directory.c_str()).text);
        if (promptYesNo()) return onPath;
        // A stop during the question returns a file that is not found.
        if (installStopped()) return std::make_unique<CInstallFile>(file);
        refused = true;
    }
    // The default folder is skipped when PATH already found the file there.
    if (defaultDir != nullptr && !(onPath->found() && onPath->directory == defaultDir)) {
        auto inDefault = std::make_unique<CInstallFile>(file);
        inDefault->search(defaultDir);
        if (inDefault->found()) {
            if (accept) return inDefault;
            nlprintf(kMsgFoundOffer, description, file, ShownName(defaultDir).text);
            if (promptYesNo()) return inDefault;
            if (installStopped()) return std::make_unique<CInstallFile>(file);
            refused = true;
        }
        // Without ask, a file found in the default folder is preferred to PATH's result, even when
        // it was refused.
        if (!ask) return inDefault->found() ? std::move(inDefault) : std::move(onPath);
    }
    if (!ask) return onPath;
    for (;;) {
        if (defaultDir != nullptr || refused)
            nlprintf(kMsgAskDirDefault, description, file, ShownName(defaultDir).text);
        else nlprintf(kMsgAskDir, description, file);
        std::string answer;
        // End of input or a stopped run gives a file that is not found.
        if (!readLongAnswer(&answer)) return std::make_unique<CInstallFile>(file);
        if (answer.empty()) {
            nlprintf(kMsgNoDirGiven, description, file);
            return std::make_unique<CInstallFile>(file);
        }
        const std::string asTyped = answer;
        // "/opt/kyv/" is searched as "/opt/kyv"; asTyped keeps the answer as typed for the
        // messages.
        if (answer.back() == '/') answer.pop_back();
        auto typed = std::make_unique<CInstallFile>(file);
        // Because search splits at colons, one answer can name several folders.
        typed->search(answer.c_str());
        if (typed->found()) {
            // Only an answer that found the file is recorded, so a replayed response file holds
            // answers that worked.
            recordAnswer(answer.c_str());
            return typed;
        }
        // Why the answer is not taken: a directory that is not there, or one without the file.
        struct stat st;
        // An answer with a colon is a list, so it is not examined as one folder.
        if (asTyped.find(':') == std::string::npos && (stat(asTyped.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
            nlprintf(kMsgNoDirectory, ShownName(asTyped.c_str()).text);
        else nlprintf(kMsgNoneInTyped, ShownName(asTyped.c_str()).text, file);
        // A replayed answer cannot be typed again, so the not-found file is returned.
        if (silentInstall) {
            nlprintf(kMsgResponseEnded, inputLineCount);
            return typed;
        }
    }
}

RenameAnswer askOverwriteOrRename(std::string* name) {
    // "kyv.cfg" is offered as "kyv.cfg2".
    const std::string renamed = *name + "2";
    nlprintf(kMsgRenameOffer, ShownName(name->c_str()).text, ShownName(renamed.c_str()).text);
    const bool overwrite = promptYesNo();
    // promptYesNo also returns false on a stop, so the stop is checked before no is taken as a
    // rename.
    if (installStopped() != 0) return RenameAnswer::kStopped;
    if (overwrite) return RenameAnswer::kOverwrite;
    *name = renamed;
    return RenameAnswer::kRenamed;
}

std::unique_ptr<CInstallFile> createFile(const char* name, const char* directory, int flags, mode_t mode, int noRename,
                                         int dirFd) {
    auto file = std::make_unique<CInstallFile>(name);
    std::string finalName = name;
    std::string dir;
    // "/etc/kyv.conf" gives dir "/etc" and finalName "kyv.conf"; directory and the given dirFd are
    // ignored.
    if (name[0] == '/') {
        const size_t slash = finalName.rfind('/');
        dir = finalName.substr(0, slash);
        finalName = finalName.substr(slash + 1);
        dirFd = AT_FDCWD;
    } else {
        dir = directory != nullptr ? directory : workingDirectory();
    }
    std::string fullPath = name[0] == '/' ? std::string(name) : dir + "/" + finalName;
    // The lambda captures by reference, so after a rename it returns the new name.
    auto atPath = [&]() { return dirFd == AT_FDCWD ? fullPath : finalName; };
    struct stat st;
    // The check does not follow links, so a link at the name also counts as an existing entry.
    if (!noRename && fstatat(dirFd, atPath().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        const RenameAnswer answer = askOverwriteOrRename(&finalName);
        if (answer == RenameAnswer::kStopped) return file;
        // askOverwriteOrRename has already added "2" to finalName; fullPath gets the same suffix
        // so both name the same entry.
        if (answer == RenameAnswer::kRenamed) fullPath += "2";
    }
    // Only a regular file, and the open never waits (a FIFO planted at the name).
    const int fd = pkOpenRegularAt(dirFd, atPath().c_str(), flags | O_NOFOLLOW, mode);
    // fullPath and directory are set even on failure, for the messages; name is set only on
    // success, so found() stays false.
    file->fullPath = fullPath;
    file->directory = dir;
    if (fd < 0) {
        // With flags 0 a failed open is silent.
        if (flags != 0) nlprintf(kMsgOpenFailed, ShownName(fullPath.c_str()).text);
        return file;
    }
    file->fd = fd;
    file->isOpen = 1;
    file->name = finalName;
    // Keeping dirFd lets later calls through atPath use the same folder.
    file->dirFd = dirFd;
    return file;
}

int makeLink(const CInstallLink& link) {
    const char* linkName = link.name.c_str();
    const char* target = link.target.c_str();
    // The link is tried first; only an existing entry leads to the checks below.
    if (symlink(target, linkName) == 0) {
        nlprintf(kMsgLinkMade, ShownName(linkName).text, ShownName(target).text);
        return 0;
    }
    if (errno != EEXIST) {
        nlprintf(kMsgLinkFailed, ShownName(linkName).text, ShownName(target).text);
        return -1;
    }
    struct stat st;
    if (lstat(linkName, &st) != 0) {
        nlprintf(kMsgExamineFailed, ShownName(linkName).text);
        return -1;
    }
    if (S_ISREG(st.st_mode)) {
        nlprintf(kMsgReplaceFile, ShownName(linkName).text, ShownName(target).text);
    } else if (S_ISDIR(st.st_mode)) {
        nlprintf(kMsgLinkOnDirectory, ShownName(linkName).text);
        return -1;
    } else if (S_ISLNK(st.st_mode)) {
        std::string present;
        if (!readLinkText(link.name, &present)) {
            nlprintf(kMsgLinkUnreadable, ShownName(linkName).text);
            return -1;
        }
        // The texts are compared exactly, so "../x" and an absolute path to the same file count as
        // different.
        if (present == link.target) {
            nlprintf(kMsgLinkThere, ShownName(linkName).text, ShownName(target).text);
            return 0;
        }
        nlprintf(kMsgLinkElsewhere, ShownName(linkName).text, ShownName(present.c_str()).text, ShownName(target).text);
    } else {
        nlprintf(kMsgLinkOnOther, ShownName(linkName).text);
        nlprintf(kMsgLinkMade, ShownName(linkName).text, ShownName(target).text);
        return 0;
    }
    // A no, or a stop during the question, leaves the entry as it is.
    if (!promptYesNo()) return -1;
    // Between the unlink and the symlink nothing stands at the name; if the second symlink fails,
    // the old entry is gone.
    if (unlink(linkName) != 0) {
        nlprintf(kMsgRemoveFailed, ShownName(linkName).text);
        return -1;
    }
    if (symlink(target, linkName) != 0) {
        nlprintf(kMsgLinkFailed, ShownName(linkName).text, ShownName(target).text);
        return -1;
    }
    nlprintf(kMsgLinkMade, ShownName(linkName).text, ShownName(target).text);
    return 0;
}
