// The log archive request against both stand-ins: the whole road with its status records,
// server-log and activity-log messages; a start record answered with a code; a cancel after
// the start message; logon, logoff and mail-runtime failures; a run with nothing due.
#include "backup/archivelogs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "backupfixture.h"
#include "common/ut/rc.h"
#include "testutil/requestsettings.h"

using namespace backuptest;

namespace {

// Collects everything one request run reports. rc starts at -1, so a run that never set it is
// visible.
struct RequestRun {
    int rc = -1;
    std::string message;
    StatusLog status;
    uint32_t eligible = 0, archived = 0;
};

// The request that runs now, for hooks that cancel it.
DKyvArchiveLogsEri*& currentRequest() {
    // Points at a request only while its ProcessRequest runs. The hook does nothing while it is
    // null.
    static DKyvArchiveLogsEri* request = nullptr;
    return request;
}

// The storage server's activity-log entry point with a cancel of the running request right
// after message 5210 went out.
qrtLogEventEx_t& realLogEvent() {
    // Holds the entry point the hook replaced, so the hook can forward each call to it.
    static qrtLogEventEx_t fn = nullptr;
    return fn;
}
int16_t cancelAfterStartMessage(uint32_t handle, qrtLogExIn_t* in, qrtLogExOut_t* out) {
    // Forwards first, so message 5210 is delivered before the cancel is set. Comparing 7
    // characters matches exactly the id "ZLD5210".
    const int16_t rc = realLogEvent()(handle, in, out);
    if (strncmp(in->appMsgID, "ZLD5210", 7) == 0 && currentRequest() != nullptr) currentRequest()->SetCancel();
    return rc;
}

class ArchiveRequestTest : public BackupFixture {
protected:
    void runRequest(RequestRun& run, threshold_s marks = {0, 0}, int activeLog = 0) {
        // Every run uses the same node and password, two buffers of 64, and a status recorder that
        // fills run.status. By default the marks are {0, 0} and the active-log flag is 0.
        RequestSettings settings =
            testutil::requestSettings(StatusLog::record, &run.status, options.c_str(), "NODE1", "secret");
        settings.numBuffers = 2;
        settings.bufferSize = 64;
        settings.pwCallback = storagetest::testPwCallback;
        DKyvArchiveLogsEri request(settings, activeLog, marks);
        // The pointer is registered just around ProcessRequest and cleared before the request
        // object goes out of scope.
        currentRequest() = &request;
        run.rc = request.ProcessRequest();
        currentRequest() = nullptr;
        run.message = request.GetMessageBuffer();
        run.eligible = request.GetLogsEligible();
        run.archived = request.GetLogsBackedUp();
    }

    // The ids of the server events in order ("ZLD5210", ...).
    std::vector<std::string> eventIds() {
        std::vector<std::string> ids;
        // Each event is tab-separated with the id in its second field. For "0\tZLD5210\t..." the
        // text between the first and second tab is "ZLD5210".
        for (const std::string& event : events()) {
            const size_t start = event.find('\t');
            ids.push_back(event.substr(start + 1, event.find('\t', start + 1) - start - 1));
        }
        return ids;
    }

    // Rate, bytes and seconds are passed as text because the code under test formats them. "0.00",
    // "0", "0.00" is the summary of a run that sent nothing.
    static std::string summary(uint32_t eligible, uint32_t archived, const std::string& rate, const std::string& bytes,
                               const std::string& seconds) {
        return "ZLD5122I Log archiving ended: " + std::to_string(eligible) + " extents were eligible and " +
               std::to_string(archived) + " were archived, at " + rate + " KB per second (" + bytes + " bytes in " +
               seconds + " seconds).";
    }

