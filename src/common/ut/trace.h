// Trace facility of the portable runtime: one-byte trace flags switched by name lists, and
// one process-wide trace output (file, wrapping file, numbered segment files, standard
// streams or a console callback). Every writer leaves the caller's errno unchanged.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <pthread.h>
#include <sys/types.h>

// Label of the process in trace-line prefixes and the message system.
typedef int cliType_t;
enum : int { ctUtlAppl = 9, ctCLUtlAppl = 10, ctGUIUtlAppl = 11 };

// One trace flag: a byte, 0 off or 1 on. Flag lists switch it under the trace lock, while
// every thread tests it on its hot path without one; as a relaxed atomic byte that test is
// the same single byte load as a plain byte's, and no race. Constant-initialised to 0.
class TrFlag {
public:
    constexpr TrFlag() noexcept : value_(0) {}
    TrFlag(const TrFlag&) = delete;
    TrFlag& operator=(const TrFlag&) = delete;
    operator unsigned char() const noexcept { return value_.load(std::memory_order_relaxed); }
    TrFlag& operator=(unsigned char value) noexcept {
        value_.store(value, std::memory_order_relaxed);
        return *this;
    }

private:
    std::atomic<unsigned char> value_;
};
static_assert(sizeof(TrFlag) == 1 && std::atomic<unsigned char>::is_always_lock_free, "a flag is one byte");

// One row of a flag table; a table ends with a row whose name is null.
struct TrClass {
    const char* name;      // upper case
    TrFlag* flag;          // the flag byte (0 off, 1 on)
    int commMarker;        // non-zero for flags that count as communication tracing
};

// One row of an aggregate table: a name and a blank-separated expansion of flag and
// aggregate names, each optionally preceded by "-". A table ends with a null name.
struct TrAggrClass {
    const char* name;
    const char* expansion;
};

// Test record switched by trProcTestFlags: a flag byte, a number and an owned text.
struct TrTestRec {
    unsigned char flag;
    uint32_t number;
    char* text;  // malloc'ed copy, or null
};

// One row of a test-flag table; a table ends with a null name.
struct TestClass {
    const char* name;
    TrTestRec* rec;
};

// Kinds of console-callback calls.
enum trConsoleMsg_t : int { trConsoleOpen = 0, trConsoleText = 1, trConsoleClose = 2 };
typedef int (*trConsoleCallback_t)(trConsoleMsg_t kind, const char* text, void* data);

// Thread prefix callback: fills banner (TR_BANNER_SIZE bytes, emptied when there is none) and
// prefix (TR_TID_PREFIX_SIZE bytes).
typedef void (*trThreadPrefixProc_t)(char* banner, char* prefix);

// Sizes of the fixed line buffers and of the trace file names.
enum : unsigned {
    TR_LINE_SIZE = 4862,
    TR_PREFIX_SIZE = 128,
    TR_BANNER_SIZE = 128,
    TR_TID_PREFIX_SIZE = 32,
    TR_NAME_SIZE = 1280,
    TR_MAX_NAME_LEN = 1024,
    TR_ERROR_PROG_SIZE = 128,
};

// Return codes of the trace facility.
enum : int { TR_RC_OPEN_FAILED = 426, TR_RC_NAME_IS_LINK = 959, TR_RC_BAD_ARG = 109 };

// Shared flag bytes of the runtime (0 off, 1 on).
extern TrFlag TR_ERROR, TR_GENERAL, TR_NLS, TR_MEMORY, TR_THREAD, TR_THREAD_STATUS,
    TR_EVENT, TR_FILEOPS, TR_ENTER, TR_EXIT, TR_DEBUG, TR_TEST, TR_API, TR_API_DETAIL,
    TR_CONFIG, TR_COMM, TR_INSTRUMENT, TR_EXTRC_DETAIL, TR_STATUS_LOG, TR_TIMESTAMP, TR_PID,
    TR_TID, TR_CLIENTTYPE, TR_PREFIX;

