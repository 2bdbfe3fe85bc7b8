// Restore: the temporary copy of a restored file (see restoretemp.h).
#include "restore/restoretemp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "common/unx/durablefile.h"
#include "common/unx/pathwalk.h"
#include "common/unx/pkfile.h"
#include "common/unx/takeonuser.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"

namespace {

constexpr const char* kTempMark = ".rst-";
constexpr size_t kTempRandom = 6;  // the random characters of a copy's name
constexpr int kCreateTries = 5;
constexpr int kMsgRenameFailed = 209;
constexpr size_t kLongestFolderPath = 1024;  // the folder part of a final name

const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// A run of root's (root, or a process that holds root's power otherwise: pkRunsAsRoot) follows
// no link that a user other than root could have placed; a run of another user acts as itself,
// and nobody can lend it anything by a link.
bool rootRun() { return pkRunsAsRoot(); }
FolderWalk walkOfThisRun() { return rootRun() ? FolderWalk::kRootLinks : FolderWalk::kAnyLinks; }

// Why openMaking failed, for openFinalFolder's text: the catalog message that tells it (0: the
// code's own text), the folder or link it names, and the system's error where that is the cause.
struct FolderFailure {
    int message = 0;
    std::string path;
    int error = 0;
};

// Opens the folder path into *out, making it (and the folders missing before it) through the
// handle of its parent when it is missing. A code of openFinalFolder, with *failure telling
// what failed.
int openMaking(const std::string& path, FolderHandle* out, FolderFailure* failure) {
    PathTrail trail;
    const int walked = out->open(path.c_str(), walkOfThisRun(), &trail);
    if (walked == kWalkOk) return RC_OK;
    if (walked == kWalkLinkRefused) {
        *failure = {kMsgFolderThroughUsersLink, trail.refusedLink, 0};
        return RC_REQUEST_FAILED;
    }
    // Something else stands there, or before it on the way.
    if (walked == kWalkNotRegular || (walked == kWalkFailed && errno == ENOTDIR)) {
        *failure = {0, path, 0};
        return RC_MKDIR_FAILED;
    }
    if (walked != kWalkMissing) {
        *failure = {kMsgFolderUnreachable, path, errno};
        return RC_INTERNAL_ERROR;
    }
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) {
        *failure = {0, path, 0};
        return RC_MKDIR_FAILED;
    }
    const std::string name = path.substr(slash + 1);
    while (slash > 0 && path[slash - 1] == '/') --slash;
    const std::string parentPath = slash == 0 ? std::string("/") : path.substr(0, slash);
    FolderHandle parent;
    const int parentRc = openMaking(parentPath, &parent, failure);
    if (parentRc != RC_OK) return parentRc;
    AGT_TRACE(TR_ERI, "restore: making the folder %s\n", path.c_str());
    if (parent.makeFolder(name.c_str(), kNewFolderMode, out) != 0) {
        // A folder another process made meanwhile serves as well, reached as any other.
        if (errno == EEXIST) return openMaking(path, out, failure);
        AGT_TRACE(TR_ERI, "restore: the folder %s could not be made, errno %d\n", path.c_str(), errno);
        *failure = {kMsgFolderNotMade, path, errno};
        return RC_MKDIR_FAILED;
    }
    // The new folder's entry in its parent lasts before anything is placed in it.
    if (parent.sync() != 0) return RC_FILE_WRITE_FAILED;
    return RC_OK;
}

