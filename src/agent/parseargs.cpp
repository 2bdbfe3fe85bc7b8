// Agent framework: positional-argument handlers of the commands (database and log lists,
// single database names, password triples, help topics).
#include <cstring>
#include <new>

#include "agent/options.h"
#include "agent/parsehandlers.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"

namespace {

void upperAll(CLinkedList<dbInfo_s>& list) {
    for (dbInfo_s* item = list.getFirst(); item != nullptr; item = list.getNext(item)) {
        StrUpper(item->name);
    }
}

// A required database list at args[index].
int requiredDbList(int count, char** args, int index, optionsInfo_s& options, int allowWildcard,
                   const char* name) {
    AGT_TRACE(TR_PARSE, "Enter %s\n", name);
    int rc = RC_PARSE_WORD_MISSING;
    if (index >= 0 && index < count) {
        options.currentArg = args[index];
        rc = parseListOfDbnames(args[index], options.dbList, allowWildcard);
    }
    AGT_TRACE(TR_PARSE, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

// An optional database list, upper-cased; an argument that starts like an option is left
// for the option parse.
int optionalUpperDbList(int count, char** args, int& index, optionsInfo_s& options, const char* name) {
    AGT_TRACE(TR_PARSE, "Enter %s\n", name);
    int rc = RC_PARSE_WORD_MISSING;
    if (index >= 0 && index < count) {
        if (args[index][0] != '\0' && strchr(optionsDelimiters, args[index][0]) != nullptr) {
            index--;
            rc = RC_OK;
        } else {
            options.currentArg = args[index];
            rc = parseListOfDbnames(args[index], options.dbList, 1);
            if (rc == RC_OK) upperAll(options.dbList);
        }
    }
    AGT_TRACE(TR_PARSE, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

// An optional log list through the look-ahead.
int optionalLogList(int count, char** args, int& index, optionsInfo_s& options, const char* name) {
    AGT_TRACE(TR_PARSE, "Enter %s\n", name);
    int exists = 0;
    int rc = getOptionalArgument(count, args, index, options, exists);
    if (rc == RC_OK && exists) rc = parseListOfLognames(args[index], options.logList);
    AGT_TRACE(TR_PARSE, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

// An optional single name (or defaultName), upper-cased when asked, between the handler's
// entry and exit trace lines.
int optionalDbName(int count, char** args, int& index, const commandTable_s* table, optionsInfo_s& options,
                   const char* defaultName, bool upper, const char* name) {
    AGT_TRACE(TR_PARSE, "Enter %s\n", name);
    int rc = parseOptionalDbnameArgument(count, args, index, table, options, defaultName);
    if (rc == RC_OK && upper) upperAll(options.dbList);
    AGT_TRACE(TR_PARSE, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

// The look-ahead of the single-name and password handlers: the argument at index is
// positional when a trial parse of a copy calls it no option (1207).
int positionalPresent(int count, char** args, int index, optionsInfo_s& options, bool& present) {
    present = false;
    if (index < 0 || index >= count) return RC_OK;
    int exists = 0;
    int probe = index;
    int rc = getOptionalArgument(count, args, probe, options, exists);
    present = rc == RC_OK && exists;
    return rc;
}

// Three optional passwords in a row (current, new, new again) into the fields of
// firstType, firstType + 1 and firstType + 2.
int passwordTriple(int count, char** args, int& index, const commandTable_s* table, optionsInfo_s& options,
                   int firstType, const char* name) {
    AGT_TRACE(TR_PARSE, "Enter %s\n", name);
    int rc = RC_OK;
    for (int step = 0; step < 3 && rc == RC_OK; step++) {
        if (step > 0) index++;
        rc = parseOptionalPwdArgument(count, args, index, table, options, firstType + step, "");
    }
    AGT_TRACE(TR_PARSE, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

}  // namespace

int parseListOfDbnames(char* text, CLinkedList<dbInfo_s>& list, int allowWildcard) {
    return appendNameList(text, list, allowWildcard);
}

int parseOptionalDbnameArgument(int count, char** args, int& index, const commandTable_s*, optionsInfo_s& options,
                                const char* defaultName) {
    bool present = false;
    int rc = positionalPresent(count, args, index, options, present);
    if (rc != RC_OK) return rc;
    const char* name = defaultName;
    if (present) {
        options.currentArg = args[index];
        name = args[index];
    } else {
        index--;
    }
    if (name == nullptr) return RC_OK;
    dbInfo_s item = {};
    rc = parseStringArgument(name, item.name, sizeof item.name, nullptr);
    if (rc == RC_OK) rc = options.dbList.addTail(item);
    return rc;
}

int parseOptionalPwdArgument(int count, char** args, int& index, const commandTable_s*, optionsInfo_s& options, int type,
                             const char* defaultValue) {
    char* fields[] = {options.vornPassword,   options.vornNewPassword, options.vornVerifyPassword,
                      options.rv5OldPassword, options.rv5NewPassword,  options.rv5VerifyPassword};
    if (type < 1 || type > 6) return RC_INTERNAL_ERROR;
    char* field = fields[type - 1];
    bool present = false;
    int rc = positionalPresent(count, args, index, options, present);
    if (rc != RC_OK) return rc;
    if (!present) {
        index--;
        return parseStringArgument(nullptr, field, 65, defaultValue);
    }
    options.currentArg = args[index];
    rc = parseStringArgument(args[index], field, 65, defaultValue);
    maskPassword(args[index]);
    return rc;
}

KYV_ARG_HANDLER(parseChangePwdArguments) {
    return passwordTriple(count, args, index, table, options, 1, "parseChangePwdArguments");
}

KYV_ARG_HANDLER(parseUpdateRv5PwdArguments) {
    return passwordTriple(count, args, index, table, options, 4, "parseUpdateRv5PwdArguments");
}

KYV_ARG_HANDLER(parseRv5ActivatedbsArguments) {
    (void)table;
    return requiredDbList(count, args, index, options, 1, "parseRv5ActivatedbsArguments");
}

KYV_ARG_HANDLER(parseIncrementalArguments) {
    (void)table;
    return requiredDbList(count, args, index, options, 1, "parseIncrementalArguments");
}

KYV_ARG_HANDLER(parseResetDbArguments) {
    (void)table;
    return requiredDbList(count, args, index, options, 0, "parseResetDbArguments");
}

KYV_ARG_HANDLER(parseRestoreArguments) {
    (void)table;
    return requiredDbList(count, args, index, options, 1, "parseRestoreArguments");
}

KYV_ARG_HANDLER(parseSelectiveArguments) {
    (void)table;
    return requiredDbList(count, args, index, options, 1, "parseSelectiveArguments");
}

KYV_ARG_HANDLER(parseRv5RestoreArguments) {
    (void)table;
    return optionalUpperDbList(count, args, index, options, "parseRv5RestoreArguments");
}

KYV_ARG_HANDLER(parseRv5SelectiveArguments) {
    (void)table;
    return optionalUpperDbList(count, args, index, options, "parseRv5SelectiveArguments");
}

KYV_ARG_HANDLER(parseRv5RestoreLogArchiveArgs) {
    (void)table;
    return optionalLogList(count, args, index, options, "parseRv5RestoreLogArchiveArgs");
}

KYV_ARG_HANDLER(parseRestoreLogArchiveArguments) {
    (void)table;
    return optionalLogList(count, args, index, options, "parseRestoreLogArchiveArguments");
}

KYV_ARG_HANDLER(parseRv5DeleteAltArguments) {
    return optionalDbName(count, args, index, table, options, nullptr, true, "parseRv5DeleteAltArguments");
}

KYV_ARG_HANDLER(parseRv5RollForwardArguments) {
    return optionalDbName(count, args, index, table, options, nullptr, true, "parseRv5RollForwardArguments");
}

KYV_ARG_HANDLER(parseRv5QueryDbBackupArguments) {
    return optionalDbName(count, args, index, table, options, "*", true, "parseRv5QueryDbBackupArguments");
}

KYV_ARG_HANDLER(parseQueryDbBackupArguments) {
    return optionalDbName(count, args, index, table, options, "*", false, "parseQueryDbBackupArguments");
}

KYV_ARG_HANDLER(parseQueryKyvoraArguments) {
    return optionalDbName(count, args, index, table, options, nullptr, false, "parseQueryKyvoraArguments");
}

KYV_ARG_HANDLER(parseHelpArguments) {
    AGT_TRACE(TR_PARSE, "Enter parseHelpArguments\n");
    int exists = 0;
    int rc = getOptionalArgument(count, args, index, options, exists);
    if (rc == RC_OK && exists) rc = parseCommand(count, args, index, table, options);
    AGT_TRACE(TR_PARSE, "Exit parseHelpArguments, rc = %d\n", rc);
    return rc;
}
