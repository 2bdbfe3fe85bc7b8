#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/options.h"
#include "agent/parsehandlers.h"
#include "argvector.h"

namespace {

unsigned yearOf(const nfDate& date) { return (static_cast<unsigned>(date.year[0]) << 8) | date.year[1]; }

struct ValueCase {
    std::vector<std::string> words;
    int rc;
    std::function<void(const optionsInfo_s&)> check;
};

void runCases(const std::vector<ValueCase>& cases) {
    for (const ValueCase& c : cases) {
        DefaultOptions o;
        ArgVector args(c.words);
        EXPECT_EQ(parseClcCmdLine(args.count(), args.argv(), o), c.rc) << ::testing::PrintToString(c.words);
        if (c.check) {
            SCOPED_TRACE(::testing::PrintToString(c.words));
            c.check(o);
        }
    }
}

TEST(OptionValues, PairsAndNumbers) {
    runCases({
        {{"Incremental", "db", "-BUFFers=4"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.buffers, 4); EXPECT_EQ(o.bufferSize, 1024); }},
        {{"Incremental", "db", "-BUFFers=4,64"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.bufferSize, 64); }},
        {{"Incremental", "db", "-BUFFers=4,32"}, 1202, [](const optionsInfo_s& o) { EXPECT_EQ(o.buffers, 4); EXPECT_EQ(o.bufferSize, 1024); }},
        {{"Incremental", "db", "-BUFFers=9"}, 1202, [](const optionsInfo_s& o) { EXPECT_EQ(o.buffers, 3); }},
        {{"Incremental", "db", "-BUFFers=4x"}, 1202, nullptr},
        {{"Incremental", "db", "-BUFFers"}, 1203, nullptr},
        {{"ARCH", "-THRESHold=80"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.threshold.high, 80); EXPECT_EQ(o.threshold.low, 0); }},
        {{"ARCH", "-THRESHold=80,79"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.threshold.low, 79); }},
        {{"ARCH", "-THRESHold=80,80"}, 1202, [](const optionsInfo_s& o) { EXPECT_EQ(o.threshold.high, 80); EXPECT_EQ(o.threshold.low, 0); }},
        {{"ARCH", "-THRESHold=0"}, 1202, nullptr},
        {{"Incremental", "db", "-KYVTXNGROUPmax=1"}, 1202, nullptr},
        {{"Incremental", "db", "-KYVTXNGROUPmax=-5"}, 1202, nullptr},
        {{"Incremental", "db", "-KYVTXNGROUPmax=65000"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.txnGroupMax, 65000); }},
        {{"Incremental", "db", "-KYVTXNBYTElimit=0"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.txnByteLimit, 0u); }},
        {{"Incremental", "db", "-SESSions=64"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.sessions, 64); }},
        {{"Incremental", "db", "-SESSions=65"}, 1202, nullptr},
        {{"Incremental", "db", "-STATUSInterval= 500"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.statusInterval, 500); }},
        {{"Incremental", "db", "-TRACESegsize=-1"}, 1202, nullptr},
        {{"Incremental", "db", "-TRACEMax=-1"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.traceMax, 0xffffffffu); }},
        {{"RV5ACT", "db", "-WAITtime=100"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.waitTime, 100); }},
        {{"RV5ACT", "db", "-WAITtime=0"}, 1202, nullptr},
    });
}

TEST(OptionValues, LogPrune) {
    runCases({
        {{"HELP", "-LOGPRUne=n"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, -1); EXPECT_EQ(o.logPruneGiven, 1); }},
        {{"HELP", "-LOGPRUne=10000"}, 1202, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, 60); EXPECT_EQ(o.logPruneGiven, 1); }},
        {{"HELP", "-LOGPRUne"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, 60); EXPECT_EQ(o.logPruneGiven, 1); }},
        {{"HELP", "-LOGPRUne=0"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, 0); }},
    });
}

