// Agent framework: option value handlers and the value rules they share with the SET
// handlers, the positional-argument handlers and the preferences file.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "agent/options.h"
#include "agent/parsehandlers.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"

namespace {

// Reads a whole base-10 number and checks it against [low, high]. With asUnsigned the
// comparison is made on the number taken as unsigned, so a negative number is refused.
int readNumber(const char* value, long low, long high, bool asUnsigned, long* out) {
    // Leaves *out untouched on any failure, so callers write their member only after both the
    // parse and the range check have passed.
    long number = 0;
    if (!optsup::strToLong(value, &number)) return RC_PARSE_BAD_VALUE;
    // Taken as unsigned, a negative number becomes a huge value above any high bound: for example
    // -5 with range 0..2097152 compares as nearly ULONG_MAX and is refused. The signed branch
    // compares the numbers as written.
    bool inRange = asUnsigned ? (static_cast<unsigned long>(number) >= static_cast<unsigned long>(low) &&
                                 static_cast<unsigned long>(number) <= static_cast<unsigned long>(high))
                              : (number >= low && number <= high);
    if (!inRange) return RC_PARSE_BAD_VALUE;
    *out = number;
    return RC_OK;
}

// A numeric option: 1203 without a value, else the number in range into target.
template <typename T>
int numberOption(const char* value, long low, long high, bool asUnsigned, T& target) {
    // A bare option (no "=value") has no default here, unlike the text options.
    if (value == nullptr) return RC_PARSE_VALUE_MISSING;
    long number = 0;
    int rc = readNumber(value, low, high, asUnsigned, &number);
    if (rc == RC_OK) target = static_cast<T>(number);
    return rc;
}

// An option whose mere presence means yes; any value is refused.
int presenceOption(const char* value, int32_t& target) {
    // "-DETail=yes" is refused with 1202. Only the bare option sets the flag, and nothing here
    // sets it back to 0.
    if (value != nullptr) return RC_PARSE_BAD_VALUE;
    target = 1;
    return RC_OK;
}

// Passes the array's own size, so a value may have at most N-1 characters and the terminator
// always fits. defaultText is used only when no value is given.
template <size_t N>
int textOption(const char* value, char (&target)[N], const char* defaultText = nullptr) {
    return parseStringArgument(value, target, N, defaultText);
}

// With defaultYes a bare option means yes; without it a bare option is 1203. kYes is static so the
// pointer handed over outlives the call.
int yesNoOption(const char* value, int32_t& target, bool defaultYes) {
    static const int kYes = 1;
    return parseYesNoArgument(value, &target, defaultYes ? &kYes : nullptr);
}

// Text up to N-1 characters stored upper-cased once accepted.
template <size_t N>
int upperTextOption(const char* value, char (&target)[N]) {
    // Upper-cases only after a successful copy, so a refused value leaves the member as it was.
    int rc = textOption(value, target);
    if (rc == RC_OK) StrUpper(target);
    return rc;
}

// Pair value "first[,second]" (BUFFers, THRESHold): the first number is stored as soon as
// it passes; the second is checked by secondCheck.
int pairOption(char* value, long firstLow, long firstHigh, int32_t& first, int32_t& second,
               int32_t secondDefault, long secondLow, long secondHigh, bool secondBelowFirst) {
    if (value == nullptr) return RC_PARSE_VALUE_MISSING;
    char* tokens[2] = {value, nullptr};
    // tokenize writes a NUL over the first comma. Comparing lengths before and after tells whether
    // it did, so the comma is put back only then, and before any result is returned, leaving the
    // argument text whole.
    size_t wholeLength = strlen(value);
    int tokenCount = tokenize(value, ",", 2, tokens);
    bool split = strlen(value) < wholeLength;
    long number = 0;
    // e.g. BUFFers "4,512" gives tokens "4" and "512": buffers becomes 4 and bufferSize 512. "4"
    // alone sets bufferSize to its default 1024.
    int rc = readNumber(tokens[0], firstLow, firstHigh, false, &number);
    if (split) value[strlen(value)] = ',';
    // A refused first number changes neither member.
    if (rc != RC_OK) return rc;
    first = static_cast<int32_t>(number);
    if (tokenCount < 2) {
        second = secondDefault;
        return RC_OK;
    }
    // With secondBelowFirst the second number must lie below the first. THRESHold "80,90" stores
    // high 80, then 90 exceeds 79, so the call returns 1202 with high already 80 and low
    // unchanged. "80" alone sets low to 0.
    long high = secondBelowFirst ? first - 1 : secondHigh;
    rc = readNumber(tokens[1], secondLow, high, false, &number);
    if (rc == RC_OK) second = static_cast<int32_t>(number);
    return rc;
}

// FROMDate and TODate: a date whose time of day is 00:00:00.
int dayOption(char* value, nfDate& target, nfDate*& presence, int failure) {
    // Cleared so a date given without a time keeps 00:00:00 and passes the check below.
    nfDate parsed = {};
    int rc = parseDateTimeArgument(value, &parsed);
    // Every date or time parser error, and any nonzero time of day, collapses into the caller's
    // own failure code. The target and its presence pointer change only on success.
    if (rc != RC_OK || parsed.hour != 0 || parsed.min != 0 || parsed.sec != 0) return failure;
    target = parsed;
    // The pointer marks the date as given; it points into the record itself.
    presence = &target;
    return RC_OK;
}

}  // namespace

