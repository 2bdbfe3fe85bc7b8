// Files, directories and file locks: stream and descriptor access, copies, the exclusive
// whole-file lock, recursive removal, and the stubs of operations other platforms have.
#include "common/unx/pkfile.h"
#include "common/unx/folderhandle.h"
#include "common/unx/pathwalk.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <memory>
#include <new>
#include <string>

#include "common/unx/psenv.h"
#include "common/unx/takeonuser.h"
#include "common/ut/rc.h"
#include "common/ut/scoped.h"

namespace {

// The open flags of a stdio mode ("r", "w", "a", each with "+", "b", "x" or "e"); false for a
// mode that is none of these.
bool modeFlags(const char* mode, int* flags) {
    switch (mode[0]) {
    case 'r':
        *flags = O_RDONLY;
        break;
    case 'w':
        *flags = O_WRONLY | O_CREAT | O_TRUNC;
        break;
    case 'a':
        *flags = O_WRONLY | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    for (const char* letter = mode + 1; *letter != '\0'; ++letter) {
        if (*letter == '+') *flags = (*flags & ~O_ACCMODE) | O_RDWR;
        else if (*letter == 'x') *flags |= O_EXCL;
        else if (*letter != 'b' && *letter != 'e') return false;
    }
    return true;
}

// Closes fd of an open that failed after all, keeping error as errno: -1.
int closedWith(int fd, int error) {
    close(fd);
    errno = error;
    return -1;
}

// A record lock of a range of a file.
struct flock lockRange(short type, int64_t start, short whence, int64_t length) {
    struct flock lock;
    memset(&lock, 0, sizeof lock);
    lock.l_type = type;
    lock.l_whence = whence;
    lock.l_start = start;
    lock.l_len = length;
    return lock;
}

// A name as traced (null as empty).
const char* nameText(const char* name) { return name != nullptr ? name : ""; }

// Converts a wide name to bytes of at most maxBytes (terminator not counted).
bool wideName(const wchar_t* name, char* out, size_t maxBytes) {
    if (name == nullptr) return false;
    mbstate_t state{};
    const wchar_t* src = name;
    size_t n = wcsrtombs(out, &src, maxBytes + 1, &state);
    if (n == static_cast<size_t>(-1) || src != nullptr) return false;
    return true;
}

void sleepMs(unsigned ms) {
    struct timespec pause;
    pause.tv_sec = ms / 1000;
    pause.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
}

}  // namespace

// ---------------------------------------------------------------- portable file kit

FILE* pkFopen(const char* name, const char* mode) {
    int flags = 0;
    if (name == nullptr || mode == nullptr || !modeFlags(mode, &flags)) return nullptr;
    const int fd = pkOpenRegular(name, flags, 0666);
    if (fd < 0) return nullptr;
    FILE* stream = fdopen(fd, mode);
    if (stream == nullptr) (void)closedWith(fd, errno);
    return stream;
}

FILE* pkFopen(const wchar_t* name, const char* mode) {
    char bytes[kPkMaxName + 2];
    return wideName(name, bytes, kPkMaxName + 1) ? pkFopen(bytes, mode) : nullptr;
}

short pkRename(const char* oldName, const char* newName) { return rename(oldName, newName) == 0 ? 0 : -1; }

short pkRename(const wchar_t* oldName, const wchar_t* newName) {
    char oldBytes[257];
    char newBytes[257];
    if (!wideName(oldName, oldBytes, 256) || !wideName(newName, newBytes, 256)) return -1;
    return pkRename(oldBytes, newBytes);
}

short pkRemove(const char* name) { return remove(name) == 0 ? 0 : -1; }

short pkRemove(const wchar_t* name) {
    char bytes[kPkMaxName + 2];
    return wideName(name, bytes, kPkMaxName + 1) ? pkRemove(bytes) : -1;
}

char* pkFgets(char* buf, int size, FILE* stream) { return fgets(buf, size, stream); }

wchar_t* pkFgets(wchar_t* buf, int size, FILE* stream) {
    (void)buf;
    (void)size;
    (void)stream;
    return nullptr;
}

int pkFputs(const char* text, FILE* stream) { return fputs(text, stream); }

int pkFputs(const wchar_t* text, FILE* stream) {
    (void)text;
    (void)stream;
    return 0;
}

int pkFprintf(int ignored, FILE* stream, const char* fmt, ...) {
    (void)ignored;
    if (stream == nullptr) return -1;
    va_list args;
    va_start(args, fmt);
    int n = vfprintf(stream, fmt, args);
    va_end(args);
    return n;
}

int pkPrintf(int ignored, const char* fmt, ...) {
    (void)ignored;
    va_list args;
    va_start(args, fmt);
    int n = vprintf(fmt, args);
    va_end(args);
    return n;
}

int pkSprintf(size_t bufSize, char* buf, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int n = pkVsprintf(bufSize, buf, fmt, args);
    va_end(args);
    return n;
}

int pkVsprintf(size_t bufSize, char* buf, const char* fmt, va_list args) {
    if (buf == nullptr || bufSize == 0) return vsnprintf(nullptr, 0, fmt, args);
    return vsnprintf(buf, bufSize, fmt, args);
}

wchar_t* scanstr(unsigned mask, const wchar_t* format) {
    if (format == nullptr) return nullptr;
    size_t length = wcslen(format);
    // Each marked conversion adds one "l"; a mask marks at most 32.
    size_t capacity = length + 33;
    wchar_t* result = static_cast<wchar_t*>(malloc(capacity * sizeof(wchar_t)));
    if (result == nullptr) return nullptr;
    size_t outLen = 0;
    auto append = [&](const wchar_t* from, size_t count) {
        wmemcpy(result + outLen, from, count);
        outLen += count;
    };
    const wchar_t* cursor = format;
    for (;;) {
        const wchar_t* percent = wcschr(cursor, L'%');
        if (percent == nullptr) break;
        append(cursor, static_cast<size_t>(percent - cursor) + 1);
        const wchar_t* conversion = wcspbrk(percent + 1, L"cdeEfgGinopsuxX%");
        if (conversion == nullptr) {
            cursor = percent + 1;
            break;
        }
        append(percent + 1, static_cast<size_t>(conversion - percent - 1));
        if ((mask & 1U) != 0 && (*conversion == L's' || *conversion == L'c') && outLen + 1 < capacity) {
            append(L"l", 1);
        }
        append(conversion, 1);
        mask >>= 1;
        cursor = conversion + 1;
    }
    append(cursor, wcslen(cursor));
    result[outLen] = L'\0';
    return result;
}

int pkCopyFile(const char* source, const char* target) {
    UniqueFile in(pkFopen(source, "r"));
    if (!in) return 0;
    UniqueFile out(pkFopen(target, "w"));
    if (!out) return 0;
    char piece[512];
    while (fgets(piece, sizeof piece, in.get()) != nullptr) fputs(piece, out.get());
    fflush(out.get());
    return 1;
}

int pkCopyFile(const wchar_t* source, const wchar_t* target) {
    char sourceBytes[kPkMaxName + 2];
    char targetBytes[kPkMaxName + 2];
    if (!wideName(source, sourceBytes, kPkMaxName + 1) || !wideName(target, targetBytes, kPkMaxName + 1)) return 0;
    return pkCopyFile(sourceBytes, targetBytes);
}

int pkBinCopyFile(const char* source, const char* target, size_t chunk) {
    // The source is only read: opening it for update would refuse read-only sources.
    UniqueFile in(pkFopen(source, "rb"));
    if (!in) return RC_COPY_OPEN_FAILED;
    UniqueFile out(pkFopen(target, "wb+"));
    if (!out) return RC_COPY_OPEN_FAILED;
    if (chunk > kPkMaxCopyChunk) chunk = kPkMaxCopyChunk;
    if (chunk == 0) chunk = 1;
    std::unique_ptr<unsigned char[]> piece(new (std::nothrow) unsigned char[chunk]);
    int rc = piece == nullptr ? RC_NO_MEMORY : 0;
    while (rc == 0 && !feof(in.get())) {
        size_t got = fread(piece.get(), 1, chunk, in.get());
        if (got == 0) {
            if (!feof(in.get())) rc = RC_READ_FAILED;
            break;
        }
        if (got < chunk && !feof(in.get())) {
            rc = RC_READ_FAILED;
            break;
        }
        if (fwrite(piece.get(), 1, got, out.get()) < got) rc = RC_WRITE_FAILED;
    }
    if (fflush(out.get()) != 0 && rc == 0) rc = RC_WRITE_FAILED;
    return rc;
}

int pkBinCopyFile(const wchar_t* source, const wchar_t* target, size_t chunk) {
    char sourceBytes[1280];
    char targetBytes[1280];
    if (!wideName(source, sourceBytes, 1279) || !wideName(target, targetBytes, 1279)) return RC_COPY_OPEN_FAILED;
    return pkBinCopyFile(sourceBytes, targetBytes, chunk);
}

namespace {
std::atomic<unsigned> gLockTries{kPkLockRetries};
std::atomic<unsigned> gLockSleepMs{kPkLockSleepMs};
}  // namespace

void pkSetLockRetriesForTest(unsigned tries, unsigned sleepMs) {
    gLockTries = tries != 0 ? tries : kPkLockRetries;
    gLockSleepMs = tries != 0 ? sleepMs : kPkLockSleepMs;
}

int pkLockOpenFile(int fd, const char* caller) {
    const unsigned tries = gLockTries;
    const unsigned pauseMs = gLockSleepMs;
    struct flock lock = lockRange(F_WRLCK, 0, SEEK_SET, 0);
    for (unsigned tryIdx = 0; tryIdx < tries; ++tryIdx) {
        if (fcntl(fd, F_SETLK, &lock) == 0) {
            if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "%s(): handle %d locked.\n", caller, fd);
            return 0;
        }
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "%s(): lock try %u failed, errno = %d.\n", caller, tryIdx + 1, errno);
        sleepMs(pauseMs);
    }
    return -1;
}

