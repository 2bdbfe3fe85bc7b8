// Packed dates, day arithmetic, clocks, timers and the stopwatch (see date.h).
#include "common/ut/date.h"
#include "common/ut/rc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <strings.h>
#include <unistd.h>

#include "common/nls/locale.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"

namespace {

// Days before each month, with index 12 holding the year's length; daysInMonth takes differences,
// so starts[2] - starts[1] gives 28 or 29 for February.
constexpr unsigned short kMonthStartCommon[13] = {0,   31,  59,  90,  120, 151, 181,
                                                  212, 243, 273, 304, 334, 365};
constexpr unsigned short kMonthStartLeap[13] = {0,   31,  60,  91,  121, 152, 182,
                                                213, 244, 274, 305, 335, 366};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool isLeapYear(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

const unsigned short* monthStarts(unsigned year) {
    return isLeapYear(year) ? kMonthStartLeap : kMonthStartCommon;
}

unsigned daysInYear(unsigned year) { return isLeapYear(year) ? 366 : 365; }

// The largest real date is December 31 of the year below the plus infinite's 65535.
constexpr unsigned kLargestYear = 0xFFFE;
// More days than lie between any date and the largest one.
constexpr uint64_t kLargestRelativeDays = 366ull * 0x10000;

// Leap years from year 1 to year, inclusive.
uint64_t leapYearsUpTo(uint64_t year) { return year / 4 - year / 100 + year / 400; }

// Days from date to December 31 of the largest year (0 for a date past it).
uint64_t daysUntilLargestDate(const nfDate& date) {
    // The key packs the year above the day of the year, so the result is the rest of this year
    // plus every later year up to 65534. The leap-year difference counts the leap years after
    // year, up to and including the largest. Example: January 1 of 65533, which is not a leap
    // year, gives 364 + 365 + 0 = 729.
    const uint32_t key = dateDayOfYearKey(&date);
    const uint64_t year = key >> 16;
    // A key of 0 means the month was out of range.
    if (key == 0 || year > kLargestYear) return 0;
    const uint64_t restOfYear = daysInYear(static_cast<unsigned>(year)) - (key & 0xFFFF);
    const uint64_t laterYears = kLargestYear - year;
    return restOfYear + 365 * laterYears + leapYearsUpTo(kLargestYear) - leapYearsUpTo(year);
}

unsigned daysInMonth(unsigned year, unsigned month) {
    const unsigned short* starts = monthStarts(year);
    return starts[month] - starts[month - 1];
}

// Reads a decimal integer (leading blanks and a sign allowed); false when none stands there.
bool readNumber(const char*& pos, long& value) {
    char* end = nullptr;
    // errno is cleared first so that a stale ERANGE from an earlier call is not taken for an
    // overflow here; strtol itself skips leading blanks and takes a sign.
    errno = 0;
    value = strtol(pos, &end, 10);
    if (end == pos || errno == ERANGE) return false;
    pos = end;
    return true;
}

// Positions (0..3) of the conversions of a strftime pattern, every conversion counting.
struct PatternOrder {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0;
    bool twelveHour = false, twentyFour = false, designator = false;
};

// index counts every conversion, %p and unknown letters included, and scanning stops after
// maxConversions of them. Example: "%d.%m.%Y" gives day 0, month 1, year 2. A field the pattern
// lacks stays 0 and so reads the first number.
PatternOrder readPattern(const char* pattern, int maxConversions) {
    PatternOrder order;
    int index = 0;
    for (const char* pos = pattern; *pos != 0 && index < maxConversions; pos++) {
        if (*pos != '%' || pos[1] == 0) continue;
        pos++;
        switch (*pos) {
            case 'Y':
            case 'y': order.year = index; break;
            case 'm': order.month = index; break;
            case 'd': order.day = index; break;
            case 'H': order.hour = index; order.twentyFour = true; break;
            case 'I': order.hour = index; order.twelveHour = true; break;
            case 'M': order.minute = index; break;
            case 'S': order.second = index; break;
            case 'p': order.designator = true; break;
            default: break;
        }
        index++;
    }
    return order;
}

// Interval timer behind the void* handles of the ds functions. start is in whole seconds from
// nowSeconds, duration is the seconds until it pops, and running is set by dsStartTimer and
// cleared by dsStopTimer.
struct Timer {
    double duration;
    int32_t start;
    int32_t running;
};
static_assert(sizeof(Timer) == 16, "interval timer record is 16 bytes");

// The time is cut to 32 bits, and every timer reading uses whole seconds.
int32_t nowSeconds() { return static_cast<int32_t>(time(nullptr)); }

// Widens byte by byte with no multibyte decoding: each byte value becomes one wide character, and
// out needs room for the same count plus the terminator.
template <typename Ch>
void widen(const char* text, Ch* out) {
    size_t idx = 0;
    for (; text[idx] != 0; idx++) out[idx] = static_cast<Ch>(static_cast<unsigned char>(text[idx]));
    out[idx] = 0;
}

// strftime gets at most 15 bytes and returns 0 when the text does not fit, which leaves an empty
// text. A date of 8 or fewer characters is padded with two blanks, so "01/02/24" becomes 10 wide.
void formatPart(const struct tm& tm, const char* pattern, char* out, bool padShortDate) {
    char text[DATE_TEXT_SIZE];
    size_t len = strftime(text, 15, pattern, &tm);
    text[len] = 0;
    if (padShortDate && len <= 8) utAppend(text, sizeof text, "  ");
    utCopy(out, DATE_TEXT_SIZE, text);
}

}  // namespace

void dateConvert(const struct tm* in, nfDate* out) {
    // struct tm counts years from 1900 and months from 0, so both are shifted to the calendar
    // numbers kept in nfDate.
    SetTwo(out->year, static_cast<uint16_t>(in->tm_year + 1900));
    out->mon = static_cast<unsigned char>(in->tm_mon + 1);
    out->day = static_cast<unsigned char>(in->tm_mday);
    out->hour = static_cast<unsigned char>(in->tm_hour);
    out->min = static_cast<unsigned char>(in->tm_min);
    out->sec = static_cast<unsigned char>(in->tm_sec);
}

struct tm dateNFDate2Tm(const nfDate* in) {
    // Value-initialised, so the fields not copied below, such as the weekday, stay zero.
    struct tm tm {};
    tm.tm_sec = in->sec;
    tm.tm_min = in->min;
    tm.tm_hour = in->hour;
    tm.tm_mday = in->day;
    tm.tm_mon = in->mon - 1;
    tm.tm_year = GetTwo(in->year) - 1900;
    tm.tm_isdst = 1;
    return tm;
}

void dateLocal(nfDate* out) {
    struct tm tm {};
    psLocalTime(time(nullptr), tm);
    dateConvert(&tm, out);
}

// The date and the microseconds come from one gettimeofday reading, so they belong to the same
// instant.
void GetTimeOfDay(nfDate* out, long* micros) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    struct tm tm {};
    psLocalTime(now.tv_sec, tm);
    dateConvert(&tm, out);
    if (micros != nullptr) *micros = now.tv_usec;
}

