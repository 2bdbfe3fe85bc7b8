// File claims (see fileclaim.h).
#include "common/unx/fileclaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unx/durablefile.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/unx/rootonly.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/trace.h"

namespace {

// A claimer that keeps locking mark files that finishing holders remove gives up after these.
constexpr int kClaimTries = 20;
// A mark may be read by everyone who may restore the database (less the umask): a lock needs no
// write right, so a claimer that may not write another user's mark can still tell whether its
// holder runs.
constexpr mode_t kMarkMode = 0644;
// The characters of a purpose word.
constexpr const char* kPurposeCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";

// Puts a mark of this process's own, holding purpose and locked, in place of the mark whose
// last holder has ended and that this process may not write (its lock, through a read-only
// descriptor, is held by the caller): claimers that opened the old one find it unnamed and
// try again on this one. The new mark's descriptor, or -1 (nothing changed) when it cannot be
// made (the folder is not writable).
int replaceForeignMark(const char* mark, const char* purpose) {
    char temp[4096];
    if (utFormat(temp, sizeof temp, "%s.XXXXXX", mark) != 0) return -1;
    const int fd = mkostemp(temp, O_CLOEXEC);
    if (fd < 0) return -1;
    const size_t length = strlen(purpose);
    const bool made = fchmod(fd, kMarkMode) == 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
                      (length == 0 || pwrite(fd, purpose, length, 0) == static_cast<ssize_t>(length)) &&
                      rename(temp, mark) == 0;
    if (made) return fd;
    unlink(temp);
    close(fd);
    return -1;
}

}  // namespace

int fileClaimMarkName(const char* path, char* out, size_t size) {
    if (path == nullptr || out == nullptr || size == 0) return RC_INTERNAL_ERROR;
    if (utFormat(out, size, "%s%s", path, kFileClaimSuffix) != 0) {
        out[0] = '\0';
        return RC_NAME_TOO_LONG;
    }
    return RC_OK;
}

int FileClaim::take(const char* path) {
    release(false);
    m_left[0] = '\0';
    m_refusal = Refusal::kNone;
    int rc = fileClaimMarkName(path, m_mark, sizeof m_mark);
    if (rc != RC_OK) return rc;
    // A run that stays root's makes no mark in a folder another user may change or add names to
    // (what stands at the mark's name is judged below, as in every run).
    char folder[sizeof m_mark];
    RootOnlyVerdict verdict;
    if (pkRootOnlyRun() && fileFolderOf(m_mark, folder, sizeof folder) &&
        pkRootOnlyFolder(folder, &verdict) != kRootOnlyOk) {
        if (TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "FileClaim: %s is not root's alone (%d, %s).\n", m_mark, verdict.cause,
                     verdict.what.c_str());
        return RC_ACCESS_DENIED;
    }
    for (int attempt = 0; attempt < kClaimTries; ++attempt) {
        // Looked at before it is opened, and never waiting at the open (a FIFO or device planted
        // at the name is never opened).
        int fd = pkOpenRegular(m_mark, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK, kMarkMode);
        // Another user's mark: locked through a read-only descriptor.
        bool foreign = fd < 0 && errno == EACCES;
        if (foreign) fd = pkOpenRegular(m_mark, O_RDONLY | O_NOFOLLOW | O_NONBLOCK, 0);
        if (fd >= 0) {
            // Only a regular file with one name is a mark a run left; another user's one, even
            // where this process may write it (root), is only locked and replaced, never
            // written. A hard link another user placed at the name is no mark: left alone.
            struct stat status;
            const bool examined = fstat(fd, &status) == 0;
            if (!examined || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
                close(fd);
                if (TR_FILEOPS)
                    trPrintf(__FILE__, __LINE__, "FileClaim: %s is no regular file with one name.\n", m_mark);
                if (examined) m_refusal = S_ISREG(status.st_mode) ? Refusal::kManyNames : Refusal::kNotRegular;
                return RC_ACCESS_DENIED;
            }
            foreign = foreign || status.st_uid != geteuid();
        }
        if (fd < 0) {
            const int error = errno;
            // A folder at the name (the open for writing refuses it), or a FIFO, device or socket
            // (never opened): no run made that either.
            if (error == EISDIR || error == ENXIO) {
                if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "FileClaim: %s is a folder.\n", m_mark);
                m_refusal = Refusal::kNotRegular;
                return RC_ACCESS_DENIED;
            }
            if (error == EACCES) {
                if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "FileClaim: %s may not be read by this user.\n", m_mark);
                m_refusal = Refusal::kUnreadable;
                return RC_ACCESS_DENIED;
            }
            return TransErrno(error, "open");
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            close(fd);
            if (error == EWOULDBLOCK) {
                if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "FileClaim: %s is held by another claim.\n", m_mark);
                return RC_TRY_AGAIN;
            }
            return TransErrno(error, "flock");
        }
        // The holder we waited for may have removed the file we locked.
        if (!pkIsNamedFile(fd, m_mark)) {
            close(fd);
            continue;
        }
        // What an earlier holder left: a purpose word, nothing else of the file (a file of
        // another user's put at the name must not pass into a mark that all may read).
        char text[kFileClaimPurposeSize] = "";
        ssize_t got = pread(fd, text, sizeof text - 1, 0);
        if (got > 0) {
            text[got] = '\0';
            text[strcspn(text, "\n")] = '\0';
            if (strspn(text, kPurposeCharacters) != strlen(text)) text[0] = '\0';
            got = static_cast<ssize_t>(strlen(text));
            utCopy(m_left, sizeof m_left, text);
        }
        if (foreign) {
            // Its holder has ended: a mark of our own, telling what that one left, takes its
            // place where the folder allows; otherwise the read-only lock is the claim (its
            // purpose cannot be written then).
            const int own = replaceForeignMark(m_mark, got > 0 ? (std::string(text) + "\n").c_str() : "");
            if (TR_FILEOPS)
                trPrintf(__FILE__, __LINE__, "FileClaim: %s of another user %s.\n", m_mark,
                         own >= 0 ? "replaced by a mark of this user" : "locked read-only");
            if (own >= 0) {
                close(fd);
                fd = own;
            }
        }
        m_fd = fd;
        m_begun = false;
        if (TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "FileClaim: %s claimed%s%s.\n", m_mark,
                     m_left[0] != '\0' ? "; left unfinished: " : "", m_left);
        return RC_OK;
    }
    return RC_TRY_AGAIN;
}

int FileClaim::begin(const char* purpose) {
    if (m_fd < 0) return RC_INTERNAL_ERROR;
    char word[kFileClaimPurposeSize + 1];
    utFormat(word, sizeof word, "%.*s\n", static_cast<int>(kFileClaimPurposeSize - 1), purpose != nullptr ? purpose : "");
    const size_t length = strlen(word);
    m_begun = true;
    if (ftruncate(m_fd, 0) != 0 || pwrite(m_fd, word, length, 0) != static_cast<ssize_t>(length)) {
        const int error = errno;
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "FileClaim: purpose not written to %s, errno = %d.\n", m_mark, error);
        return TransErrno(error, "write");
    }
    return RC_OK;
}

void FileClaim::release(bool done) {
    if (m_fd < 0) return;
    const bool remove = done || (!m_begun && m_left[0] == '\0');
    if (remove && unlink(m_mark) != 0 && TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "FileClaim: %s not removed, errno = %d.\n", m_mark, errno);
    close(m_fd);
    m_fd = -1;
    m_begun = false;
}
