// Log files with wrapping and pruning: open (refusing symbolic links), layout conversion,
// wrap check and next-write bookkeeping, and pruning of old dated lines.
#include "common/ut/logfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/nls/nlsout.h"
#include "common/unx/pkfile.h"
#include "common/unx/sharedfile.h"
#include "common/ut/date.h"
#include "common/ut/rc.h"
#include "common/ut/symlinkcheck.h"
#include "common/ut/trace.h"

DLogFile errorLogFile, schedLogFile, webLogFile, auditLogFile;

namespace {

const size_t kMarkerSize = 128;
const size_t kFirstLineSize = 4096;

// True when the first 10 characters of a log line read as a date of the locale's date
// format; the day goes to *day. A relative date ("+N") is not the date of a line.
bool lineDate(const char* line, nfDate* day) {
    char text[11];
    snprintf(text, sizeof text, "%.10s", line);
    return text[0] != '+' && dateParse(text, day) == 0;
}
const size_t kPruneLineSize = 512;
const short kSyslogTypeError = 7;

char gEndMarker[kMarkerSize];
char gWrapMarker[kMarkerSize];

// Loads the marker texts from the catalog once they can be had.
void loadMarkers() {
    static const struct {
        int number;
        char* dest;
    } kMarkers[] = {{MSG_END_OF_DATA, gEndMarker}, {MSG_WRAP_MARKER, gWrapMarker}};
    for (const auto& marker : kMarkers) {
        if (marker.dest[0] != '\0') continue;
        char* text = nullptr;
        nlsprintf(text, marker.number);
        if (text == nullptr) continue;
        // Markers are written as "%s\n"; a leading line end (the wrap marker's) is kept.
        size_t len = strnlen(text, kMarkerSize - 1);
        while (len > 1 && text[len - 1] == '\n') --len;
        memcpy(marker.dest, text, len);
        marker.dest[len] = '\0';
        free(text);
    }
}

// Opens path without following a symbolic link, refusing anything that is not a regular file
// (errno ENXIO, see pkOpenRegular). mode: "r", "r+", "a", "w+".
FILE* openNoFollow(const char* path, const char* mode) {
    int flags = O_CLOEXEC | O_NOFOLLOW;
    if (strcmp(mode, "r") == 0) flags |= O_RDONLY;
    else if (strcmp(mode, "r+") == 0) flags |= O_RDWR;
    else if (mode[0] == 'a') flags |= O_WRONLY | O_CREAT | O_APPEND;
    else flags |= O_RDWR | O_CREAT | O_TRUNC;
    const int fd = pkOpenRegular(path, flags, kSharedFileNewMode);  // a new log is never world-writable
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, mode);
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// Directory part of a path including its trailing "/" ("" when there is none).
void directoryOf(const char* path, char* out, size_t size) {
    const char* slash = strrchr(path, '/');
    const size_t len = slash != nullptr ? static_cast<size_t>(slash - path + 1) : 0;
    snprintf(out, size, "%.*s", static_cast<int>(len), path);
}

const char* lastComponent(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// Prints (when print) and sends to the system log (when toSyslog) why name could not be opened.
void reportOpenFailure(const char* name, int error, bool toSyslog, bool print = true) {
    const int msg = logOpenFailureMessage(error);
    if (print) nlprintf(msg, name, error, strerror(error));
    if (toSyslog) psLogNlsMsg(msg, kSyslogTypeError, 1, name, error, strerror(error));
}

// A message passed to the error log (above severity 4) only.
void logMessage(int number, ...) {
    char* text = nullptr;
    va_list args;
    va_start(args, number);
    nlLogvsprintf(text, number, args);
    va_end(args);
    free(text);
}

// Skips the rest of the current line.
void skipLine(FILE* file) {
    int ch;
    while ((ch = fgetc(file)) != EOF && ch != '\n') {
    }
}

// Copies the next line (or the rest of a long line) from in to out; false at end of input.
// *writeFailed is set when out could not be written.
bool copyLine(FILE* in, FILE* out, bool* writeFailed) {
    char line[kFirstLineSize];
    if (fgets(line, sizeof line, in) == nullptr) return false;
    if (fputs(line, out) == EOF) *writeFailed = true;
    return true;
}

// Replaces the log at path with what writer writes, through a temporary file named after the
// prune file beside it (shared-file rule: exclusive, synced, renamed, removed on failure).
template <typename Writer>
int replaceLog(const char* path, Writer&& writer) {
    SharedFileReplace how;
    how.links = SharedFileLinks::kRefuse;
    how.tempStem = logfile::kPruneFileName;
    return replaceSharedFileWith(path, how, writer);
}

// The name by which messages and traces call the temporary prune file of path.
void pruneFileName(const char* path, char* out, size_t size) {
    directoryOf(path, out, size);
    const size_t used = strlen(out);
    snprintf(out + used, size - used, "%s", logfile::kPruneFileName);
}

}  // namespace

const char* logEndMarkerText() { return gEndMarker; }
const char* logWrapMarkerText() { return gWrapMarker; }

DLogFile::DLogFile()
    : name{}, headerLength(0), maxSize(0), enabled(0), wrapping(0), nextWrite(0), saveName(nullptr),
      pruneDays(0), pruneMode(0), lastError(0), file(nullptr), wide(0) {}

void DLogFile::InitializeLogFile(unsigned max, const char* save, unsigned days, char mode, unsigned, int wideText) {
    maxSize = max;
    saveName = const_cast<char*>(save);
    pruneDays = days;
    pruneMode = mode;
    wide = wideText;
    enabled = 0;
    wrapping = 0;
    lastError = 0;
    file = nullptr;
}

void DLogFile::utCloseFile() {
    if (file != nullptr) fclose(file);
    file = nullptr;
    enabled = 0;
}

int utBuildPath(const char* path) {
    if (path == nullptr || path[0] == '\0') return -1;
    int rc = psFileCreateDir(path, nullptr);
    if (rc == 0 || rc == RC_EXISTS) return 0;
    if (rc == RC_INVALID_VALUE || rc == RC_UNEXPECTED) return -1;
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) return -1;
    char parent[logfile::kNameSize];
    snprintf(parent, sizeof parent, "%.*s", static_cast<int>(slash - path), path);
    if (parent[0] != '\0') {
        rc = utBuildPath(parent);
        if (rc != 0) return rc;
    }
    rc = psFileCreateDir(path, nullptr);
    if (rc == 0 || rc == RC_EXISTS) {
        if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "utBuildPath(): successfully created path (%s).\n", path);
        return 0;
    }
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "utBuildPath(): failed to create path (%s), rc = %d.\n", path, rc);
    return rc;
}