// "+N" means N days after today. Any other text is three numbers separated by date_sep, taken in
// the order of date_fmt_str's conversions. Only the date fields of out are written, and the time
// fields keep their values. Example: with "%m/%d/%Y", "3/5/24" gives March 5, 2024.
int dateParse(const char* text, nfDate* out) {
    if (text == nullptr || out == nullptr) return DATE_RC_INVALID;
    if (text[0] == '+') {
        // Digits only; a count that would pass the largest date is refused before any
        // arithmetic, so it can neither overflow nor wrap the year.
        uint64_t count = 0;
        for (const char* digit = text + 1; *digit != '\0'; ++digit) {
            if (*digit < '0' || *digit > '9') return DATE_RC_INVALID;
            count = count * 10 + static_cast<uint64_t>(*digit - '0');
            // Checked at each digit, and since the bound is near 24 million, count * 10 stays far
            // inside 64 bits.
            if (count > kLargestRelativeDays) return DATE_RC_INVALID;
        }
        nfDate today;
        dateLocal(&today);
        // This also keeps count within int for dateIncr.
        if (count > daysUntilLargestDate(today)) return DATE_RC_INVALID;
        dateIncr(&today, static_cast<int>(count), out);
        return 0;
    }
    PatternOrder order = readPattern(date_fmt_str, 3);
    long numbers[3];
    const char* pos = text;
    for (int idx = 0; idx < 3; idx++) {
        if (!readNumber(pos, numbers[idx])) return DATE_RC_INVALID;
        if (idx < 2) {
            if (*pos != date_sep) return DATE_RC_INVALID;
            pos++;
        }
    }
    long year = numbers[order.year];
    long month = numbers[order.month];
    long day = numbers[order.day];
    // Years 0-89 become 2000-2089 and 90-99 become 1990-1999. Years 100-1989, negative years and
    // years above 65534 are refused, which keeps 65535 for the plus infinite date.
    if (year < 0 || (year >= 100 && year < 1990) || year > 0xFFFE) return DATE_RC_INVALID;
    if (year < 90) year += 2000;
    else if (year < 100) year += 1900;
    if (month < 1 || month > 12) return DATE_RC_INVALID;
    if (day < 1 || day > static_cast<long>(daysInMonth(year, month))) return DATE_RC_INVALID;
    SetTwo(out->year, static_cast<uint16_t>(year));
    out->mon = static_cast<unsigned char>(month);
    out->day = static_cast<unsigned char>(day);
    return 0;
}

