// Dates and texts of the RV5 roll-forward tests.
#pragma once

#include <ctime>
#include <string>

#include "agent/rcmessage.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "storage/storagedate.h"

namespace rv5engine {

// Seconds since the epoch of a local date and time (the stand-ins' clock).
inline time_t localSeconds(int year, int month, int day, int hour, int minute = 0) {
    struct tm parts {};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    // With tm_isdst at -1, mktime works out for itself whether daylight saving applies on that
    // date, so the hour given is read as local wall-clock time in summer and in winter alike.
    parts.tm_isdst = -1;
    return mktime(&parts);
}

// Only year through minute are set; every other field of the dsDate_t stays zero from the
// value-initialisation, and values too wide for a field are cut down by the casts.
inline dsDate_t storageDate(int year, int month, int day, int hour, int minute = 0) {
    dsDate_t date{};
    date.year = static_cast<uint16_t>(year);
    date.mon = static_cast<uint8_t>(month);
    date.day = static_cast<uint8_t>(day);
    date.hour = static_cast<uint8_t>(hour);
    date.min = static_cast<uint8_t>(minute);
    return date;
}

inline nfDate packedDate(int year, int month, int day, int hour, int minute = 0) {
    dsDate_t storage = storageDate(year, month, day, hour, minute);
    nfDate packed;
    // The packed form is what the request takes as a point in time, so a date built here can be
    // compared with a storageDate of the same numbers.
    dateDsdateToNfdate(&storage, &packed);
    return packed;
}

inline std::string catalogOf(int msgNum, const char* first = nullptr, const char* second = nullptr) {
    // A catalog text longer than the buffer is bounded by the size passed to catalogText.
    char text[4096];
    catalogText(text, sizeof text, msgNum, first, second);
    return text;
}

// With no newline, find gives npos and substr returns the whole text.
inline std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace rv5engine
