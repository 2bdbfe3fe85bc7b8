// Process locale of the runtime: locale name, language and code set, the separators of
// numbers, and the date, time and number formats that the date, number and message code
// apply. Settled once at start-up (psEnvInit, then the set*Fmt calls) and read afterwards
// without a lock: write these globals only while a single thread runs.
#pragma once

constexpr int NLS_NAME_SIZE = 85;

extern char Locale[NLS_NAME_SIZE];     // locale name taken from LANG or the message locale
extern char Language[NLS_NAME_SIZE];   // Locale cut at its first "." and normalised
extern char CodePage[NLS_NAME_SIZE];   // code set of the locale ("UTF-8" when normalised)
extern char qrtLocale[NLS_NAME_SIZE];  // Language when it is a supported language, else ""

extern char thousand_sep;
extern char decimal_sep;
extern char subsecond_sep;  // always follows decimal_sep

extern unsigned date_fmt;
extern unsigned time_fmt;
extern unsigned number_fmt;

extern char date_fmt_str[12];  // strftime date pattern, "%m/%d/%Y" at load
extern char time_fmt_str[12];  // strftime time pattern, "%H:%M:%S" at load
extern char am_str[6];         // texts for %p; empty unless a 12-hour format is chosen
extern char pm_str[6];
extern char date_sep;          // third character of date_fmt_str
extern char time_sep;          // third character of time_fmt_str

extern int logMsgCodepage;    // 0
extern int msgReposCodepage;  // 1: catalog texts pass psOEMToAnsi (which changes nothing)
extern int displayCodepage;   // 0

// Settles locale, language, code set and separators. Mode 1 sets the process locale from
// the environment for all categories; any other mode only queries it. Returns 0.
// Not thread-safe (writes the globals above and, with mode 1, the process locale).
int psEnvInit(int mode);

// Apply the stored format number (date_fmt, time_fmt, number_fmt) to the patterns and
// separators. Each returns the address of its separator: date_sep, time_sep, subsecond_sep.
// Date numbers: 0 locale D_FMT when it passes the check (else as 1), 1 "%m/%d/%Y",
// 2 "%d-%m-%Y", 3 "%Y-%m-%d", 4 "%d.%m.%Y", 5 "%Y.%m.%d", 6 "%Y/%m/%d", 7 "%d/%m/%Y",
// above 7 leaves the pattern. Time numbers: 0 locale T_FMT when it passes the check
// (else as 1) with the locale AM/PM texts, 1 "%H:%M:%S", 2 "%H,%M,%S", 3 "%H.%M.%S",
// 4 "%I:%M:%S%p" with "AM"/"PM", above 4 leaves the pattern. Number numbers: 1 ","/".",
// 2 ","/",", 3 " "/",", 4 " "/".", 5 "."/",", 6 "'"/","; 0 and above 6 the locale's.
// Not thread-safe.
char* setDateFmt();
char* setTimeFmt();
char* setNumberFmt();
// Store the number, then apply it as above.
char* setDateFmt(int fmt);
char* setTimeFmt(int fmt);
char* setNumberFmt(int fmt);

// Checks of a locale's own patterns (format 0): 1 when usable, else 0. Exposed for tests.
int nlsIsUsableDatePattern(const char* pattern);
int nlsIsUsableTimePattern(const char* pattern);