// Removes the copies for the final file name base in folder whose writer has ended (their
// lock can be taken). A copy still being written stays. A run of root's removes only what
// such a run leaves (FolderHandle::removeLeftover: root's, one name or a second name of
// base's file), opening nothing but a regular file and never waiting at the open. In a
// run of another user, with claimed (the caller holds the final name's claim, so no other run
// writes a copy for it) a copy that this user may not open (another user's run left it) is an
// ended run's too, and goes where the folder allows.
void removeEndedCopies(const FolderHandle& folder, const char* base, bool claimed) {
    char prefix[NAME_MAX + 16];
    if (utFormat(prefix, sizeof prefix, ".%s%s", base, kTempMark) != 0) return;
    const size_t prefixLength = strlen(prefix);
    const int listFd = openat(folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (dir == nullptr) {
        if (listFd >= 0) close(listFd);
        return;
    }
    const char* path = folder.path().c_str();
    while (const struct dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, prefix, prefixLength) != 0 || strlen(entry->d_name) != prefixLength + kTempRandom)
            continue;
        if (rootRun()) {
            const int fd = pkOpenRegularAt(folder.fd(), entry->d_name, O_RDONLY | O_NOFOLLOW, 0);
            if (fd < 0) continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0 && pkIsNamedFile(fd, entry->d_name, false, folder.fd())) {
                const bool removed = folder.removeLeftover(entry->d_name, 0, base) == 0;
                AGT_TRACE(TR_ERI, "restore copy %s/%s of an ended run %s\n", path, entry->d_name,
                          removed ? "removed" : "left: no copy such a run leaves");
            }
            close(fd);
            continue;
        }
        const int fd = pkOpenRegularAt(folder.fd(), entry->d_name, O_RDONLY | O_NOFOLLOW, 0);
        if (fd < 0 && errno == EACCES && claimed) {
            struct stat left;
            if (fstatat(folder.fd(), entry->d_name, &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(left.st_mode)) {
                const bool removed = unlinkat(folder.fd(), entry->d_name, 0) == 0;
                AGT_TRACE(TR_ERI, "restore copy %s/%s of another user's ended run %s\n", path, entry->d_name,
                          removed ? "removed" : "could not be removed");
            }
            continue;
        }
        if (fd < 0) continue;
        struct stat held;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            pkIsNamedFile(fd, entry->d_name, false, folder.fd())) {
            const bool removed = unlinkat(folder.fd(), entry->d_name, 0) == 0;
            AGT_TRACE(TR_ERI, "restore copy %s/%s of an ended run %s\n", path, entry->d_name,
                      removed ? "removed" : "could not be removed");
        }
        close(fd);
    }
    closedir(dir);
}

// The stem of the copies for finalName (".<final file name>.rst-") into stem[NAME_MAX + 16],
// and a copy's full name with its random part as "XXXXXX" into name[size]. False when either
// does not fit, or the folder is longer than a copy's folder may be (openFinalFolder).
bool copyNames(const char* finalName, char* stem, char* name, size_t size) {
    char folder[PATH_MAX];
    return fileFolderOf(finalName, folder, sizeof folder) && strlen(folder) <= kLongestFolderPath &&
           utFormat(stem, NAME_MAX + 16, ".%s%s", baseName(finalName), kTempMark) == 0 &&
           utFormat(name, size, "%s/%sXXXXXX", folder, stem) == 0;
}

}  // namespace

int RestoreTemp::nameFor(const char* finalName, char* name, size_t size) {
    char stem[NAME_MAX + 16];
    if (finalName != nullptr && copyNames(finalName, stem, name, size)) return RC_OK;
    if (size > 0) name[0] = '\0';
    return RC_PATH_BUFFER_SHORT;
}

int openFinalFolder(const char* finalName, FolderHandle* folder, char* message, size_t size) {
    folder->close();
    if (finalName == nullptr || finalName[0] != '/')
        return agentRcText(RC_NOT_ABSOLUTE, message, size, ShownName(finalName).text);
    const size_t folderLength = static_cast<size_t>(strrchr(finalName, '/') - finalName);
    if (folderLength > kLongestFolderPath)
        return agentRcText(RC_DIR_PATH_TOO_LONG, message, size, ShownName(finalName).text);
    const std::string path = folderLength == 0 ? std::string("/") : std::string(finalName, folderLength);
    // A run that stays root's makes and writes nothing in a folder another user may change.
    const int rootOnlyRc = refuseNameNotRootOnly(path.c_str(), true, message, size);
    if (rootOnlyRc != RC_OK) return rootOnlyRc;
    FolderFailure failure;
    const int rc = openMaking(path, folder, &failure);
    if (rc == RC_OK) return RC_OK;
    folder->close();
    const ShownName failed(failure.path.c_str());
    switch (failure.message) {
    case kMsgFolderThroughUsersLink:
        catalogText(message, size, failure.message, ShownName(finalName).text, failed.text);
        break;
    case kMsgFolderUnreachable:
    case kMsgFolderNotMade:
        catalogText(message, size, failure.message, failed.text, strerror(failure.error));
        break;
    default:
        agentRcText(rc, message, size, failure.path.empty() ? ShownName(finalName).text : failed.text);
        break;
    }
    return rc;
}

