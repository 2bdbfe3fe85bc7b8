// Secrets in memory: a fixed text buffer for a password that is wiped when it goes out of
// scope, on every path, and the wipe itself, which the compiler may not drop as a dead store.
#pragma once

#include <cstddef>

// Clears size bytes at data.
inline void utWipe(void* data, size_t size) {
    volatile unsigned char* target = static_cast<unsigned char*>(data);
    for (size_t idx = 0; idx < size; ++idx) target[idx] = 0;
}

// A terminated text of at most Size - 1 bytes, empty at first, wiped when it goes. Not
// copyable, so no copy of the secret escapes the wipe.
template <size_t Size>
struct SecretBuffer {
    char text[Size] = {};

    SecretBuffer() = default;
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    ~SecretBuffer() { wipe(); }

    void wipe() { utWipe(text, sizeof text); }
};