// Reads up to three numbers separated by time_sep, in the order of time_fmt_str. A 12-hour pattern
// (%I) must carry %p and the text must carry am_str or pm_str; a 24-hour text must end after its
// numbers. Numbers not given stay 0. Example: with "%H:%M:%S", "14:05" gives 14:05:00. With
// "%I:%M:%S %p", "02:30:00 PM" gives 14:30:00.
int timeParse(const char* text, nfDate* out) {
    if (text == nullptr || out == nullptr) return DATE_RC_INVALID;
    PatternOrder order = readPattern(time_fmt_str, 4);
    bool twelveHour = order.twelveHour;
    // twelveHour was copied above, so this default only lets an empty pattern pass the designator
    // check as 24-hour.
    if (!order.twelveHour && !order.twentyFour) order.twentyFour = true;  // empty pattern
    if (order.twelveHour != order.designator) return DATE_RC_BAD_TIME_FORMAT;

    long numbers[3] = {0, 0, 0};
    int count = 0;
    const char* pos = text;
    const char* afterNumber[3] = {nullptr, nullptr, nullptr};
    while (count < 3) {
        if (count > 0) {
            if (*pos != time_sep) break;
            pos++;
        }
        if (!readNumber(pos, numbers[count])) break;
        afterNumber[count] = pos;
        count++;
    }
    if (count == 0) return DATE_RC_INVALID;

    char word[6] = "";
    const char* rest = nullptr;
    if (count == 3) {
        // With all three numbers read, the designator is the next blank-delimited word, cut at
        // five characters.
        const char* wordPos = afterNumber[2];
        while (*wordPos == ' ' || *wordPos == '\t') wordPos++;
        size_t len = 0;
        while (len < 5 && wordPos[len] != 0 && wordPos[len] != ' ' && wordPos[len] != '\t') {
            word[len] = wordPos[len];
            len++;
        }
        word[len] = 0;
        rest = word;
    } else if (count == 1 && order.hour == 0) {
        rest = afterNumber[0];
        if (*rest == time_sep) rest++;
    } else {
        // With one or two numbers, hour and minute must sit at positions 0 and 1. The text is
        // re-read from its first separator, and whatever follows the second number, after at most
        // one separator, must be the designator or nothing.
        if (order.hour > 1 || order.minute > 1 || order.hour == order.minute)
            return DATE_RC_INVALID;
        const char* sep = strchr(text, time_sep);
        if (sep == nullptr) return DATE_RC_INVALID;
        const char* after = sep + 1;
        long ignored;
        if (!readNumber(after, ignored)) return DATE_RC_INVALID;
        rest = after;
        if (*rest == time_sep) rest++;
    }

    // A 24-hour text ends after its numbers; a 12-hour text carries the designator.
    bool pm = false;
    if (twelveHour) {
        if (strcasecmp(rest, am_str) != 0 && strcasecmp(rest, pm_str) != 0)
            return DATE_RC_INVALID;
        // When am_str and pm_str are equal, a matching word counts as am.
        pm = strcasecmp(rest, pm_str) == 0 && strcasecmp(rest, am_str) != 0;
    } else if (rest[0] != 0) {
        return DATE_RC_INVALID;
    }

    long hour = numbers[order.hour];
    long minute = numbers[order.minute];
    long second = numbers[order.second];
    if (twelveHour ? (hour < 1 || hour > 12) : (hour < 0 || hour > 23)) return DATE_RC_INVALID;
    if (minute < 0 || minute > 59 || second < 0 || second > 59) return DATE_RC_INVALID;
    if (twelveHour) {
        // 12 PM stays 12 and 12 AM becomes 0, so the stored hour is always 0-23.
        if (pm && hour < 12) hour += 12;
        if (!pm && hour == 12) hour = 0;
    }
    out->hour = static_cast<unsigned char>(hour);
    out->min = static_cast<unsigned char>(minute);
    out->sec = static_cast<unsigned char>(second);
    return 0;
}

