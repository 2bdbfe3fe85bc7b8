// Instrumentation: per-thread wall-clock time by activity category, written to a report
// file when measuring stops. Inert (every call returns at once) until instrInit has opened
// a report and instrStart has started a class. Thread-safe: changes are made under a mutex.
#pragma once

#include <pthread.h>

#include <cstdio>

constexpr int kInstrCategoryCount = 38;
constexpr int kInstrCatSleep = 17;
constexpr int kInstrCatThreadWait = 22;

constexpr unsigned short kInstrClassDetail = 1;
constexpr unsigned short kInstrClassApi = 2;
constexpr unsigned short kInstrClassDbOps = 4;

// Completion status of the report.
enum InstrStatus : unsigned short { INSTR_SUCCESS = 0, INSTR_STACK_OVERFLOW = 1, INSTR_INVALID_END = 2 };

// Opens "<dir of path>qrtinstr.report.p<pid>" for appending and activates the classes.
// On failure writes a message to standard error and stays inert. Returns 0 or -1.
int instrInit(const char* path, unsigned short classes, unsigned char logFlag);
void instrStart(unsigned short classBit);
void instrStop(unsigned short classBit);
void newThread(pthread_t tid);
void endThread(pthread_t tid);
void beginCategory(int category);
void endCategory(int category);
void chgCategory(int category);
// Keeps a copy of text for the end of the report when the test flag TEST_INSTRUMENT is on
// with a non-zero number.
void addMiscData(const char* text);
void writeToReport(const char* text);

// Test and diagnostics access: the report's name ("" when none), the completion status,
// whether accounting is suspended, and a category's accumulated microseconds and entry
// count for a thread's record of the category's class (0 when there is none).
const char* instrReportName(void);
unsigned short instrCompletionStatus(void);
bool instrIsSuspended(void);
double instrCategoryMicros(pthread_t tid, int category);
unsigned instrCategoryEntries(pthread_t tid, int category);
// Closes the report and returns the object to its inert state (used at process end and by tests).
void instrReset(void);
