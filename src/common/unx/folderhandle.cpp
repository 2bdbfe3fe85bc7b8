// Root's acts in a folder that a user may change (see folderhandle.h).
#include "common/unx/folderhandle.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "common/unx/durablefile.h"

namespace {

constexpr int kUniqueTries = 100;

// Six characters for a unique name, from the kernel's random source (a clock when it has none).
std::string randomSuffix() {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        struct timespec now {};
        clock_gettime(CLOCK_MONOTONIC, &now);
        unsigned long mixed = static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(getpid()) << 16);
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(mixed);
            mixed = mixed * 6364136223846793005UL + 1442695040888963407UL;
        }
    }
    std::string suffix;
    for (unsigned char byte : bytes) suffix += kLetters[byte % (sizeof kLetters - 1)];
    return suffix;
}

// Whether path has no component but "." (as "/", ".", "./" or "//"): it names the folder a walk
// starts from.
bool namesStartFolder(const char* path) {
    if (path == nullptr || path[0] == '\0') return false;
    for (const char* part = path; *part != '\0';) {
        const char* end = strchr(part, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : strlen(part);
        if (length > 1 || (length == 1 && part[0] != '.')) return false;
        part += length + (end != nullptr ? 1 : 0);
    }
    return true;
}

// openat, then the status of what was opened into *st: the descriptor, or -1 with errno (and
// nothing left open).
int openAndLook(int dirFd, const char* name, int flags, mode_t mode, struct stat* st) {
    const int fd = openat(dirFd, name, flags, mode);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int handOverMadeFile(int fd, const EntryId& made, uid_t uid, gid_t gid, mode_t mode) {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!S_ISREG(st.st_mode) || !isEntry(st, made) || st.st_nlink > 1) {
        errno = EPERM;
        return -1;
    }
    // The owner first: a change of owner clears the set-id bits, the mode then sets them.
    if (uid != static_cast<uid_t>(-1) && fchown(fd, uid, gid) != 0) return -1;
    return fchmod(fd, mode);
}

FolderHandle::FolderHandle(FolderHandle&& other) noexcept { *this = std::move(other); }

FolderHandle& FolderHandle::operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_id = other.m_id;
        m_madeSelf = other.m_madeSelf;
        m_path = std::move(other.m_path);
        m_made = std::move(other.m_made);
        m_held = std::move(other.m_held);
        other.m_fd = -1;
        other.m_madeSelf = false;
        other.m_made.clear();
        other.m_held.clear();
    }
    return *this;
}

void FolderHandle::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_id = EntryId();
    m_madeSelf = false;
    m_path.clear();
    m_made.clear();
    m_held.clear();
}

int FolderHandle::open(const char* path, FolderWalk walk, PathTrail* trail) {
    close();
    PathTrail ignored;
    PathTrail* kept = trail != nullptr ? trail : &ignored;
    int fd = -1;
    int rc = kWalkOk;
    if (walk == FolderWalk::kRootLinks) {
        rc = pkWalkFolder(path, &fd, kept);
    } else if (walk == FolderWalk::kAnyLinks) {
        *kept = PathTrail();
        fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) rc = errno == ENOENT ? kWalkMissing : errno == ENOTDIR ? kWalkNotRegular : kWalkFailed;
    } else if (namesStartFolder(path)) {
        // "/" or "." (however written): the folder a walk starts from, where no link is passed.
        *kept = PathTrail();
        fd = ::open(path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) rc = errno == ENOENT ? kWalkMissing : kWalkFailed;
    } else {
        *kept = PathTrail();
        fd = pkOpenWithoutLinks(path, O_RDONLY | O_DIRECTORY, 0);
        if (fd < 0) {
            // O_NOFOLLOW with O_DIRECTORY tells a link in the last place as ENOTDIR.
            struct stat last;
            if (errno == ENOTDIR && lstat(path, &last) == 0 && S_ISLNK(last.st_mode)) errno = ELOOP;
            rc = errno == ENOENT ? kWalkMissing : errno == ELOOP ? kWalkLinkRefused : errno == ENOTDIR ? kWalkNotRegular : kWalkFailed;
            if (rc == kWalkLinkRefused) kept->refusedLink = path;
        }
    }
    if (rc != kWalkOk) {
        // As an open would tell it (a failed walk keeps its own errno).
        if (rc == kWalkMissing) errno = ENOENT;
        else if (rc == kWalkLinkRefused) errno = ELOOP;
        else if (rc == kWalkNotRegular) errno = ENOTDIR;
        return rc;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return kWalkFailed;
    }
    m_fd = fd;
    m_id = entryIdOf(st);
    m_path = path;
    return kWalkOk;
}

