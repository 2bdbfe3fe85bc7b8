// Stand-in relational store: the 24 entry points of librv5.so (rv5.h). Each one counts its call,
// applies the faults on demand, does its work through rv5core / rv5disk, fills the
// communication area and writes a line to the instance's call log. One process attaches to one
// instance; its state (attachment, the backup and restore conversations, directory scans and
// the blocks handed out) is kept here under one mutex.
#include <ctype.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "rv5core.h"

// Gives each entry point C linkage, so its symbol name is unmangled, and default visibility, so
// the symbol is exported from the shared library.
#define RV5_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using rv5c::Failure;

// Maps a return code to the five-character state put into the communication area. Zero gives
// "00000" and no-more-data gives "02000". Any other code gives 'W' for a positive code or 'R' for
// a negative one, then the absolute value modulo 10000 in four digits. For example, -1035 gives
// "R1035" and 20123 gives "W0123".
std::string stateOf(int code) {
    if (code == 0) return "00000";
    if (code == RV5_RC_NO_MORE_DATA) return "02000";
    char state[16];
    snprintf(state, sizeof state, "%c%04d", code > 0 ? 'W' : 'R', (code > 0 ? code : -code) % 10000);
    return state;
}

// Breaks a text into lines of at most `width` characters ("\n"), at a blank where one is.
std::string wrap(const std::string& text, uint32_t width) {
    // A width of 0 means no wrapping at all.
    if (width == 0) return text;
    std::string out;
    size_t start = 0;
    // Loops while the rest is longer than width. The rfind starts at start+width, so a blank just
    // past a full-width line still counts as a break point. Tracing "ab cd ef" with width 5: the
    // blank at 5 is found, "ab cd\n" is emitted, start becomes 6, and "ef" is appended. The blank
    // at a break is dropped.
    while (text.size() - start > width) {
        size_t cut = text.rfind(' ', start + width);
        // If there is no blank in reach, or the only one lies at or before start, the text is cut
        // hard at width characters.
        if (cut == std::string::npos || cut <= start) {
            out += text.substr(start, width) + "\n";
            start += width;
        } else {
            out += text.substr(start, cut - start) + "\n";
            start = cut + 1;
        }
    }
    return out + text.substr(start);
}

// Copies at most size-1 bytes and always terminates with NUL. It returns the number of characters
// copied. For example, size 4 and "hello" give "hel" and 3. A null buffer or a size of 0 writes
// nothing and returns 0.
int putText(char* buffer, uint32_t size, const std::string& text) {
    if (!buffer || size == 0) return 0;
    size_t length = std::min<size_t>(text.size(), size - 1);
    memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return static_cast<int>(length);
}

// ============================================================================ process state

struct Fault {
    // The entry point name this fault applies to. It is compared exactly with the name each Call
    // was built with.
    std::string entry;
    // kAnswer replaces the call's result with a code, or ends the process. kDelay sleeps on every
    // call of the entry. kKnob is a named value read through knob(). kPause holds the call until
    // its marker file is gone.
    enum Kind { kAnswer, kDelay, kKnob, kPause } kind = kAnswer;
    long from = 0;        // call number; 0 = every call
    // Set by a trailing '+' on the call number: "3+" applies to call 3 and every later call, while
    // "3" applies to call 3 alone.
    bool onwards = false;
    // Set when the answer reads "exit". The process then ends inside the call instead of returning
    // a code.
    bool exitProcess = false;
    int code = 0;
    // Accepted from 0 to 65536. The value travels in detail[5] of the communication area, and
    // rv5MsgText pads its message to this length.
    long textLength = 0;  // /text=N
    long value = 0;       // delay in ms, or the knob's value
    std::string knob;
    std::string marker;   // a pause's file
};

// Shared state of all entry points in the process. The mutex guards it, and each Call holds that
// mutex from construction to destruction.
struct Process {
    std::mutex mutex;
    // attached is cleared by rv5InstDetach, but haveCredentials, node, user and password stay.
    // needInstance can therefore attach again without a new rv5InstAttach.
    bool attached = false;
    bool haveCredentials = false;
    std::string node, user, password;
    // The instance's "generation" value at attach time. needInstance compares it with the current
    // value to see whether the instance was restarted.
    long generation = 0;
    rv5d::Instance inst;
    std::map<std::string, long> calls;
    std::string faultsSeen;  // calls are counted from the moment the fault list was set
    rv5c::BackupRun backup;
    rv5c::RestoreRun restore;
    // Per scan handle, the directory entries not yet returned. rv5DbDirGetNextEntry removes them
    // from the front.
    std::map<uint16_t, std::vector<rv5d::DirEntry>> scans;
    // The next handle to give out. It skips 0 when the 16-bit counter wraps.
    uint16_t nextScan = 1;
    // Arrays handed out by rv5TbspQuery and rv5ContQuery. rv5MemFree frees only pointers found
    // here.
    std::set<void*> blocks;
    // The storage library's own text of the last failed storage call, and its number, which
    // that call's communication area carries in detail[1]: rv5MsgText hands the text on only
    // for that area.
    std::string storageText;
    int32_t storageTextNumber = 0;
};

Process& process() {
    // The static is initialised once, with thread-safe initialisation. Because the object is never
    // deleted, no destructor runs at exit, so its mutex and state stay usable until the end.
    static Process* instance = new Process();  // lives until the process ends
    return *instance;
}

