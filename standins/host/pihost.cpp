// pihost: stand-in for the storage product's client program that hosts the plug-in. It loads
// <hostDir>/plugins/libPiKYV.so as that host does, runs a script of calls in the host's order
// with the host's records, prints every result, status callback and listed record as one
// key=value line, and checks what a host can check (its context value in every status, the
// expectations of the script). It links nothing of the product but the plug-in's record header.
//
// pihost [--host-dir D] [--out FILE] [--timeout S] [--keep-going] (-f SCRIPT | -e LINE ...)
// Exit status: 0 every call went as the script expects, 1 one did not, 2 usage error, 3 a call
// did not return within the time-out.

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pihost.h"

namespace {

// Size of every message array handed to the plug-in through msgBuffer. Each starts as an empty
// string, so a buffer the plug-in never writes prints as msg="".
constexpr size_t kMsgBufferSize = 8192;

// --- Output ----------------------------------------------------------------------------------

FILE* gOut = nullptr;
// The descriptor under gOut, kept apart so the alarm handler can write to it with write() alone,
// without the stdio stream that the signal may have interrupted.
int gOutFd = -1;

void emit(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Writes one output line and flushes it at once, so every line before a crash or the time-out's
// _exit is already out. The format attribute lets the compiler check each caller's arguments
// against its format.
void emit(const char* format, ...) {
    va_list args;
    va_start(args, format);
    vfprintf(gOut, format, args);
    va_end(args);
    fputc('\n', gOut);
    fflush(gOut);
}

// The length of the whole UTF-8 character of two or more bytes at text[0..left), or 0 when
// the bytes there are none (a stray continuation byte, an overlong form, a surrogate, a code
// point beyond U+10FFFF, a character cut short).
size_t utf8Length(const unsigned char* text, size_t left) {
    // The lead byte sets the length: C2..DF opens two bytes, E0..EF three, F0..F4 four, and any
    // other lead gives 0. It also narrows the second byte's range: E0 needs A0..BF (else
    // overlong), ED needs 80..9F (else a surrogate), F0 needs 90..BF (else overlong), F4 needs
    // 80..8F (else past U+10FFFF). Example: E2 82 AC gives 3; E0 80 80 gives 0 because 80 is below
    // A0; ED A0 80 gives 0 because A0 is above 9F.
    const unsigned char lead = text[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    // The length test comes before text[1] is read, so a character cut short by the end of the
    // field gives 0 without reading past the left bytes.
    if (left < length || text[1] < low || text[1] > high) return 0;
    // Every byte after the second must be a plain continuation byte, 80..BF.
    for (size_t idx = 2; idx < length; ++idx)
        if (text[idx] < 0x80 || text[idx] > 0xBF) return 0;
    return length;
}

// A text field for an output line: quotes and backslashes escaped, line ends as \n and \r,
// and every other control byte as \xHH, so that no text of the plug-in's (names, titles and
// messages that come from a user's data) reaches the terminal raw: C0 and DEL, the C1
// controls as UTF-8 (U+0080 to U+009F: both bytes) and as single bytes (0x80 to 0x9F that
// are no part of a UTF-8 character). Other text, UTF-8 included, stays as it is.
std::string quoted(const char* text, size_t limit = static_cast<size_t>(-1)) {
    static const char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    // The scan stops at the first NUL or at limit, whichever comes first, so a fixed record field
    // that fills its whole size without a terminator is read only up to that size. A null text
    // gives the empty field "".
    size_t end = 0;
    while (text != nullptr && end < limit && text[end] != '\0') ++end;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const auto escape = [&](unsigned char byte) {
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0F];
    };
    // Walks by whole characters: pos moves by the length of a valid UTF-8 sequence and by one byte
    // otherwise, and the continue statements skip the shared ++pos at the end.
    for (size_t pos = 0; pos < end;) {
        const unsigned char byte = bytes[pos];
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '"') {
            out += "\\\"";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte >= 0x80) {
            const size_t length = utf8Length(bytes + pos, end - pos);
            // A valid two-byte sequence from C2 80 to C2 9F is a C1 control, so both bytes go out
            // escaped: C2 85 becomes \xc2\x85.
            if (length == 2 && byte == 0xC2 && bytes[pos + 1] <= 0x9F) {
                escape(byte);
                escape(bytes[pos + 1]);
                pos += 2;
                continue;
            }
            if (length != 0) {
                out.append(text + pos, length);
                pos += length;
                continue;
            }
            // A byte above 7F that starts no valid character: 80..9F is escaped as a single-byte
            // C1 control, while A0..FF is copied raw, so a lone E9 stays E9 in the output.
            if (byte <= 0x9F) escape(byte);
            else out += static_cast<char>(byte);
        } else {
            out += static_cast<char>(byte);
        }
        ++pos;
    }
    return out + "\"";
}

// Bounded copy into a fixed text field of a record.
void copyField(char* field, size_t size, const std::string& value) {
    // One byte is kept for the terminator, so size must be at least 1. For size 8 and value
    // "abcdefghij", seven bytes and a NUL are written and the rest of the value is dropped; bytes
    // after the terminator are left as they were.
    const size_t length = value.size() < size - 1 ? value.size() : size - 1;
    memcpy(field, value.data(), length);
    field[length] = '\0';
}

// --- Script ----------------------------------------------------------------------------------

struct Line {
    // The text's place in the script, counted from 1 over every line, blank and comment lines
    // included, so FAILED and EXPECT-FAILED name the line a reader sees in the file. Lines given
    // with -e are counted in the order given.
    int number = 0;
    std::string call;
    std::vector<std::string> words;                           // positional words after the call
    // A token is an option when it holds '='. The key is the part before the first '=', so a value
    // may itself hold '=' (config=a=b gives key config, value a=b). Repeated keys are all kept.
    std::vector<std::pair<std::string, std::string>> options;  // key=value in order
    std::string msgPattern;                                   // expect: the text after msg~
    bool hasMsgPattern = false;