// Either output may be null and is then skipped. The date text is padded to at least 10 characters
// by formatPart.
void psDateFormat(const nfDate* date, char* dateText, char* timeText) {
    struct tm tm = dateNFDate2Tm(date);
    if (dateText != nullptr) formatPart(tm, date_fmt_str, dateText, true);
    if (timeText != nullptr) formatPart(tm, time_fmt_str, timeText, false);
}

void psDateFormat(const nfDate* date, wchar_t* dateText, wchar_t* timeText) {
    char narrowDate[DATE_TEXT_SIZE];
    char narrowTime[DATE_TEXT_SIZE];
    // Both parts are always formatted into local buffers, then only the requested ones are
    // widened.
    psDateFormat(date, narrowDate, narrowTime);
    if (dateText != nullptr) widen(narrowDate, dateText);
    if (timeText != nullptr) widen(narrowTime, timeText);
}

void dateFmt(const nfDate* date, char* dateText, char* timeText) {
    psDateFormat(date, dateText, timeText);
}

char* dateNfDateToString(const nfDate* date, char* out) {
    char dateText[DATE_TEXT_SIZE];
    char timeText[DATE_TEXT_SIZE];
    psDateFormat(date, dateText, timeText);
    // Date and time joined by one blank.
    utFormat(out, DATE_TIME_TEXT_SIZE, "%s %s", dateText, timeText);
    return out;
}

char* dateNfTimeToString(const nfDate* date, char* out) {
    // Always "HH:MM:SS", 8 characters plus the terminator, hence 9 bytes.
    utFormat(out, 9, "%2.2d%c%2.2d%c%2.2d", date->hour, time_sep, date->min, time_sep,
             date->sec);
    return out;
}

wchar_t* dateNfTimeToString(const nfDate* date, wchar_t* out) {
    char narrow[9];
    dateNfTimeToString(date, narrow);
    widen(narrow, out);
    return out;
}

void dateNowText(char* dateText, char* timeText, unsigned long* millis) {
    nfDate now;
    long micros = 0;
    GetTimeOfDay(&now, &micros);
    psDateFormat(&now, dateText, timeText);
    // Microseconds cut to whole milliseconds: 123987 gives 123.
    if (millis != nullptr) *millis = static_cast<unsigned long>(micros / 1000);
}

char* psDateTimeToString(const long* seconds, char* out) {
    struct tm tm {};
    psLocalTime(static_cast<time_t>(*seconds), tm);
    nfDate date;
    dateConvert(&tm, &date);
    return dateNfDateToString(&date, out);
}

int psGetFileTimes(const Attrib* attrib, char* modifyText, char* accessText) {
    // A null attrib is refused, and each null text output is skipped.
    if (attrib == nullptr) return RC_INVALID_VALUE;
    if (modifyText != nullptr) psDateTimeToString(&attrib->modifyTime, modifyText);
    if (accessText != nullptr) psDateTimeToString(&attrib->accessTime, accessText);
    return 0;
}