// Parses a comma-separated fault list. Empty items are skipped. One malformed item rejects the
// whole list, and callers then treat it as having no faults (knob, Call) or as a bad argument
// (rv5InstAttach). Traced forms: "rv5Backup#2=-1035" answers the 2nd call with -1035.
// "rv5Backup#3+=exit" exits from call 3 on. "rv5Backup~500" delays every call by 500 ms.
// "rv5ContQuery:type=1" sets a knob. "rv5Restore#1^m" pauses call 1 on file m.
// "rv5Backup#*=-1/text=80" answers every call with -1 and a padded length of 80.
bool parseFaults(const std::string& list, std::vector<Fault>* out) {
    out->clear();
    for (const auto& item : rv5d::split(list, ',')) {
        if (item.empty()) continue;
        Fault f;
        // The first of '#', '~' or ':' ends the entry name, so a name can contain none of them,
        // and an item that begins with one is rejected.
        size_t mark = item.find_first_of("#~:");
        if (mark == std::string::npos || mark == 0) return false;
        f.entry = item.substr(0, mark);
        std::string rest = item.substr(mark + 1);
        char* tail = nullptr;
        if (item[mark] == '~') {
            f.kind = Fault::kDelay;
            f.value = strtol(rest.c_str(), &tail, 10);
            // A delay must be a non-negative whole number of milliseconds with nothing after it.
            if (rest.empty() || *tail || f.value < 0) return false;
        } else if (item[mark] == ':') {
            size_t eq = rest.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            f.kind = Fault::kKnob;
            f.knob = rest.substr(0, eq);
            f.value = strtol(rest.c_str() + eq + 1, &tail, 10);
            // A knob needs a non-empty name and a value after '='. The value may be negative.
            if (*tail || eq + 1 == rest.size()) return false;
        } else {
            // After '#', the call selector comes before '=' for an answer or '^' for a pause. For
            // "2=-1035", when is "2" and what is "-1035".
            size_t eq = rest.find_first_of("=^");
            if (eq == std::string::npos || eq == 0) return false;
            std::string when = rest.substr(0, eq), what = rest.substr(eq + 1);
            if (rest[eq] == '^') {
                if (what.empty()) return false;
                f.kind = Fault::kPause;
                f.marker = what;
            }
            if (when == "*") {
                f.from = 0;
            } else {
                if (when.back() == '+') {
                    f.onwards = true;
                    when.pop_back();
                }
                f.from = strtol(when.c_str(), &tail, 10);
                // The empty check is needed because strtol on "" leaves tail at the end. Call
                // numbers start at 1.
                if (when.empty() || *tail || f.from < 1) return false;
            }
            if (f.kind == Fault::kAnswer) {
                // An optional "/text=N" suffix is stripped from the answer before the code is
                // parsed.
                size_t slash = what.find("/text=");
                if (slash != std::string::npos) {
                    f.textLength = strtol(what.c_str() + slash + 6, &tail, 10);
                    if (*tail || f.textLength < 0 || f.textLength > 65536) return false;
                    what.resize(slash);
                }
                if (what == "exit") {
                    f.exitProcess = true;
                } else {
                    f.code = static_cast<int>(strtol(what.c_str(), &tail, 10));
                    // As with the call number, the code must be a full integer with nothing after
                    // it.
                    if (what.empty() || *tail) return false;
                }
            }
        }
        out->push_back(f);
    }
    return true;
}

// The fault list: RV5_STANDIN_FAULTS, else the instance's `faults`.
std::string faultList(const Process& p) {
    // The environment variable wins whenever it is set, even when it is empty. An empty value
    // turns off the instance's own fault list.
    const char* env = getenv("RV5_STANDIN_FAULTS");
    if (env) return env;
    // Until an attach has supplied credentials there is no instance, so there are no faults.
    return p.haveCredentials ? p.inst.get("faults") : "";
}

// Returns the value of the first knob fault matching both entry and name. If there is none, or the
// list does not parse, it returns dflt. Knobs have no call number, so one applies to every call.
// For example, "rv5Backup:sizemb=7" makes rv5Backup report 7 MB.
long knob(const Process& p, const char* entry, const char* name, long dflt) {
    std::vector<Fault> faults;
    if (!parseFaults(faultList(p), &faults)) return dflt;
    for (const auto& f : faults)
        if (f.kind == Fault::kKnob && f.entry == entry && f.knob == name) return f.value;
    return dflt;
}

// Percent-encodes blank, '%', ',' and newline, so a logged value stays one blank-free token on one
// line. For example, "a b,c" becomes "a%20b%2Cc". Other characters pass unchanged.
std::string escape(const std::string& value) {
    std::string out;
    for (char ch : value) {
        if (ch == ' ') out += "%20";
        else if (ch == '%') out += "%25";
        else if (ch == ',') out += "%2C";
        else if (ch == '\n') out += "%0A";
        else out += ch;
    }
    return out;
}

// Treats a null C string as empty.
std::string text(const char* value) { return value ? value : ""; }

// One call of an entry point: counts it, applies its fault, and at the end fills the
// communication area and writes the call log's line.
class Call {
public:
    // The lock is taken in the initialiser list and held until the Call is destroyed, when the
    // entry point returns. Calls from several threads therefore run one at a time, except while a
    // delay or pause has released it. Entry points log their arguments before checking injected(),
    // so an injected call still shows them. They check injected() before validating anything, so a
    // fault can replace even a bad-argument answer.
    Call(const char* entry, RV5CA* ca) : entry_(entry), ca_(ca), lock_(process().mutex) {
        Process& p = process();
        if (p.haveCredentials) {
            rv5d::Settings current;  // faults and the call log follow the instance's settings
            // Rereads instance.cfg on each call, so changes to faults or calllog made while the
            // process runs take effect on the next call. If the read fails, the previous settings
            // are kept.
            if (rv5d::readSettings(p.inst.dir + "/instance.cfg", &current) == 0) p.inst.cfg = current;
        }
        std::string list = faultList(p);
        // A changed fault list restarts the counts, so "#2" means the second call since that list
        // appeared.
        if (list != p.faultsSeen) {
            p.calls.clear();
            p.faultsSeen = list;
        }
        // The 1-based number of this call of this entry.
        number_ = ++p.calls[entry];
        std::vector<Fault> faults;
        // An unparsable list applies no faults, but the call has already been counted.
        if (!parseFaults(list, &faults)) return;
        for (const auto& f : faults) {
            if (f.entry != entry_) continue;
            // A from of 0 ("*") is due on every call. Otherwise a fault is due on the exact call
            // number, or, with onwards, on that number and every later one.
            bool due = f.from == 0 || number_ == f.from || (f.onwards && number_ >= f.from);
            // A delay ignores the call number and sleeps on every call. The mutex is released for
            // the sleep so other calls can proceed.
            if (f.kind == Fault::kDelay) {
                lock_.unlock();
                usleep(static_cast<useconds_t>(f.value) * 1000u);
                lock_.lock();
            } else if (f.kind == Fault::kPause && due) {
                // The call stands still, its marker file in place, until a test removes it.
                lock_.unlock();
                // "we" creates or empties the marker file, with close-on-exec. If the file cannot
                // be created, the call does not wait. Otherwise it polls every millisecond until
                // the file is gone.
                FILE* marker = fopen(f.marker.c_str(), "we");
                if (marker != nullptr) {
                    fclose(marker);
                    while (access(f.marker.c_str(), F_OK) == 0) usleep(1000);
                }
                lock_.lock();
            } else if (f.kind == Fault::kAnswer && due && !injected_) {
                // _exit ends the process at once with status 70, without exit handlers or stdio
                // flushing. The entry point never returns.
                if (f.exitProcess) _exit(70);
                injected_ = true;
                injectedCode_ = f.code;
                textLength_ = f.textLength;
            }
        }
    }

