// Dates and times: the packed date nfDate (stored unchanged in records), its conversions
// to and from struct tm and text, whole-day arithmetic, clock readings, interval timers with
// a polling sleep, and the stopwatch DIfcTimeUtil. (The storage client's date and its
// conversions belong to the storage layer: storage/storagedate.h.)
// Text forms follow date_fmt_str / time_fmt_str of the locale set-up.
// Thread safety: every function may run on any thread; a timer or a DIfcTimeUtil belongs
// to one thread. The locale patterns are read without a lock (set once at start-up).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <sys/time.h>

// Packed date, 7 bytes: year big-endian (GetTwo/SetTwo), month, day, hour, minute,
// second. Two values compare chronologically byte by byte.
struct nfDate {
    unsigned char year[2];
    unsigned char mon;
    unsigned char day;
    unsigned char hour;
    unsigned char min;
    unsigned char sec;
};
static_assert(sizeof(nfDate) == 7, "nfDate is stored as 7 bytes");

constexpr int DATE_RC_BAD_TIME_FORMAT = 1;  // timeParse: locale time pattern unusable
constexpr int DATE_RC_INVALID = 2;          // dateParse/timeParse: text not valid
constexpr size_t DATE_TEXT_SIZE = 16;       // one date or time text and its terminator
constexpr size_t DATE_TIME_TEXT_SIZE = 32;  // date, blank, time and terminator

void dateConvert(const struct tm* in, nfDate* out);
struct tm dateNFDate2Tm(const nfDate* in);  // isdst 1, weekday and day of year 0
void dateLocal(nfDate* out);                // now, local time
void GetTimeOfDay(nfDate* out, long* micros);

// "+N": today advanced by N days, N decimal digits only ("+" alone is today); a count with
// anything else, or one that passes December 31, 65534 (the largest date below the plus
// infinite), gives 2. Else three numbers in the order of
// date_fmt_str separated by date_sep; years 0-89 mean 2000-2089, 90-99 1990-1999, and
// years below 0 or from 100 to 1989 are refused. Sets only the date bytes. Returns 0 or 2.
int dateParse(const char* text, nfDate* out);
// Hour, minute and second in the order of time_fmt_str (24-hour or 12-hour with am_str /
// pm_str). Sets only the time bytes. Returns 0, 1 (unusable pattern) or 2 (invalid text).
int timeParse(const char* text, nfDate* out);

// Date and time texts by the locale patterns, each at most 14 characters; either output
// may be null; outputs hold DATE_TEXT_SIZE characters. A date of 8 characters or fewer
// gets two blanks appended so columns line up.
void psDateFormat(const nfDate* date, char* dateText, char* timeText);
void psDateFormat(const nfDate* date, wchar_t* dateText, wchar_t* timeText);
void dateFmt(const nfDate* date, char* dateText, char* timeText);
// Date text, blank, time text into out[DATE_TIME_TEXT_SIZE]; returns out.
char* dateNfDateToString(const nfDate* date, char* out);
// "hh<sep>mm<sep>ss" into out (9 characters); returns out.
char* dateNfTimeToString(const nfDate* date, char* out);
wchar_t* dateNfTimeToString(const nfDate* date, wchar_t* out);
// Now as local date and time texts by the locale patterns (each DATE_TEXT_SIZE; either may be
// null) and, when millis is given, the milliseconds of the current second.
void dateNowText(char* dateText, char* timeText, unsigned long* millis);
// Seconds since the epoch as local date and time text (out[DATE_TIME_TEXT_SIZE]).
char* psDateTimeToString(const long* seconds, char* out);

// A file's attributes as the file layer hands them on; the two time stamps are seconds
// since the epoch.
struct Attrib {
    long modifyTime;  // last change of the content
    long accessTime;  // last read
};
// The record's two time stamps as local date and time texts (psDateTimeToString), the
// modification time into modifyText and the access time into accessText, each
// DATE_TIME_TEXT_SIZE bytes; either output may be null. 0, or 109 without a record.
int psGetFileTimes(const Attrib* attrib, char* modifyText, char* accessText);

int dateCmp(const nfDate* a, const nfDate* b);       // -1, 0, 1
unsigned short dateSub(const nfDate* later, const nfDate* earlier);  // whole days; 0 if earlier
void dateIncr(const nfDate* in, int days, nfDate* out);
void dateSetPlusInfinite(nfDate* out);   // year 65535, rest 0
void dateSetMinusInfinite(nfDate* out);  // all 0
uint32_t dateDayOfYearKey(const nfDate* date);  // year << 16 | day of year; 0 bad month

int psGetTimeOfDay(long* seconds, long* micros);
int psLocalTime(time_t seconds, struct tm& out);
int GetTod(struct timeval* out);
// Microseconds from earlier to later; when later's seconds are below earlier's, a day is
// added to later's seconds first (and later keeps that change).
double SubTod(struct timeval* later, const struct timeval* earlier);
void dsTimerCalcElapsedTime(nfDate* elapsed, struct timeval* now, const struct timeval* start);
void dsFormatTime(double seconds, unsigned* hours, unsigned* minutes, unsigned* secs);

// Interval timer (opaque). Every operation accepts null and then does nothing / returns 0.
void* dsCreateTimer();  // null when memory is short; release with dsDestroyTimer
void dsStartTimer(void* timer, double seconds);
void dsStopTimer(void* timer);
void dsAdjustTime(void* timer, double seconds);
double dsElapsedTime(void* timer);
double dsTimeRemaining(void* timer);
// 1 when running with a positive duration that has elapsed (the start is reset to now).
int dsHasTimerPopped(void* timer);
void dsDestroyTimer(void* timer);

// Polling sleep: callback(action, timer, arg) with actions 0 start, 1 poll, 2 after poll,
// 3 cancelled, 4 time out, 5 next pass; a poll answer of 101 ends the wait. The loop does
// not pause itself. Returns 1 when the time ran out, 0 when the callback ended the wait.
typedef int (*qrtSleepCallback)(int action, void* timer, void* arg);
int qrtSleep(double seconds, qrtSleepCallback callback, void* arg);

// Text forms of DIfcTimeUtil::getTimeStamp.
enum IFC_TIMESTAMPFORMAT {
    IFC_TS_COMPACT = 0,      // "YYYYMMDDhhmmss"
    IFC_TS_MDY_COMPACT = 1,  // "MMDDYYYYhhmmss"
    IFC_TS_MDY = 2,          // "MM/DD/YYYY hh:mm:ss"
    IFC_TS_TIME = 3          // "hh:mm:ss"
};

// Stopwatch embedded by request objects, API wrappers and data-mover runs.
// One thread per object.
class DIfcTimeUtil {
public:
    DIfcTimeUtil();
    ~DIfcTimeUtil() = default;
    // Record now as start or end; 1, or 0 when the clock cannot be read.
    int startTimer();
    int endTimer();
    uint32_t getElapsedMs();  // end - start in milliseconds (stored as the elapsed time)
    double getElapsedSec();   // getElapsedMs() / 1000.0
    int milliSleep(unsigned ms);  // returns 1
    // Current local time as text into out[size]; returns 0. An unknown form is a
    // programming error and stops the process.
    int getTimeStamp(char* out, size_t size, IFC_TIMESTAMPFORMAT form);

    // For tests and callers that take their readings elsewhere.
    void setTimes(const struct timeval& start, const struct timeval& end);

private:
    struct timeval start_;
    struct timeval end_;
    struct timeval elapsed_;
};