int pkOpenAndLock(const char* name, int flags) {
    if (TR_FILEOPS) {
        trPrintf(__FILE__, __LINE__, "pkOpenAndLock(%s): Entry, uRetries = %u, uSleepTime = %u.\n", nameText(name),
                 gLockTries.load(), gLockSleepMs.load());
    }
    UniqueFd fd(name != nullptr ? pkOpenRegular(name, flags, 0666) : -1);
    if (!fd.valid()) {
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "pkOpenAndLock(): open failed, errno = %d.\n", errno);
        return -1;
    }
    if (pkLockOpenFile(fd.get(), "pkOpenAndLock") == 0) return fd.release();
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "pkOpenAndLock(): giving up, handle %d closed.\n", fd.get());
    return -1;
}

int pkOpenAndLock(const wchar_t* name, int flags) {
    char bytes[1026];
    return wideName(name, bytes, 1025) ? pkOpenAndLock(bytes, flags) : -1;
}

int pkFSize(const char* name, uint64_t* sizeP) {
    struct stat st;
    if (name == nullptr || stat(name, &st) != 0) return RC_NO_FILE_SIZE;
    if (sizeP != nullptr) *sizeP = static_cast<uint64_t>(st.st_size);
    return 0;
}

int pkFSize(const wchar_t* name, uint64_t* sizeP) {
    char bytes[kPkMaxName + 2];
    return wideName(name, bytes, kPkMaxName + 1) ? pkFSize(bytes, sizeP) : RC_NO_FILE_SIZE;
}

