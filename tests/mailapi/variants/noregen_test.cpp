// Mail-server client layer against a mail library that lacks the unchecked entry point
// QFBRV5RegenerateLinks: RV5 stays on, and a call of the missing entry point fails with a code.
#include "mailfixture.h"

using namespace mailtest;

class NoRegenerateTest : public MailFixture {};

TEST_F(NoRegenerateTest, Rv5StaysOnAndTheMissingCallFailsCleanly) {
    EXPECT_EQ(gKyvApiObjP->m_bRv5Supported, 1);
    EXPECT_EQ(DKyvApi::m_fnQFBRV5RegenerateLinksP, nullptr);
    beginRequest();
    DKyvApiStatus status;
    EXPECT_EQ(api().dQFBRV5RegenerateLinks(&status, 3), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(status.GetTotalMs(), 0.0);
    EXPECT_EQ(callLog().find("QFBRV5RegenerateLinks"), std::string::npos);
}