    // The first value given for key, or null when the line has none. Later repeats are seen only
    // through all().
    const std::string* option(const char* key) const {
        for (const auto& entry : options)
            if (entry.first == key) return &entry.second;
        return nullptr;
    }
    // Every value of key in script order; send uses it to make one call per db= option.
    std::vector<std::string> all(const char* key) const {
        std::vector<std::string> values;
        for (const auto& entry : options)
            if (entry.first == key) values.push_back(entry.second);
        return values;
    }
};

// The grammar of one call: it takes minWords to maxWords positional words and the option keys
// listed.
struct CallRule {
    const char* call;
    int minWords, maxWords;
    const char* keys;  // blank-separated option keys it takes
};

// The calls a script may use; parseLine rejects any other first token. The msg~ text of expect is
// no option: it is cut off before these keys are checked.
const CallRule kRules[] = {
    {"queryapp", 0, 0, ""},
    {"init", 0, 0, "config service-dir trace flags context version"},
    {"open", 0, 0, ""},
    {"query", 1, 1, "name server extra logfilter dbtype inactive subdir guifilter pit"},
    {"begin", 1, 1, "name server extra logfilter dbtype inactive subdir guifilter pit"},
    {"next", 1, 1, "nullbufs"},
    {"end", 1, 1, ""},
    {"send", 1, 1, "db"},
    {"recv", 1, 1,
     "rec db into activate applylogs replace subdir inplace lockgroup isolate alt logpath contpath pit version"},
    {"close", 0, 0, ""},
    {"term", 0, 0, ""},
    {"terminate", 0, 0, ""},
    {"terminate-unx", 0, 0, ""},
    {"session", 1, 1, ""},
    {"use", 1, 1, ""},
    {"cancel", 1, 1, ""},
    {"expect", 0, 0, "rc"},
};

// Linear search by exact call name; null for an unknown call.
const CallRule* ruleOf(const std::string& call) {
    for (const CallRule& rule : kRules)
        if (call == rule.call) return &rule;
    return nullptr;
}

// Pads both the list and the key with blanks so that only whole keys match. "db" is found in the
// recv list as " db " and does not match inside "dbtype".
bool takesKey(const CallRule& rule, const std::string& key) {
    const std::string keys = std::string(" ") + rule.keys + " ";
    return keys.find(" " + key + " ") != std::string::npos;
}

// Splits a script line into a Line; false with *error set for a line that breaks the grammar.
bool parseLine(const std::string& text, int number, Line* line, std::string* error) {
    // Everything from the first '#' on is dropped before any other step, quoted text included, so
    // no value or msg~ pattern can hold a '#'.
    std::string body = text;
    const size_t hash = body.find('#');
    if (hash != std::string::npos) body.erase(hash);
    line->number = number;
    // expect: everything after "msg~" is the pattern, blanks included.
    const size_t tilde = body.find(" msg~");
    // Only " msg~" after a blank counts, so msg~ as the very first token is taken as a call name.
    // The pattern is cut off before tokenizing, so its blanks and quote marks stay as written.
    if (tilde != std::string::npos) {
        line->msgPattern = body.substr(tilde + 5);
        line->hasMsgPattern = true;
        body.erase(tilde);
    }
    std::vector<std::string> tokens;
    size_t pos = 0;
    // Tokens split on blanks, tabs and CRs outside double quotes. The quote marks are dropped and
    // only toggle quoting, so name="a b" gives the one token name=a b, and a quoted "a=b" is still
    // split as an option.
    while (pos < body.size()) {
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t' || body[pos] == '\r')) ++pos;
        if (pos >= body.size()) break;
        std::string token;
        bool inQuotes = false;
        while (pos < body.size() && (inQuotes || (body[pos] != ' ' && body[pos] != '\t' && body[pos] != '\r'))) {
            if (body[pos] == '"') inQuotes = !inQuotes;
            else token += body[pos];
            ++pos;
        }
        // An odd number of quote marks in a token rejects the whole line.
        if (inQuotes) {
            *error = "unterminated quote";
            return false;
        }
        tokens.push_back(token);
    }
    // A line with no tokens left is accepted with an empty call. main drops it, but it still uses
    // up a line number.
    if (tokens.empty()) return true;  // blank or comment
    line->call = tokens[0];
    const CallRule* rule = ruleOf(line->call);
    if (rule == nullptr) {
        *error = "unknown call '" + line->call + "'";
        return false;
    }
    if (line->hasMsgPattern && line->call != "expect") {
        *error = "msg~ belongs to expect";
        return false;
    }
    // Tokens without '=' are positional words. Keys are checked against the call's rule in order,
    // so the first unknown key is the one reported.
    for (size_t tokenIdx = 1; tokenIdx < tokens.size(); ++tokenIdx) {
        const std::string& token = tokens[tokenIdx];
        const size_t equals = token.find('=');
        if (equals == std::string::npos) {
            line->words.push_back(token);
            continue;
        }
        const std::string key = token.substr(0, equals);
        if (!takesKey(*rule, key)) {
            *error = "'" + line->call + "' takes no option '" + key + "'";
            return false;
        }
        line->options.emplace_back(key, token.substr(equals + 1));
    }
    // Example of the message: next with no type word gives "'next' takes 1 word(s)". A rule with
    // different bounds would read "takes 0 to 2 word(s)".
    if (static_cast<int>(line->words.size()) < rule->minWords || static_cast<int>(line->words.size()) > rule->maxWords) {
        *error = "'" + line->call + "' takes " + std::to_string(rule->minWords) +
                 (rule->minWords == rule->maxWords ? "" : " to " + std::to_string(rule->maxWords)) + " word(s)";
        return false;
    }
    // These checks guarantee that the options exist, so Host::init can dereference config and
    // service-dir, and Host::expect can dereference rc, without a null test.
    if (line->call == "init" && (line->option("config") == nullptr || line->option("service-dir") == nullptr)) {
        *error = "'init' needs config= and service-dir=";
        return false;
    }
    if (line->call == "expect" && line->option("rc") == nullptr) {
        *error = "'expect' needs rc=";
        return false;
    }
    return true;
}

// The query types and actions of pihost.h by name: the full name, or the part after its
// prefix, in any case (PIKYV_QUERY_DB_BACKUPS, DB_BACKUPS, db_backups).
struct NamedValue {
    // The name as written in pihost.h. shortName and help rely on its having the form
    // PIKYV_GROUP_REST.
    const char* name;
    long value;
};
// Each table ends in a null name, the sentinel at which valueOfName and help stop.
const NamedValue kQueryNames[] = {
    {"PIKYV_QUERY_KYV_DBS", PIKYV_QUERY_KYV_DBS},
    {"PIKYV_QUERY_SESSION", PIKYV_QUERY_SESSION},
    {"PIKYV_QUERY_DB_BACKUPS", PIKYV_QUERY_DB_BACKUPS},
    {"PIKYV_QUERY_LOG_BACKUPS", PIKYV_QUERY_LOG_BACKUPS},
    {"PIKYV_QUERY_PENDING", PIKYV_QUERY_PENDING},
    {"PIKYV_QUERY_DB_SERVERS", PIKYV_QUERY_DB_SERVERS},
    {"PIKYV_QUERY_LOG_SERVERS", PIKYV_QUERY_LOG_SERVERS},
    {"PIKYV_QUERY_KYV_RV5_GROUPS", PIKYV_QUERY_KYV_RV5_GROUPS},
    {"PIKYV_QUERY_RV5_BACKUPS", PIKYV_QUERY_RV5_BACKUPS},
    {"PIKYV_QUERY_RV5_FULL_BACKUPS", PIKYV_QUERY_RV5_FULL_BACKUPS},
    {"PIKYV_QUERY_RV5_PENDING", PIKYV_QUERY_RV5_PENDING},
    {"PIKYV_QUERY_RV5_ROLLFORWARD", PIKYV_QUERY_RV5_ROLLFORWARD},
    {nullptr, 0},
};
const NamedValue kSendNames[] = {
    {"PIKYV_SEND_ARCHIVE_LOG", PIKYV_SEND_ARCHIVE_LOG},
    {"PIKYV_SEND_INCREMENTAL", PIKYV_SEND_INCREMENTAL},
    {"PIKYV_SEND_RESET_DB", PIKYV_SEND_RESET_DB},
    {"PIKYV_SEND_SELECTIVE", PIKYV_SEND_SELECTIVE},
    {"PIKYV_SEND_RV5_ARCHIVE_LOG", PIKYV_SEND_RV5_ARCHIVE_LOG},
    {"PIKYV_SEND_RV5_DATABASE", PIKYV_SEND_RV5_DATABASE},
    {"PIKYV_SEND_RV5_TABLESPACES", PIKYV_SEND_RV5_TABLESPACES},
    {"PIKYV_SEND_RV5_FULL_BACKUP", PIKYV_SEND_RV5_FULL_BACKUP},
    {nullptr, 0},
};
const NamedValue kRecvNames[] = {
    {"PIKYV_RECV_ACTIVATE", PIKYV_RECV_ACTIVATE},
    {"PIKYV_RECV_INACTIVATE_LOG", PIKYV_RECV_INACTIVATE_LOG},
    {"PIKYV_RECV_RESTORE", PIKYV_RECV_RESTORE},
    {"PIKYV_RECV_RESTORE_LOG", PIKYV_RECV_RESTORE_LOG},
    {"PIKYV_RECV_RV5_ACTIVATE", PIKYV_RECV_RV5_ACTIVATE},
    {"PIKYV_RECV_RV5_INACTIVATE", PIKYV_RECV_RV5_INACTIVATE},
    {"PIKYV_RECV_RV5_RESTORE_DB", PIKYV_RECV_RV5_RESTORE_DB},
    {"PIKYV_RECV_RV5_RESTORE", PIKYV_RECV_RV5_RESTORE},
    {"PIKYV_RECV_RV5_ROLLFORWARD", PIKYV_RECV_RV5_ROLLFORWARD},
    {nullptr, 0},
};

// The part of a full name after "PIKYV_QUERY_", "PIKYV_SEND_" or "PIKYV_RECV_".
const char* shortName(const char* name) { return strchr(name + strlen("PIKYV_"), '_') + 1; }

// Only the typed text is upper-cased before the comparison, which works because every table name
// is upper case. The lengths must match first, so a prefix is no match.
bool sameLetters(const std::string& typed, const char* name) {
    if (typed.size() != strlen(name)) return false;
    for (size_t pos = 0; pos < typed.size(); ++pos)
        if (toupper(static_cast<unsigned char>(typed[pos])) != name[pos]) return false;
    return true;
}

// Tries each entry's full name, then its short name, and the first entry that matches wins.
// Example: "db_backups" upper-cases to DB_BACKUPS, the short form of PIKYV_QUERY_DB_BACKUPS.
bool valueOfName(const NamedValue* names, const std::string& typed, long* value) {
    for (const NamedValue* entry = names; entry->name != nullptr; ++entry) {
        if (sameLetters(typed, entry->name) || sameLetters(typed, shortName(entry->name))) {
            *value = entry->value;
            return true;
        }
    }
    return false;
}

// Decimal number (optionally signed); false when the text is not one.
bool toNumber(const std::string& text, long* value) {
    // The whole text must be consumed: "12" gives 12, while "12x" and "" give false. strtol skips
    // leading blanks, so " 12" is accepted. "-1" is accepted too, and callers cast it.
    if (text.empty()) return false;
    char* end = nullptr;
    *value = strtol(text.c_str(), &end, 10);
    return *end == '\0';
}

bool toDate(const std::string& text, qrtDate* date) {
    unsigned year, month, day, hour, minute, second;
    char tail;
    // The form is YYYY-MM-DD-hh:mm:ss, with at most four digits for the year and two for each
    // other part. The trailing %c matches only when characters follow, which makes sscanf return
    // 7, so text after the seconds is rejected. The parts are stored as read, narrowed to the
    // field widths.
    if (sscanf(text.c_str(), "%4u-%2u-%2u-%2u:%2u:%2u%c", &year, &month, &day, &hour, &minute, &second, &tail) != 6)
        return false;
    date->year = static_cast<uint16_t>(year);
    date->month = static_cast<uint8_t>(month);
    date->day = static_cast<uint8_t>(day);
    date->hour = static_cast<uint8_t>(hour);
    date->minute = static_cast<uint8_t>(minute);
    date->second = static_cast<uint8_t>(second);
    return true;
}

// --- The plug-in -----------------------------------------------------------------------------

struct Exports {
    // One pointer for each export the host calls. loadPlugin sets them all before Host uses any,
    // since it fails at the first one it cannot find.
    piQueryApp_t piQueryApp;
    piTerminate_t piTerminate;
    piTerminateUNX_t piTerminateUNX;
    piKyvInitUNX_t piKyvInitUNX;
    piKyvOpenUNX_t piKyvOpenUNX;
    piKyvBeginQueryUNX_t piKyvBeginQueryUNX;
    piKyvGetNextQObjUNX_t piKyvGetNextQObjUNX;
    piKyvEndQueryUNX_t piKyvEndQueryUNX;
    piKyvSendUNX_t piKyvSendUNX;
    piKyvRecvUNX_t piKyvRecvUNX;
    piKyvCloseUNX_t piKyvCloseUNX;
    piKyvTermUNX_t piKyvTermUNX;
};

// Looks up name and stores it in slot, cast to that slot's function type. A missing symbol is
// reported as a load failure that names it.
template <typename Fn>
bool bind(void* library, const char* name, Fn* slot) {
    *slot = reinterpret_cast<Fn>(dlsym(library, name));
    if (*slot != nullptr) return true;
    emit("CALL load rc=-1 missing=%s", name);
    return false;
}

// RTLD_NOW resolves every undefined symbol of the library at load, so a dependency that cannot be
// resolved fails here with dlerror's text rather than during a call. RTLD_LOCAL keeps its symbols
// from serving libraries loaded later. The handle is never closed, so the library stays loaded for
// the life of the process.
bool loadPlugin(const std::string& hostDir, Exports* exports) {
    const std::string path = hostDir + "/plugins/libPiKYV.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        emit("CALL load rc=-1 error=%s", quoted(why != nullptr ? why : path.c_str()).c_str());
        return false;
    }
    // && stops at the first export that cannot be found, so only that one is reported and the
    // later slots stay null.
    return bind(library, "piQueryApp", &exports->piQueryApp) && bind(library, "piTerminate", &exports->piTerminate) &&
           bind(library, "piTerminateUNX", &exports->piTerminateUNX) &&
           bind(library, "piKyvInitUNX", &exports->piKyvInitUNX) &&
           bind(library, "piKyvOpenUNX", &exports->piKyvOpenUNX) &&
           bind(library, "piKyvBeginQueryUNX", &exports->piKyvBeginQueryUNX) &&
           bind(library, "piKyvGetNextQObjUNX", &exports->piKyvGetNextQObjUNX) &&
           bind(library, "piKyvEndQueryUNX", &exports->piKyvEndQueryUNX) &&
           bind(library, "piKyvSendUNX", &exports->piKyvSendUNX) &&
           bind(library, "piKyvRecvUNX", &exports->piKyvRecvUNX) &&
           bind(library, "piKyvCloseUNX", &exports->piKyvCloseUNX) &&
           bind(library, "piKyvTermUNX", &exports->piKyvTermUNX);
}

