// Platform kit diagnostics: formatted lines to standard error.
#include "common/unx/platformdiag.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>

void platformDiag(const char* fmt, ...) {
    int savedErrno = errno;
    char line[2048];
    va_list args;
    va_start(args, fmt);
    vsnprintf(line, sizeof line, fmt, args);
    va_end(args);
    fputs(line, stderr);
    fflush(stderr);
    errno = savedErrno;
}