FILE* DLogFile::openTemp(const char* path, char* outName) {
    char dir[logfile::kNameSize];
    directoryOf(path, dir, sizeof dir);
    snprintf(outName, logfile::kNameSize + 32, "%s%s.XXXXXX", dir, logfile::kPruneFileName);
    const int fd = mkostemp(outName, O_CLOEXEC);
    FILE* temp = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (temp == nullptr) {
        const int error = errno;
        if (fd >= 0) {
            close(fd);
            unlink(outName);
        }
        if (TR_GENERAL) {
            trPrintf(__FILE__, __LINE__, "Couldn't open temp file <%s>.\nerrno = %d, %s\n", outName, error,
                     strerror(error));
        }
        errno = error;
        return nullptr;
    }
    setvbuf(temp, nullptr, _IONBF, 0);
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Temporary error file <%s> opened.\n", outName);
    return temp;
}

void DLogFile::tellOpenFailure(const char* name, int error, bool toSyslog) const {
    reportOpenFailure(name, error, toSyslog, !ownerTellsFailure);
}

int logOpenFailureMessage(int error) {
    if (error == EBADF) return MSG_LOG_IS_LINK;
    // Not a regular file: a FIFO put in its place would block every writer.
    if (error == ENXIO) return kMsgNotRegularFile;
    return MSG_LOG_OPEN_FAILED;
}

