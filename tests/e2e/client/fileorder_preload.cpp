// Test interposer (LD_PRELOAD): records, in the order the process makes them, the calls that
// decide what a power loss or a kill leaves: fsync and fdatasync (with the path of the
// descriptor), renames, hard links, removals, opens for writing, folders made and changes of
// owner. One line per call is appended to the file that KYV_TEST_FILE_ORDER names: "fsync
// <path>", "rename <from> <to>", "link <existing> <new>", "unlink <path>", "open <path>", "mkdir
// <path>", "chown <path> <uid> <gid>". A name relative to a folder descriptor (the "at" forms)
// is recorded with that folder's path in front. Every call then goes on to the real function.
//
// KYV_TEST_FILE_KILL="<before|after> <rename|mkdir|link|unlink> <text>" kills the process
// (SIGKILL) at the first such call whose target (the new name, the folder made, the name removed)
// contains text: before the real function runs, or right after it returned. It works without
// KYV_TEST_FILE_ORDER too.
//
// KYV_TEST_FILE_HOLD="<open|read|chown> <text> <n> <marker>" holds the n-th open for writing
// ("read": for reading; "chown": change of owner through a descriptor) of a path that contains
// text before it is made: the interposer creates the file marker and waits until a test removes
// it (the test changes what stands at the path, or kills the run, meanwhile).
//
// With KYV_TEST_FILE_BY set (to anything), opens for reading are recorded too, as "read <path>",
// and looks (opens with O_PATH, which open nothing: the status of what stands at a name) as
// "look <path>", and every line ends with " by <uid>", the process's effective user at the call
// (which tells what a process that changes its user did before and after). An open of
// "/proc/self/fd/<n>" (a descriptor opened again) is recorded with that descriptor's path.
//
// KYV_TEST_FILE_FAIL="fsync <text> <errno>" makes every fsync and fdatasync of a descriptor whose
// path contains text fail with that error number, without syncing (a disk found full or failing
// only when the data is written out); "chdir <text> <errno>" every change of the working folder
// to a path that contains text.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kill that KYV_TEST_FILE_KILL asks for at this call: 'b' before it, 'a' after it, 0 none.
char killAt(const char* what, const char* first, const char* second) {
    const char* spec = getenv("KYV_TEST_FILE_KILL");
    const char* path = second != nullptr ? second : first;
    if (spec == nullptr || path == nullptr) return 0;
    char when[8] = {}, call[16] = {}, text[PATH_MAX] = {};
    if (sscanf(spec, "%7s %15s %4095s", when, call, text) != 3 || strcmp(call, what) != 0 ||
        strstr(path, text) == nullptr)
        return 0;
    return strcmp(when, "before") == 0 ? 'b' : strcmp(when, "after") == 0 ? 'a' : 0;
}

void killSelf() { syscall(SYS_kill, static_cast<pid_t>(syscall(SYS_getpid)), SIGKILL); }

// Runs call (the real function) between the recording and the kill that is asked for.
template <typename Call>
auto around(const char* what, const char* first, const char* second, Call call) -> decltype(call()) {
    const char kill = killAt(what, first, second);
    if (kill == 'b') killSelf();
    auto result = call();
    if (kill == 'a') killSelf();
    return result;
}

void record(const char* what, const char* first, const char* second) {
    const char* log = getenv("KYV_TEST_FILE_ORDER");
    if (log == nullptr || first == nullptr) return;
    char line[2 * PATH_MAX + 32];
    char by[32] = "";
    if (getenv("KYV_TEST_FILE_BY") != nullptr)
        snprintf(by, sizeof by, " by %ld", static_cast<long>(syscall(SYS_geteuid)));
    const int length = snprintf(line, sizeof line, "%s %s%s%s%s\n", what, first, second != nullptr ? " " : "",
                                second != nullptr ? second : "", by);
    if (length <= 0) return;
    // Raw system calls: the recording must not come back through the functions it records.
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    if (fd < 0) return;
    const size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    (void)!syscall(SYS_write, fd, line, size);
    syscall(SYS_close, fd);
}

// The path of the descriptor fd into path[PATH_MAX]; false when it has none.
bool descriptorPath(int fd, char* path) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, PATH_MAX - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return true;
}

void recordDescriptor(const char* what, int fd) {
    char path[PATH_MAX];
    if (descriptorPath(fd, path)) record(what, path, nullptr);
}