// Test records of the runtime's test table: CONTINUEWITHUNKNOWNRC (errno translation answers
// 106 for unknown errors; its number names the error traced as specific) and INSTRUMENT
// (with a non-zero number the instrumentation keeps extra report texts).
extern TrTestRec TEST_CONTINUEWITHUNKNOWNRC, TEST_INSTRUMENT;

// The runtime's flag, aggregate and test tables.
extern const TrClass ClassTable[];
extern const TrAggrClass AggrClassTable[];
extern const TestClass TestClassTable[];

// The process's trace object; see new_TraceObject. Fields are read by tests and by the
// settings report; writers change them only under the trace lock. Every write to the output
// (a file, wrapping or not, a standard stream or the console callback), every close and
// every reset takes that lock, so no thread writes to a stream that another one closed.
// The flag bytes (TrFlag) are read without it.
struct TraceObject {
    FILE* output;
    FILE* errorRoute;
    int64_t dataStart;
    int64_t nextWrite;
    pthread_t lastThread;
    cliType_t clientType;
    char errorProg[TR_ERROR_PROG_SIZE];
    bool commTracing;
    bool wrapping;
    bool firstEnablePending;
    bool terminalAllowed;
    char baseName[TR_NAME_SIZE];
    char currentName[TR_NAME_SIZE];
    uint32_t maxMB;
    bool sizeSet;
    uint32_t segMB;
    uint32_t segments;
    uint32_t currentSegment;
    uint32_t previousSegment;
    uint32_t lastSegMB;
    bool switchingSegment;
    bool tracingOn;
    bool consoleMode;
    trConsoleCallback_t consoleCallback;
    void* consoleData;
    trThreadPrefixProc_t threadPrefixProc;
    bool started;
};
extern TraceObject* traceObj;

// Wrapping trace file layout.
namespace trfile {
constexpr char kMagic[] = "VKR Trace   ";          // bytes 0-11
constexpr unsigned kMagicLen = 12;
constexpr unsigned kOffsetPos = 12;                 // bytes 12-23: next write, "%-12u"
constexpr unsigned kOffsetLen = 12;
constexpr unsigned kBannerPos = 24;                 // "%-10u ORVEX ..." with the maximum MB
constexpr char kCreatePlaceholder[] = "123456789012";
constexpr char kBannerFormat[] = "%-10u ORVEX Selkar Vaultmar 6.2.1.00 100311A Build date: %s\n\n";
constexpr char kAppendHeaderFormat[] =
    "VKR Trace   ORVEX Selkar Vaultmar 6.2.1.00 100311A\nBuild Date: %s\nBEGINNING NEW TRACE\n\n";
constexpr char kEndMarker[] = "\nEND OF DATA\n\n";            // 14 bytes
constexpr char kCloseMarker[] = "\nEND OF DATA - close\n\n";  // 22 bytes
constexpr char kWrapOneFile[] = "\nContinued at beginning of file\n\n";
constexpr unsigned kWrapSlack = 17;
constexpr uint32_t kDefaultSegmentMB = 1000;
constexpr uint64_t kMB = 1u << 20;
}  // namespace trfile

// The runtime's build-date text written into trace and log headers.
const char* trBuildDateText();

// ---- life and set-up ----