int pkLocateFile(const char* a, const char* b, const char* c, const char* d, int* out) {
    (void)a, (void)b, (void)c, (void)d, (void)out;
    return 0;
}

// ---------------------------------------------------------------- platform file layer

int psFileOpen(const char* name, int flags, int ignored1, int flags2, int ignored2, mode_t mode, void* ignored3) {
    (void)ignored1, (void)ignored2, (void)ignored3;
    const int fd = name != nullptr ? pkOpenRegular(name, flags | flags2, mode) : -1;
    if (TR_FILEOPS) {
        const int error = errno;
        if (fd >= 0) {
            trPrintf(__FILE__, __LINE__, "psFileOpen(): obtained hande %d for file '%s' with oflag=%d mode=%d\n", fd,
                     nameText(name), flags | flags2, static_cast<int>(mode));
        } else {
            trPrintf(__FILE__, __LINE__, "psFileOpen(): failed to open file '%s' with oflag=%d mode=%d; errno=%d (%s)\n",
                     nameText(name), flags | flags2, static_cast<int>(mode), error, strerror(error));
        }
        errno = error;
    }
    return fd;
}

ssize_t psFileRead(int fd, void* buf, size_t size, int* rcP) {
    ssize_t n = read(fd, buf, size);
    if (n < 0) {
        const int error = errno;
        if (TR_FILEOPS) {
            trPrintf(__FILE__, __LINE__, "psFileRead(): read %d btes of data on handle %d; errno=%d (%s)\n", 0, fd, error,
                     strerror(error));
        }
        *rcP = TransErrno(error, "read");
        return 0;
    }
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "psFileRead(): read %d bytes of data on handle %d\n", static_cast<int>(n), fd);
    *rcP = 0;
    return n;
}

