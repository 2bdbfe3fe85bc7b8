// The fields of a process's /proc stat line, as every look at a process reads them: a command
// name that holds blanks and parentheses (any user may name a process so) moves no field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/unx/childsettings.h"
#include "common/unx/proclook.h"

namespace {

TEST(StatFields, AreCountedFromTheLastParenthesisOfTheName) {
    struct Case {
        const char* what;
        const char* line;
        size_t count;                     // fields asked for
        std::vector<long long> expected;  // fields[0] the state letter's code
    };
    const Case cases[] = {
        {"a plain name", "42 (sh) S 1 42 42 0", 5, {'S', 1, 42, 42, 0}},
        {"a name with blanks and parentheses", "42 (a) R 9 (b)) T 7 8 9\n", 4, {'T', 7, 8, 9}},
        {"a name that looks like fields", "42 () 1 2 3 4 5) S 10 11", 3, {'S', 10, 11}},
        {"fewer fields than asked", "42 (sh) Z 1\n", 5, {'Z', 1}},
        {"no name", "42 sh S 1 2", 3, {}},
        {"a field that is no number ends the fields", "42 (sh) S 1 x 3", 4, {'S', 1}},
        {"numbers beyond 32 bits", "1 (p) S 4294967297 -5", 3, {'S', 4294967297LL, -5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<long long> fields(c.count, -1);
        const size_t shown = pkStatFields(c.line, fields.data(), c.count);
        ASSERT_EQ(shown, c.expected.size());
        fields.resize(shown);
        EXPECT_EQ(fields, c.expected);
    }
}

TEST(StatFields, ReadThisProcesssStartTimeAsTheKernelShowsIt) {
    char line[2048];
    ASSERT_GT(pkReadProcFile("/proc/self/stat", line, sizeof line), 0);
    long long fields[50];
    const size_t shown = pkStatFields(line, fields, 50);
    ASSERT_GE(shown, 20u);
    EXPECT_EQ(static_cast<char>(fields[0]), 'R');     // the process reading its own state runs
    EXPECT_EQ(fields[2], static_cast<long long>(getpgrp()));
    EXPECT_GT(fields[19], 0);                          // the start time, in clock ticks after boot
}

}  // namespace
