// Tests of the database backup exports, against the stand-ins: the list checks, refused
// arguments, the activity-log entries, and a database backed up and restored byte for byte.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>

#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "engine/requestfns.h"
#include "testutil/runcommand.h"

namespace enginetest {
namespace {

// Expected whole-buffer text, trailing newline included, when the export refuses a request whose
// arguments are out of range.
const char kInternalText[] = "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";
// These two texts go to standard output rather than the message buffer, so the tests capture
// stdout for them and check that the buffer stays empty.
const char kNoIncrementalList[] = "A dbInfoList of names must be specified for incremental backup\n";
const char kNoSelectiveList[] = "A dbInfoList of names must be specified for selective backup\n";

class BackupTest : public EngineFixture {
public:
    // Builds a version-1 record from the fixture's options, scripted password callback and message
    // buffer. All other fields are value-initialized to zero, so no status callback is passed. The
    // list may be null or empty to exercise the list check.
    int incremental(CLinkedList<dbInfo_s>* specifications) {
        wyqIncrementalIn in{};
        in.stVersion = 1;
        in.dbInfoListP = specifications;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return wyqIncremental(&in);
    }
    // Same record shape as incremental(), sent to wyqSelective.
    int selective(CLinkedList<dbInfo_s>* specifications) {
        wyqSelectiveIn in{};
        in.stVersion = 1;
        in.dbInfoListP = specifications;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return wyqSelective(&in);
    }
    // Renders a flag the way the expected activity-log entry spells it: any nonzero value gives
    // "Yes", for example a mountWait of 2.
    static std::string word(int flag) { return flag != 0 ? "Yes" : "No"; }
};

TEST_F(BackupTest, MissingOrEmptyListsAreRefusedEvenBeforeSetUp) {
    // With finalRc -1 and apiState 0 the guard would refuse, yet the list check runs first, so
    // each row must yield RC_LIST_MISSING and leave the buffer untouched.
    finalRc = -1;
    apiState = 0;
    CLinkedList<dbInfo_s> empty;
    struct Row {
        const char* name;
        std::function<int(BackupTest&)> call;
        const char* text;
    };
    const Row rows[] = {
        {"incremental, no list", [](BackupTest& test) { return test.incremental(nullptr); }, kNoIncrementalList},
        {"incremental, empty list", [&](BackupTest& test) { return test.incremental(&empty); }, kNoIncrementalList},
        {"selective, no list", [](BackupTest& test) { return test.selective(nullptr); }, kNoSelectiveList},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Captured per row so that each row's printed text is compared on its own.
        testing::internal::CaptureStdout();
        EXPECT_EQ(row.call(*this), RC_LIST_MISSING);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), row.text);
        EXPECT_EQ(buffer(), "");
    }
    // With a list the guard refuses, with the text of message 4 (no set-up has run).
    CLinkedList<dbInfo_s> names;
    addName(names, "a.qfb");
    ASSERT_EQ(setup({}), RC_OK);
    // Resetting the shared guard state after a successful set-up makes the next export act as
    // though set-up never ran, while the list now passes the check.
    finalRc = -1;
    apiState = 0;
    // Cleared because failure text is written only into an empty buffer.
    msgBuffer[0] = '\0';
    EXPECT_EQ(incremental(&names), RC_GUARD_REFUSED);
    EXPECT_EQ(buffer(), "ZLD0004E An internal processing error has been detected.\n");
}

