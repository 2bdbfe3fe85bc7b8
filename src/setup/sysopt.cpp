// Set-up utility: the server stanzas of the storage client's "qrt.sys".
#include "setup/sysopt.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/nls/nlsout.h"
#include "common/unx/pkfile.h"
#include "common/ut/shownname.h"
#include "setup/answers.h"
#include "setup/installfile.h"
#include "setup/setupmsg.h"

// Each entry's place must match its SysKeyword value, because slots and lookups use that value as
// the index. The leading capitals are the shortest accepted abbreviation, so "SErvername" accepts
// anything from "SE" to "SERVERNAME".
const char* const kSysKeywords[kSysKeywordCount] = {"SErvername", "PASSWORDAccess", "PASSWORDDIR",
                                                    "KYVNODE",    "NODename",       "MANAGEDServices"};

namespace {

constexpr mode_t kStanzaFileMode = 0774;
constexpr size_t kStanzaAnswerLength = 79;

bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

// minimum counts the keyword's leading capitals. For "PASSWORDAccess" it is 9, so "PASSWORDA"
// matches but "PASSWORD" (8) does not, and "PASSWORDD" fails the comparison.
bool matchOptionKeyword(const char* keyword, std::string& line, std::string* value) {
    size_t minimum = 0;
    while (keyword[minimum] != '\0' && std::isupper(static_cast<unsigned char>(keyword[minimum]))) minimum++;
    size_t start = 0;
    while (start < line.size() && isBlank(line[start])) start++;
    // Comment lines are rejected before the loop below, so their text is never upper-cased.
    if (start < line.size() && line[start] == '*') return false;
    size_t end = start;
    while (end < line.size() && !isBlank(line[end]) && line[end] != '=') {
        line[end] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[end])));
        end++;
    }
    const size_t wordLength = end - start;
    const std::string upperKeyword = [&] {
        std::string upper(keyword);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }();
    // Example: "Servername  tsm1\n" gives the word "SERVERNAME" of length 10, which is between 2
    // and 10 and equal to the upper-case keyword, so it matches.
    if (wordLength == 0 || wordLength < minimum || wordLength > upperKeyword.size() ||
        line.compare(start, wordLength, upperKeyword, 0, wordLength) != 0)
        return false;
    while (!line.empty() && isBlank(line.back())) line.pop_back();
    size_t valueStart = end;
    while (valueStart < line.size() && (isBlank(line[valueStart]) || line[valueStart] == '=')) valueStart++;
    // For "SErvername = tsm1" the word ends at the blank, and skipping " = " leaves "tsm1"; a bare
    // keyword yields an empty value.
    if (value != nullptr) *value = line.substr(valueStart < line.size() ? valueStart : line.size());
    return true;
}

bool readSysOptLines(const std::string& path, CSysOptLines* sysLines) {
    FILE* in = pkFopenRegular(path.c_str());
    if (in == nullptr) {
        nlprintf(kMsgOpenFailed, ShownName(path.c_str()).text);
        return false;
    }
    char buffer[kSysLineSize];
    // A line read whole keeps its line end, which text() and chooseStanza rely on when they add or
    // strip it.
    while (sysLines->lines.size() < kMaxSysLines && std::fgets(buffer, sizeof buffer, in) != nullptr)
        sysLines->lines.emplace_back(buffer);
    std::fclose(in);
    // This pass also upper-cases the first word of every stored line, as a side effect of
    // matchOptionKeyword.
    for (size_t lineIdx = 0; lineIdx < sysLines->lines.size(); ++lineIdx)
        if (matchOptionKeyword(kSysKeywords[kKeyServerName], sysLines->lines[lineIdx], nullptr))
            sysLines->stanzaStarts.push_back(lineIdx);
    return true;
}

CSysStanza::CSysStanza(const CSysOptLines& sysLines, size_t first, size_t count)
    : lines(sysLines.lines.begin() + static_cast<long>(first),
            sysLines.lines.begin() + static_cast<long>(first + count)) {
    buildSlots();
}

// Each line fills the slot of the first keyword it matches, and a later line with the same keyword
// overwrites the earlier one.
void CSysStanza::buildSlots() {
    for (size_t lineIdx = 0; lineIdx < lines.size(); ++lineIdx) {
        for (int keyIdx = 0; keyIdx < kSysKeywordCount; ++keyIdx) {
            std::string value;
            if (matchOptionKeyword(kSysKeywords[keyIdx], lines[lineIdx], &value)) {
                slots[keyIdx].lineIdx = lineIdx;
                slots[keyIdx].value = value;
                break;
            }
        }
    }
}