// The code in the low 16 bits of an export's result.
int codeOf(int result) { return static_cast<int16_t>(static_cast<uint16_t>(result & 0xffff)); }

// --- Sessions and status -----------------------------------------------------------------------

struct Session {
    // The script's name for the session, which is also its key in sessions_.
    std::string name;
    // The plug-in's session handle from the last init on this session, 0 before any. Every other
    // call passes it in sessionHandle.
    uint32_t handle = 0;
    // The context value the last init passed; statusRoutine compares every status with it.
    uint32_t hostContext = 0;
    bool started = false;
    // Copies of the records listed by the last query that fell to the backup-listing case, in
    // listed order. Each begin clears them, and recv rec=@N takes records[N-1].
    std::vector<kyvqryRespBackupData> records;  // of the last backup query
    // Counts the REC lines since the last begin, so REC numbers match the @N that recv accepts.
    int recordNumber = 0;                       // REC lines of the current query
    // cancel TYPE:N: answer the N-th status of that type (counted from the cancel line) with 1.
    int cancelType = -1;
    // Which status of cancelType to cancel, counted from 1; seenOfType counts those seen since the
    // cancel line.
    int cancelAt = 0;
    int seenOfType = 0;
};

// Set only for the length of a send or receive call, so a status callback can be tied to the
// session that made the call. A callback outside that window finds null, and only the null-text
// check runs.
Session* gStatusSession = nullptr;  // the session whose send or receive call runs
// Set by any status with a wrong context or a null text that a host would read. run turns either
// into exit status 1 but does not stop the script for it.
bool gBadContext = false;
bool gNullText = false;