// The error number that KYV_TEST_FILE_FAIL asks the call what on path to fail with; 0 for none.
int failureAskedFor(const char* what, const char* path) {
    const char* spec = getenv("KYV_TEST_FILE_FAIL");
    if (spec == nullptr || path == nullptr) return 0;
    char call[16] = {}, text[PATH_MAX] = {};
    int error = 0;
    if (sscanf(spec, "%15s %4095s %d", call, text, &error) != 3 || strcmp(call, what) != 0 ||
        strstr(path, text) == nullptr)
        return 0;
    return error;
}

// The same for the call what on descriptor fd (by its path).
int failureAsked(const char* what, int fd) {
    char path[PATH_MAX];
    return descriptorPath(fd, path) ? failureAskedFor(what, path) : 0;
}

// The path of name as an "at" call with the folder descriptor dir sees it, into out[size]: name
// itself when it is absolute or dir is AT_FDCWD, else the folder's path, "/", name.
const char* atPath(int dir, const char* name, char* out, size_t size) {
    if (name == nullptr || name[0] == '/' || dir == AT_FDCWD) return name;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dir);
    char folder[PATH_MAX];
    const ssize_t length = readlink(link, folder, sizeof folder - 1);
    if (length <= 0) return name;
    folder[length] = '\0';
    snprintf(out, size, "%s/%s", folder, name);
    return out;
}

template <typename Function>
Function real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool writes(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }
// The mode argument is there only when the open may create the file.
bool takesMode(int flags) { return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE; }

