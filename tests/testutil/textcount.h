// Test helper: counting a text's occurrences in program output.
#pragma once

#include <cstddef>
#include <string>

// Occurrences of part in text (not overlapping); none of an empty part, which would otherwise be
// found at every position without end.
inline size_t countOf(const std::string& text, const std::string& part) {
    size_t found = 0;
    if (part.empty()) return 0;
    for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + part.size())) ++found;
    return found;
}