FILE* DLogFile::utOpenOutputFile(const char* path) { return openOutput(path, false); }

FILE* DLogFile::utOpenOutputFile(const wchar_t* path) {
    if (path == nullptr) return nullptr;
    char narrow[logfile::kNameSize];
    const size_t len = wcstombs(narrow, path, sizeof narrow - 1);
    if (len == static_cast<size_t>(-1) || len >= sizeof narrow - 1) return nullptr;
    narrow[len] = '\0';
    return openOutput(narrow, true);
}

FILE* DLogFile::openOutput(const char* path, bool wideForm) {
    loadMarkers();
    if (path == nullptr || path[0] == '\0' || strlen(path) > logfile::kMaxPathLen) return nullptr;
    if (TR_ENTER) trPrintf(__FILE__, __LINE__, "Opening log file '%s'\n", path);
    snprintf(name, sizeof name, "%s", path);
    // The wide form sends nothing to the system log.
    const bool toSyslog = !wideForm;

    // Probe without following a link: a link is refused and removed, a missing file is new.
    bool isNew = false;
    char target[logfile::kNameSize] = "";
    bool removed = false;
    if (removeIfSymlink(path, target, sizeof target, &removed)) {
        if (!ownerTellsFailure) nlprintf(MSG_LOG_IS_LINK, path);
        if (toSyslog) psLogNlsMsg(MSG_LOG_IS_LINK, kSyslogTypeError, 1, path);
        else logMessage(MSG_LOG_IS_LINK, path);
        if (!removed) {
            nlprintf(MSG_LINK_NOT_REMOVED, path);
        } else {
            nlprintf(MSG_LINK_REMOVED, path, target);
            if (toSyslog) psLogNlsMsg(MSG_LINK_REMOVED, kSyslogTypeError, 1, path, target);
            else logMessage(MSG_LINK_REMOVED, path, target);
        }
        lastError = EBADF;
        return nullptr;
    }
    struct stat existing {};
    if (stat(path, &existing) != 0 && errno == ENOENT) {
        isNew = true;
        // A relative name without folder lives in the current directory. A file directly
        // under "/" is refused by the byte-name form only.
        char dir[logfile::kNameSize];
        directoryOf(path, dir, sizeof dir);
        size_t dirLen = strlen(dir);
        const bool hasFolder = dirLen > 0;
        while (dirLen > 0 && dir[dirLen - 1] == '/') dir[--dirLen] = '\0';
        struct stat info {};
        const bool underRoot = hasFolder && dirLen == 0;
        if ((underRoot && !wideForm) || (hasFolder && !underRoot && stat(dir, &info) != 0 && utBuildPath(dir) != 0)) {
            lastError = EACCES;
            tellOpenFailure(path, EACCES, toSyslog);
            return nullptr;
        }
    }
    FILE* test = openNoFollow(path, "a");
    if (test == nullptr) {
        lastError = static_cast<uint32_t>(errno);
        tellOpenFailure(path, errno, toSyslog);
        return nullptr;
    }
    if (wideForm && isNew && wide) {
        // A new file of wide text starts with the byte-order mark; a wrapping layout replaces
        // it with its header, so the mark never stands after a header.
        static const unsigned char kByteOrderMark[] = {0xFF, 0xFE};
        if (fwrite(kByteOrderMark, 1, sizeof kByteOrderMark, test) != sizeof kByteOrderMark || fflush(test) != 0) {
            lastError = static_cast<uint32_t>(errno);
            tellOpenFailure(path, errno, false);
            fclose(test);
            return nullptr;
        }
    }
    fclose(test);
    if (utWrapFile(path, isNew ? 1 : 0) != 0) return nullptr;
    setvbuf(file, nullptr, _IONBF, 0);
    enabled = 1;
    return file;
}

