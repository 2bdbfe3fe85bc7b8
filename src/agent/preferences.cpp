// Agent framework: the preferences file (see preferences.h).
#include "agent/preferences.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "agent/options.h"
#include "agent/processobjects.h"
#include "agent/parsecmd.h"
#include "agent/parsehandlers.h"
#include "common/nls/nlsout.h"
#include "common/unx/pathwalk.h"
#include "common/unx/pkfile.h"
#include "common/unx/rootonly.h"
#include "common/unx/sharedfile.h"
#include "common/unx/psenv.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"

agtPreferences* prefP = nullptr;

const prefTable_s prefTable[PREF_COUNT] = {
    {PREF_VORNLOGDIR, "VORNLOGDir"},       {PREF_VORNOPTFILE, "VORNOPTFile"},
    {PREF_BACKUPACTIVELOG, "BACKUPACTIVELog"}, {PREF_BUFFERS, "BUFFers"},
    {PREF_BUFFERSIZE, "BUFFERSIze"},       {PREF_DATEFORMAT, "DATEformat"},
    {PREF_RV5ALTDBNAME, "RV5ALTDBname"},   {PREF_RV5BUFFERS, "RV5BUFFers"},
    {PREF_RV5BUFFERSIZE, "RV5BUFFERSIze"}, {PREF_RV5CONTAINERPATH, "RV5CONTainerpath"},
    {PREF_RV5LOGPATH, "RV5LOGPath"},       {PREF_RV5LOGTARGET, "RV5LOGTarget"},
    {PREF_RV5NODE, "RV5NODE"},             {PREF_RV5PARALLELISM, "RV5PARAllelism"},
    {PREF_RV5REPLACE, "RV5REPlace"},       {PREF_RV5RESTINTOPATH, "RV5RESTIntopath"},
    {PREF_RV5SESSIONS, "RV5SESSions"},     {PREF_RV5USER, "RV5USER"},
    {PREF_KYVI_DIR, "KYVI_DIR"},           {PREF_KYVINSTALLPATH, "KYVInstallpath"},
    {PREF_LANGUAGE, "LANGuage"},           {PREF_LASTPRUNEDATE, "LASTPRUNEDate"},
    {PREF_LOGFILE, "LOGFile"},             {PREF_LOGPREFETCH, "LOGPREfetch"},
    {PREF_LOGPRUNE, "LOGPRUne"},           {PREF_MOUNTWAIT, "MOUNTWait"},
    {PREF_TELVAINIPATH, "TELVAInipath"},   {PREF_NUMBERFORMAT, "NUMberformat"},
    {PREF_ONLINE, "ONLine"},               {PREF_PADPCT, "PADpct"},
    {PREF_REPLACE, "REPlace"},             {PREF_SESSIONS, "SESSions"},
    {PREF_SUBDIR, "SUBDir"},               {PREF_TIMEFORMAT, "TIMEformat"},
    {PREF_STATISTICS, "STATistics"},       {PREF_TRACEFILE, "TRACEFIle"},
    {PREF_TRACEFLAGS, "TRACEFLags"},       {PREF_TRACEMAX, "TRACEMax"},
    {PREF_TRACESEGSIZE, "TRACESegsize"},   {PREF_KYVTXNBYTELIMIT, "KYVTXNBYTElimit"},
    {PREF_KYVTXNGROUPMAX, "KYVTXNGROUPmax"}, {PREF_WAITTIME, "WAITtime"},
};

