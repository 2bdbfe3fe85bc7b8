// Trace diagnostics: diagnostics to the error log and the trace, catalog messages traced,
// the settings report, naming the trace file before a begin, the error program and error
// route, and the test flags.
#include "common/ut/trace.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/nls/nlsout.h"
#include "common/ut/symlinkcheck.h"
#include "common/ut/traceinternal.h"

namespace {

// Catalog message numbers used below: 522 leads every logged diagnostic, 361 to 363 head the three
// kinds of settings report, and 368 and 383 report a refused trace name.
enum : int {
    MSG_DIAG_PREFIX = 522,
    MSG_FLAGS_ON = 361,
    MSG_FLAGS_OFF = 362,
    MSG_FLAGS_ALL = 363,
    MSG_BAD_TRACE_NAME = 368,
    MSG_TRACE_IS_LINK = 383,
};

// Writes a diagnostic line (prefix already in text) to the error log after message 522.
void logDiagnostic(const char* text) {
    // Stays null when message 522 yields no text; the logged copy then holds the diagnostic alone.
    char* lead = nullptr;
    nlsprintf(lead, MSG_DIAG_PREFIX);
    // Room for the lead, the text and one terminator: a 10-character lead and a 30-character text
    // need 41 bytes. When malloc fails, nothing is logged, but diagnose still traces.
    const size_t size = (lead != nullptr ? strlen(lead) : 0) + strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy != nullptr) {
        snprintf(copy, size, "%s%s", lead != nullptr ? lead : "", text);
        LogMsg(copy);
        free(copy);
    }
    free(lead);
}

// Logs every diagnostic, then traces it only when output is possible and either ERROR or the
// caller's flag is on. Returns the traced length, or 0 when the line was not traced.
int diagnose(unsigned char flag, const char* text) {
    logDiagnostic(text);
    if (!trCanOutPut() || !(TR_ERROR || flag)) return 0;
    return trWritePrefixedText(text);
}

// Text of one settings-report piece appended to a growing report.
struct Report {
    // A buffer of size bytes and the length used so far; len stays below size, so out is always
    // ended.
    char* out;
    size_t size;
    size_t len;
    void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        // Once only the terminator's byte is left, further pieces are dropped.
        if (len + 1 >= size) return;
        va_list args;
        va_start(args, format);
        const int written = vsnprintf(out + len, size - len, format, args);
        va_end(args);
        // vsnprintf returns the length it wanted, so a cut piece advances len only to the last
        // byte before the terminator. With size 100, len 90 and a 20-character piece, len becomes
        // 99.
        if (written > 0) len += static_cast<size_t>(written) < size - len ? static_cast<size_t>(written) : size - len - 1;
    }
    // Appends a message's catalog text; a message without text adds nothing.
    void addMessage(int number) {
        char* text = nullptr;
        nlsprintf(text, number);
        if (text != nullptr) add("%s", text);
        free(text);
    }
};

}  // namespace

// Builds the line in a heap buffer of TR_LINE_SIZE bytes: the optional source prefix, then the
// formatted text, which vsnprintf cuts to fit.
int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const char* format, ...) {
    TrErrnoKeeper keep;
    char* text = static_cast<char*>(malloc(TR_LINE_SIZE));
    if (text == nullptr) return 102;
    size_t len = 0;
    text[0] = '\0';
    if (TR_PREFIX) len = static_cast<size_t>(snprintf(text, TR_LINE_SIZE, "%-20s(%4u): ", trBaseName(file), line));
    // snprintf reports the length it wanted, so an overlong prefix is clamped here to keep text +
    // len inside the buffer.
    if (len >= TR_LINE_SIZE) len = TR_LINE_SIZE - 1;
    va_list args;
    va_start(args, format);
    vsnprintf(text + len, TR_LINE_SIZE - len, format, args);
    va_end(args);
    const int rc = diagnose(flag, text);
    free(text);
    return rc;
}

