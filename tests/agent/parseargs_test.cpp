#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/options.h"
#include "argvector.h"
#include "tracecapture.h"

namespace {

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

struct ListCase {
    std::vector<std::string> words;
    int rc;
    std::vector<std::string> dbs;
    std::vector<std::string> logs;
};

TEST(ListArguments, DatabaseAndLogLists) {
    const ListCase cases[] = {
        {{"Selective", "a,,b"}, 1202, {"a"}, {}},
        {{"Selective", "a,"}, 0, {"a"}, {}},
        {{"Selective", ",a"}, 1202, {}, {}},
        {{"Selective", "a,b*", "-qu"}, 0, {"a", "b*"}, {}},
        {{"Incremental"}, 1201, {}, {}},
        {{"Incremental", "-Quiet"}, 0, {"-Quiet"}, {}},
        {{"RESETdatabase", "a,b*"}, 1212, {"a"}, {}},
        {{"RESETdatabase", "a,b"}, 0, {"a", "b"}, {}},
        {{"REST", std::string(2304, 'n')}, 1202, {}, {}},
        {{"REST", std::string(2303, 'n')}, 0, {std::string(2303, 'n')}, {}},
        {{"RV5REST", "sample,Other"}, 0, {"SAMPLE", "OTHER"}, {}},
        {{"RV5S", "-Quiet"}, 0, {}, {}},
        {{"RV5S"}, 1201, {}, {}},
        {{"RV5ACT"}, 1201, {}, {}},
        {{"RV5ACT", "x*"}, 0, {"x*"}, {}},
        {{"q", "dbb"}, 0, {"*"}, {}},
        {{"q", "dbb", "one,two"}, 0, {"one,two"}, {}},
        {{"q", "rv5b", "abc"}, 0, {"ABC"}, {}},
        {{"q", "rv5b"}, 0, {"*"}, {}},
        {{"q", "kyv"}, 0, {}, {}},
        {{"q", "kyv", "mail*"}, 0, {"mail*"}, {}},
        {{"RV5ROLL", "mydb"}, 0, {"MYDB"}, {}},
        {{"RV5DEL"}, 0, {}, {}},
        {{"RESTORELOGA", "a,,b"}, 1202, {}, {"a"}},
        {{"RESTORELOGA", "a,b,"}, 0, {}, {"a", "b"}},
        {{"RESTORELOGA", "a,b", "-qu"}, 0, {}, {"a", "b"}},
        {{"RESTORELOGA", "-qu"}, 0, {}, {}},
        {{"RESTORELOGA", "-notanoption"}, 0, {}, {"-notanoption"}},
        {{"RV5RESTORELOGA", "x.log"}, 0, {}, {"x.log"}},
    };
    for (const ListCase& c : cases) {
        DefaultOptions o;
        EXPECT_EQ(parseWords(c.words, o), c.rc) << ::testing::PrintToString(c.words);
        EXPECT_EQ(namesOf(o.dbList), c.dbs) << ::testing::PrintToString(c.words);
        EXPECT_EQ(namesOf(o.logList), c.logs) << ::testing::PrintToString(c.words);
    }
}

TEST(ListArguments, ListTextReadsAsBeforeAfterSplitting) {
    DefaultOptions o;
    ArgVector args({"Selective", "a,b,c"});
    ASSERT_EQ(parseClcCmdLine(args.count(), args.argv(), o), 0);
    EXPECT_EQ(args.text(2), "a,b,c");
}

TEST(PasswordArguments, Triples) {
    struct Case {
        std::vector<std::string> words;
        int rc;
        std::string old, fresh, verify;
    } cases[] = {
        {{"CHANGEVORNPwd"}, 0, "", "", ""},
        {{"CHANGEVORNPwd", "one"}, 0, "one", "", ""},
        {{"CHANGEVORNPwd", "one", "two"}, 0, "one", "two", ""},
        {{"CHANGEVORNPwd", "one", "-VORNNODe=n"}, 0, "one", "", ""},
        {{"CHANGEVORNPwd", std::string(64, 'p')}, 0, std::string(64, 'p'), "", ""},
        {{"CHANGEVORNPwd", std::string(65, 'p')}, 1202, "", "", ""},
        {{"CHANGEVORNPwd", "one", "two", "three", "four"}, 1207, "one", "two", "three"},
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
    for (const auto& c : cases) {
        AgentTraceCapture trace("PARSE");
        DefaultOptions o;
        EXPECT_EQ(parseWords(c.words, o), 0) << c.handler;
        EXPECT_TRUE(trace.contains(std::string("Enter ") + c.handler + "\n")) << trace.text();
        EXPECT_TRUE(trace.contains(std::string("Exit ") + c.handler + ", rc = 0\n")) << trace.text();
    }
}

}  // namespace
