// Agent framework: the activity log: dated appends and daily pruning, serialised between
// threads by a mutex and between processes by the log's exclusive file lock.
#include "agent/clog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "common/nls/nls.h"
#include "common/unx/pkfile.h"
#include "common/unx/sharedfile.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/logfile.h"
#include "common/ut/rc.h"
#include "common/ut/scoped.h"
#include "common/ut/shownname.h"

namespace {

constexpr int kLogLineRead = 512;  // a log line is read in pieces of at most 511 characters
constexpr const char kNeverPruned[] = "00/00/0000 00:00:00";
// Reopenings when a pruning of another process replaced the file between open and lock.
constexpr int kRelockTries = 20;
// Catalog messages of the pruning note.
constexpr int kMsgPruneStarted = 125;
constexpr int kMsgPruneNothing = 126;
constexpr int kMsgPruneDropped = 127;
// Shown when the log cannot be opened and locked for pruning, so it keeps growing.
constexpr int kMsgPruneRefused = 5227;

bool isNeverPruned(const nfDate& date) {
    static const nfDate zero = {};
    return std::memcmp(&date, &zero, sizeof(zero)) == 0;
}

// Date of a log line from its first ten characters, by the configured date format or else
// by the display layouts. False when they hold no date.
bool lineDate(const char* line, nfDate* date) {
    char dateText[11];
    size_t length = std::strcspn(line, "\n");
    utCopy(dateText, sizeof(dateText), length < 10 ? "NotADate" : line);
    std::memset(date, 0, sizeof(*date));
    if (dateParse(dateText, date) == 0) return true;
    return convertDateStringToNfDate(dateText, date) == 0;
}

// Writes catalog message msgNum, formatted with the inserts, to file. False when it was
// formatted but could not be written.
bool writeCatalogMessage(FILE* file, int msgNum, ...) {
    va_list args;
    va_start(args, msgNum);
    char* text = nullptr;
    nlvsprintf(text, msgNum, args);
    va_end(args);
    if (text == nullptr) return true;
    bool written = std::fputs(text, file) >= 0;
    std::free(text);
    return written;
}

}  // namespace

CLog* logClass = nullptr;

CLog::CLog() : m_RetentionDays(60), m_LastPruned(), m_MutexP(pkCreateMutex()) { m_LogName[0] = '\0'; }

CLog::~CLog() { pkDestroyMutex(m_MutexP); }

int CLog::SetLogName(const char* logName, int* openError) {
    AGT_TRACE(TR_DETAILED, "Enter CLog::SetLogName, name = %s\n", logName ? logName : getNullString(logName));
    if (openError != nullptr) *openError = 0;
    if (logName == nullptr || logName[0] == '\0' || std::strlen(logName) > kLogNameMax) return RC_OPEN_WRITE_FAILED;
    // Writers read the name under the mutex, and closing the probe's descriptor would end
    // the file lock that a writer of this process holds on the same log.
    MutexHold hold(m_MutexP);
    DLogFile probe;
    probe.InitializeLogFile(0, nullptr, 10000, 'D', 0, 0);
    probe.ownerTellsFailure = openError != nullptr;
    if (probe.utOpenOutputFile(logName) == nullptr) {
        AGT_TRACE(TR_DETAILED, "Exit CLog::SetLogName, cannot open %s, errno %u\n", logName, probe.lastError);
        if (openError != nullptr) *openError = static_cast<int>(probe.lastError);
        return RC_OPEN_WRITE_FAILED;
    }
    probe.utCloseFile();
    utCopy(m_LogName, sizeof(m_LogName), logName);
    return 0;
}

int CLog::SetRetentionDays(int days) {
    m_RetentionDays = days;
    return 0;
}

int CLog::SetLastPruned(const char* dateTime) {
    if (dateTime == nullptr) return 0;
    if (std::strcmp(dateTime, kNeverPruned) == 0) {
        std::memset(&m_LastPruned, 0, sizeof(m_LastPruned));
        return 0;
    }
    nfDate parsed = {};
    // The date text may end in blanks (a two-digit year is padded), so the time text
    // starts after the first run of blanks.
    const char* timeText = std::strchr(dateTime, ' ');
    while (timeText != nullptr && *timeText == ' ') timeText++;
    if (dateParse(dateTime, &parsed) == 0 && (timeText == nullptr || timeParse(timeText, &parsed) == 0))
        m_LastPruned = parsed;
    else
        AGT_TRACE(TR_DETAILED, "CLog::SetLastPruned, '%s' is no date; kept\n", dateTime);
    return 0;
}

