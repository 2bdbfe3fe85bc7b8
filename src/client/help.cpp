// Command-line client: the help texts, printed a screenful at a time, and the help topics.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "agent/agenttrace.h"
#include "client/clientmsg.h"
#include "client/clientrun.h"
#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/unx/psenv.h"

namespace {

constexpr int kFirstPageUsed = 8;   // lines the banner and the command line take on the first page
constexpr int kMinClearWidth = 40;
constexpr int kListEnd = -1;

// The complete help: every command's text, in this order, paged as one.
const int kCompleteHelp[] = {5001, 5002, 5003, 5004, 5031, 5032, 5042, 5033, 5034, 5035, 5036,
                             5037, 5005, 5006, 5007, 5008, 5009, 5038, 5039, 5040, 5010, 5011,
                             5012, 5013, 5973, 5014, 5015, 5016, 5027, 5041, 5030, 5028, 5018, kListEnd};

struct HelpTopic {
    int commandId;
    int messages[10];  // up to kListEnd
};

const HelpTopic kHelpTopics[] = {
    {19, {5002, kListEnd}},
    {20, {5003, kListEnd}},
    {21, {5004, kListEnd}},
    {22, {5031, kListEnd}},
    {23, {5032, kListEnd}},
    {24, {5042, kListEnd}},
    {25, {5033, kListEnd}},
    {26, {5034, kListEnd}},
    {28, {5035, kListEnd}},
    {29, {5036, kListEnd}},
    {31, {5037, kListEnd}},
    {33, {5005, kListEnd}},
    {35, {5006, kListEnd}},
    {36, {5007, kListEnd}},
    {38, {5008, 5009, 5038, 5039, 5040, 5010, 5011, 5012, 5013, kListEnd}},
    {39, {5008, kListEnd}},
    {40, {5009, kListEnd}},
    {41, {5038, kListEnd}},
    {42, {5039, kListEnd}},
    {43, {5040, kListEnd}},
    {44, {5010, kListEnd}},
    {45, {5011, kListEnd}},
    {46, {5012, kListEnd}},
    {47, {5013, kListEnd}},
    {48, {5973, kListEnd}},
    {49, {5014, kListEnd}},
    {50, {5015, kListEnd}},
    {51, {5016, kListEnd}},
    {53, {5027, 5041, 5030, kListEnd}},
    {54, {5028, kListEnd}},
};

constexpr int kCompleteHelpId = 34;

// The pages of one displayHelp call.
class HelpPager {
public:
    HelpPager() {
        psGetScreenSize(&rows_, &columns_);
        (void)nlsprintf(pauseText_, kMsgHelpPause);
    }
    ~HelpPager() { free(pauseText_); }

    // Prints one line; false when the user ended the help at a pause.
    bool printLine(const char* line) {
        if (!(counter_ < pageEnd()) && !pause()) return false;
        std::string withEnd(line);
        withEnd += '\n';
        nlprintf(kMsgLine, withEnd.c_str());
        counter_++;
        if (counter_ >= pageEnd()) return pause();
        return true;
    }

private:
    // rows - 1 as an unsigned number: a screen of one row never pauses.
    unsigned pageEnd() const { return static_cast<unsigned>(rows_) - 1u; }

    bool pause() {
        if (psIsStdoutRedirected()) {
            counter_ = 0;
            return true;
        }
        nlprintf(kMsgText, pauseText_ != nullptr ? pauseText_ : "");
        if (psWaitForSpecifedKeys("\nqQ") != '\n') return false;
        const int width = columns_ - 2 > kMinClearWidth ? columns_ - 2 : kMinClearWidth;
        nlprintf(kMsgHelpClearPause, width, " ");
        counter_ = 0;
        return true;
    }

    int rows_ = 0;
    int columns_ = 0;
    unsigned counter_ = kFirstPageUsed;
    char* pauseText_ = nullptr;
};

// Prints every line of message; false when the user ended the help.
bool printMessage(HelpPager& pager, int message) {
    char* text = nullptr;
    (void)nlsprintf(text, message);
    bool goOn = true;
    char* rest = text;
    while (goOn && rest != nullptr && rest[0] != '\0') {
        // Split at the first line end only, so that an empty line inside the text stays a
        // line and a line end at the very end leaves none.
        char* line = rest;
        char* lineEnd = strchr(rest, '\n');
        rest = nullptr;
        if (lineEnd != nullptr) {
            *lineEnd = '\0';
            rest = lineEnd + 1;
        }
        goOn = pager.printLine(line);
    }
    free(text);
    return goOn;
}

int displayHelpList(const int* messages) {
    AGT_TRACE(TR_CMD, "Enter %s\n  msgNum: %d\n", "displayHelp()", messages[0]);
    HelpPager pager;
    for (const int* message = messages; *message != kListEnd; ++message) {
        if (!printMessage(pager, *message)) break;
    }
    AGT_TRACE(TR_CMD, "Exit %s, rc = %d\n", "displayHelp()", 0);
    return 0;
}

}  // namespace

int displayHelp(int msgNum, ...) {
    std::vector<int> messages;
    va_list args;
    va_start(args, msgNum);
    for (int message = msgNum; message != kListEnd; message = va_arg(args, int)) messages.push_back(message);
    va_end(args);
    messages.push_back(kListEnd);
    return displayHelpList(messages.data());
}

bool runHelpTopic(int commandId) {
    if (commandId == kCompleteHelpId) {
        displayHelpList(kCompleteHelp);
        return true;
    }
    for (const HelpTopic& topic : kHelpTopics) {
        if (topic.commandId == commandId) {
            displayHelpList(topic.messages);
            return true;
        }
    }
    return false;
}
