// Storage client layer: the storage client's date and its conversions to the runtime's
// packed date and text.
#include "storage/storagedate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/nls/locale.h"
#include "testutil/datefixture.h"

namespace {

class StorageDateTest : public UtcDateFixture {};

TEST_F(StorageDateTest, ConvertsToAndFromThePackedDate) {
    // The round trip below must give back these same seven bytes.
    const unsigned char golden[] = {0x07, 0xE4, 12, 31, 23, 59, 58};  // 2020-12-31 23:59:58
    nfDate date;
    memcpy(&date, golden, sizeof golden);
    dsDate_t ds{};
    dateNfdateToDsdate(&date, &ds);
    EXPECT_EQ(ds.year, 2020);
    EXPECT_EQ(ds.mon, 12);
    EXPECT_EQ(ds.day, 31);
    EXPECT_EQ(ds.sec, 58);
    nfDate back{};
    dateDsdateToNfdate(&ds, &back);
    EXPECT_EQ(memcmp(&back, golden, sizeof golden), 0);
    char joined[DATE_TIME_TEXT_SIZE];
    // The text form is month/day/year followed by a 24-hour time.
    EXPECT_STREQ(dateDsdateToString(&ds, joined), "12/31/2020 23:59:58");
}

TEST_F(StorageDateTest, ValidatesStorageDates) {
    struct Case {
        dsDate_t date;
        int valid;
    };
    // The leap day is valid in 2020 but not in 2021; hour 24, minute 60 and month 13 are out of
    // range, and a 1985 date is rejected as well.
    const Case cases[] = {
        {{2020, 2, 29, 23, 59, 59}, 1}, {{2021, 2, 29, 0, 0, 0}, 0}, {{2020, 1, 1, 24, 0, 0}, 0},
        {{2020, 1, 1, 0, 60, 0}, 0},    {{1985, 1, 1, 0, 0, 0}, 0},  {{2020, 13, 1, 0, 0, 0}, 0},
    };
    // The year is printed with a failure so the failing case can be told apart.
    for (const Case& c : cases) EXPECT_EQ(dateValidateDsDate(&c.date), c.valid) << c.date.year;
}

}  // namespace