void DLogFile::utCheckWrap(int size) {
    if (!wrapping || file == nullptr) return;
    char header[logfile::kHeaderFieldLen + 1] = "";
    unsigned stored = nextWrite;
    fseek(file, 0, SEEK_SET);
    if (fgets(header, sizeof header, file) != nullptr) sscanf(header, "LOGHEADERREC %u", &stored);
    const long endLen = static_cast<long>(strlen(gEndMarker));
    const long wrapLen = static_cast<long>(strlen(gWrapMarker));
    if (endLen + static_cast<long>(stored) + size + 1 > static_cast<long>(maxSize) - wrapLen - 1) {
        fseek(file, static_cast<long>(stored), SEEK_SET);
        fprintf(file, "%s\n", gWrapMarker);
        const long pos = ftell(file);
        const long left = static_cast<long>(maxSize) - pos;
        if (left == 1) {
            fputc('\n', file);
        } else if (left > 1) {
            for (long idx = 0; idx < left - 2; ++idx) fputc(' ', file);
            fputs("*\n", file);
        }
        fflush(file);
        stored = headerLength;
    }
    nextWrite = stored;
    fseek(file, static_cast<long>(nextWrite), SEEK_SET);
}

void DLogFile::utSetNextWrite() {
    if (!wrapping || file == nullptr) return;
    nextWrite = static_cast<uint32_t>(ftell(file));
    fseek(file, 0, SEEK_SET);
    fprintf(file, logfile::kHeaderFormat, static_cast<unsigned long>(nextWrite));
    fseek(file, static_cast<long>(nextWrite), SEEK_SET);
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "utSetNextWrite(): nextWrite for END OF DATA is %d .\n", nextWrite);
    fprintf(file, "%s\n", gEndMarker);
    fflush(file);
}