TEST(OptionValues, YesNoAndPresence) {
    runCases({
        {{"Incremental", "db", "-MOUNTWait"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.mountWait, 1); }},
        {{"Incremental", "db", "-MOUNTWait=n"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.mountWait, 0); }},
        {{"REST", "db", "-REPlace"}, 1203, nullptr},
        {{"REST", "db", "-REPlace=y"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.replace, 1); }},
        {{"REST", "db", "-REPlace=NO"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.replace, 0); }},
        {{"REST", "db", "-REPlace=maybe"}, 1202, [](const optionsInfo_s& o) { EXPECT_EQ(o.replace, 1); }},
        {{"REST", "db", "-ACTIVate=yes"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.activate, 1); }},
        {{"Incremental", "db", "-qu"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.quiet, 1); }},
        {{"Incremental", "db", "-Quiet=yes"}, 1202, [](const optionsInfo_s& o) { EXPECT_EQ(o.quiet, 0); }},
        {{"q", "rv5b", "-DE", "-FULL", "-INACT"}, 0, [](const optionsInfo_s& o) {
             EXPECT_EQ(o.detail, 1); EXPECT_EQ(o.full, 1); EXPECT_EQ(o.inactive, 1); }},
    });
}

TEST(OptionValues, TextsAndWords) {
    runCases({
        {{"q", "kyv", "-TYpe"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 0u); }},
        {{"q", "kyv", "-TYpe=a"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 0u); }},
        {{"q", "kyv", "-TYpe=q"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 1u); }},
        {{"q", "kyv", "-TYpe=r"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 2u); }},
        {{"q", "kyv", "-TYpe=x"}, 1202, nullptr},
        {{"RV5REST", "db", "-SOURce=database"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.sourceDatabase, 1); }},
        {{"RV5REST", "db", "-SOURce=files"}, 1202, [](const optionsInfo_s& o) { EXPECT_EQ(o.sourceDatabase, 0); }},
        {{"RV5REST", "db", "-SOURce"}, 1203, nullptr},
        {{"RV5REST", "db", "-RV5DATA=mydb"}, 0, [](const optionsInfo_s& o) { EXPECT_STREQ(o.rv5Database, "MYDB"); }},
        {{"RV5REST", "db", "-RV5DATA=toolongname"}, 1202, [](const optionsInfo_s& o) { EXPECT_STREQ(o.rv5Database, ""); }},
        {{"RV5REST", "db", "-RV5NODE"}, 0, [](const optionsInfo_s& o) { EXPECT_STREQ(o.rv5Node, "NODE0000"); }},
        {{"HELP", "-VORNOPTFile"}, 0, [](const optionsInfo_s& o) { EXPECT_STREQ(o.vornOptFile, "qrt.opt"); }},
        {{"HELP", "-LOGFile"}, 0, [](const optionsInfo_s& o) { EXPECT_STREQ(o.logFile, "kyvqrt.log"); }},
        {{"HELP", "-TRACEFIle"}, 0, [](const optionsInfo_s& o) { EXPECT_STREQ(o.traceFile, "kyvqrt.trc"); }},
        {{"HELP", "-KYVI_DIR=" + std::string(2304, 'd')}, 0, [](const optionsInfo_s& o) { EXPECT_STREQ(o.kyviDir, ""); }},
        {{"REST", "db", "-SERVer=" + std::string(65, 'v')}, 1202, [](const optionsInfo_s& o) { EXPECT_STREQ(o.server, ""); }},
        {{"REST", "db", "-SERVer=" + std::string(64, 'v')}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(strlen(o.server), 64u); }},
        {{"HELP", "-TRACEFLags=PARSE"}, 419, [](const optionsInfo_s& o) { EXPECT_STREQ(o.traceFlags, "PARSE"); }},
    });
}

TEST(OptionValues, Pick) {
    runCases({
        {{"RV5RESTORELOGA", "-PICk"}, 419, nullptr},
        {{"Incremental", "db", "-PICk"}, 1200, nullptr},
        {{"ACTIV", "-PICk=SHOWALl"}, 1202, nullptr},
        {{"ACTIV", "-PICk"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.pick, 1); }},
        {{"REST", "db", "-PICk=showal"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.pick, 1); EXPECT_EQ(o.inactive, 1); }},
        {{"REST", "db", "-PICk=showac"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.pick, 1); EXPECT_EQ(o.inactive, 0); }},
        {{"RV5ROLL", "-PICk=showac"}, 1202, nullptr},
        {{"RV5ROLL", "-PICk=SHOWALL"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.inactive, 1); }},
    });
}

