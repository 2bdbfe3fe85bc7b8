// Message output: nlinit/nlterm, printing of catalog messages to the output callbacks, the
// error, schedule and audit logs, the system log, and the trace functor.
#include "common/nls/nlsout.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

#include "common/nls/nlsinternal.h"
#include "common/ut/date.h"
#include "common/ut/logfile.h"

// Only the value 1 has an effect: deliver and nlLogPrintf then also copy each printed text to the
// schedule log, and LogSchedMsg still checks that the log is open.
int ScheduleMode = 0;

namespace {

// psLogMsg cuts a text to 2302 bytes plus the terminator; the wide LogSchedMsg converts into a
// buffer of this size.
const size_t kSyslogTextSize = 2303;
const size_t kWideConvertSize = 2303;
// psLogMsg passes a text on only when its type equals this value.
const int kSyslogTypeError = 7;

// The format numbers handed to nlinit; the runtime's locale set-up will apply them.
unsigned gDateFmt, gTimeFmt, gNumberFmt;

// A null info is ignored. nlinit calls this again after NlinitSetup, so info holds the latest
// format numbers on every call, including one that returns early.
void applyFormats(nlsReturnInfo_t* info) {
    if (info == nullptr) return;
    info->dateFmt = gDateFmt;
    info->timeFmt = gTimeFmt;
    info->numberFmt = gNumberFmt;
}

// Converts wide text into a new multibyte text (caller frees); null without memory.
char* narrowCopy(const wchar_t* text) {
    // The buffer holds MB_CUR_MAX bytes for each wide character plus one for the terminator.
    if (text == nullptr) return nullptr;
    const size_t len = wcslen(text);
    char* out = static_cast<char*>(malloc(len * MB_CUR_MAX + 1));
    if (out == nullptr) return nullptr;
    nlsNarrowInto(out, text, len);
    return out;
}

// A log counts as open only when it is enabled and also has a file.
bool logIsOpen(const DLogFile& log) { return log.enabled != 0 && log.file != nullptr; }

// Logs a formatted message above severity 4 and sends it on (callback or stream).
void deliver(const char* text, unsigned char sev, FILE* stream) {
    // The schedule copy comes first. Severities above 4 (W, E, S and L) also go to the error log.
    // A non-null stream replaces the callback; it does not add to it.
    if (ScheduleMode == 1 && schedLogFile.enabled) LogSchedMsg(text);
    if (sev > 4) LogMsg(text);  // it tests, under the message mutex, whether the log is open
    if (stream != nullptr) {
        fputs(text, stream);
        fflush(stream);
    } else {
        nlsSendToCallback(sev, text);
    }
}

// This always returns 0, even when the message has no text. The text is freed only after deliver
// has used it.
int printTo(FILE* stream, int number, va_list args) {
    char* text = nullptr;
    unsigned char sev = 0;
    getNlsGlobalObjectHandle()->nlVmessage(number, text, args, &sev);
    if (text == nullptr) return 0;
    deliver(text, sev, stream);
    free(text);
    return 0;
}

// Writes "date time text" (and a line end when text has none) to a log under its wrap rules.
// Returns the characters written or -errno.
int writeDatedLine(DLogFile& log, const char* text, bool forceLineEnd) {
    // The size given to the wrap check counts the date, the time and the two separating spaces,
    // but not a line end added here. For example, a 20-byte text with a 10-byte date and an 8-byte
    // time asks for 40. If the write fails, errno is kept in lastError and its negative is
    // returned, or -EIO when errno is 0; the flush and the next-write step happen only on success.
    char date[DATE_TEXT_SIZE], time[DATE_TEXT_SIZE];
    dateNowText(date, time, nullptr);
    const size_t textLen = strlen(text);
    log.utCheckWrap(static_cast<int>(textLen + strlen(date) + strlen(time) + 2));
    int written = fprintf(log.file, "%s %s %s", date, time, text);
    if (written >= 0 && forceLineEnd && (textLen == 0 || text[textLen - 1] != '\n')) {
        written = fputc('\n', log.file) == EOF ? -1 : written + 1;
    }
    if (written < 0) {
        log.lastError = static_cast<uint32_t>(errno);
        return -static_cast<int>(log.lastError != 0 ? log.lastError : EIO);
    }
    fflush(log.file);
    log.utSetNextWrite();
    return written;
}

// A message as a new text, also written to the error log above severity 4; its length.
template <typename Char>
int logvsprintf(Char*& out, int number, va_list args) {
    // The result is 0 whenever there is no text, whatever nlVmessage returned.
    unsigned char sev = 0;
    const int len = getNlsGlobalObjectHandle()->nlVmessage(number, out, args, &sev);
    if (out != nullptr && sev > 4) LogMsg(out);  // it tests, under the message mutex, whether the log is open
    return out != nullptr ? len : 0;
}

}  // namespace