ssize_t psFileWrite(int fd, const void* buf, size_t size, int* rcP) {
    errno = 0;
    ssize_t n = write(fd, buf, size);
    if (n <= 0) {
        int err = n < 0 ? errno : 0;
        if (TR_FILEOPS) {
            trPrintf(__FILE__, __LINE__, "psFileWrite(): wrote %d btes of data on handle %d; errno=%d (%s)\n", 0, fd, err,
                     strerror(err));
        }
        *rcP = err != 0 ? TransErrno(err, "write") : RC_WRITE_FAILED;
        return 0;
    }
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "psFileWrite(): wrote %d bytes of data on handle %d\n", static_cast<int>(n), fd);
    *rcP = 0;
    return n;
}

int psFileClose(int fd) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "psFileClose(): closing file handle %d\n", fd);
    return close(fd);
}

int psFileRemove(const char* name, void* ignored) {
    (void)ignored;
    if (unlink(name) == 0) return 0;
    const int error = errno;
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "psFileRemove(): Failed to delete file <%s>, error=<%d>\n", nameText(name), error);
    return TransErrno(error, "unlink");
}

bool pkIsNamedFile(int fd, const char* name, bool followLinks, int dirFd) {
    struct stat held;
    struct stat named;
    return fstat(fd, &held) == 0 && fstatat(dirFd, name, &named, followLinks ? 0 : AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

int pkOpenRegular(const char* name, int flags, mode_t mode) { return pkOpenRegularAt(AT_FDCWD, name, flags, mode); }

FILE* pkFopenRegular(const char* name) { return pkFopen(name, "rb"); }

PkFileKind pkFileKind(const char* name) {
    struct stat status;
    if (stat(name, &status) != 0) return errno == ENOENT || errno == ENOTDIR ? PkFileKind::kNone : PkFileKind::kUnknown;
    if (S_ISREG(status.st_mode)) return PkFileKind::kRegular;
    return S_ISDIR(status.st_mode) ? PkFileKind::kFolder : PkFileKind::kOther;
}

namespace {

// Looks and opens of one name that something changed in between (a file made, removed or
// swapped meanwhile) before an open gives up with EAGAIN.
constexpr int kLookTries = 8;

// Clears O_NONBLOCK on fd unless flags hold it: fd, or -1 with errno (fd closed).
int blockingUnlessAsked(int fd, int flags) {
    if ((flags & O_NONBLOCK) != 0) return fd;
    const int current = fcntl(fd, F_GETFL);
    if (current != -1 && fcntl(fd, F_SETFL, current & ~O_NONBLOCK) == 0) return fd;
    return closedWith(fd, errno);
}

std::atomic<void (*)(const char*)> gOpenLookedHook{nullptr};

// The refusal of what stands at name, not a regular file: -1 with errno ENXIO, traced.
int refusedNotRegular(const char* name) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "pkOpenRegular(%s): not a regular file, refused.\n", nameText(name));
    errno = ENXIO;
    return -1;
}

// What stands at a name (looked at through an O_PATH descriptor, never opened) as the error an
// open of it for flags gives: 0 for a regular file; ELOOP a link not followed; EISDIR a folder
// opened to write; ENXIO anything else (a FIFO, device, socket, a folder to read).
int lookedError(const struct stat& st, int flags) {
    if (S_ISREG(st.st_mode)) return 0;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    if (S_ISDIR(st.st_mode) && (flags & O_ACCMODE) != O_RDONLY) return EISDIR;
    return ENXIO;
}

}  // namespace

