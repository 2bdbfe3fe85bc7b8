// Bounded text helpers: the one way this code base copies and formats into fixed-size
// buffers. Every helper always terminates its output (when the size is not 0) and says
// whether the text had to be cut, so no caller can overrun a field or miss truncation.
#pragma once

#include <cstdarg>
#include <cstddef>

// Copies src into dst[size], cutting it to size - 1 bytes when needed, and terminates dst.
// A null src copies the empty text. Returns 0 when the whole text fit, 1 when it was cut,
// and -1 when dst is null or size is 0 (nothing written). Cuts may split a multibyte
// character; callers that show the text keep fields large enough for their content.
// Thread-safe (touches only its arguments).
int utCopy(char* dst, size_t size, const char* src);

// The wide-character form of utCopy; size counts characters.
int utCopy(wchar_t* dst, size_t size, const wchar_t* src);

// Appends src to the text already in dst[size], as utCopy does for the free space left.
// Returns 0, 1 (cut) or -1 (dst null, size 0, or dst not terminated within size).
int utAppend(char* dst, size_t size, const char* src);

// snprintf into dst[size]: always terminates (size > 0). Returns 0 when the whole text
// fit, 1 when it was cut, -1 when dst is null, size is 0 or the format failed (dst is
// then the empty text when it can be written). Thread-safe.
int utFormat(char* dst, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// va_list form of utFormat.
int utFormatV(char* dst, size_t size, const char* fmt, va_list args);