int NlinitSetup(const char* repository, int cacheLimit, const char* catDir, cliType_t type, unsigned dateFmt,
                unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const char* catFile) {
    // The formats are stored and applied before the initialised check, so a repeated call changes
    // only the formats.
    gDateFmt = dateFmt;
    gTimeFmt = timeFmt;
    gNumberFmt = numberFmt;
    applyFormats(info);
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    if (obj->initialised) return 0;
    if (catFile == nullptr || catFile[0] == '\0') catFile = NLS_DEFAULT_REPOSITORY;
    // This is sized like info->name. It is copied there only when non-empty, so otherwise
    // info->name keeps the repository name that nlinit wrote.
    char locale[sizeof info->name] = "";
    const int rc = obj->initMsgSys(repository, catFile, type, static_cast<unsigned>(cacheLimit), catDir, locale,
                                   sizeof locale);
    if (info != nullptr && locale[0] != '\0') snprintf(info->name, sizeof info->name, "%s", locale);
    return rc;
}

int nlinit(const char* repository, int cacheLimit, const char* catDir, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const char* catFile) {
    // An empty or null repository name returns 610 before any state changes.
    if (repository == nullptr || repository[0] == '\0') return NLS_RC_CATALOG;
    if (info != nullptr) snprintf(info->name, sizeof info->name, "%s", repository);
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    obj->clientType = type;
    const int rc = NlinitSetup(repository, cacheLimit, catDir, type, dateFmt, timeFmt, numberFmt, info, catFile);
    applyFormats(info);
    // This is set whatever rc is, so a later nlinit does not reopen the catalogs until nlterm
    // clears it.
    obj->initialised = true;
    return rc;
}

int nlinit(const wchar_t* repository, int cacheLimit, const wchar_t* catDir, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const wchar_t* catFile) {
    // The buffers start zeroed and wcstombs may write at most size - 1 bytes, so the last byte
    // stays a terminator. A failed conversion leaves an empty text, and an empty repository then
    // returns 610.
    char repos[1281] = "", dir[1026] = "", file[1026] = "";
    if (repository != nullptr && wcstombs(repos, repository, sizeof repos - 1) == static_cast<size_t>(-1)) repos[0] = '\0';
    if (catDir != nullptr && wcstombs(dir, catDir, sizeof dir - 1) == static_cast<size_t>(-1)) dir[0] = '\0';
    if (catFile != nullptr && wcstombs(file, catFile, sizeof file - 1) == static_cast<size_t>(-1)) file[0] = '\0';
    return nlinit(repos, cacheLimit, dir, type, dateFmt, timeFmt, numberFmt, info, file);
}

int nlterm() {
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    const int rc = obj->termMsgSys();
    // Clearing this lets the next nlinit open the catalogs again.
    obj->initialised = false;
    return rc;
}

// The stream is ignored; the text goes to the callback of its severity.
int nlvfprintf(FILE* /*stream*/, int number, va_list args) { return printTo(nullptr, number, args); }

int nlprintf(int number, ...) {
    NLS_RETURN_VARARGS(int, number, printTo(nullptr, number, args));
}

int nlfprintf(FILE* stream, int number, ...) {
    // A null stream becomes standard output, so this path never reaches a callback.
    NLS_RETURN_VARARGS(int, number, printTo(stream != nullptr ? stream : stdout, number, args));
}

int nlLogvsprintf(char*& out, int number, va_list args) { return logvsprintf(out, number, args); }

int nlLogsprintf(char*& out, int number, ...) {
    NLS_RETURN_VARARGS(int, number, nlLogvsprintf(out, number, args));
}

char* nlLogMessage(char*& out, int number, ...) {
    // The comma expression makes the result out itself, which is null when there is no text.
    NLS_RETURN_VARARGS(auto, number, (nlLogvsprintf(out, number, args), out));
}

int nlLogvsprintf(wchar_t*& out, int number, va_list args) { return logvsprintf(out, number, args); }

int nlLogsprintf(wchar_t*& out, int number, ...) {
    NLS_RETURN_VARARGS(int, number, nlLogvsprintf(out, number, args));
}

