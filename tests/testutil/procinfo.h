// Test helper: what /proc shows of a running process.
#pragma once

#include <sys/types.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

// The soft and hard core-file size limits of process pid as /proc shows them, joined by one
// blank ("0 0", "unlimited unlimited"); "" when they cannot be read.
inline std::string coreLimitsOf(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    const std::string label = "Max core file size";
    for (std::string line; std::getline(limits, line);) {
        if (line.compare(0, label.size(), label) != 0) continue;
        std::istringstream fields(line.substr(label.size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return soft + " " + hard;
    }
    return "";
}

// The argument vector of process pid as the process list shows it (arguments separated by
// blanks); "" when it cannot be read.
inline std::string commandLineOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& ch : text)
        if (ch == '\0') ch = ' ';
    return text;
}
