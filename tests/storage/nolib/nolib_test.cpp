// Storage client layer when no storage client library can be loaded at all. Runs with
// LD_LIBRARY_PATH at a folder that holds none.
#include <gtest/gtest.h>

#include "agent/agenttrace.h"
#include "testutil/tracecapture.h"
#include "common/ut/rc.h"
#include "storage/qrtapi.h"

TEST(QrtApiNoLibrary, SetupReportsTheMissingLibraryAndWritesItsExitLine) {
    TraceCapture trace("API", TraceTables::kAgent);
    DQrtApiDL api;
    EXPECT_EQ(api.Setup(), RC_NOT_FOUND);
    EXPECT_FALSE(DQrtApiDL::IsLoaded());
    const std::string text = trace.text();
    EXPECT_NE(text.find("Enter DQrtApiDL::Setup\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: could not load the VKR API.\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Exit DQrtApiDL::Setup, rc = 104\n"), std::string::npos) << text;
    // A wrapper called before any load reaches the not-loaded stub.
    DQrtApiStatus status;
    EXPECT_EQ(api.dqrtBeginTxn(&status, 1), RC_NOT_FOUND);
}
