#include "common/ut/shownname.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// What reaches a terminal of a name: control characters and broken bytes as escapes,
// printable text (UTF-8 included) as it is, the backslash doubled so that an escape is never
// ambiguous.
TEST(ShownName, EscapesControlsAndBrokenBytesAndKeepsPrintableText) {
    struct Case {
        const char* what;
        const char* name;
        const char* shown;
    } cases[] = {
        {"plain", "mail/ann.qfb", "mail/ann.qfb"},
        {"an escape sequence", "a\x1b[2Jb.qfb", "a\\x1b[2Jb.qfb"},
        {"a line end and a carriage return", "a\nZLD\rb", "a\\x0aZLD\\x0db"},
        {"a tab and DEL", "a\tb\x7f", "a\\x09b\\x7f"},
        {"a backslash", "dir\\x1b", "dir\\\\x1b"},
        {"UTF-8 letters", "caf\xc3\xa9/\xe6\x97\xa5\xf0\x9f\x93\xa7.qfb", "caf\xc3\xa9/\xe6\x97\xa5\xf0\x9f\x93\xa7.qfb"},
        {"the C1 control CSI in UTF-8", "a\xc2\x9b" "2Jb", "a\\xc2\\x9b2Jb"},
        {"U+00A0 is no control", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
        {"a lone 8-bit CSI", "a\x9b" "2J", "a\\x9b2J"},
        {"Latin-1 bytes", "caf\xe9", "caf\\xe9"},
        {"an overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"a character cut by the end", "a\xe6\x97", "a\\xe6\\x97"},
        {"empty", "", ""},
        {"null", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char shown[64];
        EXPECT_EQ(utShowName(shown, sizeof shown, c.name), 0);
        EXPECT_STREQ(shown, c.shown);
        EXPECT_STREQ(ShownName(c.name).text, c.shown);
    }
}

// A message's text shown for another's output: its line ends and backslashes (the escapes of
// names shown already) stay, every other control and broken byte is escaped as in a name.
TEST(ShownName, AMessageKeepsItsLineEndsAndBackslashes) {
    struct Case {
        const char* what;
        const char* text;
        const char* shown;
    } cases[] = {
        {"lines of their own", "ZLD6041W known: A\nB\n\n", "ZLD6041W known: A\nB\n\n"},
        {"a name shown already", "link k\\x1b[2J removed\n", "link k\\x1b[2J removed\n"},
        {"a name not shown", "link k\x1b[2J\x07 removed\r\n", "link k\\x1b[2J\\x07 removed\\x0d\n"},
        {"C1 and broken bytes", "a\xc2\x9b" "b\x9b\xe9", "a\\xc2\\x9bb\\x9b\\xe9"},
        {"UTF-8 letters", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char shown[64];
        EXPECT_EQ(utShowMessage(shown, sizeof shown, c.text), 0);
        EXPECT_STREQ(shown, c.shown);
    }
    char small[6];
    EXPECT_EQ(utShowMessage(small, sizeof small, "ab\x1b"), 1);
    EXPECT_STREQ(small, "ab") << "cut between units";
}

// A name that does not fit is cut between units: never inside an escape or a character.
TEST(ShownName, CutsBetweenUnits) {
    struct Case {
        const char* name;
        size_t size;
        const char* shown;
        int rc;
    } cases[] = {
        {"ab\x1b", 6, "ab", 1},  // "\x1b" needs 4 bytes and the terminator
        {"ab\x1b", 7, "ab\\x1b", 0},
        {"a\xe6\x97\xa5", 4, "a", 1},  // a three-byte character is not split
        {"a\xc2\x9b", 9, "a", 1},       // nor the two escapes of a C1 control
        {"a\xc2\x9b", 10, "a\\xc2\\x9b", 0},
        {"a\\", 3, "a", 1},
        {"abc", 1, "", 1},
    };
    for (const Case& c : cases) {
        char shown[16];
        std::memset(shown, 'Z', sizeof shown);
        EXPECT_EQ(utShowName(shown, c.size, c.name), c.rc) << c.shown;
        EXPECT_STREQ(shown, c.shown);
        EXPECT_EQ(shown[c.size], 'Z') << "wrote past the given size";
    }
    char shown[4];
    EXPECT_EQ(utShowName(shown, 0, "a"), -1);
    EXPECT_EQ(utShowName(nullptr, 4, "a"), -1);
}

}  // namespace
