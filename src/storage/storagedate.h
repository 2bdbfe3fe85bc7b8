// Storage-server client layer: the storage client's date (dsDate_t, also named qrtDate: year
// in host byte order, then month to second) and its conversions to and from the runtime's
// packed date and text forms. Kept in this layer so the runtime depends on no product header.
// Every function may run on any thread.
#pragma once

#include "apikv.h"
#include "common/ut/date.h"

void dateDsdateToNfdate(const dsDate_t* in, nfDate* out);
void dateNfdateToDsdate(const nfDate* in, dsDate_t* out);
// Date text, blank, time text (configured formats) into out[DATE_TIME_TEXT_SIZE]; returns out.
char* dateDsdateToString(const dsDate_t* date, char* out);
// 1 when the date's text parses back by the date format and the time is in range, else 0.
int dateValidateDsDate(const dsDate_t* date);