int CLog::GetLastPruned(nfDate* out) const {
    *out = m_LastPruned;
    return 0;
}

int CLog::LogActivityLog(const char* text) {
    MutexHold hold(m_MutexP);
    if (m_LogName[0] == '\0') {
        AGT_TRACE(TR_DETAILED, "Exit %s, m_LogName not defined.\n", "CLog::LogActivityLog");
        return RC_LOG_NO_NAME;
    }
    return appendLines(text ? text : "");
}

int CLog::LogActivityLog(unsigned int msgNum, ...) {
    va_list args;
    va_start(args, msgNum);
    char* text = nullptr;
    nlvsprintf(text, static_cast<int>(msgNum), args);
    va_end(args);
    if (text == nullptr) {
        AGT_TRACE(TR_DETAILED, "Missing msgNum, %d, from the repository.\n", static_cast<int>(msgNum));
        return RC_MSG_MISSING;
    }
    int rc = LogActivityLog(text);
    std::free(text);
    return rc;
}

namespace {

// The runtime's error-log object, borrowed to write one entry: opened on the log and closed
// again (on every path) under the message mutex, so no other thread's message line is being
// written to it while it opens or closes.
class BorrowedErrorLog {
public:
    BorrowedErrorLog() = default;
    ~BorrowedErrorLog() { close(); }
    BorrowedErrorLog(const BorrowedErrorLog&) = delete;
    BorrowedErrorLog& operator=(const BorrowedErrorLog&) = delete;

    FILE* open(const char* logName) {
        NlsLock nlsLock;
        errorLogFile.InitializeLogFile(0, nullptr, 10000, 'D', 0, 0);
        FILE* file = errorLogFile.utOpenOutputFile(logName);
        open_ = file != nullptr;
        return file;
    }
    void close() {
        if (!open_) return;
        NlsLock nlsLock;
        errorLogFile.utCloseFile();
        open_ = false;
    }

private:
    bool open_ = false;
};

}  // namespace

// Appends the dated lines of text. The log is opened through the runtime's error-log object
// and locked; when a pruning of another process replaced the file in between, both are
// reopened, so the lines never land in a replaced file.
int CLog::appendLines(const char* text) {
    // Declared in this order, so the borrowed error log is closed before the lock ends.
    UniqueFd lockFd;
    BorrowedErrorLog errorLog;
    FILE* file = nullptr;
    for (int attempt = 0; attempt < kRelockTries && file == nullptr; attempt++) {
        file = errorLog.open(m_LogName);
        if (file == nullptr) return RC_OPEN_WRITE_FAILED;
        int fd = -1;
        if (lockSharedFile(m_LogName, O_WRONLY, SharedFileLinks::kRefuse, &fd) != 0) return RC_OPEN_WRITE_FAILED;
        lockFd.reset(fd);
        if (pkIsNamedFile(fileno(file), m_LogName)) break;
        errorLog.close();
        file = nullptr;
        lockFd.reset();
    }
    if (file == nullptr) return RC_OPEN_WRITE_FAILED;

    nfDate now;
    dateLocal(&now);
    char dateText[DATE_TEXT_SIZE];
    char timeText[DATE_TEXT_SIZE];
    dateFmt(&now, dateText, timeText);

    char copy[kLogTextMax + 1];
    utCopy(copy, sizeof(copy), text);
    int rc = 0;
    for (char* line = copy; *line != '\0';) {
        char* end = std::strchr(line, '\n');
        if (end != nullptr) *end = '\0';
        if (*line != '\0' && pkFprintf(0, file, "%s %s %s\n", dateText, timeText, line) < 0) {
            rc = RC_FILE_WRITE_FAILED;
            break;
        }
        if (end == nullptr) break;
        line = end + 1;
    }
    return rc;
}

