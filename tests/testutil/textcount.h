// Test helper: counting a text's occurrences in program output.
#pragma once

#include <cstddef>
#include <string>

// Occurrences of part in text (not overlapping).
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t found = 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++found;
    return found;
}
