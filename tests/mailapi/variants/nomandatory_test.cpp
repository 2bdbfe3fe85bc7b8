// Mail-server client layer against a mail library that lacks a mandatory entry point
// (SysPathNetConstruct, which no wrapper calls): the load is refused as a whole.
#include <dlfcn.h>

#include "mailfixture.h"

using namespace mailtest;

class NoMandatoryTest : public DataDirFixture {
protected:
    void TearDown() override {
        CleanupKyvoraApiObjects(&status);
        DataDirFixture::TearDown();
    }
};

TEST_F(NoMandatoryTest, SetupRefusesTheLibraryUnloadsItAndEmptiesTheTable) {
    EXPECT_EQ(SetupKyvoraApiObjects(&status, &info), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(gKyvApiObjMasterP, nullptr);
    ASSERT_NE(gKyvApiObjP, nullptr);
    EXPECT_EQ(DKyvApiDL::m_hTelvaDll, nullptr);
    EXPECT_EQ(setPointers(), 0);
    void* mapped = dlopen(kKyvLibraryName, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(mapped, nullptr);
    if (mapped != nullptr) dlclose(mapped);
    // A request's set-up finds nothing to call and says so by an own code.
    EXPECT_EQ(gKyvApiObjP->Setup(), RC_MAIL_LIBRARY_MISSING);
    RC_TYPE origin = 0;
    EXPECT_EQ(gKyvApiObjP->Init(&status, &origin), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(origin, RC_TYPE_AGENT);
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);
}
