/*
 * Drives the command-line option parser through tables of argument words and checks, for each row,
 * the return code and the fields of the options record it fills. Each row is parsed into a fresh
 * DefaultOptions through an ArgVector, so no row sees another row's settings. The optional check
 * runs whether or not the parse failed, which is how the tables pin down what a refused value
 * leaves behind. The last test calls parseStringArgument directly to fix its rules on length,
 * empty values and defaults.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "agent/options.h"
#include "common/ut/rc.h"
#include "agent/parsehandlers.h"
#include "argvector.h"

namespace {

// The year is kept as two bytes, high byte first: 2026 is 0x07EA, so year[0] is 0x07 and year[1]
// is 0xEA, and (0x07 << 8) | 0xEA gives 2026 back.
unsigned yearOf(const nfDate& date) { return (static_cast<unsigned>(date.year[0]) << 8) | date.year[1]; }

// One parse to try: the words handed to ArgVector, the code parseClcCmdLine must return, and an
// optional check of the filled record. A null check tests the return code alone.
struct ValueCase {
    std::vector<std::string> words;
    int rc;
    std::function<void(const optionsInfo_s&)> check;
};

// Every case gets its own DefaultOptions and ArgVector. The check is called even when the return
// code differs, and SCOPED_TRACE tags any failure inside it with the case's words, because the
// lambdas print nothing that tells one row from another.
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

// Covers count-and-size pairs, ranges and 32-bit limits. A pair is stored part by part: in "4,32"
// the count 4 is kept before the size 32 is refused, so bufferSize stays 1024, while "9" is
// refused outright and buffers keeps 3. THRESHold's low value must lie below the high one (80,79
// passes, 80,80 does not). TRACEMax accepts exactly 0 to 4294967295 and leaves 0 for anything
// outside that range, and a space after "=" is accepted.
TEST(OptionValues, PairsAndNumbers) {
    runCases({
        {{"Incremental", "db", "-BUFFers=4"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.buffers, 4); EXPECT_EQ(o.bufferSize, 1024); }},
        {{"Incremental", "db", "-BUFFers=4,64"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.bufferSize, 64); }},
        {{"Incremental", "db", "-BUFFers=4,32"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.buffers, 4); EXPECT_EQ(o.bufferSize, 1024); }},
        {{"Incremental", "db", "-BUFFers=9"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.buffers, 3); }},
        {{"Incremental", "db", "-BUFFers=4x"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"Incremental", "db", "-BUFFers"}, RC_PARSE_VALUE_MISSING, nullptr},
        {{"ARCH", "-THRESHold=80"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.threshold.high, 80); EXPECT_EQ(o.threshold.low, 0); }},
        {{"ARCH", "-THRESHold=80,79"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.threshold.low, 79); }},
        {{"ARCH", "-THRESHold=80,80"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.threshold.high, 80); EXPECT_EQ(o.threshold.low, 0); }},
        {{"ARCH", "-THRESHold=0"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"Incremental", "db", "-KYVTXNGROUPmax=1"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"Incremental", "db", "-KYVTXNGROUPmax=-5"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"Incremental", "db", "-KYVTXNGROUPmax=65000"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.txnGroupMax, 65000); }},
        {{"Incremental", "db", "-KYVTXNBYTElimit=0"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.txnByteLimit, 0u); }},
        {{"Incremental", "db", "-SESSions=64"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.sessions, 64); }},
        {{"Incremental", "db", "-SESSions=65"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"Incremental", "db", "-STATUSInterval= 500"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.statusInterval, 500); }},
        {{"Incremental", "db", "-TRACESegsize=-1"}, RC_PARSE_BAD_VALUE, nullptr},
        // The trace maximum takes what its 32-bit member holds; nothing wraps.
        {{"Incremental", "db", "-TRACEMax=-1"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.traceMax, 0u); }},
        {{"Incremental", "db", "-TRACEMax=99999999999"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.traceMax, 0u); }},
        {{"Incremental", "db", "-TRACEMax=4294967296"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.traceMax, 0u); }},
        {{"Incremental", "db", "-TRACEMax=99999999999999999999999"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"Incremental", "db", "-TRACEMax=4294967295"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.traceMax, 0xffffffffu); }},
        {{"Incremental", "db", "-TRACEMax=0"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.traceMax, 0u); }},
        {{"Incremental", "db", "-TRACEMax= 250"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.traceMax, 250u); }},
        {{"RV5ACT", "db", "-WAITtime=100"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.waitTime, 100); }},
        {{"RV5ACT", "db", "-WAITtime=0"}, RC_PARSE_BAD_VALUE, nullptr},
    });
}

// With no value, LOGPRUne keeps its 60 days; "n" stores -1, and 10000 is refused. logPruneGiven is
// set in all three cases, even the refused one.
TEST(OptionValues, LogPrune) {
    runCases({
        {{"HELP", "-LOGPRUne=n"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, -1); EXPECT_EQ(o.logPruneGiven, 1); }},
        {{"HELP", "-LOGPRUne=10000"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, 60); EXPECT_EQ(o.logPruneGiven, 1); }},
        {{"HELP", "-LOGPRUne"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, 60); EXPECT_EQ(o.logPruneGiven, 1); }},
        {{"HELP", "-LOGPRUne=0"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.logPruneDays, 0); }},
    });
}

// Some options are flags whose bare word means yes (MOUNTWait), REPlace has no bare form and needs
// an explicit yes or no, and Quiet takes no value at all. A refused value leaves the field as it
// was, so REPlace=maybe keeps its starting 1.
TEST(OptionValues, YesNoAndPresence) {
    runCases({
        {{"Incremental", "db", "-MOUNTWait"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.mountWait, 1); }},
        {{"Incremental", "db", "-MOUNTWait=n"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.mountWait, 0); }},
        {{"REST", "db", "-REPlace"}, RC_PARSE_VALUE_MISSING, nullptr},
        {{"REST", "db", "-REPlace=y"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.replace, 1); }},
        {{"REST", "db", "-REPlace=NO"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.replace, 0); }},
        {{"REST", "db", "-REPlace=maybe"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.replace, 1); }},
        {{"REST", "db", "-ACTIVate=yes"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.activate, 1); }},
        {{"Incremental", "db", "-qu"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.quiet, 1); }},
        {{"Incremental", "db", "-Quiet=yes"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.quiet, 0); }},
        {{"q", "rv5b", "-DE", "-FULL", "-INACT"}, RC_OK, [](const optionsInfo_s& o) {
             // Several presence flags on one line each set their own field.
             EXPECT_EQ(o.detail, 1); EXPECT_EQ(o.full, 1); EXPECT_EQ(o.inactive, 1); }},
    });
}

// TYpe maps a to 0, q to 1 and r to 2, and no value means 0. RV5DATA is uppercased and stays empty
// when the name is too long. A bare RV5NODE, VORNOPTFile, LOGFile or TRACEFIle stores a built-in
// name. SERVer holds at most 64 characters. TRACEFLags stores its text even though this parse
// returns RC_INTERNAL_ERROR.
TEST(OptionValues, TextsAndWords) {
    runCases({
        {{"q", "kyv", "-TYpe"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 0u); }},
        {{"q", "kyv", "-TYpe=a"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 0u); }},
        {{"q", "kyv", "-TYpe=q"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 1u); }},
        {{"q", "kyv", "-TYpe=r"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.queryType, 2u); }},
        {{"q", "kyv", "-TYpe=x"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"RV5REST", "db", "-SOURce=database"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.sourceDatabase, 1); }},
        {{"RV5REST", "db", "-SOURce=files"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_EQ(o.sourceDatabase, 0); }},
        {{"RV5REST", "db", "-SOURce"}, RC_PARSE_VALUE_MISSING, nullptr},
        {{"RV5REST", "db", "-RV5DATA=mydb"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_STREQ(o.rv5Database, "MYDB"); }},
        {{"RV5REST", "db", "-RV5DATA=toolongname"}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_STREQ(o.rv5Database, ""); }},
        {{"RV5REST", "db", "-RV5NODE"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_STREQ(o.rv5Node, "NODE0000"); }},
        {{"HELP", "-VORNOPTFile"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_STREQ(o.vornOptFile, "qrt.opt"); }},
        {{"HELP", "-LOGFile"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_STREQ(o.logFile, "kyvqrt.log"); }},
        {{"HELP", "-TRACEFIle"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_STREQ(o.traceFile, "kyvqrt.trc"); }},
        {{"HELP", "-KYVI_DIR=" + std::string(2304, 'd')}, RC_OK, [](const optionsInfo_s& o) { EXPECT_STREQ(o.kyviDir, ""); }},
        {{"REST", "db", "-SERVer=" + std::string(65, 'v')}, RC_PARSE_BAD_VALUE, [](const optionsInfo_s& o) { EXPECT_STREQ(o.server, ""); }},
        {{"REST", "db", "-SERVer=" + std::string(64, 'v')}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(strlen(o.server), 64u); }},
        {{"HELP", "-TRACEFLags=PARSE"}, RC_INTERNAL_ERROR, [](const optionsInfo_s& o) { EXPECT_STREQ(o.traceFlags, "PARSE"); }},
    });
}

// Whether PICk is allowed, and with which values, depends on the command: Incremental refuses it
// and ACTIV takes only the bare word. REST accepts lowercase showal or showac and sets inactive
// only for showal, while RV5ROLL takes SHOWALL but refuses showac.
TEST(OptionValues, Pick) {
    runCases({
        {{"RV5RESTORELOGA", "-PICk"}, RC_INTERNAL_ERROR, nullptr},
        {{"Incremental", "db", "-PICk"}, RC_PARSE_OPTION_REFUSED, nullptr},
        {{"ACTIV", "-PICk=SHOWALl"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"ACTIV", "-PICk"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.pick, 1); }},
        {{"REST", "db", "-PICk=showal"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.pick, 1); EXPECT_EQ(o.inactive, 1); }},
        {{"REST", "db", "-PICk=showac"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.pick, 1); EXPECT_EQ(o.inactive, 0); }},
        {{"RV5ROLL", "-PICk=showac"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"RV5ROLL", "-PICk=SHOWALL"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.inactive, 1); }},
    });
}

// Dates are month/day/year. A FROMDate time must be midnight, TODate needs a FROMDate on the same
// line, and equal dates pass while a later from date fails. On success the pointer field aims at
// the value field inside the same record; on failure it stays null. A bare PIT fills pitValue
// itself, checked only as a year of at least 2024, and APPLYLogs stays set even when its date is
// refused.
TEST(OptionValues, Dates) {
    runCases({
        {{"q", "loga", "-FROMDate=12/01/2026"}, RC_OK, [](const optionsInfo_s& o) {
             ASSERT_EQ(o.fromDate, &o.fromDateValue);
             // Month 12 and day 1 from "12/01/2026" show that the first field is the month.
             EXPECT_EQ(yearOf(o.fromDateValue), 2026u); EXPECT_EQ(o.fromDateValue.mon, 12); EXPECT_EQ(o.fromDateValue.day, 1); }},
        {{"q", "loga", "-FROMDate=12/01/2026,00:00:00"}, RC_OK, nullptr},
        {{"q", "loga", "-FROMDate=12/01/2026,10:00:00"}, RC_PARSE_BAD_FROMDATE, [](const optionsInfo_s& o) { EXPECT_EQ(o.fromDate, nullptr); }},
        {{"q", "loga", "-FROMDate=13/01/2026"}, RC_PARSE_BAD_FROMDATE, nullptr},
        {{"q", "loga", "-TODate=12/01/2026"}, RC_PARSE_TODATE_ALONE, nullptr},
        {{"q", "loga", "-TODate=12/01/2026", "-SERVer="}, RC_PARSE_TODATE_ALONE, nullptr},
        {{"q", "loga", "-FROMDate=12/02/2026", "-TODate=12/01/2026"}, RC_PARSE_FROM_AFTER_TO, nullptr},
        {{"q", "loga", "-FROMDate=12/01/2026", "-TODate=12/01/2026"}, RC_OK, nullptr},
        {{"q", "loga", "-TODate=12/01/2026,01:00"}, RC_PARSE_BAD_TODATE, nullptr},
        {{"REST", "db", "-PIT"}, RC_OK, [](const optionsInfo_s& o) { ASSERT_EQ(o.pit, &o.pitValue); EXPECT_GE(yearOf(o.pitValue), 2024u); }},
        {{"REST", "db", "-PIT=02/30/2026"}, RC_PARSE_BAD_PIT, [](const optionsInfo_s& o) { EXPECT_EQ(o.pit, nullptr); }},
        {{"REST", "db", "-PIT=02/28/2026,25:00"}, RC_PARSE_BAD_PIT, nullptr},
        {{"REST", "db", "-PIT=02/28/2026,13:14:15"}, RC_OK, [](const optionsInfo_s& o) {
             // A time may carry seconds, and each part lands in its own field; hour 25 and
             // February 30 are refused.
             EXPECT_EQ(o.pitValue.hour, 13); EXPECT_EQ(o.pitValue.min, 14); EXPECT_EQ(o.pitValue.sec, 15); }},
        {{"ACTIV", "-APPLYLogs"}, RC_OK, [](const optionsInfo_s& o) { EXPECT_EQ(o.applyLogs, 1); EXPECT_EQ(o.pit, nullptr); }},
        {{"ACTIV", "-APPLYLogs=bad"}, RC_PARSE_BAD_PIT, [](const optionsInfo_s& o) { EXPECT_EQ(o.applyLogs, 1); }},
    });
}

// A parenthesised (node, path) value goes into containerList with the blank after the comma
// dropped, and rv5ContainerPath stays empty; a plain path goes the other way. A second
// parenthesised value replaces the first instead of adding to it, and a 13-character node is
// refused.
TEST(OptionValues, ContainerPath) {
    runCases({
        {{"RV5REST", "db", "-RV5CONTainerpath=(NODE0001, /db/cont1)"}, RC_OK, [](const optionsInfo_s& o) {
             ASSERT_EQ(o.containerList.getCount(), 1u);
             containerInfo_s* entry = o.containerList.getFirst();
             // Reads are bounded by strnlen at 12 and 256 characters, so the comparison stops
             // there even without a terminator.
             EXPECT_EQ(std::string(entry->node, strnlen(entry->node, 12)), "NODE0001");
             EXPECT_EQ(std::string(entry->path, strnlen(entry->path, 256)), "/db/cont1");
             EXPECT_STREQ(o.rv5ContainerPath, ""); }},
        {{"RV5REST", "db", "-RV5CONT=(N1,/a)", "-RV5CONT=(N2,/b)"}, RC_OK, [](const optionsInfo_s& o) {
             ASSERT_EQ(o.containerList.getCount(), 1u);
             EXPECT_EQ(std::string(o.containerList.getFirst()->node), "N2"); }},
        {{"RV5REST", "db", "-RV5CONT=/db/c"}, RC_OK, [](const optionsInfo_s& o) {
             EXPECT_STREQ(o.rv5ContainerPath, "/db/c"); EXPECT_EQ(o.containerList.getCount(), 0u); }},
        {{"RV5REST", "db", "-RV5CONT=(NODE000000001,/a)"}, RC_PARSE_BAD_VALUE, nullptr},
        {{"RV5REST", "db", "-RV5CONT"}, RC_PARSE_VALUE_MISSING, nullptr},
    });
}

// target has room for four characters and the terminator, so "abcd" fits and "abcde" is refused.
// An empty value is refused and leaves the last stored text. A null value falls back to the
// default, which must itself fit: the seven-character default gives RC_INTERNAL_ERROR. With no
// default either, the result is RC_PARSE_VALUE_MISSING.
TEST(OptionValues, StringArgumentRules) {
    char target[5] = "old";
    EXPECT_EQ(parseStringArgument("abcd", target, sizeof target, nullptr), 0);
    EXPECT_STREQ(target, "abcd");
    EXPECT_EQ(parseStringArgument("abcde", target, sizeof target, nullptr), RC_PARSE_BAD_VALUE);
    EXPECT_EQ(parseStringArgument("", target, sizeof target, nullptr), RC_PARSE_BAD_VALUE);
    EXPECT_STREQ(target, "abcd");
    EXPECT_EQ(parseStringArgument(nullptr, target, sizeof target, "toolong"), RC_INTERNAL_ERROR);
    EXPECT_EQ(parseStringArgument(nullptr, target, sizeof target, "dflt"), 0);
    EXPECT_STREQ(target, "dflt");
    EXPECT_EQ(parseStringArgument(nullptr, target, sizeof target, nullptr), RC_PARSE_VALUE_MISSING);
}

}  // namespace
