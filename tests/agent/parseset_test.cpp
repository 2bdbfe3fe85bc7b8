/*
 * Checks the SET command, which takes one keyword=value word, records a command code for the
 * keyword and copies the accepted value text into setValue. Each table row runs on fresh options
 * whose setValue is preset to "before", so a refused value shows up as an untouched buffer. A
 * second test shows that options may follow the SET word.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/options.h"
#include "common/ut/rc.h"
#include "argvector.h"

namespace {

// Expected result of one SET word. command is compared even when the parse fails, because rows
// such as BUFFers=9 still expect their keyword's code.
struct SetCase {
    std::string argument;  // the word after SET
    int rc;
    int command;
    std::string setValue;  // setValue after the parse (starts as "before")
};

// One row per kind of SET keyword: number, yes/no, text with each missing-value rule,
// LOGPRUne, LANGuage.
TEST(SetCommand, EachKeywordKind) {
    // Empty values follow per-keyword rules: RV5NODE= stores NODE0000, RV5USER= returns RC_OK and
    // leaves setValue alone, and a bare VORNLOGDir or KYVInstallpath stores an empty or built-in
    // value. LANGuage is uppercased, and a word that matches no keyword still records a command
    // code.
    const SetCase cases[] = {
        {"BUFFers=4", RC_OK, 81, "4"},
        {"BUFFers=9", RC_PARSE_BAD_VALUE, 81, "before"},
        {"BUFFers=5x", RC_PARSE_BAD_VALUE, 81, "before"},
        {"BUFFers", RC_PARSE_BAD_VALUE, 81, "before"},
        {"BUFFERSI=8192", RC_OK, 82, "8192"},
        {"DATE=5", RC_OK, 83, "5"},
        {"DATE=6", RC_PARSE_BAD_VALUE, 83, "before"},
        {"RV5SESSions=0", RC_PARSE_BAD_VALUE, 92, "before"},
        {"RV5BUFFERSIze=0", RC_PARSE_BAD_VALUE, 95, "before"},
        {"RV5BUFFERSIze=524288", RC_OK, 95, "524288"},
        {"RV5BUFF=0", RC_OK, 94, "0"},
        {"KYVTXNGROUP=1", RC_PARSE_BAD_VALUE, 115, "before"},
        {"SUBDir=y", RC_OK, 112, "y"},
        {"SUBDir=maybe", RC_PARSE_BAD_VALUE, 112, "before"},
        {"SUBDir=", RC_PARSE_BAD_VALUE, 112, "before"},
        {"ON=no", RC_OK, 107, "no"},
        {"INPlace=yes", RC_OK, 99, "yes"},
        {"LOGPRUne=n", RC_OK, 102, "n"},
        {"LOGPRUne=10000", RC_PARSE_BAD_VALUE, 102, "before"},
        {"LOGPRUne=9999", RC_OK, 102, "9999"},
        {"LOGPREfetch=no", RC_OK, 103, "no"},
        {"RV5NODE=", RC_OK, 89, "NODE0000"},
        {"RV5NODE=node7", RC_OK, 89, "node7"},
        {"RV5USER=", RC_OK, 93, "before"},
        {"RV5USER=db2inst", RC_OK, 93, "db2inst"},
        {"VORNLOGDir", RC_OK, 78, ""},
        {"KYVINstallpath", RC_OK, 98, "/opt/orvex/pemra/bin"},
        {"TELVAInipath=/x", RC_OK, 105, "/x"},
        {"LANGuage=de_de", RC_OK, 100, "DE_DE"},
        {"LANGuage=" + std::string(26, 'l'), RC_PARSE_BAD_VALUE, 100, "before"},
        {"LOGFile", RC_PARSE_BAD_VALUE, 101, "before"},
        {"LOGFile=" + std::string(2304, 'f'), RC_PARSE_BAD_VALUE, 101, "before"},
        {"LOGFile=my.log", RC_OK, 101, "my.log"},
        {"nonsense=1", RC_PARSE_NO_SUCH_KEYWORD, 77, "before"},
    };
    for (const SetCase& c : cases) {
        DefaultOptions o;
        // The marker is seeded after DefaultOptions is built, so a buffer the parse never touched
        // reads "before".
        snprintf(o.setValue, sizeof o.setValue, "before");
        ArgVector args({"SET", c.argument});
        EXPECT_EQ(parseClcCmdLine(args.count(), args.argv(), o), c.rc) << c.argument;
        EXPECT_EQ(o.command, c.command) << c.argument;
        EXPECT_EQ(std::string(o.setValue), c.setValue) << c.argument;
        // The parser may split the word at "="; this confirms the argument vector reads as typed
        // once parsing ends.
        EXPECT_EQ(args.text(2), c.argument) << "the \"=\" is written back";
    }
}

// The same record is parsed twice: TRACEMax is accepted after the SET word, but Quiet is refused
// there.
TEST(SetCommand, OptionsAfterTheSetArgument) {
    DefaultOptions o;
    EXPECT_EQ(parseWords({"SET", "SESS=4", "-TRACEMax=10"}, o), 0);
    EXPECT_EQ(o.command, 110);
    EXPECT_STREQ(o.setValue, "4");
    EXPECT_EQ(o.traceMax, 10u);
    EXPECT_EQ(parseWords({"SET", "SESS=4", "-Quiet"}, o), RC_PARSE_OPTION_REFUSED);
}

}  // namespace