// Joins two 32-bit halves into one decimal: hi 1 and lo 5 give 4294967301.
std::string hiLo(uint32_t hi, uint32_t lo) {
    return std::to_string((static_cast<unsigned long long>(hi) << 32) | lo);
}

// Prints each status in full, then checks the texts its type needs and the context. Many statuses
// can arrive within one send or receive call, and the session's cancel count carries across calls
// until the chosen status has come.
void statusRoutine(piKyvCallBackIn* in, piKyvCallBackOut* out) {
    Session* session = gStatusSession;
    emit("STATUS op=%u type=%u object=%s count1=%u count2=%u bytes=%s total=%s rc=%d msg=%s", in->operation,
         in->statusType, quoted(in->objectName).c_str(), in->count1, in->count2,
         hiLo(in->bytesDoneHi, in->bytesDoneLo).c_str(), hiLo(in->bytesTotalHi, in->bytesTotalLo).c_str(),
         in->statusRc, quoted(in->messageText).c_str());
    // A host reads the texts a status type carries: the object of a begin or end, the message
    // of a message output or an end. A null one would crash such a host.
    const bool readsObject = in->statusType == 3 || in->statusType == 6;
    const bool readsMessage = in->statusType == 2 || in->statusType == 6;
    if ((readsObject && in->objectName == nullptr) || (readsMessage && in->messageText == nullptr)) {
        emit("STATUS-NULLTEXT type=%u object=%s msg=%s", in->statusType, in->objectName == nullptr ? "null" : "set",
             in->messageText == nullptr ? "null" : "set");
        gNullText = true;
    }
    if (session == nullptr) return;
    if (in->hostContext != session->hostContext) {
        emit("STATUS-BADCONTEXT want=%u got=%u", session->hostContext, in->hostContext);
        gBadContext = true;
    }
    // The count moves only for statuses of the chosen type, as && skips the ++ otherwise. Example:
    // after cancel 4:2, the first type-4 status makes seenOfType 1, and the second makes it 2 and
    // is answered with bCancel 1. cancelType then becomes -1, so no later status is cancelled.
    if (static_cast<int>(in->statusType) == session->cancelType && ++session->seenOfType == session->cancelAt) {
        out->bCancel = 1;
        emit("CANCEL type=%u n=%d", in->statusType, session->cancelAt);
        session->cancelType = -1;
    }
}

// --- Time-out ----------------------------------------------------------------------------------

void onAlarm(int) {
    // Runs when the alarm expires during a plug-in call, and uses only write() and _exit(), since
    // the signal may arrive inside stdio or malloc. Every emitted line was already flushed, so
    // TIMEOUT comes after them. _exit(3) skips destructors and atexit handlers.
    static const char text[] = "TIMEOUT the call did not return\n";
    if (gOutFd >= 0) {
        ssize_t ignored = write(gOutFd, text, sizeof text - 1);
        (void)ignored;
    }
    _exit(3);
}

// --- Running a script ----------------------------------------------------------------------------

class Host {
public:
    // Starts with one session named default as the current one, so a script that never uses
    // session works on it.
    Host(const Exports& exports, unsigned timeout, bool keepGoing)
        : x_(exports), timeout_(timeout), keepGoing_(keepGoing) {
        sessions_["default"] = std::unique_ptr<Session>(new Session);
        sessions_["default"]->name = "default";
        current_ = sessions_["default"].get();
    }

    // Runs every line; the exit status.
    int run(const std::vector<Line>& lines) {
        for (size_t lineIdx = 0; lineIdx < lines.size(); ++lineIdx) {
            const Line& line = lines[lineIdx];
            // checked means the next line is expect: this call's code may then be anything, and
            // the expect line judges it instead.
            const bool checked = lineIdx + 1 < lines.size() && lines[lineIdx + 1].call == "expect";
            if (line.call == "expect") {
                // expect compares with lastRc_ and lastMsg_ left by the latest call that reached
                // outcome. A line that failed on its own values before calling leaves those from
                // the call before it.
                if (!expect(line)) fail(line);
            } else if (!runLine(line, checked)) {
                fail(line);
            }
            // Without --keep-going the first failure ends the run; with it, every line runs and
            // each failure is reported.
            if (failed_ && !keepGoing_) break;
        }
        // A wrong context or a null text in any status fails the run even when every line went as
        // expected.
        if (gBadContext || gNullText) failed_ = true;
        return failed_ ? 1 : 0;
    }

private:
    void fail(const Line& line) {
        // Without --keep-going only the first failure is printed, since the run stops there.
        if (!failed_ || keepGoing_) emit("FAILED line=%d call=%s", line.number, line.call.c_str());
        failed_ = true;
    }

    // One call of the plug-in under the time-out.
    template <typename Call>
    int timed(Call call) {
        // The alarm is armed afresh for each plug-in call and cleared on return, so the time-out
        // limits each call, not the whole script. The result keeps only the low 16 bits as a
        // signed code: 0x0001FFFF gives -1.
        alarm(timeout_);
        const int result = codeOf(call());
        alarm(0);
        return result;
    }

    // A call's outcome: remembered for expect; without an expect line it must be 0 (or one
    // of the also-accepted codes).
    bool outcome(int rc, const std::string& message, bool checked, int alsoAccepted = 0) {
        // Records the code and message for a following expect. Without expect, 0 passes, and so
        // does alsoAccepted when it is not 0 (next passes PIKYV_RC_FINISHED). With expect this
        // always passes, and the expect line decides.
        lastRc_ = rc;
        lastMsg_ = message;
        return checked || rc == 0 || (alsoAccepted != 0 && rc == alsoAccepted);
    }

    bool expect(const Line& line) {
        long want = 0;
        // A non-numeric rc fails the line with no EXPECT-FAILED line. msg~ matching is a plain,
        // case-sensitive substring search in the last message, so an empty pattern always matches.
        if (!toNumber(*line.option("rc"), &want)) return false;
        bool ok = want == lastRc_;
        if (line.hasMsgPattern && lastMsg_.find(line.msgPattern) == std::string::npos) ok = false;
        if (!ok)
            emit("EXPECT-FAILED line=%d want rc=%ld%s got rc=%d msg=%s", line.number, want,
                 line.hasMsgPattern ? (" msg~" + line.msgPattern).c_str() : "", lastRc_,
                 quoted(lastMsg_.c_str()).c_str());
        return ok;
    }

    // A missing option leaves *value as the caller set it, which is how the defaults work. A given
    // value must be a decimal number and is cast to 32 bits unsigned, so "-1" gives 4294967295.
    bool flag(const Line& line, const char* key, uint32_t* value) {
        const std::string* text = line.option(key);
        if (text == nullptr) return true;
        long number = 0;
        if (!toNumber(*text, &number)) {
            emit("BAD-VALUE line=%d %s=%s", line.number, key, text->c_str());
            return false;
        }
        *value = static_cast<uint32_t>(number);
        return true;
    }

