/*
 * Checks that CFirstFailureRc keeps the first non-zero code it receives, whether from its
 * constructor, an int or another holder, and ignores every later one.
 */
#include "common/ut/firstfailure.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

struct Case {
    int initial;
    std::vector<int> assigned;
    int expected;
};

TEST(FirstFailureRc, KeepsFirstNonZeroCode) {
    // A non-zero start already counts as the first failure: 5 then 0, 9, 1 stays 5. A negative
    // code such as -72 is a failure too.
    const Case cases[] = {
        {0, {0, 7, 3}, 7},
        {0, {0, 0, 0}, 0},
        {5, {0, 9, 1}, 5},
        {0, {-72, 4}, -72},
    };
    for (const Case& c : cases) {
        CFirstFailureRc rc(c.initial);
        for (int step : c.assigned) rc = step;
        EXPECT_EQ(static_cast<int>(rc), c.expected);
    }
}

TEST(FirstFailureRc, AssigningAnotherHolderFollowsTheSameRule) {
    CFirstFailureRc nine(9);
    CFirstFailureRc empty(0);
    CFirstFailureRc four(4);
    empty = nine;
    four = nine;
    EXPECT_EQ(static_cast<int>(empty), 9);
    EXPECT_EQ(static_cast<int>(four), 4);
}

}  // namespace
