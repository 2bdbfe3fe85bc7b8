// Roll-forward requests through the channel: how the library's answers become the agent's codes
// and caller actions, and the log-archive options around a point-in-time roll-forward, each
// checked in the RV5 stand-in's call log.
#include <cstring>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "rv5agent/agentfixture.h"

namespace rv5test {
namespace {

using Strings = std::vector<std::string>;

class RollforwardRequests : public AgentFixture {};

TEST_F(RollforwardRequests, LibraryAnswersAndCallerActions) {
    struct Case {
        const char* faults;
        int rc;
        Strings actions;
        const char* messageStart;  // of the response's message
    };
    const Case cases[] = {
        {"rv5Rollforward#1=0", 0, {"3"}, ""},
        {"rv5Rollforward#1=1271", 0, {"3"}, ""},
        {"rv5Rollforward#1=5,rv5Rollforward#2=0", 0, {"3", "11"}, ""},
        {"rv5Rollforward#1=5,rv5Rollforward#2=7,rv5Rollforward#3=1271", 0, {"3", "11", "11"}, ""},
        {"rv5Rollforward#1=5,rv5Rollforward#2=-9107", RC_RV5_FAILED, {"3", "11"}, "RVS9107E "},
        {"rv5Rollforward#1=-1266,rv5Rollforward#2=0", 0, {"3", "2"}, "RVS1266E "},
        {"rv5Rollforward#1=-4970,rv5Rollforward#2=0", 0, {"3", "2"}, ""},
        {"rv5Rollforward#1=-4970,rv5Rollforward#2=5,rv5Rollforward#3=0", 0, {"3", "2", "11"}, ""},
        {"rv5Rollforward#1=-4970,rv5Rollforward#2=-9111", RC_RV5_FAILED, {"3", "2"}, "RVS9111E "},
        {"rv5Rollforward#1=-1261", RC_RV5_RF_REFUSED, {"3"}, ""},
        {"rv5Rollforward#1=-9107", RC_RV5_FAILED, {"3"}, "RVS9107E "},
    };
    for (const Case& testCase : cases) {
        setEnvironment("RV5_STANDIN_FAULTS", testCase.faults);
        clearCalls();
        startAttached();
        rv5ReqResp_t response = exchange(rollforwardRequest(kDatabase, 0, "", "/logs/overflow"));
        EXPECT_EQ(RV5_RESP_ROLLFORWARD, response.type);
        EXPECT_EQ(testCase.rc, response.rc) << testCase.faults;
        EXPECT_EQ(0, strncmp(response.rollforward.message, testCase.messageStart, strlen(testCase.messageStart)))
            << testCase.faults << ": " << response.rollforward.message;
        if (testCase.messageStart[0] == '\0') {
            EXPECT_STREQ("", response.rollforward.message) << testCase.faults;
        }
        terminate();
        EXPECT_EQ(testCase.actions, argOfCalls("rv5Rollforward", "action")) << testCase.faults;
    }
}

// The engine's request (command 1, no point in time): to the end of the logs at hand, without
// the directory or the log-archive options; the overflow path only for the agent's database.
TEST_F(RollforwardRequests, ToTheEndOfTheLogsAtHand) {
    admin({"db", "create", "ALT1"});
    setEnvironment("RV5_STANDIN_FAULTS", "rv5Rollforward#*=0");
    startAttached();
    EXPECT_EQ(0, exchange(rollforwardRequest(kDatabase, 0, "", "/logs/overflow")).rc);
    EXPECT_EQ(0, exchange(rollforwardRequest("ALT1", 0, "", "/logs/overflow")).rc);
    EXPECT_EQ(0, exchange(rollforwardRequest("ALT1", 0, "", "", 2)).rc);
    EXPECT_EQ(RC_INTERNAL_ERROR, exchange(rollforwardRequest("", 0, "")).rc);
    terminate();
    const Strings sequence = callSequence();
    EXPECT_EQ((Strings {"rv5InstAttach", "rv5SigInstall", "rv5Rollforward", "rv5Rollforward", "rv5Rollforward",
                        "rv5InstDetach"}),
              sequence);
    const std::vector<CallLine> rolls = calls("rv5Rollforward");
    ASSERT_EQ(3u, rolls.size());
    for (size_t rollIdx = 0; rollIdx < 2; ++rollIdx) {
        EXPECT_EQ("3", rolls[rollIdx].arg("action"));
        EXPECT_EQ("0x3", rolls[rollIdx].arg("flags"));
        EXPECT_EQ(RV5_END_OF_LOGS, rolls[rollIdx].arg("stop"));
    }
    EXPECT_EQ("/logs/overflow", rolls[0].arg("overflow"));
    EXPECT_EQ("", rolls[1].arg("overflow"));
    // Command 2 asks only, with no stop time.
    EXPECT_EQ("4", rolls[2].arg("action"));
    EXPECT_EQ("0x1", rolls[2].arg("flags"));
    EXPECT_EQ("", rolls[2].arg("stop"));
    expectVersionOnEveryCall();
}

// With the point-in-time flag the database behind the agent's alias (looked up without regard
// to case) names the archive in the log-archive options for the call, which are cleared
// afterwards, also when the roll-forward failed.
TEST_F(RollforwardRequests, PointInTimeSetsAndClearsTheLogArchiveOptions) {
    admin({"db", "create", "ALT1"});
    admin({"alias", "add", "MAILDB", kDatabase});
    struct Case {
        const char* faults;
        const char* pointInTime;
        int rc;
        const char* stop;
    };
    const Case cases[] = {
        {"rv5Rollforward#1=0", "", 0, RV5_END_OF_LOGS},
        {"rv5Rollforward#1=0", "2026-01-02-03.04.05.000000", 0, "2026-01-02-03.04.05.000000"},
        {"rv5Rollforward#1=-1261", "", RC_RV5_RF_REFUSED, RV5_END_OF_LOGS},
    };
    for (const Case& testCase : cases) {
        setEnvironment("RV5_STANDIN_FAULTS", testCase.faults);
        startAttached("maildb");
        clearCalls();
        rv5ReqResp_t response = exchange(rollforwardRequest("ALT1", 1, testCase.pointInTime));
        EXPECT_EQ(testCase.rc, response.rc) << testCase.faults << ": " << response.rollforward.message;
        terminate();
        Strings sequence = callSequence();
        ASSERT_LE(5u, sequence.size());
        EXPECT_EQ("rv5DbDirOpenScan", sequence.front());
        EXPECT_EQ((Strings {"rv5DbDirCloseScan", "rv5CfgSet", "rv5Rollforward", "rv5CfgSet", "rv5InstDetach"}),
                  Strings(sequence.end() - 5, sequence.end()));
        const std::vector<CallLine> sets = calls("rv5CfgSet");
        EXPECT_EQ("824:--dbname=KYVDB", sets.at(0).arg("items"));
        EXPECT_EQ("ALT1", sets.at(0).arg("db"));
        EXPECT_EQ("824:", sets.at(1).arg("items"));  // " " clears them
        const CallLine roll = calls("rv5Rollforward").at(0);
        EXPECT_EQ(testCase.stop, roll.arg("stop"));
        EXPECT_EQ("0x1", roll.arg("flags"));
        EXPECT_EQ("3", roll.arg("action"));
        EXPECT_EQ("", roll.arg("overflow"));
    }
    EXPECT_NE(std::string::npos, admin({"db", "show", "ALT1"}).find("logopts=\n"));
}

// A failed directory scan ends the request before the options are touched.
TEST_F(RollforwardRequests, FailedDirectoryScanTouchesNothing) {
    setEnvironment("RV5_STANDIN_FAULTS", "rv5DbDirOpenScan#1=-9115");
    startAttached();
    clearCalls();
    rv5ReqResp_t response = exchange(rollforwardRequest(kDatabase, 1, ""));
    EXPECT_EQ(RC_RV5_FAILED, response.rc);
    EXPECT_EQ(0, strncmp(response.rollforward.message, "RVS9115E ", 9)) << response.rollforward.message;
    terminate();
    EXPECT_EQ((Strings {"rv5DbDirOpenScan", "rv5InstDetach"}), callSequence());
}

}  // namespace
}  // namespace rv5test
