// Agent framework: positional-argument handlers of the commands (database and log lists,
// single database names, password triples, help topics).
#include <cstring>
#include <new>

#include "agent/options.h"
#include "agent/parsehandlers.h"
#include "common/ut/rc.h"
#include "common/ut/str.h"

namespace {

// Upper-cases each entry's name in place, walking the list from getFirst through getNext until it
// returns null.
void upperAll(CLinkedList<dbInfo_s>& list) {
    for (dbInfo_s* item = list.getFirst(); item != nullptr; item = list.getNext(item)) {
        StrUpper(item->name);
    }
}

// A required database list at args[index].
int requiredDbList(int count, char** args, int index, optionsInfo_s& options, int allowWildcard,
                   const char* name) {
    // Reads the list from args[index] without moving index, so the caller's advance steps past it.
    // An index outside [0, count) leaves rc at RC_PARSE_WORD_MISSING. allowWildcard is passed
    // through to the list parse.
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
        // An argument that starts with '-' or '/' gives its slot back by stepping index back one
        // and counts as RC_OK with no list. An index past the end still returns
        // RC_PARSE_WORD_MISSING. The list always allows wildcards and is upper-cased only when it
        // parsed.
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
    // getOptionalArgument leaves index on the argument when it is positional and steps it back
    // otherwise, so exists alone decides whether args[index] is read as a log list.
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
    // The name parse adds at most one entry (the argument or defaultName). The upper-casing then
    // runs over the whole list, including entries added before.
    int rc = parseOptionalDbnameArgument(count, args, index, table, options, defaultName);
    if (rc == RC_OK && upper) upperAll(options.dbList);
    AGT_TRACE(TR_PARSE, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

// The look-ahead of the single-name and password handlers: the argument at index is
// positional when a trial parse of a copy calls it no option (1207).
int positionalPresent(int count, char** args, int index, optionsInfo_s& options, bool& present) {
    // present starts false, so every early return reports no positional argument.
    present = false;
    // Out of range, index is untouched and present stays false; the callers then step index back
    // themselves.
    if (index < 0 || index >= count) return RC_OK;
    int exists = 0;
    // The trial works on probe, a copy of index, because getOptionalArgument steps its index back
    // when the argument is an option; the caller's index is left for the caller to adjust.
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
    // Stops at the first failing step. Each later step first moves to the next argument, and an
    // absent password has stepped index back, so the next step looks at the same slot again.
    // Example: "CHANGEVORNPwd old new" fills type 1 with old, type 2 with new, and type 3 from the
    // default "".
    for (int step = 0; step < 3 && rc == RC_OK; step++) {
        if (step > 0) index++;
        rc = parseOptionalPwdArgument(count, args, index, table, options, firstType + step, "");
    }
    AGT_TRACE(TR_PARSE, "Exit %s, rc = %d\n", name, rc);
    return rc;
}

}  // namespace

// Delegates to appendNameList, which adds to list; the list is not cleared first.
int parseListOfDbnames(char* text, CLinkedList<dbInfo_s>& list, int allowWildcard) {
    return appendNameList(text, list, allowWildcard);
}

int parseOptionalDbnameArgument(int count, char** args, int& index, const commandTable_s*, optionsInfo_s& options,
                                const char* defaultName) {
    bool present = false;
    // When no positional argument is there, index is stepped back so the caller's advance lands on
    // the same argument again.
    int rc = positionalPresent(count, args, index, options, present);
    if (rc != RC_OK) return rc;
    const char* name = defaultName;
    if (present) {
        options.currentArg = args[index];
        name = args[index];
    } else {
        index--;
    }
    // With no argument and no default, nothing is added and the list is left as it is. With the
    // default "*", that one name is added.
    if (name == nullptr) return RC_OK;
    dbInfo_s item = {};
    // The name is copied into the entry's fixed buffer, bounded by its size. The entry is appended
    // only when that copy succeeds, and addTail's result becomes the return code.
    rc = parseStringArgument(name, item.name, sizeof item.name, nullptr);
    if (rc == RC_OK) rc = options.dbList.addTail(item);
    return rc;
}

int parseOptionalPwdArgument(int count, char** args, int& index, const commandTable_s*, optionsInfo_s& options, int type,
                             const char* defaultValue) {
    // The six password fields in type order: 1 to 3 are the current, new and repeated password of
    // one set, and 4 to 6 the same for the other set. A type outside 1..6 is an internal error.
    char* fields[] = {options.vornPassword,   options.vornNewPassword, options.vornVerifyPassword,
                      options.rv5OldPassword, options.rv5NewPassword,  options.rv5VerifyPassword};
    if (type < 1 || type > 6) return RC_INTERNAL_ERROR;
    char* field = fields[type - 1];
    bool present = false;
    int rc = positionalPresent(count, args, index, options, present);
    if (rc != RC_OK) return rc;
    // With no positional argument, the slot is given back and the field is filled from
    // defaultValue (the triple passes "").
    if (!present) {
        index--;
        return parseStringArgument(nullptr, field, 65, defaultValue);
    }
    options.currentArg = args[index];
    // The argument is copied into the field with 65 as the bound before the original in args is
    // overwritten with 'x's, so the value survives only in options.
    rc = parseStringArgument(args[index], field, 65, defaultValue);
    maskPassword(args[index]);
    return rc;
}

// The handlers that are one of the helpers above with their own values, one table per helper;
// each handler's name goes to its trace lines.
// X(handler, firstType)
#define KYV_PASSWORD_TRIPLE_HANDLERS(X) \
    X(parseChangePwdArguments, 1)       \
    X(parseUpdateRv5PwdArguments, 4)
// X(handler, allowWildcard)
#define KYV_REQUIRED_DB_LIST_HANDLERS(X) \
    X(parseRv5ActivatedbsArguments, 1)   \
    X(parseIncrementalArguments, 1)      \
    X(parseResetDbArguments, 0)          \
    X(parseRestoreArguments, 1)          \
    X(parseSelectiveArguments, 1)
// X(handler)
#define KYV_OPTIONAL_UPPER_DB_LIST_HANDLERS(X) \
    X(parseRv5RestoreArguments)                \
    X(parseRv5SelectiveArguments)
// X(handler): the optional log-list handlers.
#define KYV_OPTIONAL_LOG_LIST_HANDLERS(X) \
    X(parseRv5RestoreLogArchiveArgs)      \
    X(parseRestoreLogArchiveArguments)
// X(handler, defaultName, upper)
#define KYV_OPTIONAL_DB_NAME_HANDLERS(X)                  \
    X(parseRv5DeleteAltArguments, nullptr, true)          \
    X(parseRv5RollForwardArguments, nullptr, true)        \
    X(parseRv5QueryDbBackupArguments, "*", true)          \
    X(parseQueryDbBackupArguments, "*", false)            \
    X(parseQueryKyvoraArguments, nullptr, false)

// Each generator defines one handler through KYV_ARG_HANDLER, whose parameters count, args, index,
// table and options the bodies use. #handler passes the handler's own name as its trace label.
#define KYV_PASSWORD_TRIPLE_HANDLER(handler, firstType) \
    KYV_ARG_HANDLER(handler) { return passwordTriple(count, args, index, table, options, firstType, #handler); }
// The list handlers take no sub-table, so table is cast to void.
#define KYV_REQUIRED_DB_LIST_HANDLER(handler, allowWildcard)                              \
    KYV_ARG_HANDLER(handler) {                                                            \
        (void)table;                                                                      \
        return requiredDbList(count, args, index, options, allowWildcard, #handler);      \
    }
#define KYV_OPTIONAL_UPPER_DB_LIST_HANDLER(handler)                        \
    KYV_ARG_HANDLER(handler) {                                             \
        (void)table;                                                       \
        return optionalUpperDbList(count, args, index, options, #handler); \
    }
#define KYV_OPTIONAL_LOG_LIST_HANDLER(handler)                         \
    KYV_ARG_HANDLER(handler) {                                         \
        (void)table;                                                   \
        return optionalLogList(count, args, index, options, #handler); \
    }
// These pass table on to parseOptionalDbnameArgument, which ignores it.
#define KYV_OPTIONAL_DB_NAME_HANDLER(handler, defaultName, upper)                                    \
    KYV_ARG_HANDLER(handler) {                                                                       \
        return optionalDbName(count, args, index, table, options, defaultName, upper, #handler);     \
    }
// Expands each table into its handler definitions. The generator macros are undefined right after,
// so only the generated handlers remain from them.
KYV_PASSWORD_TRIPLE_HANDLERS(KYV_PASSWORD_TRIPLE_HANDLER)
KYV_REQUIRED_DB_LIST_HANDLERS(KYV_REQUIRED_DB_LIST_HANDLER)
KYV_OPTIONAL_UPPER_DB_LIST_HANDLERS(KYV_OPTIONAL_UPPER_DB_LIST_HANDLER)
KYV_OPTIONAL_LOG_LIST_HANDLERS(KYV_OPTIONAL_LOG_LIST_HANDLER)
KYV_OPTIONAL_DB_NAME_HANDLERS(KYV_OPTIONAL_DB_NAME_HANDLER)
#undef KYV_PASSWORD_TRIPLE_HANDLER
#undef KYV_REQUIRED_DB_LIST_HANDLER
#undef KYV_OPTIONAL_UPPER_DB_LIST_HANDLER
#undef KYV_OPTIONAL_LOG_LIST_HANDLER
#undef KYV_OPTIONAL_DB_NAME_HANDLER

KYV_ARG_HANDLER(parseHelpArguments) {
    AGT_TRACE(TR_PARSE, "Enter parseHelpArguments\n");
    int exists = 0;
    // The topic is optional. When one is present, parseCommand looks it up in the table this
    // handler was given (helpTable or helpQueryTable), replacing options.command with the topic's
    // id. Example: "HELP Query DBBackup" goes from commandTable to the Query row of helpTable,
    // then to helpQueryTable, ending at id 40.
    int rc = getOptionalArgument(count, args, index, options, exists);
    if (rc == RC_OK && exists) rc = parseCommand(count, args, index, table, options);
    AGT_TRACE(TR_PARSE, "Exit parseHelpArguments, rc = %d\n", rc);
    return rc;
}