// Creates the trace object when there is none (otherwise does nothing). Returns 0.
int new_TraceObject(cliType_t clientType, pthread_t thread, trThreadPrefixProc_t prefixProc);
// Switches every ClassTable flag off, clears the test records and drops the object.
void delete_TraceObject();
// Opens the output named (a file, or "STDOUT", "STDERR", "CONSOLE" in any case); announce
// non-zero traces the start lines. Returns 0, -1 for a bad name, 426 when a file cannot be
// opened (the trace is then reset). Files are never opened through a symbolic link.
int trBegin(const char* name, int announce);
// The file that trBegin(name) opens (the name unquoted and completed as trBegin does) into
// out[size]; empty for "STDOUT", "STDERR" and "CONSOLE". Later segments lie beside it.
void trFileNameOf(const char* name, char* out, size_t size);
// Closes the output, resetting first when doReset is non-zero.
void trClose(int doReset);
// Switches every ClassTable flag off, closes when doClose is non-zero, clears size settings.
void trReset(int doClose);
// Applies a flag list to the given tables (quiet suppresses the unknown-name message).
// Returns 0, or -1 at the first unknown name (flags set before it stay set).
int trEnable(const char* list, int quiet, const TrClass* table, const TrAggrClass* aggr);
int trEnable(const char* list, int quiet);
// Size limits in MB (see the segment rules in trace.cpp); both return 0.
int trSetMaxTraceSize(unsigned maxMB);
int trSetMaxTraceSegSize(unsigned segMB);
void trSetNoStdout();
// Installs the console callback. It is called with the trace lock held (every write, close
// and reset of the trace output is serialised under that lock), so it must not wait for
// another thread that traces, nor take the message mutex, which is held around trace writes.
void trInstallConsoleCallback(trConsoleCallback_t callback, void* data);
void trStartTracing();
void trStopTracing();

// ---- queries ----
const char* trGetTraceFileName();
bool trGetTraceState();
bool trIsStarted();
bool trTraceIsRunning();
bool trIsCommTracingEnabled();
bool trCanOutPut();

// ---- writers (nothing is written when trCanOutPut() is false) ----

// One prefixed line with the caller's source file and line; returns the formatted length.
int trPrintf(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
int trPrintf(const char* file, unsigned line, const wchar_t* format, ...);
int trVPrintf(const char* file, unsigned line, const char* format, va_list args);
int trVPrintf(const char* file, unsigned line, const wchar_t* format, va_list args);
// Writes one prefixed line of ready text, without source position. Returns its length.
int trWritePrefixedText(const char* text);
// Unprefixed formatted text.
int trPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
int trPrint(const wchar_t* format, ...);
// Raw bytes as hexadecimal display text (form 3 groups by 4 and 32 bytes); nothing for len 0.
void trPrintStr(const unsigned char* bytes, int len, int form);
// Hexadecimal dump of len bytes at start, perLine bytes a line.
void trPrintFormattedDump(const void* start, unsigned len, unsigned char perLine);
// Lists the switched-on flags and the destination.
void trQuery();
// Lists the flag and aggregate tables to standard output.
void trQueryTraceFlags();
// Starts a status trace in dir/name; the name used goes to result when given (at least
// TR_NAME_SIZE bytes). Returns 0, 109 for a missing directory or name, 102, or trBegin's code.
int trInitializeStatusLog(const char* dir, const char* name, char* result);
// The runtime's thread prefix callback.
void trTIDProc(char* banner, char* prefix);

// ---- diagnostics, catalog messages, settings report, test flags ----

// A diagnostic to the error log (after the text of message 522) and, when ERROR or flag is
// on, to the trace. Returns the traced length, 0 when not traced, 102 without memory.
int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
int trLogDiagMsg(const char* file, unsigned line, unsigned char flag, const wchar_t* format, ...);
// A catalog message as one trace line (logged above severity 4 by the formatting).
int trNlsPrintf(const char* file, unsigned line, unsigned msgNum, ...);
// A catalog message to the error log and the trace; see trace.cpp.
int trNlsLogPrintf(const char* file, unsigned line, unsigned char flag, unsigned msgNum, ...);
void trRouteErrToFile(FILE* route);
void trSetErrorProg(const char* text);
const char* trGetErrorProg();
// Settings report: kind 'e' (flags on), 'f' (flags off), 'g' (all). Writes into buffer (from
// its start, at most bufferSize bytes, always ended) when given, else traces it. The size has
// no default: every caller with a buffer names its size. Returns 0.
int trStatus(unsigned char kind, char* buffer, size_t bufferSize);
// Names the trace file before a begin: 0, -1 for a bad name, 959 for a symbolic link (which
// is removed).
int trSetTraceFileName(const char* name);
int trProcTestFlags(const char* list);
int trProcTestFlags(const char* list, const TestClass* table);
void trQueryTestFlags();
void trPrintEnabledTestFlags();