int dateCmp(const nfDate* a, const nfDate* b) {
    // Years are read with GetTwo and compared as numbers.
    unsigned yearA = GetTwo(a->year);
    unsigned yearB = GetTwo(b->year);
    if (yearA != yearB) return yearA < yearB ? -1 : 1;
    // Compares the five bytes starting at mon, which orders dates correctly only while mon is
    // followed by day, hour, min and sec in that order.
    int rest = memcmp(&a->mon, &b->mon, 5);
    return rest < 0 ? -1 : (rest > 0 ? 1 : 0);
}

// Keys sort in date order: the year in the high 16 bits and the day of the year below. Example:
// March 1, 2024 gives day 60 + 1 = 61. The day itself is not range-checked, and a month outside
// 1-12 gives 0.
uint32_t dateDayOfYearKey(const nfDate* date) {
    if (date->mon < 1 || date->mon > 12) return 0;
    unsigned year = GetTwo(date->year);
    return (static_cast<uint32_t>(year) << 16) | (monthStarts(year)[date->mon - 1] + date->day);
}

// Days from earlier to later, 0 when later comes first. Each year between them adds its length to
// the later day. Example: December 31, 2023 (day 365) to January 1, 2024 (day 1) gives 1 + 365 -
// 365 = 1.
unsigned short dateSub(const nfDate* later, const nfDate* earlier) {
    uint32_t keyLater = dateDayOfYearKey(later);
    uint32_t keyEarlier = dateDayOfYearKey(earlier);
    if (keyLater < keyEarlier) return 0;
    unsigned yearLater = keyLater >> 16;
    unsigned yearEarlier = keyEarlier >> 16;
    uint32_t dayLater = keyLater & 0xFFFF;
    while (yearLater > yearEarlier) {
        yearLater--;
        dayLater += daysInYear(yearLater);
    }
    return static_cast<unsigned short>(dayLater - (keyEarlier & 0xFFFF));
}

// days may be negative, and out may be the same object as in, because the result is built in a
// copy. The time fields are copied unchanged, and a date with an invalid month is returned as it
// is. Example: December 30, 2023 plus 3 gives day 367, which is day 2 of 2024, so January 2.
void dateIncr(const nfDate* in, int days, nfDate* out) {
    nfDate result = *in;
    uint32_t key = dateDayOfYearKey(in);
    if (key != 0) {
        unsigned year = key >> 16;
        long day = static_cast<long>(key & 0xFFFF) + days;
        while (day > static_cast<long>(daysInYear(year))) {
            day -= daysInYear(year);
            year++;
        }
        while (day < 1) {
            year--;
            day += daysInYear(year);
        }
        const unsigned short* starts = monthStarts(year);
        unsigned month = 1;
        while (month < 12 && starts[month] < day) month++;
        SetTwo(result.year, static_cast<uint16_t>(year));
        result.mon = static_cast<unsigned char>(month);
        result.day = static_cast<unsigned char>(day - starts[month - 1]);
    }
    *out = result;
}

void dateSetPlusInfinite(nfDate* out) {
    // Year 65535 with every other field zero sorts after any date that dateParse accepts. The
    // minus infinite date is all zeros, so it sorts first.
    memset(out, 0, sizeof *out);
    SetTwo(out->year, 0xFFFF);
}

void dateSetMinusInfinite(nfDate* out) { memset(out, 0, sizeof *out); }

int psGetTimeOfDay(long* seconds, long* micros) {
    struct timeval now {};
    // Returns gettimeofday's result; the outputs are written either way, from the zeroed value on
    // failure.
    int rc = gettimeofday(&now, nullptr);
    if (seconds != nullptr) *seconds = now.tv_sec;
    if (micros != nullptr) *micros = now.tv_usec;
    return rc;
}

int psLocalTime(time_t seconds, struct tm& out) {
    // localtime_r writes into the caller's tm instead of shared storage; 0 on success, -1 on
    // failure.
    return localtime_r(&seconds, &out) != nullptr ? 0 : -1;
}