int FolderHandle::openFolderOf(const char* path, FolderWalk walk, std::string* name, PathTrail* trail) {
    close();
    char folder[PATH_MAX];
    if (!fileFolderOf(path, folder, sizeof folder)) {
        errno = ENAMETOOLONG;
        return kWalkFailed;
    }
    const char* slash = strrchr(path, '/');
    *name = slash != nullptr ? slash + 1 : path;
    return open(folder, walk, trail);
}

int FolderHandle::openIn(const FolderHandle& parent, const char* name) {
    close();
    struct stat st;
    const int fd = openAndLook(parent.m_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0, &st);
    if (fd < 0) {
        if (errno == ELOOP) errno = ENOTDIR;
        return -1;
    }
    m_fd = fd;
    m_id = entryIdOf(st);
    m_path = parent.m_path + "/" + name;
    return 0;
}

int FolderHandle::makeFolder(const char* name, mode_t mode, FolderHandle* made) {
    if (mkdirat(m_fd, name, mode) != 0) return -1;
    if (made->openIn(*this, name) != 0) return -1;
    // Only root could have swapped the new folder for another between the two calls in a
    // folder of root's; in a user's folder the user could, and then it is no folder we made.
    struct stat st;
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !isEntry(st, made->m_id) || st.st_uid != geteuid()) {
        made->close();
        errno = EAGAIN;
        return -1;
    }
    made->m_madeSelf = true;
    m_made.push_back(made->m_id);
    return 0;
}

int FolderHandle::create(const char* name, int flags, mode_t mode) {
    struct stat st;
    const int fd = openAndLook(m_fd, name, flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode, &st);
    if (fd < 0) return -1;
    m_made.push_back(entryIdOf(st));
    return fd;
}