int CLog::PruneLogFile() {
    static const char kFn[] = "CLog::PruneLogFile";
    if (m_LogName[0] == '\0') {
        AGT_TRACE(TR_DETAILED, "Exit %s, LogName not defined.\n", kFn);
        return RC_LOG_NO_NAME;
    }
    if (m_RetentionDays == -1) {
        AGT_TRACE(TR_DETAILED, "Exit %s, pruning disabled.\n", kFn);
        return RC_LOG_NOT_PRUNED;
    }
    nfDate today;
    dateLocal(&today);
    if (!isNeverPruned(m_LastPruned) && dateSub(&today, &m_LastPruned) < 1) {
        AGT_TRACE(TR_DETAILED, "Exit %s, pruning already done.\n", kFn);
        return RC_LOG_NOT_PRUNED;
    }
    m_LastPruned = today;
    MutexHold hold(m_MutexP);

    // The log is read through its locked descriptor: closing any other descriptor of the
    // file in this process would end the lock. A log that is a link is refused.
    int logFd = -1;
    int rc = lockSharedFile(m_LogName, O_RDWR, SharedFileLinks::kRefuse, &logFd);
    UniqueFd logHold(logFd);
    if (rc != 0) {
        AGT_TRACE(TR_DETAILED, "Exit %s, %s cannot be opened and locked, rc = %d\n", kFn, m_LogName, rc);
        // A missing log has nothing to prune; any other log that cannot be pruned grows
        // without end, so the user is told.
        if (rc != RC_NOT_FOUND) nlprintf(kMsgPruneRefused, ShownName(m_LogName).text);
        return RC_LOG_READ_FAILED;
    }
    // The stream owns the locked descriptor from here on; closing it ends the lock, after the
    // pruned log is in place.
    UniqueFile logStream(fdopen(logFd, "r"));
    if (!logStream) return RC_LOG_READ_FAILED;
    logHold.release();
    FILE* log = logStream.get();

    unsigned linesRead = 0;
    unsigned linesDropped = 0;
    // The pruned log: the kept lines and the pruning note. A failed read gives 901, a failed
    // write 414.
    auto writePruned = [&](FILE* temp) -> int {
        char line[kLogLineRead];
        bool dropping = true;
        while (std::fgets(line, sizeof(line), log) != nullptr) {
            linesRead++;
            if (dropping) {
                nfDate date;
                if (!lineDate(line, &date) || m_RetentionDays == 0 || dateSub(&today, &date) > m_RetentionDays) {
                    linesDropped++;
                    continue;
                }
                dropping = false;
            }
            if (std::fputs(line, temp) < 0) return RC_LOG_CLOSE_FAILED;
        }
        if (std::ferror(log)) return RC_LOG_READ_FAILED;
        char dateText[DATE_TEXT_SIZE];
        char timeText[DATE_TEXT_SIZE];
        dateFmt(&today, dateText, timeText);
        bool written = writeCatalogMessage(temp, kMsgPruneStarted, dateText, timeText, m_RetentionDays);
        if (written) {
            written = linesDropped > 0 ? writeCatalogMessage(temp, kMsgPruneDropped, dateText, timeText,
                                                             static_cast<int>(linesDropped), static_cast<int>(linesRead))
                                       : writeCatalogMessage(temp, kMsgPruneNothing, dateText, timeText);
        }
        return written ? 0 : RC_LOG_CLOSE_FAILED;
    };
    // The temporary file is "<log>.tmp.XXXXXX", made exclusively beside the log.
    char tempStem[kLogNameSize + 8];
    const char* slash = std::strrchr(m_LogName, '/');
    utFormat(tempStem, sizeof(tempStem), "%s.tmp", slash != nullptr ? slash + 1 : m_LogName);
    SharedFileReplace how;
    how.links = SharedFileLinks::kRefuse;
    how.tempStem = tempStem;
    how.lockedFd = logFd;
    rc = replaceSharedFileWith(m_LogName, how, writePruned);
    logStream.reset();
    // The writer's own codes (901 read, 414 write) come back unchanged.
    if (rc == RC_FILE_WRITE_FAILED) rc = RC_LOG_CLOSE_FAILED;
    else if (rc == RC_RENAME_FAILED) rc = RC_LOG_REPLACE_FAILED;
    else if (rc != RC_OK && rc != RC_OPEN_WRITE_FAILED && rc != RC_LOG_CLOSE_FAILED) rc = RC_LOG_READ_FAILED;
    if (rc != RC_OK) {
        AGT_TRACE(TR_DETAILED, "Exit %s, %s not pruned, rc = %d\n", kFn, m_LogName, rc);
        return rc;
    }
    AGT_TRACE(TR_DETAILED, "Exit %s, %u of %u lines dropped\n", kFn, linesDropped, linesRead);
    return 0;
}
