// Test helper: the storage client's object names and dates as tests build them, for the
// storage layer's tests and the storage stand-in's own.
#pragma once

#include <cstdio>
#include <cstring>
#include <ctime>

#include "apikv.h"

// The object name fs / hl / ll of the given type (a file by default).
inline S_qrtObjName objName(const char* fs, const char* hl, const char* ll, uint8_t type = QRT_OBJ_FILE) {
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    snprintf(name.fs, sizeof name.fs, "%s", fs);
    snprintf(name.hl, sizeof name.hl, "%s", hl);
    snprintf(name.ll, sizeof name.ll, "%s", ll);
    name.objType = type;
    return name;
}

// The storage client's date of a time, in local time, as the store records and reports dates.
inline qrtDate storageDate(time_t seconds) {
    struct tm parts;
    localtime_r(&seconds, &parts);
    qrtDate date;
    memset(&date, 0, sizeof date);
    date.year = static_cast<uint16_t>(parts.tm_year + 1900);
    date.month = static_cast<uint8_t>(parts.tm_mon + 1);
    date.day = static_cast<uint8_t>(parts.tm_mday);
    date.hour = static_cast<uint8_t>(parts.tm_hour);
    date.minute = static_cast<uint8_t>(parts.tm_min);
    date.second = static_cast<uint8_t>(parts.tm_sec);
    return date;
}