int GetTod(struct timeval* out) { return gettimeofday(out, nullptr); }

double SubTod(struct timeval* later, const struct timeval* earlier) {
    if (later->tv_sec < earlier->tv_sec) later->tv_sec += 86400;
    return static_cast<double>(later->tv_sec - earlier->tv_sec) * 1000000.0 +
           static_cast<double>(later->tv_usec - earlier->tv_usec);
}

void dsTimerCalcElapsedTime(nfDate* elapsed, struct timeval* now, const struct timeval* start) {
    gettimeofday(now, nullptr);
    // Whole seconds only, a negative difference becomes 0, and the result is split into hours,
    // minutes and seconds.
    long seconds = now->tv_sec - start->tv_sec;
    if (seconds < 0) seconds = 0;
    elapsed->hour = static_cast<unsigned char>(seconds / 3600);
    elapsed->min = static_cast<unsigned char>((seconds % 3600) / 60);
    elapsed->sec = static_cast<unsigned char>(seconds % 60);
}

void dsFormatTime(double seconds, unsigned* hours, unsigned* minutes, unsigned* secs) {
    // The fraction is dropped and negative values give 0. Example: 3725.9 gives 1 hour, 2 minutes
    // and 5 seconds; each output may be null.
    unsigned long whole = seconds > 0 ? static_cast<unsigned long>(seconds) : 0;
    if (hours != nullptr) *hours = static_cast<unsigned>(whole / 3600);
    if (minutes != nullptr) *minutes = static_cast<unsigned>((whole % 3600) / 60);
    if (secs != nullptr) *secs = static_cast<unsigned>(whole % 60);
}

void* dsCreateTimer() {
    // nothrow gives null on failure, and every ds timer function accepts a null handle. The timer
    // is not running until dsStartTimer, but start is set so that dsElapsedTime already counts.
    Timer* timer = new (std::nothrow) Timer{0.0, nowSeconds(), 0};
    return timer;
}

void dsStartTimer(void* timer, double seconds) {
    if (timer == nullptr) return;
    Timer* t = static_cast<Timer*>(timer);
    t->start = nowSeconds();
    t->duration = seconds;
    t->running = 1;
}

void dsStopTimer(void* timer) {
    if (timer != nullptr) static_cast<Timer*>(timer)->running = 0;
}

void dsAdjustTime(void* timer, double seconds) {
    if (timer == nullptr) return;
    Timer* t = static_cast<Timer*>(timer);
    t->duration += seconds;
    // Clamped at 0, and a zero duration never pops.
    if (t->duration < 0) t->duration = 0;
}

double dsElapsedTime(void* timer) {
    if (timer == nullptr) return 0;
    // Whole seconds since the last start or pop, whether the timer runs or not.
    return static_cast<double>(nowSeconds() - static_cast<Timer*>(timer)->start);
}

double dsTimeRemaining(void* timer) {
    if (timer == nullptr || static_cast<Timer*>(timer)->running == 0) return 0;
    double remaining = static_cast<Timer*>(timer)->duration - dsElapsedTime(timer);
    return remaining < 0 ? 0 : remaining;
}

// On popping, start is reset to now, so a running timer pops again after each further duration.
int dsHasTimerPopped(void* timer) {
    if (timer == nullptr) return 0;
    Timer* t = static_cast<Timer*>(timer);
    if (t->running == 0 || t->duration <= 0) return 0;
    if (dsElapsedTime(timer) < t->duration) return 0;
    t->start = nowSeconds();
    return 1;
}

void dsDestroyTimer(void* timer) { delete static_cast<Timer*>(timer); }

