// Agent framework: the per-row handlers of the parser tables. Option value handlers check
// one option's value and write its member; command argument handlers read the positional
// arguments of a command; SET handlers check the value of one SET keyword and copy it into
// setValue. Each returns 0 or a parser code (1202 invalid value, 1203 value missing, ...)
// and leaves its member unchanged on failure unless its comment says otherwise.
#pragma once

#include <cstddef>
#include <cstring>

#include "agent/linkedlist.h"
#include "agent/parsecmd.h"
#include "common/ut/rc.h"

struct optionsInfo_s;
struct logInfo_s;
struct dbInfo_s;
struct nfDate;

// ---- shared value functions -------------------------------------------------------------

// With a value: copies it when it has 1 to size-1 characters (0), else 1202 with the target
// unchanged. Without a value: copies the default (0; 419 when it does not fit) or 1203.
int parseStringArgument(const char* value, char* target, size_t size, const char* defaultText);
// With a value: 1 for an abbreviation of "Yes", 0 for "No", else 1202. Without a value:
// the default when given, else 1203.
int parseYesNoArgument(const char* value, int* target, const int* defaultValue);
// Without a value: now. Otherwise date[,time] in the run's formats into a cleared date;
// 0 or the date or time parser's code.
int parseDateTimeArgument(char* value, nfDate* target);
// Appends the comma-separated log names of value (1 to 2303 characters each). 1203
// without a value, 1202 for an empty or long item, 102; earlier items stay appended.
int parseListOfLognames(char* value, CLinkedList<logInfo_s>& list);
// Appends the comma-separated database names of text (1 to 2303 characters each). 1203
// for null text, 1202 empty or long name, 1212 "*" when wildcards are not allowed, 102.
int parseListOfDbnames(char* text, CLinkedList<dbInfo_s>& list, int allowWildcard);

// The walk of both list forms: splits text at each comma, checks each name against the
// element's name field (parseStringArgument) and, with allowWildcard 0, refuses a "*"
// (1212); appends it; writes the comma back. 1203 for null text; a final comma adds
// nothing; names appended before a failure stay. Item has a char array `name`.
template <typename Item>
int appendNameList(char* text, CLinkedList<Item>& list, int allowWildcard) {
    if (text == nullptr) return RC_PARSE_VALUE_MISSING;
    char* rest = text;
    while (rest != nullptr) {
        char* comma = strchr(rest, ',');
        if (comma != nullptr) *comma = '\0';
        Item item = {};
        int rc = parseStringArgument(rest, item.name, sizeof item.name, nullptr);
        if (rc == RC_OK && !allowWildcard && strchr(item.name, '*') != nullptr) rc = RC_PARSE_WILDCARD;
        if (rc == RC_OK) rc = list.addTail(item);
        if (comma != nullptr) *comma = ',';
        if (rc != RC_OK) return rc;
        rest = (comma != nullptr && comma[1] != '\0') ? comma + 1 : nullptr;
    }
    return RC_OK;
}

