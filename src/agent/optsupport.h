// Agent framework: the trace glue and the number rule that the option record, the
// command-line parser and the preferences file share.
#pragma once

#include <cstddef>
#include <cstdint>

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

// Reads text as a base-10 long (leading blanks and sign allowed). Returns true when the
// whole text was read and at least one digit was present.
bool strToLong(const char* text, long* out);

}  // namespace optsup

#define OPT_TRACE(area, ...) optsup::trace(optsup::area, __FILE__, __LINE__, __VA_ARGS__)