int FolderHandle::createUnique(const std::string& stem, int flags, mode_t mode, std::string* name,
                               const std::function<bool(const std::string&)>& announce) {
    for (int tryIdx = 0; tryIdx < kUniqueTries; ++tryIdx) {
        const std::string candidate = stem + randomSuffix();
        if (announce && !announce(candidate)) return -1;
        const int fd = create(candidate.c_str(), flags, mode);
        if (fd >= 0) {
            *name = candidate;
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

int FolderHandle::openOwn(const char* name, int flags, mode_t mode) {
    struct stat before;
    const bool existed = fstatat(m_fd, name, &before, AT_SYMLINK_NOFOLLOW) == 0;
    // Looked at before it is opened: only a regular file is (pkOpenRegularAt).
    const int fd = pkOpenRegularAt(m_fd, name, (flags & ~O_TRUNC) | O_NOFOLLOW, mode);
    if (fd < 0) return -1;
    struct stat st;
    int error = 0;
    if (fstat(fd, &st) != 0) error = errno;
    else if (st.st_uid != geteuid() || st.st_nlink > 1) error = EPERM;
    else if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) error = errno;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    if (!existed || !isEntry(before, entryIdOf(st))) m_made.push_back(entryIdOf(st));
    return fd;
}

bool FolderHandle::made(const struct stat& st) const {
    return std::any_of(m_made.begin(), m_made.end(), [&st](const EntryId& id) { return isEntry(st, id); });
}

bool FolderHandle::madeOrHeld(const struct stat& st) const {
    return made(st) || std::any_of(m_held.begin(), m_held.end(), [&st](const EntryId& id) { return isEntry(st, id); });
}

int FolderHandle::handOver(int fd, uid_t uid, gid_t gid, mode_t mode) const {
    struct stat st;
    if (fstat(fd, &st) != 0) return -1;
    if (!made(st)) {
        errno = EPERM;
        return -1;
    }
    return handOverMadeFile(fd, entryIdOf(st), uid, gid, mode);
}

int FolderHandle::handOverFolder(uid_t uid, gid_t gid, mode_t mode) const {
    struct stat st;
    if (fstat(m_fd, &st) != 0) return -1;
    if (!m_madeSelf && st.st_uid != 0 && st.st_uid != uid) {
        errno = EPERM;
        return -1;
    }
    if (fchown(m_fd, uid, gid) != 0) return -1;
    return fchmod(m_fd, mode);
}

int FolderHandle::rename(const char* from, const char* to, bool replace) const {
    struct stat st;
    if (fstatat(m_fd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!madeOrHeld(st) || (!S_ISDIR(st.st_mode) && st.st_nlink != 1)) {
        errno = EPERM;
        return -1;
    }
    int renamed = replace ? renameat(m_fd, from, m_fd, to) : renameat2(m_fd, from, m_fd, to, RENAME_NOREPLACE);
    if (renamed != 0 && !replace && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the no-replace rename: a new name fails the same way on an
        // existing one, and the old name then goes.
        renamed = linkat(m_fd, from, m_fd, to, 0);
        if (renamed == 0) (void)unlinkat(m_fd, from, 0);
    }
    if (renamed != 0) return -1;
    struct stat placed;
    if (fstatat(m_fd, to, &placed, AT_SYMLINK_NOFOLLOW) != 0 || !isEntry(placed, entryIdOf(st))) {
        errno = EAGAIN;
        return -1;
    }
    return 0;
}

int FolderHandle::remove(const char* name) const {
    struct stat st;
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!madeOrHeld(st)) {
        errno = EPERM;
        return -1;
    }
    return unlinkat(m_fd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

int FolderHandle::removeEntry(const char* name, const EntryId& id) const {
    struct stat st;
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!isEntry(st, id)) {
        errno = EPERM;
        return -1;
    }
    return unlinkat(m_fd, name, S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0);
}

int FolderHandle::removeLeftover(const char* name, uid_t uid, const char* alsoNamed) const {
    struct stat st;
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? 0 : -1;
    // A second name of the file at alsoNamed: both names are in this folder, and no other.
    struct stat other;
    const bool secondName = alsoNamed != nullptr && st.st_nlink == 2 &&
                            fstatat(m_fd, alsoNamed, &other, AT_SYMLINK_NOFOLLOW) == 0 &&
                            isEntry(other, entryIdOf(st)) && strcmp(name, alsoNamed) != 0;
    if (!S_ISREG(st.st_mode) || (st.st_nlink != 1 && !secondName) || (st.st_uid != 0 && st.st_uid != uid)) {
        errno = EPERM;
        return -1;
    }
    if (unlinkat(m_fd, name, 0) != 0 && errno != ENOENT) return -1;
    return 0;
}

int FolderHandle::hold(const char* name, const std::string& stem, std::string* held) {
    struct stat st;
    if (fstatat(m_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EPERM;
        return -1;
    }
    for (int tryIdx = 0; tryIdx < kUniqueTries; ++tryIdx) {
        const std::string candidate = stem + randomSuffix();
        // linkat without AT_SYMLINK_FOLLOW names the entry itself, never what a link points at.
        if (linkat(m_fd, name, m_fd, candidate.c_str(), 0) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        // The name may have been swapped between the look and the link: then the second name is
        // of something else, and goes again.
        struct stat linked;
        if (fstatat(m_fd, candidate.c_str(), &linked, AT_SYMLINK_NOFOLLOW) != 0 || !isEntry(linked, entryIdOf(st))) {
            (void)unlinkat(m_fd, candidate.c_str(), 0);
            errno = EAGAIN;
            return -1;
        }
        m_held.push_back(entryIdOf(st));
        *held = candidate;
        return 0;
    }
    errno = EEXIST;
    return -1;
}

int FolderHandle::sync() const { return fsync(m_fd); }
