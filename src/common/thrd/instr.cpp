// Instrumentation: exclusive per-thread time accounting by activity category, with a
// report file per process. Inert until instrInit and instrStart.
#include "common/thrd/instr.h"
#include "common/nls/nlsout.h"
#include "common/unx/pkfile.h"
#include "common/ut/date.h"
#include "common/ut/trace.h"

#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>

namespace {

// Message number passed to nlprintf by instrInit when the report file cannot be opened, with the
// component name, the file name and the errno text as inserts.
constexpr int kMsgCannotOpen = 476;  // "%s: the file %s could not be opened: %s"

// Deepest stack index enter will push to. The stack has kInstrCategoryCount (38) slots, and slot 0
// is the base entry, so indexes 0 to 37 all fit and a push to 38 is refused.
constexpr int kMaxDepth = 37;

// One catalog row. After instrInit sorts the list by number, a category's index equals its number,
// so label() can index the array directly.
struct CategoryRow {
    const char* label;
    int number;
};

// Labels are padded with blanks to 22 characters.
CategoryRow categoryList[kInstrCategoryCount] = {
    {"Other                 ", 0},  {"Query Server Dirs     ", 1},  {"Query Server Files    ", 2},
    {"Process Dirs          ", 3},  {"Cache Examine         ", 4},  {"Solve Tree            ", 5},
    {"Compute               ", 6},  {"BeginTxn Verb         ", 7},  {"Transaction           ", 8},
    {"File I/O              ", 9},  {"Compression           ", 10}, {"Encryption            ", 11},
    {"CRC                   ", 12}, {"Delta                 ", 13}, {"Data Verb             ", 14},
    {"Confirm Verb          ", 15}, {"EndTxn Verb           ", 16}, {"Sleep                 ", 17},
    {"Dedup fingerprint     ", 18}, {"ZTV Digest (dedup)    ", 19}, {"Query Dedup Cache     ", 20},
    {"Query Server Dedup    ", 21}, {"Thread Wait           ", 22}, {"Waiting on App        ", 23},
    {"API Send Data         ", 24}, {"API Query             ", 25}, {"API Get Data          ", 26},
    {"API End Txn           ", 27}, {"API Dedup fingerprint ", 28}, {"API ZTV Digest (dedup)", 29},
    {"API Query Dedup Cache ", 30}, {"API Query Server Dedup", 31}, {"API Misc              ", 32},
    {"DB Query              ", 33}, {"DB Ins/Update         ", 34}, {"DB Delete             ", 35},
    {"DB Treewalk Callback  ", 36}, {"DB Treewalk           ", 37},
};

// One instrumentation class: its bit and the inclusive range of categories it owns. Category 0
// ("Other") lies in no range and so belongs to no class.
struct ClassRow {
    const char* longName;
    const char* shortName;
    unsigned short bit;
    int first;
    int last;
};

// The ranges do not overlap; instrInit copies each range into classOf, which maps a category to
// the single class bit that must be started before the category is counted.
const ClassRow iClasses[] = {
    {"Client detail", "DETAIL", kInstrClassDetail, 1, 22},
    {"API", "API", kInstrClassApi, 23, 32},
    {"DB Operations", "DBOPS", kInstrClassDbOps, 33, 37},
};

// A frame of a thread's category stack; the category at the top is the only one accruing time.
struct StackEntry {
    int category;
    double since;  // microseconds since the epoch; 0 when not accruing
};

// Accounting for one thread in one class. classBit 0 marks a record made by newThread before any
// class claimed it. micros and entries are indexed by category number, and stack[0] is the base
// frame (category 0) that accrues whenever nothing else is entered.
struct ThreadRecord {
    ThreadRecord* next = nullptr;
    pthread_t tid{};
    unsigned short classBit = 0;
    double start = 0;
    double elapsed = 0;
    double micros[kInstrCategoryCount] = {};
    unsigned entries[kInstrCategoryCount] = {};
    unsigned short depth = 0;
    StackEntry stack[kInstrCategoryCount] = {};
};

// The single process-wide state. active holds the classes enabled at init and started holds those
// between instrStart and instrStop. suspended, once set by an error, turns every category call
// into a no-op until instrReset. Every other field is read or changed with mutex held.
struct instrObject {
    std::atomic<unsigned short> active{0};
    std::atomic<unsigned short> started{0};
    unsigned char logFlag = 0;
    std::mutex mutex;
    // The current time in microseconds, refreshed by refreshNow under the mutex before any step
    // that credits or stamps time.
    double now = 0;
    time_t startTime = 0;
    ThreadRecord* head = nullptr;
    FILE* report = nullptr;
    std::string reportName;
    // Copies of text from addMiscData, written at the end of the report when the last class stops;
    // miscCapacity slots are allocated and the first miscCount are in use.
    char** misc = nullptr;
    unsigned short miscCapacity = 0;
    unsigned short miscCount = 0;
    unsigned short status = INSTR_SUCCESS;
    std::atomic<bool> suspended{false};
    unsigned short classOf[kInstrCategoryCount] = {};

