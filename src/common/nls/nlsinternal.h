// Shared inside the message system: the nested message mutex and the hand-over of a text to
// an output callback.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>

#include "common/nls/nls.h"

// Creates and destroys the message mutex.
void nlsCreateMutex();
void nlsDestroyMutex();

// Writes count wide characters as multibyte text into out (room for 4 bytes a character and
// the terminator; more when MB_CUR_MAX is larger), an unconvertible character as "_", and
// terminates it. Returns the bytes written before the terminator.
size_t nlsNarrowInto(char* out, const wchar_t* text, size_t count);

// Hands a copy of at most 4860 characters of text to the output callback of severity sev
// (severities above 8 use callback 8).
void nlsSendToCallback(unsigned sev, const char* text);

// The body of a variadic entry point: hands its arguments after `last` to `call`, an
// expression that reads them as `args`, and returns the value of `call` as Type.
#define NLS_RETURN_VARARGS(Type, last, call) \
    va_list args;                             \
    va_start(args, last);                     \
    const Type nlsVarargsResult = (call);     \
    va_end(args);                             \
    return nlsVarargsResult
