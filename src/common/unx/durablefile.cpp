// Durable file steps (see durablefile.h).
#include "common/unx/durablefile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "common/ut/trace.h"

namespace {

// Retries fsync for as long as a signal interrupts it; it returns fsync's last result, with errno
// as that call left it.
int syncDescriptor(int fd) {
    int rc;
    do rc = fsync(fd);
    while (rc != 0 && errno == EINTR);
    return rc;
}

}  // namespace

bool fileFolderOf(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return utCopy(out, size, ".") == 0;
    if (slash == path) return utCopy(out, size, "/") == 0;
    // Everything before the last slash: "/var/db/x" gives "/var/db" and "db/x" gives "db"; the int
    // precision bounds the %.*s copy.
    return utFormat(out, size, "%.*s", static_cast<int>(slash - path), path) == 0;
}

// Nothing is done for a closed descriptor or an empty range; sync_file_range's result is dropped,
// so the call stays a hint.
void startWriteback(int fd, unsigned long long from, unsigned long long length) {
    if (fd < 0 || length == 0) return;
    (void)sync_file_range(fd, static_cast<off_t>(from), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

int syncFileData(const char* path) {
    const int fd = pkOpenRegular(path, O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) {
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "syncFileData(%s): not opened, errno = %d.\n", path, errno);
        return RC_OPEN_READ_FAILED;
    }
    const int synced = syncDescriptor(fd);
    // errno is taken before close, which may overwrite it.
    const int error = errno;
    close(fd);
    if (synced == 0) return RC_OK;
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "syncFileData(%s): not synced, errno = %d.\n", path, error);
    return RC_FILE_WRITE_FAILED;
}

int syncFolderOf(const char* path) {
    char folder[PATH_MAX];
    if (!fileFolderOf(path, folder, sizeof folder)) return RC_FILE_WRITE_FAILED;
    const int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool synced = fd >= 0 && syncDescriptor(fd) == 0;
    // Taken before close: it is open's error when fd is negative, otherwise fsync's.
    const int error = errno;
    if (fd >= 0) close(fd);
    if (synced) return RC_OK;
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "syncFolderOf(%s): folder %s not synced, errno = %d.\n", path, folder, error);
    return RC_FILE_WRITE_FAILED;
}

int renameDurably(const char* from, const char* to, bool replace) {
    int renamed = replace ? rename(from, to) : renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
    // Only the no-replace path falls back, and only on errors that say the call or flag is
    // unsupported.
    if (renamed != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a new link fails the same way on an
        // existing name.
        renamed = link(from, to);
        // After a successful link, a failed unlink is only traced: renamed stays 0 and the step
        // counts as done.
        if (renamed == 0 && unlink(from) != 0 && TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "renameDurably(%s): old name not removed, errno = %d.\n", from, errno);
    }
    if (renamed != 0) {
        const int error = errno;
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "renameDurably(%s, %s): errno = %d.\n", from, to, error);
        return !replace && error == EEXIST ? RC_EXISTS : RC_RENAME_FAILED;
    }
    // The new name lasts only once to's folder is synced; that sync's code (0 or 411) is the
    // result.
    return syncFolderOf(to);
}
