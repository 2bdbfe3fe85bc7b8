// Agent framework: the few runtime services that the option record, the command-line
// parser and the preferences file use (trace lines, dates, numbers, file locks, paths),
// gathered in one place so the rest of the option code reads as plain calls.
#pragma once

#include <cstddef>
#include <cstdint>

// Packed date and time: year (big-endian 16 bits), month, day, hour, minute, second.
struct nfDate {
    unsigned char year[2];
    unsigned char month;
    unsigned char day;
    unsigned char hour;
    unsigned char minute;
    unsigned char second;
};
static_assert(sizeof(nfDate) == 7, "nfDate is 7 bytes");

namespace optsup {

// Trace areas used by the option code; each maps to one agent trace flag.
enum TraceArea { kTraceParse, kTraceConfig, kTraceGeneral, kTraceBuffRing };

// Writes one printf-style trace line under the area's flag when that flag is on.
// Leaves errno unchanged. Thread-safe as the trace facility is.
void trace(TraceArea area, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// True when the process's agent trace object exists.
bool agentTraceExists();
// Begins the agent trace on the named file; 0 or the trace's code.
int agentTraceBegin(const char* fileName);
// Applies a blank-separated flag list to the agent trace (quiet: unknown names ignored).
int agentTraceEnable(const char* flagList, int quiet);
// Applies a flag list to the runtime trace flags; 0 when every name was accepted.
int runtimeTraceEnable(const char* flagList, int quiet);
// True when the word (without a leading "-") abbreviates a word of the agent
// TRACEFLags table.
bool isAgentTraceFlagWord(const char* word);
// Opens the product's message catalog for the parser trace; 0 or 400.
int openMessageCatalog();

// Current local date and time.
void dateLocal(nfDate* out);
// Parses a date in the run's date format into bytes 0..3; 0, or 2 when invalid.
int dateParse(const char* text, nfDate* out);
// Parses a time of day into bytes 4..6; 0, or 2 when invalid.
int timeParse(const char* text, nfDate* out);
// -1, 0 or 1 as a is earlier than, equal to or later than b.
int dateCmp(const nfDate* a, const nfDate* b);
// Formats the date and the time of day joined by one blank into out (size >= 30).
void dateToString(const nfDate* date, char* out, size_t outSize);

// Reads text as a base-10 long (leading blanks and sign allowed). Returns true when the
// whole text was read and at least one digit was present.
bool strToLong(const char* text, long* out);
// Upper-cases text in place.
void strUpper(char* text);

// Opens name with flags (mode 0666 less umask, close-on-exec) and takes the exclusive
// record lock, retrying for about 30 seconds; the descriptor, or -1.
int openAndLock(const char* name, int flags);
// 0 when the file's size could be read, else 407.
int fileSize(const char* name, int64_t* size);
// The client's log directory, ending in "/"; 0, or 1702 when out is too short.
int agentLogDir(char* out, size_t outSize);

}  // namespace optsup

#define OPT_TRACE(area, ...) optsup::trace(optsup::area, __FILE__, __LINE__, __VA_ARGS__)