    // Runs at static destruction, so a report still open at process end is closed and its records
    // freed.
    ~instrObject() { instrReset(); }
};

instrObject instrObj;

// Out-of-range categories print as "Unknown" rather than indexing past the table.
const char* label(int category) {
    return (category >= 0 && category < kInstrCategoryCount) ? categoryList[category].label : "Unknown";
}

// Converts the time of day into microseconds, for example 10 s and 5 µs give 10000005.
void refreshNow() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    instrObj.now = static_cast<double>(tv.tv_sec) * 1e6 + static_cast<double>(tv.tv_usec);
}

void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Text is dropped silently when no report is open, so callers need no check of their own.
void report(const char* fmt, ...) {
    if (instrObj.report == nullptr) return;
    va_list args;
    va_start(args, fmt);
    vfprintf(instrObj.report, fmt, args);
    va_end(args);
}

void separator() {
    report("\n------------------------------------------------------------------\n");
}

// Pushes the record at the head of the list and starts the base frame accruing "Other" from now.
// Returns null when memory runs out, and callers then skip the operation.
ThreadRecord* addRecord(pthread_t tid, unsigned short classBit) {
    ThreadRecord* rec = new (std::nothrow) ThreadRecord;
    if (rec == nullptr) return nullptr;
    rec->tid = tid;
    rec->classBit = classBit;
    rec->start = instrObj.now;
    rec->stack[0] = {0, instrObj.now};
    rec->next = instrObj.head;
    instrObj.head = rec;
    return rec;
}

// Adds the time since the top frame began or resumed to its category, then stops that clock. A
// since of 0 means already credited, so crediting twice adds nothing.
void credit(ThreadRecord* rec) {
    StackEntry& top = rec->stack[rec->depth];
    if (top.since != 0) rec->micros[top.category] += instrObj.now - top.since;
    top.since = 0;
}

// Stops the top clock and fixes the elapsed time. start is zeroed so a second finish keeps the
// first elapsed value.
void finish(ThreadRecord* rec) {
    credit(rec);
    if (rec->start != 0) rec->elapsed = instrObj.now - rec->start;
    rec->start = 0;
}

void suspendWith(unsigned short status) {
    instrObj.status = status;
    instrObj.suspended.store(true);
}

// Credits the current top first so time is exclusive: the interrupted category's clock pauses
// while the new one runs. On overflow nothing is pushed and all accounting stops.
void enter(ThreadRecord* rec, int category) {
    credit(rec);
    if (rec->depth + 1 > kMaxDepth) {
        suspendWith(INSTR_STACK_OVERFLOW);
        report("ERROR: Stack overflow detected, Thread: %lu, category being entered: %s\n"
               "Instrumentation engine suspends operation.\n",
               static_cast<unsigned long>(rec->tid), label(category));
        return;
    }
    rec->depth++;
    rec->stack[rec->depth] = {category, instrObj.now};
    rec->entries[category]++;
}

// The category ended must be the one on top. On a mismatch the stack is left as is and accounting
// is suspended. After the pop, the uncovered frame's clock restarts from now.
void leave(ThreadRecord* rec, int category) {
    if (rec->stack[rec->depth].category != category) {
        suspendWith(INSTR_INVALID_END);
        report("ERROR: Invalid category detected, Thread: %lu, category being ended: %s\n"
               "Current category is: %s\nInstrumentation engine suspends operation.\n",
               static_cast<unsigned long>(rec->tid), label(category), label(rec->stack[rec->depth].category));
        return;
    }
    credit(rec);
    rec->depth--;
    rec->stack[rec->depth].since = instrObj.now;
}

