// Agent trace front end and the agent's trace-flag tables.
#include "common/ut/wyqtrace.h"

#include <cstring>

// Flag bytes that only the agent uses. The other rows of the tables below, such as TR_API or
// TR_PID, point at flag bytes that the runtime trace defines.
TrFlag TR_BUFFRING, TR_CMD, TR_DETAILED, TR_KYVRV5, TR_KYVRV5_DETAIL, TR_ENG, TR_ERI,
    TR_GUI, TR_LINKEDLIST, TR_MBHISTORY, TR_MEM, TR_MUTEX, TR_PARSE, TR_PCM, TR_PERFORMANCE,
    TR_PROXY0, TR_PROXY1, TR_PROXY2, TR_SORTLINKEDLIST, TR_SQLAPI, TR_WYQAPI, TR_TRACE;

// Maps each flag name that a flag list may give to the byte it switches. The row of null pointers
// ends the table.
const TrClass AgentClassTable[] = {
    {"API", &TR_API, 0},
    {"API_DETAIL", &TR_API_DETAIL, 0},
    {"BUFFRING", &TR_BUFFRING, 0},
    {"CMD", &TR_CMD, 0},
    {"CONFIG", &TR_CONFIG, 0},
    {"DETAILED", &TR_DETAILED, 0},
    {"KYVRV5", &TR_KYVRV5, 0},
    {"KYVRV5_DETAIL", &TR_KYVRV5_DETAIL, 0},
    {"ENG", &TR_ENG, 0},
    {"ERI", &TR_ERI, 0},
    {"ERROR", &TR_ERROR, 0},
    {"EVENT", &TR_EVENT, 0},
    {"FILEOPS", &TR_FILEOPS, 0},
    {"GENERAL", &TR_GENERAL, 0},
    {"GUI", &TR_GUI, 0},
    {"LINKEDLIST", &TR_LINKEDLIST, 0},
    {"MBHISTORY", &TR_MBHISTORY, 0},
    {"MEM", &TR_MEM, 0},
    {"MUTEX", &TR_MUTEX, 0},
    {"NLS", &TR_NLS, 0},
    {"PARSE", &TR_PARSE, 0},
    {"PCM", &TR_PCM, 0},
    {"PERFORMANCE", &TR_PERFORMANCE, 0},
    {"PID", &TR_PID, 0},
    {"PREFIX", &TR_PREFIX, 0},
    {"PROXY0", &TR_PROXY0, 0},
    {"PROXY1", &TR_PROXY1, 0},
    {"PROXY2", &TR_PROXY2, 0},
    {"SORTLINKEDLIST", &TR_SORTLINKEDLIST, 0},
    {"SQLAPI", &TR_SQLAPI, 0},
    {"WYQAPI", &TR_WYQAPI, 0},
    {"THREAD", &TR_THREAD, 0},
    {"TID", &TR_TID, 0},
    {"TIMESTAMP", &TR_TIMESTAMP, 0},
    {"TRACE", &TR_TRACE, 0},
    {nullptr, nullptr, 0},
};

// Aggregate names and the list each one stands for. SERVICE switches on everything and then
// switches the listed flags off again.
const TrAggrClass AgentAggrClassTable[] = {
    {"DETAILED", "ALL "},
    {"SERVICE",
     "ALL -NLS -THREAD -SORTLINKEDLIST -PERFORMANCE -LINKEDLIST -BUFFRING -MUTEX -TRACE -MEM "
     "-PARSE -MBHISTORY"},
    {nullptr, nullptr},
};

static TrTestRec gAgentTestSkipApi;
const TestClass AgentTestClassTable[] = {
    {"SKIPAPI", &gAgentTestSkipApi},
    {nullptr, nullptr},
};

