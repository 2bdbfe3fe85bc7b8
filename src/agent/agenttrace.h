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