int unreachableTarget(const char* target, int rc, int error, char* message, size_t size) {
    char folder[PATH_MAX];
    // Search refused on the way: the file's folder is what this user cannot reach.
    if (error == EACCES && fileFolderOf(target, folder, sizeof folder))
        catalogText(message, size, kMsgFolderUnreachable, ShownName(folder).text, strerror(error));
    else catalogText(message, size, kMsgFileUnreachable, ShownName(target).text, strerror(error));
    return rc;
}

const char* RestoreTemp::entryName() const { return baseName(m_name); }
const char* RestoreTemp::finalEntryName() const { return baseName(m_final); }

int RestoreTemp::create(const char* finalName, char* message, size_t size, bool claimed) {
    discard();
    const ShownName shownFinal(finalName);
    if (utCopy(m_final, sizeof m_final, finalName) != 0)
        return agentRcText(RC_PATH_BUFFER_SHORT, message, size, shownFinal.text);
    const int dirRc = openFinalFolder(finalName, &m_folder, message, size);
    if (dirRc != RC_OK) return dirRc;
    char folder[PATH_MAX];
    if (!fileFolderOf(finalName, folder, sizeof folder))
        return agentRcText(RC_PATH_BUFFER_SHORT, message, size, shownFinal.text);
    removeEndedCopies(m_folder, baseName(finalName), claimed);
    char stem[NAME_MAX + 16];
    // The copy's full name must fit, as its random part will.
    const bool fits = copyNames(finalName, stem, m_name, sizeof m_name);
    m_name[0] = '\0';
    if (!fits) return agentRcText(RC_PATH_BUFFER_SHORT, message, size, shownFinal.text);
    for (int attempt = 0; attempt < kCreateTries; attempt++) {
        std::string made;
        const int fd = m_folder.createUnique(stem, O_RDWR, 0600, &made);  // mail data, for its owner only
        if (fd < 0) {
            AGT_TRACE(TR_ERI, "restore copy for %s not made, errno %d\n", finalName, errno);
            return agentRcText(RC_OPEN_WRITE_FAILED, message, size, shownFinal.text);
        }
        // Another restore's clean-up may have taken the new copy for a leftover between its
        // creation and our lock: then it is gone, and a new one is made.
        if (flock(fd, LOCK_EX) == 0 && pkIsNamedFile(fd, made.c_str(), false, m_folder.fd())) {
            utFormat(m_name, sizeof m_name, "%s/%s", folder, made.c_str());
            m_lockFd = fd;
            AGT_TRACE(TR_ERI, "restore copy %s made for %s\n", m_name, finalName);
            return RC_OK;
        }
        close(fd);
    }
    return agentRcText(RC_OPEN_WRITE_FAILED, message, size, shownFinal.text);
}

