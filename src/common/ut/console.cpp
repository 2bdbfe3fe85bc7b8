// Portable runtime: console prompts and display formatting.
#include "common/ut/console.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "common/nls/nlsout.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"
#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"

namespace {

// Byte length of the character at text (1 for an invalid or single-byte one, 0 at the end).
size_t charLength(const char* text, size_t available, std::mbstate_t* state) {
    if (available == 0 || *text == '\0') return 0;
    size_t length = std::mbrlen(text, available, state);
    if (length == static_cast<size_t>(-1) || length == static_cast<size_t>(-2) || length == 0) {
        *state = std::mbstate_t();
        return 1;
    }
    return length;
}

}  // namespace

int formatDisplayField(const char* text, char* output, int width) {
    if (width <= 0) {
        output[0] = '\0';
        return 0;
    }
    size_t limit = static_cast<size_t>(width);
    size_t written = 0;
    if (text != nullptr) {
        size_t available = std::strlen(text);
        std::mbstate_t state = std::mbstate_t();
        for (;;) {
            size_t length = charLength(text + written, available - written, &state);
            if (length == 0 || written + length > limit) break;
            std::memcpy(output + written, text + written, length);
            written += length;
        }
    }
    std::memset(output + written, ' ', limit - written);
    output[limit] = '\0';
    return width;
}

char* ReadAnswer(char* output, int maxLength) {
    constexpr size_t kLongestAnswerLine = 79;
    char line[kLongestAnswerLine + 2];  // the line, its line end and the terminator
    output[0] = '\0';
    if (std::fgets(line, sizeof(line), stdin) == nullptr) return output;
    size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') {
        line[--length] = '\0';
    } else if (length > kLongestAnswerLine) {
        // Too long to be an answer: the whole line is read and dropped, so that no part of it
        // is taken as a later answer.
        int c;
        do c = std::getchar();
        while (c != EOF && c != '\n');
        return output;
    }
    const char* answer = line;
    while (*answer == ' ' || *answer == '\t') answer++;
    size_t copy = std::strlen(answer);
    if (maxLength < 0) maxLength = 0;
    if (copy > static_cast<size_t>(maxLength)) copy = static_cast<size_t>(maxLength);
    std::memcpy(output, answer, copy);
    output[copy] = '\0';
    return output;
}

namespace {

constexpr unsigned char kCaseAllUpper = 0;
constexpr unsigned char kCaseByLetter = 1;
constexpr unsigned char kCaseAllLower = 2;

// Walks the single-byte letters of name, calling visit(letter, byteIdx, bitIdx) for each with
// its bit's position in the pattern. Returns the number of letters.
template <typename Visit>
size_t forEachLetter(char* name, Visit visit) {
    size_t available = std::strlen(name);
    std::mbstate_t state = std::mbstate_t();
    size_t letterIdx = 0;
    size_t pos = 0;
    for (;;) {
        size_t length = charLength(name + pos, available - pos, &state);
        if (length == 0) break;
        if (length == 1 && IsAlpha(name[pos])) {
            size_t bit = letterIdx + 2;  // the first byte's two low bits hold the mode
            visit(name + pos, bit / 8, bit % 8);
            letterIdx++;
        }
        pos += length;
    }
    return letterIdx;
}

}  // namespace

int UpperCase(char* name, unsigned char* pattern, uint16_t* length) {
    size_t patternBytes = std::strlen(name) / 8 + 2;
    std::memset(pattern, 0, patternBytes);
    bool sawLower = false;
    bool sawUpper = false;
    size_t letters = forEachLetter(name, [&](char* letter, size_t byteIdx, size_t bitIdx) {
        if (IsLower(*letter)) {
            *letter = static_cast<char>(ToUpper(*letter));
            pattern[byteIdx] |= static_cast<unsigned char>(1u << bitIdx);
            sawLower = true;
        } else {
            sawUpper = true;
        }
    });
    if (sawLower && !sawUpper) {
        pattern[0] = kCaseAllLower;
        *length = 1;
    } else if (sawUpper && !sawLower) {
        pattern[0] = kCaseAllUpper;
        *length = 1;
    } else {
        pattern[0] |= kCaseByLetter;
        // The bytes touched: the bits 0 and 1 of the mode and one bit per letter.
        *length = static_cast<uint16_t>((letters + 2 + 7) / 8);
    }
    return 0;
}

int MixCase(char* name, const unsigned char* pattern) {
    unsigned char mode = pattern[0] & 0x03;
    if (mode == kCaseAllLower) {
        StrLower(name);
    } else if (mode == kCaseByLetter) {
        forEachLetter(name, [&](char* letter, size_t byteIdx, size_t bitIdx) {
            if (pattern[byteIdx] & (1u << bitIdx)) *letter = static_cast<char>(ToLower(*letter));
        });
    }
    return 0;
}

