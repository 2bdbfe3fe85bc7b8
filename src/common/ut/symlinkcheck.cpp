// Refusal of symbolic links where a file of ours is expected.
#include "common/ut/symlinkcheck.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool removeIfSymlink(const char* path, char* target, size_t size, bool* removed) {
    // Only looked at: a FIFO or device at the name is never opened.
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    if (size > 0) {
        const ssize_t len = readlink(path, target, size - 1);
        target[len > 0 ? len : 0] = '\0';
    }
    *removed = unlink(path) == 0;
    return true;
}
