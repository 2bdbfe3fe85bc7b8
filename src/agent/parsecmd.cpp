// Agent framework: command-line grammar, keyword tables, validation matrix and the
// parser's entry points.
#include "agent/parsecmd.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "agent/options.h"
#include "agent/parsehandlers.h"
#include "common/mem/pkmem.h"
#include "common/ut/rc.h"
#include "common/ut/secretbuffer.h"

// Keyword spellings follow the convention isAbbreviation reads: the leading run of characters that
// are not lowercase letters is the shortest accepted abbreviation, so "Yes" accepts "y" and
// "SHOWACtive" needs at least "showac".
const char yesSyntax[] = "Yes";
const char noSyntax[] = "No";
const char allSyntax[] = "All";
const char qfbSyntax[] = "Qfb";
const char rv5Syntax[] = "Rv5";
const char showactiveSyntax[] = "SHOWACtive";
const char showallSyntax[] = "SHOWALl";
// The characters that may open an option argument. An argument starting with either one is judged
// an option word throughout the parser.
const char optionsDelimiters[] = "-/";


// Second words of Query, reached through the Query row of commandTable. Each row holds keyword,
// id, handler and sub-table. The keyword's leading capitals are its shortest accepted
// abbreviation, and lookups stop at the row with a null keyword.
const commandTable_s queryTable[] = {
    {"Vornserver", 62, nullptr, nullptr},
    {"DBBackup", 63, parseQueryDbBackupArguments, nullptr},
    {"RV5Backup", 64, parseRv5QueryDbBackupArguments, nullptr},
    {"RV5ROLLforward", 67, nullptr, nullptr},
    {"RV5Logarchive", 65, nullptr, nullptr},
    {"RV5Pendingdbs", 66, nullptr, nullptr},
    {"KYVora", 68, parseQueryKyvoraArguments, nullptr},
    {"LOGArchive", 69, nullptr, nullptr},
    {"PENDingdbs", 70, nullptr, nullptr},
    {"PREFerences", 71, parseQueryPrefArguments, nullptr},
    {nullptr, 59, nullptr, nullptr},
};

// Words of SET, which parseSetArguments matches against the part of the argument before "="; each
// row's handler then reads the value after it.
const commandTable_s setTable[] = {
    {"VORNLOGDir", 78, parseSetVornLogdirArguments, nullptr},
    {"VORNOPTFile", 79, parseSetVornOptfileArguments, nullptr},
    {"BACKUPACTIVELog", 80, parseSetBackupActiveLogArguments, nullptr},
    {"BUFFers", 81, parseSetBuffersArguments, nullptr},
    {"BUFFERSIze", 82, parseSetBuffersizeArguments, nullptr},
    {"DATEformat", 83, parseSetDateformatArguments, nullptr},
    {"RV5ALtdbname", 84, parseSetRv5AltDbNameArguments, nullptr},
    {"RV5CONTainerpath", 85, parseSetRv5ContainerArguments, nullptr},
    {"RV5LOGPath", 86, parseSetRv5LogPathArguments, nullptr},
    {"RV5LOGTarget", 87, parseSetRv5LogTargetArguments, nullptr},
    {"RV5NODE", 89, parseSetRv5NodeArguments, nullptr},
    {"RV5REPlace", 90, parseSetRv5ReplaceArguments, nullptr},
    {"RV5RESTIntopath", 91, parseSetRv5RestIntoArguments, nullptr},
    {"RV5SESSions", 92, parseSetRv5SessionsArguments, nullptr},
    {"RV5USER", 93, parseSetRv5UserArguments, nullptr},
    {"RV5BUFFers", 94, parseSetRv5BuffersArguments, nullptr},
    {"RV5BUFFERSIze", 95, parseSetRv5BuffersizeArguments, nullptr},
    {"RV5PARAllelism", 96, parseSetRv5ParallelismArguments, nullptr},
    {"KYVI_DIR", 97, parseSetKyvi_DirArguments, nullptr},
    {"KYVINstallpath", 98, parseSetKyvInstallPathArgs, nullptr},
    {"INPlace", 99, parseSetInplaceArguments, nullptr},
    {"LANGuage", 100, parseSetLanguageArguments, nullptr},
    {"LOGFile", 101, parseSetLogfileArguments, nullptr},
    {"LOGPREfetch", 103, parseSetLogPrefetchArguments, nullptr},
    {"LOGPRUne", 102, parseSetLogpruneArguments, nullptr},
    {"MOUNTWait", 104, parseSetMountwaitArguments, nullptr},
    {"TELVAInipath", 105, parseSetTelvaIniPathArguments, nullptr},
    {"NUMberformat", 106, parseSetNumberformatArguments, nullptr},
    {"ONline", 107, parseSetOnlineArguments, nullptr},
    {"PADpct", 108, parseSetPadPctArguments, nullptr},
    {"REPlace", 109, parseSetReplaceArguments, nullptr},
    {"SESSions", 110, parseSetSessionsArguments, nullptr},
    {"STATistics", 111, parseSetStatisticsArguments, nullptr},
    {"SUBDir", 112, parseSetSubdirArguments, nullptr},
    {"TIMEformat", 113, parseSetTimeformatArguments, nullptr},
    {"KYVTXNBYTElimit", 114, parseSetTxnByteLimitArguments, nullptr},
    {"KYVTXNGROUPmax", 115, parseSetTxnGroupMaxArguments, nullptr},
    {nullptr, 60, nullptr, nullptr},
};

