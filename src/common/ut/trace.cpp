// Trace facility: flag lists, the trace output (plain, wrapping and segmented files, standard
// streams, console callback), line prefixes and the trace writers.
#include "common/ut/trace.h"
#include "common/ut/traceguard.h"
#include "common/ut/traceinternal.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "common/nls/nlsout.h"
#include "common/unx/folderhandle.h"
#include "common/unx/pathwalk.h"
#include "common/unx/pkfile.h"
#include "common/ut/date.h"
#include "common/ut/str.h"

TrFlag TR_ERROR, TR_GENERAL, TR_NLS, TR_MEMORY, TR_THREAD, TR_THREAD_STATUS, TR_EVENT,
    TR_FILEOPS, TR_ENTER, TR_EXIT, TR_DEBUG, TR_TEST, TR_API, TR_API_DETAIL, TR_CONFIG, TR_COMM,
    TR_INSTRUMENT, TR_EXTRC_DETAIL, TR_STATUS_LOG, TR_TIMESTAMP, TR_PID, TR_TID, TR_CLIENTTYPE,
    TR_PREFIX;

const TrClass ClassTable[] = {
    {"ERROR", &TR_ERROR, 0},
    {"GENERAL", &TR_GENERAL, 0},
    {"NLS", &TR_NLS, 0},
    {"MEMORY", &TR_MEMORY, 0},
    {"THREAD", &TR_THREAD, 0},
    {"THREAD_STATUS", &TR_THREAD_STATUS, 0},
    {"EVENT", &TR_EVENT, 0},
    {"FILEOPS", &TR_FILEOPS, 0},
    {"ENTER", &TR_ENTER, 0},
    {"EXIT", &TR_EXIT, 0},
    {"DEBUG", &TR_DEBUG, 0},
    {"TEST", &TR_TEST, 0},
    {"API", &TR_API, 0},
    {"API_DETAIL", &TR_API_DETAIL, 0},
    {"CONFIG", &TR_CONFIG, 0},
    {"COMM", &TR_COMM, 1},
    {"INSTRUMENT", &TR_INSTRUMENT, 0},
    {"EXTRC_DETAIL", &TR_EXTRC_DETAIL, 0},
    {"STATUSLOG", &TR_STATUS_LOG, 0},
    {"TIMESTAMP", &TR_TIMESTAMP, 0},
    {"PID", &TR_PID, 0},
    {"TID", &TR_TID, 0},
    {"CLIENTTYPE", &TR_CLIENTTYPE, 0},
    {"PREFIX", &TR_PREFIX, 0},
    {nullptr, nullptr, 0},
};

const TrAggrClass AggrClassTable[] = {
    {"RUNTIME", "ERROR GENERAL NLS MEMORY THREAD THREAD_STATUS EVENT FILEOPS"},
    {"ENTEREXIT", "ENTER EXIT"},
    {nullptr, nullptr},
};

static TrTestRec gTestNoCatalog, gTestSlowWrite;
TrTestRec TEST_CONTINUEWITHUNKNOWNRC, TEST_INSTRUMENT;
const TestClass TestClassTable[] = {
    {"NOCATALOG", &gTestNoCatalog},
    {"SLOWWRITE", &gTestSlowWrite},
    {"CONTINUEWITHUNKNOWNRC", &TEST_CONTINUEWITHUNKNOWNRC},
    {"INSTRUMENT", &TEST_INSTRUMENT},
    {nullptr, nullptr},
};

TraceObject* traceObj = nullptr;

