// Agent framework: one trace statement of agent code, written under one agent trace flag
// with the caller's source file and line.
#pragma once

#include "common/ut/tracescope.h"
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

// Writes one line through the agent trace front end, with the given source position.
struct AgentTraceWriter {
    template <typename... Values>
    static void write(const char* file, int line, const char* format, Values... values) {
        WYQCTraceStatement statement;
        statement.initStatement(file, static_cast<unsigned>(line));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        statement.write(format, values...);
#pragma GCC diagnostic pop
    }
};

// The agent's scoped entry and exit trace (common/ut/tracescope.h): "Enter <function>" now,
// "Exit <function>[, rc = <rc>]" on every way out.
using AgtTraceScope = BasicTraceScope<AgentTraceWriter>;

// AGT_TRACE_SCOPE(name, flag, function): an agent trace scope named name at this position.
#define AGT_TRACE_SCOPE(name, flag, function) AgtTraceScope name((flag), __FILE__, __LINE__, (function))

// The same as a call: runs body (a callable returning a code) inside an agent trace scope
// named name under flag, and returns body's code, which the exit line shows.
template <typename Body>
int agtTracedCall(const TrFlag& flag, const char* name, Body body) {
    AgtTraceScope scope(flag, __FILE__, __LINE__, name);
    return scope.result(body());
}