void RestoreTemp::holdExisting(const char* finalName) {
    discard();
    char folder[PATH_MAX];
    if (finalName == nullptr || utCopy(m_final, sizeof m_final, finalName) != 0 ||
        !fileFolderOf(finalName, folder, sizeof folder))
        return;
    if (m_folder.open(folder, walkOfThisRun()) != kWalkOk) {
        AGT_TRACE(TR_ERI, "%s could not be held: its folder cannot be opened\n", finalName);
        return;
    }
    char stem[NAME_MAX + 16];
    std::string held;
    if (utFormat(stem, sizeof stem, ".%s%s", baseName(finalName), kTempMark) != 0 ||
        m_folder.hold(baseName(finalName), stem, &held) != 0 ||
        utFormat(m_name, sizeof m_name, "%s/%s", folder, held.c_str()) != 0) {
        AGT_TRACE(TR_ERI, "%s could not be held under a second name, errno %d\n", finalName, errno);
        if (!held.empty()) (void)m_folder.remove(held.c_str());
        m_name[0] = '\0';
        m_folder.close();
        return;
    }
    AGT_TRACE(TR_ERI, "%s is held as %s until its replacement is in place\n", finalName, m_name);
}

void RestoreTemp::removeLeftovers(const char* finalName, bool claimed) {
    char folder[PATH_MAX];
    if (finalName == nullptr || !fileFolderOf(finalName, folder, sizeof folder)) return;
    FolderHandle handle;
    if (handle.open(folder, walkOfThisRun()) == kWalkOk) removeEndedCopies(handle, baseName(finalName), claimed);
}

int RestoreTemp::sync(char* message, size_t size) {
    if (m_lockFd < 0) return agentRcText(RC_INTERNAL_ERROR, message, size);
    // The copy is the file written: its name, and why the system refused it.
    int error = 0;
    if (!pkIsNamedFile(m_lockFd, entryName(), false, m_folder.fd())) error = ENOENT;
    else if (fsync(m_lockFd) != 0) error = errno;
    if (error == 0) return RC_OK;
    AGT_TRACE(TR_ERI, "restore copy %s not synced, errno %d\n", m_name, error);
    catalogText(message, size, kMsgFileNotWritten, ShownName(m_name).text, strerror(error));
    return RC_FILE_WRITE_FAILED;
}

int RestoreTemp::place(bool replace, char* message, size_t size) {
    if (m_lockFd < 0) return agentRcText(RC_INTERNAL_ERROR, message, size);
    if (m_folder.rename(entryName(), finalEntryName(), replace) != 0) {
        const int error = errno;
        AGT_TRACE(TR_ERI, "restore copy %s not renamed to %s, errno %d\n", m_name, m_final, error);
        if (!replace && error == EEXIST) return RC_EXISTS;
        catalogText(message, size, kMsgRenameFailed, ShownName(m_name).text, ShownName(m_final).text);
        return RC_RENAME_FAILED;
    }
    // Renamed: the copy is the final file now, whether or not its folder was synced.
    AGT_TRACE(TR_ERI, "restore copy %s renamed to %s\n", m_name, m_final);
    m_name[0] = '\0';
    const int rc = m_folder.sync() == 0 ? RC_OK : RC_FILE_WRITE_FAILED;
    discard();
    if (rc != RC_OK) agentRcText(rc, message, size, ShownName(m_final).text);
    return rc;
}

int RestoreTemp::putBack() {
    if (m_name[0] == '\0') return RC_INTERNAL_ERROR;
    if (m_folder.rename(entryName(), finalEntryName(), true) != 0) {
        AGT_TRACE(TR_ERI, "%s could not have its name %s again, errno %d\n", m_name, m_final, errno);
        return RC_RENAME_FAILED;
    }
    AGT_TRACE(TR_ERI, "%s has its name %s again\n", m_name, m_final);
    m_name[0] = '\0';
    return m_folder.sync() == 0 ? RC_OK : RC_FILE_WRITE_FAILED;
}

void RestoreTemp::discard() {
    if (m_name[0] != '\0' && m_folder.isOpen() && m_folder.remove(entryName()) != 0 && errno != ENOENT)
        AGT_TRACE(TR_ERI, "restore copy %s could not be removed, errno %d\n", m_name, errno);
    m_name[0] = '\0';
    if (m_lockFd >= 0) close(m_lockFd);
    m_lockFd = -1;
    m_folder.close();
}