// Help topics after "HELP Query". "*" is a literal word, matched like any other keyword.
const commandTable_s helpQueryTable[] = {
    {"Vornserver", 39, nullptr, nullptr},
    {"DBBackup", 40, nullptr, nullptr},
    {"RV5Backup", 41, nullptr, nullptr},
    {"RV5Pendingdbs", 42, nullptr, nullptr},
    {"RV5ROLLforward", 43, nullptr, nullptr},
    {"KYVora", 44, nullptr, nullptr},
    {"LOGArchive", 45, nullptr, nullptr},
    {"PENDingdbs", 46, nullptr, nullptr},
    {"PREFerences", 47, nullptr, nullptr},
    {"*", 38, nullptr, nullptr},
    {nullptr, 59, nullptr, nullptr},
};

// Help topics after HELP or ?. The Query row leads on to helpQueryTable for a second topic word.
const commandTable_s helpTable[] = {
    {"ACTIVatedbs", 19, nullptr, nullptr},
    {"ARCHivelog", 20, nullptr, nullptr},
    {"CHANGEVORNPwd", 21, nullptr, nullptr},
    {"RV5ACTivatedbs", 22, nullptr, nullptr},
    {"RV5ARCHivelog", 23, nullptr, nullptr},
    {"RV5DELetealternate", 24, nullptr, nullptr},
    {"RV5INACTivateobjs", 25, nullptr, nullptr},
    {"RV5RESTore", 26, nullptr, nullptr},
    {"RV5ROLLforward", 28, nullptr, nullptr},
    {"RV5Selective", 29, nullptr, nullptr},
    {"FULLACTivate", 30, nullptr, nullptr},
    {"FULLSelective", 31, nullptr, nullptr},
    {"FULLREStore", 32, nullptr, nullptr},
    {"HELP", 33, nullptr, nullptr},
    {"?", 33, nullptr, nullptr},
    {"INACTivatelogs", 35, nullptr, nullptr},
    {"Incremental", 36, nullptr, nullptr},
    {"Query", 38, parseHelpArguments, helpQueryTable},
    {"RESETdatabase", 48, nullptr, nullptr},
    {"RESTore", 49, nullptr, nullptr},
    {"RESTORELOGArchive", 50, nullptr, nullptr},
    {"Selective", 51, nullptr, nullptr},
    {"SET", 53, nullptr, nullptr},
    {"UPDATERV5Pwd", 54, nullptr, nullptr},
    {"*", 34, nullptr, nullptr},
    {nullptr, 57, nullptr, nullptr},
};

const commandTable_s commandTable[] = {
    {"ACTIVatedbs", 1, nullptr, nullptr},
    {"ARCHivelog", 3, nullptr, nullptr},
    {"CHANGEVORNPwd", 4, parseChangePwdArguments, nullptr},
    {"RV5ACTivatedbs", 5, parseRv5ActivatedbsArguments, nullptr},
    {"RV5ARCHivelog", 6, nullptr, nullptr},
    {"RV5DELetealternate", 7, parseRv5DeleteAltArguments, nullptr},
    {"RV5INActivateobjs", 8, nullptr, nullptr},
    {"RV5RESTore", 9, parseRv5RestoreArguments, nullptr},
    {"RV5RESTORELOGArchive", 11, parseRv5RestoreLogArchiveArgs, nullptr},
    {"RV5ROLLforward", 12, parseRv5RollForwardArguments, nullptr},
    {"RV5Selective", 13, parseRv5SelectiveArguments, nullptr},
    {"FULLACTivatedbs", 15, nullptr, nullptr},
    {"FULLSelective", 16, nullptr, nullptr},
    {"FULLREStore", 18, nullptr, nullptr},
    {"HELP", 34, parseHelpArguments, helpTable},
    {"?", 34, parseHelpArguments, helpTable},
    {"??", 33, nullptr, nullptr},
    {"INACTivatelogs", 55, nullptr, nullptr},
    {"Incremental", 56, parseIncrementalArguments, nullptr},
    {"TRACEPARSER", 116, nullptr, nullptr},
    {"Query", 61, parseCommand, queryTable},
    {"RESETdatabase", 72, parseResetDbArguments, nullptr},
    {"RESTore", 73, parseRestoreArguments, nullptr},
    {"RESTORELOGArchive", 75, parseRestoreLogArchiveArguments, nullptr},
    {"Selective", 76, parseSelectiveArguments, nullptr},
    {"SET", 77, parseSetArguments, setTable},
    {"UPDATERV5Pwd", 117, parseUpdateRv5PwdArguments, nullptr},
    {nullptr, 57, nullptr, nullptr},
};

