#include "common/ut/console.h"

#include "common/ut/num.h"
#include "common/ut/rc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>

namespace {

TEST(FormatDisplayField, PadsOrCutsToTheWidth) {
    struct Case {
        const char* text;
        int width;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 5, "abc  "},
        {"abc", 2, "ab"},
        {"abc", 3, "abc"},
        {"abc", 0, ""},
        {"", 3, "   "},
        {nullptr, 2, "  "},
    };
    for (const Case& c : cases) {
        char output[16];
        int written = formatDisplayField(c.text, output, c.width);
        EXPECT_STREQ(output, c.expected);
        EXPECT_EQ(written, static_cast<int>(std::string(c.expected).size()));
    }
}

TEST(FormatDisplayField, NeverSplitsAMultibyteCharacter) {
    const char* previous = setlocale(LC_CTYPE, nullptr);
    std::string saved = previous ? previous : "C";
    if (setlocale(LC_CTYPE, "C.UTF-8") == nullptr) GTEST_SKIP() << "no UTF-8 locale";
    char output[16];
    EXPECT_EQ(formatDisplayField("a\xc3\xa9z", output, 2), 2);  // "aé" needs 3 bytes
    EXPECT_STREQ(output, "a ");
    EXPECT_EQ(formatDisplayField("a\xc3\xa9z", output, 3), 3);
    EXPECT_STREQ(output, "a\xc3\xa9");
    setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace

// Makes standard input read the given text (also used by the catalog prompt tests).
void feedStdin(const std::string& text) {
    char path[] = "/tmp/kyv_console_XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
    ASSERT_NE(freopen(path, "r", stdin), nullptr);
    unlink(path);
}

namespace {

class StdinFixture : public ::testing::Test {
protected:
    void feed(const std::string& text) { feedStdin(text); }
};

TEST_F(StdinFixture, ReadAnswerTrimsAndBounds) {
    feed("   yes please\nno\n" + std::string(79, 'x') + "\n" + std::string(100, 'x') + "\nlast\n");
    char answer[11];
    EXPECT_STREQ(ReadAnswer(answer, 10), "yes please");
    EXPECT_STREQ(ReadAnswer(answer, 1), "n");
    char wide[100];
    EXPECT_EQ(std::string(ReadAnswer(wide, 99)), std::string(79, 'x'));  // a line of 79 is whole
    EXPECT_STREQ(ReadAnswer(wide, 99), "");  // a longer line is no answer, and is read whole
    EXPECT_STREQ(ReadAnswer(answer, 10), "last");
    EXPECT_STREQ(ReadAnswer(answer, 10), "");  // end of input
}

// A line longer than 79 characters is dropped whole: no part of it comes back as a later
// answer, whether the line starts with blanks, ends at the end of the input or is very long.
TEST_F(StdinFixture, ReadAnswerDropsAnOverlongLineWhole) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::string> answers;
    };
    const Case cases[] = {
        {"a row number cut at column 79", std::string(78, ' ') + "12\nC\n", {"", "C"}},
        {"a command letter past column 79", std::string(79, ' ') + "O\nQ\n", {"", "Q"}},
        {"80 characters at the end of the input", std::string(80, '7'), {"", ""}},
        {"several times the line's room", std::string(500, '1') + "\n2\n", {"", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        feed(c.input);
        for (const std::string& expected : c.answers) {
            char answer[80];
            EXPECT_EQ(ReadAnswer(answer, 79), expected);
        }
    }
}

TEST(CasePattern, UpperCaseRecordsAndMixCaseRestores) {
    struct Case {
        const char* name;
        const char* upper;
        std::vector<unsigned char> pattern;
    };
    const Case cases[] = {
        {"Abc", "ABC", {0x19}},            // mode 1, bits 3 and 4
        {"abc", "ABC", {0x02}},
        {"ABC", "ABC", {0x00}},
        {"123", "123", {0x01}},            // no letters: mode 1
        {"aBcDeFgH", "ABCDEFGH", {0x55, 0x01}},  // a c e g: bits 2 4 6 and the next byte's bit 0
        {"Mail_db7.qfB", "MAIL_DB7.QFB", {0xf9, 0x03}},  // digits and "_." own no bit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char name[32];
        snprintf(name, sizeof(name), "%s", c.name);
        unsigned char pattern[8] = {0};
        uint16_t length = 0;
        EXPECT_EQ(UpperCase(name, pattern, &length), 0);
        EXPECT_STREQ(name, c.upper);
        ASSERT_EQ(length, c.pattern.size());
        for (size_t idx = 0; idx < c.pattern.size(); idx++) EXPECT_EQ(pattern[idx], c.pattern[idx]) << idx;
        EXPECT_EQ(MixCase(name, pattern), 0);
        EXPECT_STREQ(name, c.name);
    }
}

TEST(CasePattern, ModesZeroAndThreeLeaveTheName) {
    for (unsigned char mode : {0, 3}) {
        char name[] = "MiXeD";
        unsigned char pattern[2] = {static_cast<unsigned char>(0xfc | mode), 0xff};
        MixCase(name, pattern);
        EXPECT_STREQ(name, "MiXeD");
    }
}

TEST(PatternMatch, MatchesWholeNames) {
    struct Case {
        const char* pattern;
        const char* name;
        int caseFlag;
        bool expected;
    };
    const Case cases[] = {
        {"MAIL*.DAT", "mail1.dat", 0, true},
        {"MAIL*.DAT", "mail1.dat", 1, false},
        {"A*C", "AB", 0, false},
        {"*", "", 0, true},
        {"", "", 0, true},
        {"", "a", 0, false},
        {"a**", "a", 1, true},
        {"*b*b", "abcb", 1, true},
        {"*ab", "aab", 1, true},
        {"a*b*c", "axxbyyc", 1, true},
        {"a*b*c", "axxbyyd", 1, false},
        {"abc", "abcd", 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(patternMatch(c.pattern, c.name, c.caseFlag), c.expected) << c.pattern << " / " << c.name;
}

TEST(IsAuthFailure, OnlyTheThreeAuthenticationAnswers) {
    for (int rc : {137, 168, 169}) EXPECT_TRUE(isAuthFailure(rc));
    for (int rc : {0, 52, 136, 170, -137}) EXPECT_FALSE(isAuthFailure(rc));
}

}  // namespace

namespace {

TEST(ConvertDateString, TakesTheAcceptedLayouts) {
    struct Case {
        const char* text;
        int rc;
        int year, month, day;
    };
    const Case cases[] = {
        {"12/31/2024 10:00", 0, 2024, 12, 31},
        {"2024-12-31", 0, 2024, 12, 31},
        {"31.12.2024", 0, 2024, 12, 31},
        {"31-12-2024", 0, 2024, 12, 31},
        {"2024.12.31", 0, 2024, 12, 31},
        {"1/02/20245", 0, 20245, 1, 2},   // separator second: month first; no range check
        {"  12/31/2024", 0, 2024, 12, 31},
        {"1/2/2024", RC_PARSE_BAD_VALUE, 0, 0, 0},      // too short
        {"2024/12/31", RC_PARSE_BAD_VALUE, 0, 0, 0},    // no layout has "/" as fifth character
        {"NotADateX!", RC_PARSE_BAD_VALUE, 0, 0, 0},
        {"12//312024", RC_PARSE_BAD_VALUE, 0, 0, 0},    // a missing field
        {"", RC_PARSE_BAD_VALUE, 0, 0, 0},
        {nullptr, RC_PARSE_BAD_VALUE, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        nfDate date;
        std::memset(&date, 0x5a, sizeof(date));
        EXPECT_EQ(convertDateStringToNfDate(c.text, &date), c.rc);
        EXPECT_EQ(GetTwo(date.year), c.year % 65536);
        EXPECT_EQ(date.mon, c.month);
        EXPECT_EQ(date.day, c.day);
        EXPECT_EQ(date.hour + date.min + date.sec, 0);
    }
}

}  // namespace