int parseStringArgument(const char* value, char* target, size_t size, const char* defaultText) {
    if (value != nullptr) {
        size_t length = strlen(value);
        // An empty value is refused. size counts the terminator, so with size 10 a 9-character
        // value fits and a 10-character one is 1202.
        if (length == 0 || length >= size) return RC_PARSE_BAD_VALUE;
        memcpy(target, value, length + 1);
        return RC_OK;
    }
    // An empty default is allowed (unlike an empty value), which is how a bare option clears a
    // text member.
    if (defaultText != nullptr) {
        size_t length = strlen(defaultText);
        if (length >= size) {
            AGT_TRACE(TR_PARSE,
                      "An internal processing error has been detected.\nThe default value, %s, is too large "
                      "for the specified option.\n",
                      defaultText);
            // A default that does not fit is a table error rather than a user error, hence the
            // internal code instead of 1202.
            return RC_INTERNAL_ERROR;
        }
        memcpy(target, defaultText, length + 1);
        return RC_OK;
    }
    return RC_PARSE_VALUE_MISSING;
}

int parseYesNoArgument(const char* value, int* target, const int* defaultValue) {
    if (value != nullptr) {
        // Yes is tested before no, so a text abbreviating both counts as yes.
        if (isAbbreviation(value, yesSyntax)) {
            *target = 1;
            return RC_OK;
        }
        if (isAbbreviation(value, noSyntax)) {
            *target = 0;
            return RC_OK;
        }
        return RC_PARSE_BAD_VALUE;
    }
    if (defaultValue == nullptr) return RC_PARSE_VALUE_MISSING;
    *target = *defaultValue;
    return RC_OK;
}

int parseDateTimeArgument(char* value, nfDate* target) {
    // Without a value the target becomes the current local date and time, so a bare PIT means now.
    if (value == nullptr) {
        dateLocal(target);
        return RC_OK;
    }
    *target = nfDate{};
    size_t wholeLength = strlen(value);
    char* tokens[2] = {value, nullptr};
    int tokenCount = tokenize(value, ",", 2, tokens);
    int rc = dateParse(tokens[0], target);
    // The comma is restored before the time is parsed; tokens[1] still points just past it, so the
    // time text is unaffected. The time is parsed only when the date passed.
    if (strlen(value) < wholeLength) value[strlen(value)] = ',';
    if (rc == RC_OK && tokenCount > 1) rc = timeParse(tokens[1], target);
    return rc;
}

// Log names may contain "*".
int parseListOfLognames(char* value, CLinkedList<logInfo_s>& list) { return appendNameList(value, list, 1); }

int parseActivateArguments(char* value, optionsInfo_s& o) { return yesNoOption(value, o.activate, false); }
int parseVornnodeArguments(char* value, optionsInfo_s& o) { return textOption(value, o.vornNode); }
// An empty default: a bare VORNLOGDir clears the directory.
int parseVornlogdirArguments(char* value, optionsInfo_s& o) { return textOption(value, o.vornLogDir, ""); }
int parseVornoptfileArguments(char* value, optionsInfo_s& o) {
    return textOption(value, o.vornOptFile, "qrt.opt");
}

int parseVornpwdArguments(char* value, optionsInfo_s& o) {
    // Copy first, then mask; masking first would store the "x" characters. The text is masked even
    // when the copy failed.
    int rc = textOption(value, o.vornPassword);
    maskPassword(value);
    return rc;
}

int parseApplylogsArguments(char* value, optionsInfo_s& o) {
    // Set before the value is checked, so it stays 1 even when the point in time is refused. A
    // bare APPLYLogs leaves pit as it was.
    o.applyLogs = 1;
    if (value == nullptr) return RC_OK;
    o.pitValue = nfDate{};
    // Any date or time error is reported as RC_PARSE_BAD_PIT rather than as the date parser's own
    // code.
    if (parseDateTimeArgument(value, &o.pitValue) != RC_OK) return RC_PARSE_BAD_PIT;
    o.pit = &o.pitValue;
    return RC_OK;
}