    bool injected() const { return injected_; }
    int injectedCode() const { return injectedCode_; }
    // Adds " key=value" to the log line. Strings are escaped, numbers are written in decimal, and
    // hexArg writes the 0x form, such as "options=0x10".
    void arg(const std::string& key, const std::string& value) { args_ += " " + key + "=" + escape(value); }
    void arg(const std::string& key, long long value) { args_ += " " + key + "=" + std::to_string(value); }
    void hexArg(const std::string& key, unsigned long value) {
        char buffer[32];
        snprintf(buffer, sizeof buffer, "0x%lx", value);
        args_ += " " + key + "=" + buffer;
    }

    // Ends the call with a code; returns it.
    int end(int code, const Failure& failure = Failure()) {
        if (ca_) {
            // Zeroes the whole area first, so no field from an earlier call remains. Fields left
            // unset read 0.
            memset(ca_, 0, sizeof *ca_);
            ca_->code = code;
            // The state is copied as exactly five bytes, with no terminating NUL.
            memcpy(ca_->state, stateOf(code).data(), 5);
            std::string tokens;
            for (size_t index = 0; index < failure.tokens.size(); ++index) {
                if (index) tokens += RV5_TOKEN_SEPARATOR;
                tokens += failure.tokens[index];
            }
            // Tokens joined with the separator are cut to RV5_TOKENS_SIZE and are not
            // NUL-terminated. tokenLength gives their length.
            size_t length = std::min<size_t>(tokens.size(), RV5_TOKENS_SIZE);
            memcpy(ca_->tokens, tokens.data(), length);
            ca_->tokenLength = static_cast<uint16_t>(length);
            memcpy(ca_->entryPoint, entry_, strnlen(entry_, sizeof ca_->entryPoint));
            ca_->detail[0] = failure.detail;
            // detail[1] is non-zero only when the failure carries storage text. In that case it
            // holds the number rv5MsgText must match.
            if (!failure.storageText.empty()) ca_->detail[1] = keepStorageText(failure.storageText);
            ca_->detail[5] = static_cast<int32_t>(textLength_);  // the message's padded length
        }
        logLine(code);
        return code;
    }
    int endInjected() { return end(injectedCode_); }

private:
    // Keeps a storage failure's own text for rv5MsgText; its number (never 0).
    static int32_t keepStorageText(const std::string& text) {
        Process& p = process();
        p.storageText = text;
        // Wraps from INT32_MAX back to 1, skipping 0 and negative values, so 0 in detail[1] always
        // means no text. Only the latest text is kept, so an older area's number no longer
        // matches.
        p.storageTextNumber = p.storageTextNumber == INT32_MAX ? 1 : p.storageTextNumber + 1;
        return p.storageTextNumber;
    }

    void logLine(int code) {
        Process& p = process();
        // Logging needs an instance, and its calllog setting must be "1", which is also the
        // default.
        if (!p.haveCredentials || p.inst.get("calllog", "1") != "1") return;
        struct timeval tv;
        gettimeofday(&tv, nullptr);
        char head[96];
        // The line reads "seconds.microseconds pid entry", then the logged arguments, " fault=1"
        // when an answer was injected, and " rc=code".
        snprintf(head, sizeof head, "%lld.%06ld %d %s", static_cast<long long>(tv.tv_sec),
                 static_cast<long>(tv.tv_usec), static_cast<int>(getpid()), entry_);
        std::string line = std::string(head) + args_ + (injected_ ? " fault=1" : "") + " rc=" +
                           std::to_string(code) + "\n";
        // Each line is appended with open, write and close ("ae" means append with close-on-exec).
        // If the file cannot be opened, the line is dropped without error.
        FILE* file = fopen((p.inst.dir + "/calls.log").c_str(), "ae");
        if (!file) return;
        fputs(line.c_str(), file);
        fclose(file);
    }

    // Not owned. The entry points pass string literals, which outlive the Call.
    const char* entry_;
    // May be null. rv5MsgText and rv5StateText pass null, and then end only writes the log line.
    RV5CA* ca_;
    std::unique_lock<std::mutex> lock_;
    long number_ = 0;
    bool injected_ = false;
    int injectedCode_ = 0;
    long textLength_ = 0;
    std::string args_;
};

// The attachment for a call that needs the instance: attaches again with the kept credentials
// after a detach; RV5_RC_DETACH_NEEDED once the instance was restarted since the attachment.
int needInstance(Failure* failure) {
    Process& p = process();
    if (!p.haveCredentials) return RV5_RC_NO_INSTANCE;
    rv5d::Instance inst;
    // Reopens the instance on every call to read its current generation and settings.
    int rc = rv5d::openInstance("", p.node, &inst);
    if (rc) {
        failure->set({p.node});
        return rc;
    }
    long generation = inst.number("generation", 1);
    if (p.attached) {
        // A restart changes the generation. The caller must call rv5InstDetach, and its next call
        // then attaches again through the branch below.
        if (generation != p.generation) return RV5_RC_DETACH_NEEDED;
        p.inst = inst;
        return 0;
    }
    // Attaching again checks the kept user and password against the instance as it is now.
    if (rv5d::checkUser(inst, p.user, p.password) != 0) return RV5_RC_AUTH;
    p.inst = inst;
    p.generation = generation;
    p.attached = true;
    return 0;
}

// A null list gives no names and counts as valid. Entries that are null or longer than
// RV5_TBSP_NAME_MAX (measured within RV5_TBSP_NAME_SIZE bytes) set ok to false. Scanning
// continues, so the valid names are still collected for the log.
std::vector<std::string> namesOf(const RV5NameList* list, bool* ok) {
    std::vector<std::string> names;
    *ok = true;
    if (!list) return names;
    // A positive count with no names array is rejected, and nothing is read.
    if (list->count > 0 && !list->names) {
        *ok = false;
        return names;
    }
    for (uint32_t index = 0; index < list->count; ++index) {
        const char* name = list->names[index];
        if (!name || strnlen(name, RV5_TBSP_NAME_SIZE) > RV5_TBSP_NAME_MAX) *ok = false;
        else names.push_back(name);
    }
    return names;
}

