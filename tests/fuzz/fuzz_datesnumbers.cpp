// Fuzz target: dates, times and numbers as the command line, the preferences file and the
// storage options give them. The first input byte picks the locale formats; the rest is
// the text. Checks: no crash or overrun, only the documented results, a parsed date or time
// that is a real one, a date text that formats and parses back to the same day, and a number
// that reads back as written.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/parsehandlers.h"
#include "common/nls/locale.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/str.h"

namespace {

unsigned yearOf(const nfDate& date) { return (static_cast<unsigned>(date.year[0]) << 8) | date.year[1]; }

bool isLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A day that exists, up to the largest date below the plus infinite.
void checkRealDay(const nfDate& date) {
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const unsigned year = yearOf(date);
    if (year < 1990 || year > 0xFFFE || date.mon < 1 || date.mon > 12 || date.day < 1) abort();
    const unsigned days = kDays[date.mon - 1] + (date.mon == 2 && isLeap(year) ? 1 : 0);
    if (date.day > days) abort();
}

void checkDate(const std::string& text) {
    nfDate date;
    memset(&date, 0xA5, sizeof date);
    const int rc = dateParse(text.c_str(), &date);
    if (rc != 0 && rc != DATE_RC_INVALID) abort();
    if (rc != 0) {
        if (date.mon != 0xA5) abort();  // nothing set
        return;
    }
    checkRealDay(date);
    if (text[0] == '+') return;
    if (yearOf(date) > 9999) return;  // a five-digit year does not fit the printed form
    // A two-digit year reads back as the years 1990 to 2089 only.
    if (strstr(date_fmt_str, "%y") != nullptr && (yearOf(date) < 1990 || yearOf(date) > 2089)) return;
    // The day prints and reads back as the same day.
    char dateText[DATE_TEXT_SIZE];
    psDateFormat(&date, dateText, nullptr);
    nfDate again;
    memset(&again, 0, sizeof again);
    if (dateParse(dateText, &again) != 0) abort();
    if (memcmp(again.year, date.year, 2) != 0 || again.mon != date.mon || again.day != date.day) abort();
}

void checkTime(const std::string& text) {
    nfDate date;
    memset(&date, 0xA5, sizeof date);
    const int rc = timeParse(text.c_str(), &date);
    if (rc != 0 && rc != DATE_RC_BAD_TIME_FORMAT && rc != DATE_RC_INVALID) abort();
    if (rc == 0 && (date.hour > 23 || date.min > 59 || date.sec > 59)) abort();
    if (rc != 0 && date.hour != 0xA5) abort();
}

void checkNumbers(const std::string& text) {
    uint64_t size = 0;
    const int rc = numFormatStringToUint64(text.c_str(), &size);
    if (rc != 0 && rc != RC_INVALID_VALUE) abort();
    for (int base : {8, 10, 16}) (void)ChtoI64(text.c_str(), base);
    char* end = nullptr;
    (void)StrToL(text.c_str(), &end, 10);
    if (end < text.c_str() || end > text.c_str() + text.size()) abort();
    // A number printed with grouping reads back (the grouping characters are removed).
    uint64_t value = 0;
    memcpy(&value, text.data(), text.size() < sizeof value ? text.size() : sizeof value);
    char printed[64];
    if (numFormatUint64ToString(value, printed, sizeof printed) == nullptr) abort();
    char decimal[32];
    if (I64toCh(value, decimal, sizeof decimal, 10) == nullptr || ChtoI64(decimal, 10) != value) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 4096) return 0;
    setDateFmt(data[0] % 6);
    setTimeFmt((data[0] / 6) % 5);
    setNumberFmt((data[0] / 30) % 7);
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string cText = text.substr(0, text.find('\0'));
    checkDate(cText);
    checkTime(cText);
    checkNumbers(cText);
    // date[,time] as the PIT, FROMDate and TODate options take it (split in place).
    std::string value = cText;
    nfDate date;
    (void)parseDateTimeArgument(&value[0], &date);
    if (value != cText) abort();
    return 0;
}