int parseBuffersArguments(char* value, optionsInfo_s& o) {
    return pairOption(value, 2, 8, o.buffers, o.bufferSize, 1024, 64, 8192, false);
}

// A bare CONFIGfile clears the path.
int parseConfigFileArguments(char* value, optionsInfo_s& o) { return textOption(value, o.configFile, ""); }
int parseRv5AltDbNameArguments(char* value, optionsInfo_s& o) { return upperTextOption(value, o.rv5AltDbName); }
int parseRv5DatabaseArguments(char* value, optionsInfo_s& o) { return upperTextOption(value, o.rv5Database); }
int parseRv5NodeArguments(char* value, optionsInfo_s& o) { return textOption(value, o.rv5Node, "NODE0000"); }
int parseRv5ReplaceArguments(char* value, optionsInfo_s& o) { return yesNoOption(value, o.rv5Replace, false); }
int parseRv5RestIntoArguments(char* value, optionsInfo_s& o) { return textOption(value, o.rv5RestIntoPath); }
int parseRv5LogPathArguments(char* value, optionsInfo_s& o) { return textOption(value, o.rv5LogPath); }
int parseRv5LogTargetArguments(char* value, optionsInfo_s& o) { return textOption(value, o.rv5LogTarget); }

// Copies characters of *cursor into target (at most limit) up to one of the stop
// characters; RC_OK, or 1202 when the item is longer than limit.
static int copyContainerItem(const char*& cursor, const char* stops, char* target, size_t limit,
                             const char* lengthFormat) {
    // The cursor is left on the stop character (or the end) so the caller can step over the
    // separators that follow.
    size_t length = strcspn(cursor, stops);
    if (length > limit) {
        // The over-long item is printed with its length before the refusal.
        printf(lengthFormat, static_cast<int>(length), cursor);
        return RC_PARSE_BAD_VALUE;
    }
    memcpy(target, cursor, length);
    cursor += length;
    return RC_OK;
}

int parseRv5ContainerArguments(char* value, optionsInfo_s& o) {
    if (value == nullptr) return RC_PARSE_VALUE_MISSING;
    // Without a leading "(" the value is a plain container path, and the container list is left as
    // it is.
    if (value[0] != '(') return textOption(value, o.rv5ContainerPath);
    containerInfo_s entry;
    memset(&entry, 0, sizeof entry);
    // The "(node,path)" form, e.g. "(n1, /c1)": after "(" and any blanks, the node runs to a
    // blank, tab or comma ("n1"). One stop character and any further blanks or commas are then
    // skipped, and the path runs to a blank, tab or ")" ("/c1").
    const char* cursor = value + 1;
    while (*cursor == ' ' || *cursor == '\t') cursor++;
    int rc = copyContainerItem(cursor, " \t,", entry.node, sizeof entry.node, " leng = %d, string '%s'\n");
    if (rc != RC_OK) return rc;
    if (*cursor != '\0') cursor++;
    while (*cursor == ' ' || *cursor == '\t' || *cursor == ',') cursor++;
    rc = copyContainerItem(cursor, " \t)", entry.path, sizeof entry.path, " leng = %d, String '%s'\n");
    if (rc != RC_OK) return rc;
    // The list is emptied only after both items passed, so a refused value keeps the earlier
    // container; on success only the latest one remains.
    o.containerList.freeAll();
    return o.containerList.addTail(entry);
}

int parseRv5SessionsArguments(char* value, optionsInfo_s& o) {
    return numberOption(value, 1, 64, false, o.rv5Sessions);
}
int parseRv5UserArguments(char* value, optionsInfo_s& o) { return textOption(value, o.rv5User); }
int parseDetailArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.detail); }

// KYVI_DIR and KYVINstallpath: a text that is too long leaves the member as it was, and
// the option never fails.
template <size_t N>
static int lenientPathOption(const char* value, char (&target)[N]) {
    // The result is ignored, so an empty value is dropped too. A bare option clears the member
    // through the empty default.
    textOption(value, target, "");
    return RC_OK;
}
int parseKyviDirArguments(char* value, optionsInfo_s& o) { return lenientPathOption(value, o.kyviDir); }
int parseKyvInstallPathArgs(char* value, optionsInfo_s& o) { return lenientPathOption(value, o.kyvInstallPath); }