TEST_F(BackupTest, OutOfRangeArgumentsAreRefusedWithTheirText) {
    ASSERT_EQ(setup({"incremental", "a.qfb", "-VORNPWD=secret"}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> names;
    addName(names, "a.qfb");
    // Nine buffers lies outside the accepted range, so the request is refused with the generic
    // internal-error text.
    options.buffers = 9;
    msgBuffer[0] = '\0';
    EXPECT_EQ(incremental(&names), RC_INTERNAL_ERROR);
    EXPECT_EQ(buffer(), kInternalText);
    // No request object is left published after the refusal.
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
}

TEST_F(BackupTest, EntryJoinsTheNamesAndKeepsTheCommasOfThoseThatOverflow) {
    ASSERT_EQ(setup({"incremental", "a.qfb", "-VORNPWD=secret"}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> names;
    // The 1500- and 1000-character names make the entry overflow. The expected entry keeps the
    // first name whole and drops the second but keeps its comma, giving "<1500 n's>,,c.qfb".
    const std::string longName(1500, 'n');
    addName(names, longName);
    addName(names, std::string(1000, 'm'));
    addName(names, "c.qfb");
    (void)incremental(&names);
    // Rebuilt from the option values set-up filled in, so the test follows their defaults. No node
    // is set, which leaves "node .".
    const std::string entry = "Incremental backup of " + longName + ",,c.qfb: buffers " +
                              std::to_string(options.buffers) + ", buffer size " +
                              std::to_string(options.bufferSize) + " KB, mount wait " + word(options.mountWait) +
                              ", subdirectories " + word(options.subDir) + ", options file " + storageOptions +
                              ", node .";
    EXPECT_TRUE(logged(entry));
    // The published request object is withdrawn once the export returns, even though the result is
    // ignored here.
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
}

// Raises SIGINT when the backup announces its start: the published request is cancelled.
int interruptAtStart(statusData_s data, void* handle) {
    // Only STATUS_START acts. It stores through the handle whether a request object is published
    // at that moment, then raises SIGINT from inside the status callback.
    if (data.type == STATUS_START) {
        *static_cast<bool*>(handle) = gDBaseEriObjP.load() != nullptr;
        raise(SIGINT);
    }
    return 0;
}

TEST_F(BackupTest, InterruptDuringTheBackupCancelsIt) {
    mailAdmin("create data.qfb --kb 64");
    ASSERT_EQ(setup({"incremental", "data.qfb", "-VORNPWD=secret"}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> names;
    addName(names, "data.qfb");
    bool published = false;
    wyqIncrementalIn in{};
    in.stVersion = 1;
    in.dbInfoListP = &names;
    in.optionsP = &options;
    // Only the status callback and its handle differ from the record incremental() builds.
    in.statusFunctionP = interruptAtStart;
    in.handle = &published;
    in.pwCallbackP = scriptedPassword;
    in.msgBuffer = msgBuffer;
    msgBuffer[0] = '\0';
    // The interrupt turns into RC_CANCELLED. The object was published at start and withdrawn
    // afterwards, and the export leaves some text in the buffer.
    EXPECT_EQ(wyqIncremental(&in), RC_CANCELLED);
    EXPECT_TRUE(published);
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
    EXPECT_NE(buffer(), "");
}

TEST_F(BackupTest, DatabaseComesBackWithItsContentThroughTheExports) {
    mailAdmin("create data.qfb --kb 64");
    mailAdmin("write data.qfb --offset 100 --len 3000 --seed 7");
    // The content digest: what a restore with activation keeps (activation rewrites the header).
    const std::string original = mailAdmin("digest '" + mailDir + "/data.qfb'");
    // Without a content= field, the comparison after the restore would prove nothing.
    ASSERT_NE(original.find("content="), std::string::npos) << original;
    ASSERT_EQ(setup({"incremental", "data.qfb", "-VORNPWD=secret"}), RC_OK) << buffer();
    CLinkedList<dbInfo_s> names;
    addName(names, "data.qfb");
    msgBuffer[0] = '\0';
    ASSERT_EQ(incremental(&names), RC_OK) << buffer();
    EXPECT_EQ(buffer(), "");

    // The trailing slash makes this a directory prefix, to which "=" is appended below.
    const std::string into = scratch.path() + "/restored/";
    std::filesystem::create_directories(into);
    wyqRestoreIn in{};
    in.stVersion = 1;
    in.dbInfoListP = &names;
    in.optionsP = &options;
    in.pwCallbackP = scriptedPassword;
    options.activate = 1;  // restored as the database itself, not left pending
    // "=" stands for the database's own name.
    const std::string intoName = into + "=";
    // The const_cast only fits the record's char* field; intoName lives until the call returns.
    in.szIntoPath = const_cast<char*>(intoName.c_str());
    in.msgBuffer = msgBuffer;
    ASSERT_EQ(wyqRestore(&in), RC_OK) << buffer();
    std::string restoredFiles;
    // Collects the restored files only to explain a failure of the next assertion.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scratch.path()))
        if (entry.is_regular_file() && entry.path().string().find("/restored") != std::string::npos)
            restoredFiles += entry.path().string() + "\n";
    ASSERT_TRUE(std::filesystem::exists(into + "data.qfb")) << restoredFiles;
    EXPECT_EQ(mailAdmin("digest '" + into + "data.qfb'"), original);
}

}  // namespace
}  // namespace enginetest
