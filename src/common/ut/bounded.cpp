// Bounded copy and format helpers (see bounded.h).
#include "common/ut/bounded.h"

#include <cstdio>
#include <cstring>
#include <cwchar>

namespace {

// Copies while at least one slot is left for the terminator, then reports a cut when src still has
// a character there: size 4 with "hello" leaves "hel" and returns 1.
template <typename Ch>
int copyBounded(Ch* dst, size_t size, const Ch* src) {
    if (dst == nullptr || size == 0) return -1;
    size_t copied = 0;
    if (src != nullptr) {
        while (copied + 1 < size && src[copied] != 0) {
            dst[copied] = src[copied];
            copied++;
        }
    }
    dst[copied] = 0;
    return (src != nullptr && src[copied] != 0) ? 1 : 0;
}

}  // namespace

int utCopy(char* dst, size_t size, const char* src) { return copyBounded(dst, size, src); }

int utCopy(wchar_t* dst, size_t size, const wchar_t* src) { return copyBounded(dst, size, src); }

int utAppend(char* dst, size_t size, const char* src) {
    if (dst == nullptr || size == 0) return -1;
    // The terminator must lie within size, else there is no known end to append after.
    const void* end = memchr(dst, 0, size);
    if (end == nullptr) return -1;
    size_t used = static_cast<const char*>(end) - dst;
    // Free space is size - used: with size 8 and "abc", up to 4 more characters fit.
    return copyBounded(dst + used, size - used, src);
}

int utFormatV(char* dst, size_t size, const char* fmt, va_list args) {
    if (dst == nullptr || size == 0) return -1;
    int needed = vsnprintf(dst, size, fmt, args);
    if (needed < 0) {
        dst[0] = 0;
        return -1;
    }
    // vsnprintf returns the length it needed without the terminator, so size 4 with "hello" (5) is
    // a cut.
    return static_cast<size_t>(needed) >= size ? 1 : 0;
}

int utFormat(char* dst, size_t size, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    int rc = utFormatV(dst, size, fmt, args);
    va_end(args);
    return rc;
}
