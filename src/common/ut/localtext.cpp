// Local date and time texts for trace lines, log lines and log pruning.
#include "common/ut/localtext.h"

#include <cstdio>
#include <sys/time.h>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date (civil-from-days inverse).
long dayNumberOf(int year, unsigned month, unsigned day) {
    year -= month <= 2 ? 1 : 0;
    const long era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    // The day of the year counts from March 1 so the leap day comes last: March gives (0*153+2)/5
    // = 0 and January gives (10*153+2)/5 = 306.
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // Traced for 1970-01-01: year 1969, era 4, yoe 369, doy 306, doe 135080; 4*146097 + 135080
    // gives 719468, so the result is 0.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

bool isDigit(char ch) { return ch >= '0' && ch <= '9'; }

}  // namespace

void localDateTimeTextOf(time_t when, char* date, char* time) {
    struct tm local {};
    localtime_r(&when, &local);
    // Each field is taken modulo its width so the text always fits the buffer; tm_mon is 0-based,
    // hence the +1.
    snprintf(date, LOCAL_DATE_TEXT_SIZE, "%02u/%02u/%04u", (local.tm_mon + 1) % 100u,
             local.tm_mday % 100u, (local.tm_year + 1900) % 10000u);
    snprintf(time, LOCAL_TIME_TEXT_SIZE, "%02u:%02u:%02u", local.tm_hour % 100u,
             local.tm_min % 100u, local.tm_sec % 100u);
}

void localDateTimeText(char* date, char* time, unsigned long* millis) {
    struct timeval now {};
    gettimeofday(&now, nullptr);
    localDateTimeTextOf(now.tv_sec, date, time);
    if (millis != nullptr) *millis = static_cast<unsigned long>(now.tv_usec / 1000);
}

bool localDateTextDay(const char* text, long* dayNumber) {
    static const int kDigitPos[] = {0, 1, 3, 4, 6, 7, 8, 9};
    if (text == nullptr) return false;
    // Stops at the terminator before any fixed position is read, so text shorter than 10
    // characters is refused without reading past its end.
    for (int pos = 0; pos < 10; ++pos) {
        if (text[pos] == '\0') return false;
    }
    for (int pos : kDigitPos) {
        if (!isDigit(text[pos])) return false;
    }
    if (text[2] != '/' || text[5] != '/') return false;
    const unsigned month = (text[0] - '0') * 10u + (text[1] - '0');
    const unsigned day = (text[3] - '0') * 10u + (text[4] - '0');
    const int year = (text[6] - '0') * 1000 + (text[7] - '0') * 100 + (text[8] - '0') * 10 +
                     (text[9] - '0');
    static const unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // February allows 29 here; the leap check below refuses it outside leap years (1900 is
    // refused, 2000 is accepted).
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    if (month == 2 && day == 29 && !leap) return false;
    *dayNumber = dayNumberOf(year, month, day);
    return true;
}

long localToday() {
    const time_t now = ::time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // Uses the same day scale as localDateTextDay, so subtracting the two gives a line's age in
    // days.
    return dayNumberOf(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                       static_cast<unsigned>(local.tm_mday));
}
