/*
 * Table-driven tests of how command words take their positional arguments. Each case runs
 * parseWords on a fresh DefaultOptions and compares the return code with the names left in dbList
 * and logList, which namesOf reads back in list order; the password cases read the three vorn
 * password fields instead. The trace test wraps each parse in a TraceCapture for PARSE and looks
 * for the handler's entry and exit lines.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/options.h"
#include "common/ut/rc.h"
#include "argvector.h"
#include "testutil/tracecapture.h"

namespace {

// Two overloads because the element types differ; both stop when getNext returns null after the
// last element.
std::vector<std::string> namesOf(const CLinkedList<dbInfo_s>& list) {
    std::vector<std::string> names;
    for (dbInfo_s* item = list.getFirst(); item != nullptr; item = list.getNext(item)) names.push_back(item->name);
    return names;
}

std::vector<std::string> namesOf(const CLinkedList<logInfo_s>& list) {
    std::vector<std::string> names;
    for (logInfo_s* item = list.getFirst(); item != nullptr; item = list.getNext(item)) names.push_back(item->name);
    return names;
}

// words carries no program name; dbs and logs are the list contents expected after the parse,
// including items stored before a failure.
struct ListCase {
    std::vector<std::string> words;
    int rc;
    std::vector<std::string> dbs;
    std::vector<std::string> logs;
};

TEST(ListArguments, DatabaseAndLogLists) {
    // A comma list stores items in order: an empty item at the start or in the middle fails,
    // keeping the items before it, while a trailing comma is accepted. Only RESETdatabase refuses
    // wildcards. One item of 2303 characters fits; 2304 fails. RV5 commands store names
    // upper-cased. Incremental stores even '-Quiet' as a name, whereas RV5S and RESTORELOGA take
    // '-Quiet' or '-qu' as options and RESTORELOGA stores an unknown '-' word. Query dbb and rv5b
    // with no name store '*'; query kyv stores nothing, and a query name is stored whole, commas
    // included.
    const ListCase cases[] = {
        {{"Selective", "a,,b"}, RC_PARSE_BAD_VALUE, {"a"}, {}},
        {{"Selective", "a,"}, RC_OK, {"a"}, {}},
        {{"Selective", ",a"}, RC_PARSE_BAD_VALUE, {}, {}},
        {{"Selective", "a,b*", "-qu"}, RC_OK, {"a", "b*"}, {}},
        {{"Incremental"}, RC_PARSE_WORD_MISSING, {}, {}},
        {{"Incremental", "-Quiet"}, RC_OK, {"-Quiet"}, {}},
        {{"RESETdatabase", "a,b*"}, RC_PARSE_WILDCARD, {"a"}, {}},
        {{"RESETdatabase", "a,b"}, RC_OK, {"a", "b"}, {}},
        {{"REST", std::string(2304, 'n')}, RC_PARSE_BAD_VALUE, {}, {}},
        {{"REST", std::string(2303, 'n')}, RC_OK, {std::string(2303, 'n')}, {}},
        {{"RV5REST", "sample,Other"}, RC_OK, {"SAMPLE", "OTHER"}, {}},
        {{"RV5S", "-Quiet"}, RC_OK, {}, {}},
        {{"RV5S"}, RC_PARSE_WORD_MISSING, {}, {}},
        {{"RV5ACT"}, RC_PARSE_WORD_MISSING, {}, {}},
        {{"RV5ACT", "x*"}, RC_OK, {"x*"}, {}},
        {{"q", "dbb"}, RC_OK, {"*"}, {}},
        {{"q", "dbb", "one,two"}, RC_OK, {"one,two"}, {}},
        {{"q", "rv5b", "abc"}, RC_OK, {"ABC"}, {}},
        {{"q", "rv5b"}, RC_OK, {"*"}, {}},
        {{"q", "kyv"}, RC_OK, {}, {}},
        {{"q", "kyv", "mail*"}, RC_OK, {"mail*"}, {}},
        {{"RV5ROLL", "mydb"}, RC_OK, {"MYDB"}, {}},
        {{"RV5DEL"}, RC_OK, {}, {}},
        {{"RESTORELOGA", "a,,b"}, RC_PARSE_BAD_VALUE, {}, {"a"}},
        {{"RESTORELOGA", "a,b,"}, RC_OK, {}, {"a", "b"}},
        {{"RESTORELOGA", "a,b", "-qu"}, RC_OK, {}, {"a", "b"}},
        {{"RESTORELOGA", "-qu"}, RC_OK, {}, {}},
        {{"RESTORELOGA", "-notanoption"}, RC_OK, {}, {"-notanoption"}},
        {{"RV5RESTORELOGA", "x.log"}, RC_OK, {}, {"x.log"}},
    };
    // A fresh record for each case keeps lists from one case out of the next; the words go into
    // each failure message because the cases have no names.
    for (const ListCase& c : cases) {
        DefaultOptions o;
        EXPECT_EQ(parseWords(c.words, o), c.rc) << ::testing::PrintToString(c.words);
        EXPECT_EQ(namesOf(o.dbList), c.dbs) << ::testing::PrintToString(c.words);
        EXPECT_EQ(namesOf(o.logList), c.logs) << ::testing::PrintToString(c.words);
    }
}

// Argument 2 is the first word after the command word (0 is the program name); splitting the list
// must leave it reading exactly as typed.
TEST(ListArguments, ListTextReadsAsBeforeAfterSplitting) {
    DefaultOptions o;
    ArgVector args({"Selective", "a,b,c"});
    ASSERT_EQ(parseClcCmdLine(args.count(), args.argv(), o), 0);
    EXPECT_EQ(args.text(2), "a,b,c");
}

// Up to three positional words fill old, new and verify in that order. A word naming an option
// ends the triple. A 65-character password is refused and nothing is stored. A fourth word is
// reported as not an option, with the first three kept.
TEST(PasswordArguments, Triples) {
    struct Case {
        std::vector<std::string> words;
        int rc;
        std::string old, fresh, verify;
    } cases[] = {
        {{"CHANGEVORNPwd"}, RC_OK, "", "", ""},
        {{"CHANGEVORNPwd", "one"}, RC_OK, "one", "", ""},
        {{"CHANGEVORNPwd", "one", "two"}, RC_OK, "one", "two", ""},
        {{"CHANGEVORNPwd", "one", "-VORNNODe=n"}, RC_OK, "one", "", ""},
        {{"CHANGEVORNPwd", std::string(64, 'p')}, RC_OK, std::string(64, 'p'), "", ""},
        {{"CHANGEVORNPwd", std::string(65, 'p')}, RC_PARSE_BAD_VALUE, "", "", ""},
        {{"CHANGEVORNPwd", "one", "two", "three", "four"}, RC_PARSE_NOT_OPTION, "one", "two", "three"},
    };
    for (const Case& c : cases) {
        DefaultOptions o;
        EXPECT_EQ(parseWords(c.words, o), c.rc) << ::testing::PrintToString(c.words);
        EXPECT_EQ(std::string(o.vornPassword), c.old);
        EXPECT_EQ(std::string(o.vornNewPassword), c.fresh);
        EXPECT_EQ(std::string(o.vornVerifyPassword), c.verify);
    }
}

// Every argument handler writes its entry and exit lines under PARSE.
TEST(SingleNameArguments, HandlersTraceEntryAndExit) {
    const struct {
        std::vector<std::string> words;
        const char* handler;
    } cases[] = {
        {{"q", "kyv", "db1"}, "parseQueryKyvoraArguments"},
        {{"q", "dbb"}, "parseQueryDbBackupArguments"},
        {{"q", "rv5b", "x"}, "parseRv5QueryDbBackupArguments"},
        {{"RV5DEL"}, "parseRv5DeleteAltArguments"},
        {{"RV5ROLL", "db"}, "parseRv5RollForwardArguments"},
    };
    // Each case has its own TraceCapture, so the lines checked come from that parse alone; the
    // texts must match exactly, newline and ', rc = 0' included.
    for (const auto& c : cases) {
        TraceCapture trace("PARSE", TraceTables::kAgent);
        DefaultOptions o;
        EXPECT_EQ(parseWords(c.words, o), 0) << c.handler;
        EXPECT_TRUE(trace.contains(std::string("Enter ") + c.handler + "\n")) << trace.text();
        EXPECT_TRUE(trace.contains(std::string("Exit ") + c.handler + ", rc = 0\n")) << trace.text();
    }
}

}  // namespace
