#include "common/ut/date.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/nls/locale.h"
#include "testutil/datefixture.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

namespace {

nfDate makeDate(unsigned year, unsigned mon, unsigned day, unsigned hour = 0, unsigned min = 0,
                unsigned sec = 0) {
    nfDate date;
    date.year[0] = static_cast<unsigned char>(year >> 8);
    date.year[1] = static_cast<unsigned char>(year);
    date.mon = static_cast<unsigned char>(mon);
    date.day = static_cast<unsigned char>(day);
    date.hour = static_cast<unsigned char>(hour);
    date.min = static_cast<unsigned char>(min);
    date.sec = static_cast<unsigned char>(sec);
    return date;
}

unsigned yearOf(const nfDate& date) { return (date.year[0] << 8) | date.year[1]; }

class DateTest : public UtcDateFixture {};

TEST(PackedDate, LayoutIsSevenBigEndianBytes) {
    nfDate date = makeDate(2020, 12, 31, 23, 59, 58);
    const unsigned char golden[] = {0x07, 0xE4, 12, 31, 23, 59, 58};
    EXPECT_EQ(memcmp(&date, golden, sizeof golden), 0);

    nfDate plus, minus;
    dateSetPlusInfinite(&plus);
    dateSetMinusInfinite(&minus);
    const unsigned char plusBytes[] = {0xFF, 0xFF, 0, 0, 0, 0, 0};
    const unsigned char zeros[7] = {};
    EXPECT_EQ(memcmp(&plus, plusBytes, 7), 0);
    EXPECT_EQ(memcmp(&minus, zeros, 7), 0);
}

TEST_F(DateTest, ParseByMonthDayYear) {
    struct Case {
        const char* text;
        int rc;
        unsigned year, mon, day;
    };
    const Case cases[] = {
        {"02/29/2000", 0, 2000, 2, 29},     {"02/29/2100", 2, 0, 0, 0},
        {"02/29/2001", 2, 0, 0, 0},         {"02/29/2004", 0, 2004, 2, 29},
        {"12/31/89", 0, 2089, 12, 31},      {"12/31/90", 0, 1990, 12, 31},
        {"01/01/00", 0, 2000, 1, 1},        {"01/01/1985", 2, 0, 0, 0},
        {"01/01/100", 2, 0, 0, 0},          {"13/01/2020", 2, 0, 0, 0},
        {"00/01/2020", 2, 0, 0, 0},         {"04/31/2020", 2, 0, 0, 0},
        {"12/31/2020 23:59", 0, 2020, 12, 31}, {" 1/ 2/ 2021", 0, 2021, 1, 2},
        {"12/31", 2, 0, 0, 0},              {"12-31-2020", 2, 0, 0, 0},
        {"01/01/-5", 2, 0, 0, 0},           {"", 2, 0, 0, 0},
    };
    for (const Case& c : cases) {
        nfDate date = makeDate(1, 1, 1, 7, 8, 9);
        EXPECT_EQ(dateParse(c.text, &date), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(yearOf(date), c.year) << c.text;
            EXPECT_EQ(date.mon, c.mon) << c.text;
            EXPECT_EQ(date.day, c.day) << c.text;
        } else {
            EXPECT_EQ(yearOf(date), 1u) << "left alone: " << c.text;
        }
        EXPECT_EQ(date.hour, 7) << "time bytes kept: " << c.text;
        EXPECT_EQ(date.sec, 9);
    }
}

TEST_F(DateTest, ParseByDayMonthYearWithDots) {
    setDateFmt(4);
    nfDate date = makeDate(1, 1, 1);
    EXPECT_EQ(dateParse("31.12.2020", &date), 0);
    EXPECT_EQ(yearOf(date), 2020u);
    EXPECT_EQ(date.mon, 12);
    EXPECT_EQ(dateParse("12/31/2020", &date), 2);
    setDateFmt(3);
    EXPECT_EQ(dateParse("2024-02-29", &date), 0);
    EXPECT_EQ(date.day, 29);
}

TEST_F(DateTest, RelativeDates) {
    nfDate before, parsed, after;
    dateLocal(&before);
    ASSERT_EQ(dateParse("+0", &parsed), 0);
    dateLocal(&after);
    EXPECT_LE(dateCmp(&before, &parsed), 0);
    EXPECT_LE(dateCmp(&parsed, &after), 0);
    nfDate plusOne;
    ASSERT_EQ(dateParse("+1", &plusOne), 0);
    EXPECT_EQ(dateSub(&plusOne, &parsed), 1);
    nfDate bare;
    ASSERT_EQ(dateParse("+", &bare), 0);
    EXPECT_EQ(dateSub(&bare, &parsed), 0);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian), worked out apart from the
// code under test.
long long civilDays(long long year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
    const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

TEST_F(DateTest, RelativeCountIsDigitsOnlyAndStopsAtTheLargestDate) {
    const char* refused[] = {"+-5", "+ 5", "+5x", "+5 ", "+0x10", "++1", "+1e3",
                             "+99999999999", "+18446744073709551617", "+999999999999999999999999"};
    for (const char* text : refused) {
        nfDate date;
        memset(&date, 0x5A, sizeof date);
        EXPECT_EQ(dateParse(text, &date), DATE_RC_INVALID) << text;
        EXPECT_EQ(date.mon, 0x5A) << text;  // nothing set
    }
    nfDate today;
    dateLocal(&today);
    const long long toLargest = civilDays(0xFFFE, 12, 31) - civilDays(yearOf(today), today.mon, today.day);
    nfDate largest;
    ASSERT_EQ(dateParse(("+" + std::to_string(toLargest)).c_str(), &largest), 0);
    nfDate check;
    dateLocal(&check);
    if (check.day != today.day) GTEST_SKIP() << "the day changed during the test";
    EXPECT_EQ(yearOf(largest), 0xFFFEu);
    EXPECT_EQ(largest.mon, 12);
    EXPECT_EQ(largest.day, 31);
    nfDate past;
    EXPECT_EQ(dateParse(("+" + std::to_string(toLargest + 1)).c_str(), &past), DATE_RC_INVALID);
    EXPECT_EQ(dateParse("+00000000000000000000001", &past), 0);  // leading zeros are digits
}

TEST(DayArithmetic, IncrementAcrossYears) {
    struct Case {
        nfDate from;
        int days;
        nfDate expected;
    };
    const Case cases[] = {
        {makeDate(2020, 12, 31, 10, 20, 30), 1, makeDate(2021, 1, 1, 10, 20, 30)},
        {makeDate(2023, 3, 1), 366, makeDate(2024, 3, 1)},
        {makeDate(2024, 2, 28), 1, makeDate(2024, 2, 29)},
        {makeDate(2023, 2, 28), 1, makeDate(2023, 3, 1)},
        {makeDate(2020, 1, 1), 0, makeDate(2020, 1, 1)},
        {makeDate(2020, 1, 1), 3653, makeDate(2030, 1, 1)},
    };
    for (const Case& c : cases) {
        nfDate out;
        dateIncr(&c.from, c.days, &out);
        EXPECT_EQ(memcmp(&out, &c.expected, sizeof out), 0)
            << yearOf(out) << "-" << int(out.mon) << "-" << int(out.day);
    }
}

TEST(DayArithmetic, DaysBetweenDates) {
    struct Case {
        nfDate later;
        nfDate earlier;
        unsigned days;
    };
    const Case cases[] = {
        {makeDate(2001, 3, 1), makeDate(2000, 2, 28), 367},
        {makeDate(2000, 2, 28), makeDate(2001, 3, 1), 0},
        {makeDate(2020, 5, 5, 23), makeDate(2020, 5, 5, 1), 0},
        {makeDate(2021, 1, 1), makeDate(2020, 12, 31, 23, 59, 59), 1},
        {makeDate(2030, 1, 1), makeDate(2020, 1, 1), 3653},
    };
    for (const Case& c : cases) EXPECT_EQ(dateSub(&c.later, &c.earlier), c.days);
}

TEST(DayArithmetic, CompareOrdersChronologically) {
    nfDate a = makeDate(2020, 12, 31, 23, 59, 59);
    nfDate b = makeDate(2021, 1, 1, 0, 0, 0);
    nfDate plus, minus;
    dateSetPlusInfinite(&plus);
    dateSetMinusInfinite(&minus);
    EXPECT_EQ(dateCmp(&a, &b), -1);
    EXPECT_EQ(dateCmp(&b, &a), 1);
    EXPECT_EQ(dateCmp(&a, &a), 0);
    EXPECT_EQ(dateCmp(&plus, &b), 1);
    EXPECT_EQ(dateCmp(&minus, &a), -1);
    nfDate bigYear = makeDate(9999, 12, 31);
    EXPECT_EQ(dateCmp(&bigYear, &plus), -1);
}

struct TimeCase {
    const char* text;
    int rc;
    unsigned hour, min, sec;
};

// Parses each text into a date of 15 June 2020 01:02:03: the result code, the time on
// success, the time left alone on failure, and the date bytes always kept.
template <size_t N>
void expectTimesParse(const TimeCase (&cases)[N]) {
    for (const TimeCase& c : cases) {
        nfDate date = makeDate(2020, 6, 15, 1, 2, 3);
        EXPECT_EQ(timeParse(c.text, &date), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(date.hour, c.hour) << c.text;
            EXPECT_EQ(date.min, c.min) << c.text;
            EXPECT_EQ(date.sec, c.sec) << c.text;
        } else {
            EXPECT_EQ(date.hour, 1) << "left alone: " << c.text;
        }
        EXPECT_EQ(date.day, 15) << "date bytes kept: " << c.text;
    }
}

TEST_F(DateTest, ParseTwentyFourHourTimes) {
    const TimeCase cases[] = {
        {"7", 0, 7, 0, 0},        {"7:05", 0, 7, 5, 0},     {"23:59:59", 0, 23, 59, 59},
        {"24:00:00", 2, 0, 0, 0}, {"10:60:00", 2, 0, 0, 0}, {"10:30:00 x", 2, 0, 0, 0},
        {"10:30:00x", 2, 0, 0, 0}, {"7:", 0, 7, 0, 0},      {"x", 2, 0, 0, 0},
        {"10:30:60", 2, 0, 0, 0}, {"0:0:0", 0, 0, 0, 0},    {"", 2, 0, 0, 0},
    };
    expectTimesParse(cases);
}

TEST_F(DateTest, ParseTwelveHourTimes) {
    setTimeFmt(4);
    const TimeCase cases[] = {
        {"12:00:00AM", 0, 0, 0, 0},   {"12:00:00 pm", 0, 12, 0, 0}, {"1:15:00PM", 0, 13, 15, 0},
        {"10:30PM", 0, 22, 30, 0},    {"10:30 PM", 2, 0, 0, 0},     {"0:10:00AM", 2, 0, 0, 0},
        {"10:30:00", 2, 0, 0, 0},     {"11:59:59am", 0, 11, 59, 59}, {"13:00:00PM", 2, 0, 0, 0},
        {"10:30:00XM", 2, 0, 0, 0},   {"9PM", 0, 21, 0, 0},
    };
    expectTimesParse(cases);
}

TEST_F(DateTest, UnusableTimePatternGivesOne) {
    utCopy(time_fmt_str, sizeof time_fmt_str, "%I:%M:%S");
    nfDate date = makeDate(2020, 1, 1);
    for (const char* text : {"10:00:00", "10:00:00AM", "x"}) EXPECT_EQ(timeParse(text, &date), 1);
    utCopy(time_fmt_str, sizeof time_fmt_str, "%H:%M:%S%p");
    EXPECT_EQ(timeParse("10:00:00", &date), 1);
}

TEST_F(DateTest, FormatsByTheLocalePatterns) {
    nfDate date = makeDate(2020, 12, 31, 9, 5, 7);
    char dateText[DATE_TEXT_SIZE], timeText[DATE_TEXT_SIZE];
    psDateFormat(&date, dateText, timeText);
    EXPECT_STREQ(dateText, "12/31/2020");
    EXPECT_STREQ(timeText, "09:05:07");
    char joined[DATE_TIME_TEXT_SIZE];
    EXPECT_STREQ(dateNfDateToString(&date, joined), "12/31/2020 09:05:07");

    utCopy(date_fmt_str, sizeof date_fmt_str, "%m/%d/%y");
    psDateFormat(&date, dateText, nullptr);
    EXPECT_STREQ(dateText, "12/31/20  ");

    setTimeFmt(3);
    char hms[9];
    EXPECT_STREQ(dateNfTimeToString(&date, hms), "09.05.07");
    wchar_t wideHms[9];
    EXPECT_STREQ(dateNfTimeToString(&date, wideHms), L"09.05.07");
    wchar_t wideDate[DATE_TEXT_SIZE];
    psDateFormat(&date, wideDate, static_cast<wchar_t*>(nullptr));
    EXPECT_STREQ(wideDate, L"12/31/20  ");

    long epoch = 86400L * 365;  // 1971-01-01 00:00:00 UTC
    setTimeFmt(1);
    setDateFmt(3);
    EXPECT_STREQ(psDateTimeToString(&epoch, joined), "1971-01-01 00:00:00");
}

TEST_F(DateTest, FileTimesAsLocalTexts) {
    const Attrib attrib{86400L * 365 + 3661, 86400L * 366};  // 1971-01-01 01:01:01, 1971-01-02
    char modified[DATE_TIME_TEXT_SIZE] = "";
    char accessed[DATE_TIME_TEXT_SIZE] = "";
    EXPECT_EQ(psGetFileTimes(&attrib, modified, accessed), 0);
    EXPECT_STREQ(modified, "01/01/1971 01:01:01");
    EXPECT_STREQ(accessed, "01/02/1971 00:00:00");
    char onlyAccess[DATE_TIME_TEXT_SIZE] = "";
    EXPECT_EQ(psGetFileTimes(&attrib, nullptr, onlyAccess), 0);
    EXPECT_STREQ(onlyAccess, "01/02/1971 00:00:00");
    EXPECT_EQ(psGetFileTimes(nullptr, modified, accessed), RC_INVALID_VALUE);
}

TEST(Clock, ElapsedTimeRules) {
    struct timeval later {1, 0};
    struct timeval earlier {86399, 500000};
    EXPECT_DOUBLE_EQ(SubTod(&later, &earlier), 1500000.0);
    EXPECT_EQ(later.tv_sec, 86401);

    DIfcTimeUtil watch;
    watch.setTimes({10, 900000}, {12, 100000});
    EXPECT_EQ(watch.getElapsedMs(), 1200u);
    EXPECT_DOUBLE_EQ(watch.getElapsedSec(), 1.2);
    watch.setTimes({5, 100000}, {5, 350999});
    EXPECT_EQ(watch.getElapsedMs(), 250u);

    DIfcTimeUtil real;
    EXPECT_EQ(real.startTimer(), 1);
    EXPECT_EQ(real.milliSleep(20), 1);
    EXPECT_EQ(real.endTimer(), 1);
    EXPECT_GE(real.getElapsedMs(), 20u);
    EXPECT_LT(real.getElapsedMs(), 2000u);

    unsigned hours, minutes, seconds;
    dsFormatTime(3725.9, &hours, &minutes, &seconds);
    EXPECT_EQ(hours, 1u);
    EXPECT_EQ(minutes, 2u);
    EXPECT_EQ(seconds, 5u);

    nfDate elapsed = makeDate(2020, 1, 2);
    struct timeval now {};
    struct timeval start {};
    gettimeofday(&start, nullptr);
    start.tv_sec -= 3 * 3600 + 4 * 60 + 5;
    dsTimerCalcElapsedTime(&elapsed, &now, &start);
    EXPECT_EQ(elapsed.hour, 3);
    EXPECT_EQ(elapsed.min, 4);
    EXPECT_GE(elapsed.sec, 5);
    EXPECT_EQ(elapsed.day, 2) << "date bytes kept";
}

TEST(Clock, TimeStampForms) {
    DIfcTimeUtil watch;
    struct Case {
        IFC_TIMESTAMPFORMAT form;
        const char* shape;  // 9 for a digit, anything else literal
    };
    const Case cases[] = {
        {IFC_TS_COMPACT, "99999999999999"},
        {IFC_TS_MDY_COMPACT, "99999999999999"},
        {IFC_TS_MDY, "99/99/9999 99:99:99"},
        {IFC_TS_TIME, "99:99:99"},
    };
    for (const Case& c : cases) {
        char out[32];
        ASSERT_EQ(watch.getTimeStamp(out, sizeof out, c.form), 0);
        ASSERT_EQ(strlen(out), strlen(c.shape)) << out;
        for (size_t idx = 0; c.shape[idx] != 0; idx++) {
            if (c.shape[idx] == '9') EXPECT_TRUE(out[idx] >= '0' && out[idx] <= '9') << out;
            else EXPECT_EQ(out[idx], c.shape[idx]) << out;
        }
    }
    // The compact form holds the whole date: year, month, day, then the time.
    setenv("TZ", "UTC", 1);
    tzset();
    char compact[32], mdy[32];
    time_t before = time(nullptr);
    watch.getTimeStamp(compact, sizeof compact, IFC_TS_COMPACT);
    watch.getTimeStamp(mdy, sizeof mdy, IFC_TS_MDY_COMPACT);
    if (time(nullptr) == before) {
        std::string fromMdy = std::string(mdy + 4, 4) + std::string(mdy, 4) + std::string(mdy + 8);
        EXPECT_EQ(std::string(compact), fromMdy);
    }
}

TEST(Timers, NullTimerIsHarmless) {
    dsStartTimer(nullptr, 5);
    dsStopTimer(nullptr);
    dsAdjustTime(nullptr, 3);
    EXPECT_EQ(dsElapsedTime(nullptr), 0);
    EXPECT_EQ(dsTimeRemaining(nullptr), 0);
    EXPECT_EQ(dsHasTimerPopped(nullptr), 0);
    dsDestroyTimer(nullptr);
}

TEST(Timers, DurationsAndPopping) {
    void* timer = dsCreateTimer();
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(dsTimeRemaining(timer), 0) << "not running";
    dsStartTimer(timer, 0);
    EXPECT_EQ(dsHasTimerPopped(timer), 0) << "zero seconds never pop";
    dsStartTimer(timer, 100);
    EXPECT_GT(dsTimeRemaining(timer), 98);
    dsAdjustTime(timer, -500);
    EXPECT_EQ(dsTimeRemaining(timer), 0);
    dsStartTimer(timer, 1);
    dsStopTimer(timer);
    EXPECT_EQ(dsHasTimerPopped(timer), 0) << "stopped";

    // The one waiting test: a one-second timer pops once, then restarts.
    dsStartTimer(timer, 1);
    int pops = 0;
    for (int poll = 0; poll < 300 && pops == 0; poll++) {
        pops += dsHasTimerPopped(timer);
        if (pops == 0) {
            struct timespec wait {0, 10000000};
            nanosleep(&wait, nullptr);
        }
    }
    EXPECT_EQ(pops, 1);
    EXPECT_EQ(dsHasTimerPopped(timer), 0) << "restarted at the pop";
    dsDestroyTimer(timer);
}

struct SleepLog {
    std::vector<int> actions;
    int stopAtPoll = -1;
    int polls = 0;
};

int recordAction(int action, void*, void* arg) {
    SleepLog* log = static_cast<SleepLog*>(arg);
    log->actions.push_back(action);
    if (action == 1 && ++log->polls == log->stopAtPoll) return 101;
    return 0;
}

TEST(Timers, PollingSleepEndsByCallback) {
    SleepLog log;
    log.stopAtPoll = 2;
    EXPECT_EQ(qrtSleep(0, recordAction, &log), 0);
    EXPECT_EQ(log.actions, (std::vector<int>{0, 1, 2, 5, 1, 3}));
}

}  // namespace
