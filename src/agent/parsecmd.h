// Agent framework: the command-line grammar. Commands, sub-commands, SET keywords, help
// topics and options are keywords matched by abbreviation against fixed tables; a matrix
// says which options each command accepts. The parser fills the option record.
//
// Arguments are split in place at their first delimiter and the delimiter is written back
// afterwards. Passwords (the storage password option and the positional passwords of the
// two password-change commands) are overwritten with "x" in the argument vector once they
// have been read, whatever the outcome, and are never traced.
//
// Thread-safe: the keyword tables and the validation matrix are read-only (the matrix is
// built once, on first use), and a parse keeps its state in the option record it fills and
// in the calling thread; several threads may parse their own argument vectors at once. What
// an option handler changes outside the record (TRACEPARSER and TRACEFLags switch the
// process's trace) is process-wide.
#pragma once

#include <cstdint>

struct optionsInfo_s;
struct commandTable_s;

// Argument handler of a command-kind row: (count, vector, current index, sub-table,
// record). Entered with the index at the first argument after the keyword; returns with
// the index at the last argument consumed (one below its entry value when none).
typedef int (*argHandler_t)(int count, char** args, int& index, const commandTable_s* table,
                            optionsInfo_s& options);
// Value handler of an option row: (value or null, record).
typedef int (*optionHandler_t)(char* value, optionsInfo_s& options);

struct commandTable_s {
    const char* keyword;  // null in the end row
    int32_t id;
    argHandler_t handler;
    const commandTable_s* subTable;
};

struct optionsTable_s {
    const char* keyword;  // null in the end row
    int32_t id;
    optionHandler_t handler;
};

constexpr int kCommandIdCount = 118;
constexpr int kOptionIdCount = 61;

// Command, sub-command, SET and help ids of the parser's tables that the code names (the
// command line's dispatch names every command it runs; kCmdFirstSet to kCmdLastSet are the SET
// sub-commands).
enum CommandId : int32_t {
    kCmdOptionsOnly = 0,
    kCmdActivateDbs = 1,
    kCmdArchiveLog = 3,
    kCmdChangeVornPwd = 4,
    kCmdRv5ActivateDbs = 5,
    kCmdRv5ArchiveLog = 6,
    kCmdRv5DeleteAlt = 7,
    kCmdRv5InactivateObjs = 8,
    kCmdRv5Restore = 9,
    kCmdRv5RestoreFull = 10,
    kCmdRv5RestoreLogArchive = 11,
    kCmdRv5RollForward = 12,
    kCmdRv5Selective = 13,
    kCmdRv5SelectiveFull = 14,
    kCmdFullSelective = 16,
    kCmdFullSelectiveStart = 17,
    kCmdHelpHelp = 33,
    kCmdHelp = 34,
    kCmdInactivateLogs = 55,
    kCmdIncremental = 56,
    kCmdQuery = 61,
    kCmdQueryVornserver = 62,
    kCmdQueryDBBackup = 63,
    kCmdQueryRV5Backup = 64,
    kCmdQueryRV5Logarchive = 65,
    kCmdQueryRV5Pendingdbs = 66,
    kCmdQueryRV5Rollforward = 67,
    kCmdQueryKyvora = 68,
    kCmdQueryLogArchive = 69,
    kCmdQueryPendingdbs = 70,
    kCmdQueryPreferences = 71,
    kCmdResetDatabase = 72,
    kCmdRestore = 73,
    kCmdRestoreLogArchive = 75,
    kCmdSelective = 76,
    kCmdSet = 77,
    kCmdFirstSet = 78,
    kCmdLastSet = 115,
    kCmdTraceParser = 116,
    kCmdUpdateRv5Pwd = 117,
};

// Option ids that the code names.
enum OptionId : int32_t {
    kOptVornPwd = 4,
    kOptConfigFile = 7,
};