std::string joined(const std::vector<std::string>& names) {
    std::string out;
    // Comma-joined for the log. escape turns commas inside a name into %2C, so the list splits
    // without ambiguity.
    for (const auto& name : names) out += (out.empty() ? "" : ",") + escape(name);
    return out;
}

// Null counts as bounded, so callers check for null separately where it is not allowed. Otherwise
// a NUL must appear within the first size bytes.
bool boundedText(const char* value, size_t size) { return !value || memchr(value, '\0', size) != nullptr; }

Failure badArgument(const char* what, const std::string& value = "") {
    Failure f;
    // The failure tokens are the name of what was wrong and at most the first 30 characters of its
    // value.
    f.set({what, value.substr(0, 30)});
    return f;
}

}  // namespace

// ============================================================================ entry points

RV5_EXPORT int rv5HistoryCloseScan(uint32_t version, uint16_t handle, RV5CA* ca) {
    Call call("rv5HistoryCloseScan", ca);
    call.arg("ver", version);
    call.arg("handle", handle);
    if (call.injected()) return call.endInjected();
    // Any handle is accepted; only the version is checked.
    return call.end(version == RV5_VERSION ? 0 : RV5_RC_BAD_ARGUMENT, badArgument("version"));
}

RV5_EXPORT int rv5HistoryGetEntry(uint32_t version, RV5HistoryEntryParam* param, RV5CA* ca) {
    Call call("rv5HistoryGetEntry", ca);
    call.arg("ver", version);
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("version"));
    param->entry = nullptr;
    // With no history, a scan is empty from the start. This matches the count of 0 from
    // rv5HistoryOpenScan.
    return call.end(RV5_RC_NO_MORE_DATA);  // no history is kept
}

RV5_EXPORT int rv5HistoryOpenScan(uint32_t version, RV5HistoryOpenParam* param, RV5CA* ca) {
    Call call("rv5HistoryOpenScan", ca);
    call.arg("ver", version);
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("version"));
    // Every scan gets handle 1, and rv5HistoryCloseScan accepts any handle.
    param->handle = 1;
    param->count = 0;
    return call.end(0);
}

RV5_EXPORT int rv5HistoryUpdate(uint32_t version, RV5HistoryUpdateParam* param, RV5CA* ca) {
    Call call("rv5HistoryUpdate", ca);
    call.arg("ver", version);
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("version"));
    // The update is accepted and nothing is stored.
    return call.end(0);
}

#ifndef RV5_STANDIN_NO_PRUNE
// When RV5_STANDIN_NO_PRUNE is defined, the library has no rv5Prune symbol.
RV5_EXPORT int rv5Prune(uint32_t version, RV5PruneParam* param, RV5CA* ca) {
    Call call("rv5Prune", ca);
    call.arg("ver", version);
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("version"));
    return call.end(0);
}
#endif

// rv5CfgGet and rv5CfgSet: tokens 822 and 824 of a database, 27 of the instance.
static int configuration(bool set, uint32_t version, RV5CfgRequest* request, RV5CA* ca) {
    Call call(set ? "rv5CfgSet" : "rv5CfgGet", ca);
    call.arg("ver", version);
    if (request) {
        call.arg("level", request->level);
        // The database name is logged only when it is NUL-terminated within 256 bytes.
        if (request->dbName && boundedText(request->dbName, 256)) call.arg("db", request->dbName);
    }
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !request || request->nItems == 0 || !request->items)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("request"));
    if (request->level != RV5_CFG_DATABASE && request->level != RV5_CFG_INSTANCE)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("level", std::to_string(request->level)));
    Failure failure;
    // The instance is needed only after the request itself has passed validation.
    int rc = needInstance(&failure);
    if (rc) return call.end(rc, failure);
    Process& p = process();
    rv5d::Database db;
    rv5d::FileLock lock;
    if (request->level == RV5_CFG_DATABASE) {
        if (!request->dbName || !boundedText(request->dbName, 256)) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("dbName"));
        rc = rv5d::openDatabase(p.inst, request->dbName, &db);
        if (rc) {
            failure.set({request->dbName});
            return call.end(rc, failure);
        }
        // For a set, the database lock is taken before the database is loaded. The lock object
        // stays in scope through the save at the end.
        if (set && ((rc = lock.lock(rv5d::dbLockPath(db))) != 0 || (rc = rv5d::loadDatabase(&db)) != 0))
            return call.end(rc);
    }
    std::string items;
    for (uint32_t index = 0; index < request->nItems; ++index) {
        RV5CfgItem& item = request->items[index];
        const char* key = nullptr;
        size_t size = 0;
        // Three token and level pairs are known, and each names a key and its value buffer size.
        // Any other token ends the call as a bad argument. For the instance level, items before it
        // have already been written.
        if (request->level == RV5_CFG_DATABASE && item.token == RV5_TOKEN_LOGMODE1) key = "logmode", size = RV5_LOGMODE_SIZE;
        if (request->level == RV5_CFG_DATABASE && item.token == RV5_TOKEN_LOGOPTS1) key = "logopts", size = RV5_LOGOPTS_SIZE;
        if (request->level == RV5_CFG_INSTANCE && item.token == RV5_TOKEN_DFTDBPATH) key = "dbpath", size = RV5_DFTDBPATH_SIZE;
        if (!key || !item.value) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("token", std::to_string(item.token)));
        std::string value;
        if (set) {
            // A value to set must be NUL-terminated within its buffer size and contain no newline.
            if (!boundedText(item.value, size) || strchr(item.value, '\n'))
                return call.end(RV5_RC_BAD_ARGUMENT, badArgument("value"));
            value = item.value;
            // A single blank as the log options value stores an empty value.
            if (item.token == RV5_TOKEN_LOGOPTS1 && value == " ") value.clear();
            if (request->level == RV5_CFG_DATABASE) {
                db.cfg[key] = value;
            } else if ((rc = rv5d::setInstanceValue(p.inst, key, value)) != 0) {
                return call.end(rc);
            }
        } else {
            // Database values default to "OFF" for the log mode and to "" otherwise. The instance
            // value comes from inst.dbPath().
            value = request->level == RV5_CFG_DATABASE
                        ? db.get(key, item.token == RV5_TOKEN_LOGMODE1 ? "OFF" : "")
                        : p.inst.dbPath();
            // The value is cut to fit the caller's buffer of that token's size.
            putText(item.value, static_cast<uint32_t>(size), value);
        }
        // Logged as "token:value" pairs separated by commas.
        items += (items.empty() ? "" : ",") + std::to_string(item.token) + ":" + escape(value);
    }
    call.arg("items", items);
    // Database values are saved once, after every item has passed. A failure at any earlier item
    // leaves the stored database unchanged.
    if (set && request->level == RV5_CFG_DATABASE && (rc = rv5d::saveDatabase(db)) != 0) return call.end(rc);
    return call.end(0);
}

