// Tests of the request functions' shared pattern (joined specifications, activity-log entries,
// publication of the current request, the message handed on, refused arguments) through the
// log restore, against the stand-ins.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "agent/clog.h"
#include "common/ut/bounded.h"
#include "engine/enginefixture.h"
#include "engine/enginetext.h"
#include "engine/requestform.h"
#include "testutil/statusrecorder.h"

namespace enginetest {
namespace {

// The whole text that a refused argument leaves in the message buffer, trailing newline included,
// since the tests compare the buffer with it exactly.
const char kInternalText[] = "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";

// What the status function saw and how it answers the start record.
struct StatusProbe {
    // How the status callback answers the start record: kGoOn lets the request run on, kCancel
    // makes the recorder answer RC_CANCELLED, and kInterrupt raises SIGINT from inside the
    // callback.
    enum class OnStart { kGoOn, kCancel, kInterrupt };
    OnStart onStart = OnStart::kGoOn;
    // Set only while the start record is handled, so it stays false when no start record arrives.
    bool publishedDuringRun = false;
    testutil::StatusRecorder recorder;
    // True once at least one STATUS_START record was recorded; the tests use it to tell whether
    // the request got as far as starting.
    bool sawStart() const { return !recorder.ofType(STATUS_START).empty(); }
};

// Drives wyqRestoreLog through restoreLogs with the fixture's options, password callback and
// message buffer, then reads back what the log restore wrote to the activity log.
class RequestsTest : public EngineFixture {
public:
    // Stays empty unless addName is called, which the empty-list and publication tests rely on.
    CLinkedList<logInfo_s> logNames;
    StatusProbe probe;

    // Copies name into a zeroed entry, bounded by the field's size, and appends it, so the list
    // keeps the order of the calls.
    void addName(const char* name) {
        logInfo_s entry{};
        utCopy(entry.name, sizeof entry.name, name);
        logNames.addTail(entry);
    }
    // Both lists may be null. The recorder's callback and start answer are set again on every call
    // from probe.onStart, so a test sets probe.onStart before it calls this.
    int restoreLogs(CLinkedList<logInfo_s>* names, CLinkedList<S_qryRespBackupData>* backups = nullptr) {
        wyqRestoreLogIn in{};
        in.stVersion = 1;
        in.logInfoList = names;
        in.vornLogInfoList = backups;
        in.optionsP = &options;
        // Reads gDBaseEriObjP at the moment of the start record, which is how the tests see that
        // the current request is published while it runs.
        probe.recorder.onRecord = [this](const statusData_s& data) {
            if (data.type != STATUS_START) return;
            probe.publishedDuringRun = gDBaseEriObjP.load() != nullptr;
            if (probe.onStart == StatusProbe::OnStart::kInterrupt) raise(SIGINT);
        };
        // Only kCancel answers the start record with RC_CANCELLED; the other cases answer 0 and
        // the run goes on.
        probe.recorder.startAnswer = probe.onStart == StatusProbe::OnStart::kCancel ? RC_CANCELLED : 0;
        in.statusFunctionP = testutil::StatusRecorder::record;
        // The recorder itself is the handle, so the static record function can reach this probe's
        // recorder.
        in.handle = &probe.recorder;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return wyqRestoreLog(&in);
    }
    // The log restore's record in the activity log: from entry 5616 to entry 5618.
    std::vector<std::string> logRestoreRecord() {
        // Collects from the first text that begins "Log restore: buffers" (rfind at 0 is a prefix
        // test) through the end line, inclusive; earlier texts are skipped, and without an end
        // line everything from the start on is kept.
        std::vector<std::string> record;
        bool inside = false;
        for (const std::string& text : activityTexts()) {
            if (text.rfind("Log restore: buffers", 0) == 0) inside = true;
            if (inside) record.push_back(text);
            if (text == "Log restore: end of the log list.") break;
        }
        return record;
    }
    // Rebuilds the expected first line from the current options: a nonzero flag reads "Yes", zero
    // reads "No", and node, into and server are expected empty.
    std::string firstEntry(const std::string& pick, const std::string& logName) {
        auto word = [](int flag) { return std::string(flag != 0 ? "Yes" : "No"); };
        return "Log restore: buffers " + std::to_string(options.buffers) + ", buffer size " +
               std::to_string(options.bufferSize) + " KB, mount wait " + word(options.mountWait) +
               ", options file " + storageOptions + ", node , into , pick " + pick + ", server , replace " +
               word(options.replace) + ", logs: " + logName;
    }
};

// Only the first name joins the first entry; each further name gets its own line indented by two
// spaces. The restore itself is expected to fail but still writes this record.
TEST_F(RequestsTest, ThreeLogNamesGiveOneFirstEntryTwoFurtherOnesAndTheEnd) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    for (const char* name : {"ext00000001.tlx", "ext00000002.tlx", "ext00000003.tlx"}) addName(name);
    EXPECT_NE(restoreLogs(&logNames), RC_OK);
    const std::vector<std::string> expected = {firstEntry("No", "ext00000001.tlx"), "  log: ext00000002.tlx",
                                               "  log: ext00000003.tlx", "Log restore: end of the log list."};
    EXPECT_EQ(logRestoreRecord(), expected);
}

// With no names the first entry ends at "logs: " with nothing after it.
TEST_F(RequestsTest, EmptyListGivesAnEmptyNameAndTheEnd) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    EXPECT_NE(restoreLogs(&logNames), RC_OK);
    const std::vector<std::string> expected = {firstEntry("No", ""), "Log restore: end of the log list."};
    EXPECT_EQ(logRestoreRecord(), expected);
}