namespace {

TraceObject gTraceRecord;
bool gWriteMutexInit = false;
bool gGuardFiles = false;
uid_t gGuardOwner = 0;
int gOpenError = 0;
// The file the guarded open of the current trace file made (with O_EXCL), by device and inode.
bool gMadeFile = false;
EntryId gMadeId{};

bool equalsNoCase(const char* lhs, const char* rhs) { return strcasecmp(lhs, rhs) == 0; }

bool isSpecialName(const char* name) {
    return equalsNoCase(name, "STDOUT") || equalsNoCase(name, "STDERR") ||
           equalsNoCase(name, "CONSOLE");
}

void copyText(char* dest, size_t size, const char* src) { snprintf(dest, size, "%s", src); }

const char* clientTypeLabel(cliType_t type) {
    switch (type) {
        case ctUtlAppl: return "[ctUtlAppl   ]";
        case ctCLUtlAppl: return "[ctCLUtlAppl ]";
        case ctGUIUtlAppl: return "[ctGUIUtlAppl]";
        default: return "[ctUnkown    ]";
    }
}

// Appends formatted text at *len within size bytes, keeping *len at the written length.
void appendf(char* buf, size_t size, size_t* len, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void appendf(char* buf, size_t size, size_t* len, const char* format, ...) {
    if (*len + 1 >= size) return;
    va_list args;
    va_start(args, format);
    const int written = vsnprintf(buf + *len, size - *len, format, args);
    va_end(args);
    if (written < 0) return;
    *len += static_cast<size_t>(written) < size - *len ? static_cast<size_t>(written)
                                                       : size - *len - 1;
}

// Builds the line prefix into prefix (TR_PREFIX_SIZE bytes); the thread banner, when there
// is one, into banner (TR_BANNER_SIZE bytes).
size_t buildPrefix(char* prefix, char* banner) {
    size_t len = 0;
    prefix[0] = '\0';
    banner[0] = '\0';
    if (TR_TIMESTAMP) {
        char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
        unsigned long millis = 0;
        dateNowText(date, time, &millis);
        appendf(prefix, TR_PREFIX_SIZE, &len, "%s %s.%03lu ", date, time, millis);
    }
    if (TR_PID) appendf(prefix, TR_PREFIX_SIZE, &len, "[%.6u] ", static_cast<unsigned>(getpid()));
    if (TR_TID && traceObj->threadPrefixProc != nullptr) {
        char tidPrefix[TR_TID_PREFIX_SIZE] = "";
        traceObj->threadPrefixProc(banner, tidPrefix);
        tidPrefix[TR_TID_PREFIX_SIZE - 1] = '\0';
        banner[TR_BANNER_SIZE - 1] = '\0';
        appendf(prefix, TR_PREFIX_SIZE, &len, "%s", tidPrefix);
    }
    if (TR_CLIENTTYPE) appendf(prefix, TR_PREFIX_SIZE, &len, "%s", clientTypeLabel(traceObj->clientType));
    if (TR_TIMESTAMP || TR_PID || TR_TID) appendf(prefix, TR_PREFIX_SIZE, &len, ": ");
    return len;
}

// Formats the file-and-line part (when PREFIX is on) and the text into line
// (TR_LINE_SIZE bytes); returns the length. A text longer than the buffer is cut.
size_t formatLine(char* line, const char* file, unsigned lineNo, const char* format, va_list args) {
    size_t len = 0;
    line[0] = '\0';
    if (TR_PREFIX && file != nullptr) appendf(line, TR_LINE_SIZE, &len, "%-20s(%4u): ", trBaseName(file), lineNo);
    if (len + 1 < TR_LINE_SIZE) {
        const int written = vsnprintf(line + len, TR_LINE_SIZE - len, format, args);
        if (written > 0) {
            len += static_cast<size_t>(written) < TR_LINE_SIZE - len ? static_cast<size_t>(written)
                                                                     : TR_LINE_SIZE - len - 1;
        }
    }
    return len;
}

// Widened format into a wide buffer, then converted to the local multibyte form.
size_t formatLine(char* line, const char* file, unsigned lineNo, const wchar_t* format,
                      va_list args) {
    static thread_local wchar_t wide[TR_LINE_SIZE];
    size_t len = 0;
    line[0] = '\0';
    if (TR_PREFIX && file != nullptr) appendf(line, TR_LINE_SIZE, &len, "%-20s(%4u): ", trBaseName(file), lineNo);
    if (vswprintf(wide, TR_LINE_SIZE, format, args) < 0) wide[TR_LINE_SIZE - 1] = L'\0';
    mbstate_t state {};
    const wchar_t* src = wide;
    const size_t converted = wcsrtombs(line + len, &src, TR_LINE_SIZE - len - 1, &state);
    if (converted != static_cast<size_t>(-1)) len += converted;
    line[len] = '\0';
    return len;
}

void storeNextWriteLocked();

// Writes bytes at the current position of the output; false on failure.
bool putBytes(const char* bytes, size_t len) {
    return len == 0 || fwrite(bytes, 1, len, traceObj->output) == len;
}

// Before a write of len bytes to a wrapping file: wraps (and switches segments) when the
// write would pass the limit, then positions at the next write.
void wrapCheckLocked(size_t len) {
    TraceObject* obj = traceObj;
    uint64_t limitMB = obj->maxMB;
    if (obj->segments >= 2) limitMB = obj->currentSegment == obj->segments ? obj->lastSegMB : obj->segMB;
    const uint64_t needed = static_cast<uint64_t>(obj->nextWrite) + len + trfile::kWrapSlack;
    if (limitMB > 0 && needed > limitMB * trfile::kMB) {
        fseeko(obj->output, obj->nextWrite, SEEK_SET);
        if (obj->segments >= 2) {
            char text[96];
            const int textLen = snprintf(text, sizeof text, "\nContinued at beginning of segment %u\n\n",
                                         (obj->currentSegment % obj->segments) + 1);
            putBytes(text, static_cast<size_t>(textLen));
        } else {
            putBytes(trfile::kWrapOneFile, sizeof trfile::kWrapOneFile - 1);
        }
        fflush(obj->output);
        obj->nextWrite = obj->dataStart;
        if (obj->segments >= 2 && obj->output != nullptr) {
            obj->switchingSegment = true;
            fflush(obj->output);
            trClose(0);
            obj->previousSegment = obj->currentSegment;
            obj->currentSegment = (obj->currentSegment % obj->segments) + 1;
            char base[TR_NAME_SIZE];
            copyText(base, sizeof base, obj->baseName);
            trBegin(base, 1);
            obj->switchingSegment = false;
        }
    }
    if (obj->output != nullptr) fseeko(obj->output, obj->nextWrite, SEEK_SET);
}

// Stores the current position as the next write in bytes 12-23 and returns to it.
void storeNextWriteLocked() {
    TraceObject* obj = traceObj;
    obj->nextWrite = ftello(obj->output);
    char offset[trfile::kOffsetLen + 1];
    snprintf(offset, sizeof offset, "%-12u", static_cast<unsigned>(obj->nextWrite));
    fseeko(obj->output, trfile::kOffsetPos, SEEK_SET);
    putBytes(offset, trfile::kOffsetLen);
    fseeko(obj->output, obj->nextWrite, SEEK_SET);
}

void reportWriteFailure(bool unprefixed, int error) {
    char name[TR_NAME_SIZE];
    copyText(name, sizeof name, traceObj->currentName);
    trReset(1);
    if (unprefixed) {
        printf("Unable to write to trace file %s error is (%d) %s. Tracing disabled.\n", name, error,
               strerror(error));
    } else {
        printf("Unable to write to trace file %s. Tracing disabled.\n", name);
    }
}

// Sends one piece (banner or line, prefix and text joined) to the output in one write;
// console mode gets textOnly, without the prefix. withMarker adds the end marker of a
// wrapping file. Returns false when writing failed (tracing is then disabled). The caller
// holds the trace lock, so no close or reset on another thread takes the stream away
// between the check and the write.
bool emitLocked(const char* whole, size_t wholeLen, const char* textOnly, bool withMarker, bool unprefixed) {
    TraceObject* obj = traceObj;
    if (obj == nullptr || obj->output == nullptr) return true;
    if (obj->consoleMode) {
        if (obj->consoleCallback != nullptr) obj->consoleCallback(trConsoleText, textOnly, obj->consoleData);
        return true;
    }
    FILE* out = obj->output;
    if (out == stdout || out == stderr) {
        if (obj->terminalAllowed && putBytes(whole, wholeLen)) fflush(out);
        return true;
    }
    bool ok = true;
    int error = 0;
    if (!obj->wrapping) {
        ok = putBytes(whole, wholeLen) && fflush(out) == 0;
        error = errno;
    } else {
        fflush(out);
        wrapCheckLocked(wholeLen);
        if (obj->output == nullptr) return true;
        ok = putBytes(whole, wholeLen) && fflush(obj->output) == 0;
        error = errno;
        if (ok) {
            storeNextWriteLocked();
            if (withMarker) ok = putBytes(trfile::kEndMarker, sizeof trfile::kEndMarker - 1) &&
                                 fflush(obj->output) == 0;
            error = errno;
        }
    }
    if (!ok) reportWriteFailure(unprefixed, error);
    return ok;
}

// True when a line may be written now; the caller holds the trace lock.
bool canOutputLocked() {
    const TraceObject* obj = traceObj;
    if (obj == nullptr || obj->output == nullptr || !obj->tracingOn) return false;
    const bool isStream = obj->output == stdout || obj->output == stderr;
    return !isStream || obj->consoleMode || obj->terminalAllowed;
}

// Writes a prefixed line: banner first (when the thread changed), then prefix and text. The
// whole line, banner included, is one step under the trace lock.
int writePrefixed(const char* text, size_t len) {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (!canOutputLocked()) return 0;
    char prefix[TR_PREFIX_SIZE];
    char banner[TR_BANNER_SIZE];
    const size_t prefixLen = buildPrefix(prefix, banner);
    if (banner[0] != '\0') {
        if (traceObj->wrapping && !traceObj->consoleMode) {
            // The banner is written with its own wrap check of 68 bytes and no end marker.
            wrapCheckLocked(68);
            if (traceObj->output != nullptr && putBytes(banner, strlen(banner))) {
                fflush(traceObj->output);
                storeNextWriteLocked();
            }
        } else if (!emitLocked(banner, strlen(banner), banner, false, false)) {
            return 0;
        }
        if (!canOutputLocked()) return 0;
    }
    char whole[TR_PREFIX_SIZE + TR_LINE_SIZE];
    memcpy(whole, prefix, prefixLen);
    const size_t textLen = len < TR_LINE_SIZE ? len : TR_LINE_SIZE - 1;
    memcpy(whole + prefixLen, text, textLen);
    whole[prefixLen + textLen] = '\0';
    emitLocked(whole, prefixLen + textLen, text, true, false);
    return static_cast<int>(len);
}

int writeUnprefixed(const char* text, size_t len) {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (canOutputLocked()) emitLocked(text, len, text, true, true);
    return static_cast<int>(len);
}

// The guarded open of trGuardFiles: the file's folder is held by a handle opened without a
// link in any component (folderhandle.h); a new file is made there with O_EXCL and remembered
// by device and inode (gMadeId), so that only it can be handed over; an existing one must be a
// regular file with one name (EMLINK), of root or the owner, that neither group nor others may
// write (EPERM); it is truncated only once it passed.
int openGuardedFile(const char* name, int flags) {
    gMadeFile = false;
    FolderHandle dir;
    std::string baseName;
    if (dir.openFolderOf(name, FolderWalk::kNoLinks, &baseName) != kWalkOk) return -1;
    const char* base = baseName.c_str();
    const int plain = flags & ~(O_CREAT | O_EXCL | O_TRUNC);
    if ((flags & O_CREAT) != 0) {
        const int fd = dir.create(base, plain | O_NONBLOCK, 0640);
        if (fd >= 0) {
            struct stat st;
            if (fstat(fd, &st) == 0) {
                gMadeId = entryIdOf(st);
                gMadeFile = true;
            }
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    const int fd = pkOpenRegularAt(dir.fd(), base, plain | O_NOFOLLOW | O_NONBLOCK, 0);
    if (fd < 0) return -1;
    EntryStatus st;
    int error = 0;
    // Closed to group and others: no write right for any group (group root's too) nor for
    // others, and none for a user its access ACL names beyond root and the owner.
    if (pkLookAt(fd, &st) != 0 || !S_ISREG(st.st_mode)) error = ENXIO;
    else if (pkEntryWritableByOthers(st, gGuardOwner, false) || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) error = EPERM;
    else if (st.st_nlink != 1) error = EMLINK;
    else if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) error = errno;
    if (error != 0) {
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

// Opens a trace file without following a symbolic link and refusing anything that is not a
// regular file (errno ENXIO, see pkOpenRegular); mode is "a" or "w+" or "r+".
FILE* openTraceFile(const char* name, const char* mode) {
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (mode[0] == 'a') flags |= O_WRONLY | O_CREAT | O_APPEND;
    else if (mode[0] == 'w') flags |= O_RDWR | O_CREAT | O_TRUNC;
    else flags |= O_RDWR;
    const int fd = gGuardFiles ? openGuardedFile(name, flags) : pkOpenRegular(name, flags, 0640);
    if (fd < 0) {
        gOpenError = errno;
        return nullptr;
    }
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) close(fd);
    return file;
}

// Tries to reuse an existing wrapping trace file; true when it was reused.
bool reuseWrappingFile(const char* name) {
    TraceObject* obj = traceObj;
    struct stat info {};
    if (lstat(name, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (obj->segments > 1) return false;
    if (static_cast<uint64_t>(info.st_size) > static_cast<uint64_t>(obj->maxMB) * trfile::kMB) return false;
    FILE* file = openTraceFile(name, "r+");
    if (file == nullptr) return false;
    char first[256];
    unsigned storedOffset = 0, storedMax = 0;
    if (fgets(first, sizeof first, file) == nullptr ||
        strncmp(first, trfile::kMagic, trfile::kMagicLen) != 0 ||
        sscanf(first + trfile::kMagicLen, "%u %u", &storedOffset, &storedMax) != 2 ||
        obj->maxMB < storedMax) {
        fclose(file);
        return false;
    }
    obj->output = file;
    obj->dataStart = ftello(file);
    fseeko(file, trfile::kBannerPos, SEEK_SET);
    fprintf(file, "%-10u", obj->maxMB);
    fseeko(file, 0, SEEK_END);
    obj->nextWrite = ftello(file);
    return true;
}

// Creates (or empties) a wrapping trace file and writes its header.
bool createWrappingFile(const char* name) {
    TraceObject* obj = traceObj;
    FILE* file = openTraceFile(name, "w+");
    if (file == nullptr) return false;
    obj->output = file;
    fputs(trfile::kMagic, file);
    fputs(trfile::kCreatePlaceholder, file);
    fprintf(file, trfile::kBannerFormat, obj->maxMB, trBuildDateText());
    fflush(file);
    storeNextWriteLocked();
    obj->dataStart = obj->nextWrite;
    return true;
}

void setFileName(const char* name) {
    TraceObject* obj = traceObj;
    if (isSpecialName(name)) {
        copyText(obj->currentName, sizeof obj->currentName, name);
        return;
    }
    char full[TR_NAME_SIZE];
    trCompleteName(name, full, sizeof full);
    if (obj->baseName[0] == '\0') copyText(obj->baseName, sizeof obj->baseName, full);
    if (obj->segments > 1) {
        size_t len = 0;
        appendf(obj->currentName, sizeof obj->currentName, &len, "%s.%u", obj->baseName, obj->currentSegment);
    } else {
        copyText(obj->currentName, sizeof obj->currentName, obj->baseName);
    }
}

// Takes a name that starts with a quote as a quoted token (out holds TR_NAME_SIZE bytes).
// A name whose quoting is broken is taken from its opening quote to the next equal quote or
// the end.
void unquote(const char* name, char* out) {
    static_assert(TR_NAME_SIZE > UT_TOKEN_MAX, "a quoted token fits a trace name");
    const char quote = name[0];
    if (quote != '"' && quote != '\'') {
        copyText(out, TR_NAME_SIZE, name);
        return;
    }
    char* cursor = const_cast<char*>(name);  // GetQuotedToken only reads through the cursor
    if (GetQuotedToken(&cursor, out) == 0) return;
    const char* end = strchr(name + 1, quote);
    const size_t len = end != nullptr ? static_cast<size_t>(end - name - 1) : strlen(name + 1);
    snprintf(out, TR_NAME_SIZE, "%.*s", static_cast<int>(len), name + 1);
}

void createWriteMutex() { gWriteMutexInit = true; }

// Applies the list rule to one list with switch value.
int applyList(const char* list, int value, int quiet, const TrClass* table, const TrAggrClass* aggr,
              int depth) {
    if (list == nullptr) return 0;
    // GetToken only reads through the cursor.
    char* cursor = const_cast<char*>(list);
    while (true) {
        char token[128];
        GetToken(&cursor, token, sizeof token);
        if (token[0] == '\0') return 0;
        StrUpper7Bit(token);
        const bool off = token[0] == '-';
        const char* name = off ? token + 1 : token;
        const unsigned char setTo = (value == 1 && !off) ? 1 : 0;
        if (strcmp(name, "ALL") == 0) {
            for (const TrClass* row = table; row->name != nullptr; ++row) {
                if (strcmp(row->name, "TIMESTAMP") == 0 || strcmp(row->name, "PREFIX") == 0) continue;
                *row->flag = setTo;
            }
            continue;
        }
        const TrAggrClass* found = nullptr;
        for (const TrAggrClass* row = aggr; row != nullptr && row->name != nullptr; ++row) {
            if (strcmp(row->name, name) == 0) {
                found = row;
                break;
            }
        }
        if (found != nullptr) {
            // An aggregate that names itself (directly or not) stops at a fixed depth.
            if (depth >= 8 || applyList(found->expansion, setTo, quiet, table, aggr, depth + 1) != 0) return -1;
            continue;
        }
        const TrClass* flagRow = nullptr;
        for (const TrClass* row = table; row->name != nullptr; ++row) {
            if (strcmp(row->name, name) == 0) {
                flagRow = row;
                break;
            }
        }
        if (flagRow == nullptr) {
            if (!quiet) printf("Invalid trace flag: %s\n", name);
            return -1;
        }
        *flagRow->flag = setTo;
    }
}

}  // namespace

const char* trBuildDateText() { return "Mar 14 2010"; }

int new_TraceObject(cliType_t clientType, pthread_t thread, trThreadPrefixProc_t prefixProc) {
    if (traceObj != nullptr) return 0;
    TrErrnoKeeper keep;
    for (const TrClass* row = ClassTable; row->name != nullptr; ++row) *row->flag = 0;
    for (const TestClass* row = TestClassTable; row->name != nullptr; ++row) {
        free(row->rec->text);
        *row->rec = TrTestRec{};
    }
    gTraceRecord = TraceObject{};
    gTraceRecord.lastThread = thread;
    gTraceRecord.clientType = clientType;
    gTraceRecord.firstEnablePending = true;
    gTraceRecord.terminalAllowed = true;
    gTraceRecord.currentSegment = 1;
    gTraceRecord.threadPrefixProc = prefixProc;
    traceObj = &gTraceRecord;
    return 0;
}

void delete_TraceObject() {
    TrErrnoKeeper keep;
    traceObj = nullptr;
    for (const TrClass* row = ClassTable; row->name != nullptr; ++row) *row->flag = 0;
    for (const TestClass* row = TestClassTable; row->name != nullptr; ++row) {
        free(row->rec->text);
        *row->rec = TrTestRec{};
    }
}

int trEnable(const char* list, int quiet, const TrClass* table, const TrAggrClass* aggr) {
    TrErrnoKeeper keep;
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (traceObj != nullptr && traceObj->firstEnablePending) {
        TR_TIMESTAMP = 1;
        TR_PREFIX = 1;
        traceObj->firstEnablePending = false;
    }
    const int rc = applyList(list, 1, quiet, table, aggr, 0);
    if (traceObj != nullptr) {
        bool comm = false;
        for (const TrClass* row = table; row->name != nullptr; ++row) {
            if (*row->flag == 1 && row->commMarker != 0) comm = true;
        }
        traceObj->commTracing = comm;
        traceObj->tracingOn = true;
    }
    return rc;
}

int trEnable(const char* list, int quiet) { return trEnable(list, quiet, ClassTable, AggrClassTable); }

// Ends a trBegin whose file could not be opened: says so (a file that is not a regular file by
// its own catalog message, once the trace lock is released) and resets the trace object.
static int refuseTraceFile(std::unique_lock<std::recursive_mutex>& guard) {
    const int error = errno;
    char name[TR_NAME_SIZE];
    snprintf(name, sizeof name, "%s", traceObj->currentName);
    if (traceObj->terminalAllowed) printf("Unable to open trace output file %s\n", name);
    guard.unlock();
    if (error == ENXIO) nlprintf(kMsgNotRegularFile, name);
    trReset(1);
    return TR_RC_OPEN_FAILED;
}

void trFileNameOf(const char* nameIn, char* out, size_t size) {
    if (size == 0) return;
    out[0] = '\0';
    if (nameIn == nullptr || nameIn[0] == '\0' || strlen(nameIn) > TR_MAX_NAME_LEN) return;
    char name[TR_NAME_SIZE];
    unquote(nameIn, name);
    if (!isSpecialName(name)) trCompleteName(name, out, size);
}

int trBegin(const char* nameIn, int announce) {
    TrErrnoKeeper keep;
    if (traceObj == nullptr) return -1;
    if (nameIn == nullptr || nameIn[0] == '\0' || strlen(nameIn) > TR_MAX_NAME_LEN) {
        printf("Invalid trace file name\n");  // a line of its own, not run into what follows
        return -1;
    }
    char name[TR_NAME_SIZE];
    unquote(nameIn, name);
    std::unique_lock<std::recursive_mutex> guard(traceLock());
    gOpenError = 0;
    TraceObject* obj = traceObj;
    if (obj == nullptr) return -1;
    setFileName(name);
    if (obj->output != nullptr) return 0;

    const bool isFile = !isSpecialName(obj->currentName);
    if (equalsNoCase(obj->currentName, "CONSOLE")) {
        if (obj->consoleCallback != nullptr &&
            obj->consoleCallback(trConsoleOpen, nullptr, obj->consoleData) == 0) {
            obj->consoleMode = true;
            obj->wrapping = false;
            obj->tracingOn = true;
            obj->output = stderr;
            trWritePrefixedText("Tracing to stderr");
        }
    } else if (equalsNoCase(obj->currentName, "STDOUT")) {
        obj->wrapping = false;
        obj->output = stdout;
        trWritePrefixedText("Tracing to stdout\n");
    } else if (equalsNoCase(obj->currentName, "STDERR")) {
        obj->wrapping = false;
        obj->output = stderr;
        trWritePrefixedText("Tracing to stderr\n");
    } else if (obj->wrapping) {
        if (!reuseWrappingFile(obj->currentName) && !createWrappingFile(obj->currentName)) {
            return refuseTraceFile(guard);
        }
        char text[96];
        if (obj->switchingSegment) {
            snprintf(text, sizeof text, "Continued from end of segment %u\n\n", obj->previousSegment);
        } else {
            snprintf(text, sizeof text, "BEGINNING NEW TRACE\n\n");
        }
        const size_t len = strlen(text);
        wrapCheckLocked(len);
        if (obj->output != nullptr) {
            putBytes(text, len);
            fflush(obj->output);
            storeNextWriteLocked();
        }
    } else {
        FILE* file = openTraceFile(obj->currentName, "a");
        if (file == nullptr) return refuseTraceFile(guard);
        obj->output = file;
        fprintf(file, trfile::kAppendHeaderFormat, trBuildDateText());
        fflush(file);
    }
    if (isFile && !obj->started) {
        if (obj->sizeSet) {
            obj->tracingOn = true;
            TR_TIMESTAMP = 1;
            TR_PREFIX = 1;
        }
        if (announce) {
            char text[TR_NAME_SIZE + 64];
            snprintf(text, sizeof text, "Tracing to file: %s\n", obj->currentName);
            trWritePrefixedText(text);
            snprintf(text, sizeof text, "Tracefile maximum length set to %lu MB.\n",
                     static_cast<unsigned long>(obj->maxMB));
            trWritePrefixedText(text);
            char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
            dateNowText(date, time, nullptr);
            snprintf(text, sizeof text,
                     "----------------------------------------------------------------\n%s %s - Trace begun.\n",
                     date, time);
            trWritePrefixedText(text);
        }
        obj->tracingOn = true;
    }
    obj->started = true;
    return 0;
}

void trClose(int doReset) {
    TrErrnoKeeper keep;
    TraceObject* obj = traceObj;
    if (obj == nullptr) return;
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    const bool wasWrapping = obj->wrapping;
    if (doReset) trReset(0);
    if (!obj->switchingSegment) {
        if (obj->consoleCallback != nullptr) obj->consoleCallback(trConsoleClose, nullptr, obj->consoleData);
        obj->consoleMode = false;
    }
    FILE* out = obj->output;
    if (out != nullptr && out != stdout && out != stderr) {
        if (wasWrapping && !obj->switchingSegment) {
            gWriteMutexInit = false;
            fseeko(out, obj->nextWrite, SEEK_SET);
            putBytes(trfile::kCloseMarker, sizeof trfile::kCloseMarker - 1);
        }
        if (fclose(out) != 0) {
            printf("Unable to close trace output file %s: %s \n", obj->currentName, strerror(errno));
        }
    }
    obj->output = nullptr;
    obj->currentName[0] = '\0';
    gMadeFile = false;
}

namespace {

// Drops the segment size and the counts derived from it, so a later maximum without a
// segment size is not wrapped by stale segment limits.
void dropSegments(TraceObject* obj) {
    obj->segMB = 0;
    obj->segments = 0;
    obj->lastSegMB = 0;
    obj->currentSegment = 1;
    obj->previousSegment = 0;
}

}  // namespace

void trReset(int doClose) {
    TrErrnoKeeper keep;
    TraceObject* obj = traceObj;
    if (obj == nullptr) return;
    // One recursive lock serves as state and write mutex, so taking it here also waits for
    // a write in progress.
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    for (const TrClass* row = ClassTable; row->name != nullptr; ++row) *row->flag = 0;
    if (doClose) trClose(0);
    obj->maxMB = 0;
    dropSegments(obj);
    obj->wrapping = false;
    obj->sizeSet = false;
    obj->started = false;
    obj->firstEnablePending = true;
    obj->baseName[0] = '\0';
}

int trSetMaxTraceSegSize(unsigned segMB) {
    TrErrnoKeeper keep;
    TraceObject* obj = traceObj;
    if (obj == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (segMB == 0) {
        dropSegments(obj);
        obj->switchingSegment = false;
        obj->sizeSet = true;
        return 0;
    }
    if (obj->maxMB > 0) {
        if (segMB > obj->maxMB) segMB = obj->maxMB;
        obj->segments = (obj->maxMB - 1) / segMB + 1;
        obj->lastSegMB = obj->maxMB % segMB != 0 ? obj->maxMB % segMB : segMB;
    } else {
        obj->segments = 0xFFFFFFFFu;
        obj->lastSegMB = segMB;
    }
    obj->segMB = segMB;
    obj->wrapping = true;
    obj->sizeSet = true;
    createWriteMutex();
    return 0;
}

int trSetMaxTraceSize(unsigned maxMB) {
    TrErrnoKeeper keep;
    TraceObject* obj = traceObj;
    if (obj == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (maxMB == 0) {
        obj->wrapping = false;
        obj->maxMB = 0;
        obj->sizeSet = true;
        return 0;
    }
    obj->maxMB = maxMB;
    obj->wrapping = true;
    obj->sizeSet = true;
    if (obj->segMB != 0) trSetMaxTraceSegSize(obj->segMB);
    else if (maxMB > trfile::kDefaultSegmentMB) trSetMaxTraceSegSize(trfile::kDefaultSegmentMB);
    createWriteMutex();
    return 0;
}

void trSetNoStdout() {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (traceObj != nullptr) traceObj->terminalAllowed = false;
}

void trInstallConsoleCallback(trConsoleCallback_t callback, void* data) {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (traceObj == nullptr) return;
    traceObj->consoleCallback = callback;
    traceObj->consoleData = data;
}

void trStartTracing() {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (traceObj != nullptr && traceObj->currentName[0] != '\0') traceObj->tracingOn = true;
}

void trStopTracing() {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (traceObj != nullptr) traceObj->tracingOn = false;
}

void trGuardFiles(uid_t owner) {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    gGuardFiles = true;
    gGuardOwner = owner;
}
int trOpenError() { return gOpenError; }
int trHandOverMadeFile(uid_t uid, gid_t gid, int* error) {
    TrErrnoKeeper keep;
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    *error = 0;
    if (!gMadeFile || traceObj == nullptr || traceObj->output == nullptr || traceObj->output == stdout ||
        traceObj->output == stderr || traceObj->consoleMode)
        return 1;
    if (handOverMadeFile(fileno(traceObj->output), gMadeId, uid, gid, 0640) == 0) return 0;
    *error = errno;
    return -1;
}
const char* trGetTraceFileName() { return traceObj != nullptr ? traceObj->currentName : ""; }
bool trGetTraceState() { return traceObj != nullptr && traceObj->tracingOn; }
bool trIsStarted() { return traceObj != nullptr && traceObj->started; }
bool trTraceIsRunning() { return trIsStarted(); }
bool trIsCommTracingEnabled() { return traceObj != nullptr && traceObj->commTracing; }

bool trCanOutPut() {
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    return canOutputLocked();
}

namespace {

// One line from a byte or wide format, with the line prefix (trPrintf) or without (trPrint).
template <typename Char>
int printLine(bool prefixed, const char* file, unsigned line, const Char* format, va_list args) {
    TrErrnoKeeper keep;
    if (!trCanOutPut()) return 0;
    char text[TR_LINE_SIZE];
    const size_t len = formatLine(text, file, line, format, args);
    return prefixed ? writePrefixed(text, len) : writeUnprefixed(text, len);
}

}  // namespace

int trVPrintf(const char* file, unsigned line, const char* format, va_list args) {
    return printLine(true, file, line, format, args);
}

int trVPrintf(const char* file, unsigned line, const wchar_t* format, va_list args) {
    return printLine(true, file, line, format, args);
}

int trPrintf(const char* file, unsigned line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = trVPrintf(file, line, format, args);
    va_end(args);
    return rc;
}

int trPrintf(const char* file, unsigned line, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = trVPrintf(file, line, format, args);
    va_end(args);
    return rc;
}

int trWritePrefixedText(const char* text) {
    TrErrnoKeeper keep;
    if (!trCanOutPut()) return 0;
    return writePrefixed(text, strnlen(text, TR_LINE_SIZE - 1));
}

int trPrint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = printLine(false, nullptr, 0, format, args);
    va_end(args);
    return rc;
}

int trPrint(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc = printLine(false, nullptr, 0, format, args);
    va_end(args);
    return rc;
}

void trPrintStr(const unsigned char* bytes, int len, int form) {
    TrErrnoKeeper keep;
    if (!trCanOutPut() || bytes == nullptr || len <= 0) return;
    // Room for the widest form: two digits a byte, a blank every 4 and a newline every 32.
    size_t size = 2u * static_cast<size_t>(len);
    size += (len - 1) / 4 + (len - 1) / 32;
    char* text = static_cast<char*>(malloc(size + 1));
    if (text == nullptr) return;
    const size_t pos = PrintStrToBuf(text, size + 1, bytes, static_cast<size_t>(len), form);
    {
        std::lock_guard<std::recursive_mutex> guard(traceLock());
        if (!canOutputLocked()) {
            // closed or reset on another thread since the check above
        } else if (traceObj->consoleMode) {
            if (traceObj->consoleCallback != nullptr) traceObj->consoleCallback(trConsoleText, text, traceObj->consoleData);
        } else if (traceObj->wrapping) {
            wrapCheckLocked(size);
            if (traceObj->output != nullptr && putBytes(text, pos) && fflush(traceObj->output) == 0) {
                storeNextWriteLocked();
            }
        } else {
            emitLocked(text, pos, text, true, true);
        }
    }
    free(text);
}

void trPrintFormattedDump(const void* start, unsigned len, unsigned char perLine) {
    TrErrnoKeeper keep;
    if (!trCanOutPut() || start == nullptr || perLine == 0) return;
    const unsigned char* bytes = static_cast<const unsigned char*>(start);
    static const char kHead[] = "\nDumping Memory Range %8p - %8p (%d Bytes)\n\n";
    static const char kFirst[] = "\n\n%8p: ";
    trPrint(kHead, start, static_cast<const void*>(bytes + len), static_cast<int>(len));
    trPrint(kFirst, start);
    unsigned lineStart = 0;
    for (unsigned idx = 0; idx < len; ++idx) {
        trPrint("%02X ", bytes[idx]);
        const bool lineFull = (idx + 1 - lineStart) == perLine;
        const bool last = idx + 1 == len;
        if (!lineFull && !last) continue;
        for (unsigned pad = idx + 1 - lineStart; pad < perLine; ++pad) trPrint("   ");
        char chars[256];
        unsigned count = 0;
        for (unsigned pos = lineStart; pos <= idx && count + 1 < sizeof chars; ++pos) {
            chars[count++] = isgraph(bytes[pos]) ? static_cast<char>(bytes[pos]) : '.';
        }
        chars[count] = '\0';
        trPrint("    %s", chars);
        if (!last) trPrint("\n%08lX: ", reinterpret_cast<unsigned long>(bytes + idx + 1));
        lineStart = idx + 1;
    }
    trPrint("\n\n");
}

void trQuery() {
    TrErrnoKeeper keep;
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (!canOutputLocked()) return;
    trWritePrefixedText("Current trace classes enabled: ");
    bool any = false;
    for (const TrClass* row = ClassTable; row->name != nullptr; ++row) {
        if (*row->flag) {
            trPrint(" %s", row->name);
            any = true;
        }
    }
    if (!any) {
        trPrint("\nNone\n\nTracing not active.\n");
        return;
    }
    trPrint("\n");
    trPrint("\n");
    if (traceObj->output == stderr) trPrint("Tracing is active to standard error.\n");
    else if (traceObj->output == stdout) trPrint("Tracing is active to standard output.\n");
    else trPrint("Tracing is active to file '%s'.\n", traceObj->currentName);
}

void trQueryTraceFlags() {
    TrErrnoKeeper keep;
    printf("Trace Class Table:");
    for (const TrClass* row = ClassTable; row->name != nullptr; ++row) {
        printf("%s%s", row == ClassTable ? "" : ", ", row->name);
    }
    printf("\n\nTrace Aggregate Table:");
    printf("\n");
    for (const TrAggrClass* row = AggrClassTable; row->name != nullptr; ++row) {
        printf("%s = %s\n", row->name, row->expansion);
    }
}

int trInitializeStatusLog(const char* dir, const char* name, char* result) {
    TrErrnoKeeper keep;
    if (dir == nullptr || name == nullptr || dir[0] == '\0' || name[0] == '\0') return TR_RC_BAD_ARG;
    std::lock_guard<std::recursive_mutex> guard(traceLock());
    if (traceObj == nullptr) return TR_RC_BAD_ARG;
    char used[TR_NAME_SIZE];
    int rc = 0;
    if (traceObj->started) {
        trEnable("STATUSLOG", 0);
        copyText(used, sizeof used, traceObj->currentName);
    } else {
        const int len = snprintf(used, sizeof used, "%s/%s", dir, name);
        if (len < 0 || static_cast<size_t>(len) >= sizeof used) return 102;
        trEnable(traceObj->tracingOn ? "STATUSLOG" : "STATUSLOG -PREFIX", 0);
        rc = trBegin(used, 0);
    }
    if (result != nullptr) copyText(result, TR_NAME_SIZE, used);
    return rc;
}

void trTIDProc(char* banner, char* prefix) {
    banner[0] = '\0';
    const pthread_t self = pthread_self();
    const unsigned tid = static_cast<unsigned>(gettid());
    if (traceObj != nullptr && !pthread_equal(self, traceObj->lastThread)) {
        traceObj->lastThread = self;
        snprintf(banner, TR_BANNER_SIZE, "\n%32s thread %s%2d================>\n", "New", "       ", 0);
    }
    snprintf(prefix, TR_TID_PREFIX_SIZE, "[%u] ", tid);
}

std::recursive_mutex& traceLock() {
    static std::recursive_mutex lock;
    return lock;
}

const char* trBaseName(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

void trCompleteName(const char* name, char* out, size_t size) {
    // A completed name that does not fit is left as given; the open then reports it.
    if (strchr(name, '/') != nullptr || psBuildCurrentPath(out, size, name) != 0) copyText(out, size, name);
}