RV5_EXPORT int rv5CfgGet(uint32_t version, RV5CfgRequest* request, RV5CA* ca) {
    return configuration(false, version, request, ca);
}

RV5_EXPORT int rv5CfgSet(uint32_t version, RV5CfgRequest* request, RV5CA* ca) {
    return configuration(true, version, request, ca);
}

RV5_EXPORT int rv5ArchiveLog(uint32_t version, RV5ArchiveLogParam* param, RV5CA* ca) {
    Call call("rv5ArchiveLog", ca);
    call.arg("ver", version);
    if (param && param->alias && boundedText(param->alias, 256)) call.arg("db", param->alias);
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param || !param->alias || !boundedText(param->alias, 256))
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("alias"));
    Failure failure;
    int rc = needInstance(&failure);
    if (rc) return call.end(rc, failure);
    Process& p = process();
    // The user check runs only when a non-empty user is given. A null password is checked as "".
    if (param->user && param->user[0] && rv5d::checkUser(p.inst, param->user, text(param->password)) != 0)
        return call.end(RV5_RC_AUTH);
    rv5d::Database db;
    rc = rv5d::openDatabase(p.inst, param->alias, &db);
    if (rc) {
        failure.set({param->alias});
        return call.end(rc, failure);
    }
    return call.end(rv5c::archiveLogs(p.inst, db, &failure), failure);
}

// A conversation: START validates the request and starts the run, and CONTINUE needs an active
// run. Both then send the next part through sendNext.
RV5_EXPORT int rv5Backup(uint32_t version, RV5BackupParam* param, RV5CA* ca) {
    Call call("rv5Backup", ca);
    call.arg("ver", version);
    bool namesOk = true;
    std::vector<std::string> spaces;
    if (param) {
        if (param->alias && boundedText(param->alias, 256)) call.arg("db", param->alias);
        call.arg("action", param->callerAction);
        call.hexArg("options", param->options);
        spaces = namesOf(param->spaces, &namesOk);
        call.arg("spaces", joined(spaces));
        call.arg("sessions", param->media.locationCount);
        call.arg("buffers", param->buffers);
        call.arg("bufsize", param->bufferSize);
        call.arg("parallel", param->parallelism);
    }
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param || !namesOk) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("param"));
    Process& p = process();
    Failure failure;
    int rc = needInstance(&failure);
    if (rc) return call.end(rc, failure);
    if (param->callerAction == RV5_ACTION_START) {
        // START needs an alias, storage media and no location list. media.locationCount gives the
        // number of sessions.
        if (!param->alias || !boundedText(param->alias, 256) || param->media.locationType != RV5_MEDIA_STORAGE ||
            param->media.locations)
            return call.end(RV5_RC_BAD_ARGUMENT, badArgument("media"));
        if (param->user && param->user[0] && rv5d::checkUser(p.inst, param->user, text(param->password)) != 0)
            return call.end(RV5_RC_AUTH);
        rv5c::BackupRequest request;
        request.alias = param->alias;
        request.spaces = spaces;
        request.options = param->options;
        request.sessions = param->media.locationCount;
        request.bufferKiB = param->bufferSize;
        request.buffers = param->buffers;
        rc = p.backup.start(p.inst, request, &failure);
        if (rc) return call.end(rc, failure);
    } else if (param->callerAction != RV5_ACTION_CONTINUE) {
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("action", std::to_string(param->callerAction)));
    } else if (!p.backup.active()) {
        // CONTINUE without an active run is out of sequence.
        return call.end(RV5_RC_OUT_OF_SEQUENCE);
    }
    rc = p.backup.sendNext(&failure);
    if (rc == 0) {
        // Timestamp and size are reported only when sendNext returns 0.
        snprintf(param->timestamp, sizeof param->timestamp, "%s", p.backup.timestamp().c_str());
        // Rounds the image size up to whole MiB. For example, 1 byte gives 1, 1048576 gives 1 and
        // 1048577 gives 2. The "sizemb" knob overrides the result.
        uint64_t mb = (p.backup.imageBytes() + (1u << 20) - 1) >> 20;
        param->sizeMB = static_cast<uint32_t>(knob(p, "rv5Backup", "sizemb", static_cast<long>(mb)));
        call.arg("ts", param->timestamp);
        call.arg("mb", param->sizeMB);
    }
    return call.end(rc, failure);
}