// Formats the wide text first, then converts it to multibyte behind the prefix.
int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const wchar_t* format, ...) {
    TrErrnoKeeper keep;
    wchar_t* wide = static_cast<wchar_t*>(malloc(TR_LINE_SIZE * sizeof(wchar_t)));
    char* text = static_cast<char*>(malloc(TR_LINE_SIZE));
    if (wide == nullptr || text == nullptr) {
        free(wide);
        free(text);
        return 102;
    }
    va_list args;
    va_start(args, format);
    // A negative result (for example, text that does not fit) forces an end into the last wide
    // slot, so wcstombs stops inside the buffer.
    if (vswprintf(wide, TR_LINE_SIZE, format, args) < 0) wide[TR_LINE_SIZE - 1] = L'\0';
    va_end(args);
    size_t len = 0;
    text[0] = '\0';
    if (TR_PREFIX) len = static_cast<size_t>(snprintf(text, TR_LINE_SIZE, "%-20s(%4u): ", trBaseName(file), line));
    if (len >= TR_LINE_SIZE) len = TR_LINE_SIZE - 1;
    // Writes at most TR_LINE_SIZE - len - 1 bytes, leaving room for the terminator set below. On a
    // character it cannot convert, it returns -1, and the line keeps only the prefix.
    const size_t converted = wcstombs(text + len, wide, TR_LINE_SIZE - len - 1);
    text[converted == static_cast<size_t>(-1) ? len : len + converted] = '\0';
    const int rc = diagnose(flag, text);
    free(wide);
    free(text);
    return rc;
}

// Without a trace object or output, returns 0 before formatting anything.
int trNlsPrintf(const char* file, unsigned line, unsigned msgNum, ...) {
    TrErrnoKeeper keep;
    if (traceObj == nullptr || !trCanOutPut()) return 0;
    char* text = nullptr;
    va_list args;
    va_start(args, msgNum);
    nlLogvsprintf(text, static_cast<int>(msgNum), args);
    va_end(args);
    if (text == nullptr) return 0;
    // Passed as "%s" so that percent signs in the message text are not read as a format again.
    const int rc = trPrintf(file, line, "%s", text);
    free(text);
    return rc;
}

// Numbers above 9999 are formatted by nlvsprintf, logged by LogMsg (with the source prefix when
// PREFIX is on) and traced as ready text. Lower numbers are formatted by nlLogvsprintf, traced
// through trPrintf and copied to the error route.
int trNlsLogPrintf(const char* file, unsigned line, unsigned char flag, unsigned msgNum, ...) {
    TrErrnoKeeper keep;
    char* text = nullptr;
    va_list args;
    va_start(args, msgNum);
    int result;
    int logRc = 0;
    if (msgNum > 9999) {
        result = nlvsprintf(text, static_cast<int>(msgNum), args);
        if (text != nullptr) {
            char line2[TR_LINE_SIZE];
            if (TR_PREFIX) snprintf(line2, sizeof line2, "%-20s(%4u): %s", trBaseName(file), line, text);
            else snprintf(line2, sizeof line2, "%s", text);
            logRc = LogMsg(line2);
            // Traced only when output is possible and ERROR or the caller's flag is on.
            if (trCanOutPut() && (TR_ERROR || flag)) trWritePrefixedText(line2);
        }
    } else {
        result = nlLogvsprintf(text, static_cast<int>(msgNum), args);
        if (text != nullptr) {
            if (TR_ERROR || flag) trPrintf(file, line, "%s", text);
            // The error route gets the bare text, without a prefix, flushed at once.
            if (traceObj != nullptr && traceObj->errorRoute != nullptr) {
                fputs(text, traceObj->errorRoute);
                fflush(traceObj->errorRoute);
            }
        }
    }
    va_end(args);
    free(text);
    // A non-zero LogMsg code wins and is returned negated (5 gives -5); otherwise the formatter's
    // result is returned. Only the first branch sets logRc.
    return logRc != 0 ? -logRc : result;
}

// A null route stops the copies made by trNlsLogPrintf. The route is only stored here, never
// closed.
void trRouteErrToFile(FILE* route) {
    if (traceObj != nullptr) traceObj->errorRoute = route;
}

void trSetErrorProg(const char* text) {
    // Cut to TR_ERROR_PROG_SIZE - 1 characters; a null text empties it.
    if (traceObj != nullptr) snprintf(traceObj->errorProg, sizeof traceObj->errorProg, "%s", text != nullptr ? text : "");
}