int parseTxnByteLimitArgument(char* value, optionsInfo_s& o) {
    // asUnsigned refuses negative numbers; 0 is allowed.
    return numberOption(value, 0, 2097152, true, o.txnByteLimit);
}
int parseTxnGroupMaxArgument(char* value, optionsInfo_s& o) {
    return numberOption(value, 2, 65000, true, o.txnGroupMax);
}
int parseFullArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.full); }
int parseInactiveArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.inactive); }
int parseInplaceArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.inplace); }
int parseIntoArguments(char* value, optionsInfo_s& o) { return textOption(value, o.into); }
int parseIntoPathArguments(char* value, optionsInfo_s& o) { return textOption(value, o.intoPath); }
int parseIsolateArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.isolate); }
int parseLockgroupArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.lockGroup); }
int parseLogfileArguments(char* value, optionsInfo_s& o) { return textOption(value, o.logFile, "kyvqrt.log"); }
int parseLoggedonlyArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.loggedOnly); }

int parseLogpruneArguments(char* value, optionsInfo_s& o) {
    // Set before the value is checked, so it stays 1 even when the value is refused. A bare option
    // leaves the day count unchanged.
    o.logPruneGiven = 1;
    if (value == nullptr) return RC_OK;
    // "No" stores -1, outside the accepted 0..9999, so it is told apart from any day count.
    if (isAbbreviation(value, noSyntax)) {
        o.logPruneDays = -1;
        return RC_OK;
    }
    return numberOption(value, 0, 9999, false, o.logPruneDays);
}

// Default yes: a bare MOUNTWait or ONLine sets 1.
int parseMountwaitArguments(char* value, optionsInfo_s& o) { return yesNoOption(value, o.mountWait, true); }
int parseOnlineArguments(char* value, optionsInfo_s& o) { return yesNoOption(value, o.online, true); }

int parsePickArguments(char* value, optionsInfo_s& o) {
    // The result depends on the command id, so the command must be recorded before options are
    // parsed.
    switch (o.command) {
    case kCmdActivateDbs:
        if (value != nullptr) return RC_PARSE_BAD_VALUE;
        o.pick = 1;
        return RC_OK;
    case kCmdRv5ActivateDbs:
    case kCmdRv5RollForward:
        // Bare: pick with inactive cleared. The only value accepted is an abbreviation of the
        // show-all word, which sets inactive.
        if (value == nullptr) {
            o.pick = 1;
            o.inactive = 0;
            return RC_OK;
        }
        if (!isAbbreviation(value, showallSyntax)) return RC_PARSE_BAD_VALUE;
        o.inactive = 1;
        o.pick = 1;
        return RC_OK;
    case kCmdRv5Restore:
    case kCmdRestore:
    case kCmdRestoreLogArchive:
        // Bare or the show-active word clears inactive; the show-all word sets it. Any other word
        // changes neither inactive nor pick.
        if (value == nullptr || isAbbreviation(value, showactiveSyntax)) {
            o.inactive = 0;
        } else if (isAbbreviation(value, showallSyntax)) {
            o.inactive = 1;
        } else {
            return RC_PARSE_BAD_VALUE;
        }
        o.pick = 1;
        return RC_OK;
    default:
        // Reached only when the matrix lets PICK through for a command not listed above.
        AGT_TRACE(TR_PARSE,
                  "An internal processing error has been detected.\nAttempted to parse a pick option when the "
                  "pick option is invalid for the specified command.\n  optionsInfo.command: %#x\n",
                  static_cast<unsigned>(o.command));
        return RC_INTERNAL_ERROR;
    }
}

int parsePitArguments(char* value, optionsInfo_s& o) {
    // A bare PIT means now. On a parse error pitValue may already be cleared or partly set, but
    // pit is set only on success.
    if (parseDateTimeArgument(value, &o.pitValue) != RC_OK) return RC_PARSE_BAD_PIT;
    o.pit = &o.pitValue;
    return RC_OK;
}

int parsePrepareArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.prepare); }
int parseQuietArguments(char* value, optionsInfo_s& o) { return presenceOption(value, o.quiet); }
int parseRedirectArguments(char* value, optionsInfo_s& o) { return yesNoOption(value, o.redirect, false); }
int parseReplaceArguments(char* value, optionsInfo_s& o) { return yesNoOption(value, o.replace, false); }
int parseSessionsArguments(char* value, optionsInfo_s& o) { return numberOption(value, 1, 64, false, o.sessions); }
int parseServerArguments(char* value, optionsInfo_s& o) { return textOption(value, o.server); }

