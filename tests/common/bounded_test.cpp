/*
 * Tests the bounded copy, append and format helpers. Each must stay within the size it is given
 * and always end the text, returning 0 when the result fits, 1 when it was cut, and -1 when it
 * cannot write at all.
 */
#include "common/ut/bounded.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(BoundedCopy, CopiesCutsAndReports) {
    struct Case {
        const char* src;
        size_t size;
        int rc;
        const char* expected;
    };
    const Case cases[] = {
        {"abc", 4, 0, "abc"},
        {"abcd", 4, 1, "abc"},
        {"", 1, 0, ""},
        {"x", 1, 1, ""},
        {nullptr, 3, 0, ""},
    };
    for (const Case& c : cases) {
        char buf[8];
        // The buffer is pre-filled with 'Z', so buf[c.size] still reading 'Z' shows nothing was
        // written past the given size.
        memset(buf, 'Z', sizeof buf);
        EXPECT_EQ(utCopy(buf, c.size, c.src), c.rc) << (c.src ? c.src : "(null)");
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(buf[c.size], 'Z') << "wrote past the given size";
    }
    char buf[2];
    // A zero size or a null destination returns -1.
    EXPECT_EQ(utCopy(buf, 0, "a"), -1);
    EXPECT_EQ(utCopy(static_cast<char*>(nullptr), 4, "a"), -1);
}

TEST(BoundedCopy, WideFormCountsCharacters) {
    wchar_t buf[4];
    // For the wide form the size counts wchar_t elements: 4 elements hold "abc" and the
    // terminator, and the cut returns 1.
    EXPECT_EQ(utCopy(buf, 4, L"abcdef"), 1);
    EXPECT_STREQ(buf, L"abc");
}

TEST(BoundedAppend, AppendsWithinSize) {
    char buf[8] = "abc";
    EXPECT_EQ(utAppend(buf, sizeof buf, "de"), 0);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(utAppend(buf, sizeof buf, "fghij"), 1);
    EXPECT_STREQ(buf, "abcdefg");
    char unterminated[3] = {'a', 'b', 'c'};
    // An array with no terminator inside its size cannot be appended to and returns -1.
    EXPECT_EQ(utAppend(unterminated, sizeof unterminated, "x"), -1);
}

TEST(BoundedFormat, FormatsCutsAndReports) {
    char buf[6];
    EXPECT_EQ(utFormat(buf, sizeof buf, "%d-%s", 12, "ab"), 0);
    EXPECT_STREQ(buf, "12-ab");
    // "123-ab" needs 7 bytes, so with room for 6 it is cut to "123-a" and returns 1.
    EXPECT_EQ(utFormat(buf, sizeof buf, "%d-%s", 123, "ab"), 1);
    EXPECT_STREQ(buf, "123-a");
    EXPECT_EQ(utFormat(buf, 0, "x"), -1);
}

}  // namespace
