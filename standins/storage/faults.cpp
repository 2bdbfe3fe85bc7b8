// Stand-in storage server: faults on demand (see faults.h for the syntax).
#include "faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace kvs {

namespace {

// The order of these names must match EntryPoint, because parseEntry turns the index of the
// matching name straight into an EntryPoint.
const char* const kNames[EP_COUNT] = {
    "qrtBeginGetData", "qrtBeginQuery", "qrtBeginTxn", "qrtBindMC", "qrtChangePW", "qrtCleanUp",
    "qrtCreateDesKeyEx", "qrtDecryptEx", "qrtDeleteAccess", "qrtDeleteFS", "qrtDeleteObj",
    "qrtEncryptEx", "qrtEndGetData", "qrtEndGetObj", "qrtEndQuery", "qrtEndSendObj",
    "qrtEndSendObjEx", "qrtEndTxn", "qrtEndTxnEx", "qrtGetData", "qrtGetNextQObj", "qrtGetObj",
    "qrtGroupHandler", "qrtInit", "qrtInitEx", "qrtLogEventEx", "qrtQueryAccess",
    "qrtQueryApiVersion", "qrtQueryApiVersionEx", "qrtQueryCliOptions", "qrtQuerySessInfo",
    "qrtQuerySessOptions", "qrtRegisterFS", "qrtRenameObj", "qrtRCMsg", "qrtRCMsgEx",
    "qrtSetAccess", "qrtSendData", "qrtSendObj", "qrtSetUp", "qrtTerminate", "qrtUpdateFS",
    "qrtUpdateObj"};

// One parsed entry, which sets exactly one of pause, delay or code.
struct Fault {
    EntryPoint ep;
    uint64_t callNo;      // 0: every call
    bool delay;
    long delayMs;
    std::string pause;    // the marker file of a pause ("" for none)
    int16_t code;
    uint16_t reason;
};

// Written only by loadFaults (qrtSetUp, before any session exists); read by every call.
std::vector<Fault> gFaults;
// Per-entry-point call counters; the atomic increment gives each concurrent call its own number.
std::atomic<uint64_t> gCalls[EP_COUNT];

// Splits an entry into the name before '#', the count between '#' and the first of "=@^", and the
// value after it. For example, "qrtGetObj#3=2302:157" gives EP_GetObj, call 3, code 2302 and
// reason 157.
bool parseEntry(const std::string& entry, Fault* fault) {
    size_t hash = entry.find('#');
    if (hash == std::string::npos) return false;
    std::string name = entry.substr(0, hash);
    int found = -1;
    for (int idx = 0; idx < EP_COUNT; ++idx)
        if (name == kNames[idx]) found = idx;
    if (found < 0) return false;
    fault->ep = static_cast<EntryPoint>(found);
    size_t op = entry.find_first_of("=@^", hash);
    if (op == std::string::npos) return false;
    std::string count = entry.substr(hash + 1, op - hash - 1);
    char* end = nullptr;
    if (count == "*") {
        fault->callNo = 0;
    } else {
        fault->callNo = strtoull(count.c_str(), &end, 10);
        // Rejects an empty count, trailing characters and "0"; only "*" stores callNo 0, meaning
        // every call.
        if (count.empty() || *end != '\0' || fault->callNo == 0) return false;
    }
    std::string value = entry.substr(op + 1);
    if (value.empty()) return false;
    fault->delay = entry[op] == '@';
    fault->reason = 0;
    fault->code = 0;
    fault->delayMs = 0;
    fault->pause.clear();
    // The pause path is kept as written, with no check of its form.
    if (entry[op] == '^') {
        fault->pause = value;
        return true;
    }
    if (fault->delay) {
        fault->delayMs = strtol(value.c_str(), &end, 10);
        return *end == '\0' && fault->delayMs >= 0;
    }
    long code = strtol(value.c_str(), &end, 10);
    // The code must fit int16_t and be nonzero, and at least one digit must have been read.
    if (end == value.c_str() || code < -32768 || code > 32767 || code == 0) return false;
    fault->code = static_cast<int16_t>(code);
    if (*end == ':') {
        const char* reasonText = end + 1;
        unsigned long reason = strtoul(reasonText, &end, 10);
        if (end == reasonText || reason > 65535) return false;
        fault->reason = static_cast<uint16_t>(reason);
    }
    return *end == '\0';
}

}  // namespace

bool loadFaults(const char* spec, std::string* bad) {
    gFaults.clear();
    // Resets the counters so that N counts from 1 again after this load.
    for (auto& counter : gCalls) counter = 0;
    if (!spec) return true;
    std::string text(spec);
    size_t pos = 0;
    // Using <= handles the text after the last comma, or a spec with no comma, as a final entry;
    // empty pieces such as ",," are skipped.
    while (pos <= text.size()) {
        size_t comma = text.find(',', pos);
        if (comma == std::string::npos) comma = text.size();
        std::string entry = text.substr(pos, comma - pos);
        while (!entry.empty() && entry.front() == ' ') entry.erase(entry.begin());
        while (!entry.empty() && entry.back() == ' ') entry.pop_back();
        if (!entry.empty()) {
            Fault fault;
            if (!parseEntry(entry, &fault)) {
                *bad = entry;
                // A single bad entry drops the entries already accepted, leaving no faults.
                gFaults.clear();
                return false;
            }
            gFaults.push_back(fault);
        }
        pos = comma + 1;
    }
    return true;
}

bool faultDue(EntryPoint ep, int16_t* code, uint16_t* reason) {
    // Counting happens before the scan, so the first call is number 1 and every call is counted
    // even when nothing matches.
    uint64_t callNo = ++gCalls[ep];
    // Entries are tried in list order: pauses and delays continue the scan, so several can apply
    // to one call, and the first matching code ends it.
    for (const Fault& fault : gFaults) {
        if (fault.ep != ep || (fault.callNo != 0 && fault.callNo != callNo)) continue;
        if (!fault.pause.empty()) {
            // The call stands still, with the marker in place, until the marker is removed.
            const int made = open(fault.pause.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
            // When the marker cannot be created, the call goes on without waiting.
            if (made >= 0) {
                close(made);
                struct stat held;
                struct timespec tick = {0, 1000000L};
                while (stat(fault.pause.c_str(), &held) == 0) nanosleep(&tick, nullptr);
            }
            continue;
        }
        if (fault.delay) {
            // For example, 1500 ms becomes {1 s, 500000000 ns}.
            struct timespec wait = {fault.delayMs / 1000, (fault.delayMs % 1000) * 1000000L};
            // Each nanosleep interrupted by a signal is resumed with the time that was left.
            while (nanosleep(&wait, &wait) != 0) {
            }
            continue;
        }
        *code = fault.code;
        *reason = fault.reason;
        return true;
    }
    return false;
}

}  // namespace kvs