// ---- option value handlers (value or null, record) -------------------------------------
int parseActivateArguments(char* value, optionsInfo_s& options);
int parseVornnodeArguments(char* value, optionsInfo_s& options);
int parseVornlogdirArguments(char* value, optionsInfo_s& options);
int parseVornoptfileArguments(char* value, optionsInfo_s& options);
// Copies the storage password and then overwrites the value text with "x", whatever the
// outcome, so a refused password is not left readable either.
int parseVornpwdArguments(char* value, optionsInfo_s& options);
int parseApplylogsArguments(char* value, optionsInfo_s& options);
int parseBuffersArguments(char* value, optionsInfo_s& options);
int parseConfigFileArguments(char* value, optionsInfo_s& options);
int parseRv5AltDbNameArguments(char* value, optionsInfo_s& options);
int parseRv5DatabaseArguments(char* value, optionsInfo_s& options);
int parseRv5NodeArguments(char* value, optionsInfo_s& options);
int parseRv5ReplaceArguments(char* value, optionsInfo_s& options);
int parseRv5RestIntoArguments(char* value, optionsInfo_s& options);
int parseRv5LogPathArguments(char* value, optionsInfo_s& options);
int parseRv5LogTargetArguments(char* value, optionsInfo_s& options);
int parseRv5ContainerArguments(char* value, optionsInfo_s& options);
int parseRv5SessionsArguments(char* value, optionsInfo_s& options);
int parseRv5UserArguments(char* value, optionsInfo_s& options);
int parseDetailArguments(char* value, optionsInfo_s& options);
int parseKyviDirArguments(char* value, optionsInfo_s& options);
int parseKyvInstallPathArgs(char* value, optionsInfo_s& options);
int parseTxnByteLimitArgument(char* value, optionsInfo_s& options);
int parseTxnGroupMaxArgument(char* value, optionsInfo_s& options);
int parseFullArguments(char* value, optionsInfo_s& options);
int parseInactiveArguments(char* value, optionsInfo_s& options);
int parseInplaceArguments(char* value, optionsInfo_s& options);
int parseIntoArguments(char* value, optionsInfo_s& options);
int parseIntoPathArguments(char* value, optionsInfo_s& options);
int parseIsolateArguments(char* value, optionsInfo_s& options);
int parseLockgroupArguments(char* value, optionsInfo_s& options);
int parseLogfileArguments(char* value, optionsInfo_s& options);
int parseLoggedonlyArguments(char* value, optionsInfo_s& options);
int parseLogpruneArguments(char* value, optionsInfo_s& options);
int parseMountwaitArguments(char* value, optionsInfo_s& options);
int parseOnlineArguments(char* value, optionsInfo_s& options);
int parsePickArguments(char* value, optionsInfo_s& options);
int parsePitArguments(char* value, optionsInfo_s& options);
int parsePrepareArguments(char* value, optionsInfo_s& options);
int parseQuietArguments(char* value, optionsInfo_s& options);
int parseRedirectArguments(char* value, optionsInfo_s& options);
int parseReplaceArguments(char* value, optionsInfo_s& options);
int parseSessionsArguments(char* value, optionsInfo_s& options);
int parseServerArguments(char* value, optionsInfo_s& options);
int parseSourceArguments(char* value, optionsInfo_s& options);
int parseStatusintervalArguments(char* value, optionsInfo_s& options);
int parseSubdirArguments(char* value, optionsInfo_s& options);
int parseThresholdArguments(char* value, optionsInfo_s& options);
int parseTracefileArguments(char* value, optionsInfo_s& options);
// Also used for the TRACEFLags preference. 419 without the agent trace object.
int parseTraceflagArguments(char* value, optionsInfo_s& options);
int parseTracemaxArguments(char* value, optionsInfo_s& options);
int parseTraceSegSizeArguments(char* value, optionsInfo_s& options);
int parseTypeArguments(char* value, optionsInfo_s& options);
int parseWaitTimeArguments(char* value, optionsInfo_s& options);
int parseFromDateArguments(char* value, optionsInfo_s& options);
int parseToDateArguments(char* value, optionsInfo_s& options);

// ---- command argument handlers (see argHandler_t) --------------------------------------
#define KYV_ARG_HANDLER(name) \
    int name(int count, char** args, int& index, const commandTable_s* table, optionsInfo_s& options)
KYV_ARG_HANDLER(parseChangePwdArguments);
KYV_ARG_HANDLER(parseRv5ActivatedbsArguments);
KYV_ARG_HANDLER(parseRv5DeleteAltArguments);
KYV_ARG_HANDLER(parseRv5RestoreArguments);
KYV_ARG_HANDLER(parseRv5RestoreLogArchiveArgs);
KYV_ARG_HANDLER(parseRv5RollForwardArguments);
KYV_ARG_HANDLER(parseRv5SelectiveArguments);
KYV_ARG_HANDLER(parseHelpArguments);
KYV_ARG_HANDLER(parseIncrementalArguments);
KYV_ARG_HANDLER(parseResetDbArguments);
KYV_ARG_HANDLER(parseRestoreArguments);
KYV_ARG_HANDLER(parseRestoreLogArchiveArguments);
KYV_ARG_HANDLER(parseSelectiveArguments);
KYV_ARG_HANDLER(parseUpdateRv5PwdArguments);
KYV_ARG_HANDLER(parseQueryDbBackupArguments);
KYV_ARG_HANDLER(parseRv5QueryDbBackupArguments);
KYV_ARG_HANDLER(parseQueryKyvoraArguments);