    // The exact start and end events of mail server alpha. The end event matches only a run that
    // archived nothing.
    const std::string kStarted =
        "0\tZLD5210\tArchiving of the transaction-log extents of the mail server alpha has started.\n";
    const std::string kEndedEmpty =
        "0\tZLD5211\tArchiving of the transaction-log extents of the mail server alpha has ended: 0 extents, 0 bytes "
        "in 0.00 seconds (0.00 KB per second).\n";
    const std::string kCancelledText = "ZLD0150W The operation was cancelled by the user.\n";
};

TEST_F(ArchiveRequestTest, ArchivesTheWaitingExtentsFromStartToSummary) {
    fillExtents(2, true);
    const uint64_t bytes = extentBytes(1).size() + extentBytes(2).size();
    RequestRun run;
    runRequest(run);
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(run.message, "");
    EXPECT_EQ(run.eligible, 2u);
    EXPECT_EQ(run.archived, 2u);
    EXPECT_EQ(doneReports(), std::vector<uint32_t>({1, 2}));
    EXPECT_EQ(DKyvApi::m_bInitDone, 0);  // the request's runtime was ended

    // The start record and two messages come first, then one begin/end pair per extent in order,
    // then the finish record.
    EXPECT_EQ(run.status.types(), std::vector<uint32_t>({STATUS_START, STATUS_MESSAGE, STATUS_MESSAGE, STATUS_BEGIN,
                                                         STATUS_END, STATUS_BEGIN, STATUS_END, STATUS_FINISH}));
    const std::vector<StatusEntry> messages = run.status.ofType(STATUS_MESSAGE);
    EXPECT_EQ(messages[0].text, "ZLD5116I The request has started.\n");
    EXPECT_EQ(messages[1].text, "ZLD0157I Logging on to the storage server.\n");
    const StatusEntry finish = run.status.records.back();
    EXPECT_EQ(std::vector<uint32_t>(finish.counts, finish.counts + 5), std::vector<uint32_t>({2, 2, 2, 0, 0}));
    EXPECT_EQ(finish.bytes, bytes);
    EXPECT_EQ(finish.rc, 0u);

    // The start event, then one 5203/5204 pair per extent, then the end event 5211.
    EXPECT_EQ(eventIds(), std::vector<std::string>({"ZLD5210", "ZLD5203", "ZLD5204", "ZLD5203", "ZLD5204", "ZLD5211"}));
    EXPECT_EQ(events().front(), kStarted);
    const std::string ended = events().back();
    const std::string endedStart = "0\tZLD5211\tArchiving of the transaction-log extents of the mail server alpha has "
                                   "ended: 2 extents, " + std::to_string(bytes) + " bytes in ";
    EXPECT_EQ(ended.substr(0, endedStart.size()), endedStart);
    // The elapsed time and rate vary from run to run, so only their shape is matched.
    EXPECT_TRUE(std::regex_match(ended.substr(endedStart.size()),
                                 std::regex("[0-9]+\\.[0-9]{2} seconds \\([0-9]+\\.[0-9]{2} KB per second\\)\\.\n")))
        << ended;

    const std::vector<std::string> lines = activityLog();
    // A successful run writes only its summary line to the activity log.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("ZLD5122I Log archiving ended: 2 extents were eligible and 2 "
                                                      "were archived, at [0-9.,]+ KB per second \\(" +
                                                      std::to_string(bytes) + " bytes in [0-9.]+ seconds\\)\\.")))
        << lines[0];
}

TEST_F(ArchiveRequestTest, AStartRecordAnsweredWithACodeEndsTheRequestUntouched) {
    struct Case {
        int answer;
        const char* text;
    } cases[] = {{RC_CANCELLED, "ZLD0150W The operation was cancelled by the user."},
                 {7, "ZLD0004E An internal processing error has been detected."}};
    fillExtents(1);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.answer);
        // Both logs are emptied for each case, so the checks see only that case's calls and
        // events.
        scratch.write("kyvqrt.log", "");
        scratch.write("data/.standin/calls.log", "");
        storagetest::EntryShims shims;
        RequestRun run;
        // Only the start record is answered with the code, and every later record gets 0.
        run.status.answer = [&](const StatusEntry& entry) { return entry.type == STATUS_START ? test.answer : 0; };
        runRequest(run);
        EXPECT_EQ(run.rc, test.answer);
        EXPECT_EQ(run.message, std::string(test.text) + "\n");
        // The code ends the request at once: no logon, no mail runtime and no archiving call. Only
        // the finish record follows, carrying the code. The activity log gets a zero summary and
        // the code's text.
        EXPECT_EQ(run.status.types(), std::vector<uint32_t>({STATUS_START, STATUS_FINISH}));
        EXPECT_EQ(run.status.records.back().rc, static_cast<uint32_t>(test.answer));
        EXPECT_EQ(storagetest::ShimCounts::initEx(), 0);  // no logon
        EXPECT_TRUE(mailCalls("TelvaInitExtended").empty());  // no runtime
        EXPECT_TRUE(mailCalls("QFBBeginArchivingLogs").empty());
        EXPECT_TRUE(eventsOf(kMsgLogArchiveBegins).empty());
        EXPECT_EQ(activityLog(), std::vector<std::string>({summary(0, 0, "0.00", "0", "0.00"), test.text}));
    }
}

TEST_F(ArchiveRequestTest, ACancelAfterTheStartMessageStillSendsTheEndMessage) {
    fillExtents(1);
    realLogEvent() = QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP;
    // The hook is installed only around this run and the saved entry point is put back right
    // after, so later tests see the real one.
    QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP = cancelAfterStartMessage;
    RequestRun run;
    runRequest(run);
    QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP = realLogEvent();
    EXPECT_EQ(run.rc, RC_CANCELLED);
    EXPECT_EQ(run.message, kCancelledText);
    // Even though cancelled, the run sends the end event after the start event. It reports nothing
    // archived and never begins archiving on the mail server.
    EXPECT_EQ(events(), std::vector<std::string>({kStarted, kEndedEmpty}));
    EXPECT_TRUE(mailCalls("QFBBeginArchivingLogs").empty());
    EXPECT_EQ(run.status.records.back().rc, static_cast<uint32_t>(RC_CANCELLED));
    EXPECT_EQ(activityLog().back(), firstLine(kCancelledText));
}

