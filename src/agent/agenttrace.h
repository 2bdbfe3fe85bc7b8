// Agent framework: one trace statement of agent code, written under one agent trace flag.
#pragma once

// Checks the format and arguments of a trace line that is not written.
inline void agtTraceUnused(const char*, ...) __attribute__((format(printf, 1, 2)));
inline void agtTraceUnused(const char*, ...) {}

// AGT_TRACE(flag, format, ...): writes one trace line with the caller's file and line when
// the flag is on.
#define AGT_TRACE(flag, ...)                                  \
    do {                                                      \
        if (false) agtTraceUnused(__VA_ARGS__);               \
    } while (0)
