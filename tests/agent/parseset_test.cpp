#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/options.h"
#include "argvector.h"

namespace {

struct SetCase {
    std::string argument;  // the word after SET
    int rc;
    int command;
    std::string setValue;  // setValue after the parse (starts as "before")
};

// One row per kind of SET keyword: number, yes/no, text with each missing-value rule,
// LOGPRUne, LANGuage.
TEST(SetCommand, EachKeywordKind) {
    const SetCase cases[] = {
        {"BUFFers=4", 0, 81, "4"},
        {"BUFFers=9", 1202, 81, "before"},
        {"BUFFers=5x", 1202, 81, "before"},
        {"BUFFers", 1202, 81, "before"},
        {"BUFFERSI=8192", 0, 82, "8192"},
        {"DATE=5", 0, 83, "5"},
        {"DATE=6", 1202, 83, "before"},
        {"RV5SESSions=0", 1202, 92, "before"},
        {"RV5BUFFERSIze=0", 1202, 95, "before"},
        {"RV5BUFFERSIze=524288", 0, 95, "524288"},
        {"RV5BUFF=0", 0, 94, "0"},
        {"KYVTXNGROUP=1", 1202, 115, "before"},
        {"SUBDir=y", 0, 112, "y"},
        {"SUBDir=maybe", 1202, 112, "before"},
        {"SUBDir=", 1202, 112, "before"},
        {"ON=no", 0, 107, "no"},
        {"INPlace=yes", 0, 99, "yes"},
        {"LOGPRUne=n", 0, 102, "n"},
        {"LOGPRUne=10000", 1202, 102, "before"},
        {"LOGPRUne=9999", 0, 102, "9999"},
        {"LOGPREfetch=no", 0, 103, "no"},
        {"RV5NODE=", 0, 89, "NODE0000"},
        {"RV5NODE=node7", 0, 89, "node7"},
        {"RV5USER=", 0, 93, "before"},
        {"RV5USER=db2inst", 0, 93, "db2inst"},
        {"VORNLOGDir", 0, 78, ""},
        {"KYVINstallpath", 0, 98, "/opt/orvex/pemra/bin"},
        {"TELVAInipath=/x", 0, 105, "/x"},
        {"LANGuage=de_de", 0, 100, "DE_DE"},
        {"LANGuage=" + std::string(26, 'l'), 1202, 100, "before"},
        {"LOGFile", 1202, 101, "before"},
        {"LOGFile=" + std::string(2304, 'f'), 1202, 101, "before"},
        {"LOGFile=my.log", 0, 101, "my.log"},
        {"nonsense=1", 1204, 77, "before"},
    };
    for (const SetCase& c : cases) {
        DefaultOptions o;
        snprintf(o.setValue, sizeof o.setValue, "before");
        ArgVector args({"SET", c.argument});
        EXPECT_EQ(parseClcCmdLine(args.count(), args.argv(), o), c.rc) << c.argument;
        EXPECT_EQ(o.command, c.command) << c.argument;
        EXPECT_EQ(std::string(o.setValue), c.setValue) << c.argument;
        EXPECT_EQ(args.text(2), c.argument) << "the \"=\" is written back";
    }
}

TEST(SetCommand, OptionsAfterTheSetArgument) {
    DefaultOptions o;
    EXPECT_EQ(parseWords({"SET", "SESS=4", "-TRACEMax=10"}, o), 0);
    EXPECT_EQ(o.command, 110);
    EXPECT_STREQ(o.setValue, "4");
    EXPECT_EQ(o.traceMax, 10u);
    EXPECT_EQ(parseWords({"SET", "SESS=4", "-Quiet"}, o), 1200);
}

}  // namespace