// The option words, each with the id that indexes the validation matrix and the handler that takes
// the text after "=". Ids do not follow row order, and DELetedb shares RV5DATAbase's handler.
// Lookup takes the first row the typed name abbreviates, so "-INTO" picks INTO while "-INTOP" fits
// only INTOPath.
const optionsTable_s optionsTable[] = {
    {"ACTIVate", 0, parseActivateArguments},
    {"VORNNODe", 1, parseVornnodeArguments},
    {"VORNLOGDir", 2, parseVornlogdirArguments},
    {"VORNOPTFile", 3, parseVornoptfileArguments},
    {"VORNPWD", kOptVornPwd, parseVornpwdArguments},
    {"APPLYLogs", 5, parseApplylogsArguments},
    {"BUFFers", 6, parseBuffersArguments},
    {"CONFIGfile", kOptConfigFile, parseConfigFileArguments},
    {"RV5ALtdbname", 8, parseRv5AltDbNameArguments},
    {"RV5DATAbase", 9, parseRv5DatabaseArguments},
    {"RV5NODE", 10, parseRv5NodeArguments},
    {"RV5REPlace", 14, parseRv5ReplaceArguments},
    {"RV5RESTIntopath", 15, parseRv5RestIntoArguments},
    {"RV5LOGPath", 12, parseRv5LogPathArguments},
    {"RV5LOGTarget", 13, parseRv5LogTargetArguments},
    {"RV5CONTainerpath", 16, parseRv5ContainerArguments},
    {"RV5SESSions", 17, parseRv5SessionsArguments},
    {"RV5USER", 18, parseRv5UserArguments},
    {"DEtail", 20, parseDetailArguments},
    {"DELetedb", 19, parseRv5DatabaseArguments},
    {"KYVI_DIR", 21, parseKyviDirArguments},
    {"KYVINstallpath", 22, parseKyvInstallPathArgs},
    {"KYVTXNBYTElimit", 56, parseTxnByteLimitArgument},
    {"KYVTXNGROUPmax", 57, parseTxnGroupMaxArgument},
    {"FULL", 23, parseFullArguments},
    {"INACTive", 24, parseInactiveArguments},
    {"INPlace", 25, parseInplaceArguments},
    {"INTO", 26, parseIntoArguments},
    {"INTOPath", 27, parseIntoPathArguments},
    {"ISOLATE", 29, parseIsolateArguments},
    {"LOCKGroup", 30, parseLockgroupArguments},
    {"LOGFile", 31, parseLogfileArguments},
    {"LOGGedonly", 32, parseLoggedonlyArguments},
    {"LOGPRUne", 34, parseLogpruneArguments},
    {"MOUNTWait", 35, parseMountwaitArguments},
    {"ONline", 36, parseOnlineArguments},
    {"PICk", 37, parsePickArguments},
    {"PIT", 38, parsePitArguments},
    {"PREPare", 39, parsePrepareArguments},
    {"Quiet", 40, parseQuietArguments},
    {"REDIRect", 41, parseRedirectArguments},
    {"REPlace", 42, parseReplaceArguments},
    {"SESSions", 43, parseSessionsArguments},
    {"SERVer", 44, parseServerArguments},
    {"SOURce", 45, parseSourceArguments},
    {"STATUSInterval", 47, parseStatusintervalArguments},
    {"SUBDir", 48, parseSubdirArguments},
    {"THRESHold", 50, parseThresholdArguments},
    {"TRACEFIle", 51, parseTracefileArguments},
    {"TRACEFLags", 52, parseTraceflagArguments},
    {"TRACEMax", 53, parseTracemaxArguments},
    {"TRACESegsize", 54, parseTraceSegSizeArguments},
    {"TYpe", 55, parseTypeArguments},
    {"WAITtime", 58, parseWaitTimeArguments},
    {"FROMDate", 59, parseFromDateArguments},
    {"TODate", 60, parseToDateArguments},
    {nullptr, 28, nullptr},
};

