// Message output: start and end of the message system, catalog messages to the output
// callbacks of their severity, to a stream, to the error, schedule and audit logs and to the
// system log, and the file-and-line trace functor of the runtime.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cwchar>

#include "common/nls/nls.h"

// Out record of nlinit: the locale (or repository) name and the format numbers applied.
struct nlsReturnInfo_t {
    char name[2600];
    unsigned dateFmt;
    unsigned timeFmt;
    unsigned numberFmt;
};

// Return codes of the message output.
enum : int { NLS_RC_LOG_WRITE = 621, NLS_RC_NO_MEMORY = 102, NLS_RC_BAD_ARG = 109 };

// 1 sends every printed message also to the schedule log (nothing in this system sets it).
extern int ScheduleMode;

// Starts the message system from a repository name, a cache limit, a catalog directory, the
// client type, the three format numbers, the out record and a catalog file name. Returns 0,
// 610 for a missing repository name or an unopenable English catalog, or the catalog result.
// A second call only re-applies the formats.
int nlinit(const char* repository, int cacheLimit, const char* catDir, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const char* catFile);
int nlinit(const wchar_t* repository, int cacheLimit, const wchar_t* catDir, cliType_t type, unsigned dateFmt,
           unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const wchar_t* catFile);
int NlinitSetup(const char* repository, int cacheLimit, const char* catDir, cliType_t type, unsigned dateFmt,
                unsigned timeFmt, unsigned numberFmt, nlsReturnInfo_t* info, const char* catFile);
// Closes the catalogs and destroys the message mutex. Returns 0.
int nlterm();

// A message to the callback of its severity, with logging. Returns 0.
int nlprintf(int number, ...);
int nlvfprintf(FILE* stream, int number, va_list args);
// A message to the given stream, with logging. Returns 0.
int nlfprintf(FILE* stream, int number, ...);
// A message as a new text (caller frees), also to the error log above severity 4.
int nlLogvsprintf(char*& out, int number, va_list args);
int nlLogsprintf(char*& out, int number, ...);
char* nlLogMessage(char*& out, int number, ...);
int nlLogvsprintf(wchar_t*& out, int number, va_list args);
int nlLogsprintf(wchar_t*& out, int number, ...);
wchar_t* nlLogMessage(wchar_t*& out, int number, ...);

// One dated line in the error log. Returns the characters written, 0 when the log is not
// enabled, 109 without message system or text, 621 on a write error.
int LogMsg(const char* text);
int LogMsg(const wchar_t* text);
// Text in the schedule log (dated at the start of a line).
int LogSchedMsg(const char* text);
int LogSchedMsg(const wchar_t* text);
// One dated line in the audit log; a trailing line end of text is removed in place.
int LogAuditMsg(char* text);
int LogAuditMsg(wchar_t* text);
// Sets the enabled flag of the error log and the schedule log; returns mode.
int SetMsgLoggingMode(int mode);

// Event-log record filled by nlLogPrintf.
struct eventLog_t {
    uint16_t msgNum;
    uint16_t textLen;
    uint8_t eventType;
    uint8_t insertCount;
    uint8_t flags;  // 1 line end, 2 standard output, 4 error log, 8 event items, 0x20 callback
};

// Formats the message of record->msgNum with the inserts into buffer (room bytes): event
// items first when flag 8 is set, then the text; then shows or logs the text as the flags
// say. Returns the buffer bytes used, 0 when something did not fit or had no memory.
int nlLogPrintf(eventLog_t* record, char* buffer, unsigned short room, va_list args);

// Sends text to the system log (LOG_ERR) when enable is non-zero and type is 7.
void psLogMsg(short type, const char* text, int enable);
// Test hook: texts for the system log go to hook instead; null restores the system log.
// Process-wide.
void psSetSystemLogHookForTest(void (*hook)(const char* text));
// A message to the error log (above severity 4) and the system log. 0, or -1.
int psLogNlsMsg(int number, short type, int enable, ...);

// File-and-line trace functor: TRACE_Fkt(__FILE__, __LINE__)(TR_GENERAL, "fmt", ...).
struct TRACE_Fkt {
    const char* file;
    unsigned line;
    TRACE_Fkt(const char* sourceFile, unsigned sourceLine) : file(sourceFile), line(sourceLine) {}
    void operator()(unsigned char flag, const char* format, ...) const __attribute__((format(printf, 3, 4)));
};

void getDefaultLangRepos(char* out, size_t size);
void getDefaultLangAbbrev(char* out);
int queryRegistryForLanguages();
