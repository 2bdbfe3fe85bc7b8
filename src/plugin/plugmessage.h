// The plug-in's texts to its host: what a call writes into the message buffer of the host's
// record. The host's buffers hold 4862 bytes; the plug-in is not told their room, so every text
// is bounded to that.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "common/ut/bounded.h"

constexpr size_t kMessageRoom = 4862;

// Writes the text of format into msgBuffer (terminated, at most kMessageRoom bytes with the
// terminator); nothing when msgBuffer is null.
inline void tellHost(char* msgBuffer, const char* format, ...) __attribute__((format(printf, 2, 3)));
inline void tellHost(char* msgBuffer, const char* format, ...) {
    if (msgBuffer == nullptr) return;
    va_list args;
    va_start(args, format);
    utFormatV(msgBuffer, kMessageRoom, format, args);
    va_end(args);
}
