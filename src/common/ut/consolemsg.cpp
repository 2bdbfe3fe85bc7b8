// Portable runtime: console output and prompts that take their texts from the message
// catalog: number and size display, help topics, paged messages, answers to prompts.
#include "common/ut/console.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>

#include "common/nls/locale.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/unx/interruptwatch.h"
#include "common/unx/psenv.h"
#include "common/ut/bounded.h"

namespace {

// Catalog messages of this file.
constexpr int kMsgText = 2;             // "%s"
constexpr int kMsgSizeFormat = 7;       // fixed point, two decimals, four-digit integer part
constexpr int kMsgTwoDecimals = 8;
constexpr int kMsgThreeDecimals = 9;
constexpr int kMsgNewline = 131;
constexpr int kMsgPrompt = 1;           // "%s" without a line end
constexpr int kMsgYesNo = 371;
constexpr int kMsgInvalidAnswer = 372;
constexpr int kMsgEnterKey = 373;
constexpr int kMsgContinue = 485;
constexpr int kMsgBlankOut = 486;
// Unit names by level: bytes, KB, MB, GB, TB, PB, EB.
constexpr int kMsgUnits[] = {477, 482, 480, 481, 483, 484, 523};

// A catalog text formatted with the inserts; freed with the holder. Empty when missing.
class CatalogText {
public:
    // text_ starts null, so a message that nlvsprintf cannot produce leaves missing() true. The
    // destructor frees the text, so pointers from get() must not outlive the holder.
    CatalogText(int msgNum, ...) {
        va_list args;
        va_start(args, msgNum);
        nlvsprintf(text_, msgNum, args);
        va_end(args);
    }
    ~CatalogText() { std::free(text_); }
    // Copying is refused so that the formatted text is freed exactly once.
    CatalogText(const CatalogText&) = delete;
    CatalogText& operator=(const CatalogText&) = delete;
    bool missing() const { return text_ == nullptr; }
    const char* get() const { return text_ ? text_ : ""; }

private:
    char* text_ = nullptr;
};

}  // namespace

// Rebuilds the catalog's digits: a thousands separator goes before each group of three integer
// digits counted back from the point, the point becomes decimal_sep, and the fraction is copied.
// put drops anything past 31 characters, so the terminator always fits. Example: "1234567.89" has
// integerLength 7 and groupLength 1, so separators go before indexes 1 and 4, giving "1,234,567"
// with ',' as thousand_sep, then the decimal separator and "89".
char* formatDouble(double value, char* output, int decimals) {
    output[0] = '\0';
    CatalogText text(decimals == 3 ? kMsgThreeDecimals : kMsgTwoDecimals, value);
    if (text.missing()) return output;
    const char* digits = text.get();
    const char* point = std::strchr(digits, '.');
    size_t integerLength = point ? static_cast<size_t>(point - digits) : std::strlen(digits);
    size_t written = 0;
    auto put = [&](char c) {
        if (written + 1 < kFormatDoubleSize) output[written++] = c;
    };
    size_t groupLength = integerLength % 3;
    for (size_t idx = 0; idx < integerLength; idx++) {
        if (idx == groupLength || (idx > groupLength && (idx - groupLength) % 3 == 0)) {
            // When the integer length is a multiple of three, groupLength is 0 and index 0
            // qualifies. The written check keeps a separator off the front, so "123456" becomes
            // "123,456".
            if (written > 0) put(thousand_sep);
        }
        put(digits[idx]);
    }
    if (point != nullptr) {
        put(decimal_sep);
        for (const char* fraction = point + 1; *fraction; fraction++) put(*fraction);
    }
    output[written] = '\0';
    return output;
}

char* formatSizeInBytesToString(uint64_t count, char* output) {
    output[0] = '\0';
    int level = 0;
    uint64_t quotient = count;
    // The integer quotient picks the unit and stops at EB, the last table entry. The value is then
    // divided again as a double so the two decimals keep the fraction. Example: 9999 gives
    // quotient 9 at level 1, so the value is 9.7646 in KB.
    while (quotient > 9998 && level + 1 < static_cast<int>(sizeof(kMsgUnits) / sizeof(kMsgUnits[0]))) {
        quotient /= 1024;
        level++;
    }
    double value = static_cast<double>(count);
    for (int step = 0; step < level; step++) value /= 1024.0;
    CatalogText number(kMsgSizeFormat, value);
    if (number.missing()) return output;
    char text[kFormatSizeTextSize];
    utCopy(text, sizeof(text), number.get());
    size_t length = std::strlen(text);
    // The size format ends with a point and two decimals, so the third character from the end is
    // the point and takes the locale's separator.
    if (length >= 3) text[length - 3] = decimal_sep;
    if (length >= 2 && text[1] != ' ') {
        text[0] = text[1];
        text[1] = thousand_sep;
    }
    CatalogText unit(kMsgUnits[level]);
    utFormat(output, kFormatSizeTextSize, "%s%s", text, unit.get());
    return output;
}

