// Test helper: reads the RV5 stand-in's call log ("<time> <pid> <entry point> key=value ... rc=N",
// values %-escaped), so a test checks what a program asked of the RV5 library.
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "testutil/scratchdir.h"

namespace rv5test {

// One line of the call log.
struct CallLine {
    std::string entry;
    std::map<std::string, std::string> args;
    int rc = 0;
    std::string arg(const std::string& key) const {
        auto found = args.find(key);
        return found == args.end() ? std::string() : found->second;
    }
};

// A value of the log with its %XX escapes undone.
inline std::string unescapeCallValue(const std::string& text) {
    std::string out;
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] == '%' && index + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(index + 1, 2), nullptr, 16));
            index += 2;
        } else {
            out += text[index];
        }
    }
    return out;
}

// The lines of the call log file of one entry point ("" for all), in order.
inline std::vector<CallLine> readCallLog(const std::string& file, const std::string& entry = "") {
    std::vector<CallLine> lines;
    std::istringstream log(ScratchDir::read(file));
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        std::string time, pid, word;
        CallLine call;
        words >> time >> pid >> call.entry;
        while (words >> word) {
            size_t equals = word.find('=');
            if (equals == std::string::npos) continue;
            call.args[word.substr(0, equals)] = unescapeCallValue(word.substr(equals + 1));
        }
        call.rc = std::stoi(call.arg("rc").empty() ? "0" : call.arg("rc"));
        if (entry.empty() || call.entry == entry) lines.push_back(call);
    }
    return lines;
}

}  // namespace rv5test
