// Test helper: a text as a regular expression that matches it alone, to build patterns around
// the parts of a program's output that vary (a temporary name's letters, a process id).
#pragma once

#include <regex>
#include <string>

inline std::string literally(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}
