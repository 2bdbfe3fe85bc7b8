// Database discovery against the mail stand-in without its RV5 entry points: the server is
// taken as not RV5-enabled, its RV5 texts stay as the caller left them, and databases are
// never RV5-held.
#include "discoveryfixture.h"

using namespace discoverytest;

namespace {

class NoRv5DiscoveryTest : public DiscoveryFixture {};

TEST_F(NoRv5DiscoveryTest, TheServerIsNotRv5EnabledAndItsRv5TextsStay) {
    admin("rv5 init RVDB RVINST");
    admin("rv5 create mail/r.qfb --group G1 --tsid 7 --class Gold");
    Discovery run;
    utCopy(run.server.rv5Database, sizeof run.server.rv5Database, "callerDb");
    utCopy(run.server.rv5Instance, sizeof run.server.rv5Instance, "callerInst");
    utCopy(run.server.rv5WorkDatabase, sizeof run.server.rv5WorkDatabase, "callerWork");
    run.server.rv5Enabled = 1;
    discover(run, {"mail/r.qfb"});
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.server.rv5Enabled, 0);
    EXPECT_STREQ(run.server.rv5Database, "callerDb");
    EXPECT_STREQ(run.server.rv5Instance, "callerInst");
    EXPECT_STREQ(run.server.rv5WorkDatabase, "callerWork");
    const KyvDbInfo_t* r = run.find("mail/r.qfb");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->bIsRv5, 0);
    EXPECT_EQ(r->rv5Group, nullptr);
    EXPECT_EQ(r->className, nullptr);
}

}  // namespace