namespace {

// Options every command id accepts.
const char kCommonOptions[] =
    "VORNLOGDir VORNOPTFile CONFIGfile KYVI_DIR LOGFile LOGPRUne TRACEFIle TRACEFLags "
    "TRACEMax TRACESegsize";

// One entry of kMatrix: a command id and the option words it accepts beyond kCommonOptions.
struct MatrixRow {
    int32_t command;
    const char* options;  // blank-separated option keywords, as spelled in optionsTable
};

// Further options by command id; ids not listed accept only the common ones.
const MatrixRow kMatrix[] = {
    {0, "STATUSInterval"},
    {1, "VORNNODe VORNPWD APPLYLogs BUFFers MOUNTWait PICk Quiet STATUSInterval"},
    {3, "VORNNODe VORNPWD BUFFers MOUNTWait Quiet STATUSInterval THRESHold"},
    {4, "VORNNODe"},
    {5, "APPLYLogs RV5ALtdbname INTO ISOLATE LOCKGroup PICk Quiet REPlace STATUSInterval "
        "WAITtime"},
    {6, "VORNNODe VORNPWD RV5NODE RV5USER MOUNTWait Quiet STATUSInterval"},
    {8, "VORNNODe VORNPWD RV5NODE RV5USER Quiet SERVer"},
    {9, "ACTIVate VORNNODe VORNPWD BUFFers RV5ALtdbname RV5DATAbase RV5NODE RV5LOGPath "
        "RV5LOGTarget RV5REPlace RV5RESTIntopath RV5CONTainerpath RV5SESSions RV5USER FULL "
        "INPlace INTO MOUNTWait ONline PICk PIT PREPare Quiet REDIRect REPlace SERVer SOURce "
        "STATUSInterval"},
    {11, "VORNNODe VORNPWD BUFFers RV5NODE RV5USER INTOPath MOUNTWait PICk Quiet REPlace "
         "SERVer STATUSInterval"},
    {12, "VORNNODe VORNPWD APPLYLogs BUFFers RV5NODE RV5LOGPath RV5LOGTarget RV5USER PICk "
         "PREPare Quiet STATUSInterval"},
    {13, "VORNNODe VORNPWD BUFFers RV5NODE RV5SESSions RV5USER FULL LOGGedonly MOUNTWait "
         "ONline Quiet STATUSInterval"},
    {15, "VORNNODe VORNPWD APPLYLogs BUFFers RV5NODE RV5USER MOUNTWait Quiet STATUSInterval"},
    {16, "VORNNODe VORNPWD BUFFers RV5NODE RV5SESSions RV5USER MOUNTWait ONline Quiet "
         "SESSions STATUSInterval KYVTXNBYTElimit KYVTXNGROUPmax"},
    {18, "ACTIVate VORNNODe VORNPWD BUFFers RV5NODE RV5USER INTO MOUNTWait ONline PIT Quiet "
         "REPlace SESSions SERVer STATUSInterval"},
    {55, "VORNNODe VORNPWD Quiet SERVer"},
    {56, "VORNNODe VORNPWD BUFFers MOUNTWait Quiet SESSions STATUSInterval SUBDir "
         "KYVTXNBYTElimit KYVTXNGROUPmax"},
    {62, "VORNNODe VORNPWD"},
    {63, "VORNNODe VORNPWD INACTive SERVer SUBDir"},
    {64, "VORNNODe VORNPWD RV5DATAbase DEtail FULL INACTive SERVer SUBDir"},
    {65, "VORNNODe VORNPWD INACTive SERVer"},
    {68, "SUBDir TYpe"},
    {69, "VORNNODe VORNPWD INACTive SERVer FROMDate TODate"},
    {73, "ACTIVate VORNNODe VORNPWD BUFFers INTO MOUNTWait PICk PIT Quiet REPlace SERVer "
         "STATUSInterval SUBDir"},
    {75, "VORNNODe VORNPWD BUFFers INTOPath MOUNTWait PICk Quiet REPlace SERVer "
         "STATUSInterval FROMDate TODate"},
    {76, "VORNNODe VORNPWD BUFFers LOGGedonly MOUNTWait Quiet SESSions STATUSInterval SUBDir "
         "KYVTXNBYTElimit KYVTXNGROUPmax"},
};

// Command words are matched only in a parse of the full grammar; an options-only parse
// accepts none. Set by the parse entry points for the calling thread's parse.
thread_local bool tCommandWordsValid = false;

// Wraps OptionMatrix_t so buildMatrix can return the whole matrix by value and validOptions can
// keep it in a function-local static.
struct OptionMatrix {
    OptionMatrix_t accepted;
};

// Sets matrix.accepted[command][id] = 1 for every keyword of the blank-separated list.
void acceptOptions(OptionMatrix& matrix, int32_t command, const char* list) {
    const char* cursor = list;
    while (*cursor != '\0') {
        while (*cursor == ' ') cursor++;
        size_t length = strcspn(cursor, " ");
        if (length == 0) break;
        // A word must equal a keyword exactly, case included, rather than abbreviate it; a word
        // that matches no row sets nothing. Example: "PICk" sets the PICk row's id 37 for that
        // command.
        for (const optionsTable_s* row = optionsTable; row->keyword != nullptr; row++) {
            if (strlen(row->keyword) == length && strncmp(row->keyword, cursor, length) == 0) {
                matrix.accepted[command][row->id] = 1;
                break;
            }
        }
        cursor += length;
    }
}

// The matrix from the common options and kMatrix.
OptionMatrix buildMatrix() {
    // Value-initialised, so every (command, option) pair starts at 0, which means refused.
    OptionMatrix matrix{};
    // Every command id below kCommandIdCount gets the common options first; the kMatrix rows then
    // add to them.
    for (int32_t command = 0; command < kCommandIdCount; command++) acceptOptions(matrix, command, kCommonOptions);
    for (const MatrixRow& row : kMatrix) acceptOptions(matrix, row.command, row.options);
    return matrix;
}

// First row of a command-kind table that text abbreviates (with honourValid, no row while
// the parse accepts no command word), or null.
const commandTable_s* findCommandRow(const commandTable_s* table, const char* text, bool honourValid) {
    for (const commandTable_s* row = table; row->keyword != nullptr; row++) {
        // While the calling thread's parse accepts no command word, every row is skipped and the
        // result is null. findSecrets passes false to look commands up regardless, since it runs
        // before the parse sets the flag.
        if (honourValid && !tCommandWordsValid) continue;
        if (isAbbreviation(text, row->keyword)) return row;
    }
    return nullptr;
}

// First option row that name (without its leading "-" or "/") abbreviates, or null.
const optionsTable_s* findOptionRow(const char* name) {
    // The first match wins, so table order settles overlapping abbreviations.
    for (const optionsTable_s* row = optionsTable; row->keyword != nullptr; row++) {
        if (isAbbreviation(name, row->keyword)) return row;
    }
    return nullptr;
}

// The option row an argument names, judged on its text alone ("-NAME[=value]"); the
// argument is not changed.
const optionsTable_s* optionRowOf(const char* text, size_t* nameLength) {
    if (text == nullptr || text[0] == '\0' || strchr(optionsDelimiters, text[0]) == nullptr) {
        return nullptr;
    }
    // length counts the delimiter and the name up to the first "=" (or the whole text), which is
    // why *nameLength indexes the "=" itself. Example: "-VORNPWD=abc" gives length 8, and text[8]
    // is '='.
    size_t length = strcspn(text, "=");
    char name[64];
    // Names of 64 characters or more are reported as no option, and the name buffer is never
    // overrun.
    if (length - 1 >= sizeof name) return nullptr;
    memcpy(name, text + 1, length - 1);
    name[length - 1] = '\0';
    *nameLength = length;
    return findOptionRow(name);
}

// One argument that carries a password: where the secret starts in it and how long it is.
struct SecretSpan {
    // The argument's position in args.
    int index;
    // Where the secret starts: 0 for a positional password, and just past "=" for an option value.
    size_t offset;
    // Characters from offset to the end of the argument, as measured before the parse.
    size_t length;
};

// Finds every argument that carries a password: the value of each storage-password option
// and, after a password-change command word, every argument that names no option, wherever
// it stands (a password typed after an option is still a password, though the grammar then
// refuses it). Fills spans (room for count entries: an argument carries at most one
// password) and returns how many were found.
int findSecrets(int count, char** args, int firstIndex, bool positional, SecretSpan* spans) {
    int found = 0;
    int index = firstIndex;
    if (positional) {
        while (index < count && isAbbreviation(args[index], "TRACEPARSER")) index++;
        const commandTable_s* row = index < count ? findCommandRow(commandTable, args[index], false) : nullptr;
        if (row != nullptr && (row->id == kCmdChangeVornPwd || row->id == kCmdUpdateRv5Pwd)) {
            for (index++; index < count; index++) {
                size_t nameLength = 0;
                const char* text = args[index];
                // Any later argument that names no option row is taken whole as a password, from
                // offset 0.
                if (text == nullptr || optionRowOf(text, &nameLength) != nullptr) continue;
                spans[found++] = SecretSpan{index, 0, strlen(text)};
            }
        }
    }
    // This pass covers every argument from firstIndex, but takes only VORNPWD rows written with
    // "=", so "-VORNPWD abc" gives no span. The two passes never both take the same argument,
    // since one takes only non-options and the other only options.
    for (int argIdx = firstIndex; argIdx < count; argIdx++) {
        size_t nameLength = 0;
        const optionsTable_s* row = optionRowOf(args[argIdx], &nameLength);
        if (row != nullptr && row->id == kOptVornPwd && args[argIdx][nameLength] == '=') {
            spans[found++] = SecretSpan{argIdx, nameLength + 1, strlen(args[argIdx] + nameLength + 1)};
        }
    }
    return found;
}

// Traces the argument count and every argument, with each password shown as "x"s.
void traceArguments(int count, char** args, const SecretSpan* spans, int spanCount) {
    AGT_TRACE(TR_PARSE, "argc = %d\n", count);
    for (int argIdx = 0; argIdx < count; argIdx++) {
        const char* text = args[argIdx] != nullptr ? args[argIdx] : "<NULL>";
        // The copy holds at most 1099 characters, so longer arguments are traced cut short.
        // Masking walks only the copy, from the span's offset to its end.
        char shown[1100];
        snprintf(shown, sizeof shown, "%s", text);
        for (int spanIdx = 0; spanIdx < spanCount; spanIdx++) {
            if (spans[spanIdx].index != argIdx) continue;
            for (size_t pos = spans[spanIdx].offset; pos < sizeof shown - 1 && shown[pos] != '\0'; pos++) {
                shown[pos] = 'x';
            }
        }
        AGT_TRACE(TR_PARSE, "argv[%d] = %s\n", argIdx, shown);
    }
}

// Overwrites every password found before the parse, whatever the parse did with it.
void wipeSecrets(char** args, const SecretSpan* spans, int spanCount) {
    for (int spanIdx = 0; spanIdx < spanCount; spanIdx++) {
        char* text = args[spans[spanIdx].index];
        // Uses the offsets and lengths recorded before the parse, so the overwrite does not depend
        // on what the parse left in the argument text.
        for (size_t pos = 0; pos < spans[spanIdx].length; pos++) text[spans[spanIdx].offset + pos] = 'x';
    }
}

// Runs one parse between the password bookkeeping: find the passwords, trace the
// arguments masked, parse, then overwrite every password left in the vector.
template <typename ParseFn>
int parseGuarded(int count, char** args, bool positional, ParseFn parse) {
    // One span per argument is enough room (see findSecrets). With no arguments there is no block
    // and no spans.
    void* block = count > 0 ? agtCalloc(__FILE__, __LINE__, static_cast<size_t>(count), sizeof(SecretSpan)) : nullptr;
    SecretSpan* spans = static_cast<SecretSpan*>(block);
    if (count > 0 && spans == nullptr) return RC_NO_MEMORY;
    // The search starts at args[1], so args[0] is never masked.
    int spanCount = count > 0 ? findSecrets(count, args, 1, positional, spans) : 0;
    traceArguments(count, args, spans, spanCount);
    int rc = parse();
    // The wipe follows the parse whatever rc it returned, and then the block goes back to the
    // agent allocator.
    wipeSecrets(args, spans, spanCount);
    agtFree(&block, __FILE__, __LINE__);
    return rc;
}

// Clears a working copy (it may hold a password) and returns it to the agent allocator.
void clearAndFree(char*& text) {
    // Null is accepted and left null. Otherwise the text is wiped over its current length, freed,
    // and the caller's pointer set to null.
    if (text == nullptr) return;
    utWipe(text, strlen(text));
    void* block = text;
    agtFree(&block, __FILE__, __LINE__);
    text = nullptr;
}

}  // namespace

