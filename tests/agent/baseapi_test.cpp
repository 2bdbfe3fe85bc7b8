/*
 * Exercises the API-wrapper base class through SleepApi, a subclass whose one real call wraps a
 * sleep between StartApiCall and EndApiCall. The tests check the name given at construction, with
 * "undefined" when none is given and a cut at 20 characters. They check the status record's
 * in-call flag and its sum of call milliseconds, the trace lines LogApiStatus writes, and reading
 * the current call's time from a second thread. TraceCapture collects one trace category's output
 * so a test can search it.
 */
#include "agent/baseapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "testutil/tracecapture.h"
#include "common/ut/rc.h"

namespace {

// A wrapper whose outside call sleeps for the given milliseconds.
class SleepApi : public DBaseApi {
public:
    SleepApi() = default;
    explicit SleepApi(const char* name) : DBaseApi(name) {}
    int Setup() override { return 0; }
    int Cleanup() override { return 0; }
    // Sets the agent return-code type only when a pointer is given, so a null rcType is accepted.
    int Init(DBaseApiStatus*, RC_TYPE* rcType) override {
        if (rcType) *rcType = RC_TYPE_AGENT;
        return 0;
    }
    int Term(DBaseApiStatus*) override { return 0; }
    // Declared here so the name test can compare the subclass call with a call made through a
    // base-class reference.
    virtual const char* GetApiName() { return DBaseApi::GetApiName(); }

    // EndApiCall clears the in-call flag before control returns, so the flag is copied into
    // inCallSeen while the call is still open.
    int sleepCall(DBaseApiStatus* status, int milliseconds) {
        StartApiCall(status);
        inCallSeen = status->IsInCall();
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        EndApiCall(status, "sleepCall");
        return 0;
    }
    int inCallSeen = 0;
};

TEST(DBaseApi, NameIsUndefinedUnlessGivenAndCutTo20Characters) {
    struct Case {
        const char* given;
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "undefined"},
        {"VKR", "VKR"},
        {"Kyvora", "Kyvora"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "ABCDEFGHIJKLMNOPQRST"},
    };
    for (const Case& c : cases) {
        SleepApi api(c.given);
        // The qualified form calls the base implementation directly, and the reference form must
        // give the same text.
        EXPECT_STREQ(api.DBaseApi::GetApiName(), c.expected);
        DBaseApi& base = api;
        EXPECT_STREQ(base.GetApiName(), api.GetApiName());
    }
    SleepApi unnamed;
    EXPECT_STREQ(unnamed.GetApiName(), "undefined");
}

TEST(DBaseApi, StatusSumsTheTimeOfCompletedCalls) {
    TraceCapture trace("PERFORMANCE", TraceTables::kAgent);
    SleepApi api("VKR");
    DBaseApiStatus status;
    EXPECT_EQ(status.IsInCall(), 0);
    EXPECT_EQ(status.GetTotalMs(), 0.0);
    // Calls of 10, 20 and 30 ms must total at least 60 ms; the 1000 ms ceiling only catches a sum
    // that runs away.
    for (int milliseconds : {10, 20, 30}) {
        api.sleepCall(&status, milliseconds);
        EXPECT_EQ(api.inCallSeen, 1);
        EXPECT_EQ(status.IsInCall(), 0);
    }
    EXPECT_GE(status.GetTotalMs(), 60.0);
    EXPECT_LT(status.GetTotalMs(), 1000.0);
    api.LogApiStatus(&status);
    EXPECT_TRUE(trace.contains(" for VKR Api call \n"));
    // Less than a second was spent in all, so the summary reports 0 whole seconds.
    EXPECT_TRUE(trace.contains("Performance stats: 0 seconds spent in VKR API calls\n"));
}

TEST(DBaseApi, CurrentCallTimeGrowsWhileInsideACall) {
    SleepApi api;
    DBaseApiStatus status;
    api.StartApiCall(&status);
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    EXPECT_EQ(status.IsInCall(), 1);
    // Read before EndApiCall, while the call is open, so the value runs from the call's start to
    // now.
    EXPECT_GE(status.GetCurrentCallMs(), 15u);
    api.EndApiCall(&status);
    EXPECT_EQ(status.IsInCall(), 0);
}

// Another thread (the data mover's monitor) reads the in-call flag and the current call's
// time while the calling thread makes call after call: every reading it takes is of a call
// that has just begun, never a time pieced together from two calls' starts.
TEST(DBaseApi, CurrentCallTimeReadFromAnotherThreadDuringManyCalls) {
    SleepApi api;
    DBaseApiStatus status;
    std::atomic<bool> done{false};
    uint32_t longest = 0;
    long readings = 0;
    // Spins without sleeping so that as many readings as possible fall between the caller's start
    // and end steps.
    std::thread monitor([&] {
        while (!done.load()) {
            if (status.IsInCall() == 0) continue;
            longest = std::max(longest, status.GetCurrentCallMs());
            readings++;
        }
    });
    // 200000 empty start/end pairs give the monitor many chances to read while a call is beginning
    // or ending.
    for (int callIdx = 0; callIdx < 200000; callIdx++) {
        api.StartApiCall(&status);
        api.EndApiCall(&status);
    }
    done = true;
    monitor.join();
    EXPECT_EQ(status.IsInCall(), 0);
    // Empty calls: a reading of a minute or more is one taken across two calls.
    EXPECT_LT(longest, 60000u) << readings << " readings";
}

TEST(DBaseApi, UnresolvedEntryPointReturnsNotFound) {
    TraceCapture trace("API", TraceTables::kAgent);
    EXPECT_EQ(DBaseApi::FunctionNotLoaded(), RC_NOT_FOUND);
    EXPECT_TRUE(trace.contains("Function not loaded\n"));
}

}  // namespace
