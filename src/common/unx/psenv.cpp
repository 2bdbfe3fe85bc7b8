// Environment, installation paths, disk space, terminal input and errno translation.
#include "common/unx/psenv.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "common/unx/durablefile.h"
#include "common/unx/interruptwatch.h"
#include "common/unx/pkfile.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "common/ut/trace.h"

namespace {

// Set by the interrupt handler, which may run on another thread than the read it ends.
std::atomic<int> gInterrupted{0};
// The interrupt handler only stores into gInterrupted; a lock-free atomic keeps that store usable
// inside a handler, and the build stops where an int atomic would need a lock.
static_assert(std::atomic<int>::is_always_lock_free, "set inside a signal handler");

// Copies text into buf (size + 1 bytes); 1702 when it is longer than size.
int putPath(const std::string& text, char* buf, size_t size) {
    // buf must have room for size bytes plus the terminator, since the copy takes text.size() + 1
    // bytes; a text of exactly size bytes still fits. A null buf fails the same way as a short
    // one.
    if (buf == nullptr || text.size() > size) return RC_PATH_BUFFER_SHORT;
    memcpy(buf, text.c_str(), text.size() + 1);
    return 0;
}

// The value of a set, non-empty variable, or null.
const char* envValue(const char* name) {
    const char* value = getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

// Appends "/" only when it is missing: "/opt/x" and "/opt/x/" both give "/opt/x/".
std::string withSlash(const char* dir) {
    std::string text(dir);
    if (text.empty() || text.back() != '/') text += '/';
    return text;
}

// KYVI_DIR counts only when set and non-empty; otherwise kDefaultAgentDir is taken as it stands,
// with no slash added.
std::string agentDir() {
    const char* value = envValue("KYVI_DIR");
    return value != nullptr ? withSlash(value) : std::string(kDefaultAgentDir);
}

// A directory variable with a closing "/", else the agent directory.
int dirOrAgentDir(const char* variable, char* buf, size_t size) {
    const char* value = envValue(variable);
    return putPath(value != nullptr ? withSlash(value) : agentDir(), buf, size);
}

// A file variable unchanged, else the agent directory followed by fileName.
int fileOrAgentFile(const char* variable, const char* fileName, char* buf, size_t size) {
    // The variable names the file itself, so no slash is added; only the fallback joins
    // agentDir(), which ends in "/", with fileName.
    const char* value = envValue(variable);
    return putPath(value != nullptr ? std::string(value) : agentDir() + fileName, buf, size);
}

// A path lookup's return code, traced under GENERAL.
int pathRc(const char* function, int rc) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "%s(): rc = %d\n", function, rc);
    return rc;
}

}  // namespace

// The third argument is never read; the result is agentDir() copied into buf.
int psGetAgentDir(char* buf, size_t size, int ignored) {
    (void)ignored;
    return pathRc("psGetAgentDir", putPath(agentDir(), buf, size));
}

int psGetAgentLog(char* buf, size_t size) { return pathRc("psGetAgentLog", dirOrAgentDir("KYVI_LOG", buf, size)); }
int psGetAgentConfig(char* buf, size_t size) {
    return pathRc("psGetAgentConfig", fileOrAgentFile("KYVI_CONFIG", kAgentConfigName, buf, size));
}

// Only this lookup falls back to kDefaultApiDir; the log and config lookups below fall back to the
// agent directory when their own variables are unset.
int psGetVORNAPIDir(char* buf, size_t size) {
    const char* value = envValue("QRTI_DIR");
    return pathRc("psGetVORNAPIDir", putPath(value != nullptr ? withSlash(value) : std::string(kDefaultApiDir), buf, size));
}

int psGetVORNAPILog(char* buf, size_t size) { return pathRc("psGetVORNAPILog", dirOrAgentDir("QRTI_LOG", buf, size)); }
int psGetVORNAPIConfig(char* buf, size_t size) {
    return pathRc("psGetVORNAPIConfig", fileOrAgentFile("QRTI_CONFIG", kApiConfigName, buf, size));
}

// ---------------------------------------------------------------- file system