// With pick set and a chosen backup, only the ll part is recorded, without its leading slash; the
// fs and hl parts do not appear and the pick field still reads "No".
TEST_F(RequestsTest, ChosenBackupsAreRecordedWithoutTheSeparatorAndNoPick) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    options.pick = 1;
    CLinkedList<S_qryRespBackupData> backups;
    S_qryRespBackupData backup{};
    utCopy(backup.objName.fs, sizeof backup.objName.fs, "/alpha");
    utCopy(backup.objName.hl, sizeof backup.objName.hl, "/logs");
    utCopy(backup.objName.ll, sizeof backup.objName.ll, "/ext00000007.tlx");
    backups.addTail(backup);
    (void)restoreLogs(nullptr, &backups);
    const std::vector<std::string> expected = {firstEntry("No", "ext00000007.tlx"), "Log restore: end of the log list."};
    EXPECT_EQ(logRestoreRecord(), expected);
}

// Three ways a run ends. In each, gDBaseEriObjP must be set during the start record and null again
// afterwards, and a message must be left in the buffer.
TEST_F(RequestsTest, RequestIsPublishedOnlyWhileItRuns) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    struct Row {
        const char* name;
        StatusProbe::OnStart onStart;
        bool cancelled;
    };
    const Row rows[] = {
        {"failure", StatusProbe::OnStart::kGoOn, false},
        {"cancel answer", StatusProbe::OnStart::kCancel, true},
        {"interrupt", StatusProbe::OnStart::kInterrupt, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The probe and buffer are reset per row, so sawStart, publishedDuringRun and the
        // non-empty buffer all come from this run alone.
        probe = StatusProbe{};
        probe.onStart = row.onStart;
        msgBuffer[0] = '\0';
        const int rc = restoreLogs(&logNames);
        EXPECT_TRUE(probe.sawStart());
        EXPECT_TRUE(probe.publishedDuringRun);
        EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
        if (row.cancelled) {
            EXPECT_EQ(rc, RC_CANCELLED);
        } else {
            EXPECT_NE(rc, RC_OK);
        }
        EXPECT_NE(buffer(), "");
    }
    // A refused argument: nothing is built or published.
    options.buffers = 9;
    EXPECT_EQ(restoreLogs(&logNames), RC_INTERNAL_ERROR);
    EXPECT_EQ(gDBaseEriObjP.load(), nullptr);
}