    // The line's first word as a number or a name of pihost.h (a query type or an action);
    // false, told, when it is neither.
    bool numberWord(const Line& line, const char* what, long* value) {
        // The table is chosen by what: "type" always means query names; otherwise a send line uses
        // send names and any other line receive names. A number is tried first, so "3" is taken as
        // 3 before any name is tried.
        const NamedValue* names = strcmp(what, "type") == 0 ? kQueryNames
                                  : line.call == "send"     ? kSendNames
                                                            : kRecvNames;
        if (toNumber(line.words[0], value) || valueOfName(names, line.words[0], value)) return true;
        emit("BAD-VALUE line=%d %s=%s", line.number, what, line.words[0].c_str());
        return false;
    }

    bool runLine(const Line& line, bool checked) {
        // Dispatches on the call. parseLine has checked the word counts, so words[0] is present
        // wherever it is read. query runs all three steps, while begin, next and end run one each.
        const std::string& call = line.call;
        if (call == "queryapp") return queryApp(checked);
        if (call == "init") return init(line, checked);
        if (call == "open") return open(checked);
        if (call == "query") return query(line, checked, true, true, true);
        if (call == "begin") return query(line, checked, true, false, false);
        if (call == "next") return query(line, checked, false, true, false);
        if (call == "end") return query(line, checked, false, false, true);
        if (call == "send") return send(line, checked);
        if (call == "recv") return recv(line, checked);
        if (call == "close") return close(checked);
        if (call == "term") return term(checked);
        if (call == "terminate" || call == "terminate-unx") {
            const int rc = timed([&] { return call == "terminate" ? x_.piTerminate() : x_.piTerminateUNX(); });
            emit("CALL %s rc=%d", call == "terminate" ? "piTerminate" : "piTerminateUNX", rc);
            return outcome(rc, "", checked);
        }
        if (call == "session" || call == "use") {
            // operator[] makes an empty slot for a name not yet known. session fills it, while use
            // leaves it empty and reports, so a later use of that name still fails until session
            // creates it.
            std::unique_ptr<Session>& slot = sessions_[line.words[0]];
            if (!slot) {
                if (call == "use") {
                    emit("NO-SESSION line=%d name=%s", line.number, line.words[0].c_str());
                    return false;
                }
                slot.reset(new Session);
                slot->name = line.words[0];
            }
            current_ = slot.get();
            return true;
        }
        if (call == "cancel") {
            int type = 0, at = 0;
            char tail;
            // sscanf must fill exactly the type and N. A trailing character fills tail and makes
            // the count 3, so "4:2x" is rejected, as are "4" and any N below 1. The type is not
            // compared with any known type.
            if (sscanf(line.words[0].c_str(), "%d:%d%c", &type, &at, &tail) != 2 || at < 1) {
                emit("BAD-VALUE line=%d cancel=%s", line.number, line.words[0].c_str());
                return false;
            }
            // Replaces any earlier cancel on the current session and restarts its count.
            current_->cancelType = type;
            current_->cancelAt = at;
            current_->seenOfType = 0;
            return true;
        }
        return false;
    }

    bool queryApp(bool checked) {
        // Value-initialized, so fields the plug-in does not set print as zero or empty. The fixed
        // text fields are quoted up to their size in case they lack a terminator.
        piQueryAppIn_t in{};
        in.stVersion = 1;
        piQueryKyvAppOut_t out{};
        const int rc = timed([&] { return x_.piQueryApp(&in, &out); });
        emit("CALL piQueryApp rc=%d kind=%u app=%s library=%s version=%u.%u.%u code=%u", rc, out.recordKind,
             quoted(out.appName, sizeof out.appName).c_str(), quoted(out.libraryName, sizeof out.libraryName).c_str(),
             out.version, out.release, out.level, out.appCode);
        return outcome(rc, "", checked);
    }

    bool init(const Line& line, bool checked) {
        // The input and output records are allocated and value-initialized, so every field not set
        // below is zero.
        std::unique_ptr<piKyvInitIn_t> in(new piKyvInitIn_t());
        std::unique_ptr<piKyvInitOut_t> out(new piKyvInitOut_t());
        char message[kMsgBufferSize] = "";
        // The defaults that version= and context= replace.
        uint32_t version = 1, context = 0x4b595648;  // "KYVH"
        if (!flag(line, "version", &version) || !flag(line, "context", &context)) return false;
        // Narrowed to 16 bits, so version=65537 becomes 1.
        in->stVersion = static_cast<uint16_t>(version);
        in->hostContext = context;
        // hostDir_ comes from --host-dir and must be set before run. The two required options
        // exist because parseLine demands them.
        copyField(in->hostDir, sizeof in->hostDir, hostDir_);
        copyField(in->serviceDir, sizeof in->serviceDir, *line.option("service-dir"));
        copyField(in->configFile, sizeof in->configFile, *line.option("config"));
        if (const std::string* trace = line.option("trace")) copyField(in->traceFile, sizeof in->traceFile, *trace);
        if (const std::string* flags = line.option("flags")) copyField(in->traceFlags, sizeof in->traceFlags, *flags);
        in->msgBuffer = message;
        const int rc = timed([&] { return x_.piKyvInitUNX(in.get(), out.get()); });
        // The handle and context are stored even when the call fails, so later calls on this
        // session pass whatever the plug-in left in sessionHandle.
        current_->handle = out->sessionHandle;
        current_->hostContext = context;
        current_->started = rc == 0;
        emit("CALL piKyvInitUNX rc=%d sessionHandle=%u initRc=%d logFileName=%s msg=%s", rc, out->sessionHandle,
             static_cast<int16_t>(out->initRc), quoted(out->logFileName, sizeof out->logFileName).c_str(),
             quoted(message).c_str());
        return outcome(rc, message, checked);
    }

    bool open(bool checked) {
        std::unique_ptr<piKyvOpenIn_t> in(new piKyvOpenIn_t());
        piKyvOpenOut_t out{};
        char message[kMsgBufferSize] = "";
        in->stVersion = 1;
        // A session that never ran init passes handle 0.
        in->sessionHandle = current_->handle;
        in->msgBuffer = message;
        const int rc = timed([&] { return x_.piKyvOpenUNX(in.get(), &out); });
        emit("CALL piKyvOpenUNX rc=%d openRc=%d msg=%s", rc, static_cast<int>(out.openRc), quoted(message).c_str());
        return outcome(rc, message, checked);
    }