int DLogFile::utPruneFile(const char* path, const char* save, FILE*& open, unsigned days) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "Log Pruner started.\nLog Retention Days = %u.\n", days);
    if (days == logfile::kNeverPrune) return 0;
    if (open != nullptr) {
        fclose(open);
        open = nullptr;
    }
    FILE* log = openNoFollow(path, "r");
    if (log == nullptr) {
        lastError = static_cast<uint32_t>(errno);
        tellOpenFailure(path, errno, false);
        if (TR_GENERAL) {
            trPrintf(__FILE__, __LINE__, "Couldn't open <%s> for pruning. errno = %d, %s\n", path, errno, strerror(errno));
        }
        return -1;
    }
    char dir[logfile::kNameSize];
    directoryOf(path, dir, sizeof dir);
    FILE* saveFile = nullptr;
    char saveFileName[logfile::kNameSize * 2];
    if (save != nullptr && save[0] != '\0') {
        snprintf(saveFileName, sizeof saveFileName, "%s%s", dir, lastComponent(save));
        saveFile = openNoFollow(saveFileName, "a");
        if (saveFile == nullptr) {
            const int error = errno;
            lastError = static_cast<uint32_t>(error);
            nlprintf(MSG_PRUNE_OPEN_FAILED, saveFileName, error, strerror(error));
            if (TR_GENERAL) {
                trPrintf(__FILE__, __LINE__, "Couldn't open save file <%s> to save pruned log entries.\nerrno = %d, %s\n",
                         saveFileName, error, strerror(error));
            }
            fclose(log);
            return -1;
        }
    }
    char tempName[logfile::kNameSize + 32];
    pruneFileName(path, tempName, sizeof tempName);
    nfDate today;
    dateLocal(&today);
    unsigned long processed = 0, pruned = 0;
    bool tempFailed = false, saveFailed = false;
    // The kept lines go to the new log, the pruned ones to the save file. Nothing pruned: the
    // log stays as it is.
    constexpr int kNothingPruned = -2;
    constexpr int kWriteFailed = -3;
    const int rc = replaceLog(path, [&](FILE* temp) -> int {
        char line[kPruneLineSize];
        while (fgets(line, sizeof line, log) != nullptr) {
            ++processed;
            nfDate day;
            if (strlen(line) > 9 && lineDate(line, &day) && dateSub(&today, &day) < days) {
                if (fputs(line, temp) == EOF) tempFailed = true;
                break;
            }
            ++pruned;
            if (saveFile != nullptr && fputs(line, saveFile) == EOF) saveFailed = true;
        }
        if (pruned > 0) {
            while (!tempFailed && fgets(line, sizeof line, log) != nullptr) {
                ++processed;
                if (fputs(line, temp) == EOF) tempFailed = true;
            }
        }
        if (saveFile != nullptr && fclose(saveFile) != 0) saveFailed = true;
        saveFile = nullptr;
        if (tempFailed || saveFailed) return kWriteFailed;
        return pruned > 0 ? 0 : kNothingPruned;
    });
    const int error = errno;
    fclose(log);
    if (saveFile != nullptr) fclose(saveFile);
    if (rc == RC_FILE_WRITE_FAILED) tempFailed = true;
    if (rc == kWriteFailed || rc == RC_FILE_WRITE_FAILED) {
        lastError = static_cast<uint32_t>(error);
        nlprintf(MSG_LOG_WRITE_FAILED, tempFailed ? tempName : saveFileName, error, strerror(error));
        if (TR_GENERAL) {
            trPrintf(__FILE__, __LINE__,
                     tempFailed ? "error writing to temp pruning file.\nerrno = %d, %s\n"
                                : "error writing to saved pruning recs file.\nerrno = %d, %s\n",
                     error, strerror(error));
        }
        return -1;
    }
    if (rc == RC_RENAME_FAILED) {
        lastError = static_cast<uint32_t>(error);
        if (TR_GENERAL) {
            trPrintf(__FILE__, __LINE__,
                     "Couldn't copy from temp file back to <%s> after pruning. errno = %d, %s\noriginal log not pruned.",
                     path, error, strerror(error));
        }
    } else if (rc != 0 && rc != kNothingPruned) {
        lastError = static_cast<uint32_t>(error);
        nlprintf(MSG_PRUNE_OPEN_FAILED, tempName, error, strerror(error));
        if (TR_GENERAL) {
            trPrintf(__FILE__, __LINE__, "Couldn't open temp file <%s> for pruning.\nerrno = %d, %s\n", tempName, error,
                     strerror(error));
        }
        return -1;
    }
    if (TR_GENERAL) {
        trPrintf(__FILE__, __LINE__, "Log Pruner: %lu lines processed. %lu lines pruned.\nLog Pruner finished.\n",
                 processed, pruned);
    }
    return 0;
}

