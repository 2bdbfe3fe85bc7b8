// Test helper: a mutable argument vector, as a program receives it, that keeps each
// argument's whole buffer so tests can look past an embedded NUL.
#pragma once

#include <string>
#include <vector>

#include "agent/options.h"
#include "agent/parsecmd.h"

class ArgVector {
public:
    // The program name "kyvqrtc" followed by words.
    explicit ArgVector(const std::vector<std::string>& words, bool withProgram = true) {
        if (withProgram) add("kyvqrtc");
        for (const std::string& word : words) add(word);
        for (auto& buffer : buffers_) pointers_.push_back(buffer.data());
    }
    ArgVector(const ArgVector&) = delete;
    ArgVector& operator=(const ArgVector&) = delete;

    int count() const { return static_cast<int>(pointers_.size()); }
    char** argv() { return pointers_.data(); }
    // The argument as a C text (up to its first NUL).
    std::string text(int index) const { return std::string(buffers_[index].data()); }
    // Every byte of the argument's buffer, NULs shown as '|'.
    std::string raw(int index) const {
        std::string bytes(buffers_[index].begin(), buffers_[index].end() - 1);
        for (char& c : bytes) if (c == '\0') c = '|';
        return bytes;
    }
    // True when some argument buffer still holds secret anywhere.
    bool holds(const std::string& secret) const {
        for (const auto& buffer : buffers_) {
            std::string bytes(buffer.begin(), buffer.end());
            if (bytes.find(secret) != std::string::npos) return true;
        }
        return false;
    }

private:
    void add(const std::string& word) { buffers_.emplace_back(word.begin(), word.end()), buffers_.back().push_back('\0'); }

    std::vector<std::vector<char>> buffers_;
    std::vector<char*> pointers_;
};

// A record with the engine's defaults.
struct DefaultOptions : optionsInfo_s {
    DefaultOptions() { initializeOptions(*this); }
};

// Parses words as the command-line client's arguments into options.
inline int parseWords(const std::vector<std::string>& words, optionsInfo_s& options) {
    ArgVector args(words);
    return parseClcCmdLine(args.count(), args.argv(), options);
}