RV5_EXPORT int rv5Restore(uint32_t version, RV5RestoreParam* param, RV5CA* ca) {
    Call call("rv5Restore", ca);
    call.arg("ver", version);
    bool namesOk = true;
    std::vector<std::string> spaces;
    // Each text may be null, but one that is given must be NUL-terminated within its bound. Texts
    // are logged only when all six pass.
    bool textsOk = param && boundedText(param->sourceAlias, 256) && boundedText(param->targetAlias, 256) &&
                   boundedText(param->timestamp, 64) && boundedText(param->targetPath, RV5_PATH_SIZE) &&
                   boundedText(param->newLogPath, RV5_PATH_SIZE) && boundedText(param->logTarget, RV5_PATH_SIZE);
    if (param) {
        call.arg("action", param->callerAction);
        call.hexArg("options", param->options);
        if (textsOk) {
            call.arg("src", text(param->sourceAlias));
            call.arg("target", text(param->targetAlias));
            call.arg("ts", text(param->timestamp));
            call.arg("path", text(param->targetPath));
            call.arg("newlogpath", text(param->newLogPath));
            call.arg("logtarget", text(param->logTarget));
        }
        spaces = namesOf(param->spaces, &namesOk);
        call.arg("spaces", joined(spaces));
        call.arg("sessions", param->media.locationCount);
    }
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param || !namesOk || !textsOk)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("param"));
    Process& p = process();
    Failure failure;
    int rc = needInstance(&failure);
    if (rc) return call.end(rc, failure);
    // CONTINUE resumes the pending restore without looking at the other fields.
    if (param->callerAction == RV5_ACTION_CONTINUE) return call.end(p.restore.resume(&failure), failure);
    if (param->callerAction != RV5_ACTION_START && param->callerAction != RV5_ACTION_START_REDIRECT)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("action", std::to_string(param->callerAction)));
    // A start needs a non-empty source alias and storage media.
    if (!param->sourceAlias || !param->sourceAlias[0] || param->media.locationType != RV5_MEDIA_STORAGE)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("source"));
    if (param->user && param->user[0] && rv5d::checkUser(p.inst, param->user, text(param->password)) != 0)
        return call.end(RV5_RC_AUTH);
    rv5c::RestoreRequest request;
    request.sourceAlias = param->sourceAlias;
    request.targetAlias = text(param->targetAlias);
    request.timestamp = text(param->timestamp);
    request.targetPath = text(param->targetPath);
    request.newLogPath = text(param->newLogPath);
    request.logTarget = text(param->logTarget);
    request.spaces = spaces;
    request.options = param->options;
    request.action = param->callerAction;
    request.bufferKiB = param->bufferSize;
    // A buffer count of 0 means 2.
    request.buffers = param->buffers ? param->buffers : 2;
    return call.end(p.restore.first(p.inst, request, &failure), failure);
}

RV5_EXPORT int rv5Rollforward(uint32_t version, RV5RollforwardParam* param, RV5CA* ca) {
    Call call("rv5Rollforward", ca);
    call.arg("ver", version);
    bool textsOk = param && boundedText(param->alias, 256) && boundedText(param->stopTime, 64) &&
                   boundedText(param->overflowLogPath, RV5_PATH_SIZE);
    if (param && textsOk) {
        call.arg("db", text(param->alias));
        call.arg("action", static_cast<long long>(param->callerAction));
        call.arg("stop", text(param->stopTime));
        call.hexArg("flags", param->flags);
        call.arg("overflow", text(param->overflowLogPath));
    }
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param || !textsOk || !param->alias)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("param"));
    // The listed words must all be 0, recordId must match, and word11 and word14 must be 1.
    bool zeros = param->word8[0] == 0 && param->word8[1] == 0 && param->word8[2] == 0 && param->word12[0] == 0 &&
                 param->word12[1] == 0 && param->word15[0] == 0 && param->word15[1] == 0;
    // flags must contain RV5_RF_FLAG_REQUIRED and no bit above the lowest two.
    if (param->recordId != RV5_RF_RECORD_ID || param->word11 != 1 || param->word14 != 1 || !zeros ||
        (param->flags & RV5_RF_FLAG_REQUIRED) == 0 || (param->flags & ~uintptr_t(3)) != 0)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("words"));
    Process& p = process();
    Failure failure;
    int rc = needInstance(&failure);
    if (rc) return call.end(rc, failure);
    if (param->user && param->user[0] && rv5d::checkUser(p.inst, param->user, text(param->password)) != 0)
        return call.end(RV5_RC_AUTH);
    rv5c::RollforwardRequest request;
    request.alias = param->alias;
    request.action = static_cast<uint32_t>(param->callerAction);
    request.stopTime = text(param->stopTime);
    request.overflowPath = text(param->overflowLogPath);
    request.flags = static_cast<uint32_t>(param->flags);
    rv5c::RollforwardResult result;
    rc = rv5c::rollforward(p.inst, request, &result, &failure);
    // out is filled whether or not the rollforward succeeded. The alias is cut to fit the text
    // field.
    if (param->out) {
        memset(param->out, 0, sizeof *param->out);
        snprintf(param->out->text, sizeof param->out->text, "%s", request.alias.c_str());
        param->out->count = result.applied;
        param->out->result[1] = result.nextLog;
    }
    return call.end(rc, failure);
}

RV5_EXPORT int rv5InstAttach(const char* node, const char* user, const char* password, RV5CA* ca) {
    Process& p = process();
    bool ok = node && user && password && boundedText(node, 64) && boundedText(user, 64) && boundedText(password, 256);
    // On the first valid attach, the instance and credentials are recorded before the Call is
    // built, so its settings read and call log already use this instance. The lock_guard's scope
    // ends before Call takes the same mutex. Credentials recorded here stay even if the check
    // below fails.
    if (ok && !p.haveCredentials) {  // the instance is known from here on: its faults and call log
        rv5d::Instance inst;
        std::lock_guard<std::mutex> lock(p.mutex);
        if (rv5d::openInstance("", node, &inst) == 0) {
            p.inst = inst;
            p.node = inst.node;
            p.user = user;
            p.password = password;
            p.haveCredentials = true;
        }
    }
    Call call("rv5InstAttach", ca);
    if (ok) {
        call.arg("node", node);
        call.arg("user", user);
    }
    if (call.injected()) return call.endInjected();
    // The argument check comes after injection, so a fault can answer even a malformed attach.
    if (!ok) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("node"));
    std::vector<Fault> faults;
    rv5d::Instance inst;
    int rc = rv5d::openInstance("", node, &inst);
    if (rc) {
        Failure failure;
        failure.set({node});
        return call.end(rc, failure);
    }
    p.inst = inst;
    // A fault list that does not parse makes the attach fail instead of being ignored.
    if (!parseFaults(faultList(p), &faults)) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("faults"));
    if (rv5d::checkUser(inst, user, password) != 0) return call.end(RV5_RC_AUTH);
    p.node = inst.node;
    p.user = user;
    p.password = password;
    p.haveCredentials = true;
    p.attached = true;
    // Records the generation that needInstance later compares with.
    p.generation = inst.number("generation", 1);
    return call.end(0);
}

RV5_EXPORT int rv5InstDetach(RV5CA* ca) {
    Call call("rv5InstDetach", ca);
    if (call.injected()) return call.endInjected();
    // Only attachment is cleared. The kept credentials let the next call that needs the instance
    // attach again.
    process().attached = false;
    return call.end(0);
}