void maskPassword(char* text) {
    if (text == nullptr) return;
    // Overwrites every character up to the terminator with 'x', so the length stays the same.
    for (; *text != '\0'; text++) *text = 'x';
}

int maskPasswordArguments(int count, char** args) {
    // The same password search as a positional parse, without tracing or parsing. With at most one
    // argument (the program name) nothing is searched.
    if (count <= 1 || args == nullptr) return RC_OK;
    void* block = agtCalloc(__FILE__, __LINE__, static_cast<size_t>(count), sizeof(SecretSpan));
    SecretSpan* spans = static_cast<SecretSpan*>(block);
    if (spans == nullptr) return RC_NO_MEMORY;
    wipeSecrets(args, spans, findSecrets(count, args, 1, true, spans));
    agtFree(&block, __FILE__, __LINE__);
    return RC_OK;
}

bool isAbbreviation(const char* typed, const char* keyword) {
    if (typed == nullptr || keyword == nullptr) return false;
    size_t minimum = 0;
    while (keyword[minimum] != '\0' && !(keyword[minimum] >= 'a' && keyword[minimum] <= 'z')) minimum++;
    size_t typedLength = strlen(typed);
    if (typedLength < minimum || typedLength > strlen(keyword)) return false;
    for (size_t pos = 0; pos < typedLength; pos++) {
        char left = typed[pos] >= 'a' && typed[pos] <= 'z' ? static_cast<char>(typed[pos] - 'a' + 'A') : typed[pos];
        char right = keyword[pos] >= 'a' && keyword[pos] <= 'z' ? static_cast<char>(keyword[pos] - 'a' + 'A') : keyword[pos];
        if (left != right) return false;
    }
    // Empty typed text matches only a keyword that begins with a lowercase letter, whose minimum
    // is 0.
    return typedLength > 0 || (keyword[0] >= 'a' && keyword[0] <= 'z');
}