int psGetDiskSpaceInfo(const char* name, uint64_t* freeP, uint64_t* totalP) {
    // Both outputs are zeroed first, so every failure return leaves zeros in whichever were given.
    if (freeP != nullptr) *freeP = 0;
    if (totalP != nullptr) *totalP = 0;
    const char* slash = name != nullptr ? strrchr(name, '/') : nullptr;
    if (slash == nullptr) {
        if (TR_FILEOPS) {
            trPrintf(__FILE__, __LINE__,
                     "Internal error. Unable to locate a directory delimiter in the fully qualified file name.\n"
                     "  fileName     : %s\n  DIR_DELIMITER: %c\n",
                     name != nullptr ? name : "", '/');
        }
        return RC_INTERNAL_ERROR;
    }
    // The directory part keeps its closing slash: "/var/log/a.txt" gives "/var/log/", and "/a.txt"
    // gives "/".
    std::string dir(name, static_cast<size_t>(slash - name) + 1);
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) != 0) {
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "statvfs( %s ) failed, errno = %d\n", dir.c_str(), errno);
        return RC_STATFS_FAILED;
    }
    // Free space counts f_bavail, the blocks an unprivileged user may still take. Both sizes are
    // block counts times the fragment size, widened to 64 bits before the product.
    if (freeP != nullptr) *freeP = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    if (totalP != nullptr) *totalP = static_cast<uint64_t>(fs.f_blocks) * static_cast<uint64_t>(fs.f_frsize);
    return 0;
}

int psGetFreeDiskBytes(const char* name, uint64_t* freeP) { return psGetDiskSpaceInfo(name, freeP, nullptr); }
int psGetDiskSize(const char* name, uint64_t* totalP) { return psGetDiskSpaceInfo(name, nullptr, totalP); }

int psCreateDirectory(const char* name) {
    if (name == nullptr || name[0] != '/') {
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "Invalid full path name: %s\n", name != nullptr ? name : "");
        return RC_NOT_ABSOLUTE;
    }
    const char* last = strrchr(name, '/');
    // Everything after the last slash is treated as a file name and never created: "/a/b/c.txt"
    // gives dirLen 4 and creates "/a" and "/a/b". To create "/a/b/c" itself, the name must end in
    // "/".
    size_t dirLen = static_cast<size_t>(last - name);
    // A directory part longer than 1024 bytes is refused before anything is created.
    if (dirLen > 0 && dirLen - 1 > 1023) {
        if (TR_FILEOPS) {
            trPrintf(__FILE__, __LINE__, "The directory path: %.*s is too long.\n   DS_PATH_MAX=%d\n", static_cast<int>(dirLen),
                     name, 1024);
        }
        return RC_DIR_PATH_TOO_LONG;
    }
    std::string path(name);
    // The walk starts past the leading slash and stops at the first slash beyond dirLen. It checks
    // each prefix in order from the root, so every parent exists before its child's mkdir.
    for (size_t pos = path.find('/', 1); pos != std::string::npos && pos <= dirLen; pos = path.find('/', pos + 1)) {
        std::string prefix = path.substr(0, pos);
        struct stat st;
        // Only a missing prefix (ENOENT) is created. Any other stat failure ends the walk with
        // RC_INTERNAL_ERROR and leaves the folders made so far in place.
        if (stat(prefix.c_str(), &st) != 0) {
            const int statError = errno;
            if (statError != ENOENT) {
                if (TR_FILEOPS) {
                    trPrintf(__FILE__, __LINE__, "Unable to check the directory: %s\n   errno=%d from stat()\n", prefix.c_str(),
                             statError);
                }
                return RC_INTERNAL_ERROR;
            }
            if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "Creating directory: %s\n", prefix.c_str());
            // A folder another process made in the meantime serves as well.
            if (mkdir(prefix.c_str(), kNewFolderMode) == 0) {
                // The new folder's entry in its parent lasts before anything is placed in it.
                if (syncFolderOf(prefix.c_str()) != RC_OK) return RC_FILE_WRITE_FAILED;
            } else if (!(errno == EEXIST && stat(prefix.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
                if (TR_FILEOPS) {
                    trPrintf(__FILE__, __LINE__, "Could not create the directory: %s\n   errno=%d from mkdir()\n", prefix.c_str(),
                             errno);
                }
                return RC_MKDIR_FAILED;
            }
        } else if (!S_ISDIR(st.st_mode)) {
            // An existing prefix that is not a directory ends the walk as a mkdir failure.
            if (TR_FILEOPS) {
                trPrintf(__FILE__, __LINE__, "The file: %s already exists but is not a directory.\n", prefix.c_str());
            }
            return RC_MKDIR_FAILED;
        }
    }
    return 0;
}

int psIsAFile(const char* path, int* flagP) {
    *flagP = 0;
    // Only a regular file sets *flagP to 1; a directory, device or pipe gives 0 with return code
    // 0.
    struct stat st;
    if (stat(path, &st) != 0) {
        const int error = errno;
        // A missing path, or one with a prefix that is not a directory, is a plain "not a file"
        // answer rather than an error.
        if (error == ENOENT || error == ENOTDIR) return 0;
        if (TR_FILEOPS)
            trPrintf(__FILE__, __LINE__, "Unable to check the path: %s\n   errno=%d from stat()\n", path, error);
        errno = error;  // the caller's text tells it
        return RC_INTERNAL_ERROR;
    }
    *flagP = S_ISREG(st.st_mode) ? 1 : 0;
    return 0;
}