// Writes a timestamped trace line of each stack change, only when instrInit got a non-zero
// logFlag.
void logChange(pthread_t tid, const char* what, int first, const char* other, int second) {
    if (instrObj.logFlag == 0) return;
    char date[DATE_TEXT_SIZE];
    char time[DATE_TEXT_SIZE];
    unsigned long millis = 0;
    dateNowText(date, time, &millis);
    report("%s %s.%03lu TID: %lu, %s: %s, %s: %s\n", date, time, millis, static_cast<unsigned long>(tid), what,
           label(first), other, label(second));
}

// The calling thread's record for a class: exact match, else an unassigned one, else new.
ThreadRecord* recordFor(pthread_t tid, unsigned short classBit) {
    // A record that newThread made for this thread is claimed by the first class the thread uses;
    // a second class for the same thread then gets its own new record.
    ThreadRecord* unassigned = nullptr;
    for (ThreadRecord* rec = instrObj.head; rec != nullptr; rec = rec->next) {
        if (!pthread_equal(rec->tid, tid)) continue;
        if (rec->classBit == classBit) return rec;
        if (rec->classBit == 0 && unassigned == nullptr) unassigned = rec;
    }
    if (unassigned != nullptr) {
        unassigned->classBit = classBit;
        return unassigned;
    }
    return addRecord(tid, classBit);
}

enum class CategoryOp { Begin, End, Change };

// The cheap checks run before the mutex is taken, so calls cost little while nothing is active or
// the class is not started.
void categoryOperation(int category, CategoryOp op) {
    if (category < 0 || category >= kInstrCategoryCount) return;
    if (instrObj.suspended.load() || instrObj.active.load() == 0) return;
    // classOf[0] is 0, so category 0 never passes the started test and Begin, End or Change on
    // "Other" is ignored.
    unsigned short classBit = instrObj.classOf[category];
    if ((instrObj.started.load() & classBit) == 0) return;
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    refreshNow();
    pthread_t self = pthread_self();
    ThreadRecord* rec = recordFor(self, classBit);
    if (rec == nullptr) return;
    switch (op) {
        case CategoryOp::Begin:
            logChange(self, "Begin", category, "Suspend", rec->stack[rec->depth].category);
            enter(rec, category);
            break;
        case CategoryOp::End:
            // At depth 0 only the base frame is left, so End pops nothing; the log line still
            // shows the frame now on top.
            if (rec->depth > 0) leave(rec, category);
            logChange(self, "End", category, "Resume", rec->stack[rec->depth].category);
            break;
        case CategoryOp::Change:
            logChange(self, "Replace", rec->stack[rec->depth].category, "With", category);
            // Change replaces the top category: it pops the current one (unless only the base
            // remains) and pushes the new one. This counts one entry for the new category and none
            // for the old.
            if (rec->depth > 0) leave(rec, rec->stack[rec->depth].category);
            enter(rec, category);
            break;
    }
}

// Only a single class bit has a row; a combined value such as 3 yields null.
const ClassRow* classRow(unsigned short bit) {
    for (const ClassRow& row : iClasses) {
        if (row.bit == bit) return &row;
    }
    return nullptr;
}

// A thread counts as idle when its class's categories total no more than DBL_EPSILON, or when only
// Sleep and Thread Wait were entered. Otherwise one line is printed per used category in the class
// range, plus the "Other" line. The average is in milliseconds: 5000 µs over 2 entries gives 2.5.
void reportRecord(const ThreadRecord* rec, const ClassRow& row) {
    separator();
    double total = 0;
    bool busy = false;
    for (int cat = row.first; cat <= row.last; ++cat) {
        total += rec->micros[cat];
        if (cat != kInstrCatSleep && cat != kInstrCatThreadWait && rec->entries[cat] > 0) busy = true;
    }
    if (total <= DBL_EPSILON || !busy) {
        report("No instrumented activity reported for thread %lu\n", static_cast<unsigned long>(rec->tid));
        return;
    }
    report("\nDetailed Instrumentation statistics for\n\nThread: %lu  Elapsed time = %9.3f sec\n",
           static_cast<unsigned long>(rec->tid), rec->elapsed / 1e6);
    report("\nSection                  Actual(sec)\tAverage(msec)\tFrequency used");
    separator();
    auto line = [&](int cat) {
        double average = rec->entries[cat] > 0 ? rec->micros[cat] / 1e3 / rec->entries[cat] : 0.0;
        report("%-23s%9.3f\t%9.1f\t%9u\n", label(cat), rec->micros[cat] / 1e6, average, rec->entries[cat]);
    };
    for (int cat = row.first; cat <= row.last; ++cat) {
        if (rec->entries[cat] > 0) line(cat);
    }
    line(0);
}

