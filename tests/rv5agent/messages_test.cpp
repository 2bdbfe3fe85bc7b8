// What a user reads for the codes the RV5 agent answers with, from the message catalog.
#include <gtest/gtest.h>

#include "agent/rcmessage.h"
#include "common/mem/pkmem.h"
#include "common/ut/rc.h"
#include "testutil/messagecapture.h"

namespace {

class AgentMessages : public MessageFixture {};

TEST_F(AgentMessages, EveryCodeOfTheAgentHasAClearText) {
    // The catalog must load before any lookup; asserting here stops the test instead of failing
    // every case below for the same cause.
    ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat"));
    struct Case {
        int rc;
        const char* text;
    };
    // Each expected text carries its message identifier and trailing newline, so every comparison
    // is exact to the last character.
    const Case cases[] = {
        {RC_RV5_FAILED, "ZLD5713E An RV5 library call failed, or the connection to the RV5 instance could not be set up.\n"},
        {RC_RV5_NOT_ARCHIVING,
         "ZLD5714E The RV5 database is not enabled for roll-forward recovery (its logs are not archived to the storage "
         "server), so its table spaces cannot be backed up.\n"},
        {RC_RV5_NOT_LOADED, "ZLD5726E The RV5 client library librv5.so or one of its functions could not be loaded.\n"},
        {RC_RV5_RF_REFUSED,
         "ZLD5727E The RV5 library refused the roll-forward: the database is not in the rollforward-pending state, so "
         "there is nothing to roll forward.\n"},
        {RC_RV5_TARGET_EXISTS, "ZLD5142E The target database exists. Use the replace option to restore over it.\n"},
        {RC_RV5_OWN_DATABASE, "ZLD5149E The RV5 database that the mail server works on cannot be deleted.\n"},
        {RC_INTERNAL_ERROR, "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n"},
    };
    for (const Case& testCase : cases) {
        char* text = nullptr;
        // A zero return from nlsprintf counts as failure; the rc is streamed so the failing code
        // is named.
        ASSERT_NE(0, nlsprintf(text, agentRcMessage(testCase.rc))) << testCase.rc;
        EXPECT_STREQ(testCase.text, text) << testCase.rc;
        // The caller owns the text nlsprintf filled, so it is freed each pass; agtFree takes the
        // pointer's address along with the file and line.
        agtFree(reinterpret_cast<void**>(&text), __FILE__, __LINE__);
    }
}

}  // namespace
