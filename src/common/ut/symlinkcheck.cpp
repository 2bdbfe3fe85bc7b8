// Refusal of symbolic links where a file of ours is expected.
#include "common/ut/symlinkcheck.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool removeIfSymlink(const char* path, char* target, size_t size, bool* removed) {
    const int probe = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (probe >= 0) {
        close(probe);
        return false;
    }
    if (errno != ELOOP) return false;
    if (size > 0) {
        const ssize_t len = readlink(path, target, size - 1);
        target[len > 0 ? len : 0] = '\0';
    }
    *removed = unlink(path) == 0;
    return true;
}
