// Shared files: locking the file a path names now, and replacing a file's content through an
// exclusive temporary file renamed into place (see sharedfile.h).
#include "common/unx/sharedfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "common/nls/nlsout.h"
#include "common/unx/durablefile.h"
#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/trace.h"

namespace {

constexpr size_t kPathSize = PATH_MAX;
// Lock attempts when other processes keep replacing the file between our open and our lock.
constexpr int kRelockTries = 20;
constexpr size_t kCopyPiece = 65536;

// Releases what a replacement made unless it completed: the stream or descriptor of the
// temporary file, and the temporary file itself.
struct TempFile {
    char name[kPathSize + 16] = "";
    int fd = -1;
    FILE* stream = nullptr;
    bool inPlace = false;
    ~TempFile() {
        if (stream != nullptr) fclose(stream);
        else if (fd >= 0) close(fd);
        if (name[0] != '\0' && !inPlace) unlink(name);
    }
};

// The process's file-creation mask, read without changing it where the system tells it.
mode_t processUmask() {
    if (FILE* status = fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned long mask = 0;
        bool found = false;
        while (!found && fgets(line, sizeof line, status) != nullptr) found = sscanf(line, "Umask: %lo", &mask) == 1;
        fclose(status);
        if (found) return static_cast<mode_t>(mask & 0777);
    }
    static std::mutex swapMutex;
    std::lock_guard<std::mutex> hold(swapMutex);
    const mode_t mask = umask(022);
    umask(mask);
    return mask;
}

const char* lastComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Gives the temporary file the target's owner, group and permission bits, or for a new target
// the mode a new file gets, less the world-write bit.
void takeOverAttributes(int tempFd, bool targetExists, const struct stat& target) {
    if (!targetExists) {
        fchmod(tempFd, (0666 & ~processUmask()) & ~static_cast<mode_t>(S_IWOTH));
        return;
    }
    if (fchown(tempFd, target.st_uid, target.st_gid) != 0 &&
        fchown(tempFd, static_cast<uid_t>(-1), target.st_gid) != 0) {
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "replaceSharedFile(): the new file keeps this process's owner.\n");
    }
    // After the owner change: changing the owner clears set-id bits.
    fchmod(tempFd, target.st_mode & 07777);
}

// An unnamed scratch file for staging content (never reachable by a name).
FILE* openScratchStream() {
    const char* tmpDir = getenv("TMPDIR");
    if (tmpDir == nullptr || tmpDir[0] == '\0') tmpDir = "/tmp";
    int fd = open(tmpDir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        char name[kPathSize];
        if (utFormat(name, sizeof name, "%s/kyvstageXXXXXX", tmpDir) != 0) return nullptr;
        fd = mkostemp(name, O_CLOEXEC);
        if (fd < 0) return nullptr;
        unlink(name);
    }
    FILE* stream = fdopen(fd, "w+");
    if (stream == nullptr) close(fd);
    return stream;
}

// Writes the whole of the staging stream to fd from offset 0, cuts fd to that length and
// syncs it. 0 or 411.
int copyStagedInto(FILE* staged, int fd) {
    if (fflush(staged) != 0 || ferror(staged)) return RC_FILE_WRITE_FAILED;
    const int stagedFd = fileno(staged);
    char piece[kCopyPiece];
    off_t offset = 0;
    for (;;) {
        const ssize_t got = pread(stagedFd, piece, sizeof piece, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return RC_FILE_WRITE_FAILED;
        if (got == 0) break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = pwrite(fd, piece + done, static_cast<size_t>(got - done), offset + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return RC_FILE_WRITE_FAILED;
            done += put;
        }
        offset += got;
    }
    if (ftruncate(fd, offset) != 0 || fsync(fd) != 0) return RC_FILE_WRITE_FAILED;
    return 0;
}

// The in-place fallback of replaceSharedFile (see SharedFileReplace::inPlaceFallback).
int rewriteInPlace(const char* target, const SharedFileReplace& how, SharedFileWriter writer, void* context) {
    if (TR_FILEOPS)
        trPrintf(__FILE__, __LINE__, "replaceSharedFile(%s): no temporary file beside it; rewritten in place.\n",
                 target);
    FILE* staged = openScratchStream();
    if (staged == nullptr) return RC_OPEN_WRITE_FAILED;
    int rc = writer(staged, context);
    if (rc == 0) {
        int fd = how.lockedFd;
        if (fd < 0) {
            const int noFollow = how.links == SharedFileLinks::kRefuse ? O_NOFOLLOW : 0;
            fd = pkOpenRegular(target, O_WRONLY | noFollow, 0);
        }
        if (fd < 0) {
            rc = RC_OPEN_WRITE_FAILED;
        } else {
            rc = copyStagedInto(staged, fd);
            if (fd != how.lockedFd) close(fd);
        }
    }
    fclose(staged);
    return rc;
}

}  // namespace