    // query: begin, get-next until the code is not 0, end; its code is the first that went
    // wrong (121, the end of the list, is not). begin, next, end: one step each.
    bool query(const Line& line, bool checked, bool doBegin, bool doNext, bool doEnd) {
        // The first word becomes the query type, by number or by name. When it is neither, no call
        // is made.
        long type = 0;
        if (!numberWord(line, "type", &type)) return false;
        const uint32_t queryType = static_cast<uint32_t>(type);
        // whole is true only for query; begin, next and end alone each make one call and report
        // it.
        const bool whole = doBegin && doNext && doEnd;
        int rc = 0;
        std::string message;
        if (doBegin) {
            // A false begin means a bad option value: no call was made, and the line fails without
            // calling end.
            if (!begin(line, queryType, &rc, &message)) return false;
            if (!whole) return outcome(rc, message, checked);
        }
        if (doNext) {
            // nullbufs names the output buffers to pass as null, by place: sess, version, server,
            // db, qry, rv5. Only whole comma-separated names match: nullbufs=db,rv5 sets places 3
            // and 5, while nullbufs=d sets none.
            bool nullBufs[6] = {};
            if (const std::string* list = line.option("nullbufs")) {
                const char* const names[] = {"sess", "version", "server", "db", "qry", "rv5"};
                for (int nameIdx = 0; nameIdx < 6; ++nameIdx)
                    if (("," + *list + ",").find("," + std::string(names[nameIdx]) + ",") != std::string::npos)
                        nullBufs[nameIdx] = true;
            }
            // A lone next passes with 0 or with PIKYV_RC_FINISHED.
            if (!whole) return outcome(next(queryType, nullBufs), "", checked, PIKYV_RC_FINISHED);
            // Get-next runs only after a begin that returned 0, and repeats while it returns 0.
            // Example: 0, 0, then PIKYV_RC_FINISHED leaves rc at 0, and the end call's code
            // decides. 0, then 7 makes rc 7.
            if (rc == 0) {
                int nextRc = 0;
                do {
                    nextRc = next(queryType, nullBufs);
                } while (nextRc == 0);
                if (nextRc != PIKYV_RC_FINISHED) rc = nextRc;
            }
        }
        // In a whole query, end runs even after a failed begin or get-next. Its code counts only
        // when nothing failed before it.
        piKyvEndQueryIn_t in{};
        in.stVersion = 1;
        in.sessionHandle = current_->handle;
        in.queryType = queryType;
        const int endRc = timed([&] { return x_.piKyvEndQueryUNX(&in); });
        emit("CALL piKyvEndQueryUNX rc=%d", endRc);
        if (rc == 0) rc = endRc;
        return outcome(rc, message, checked);
    }

    // One begin-query call; false when the line's values are bad (no call made).
    bool begin(const Line& line, uint32_t type, int* rc, std::string* text) {
        std::unique_ptr<piKyvBeginQueryIn_t> in(new piKyvBeginQueryIn_t());
        piKyvBeginQueryOut_t out{};
        char message[kMsgBufferSize] = "";
        in->stVersion = 1;
        in->sessionHandle = current_->handle;
        in->queryType = type;
        // logfilter and dbtype default to 1 and 2; inactive, subdir and guifilter stay 0 unless
        // given.
        in->logFilter = 1;
        in->dbQueryType = 2;
        if (!flag(line, "logfilter", &in->logFilter) || !flag(line, "dbtype", &in->dbQueryType) ||
            !flag(line, "inactive", &in->bInactive) || !flag(line, "subdir", &in->bSubDir) ||
            !flag(line, "guifilter", &in->bGuiFilter))
            return false;
        if (const std::string* pit = line.option("pit")) {
            if (!toDate(*pit, &in->pointInTime)) {
                emit("BAD-VALUE line=%d pit=%s", line.number, pit->c_str());
                return false;
            }
        }
        // The host's name stack with the one name, taken from the top by the plug-in.
        std::unique_ptr<nameString_t> name(new nameString_t());
        piKyvNameStack_t stack{1, 0, name.get()};
        if (const std::string* text = line.option("name")) {
            copyField(name->name, sizeof name->name, *text);
            stack.count = 1;
            in->nameStackP = &stack;
        }
        // These strings live until this function returns, which is after the call, so the pointers
        // into them stay valid while the plug-in runs. &s[0] gives a writable char*.
        std::string server, extra;
        if (const std::string* text = line.option("server")) {
            server = *text;
            in->serverName = &server[0];
        }
        if (const std::string* text = line.option("extra")) {
            extra = *text;
            in->extraName = &extra[0];
        }
        in->msgBuffer = message;
        // The previous query's records are dropped before the call, so after any begin, even a
        // failing one, rec=@N counts only this query's records.
        current_->records.clear();
        current_->recordNumber = 0;
        *rc = timed([&] { return x_.piKyvBeginQueryUNX(in.get(), &out); });
        emit("CALL piKyvBeginQueryUNX rc=%d queryRc=%d stack=%d msg=%s", *rc, static_cast<int>(out.queryRc),
             stack.count, quoted(message).c_str());
        *text = message;
        return true;
    }

    // One get-next call and the lines of what it listed; its code.
    int next(uint32_t type, const bool* nullBufs) {
        // All six output records are zeroed for each call, so a field the plug-in leaves alone
        // prints as 0 or empty, never as the previous record's value.
        struct Buffers {
            piKyvSessInfo_t sess;
            piKyvApiVersion_t version;
            piKyvServerInfo_t server;
            piKyvDbRecord_t db;
            kyvqryRespBackupData qry;
            piKyvRv5Info_t rv5;
        };
        std::unique_ptr<Buffers> buffers(new Buffers());
        piKyvGetNextQObjIn_t in{};
        in.stVersion = 1;
        in.sessionHandle = current_->handle;
        in.queryType = type;
        piKyvGetNextQObjOut_t out{};
        out.stVersion = 1;
        // A buffer named in nullbufs is passed as a null pointer instead of a buffer.
        out.sessInfoP = nullBufs[0] ? nullptr : &buffers->sess;
        out.apiVersionP = nullBufs[1] ? nullptr : &buffers->version;
        out.serverInfoP = nullBufs[2] ? nullptr : &buffers->server;
        out.dbRecordP = nullBufs[3] ? nullptr : &buffers->db;
        out.qryRecordP = nullBufs[4] ? nullptr : &buffers->qry;
        out.rv5InfoP = nullBufs[5] ? nullptr : &buffers->rv5;
        const int rc = timed([&] { return x_.piKyvGetNextQObjUNX(&in, &out); });
        emit("CALL piKyvGetNextQObjUNX rc=%d", rc);
        // A nonzero code lists nothing. The one exception is the session query, whose call may
        // return PIKYV_RC_FINISHED and still print its SESSION line.
        if (rc != 0 && !(type == PIKYV_QUERY_SESSION && rc == PIKYV_RC_FINISHED)) return rc;
        const Buffers& b = *buffers;
        switch (type) {
            // Which lines print depends only on the query type, not on which buffers the plug-in
            // wrote.
            case PIKYV_QUERY_KYV_DBS:
            case PIKYV_QUERY_KYV_RV5_GROUPS:
                emit("SERVER name=%s build=%s rv5=%u", quoted(b.server.serverName, sizeof b.server.serverName).c_str(),
                     quoted(b.server.buildText, sizeof b.server.buildText).c_str(), b.server.bRv5);
                emit("DB name=%s path=%s title=%s sizeKB=%u logged=%u dir=%u",
                     quoted(b.db.relativeName, sizeof b.db.relativeName).c_str(),
                     quoted(b.db.path, sizeof b.db.path).c_str(), quoted(b.db.title, sizeof b.db.title).c_str(),
                     b.db.sizeKB, b.db.bLogged, b.db.bDirectory);
                break;
            case PIKYV_QUERY_SESSION:
                emit("SESSION node=%s server=%s api=%u.%u.%u", quoted(b.sess.id, sizeof b.sess.id).c_str(),
                     quoted(b.sess.adsmServerName, sizeof b.sess.adsmServerName).c_str(), b.version.version,
                     b.version.release, b.version.level);
                break;
            case PIKYV_QUERY_DB_SERVERS:
            case PIKYV_QUERY_LOG_SERVERS:
                emit("SERVER name=%s", quoted(reinterpret_cast<const char*>(&b.server), sizeof b.server).c_str());
                break;
            // Any other type, a number with no name included, is taken as a backup listing: the
            // record is kept for recv and printed as REC with a number counted from 1.
            default: {
                const kyvqryRespBackupData& r = b.qry;
                current_->records.push_back(r);
                // The size estimate joins its halves: hi 2 and lo 0 give 8589934592.
                const uint64_t size = (static_cast<uint64_t>(r.sizeEstimate.hi) << 32) | r.sizeEstimate.lo;
                emit("REC %d fs=%s hl=%s ll=%s state=%u ins=%04u-%02u-%02u-%02u:%02u:%02u size=%llu",
                     ++current_->recordNumber, quoted(r.objName.fs, sizeof r.objName.fs).c_str(),
                     quoted(r.objName.hl, sizeof r.objName.hl).c_str(), quoted(r.objName.ll, sizeof r.objName.ll).c_str(),
                     r.objState, r.insDate.year, r.insDate.month, r.insDate.day, r.insDate.hour, r.insDate.minute,
                     r.insDate.second, static_cast<unsigned long long>(size));
                // The RV5 line is added for every type whose value is at least
                // PIKYV_QUERY_RV5_BACKUPS.
                if (type >= PIKYV_QUERY_RV5_BACKUPS)
                    emit("RV5 first=%s second=%s third=%s state=%u",
                         quoted(b.rv5.firstText, sizeof b.rv5.firstText).c_str(),
                         quoted(b.rv5.secondText, sizeof b.rv5.secondText).c_str(),
                         quoted(b.rv5.thirdText, sizeof b.rv5.thirdText).c_str(), b.rv5.stateByte);
                break;
            }
        }
        return rc;
    }

