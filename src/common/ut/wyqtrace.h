// Agent trace front end: the process's WYQCTrace object over the runtime trace facility,
// the per-statement writer WYQCTraceStatement, and the agent's flag and aggregate tables.
#pragma once

#include <cwchar>

#include "common/ut/trace.h"

// Agent flag bytes; the rows named like runtime flags share the runtime's bytes.
extern TrFlag TR_BUFFRING, TR_CMD, TR_DETAILED, TR_KYVRV5, TR_KYVRV5_DETAIL, TR_ENG,
    TR_ERI, TR_GUI, TR_LINKEDLIST, TR_MBHISTORY, TR_MEM, TR_MUTEX, TR_PARSE, TR_PCM,
    TR_PERFORMANCE, TR_PROXY0, TR_PROXY1, TR_PROXY2, TR_SORTLINKEDLIST, TR_SQLAPI, TR_WYQAPI,
    TR_TRACE;

extern const TrClass AgentClassTable[];
extern const TrAggrClass AgentAggrClassTable[];
extern const TestClass AgentTestClassTable[];

// One word accepted by the TRACEFLags option; capitals give the shortest abbreviation.
// name is what the word stands for in the agent tables: the flag or aggregate name as the
// flag list compares it (exactly), so an abbreviated word switches the flag it names.
struct TraceFlagWord {
    const char* word;
    unsigned char flag;  // not read by anything
    const char* name;    // agent flag or aggregate name ("ALL" for the list rule's own word)
};
extern TraceFlagWord traceflagsTable[19];

// The process's agent trace object. Create one per process (the constructor creates the
// runtime trace object, the destructor closes with reset and destroys it). Not thread-safe
// itself; the runtime trace it drives is.
class WYQCTrace {
public:
    WYQCTrace();
    ~WYQCTrace();
    WYQCTrace(const WYQCTrace&) = delete;
    WYQCTrace& operator=(const WYQCTrace&) = delete;

    // Applies a flag list to the agent tables (quiet suppresses the unknown-name message).
    // Returns the creation result (0), never the list's result.
    int trEnable(const char* list, int quiet);
    // Switches agent test flags; returns trProcTestFlags' result (0 or -1).
    int trTestEnable(const char* list);
    // Switches PID and TID on, begins the trace file and, when banner is non-zero, writes the
    // start banner. Returns 0, 419 when PID or TID cannot be enabled, or trBegin's code.
    int trBegin(const char* name, int banner);

private:
    int createRc_;
};

// Per-statement writer: a traced function fills it with its source position, then writes.
class WYQCTraceStatement {
public:
    // Stores the line and the base name of file (after the last "/"), clears the mute flag.
    void initStatement(const char* file, unsigned line);
    // Unless muted, one trace line with the stored position; returns its length (0 muted).
    int write(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int mute = 0;
    unsigned line = 0;
    const char* file = "";
};

// "<NULL>", whatever the argument; for printing text arguments that may be null.
const char* getNullString(const char* text);
const wchar_t* getNullString(const wchar_t* text);