void CSysStanza::replaceServerName(const std::string& text) {
    // An empty stanza gets one line, so index 0 exists for the SErvername text.
    if (lines.empty()) lines.emplace_back();
    lines[0] = text;
}

void CSysStanza::setKeywordLine(SysKeyword keyword, const std::string& text) {
    if (has(keyword)) {
        lines[slots[keyword].lineIdx] = text;
        return;
    }
    // The appended line's index is recorded, so a later call replaces it instead of adding
    // another.
    lines.push_back(text);
    slots[keyword].lineIdx = lines.size() - 1;
}

void CSysStanza::removeKeywordLine(SysKeyword keyword) {
    // The line is emptied rather than erased, so the line numbers in the other slots stay valid.
    if (!has(keyword) || keyword == kKeyServerName) return;
    lines[slots[keyword].lineIdx].clear();
    slots[keyword] = CSysSlot();
}

void CSysStanza::appendLine(const std::string& text) { lines.push_back(text); }

std::string CSysStanza::text() const {
    std::string all;
    for (const std::string& line : lines) {
        if (line.empty()) continue;
        all += line;
        if (line.back() != '\n') all += '\n';
    }
    return all;
}

int CSysStanza::writeTo(int dirFd, const std::string& directory, const char* name) const {
    std::unique_ptr<CInstallFile> file = createFile(name, directory.c_str(), kCreateFlags, kStanzaFileMode, 1, dirFd);
    // Truncation is needed because an existing file may be longer than the new text. The result of
    // the write is not checked.
    if (!file->found() || file->truncateTo(0) != 0) return kInstallExitFailed;
    (void)file->writeText(text());
    file->closeFile();
    return 0;
}

bool chooseStanza(const CSysOptLines& sysLines, CSysStanza* chosen) {
    const size_t stanzaCount = sysLines.stanzaStarts.size();
    for (size_t stanzaIdx = 0; stanzaIdx < stanzaCount; ++stanzaIdx) {
        std::string line = sysLines.lines[sysLines.stanzaStarts[stanzaIdx]];
        std::string server;
        (void)matchOptionKeyword(kSysKeywords[kKeyServerName], line, &server);
        // The printed numbers are the zero-based indexes that the prompt below accepts.
        std::printf("%d   %s\n", static_cast<int>(stanzaIdx), server.c_str());
    }
    for (;;) {
        nlprintf(kMsgAskStanza);
        size_t number = 0;
        for (;;) {
            char answer[kStanzaAnswerLength + 1];
            if (!readAnswerLine(answer, kStanzaAnswerLength)) {
                stopInstall(kInstallExitFailed, true);
                return false;
            }
            // An empty answer asks again when interactive. When replaying it falls through as a
            // non-digit and is rejected.
            if (answer[0] == '\0' && !silentInstall) continue;
            char* end = nullptr;
            const unsigned long value =
                std::isdigit(static_cast<unsigned char>(answer[0])) ? std::strtoul(answer, &end, 10) : stanzaCount;
            if (value < stanzaCount) {
                number = value;
                recordAnswer(answer);
                break;
            }
            if (silentInstall) {
                stopReplay();
                return false;
            }
            nlprintf(kMsgNoSuchStanza);
            nlprintf(kMsgAskStanza);
        }
        const size_t first = sysLines.stanzaStarts[number];
        // A stanza runs up to the next stanza's start, and the last one runs to the final line
        // kept.
        const size_t next = number + 1 < stanzaCount ? sysLines.stanzaStarts[number + 1] : sysLines.lines.size();
        *chosen = CSysStanza(sysLines, first, next - first);
        nlprintf(kMsgStanzaLines);
        for (const std::string& line : chosen->lines) {
            std::string text = line;
            if (!text.empty() && text.back() == '\n') text.pop_back();
            std::printf("%s\n", text.c_str());
        }
        std::printf("\n");
        if (chosen->has(kKeyKyvNode)) nlprintf(kMsgKyvNode, chosen->slots[kKeyKyvNode].value.c_str());
        else nlprintf(kMsgNoKyvNode);
        if (promptYesNo()) return true;
        // installStopped tells a failed input apart from a plain no.
        if (installStopped()) return false;
        nlprintf(kMsgUseStanza);
        if (!promptYesNo()) return false;
    }
}
