#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/nls/locale.h"
#include "common/unx/psenv.h"
#include "common/ut/console.h"
#include "testutil/messagecapture.h"
#include "testutil/promptinterrupt.h"
#include "testutil/ptychild.h"

// Defined with the console tests that read standard input.
void feedStdin(const std::string& text);

namespace {

// The product catalog open, English separators, and standard input fed by the test.
class ConsoleMessages : public MessageFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        savedThousands = thousand_sep;
        savedDecimal = decimal_sep;
        thousand_sep = ',';
        decimal_sep = '.';
    }
    void TearDown() override {
        thousand_sep = savedThousands;
        decimal_sep = savedDecimal;
        MessageFixture::TearDown();
    }
    void feed(const std::string& text) { feedStdin(text); }
    char savedThousands = ',';
    char savedDecimal = '.';
};

TEST_F(ConsoleMessages, FormatDoubleGroupsThousands) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    const Case cases[] = {
        {1234567.891, 2, "1,234,567.89"}, {0.5, 2, "0.50"},        {999, 2, "999.00"},
        {1000, 2, "1,000.00"},            {123456, 2, "123,456.00"}, {1234.5678, 3, "1,234.568"},
        {9999999999999.0, 2, "9,999,999,999,999.00"},
    };
    for (const Case& c : cases) {
        char output[kFormatDoubleSize];
        EXPECT_STREQ(formatDouble(c.value, output, c.decimals), c.expected);
    }
    thousand_sep = '.';
    decimal_sep = ',';
    char output[kFormatDoubleSize];
    EXPECT_STREQ(formatDouble(1234567.891, output, 2), "1.234.567,89");
}

TEST_F(ConsoleMessages, SizeTextsScaleToAUnit) {
    struct Case {
        uint64_t count;
        const char* expected;
    };
    const Case cases[] = {
        {0, "    0.00 bytes"},
        {9998, "9,998.00 bytes"},
        {9999, "    9.76 KB"},
        {10485760, "   10.00 MB"},
        {5ULL << 30, "5,120.00 MB"},  // a level holds up to 9998 of its unit
        {10ULL << 30, "   10.00 GB"},
        {3ULL << 40, "3,072.00 GB"},
        {10ULL << 40, "   10.00 TB"},
        {7ULL << 50, "7,168.00 TB"},
        {10ULL << 50, "   10.00 PB"},
        {UINT64_MAX, "   16.00 EB"},
    };
    for (const Case& c : cases) {
        char output[kFormatSizeTextSize];
        EXPECT_STREQ(formatSizeInBytesToString(c.count, output), c.expected) << c.count;
    }
}

TEST_F(ConsoleMessages, HelpTopicTextOrUntouched) {
    char output[128] = "untouched";
    EXPECT_STREQ(nlsGetHelpTopic(output, 9998, sizeof(output)), "untouched");
    nlsGetHelpTopic(output, 150, sizeof(output));
    EXPECT_STREQ(output, "ZLD0150W The operation was cancelled by the user.\n");
    char small[8];
    EXPECT_STREQ(nlsGetHelpTopic(small, 150, sizeof(small)), "ZLD0150");
}

TEST(MatchResponse, FollowsTheResponseCharacters) {
    struct Case {
        const char* responses;
        const char* answer;
        int expected;
    };
    const Case cases[] = {
        {"YN", "y", 1},     {"YN", "Yes", 1},   {"YN", "n", 2},   {"YN", "x", kCheckRespInvalid},
        {"YN", "", kCheckRespInvalid},          {"YN\n", "", 3},  {"YN\n", "no", 2},
        {"Q*", "q", 1},     {"Q*", "a", 'a' + 256},
        {"#Q", "12", -12},  {"#Q", "0", 0},     {"#Q", "12x", kCheckRespInvalid},
        {"#Q", "q", 2},     {"#", "99999999999", kCheckRespInvalid},
    };
    for (const Case& c : cases)
        EXPECT_EQ(matchResponse(c.responses, c.answer), c.expected) << c.responses << " / " << c.answer;
}

TEST_F(ConsoleMessages, CheckRespAsksAgainUntilTheAnswerIsValid) {
    feed("y\nx\n\nN\n");
    EXPECT_EQ(CheckResp(371), 1);
    EXPECT_EQ(CheckResp(371), 2);
    ASSERT_EQ(captured(0).size(), 2u);  // "x" and the empty answer were refused
    EXPECT_EQ(captured(0)[0], "The answer is not valid. Enter one of: Y, N\n");
    feed("");
    EXPECT_EQ(CheckResp(371), kCheckRespEndOfInput);
}

TEST_F(ConsoleMessages, PromptYNIsTrueOnlyForYes) {
    feed("yes\nno\n");
    EXPECT_TRUE(PromptYN());
    EXPECT_FALSE(PromptYN());
    ASSERT_GE(captured(0).size(), 1u);
    EXPECT_EQ(captured(0)[0], "Do you want to continue? (Yes (Y)/No (N)) ");
}

TEST_F(ConsoleMessages, PagedOutputCountsLines) {
    int lines = 0;
    printMsgToScreen(&lines, 150);
    printMsgToScreen(&lines, 131);
    EXPECT_EQ(lines, 2);
    ASSERT_EQ(captured(0).size(), 2u);
    EXPECT_EQ(captured(0)[0], "ZLD0150W The operation was cancelled by the user.\n");
    EXPECT_EQ(captured(0)[1], "\n");

    // A full screen starts a new page; with standard output redirected nobody is asked.
    int rows = 0, columns = 0;
    psGetScreenSize(&rows, &columns);
    lines = rows - 1;
    printMsgToScreen(&lines, 150);
    EXPECT_EQ(lines, 1);
    EXPECT_EQ(captured(0).size(), 3u);
}

// The pause of the paged output ends on the interrupt key also when it comes while the pause's
// prompt is printed (before the wait for Enter begins) or when another thread takes it: the
// page goes on, the program's handler sees the interrupt once and the terminal echoes again.
TEST_F(ConsoleMessages, InterruptBeforeOrBesideThePauseEndsIt) {
    using promptinterrupt::When;
    const std::string prompt = formatCatalogMessage(485);
    const std::string blankOut = formatCatalogMessage(486, static_cast<int>(prompt.size()), "  ");
    const std::string line = formatCatalogMessage(150);
    ASSERT_FALSE(prompt.empty());
    for (When when : {When::kWhilePromptShownHere, When::kWhilePromptShownOnAnotherThread,
                      When::kDuringReadOnAnotherThread}) {
        SCOPED_TRACE(promptinterrupt::name(when));
        PtyChild session;
        ASSERT_TRUE(session.start([&] {
            return promptinterrupt::runInterrupted(when, prompt, [] {
                int rows = 0;
                int columns = 0;
                psGetScreenSize(&rows, &columns);
                int lines = rows - 1;  // the page is full: the pause comes first
                printMsgToScreen(&lines, 150);
                printf("LINES %d\n", lines);
            });
        }));
        // A pause left waiting fails here (the guard's time is no measure).
        const bool ended = session.waitFor("HANDLED 1 ECHO 1\n");
        EXPECT_TRUE(ended) << session.screen();
        EXPECT_EQ(session.finish(ended ? 20000 : 100), 0);
        // The prompt, blanked out (carriage returns are not kept on this screen), then the line.
        EXPECT_NE(session.screen().find(prompt + PtyChild::withoutReturns(blankOut) + line + "LINES 1\n"),
                  std::string::npos)
            << session.screen();
    }
}

}  // namespace
