// Set-up against a mail stand-in build that lacks a mandatory entry point: the mail layer's
// failure is the outcome, at the storage stage, no master mail object is left, and the
// loader's search path is not blamed.
#include <gtest/gtest.h>

#include "engine/enginefixture.h"
#include "mailapi/kyvapi.h"

namespace enginetest {
namespace {

class NoMailTest : public EngineFixture {};

TEST_F(NoMailTest, MissingMailEntryPointStopsAtTheStorageStage) {
    EXPECT_EQ(setup({}), RC_MAIL_LIBRARY_MISSING);
    EXPECT_EQ(out.stage, kStageStorage);
    EXPECT_EQ(apiState, kStageStorage);
    EXPECT_NE(buffer().find("ZLD5218E The mail-server library libtelva.so or one of its required functions could not "
                            "be loaded.\n "),
              std::string::npos)
        << buffer();
    // The library was found and mapped: nothing is said of the loader's search path.
    EXPECT_EQ(buffer().find("ZLD5804E"), std::string::npos) << buffer();
    EXPECT_EQ(buffer().find("ZLD5805E"), std::string::npos) << buffer();
    EXPECT_EQ(gKyvApiObjMasterP, nullptr);
    EXPECT_NE(gQrtApiObjP, nullptr);
}

}  // namespace
}  // namespace enginetest
