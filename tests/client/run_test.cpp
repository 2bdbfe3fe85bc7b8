// The run's exit status and the commands that may run after a failed set-up.
#include <gtest/gtest.h>

#include <cstring>

#include "client/clientrun.h"

namespace {

// Each row pairs a return code with the exit status clientExitStatus must give. The status is the
// low eight bits: 430 = 256 + 174 gives 174, and 5772 = 22 * 256 + 140 gives 140. Codes whose low
// bits are 0 are still failures, so 512 and 256 must give 255 instead of 0, and -1 also gives 255.
TEST(ExitStatus, LowEightBitsAndNeverZeroForAFailure) {
    struct Row {
        int rc;
        int status;
    };
    for (const Row& row : {Row{0, 0}, Row{430, 174}, Row{5772, 140}, Row{-1, 255}, Row{512, 255}, Row{256, 255},
                           Row{415, 159}, Row{419, 163}, Row{1, 1}})
        EXPECT_EQ(clientExitStatus(row.rc), row.status) << row.rc;
}

// Each row names a command, the set-up stage reached, and the refusal text expected; a null
// refusal means the command may run. The same command can run at one stage and be refused at
// another: 62 runs at 8 but not at 9, and 4 runs at 8 but not at 7.
TEST(FailedSetup, CommandsAllowedByStage) {
    struct Row {
        int command;
        int stage;
        const char* refusal;  // null: runs
    };
    const Row rows[] = {
        {4, 8, nullptr},
        {62, 8, nullptr},
        {62, 9, "Could not connect to the Vorn server"},
        {4, 7, "Could not connect to the Vorn server"},
        {68, 9, nullptr},
        {68, 8, "Could not connect to the Kyvora server"},
        {71, 7, nullptr},
        {101, 8, nullptr},
        {105, 6, "Could not access the configuration file"},
        {92, 9, "Initialization failed"},
        {99, 9, "Initialization failed"},
        {34, 5, nullptr},
        {19, 5, nullptr},
        {23, 9, "Initialization failed"},
        {56, 8, "Initialization failed"},
        {73, 8, "Initialization failed"},
    };
    for (const Row& row : rows) {
        const char* refusal = refusalAfterFailedSetup(row.command, row.stage);
        if (row.refusal == nullptr) {
            EXPECT_EQ(refusal, nullptr) << row.command << " at " << row.stage;
        } else {
            // ASSERT ends the test before EXPECT_STREQ could compare against a null pointer.
            ASSERT_NE(refusal, nullptr) << row.command << " at " << row.stage;
            EXPECT_STREQ(refusal, row.refusal) << row.command << " at " << row.stage;
        }
    }
}

}  // namespace
