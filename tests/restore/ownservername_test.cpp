// Backup queries with both stand-ins: the database backup query on its own session, given no
// server name, asks the mail server for its own name (whether or not the calling thread has
// initialised the mail runtime), as a restore or a listing without a server name does.
#include <gtest/gtest.h>

#include "common/ut/rc.h"
#include "query/querydbbackup.h"
#include "restorefixture.h"

using namespace restoretest;

namespace {
class OwnServerName : public RestoreFixture {};
}  // namespace

TEST_F(OwnServerName, AQueryWithoutAServerNameFindsTheMailServersOwnBackups) {
    Backed backed = backedUp("r/own.qfb");
    for (bool runtimeUp : {true, false}) {
        SCOPED_TRACE(runtimeUp ? "runtime initialised" : "runtime not initialised");
        if (!runtimeUp) {
            ASSERT_EQ(gKyvApiObjP->Term(&mailStatus), 0);
        }
        QrtApiLogonInfo_t logon{};
        CLinkedList<dbInfo_s> specs;
        fillDbInfoList(specs, {"r/own.qfb"});
        CLinkedList<S_qryRespBackupData> results;
        DKyvQueryBackupEri query(&logon, nullptr, &specs, 0, 0, kQueryTypeDatabases, nullptr, nullptr, &results,
                                 nullptr, nullptr, 0);
        EXPECT_STREQ(query.GetServerName(), dbtest::kServer);
        EXPECT_EQ(query.ProcessRequest(), RC_OK) << query.GetMessageBuffer();
        ASSERT_EQ(results.getCount(), 1u);
        EXPECT_STREQ(results.getFirst()->objName.fs, dbtest::kFs);
        EXPECT_EQ(DKyvApi::m_bInitDone, runtimeUp ? 1 : 0) << "the runtime is left as the caller had it";
    }
}