int resolveSharedFile(const char* path, SharedFileLinks links, char* out, size_t size) {
    if (path == nullptr || path[0] == '\0') return RC_NOT_FOUND;
    struct stat st;
    if (lstat(path, &st) != 0) {
        if (errno != ENOENT) return TransErrno(errno, "lstat");
        return utCopy(out, size, path) == 0 ? 0 : RC_NAME_TOO_LONG;
    }
    if (!S_ISLNK(st.st_mode)) return utCopy(out, size, path) == 0 ? 0 : RC_NAME_TOO_LONG;
    if (links == SharedFileLinks::kRefuse) return RC_SYMLINK_LOOP;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr) {
        const int error = errno;
        if (TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "resolveSharedFile(%s): link not followed, errno = %d.\n", path, error);
        return error == ENOENT ? RC_LINK_TARGET_MISSING : TransErrno(error, "realpath");
    }
    return utCopy(out, size, resolved) == 0 ? 0 : RC_NAME_TOO_LONG;
}

int lockSharedFile(const char* path, int flags, SharedFileLinks links, int* fdOut) {
    *fdOut = -1;
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "lockSharedFile(%s): Entry.\n", path != nullptr ? path : "");
    const bool refuseLinks = links == SharedFileLinks::kRefuse;
    const int openFlags = flags | O_CLOEXEC | (refuseLinks ? O_NOFOLLOW : 0);
    for (int attempt = 0; attempt < kRelockTries; attempt++) {
        char target[kPathSize];
        int rc = resolveSharedFile(path, links, target, sizeof target);
        if (rc != 0) return rc;
        // Only a regular file: a FIFO put in its place would block every run for ever.
        const int fd = pkOpenRegular(target, openFlags, kSharedFileNewMode);
        if (fd < 0) {
            const int error = errno;
            if (error != ENXIO) return TransErrno(error, "open");
            nlprintf(kMsgNotRegularFile, target);
            return RC_ACCESS_DENIED;
        }
        if (pkLockOpenFile(fd, "lockSharedFile") != 0) {
            close(fd);
            return RC_TRY_AGAIN;
        }
        // The file we locked must still be the one the path names.
        if (pkIsNamedFile(fd, target, !refuseLinks)) {
            *fdOut = fd;
            return 0;
        }
        if (TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "lockSharedFile(%s): replaced while waiting; locking again.\n", target);
        close(fd);
    }
    return RC_TRY_AGAIN;
}

int replaceSharedFile(const char* path, const SharedFileReplace& how, SharedFileWriter writer, void* context) {
    char target[kPathSize];
    int rc = resolveSharedFile(path, how.links, target, sizeof target);
    if (rc != 0) return rc;
    struct stat targetStat;
    const bool exists = stat(target, &targetStat) == 0;
    if (!exists && errno != ENOENT) return TransErrno(errno, "stat");

    char folder[kPathSize];
    TempFile temp;
    const char* stem = how.tempStem != nullptr ? how.tempStem : lastComponent(target);
    if (!fileFolderOf(target, folder, sizeof folder) ||
        utFormat(temp.name, sizeof temp.name, "%s/%s.XXXXXX", folder, stem) != 0) {
        temp.name[0] = '\0';
        return RC_NAME_TOO_LONG;
    }
    temp.fd = mkostemp(temp.name, O_CLOEXEC);
    if (temp.fd < 0) {
        const int error = errno;
        temp.name[0] = '\0';
        if (TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "replaceSharedFile(%s): no temporary file, errno = %d.\n", target, error);
        if (how.inPlaceFallback && exists && (error == EACCES || error == EPERM)) {
            return rewriteInPlace(target, how, writer, context);
        }
        return RC_OPEN_WRITE_FAILED;
    }
    takeOverAttributes(temp.fd, exists, targetStat);
    temp.stream = fdopen(temp.fd, "w+");
    if (temp.stream == nullptr) return RC_OPEN_WRITE_FAILED;

    rc = writer(temp.stream, context);
    if (rc != 0) return rc;
    FILE* stream = temp.stream;
    temp.stream = nullptr;
    temp.fd = -1;
    const bool written = fflush(stream) == 0 && !ferror(stream) && fsync(fileno(stream)) == 0;
    if (fclose(stream) != 0 || !written) return RC_FILE_WRITE_FAILED;
    if (rename(temp.name, target) != 0) {
        if (TR_FILEOPS) {
            trPrintf(__FILE__, __LINE__, "replaceSharedFile(%s): rename of %s failed, errno = %d.\n", target, temp.name,
                     errno);
        }
        return RC_RENAME_FAILED;
    }
    temp.inPlace = true;
    // A failed folder sync is only traced (by syncFolderOf): the rename is done.
    (void)syncFolderOf(target);
    return 0;
}

int replaceSharedFile(const char* path, const SharedFileReplace& how, const void* data, size_t size) {
    return replaceSharedFileWith(path, how, [&](FILE* out) -> int {
        return size == 0 || fwrite(data, 1, size, out) == size ? 0 : RC_FILE_WRITE_FAILED;
    });
}