namespace {

const char kNeverPruned[] = "00/00/0000 00:00:00";

// How a keyword's value is checked.
enum class Kind {
    kText,     // at most `limit` characters
    kYesNo,    // abbreviation of Yes or No, rewritten as "Yes" or "No"
    kNumber,   // decimal number in [low, high] (compared unsigned)
    kDigits,   // as kNumber, digits only
    kCode,     // at most one character read as a number; range unchecked when empty
    kOnceText, // at most `limit` characters; applied while the member is initial
    kOnceNumber, // number in [low, high]; applied while the member is initial
    kSpecial,  // own rule in processSpecial
};

typedef void (*ApplyFn)(optionsInfo_s& info, const char* text, long number);
typedef bool (*InitialFn)(const optionsInfo_s& info);

struct PrefRule {
    Kind kind;
    const char* emptyDefault;  // what an empty value becomes (null: stays empty)
    unsigned long low;
    unsigned long high;
    size_t limit;
    bool tooLongFailsAlways;  // a long text gives 420 also in lenient mode
    bool unsignedRange;       // false: any number passes (TRACEMax)
    ApplyFn apply;
    InitialFn isInitial;
    const char* problem;  // trace line when the value is refused
};

template <size_t N>
void copyInto(char (&target)[N], const char* text) {
    snprintf(target, N, "%s", text);
}

#define APPLY(body) [](optionsInfo_s& o, const char* text, long number) { (void)o; (void)text; (void)number; body; }
#define INITIAL(test) [](const optionsInfo_s& o) -> bool { return test; }

const PrefRule kRules[PREF_COUNT] = {
    /* VORNLOGDir */ {Kind::kText, "", 0, 0, 1024, true, true, APPLY(copyInto(o.vornLogDir, text)), nullptr,
                      "Preferences VORNLOGDir value is too long.\n"},
    /* VORNOPTFile */ {Kind::kText, "", 0, 0, 1024, true, true, APPLY(copyInto(o.vornOptFile, text)), nullptr,
                       "Preferences VORNOPTFile value is too long.\n"},
    /* BACKUPACTIVELog */ {Kind::kYesNo, "Yes", 0, 0, 0, false, true, APPLY(o.backupActiveLog = number), nullptr,
                           "Preferences backup active log value is invalid.\n"},
    /* BUFFers */ {Kind::kDigits, "3", 2, 8, 0, false, true, APPLY(o.buffers = number), nullptr,
                   "Preferences number of buffers out of range.\n"},
    /* BUFFERSIze */ {Kind::kDigits, "1024", 64, 8192, 0, false, true, APPLY(o.bufferSize = number), nullptr,
                      "Preferences buffer size out of range.\n"},
    /* DATEformat */ {Kind::kCode, "0", 0, 5, 0, false, true, APPLY(o.dateFormat = number), nullptr,
                      "Preferences date format out of range.\n"},
    /* RV5ALTDBname */ {Kind::kText, "KYV_ALT", 0, 0, 8, false, true, APPLY(copyInto(o.rv5AltDbName, text)),
                        nullptr, "Preferences RV5 alternate database name is too long.\n"},
    /* RV5BUFFers */ {Kind::kNumber, "0", 0, 16384, 0, false, true, APPLY(o.rv5Buffers = number), nullptr,
                      "Preferences RV5 buffers out of range.\n"},
    /* RV5BUFFERSIze */ {Kind::kNumber, "0", 8, 524288, 0, false, true, APPLY(o.rv5BufferSize = number), nullptr,
                         "Preferences RV5 buffer size out of range.\n"},
    /* RV5CONTainerpath */ {Kind::kText, "", 0, 0, 256, false, true, APPLY(copyInto(o.rv5ContainerPath, text)),
                            nullptr, "Preferences RV5 container path is too long.\n"},
    /* RV5LOGPath */ {Kind::kText, "", 0, 0, 2048, false, true, APPLY(copyInto(o.rv5LogPath, text)), nullptr,
                      "Preferences RV5 log path is too long.\n"},
    /* RV5LOGTarget */ {Kind::kText, "", 0, 0, 2048, false, true, APPLY(copyInto(o.rv5LogTarget, text)), nullptr,
                        "Preferences RV5 log target is too long.\n"},
    /* RV5NODE */ {Kind::kText, "NODE0000", 0, 0, 8, false, true, APPLY(copyInto(o.rv5Node, text)), nullptr,
                   "Preferences RV5 node is too long.\n"},
    /* RV5PARAllelism */ {Kind::kNumber, "0", 0, 10, 0, false, true, APPLY(o.rv5Parallelism = number), nullptr,
                          "Preferences RV5 parallelism out of range.\n"},
    /* RV5REPlace */ {Kind::kYesNo, "Yes", 0, 0, 0, false, true, APPLY(o.rv5Replace = number), nullptr,
                      "Preferences RV5 replace value is invalid.\n"},
    /* RV5RESTIntopath */ {Kind::kText, "", 0, 0, 2048, false, true, APPLY(copyInto(o.rv5RestIntoPath, text)),
                           nullptr, "Preferences RV5 restore path is too long.\n"},
    /* RV5SESSions */ {Kind::kNumber, "0", 0, 64, 0, false, true, APPLY(o.rv5Sessions = number), nullptr,
                       "Preferences RV5 sessions out of range.\n"},
    /* RV5USER */ {Kind::kText, "", 0, 0, 255, false, true, APPLY(copyInto(o.rv5User, text)), nullptr,
                   "Preferences RV5 user is too long.\n"},
    /* KYVI_DIR */ {Kind::kText, "", 0, 0, 1024, false, true, APPLY(copyInto(o.kyviDir, text)), nullptr,
                    "Preferences KYVI_DIR value is too long.\n"},
    /* KYVInstallpath */ {Kind::kText, "/opt/orvex/pemra/bin", 0, 0, 1024, false, true,
                          APPLY(copyInto(o.kyvInstallPath, text)), nullptr,
                          "Preferences install path is too long.\n"},
    /* LANGuage */ {Kind::kSpecial, nullptr, 0, 0, 25, false, true, nullptr, nullptr,
                    "Preferences language name is too long.\n"},
    /* LASTPRUNEDate */ {Kind::kSpecial, kNeverPruned, 0, 0, 0, false, true, nullptr, nullptr,
                         "Preferences last prune date is invalid.\n"},
    /* LOGFile */ {Kind::kSpecial, "kyvqrt.log", 0, 0, 2303, false, true, APPLY(copyInto(o.logFile, text)), nullptr,
                   "Preferences log file name is bad.\n"},
    /* LOGPREfetch */ {Kind::kYesNo, "Yes", 0, 0, 0, false, true, APPLY(o.logPrefetch = number), nullptr,
                       "Preferences log prefetch value is invalid.\n"},
    /* LOGPRUne */ {Kind::kSpecial, "60", 0, 9999, 0, false, true, nullptr, nullptr,
                    "Preferences log prune days out of range.\n"},
    /* MOUNTWait */ {Kind::kYesNo, "Yes", 0, 0, 0, false, true, APPLY(o.mountWait = number), nullptr,
                     "Preferences mount wait value is invalid.\n"},
    /* TELVAInipath */ {Kind::kSpecial, "", 0, 0, 1024, false, true, nullptr, nullptr,
                        "Preferences TelvaIniPath is too long.\n"},
    /* NUMberformat */ {Kind::kCode, "0", 0, 6, 0, false, true, APPLY(o.numberFormat = number), nullptr,
                        "Preferences number format out of range.\n"},
    /* ONLine */ {Kind::kYesNo, "Yes", 0, 0, 0, false, true, APPLY(o.online = number), nullptr,
                  "Preferences online value is invalid.\n"},
    /* PADpct */ {Kind::kNumber, "10", 0, 1000, 0, false, true, APPLY(o.padPct = number), nullptr,
                  "Preferences pad percentage out of range.\n"},
    /* REPlace */ {Kind::kYesNo, "Yes", 0, 0, 0, false, true, APPLY(o.replace = number), nullptr,
                   "Preferences replace value is invalid.\n"},
    /* SESSions */ {Kind::kNumber, "1", 1, 64, 0, false, true, APPLY(o.sessions = number), nullptr,
                    "Preferences number of sessions out of range.\n"},
    /* SUBDir */ {Kind::kYesNo, "No", 0, 0, 0, false, true, APPLY(o.subDir = number), nullptr,
                  "Preferences subdirectory value is invalid.\n"},
    /* TIMEformat */ {Kind::kCode, "0", 0, 4, 0, false, true, APPLY(o.timeFormat = number), nullptr,
                      "Preferences time format out of range.\n"},
    /* STATistics */ {Kind::kYesNo, "No", 0, 0, 0, false, true, APPLY(o.statistics = number), nullptr,
                      "Preferences statistics value is invalid.\n"},
    /* TRACEFIle */ {Kind::kOnceText, nullptr, 0, 0, 1024, true, true, APPLY(copyInto(o.traceFile, text)),
                     INITIAL(o.traceFile[0] == '\0'), "Preferences trace file name is too long.\n"},
    /* TRACEFLags */ {Kind::kSpecial, "", 0, 0, 0, false, true, nullptr, nullptr, ""},
    /* TRACEMax */ {Kind::kOnceNumber, "0", 0, 0, 0, true, false, APPLY(o.traceMax = static_cast<uint32_t>(number)),
                    INITIAL(o.traceMax == 0), "Preferences trace maximum is invalid.\n"},
    /* TRACESegsize */ {Kind::kOnceNumber, "0", 0, 1000, 0, true, true,
                        APPLY(o.traceSegSize = static_cast<uint32_t>(number)), INITIAL(o.traceSegSize == 0),
                        "Preferences trace segment size out of range.\n"},
    /* KYVTXNBYTElimit */ {Kind::kOnceNumber, "0", 0, 2097152, 0, true, true,
                           APPLY(o.txnByteLimit = static_cast<uint32_t>(number)), INITIAL(o.txnByteLimit == 0),
                           "Preferences transaction byte limit out of range.\n"},
    /* KYVTXNGROUPmax */ {Kind::kOnceNumber, "2", 2, 65000, 0, true, true,
                          APPLY(o.txnGroupMax = static_cast<uint16_t>(number)), INITIAL(o.txnGroupMax == 2),
                          "Preferences transaction group maximum out of range.\n"},
    // WAITtime: checked as the WAITtime option (1 to 100, default 5).
    /* WAITtime */ {Kind::kNumber, "5", 1, 100, 0, false, true, APPLY(o.waitTime = number), nullptr,
                    "Preferences wait time out of range.\n"},
};

// A number as the preference kinds read it: base 10, leading blanks and sign allowed, at
// least one digit; with wholeOnly nothing may follow.
bool readPrefNumber(const char* text, bool wholeOnly, long* out) {
    char* end = nullptr;
    errno = 0;
    long number = StrToL(text, &end, 10);
    if (end == text || errno == ERANGE) return false;
    if (wholeOnly && *end != '\0') return false;
    *out = number;
    return true;
}

bool inRange(const PrefRule& rule, long number) {
    if (!rule.unsignedRange) return true;
    unsigned long asUnsigned = static_cast<uint32_t>(number);
    return asUnsigned >= rule.low && asUnsigned <= rule.high;
}

bool allDigits(const char* text) {
    if (*text == '\0') return false;
    for (; *text != '\0'; text++) {
        if (!IsDigit(*text)) return false;
    }
    return true;
}

void setText(char* value, const char* text) { snprintf(value, kPrefValueSize, "%s", text); }

// Checks value against a plain rule; on success fills *number (for the number kinds and
// yes/no) and normalises value. Returns true when valid.
bool checkPlain(const PrefRule& rule, char* value, long* number, bool wasEmpty) {
    switch (rule.kind) {
    case Kind::kText:
    case Kind::kOnceText:
        return strlen(value) <= rule.limit;
    case Kind::kYesNo: {
        int yes = 0;
        if (parseYesNoArgument(value, &yes, nullptr) != RC_OK) return false;
        setText(value, yes ? yesSyntax : noSyntax);
        *number = yes;
        return true;
    }
    case Kind::kNumber:
        return readPrefNumber(value, false, number) && inRange(rule, *number);
    case Kind::kDigits:
        return allDigits(value) && readPrefNumber(value, true, number) && inRange(rule, *number);
    case Kind::kCode:
        if (strlen(value) > 1) return false;
        *number = StrToL(value, nullptr, 10);
        return wasEmpty || inRange(rule, *number);
    case Kind::kOnceNumber:
        return readPrefNumber(value, false, number) && inRange(rule, *number);
    case Kind::kSpecial:
        break;
    }
    return false;
}

// LASTPRUNEDate: "date time" in the current formats, rewritten in its canonical form.
bool checkLastPruneDate(char* value) {
    if (value[0] == '\0' || strcmp(value, kNeverPruned) == 0) {
        setText(value, kNeverPruned);
        return true;
    }
    char work[kPrefValueSize];
    setText(work, value);
    char* save = nullptr;
    char* datePart = strtok_r(work, " \t", &save);
    char* timePart = strtok_r(nullptr, " \t", &save);
    if (datePart == nullptr || timePart == nullptr) return false;
    nfDate date = {};
    if (dateParse(datePart, &date) != 0 || timeParse(timePart, &date) != 0) return false;
    char text[DATE_TIME_TEXT_SIZE];
    setText(value, dateNfDateToString(&date, text));
    return true;
}

// LOGFile's test for a run of root's that stays root's (PrefNameTests::kRootOnly): full's folder
// is root's alone by the rule of common/unx/rootonly.h; then, through the descriptor of that
// folder and following no link at the name, the file opens for reading, or is made and removed
// again. 0 or 420.
int tryLogFileRootOnly(const char* full) {
    const char* slash = strrchr(full, '/');
    const std::string folder = slash == nullptr ? "." : slash == full ? "/" : std::string(full, slash);
    const char* name = slash == nullptr ? full : slash + 1;
    if (name[0] == '\0') return RC_PREF_INVALID;
    int dirFd = -1;
    RootOnlyVerdict verdict;
    if (pkRootOnlyFolder(folder.c_str(), &verdict, &dirFd) != kRootOnlyOk || dirFd < 0) {
        AGT_TRACE(TR_CONFIG, "The folder of the log file %s is not root's alone (%d, %s).\n", full, verdict.cause,
                  verdict.what.c_str());
        return RC_PREF_INVALID;
    }
    int fd = pkOpenRegularAt(dirFd, name, O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) {
        fd = openat(dirFd, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) unlinkat(dirFd, name, 0);
    }
    close(dirFd);
    if (fd < 0) return RC_PREF_INVALID;
    close(fd);
    return RC_OK;
}

// LOGFile: the name (in the client log directory when it holds no "/") must open for
// reading or be creatable, tried as tests says. Returns 0, or 420; *alwaysFails when the full
// name is too long.
int checkLogFile(const char* value, PrefNameTests tests, bool* alwaysFails) {
    *alwaysFails = false;
    if (strlen(value) > 2303) return RC_PREF_INVALID;
    char full[kPrefValueSize];
    if (strchr(value, '/') == nullptr) {
        char dir[kPrefValueSize];
        if (psGetAgentLog(dir, sizeof dir - 1) != RC_OK || strlen(dir) + strlen(value) > 2303) {
            *alwaysFails = true;
            return RC_PREF_INVALID;
        }
        const int length = snprintf(full, sizeof full, "%s%s", dir, value);
        if (length < 0 || static_cast<size_t>(length) >= sizeof full) {
            *alwaysFails = true;
            return RC_PREF_INVALID;
        }
    } else {
        setText(full, value);
    }
    if (tests == PrefNameTests::kHeld) return RC_OK;
    if (tests == PrefNameTests::kRootOnly) return tryLogFileRootOnly(full);
    // Only a regular file passes as it is: opening a FIFO put in the log's place would wait
    // for ever.
    int fd = pkOpenRegular(full, O_RDONLY, 0);
    if (fd >= 0) {
        close(fd);
        return RC_OK;
    }
    fd = open(full, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return RC_PREF_INVALID;
    close(fd);
    unlink(full);
    return RC_OK;
}

// TELVAInipath: the folder must hold "telva.ini" (not looked at while tests are held).
// Returns 0 or 417; a final "/" is removed from value.
int checkTelvaIniPath(char* value, PrefNameTests tests) {
    if (value[0] == '\0') return RC_OK;
    char ini[kPrefValueSize + 16];
    size_t length = strlen(value);
    if (value[length - 1] == '/') {
        snprintf(ini, sizeof ini, "%stelva.ini", value);
        value[length - 1] = '\0';
    } else {
        snprintf(ini, sizeof ini, "%s/telva.ini", value);
    }
    uint64_t size = 0;
    if (tests != PrefNameTests::kHeld && pkFSize(ini, &size) != 0) {
        AGT_TRACE(TR_CONFIG, "The TelvaIniPath, %s, does not exist.\n", ini);
        return RC_INI_NOT_FOUND;
    }
    return RC_OK;
}

// Outcome of an invalid value: strict 420; lenient, the default (value and record).
int refuse(const PrefRule& rule, char* value, optionsInfo_s* info, int lenient, bool always) {
    AGT_TRACE(TR_CONFIG, "%s", rule.problem);
    if (!lenient || always) return RC_PREF_INVALID;
    setText(value, rule.emptyDefault != nullptr ? rule.emptyDefault : "");
    long number = 0;
    if (info != nullptr && rule.apply != nullptr) {
        if (rule.kind == Kind::kYesNo) number = strcmp(value, yesSyntax) == 0 ? 1 : 0;
        else readPrefNumber(value, false, &number);
        rule.apply(*info, value, number);
    }
    return RC_OK;
}

int processSpecial(ePref_t id, const PrefRule& rule, char* value, optionsInfo_s* info, int lenient,
                   PrefNameTests tests) {
    switch (id) {
    case PREF_LANGUAGE:
        if (info == nullptr) return RC_OK;
        if (value[0] == '\0') {
            setText(value, info->language);
            return RC_OK;
        }
        if (strlen(value) > rule.limit) {
            AGT_TRACE(TR_CONFIG, "%s", rule.problem);
            if (!lenient) return RC_PREF_INVALID;
            setText(value, info->language);
            return RC_OK;
        }
        StrUpper(value);
        copyInto(info->language, value);
        return RC_OK;
    case PREF_LASTPRUNEDATE:
        if (checkLastPruneDate(value)) return RC_OK;
        return refuse(rule, value, nullptr, lenient, false);
    case PREF_LOGFILE: {
        if (value[0] == '\0') setText(value, rule.emptyDefault);
        bool always = false;
        if (checkLogFile(value, tests, &always) != RC_OK) return refuse(rule, value, info, lenient, always);
        if (info != nullptr) copyInto(info->logFile, value);
        return RC_OK;
    }
    case PREF_LOGPRUNE: {
        if (value[0] == '\0') setText(value, rule.emptyDefault);
        if (isAbbreviation(value, noSyntax)) {
            if (info != nullptr) {
                info->logPruneDays = -1;
                info->logPruneGiven = 0;
            }
            return RC_OK;
        }
        long number = 0;
        if (!allDigits(value) || !readPrefNumber(value, true, &number) || !inRange(rule, number)) {
            AGT_TRACE(TR_CONFIG, "%s", rule.problem);
            if (!lenient) return RC_PREF_INVALID;
            setText(value, rule.emptyDefault);
            number = 60;
        }
        if (info != nullptr) info->logPruneDays = static_cast<int32_t>(number);
        return RC_OK;
    }
    case PREF_TELVAINIPATH:
        if (strlen(value) > rule.limit) {
            AGT_TRACE(TR_CONFIG, "%s", rule.problem);
            if (!lenient) return RC_PREF_INVALID;
            setText(value, "");
            return RC_OK;
        }
        return checkTelvaIniPath(value, tests);
    case PREF_TRACEFLAGS:
        if (value[0] == '\0' || info == nullptr) return RC_OK;
        return parseTraceflagArguments(value, *info);
    default:
        return RC_INTERNAL_ERROR;
    }
}

// Writes store over the preferences file at path (shared-file rule: a temporary file beside
// the file, or beside a link's target, renamed into place; where its folder takes no new file,
// the file is rewritten in place through the locked descriptor). Returns 0, 406, 411 or 104
// (the file is a link to nothing).
int replaceFile(const char* path, int lockedFd, TextStoreClass* store) {
    SharedFileReplace how;
    how.links = SharedFileLinks::kFollow;
    how.lockedFd = lockedFd;
    how.inPlaceFallback = true;
    int rc = replaceSharedFileWith(path, how, [store](FILE* out) { return store->saveToStream(out); });
    if (rc == RC_RENAME_FAILED) rc = RC_FILE_WRITE_FAILED;
    if (rc != RC_OK) AGT_TRACE(TR_CONFIG, "Error writing file %s\n", path);
    return rc;
}

}  // namespace

agtPreferences::agtPreferences(const char* name) : store(nullptr), fileName(nullptr) {
    store = new (std::nothrow) DcgBaseDataServer(name);
    if (store == nullptr) {
        AGT_TRACE(TR_CONFIG, "Preferences error when creating DcgBaseDataServer class.\n");
    }
    if (name != nullptr) {
        size_t length = strlen(name);
        fileName = new (std::nothrow) char[length + 1];
        if (fileName != nullptr) memcpy(fileName, name, length + 1);
    }
}

int agtPreferences::readResult(int* reason) const {
    const int error = store != nullptr && store->getStore() != nullptr ? store->getStore()->getLoadError() : 0;
    if (reason != nullptr) *reason = error;
    return error == 0 ? RC_OK : RC_PREF_FILE_UNREAD;
}

bool agtPreferences::readFile(struct stat* status) const {
    return store != nullptr && store->getStore() != nullptr && store->getStore()->getLoadedFile(status);
}

agtPreferences::~agtPreferences() {
    delete store;
    delete[] fileName;
}

int agtPreferences::processPref(ePref_t id, char* value, optionsInfo_s* info, int lenient) {
    if (id < 0 || id >= PREF_COUNT || value == nullptr) return RC_INTERNAL_ERROR;
    const PrefRule& rule = kRules[id];
    if (rule.kind == Kind::kSpecial) return processSpecial(id, rule, value, info, lenient, nameTests);

    bool wasEmpty = value[0] == '\0';
    if (wasEmpty && rule.emptyDefault != nullptr) setText(value, rule.emptyDefault);
    if (wasEmpty && rule.kind == Kind::kOnceText) return RC_OK;
    long number = 0;
    if (!checkPlain(rule, value, &number, wasEmpty)) {
        bool always = rule.tooLongFailsAlways || rule.kind == Kind::kOnceNumber;
        return refuse(rule, value, info, lenient, always);
    }
    if (info == nullptr) return RC_OK;
    if (rule.isInitial != nullptr && !rule.isInitial(*info)) return RC_OK;
    rule.apply(*info, value, number);
    return RC_OK;
}

int agtPreferences::getPreferences(ePref_t id, char* value, optionsInfo_s* info, int lenient) {
    if (id < 0 || id >= PREF_COUNT || store == nullptr || value == nullptr) return RC_INTERNAL_ERROR;
    value[0] = '\0';
    const char* stored = store->locateLine(prefTable[id].keyword, nullptr);
    if (stored != nullptr && strlen(stored) >= static_cast<size_t>(kPrefValueSize)) {
        // Longer than any keyword allows: invalid, never cut to a shorter value.
        AGT_TRACE(TR_CONFIG, "%s", kRules[id].problem);
        if (!lenient || kRules[id].tooLongFailsAlways) return RC_PREF_INVALID;
        stored = nullptr;
    }
    if (stored != nullptr) setText(value, stored);
    int rc = processPref(id, value, info, lenient);
    return rc == RC_INI_NOT_FOUND ? RC_OK : rc;
}

int agtPreferences::getPreferences(optionsInfo_s* info, int lenient) {
    char value[kPrefValueSize];
    for (int id = 0; id < PREF_COUNT; id++) {
        value[0] = '\0';
        int rc = getPreferences(static_cast<ePref_t>(id), value, info, lenient);
        if (rc != RC_OK) return rc;
    }
    return RC_OK;
}

int agtPreferences::setPreferences(ePref_t id, char* value, optionsInfo_s* info) {
    if (id < 0 || id >= PREF_COUNT) return RC_INTERNAL_ERROR;
    if (value == nullptr) return RC_PREF_INVALID;
    int checkRc = processPref(id, value, info, 0);
    if (checkRc != RC_OK && checkRc != RC_INI_NOT_FOUND) return checkRc;
    if (store == nullptr || fileName == nullptr) return RC_INTERNAL_ERROR;
    const char* keyword = prefTable[id].keyword;
    if (strlen(keyword) + strlen(value) > 500) return RC_PREF_LINE_TOO_LONG;

    // The file the name designates now, followed through a link; a link to nothing is refused
    // (104) rather than creating a file at its target.
    int lockFd = -1;
    const int lockRc = lockSharedFile(fileName, O_RDWR | O_CREAT, SharedFileLinks::kFollow, &lockFd);
    if (lockRc != RC_OK) {
        AGT_TRACE(TR_CONFIG, "Error opening file %s\n", fileName);
        return lockRc == RC_LINK_TARGET_MISSING ? RC_LINK_TARGET_MISSING : RC_OPEN_WRITE_FAILED;
    }
    // Re-read under the lock, so that keywords set meanwhile by other processes are kept.
    // The file is read through the locked descriptor: closing any other descriptor of it
    // would release the lock.
    FILE* locked = fdopen(lockFd, "r");
    if (locked == nullptr) {
        close(lockFd);
        return RC_OPEN_WRITE_FAILED;
    }
    DcgBaseDataServer* current = new (std::nothrow) DcgBaseDataServer(fileName, locked);
    int rc = RC_OPEN_WRITE_FAILED;
    if (current != nullptr && current->getStore() != nullptr && current->getStore()->getLoadError() == EFBIG) {
        // Rewriting what was read would cut the file: it is left as it is.
        nlprintf(kMsgPrefFileTooLarge, fileName);
    } else if (current != nullptr && current->getStore() != nullptr) {
        rc = current->setString(keyword, value) == 1 ? RC_OK : RC_PREF_LINE_TOO_LONG;
        if (rc == RC_OK) rc = replaceFile(fileName, lockFd, current->getStore());
    }
    fclose(locked);
    if (rc != RC_OK) {
        delete current;
        return rc;
    }
    // The file now holds this copy: a later saveData must not write it again without the
    // lock, over keywords that other processes set meanwhile.
    current->markSaved();
    delete store;
    store = current;
    return checkRc;
}

namespace {

// Ends an upper-cased keyword word right after the first password name it holds
// ("PASSWORD", "PASSWD", "PWD"), so whatever was typed after such a name is never shown.
// Returns the word's length.
size_t cutAfterPasswordName(char* word) {
    static const char* const kPasswordNames[] = {"PASSWORD", "PASSWD", "PWD"};
    size_t cut = strlen(word);
    for (const char* name : kPasswordNames) {
        const char* found = strstr(word, name);
        if (found != nullptr) {
            const size_t end = static_cast<size_t>(found - word) + strlen(name);
            if (end < cut) cut = end;
        }
    }
    word[cut] = '\0';
    return cut;
}

}  // namespace

int agtPreferences::validatePreferences(char* list) {
    if (store == nullptr || list == nullptr) return RC_OK;
    int lineCount = store->getLineCount();
    bool* known = new (std::nothrow) bool[lineCount > 0 ? lineCount : 1]();
    if (known == nullptr) return RC_NO_MEMORY;
    for (int id = 0; id < PREF_COUNT; id++) {
        int index = -1;
        store->locateLine(prefTable[id].keyword, &index);
        if (index >= 0) known[index] = true;
    }
    size_t used = strlen(list);
    size_t room = used < static_cast<size_t>(kPrefListSize - 1) ? kPrefListSize - 1 - used : 0;
    int unknown = 0;
    for (int lineIdx = 0; lineIdx < lineCount; lineIdx++) {
        const char* text = store->getOneLine(lineIdx);
        if (known[lineIdx] || text == nullptr || text[0] == '\0') continue;
        if (text[0] == '*') break;
        while (*text != '\0' && IsSpace(*text)) text++;
        if (*text == '\0') continue;
        // The word is the line's keyword: it ends where a value may begin (a blank or "="),
        // so no value is listed; a word that names a password ends with that name.
        char word[19];
        size_t wordLength = 0;
        size_t fullLength = 0;
        while (text[fullLength] != '\0' && !IsSpace(text[fullLength]) && text[fullLength] != '=') {
            if (wordLength < 18) word[wordLength++] = static_cast<char>(ToUpper(text[fullLength]));
            fullLength++;
        }
        word[wordLength] = '\0';
        wordLength = cutAfterPasswordName(word);
        if (wordLength < 18 && strncmp("RV5CONTAINERPATH", word, wordLength) == 0) continue;
        unknown++;
        if (wordLength + 1 <= room) {
            memcpy(list + used, word, wordLength);
            list[used + wordLength] = '\n';
            list[used + wordLength + 1] = '\0';
            used += wordLength + 1;
            room -= wordLength + 1;
        }
    }
    delete[] known;
    return unknown > 0 ? RC_PREF_INVALID : RC_OK;
}

int agtPreferences::saveData() { return store != nullptr ? store->saveAllData() : RC_OK; }
