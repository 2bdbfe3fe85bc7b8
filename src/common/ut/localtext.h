// Local date and time texts for trace lines, log lines and log pruning. The runtime's date
// functions will take this over; until then these few helpers are the only place that
// turns the clock into text or text back into a day.
#pragma once

#include <cstddef>
#include <ctime>

// Date text of a local time: "MM/DD/YYYY" (10 characters).
enum { LOCAL_DATE_TEXT_SIZE = 16, LOCAL_TIME_TEXT_SIZE = 16 };

// Fills the local date ("MM/DD/YYYY") and time ("HH:MM:SS") of now into the buffers (at least
// LOCAL_DATE_TEXT_SIZE and LOCAL_TIME_TEXT_SIZE bytes) and, when given, the milliseconds of
// the current second. Thread-safe.
void localDateTimeText(char* date, char* time, unsigned long* millis);

// The same texts for a given time (used by tests to date lines).
void localDateTimeTextOf(time_t when, char* date, char* time);

// Reads the first 10 characters of text as a local date text. Returns true and the day number
// (days since 1970-01-01 of that calendar date) when they form a valid date.
bool localDateTextDay(const char* text, long* dayNumber);

// Day number of today, on the same scale as localDateTextDay.
long localToday();