bool psIsAbsolutePathName(const char* path) { return path != nullptr && path[0] == '/'; }

// Both steps are always tried, and rc keeps the code of the first that fails. A core limit of zero
// stops core files; PR_SET_DUMPABLE 0 also marks the process non-dumpable to the kernel.
int psNoCoreFile(void) {
    int rc = 0;
    const struct rlimit none = {0, 0};
    if (setrlimit(RLIMIT_CORE, &none) != 0) rc = TransErrno(errno, "setrlimit");
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 && rc == 0) rc = TransErrno(errno, "prctl");
    return rc;
}

// ---------------------------------------------------------------- terminal

void on_signal(int sig) {
    (void)sig;
    gInterrupted = 1;
}

namespace {

// A terminal step traced under FILEOPS.
void terminalTrace(const char* text) {
    if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "%s", text);
}

// The terminal session of one reader: interrupt handler and echo off for its life. A key wait
// (singleKey) also leaves line input, so that each key arrives as it is typed. The interrupt
// watch over the handler lets a read that waits with waitForInput end also for an interrupt
// that came before the read began or that another thread took.
class QuietTerminal {
public:
    // The flag is cleared at each session's start, so an interrupt from an earlier read does not
    // end this one. sa_flags stay zero after the memset, so SA_RESTART is not set, and a read
    // blocked on the handling thread fails with EINTR instead of resuming.
    explicit QuietTerminal(int fd, bool singleKey = false) : fd_(fd) {
        gInterrupted = 0;
        struct sigaction action;
        memset(&action, 0, sizeof action);
        action.sa_handler = on_signal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, &previous_);
        watch_.emplace();
        // When the state cannot be read, ok_ stays false. The destructor then leaves the terminal
        // alone but still restores the SIGINT action.
        if (tcgetattr(fd_, &saved_) != 0) {
            terminalTrace("Unable to obtain the current state of the console.\n");
            return;
        }
        struct termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        if (singleKey) {
            quiet.c_lflag &= ~static_cast<tcflag_t>(ICANON);
            // VMIN 1 with VTIME 0 makes each read return as soon as one byte is there, with no
            // timer.
            quiet.c_cc[VMIN] = 1;
            quiet.c_cc[VTIME] = 0;
        }
        // TCSAFLUSH also discards input typed but not yet read, so keys pressed before the prompt
        // are not taken as the answer.
        ok_ = tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
        if (!ok_) terminalTrace("Unable to disable console input echoing.\n");
    }
    ~QuietTerminal() {
        // The terminal is restored before the handler is taken down, so the re-raise below reaches
        // the former action, or the default, with echo and line mode back.
        if (ok_ && tcsetattr(fd_, TCSAFLUSH, &saved_) != 0) terminalTrace("Unable to restore the original state of the console.\n");
        watch_.reset();  // puts on_signal back, so that the former action follows it
        sigaction(SIGINT, &previous_, nullptr);
        if (gInterrupted) {
            // Deliver the interrupt held back during the input.
            terminalTrace("'BREAK' interrupt intercepted, re-raising 'BREAK' interrupt.\n");
            raise(SIGINT);
        }
    }
    bool ok() const { return ok_; }

private:
    int fd_;
    bool ok_ = false;
    // The state read at construction; it is only used when that read and the change succeeded.
    struct termios saved_;
    struct sigaction previous_;
    // Optional so that it is built after on_signal is installed and reset before the former action
    // returns.
    std::optional<InterruptWatch> watch_;
};

// Reads one byte; false at end of input, on an error, or after an interrupt, also one that
// came before the read began or that another thread took.
bool readByte(int fd, char* c) {
    for (;;) {
        // The flag is checked before every wait, so an interrupt that comes between two bytes ends
        // the read at the next one.
        if (gInterrupted || !InterruptWatch::waitForInput(fd)) return false;
        ssize_t n = read(fd, c, 1);
        if (n == 1) return true;
        if (n < 0 && errno == EINTR) continue;  // an interrupt ends the wait above
        return false;
    }
}

int openTty() {
    // The flush lets a prompt written without a newline show before the wait. /dev/tty reads the
    // controlling terminal even when standard input is redirected, and O_NOCTTY keeps the open
    // from making it one.
    fflush(stdout);
    const int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) terminalTrace("Unable to open the console for input.\n");
    return fd;
}

}  // namespace

