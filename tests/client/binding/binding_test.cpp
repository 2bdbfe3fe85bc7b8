// The client's engine binding against stand-ins of the engine library (see CMakeLists.txt):
// loading once, binding all 44 exports or none, the set-up's kept values, tear-down once.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/wyqbinding.h"
#include "common/ut/rc.h"

namespace {

// The engine library loaded in this process now, or null (takes no reference).
bool engineLoaded() {
    // RTLD_NOLOAD returns a handle only if the library is already loaded. It still adds a
    // reference, so dlclose is needed to balance it.
    void* handle = dlopen("libWyqKYV.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

// Returns the fake library's exported int counter, or -1 when the library is not loaded or the
// symbol is missing.
int fakeCounter(const char* name) {
    void* handle = dlopen("libWyqKYV.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return -1;
    int* counter = static_cast<int*>(dlsym(handle, name));
    const int value = counter != nullptr ? *counter : -1;
    dlclose(handle);
    return value;
}

// The counters live in the loaded library and persist across tests, so tests compare differences
// rather than absolute values. TearDown unsets both variables so the next test sees the fake's
// defaults of 0 and stage 9.
class Binding : public ::testing::Test {
protected:
    DWyqApiDL api;
    DBaseApiStatus status;
    // "kyvtest" is 7 characters plus its terminator, which fills the 8 bytes exactly.
    char programName[8] = "kyvtest";
    char* argv[2] = {programName, nullptr};
    WyqApiSetupInfo_t setupInfo{1, argv, 0, nullptr, nullptr, nullptr, nullptr};

    void TearDown() override {
        api.Term(&status);
        api.Cleanup();
        unsetenv("FAKE_WYQ_SETUP_RC");
        unsetenv("FAKE_WYQ_STAGE");
    }
};

using WholeEngine = Binding;
using EngineWithoutDeleteAlt = Binding;
using EngineWithoutEndQryRoll = Binding;
using NoEngine = Binding;

// A second Setup returns RC_OK without reloading. Cleanup unloads the engine and clears the bound
// pointers, and a later Setup binds them again.
TEST_F(WholeEngine, SetupTwiceLoadsOnceAndCleanupReleasesTheEngine) {
    ASSERT_EQ(api.Setup(), RC_OK);
    EXPECT_TRUE(engineLoaded());
    EXPECT_TRUE(DWyqApiDL::isLoaded());
    EXPECT_EQ(api.Setup(), RC_OK);
    EXPECT_EQ(api.Cleanup(), RC_OK);
    EXPECT_FALSE(DWyqApiDL::isLoaded());
    EXPECT_EQ(DWyqApi::m_fnwyqSetupP, nullptr);
    // Bound again after a clean-up.
    ASSERT_EQ(api.Setup(), RC_OK);
    EXPECT_NE(DWyqApi::m_fnwyqSetupP, nullptr);
}

// Every value checked after Init (stage 9, "fake set-up", en_US, formats 2, 3 and 4) comes from
// the fake's wyqSetup. Two Term calls reach wyqTerm only once.
TEST_F(WholeEngine, InitKeepsWhatSetupReportsAndTermEndsTheEngineOnce) {
    ASSERT_EQ(api.Setup(), RC_OK);
    const int setups = fakeCounter("fakeWyqSetupCalls");
    const int terms = fakeCounter("fakeWyqTermCalls");
    DWyqApi::SetSetupData(&setupInfo);
    RC_TYPE kind = RC_TYPE_AGENT;
    EXPECT_EQ(api.Init(&status, &kind), RC_OK);
    EXPECT_EQ(kind, RC_TYPE_AGENT);
    EXPECT_EQ(DWyqApi::getApiState(), 9);
    EXPECT_STREQ(DWyqApi::getApiStateMsg(), "fake set-up");
    EXPECT_STREQ(DWyqApi::getLanguage(), "en_US");
    EXPECT_EQ(DWyqApi::getDateFormat(), 2);
    EXPECT_EQ(DWyqApi::getTimeFormat(), 3);
    EXPECT_EQ(DWyqApi::getNumberFormat(), 4);
    EXPECT_EQ(fakeCounter("fakeWyqSetupCalls"), setups + 1);
    EXPECT_EQ(api.Term(&status), RC_OK);
    EXPECT_EQ(api.Term(&status), RC_OK);
    EXPECT_EQ(fakeCounter("fakeWyqTermCalls"), terms + 1);
}

// Both variables are set before Setup, so the fake's wyqSetup returns 1107 with stage 8. Init then
// reports the library kind, and set-up still counts as done, which is why Term ends the engine
// exactly once.
TEST_F(WholeEngine, FailedSetupIsLibraryKindAndStillEndsOnce) {
    setenv("FAKE_WYQ_SETUP_RC", "1107", 1);
    setenv("FAKE_WYQ_STAGE", "8", 1);
    ASSERT_EQ(api.Setup(), RC_OK);
    const int terms = fakeCounter("fakeWyqTermCalls");
    DWyqApi::SetSetupData(&setupInfo);
    RC_TYPE kind = RC_TYPE_AGENT;
    EXPECT_EQ(api.Init(&status, &kind), 1107);
    EXPECT_EQ(kind, RC_TYPE_LIBRARY);
    EXPECT_EQ(DWyqApi::getApiState(), 8);
    EXPECT_EQ(DWyqApi::isSetupDone(), 1);
    api.Term(&status);
    api.Term(&status);
    EXPECT_EQ(fakeCounter("fakeWyqTermCalls"), terms + 1);
}

// Without a prior Init, Term returns RC_OK and never calls wyqTerm.
TEST_F(WholeEngine, TermWithoutInitDoesNotEndTheEngine) {
    ASSERT_EQ(api.Setup(), RC_OK);
    const int terms = fakeCounter("fakeWyqTermCalls");
    EXPECT_EQ(api.Term(&status), RC_OK);
    EXPECT_EQ(fakeCounter("fakeWyqTermCalls"), terms);
}

// The two wrapper calls add 2 to the fake's shared counter, and the status no longer shows a call
// in progress once they return.
TEST_F(WholeEngine, WrappersCallTheExportAndTimeTheCall) {
    ASSERT_EQ(api.Setup(), RC_OK);
    const int calls = fakeCounter("fakeWyqOtherCalls");
    wyqQueryOut out{};
    wyqQryPendIn in{};
    EXPECT_EQ(api.dwyqQryPend(&status, &in, &out), RC_OK);
    EXPECT_EQ(api.dwyqEndQryPend(&status, &out), RC_OK);
    EXPECT_EQ(fakeCounter("fakeWyqOtherCalls"), calls + 2);
    EXPECT_EQ(status.IsInCall(), 0);
    EXPECT_STREQ(api.GetApiName(), "WYQ");
}

TEST_F(WholeEngine, BindsTheNamesInTheirOrder) {
    EXPECT_STREQ(DWyqApi::kBoundNames[0], "wyqActivate");
    EXPECT_STREQ(DWyqApi::kBoundNames[40], "wyqSetup");
    EXPECT_STREQ(DWyqApi::kBoundNames[kWyqBoundExportCount - 1], "wyqRv5DeleteAlt");
}

// Without the last bound export, Setup fails and unloads the library, leaving even the first
// pointer, wyqActivate, unbound.
TEST_F(EngineWithoutDeleteAlt, MissingExportGives430AndUnloads) {
    EXPECT_EQ(api.Setup(), RC_WYQ_NOT_LOADED);
    EXPECT_FALSE(DWyqApiDL::isLoaded());
    EXPECT_EQ(DWyqApi::m_fnwyqActivateP, nullptr);
}

// wyqRv5EndQryRoll is absent from the bound names, so a build without it still loads.
TEST_F(EngineWithoutEndQryRoll, TheUnboundExportIsNotNeeded) {
    EXPECT_EQ(api.Setup(), RC_OK);
    EXPECT_TRUE(engineLoaded());
}

TEST_F(NoEngine, SetupGives430AndCleanupStillSucceeds) {
    EXPECT_EQ(api.Setup(), RC_WYQ_NOT_LOADED);
    EXPECT_FALSE(DWyqApiDL::isLoaded());
    EXPECT_EQ(api.Cleanup(), RC_OK);
}

}  // namespace