const char* trGetErrorProg() { return traceObj != nullptr ? traceObj->errorProg : ""; }

int trStatus(unsigned char kind, char* buffer, size_t bufferSize) {
    TrErrnoKeeper keep;
    if (traceObj == nullptr) return 0;
    // Without a caller's buffer, the report is built in a per-thread 16 KiB buffer, so concurrent
    // callers do not write into the same one.
    static thread_local char local[16384];
    Report report{buffer != nullptr ? buffer : local, buffer != nullptr ? bufferSize : sizeof local, 0};
    // A caller's buffer of size 0 is left untouched.
    if (report.size == 0) return 0;
    report.out[0] = '\0';
    report.add("  TRACEFILE:    %s\n", traceObj->baseName);
    report.add("  TRACEMAX :    %u\n", traceObj->maxMB);
    report.add("  TRACESEGSIZE: %u\n", traceObj->segMB);
    report.add("  TRACE STATUS: %s\n\n", traceObj->started ? "Enabled" : "Disabled");
    // 'e' lists the flags that are on and 'f' those that are off: a row is listed when its
    // on-state equals kind == 'e'. Any other kind than these and 'g' gives only the header lines.
    if (kind == 'e' || kind == 'f') {
        report.addMessage(kind == 'e' ? MSG_FLAGS_ON : MSG_FLAGS_OFF);
        for (const TrClass* row = ClassTable; row->name != nullptr; ++row) {
            if ((*row->flag != 0) == (kind == 'e')) report.add("  %s\n", row->name);
        }
    } else if (kind == 'g') {
        report.addMessage(MSG_FLAGS_ALL);
        // Two flags per line: each even position is followed by a gap and each odd one by a
        // newline.
        unsigned column = 0;
        for (const TrClass* row = ClassTable; row->name != nullptr; ++row) {
            report.add(*row->flag ? "  %-23sON " : "  %-23sOFF", row->name);
            report.add(column++ % 2 == 0 ? "     " : "\n");
        }
        report.add("\n");
    }
    // Only the internal buffer is traced; a caller's buffer is left for the caller to use.
    if (buffer == nullptr && trCanOutPut()) trPrint("%s", report.out);
    return 0;
}

int trSetTraceFileName(const char* name) {
    TrErrnoKeeper keep;
    // Names longer than TR_MAX_NAME_LEN (1024) are refused before any state changes.
    if (name == nullptr || name[0] == '\0' || strlen(name) > TR_MAX_NAME_LEN) {
        nlprintf(MSG_BAD_TRACE_NAME, name != nullptr ? name : "");
        return -1;
    }
    // A name set earlier is kept and the call still returns 0; without an object, nothing is
    // named.
    if (traceObj == nullptr || traceObj->currentName[0] != '\0') return 0;
    char full[TR_NAME_SIZE];
    char target[TR_NAME_SIZE] = "";
    bool isLink = false;
    bool removed = false;
    {
        // The messages below are printed after the trace lock is released: message output
        // takes the message mutex, which is held around trace writes the other way round.
        std::lock_guard<std::recursive_mutex> guard(traceLock());
        // Stream and console names are stored as given, in their own case, without completion or a
        // link check.
        if (strcasecmp(name, "STDOUT") == 0 || strcasecmp(name, "STDERR") == 0 || strcasecmp(name, "CONSOLE") == 0) {
            snprintf(traceObj->currentName, sizeof traceObj->currentName, "%s", name);
            return 0;
        }
        trCompleteName(name, full, sizeof full);
        // A link is refused and removed here; the begin never follows one either.
        isLink = removeIfSymlink(full, target, sizeof target, &removed);
        // A link is not stored, so currentName stays empty and a later call can still name the
        // file.
        if (!isLink) snprintf(traceObj->currentName, sizeof traceObj->currentName, "%s", full);
    }
    if (!isLink) return 0;
    nlprintf(MSG_TRACE_IS_LINK, full);
    char* logged = nullptr;
    nlLogMessage(logged, MSG_TRACE_IS_LINK, full);
    free(logged);
    // removed tells whether the link was deleted; only then is its target reported, to the console
    // and to the log.
    if (!removed) {
        nlprintf(MSG_LINK_NOT_REMOVED, full);
    } else {
        nlprintf(MSG_LINK_REMOVED, full, target);
        logged = nullptr;
        nlLogMessage(logged, MSG_LINK_REMOVED, full, target);
        free(logged);
    }
    return TR_RC_NAME_IS_LINK;
}