int parseSourceArguments(char* value, optionsInfo_s& o) {
    // Nine characters at most; a longer or empty value is 1202 and leaves sourceDatabase
    // unchanged.
    char work[10] = {};
    int rc = parseStringArgument(value, work, sizeof work, nullptr);
    if (rc != RC_OK) return rc;
    StrUpper(work);
    // Only the whole word matches, in any case; abbreviations are not accepted. Any other word
    // sets sourceDatabase to 0 and returns 1202.
    o.sourceDatabase = strcmp(work, "DATABASE") == 0 ? 1 : 0;
    return o.sourceDatabase ? RC_OK : RC_PARSE_BAD_VALUE;
}

int parseStatusintervalArguments(char* value, optionsInfo_s& o) {
    return numberOption(value, 1, 10000, false, o.statusInterval);
}
int parseSubdirArguments(char* value, optionsInfo_s& o) { return yesNoOption(value, o.subDir, false); }

int parseThresholdArguments(char* value, optionsInfo_s& o) {
    // "high[,low]": high in 1..99, low in 0..98 and below high.
    return pairOption(value, 1, 99, o.threshold.high, o.threshold.low, 0, 0, 98, true);
}

int parseTracefileArguments(char* value, optionsInfo_s& o) { return textOption(value, o.traceFile, "kyvqrt.trc"); }

int parseTraceflagArguments(char* value, optionsInfo_s& o) {
    // Checked before textOption, so a bare TRACEFLags is 1203 rather than taking a default.
    if (value == nullptr) return RC_PARSE_VALUE_MISSING;
    // The whole list is stored before any flag is tried, so traceFlags keeps it even when a later
    // item fails.
    int rc = textOption(value, o.traceFlags);
    if (rc != RC_OK) return rc;
    if (trcClass == nullptr) {
        AGT_TRACE(TR_PARSE,
                  "The TRACEFLAGS option can not be executed because the global trace object pointer is NULL");
        return RC_INTERNAL_ERROR;
    }
    // Walks the comma-separated items, stopping at the first failure. Flags switched before that
    // failure stay switched process-wide.
    char* item = value;
    while (item != nullptr && rc == RC_OK) {
        char* comma = strchr(item, ',');
        if (comma != nullptr) *comma = '\0';
        // A leading "-" is passed on in front of the resolved name, so the word after it is what
        // gets looked up.
        const bool off = item[0] == '-';
        const char* bare = off ? item + 1 : item;
        if (const char* name = optsup::agentTraceFlagName(bare)) {
            // The flag list compares names exactly: pass the name the word stands for.
            char full[64];
            snprintf(full, sizeof full, "%s%s", off ? "-" : "", name);
            rc = trcClass->trEnable(full, 1);
        } else if (::trEnable(item, 1) != 0) {
            rc = RC_PARSE_BAD_VALUE;
        }
        // Each comma is written back, so the argument text ends whole.
        if (comma != nullptr) *comma = ',';
        item = comma != nullptr ? comma + 1 : nullptr;
    }
    return rc;
}

// Any decimal number that the 32-bit member holds as it is: a negative number or one past
// 4294967295 would wrap into another size, so it is refused.
int parseTracemaxArguments(char* value, optionsInfo_s& o) {
    return numberOption(value, 0, static_cast<long>(UINT32_MAX), false, o.traceMax);
}

int parseTraceSegSizeArguments(char* value, optionsInfo_s& o) {
    return numberOption(value, 0, 1000, true, o.traceSegSize);
}

int parseTypeArguments(char* value, optionsInfo_s& o) {
    // Bare means the same as the all word. The tests run in this order, so the all word wins when
    // a text abbreviates several words.
    if (value == nullptr || isAbbreviation(value, allSyntax)) {
        o.queryType = 0;
    } else if (isAbbreviation(value, qfbSyntax)) {
        o.queryType = 1;
    } else if (isAbbreviation(value, rv5Syntax)) {
        o.queryType = 2;
    } else {
        return RC_PARSE_BAD_VALUE;
    }
    return RC_OK;
}

int parseWaitTimeArguments(char* value, optionsInfo_s& o) { return numberOption(value, 1, 100, false, o.waitTime); }
int parseFromDateArguments(char* value, optionsInfo_s& o) {
    // Distinct failure codes for FROMDate and TODate tell which date was refused.
    return dayOption(value, o.fromDateValue, o.fromDate, RC_PARSE_BAD_FROMDATE);
}
int parseToDateArguments(char* value, optionsInfo_s& o) {
    return dayOption(value, o.toDateValue, o.toDate, RC_PARSE_BAD_TODATE);
}