TEST_F(RequestsTest, OutOfRangeArgumentsAreRefusedBeforeTheRequest) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    struct Row {
        int32_t buffers;
        int32_t bufferSize;
    };
    // Each row holds a refused buffer count or buffer size; every row must give RC_INTERNAL_ERROR
    // with exactly kInternalText.
    for (const Row& row : {Row{9, 256}, Row{1, 256}, Row{3, 63}, Row{3, 8193}}) {
        options.buffers = row.buffers;
        options.bufferSize = row.bufferSize;
        msgBuffer[0] = '\0';
        probe = StatusProbe{};
        EXPECT_EQ(restoreLogs(&logNames), RC_INTERNAL_ERROR) << row.buffers << " " << row.bufferSize;
        EXPECT_EQ(buffer(), kInternalText);
        // No start record proves the arguments are checked before the request starts.
        EXPECT_FALSE(probe.sawStart());
    }
}

TEST_F(RequestsTest, UnwritableActivityLogIsReportedAndTheRestoreRuns) {
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    // A folder where the log file was makes opening it for writing fail while the rest of the
    // setup stays in place.
    std::filesystem::remove(logFile);
    std::filesystem::create_directories(logFile);
    // Cleared so that the count below counts only lines printed by this restore.
    printed().clear();
    const int rc = restoreLogs(&logNames);
    EXPECT_TRUE(probe.sawStart());
    // The activity log's open failure must not become the restore's result.
    EXPECT_NE(rc, RC_OPEN_WRITE_FAILED);
    // Entries 5616 and 5618 are reported (the request reports its own log lines as well).
    const std::string line = "ZLD0201E The file " + logFile + " could not be opened for writing.\n";
    EXPECT_GE(std::count(printed().begin(), printed().end(), line), 2) << ::testing::PrintToString(printed());
}

// With RC_OK, or with an empty message, the buffer keeps "kept"; otherwise the message is copied
// cut short: 5000 characters leave the first 4861.
TEST_F(RequestsTest, FailureMessageIsCutTo4861Characters) {
    ASSERT_EQ(setup({}), RC_OK);
    const std::string longMessage(5000, 'm');
    utCopy(msgBuffer, sizeof msgBuffer, "kept");
    handOnMessage(RC_OK, longMessage.c_str(), msgBuffer);
    EXPECT_EQ(buffer(), "kept");
    handOnMessage(RC_INTERNAL_ERROR, "", msgBuffer);
    EXPECT_EQ(buffer(), "kept");
    handOnMessage(RC_INTERNAL_ERROR, longMessage.c_str(), msgBuffer);
    EXPECT_EQ(buffer(), longMessage.substr(0, 4861));
}

// When a name does not fit, it is dropped but its comma stays: long1 fits, long2 does not, so the
// text is long1, a comma, the empty place of long2, a comma, then c.
TEST(JoinedSpecifications, NamesThatOverflowLeaveTheirCommas) {
    struct Row {
        const char* name;
        std::vector<std::string> names;
        std::string joined;
    };
    const std::string long1(1500, 'a');
    const std::string long2(1000, 'b');
    const Row rows[] = {
        {"empty", {}, ""},
        {"two", {"mail/a.qfb", "mail/b.qfb"}, "mail/a.qfb,mail/b.qfb"},
        {"second too long", {long1, long2, "c"}, long1 + ",,c"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        CLinkedList<dbInfo_s> list;
        for (const std::string& name : row.names) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            list.addTail(spec);
        }
        // One more than kJoinedSpecRoom for the terminating null.
        char joined[kJoinedSpecRoom + 1];
        joinSpecifications(list, joined);
        EXPECT_EQ(std::string(joined), row.joined);
    }
    // A text that reached 2302 characters takes nothing more, not even a comma.
    CLinkedList<dbInfo_s> list;
    for (const std::string& name : {std::string(2300, 'x'), std::string("y"), std::string("z")}) {
        dbInfo_s spec{};
        utCopy(spec.name, sizeof spec.name, name.c_str());
        list.addTail(spec);
    }
    char joined[kJoinedSpecRoom + 1];
    joinSpecifications(list, joined);
    // Traced: 2300 x's, a comma (2301), y dropped but its comma kept (2302); from then on z and
    // its comma are left out.
    EXPECT_EQ(std::string(joined), std::string(2300, 'x') + ",,");
}

}  // namespace
}  // namespace enginetest