// An optional single database name (not split at commas), or defaultName when none is
// given; nothing is appended when there is neither.
int parseOptionalDbnameArgument(int count, char** args, int& index, const commandTable_s* table,
                                optionsInfo_s& options, const char* defaultName);
// An optional password into the field that type selects (1 vornPassword, 2
// vornNewPassword, 3 vornVerifyPassword, 4 rv5OldPassword, 5 rv5NewPassword, 6
// rv5VerifyPassword), or defaultValue. The consumed argument is overwritten with "x",
// whatever the outcome.
int parseOptionalPwdArgument(int count, char** args, int& index, const commandTable_s* table,
                             optionsInfo_s& options, int type, const char* defaultValue);

// ---- SET handlers: args[index] is the value token or null ------------------------------
KYV_ARG_HANDLER(parseSetVornLogdirArguments);
KYV_ARG_HANDLER(parseSetVornOptfileArguments);
KYV_ARG_HANDLER(parseSetBackupActiveLogArguments);
KYV_ARG_HANDLER(parseSetBuffersArguments);
KYV_ARG_HANDLER(parseSetBuffersizeArguments);
KYV_ARG_HANDLER(parseSetDateformatArguments);
KYV_ARG_HANDLER(parseSetRv5AltDbNameArguments);
KYV_ARG_HANDLER(parseSetRv5ContainerArguments);
KYV_ARG_HANDLER(parseSetRv5LogPathArguments);
KYV_ARG_HANDLER(parseSetRv5LogTargetArguments);
KYV_ARG_HANDLER(parseSetRv5NodeArguments);
KYV_ARG_HANDLER(parseSetRv5ReplaceArguments);
KYV_ARG_HANDLER(parseSetRv5RestIntoArguments);
KYV_ARG_HANDLER(parseSetRv5SessionsArguments);
KYV_ARG_HANDLER(parseSetRv5UserArguments);
KYV_ARG_HANDLER(parseSetRv5BuffersArguments);
KYV_ARG_HANDLER(parseSetRv5BuffersizeArguments);
KYV_ARG_HANDLER(parseSetRv5ParallelismArguments);
KYV_ARG_HANDLER(parseSetKyvi_DirArguments);
KYV_ARG_HANDLER(parseSetKyvInstallPathArgs);
KYV_ARG_HANDLER(parseSetInplaceArguments);
KYV_ARG_HANDLER(parseSetLanguageArguments);
KYV_ARG_HANDLER(parseSetLogfileArguments);
KYV_ARG_HANDLER(parseSetLogPrefetchArguments);
KYV_ARG_HANDLER(parseSetLogpruneArguments);
KYV_ARG_HANDLER(parseSetMountwaitArguments);
KYV_ARG_HANDLER(parseSetTelvaIniPathArguments);
KYV_ARG_HANDLER(parseSetNumberformatArguments);
KYV_ARG_HANDLER(parseSetOnlineArguments);
KYV_ARG_HANDLER(parseSetPadPctArguments);
KYV_ARG_HANDLER(parseSetReplaceArguments);
KYV_ARG_HANDLER(parseSetSessionsArguments);
KYV_ARG_HANDLER(parseSetStatisticsArguments);
KYV_ARG_HANDLER(parseSetSubdirArguments);
KYV_ARG_HANDLER(parseSetTimeformatArguments);
KYV_ARG_HANDLER(parseSetTxnByteLimitArguments);
KYV_ARG_HANDLER(parseSetTxnGroupMaxArguments);
