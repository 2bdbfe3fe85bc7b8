// Test driver: parses a command line as the command-line client would (preferences file
// first, when -CONFIGfile names one; TRACEPARSER traces into "kyvqrt.trc") and prints the resulting option record, one member
// per line. Passwords are shown only as "(set)" or "(empty)". Exit code: the parse's code.
#include <cstdio>
#include <cstring>

#include "agent/options.h"
#include "agent/parsecmd.h"
#include "agent/preferences.h"
#include "common/ut/wyqtrace.h"

namespace {

void printText(const char* name, const char* value) { printf("%s: %s\n", name, value); }
void printSecret(const char* name, const char* value) { printf("%s: %s\n", name, value[0] ? "(set)" : "(empty)"); }
void printNumber(const char* name, long long value) { printf("%s: %lld\n", name, value); }
// A null date prints '(none)', the form the record uses for a date that was never given.
void printDate(const char* name, const nfDate* date) {
    if (date == nullptr) {
        printf("%s: (none)\n", name);
        return;
    }
    // year is two bytes, high byte first: year[0] = 1 and year[1] = 2 print as (1 << 8) | 2 = 258.
    printf("%s: %04u-%02u-%02u %02u:%02u:%02u\n", name, (date->year[0] << 8) | date->year[1], date->mon,
           date->day, date->hour, date->min, date->sec);
}

// The # operator makes each label the member's own spelling; NUMBER widens every numeric member to
// long long so that one printf format serves all of them.
#define TEXT(member) printText(#member, o.member)
#define SECRET(member) printSecret(#member, o.member)
#define NUMBER(member) printNumber(#member, static_cast<long long>(o.member))

void printRecord(const optionsInfo_s& o) {
    NUMBER(command);
    TEXT(server); TEXT(vornLogDir); TEXT(vornOptFile); TEXT(traceFile); TEXT(traceFlags); TEXT(vornNode);
    SECRET(vornPassword); SECRET(vornNewPassword); SECRET(vornVerifyPassword);
    TEXT(logFile); TEXT(into); TEXT(intoPath); TEXT(setValue); TEXT(language); TEXT(configFile); TEXT(kyviDir);
    TEXT(kyvInstallPath); TEXT(rv5AltDbName); TEXT(rv5Database); TEXT(rv5Node); TEXT(rv5User);
    TEXT(rv5RestIntoPath); TEXT(rv5ContainerPath); TEXT(rv5LogPath); TEXT(rv5LogTarget);
    SECRET(rv5OldPassword); SECRET(rv5NewPassword); SECRET(rv5VerifyPassword);
    printDate("pit", o.pit);
    printDate("fromDate", o.fromDate);
    printDate("toDate", o.toDate);
    // Each list element prints as its own line, repeating the label, so an empty list prints
    // nothing.
    for (dbInfo_s* db = o.dbList.getFirst(); db != nullptr; db = o.dbList.getNext(db)) printText("dbList", db->name);
    for (logInfo_s* log = o.logList.getFirst(); log != nullptr; log = o.logList.getNext(log)) printText("logList", log->name);
    for (containerInfo_s* c = o.containerList.getFirst(); c != nullptr; c = o.containerList.getNext(c)) {
        // Both fields are printed with a length bounded by strnlen and the field size, so a field
        // filled to its full width without a terminator still prints safely.
        printf("containerList: %.*s %.*s\n", static_cast<int>(strnlen(c->node, sizeof c->node)), c->node,
               static_cast<int>(strnlen(c->path, sizeof c->path)), c->path);
    }
    // threshold is a nested pair, so its two halves are printed by hand with their own labels.
    printNumber("threshold.high", o.threshold.high);
    printNumber("threshold.low", o.threshold.low);
    NUMBER(logPruneDays); NUMBER(dateFormat); NUMBER(timeFormat); NUMBER(numberFormat); NUMBER(queryType);
    NUMBER(padPct); NUMBER(statusInterval); NUMBER(buffers); NUMBER(bufferSize); NUMBER(traceMax);
    NUMBER(traceSegSize); NUMBER(sessions); NUMBER(waitTime); NUMBER(rv5BufferSize); NUMBER(rv5Buffers);
    NUMBER(rv5Parallelism); NUMBER(rv5Sessions); NUMBER(txnByteLimit); NUMBER(txnGroupMax); NUMBER(mountWait);
    NUMBER(loggedOnly); NUMBER(backupActiveLog); NUMBER(logPrefetch); NUMBER(applyLogs); NUMBER(activate);
    NUMBER(inactive); NUMBER(isolate); NUMBER(lockGroup); NUMBER(logPruneGiven); NUMBER(subDir); NUMBER(quiet);
    NUMBER(pick); NUMBER(prepare); NUMBER(redirect); NUMBER(replace); NUMBER(statistics); NUMBER(online);
    NUMBER(full); NUMBER(inplace); NUMBER(sourceDatabase); NUMBER(detail); NUMBER(rv5Replace);
}

}  // namespace

int main(int argc, char** argv) {
    // As in the engine, the agent trace object exists before the parse (TRACEPARSER and
    // TRACEFLags need it); nothing is traced unless the command line asks for it.
    WYQCTrace agentTrace;
    trcClass = &agentTrace;
    optionsInfo_s options;
    initializeOptions(options);
    // The pre-parse only picks out the config file name and leaves the arguments as typed, so the
    // preferences can be loaded before the full parse.
    int rc = preParseCmdLine(argc, argv, options);
    if (rc == 0 && options.configFile[0] != '\0') {
        agtPreferences prefs(options.configFile);
        // The preferences fill the record before parseClcCmdLine runs over that same record.
        prefs.getPreferences(&options, 1);
        // unknown collects the preference names that validatePreferences does not recognise; they
        // are printed, and the parse still goes ahead.
        char unknown[kPrefListSize] = "";
        if (prefs.validatePreferences(unknown) != 0) printf("unknown preferences:\n%s", unknown);
    }
    // The full parse runs only after a clean pre-parse; a pre-parse failure skips it and becomes
    // the result.
    if (rc == 0) rc = parseClcCmdLine(argc, argv, options);
    printf("rc: %d\n", rc);
    // currentArg is printed only when a failing parse set it.
    if (rc != 0 && options.currentArg != nullptr) printf("currentArg: %s\n", options.currentArg);
    printRecord(options);
    // Cleared because agentTrace is a local that ends with main.
    trcClass = nullptr;
    // The rc line carries the parse's code; the process status collapses it to 0 for success and 1
    // for any failure.
    return rc == 0 ? 0 : 1;
}