namespace {

// Builds a fresh wrapping log in a temporary file of the log's folder from the lines that
// copyLines writes, then puts it in place of the log. The log is replaced only when the new
// file is complete. Returns the reopened log ("r+") or null.
template <typename CopyLines>
FILE* rebuildWrapped(DLogFile& log, const char* path, CopyLines copyLines) {
    char tempName[logfile::kNameSize + 32];
    pruneFileName(path, tempName, sizeof tempName);
    constexpr int kCopyFailed = -2;
    long end = 0;
    const int rc = replaceLog(path, [&](FILE* temp) -> int {
        fprintf(temp, logfile::kHeaderFormat, 0ul);
        char banner[256];
        snprintf(banner, sizeof banner, logfile::kBannerFormat, log.maxSize, trBuildDateText());
        fputs(banner, temp);
        log.headerLength = static_cast<uint32_t>(logfile::kHeaderFieldLen + strcspn(banner, "\n") + 1);
        bool failed = false;
        if (!copyLines(temp, &failed) || failed) return kCopyFailed;
        end = ftell(temp);
        fseek(temp, 0, SEEK_SET);
        fprintf(temp, logfile::kHeaderFormat, static_cast<unsigned long>(end));
        return 0;
    });
    if (rc != 0) {
        const int error = errno;
        log.lastError = static_cast<uint32_t>(error);
        if (rc == kCopyFailed) nlprintf(MSG_LOG_WRITE_FAILED, tempName, error, strerror(error));
        else if (rc == RC_OPEN_WRITE_FAILED) reportOpenFailure(tempName, error, false);
        else nlprintf(MSG_LOG_WRITE_FAILED, path, error, strerror(error));
        return nullptr;
    }
    FILE* reopened = openNoFollow(path, "r+");
    if (reopened == nullptr) {
        log.lastError = static_cast<uint32_t>(errno);
        reportOpenFailure(path, errno, false);
        return nullptr;
    }
    log.nextWrite = static_cast<uint32_t>(end);
    fseek(reopened, end, SEEK_SET);
    return reopened;
}

// Copies lines of in that start before stop to out; counts them for the progress message.
bool copyLinesBefore(FILE* in, FILE* out, long stop, bool* failed, unsigned long* count) {
    while (ftell(in) < stop) {
        if (!copyLine(in, out, failed)) break;
        if (++*count % logfile::kProgressLines == 0) nlprintf(MSG_LINES_COPIED, *count);
    }
    return !*failed;
}

}  // namespace