// Frees each stored copy and the array, and leaves the misc state empty so a later addMiscData
// starts a new array.
void releaseMisc() {
    for (unsigned short miscIdx = 0; miscIdx < instrObj.miscCount; ++miscIdx) free(instrObj.misc[miscIdx]);
    free(instrObj.misc);
    instrObj.misc = nullptr;
    instrObj.miscCapacity = 0;
    instrObj.miscCount = 0;
}

}  // namespace

// The directory is the path up to and including its last slash: "/opt/x/prog" with pid 1234 gives
// "/opt/x/qrtinstr.report.p1234". With no slash the file goes in the current directory. When the
// open fails, active stays 0 and every later call returns at once.
int instrInit(const char* path, unsigned short classes, unsigned char logFlag) {
    std::string dir;
    const char* slash = path != nullptr ? strrchr(path, '/') : nullptr;
    if (slash != nullptr) dir.assign(path, static_cast<size_t>(slash - path) + 1);
    std::string name = dir + "qrtinstr.report" + ".p" + std::to_string(getpid());
    FILE* file = pkFopen(name.c_str(), "a");
    int rc = 0;
    if (file == nullptr) {
        nlprintf(kMsgCannotOpen, "Instrumentation", name.c_str(), strerror(errno));
        rc = -1;
    } else {
        std::lock_guard<std::mutex> guard(instrObj.mutex);
        // Unbuffered, so each report line reaches the file as soon as it is written.
        setvbuf(file, nullptr, _IONBF, 0);
        instrObj.report = file;
        instrObj.reportName = name;
        instrObj.logFlag = logFlag;
        instrObj.active.store(classes);
    }
    // Sorted by number, and the class map is filled, even when the open failed, so label() and
    // classOf are valid in either case.
    std::sort(std::begin(categoryList), std::end(categoryList),
              [](const CategoryRow& a, const CategoryRow& b) { return a.number < b.number; });
    instrObj.classOf[0] = 0;
    for (const ClassRow& row : iClasses) {
        for (int cat = row.first; cat <= row.last; ++cat) instrObj.classOf[cat] = row.bit;
    }
    return rc;
}

// The first class started stamps the report start time and writes the header. Each call also adds
// a record for the calling thread under the class.
void instrStart(unsigned short classBit) {
    if ((instrObj.active.load() & classBit) == 0) return;
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    refreshNow();
    if (instrObj.started.load() == 0) {
        instrObj.startTime = time(nullptr);
        report("\n\n====================> C O M M E N C E  N E W  R E P O R T <====================\n");
        report("====================> C O M M E N C E  N E W  R E P O R T <====================\n\n");
    }
    instrObj.started.fetch_or(classBit);
    addRecord(pthread_self(), classBit);
}

// Stops a single class. It finishes its records, writes the summary and each thread's section, and
// frees those records. When no class remains started it also flushes the leftovers.
void instrStop(unsigned short classBit) {
    if ((instrObj.active.load() & classBit) == 0 || (instrObj.started.load() & classBit) == 0) return;
    const ClassRow* row = classRow(classBit);
    if (row == nullptr) return;
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    refreshNow();
    // The bit is cleared first, so category calls that arrive after the lock is released skip this
    // class.
    instrObj.started.fetch_and(static_cast<unsigned short>(~classBit));
    for (ThreadRecord* rec = instrObj.head; rec != nullptr; rec = rec->next) {
        if (rec->classBit == classBit) finish(rec);
    }
    static const char* const kStatusText[] = {"Success", "Stack overflow", "Invalid category end call"};
    // The status values 0 to 2 index the text table directly; any other value prints as "Unknown
    // error".
    const char* statusText = instrObj.status <= INSTR_INVALID_END ? kStatusText[instrObj.status] : "Unknown error";
    char started[64] = "";
    // The ctime_r text ends in a newline, which separates the start time from the class line in
    // the report.
    ctime_r(&instrObj.startTime, started);
    separator();
    report("VKR Client final instrumentation statistics: %s\nInstrumentation class: %s\n", started, row->longName);
    report("Completion status: %s\n", statusText);
    separator();
    // Walks through the address of each link so a matching record can be unlinked and deleted in
    // place.
    ThreadRecord** link = &instrObj.head;
    while (*link != nullptr) {
        ThreadRecord* rec = *link;
        if (rec->classBit != classBit) {
            link = &rec->next;
            continue;
        }
        reportRecord(rec, *row);
        *link = rec->next;
        delete rec;
    }
    separator();
    // Once the last class stops, every record still on the list has no started class (for example
    // one from newThread never claimed). Each is noted and freed, then the misc text is written
    // and released.
    if (instrObj.started.load() == 0) {
        while (instrObj.head != nullptr) {
            ThreadRecord* rec = instrObj.head;
            report("No instrumented class associated with thread %lu\n", static_cast<unsigned long>(rec->tid));
            instrObj.head = rec->next;
            delete rec;
        }
        for (unsigned short miscIdx = 0; miscIdx < instrObj.miscCount; ++miscIdx) report("%s", instrObj.misc[miscIdx]);
        releaseMisc();
    }
}

