// Restore: the temporary copy of a restored file (see restoretemp.h).
#include "restore/restoretemp.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/unx/durablefile.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

namespace {

constexpr const char* kTempMark = ".rst-";
constexpr size_t kTempRandom = 6;  // the XXXXXX of mkostemp
constexpr int kCreateTries = 5;
constexpr int kMsgRenameFailed = 209;

const char* baseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Removes the copies for the final file name base in folder whose writer has ended (their
// lock can be taken). A copy still being written stays. With claimed (the caller holds the
// final name's claim, so no other run writes a copy for it) a copy that this user may not open
// (another user's run left it) is an ended run's too, and goes where the folder allows.
void removeEndedCopies(const char* folder, const char* base, bool claimed) {
    char prefix[NAME_MAX + 16];
    if (utFormat(prefix, sizeof prefix, ".%s%s", base, kTempMark) != 0) return;
    const size_t prefixLength = strlen(prefix);
    DIR* dir = opendir(folder);
    if (dir == nullptr) return;
    while (const struct dirent* entry = readdir(dir)) {
        if (strncmp(entry->d_name, prefix, prefixLength) != 0 || strlen(entry->d_name) != prefixLength + kTempRandom)
            continue;
        const int fd = openat(dirfd(dir), entry->d_name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == EACCES && claimed) {
            struct stat left;
            if (fstatat(dirfd(dir), entry->d_name, &left, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(left.st_mode)) {
                const bool removed = unlinkat(dirfd(dir), entry->d_name, 0) == 0;
                AGT_TRACE(TR_ERI, "restore copy %s/%s of another user's ended run %s\n", folder, entry->d_name,
                          removed ? "removed" : "could not be removed");
            }
            continue;
        }
        if (fd < 0) continue;
        struct stat held;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            pkIsNamedFile(fd, entry->d_name, false, dirfd(dir))) {
            const bool removed = unlinkat(dirfd(dir), entry->d_name, 0) == 0;
            AGT_TRACE(TR_ERI, "restore copy %s/%s of an ended run %s\n", folder, entry->d_name,
                      removed ? "removed" : "could not be removed");
        }
        close(fd);
    }
    closedir(dir);
}

}  // namespace

int RestoreTemp::create(const char* finalName, char* message, size_t size, bool claimed) {
    discard();
    if (utCopy(m_final, sizeof m_final, finalName) != 0) return agentRcText(RC_PATH_BUFFER_SHORT, message, size, finalName);
    const int dirRc = psCreateDirectory(finalName);
    if (dirRc != RC_OK) return agentRcText(dirRc, message, size, finalName);
    char folder[PATH_MAX];
    if (!fileFolderOf(finalName, folder, sizeof folder)) return agentRcText(RC_PATH_BUFFER_SHORT, message, size, finalName);
    const char* base = baseName(finalName);
    removeEndedCopies(folder, base, claimed);
    for (int attempt = 0; attempt < kCreateTries; attempt++) {
        if (utFormat(m_name, sizeof m_name, "%s/.%s%sXXXXXX", folder, base, kTempMark) != 0) {
            m_name[0] = '\0';
            return agentRcText(RC_PATH_BUFFER_SHORT, message, size, finalName);
        }
        const int fd = mkostemp(m_name, O_CLOEXEC);  // mode 0600: mail data, for its owner only
        if (fd < 0) {
            AGT_TRACE(TR_ERI, "restore copy for %s not made, errno %d\n", finalName, errno);
            m_name[0] = '\0';
            return agentRcText(RC_OPEN_WRITE_FAILED, message, size, finalName);
        }
        // Another restore's clean-up may have taken the new copy for a leftover between its
        // creation and our lock: then it is gone, and a new one is made.
        if (flock(fd, LOCK_EX) == 0 && pkIsNamedFile(fd, m_name)) {
            m_lockFd = fd;
            AGT_TRACE(TR_ERI, "restore copy %s made for %s\n", m_name, finalName);
            return RC_OK;
        }
        close(fd);
        m_name[0] = '\0';
    }
    return agentRcText(RC_OPEN_WRITE_FAILED, message, size, finalName);
}

void RestoreTemp::holdExisting(const char* finalName) {
    discard();
    struct stat existing;
    if (finalName == nullptr || lstat(finalName, &existing) != 0 || !S_ISREG(existing.st_mode)) return;
    char folder[PATH_MAX];
    if (utCopy(m_final, sizeof m_final, finalName) != 0 || !fileFolderOf(finalName, folder, sizeof folder)) return;
    static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device source;
    std::uniform_int_distribution<size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < kCreateTries; attempt++) {
        char suffix[kTempRandom + 1];
        for (size_t idx = 0; idx < kTempRandom; idx++) suffix[idx] = kLetters[pick(source)];
        suffix[kTempRandom] = '\0';
        if (utFormat(m_name, sizeof m_name, "%s/.%s%s%s", folder, baseName(finalName), kTempMark, suffix) != 0) break;
        if (link(finalName, m_name) == 0) {
            AGT_TRACE(TR_ERI, "%s is held as %s until its replacement is in place\n", finalName, m_name);
            return;
        }
        if (errno != EEXIST) break;
    }
    AGT_TRACE(TR_ERI, "%s could not be held under a second name, errno %d\n", finalName, errno);
    m_name[0] = '\0';
}

void RestoreTemp::removeLeftovers(const char* finalName) {
    char folder[PATH_MAX];
    if (finalName != nullptr && fileFolderOf(finalName, folder, sizeof folder))
        removeEndedCopies(folder, baseName(finalName), false);
}

int RestoreTemp::sync(char* message, size_t size) {
    const int rc = syncFileData(m_name);
    if (rc != RC_OK) return agentRcText(RC_FILE_WRITE_FAILED, message, size, m_final);
    return RC_OK;
}

int RestoreTemp::place(bool replace, char* message, size_t size) {
    const int rc = renameDurably(m_name, m_final, replace);
    if (rc == RC_EXISTS || rc == RC_RENAME_FAILED) {
        if (rc == RC_RENAME_FAILED) catalogText(message, size, kMsgRenameFailed, m_name, m_final);
        return rc;
    }
    // Renamed: the copy is the final file now, whether or not its folder was synced.
    AGT_TRACE(TR_ERI, "restore copy %s renamed to %s\n", m_name, m_final);
    m_name[0] = '\0';
    discard();
    if (rc != RC_OK) agentRcText(rc, message, size, m_final);
    return rc;
}

int RestoreTemp::putBack() {
    if (m_name[0] == '\0') return RC_INTERNAL_ERROR;
    const int rc = renameDurably(m_name, m_final, true);
    if (rc == RC_RENAME_FAILED) return rc;
    AGT_TRACE(TR_ERI, "%s has its name %s again\n", m_name, m_final);
    m_name[0] = '\0';
    return rc;
}

void RestoreTemp::discard() {
    if (m_name[0] != '\0' && unlink(m_name) != 0 && errno != ENOENT)
        AGT_TRACE(TR_ERI, "restore copy %s could not be removed, errno %d\n", m_name, errno);
    m_name[0] = '\0';
    if (m_lockFd >= 0) close(m_lockFd);
    m_lockFd = -1;
}