int readPasswordFrom(int fd, char* buf, int max, int upper) {
    // buf must hold max + 1 bytes: up to max bytes are stored and the terminator follows them. For
    // max 4 and input "secret\n", "secr" is kept, "et" is read and dropped, and 4 is returned.
    if (buf == nullptr || max < 0) return -1;
    int length = 0;
    {
        QuietTerminal terminal(fd);
        if (!terminal.ok()) return -1;
        char c;
        // The newline ends the input and is not stored. End of input, an error or an interrupt
        // also ends it, keeping what was read so far.
        while (!gInterrupted && readByte(fd, &c) && c != '\n') {
            if (length < max) buf[length++] = c;
        }
        buf[length] = '\0';
    }
    // Only upper == 1 maps to upper case. This happens after the terminal is restored and any held
    // interrupt has been raised again.
    if (upper == 1) {
        StrUpper(buf);
        length = static_cast<int>(strlen(buf));  // the mapping never grows the text
    }
    return length;
}

int readPassword(char* buf, int max, int upper) {
    int fd = openTty();
    if (fd < 0) return -1;
    int rc = readPasswordFrom(fd, buf, max, upper);
    close(fd);
    return rc;
}

// Every byte up to the newline is discarded. An interrupt or end of input also ends the wait with
// 0; only a terminal that cannot be opened or set gives RC_INTERNAL_ERROR.
int psWaitForEnterKey(void) {
    int fd = openTty();
    if (fd < 0) return RC_INTERNAL_ERROR;
    int rc = 0;
    {
        QuietTerminal terminal(fd);
        if (!terminal.ok()) {
            rc = RC_INTERNAL_ERROR;
        } else {
            char c;
            while (!gInterrupted && readByte(fd, &c) && c != '\n') {
            }
        }
    }
    close(fd);
    return rc;
}

// Returns 0 when no terminal can be opened or set, and also when input ends before any key of keys
// arrives.
int psWaitForSpecifedKeys(const char* keys) {
    int fd = openTty();
    if (fd < 0) return 0;
    int result = 0;
    {
        QuietTerminal terminal(fd, true);
        if (terminal.ok()) {
            char c;
            for (;;) {
                // The read is direct rather than through readByte, so an interrupt keeps the wait
                // going. gInterrupted still records it, and the destructor raises SIGINT again
                // once a key or the end of input ends the wait.
                ssize_t n = read(fd, &c, 1);
                if (n < 0 && errno == EINTR) continue;  // an interrupt does not end this wait
                if (n != 1) break;
                // '\0' is excluded because strchr would find the terminator of keys and accept it.
                // The key is returned through unsigned char, so a byte above 127 stays positive.
                if (c != '\0' && keys != nullptr && strchr(keys, c) != nullptr) {
                    result = static_cast<unsigned char>(c);
                    break;
                }
            }
        }
    }
    close(fd);
    return result;
}

void psGetScreenSize(int* rowsP, int* columnsP) {
    if (rowsP == nullptr || columnsP == nullptr) return;
    // Output to a file or pipe gets a fixed 23 rows by 1024 columns, and no terminal size is asked
    // for.
    if (psIsStdoutRedirected()) {
        *rowsP = 23;
        *columnsP = 1024;
        return;
    }
    *rowsP = 23;
    *columnsP = 79;
    // One row and one column are held back from the window: an 80 by 24 window gives 79 columns
    // and 23 rows. These equal the defaults used when the size is unknown or reported as zero.
    struct winsize size;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row != 0 && size.ws_col != 0) {
        *rowsP = size.ws_row - 1;
        *columnsP = size.ws_col - 1;
    }
}

bool psIsStdoutRedirected(void) {
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) {
        if (TR_FILEOPS) trPrintf(__FILE__, __LINE__, "Unable to obtain stdout's file statistics.\n");
        return false;
    }
    // Only regular files and pipes count. A terminal, socket or character device such as /dev/null
    // gives false, as does a failed fstat.
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

// ---------------------------------------------------------------- environment, repository

int psGetEnvVariable(const char* name, char* buf, unsigned short maxLen) {
    // An invalid argument returns 0 without touching buf.
    if (name == nullptr || *name == '\0' || buf == nullptr || maxLen == 0) return 0;
    const char* value = getenv(name);
    // The value fits only together with its terminator: with maxLen 8, a seven-byte value is
    // copied and an eight-byte one is not. An unset or too long variable empties buf and returns
    // 0. Unlike envValue, a set but empty variable is copied and returns 1.
    if (value == nullptr || strlen(value) >= maxLen) {
        buf[0] = '\0';
        return 0;
    }
    memcpy(buf, value, strlen(value) + 1);
    return 1;
}