    bool send(const Line& line, bool checked) {
        long action = 0;
        if (!numberWord(line, "action", &action)) return false;
        // One call per db= option, in the order written. With none, a single call is made with a
        // null database name.
        std::vector<std::string> names = line.all("db");
        const bool noName = names.empty();
        if (noName) names.push_back("");
        bool ok = true;
        for (size_t nameIdx = 0; nameIdx < names.size(); ++nameIdx) {
            // bLastCall is 1 only on the final call of the series.
            const bool last = nameIdx + 1 == names.size();
            piKyvSendIn_t in{};
            piKyvSendOut_t out{};
            out.sendRc = 0xFFFF;  // shows whether the plug-in wrote it
            char message[kMsgBufferSize] = "";
            std::string name = names[nameIdx];
            in.stVersion = 1;
            in.sessionHandle = current_->handle;
            in.actionType = static_cast<uint32_t>(action);
            in.dbName = noName ? nullptr : &name[0];
            in.bLastCall = last ? 1 : 0;
            in.msgBuffer = message;
            // Set just around the call so that statusRoutine ties callbacks to this session, and
            // cleared afterwards so that a later callback is not checked against it.
            gStatusSession = current_;
            const int rc = timed([&] { return x_.piKyvSendUNX(&in, &out, statusRoutine); });
            gStatusSession = nullptr;
            emit("CALL piKyvSendUNX rc=%d sendRc=%d last=%u db=%s msg=%s", rc, static_cast<int>(out.sendRc),
                 in.bLastCall, quoted(in.dbName).c_str(), quoted(message).c_str());
            // Only the final call may be judged by a following expect; earlier ones must return 0.
            // Example: send 1 db=a db=b followed by expect rc=5 passes when a returns 0 and b
            // returns 5, but fails when a returns 5.
            if (!outcome(rc, message, checked && last)) ok = false;
        }
        return ok;
    }

    bool recv(const Line& line, bool checked) {
        long action = 0;
        if (!numberWord(line, "action", &action)) return false;
        std::unique_ptr<piKyvRecv_t> in(new piKyvRecv_t());
        // version defaults to 2 here, unlike the 1 of the other calls. The b* flags stay 0 unless
        // given.
        uint32_t version = 2;
        if (!flag(line, "version", &version) || !flag(line, "activate", &in->bActivate) ||
            !flag(line, "applylogs", &in->bApplyLogs) || !flag(line, "replace", &in->bReplace) ||
            !flag(line, "subdir", &in->bSubDir) || !flag(line, "inplace", &in->bInPlace) ||
            !flag(line, "lockgroup", &in->bLockGroup) || !flag(line, "isolate", &in->bIsolate))
            return false;
        in->stVersion = static_cast<uint16_t>(version);
        if (const std::string* pit = line.option("pit")) {
            if (!toDate(*pit, &in->pointInTime)) {
                emit("BAD-VALUE line=%d pit=%s", line.number, pit->c_str());
                return false;
            }
        }
        std::string db, into, alt, logPath, contPath;
        // Sets a pointer field only when its option is given, pointing into a local string that
        // outlives every call below. A field whose option is absent stays null.
        const auto point = [&](const char* key, std::string* text, char** field) {
            if (const std::string* value = line.option(key)) {
                *text = *value;
                *field = &(*text)[0];
            }
        };
        point("db", &db, &in->dbName);
        point("into", &into, &in->intoPath);
        point("alt", &alt, &in->rv5AltDbName);
        point("logpath", &logPath, &in->rv5LogPath);
        point("contpath", &contPath, &in->rv5ContainerPath);
        // The records handed over: none, the N-th of the last query, or each of them.
        std::vector<const kyvqryRespBackupData*> records;
        // rec=@all hands over every record of the last query and rec=@N the N-th, counted from 1
        // as the REC lines are. Anything else, @0, or an N past the number kept is a bad value.
        // With @all and no records kept, the list stays empty.
        if (const std::string* rec = line.option("rec")) {
            long number = 0;
            if (*rec == "@all") {
                for (const kyvqryRespBackupData& record : current_->records) records.push_back(&record);
            } else if (rec->size() > 1 && (*rec)[0] == '@' && toNumber(rec->substr(1), &number) && number >= 1 &&
                       static_cast<size_t>(number) <= current_->records.size()) {
                records.push_back(&current_->records[static_cast<size_t>(number - 1)]);
            } else {
                emit("BAD-VALUE line=%d rec=%s records=%zu", line.number, rec->c_str(), current_->records.size());
                return false;
            }
        }
        // With no record, one call is made with a null record pointer.
        if (records.empty()) records.push_back(nullptr);
        bool ok = true;
        for (size_t recordIdx = 0; recordIdx < records.size(); ++recordIdx) {
            const bool last = recordIdx + 1 == records.size();
            piKyvRecvOut_t out{};
            out.recvRc = 0xFFFF;
            char message[kMsgBufferSize] = "";
            // Each call gets its own copy of the record, so what the plug-in writes into it leaves
            // the kept records unchanged for later lines. The input record itself is reused, and
            // only the record, handle, action, last flag and message buffer are set anew for each
            // call.
            kyvqryRespBackupData record;
            if (records[recordIdx] != nullptr) {
                record = *records[recordIdx];
                in->qryRecordP = &record;
            } else {
                in->qryRecordP = nullptr;
            }
            in->sessionHandle = current_->handle;
            in->actionType = static_cast<uint32_t>(action);
            in->bLastCall = last ? 1 : 0;
            in->msgBuffer = message;
            gStatusSession = current_;
            const int rc = timed([&] { return x_.piKyvRecvUNX(in.get(), &out, statusRoutine); });
            gStatusSession = nullptr;
            emit("CALL piKyvRecvUNX rc=%d recvRc=%d last=%u rec=%s msg=%s", rc, static_cast<int>(out.recvRc),
                 in->bLastCall,
                 quoted(records[recordIdx] != nullptr ? records[recordIdx]->objName.ll : nullptr).c_str(),
                 quoted(message).c_str());
            // As in send, only the final call may be judged by a following expect.
            if (!outcome(rc, message, checked && last)) ok = false;
        }
        return ok;
    }