int pkOpenLooked(int pathFd, const struct stat& looked, int flags, int dirFd, const char* name) {
    // Whatever stands there by the time of the open: no wait, and no terminal taken on.
    const int openFlags = (flags & ~(O_CREAT | O_EXCL | O_TRUNC | O_NOFOLLOW)) | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (void (*hook)(const char*) = gOpenLookedHook.load(); hook != nullptr && name != nullptr) hook(name);
    char self[40];
    snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
    int fd = open(self, openFlags);
    if (fd < 0 && errno == ENOENT && name != nullptr) {
        // No /proc: by the name again, following no link there (one put in the file's place
        // could lead to a device), and what is opened is checked below before any read.
        fd = openat(dirFd, name, openFlags | O_NOFOLLOW);
        if (fd < 0 && errno == ELOOP) return refusedNotRegular(name);
    }
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0) return closedWith(fd, errno);
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        return refusedNotRegular(name);
    }
    // Another regular file: the name was replaced (renamed over) meanwhile.
    if (st.st_dev != looked.st_dev || st.st_ino != looked.st_ino) return closedWith(fd, EAGAIN);
    return fd;
}

void pkSetOpenLookedHookForTest(void (*hook)(const char* name)) { gOpenLookedHook = hook; }

int pkOpenRegularAt(int dirFd, const char* name, int flags, mode_t mode) {
    const int lookFlags = O_PATH | O_CLOEXEC | (flags & O_NOFOLLOW);
    for (int tryIdx = 0; tryIdx < kLookTries; ++tryIdx) {
        const int looking = openat(dirFd, name, lookFlags);
        if (looking < 0) {
            if (errno != ENOENT || (flags & O_CREAT) == 0) return -1;
            // A link to nothing: nothing is made through it.
            struct stat link;
            if (fstatat(dirFd, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
                errno = ENOENT;
                return -1;
            }
            // Nothing stands there: a new file, made only where the name is still free.
            const int made = openat(dirFd, name, (flags & ~O_TRUNC) | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
            if (made >= 0) return blockingUnlessAsked(made, flags);
            if (errno != EEXIST || (flags & O_EXCL) != 0) return -1;
            continue;  // made meanwhile by another: looked at as any other
        }
        UniqueFd look(looking);
        struct stat st;
        if (fstat(look.get(), &st) != 0) return -1;
        int error = lookedError(st, flags);
        if (error == 0 && (flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) error = EEXIST;
        if (error == ENXIO) return refusedNotRegular(name);
        if (error != 0) {
            errno = error;
            return -1;
        }
        const int fd = pkOpenLooked(look.get(), st, flags, dirFd, name);
        if (fd < 0) {
            if (errno == EAGAIN) continue;  // the name was swapped before a look-up by name
            return -1;
        }
        // Cut only once it is known to be the regular file looked at.
        if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) return closedWith(fd, errno);
        return blockingUnlessAsked(fd, flags);
    }
    errno = EAGAIN;
    return -1;
}

int psFileCreateDir(const char* name, void* ignored) {
    (void)ignored;
    if (TR_ENTER) trPrintf(__FILE__, __LINE__, "psFileCreateDir(%s): Entry.\n", name != nullptr ? name : "");
    const int mkdirRc = mkdir(name, kNewFolderMode);
    const int error = mkdirRc == 0 ? 0 : errno;
    if (TR_EXIT) trPrintf(__FILE__, __LINE__, "psFileCreateDir, mkdir rc = %d, errno = %d.\n", mkdirRc, error);
    return mkdirRc == 0 ? 0 : TransErrno(error, "psFileCreateDir:mkdir");
}

int psFileRemoveDir(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    return rmdir(name) == 0 ? 0 : -1;
}

namespace {

std::atomic<void (*)(const char*)> gRemoveDirHook{nullptr};

// Removes every entry of the open folder dirFd, each relative to that descriptor, never by a
// path rebuilt from names: a folder swapped for a symbolic link during the walk cannot send
// a removal outside the tree. path names the folder for the trace lines only. A sub-folder
// is opened without following a link, emptied the same way and removed from its parent's
// descriptor; one that cannot be opened is left for its parent's removal to report. Takes
// over dirFd. The first failure is returned.
int removeFolderContentAt(int dirFd, const std::string& path) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(fdopendir(dirFd), closedir);
    if (dir == nullptr) {
        close(dirFd);
        return 0;
    }
    if (void (*hook)(const char*) = gRemoveDirHook.load()) hook(path.c_str());
    int rc = 0;
    while (rc == 0) {
        struct dirent* entry = readdir(dir.get());
        if (entry == nullptr) break;
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        const std::string child = path + "/" + entry->d_name;
        struct stat st;
        if (fstatat(dirfd(dir.get()), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            const int childFd = openat(dirfd(dir.get()), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (childFd >= 0) rc = removeFolderContentAt(childFd, child);
            if (rc != 0) break;
            if (unlinkat(dirfd(dir.get()), entry->d_name, AT_REMOVEDIR) != 0) {
                if (TR_ERROR) trPrintf(__FILE__, __LINE__, "psFileRemoveDir: error %d\n", errno);
                rc = -1;
            }
        } else if (unlinkat(dirfd(dir.get()), entry->d_name, 0) != 0) {
            const int error = errno;
            if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "psFileRemove(): Failed to delete file <%s>, error=<%d>\n", child.c_str(), error);
            rc = TransErrno(error, "unlink");
        }
    }
    return rc;
}

}  // namespace

void psSetRemoveDirHookForTest(void (*hook)(const char* folder)) { gRemoveDirHook = hook; }

int psFileRemoveDirEx(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    // O_NOFOLLOW: a symbolic link to a directory is never entered.
    const int dirFd = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return 0;
    int rc = removeFolderContentAt(dirFd, name);
    if (rc != 0) return rc;
    rc = psFileRemoveDir(name);
    if (rc != 0 && TR_ERROR) trPrintf(__FILE__, __LINE__, "psFileRemoveDir: error %d\n", errno);
    return rc;
}

int psFileExists(const char* name) {
    if (name == nullptr || *name == '\0') return 0;
    struct stat st;
    return stat(name, &st) == 0 ? 1 : 0;
}

int psBuildCurrentPath(char* target, size_t targetSize, const char* name) {
    if (name == nullptr || strchr(name, '/') != nullptr) return 0;
    char cwd[kPkMaxName + 1];
    const char* base = getenv("PWD");
    if (base == nullptr) base = getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    while (isspace(static_cast<unsigned char>(*name))) ++name;
    int n = snprintf(target, targetSize, "%s/%s", base, name);
    if (n < 0 || static_cast<size_t>(n) >= targetSize) {
        if (targetSize > 0) target[0] = '\0';
        return RC_PATH_BUFFER_SHORT;
    }
    return 0;
}

int psFileLock(int fd, int cmd, short type, int64_t start, short whence, int64_t length) {
    struct flock lock = lockRange(type, start, whence, length);
    return fcntl(fd, cmd, &lock);
}

pid_t psFileLockTest(int fd, short type, int64_t start, short whence, int64_t length) {
    struct flock lock = lockRange(type, start, whence, length);
    if (fcntl(fd, F_GETLK, &lock) != 0) return -1;
    return lock.l_type == F_UNLCK ? 0 : lock.l_pid;
}

int psFileTempName(char* target) {
    if (target == nullptr) return -1;
    // A name that was free a moment ago: made unique by mkstemp, then given back.
    char name[] = "/tmp/kyvXXXXXX";
    UniqueFd fd(mkostemp(name, O_CLOEXEC));
    if (fd.valid()) unlink(name);
    memcpy(target, name, sizeof name);
    return 0;
}

int psGetAccessibleTempName(const char* ignored, char* target) {
    (void)ignored;
    return psFileTempName(target);
}

int psFileTempNameEx(const char* ignored, char* target) {
    (void)ignored;
    return psFileTempName(target);
}

int psIsFileSymLink(const char* name, char* target) {
    char content[kPkMaxName + 1];
    ssize_t n = readlink(name, content, kPkMaxName);
    if (n < 0) {
        int err = errno;
        if (err == ENOENT || err == EINVAL || err == EACCES) return RC_NOT_FOUND;
        if (TR_GENERAL || TR_FILEOPS) {
            trPrintf(__FILE__, __LINE__, "psIsFileSymLink: Error reading symbolic link%s, errno = %d\n", nameText(name), err);
        }
        return TransErrno(err, "readlink");
    }
    content[n] = '\0';
    if (target != nullptr) memcpy(target, content, static_cast<size_t>(n) + 1);
    return 0;
}

int psDeleteSymLink(const char* name) {
    if (unlink(name) == 0) return 0;
    const int error = errno;
    if (error != ENOENT && (TR_GENERAL || TR_FILEOPS)) {
        trPrintf(__FILE__, __LINE__, "psDeleteSymLink: Error deleting symbolic link %s, errno = %d\n", nameText(name), error);
    }
    return TransErrno(error, "unlink");
}

int sourceCmp(const char* a, const char* b) { return strcmp(a, b) == 0 ? 0 : 2; }

int psFileCaseDirectory(void) { return RC_NOT_SUPPORTED; }
int psFileRemoveEx(void) { return RC_NOT_SUPPORTED; }
int psFileRenameEx(void) { return RC_NOT_SUPPORTED; }
int psFileEnumEntries(void) { return RC_NOT_SUPPORTED; }

int psFileGetDirSize(const char* name, int ignored, uint64_t* countP, uint64_t* sizeP) {
    (void)name, (void)ignored;
    if (countP != nullptr) *countP = 0;
    if (sizeP != nullptr) *sizeP = 0;
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "psFileGetDirSize(): function not implemented on platform\n");
    return RC_DIR_SIZE_NOT_IMPL;
}

int psCreateFileMap(void) { return -1; }
int psFileRename(void) { return 0; }
int psFileGetFileSize(void) { return 0; }
int psFileGetTime(void) { return 0; }
int psFileSetTime(void) { return 0; }
int psFileSeek(void) { return 0; }
int psFileSeek64(void) { return 0; }
int psFileMap(void) { return 0; }
int psFileMapEx(void) { return 0; }
int psFileMapView(void) { return 0; }
int psGetAllocationGranularity(void) { return 0; }
int psIsHardLink(void) { return 0; }
void psFileUnmap(void) {}

// ---------------------------------------------------------------- descriptor calls

namespace {

// A failed descriptor call traced under PCM with the system's error text; keeps errno and
// hands the result back.
template <typename Result, typename... Values>
Result pcmResult(Result result, const char* format, Values... values) {
    if (result >= 0 || !TR_PCM) return result;
    const int error = errno;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    trPrintf(__FILE__, __LINE__, format, values..., strerror(error));
#pragma GCC diagnostic pop
    errno = error;
    return result;
}

}  // namespace

// Opens name to write a file of the process's own (a restored database or log extent, whose
// copy the restore made under a new name just before): through a handle on its folder (for
// root walked so that no other user's link is followed), and only when the name still holds a
// regular file of the process's user with one name, so that a name another user swapped for a
// link or a hard link is never written through. fd or -1 with errno.
static int openOwnForWriting(const char* name) {
    FolderHandle folder;
    std::string base;
    if (folder.openFolderOf(name, pkRunsAsRoot() ? FolderWalk::kRootLinks : FolderWalk::kAnyLinks, &base) != kWalkOk)
        return -1;
    return folder.openOwn(base.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
}

int psOpen(const char* name, int create) {
    // Restored databases and log extents hold mail: only their owner may read them.
    const int fd = create == 1 ? openOwnForWriting(name) : name != nullptr ? pkOpenRegular(name, O_RDWR, 0) : -1;
    return pcmResult(fd, "psOpen( %s) failed, %s\n", nameText(name));
}

ssize_t psRead(int fd, void* buf, size_t size) { return pcmResult(read(fd, buf, size), "psRead() failed, %s\n"); }
ssize_t psWrite(int fd, const void* data, size_t size) { return pcmResult(write(fd, data, size), "psWrite() failed, %s\n"); }
int psClose(int fd) { return pcmResult(close(fd), "psClose( %d) failed, %s\n", fd); }
ssize_t psReadFull(int fd, void* buf, size_t count) {
    unsigned char* into = static_cast<unsigned char*>(buf);
    size_t done = 0;
    while (done < count) {
        const ssize_t got = psRead(fd, into + done, count - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

int psPipe(int fds[2]) { return pcmResult(pipe2(fds, O_CLOEXEC), "psPipe(fds) failed, %s\n"); }
