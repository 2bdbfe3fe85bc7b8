// Storage-server client layer: conversions of the storage client's date (see storagedate.h).
#include "storage/storagedate.h"

#include "common/ut/num.h"

// The year passes through SetTwo into the packed date's two-byte year field; month to second are
// copied unchanged.
void dateDsdateToNfdate(const dsDate_t* in, nfDate* out) {
    SetTwo(out->year, in->year);
    out->mon = in->mon;
    out->day = in->day;
    out->hour = in->hour;
    out->min = in->min;
    out->sec = in->sec;
}

void dateNfdateToDsdate(const nfDate* in, dsDate_t* out) {
    out->year = GetTwo(in->year);
    out->mon = in->mon;
    out->day = in->day;
    out->hour = in->hour;
    out->min = in->min;
    out->sec = in->sec;
}

// Converts through the packed form so the runtime's own date and time formatting applies; the
// result is whatever dateNfDateToString returns for out.
char* dateDsdateToString(const dsDate_t* date, char* out) {
    nfDate packed;
    dateDsdateToNfdate(date, &packed);
    return dateNfDateToString(&packed, out);
}

// Only the date part round-trips through psDateFormat and dateParse, so hour, minute and second
// are range-checked on their own: a valid day at hour 24 still gives 0.
int dateValidateDsDate(const dsDate_t* date) {
    nfDate packed;
    dateDsdateToNfdate(date, &packed);
    char dateText[DATE_TEXT_SIZE];
    psDateFormat(&packed, dateText, nullptr);
    nfDate parsed = packed;
    if (dateParse(dateText, &parsed) != 0) return 0;
    return (date->hour <= 23 && date->min <= 59 && date->sec <= 59) ? 1 : 0;
}