    bool close(bool checked) {
        piKyvCloseIn_t in{};
        piKyvCloseOut_t out{};
        in.stVersion = 1;
        in.sessionHandle = current_->handle;
        const int rc = timed([&] { return x_.piKyvCloseUNX(&in, &out); });
        emit("CALL piKyvCloseUNX rc=%d closeRc=%d", rc, static_cast<int>(out.closeRc));
        return outcome(rc, "", checked);
    }

    bool term(bool checked) {
        piKyvTermIn_t in{};
        piKyvTermOut_t out{};
        in.stVersion = 1;
        in.sessionHandle = current_->handle;
        const int rc = timed([&] { return x_.piKyvTermUNX(&in, &out); });
        emit("CALL piKyvTermUNX rc=%d termRc=%d", rc, static_cast<int>(out.termRc));
        // started is cleared whatever the code; the handle is kept.
        current_->started = false;
        return outcome(rc, "", checked);
    }

public:
    // Set by main after construction and before run; init copies it into each init record.
    std::string hostDir_;

private:
    Exports x_;
    unsigned timeout_;
    bool keepGoing_;
    bool failed_ = false;
    int lastRc_ = 0;
    std::string lastMsg_;
    // Owns every session by name, and current_ points into it. The unique_ptr keeps each Session
    // at one address while the map grows.
    std::map<std::string, std::unique_ptr<Session>> sessions_;
    // The session used by every call that takes no session argument; it starts as default.
    Session* current_ = nullptr;
};

const char kUsage[] =
    "usage: pihost [--host-dir D] [--out FILE] [--timeout S] [--keep-going] (-f SCRIPT | -e LINE ...)\n";

// Prints the reason and the usage to standard error and returns 2, the usage-error exit status.
int usage(const char* why) {
    fprintf(stderr, "pihost: %s\n%s", why, kUsage);
    return 2;
}

// --help: the usage with the defaults, the script's calls and the names of pihost.h.
int help() {
    // Prints to standard output and returns 0. Each table is listed by short name with its number,
    // in the forms that numberWord accepts.
    printf("%s", kUsage);
    printf("  --host-dir D   the host's folder: loads D/plugins/libPiKYV.so (default: .)\n"
           "  --out FILE     the output lines go to FILE (default: standard output)\n"
           "  --timeout S    seconds a call may take before pihost ends with 3 (default: 300)\n"
           "  --keep-going   run every line after a failed one (default: stop at the first)\n"
           "  -f SCRIPT      the calls, one a line; -e LINE one call (may be repeated)\n"
           "Calls: queryapp, init config=F service-dir=D [trace= flags= context= version=], open,\n"
           "  query|begin|next|end TYPE ..., send ACTION [db= ...], recv ACTION [rec=@N|@all ...],\n"
           "  close, term, terminate, terminate-unx, session NAME, use NAME, cancel TYPE:N,\n"
           "  expect rc=N [msg~TEXT]\n"
           "TYPE and ACTION: a number, or a name of pihost.h, whole or without its prefix, in any case:\n");
    const struct {
        const char* what;
        const NamedValue* names;
    } tables[] = {{"query types", kQueryNames}, {"send actions", kSendNames}, {"receive actions", kRecvNames}};
    for (const auto& table : tables) {
        printf("  %s:", table.what);
        for (const NamedValue* entry = table.names; entry->name != nullptr; ++entry)
            printf(" %s=%ld", shortName(entry->name), entry->value);
        printf("\n");
    }
    printf("Exit status: 0 every call as expected, 1 one was not, 2 usage error, 3 time-out.\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string hostDir = ".", outFile, scriptFile;
    std::vector<std::string> inline_;
    long timeout = 300;
    bool keepGoing = false;
    // An option that needs a value but comes last has hasValue false, so it falls through to
    // "unknown argument".
    for (int argIdx = 1; argIdx < argc; ++argIdx) {
        const std::string arg = argv[argIdx];
        const bool hasValue = argIdx + 1 < argc;
        if (arg == "--help" || arg == "-h") return help();
        if (arg == "--host-dir" && hasValue) hostDir = argv[++argIdx];
        else if (arg == "--out" && hasValue) outFile = argv[++argIdx];
        else if (arg == "--timeout" && hasValue) {
            // The time-out must be a whole number of seconds, at least 1, since alarm(0) arms
            // nothing.
            if (!toNumber(argv[++argIdx], &timeout) || timeout < 1) return usage("the time-out is not a number of seconds");
        } else if (arg == "--keep-going") keepGoing = true;
        else if (arg == "-f" && hasValue) scriptFile = argv[++argIdx];
        else if (arg == "-e" && hasValue) inline_.push_back(argv[++argIdx]);
        else return usage(("unknown argument '" + arg + "'").c_str());
    }
    // Exactly one of -f and -e must be given; giving both, or neither, is a usage error.
    if (scriptFile.empty() == inline_.empty()) return usage("give a script with -f or lines with -e");

    std::vector<std::string> texts = inline_;
    if (!scriptFile.empty()) {
        std::ifstream in(scriptFile);
        if (!in) return usage(("cannot read the script " + scriptFile).c_str());
        for (std::string text; std::getline(in, text);) texts.push_back(text);
    }
    std::vector<Line> lines;
    for (size_t textIdx = 0; textIdx < texts.size(); ++textIdx) {
        Line line;
        std::string error;
        // Each text is numbered by its place, blank lines included. A grammar error stops the run
        // before the plug-in is loaded, with exit status 2.
        if (!parseLine(texts[textIdx], static_cast<int>(textIdx + 1), &line, &error))
            return usage(("line " + std::to_string(textIdx + 1) + ": " + error).c_str());
        if (!line.call.empty()) lines.push_back(line);
    }

    // Our lines go to a duplicate of standard output made before the plug-in is loaded (or to
    // --out), so they reach where they did whatever becomes of descriptors 1 and 2.
    gOutFd = outFile.empty() ? fcntl(1, F_DUPFD_CLOEXEC, 3)
                             : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // F_DUPFD_CLOEXEC gives the lowest free descriptor from 3 up and marks it close-on-exec, so a
    // program run through exec does not inherit it.
    if (gOutFd < 0 || (gOut = fdopen(gOutFd, "w")) == nullptr) return usage("cannot open the output");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onAlarm;
    // No SA_RESTART and an empty mask. The handler never returns, because it ends the process, and
    // each call arms the alarm through timed.
    sigaction(SIGALRM, &action, nullptr);

    Exports exports{};
    // A load failure has already printed its CALL load line; the exit status is then 1.
    if (!loadPlugin(hostDir, &exports)) return 1;
    Host host(exports, static_cast<unsigned>(timeout), keepGoing);
    host.hostDir_ = hostDir;
    // Runs the script; lines after a failure run only with --keep-going.
    const int status = host.run(lines);
    // fclose flushes the stream and closes the output descriptor too.
    fclose(gOut);
    return status;
}