RV5_EXPORT int rv5MsgText(char* buffer, uint32_t size, uint32_t width, const char* messageFile, RV5CA* ca) {
    // A null area is passed because end() zeroes its area. The caller's area must stay intact to
    // be read below.
    Call call("rv5MsgText", nullptr);
    call.arg("size", size);
    call.arg("width", width);
    // An injected answer returns 0 and leaves the buffer untouched.
    if (call.injected()) {
        call.endInjected();
        return 0;
    }
    // A null area, a different message file or code 0 gives empty text.
    if (!ca || !messageFile || strcmp(messageFile, RV5_MSG_FILE) != 0 || ca->code == 0) {
        call.end(0);
        return putText(buffer, size, "");
    }
    // The tokens are read only up to tokenLength, because the area holds them without a NUL.
    std::string all(ca->tokens, std::min<size_t>(ca->tokenLength, RV5_TOKENS_SIZE));
    std::vector<std::string> tokens = rv5d::split(all, RV5_TOKEN_SEPARATOR);
    std::string message = rv5c::messageText(ca->code, tokens);
    char head[32];
    // Prefix from the code. For example, -1035 gives "RVS1035E " and 12 gives "RVS0012W ".
    snprintf(head, sizeof head, "RVS%04d%c ", ca->code < 0 ? -ca->code : ca->code, ca->code < 0 ? 'E' : 'W');
    message = head + message;
    long padTo = ca->detail[5];
    // Pads with '.' up to the length injected by "/text=N" before wrapping. For example, 80 turns
    // a 30-character message into 80 characters.
    if (padTo > 0 && message.size() < static_cast<size_t>(padTo)) message.resize(static_cast<size_t>(padTo), '.');
    message = wrap(message, width);
    // A failed storage call's own text follows on a line of its own, as the storage library
    // wrote it: it names a file, which a wrap would cut.
    const Process& p = process();
    // The storage text is added only when the area's number matches the latest kept one. An area
    // from an earlier storage failure gets none.
    if (ca->detail[1] != 0 && ca->detail[1] == p.storageTextNumber) message += "\n" + p.storageText;
    call.end(0);
    return putText(buffer, size, message);
}

RV5_EXPORT int rv5StateText(char* buffer, uint32_t size, uint32_t width, const char* state) {
    Call call("rv5StateText", nullptr);
    if (call.injected()) {
        call.endInjected();
        return 0;
    }
    if (!state) {
        call.end(RV5_RC_BAD_ARGUMENT);
        return putText(buffer, size, "");
    }
    // At most five characters of the state are read.
    std::string code(state, strnlen(state, 5));
    std::string meaning = "Unknown state.";
    if (code == "00000") meaning = rv5c::messageText(0, {});
    else if (code == "02000") meaning = rv5c::messageText(RV5_RC_NO_MORE_DATA, {});
    else if (code.size() == 5 && (code[0] == 'W' || code[0] == 'R') && isdigit(static_cast<unsigned char>(code[1]))) {
        int number = atoi(code.c_str() + 1);
        if (rv5c::codeText(code[0] == 'W' ? number : -number)) meaning = rv5c::messageText(code[0] == 'W' ? number : -number, {});
    }
    std::string clean = "State " + code + ": " + meaning;
    call.end(0);
    return putText(buffer, size, wrap(clean, width));
}

RV5_EXPORT int rv5TbspQuery(RV5CA* ca, uint32_t* count, RV5TbspInfo** spaces, uint32_t reserved1, uint32_t reserved2) {
    Call call("rv5TbspQuery", ca);
    if (call.injected()) return call.endInjected();
    // Both reserved words must equal the expected constants.
    if (!count || !spaces || reserved1 != RV5_TBSP_QUERY_WAITING1 || reserved2 != RV5_TBSP_QUERY_WAITING2)
        return call.end(RV5_RC_BAD_ARGUMENT, badArgument("reserved"));
    Process& p = process();
    // Answers only while a restore is waiting on its plan.
    if (!p.restore.waiting()) return call.end(RV5_RC_OUT_OF_SEQUENCE);
    const auto& plan = *p.restore.plan();
    // At least one element is allocated, so an empty plan still returns a pointer that rv5MemFree
    // accepts.
    RV5TbspInfo* array = static_cast<RV5TbspInfo*>(calloc(plan.size() ? plan.size() : 1, sizeof(RV5TbspInfo)));
    if (!array) return call.end(RV5_RC_IO);
    for (size_t index = 0; index < plan.size(); ++index) {
        array[index].id = plan[index].id;
        snprintf(array[index].name, sizeof array[index].name, "%s", plan[index].name.c_str());
        array[index].flags = plan[index].flags;
    }
    // Recorded so that rv5MemFree can check and free it.
    p.blocks.insert(array);
    *count = static_cast<uint32_t>(plan.size());
    *spaces = array;
    call.arg("count", *count);
    return call.end(0);
}

RV5_EXPORT int rv5ContQuery(RV5CA* ca, uint32_t tbspId, uint32_t* count, RV5ContInfo** containers) {
    Call call("rv5ContQuery", ca);
    call.arg("tsid", tbspId);
    if (call.injected()) return call.endInjected();
    if (!count || !containers) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("count"));
    Process& p = process();
    if (!p.restore.waiting()) return call.end(RV5_RC_OUT_OF_SEQUENCE);
    const rv5c::PlannedSpace* space = nullptr;
    // Takes the last plan entry with that id.
    for (const auto& planned : *p.restore.plan())
        if (planned.id == tbspId) space = &planned;
    if (!space) {
        Failure failure;
        failure.set({std::to_string(tbspId)});
        return call.end(RV5_RC_DB_NOT_FOUND, failure);
    }
    size_t n = space->containers.size();
    // Allocated as in rv5TbspQuery, with at least one element, and recorded in blocks below.
    RV5ContInfo* array = static_cast<RV5ContInfo*>(calloc(n ? n : 1, sizeof(RV5ContInfo)));
    if (!array) return call.end(RV5_RC_IO);
    // A "type" knob of 0 or more replaces the type of every listed container.
    long forcedType = knob(p, "rv5ContQuery", "type", -1);
    std::string listed;
    for (size_t index = 0; index < n; ++index) {
        snprintf(array[index].path, sizeof array[index].path, "%s", space->containers[index].path.c_str());
        array[index].type = forcedType >= 0 ? static_cast<uint32_t>(forcedType) : space->containers[index].type;
        // usable is indexed in step with containers.
        array[index].usable = space->usable[index] ? 1 : 0;
        listed += (listed.empty() ? "" : ",") + std::to_string(array[index].type) + ":" +
                  escape(array[index].path) + ":" + std::to_string(array[index].usable);
    }
    p.blocks.insert(array);
    *count = static_cast<uint32_t>(n);
    *containers = array;
    call.arg("cont", listed);
    return call.end(0);
}