TEST_F(ArchiveRequestTest, ALogoffFailureKeepsAnEarlierFailureAndFailsASuccess) {
    struct Case {
        const char* mailFault;  // null: the archiving succeeds
        int expected;
    } cases[] = {{"QFBBeginArchivingLogs#*=7026", RC_MAIL_CALL_FAILED}, {nullptr, RC_REQUEST_FAILED}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.mailFault != nullptr ? test.mailFault : "no mail fault");
        fillExtents(1);
        if (test.mailFault != nullptr) mailAdmin(std::string("fault set ") + test.mailFault);
        // The restart makes the first qrtTerminate (the logoff) answer 2107. With an earlier mail
        // fault, that fault's code and text survive the logoff failure. Without one, the logoff
        // failure turns the success into RC_REQUEST_FAILED with the storage catalog text.
        restart("qrtTerminate#1=2107");
        RequestRun run;
        runRequest(run);
        // The fault is cleared before the next case, whatever this one did.
        mailAdmin("fault clear");
        EXPECT_EQ(run.rc, test.expected);
        EXPECT_EQ(run.message, test.mailFault != nullptr ? "Archiving pass held by another process"
                                                         : storageText(QRT_RC_CATALOG));
        EXPECT_EQ(activityLog().back(), firstLine(run.message));
        EXPECT_EQ(run.status.records.back().rc, static_cast<uint32_t>(test.expected));
    }
}

TEST_F(ArchiveRequestTest, LogonFailuresEndTheRequestWith415Or402) {
    struct Case {
        bool declined;  // the password prompt is declined; else the logon is refused with 2107
        int expected;
    } cases[] = {{true, RC_CANCELLED}, {false, RC_REQUEST_FAILED}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.declined ? "declined" : "refused");
        if (test.declined) {
            // Declined: the password is expired and the scripted prompt answers RC_PW_CANCELLED,
            // giving RC_CANCELLED. Refused: the password is set, but the second qrtInitEx answers
            // 2107, giving RC_REQUEST_FAILED.
            admin("expire " + store + " NODE1");
            storagetest::pwScript().answers.push_back({"", RC_PW_CANCELLED});
        } else {
            admin("setpw " + store + " NODE1 secret");
            restart("qrtInitEx#2=2107");  // the fixture's own logon is the first
        }
        RequestRun run;
        runRequest(run);
        EXPECT_EQ(run.rc, test.expected);
        EXPECT_EQ(run.message, test.declined ? kCancelledText : storageText(QRT_RC_CATALOG));
        // Either way no archiving begins, the runtime is not left up, and the finish record is the
        // last one.
        EXPECT_TRUE(eventsOf(kMsgLogArchiveBegins).empty());
        EXPECT_EQ(DKyvApi::m_bInitDone, 0);
        EXPECT_EQ(run.status.records.back().type, static_cast<uint32_t>(STATUS_FINISH));
    }
}

TEST_F(ArchiveRequestTest, AMailRuntimeThatCannotStartEndsTheRequestWithItsCode) {
    // Without telva.ini, TelvaInitExtended fails with 7028. The file is moved back right after the
    // run.
    std::filesystem::rename(dataDir + "/telva.ini", dataDir + "/telva.ini.away");
    storagetest::EntryShims shims;
    RequestRun run;
    runRequest(run);
    std::filesystem::rename(dataDir + "/telva.ini.away", dataDir + "/telva.ini");
    EXPECT_EQ(run.rc, 7028);
    char text[kRequestTextSize];
    // The expected message is built by GetApiError from the same code and call name.
    gKyvApiObjP->GetApiError(&kyvStatus, 7028, text, sizeof text, nullptr, "TelvaInitExtended");
    EXPECT_EQ(run.message, text);
    // The runtime fails before any logon is attempted.
    EXPECT_EQ(storagetest::ShimCounts::initEx(), 0);
    EXPECT_EQ(activityLog().back(), firstLine(text));
}

TEST_F(ArchiveRequestTest, ARunWithNothingDueEndsWithZeroCounts) {
    fillExtents(3);
    diskOfExtents(100);
    RequestRun run;
    // Three full extents on a disk of 100 stay below the 80 mark, so the run archives nothing but
    // still sends both events and a zero summary.
    runRequest(run, {80, 60});
    ASSERT_EQ(run.rc, 0) << run.message;
    EXPECT_EQ(events(), std::vector<std::string>({kStarted, kEndedEmpty}));
    const StatusEntry finish = run.status.records.back();
    EXPECT_EQ(std::vector<uint32_t>(finish.counts, finish.counts + 5), std::vector<uint32_t>({3, 3, 0, 0, 0}));
    EXPECT_EQ(activityLog(), std::vector<std::string>{summary(3, 0, "0.00", "0", "0.00")});
}

}  // namespace