// The hold that KYV_TEST_FILE_HOLD asks for at this call (what: "open" for writing, "read" for
// reading, "chown") of path: made the marker and waited until it is gone.
void holdIfAsked(const char* what, const char* path) {
    static int seen = 0;
    const char* spec = getenv("KYV_TEST_FILE_HOLD");
    if (spec == nullptr || path == nullptr) return;
    char call[16] = {}, text[PATH_MAX] = {}, marker[PATH_MAX] = {};
    int nth = 0;
    if (sscanf(spec, "%15s %4095s %d %4095s", call, text, &nth, marker) != 4 || strcmp(call, what) != 0 ||
        strstr(path, text) == nullptr || ++seen != nth)
        return;
    const int fd = static_cast<int>(syscall(SYS_openat, AT_FDCWD, marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (fd >= 0) syscall(SYS_close, fd);
    const struct timespec pause = {0, 1000000};
    while (syscall(SYS_faccessat, AT_FDCWD, marker, F_OK, 0) == 0) nanosleep(&pause, nullptr);
}

// The descriptor n of a path "/proc/self/fd/<n>", or -1.
int reopenedDescriptor(const char* path) {
    static const char kSelf[] = "/proc/self/fd/";
    if (path == nullptr || strncmp(path, kSelf, sizeof kSelf - 1) != 0) return -1;
    char* end = nullptr;
    const long fd = strtol(path + sizeof kSelf - 1, &end, 10);
    return end != nullptr && *end == '\0' && fd >= 0 && fd < INT_MAX ? static_cast<int>(fd) : -1;
}

// Records an open for writing (for reading too when asked) and makes it through the real
// function symbol (an "at" form takes the folder descriptor first).
int forwardOpen(const char* symbol, int dir, const char* path, int flags, mode_t mode, bool at) {
    char full[PATH_MAX];
    const char* whole = atPath(dir, path, full, sizeof full);
    char reopened[PATH_MAX];
    const int again = reopenedDescriptor(whole);
    if (again >= 0 && descriptorPath(again, reopened)) whole = reopened;
    if ((flags & O_PATH) != 0) {
        if (getenv("KYV_TEST_FILE_BY") != nullptr) record("look", whole, nullptr);
    } else if (writes(flags)) {
        record("open", whole, nullptr);
        holdIfAsked("open", whole);
    } else {
        if (getenv("KYV_TEST_FILE_BY") != nullptr) record("read", whole, nullptr);
        holdIfAsked("read", whole);
    }
    if (at) return real<int (*)(int, const char*, int, ...)>(symbol)(dir, path, flags, mode);
    return real<int (*)(const char*, int, ...)>(symbol)(path, flags, mode);
}

}  // namespace

extern "C" {

int fsync(int fd) {
    recordDescriptor("fsync", fd);
    if (const int error = failureAsked("fsync", fd)) {
        errno = error;
        return -1;
    }
    return real<int (*)(int)>("fsync")(fd);
}

int chdir(const char* path) {
    if (const int error = failureAskedFor("chdir", path)) {
        errno = error;
        return -1;
    }
    return real<int (*)(const char*)>("chdir")(path);
}

int fdatasync(int fd) {
    recordDescriptor("fsync", fd);
    if (const int error = failureAsked("fsync", fd)) {
        errno = error;
        return -1;
    }
    return real<int (*)(int)>("fdatasync")(fd);
}

int rename(const char* from, const char* to) {
    record("rename", from, to);
    return around("rename", from, to, [&] { return real<int (*)(const char*, const char*)>("rename")(from, to); });
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    char fromFull[PATH_MAX], toFull[PATH_MAX];
    const char* fromPath = atPath(fromDir, from, fromFull, sizeof fromFull);
    const char* toPath = atPath(toDir, to, toFull, sizeof toFull);
    record("rename", fromPath, toPath);
    return around("rename", fromPath, toPath, [&] {
        return real<int (*)(int, const char*, int, const char*)>("renameat")(fromDir, from, toDir, to);
    });
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
    char fromFull[PATH_MAX], toFull[PATH_MAX];
    const char* fromPath = atPath(fromDir, from, fromFull, sizeof fromFull);
    const char* toPath = atPath(toDir, to, toFull, sizeof toFull);
    record("rename", fromPath, toPath);
    return around("rename", fromPath, toPath, [&] {
        return real<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fromDir, from, toDir, to,
                                                                                        flags);
    });
}

int link(const char* existing, const char* created) {
    record("link", existing, created);
    return around("link", existing, created,
                  [&] { return real<int (*)(const char*, const char*)>("link")(existing, created); });
}

int linkat(int fromDir, const char* existing, int toDir, const char* created, int flags) {
    char existingFull[PATH_MAX], createdFull[PATH_MAX];
    const char* existingPath = atPath(fromDir, existing, existingFull, sizeof existingFull);
    const char* createdPath = atPath(toDir, created, createdFull, sizeof createdFull);
    record("link", existingPath, createdPath);
    return around("link", existingPath, createdPath, [&] {
        return real<int (*)(int, const char*, int, const char*, int)>("linkat")(fromDir, existing, toDir, created,
                                                                                flags);
    });
}

int unlink(const char* path) {
    record("unlink", path, nullptr);
    return around("unlink", path, nullptr, [&] { return real<int (*)(const char*)>("unlink")(path); });
}

int unlinkat(int dir, const char* path, int flags) {
    char full[PATH_MAX];
    const char* whole = atPath(dir, path, full, sizeof full);
    record("unlink", whole, nullptr);
    return around("unlink", whole, nullptr,
                  [&] { return real<int (*)(int, const char*, int)>("unlinkat")(dir, path, flags); });
}

int fchown(int fd, uid_t uid, gid_t gid) {
    char ids[64];
    snprintf(ids, sizeof ids, "%d %d", static_cast<int>(uid), static_cast<int>(gid));
    char link[64];
    char path[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, path, sizeof path - 1);
    if (length > 0) {
        path[length] = '\0';
        record("chown", path, ids);
        holdIfAsked("chown", path);
    }
    return real<int (*)(int, uid_t, gid_t)>("fchown")(fd, uid, gid);
}

int mkdir(const char* path, mode_t mode) {
    record("mkdir", path, nullptr);
    return around("mkdir", path, nullptr, [&] { return real<int (*)(const char*, mode_t)>("mkdir")(path, mode); });
}

int mkdirat(int dir, const char* path, mode_t mode) {
    char full[PATH_MAX];
    const char* whole = atPath(dir, path, full, sizeof full);
    record("mkdir", whole, nullptr);
    return around("mkdir", whole, nullptr,
                  [&] { return real<int (*)(int, const char*, mode_t)>("mkdirat")(dir, path, mode); });
}

int remove(const char* path) {
    record("unlink", path, nullptr);
    return real<int (*)(const char*)>("remove")(path);
}

// The mode argument of an open that may create the file (absent otherwise).
#define KYV_OPEN_MODE(flags, mode)                                \
    mode_t mode = 0;                                              \
    if (takesMode(flags)) {                                       \
        va_list args;                                             \
        va_start(args, flags);                                    \
        mode = static_cast<mode_t>(va_arg(args, int));            \
        va_end(args);                                             \
    }

int open(const char* path, int flags, ...) {
    KYV_OPEN_MODE(flags, mode);
    return forwardOpen("open", AT_FDCWD, path, flags, mode, false);
}

int open64(const char* path, int flags, ...) {
    KYV_OPEN_MODE(flags, mode);
    return forwardOpen("open64", AT_FDCWD, path, flags, mode, false);
}

int openat(int dir, const char* path, int flags, ...) {
    KYV_OPEN_MODE(flags, mode);
    return forwardOpen("openat", dir, path, flags, mode, true);
}

int openat64(int dir, const char* path, int flags, ...) {
    KYV_OPEN_MODE(flags, mode);
    return forwardOpen("openat64", dir, path, flags, mode, true);
}

}  // extern "C"
