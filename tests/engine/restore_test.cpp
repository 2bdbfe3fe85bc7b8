// Tests of the database restore and database reset exports, against the stand-ins: the lists
// the restore works on, its activity-log entry, the reset's guard, list check and messages.
#include <gtest/gtest.h>

#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "engine/requestfns.h"
#include "testutil/runcommand.h"

namespace enginetest {
namespace {

// Printed on standard output, not put in the message buffer, when reset gets a null list; compared
// whole, newline included.
const char kNoResetList[] = "A dbInfoList of names must be specified for reset database\n";

// Wraps wyqRestore and wyqResetDB with the fixture's options, password callback and message
// buffer, and rebuilds the restore's expected activity-log line.
class RestoreTest : public EngineFixture {
public:
    // Either list may be null; the fixture's options and scripted password callback go with every
    // call.
    int restore(CLinkedList<dbInfo_s>* specifications, CLinkedList<S_qryRespBackupData>* chosen) {
        wyqRestoreIn in{};
        in.stVersion = 1;
        in.dbInfoListP = specifications;
        in.VornBUInfoListP = chosen;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return wyqRestore(&in);
    }
    // The reset gets only its list and the message buffer: no options, password callback or status
    // function.
    int reset(CLinkedList<dbInfo_s>* names) {
        wyqResetDBIn in{};
        in.stVersion = 1;
        in.dbInfoListP = names;
        in.msgBuffer = msgBuffer;
        return wyqResetDB(&in);
    }
    // Nonzero flags read "Yes", zero "No"; node, into, point in time and server are expected
    // empty, and the text ends with a full stop.
    std::string restoreEntry(const std::string& joined) {
        auto word = [](int flag) { return std::string(flag != 0 ? "Yes" : "No"); };
        return "Restore of " + joined + ": activate " + word(options.activate) + ", buffers " +
               std::to_string(options.buffers) + ", buffer size " + std::to_string(options.bufferSize) +
               " KB, mount wait " + word(options.mountWait) + ", options file " + storageOptions +
               ", node , into , pick " + word(options.pick) + ", point in time , server , subdirectories " +
               word(options.subDir) + ", replace " + word(options.replace) + ".";
    }
};

// Two null lists must still log a restore entry with an empty joined text and leave nothing
// published.
TEST_F(RestoreTest, BothListsNullGiveTheRequestEmptyLists) {
    ASSERT_EQ(setup({"restore", "x.qfb", "-VORNPWD=secret"}), RC_OK) << buffer();
    msgBuffer[0] = '\0';
    (void)restore(nullptr, nullptr);
    EXPECT_TRUE(logged(restoreEntry(""))) << ::testing::PrintToString(activityTexts());
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
}

// After the restore, both lists keep their counts and the chosen backup keeps its ll name, so the
// request works on its own lists.
TEST_F(RestoreTest, CallersListsAreNeverChanged) {
    ASSERT_EQ(setup({"restore", "x.qfb", "-VORNPWD=secret"}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> specifications;
    addName(specifications, "mail/a.qfb");
    addName(specifications, "mail/b.qfb");
    CLinkedList<S_qryRespBackupData> chosen;
    S_qryRespBackupData backup{};
    utCopy(backup.objName.fs, sizeof backup.objName.fs, "/alpha");
    utCopy(backup.objName.ll, sizeof backup.objName.ll, "/a.qfb");
    chosen.addTail(backup);
    (void)restore(&specifications, &chosen);
    EXPECT_TRUE(logged(restoreEntry("mail/a.qfb,mail/b.qfb"))) << ::testing::PrintToString(activityTexts());
    ASSERT_EQ(chosen.getCount(), 1u);
    EXPECT_STREQ(chosen.getFirst()->objName.ll, "/a.qfb");
    EXPECT_EQ(specifications.getCount(), 2u);
}

// An activation logs its options, leaves nothing published, and refuses buffers 9 with the
// internal-error text in the buffer.
TEST_F(RestoreTest, ActivationRecordsItselfAndRefusesOutOfRangeBuffers) {
    ASSERT_EQ(setup({"activatedbs", "-VORNPWD=secret"}), RC_OK) << buffer();
    wyqActivateIn in{};
    in.stVersion = 1;
    in.optionsP = &options;
    in.pwCallbackP = scriptedPassword;
    in.msgBuffer = msgBuffer;
    msgBuffer[0] = '\0';
    (void)wyqActivate(&in);
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
    auto word = [](int flag) { return std::string(flag != 0 ? "Yes" : "No"); };
    const std::string entry = "Activation: apply logs up to , buffers " + std::to_string(options.buffers) +
                              ", buffer size " + std::to_string(options.bufferSize) + " KB, mount wait " +
                              word(options.mountWait) + ", log prefetch " + word(options.logPrefetch) +
                              ", apply logs " + word(options.applyLogs) + ", options file " + storageOptions +
                              ", node , pick " + word(options.pick) + ".";
    EXPECT_TRUE(logged(entry)) << ::testing::PrintToString(activityTexts());
    options.buffers = 9;
    msgBuffer[0] = '\0';
    EXPECT_EQ(wyqActivate(&in), RC_INTERNAL_ERROR);
    EXPECT_EQ(buffer(), "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n");
}

// The null list is refused with RC_LIST_MISSING and printed text before the guard is consulted;
// with a list, the guard refuses and the buffer still holds "kept".
TEST_F(RestoreTest, ResetChecksItsListBeforeItsGuardAndWritesNoGuardText) {
    // finalRc and apiState are set first so the guard, not the list, decides the second call.
    finalRc = -1;
    apiState = 0;
    testing::internal::CaptureStdout();
    EXPECT_EQ(reset(nullptr), RC_LIST_MISSING);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kNoResetList);
    CLinkedList<dbInfo_s> names;
    addName(names, "a.qfb");
    utCopy(msgBuffer, sizeof msgBuffer, "kept");
    EXPECT_EQ(reset(&names), RC_GUARD_REFUSED);
    EXPECT_EQ(buffer(), "kept");
}

TEST_F(RestoreTest, ResetEndsTheBackupOfAnExistingDatabaseAndTellsAFailureOnce) {
    // The database is made and marked with the admin tool before setup; a command that fails stops
    // the test with its output.
    for (const char* command : {"create reset.qfb --kb 4", "backup-mark reset.qfb"}) {
        int status = -1;
        const std::string output = runCommand(std::string(TELVADMIN_PATH) + " -d '" + mailDir + "' " + command, &status);
        ASSERT_EQ(status, 0) << output;
    }
    ASSERT_EQ(setup({}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> names;
    addName(names, "reset.qfb");
    msgBuffer[0] = '\0';
    EXPECT_EQ(reset(&names), RC_OK) << buffer();
    EXPECT_EQ(buffer(), "");
    // A successful reset leaves the buffer empty and logs the one name it reset.
    EXPECT_TRUE(logged("Reset of reset.qfb.")) << ::testing::PrintToString(activityTexts());

    CLinkedList<dbInfo_s> missing;
    addName(missing, "nosuch.qfb");
    addName(missing, "reset.qfb");
    // A list whose first name does not exist fails the whole reset, yet the logged entry still
    // names both databases.
    EXPECT_EQ(reset(&missing), RC_REQUEST_FAILED);
    // The reset printed and logged its 5971 line itself and keeps no message of its own, so
    // the caller gets the catalog text of 402, which points at what was printed.
    EXPECT_EQ(buffer(), "ZLD0151E The operation failed. See the activity log and the messages above for the reason.\n");
    EXPECT_TRUE(logged("Reset of nosuch.qfb,reset.qfb.")) << ::testing::PrintToString(activityTexts());
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
}

}  // namespace
}  // namespace enginetest
