/*
 * Tests agentRcMessage, which maps an agent return code to a message number. Listed codes give
 * their own numbers, and several codes may share one, for example 1306 and 1307 both give 5700.
 * Any other code gives 4 and writes trace lines naming the unknown code and the exit value.
 */
#include "agent/rcmessage.h"

#include <gtest/gtest.h>

#include "testutil/tracecapture.h"

namespace {

TEST(AgentRcMessage, MapsCodesToTheirMessages) {
    struct Case {
        int rc;
        int msgNum;
    };
    const Case cases[] = {
        {101, 252}, {102, 5},     {113, 261},   {401, 216},  {415, 150},  {418, 5701},
        {419, 3},   {431, 5226},  {500, 5243},  {700, 5740}, {1100, 5128}, {1149, 5149},
        {1200, 103}, {1202, 101}, {1218, 5725}, {1300, 5704}, {1306, 5700}, {1307, 5700},
        {1311, 214}, {1313, 214}, {1314, 214},  {1317, 211}, {1702, 167},
    };
    for (const Case& c : cases) EXPECT_EQ(agentRcMessage(c.rc), c.msgNum) << c.rc;
}

TEST(AgentRcMessage, UnknownCodesGiveMessage4) {
    TraceCapture trace("GENERAL", TraceTables::kAgent);
    const int unknown[] = {0, -1, 100, 103, 412, 1208, 1209, 1210, 1211, 1213, 1301, 1302, 1304, 1703, 99999};
    for (int rc : unknown) EXPECT_EQ(agentRcMessage(rc), 4) << rc;
    // The trace text looked for names 1304, one of the codes in the list above.
    EXPECT_TRUE(trace.contains(
        "An internal processing error has been detected.\nAn unknown agent return code (1304) has been detected.\n"));
    EXPECT_TRUE(trace.contains("Exit agentRcMessage, msgNum = 4\n"));
}

}  // namespace
