// Agent framework: runtime services used by the option code (see optsupport.h).
#include "agent/optsupport.h"

#include "common/unx/pkfile.h"
#include "common/unx/psenv.h"

#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace optsup {

void trace(TraceArea area, const char* file, int line, const char* format, ...) {
    // The agent trace is not part of this build yet: lines are dropped.
    (void)area;
    (void)file;
    (void)line;
    (void)format;
}

bool agentTraceExists() { return false; }
int agentTraceBegin(const char*) { return 419; }
int agentTraceEnable(const char*, int) { return 0; }
int runtimeTraceEnable(const char*, int) { return 1; }
bool isAgentTraceFlagWord(const char*) { return false; }
int openMessageCatalog() { return 400; }

static void setYear(nfDate* date, unsigned year) {
    date->year[0] = static_cast<unsigned char>(year >> 8);
    date->year[1] = static_cast<unsigned char>(year & 0xff);
}

static unsigned getYear(const nfDate* date) {
    return (static_cast<unsigned>(date->year[0]) << 8) | date->year[1];
}

void dateLocal(nfDate* out) {
    time_t now = time(nullptr);
    struct tm parts;
    localtime_r(&now, &parts);
    setYear(out, static_cast<unsigned>(parts.tm_year + 1900));
    out->month = static_cast<unsigned char>(parts.tm_mon + 1);
    out->day = static_cast<unsigned char>(parts.tm_mday);
    out->hour = static_cast<unsigned char>(parts.tm_hour);
    out->minute = static_cast<unsigned char>(parts.tm_min);
    out->second = static_cast<unsigned char>(parts.tm_sec);
}

// Reads up to `wanted` decimal numbers separated by sep; returns how many were read and
// where reading stopped.
static int readNumbers(const char* text, char sep, long* numbers, int wanted, const char** end) {
    int count = 0;
    const char* cursor = text;
    while (count < wanted) {
        while (*cursor == ' ') cursor++;
        if (!isdigit(static_cast<unsigned char>(*cursor)) && *cursor != '-' && *cursor != '+') break;
        char* after = nullptr;
        long value = strtol(cursor, &after, 10);
        if (after == cursor) break;
        numbers[count++] = value;
        cursor = after;
        if (count < wanted && *cursor == sep) {
            cursor++;
        } else {
            break;
        }
    }
    *end = cursor;
    return count;
}

static bool isLeap(long year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int dateParse(const char* text, nfDate* out) {
    if (text == nullptr) return 2;
    if (text[0] == '+') {
        long days = atol(text + 1);
        nfDate today;
        dateLocal(&today);
        struct tm parts = {};
        parts.tm_year = static_cast<int>(getYear(&today)) - 1900;
        parts.tm_mon = today.month - 1;
        parts.tm_mday = today.day + static_cast<int>(days);
        parts.tm_hour = 12;
        mktime(&parts);
        *out = today;
        setYear(out, static_cast<unsigned>(parts.tm_year + 1900));
        out->month = static_cast<unsigned char>(parts.tm_mon + 1);
        out->day = static_cast<unsigned char>(parts.tm_mday);
        return 0;
    }
    long numbers[3];
    const char* end = nullptr;
    if (readNumbers(text, '/', numbers, 3, &end) < 3) return 2;
    long month = numbers[0];
    long day = numbers[1];
    long year = numbers[2];
    if (year < 0 || (year >= 100 && year < 1990)) return 2;
    if (year < 90) year += 2000;
    else if (year < 100) year += 1900;
    if (month < 1 || month > 12) return 2;
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    long last = kDays[month - 1] + ((month == 2 && isLeap(year)) ? 1 : 0);
    if (day < 1 || day > last || year > 65535) return 2;
    setYear(out, static_cast<unsigned>(year));
    out->month = static_cast<unsigned char>(month);
    out->day = static_cast<unsigned char>(day);
    return 0;
}

int timeParse(const char* text, nfDate* out) {
    if (text == nullptr) return 2;
    long numbers[3] = {0, 0, 0};
    const char* end = nullptr;
    int count = readNumbers(text, ':', numbers, 3, &end);
    if (count == 0 || *end != '\0') return 2;
    if (numbers[0] < 0 || numbers[0] > 23 || numbers[1] < 0 || numbers[1] > 59 ||
        numbers[2] < 0 || numbers[2] > 59) {
        return 2;
    }
    out->hour = static_cast<unsigned char>(numbers[0]);
    out->minute = static_cast<unsigned char>(numbers[1]);
    out->second = static_cast<unsigned char>(numbers[2]);
    return 0;
}

int dateCmp(const nfDate* a, const nfDate* b) {
    unsigned yearA = getYear(a);
    unsigned yearB = getYear(b);
    if (yearA != yearB) return yearA < yearB ? -1 : 1;
    int rest = memcmp(&a->month, &b->month, 5);
    return rest < 0 ? -1 : (rest > 0 ? 1 : 0);
}

void dateToString(const nfDate* date, char* out, size_t outSize) {
    snprintf(out, outSize, "%02u/%02u/%04u %02u:%02u:%02u", date->month, date->day, getYear(date),
             date->hour, date->minute, date->second);
}

bool strToLong(const char* text, long* out) {
    if (text == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE) return false;
    *out = value;
    return true;
}

void strUpper(char* text) {
    if (text == nullptr) return;
    for (; *text != '\0'; text++) *text = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
}

int openAndLock(const char* name, int flags) { return pkOpenAndLock(name, flags); }

int fileSize(const char* name, int64_t* size) {
    uint64_t bytes = 0;
    int rc = pkFSize(name, &bytes);
    if (rc == 0) *size = static_cast<int64_t>(bytes);
    return rc;
}

int agentLogDir(char* out, size_t outSize) {
    if (outSize == 0) return 1702;
    return psGetAgentLog(out, outSize - 1);
}

}  // namespace optsup
