// Tests of the log archive and log inactivation through their exports, against the stand-ins:
// the activity-log entries, the run itself, the result record and refused arguments.
#include <gtest/gtest.h>

#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "engine/requestfns.h"
#include "testutil/runcommand.h"

namespace enginetest {
namespace {

// Drives the log archive, log restore and log inactivation exports after a set-up with the
// command's words, because each export works on the state that set-up leaves behind. The tests
// check that archived extents return byte for byte, that each run writes its activity-log entry,
// that the inactivation record gets its count, and that out-of-range or null arguments are
// refused. The helpers build each input record fresh from the fixture's shared options, password
// callback and message buffer, so a test changes behaviour just by editing options before the
// call. kInternalText is the buffer text that comes with RC_INTERNAL_ERROR.
const char kInternalText[] = "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";

class LogsTest : public EngineFixture {
public:
    // Version-1 record, zeroed apart from options, password callback and buffer, so each call
    // reads the options as the test last left them.
    int archive() {
        wyqArchiveLogIn in{};
        in.stVersion = 1;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return wyqArchiveLog(&in);
    }
    // Same record as archive(); out goes through untouched, so a null out really reaches the
    // export.
    int inactivate(wyqInactivateLogOut* out) {
        wyqInactivateLogIn in{};
        in.stVersion = 1;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return wyqInactivateLog(&in, out);
    }
    // Activity-log entries print flags this way: any nonzero value is "Yes", zero is "No".
    static std::string word(int flag) { return flag != 0 ? "Yes" : "No"; }
};

TEST_F(LogsTest, ArchivedExtentsComeBackByteForByteThroughTheLogRestore) {
    // Both extents must be non-empty and different, or the byte comparisons after the restore
    // would prove nothing.
    const std::vector<std::string> extents = fullExtents(2);
    const std::string& first = extents[0];
    const std::string& second = extents[1];
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);

    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK) << buffer();
    ASSERT_EQ(archive(), RC_OK) << buffer();

    // The trailing slash matters: each restored file's path is this directory with the extent name
    // appended, as the reads below expect.
    const std::string into = scratch.path() + "/restored/";
    std::filesystem::create_directories(into);
    CLinkedList<logInfo_s> names;
    // Extent numbers start at 1, so extents[0] is read back as extentName(1).
    for (uint32_t number : {1u, 2u}) {
        logInfo_s name{};
        utCopy(name.name, sizeof name.name, extentName(number).c_str());
        names.addTail(name);
    }
    wyqRestoreLogIn in{};
    in.stVersion = 1;
    in.logInfoList = &names;
    in.optionsP = &options;
    in.pwCallbackP = scriptedPassword;
    in.szIntoPath = const_cast<char*>(into.c_str());
    in.msgBuffer = msgBuffer;
    // Cleared so a failure shows only the restore's own text.
    msgBuffer[0] = '\0';
    ASSERT_EQ(wyqRestoreLog(&in), RC_OK) << buffer();
    EXPECT_EQ(ScratchDir::read(into + extentName(1)), first);
    EXPECT_EQ(ScratchDir::read(into + extentName(2)), second);
    // The restore must not leave a database object in the shared global.
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
}

TEST_F(LogsTest, ArchiveRecordsItselfAndLeavesTheBufferOnSuccess) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK) << buffer();
    // Preloaded text: a successful archive must leave the buffer as it found it.
    utCopy(msgBuffer, sizeof msgBuffer, "kept");
    EXPECT_EQ(archive(), RC_OK) << buffer();
    EXPECT_EQ(buffer(), "kept");
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
    // Built from the very options the run used; the node part stays empty, so the entry ends in
    // "node .".
    const std::string entry = "Log archive: buffers " + std::to_string(options.buffers) + ", buffer size " +
                              std::to_string(options.bufferSize) + " KB, mount wait " + word(options.mountWait) +
                              ", threshold high " + std::to_string(options.threshold.high) + ", low " +
                              std::to_string(options.threshold.low) + ", options file " + storageOptions + ", node .";
    const std::vector<std::string> texts = activityTexts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), entry), texts.end()) << ::testing::PrintToString(texts);
}

TEST_F(LogsTest, InactivationFillsTheResultRecord) {
    ASSERT_EQ(setup({"inactivatelogs", "-VORNPWD=secret"}), RC_OK) << buffer();
    wyqInactivateLogOut out{};
    // A nonzero sentinel shows the export writes count rather than leaving it.
    out.count = 77;
    EXPECT_EQ(inactivate(&out), RC_OK) << buffer();
    EXPECT_EQ(out.count, 0);
    // The same export with no result record is refused instead of run.
    EXPECT_EQ(inactivate(nullptr), RC_INTERNAL_ERROR);
    const std::vector<std::string> texts = activityTexts();
    const std::string entry = "Inactivation of archived logs: node , options file " + storageOptions + ", server .";
    EXPECT_NE(std::find(texts.begin(), texts.end(), entry), texts.end()) << ::testing::PrintToString(texts);
}

TEST_F(LogsTest, NullServerNameIsRecordedAsNull) {
    ASSERT_EQ(setup({"inactivatelogs", "-VORNPWD=secret"}), RC_OK) << buffer();
    // The member is called directly with a null server so the entry shows "<NULL>"; its return
    // code is ignored because only the entry is checked.
    uint16_t count = 5;
    (void)eriInactivateLogs("NODE1", storageOptions.c_str(), "secret", nullptr, scriptedPassword, &count, msgBuffer);
    const std::vector<std::string> texts = activityTexts();
    const std::string entry = "Inactivation of archived logs: node NODE1, options file " + storageOptions +
                              ", server <NULL>.";
    EXPECT_NE(std::find(texts.begin(), texts.end(), entry), texts.end()) << ::testing::PrintToString(texts);
}

TEST_F(LogsTest, OutOfRangeArchiveArgumentsAreRefused) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    struct Row {
        int32_t buffers;
        uint32_t padPct;
    };
    // Each row puts one field out of range, 9 buffers in the first and a pad of 1001 in the
    // second, and each must be refused with the internal-error text.
    for (const Row& row : {Row{9, 0}, Row{3, 1001}}) {
        options.buffers = row.buffers;
        options.padPct = row.padPct;
        // Cleared per row so the text check sees only this row's refusal.
        msgBuffer[0] = '\0';
        EXPECT_EQ(archive(), RC_INTERNAL_ERROR);
        EXPECT_EQ(buffer(), kInternalText);
    }
}

}  // namespace
}  // namespace enginetest