// Splits text in place at any delimiter character into at most maxTokens tokens, writing '\0' over
// each delimiter it uses.
int tokenize(char* text, const char* delimiters, int maxTokens, char** tokens) {
    if (text == nullptr || maxTokens <= 0) return 0;
    int tokenCount = 1;
    tokens[0] = text;
    char* current = text;
    // Once maxTokens is reached, the rest stays in the last token, "=" included: "-A=b=c" with 2
    // gives "-A" and "b=c".
    while (tokenCount < maxTokens) {
        char* delimiter = strpbrk(current, delimiters);
        if (delimiter == nullptr) break;
        *delimiter = '\0';
        // A delimiter at the very end is cut but opens no token, so "-SUBDir=" gives the single
        // token "-SUBDir".
        if (delimiter[1] == '\0') break;
        current = delimiter + 1;
        tokens[tokenCount++] = current;
    }
    return tokenCount;
}

// Replaces in place every character found in unsupported with substitute and reports whether any
// was replaced. A null text or set replaces nothing.
bool translateUnsupported(char* text, const char* unsupported, char substitute) {
    if (text == nullptr || unsupported == nullptr) return false;
    bool replaced = false;
    for (; *text != '\0'; text++) {
        if (strchr(unsupported, *text) != nullptr) {
            *text = substitute;
            replaced = true;
        }
    }
    return replaced;
}

const OptionMatrix_t& validOptions() {
    static const OptionMatrix matrix = buildMatrix();  // built once, thread-safely
    return matrix.accepted;
}

int initializeParser() {
    (void)validOptions();
    return RC_OK;
}

int parseOption(char* text, optionsInfo_s& options) {
    if (text == nullptr) {
        AGT_TRACE(TR_PARSE,
                  "An internal processing error has been detected.\nAttempted to parse a NULL option pointer.\n");
        return RC_INTERNAL_ERROR;
    }
    // Text that does not open with '-' or '/' is no option. getOptionalArgument reads
    // RC_PARSE_NOT_OPTION as a positional argument.
    if (text[0] == '\0' || strchr(optionsDelimiters, text[0]) == nullptr) return RC_PARSE_NOT_OPTION;
    size_t wholeLength = strlen(text);
    char* tokens[2] = {text, nullptr};
    // Splits at the first "=" in place. value is null both for "-NAME" and for "-NAME=".
    int tokenCount = tokenize(text, "=", 2, tokens);
    char* value = tokenCount > 1 ? tokens[1] : nullptr;
    // True when any "=" was cut, even a trailing one with no value token.
    bool splitDone = strlen(text) < wholeLength;
    // The keyword is looked up without the opening '-' or '/' and, because of the cut, without the
    // value.
    const optionsTable_s* row = findOptionRow(text + 1);
    if (row == nullptr) {
        // The text is not shown: a positional password is tried here as an option.
        AGT_TRACE(TR_PARSE, "parseOption: no option keyword matches, rc = %d\n", RC_PARSE_NOT_OPTION);
        return RC_PARSE_NOT_OPTION;
    }
    int32_t command = options.command;
    // A command id outside the matrix range refuses every option. Otherwise the (command, option
    // id) pair must be set in validOptions.
    if (command < 0 || command >= kCommandIdCount || validOptions()[command][row->id] != 1) {
        // A refused password is not left readable behind the split.
        if (row->id == kOptVornPwd) maskPassword(value);
        AGT_TRACE(TR_PARSE, "parseOption: %s not accepted for command %d, rc = %d\n", row->keyword,
                  command, RC_PARSE_OPTION_REFUSED);
        return RC_PARSE_OPTION_REFUSED;
    }
    // Only an accepted option gets its "=" back; the earlier returns leave the argument cut at it.
    // value still points just past the restored "=".
    if (splitDone) text[strlen(text)] = '=';
    if (row->handler == nullptr) {
        AGT_TRACE(TR_PARSE,
                  "An internal processing error has been detected.\nThe sub-parser for the %s options is "
                  "undefined in the options table.\n",
                  row->keyword);
        return RC_INTERNAL_ERROR;
    }
    // The handler receives the value text, or null when none was written, together with options.
    int rc = row->handler(value, options);
    AGT_TRACE(TR_PARSE, "parseOption: %s, rc = %d\n", row->keyword, rc);
    return rc;
}