TEST(OptionValues, Dates) {
    runCases({
        {{"q", "loga", "-FROMDate=12/01/2026"}, 0, [](const optionsInfo_s& o) {
             ASSERT_EQ(o.fromDate, &o.fromDateValue);
             EXPECT_EQ(yearOf(o.fromDateValue), 2026u); EXPECT_EQ(o.fromDateValue.mon, 12); EXPECT_EQ(o.fromDateValue.day, 1); }},
        {{"q", "loga", "-FROMDate=12/01/2026,00:00:00"}, 0, nullptr},
        {{"q", "loga", "-FROMDate=12/01/2026,10:00:00"}, 1215, [](const optionsInfo_s& o) { EXPECT_EQ(o.fromDate, nullptr); }},
        {{"q", "loga", "-FROMDate=13/01/2026"}, 1215, nullptr},
        {{"q", "loga", "-TODate=12/01/2026"}, 1218, nullptr},
        {{"q", "loga", "-TODate=12/01/2026", "-SERVer="}, 1218, nullptr},
        {{"q", "loga", "-FROMDate=12/02/2026", "-TODate=12/01/2026"}, 1217, nullptr},
        {{"q", "loga", "-FROMDate=12/01/2026", "-TODate=12/01/2026"}, 0, nullptr},
        {{"q", "loga", "-TODate=12/01/2026,01:00"}, 1216, nullptr},
        {{"REST", "db", "-PIT"}, 0, [](const optionsInfo_s& o) { ASSERT_EQ(o.pit, &o.pitValue); EXPECT_GE(yearOf(o.pitValue), 2024u); }},
        {{"REST", "db", "-PIT=02/30/2026"}, 1309, [](const optionsInfo_s& o) { EXPECT_EQ(o.pit, nullptr); }},
        {{"REST", "db", "-PIT=02/28/2026,25:00"}, 1309, nullptr},
        {{"REST", "db", "-PIT=02/28/2026,13:14:15"}, 0, [](const optionsInfo_s& o) {
             EXPECT_EQ(o.pitValue.hour, 13); EXPECT_EQ(o.pitValue.min, 14); EXPECT_EQ(o.pitValue.sec, 15); }},
        {{"ACTIV", "-APPLYLogs"}, 0, [](const optionsInfo_s& o) { EXPECT_EQ(o.applyLogs, 1); EXPECT_EQ(o.pit, nullptr); }},
        {{"ACTIV", "-APPLYLogs=bad"}, 1309, [](const optionsInfo_s& o) { EXPECT_EQ(o.applyLogs, 1); }},
    });
}

TEST(OptionValues, ContainerPath) {
    runCases({
        {{"RV5REST", "db", "-RV5CONTainerpath=(NODE0001, /db/cont1)"}, 0, [](const optionsInfo_s& o) {
             ASSERT_EQ(o.containerList.getCount(), 1u);
             containerInfo_s* entry = o.containerList.getFirst();
             EXPECT_EQ(std::string(entry->node, strnlen(entry->node, 12)), "NODE0001");
             EXPECT_EQ(std::string(entry->path, strnlen(entry->path, 256)), "/db/cont1");
             EXPECT_STREQ(o.rv5ContainerPath, ""); }},
        {{"RV5REST", "db", "-RV5CONT=(N1,/a)", "-RV5CONT=(N2,/b)"}, 0, [](const optionsInfo_s& o) {
             ASSERT_EQ(o.containerList.getCount(), 1u);
             EXPECT_EQ(std::string(o.containerList.getFirst()->node), "N2"); }},
        {{"RV5REST", "db", "-RV5CONT=/db/c"}, 0, [](const optionsInfo_s& o) {
             EXPECT_STREQ(o.rv5ContainerPath, "/db/c"); EXPECT_EQ(o.containerList.getCount(), 0u); }},
        {{"RV5REST", "db", "-RV5CONT=(NODE000000001,/a)"}, 1202, nullptr},
        {{"RV5REST", "db", "-RV5CONT"}, 1203, nullptr},
    });
}

TEST(OptionValues, StringArgumentRules) {
    char target[5] = "old";
    EXPECT_EQ(parseStringArgument("abcd", target, sizeof target, nullptr), 0);
    EXPECT_STREQ(target, "abcd");
    EXPECT_EQ(parseStringArgument("abcde", target, sizeof target, nullptr), 1202);
    EXPECT_EQ(parseStringArgument("", target, sizeof target, nullptr), 1202);
    EXPECT_STREQ(target, "abcd");
    EXPECT_EQ(parseStringArgument(nullptr, target, sizeof target, "toolong"), 419);
    EXPECT_EQ(parseStringArgument(nullptr, target, sizeof target, "dflt"), 0);
    EXPECT_STREQ(target, "dflt");
    EXPECT_EQ(parseStringArgument(nullptr, target, sizeof target, nullptr), 1203);
}

}  // namespace
