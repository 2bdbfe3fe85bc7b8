// Scoped entry and exit trace: a function opens a scope on its first line and gets
// "Enter <function>\n" at once and, on every way out of the function, "Exit <function>\n", or
// "Exit <function>, rc = <rc>\n" once it recorded its result with result(). So no return
// path can miss its exit line. The flag byte is tested at each end, as two trace statements
// would test it. Both lines carry the source position of the scope's opening.
//
// TraceScope writes through the runtime trace (trPrintf) and tests a runtime flag; the
// agent's flavour, AgtTraceScope (agent/agenttrace.h), writes through the agent trace front
// end. A scope belongs to the thread that opened it.
#pragma once

#include "common/ut/trace.h"

template <typename Writer>
class BasicTraceScope {
public:
    BasicTraceScope(const TrFlag& flag, const char* file, int line, const char* function)
        : flag_(flag), file_(file), line_(line), function_(function) {
        if (flag_) Writer::write(file_, line_, "Enter %s\n", function_);
    }
    ~BasicTraceScope() {
        if (!flag_) return;
        if (hasResult_) Writer::write(file_, line_, "Exit %s, rc = %d\n", function_, result_);
        else Writer::write(file_, line_, "Exit %s\n", function_);
    }
    BasicTraceScope(const BasicTraceScope&) = delete;
    BasicTraceScope& operator=(const BasicTraceScope&) = delete;

    // Records the function's result for the exit line and hands it back: return scope.result(rc);
    int result(int rc) {
        result_ = rc;
        hasResult_ = true;
        return rc;
    }

private:
    const TrFlag& flag_;
    const char* file_;
    int line_;
    const char* function_;
    int result_ = 0;
    bool hasResult_ = false;
};

// Writes one line through the runtime trace.
struct RuntimeTraceWriter {
    template <typename... Values>
    static void write(const char* file, int line, const char* format, Values... values) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        trPrintf(file, line, format, values...);
#pragma GCC diagnostic pop
    }
};

using TraceScope = BasicTraceScope<RuntimeTraceWriter>;

// TRACE_SCOPE(name, flag, function): a runtime trace scope named name at this position.
#define TRACE_SCOPE(name, flag, function) TraceScope name((flag), __FILE__, __LINE__, (function))
