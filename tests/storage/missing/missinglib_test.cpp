// Storage client layer against a storage client library that lacks one entry point: the
// load is refused as a whole. Runs with LD_LIBRARY_PATH at the incomplete stand-in.
#include <gtest/gtest.h>

#include "common/ut/rc.h"
#include "storage/qrtapi.h"
#include "storage/qrtapiseam.h"

TEST(QrtApiMissingEntryPoint, SetupRefusesTheLibraryAndClearsEveryPointer) {
    DQrtApiDL api;
    EXPECT_EQ(api.Setup(), RC_NOT_FOUND);
    EXPECT_EQ(QrtApiTestSeam::libraryHandle(), nullptr);
    int nonNull = 0;
#define COUNT_NON_NULL(name) if (QrtApiTestSeam::entryPoints().m_fn##name##P != nullptr) nonNull++;
    QRT_FOR_EACH_ENTRY_POINT(COUNT_NON_NULL)
#undef COUNT_NON_NULL
    EXPECT_EQ(nonNull, 0);
    // A wrapper called through a cleared pointer reaches the not-loaded stub, not the library.
    DQrtApiStatus status;
    EXPECT_EQ(api.dqrtBeginTxn(&status, 1), RC_NOT_FOUND);
    EXPECT_EQ(api.Cleanup(), 0);
}