// Each name must equal a name in AgentClassTable or AgentAggrClassTable, or be ALL, or its word
// switches nothing. The declared size 19 equals the row count, so a new row needs both changed.
TraceFlagWord traceflagsTable[19] = {
    {"ALL", 0, "ALL"},
    {"API_DETail", 0, "API_DETAIL"},
    {"BUFFring", 0, "BUFFRING"},
    {"CMD", 0, "CMD"},
    {"DETailed", 0, "DETAILED"},
    {"KYVrv5", 0, "KYVRV5"},
    {"KYVRV5_DETail", 0, "KYVRV5_DETAIL"},
    {"ENGine", 0, "ENG"},
    {"ERI", 0, "ERI"},
    {"GUI", 0, "GUI"},
    {"LINKedlist", 0, "LINKEDLIST"},
    {"MEMory", 0, "MEM"},
    {"MUTEX", 0, "MUTEX"},
    {"PARSE", 0, "PARSE"},
    {"PCM", 0, "PCM"},
    {"PERFormance", 0, "PERFORMANCE"},
    {"SERVice", 0, "SERVICE"},
    {"SORTLINKedlist", 0, "SORTLINKEDLIST"},
    {"WYQAPI", 0, "WYQAPI"},
};

// Creates the runtime trace object at once and keeps its result, which trEnable and trBegin test
// before they touch the runtime trace and hand back.
WYQCTrace::WYQCTrace() : createRc_(new_TraceObject(ctUtlAppl, pthread_self(), trTIDProc)) {}

WYQCTrace::~WYQCTrace() {
    trClose(1);
    delete_TraceObject();
}

// After a failed creation the list is not applied and the creation code comes back.
int WYQCTrace::trEnable(const char* list, int quiet) {
    if (createRc_ == 0) ::trEnable(list, quiet, AgentClassTable, AgentAggrClassTable);
    return createRc_;
}

int WYQCTrace::trTestEnable(const char* list) { return trProcTestFlags(list, AgentTestClassTable); }

// PID is enabled before the creation result is even tested, then TID, and only then is the file
// begun.
int WYQCTrace::trBegin(const char* name, int banner) {
    constexpr int kRcEnableFailed = 419;
    if (::trEnable("PID", 0) != 0) return kRcEnableFailed;
    int rc = createRc_;
    if (rc == 0) rc = ::trEnable("TID", 0) != 0 ? kRcEnableFailed : ::trBegin(name, 1);
    if (rc == 0 && banner != 0) {
        char text[1024];
        // The banner's values are fixed text; snprintf cuts the banner to 1024 bytes.
        snprintf(text, sizeof text,
                 "\n===========================================================\n"
                 "Tracing started for:\n"
                 "-----------------------------------------------------------\n"
                 "       Application Client :   %s\n"
                 "              WYQ Version :   %d.%d.%d.%d\n"
                 "        Base Code Version :   Version %d, Release %d, Level%d.%d %s\n"
                 "          Build Date/Time :   %s at %s\n"
                 "===========================================================\n",
                 "WYQ Kyvora LINUX", 5, 5, 3, 0, 6, 2, 1, 0, "100311A", "Mar 14 2010", "23:18:32");
        // Written only when the begin returned 0.
        trWritePrefixedText(text);
    }
    return rc;
}

// A null file gives an empty name, and a name without "/" is kept whole. For example,
// "src/a/b.cpp" stores "b.cpp", which points into sourceFile, so that text must outlive the
// statement.
void WYQCTraceStatement::initStatement(const char* sourceFile, unsigned sourceLine) {
    const char* slash = sourceFile != nullptr ? strrchr(sourceFile, '/') : nullptr;
    file = slash != nullptr ? slash + 1 : (sourceFile != nullptr ? sourceFile : "");
    line = sourceLine;
    mute = 0;
}

// A muted statement writes nothing and returns 0; otherwise trVPrintf's result comes back
// unchanged.
int WYQCTraceStatement::write(const char* format, ...) {
    if (mute) return 0;
    va_list args;
    va_start(args, format);
    const int rc = trVPrintf(file, line, format, args);
    va_end(args);
    return rc;
}

// The function's own entry and exit lines are written only under the NLS flag, and the argument is
// never read.
const char* getNullString(const char*) {
    if (TR_NLS) {
        trPrintf(__FILE__, __LINE__, "Enter %s\n", "getNullString( char* )");
        trPrintf(__FILE__, __LINE__, "Exit %s\n", "getNullString( char* )");
    }
    return "<NULL>";
}

const wchar_t* getNullString(const wchar_t*) {
    if (TR_NLS) {
        trPrintf(__FILE__, __LINE__, "Enter %s\n", "getNullString( wchar_t* )");
        trPrintf(__FILE__, __LINE__, "Exit %s\n", "getNullString( wchar_t* )");
    }
    return L"<NULL>";
}
