// Fuzz target: the command-line parser. The input is an argument vector, one argument per
// line (a NUL byte also ends an argument); it is parsed as the command-line client parses
// (pre-parse, then the full grammar) and as an options-only caller does. Checks: no crash
// or overrun; every argument reads as typed, cut short at a delimiter left split, or with
// characters overwritten by "x" where a password stood.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/options.h"
#include "agent/parsecmd.h"
#include "common/ut/wyqtrace.h"

namespace {

// The trace object exists, as in the engine, so TRACEFLags switches flags; no trace is begun.
WYQCTrace* traceObject() {
    static WYQCTrace* trace = [] {
        WYQCTrace* created = new WYQCTrace();
        trcClass = created;
        return created;
    }();
    return trace;
}

std::vector<std::string> splitArguments(const uint8_t* data, size_t size) {
    std::vector<std::string> words{"kyvqrtc"};
    std::string current;
    for (size_t pos = 0; pos < size; ++pos) {
        const char ch = static_cast<char>(data[pos]);
        if (ch == '\n' || ch == '\0') {
            words.push_back(current);
            current.clear();
        } else {
            current.push_back(ch);
        }
    }
    if (!current.empty()) words.push_back(current);
    // TRACEPARSER would begin a trace file in the working directory: left out.
    std::vector<std::string> kept;
    for (const std::string& word : words) {
        if (!isAbbreviation(word.c_str(), "TRACEPARSER")) kept.push_back(word);
    }
    return kept;
}

// A mutable argument vector with its own buffers.
struct Vector {
    explicit Vector(const std::vector<std::string>& words) {
        for (const std::string& word : words) buffers.emplace_back(word.begin(), word.end()), buffers.back().push_back('\0');
        for (auto& buffer : buffers) pointers.push_back(buffer.data());
    }
    int count() const { return static_cast<int>(pointers.size()); }
    std::vector<std::vector<char>> buffers;
    std::vector<char*> pointers;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    traceObject();
    const std::vector<std::string> words = splitArguments(data, size);
    {
        Vector args(words);
        optionsInfo_s options;
        initializeOptions(options);
        preParseCmdLine(args.count(), args.pointers.data(), options);
        const int rc = parseClcCmdLine(args.count(), args.pointers.data(), options);
        if (rc != 0 && options.currentArg != nullptr) (void)strlen(options.currentArg);
        // Every argument still reads as typed, or as the same text with a password turned to "x".
        for (int argIdx = 0; argIdx < args.count(); ++argIdx) {
            const std::string now(args.pointers[argIdx]);
            const std::string& before = words[argIdx];
            if (now == before) continue;
            if (now.size() > before.size()) abort();
            for (size_t pos = 0; pos < now.size(); ++pos) {
                if (now[pos] != before[pos] && now[pos] != 'x') abort();
            }
        }
    }
    {
        Vector args(words);
        optionsInfo_s options;
        initializeOptions(options);
        parseGuiCmdLine(args.count(), args.pointers.data(), options);
    }
    traceObject()->trEnable("-ALL", 1);
    return 0;
}
