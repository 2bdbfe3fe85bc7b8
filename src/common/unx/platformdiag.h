// Platform kit diagnostics: the one place where the platform layer reports a failure that
// its callers cannot see in a return code (an overwritten memory guard, a failed program
// load in a child, a lock that could not be released).
#pragma once

// Writes one formatted diagnostic line to standard error; leaves errno unchanged.
// Thread-safe (one stdio call per line).
void platformDiag(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