wchar_t* nlLogMessage(wchar_t*& out, int number, ...) {
    NLS_RETURN_VARARGS(auto, number, (nlLogvsprintf(out, number, args), out));
}

int LogMsg(const char* text) {
    // This returns 109 before nlinit or after nlterm, and also when the lock could not be taken.
    if (text == nullptr || !nlsMutexExists()) return NLS_RC_BAD_ARG;
    NlsLock lock;
    if (!lock.held()) return NLS_RC_BAD_ARG;
    // Both read under the message mutex: the activity log opens and closes this log under it.
    if (!errorLogFile.enabled || errorLogFile.file == nullptr) return 0;
    const int written = writeDatedLine(errorLogFile, text, true);
    return written < 0 ? NLS_RC_LOG_WRITE : written;
}

int LogMsg(const wchar_t* text) {
    if (text == nullptr) return NLS_RC_BAD_ARG;
    char* narrow = narrowCopy(text);
    // 102 is returned when the conversion copy cannot be allocated.
    if (narrow == nullptr) return NLS_RC_NO_MEMORY;
    const int rc = LogMsg(narrow);
    free(narrow);
    return rc;
}

int LogSchedMsg(const char* text) {
    if (text == nullptr || !logIsOpen(schedLogFile)) return 0;
    nlsObject_t* obj = getNlsGlobalObjectHandle();
    // Nothing is written while the head of the local cache ring is message 370.
    if (obj->localCache != nullptr && obj->localCache->number == 370) return 0;
    const size_t textLen = strlen(text);
    int written;
    // Only text that starts a new line gets the date and time; text that continues a line is
    // appended as it is.
    if (obj->schedLineStart) {
        written = writeDatedLine(schedLogFile, text, false);
    } else {
        schedLogFile.utCheckWrap(static_cast<int>(textLen));
        written = fputs(text, schedLogFile.file) == EOF ? -1 : static_cast<int>(textLen);
        if (written < 0) {
            schedLogFile.lastError = static_cast<uint32_t>(errno);
        } else {
            fflush(schedLogFile.file);
            schedLogFile.utSetNextWrite();
        }
    }
    // This is updated after every write, even a failed one. For example, "abc" is dated and leaves
    // the flag false, "def\n" is then appended and sets it, and the next text is dated.
    obj->schedLineStart = textLen > 0 && text[textLen - 1] == '\n';
    return written < 0 ? 0 : written;
}

int LogSchedMsg(const wchar_t* text) {
    if (text == nullptr) return 0;
    char narrow[kWideConvertSize];
    if (wcstombs(narrow, text, sizeof narrow - 1) == static_cast<size_t>(-1)) return 0;
    // wcstombs does not terminate text that reaches the limit, so longer texts are cut at 2302
    // bytes and terminated here.
    narrow[sizeof narrow - 1] = '\0';
    return LogSchedMsg(narrow);
}

int LogAuditMsg(char* text) {
    if (text == nullptr || !logIsOpen(auditLogFile)) return 0;
    const size_t len = strlen(text);
    // The caller's text loses its trailing line end because writeDatedLine adds one.
    if (len > 0 && text[len - 1] == '\n') text[len - 1] = '\0';
    // After a write failure the audit log is disabled, and message 524 is sent to the error log
    // with the error text, the error number and the log name. The result stays 0.
    if (writeDatedLine(auditLogFile, text, true) < 0) {
        const int error = static_cast<int>(auditLogFile.lastError);
        auditLogFile.enabled = 0;
        char* message = nullptr;
        nlsprintf(message, 524, strerror(error), error, auditLogFile.name);
        if (message != nullptr) {
            LogMsg(message);
            free(message);
        }
    }
    return 0;
}

int LogAuditMsg(wchar_t* text) {
    if (text == nullptr || !logIsOpen(auditLogFile)) return 0;
    const size_t len = wcslen(text);
    if (len > 0 && text[len - 1] == L'\n') text[len - 1] = L'\0';
    char* narrow = narrowCopy(text);
    // 1 is returned here without memory, even though the caller's text has already lost its line
    // end.
    if (narrow == nullptr) return 1;
    const int rc = LogAuditMsg(narrow);
    free(narrow);
    return rc;
}

int SetMsgLoggingMode(int mode) {
    NlsLock lock;  // the error log's flag is read and written under the message mutex
    errorLogFile.enabled = static_cast<uint32_t>(mode);
    schedLogFile.enabled = static_cast<uint32_t>(mode);
    return mode;
}