namespace {

// The help's spellings of other programs: as the command word they ask for the help as "?"
// does (with its optional topic).
bool isHelpSpelling(const char* word) {
    // Matched exactly and case-sensitively; parseCommand applies them only to commandTable.
    return strcmp(word, "--help") == 0 || strcmp(word, "-h") == 0 || strcmp(word, "-?") == 0;
}

}  // namespace

int parseCommand(int count, char** args, int& index, const commandTable_s* table, optionsInfo_s& options) {
    // With nothing left to read, it returns RC_PARSE_WORD_MISSING without changing options.
    if (index < 0 || index >= count) return RC_PARSE_WORD_MISSING;
    options.currentArg = args[index];
    // "--help", "-h" and "-?" stand for "?" only as the first command word, so they reach the help
    // handler with its optional topic.
    const char* word = table == commandTable && isHelpSpelling(args[index]) ? "?" : args[index];
    const commandTable_s* row = findCommandRow(table, word, true);
    if (row == nullptr) {
        AGT_TRACE(TR_PARSE, "parseCommand: no keyword matches, rc = %d\n", RC_PARSE_NO_SUCH_KEYWORD);
        return RC_PARSE_NO_SUCH_KEYWORD;
    }
    // A later call on a sub-table overwrites options.command, so the deepest matched word decides
    // the final id: "Query DBBackup" ends as 63.
    options.command = row->id;
    AGT_TRACE(TR_PARSE, "parseCommand: %s, id %d\n", row->keyword, row->id);
    // A row without a handler consumes only its word and leaves index on it. Otherwise index moves
    // to the next argument, and the handler, given the row's sub-table, leaves index on the last
    // argument it consumed; callers advance past it.
    if (row->handler == nullptr) return RC_OK;
    index++;
    return row->handler(count, args, index, row->subTable, options);
}

int parseOptions(int count, char** args, int& index, optionsInfo_s& options) {
    int rc = RC_OK;
    // Every remaining argument must be an accepted option. The loop stops at the first failure,
    // with index already past the failing argument.
    while (index < count) {
        options.currentArg = args[index];
        rc = parseOption(args[index], options);
        index++;
        if (rc != RC_OK) break;
    }
    // The date checks run after the loop whatever it returned and, when one fires, replace its rc.
    // They catch a TODate given without a FROMDate, and a FROMDate that dateCmp puts after the
    // TODate.
    if (options.toDate != nullptr && options.fromDate == nullptr) {
        rc = RC_PARSE_TODATE_ALONE;
    } else if (options.toDate != nullptr && dateCmp(&options.fromDateValue, &options.toDateValue) > 0) {
        rc = RC_PARSE_FROM_AFTER_TO;
    }
    return rc;
}

int getOptionalArgument(int count, char** args, int& index, optionsInfo_s& options, int& exists) {
    exists = 0;
    // Out of range there is no argument: index is stepped back so the caller's advance stays put,
    // and RC_OK is returned.
    if (index < 0 || index >= count) {
        index--;
        return RC_OK;
    }
    // A null argument is probed as empty text.
    const char* original = args[index] != nullptr ? args[index] : "";
    size_t length = strlen(original);
    // The trial parse runs on a heap copy because parseOption cuts its text at "=" and may mask a
    // password value; the original argument stays intact.
    char* copy = static_cast<char*>(agtMalloc(__FILE__, __LINE__, length + 1));
    if (copy == nullptr) {
        AGT_TRACE(TR_BUFFRING, "Insufficent memory, MALLOC() failed");
        index--;
        return RC_NO_MEMORY;
    }
    memcpy(copy, original, length + 1);
    int rc;
    {
        // The trial also runs on a copy of options, so any option handler's effects are dropped
        // with it and only the return code is kept.
        optionsInfo_s* scratch = new (std::nothrow) optionsInfo_s();
        if (scratch == nullptr) {
            clearAndFree(copy);
            index--;
            return RC_NO_MEMORY;
        }
        *scratch = options;
        rc = parseOption(copy, *scratch);
        delete scratch;
    }
    clearAndFree(copy);
    // Only RC_PARSE_NOT_OPTION makes the argument positional. An accepted, refused or failing
    // option leaves exists at 0 and steps index back, and the function still returns RC_OK.
    if (rc == RC_PARSE_NOT_OPTION) {
        exists = 1;
        options.currentArg = args[index];
    } else {
        index--;
    }
    return RC_OK;
}