void psNlsGetReposName(char* buf, const char* ignored) {
    (void)ignored;
    // The second argument is never read; buf must hold the fixed name with its terminator.
    memcpy(buf, "wyqk.cat", sizeof "wyqk.cat");
}

void psNlsGetDefaultReposName(char* buf) { memcpy(buf, "AMENG", sizeof "AMENG"); }
// Every name is accepted.
int psNlsIsValidReposName(const char* name) {
    (void)name;
    return 1;
}
int psIsLangCfgOptDisplayed(void) { return 0; }

// ---------------------------------------------------------------- errno translation

namespace {

struct ErrnoRow {
    int error;
    int rc;
};

// Searched by errno value. An errno within range but not listed leaves rc at RC_UNEXPECTED and is
// logged.
const ErrnoRow kErrnoTable[] = {
    {0, 0},       {1, 106},   {2, 104},   {5, 164},   {7, 102},   {11, 112},  {12, 102},
    {13, 106},    {17, 108},  {19, 104},  {20, 106},  {21, 106},  {23, 164},  {24, 164},
    {26, 116},    {27, 166},  {28, 111},  {30, 158},  {36, 119},  {39, 164},  {40, 118},
    {45, 106},    {66, 163},  {110, 106}, {112, 164}, {113, 164}, {116, 171},
};

// Errno values above this, and negative ones, are refused before the table is searched.
constexpr int kLargestErrno = 170;

}  // namespace

int psTransErrno(int error, const char* operation) {
    const char* opName = operation != nullptr ? operation : "";
    // Only the exact operation names "read" and "write" take these cases. For them, ENOENT and
    // EBADF return RC_NOT_FOUND at once, without a trace.
    bool readOrWrite = operation != nullptr && (strcmp(operation, "write") == 0 || strcmp(operation, "read") == 0);
    int rc = RC_UNEXPECTED;
    bool found = false;
    if (readOrWrite) {
        if (error == ENOENT || error == EBADF) return RC_NOT_FOUND;
        if (error == ESPIPE) rc = RC_SEEK_PIPE, found = true;
        if (error == ECONNABORTED) rc = RC_CONN_ABORTED, found = true;
    }
    // A code already found above skips both the range check and the table.
    if (!found && (error > kLargestErrno || error < 0)) {
        trLogDiagMsg(__FILE__, __LINE__, TR_FILEOPS, "TransErrno: Larger than errno in %s, errno = %d\n", opName, error);
        return RC_UNEXPECTED;
    }
    if (!found) {
        // The whole table is scanned; each errno appears once, so the single match decides.
        for (const ErrnoRow& row : kErrnoTable) {
            if (row.error == error) rc = row.rc;
        }
        if (rc == RC_UNEXPECTED) {
            trLogDiagMsg(__FILE__, __LINE__, TR_FILEOPS, "TransErrno: Unexpected error from %s, errno = %d\n", opName, error);
        }
    }
    if (TR_FILEOPS || TR_ERROR) {
        trPrintf(__FILE__, __LINE__, "TransErrno: Received error from %s, errno = %d, rc = %d\n", opName, error, rc);
    }
    return rc;
}

int TransErrno(int error, const char* operation) {
    int rc = psTransErrno(error, operation);
    // Only RC_UNEXPECTED and 114 are candidates for remapping; every other code passes straight
    // through.
    if (rc != RC_UNEXPECTED && rc != 114) return rc;
    int remapped = rc;
    // With the test flag set, every such code becomes RC_ACCESS_DENIED whatever the errno; without
    // it, only EOVERFLOW is remapped.
    if (TEST_CONTINUEWITHUNKNOWNRC.flag) remapped = RC_ACCESS_DENIED;
    else if (error == EOVERFLOW) remapped = RC_VALUE_OVERFLOW;
    if (remapped == rc) return rc;
    if (!TR_GENERAL) return remapped;
    // The remapped code is returned with or without the trace. The trace calls the errno specific
    // when the test flag is off, or when the errno is the one the flag names.
    if (!TEST_CONTINUEWITHUNKNOWNRC.flag || static_cast<uint32_t>(error) == TEST_CONTINUEWITHUNKNOWNRC.number) {
        trPrintf(__FILE__, __LINE__, "TransErrno(): Remapped specific error code = %d from RC %d to RC %d\n", error, rc, remapped);
    } else {
        trPrintf(__FILE__, __LINE__, "TransErrno(): Remapped RC %d to RC %d (unknown error code = %d)\n", rc, remapped, error);
    }
    return remapped;
}