// The items and the text each read a copy of args, because both need the inserts from the start.
int nlLogPrintf(eventLog_t* record, char* buffer, unsigned short room, va_list args) {
    if (record == nullptr || buffer == nullptr) return 0;
    if (TR_EVENT) trPrintf(__FILE__, __LINE__, "nlLogPrintf: msg number = %d\n", record->msgNum);
    size_t used = 0;
    if (record->flags & 8) {
        unsigned char eventType = 0;
        va_list copy;
        va_copy(copy, args);
        nlEventMessage(record->msgNum, reinterpret_cast<unsigned char*>(buffer), room, &used, &eventType, copy);
        va_end(copy);
        record->eventType = eventType;
        // This catches items that did not fit. For example, with room 100, items of 30 bytes
        // followed by an 80-byte text also fail the check below, since 110 is more than 100.
        if (used > room) {
            if (TR_ERROR) {
                trPrintf(__FILE__, __LINE__, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n",
                         static_cast<int>(used), static_cast<int>(room));
            }
            return 0;
        }
    }
    char* text = nullptr;
    unsigned char sev = 0;
    va_list copy;
    va_copy(copy, args);
    const int len = getNlsGlobalObjectHandle()->nlVmessage(record->msgNum, text, copy, &sev);
    va_end(copy);
    if (text == nullptr) {
        if (TR_ERROR) trPrintf(__FILE__, __LINE__, "nlLogPrintf(): No memory to generate %d message; returning.\n", record->msgNum);
        return 0;
    }
    // The text is stored after the items without a terminator, so textLen is the only record of
    // its length.
    record->textLen = static_cast<uint16_t>(len);
    if (used + static_cast<size_t>(len) > room) {
        if (TR_ERROR) {
            trPrintf(__FILE__, __LINE__, "nlLogPrintf(): msgSize(%d) greater than avail(%d); returning.\n", len,
                     static_cast<int>(room - used));
        }
        free(text);
        return 0;
    }
    memcpy(buffer + used, text, static_cast<size_t>(len));
    used += static_cast<size_t>(len);
    char shown[4864];
    // The shown copy gets the optional line end and is cut to 4863 bytes.
    snprintf(shown, sizeof shown, "%s%s", text, (record->flags & 1) ? "\n" : "");
    free(text);
    if (record->flags & 2) fputs(shown, stdout);
    if (record->flags & 4) LogMsg(shown);
    if (record->flags & 0x20) nlsSendToCallback(sev, shown);
    if (ScheduleMode == 1) LogSchedMsg(shown);
    return static_cast<int>(used);
}

namespace {
// The hook is atomic, so setting it and reading it can happen on different threads.
std::atomic<void (*)(const char*)> gSystemLogHook{nullptr};
}  // namespace

void psSetSystemLogHookForTest(void (*hook)(const char* text)) { gSystemLogHook = hook; }

void psLogMsg(short type, const char* text, int enable) {
    if (enable == 0 || text == nullptr) return;
    char copy[kSyslogTextSize];
    // The copy is made before the type test. "%s" keeps the text from being read as a format.
    snprintf(copy, sizeof copy, "%s", text);
    if (type != kSyslogTypeError) return;
    if (void (*hook)(const char*) = gSystemLogHook.load()) hook(copy);
    else syslog(LOG_ERR, "%s", copy);
}

int psLogNlsMsg(int number, short type, int enable, ...) {
    if (enable == 0) return -1;
    char* text = nullptr;
    va_list args;
    va_start(args, enable);
    // Through nlLogvsprintf, texts above severity 4 reach the error log even when the type is not
    // 7. The result is then 0 although psLogMsg drops the text.
    nlLogvsprintf(text, number, args);
    va_end(args);
    if (text == nullptr) return -1;
    psLogMsg(type, text, enable);
    free(text);
    return 0;
}

void TRACE_Fkt::operator()(unsigned char flag, const char* format, ...) const {
    // errno is restored, so a trace call does not change the error state the caller checks next.
    const int saved = errno;
    if (flag != 0) {
        va_list args;
        va_start(args, format);
        trVPrintf(file, line, format, args);
        va_end(args);
    }
    errno = saved;
}

void getDefaultLangRepos(char* out, size_t size) { snprintf(out, size, "%s", NLS_DEFAULT_REPOSITORY); }

// This copies the three letters and the terminator, so out needs at least 4 bytes.
void getDefaultLangAbbrev(char* out) { memcpy(out, "enu", 4); }

int queryRegistryForLanguages() { return 0; }
