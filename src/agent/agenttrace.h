// Agent framework: one trace statement of agent code, written under one agent trace flag
// with the caller's source file and line.
#pragma once

#include "common/ut/wyqtrace.h"

// AGT_TRACE(flag, format, ...): when the flag byte is on, writes one trace line.
#define AGT_TRACE(flag, ...)                                    \
    do {                                                        \
        if (flag) {                                             \
            WYQCTraceStatement agtTraceStatement;               \
            agtTraceStatement.initStatement(__FILE__, __LINE__); \
            agtTraceStatement.write(__VA_ARGS__);               \
        }                                                       \
    } while (0)

// Runs body (a callable returning a code) between the trace lines "Enter <name>" and
// "Exit <name>, rc = <code>" under flag, so that no return path misses its exit line.
template <typename Body>
int agtTracedCall(const unsigned char& flag, const char* name, Body body) {
    AGT_TRACE(flag, "Enter %s\n", name);
    int rc = body();
    AGT_TRACE(flag, "Exit %s, rc = %d\n", name, rc);
    return rc;
}