// Walks the blank-separated list token by token. Each token is NAME, NAME:number or NAME:"text",
// and ALL sets every row.
int trProcTestFlags(const char* list, const TestClass* table) {
    TrErrnoKeeper keep;
    if (list == nullptr || table == nullptr) return 0;
    const char* cursor = list;
    while (true) {
        while (*cursor == ' ' || *cursor == '\t') ++cursor;
        if (*cursor == '\0') return 0;
        char token[256];
        size_t len = 0;
        bool inQuote = false;
        // Blanks inside double quotes stay in the token; a token longer than 255 characters is
        // cut.
        while (*cursor != '\0' && (inQuote || (*cursor != ' ' && *cursor != '\t'))) {
            if (*cursor == '"') inQuote = !inQuote;
            if (len + 1 < sizeof token) token[len++] = *cursor;
            ++cursor;
        }
        token[len] = '\0';
        // The first colon splits the name from its value. INSTRUMENT:3 sets number 3;
        // INSTRUMENT:"a b" keeps the text a b without its quotes.
        char* colon = strchr(token, ':');
        uint32_t number = 0;
        const char* text = nullptr;
        if (colon != nullptr) {
            *colon = '\0';
            char* value = colon + 1;
            if (value[0] == '"') {
                char* end = strchr(value + 1, '"');
                if (end != nullptr) *end = '\0';
                text = value + 1;
            } else {
                char* end = nullptr;
                errno = 0;
                const unsigned long parsed = strtoul(value, &end, 10);
                // A number that is empty, has trailing characters, overflows or exceeds 32 bits
                // ends the walk with -1; rows set by earlier tokens stay set.
                if (end == value || *end != '\0' || errno != 0 || parsed > UINT32_MAX) return -1;
                number = static_cast<uint32_t>(parsed);
            }
        }
        // Only the name is upper-cased, because the colon's terminator already ends the token
        // there; the text keeps its case.
        for (char* up = token; *up != '\0'; ++up) *up = static_cast<char>(toupper(static_cast<unsigned char>(*up)));
        // Setting a row frees its old text; a bare or number-only token leaves the text null and a
        // bare token sets number 0.
        auto setRow = [&](const TestClass* row) {
            row->rec->flag = 1;
            row->rec->number = number;
            free(row->rec->text);
            row->rec->text = text != nullptr ? strdup(text) : nullptr;
        };
        if (strcmp(token, "ALL") == 0) {
            for (const TestClass* row = table; row->name != nullptr; ++row) setRow(row);
            continue;
        }
        const TestClass* found = nullptr;
        for (const TestClass* row = table; row->name != nullptr; ++row) {
            // If the table holds duplicate names, the last matching row is the one set.
            if (strcmp(row->name, token) == 0) found = row;
        }
        // An unknown name ends the walk with -1, and earlier tokens stay applied.
        if (found == nullptr) return -1;
        setRow(found);
    }
}

int trProcTestFlags(const char* list) { return trProcTestFlags(list, TestClassTable); }

void trQueryTestFlags() {
    // Goes to standard output, not to the trace.
    printf("Test Class Table:");
    for (const TestClass* row = TestClassTable; row->name != nullptr; ++row) {
        printf("%s%s", row == TestClassTable ? "" : ", ", row->name);
    }
    printf("\n");
}

void trPrintEnabledTestFlags() {
    TrErrnoKeeper keep;
    trWritePrefixedText("Current testflags enabled: \n");
    for (const TestClass* row = TestClassTable; row->name != nullptr; ++row) {
        if (!row->rec->flag) continue;
        // A row with text shows NAME:text; otherwise a non-zero number shows NAME:number, and
        // otherwise only the name is shown.
        if (row->rec->text != nullptr) trPrint("%s:%s\n", row->name, row->rec->text);
        else if (row->rec->number != 0) trPrint("%s:%d\n", row->name, static_cast<int>(row->rec->number));
        else trPrint("%s\n", row->name);
    }
}