int DLogFile::utWrapFile(const char* path, int isNew) {
    FILE* in = openNoFollow(path, "r");
    if (in == nullptr) {
        lastError = static_cast<uint32_t>(errno);
        tellOpenFailure(path, errno, false);
        return -1;
    }
    char first[kFirstLineSize] = "";
    if (fgets(first, sizeof first, in) == nullptr) first[0] = '\0';
    headerLength = static_cast<uint32_t>(strcspn(first, "\n") + 1);
    unsigned long storedNext = 0, storedMax = 0;
    bool hasHeader = sscanf(first, "LOGHEADERREC %lu %lu", &storedNext, &storedMax) == 2;
    fseek(in, 0, SEEK_END);
    const unsigned long fileSize = static_cast<unsigned long>(ftell(in));
    if (hasHeader && (storedNext < headerLength || storedNext > fileSize)) {
        // A next write outside the file is damage: the header is treated as absent, so the
        // offset is never used to position (a far offset would grow a huge sparse file).
        if (TR_GENERAL) {
            trPrintf(__FILE__, __LINE__, "utWrapFile(): next write %lu outside the %lu bytes of <%s>; header damaged.\n",
                     storedNext, fileSize, path);
        }
        hasHeader = false;
    }
    const unsigned long M = maxSize;
    const unsigned long E = strlen(gWrapMarker);
    const unsigned long H = headerLength;
    const unsigned long O = storedNext;
    const unsigned long S = storedMax;
    unsigned long copied = 0;

    auto skipTo = [&](unsigned long pos) {
        fseek(in, static_cast<long>(pos), SEEK_SET);
        skipLine(in);
    };
    auto keep = [&]() -> int {
        fclose(in);
        file = openNoFollow(path, "r+");
        if (file == nullptr) {
            lastError = static_cast<uint32_t>(errno);
            tellOpenFailure(path, errno, false);
            return -1;
        }
        nextWrite = static_cast<uint32_t>(O);
        if (S != M) {
            fseek(file, logfile::kBannerPos, SEEK_SET);
            fprintf(file, "%-10u", maxSize);
        }
        fseek(file, static_cast<long>(nextWrite), SEEK_SET);
        return 0;
    };
    auto rebuild = [&](auto copyLines) -> int {
        file = rebuildWrapped(*this, path, copyLines);
        fclose(in);
        return file != nullptr ? 0 : -1;
    };

    if (hasHeader && M > 0) {
        wrapping = 1;
        if (S <= M || (fileSize < S && fileSize <= M)) return keep();
        if (fileSize < S) {
            return rebuild([&](FILE* out, bool* failed) {
                skipTo(E + fileSize - M + 1);
                return copyLinesBefore(in, out, static_cast<long>(O), failed, &copied);
            });
        }
        if (M < O) {
            return rebuild([&](FILE* out, bool* failed) {
                skipTo(E + (O - M) + H);
                return copyLinesBefore(in, out, static_cast<long>(O), failed, &copied);
            });
        }
        const unsigned long K = S - M + 1 + E;
        if (S - O < K) {
            return rebuild([&](FILE* out, bool* failed) {
                skipTo(K - (S - O));
                return copyLinesBefore(in, out, static_cast<long>(O), failed, &copied);
            });
        }
        return rebuild([&](FILE* out, bool* failed) {
            skipTo(K + O);
            char line[kFirstLineSize];
            while (fgets(line, sizeof line, in) != nullptr) {
                // The old lines end at the wrap marker's lines; its leading line end reads as
                // an empty line, which the marker text contains too.
                const size_t lineLen = strcspn(line, "\n");
                const bool hadLineEnd = line[lineLen] == '\n';
                line[lineLen] = '\0';
                if (strstr(gWrapMarker, line) != nullptr) break;
                if (hadLineEnd) line[lineLen] = '\n';
                if (fputs(line, out) == EOF) *failed = true;
            }
            fseek(in, static_cast<long>(H), SEEK_SET);
            return copyLinesBefore(in, out, static_cast<long>(O), failed, &copied);
        });
    }

    if (hasHeader && M == 0 && !isNew) {
        // Unwrap: the lines after the next-write offset are the oldest.
        nlprintf(MSG_LOG_UNWRAP, path);
        char tempName[logfile::kNameSize + 32];
        pruneFileName(path, tempName, sizeof tempName);
        constexpr int kCopyFailed = -2;
        const int rc = replaceLog(path, [&](FILE* temp) -> int {
            bool failed = false;
            char line[kFirstLineSize];
            fseek(in, static_cast<long>(O), SEEK_SET);
            bool dated = false;
            while (!dated && fgets(line, sizeof line, in) != nullptr) {
                nfDate day;
                dated = lineDate(line, &day);
            }
            const size_t compareLen = E >= 2 ? E - 2 : 0;
            while (dated) {
                if (compareLen > 0 && strncmp(line, gWrapMarker + 1, compareLen) == 0) break;
                if (fputs(line, temp) == EOF) failed = true;
                if (++copied % logfile::kProgressLines == 0) nlprintf(MSG_LINES_COPIED, copied);
                if (fgets(line, sizeof line, in) == nullptr) break;
            }
            fseek(in, static_cast<long>(H), SEEK_SET);
            copyLinesBefore(in, temp, static_cast<long>(O), &failed, &copied);
            return failed ? kCopyFailed : 0;
        });
        const int error = rc == kCopyFailed || rc == RC_FILE_WRITE_FAILED ? EIO : errno;
        fclose(in);
        if (rc == RC_OPEN_WRITE_FAILED) {
            lastError = static_cast<uint32_t>(error);
            tellOpenFailure(tempName, error, false);
            return -1;
        }
        if (rc != 0) {
            // The wrapped log stays as it was; nothing is appended to a half-converted file.
            lastError = static_cast<uint32_t>(error);
            if (TR_GENERAL) {
                trPrintf(__FILE__, __LINE__, "Couldn't copy from temp file back to <%s>. errno = %d, %s\n", path, error,
                         strerror(error));
            }
            tellOpenFailure(path, error, false);
            return -1;
        }
        FILE* none = nullptr;
        utPruneFile(path, pruneMode == 'S' ? saveName : nullptr, none, pruneDays);
        in = nullptr;
    }

    if (hasHeader && M == 0) {
        if (in != nullptr) fclose(in);
        wrapping = 0;
        file = openNoFollow(path, "a");
        if (file == nullptr) {
            lastError = static_cast<uint32_t>(errno);
            tellOpenFailure(path, errno, false);
            return -1;
        }
        return 0;
    }

    if (!hasHeader && M > 0) {
        wrapping = 1;
        if (!isNew && fileSize > 0) {
            if (saveName != nullptr && saveName[0] != '\0') {
                char savePath[logfile::kNameSize * 2];
                if (strchr(saveName, '/') != nullptr) {
                    snprintf(savePath, sizeof savePath, "%s", saveName);
                } else {
                    char dir[logfile::kNameSize];
                    directoryOf(path, dir, sizeof dir);
                    snprintf(savePath, sizeof savePath, "%s%s", dir, saveName);
                }
                FILE* saveFile = openNoFollow(savePath, "a");
                if (saveFile == nullptr) {
                    lastError = static_cast<uint32_t>(errno);
                    tellOpenFailure(savePath, errno, false);
                    fclose(in);
                    return -1;
                }
                nlprintf(MSG_LOG_TO_SAVE, path);
                fseek(in, 0, SEEK_SET);
                bool failed = false;
                while (copyLine(in, saveFile, &failed)) {
                    if (++copied % logfile::kProgressLines == 0) nlprintf(MSG_LINES_COPIED, copied);
                }
                if (fclose(saveFile) != 0 || failed) {
                    // The log keeps its lines when they could not be saved.
                    const int error = errno;
                    lastError = static_cast<uint32_t>(error);
                    nlprintf(MSG_LOG_WRITE_FAILED, savePath, error, strerror(error));
                    fclose(in);
                    return -1;
                }
            } else {
                // No save file to take the lines: they are kept in place, as the first lines
                // of the wrapping log, when they fit its size; otherwise the open is refused
                // and the log left as it is. No line is ever dropped.
                char banner[256];
                snprintf(banner, sizeof banner, logfile::kBannerFormat, maxSize, trBuildDateText());
                // A byte-order mark of a wide log would stand after the header: it is left out.
                const unsigned long mark =
                    fileSize >= 2 && static_cast<unsigned char>(first[0]) == 0xFF &&
                            static_cast<unsigned char>(first[1]) == 0xFE ? 2 : 0;
                const unsigned long needed = logfile::kHeaderFieldLen + strlen(banner) + (fileSize - mark) + 1 +
                                             strlen(gEndMarker) + 1 + E + 1;
                if (needed > M) {
                    lastError = EFBIG;
                    tellOpenFailure(path, EFBIG, false);
                    fclose(in);
                    return -1;
                }
                return rebuild([&](FILE* out, bool* failed) {
                    fseek(in, static_cast<long>(mark), SEEK_SET);
                    char piece[kFirstLineSize];
                    int last = '\n';
                    size_t got;
                    while ((got = fread(piece, 1, sizeof piece, in)) > 0) {
                        if (fwrite(piece, 1, got, out) != got) *failed = true;
                        last = static_cast<unsigned char>(piece[got - 1]);
                    }
                    if (last != '\n' && fputc('\n', out) == EOF) *failed = true;
                    return !*failed;
                });
            }
        }
        return rebuild([](FILE*, bool*) { return true; });
    }

    // No header, growing log.
    fclose(in);
    wrapping = 0;
    FILE* none = nullptr;
    utPruneFile(path, pruneMode == 'S' ? saveName : nullptr, none, pruneDays);
    file = openNoFollow(path, "a");
    if (file == nullptr) {
        const int error = errno;
        lastError = static_cast<uint32_t>(error);
        tellOpenFailure(path, error, false);
        if (TR_GENERAL) {
            trPrintf(__FILE__, __LINE__, "Couldn't reopen <%s> after pruning. errno = %d, %s\n", path, error,
                     strerror(error));
        }
        return -1;
    }
    return 0;
}