RV5_EXPORT int rv5ContSet(RV5CA* ca, uint32_t option, uint32_t tbspId, uint32_t count, RV5ContInfo* containers) {
    Call call("rv5ContSet", ca);
    call.arg("option", option);
    call.arg("tsid", tbspId);
    std::vector<rv5d::Container> list;
    // A count of 0 allows null containers. Each path must be NUL-terminated within its field
    // before it is used.
    bool ok = count == 0 || containers;
    std::string listed;
    for (uint32_t index = 0; ok && index < count; ++index) {
        if (!memchr(containers[index].path, '\0', sizeof containers[index].path)) {
            ok = false;
            break;
        }
        list.push_back(rv5d::Container{containers[index].type, containers[index].path});
        listed += (listed.empty() ? "" : ",") + std::to_string(containers[index].type) + ":" + escape(containers[index].path);
    }
    // Paths are read before the injection check so they appear in the log.
    call.arg("cont", listed);
    if (call.injected()) return call.endInjected();
    // Only the replace option is accepted.
    if (option != RV5_CONTSET_REPLACE || !ok) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("option", std::to_string(option)));
    Failure failure;
    return call.end(process().restore.setContainers(tbspId, list, &failure), failure);
}

RV5_EXPORT int rv5MemFree(RV5CA* ca, void* memory) {
    Call call("rv5MemFree", ca);
    if (call.injected()) return call.endInjected();
    Process& p = process();
    auto found = p.blocks.find(memory);
    // A pointer not handed out here is rejected. This includes null and one already freed, since
    // freeing removes it from blocks.
    if (found == p.blocks.end()) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("pointer"));
    p.blocks.erase(found);
    free(memory);
    return call.end(0);
}

RV5_EXPORT int rv5DropDb(const char* database, const char* reserved, RV5CA* ca) {
    Call call("rv5DropDb", ca);
    // reserved may be null, but when given it must be NUL-terminated within 256 bytes.
    bool ok = database && boundedText(database, 256) && boundedText(reserved, 256);
    if (ok) call.arg("db", database);
    if (call.injected()) return call.endInjected();
    if (!ok || !database[0]) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("database"));
    Failure failure;
    int rc = needInstance(&failure);
    if (rc) return call.end(rc, failure);
    rc = rv5d::dropDatabase(process().inst, database);
    // Only a not-found result names the database in the failure tokens.
    if (rc == RV5_RC_DB_NOT_FOUND) failure.set({database});
    return call.end(rc, failure);
}

RV5_EXPORT int rv5SigInstall(RV5CA* ca) {
    Call call("rv5SigInstall", ca);
    if (call.injected()) return call.endInjected();
    rv5c::installInterruptHandler();
    return call.end(0);
}

RV5_EXPORT int rv5DbDirOpenScan(uint32_t version, RV5DirOpenScanParam* param, RV5CA* ca) {
    Call call("rv5DbDirOpenScan", ca);
    call.arg("ver", version);
    if (call.injected()) return call.endInjected();
    // Only the default directory can be scanned, so path must be null.
    if (version != RV5_VERSION || !param || param->path) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("param"));
    Process& p = process();
    // Needs credentials but not a current attachment or generation check.
    if (!p.haveCredentials) return call.end(RV5_RC_NO_INSTANCE);
    std::vector<rv5d::DirEntry> entries;
    int rc = rv5d::readDirectory(p.inst, &entries);
    if (rc) return call.end(rc);
    // Handles start at 1 and skip 0 on wrap. A reused handle replaces its older scan.
    uint16_t handle = p.nextScan++;
    if (p.nextScan == 0) p.nextScan = 1;
    // The entries are a snapshot taken at open. Later directory changes do not show in this scan.
    p.scans[handle] = entries;
    param->handle = handle;
    param->count = static_cast<uint16_t>(entries.size());
    call.arg("handle", handle);
    call.arg("count", param->count);
    return call.end(0);
}

RV5_EXPORT int rv5DbDirGetNextEntry(uint32_t version, RV5DirNextEntryParam* param, RV5CA* ca) {
    Call call("rv5DbDirGetNextEntry", ca);
    call.arg("ver", version);
    if (param) call.arg("handle", param->handle);
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("param"));
    Process& p = process();
    auto found = p.scans.find(param->handle);
    if (found == p.scans.end()) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("handle"));
    // An emptied scan keeps its handle until it is closed.
    if (found->second.empty()) return call.end(RV5_RC_NO_MORE_DATA);
    rv5d::DirEntry entry = found->second.front();
    found->second.erase(found->second.begin());
    // The first 16 bytes are set to blanks. Alias and name are copied in with at most 8 characters
    // each, so shorter ones stay blank-padded with no NUL.
    memset(&param->entry, ' ', 16);
    memcpy(param->entry.alias, entry.alias.data(), std::min<size_t>(entry.alias.size(), 8));
    memcpy(param->entry.name, entry.name.data(), std::min<size_t>(entry.name.size(), 8));
    memset(param->entry.path, 0, sizeof param->entry.path);
    snprintf(param->entry.path, sizeof param->entry.path, "%s", entry.path.c_str());
    call.arg("alias", entry.alias);
    return call.end(0);
}

RV5_EXPORT int rv5DbDirCloseScan(uint32_t version, RV5DirCloseScanParam* param, RV5CA* ca) {
    Call call("rv5DbDirCloseScan", ca);
    call.arg("ver", version);
    if (call.injected()) return call.endInjected();
    if (version != RV5_VERSION || !param) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("param"));
    // Closing an unknown handle, or one already closed, is a bad argument.
    if (process().scans.erase(param->handle) == 0) return call.end(RV5_RC_BAD_ARGUMENT, badArgument("handle"));
    return call.end(0);
}
