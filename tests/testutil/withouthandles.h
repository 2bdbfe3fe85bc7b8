// Test helper: a test run again in a copy of its program that sees a kernel without process
// handles, as Linux before 5.4 is (the preload of NO_HANDLES_LIBRARY, which the test's target
// defines, with KYV_TEST_NO_HANDLES=kernel).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testutil/runcommand.h"

// Runs the test named (Suite.Name) again in a copy of this program that sees a kernel without
// process handles: its output, and in *status its exit status. The copy tells itself by
// KYV_TEST_NO_HANDLES.
inline std::string runWithoutProcessHandles(const std::string& test, int* status) {
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return "no /proc/self/exe";
    return runCommand("env LD_PRELOAD='" + std::string(NO_HANDLES_LIBRARY) +
                          "' KYV_TEST_NO_HANDLES=kernel ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\" '" +
                          self + "' --gtest_filter=" + test,
                      status);
}

// Whether this run sees a kernel without process handles (the copy runWithoutProcessHandles
// made); else it runs the test named there and passes on what the copy found.
inline bool withoutProcessHandles(const std::string& test) {
    if (getenv("KYV_TEST_NO_HANDLES") != nullptr) return true;
    int status = -1;
    const std::string output = runWithoutProcessHandles(test, &status);
    EXPECT_EQ(status, 0) << output;
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos) {
        [&output] { GTEST_SKIP() << "the run without process handles skipped: " << output; }();
        return false;
    }
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return false;
}