// Registers a created thread with an unassigned record, to be claimed later by recordFor. This is
// a no-op when instrumentation is inactive.
void newThread(pthread_t tid) {
    if (instrObj.active.load() == 0) return;
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    refreshNow();
    addRecord(tid, 0);
}

// Only the first record matching the thread is finished. Its stack is reset to a stopped base
// frame (since 0), so no more time accrues to it.
void endThread(pthread_t tid) {
    if (instrObj.active.load() == 0) return;
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    refreshNow();
    for (ThreadRecord* rec = instrObj.head; rec != nullptr; rec = rec->next) {
        if (!pthread_equal(rec->tid, tid)) continue;
        finish(rec);
        rec->depth = 0;
        rec->stack[0] = {0, 0};
        break;
    }
}

void beginCategory(int category) { categoryOperation(category, CategoryOp::Begin); }
void endCategory(int category) { categoryOperation(category, CategoryOp::End); }
void chgCategory(int category) { categoryOperation(category, CategoryOp::Change); }

// Grows the array 100 slots at a time. On an allocation failure the text is dropped and the stored
// text is kept.
void addMiscData(const char* text) {
    if (!TEST_INSTRUMENT.flag || TEST_INSTRUMENT.number == 0 || text == nullptr) return;
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    if (instrObj.miscCount == instrObj.miscCapacity) {
        unsigned short capacity = static_cast<unsigned short>(instrObj.miscCapacity + 100);
        char** grown = static_cast<char**>(realloc(instrObj.misc, capacity * sizeof(char*)));
        if (grown == nullptr) return;
        instrObj.misc = grown;
        instrObj.miscCapacity = capacity;
    }
    char* copy = strdup(text);
    if (copy == nullptr) return;
    instrObj.misc[instrObj.miscCount++] = copy;
}

// Writes text verbatim into the report under the mutex, so it never interleaves with another
// thread's lines.
void writeToReport(const char* text) {
    if (instrObj.active.load() == 0 || text == nullptr) return;
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    report("%s", text);
}

const char* instrReportName(void) { return instrObj.reportName.c_str(); }
unsigned short instrCompletionStatus(void) { return instrObj.status; }
bool instrIsSuspended(void) { return instrObj.suspended.load(); }

// Looks up the record whose class owns the category; for category 0 that is class 0, an unassigned
// record.
double instrCategoryMicros(pthread_t tid, int category) {
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    for (ThreadRecord* rec = instrObj.head; rec != nullptr; rec = rec->next) {
        if (pthread_equal(rec->tid, tid) && rec->classBit == instrObj.classOf[category]) return rec->micros[category];
    }
    return 0;
}

unsigned instrCategoryEntries(pthread_t tid, int category) {
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    for (ThreadRecord* rec = instrObj.head; rec != nullptr; rec = rec->next) {
        if (pthread_equal(rec->tid, tid) && rec->classBit == instrObj.classOf[category]) return rec->entries[category];
    }
    return 0;
}


// Deletes every record, frees the misc text and closes the report. The next instrInit can then
// start afresh; the sorted category list and the class map stay as they were.
void instrReset(void) {
    std::lock_guard<std::mutex> guard(instrObj.mutex);
    instrObj.active.store(0);
    instrObj.started.store(0);
    instrObj.suspended.store(false);
    instrObj.status = INSTR_SUCCESS;
    while (instrObj.head != nullptr) {
        ThreadRecord* rec = instrObj.head;
        instrObj.head = rec->next;
        delete rec;
    }
    releaseMisc();
    if (instrObj.report != nullptr) fclose(instrObj.report);
    instrObj.report = nullptr;
    instrObj.reportName.clear();
}
