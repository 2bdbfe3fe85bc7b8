// Test helper: while it lives, the process trace goes to standard error with the given flags
// of a flag table on and no line prefix, so a test reads a traced line as its bare text.
#pragma once

#include <pthread.h>

#include "common/ut/trace.h"

class StderrTrace {
public:
    explicit StderrTrace(const char* flags, const TrClass* table = ClassTable,
                         const TrAggrClass* aggr = AggrClassTable)
        : table_(table), aggr_(aggr) {
        new_TraceObject(ctCLUtlAppl, pthread_self(), nullptr);
        trEnable(flags, 1, table_, aggr_);
        TR_TIMESTAMP = 0;
        TR_PREFIX = 0;
        trBegin("STDERR", 0);
    }
    ~StderrTrace() {
        trEnable("-ALL", 1, table_, aggr_);
        trClose(1);
        delete_TraceObject();
    }
    StderrTrace(const StderrTrace&) = delete;
    StderrTrace& operator=(const StderrTrace&) = delete;

private:
    const TrClass* table_;
    const TrAggrClass* aggr_;
};
