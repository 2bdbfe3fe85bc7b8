// Storage-server client layer: the storage client's date (dsDate_t, also named qrtDate: year
// in host byte order, then month to second) and its conversions to and from the runtime's
// packed date and text forms. Kept in this layer so the runtime depends on no product header;
// inline, so the libraries that only read stored records need not link the storage layer.
// Every function may run on any thread.
#pragma once

#include "apikv.h"
#include "common/ut/date.h"
#include "common/ut/num.h"

inline void dateDsdateToNfdate(const dsDate_t* in, nfDate* out) {
    SetTwo(out->year, in->year);
    out->mon = in->mon;
    out->day = in->day;
    out->hour = in->hour;
    out->min = in->min;
    out->sec = in->sec;
}

inline void dateNfdateToDsdate(const nfDate* in, dsDate_t* out) {
    out->year = GetTwo(in->year);
    out->mon = in->mon;
    out->day = in->day;
    out->hour = in->hour;
    out->min = in->min;
    out->sec = in->sec;
}

// Date text, blank, time text (configured formats) into out[DATE_TIME_TEXT_SIZE]; returns out.
inline char* dateDsdateToString(const dsDate_t* date, char* out) {
    nfDate packed;
    dateDsdateToNfdate(date, &packed);
    return dateNfDateToString(&packed, out);
}

// 1 when the date's text parses back by the date format and the time is in range, else 0.
inline int dateValidateDsDate(const dsDate_t* date) {
    nfDate packed;
    dateDsdateToNfdate(date, &packed);
    char dateText[DATE_TEXT_SIZE];
    psDateFormat(&packed, dateText, nullptr);
    nfDate parsed = packed;
    if (dateParse(dateText, &parsed) != 0) return 0;
    return (date->hour <= 23 && date->min <= 59 && date->sec <= 59) ? 1 : 0;
}