extern const commandTable_s commandTable[];
extern const commandTable_s queryTable[];
extern const commandTable_s setTable[];
extern const commandTable_s helpTable[];
extern const commandTable_s helpQueryTable[];
extern const optionsTable_s optionsTable[];

// The validation matrix: an option is accepted only when validOptions()[command][option id]
// is 1. Built once, on first use (safe from several threads at once); read-only afterwards.
typedef int OptionMatrix_t[kCommandIdCount][kOptionIdCount];
const OptionMatrix_t& validOptions();

// Value words of the option handlers and the option delimiters.
extern const char yesSyntax[];
extern const char noSyntax[];
extern const char allSyntax[];
extern const char qfbSyntax[];
extern const char rv5Syntax[];
extern const char showactiveSyntax[];
extern const char showallSyntax[];
extern const char optionsDelimiters[];

// Finds CONFIGfile among all arguments (the first included; the first character of each
// is not examined) and applies it. Returns the CONFIGfile handler's code for the last such
// argument, 0 when there is none. Leaves the arguments untouched.
int preParseCmdLine(int count, char** args, optionsInfo_s& options);
// The full grammar of the command-line client: [TRACEPARSER...] command [arguments]
// [options]. Returns 0 or a parser code (1200..1218, 1309, 102, 400, 419); currentArg
// then names the argument that failed.
int parseClcCmdLine(int count, char** args, optionsInfo_s& options);
// Options only (command 0). Returns 0 or a parser code.
int parseGuiCmdLine(int count, char** args, optionsInfo_s& options);

// Builds the validation matrix unless it is built; returns 0. (Every parse does this.)
int initializeParser();
// Matches args[index] against table and runs the row's handler (see argHandler_t).
// 1201 when the index is outside the vector, 1204 when no row matches.
int parseCommand(int count, char** args, int& index, const commandTable_s* table,
                 optionsInfo_s& options);
// Parses every argument from index on as an option, stopping at the first failure, then
// checks the date pair (1218 TODate without FROMDate, 1217 FROMDate later than TODate).
int parseOptions(int count, char** args, int& index, optionsInfo_s& options);
// Parses one option argument ("-NAME[=value]" or "/NAME[=value]"): 419 for null, 1207
// when it is no option, 1200 when the command does not accept it, else the handler's code.
int parseOption(char* text, optionsInfo_s& options);
// Decides whether args[index] is a positional argument (exists = 1, index unchanged) or
// already an option or absent (exists = 0, index one back). Returns 0, or 102.
int getOptionalArgument(int count, char** args, int& index, optionsInfo_s& options,
                        int& exists);
// Argument handlers of SET (one KEYWORD=value through setTable) and Query PREFerences.
int parseSetArguments(int count, char** args, int& index, const commandTable_s* table,
                      optionsInfo_s& options);
int parseQueryPrefArguments(int count, char** args, int& index, const commandTable_s* table,
                            optionsInfo_s& options);

// True when typed abbreviates keyword: at least the keyword's leading run of characters
// that are not lower-case letters, at most the keyword, equal to its beginning in any case.
bool isAbbreviation(const char* typed, const char* keyword);
// Splits text in place at delimiter characters into at most maxTokens tokens (the last
// keeps the remainder); returns the count. A delimiter at the very end is dropped.
int tokenize(char* text, const char* delimiters, int maxTokens, char** tokens);
// Replaces every character of text found in unsupported by substitute; true when any was
// replaced (false when either text is null).
bool translateUnsupported(char* text, const char* unsupported, char substitute);

// Overwrites a password in an argument text with "x" characters, keeping its length.
void maskPassword(char* text);
// Overwrites, with "x" characters, every password that a command line of the command-line
// client carries (as parseClcCmdLine finds them: each storage-password option's value, and
// after a password-change command word every argument that names no option), so that the
// process list no longer shows them. 0, or 102 when no room for the bookkeeping is left.
int maskPasswordArguments(int count, char** args);