namespace {

// The match of patternMatch: greedy, with one back-track point (the last "*" seen and where
// its run would end).
bool matchWhole(const char* pattern, const char* name, int caseFlag) {
    auto same = [caseFlag](char left, char right) {
        return caseFlag == 1 ? left == right : ToUpper(left) == ToUpper(right);
    };
    const char* starPattern = nullptr;
    const char* starName = nullptr;
    const char* p = pattern;
    const char* n = name;
    while (*n) {
        if (*p == '*') {
            while (*p == '*') p++;
            starPattern = p;
            starName = n;
        } else if (*p && same(*p, *n)) {
            p++;
            n++;
        } else if (starPattern) {
            p = starPattern;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (*p == '*') p++;
    return *p == '\0';
}

}  // namespace

bool patternMatch(const char* pattern, const char* name, int caseFlag) {
    static const char kFn[] = "patternMatch";
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "Enter %s\n  patternStr   : %s\n  testStr      : %s\n  caseSensitive: %s\n",
                                  kFn, pattern ? pattern : getNullString(pattern), name ? name : getNullString(name),
                                  caseFlag == 1 ? "True" : "False");
    bool match = pattern != nullptr && name != nullptr && matchWhole(pattern, name, caseFlag);
    TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "Exit %s, rc = %s\n", kFn, match ? "True" : "False");
    return match;
}

namespace {

// A date layout: its separator and which field (0 to 2) holds the year, month and day.
struct DateLayout {
    char separator;
    int yearField, monthField, dayField;
};

// The layout of a date word by its separator positions, or null.
const DateLayout* dateLayoutOf(const char* word) {
    static const DateLayout kMonthFirstSlash = {'/', 2, 0, 1};  // %m/%d/%Y
    static const DateLayout kDayFirstDash = {'-', 2, 1, 0};     // %d-%m-%Y
    static const DateLayout kDayFirstDot = {'.', 2, 1, 0};      // %d.%m.%Y
    static const DateLayout kYearFirstDash = {'-', 0, 1, 2};    // %Y-%m-%d
    static const DateLayout kYearFirstDot = {'.', 0, 1, 2};     // %Y.%m.%d
    for (int pos : {1, 2}) {
        switch (word[pos]) {
            case '/': return &kMonthFirstSlash;
            case '-': return &kDayFirstDash;
            case '.': return &kDayFirstDot;
            default: break;
        }
    }
    if (word[4] == '-') return &kYearFirstDash;
    if (word[4] == '.') return &kYearFirstDot;
    return nullptr;
}

// Takes the date word of text apart (see convertDateStringToNfDate).
int splitDateWord(const char* text, nfDate* date) {
    std::memset(date, 0, sizeof(*date));
    if (text == nullptr) return RC_PARSE_BAD_VALUE;
    while (*text == ' ') text++;
    size_t wordLength = std::strcspn(text, " ");
    char word[64];
    if (wordLength < 10 || wordLength >= sizeof(word)) return RC_PARSE_BAD_VALUE;
    std::memcpy(word, text, wordLength);
    word[wordLength] = '\0';
    const DateLayout* layout = dateLayoutOf(word);
    if (layout == nullptr) return RC_PARSE_BAD_VALUE;

    const char separators[2] = {layout->separator, '\0'};
    const char* fields[3] = {nullptr, nullptr, nullptr};
    for (int fieldIdx = 0; fieldIdx < 3; fieldIdx++) {
        fields[fieldIdx] = StrTok(fieldIdx == 0 ? word : nullptr, separators);
        if (fields[fieldIdx] == nullptr) return RC_PARSE_BAD_VALUE;
    }
    SetTwo(date->year, static_cast<uint16_t>(std::atoi(fields[layout->yearField])));
    date->mon = static_cast<unsigned char>(std::atoi(fields[layout->monthField]));
    date->day = static_cast<unsigned char>(std::atoi(fields[layout->dayField]));
    return 0;
}

}  // namespace

int convertDateStringToNfDate(const char* text, nfDate* date) {
    TRACE_Fkt(__FILE__, __LINE__)(TR_ERI, "Enter convertDateStringToNfDate, text = %s\n",
                                  text ? text : getNullString(text));
    int rc = splitDateWord(text, date);
    TRACE_Fkt(__FILE__, __LINE__)(TR_ERI, "Exit convertDateStringToNfDate, rc = %d\n", rc);
    return rc;
}

bool isAuthFailure(int storageRc) { return storageRc == 137 || storageRc == 168 || storageRc == 169; }