// Phases passed to the callback: kStart comes before the timer starts, and each pass then gives
// kPoll, kAfterPoll and kNextPass. A kPoll answer of 101 cancels and returns 0; the pass on which
// the timer has popped skips kPoll, gives kTimedOut and returns 1. The loop itself never sleeps,
// so each pass runs straight into the next callback.
int qrtSleep(double seconds, qrtSleepCallback callback, void* arg) {
    enum { kStart = 0, kPoll = 1, kAfterPoll = 2, kCancelled = 3, kTimedOut = 4, kNextPass = 5 };
    constexpr int kStopWaiting = 101;
    void* timer = dsCreateTimer();
    callback(kStart, timer, arg);
    dsStartTimer(timer, seconds);
    for (;;) {
        bool over = dsHasTimerPopped(timer) != 0;
        if (!over && callback(kPoll, timer, arg) == kStopWaiting) {
            callback(kCancelled, timer, arg);
            dsDestroyTimer(timer);
            return 0;
        }
        callback(kAfterPoll, timer, arg);
        if (over) {
            callback(kTimedOut, timer, arg);
            dsDestroyTimer(timer);
            return 1;
        }
        callback(kNextPass, timer, arg);
    }
}

DIfcTimeUtil::DIfcTimeUtil() : start_{}, end_{}, elapsed_{} {}

int DIfcTimeUtil::startTimer() { return gettimeofday(&start_, nullptr) == 0 ? 1 : 0; }

int DIfcTimeUtil::endTimer() { return gettimeofday(&end_, nullptr) == 0 ? 1 : 0; }

// Needs startTimer and endTimer, or setTimes, first. A negative microsecond part borrows one
// second. Example: from 1.900000 to 3.100000 gives 2 s and -800000 µs, borrowed to 1 s and 200000
// µs, so 1200 ms.
uint32_t DIfcTimeUtil::getElapsedMs() {
    elapsed_.tv_sec = end_.tv_sec - start_.tv_sec;
    elapsed_.tv_usec = end_.tv_usec - start_.tv_usec;
    if (end_.tv_usec < start_.tv_usec) {
        elapsed_.tv_sec -= 1;
        elapsed_.tv_usec += 1000000;
    }
    return static_cast<uint32_t>(elapsed_.tv_sec * 1000 + elapsed_.tv_usec / 1000);
}

double DIfcTimeUtil::getElapsedSec() { return getElapsedMs() / 1000.0; }

// nanosleep writes the remaining time back into wait, so a sleep cut short by a signal resumes for
// the rest only. Example: 1500 ms is 1 s and 500000000 ns. Always returns 1.
int DIfcTimeUtil::milliSleep(unsigned ms) {
    struct timespec wait {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    return 1;
}

// Local time in the chosen layout: IFC_TS_COMPACT gives 14 digits, year through second. An unknown
// layout is reported on standard error and the process aborts.
int DIfcTimeUtil::getTimeStamp(char* out, size_t size, IFC_TIMESTAMPFORMAT form) {
    struct tm tm {};
    psLocalTime(time(nullptr), tm);
    unsigned year = static_cast<unsigned>(tm.tm_year + 1900);
    unsigned month = static_cast<unsigned>(tm.tm_mon + 1);
    unsigned day = static_cast<unsigned>(tm.tm_mday);
    unsigned hour = static_cast<unsigned>(tm.tm_hour);
    unsigned minute = static_cast<unsigned>(tm.tm_min);
    unsigned second = static_cast<unsigned>(tm.tm_sec);
    switch (form) {
        case IFC_TS_COMPACT:
            utFormat(out, size, "%04u%02u%02u%02u%02u%02u", year, month, day, hour, minute, second);
            break;
        case IFC_TS_MDY_COMPACT:
            utFormat(out, size, "%02u%02u%04u%02u%02u%02u", month, day, year, hour, minute, second);
            break;
        case IFC_TS_MDY:
            utFormat(out, size, "%02u/%02u/%04u %02u:%02u:%02u", month, day, year, hour, minute,
                     second);
            break;
        case IFC_TS_TIME:
            utFormat(out, size, "%02u:%02u:%02u", hour, minute, second);
            break;
        default:
            fprintf(stderr, "pstime: invalid time stamp format %d\n", static_cast<int>(form));
            abort();
    }
    return 0;
}

// Lets getElapsedMs and getElapsedSec measure two given instants without calling the clock.
void DIfcTimeUtil::setTimes(const struct timeval& start, const struct timeval& end) {
    start_ = start;
    end_ = end;
}
