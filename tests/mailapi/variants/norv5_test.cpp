// Mail-server client layer against a mail library that lacks one RV5 entry point
// (QFBRV5GetInfo): the load succeeds with RV5 off, and Cleanup unloads the library.
#include <dlfcn.h>

#include "mailfixture.h"

using namespace mailtest;

class NoRv5Test : public MailFixture {};

TEST_F(NoRv5Test, SetupSucceedsWithRv5OffAndCleanupUnloads) {
    EXPECT_EQ(gKyvApiObjP->m_bRv5Supported, 0);
    EXPECT_EQ(DKyvApi::m_fnQFBRV5GetInfoP, nullptr);
    EXPECT_NE(DKyvApi::m_fnQFBRV5FastCopyP, nullptr);
    beginRequest();
    DHANDLE handle = 1;
    uint32_t value = 0;
    uint32_t size = sizeof value;
    EXPECT_EQ(api().dQFBRV5GetInfo(&status, handle, 1, &value, &size), RC_MAIL_LIBRARY_MISSING);
    ASSERT_EQ(api().Term(&status), 0);
    CleanupKyvoraApiObjects(&status);
    void* mapped = dlopen(kKyvLibraryName, RTLD_NOW | RTLD_NOLOAD);
    EXPECT_EQ(mapped, nullptr);
    if (mapped != nullptr) dlclose(mapped);
}
