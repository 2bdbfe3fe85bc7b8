/*
 * Tests the command-line parser end to end: command-word abbreviation and help topics; the helpers
 * isAbbreviation, tokenize and translateUnsupported; option refusal and value splitting; the
 * per-command option matrix, checked both in validOptions and through parseOption; the
 * options-only GUI parse; the config-file pre-parse; password masking in the argument vector; and
 * two threads parsing at once. Most cases build a fresh DefaultOptions and an ArgVector whose argv
 * the parser may rewrite in place. They then compare the return code, the record and the argument
 * texts afterwards.
 */
#include "agent/parsecmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent/options.h"
#include "argvector.h"
#include "common/ut/rc.h"

namespace {

// command is the id expected afterwards even on failure: a command word that matched keeps its id
// when its own arguments are missing.
struct CommandCase {
    std::vector<std::string> words;
    int rc;
    int command;
};

TEST(CommandWords, AbbreviationRules) {
    // A word matches when it holds at least the keyword's upper-case prefix and no more than the
    // whole keyword, in any case. 'RES', 'RV5' and 'RV5RES' are too short. 'RESTORELOG' stops
    // short of 'RESTORELOGA'. 'S' alone picks 76, while 'SET' picks 77. A matched command lacking
    // its required word fails with RC_PARSE_WORD_MISSING yet keeps its id; an unmatched word, or
    // an option in command position, leaves 34.
    const CommandCase cases[] = {
        {{}, RC_OK, 34},
        {{"RES"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"REST", "db"}, RC_OK, 73},
        {{"RESTORE", "db"}, RC_OK, 73},
        {{"restore", "db"}, RC_OK, 73},
        {{"RESTORELOG"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"RESTORELOGA"}, RC_OK, 75},
        {{"S", "db"}, RC_OK, 76},
        {{"SE", "db"}, RC_OK, 76},
        {{"SET"}, RC_PARSE_WORD_MISSING, 77},
        {{"RV5"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"RV5S", "db"}, RC_OK, 13},
        {{"RV5REST"}, RC_PARSE_WORD_MISSING, 9},
        {{"RV5RES"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"Query"}, RC_PARSE_WORD_MISSING, 61},
        {{"q", "pref"}, RC_OK, 71},
        {{"q", "kyv"}, RC_OK, 68},
        {{"q", "nothing"}, RC_PARSE_NO_SUCH_KEYWORD, 61},
        {{"??"}, RC_OK, 33},
        {{"ACTIV"}, RC_OK, 1},
        {{"-Quiet"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"Incremental"}, RC_PARSE_WORD_MISSING, 56},
        {{"TRACEPARSERX"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
    };
    for (const CommandCase& c : cases) {
        DefaultOptions o;
        EXPECT_EQ(parseWords(c.words, o), c.rc) << ::testing::PrintToString(c.words);
        EXPECT_EQ(o.command, c.command) << ::testing::PrintToString(c.words);
    }
}

TEST(CommandWords, HelpTopics) {
    // Plain HELP, HELP '*' and '?' leave 34. A topic sets the id of its help entry, and '*' after
    // a topic keeps that id. Topics follow the abbreviation rule, so 'RV5INA' fails where
    // 'RV5INACT' succeeds. An option after HELP is refused rather than read as a topic.
    const CommandCase cases[] = {
        {{"HELP"}, RC_OK, 34},
        {{"HELP", "q"}, RC_OK, 38},
        {{"HELP", "q", "dbb"}, RC_OK, 40},
        {{"HELP", "q", "*"}, RC_OK, 38},
        {{"HELP", "*"}, RC_OK, 34},
        {{"?"}, RC_OK, 34},
        {{"?", "res"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"HELP", "rest"}, RC_OK, 49},
        {{"HELP", "RV5INACT"}, RC_OK, 25},
        {{"HELP", "RV5INA"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"HELP", "FULLACT"}, RC_OK, 30},
        {{"HELP", "help"}, RC_OK, 33},
        {{"HELP", "nonsense"}, RC_PARSE_NO_SUCH_KEYWORD, 34},
        {{"HELP", "q", "rv5l"}, RC_PARSE_NO_SUCH_KEYWORD, 38},
        {{"HELP", "-Quiet"}, RC_PARSE_OPTION_REFUSED, 34},
    };
    for (const CommandCase& c : cases) {
        DefaultOptions o;
        EXPECT_EQ(parseWords(c.words, o), c.rc) << ::testing::PrintToString(c.words);
        EXPECT_EQ(o.command, c.command) << ::testing::PrintToString(c.words);
    }
}

// No trace object is installed here, so TRACEPARSER fails with RC_INTERNAL_ERROR after it has
// already set command to 116.
TEST(CommandWords, TraceParserWithoutTraceObjectIsAnInternalError) {
    DefaultOptions o;
    EXPECT_EQ(parseWords({"TRACEPARSER", "HELP"}, o), RC_INTERNAL_ERROR);
    EXPECT_EQ(o.command, 116);
}

// For 'RV5RESTore' the upper-case prefix 'RV5REST' is the shortest accepted form and the full ten
// letters the longest. Case is ignored, and empty text or a null on either side does not match.
TEST(Matching, IsAbbreviation) {
    struct Case {
        const char* typed;
        const char* keyword;
        bool match;
    } cases[] = {
        {"RV5REST", "RV5RESTore", true}, {"rv5rest", "RV5RESTore", true}, {"RV5RESTORE", "RV5RESTore", true},
        {"RV5RES", "RV5RESTore", false}, {"RV5RESTOREX", "RV5RESTore", false}, {"", "RV5RESTore", false},
        {nullptr, "HELP", false},        {"HELP", nullptr, false},          {"?", "?", true},
        {"??", "?", false},              {"y", "Yes", true},                {"yess", "Yes", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isAbbreviation(c.typed, c.keyword), c.match)
            << (c.typed ? c.typed : "(null)") << " / " << (c.keyword ? c.keyword : "(null)");
    }
}

// maxTokens caps the count and the last token keeps the rest, so 'a=b=c' gives 'a' and 'b=c'. A
// trailing delimiter adds no token, a leading or doubled one adds an empty token, and a cap of 0
// yields none.
TEST(Matching, Tokenize) {
    struct Case {
        const char* text;
        const char* delimiters;
        int maxTokens;
        std::vector<std::string> tokens;
    } cases[] = {
        {"a=b", "=", 2, {"a", "b"}},         {"a=b=c", "=", 2, {"a", "b=c"}}, {"a=", "=", 2, {"a"}},
        {"a", "=", 2, {"a"}},                {"a,b,c", ",", 5, {"a", "b", "c"}}, {"=b", "=", 2, {"", "b"}},
        {"a,b,c", ",", 0, {}},               {"a,,b", ",", 5, {"a", "", "b"}},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        // tokenize hands back pointers into the text it is given, so each case copies its text
        // into a writable, terminated buffer.
        std::vector<char> buffer(text.begin(), text.end());
        buffer.push_back('\0');
        // Eight slots cover the largest cap used, 5.
        char* tokens[8] = {};
        int count = tokenize(buffer.data(), c.delimiters, c.maxTokens, tokens);
        ASSERT_EQ(count, static_cast<int>(c.tokens.size())) << c.text;
        for (int tokenIdx = 0; tokenIdx < count; tokenIdx++) EXPECT_EQ(tokens[tokenIdx], c.tokens[tokenIdx]) << c.text;
    }
    // A null text yields 0 tokens without writing to the null output array.
    EXPECT_EQ(tokenize(nullptr, "=", 2, nullptr), 0);
}

TEST(Matching, TranslateUnsupported) {
    char text[] = "a:b*c";
    // Every character listed in the second argument becomes the third; the result says whether
    // anything changed, so a second pass over cleaned text returns false.
    EXPECT_TRUE(translateUnsupported(text, ":*", '_'));
    EXPECT_STREQ(text, "a_b_c");
    EXPECT_FALSE(translateUnsupported(text, ":*", '_'));
    EXPECT_FALSE(translateUnsupported(nullptr, ":", '_'));
}

TEST(ParseOption, RefusalsAndSplitting) {
    struct Case {
        std::vector<std::string> words;
        int rc;
        std::string failedArg;  // currentArg after the parse
    } cases[] = {
        {{"Incremental", "db", "-DEL=x"}, RC_PARSE_OPTION_REFUSED, "-DEL"},
        {{"RV5REST", "db", "-DEL=x"}, RC_PARSE_OPTION_REFUSED, "-DEL"},
        {{"Incremental", "db", "-nonsense=1"}, RC_PARSE_NOT_OPTION, "-nonsense"},
        {{"Incremental", "db", "plain"}, RC_PARSE_NOT_OPTION, "plain"},
        {{"Incremental", "db", ""}, RC_PARSE_NOT_OPTION, ""},
        {{"Incremental", "db", "-Quiet=yes"}, RC_PARSE_BAD_VALUE, "-Quiet=yes"},
        {{"Incremental", "db", "-THRESHold=80"}, RC_PARSE_OPTION_REFUSED, "-THRESHold"},
        {{"Incremental", "db", "/qu", "-SERVer="}, RC_PARSE_OPTION_REFUSED, "-SERVer"},
        {{"q", "logarchive", "-SERVer="}, RC_PARSE_VALUE_MISSING, "-SERVer="},
        {{"RESETdatabase", "db", "-Quiet"}, RC_PARSE_OPTION_REFUSED, "-Quiet"},
    };
    for (const Case& c : cases) {
        DefaultOptions o;
        ArgVector args(c.words);
        EXPECT_EQ(parseClcCmdLine(args.count(), args.argv(), o), c.rc) << ::testing::PrintToString(c.words);
        ASSERT_NE(o.currentArg, nullptr);
        EXPECT_EQ(std::string(o.currentArg), c.failedArg) << ::testing::PrintToString(c.words);
    }
}

TEST(ParseOption, DelimiterIsWrittenBackForAcceptedOptions) {
    DefaultOptions o;
    // Only the first '=' splits, so the value keeps 'a=b'; on success the '=' is written back and
    // the argument reads as typed again.
    ArgVector args({"Incremental", "db", "-TRACEFIle=a=b", "-qu"});
    ASSERT_EQ(parseClcCmdLine(args.count(), args.argv(), o), 0);
    EXPECT_STREQ(o.traceFile, "a=b");
    EXPECT_EQ(o.quiet, 1);
    EXPECT_EQ(args.text(3), "-TRACEFIle=a=b");
}

TEST(ParseOption, NullTextIsAnInternalError) {
    DefaultOptions o;
    // A null option text counts as an internal error rather than a parse error.
    EXPECT_EQ(parseOption(nullptr, o), RC_INTERNAL_ERROR);
}

TEST(Matrix, CommonOptionsForEveryCommandAndDelNever) {
    initializeParser();
    // Rows are command ids and columns option ids, 1 meaning accepted. The ten common ids are 1 in
    // every row, while 19 and 22 are 0 in every row. The single cells after the loop pin
    // command-specific entries such as STATUSInterval (47) for command 0.
    const int common[] = {2, 3, 7, 21, 31, 34, 51, 52, 53, 54};
    for (int command = 0; command < kCommandIdCount; command++) {
        for (int option : common) EXPECT_EQ(validOptions()[command][option], 1) << command << "/" << option;
        EXPECT_EQ(validOptions()[command][19], 0) << "DELetedb is never accepted";
        EXPECT_EQ(validOptions()[command][22], 0) << "KYVINstallpath is never accepted";
    }
    EXPECT_EQ(validOptions()[0][47], 1);
    EXPECT_EQ(validOptions()[3][50], 1);
    EXPECT_EQ(validOptions()[76][50], 0);
    EXPECT_EQ(validOptions()[11][37], 1);
    EXPECT_EQ(validOptions()[56][37], 0);
    EXPECT_EQ(validOptions()[117][4], 0);
}

// The option-command matrix, written out from the grammar's own table: every command id
// (0 to 117) against every option keyword. An option is accepted exactly where the table
// says; everywhere else parseOption answers 1200 before any value handler runs.
struct MatrixEntry {
    int command;
    std::vector<std::string> further;  // accepted beyond the ten common options
};

// These are the ten names whose ids are the common ids the previous test lists: 2, 3, 7, 21, 31,
// 34, 51, 52, 53 and 54.
const std::vector<std::string> kCommonOptions = {"VORNLOGDir", "VORNOPTFile", "CONFIGfile", "KYVI_DIR",
                                                 "LOGFile",    "LOGPRUne",    "TRACEFIle",  "TRACEFLags",
                                                 "TRACEMax",   "TRACESegsize"};

// A command with no entry here accepts only the ten common options; for example, command 0 adds
// STATUSInterval, id 47, matching the single cell checked above.
const std::vector<MatrixEntry> kGrammarMatrix = {
    {0, {"STATUSInterval"}},
    {1, {"VORNNODe", "VORNPWD", "APPLYLogs", "BUFFers", "MOUNTWait", "PICk", "Quiet", "STATUSInterval"}},
    {3, {"VORNNODe", "VORNPWD", "BUFFers", "MOUNTWait", "Quiet", "STATUSInterval", "THRESHold"}},
    {4, {"VORNNODe"}},
    {5, {"APPLYLogs", "RV5ALtdbname", "INTO", "ISOLATE", "LOCKGroup", "PICk", "Quiet", "REPlace", "STATUSInterval",
         "WAITtime"}},
    {6, {"VORNNODe", "VORNPWD", "RV5NODE", "RV5USER", "MOUNTWait", "Quiet", "STATUSInterval"}},
    {8, {"VORNNODe", "VORNPWD", "RV5NODE", "RV5USER", "Quiet", "SERVer"}},
    {9, {"ACTIVate", "VORNNODe", "VORNPWD", "BUFFers", "RV5ALtdbname", "RV5DATAbase", "RV5NODE", "RV5LOGPath",
         "RV5LOGTarget", "RV5REPlace", "RV5RESTIntopath", "RV5CONTainerpath", "RV5SESSions", "RV5USER", "FULL",
         "INPlace", "INTO", "MOUNTWait", "ONline", "PICk", "PIT", "PREPare", "Quiet", "REDIRect", "REPlace", "SERVer",
         "SOURce", "STATUSInterval"}},
    {11, {"VORNNODe", "VORNPWD", "BUFFers", "RV5NODE", "RV5USER", "INTOPath", "MOUNTWait", "PICk", "Quiet",
          "REPlace", "SERVer", "STATUSInterval"}},
    {12, {"VORNNODe", "VORNPWD", "APPLYLogs", "BUFFers", "RV5NODE", "RV5LOGPath", "RV5LOGTarget", "RV5USER", "PICk",
          "PREPare", "Quiet", "STATUSInterval"}},
    {13, {"VORNNODe", "VORNPWD", "BUFFers", "RV5NODE", "RV5SESSions", "RV5USER", "FULL", "LOGGedonly", "MOUNTWait",
          "ONline", "Quiet", "STATUSInterval"}},
    {15, {"VORNNODe", "VORNPWD", "APPLYLogs", "BUFFers", "RV5NODE", "RV5USER", "MOUNTWait", "Quiet",
          "STATUSInterval"}},
    {16, {"VORNNODe", "VORNPWD", "BUFFers", "RV5NODE", "RV5SESSions", "RV5USER", "MOUNTWait", "ONline", "Quiet",
          "SESSions", "STATUSInterval", "KYVTXNBYTElimit", "KYVTXNGROUPmax"}},
    {18, {"ACTIVate", "VORNNODe", "VORNPWD", "BUFFers", "RV5NODE", "RV5USER", "INTO", "MOUNTWait", "ONline", "PIT",
          "Quiet", "REPlace", "SESSions", "SERVer", "STATUSInterval"}},
    {55, {"VORNNODe", "VORNPWD", "Quiet", "SERVer"}},
    {56, {"VORNNODe", "VORNPWD", "BUFFers", "MOUNTWait", "Quiet", "SESSions", "STATUSInterval", "SUBDir",
          "KYVTXNBYTElimit", "KYVTXNGROUPmax"}},
    {62, {"VORNNODe", "VORNPWD"}},
    {63, {"VORNNODe", "VORNPWD", "INACTive", "SERVer", "SUBDir"}},
    {64, {"VORNNODe", "VORNPWD", "RV5DATAbase", "DEtail", "FULL", "INACTive", "SERVer", "SUBDir"}},
    {65, {"VORNNODe", "VORNPWD", "INACTive", "SERVer"}},
    {68, {"SUBDir", "TYpe"}},
    {69, {"VORNNODe", "VORNPWD", "INACTive", "SERVer", "FROMDate", "TODate"}},
    {73, {"ACTIVate", "VORNNODe", "VORNPWD", "BUFFers", "INTO", "MOUNTWait", "PICk", "PIT", "Quiet", "REPlace",
          "SERVer", "STATUSInterval", "SUBDir"}},
    {75, {"VORNNODe", "VORNPWD", "BUFFers", "INTOPath", "MOUNTWait", "PICk", "Quiet", "REPlace", "SERVer",
          "STATUSInterval", "FROMDate", "TODate"}},
    {76, {"VORNNODe", "VORNPWD", "BUFFers", "LOGGedonly", "MOUNTWait", "Quiet", "SESSions", "STATUSInterval",
          "SUBDir", "KYVTXNBYTElimit", "KYVTXNGROUPmax"}},
};

// Every option keyword of the grammar with its id (DELetedb included, which no command takes).
const std::vector<std::pair<std::string, int>> kOptionKeywords = {
    {"ACTIVate", 0},        {"VORNNODe", 1},        {"VORNLOGDir", 2},      {"VORNOPTFile", 3},
    {"VORNPWD", 4},         {"APPLYLogs", 5},       {"BUFFers", 6},         {"CONFIGfile", 7},
    {"RV5ALtdbname", 8},    {"RV5DATAbase", 9},     {"RV5NODE", 10},        {"RV5REPlace", 14},
    {"RV5RESTIntopath", 15}, {"RV5LOGPath", 12},    {"RV5LOGTarget", 13},   {"RV5CONTainerpath", 16},
    {"RV5SESSions", 17},    {"RV5USER", 18},        {"DEtail", 20},         {"DELetedb", 19},
    {"KYVI_DIR", 21},       {"KYVINstallpath", 22}, {"KYVTXNBYTElimit", 56}, {"KYVTXNGROUPmax", 57},
    {"FULL", 23},           {"INACTive", 24},       {"INPlace", 25},        {"INTO", 26},
    {"INTOPath", 27},       {"ISOLATE", 29},        {"LOCKGroup", 30},      {"LOGFile", 31},
    {"LOGGedonly", 32},     {"LOGPRUne", 34},       {"MOUNTWait", 35},      {"ONline", 36},
    {"PICk", 37},           {"PIT", 38},            {"PREPare", 39},        {"Quiet", 40},
    {"REDIRect", 41},       {"REPlace", 42},        {"SESSions", 43},       {"SERVer", 44},
    {"SOURce", 45},         {"STATUSInterval", 47}, {"SUBDir", 48},         {"THRESHold", 50},
    {"TRACEFIle", 51},      {"TRACEFLags", 52},     {"TRACEMax", 53},       {"TRACESegsize", 54},
    {"TYpe", 55},           {"WAITtime", 58},       {"FROMDate", 59},       {"TODate", 60},
};

TEST(Matrix, EveryCommandAgainstEveryOption) {
    // 56 keywords with ids between 0 and 60, DELetedb among them.
    ASSERT_EQ(kOptionKeywords.size(), 56u);
    int accepted = 0;
    for (int command = 0; command < kCommandIdCount; command++) {
        // The expected set for a command is the common options plus whatever its matrix entry
        // adds.
        std::vector<std::string> expected = kCommonOptions;
        for (const MatrixEntry& entry : kGrammarMatrix) {
            if (entry.command == command) expected.insert(expected.end(), entry.further.begin(), entry.further.end());
        }
        for (const auto& option : kOptionKeywords) {
            const bool shouldAccept = std::find(expected.begin(), expected.end(), option.first) != expected.end();
            EXPECT_EQ(validOptions()[command][option.second], shouldAccept ? 1 : 0) << command << " " << option.first;
            // Through the parser: the option with "=1" as its value, so every handler gets a
            // value; refused means 1200 and nothing else.
            DefaultOptions o;
            o.command = command;
            // Built with false, the vector holds just this word and no program name, so argv()[0]
            // is the option itself.
            ArgVector arg({"-" + option.first + "=1"}, false);
            const int rc = parseOption(arg.argv()[0], o);
            // An accepted option can still fail on its value, so only the refusal code is ruled
            // out.
            if (shouldAccept) {
                EXPECT_NE(rc, RC_PARSE_OPTION_REFUSED) << command << " " << option.first;
                ++accepted;
            } else {
                EXPECT_EQ(rc, RC_PARSE_OPTION_REFUSED) << command << " " << option.first;
            }
        }
        // These ids have no keyword in the list above, so the loop over keywords never reaches
        // them; they are checked directly.
        for (int unused : {11, 28, 46, 49}) EXPECT_EQ(validOptions()[command][unused], 0) << command << " " << unused;
    }
    size_t further = 0;
    for (const MatrixEntry& entry : kGrammarMatrix) further += entry.further.size();
    // Every command accepts the ten common options and each entry's extras once, so the total is
    // kCommandIdCount × 10 plus the sum of the extra lists.
    EXPECT_EQ(accepted, static_cast<int>(kCommandIdCount * kCommonOptions.size() + further));
}

TEST(GuiParse, OptionsOnly) {
    struct Case {
        std::vector<std::string> words;
        int rc;
    } cases[] = {
        {{}, RC_OK},
        {{"-STATUSInterval=500", "-LOGFile=x.log"}, RC_OK},
        {{"Incremental"}, RC_PARSE_NOT_OPTION},
        {{"-Quiet"}, RC_PARSE_OPTION_REFUSED},
        {{"-TRACEMax=100"}, RC_OK},
    };
    // With no command word, command stays 0 and only row 0's options pass: STATUSInterval and the
    // common ones get through, while -Quiet is refused and a command word is not an option.
    for (const Case& c : cases) {
        DefaultOptions o;
        ArgVector args(c.words);
        EXPECT_EQ(parseGuiCmdLine(args.count(), args.argv(), o), c.rc) << ::testing::PrintToString(c.words);
        EXPECT_EQ(o.command, 0);
    }
}

TEST(PreParse, FindsConfigFileAnywhere) {
    struct Case {
        std::vector<std::string> words;
        std::string configFile;
    } cases[] = {
        {{"HELP", "-CONFIGfile=x.cfg"}, "x.cfg"},
        {{"xCONFIG=y.cfg"}, "y.cfg"},
        {{"-CONFIG=one", "/config=two"}, "two"},
        {{"-CONF=z"}, ""},
        {{"-CONFIGfile"}, ""},
    };
    for (const Case& c : cases) {
        DefaultOptions o;
        ArgVector args(c.words, false);
        EXPECT_EQ(preParseCmdLine(args.count(), args.argv(), o), 0);
        EXPECT_EQ(std::string(o.configFile), c.configFile) << ::testing::PrintToString(c.words);
        for (int argIdx = 0; argIdx < args.count(); argIdx++) EXPECT_EQ(args.text(argIdx), c.words[argIdx]);
    }
}

// Passwords: after the parse no argument buffer holds the password, whatever the
// outcome, and the failing argument does not show it either.
TEST(Passwords, NeverLeftInTheArgumentVector) {
    const std::string longSecret(65, 's');
    // A 65-character secret is one over the limit, so those cases fail with RC_PARSE_BAD_VALUE yet
    // must still be wiped. 'secret' as the search text catches secretOld and secretNew alike.
    // Where it is 's', no argument may hold that letter at all. That holds only if both the
    // over-long password and the one after it are overwritten. The later cases show wiping after a
    // refusal, after an earlier failing option, after an internal error, and for a password that
    // starts with '-'.
    struct Case {
        std::vector<std::string> words;
        std::string secret;
        int rc;
    } cases[] = {
        {{"Incremental", "db", "-VORNPWD=secret6"}, "secret6", 0},
        {{"Incremental", "db", "-VORNPWD=" + longSecret}, longSecret, RC_PARSE_BAD_VALUE},
        {{"q", "kyv", "-VORNPWD=secret6"}, "secret6", RC_PARSE_OPTION_REFUSED},
        {{"q", "dbb", "-SERVer=", "-VORNPWD=secret6"}, "secret6", RC_PARSE_VALUE_MISSING},
        {{"CHANGEVORNPwd", "secretOld", "secretNew", "secretNew"}, "secret", 0},
        {{"CHANGEVORNPwd", longSecret, "secretNew"}, "s", RC_PARSE_BAD_VALUE},
        {{"CHANGEVORNPwd", "secretOld", longSecret, "secretThird"}, "secret", RC_PARSE_BAD_VALUE},
        {{"TRACEPARSER", "CHANGEVORNPwd", "secretOld"}, "secret", RC_INTERNAL_ERROR},
        {{"UPDATERV5Pwd", "secretOld", "secretNew", "secretNew", "-TRACEMax=1"}, "secret", 0},
        {{"UPDATERV5Pwd", "-secretOld"}, "secret", 0},
    };
    for (const Case& c : cases) {
        DefaultOptions o;
        ArgVector args(c.words);
        EXPECT_EQ(parseClcCmdLine(args.count(), args.argv(), o), c.rc) << ::testing::PrintToString(c.words);
        EXPECT_FALSE(args.holds(c.secret)) << ::testing::PrintToString(c.words);
        // currentArg may point into the vector, so its text must not hold the secret either; it is
        // only checked when a failure set it.
        if (c.rc != 0 && o.currentArg != nullptr) {
            EXPECT_EQ(std::string(o.currentArg).find(c.secret), std::string::npos) << o.currentArg;
        }
    }
}

// A preceding options-only parse must not change how the next full parse wipes. The first password
// is too long, so the parse stops, yet the unread 'secondSecret', 12 characters, still ends as 12
// x's.
TEST(Passwords, UnreadPasswordsAreWipedAfterAnOptionsOnlyParse) {
    DefaultOptions gui;
    ArgVector guiArgs({"-TRACEMax=1"});
    ASSERT_EQ(parseGuiCmdLine(guiArgs.count(), guiArgs.argv(), gui), 0);
    DefaultOptions o;
    ArgVector args({"CHANGEVORNPwd", std::string(65, 'a'), "secondSecret", "thirdSecret"});
    EXPECT_EQ(parseClcCmdLine(args.count(), args.argv(), o), RC_PARSE_BAD_VALUE);
    EXPECT_FALSE(args.holds("Secret"));
    EXPECT_EQ(args.text(3), "xxxxxxxxxxxx");
}

TEST(Passwords, StoredAndMaskedInPlace) {
    DefaultOptions o;
    // Each password character becomes 'x' with the length kept: 'old1' becomes four x's and
    // 'new22' five. The option after them ends the triple, so verify stays empty and the option
    // reads as typed.
    ArgVector args({"CHANGEVORNPwd", "old1", "new22", "-VORNNODe=node1"});
    ASSERT_EQ(parseClcCmdLine(args.count(), args.argv(), o), 0);
    EXPECT_STREQ(o.vornPassword, "old1");
    EXPECT_STREQ(o.vornNewPassword, "new22");
    EXPECT_STREQ(o.vornVerifyPassword, "");
    EXPECT_STREQ(o.vornNode, "node1");
    EXPECT_EQ(args.text(2), "xxxx");
    EXPECT_EQ(args.text(3), "xxxxx");
    EXPECT_EQ(args.text(4), "-VORNNODe=node1");

    DefaultOptions rv5;
    // UPDATERV5Pwd fills the three RV5 fields in the same order as CHANGEVORNPwd.
    ArgVector rv5Args({"UPDATERV5Pwd", "a", "b", "c"});
    ASSERT_EQ(parseClcCmdLine(rv5Args.count(), rv5Args.argv(), rv5), 0);
    EXPECT_STREQ(rv5.rv5OldPassword, "a");
    EXPECT_STREQ(rv5.rv5NewPassword, "b");
    EXPECT_STREQ(rv5.rv5VerifyPassword, "c");

    DefaultOptions option;
    ArgVector optionArgs({"Incremental", "db", "-VORNPWD=abcdef"});
    ASSERT_EQ(parseClcCmdLine(optionArgs.count(), optionArgs.argv(), option), 0);
    EXPECT_STREQ(option.vornPassword, "abcdef");
    // For the option form only the value after '=' is masked, so the keyword stays readable.
    EXPECT_EQ(optionArgs.text(3), "-VORNPWD=xxxxxx");
}

// One thread parses full command lines while another parses options only: neither sees the
// other's choice of command words, and the matrix never changes under a parse. Runs under
// the sanitizers with the rest of the tests.
TEST(ParserThreads, TwoThreadsParseAtOnce) {
    constexpr int kRounds = 300;
    // The counters are atomic because both worker threads add to them; the joins come before the
    // counts are read.
    std::atomic<int> fullFailures{0};
    std::atomic<int> optionsFailures{0};
    std::thread full([&] {
        for (int round = 0; round < kRounds; round++) {
            DefaultOptions o;
            const int rc = parseWords({"Incremental", "db1", "-BUFFers=4", "-Quiet"}, o);
            // The full parse must see its own command, 56, and its option values, none of which an
            // options-only parse would produce.
            if (rc != RC_OK || o.command != 56 || o.buffers != 4 || o.quiet != 1) fullFailures++;
        }
    });
    std::thread optionsOnly([&] {
        for (int round = 0; round < kRounds; round++) {
            DefaultOptions o;
            ArgVector args({"-LOGPRUne=5", "-STATUSInterval=9"});
            const int rc = parseGuiCmdLine(args.count(), args.argv(), o);
            // The options-only parse must keep kCmdOptionsOnly and its two values, whatever the
            // other thread does meanwhile.
            if (rc != RC_OK || o.command != kCmdOptionsOnly || o.logPruneDays != 5 || o.statusInterval != 9)
                optionsFailures++;
        }
    });
    full.join();
    optionsOnly.join();
    EXPECT_EQ(fullFailures.load(), 0);
    EXPECT_EQ(optionsFailures.load(), 0);
}

}  // namespace

namespace {

// The command-line client overwrites in its own argument vector every password that the
// parser takes from it, so that the process list no longer shows it once the engine has read
// the line: the storage-password option's value wherever it stands, and each argument after
// a password-change command word that names no option. Nothing else changes.
TEST(MaskPasswordArguments, OverwritesEveryPasswordAndNothingElse) {
    const struct Case {
        std::vector<std::string> words;
        // The shown column replaces each password character with 'x' and keeps the length. The
        // storage-password option matches in any case with '-' or '/'. Its whole value is masked,
        // an '=' inside included, and with no '=' it is left alone. After changevornpwd or
        // updaterv5pwd, abbreviated or after TRACEPARSER, every word not naming an option is
        // masked, '-x' included. Other commands' words stay as typed.
        std::vector<std::string> shown;
    } cases[] = {
        {{"incr", "*", "-VORNPWD=secret"}, {"incr", "*", "-VORNPWD=xxxxxx"}},
        {{"-vornpwd=secret", "incr"}, {"-vornpwd=xxxxxx", "incr"}},
        {{"incr", "/VORNPWD=s=t", "-VORNNODe=node"}, {"incr", "/VORNPWD=xxx", "-VORNNODe=node"}},
        {{"incr", "-VORNPWD"}, {"incr", "-VORNPWD"}},
        {{"changevornpwd", "old", "new1", "new1"}, {"changevornpwd", "xxx", "xxxx", "xxxx"}},
        {{"CHANGEVORNP", "old", "-VORNNODe=n", "-x"}, {"CHANGEVORNP", "xxx", "-VORNNODe=n", "xx"}},
        {{"TRACEPARSER", "updaterv5pwd", "a", "bb", "bb"}, {"TRACEPARSER", "updaterv5pwd", "x", "xx", "xx"}},
        {{"restore", "old", "-INTO=new"}, {"restore", "old", "-INTO=new"}},
        {{"query", "kyvora", "secret"}, {"query", "kyvora", "secret"}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        ArgVector args(c.words);
        SCOPED_TRACE(c.words.empty() ? std::string("no arguments") : c.words[0]);
        // The vector includes the program name 'kyvqrtc', which must come through unchanged; hence
        // one more argument than shown words, and just that one for the empty case.
        EXPECT_EQ(maskPasswordArguments(args.count(), args.argv()), 0);
        EXPECT_EQ(args.text(0), "kyvqrtc");
        ASSERT_EQ(args.count(), static_cast<int>(c.shown.size()) + 1);
        for (size_t idx = 0; idx < c.shown.size(); ++idx) EXPECT_EQ(args.text(static_cast<int>(idx) + 1), c.shown[idx]);
    }
}

}  // namespace