char* nlsGetHelpTopic(char* output, int msgNum, size_t outputSize) {
    CatalogText text(msgNum);
    if (!text.missing()) utCopy(output, outputSize, text.get());
    return output;
}

// The screen size is read again on every call. A missing continue prompt returns before the
// message itself is printed and before *lines changes.
int printMsgToScreen(int* lines, int msgNum, ...) {
    int rows = 0;
    int columns = 0;
    psGetScreenSize(&rows, &columns);
    CatalogText prompt(kMsgContinue);
    if (prompt.missing()) return 0;
    va_list args;
    va_start(args, msgNum);
    char* textP = nullptr;
    // textP receives the formatted message and is freed once it has been shown.
    nlvsprintf(textP, msgNum, args);
    va_end(args);
    const char* text = textP ? textP : "";
    auto show = [text]() {
        // A message that is only a line end is printed through message 131 instead of the plain
        // "%s" message.
        if (std::strcmp(text, "\n") == 0)
            nlprintf(kMsgNewline);
        else
            nlprintf(kMsgText, text);
    };
    // Below rows - 1 shown lines the message is printed at once. Otherwise the pause comes first
    // and the count restarts at zero, so this message becomes the first line of the new page.
    if (*lines < rows - 1) {
        show();
    } else {
        if (!psIsStdoutRedirected()) {
            InterruptWatch interrupts;  // an interrupt once the prompt is out ends the wait
            nlprintf(kMsgPrompt, prompt.get());
            std::fflush(stdout);
            psWaitForEnterKey();
            nlprintf(kMsgBlankOut, static_cast<int>(std::strlen(prompt.get())), "  ");
        }
        *lines = 0;
        show();
    }
    (*lines)++;
    std::free(textP);
    return 0;
}

// Response characters are tried in order and the first one that takes the answer decides, so an
// early "*" hides every later letter. With "YN", "no" gives 2. With "#", "12" gives -12 and "0"
// gives 0, while "12a" is refused at once without trying the responses after "#".
int matchResponse(const char* responses, const char* answer) {
    char first = static_cast<char>(std::toupper(static_cast<unsigned char>(answer[0])));
    for (size_t idx = 0; responses[idx]; idx++) {
        char response = responses[idx];
        if (answer[0] != '\0' && response == first) return static_cast<int>(idx) + 1;
        if (response == '\n' && answer[0] == '\0') return static_cast<int>(idx) + 1;
        // "*" takes any answer, even an empty one, which gives 256.
        if (response == '*') return static_cast<unsigned char>(answer[0]) + 256;
        if (response == '#' && std::isdigit(static_cast<unsigned char>(answer[0]))) {
            char* end = nullptr;
            long number = std::strtol(answer, &end, 10);
            if (*end == '\0' && number >= 0 && number <= INT_MAX) return -static_cast<int>(number);
            return kCheckRespInvalid;
        }
    }
    return kCheckRespInvalid;
}

// Example: the responses "YN" give "Y, N" without afterEach and "Y, N, " with afterEach.
void formatResponseList(const char* responses, char* output, size_t size, bool afterEach) {
    utCopy(output, size, "");
    CatalogText enterKey(kMsgEnterKey);
    for (size_t idx = 0; responses[idx]; idx++) {
        char one[2] = {responses[idx], '\0'};
        if (!afterEach) utAppend(output, size, idx > 0 ? ", " : "");
        utAppend(output, size, responses[idx] == '\n' ? enterKey.get() : one);
        if (afterEach) utAppend(output, size, ", ");
    }
}

int CheckResp(int msgNum) {
    std::fflush(stdout);
    char responses[NLS_HELP_SIZE] = "";
    // When the lookup fails there are no responses, so no answer matches and only the end of input
    // leaves the loop below.
    if (nlresponse(msgNum, responses) != 0) responses[0] = '\0';
    // matchResponse compares against the upper-cased first letter of the answer, so the responses
    // are upper-cased here, once.
    for (char* c = responses; *c; c++) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));

    char valid[kResponseListSize] = "";
    formatResponseList(responses, valid, sizeof valid, false);

    for (;;) {
        char answer[11];
        ReadAnswer(answer, 10);
        // An empty answer ends the prompt only when standard input has reached its end. An empty
        // line before that goes to matchResponse, where a "\n" response may take it.
        if (answer[0] == '\0' && std::feof(stdin)) return kCheckRespEndOfInput;
        int result = matchResponse(responses, answer);
        if (result != kCheckRespInvalid) return result;
        nlprintf(kMsgInvalidAnswer, valid);
    }
}

bool PromptYN() {
    nlprintf(kMsgYesNo);
    std::fflush(stdout);
    // Any other response, and the end of input, count as no.
    return CheckResp(kMsgYesNo) == 1;
}
