// Agent framework: runtime services used by the option code (see optsupport.h).
#include "agent/optsupport.h"

#include "common/ut/str.h"

#include <cerrno>

namespace optsup {

void trace(TraceArea area, const char* file, int line, const char* format, ...) {
    // The agent trace is not part of this build yet: lines are dropped.
    (void)area;
    (void)file;
    (void)line;
    (void)format;
}

bool agentTraceExists() { return false; }
int agentTraceBegin(const char*) { return 419; }
int agentTraceEnable(const char*, int) { return 0; }
int runtimeTraceEnable(const char*, int) { return 1; }
bool isAgentTraceFlagWord(const char*) { return false; }
int openMessageCatalog() { return 400; }

bool strToLong(const char* text, long* out) {
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    long value = StrToL(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *out = value;
    return true;
}

}  // namespace optsup