// Starts the parser trace that the word TRACEPARSER asks for.
static int startParserTrace(optionsInfo_s& options) {
    // Without the process trace object, nothing is begun.
    if (trcClass == nullptr) {
        AGT_TRACE(TR_PARSE,
                  "The TRACEPARSER command can not be executed because the global trace object pointer is NULL");
        return RC_INTERNAL_ERROR;
    }
    if (optsup::openMessageCatalog() != RC_OK) return RC_CATALOG_INIT_FAILED;
    // The fixed trace file name is stored in options.traceFile, tracing begins on it, and every
    // flag is then enabled.
    snprintf(options.traceFile, sizeof options.traceFile, "%s", "kyvqrt.trc");
    trcClass->trBegin(options.traceFile, 1);
    trcClass->trEnable("ALL", 0);
    return RC_OK;
}

int parseClcCmdLine(int count, char** args, optionsInfo_s& options) {
    // With positional true, the positional arguments of the password-change commands are masked
    // too.
    return parseGuarded(count, args, true, [&]() {
        initializeParser();
        // Command words are accepted for this thread's parse; parseGuiCmdLine clears the flag.
        tCommandWordsValid = true;
        int index = 1;
        int rc = RC_OK;
        // Each pass first presets kCmdHelp, so an empty command line, or one that ends after
        // TRACEPARSER, yields the help command. Each TRACEPARSER starts the parser trace and the
        // loop reads the next word as the command, so any number of them may lead.
        do {
            options.command = kCmdHelp;
            if (index < count) rc = parseCommand(count, args, index, commandTable, options);
            if (options.command == kCmdTraceParser && rc == RC_OK) rc = startParserTrace(options);
            // Steps past the last argument the command consumed (see parseCommand).
            index++;
        } while (options.command == kCmdTraceParser && rc == RC_OK);
        // The remaining arguments are options, checked against the command id now in
        // options.command.
        if (rc == RC_OK && index < count) rc = parseOptions(count, args, index, options);
        return rc;
    });
}

int parseGuiCmdLine(int count, char** args, optionsInfo_s& options) {
    // With positional false, only "-VORNPWD=" values are found as passwords.
    return parseGuarded(count, args, false, [&]() {
        initializeParser();
        // No command word is matched in this parse, and options are judged against the
        // kCmdOptionsOnly row of the matrix.
        tCommandWordsValid = false;
        options.command = kCmdOptionsOnly;
        int index = 1;
        int rc = RC_OK;
        if (count > 1) rc = parseOptions(count, args, index, options);
        return rc;
    });
}

int preParseCmdLine(int count, char** args, optionsInfo_s& options) {
    int rc = RC_OK;
    // Scans every argument, args[0] included, for a CONFIGfile option and applies each one found,
    // apart from the full parse. rc is the result of the last one, or RC_OK when none is found.
    for (int argIdx = 0; argIdx < count; argIdx++) {
        if (args[argIdx] == nullptr) continue;
        char work[1032];
        // A longer argument is no CONFIGfile option we could apply whole: skip it.
        if (strlen(args[argIdx]) >= sizeof work) continue;
        snprintf(work, sizeof work, "%s", args[argIdx]);
        char* tokens[2] = {work, nullptr};
        int tokenCount = tokenize(work, "=", 2, tokens);
        // The name is read from the second character on, and "CONFIG" is the shortest spelling
        // accepted: "-config=a.cfg" passes "a.cfg", and "-CONFIGfile" passes null.
        if (work[0] != '\0' && isAbbreviation(work + 1, "CONFIGfile")) {
            rc = parseConfigFileArguments(tokenCount > 1 ? tokens[1] : nullptr, options);
        }
        // Wiped after every argument, matched or not.
        utWipe(work, sizeof work);  // it may have held a password
    }
    return rc;
}

int parseSetArguments(int count, char** args, int& index, const commandTable_s* table, optionsInfo_s& options) {
    if (index < 0 || index >= count) return RC_PARSE_WORD_MISSING;
    options.currentArg = args[index];
    char* text = args[index];
    size_t wholeLength = strlen(text);
    char* tokens[2] = {text, nullptr};
    // SET takes one argument of the form "WORD=value". It is cut at "=" into a two-entry vector,
    // and parseCommand matches WORD in table, whose handler sees the value at index 1 of that
    // vector. Example: "BUFFers=8" gives id 81 and the handler index 1 on "8"; "BUFFers" alone
    // gives the handler index 1 with count 1.
    int tokenCount = tokenize(text, "=", 2, tokens);
    int localIndex = 0;
    int rc = parseCommand(tokenCount, tokens, localIndex, table, options);
    // The "=" is put back, and currentArg is reset to the whole argument, whatever the inner parse
    // stored there.
    if (strlen(text) < wholeLength) text[strlen(text)] = '=';
    options.currentArg = args[index];
    // index is not moved, so SET consumes exactly this one argument.
    return rc;
}

int parseQueryPrefArguments(int count, char** args, int& index, const commandTable_s*, optionsInfo_s& options) {
    // Everything after "Query PREFerences" is read as options against that command's id, leaving
    // index past them.
    int rc = parseOptions(count, args, index, options);
    if (rc != RC_OK) AGT_TRACE(TR_PARSE, "Invalid Query Preferences option specified.\n");
    return rc;
}
