// Fuzz target: a process's /proc stat line, whose command name any user may choose. Checks:
// nothing is read beyond the line's end or written beyond the fields asked for (the sanitizers),
// and no more fields are told than were asked for, nor any without a name.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/unx/proclook.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Ended as a read of /proc ends it; a copy so that a read past it is caught.
    const std::string text(reinterpret_cast<const char*>(data), size);
    constexpr size_t kAsked = 50;
    long long* fields = new long long[kAsked];
    const size_t shown = pkStatFields(text.c_str(), fields, kAsked);
    delete[] fields;
    if (shown > kAsked) abort();
    if (shown > 0 && strchr(text.c_str(), ')') == nullptr) abort();
    return 0;
}
