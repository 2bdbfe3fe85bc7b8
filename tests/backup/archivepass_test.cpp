// Log archiving by disk thresholds against both stand-ins: the high and low marks over a disk
// of a known number of extents, the active log at the first and at a later hand-out, the
// default marks, a low mark above the high one, the uncompressed resend after 115, failed
// extents and refused done reports lowering the low mark, cancellation, and the mail server's
// and the storage server's refusals.
#include "backup/archivepass.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "backupfixture.h"
#include "common/ut/rc.h"
#include "query/requestcore.h"

using namespace backuptest;

namespace {

// The mail server's done report with the first call of a test refused (7013).
QFBDoneArchivingLog_fn& savedDone() {
    static QFBDoneArchivingLog_fn fn = nullptr;
    return fn;
}
int& doneCalls() {
    static int calls = 0;
    return calls;
}
STATUS refuseFirstDone(const UNIVERSALDOCID* logId, uint32_t* number) {
    // Answers 7013 to the first call only, then forwards every later call to the saved entry.
    if (++doneCalls() == 1) return 7013;
    return savedDone()(logId, number);
}

// The outputs of backupLogs, which come back through reference parameters, plus the message text
// and the status records.
struct PassResult {
    int rc = -1;
    uint32_t eligible = 0, archived = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    std::string message;
    StatusLog status;
};

class ArchivePassTest : public BackupFixture {
protected:
    // The options of one pass.
    struct Pass {
        threshold_s marks{0, 0};
        int activeLog = 0;
        int statistics = 0;
        // With the default -1 the session's own compressalways option is used. 0 or 1 overrides
        // it.
        int compressAlways = -1;  // -1: as the session's options say
    };

    // Runs one pass on the fixture's session inside a request's mail runtime. cancelFlag is the
    // pass's cancel flag while it runs.
    void runPass(PassResult& result, const Pass& pass) {
        // An ASSERT failure here returns from runPass only, leaving result.rc at -1. The mail API
        // is initialised before the pass and ended after it.
        ASSERT_EQ(gKyvApiObjP->Init(&kyvStatus, nullptr), 0);
        KyvServerInfo_t info{};
        utCopy(info.serverName, sizeof info.serverName, "alpha");
        info.logStyle = 1;
        optStruct options{};
        // The options come from the session on handle, so the pass sees what the session was
        // given.
        ASSERT_EQ(gQrtApiObjP->dqrtQuerySessOptions(&status, handle, &options), 0);
        if (pass.compressAlways >= 0) options.compressalways = static_cast<uint8_t>(pass.compressAlways);
        StatusCallBack callBack(StatusLog::record, &result.status);
        // The flag is reset for each pass, so a cancel from an earlier pass cannot carry over.
        cancelFlag = 0;
        char message[kRequestTextSize];
        // The message is prefilled with 'x' and terminated, so the test can tell it was
        // overwritten, for example to "" on success.
        memset(message, 'x', sizeof message);
        message[sizeof message - 1] = '\0';
        result.rc = backupLogs(1000, &callBack, info, sessInfo, options, pass.activeLog, 0, 64, 2, cancelFlag, handle,
                               pass.marks, result.seconds, result.bytes, result.archived, result.eligible,
                               pass.statistics, message);
        result.message = message;
        gKyvApiObjP->Term(&kyvStatus);
    }

    // The contents of extents first..last, read before a pass deletes the archived ones.
    std::map<uint32_t, std::string> contents(uint32_t first, uint32_t last) {
        // The extents must be read first, because the pass deletes those it archives.
        std::map<uint32_t, std::string> found;
        for (uint32_t number = first; number <= last; ++number) found[number] = extentBytes(number);
        return found;
    }

    // Expects exactly the extents of numbers stored, each with the bytes it had.
    void expectStored(const std::vector<uint32_t>& numbers, const std::map<uint32_t, std::string>& before) {
        // Going through a map orders the stored extents by number and folds duplicates. The list
        // of numbers is then compared, and after that each extent's bytes.
        std::map<uint32_t, std::string> stored;
        for (const auto& object : storedExtents()) stored[object.first] = object.second;
        std::vector<uint32_t> storedNumbers;
        for (const auto& object : stored) storedNumbers.push_back(object.first);
        EXPECT_EQ(storedNumbers, numbers);
        for (uint32_t number : numbers) {
            ASSERT_TRUE(before.count(number) == 1) << number;
            EXPECT_EQ(stored[number], before.at(number)) << "extent " << number;
        }
    }

    // An inclusive range: range(1, 3) is {1, 2, 3}, and first > last gives an empty list.
    static std::vector<uint32_t> range(uint32_t first, uint32_t last) {
        std::vector<uint32_t> numbers;
        for (uint32_t number = first; number <= last; ++number) numbers.push_back(number);
        return numbers;
    }

    std::string mailServerError(int code) {
        // The expected server event for a mail-server refusal: severity field 2, id ZLD5241 and
        // the code's text.
        return "2\tZLD5241\tThe mail server reported an error: " + mailText(code) + "\n";
    }

    int cancelFlag = 0;
};

TEST_F(ArchivePassTest, MarksOf80And60OverADiskOf100Extents) {
    fillExtents(78);
    diskOfExtents(100);
    PassResult below;
    runPass(below, {{80, 60}});
    ASSERT_EQ(below.rc, 0) << below.message;
    EXPECT_EQ(below.message, "");
    EXPECT_EQ(below.eligible, 78u);  // fewer than 80 - 1 wait
    EXPECT_EQ(below.archived, 0u);
    EXPECT_TRUE(below.status.ofType(STATUS_BEGIN).empty());
    EXPECT_TRUE(doneReports().empty());
    EXPECT_TRUE(storedExtents().empty());
    // Even with nothing archived, the pass ends archiving on the mail server once, successfully.
    EXPECT_EQ(mailCalls("QFBEndArchivingLogs"), std::vector<std::string>{"QFBEndArchivingLogs  -> 0"});

    fillExtents(7);  // 85 full extents now
    const std::map<uint32_t, std::string> before = contents(1, 85);
    PassResult due;
    runPass(due, {{80, 60}});
    ASSERT_EQ(due.rc, 0) << due.message;
    EXPECT_EQ(due.eligible, 85u);
    // The pass archives down to 60 - 1 = 59 waiting, so 85 - 59 = 26. Extents 1 to 26 are taken
    // oldest first.
    EXPECT_EQ(due.archived, 26u);  // down to 60 - 1 waiting
    EXPECT_EQ(doneReports(), range(1, 26));
    expectStored(range(1, 26), before);
    // The archived extents are deleted, and only those above 26 remain.
    for (uint32_t number = 1; number <= 85; ++number) EXPECT_EQ(extentExists(number), number > 26) << number;
    uint64_t bytes = 0;
    for (uint32_t number = 1; number <= 26; ++number) bytes += before.at(number).size();
    EXPECT_EQ(due.bytes, bytes);
    // One 5204 event for each archived extent.
    EXPECT_EQ(eventsOf(5204).size(), 26u);
}

TEST_F(ArchivePassTest, TheActiveLogAloneAtTheFirstCallFailsThePass) {
    struct Case {
        int activeLog;
        threshold_s marks;
    } cases[] = {{0, {0, 0}}, {1, {20, 10}}, {0, {80, 60}}};
    for (const Case& test : cases) {
        SCOPED_TRACE("active log " + std::to_string(test.activeLog) + ", low mark " + std::to_string(test.marks.low));
        PassResult result;
        runPass(result, {test.marks, test.activeLog});
        EXPECT_EQ(result.rc, RC_MAIL_CALL_FAILED);
        EXPECT_EQ(result.message, "The log extent is the active one");
        EXPECT_EQ(result.eligible, 0u);
        const std::vector<std::string> refusals = eventsOf(kMsgMailServerError);
        ASSERT_FALSE(refusals.empty());
        EXPECT_EQ(refusals.back(), mailServerError(ERR_TELVA_ACTIVE_LOG));
        EXPECT_EQ(mailCalls("QFBEndArchivingLogs").back(), "QFBEndArchivingLogs  -> 0");
    }
    EXPECT_EQ(mailText(ERR_TELVA_ACTIVE_LOG), "The log extent is the active one");
    EXPECT_TRUE(storedExtents().empty());
}

TEST_F(ArchivePassTest, TheActiveLogAtALaterCallEndsThePassQuietly) {
    fillExtents(2, true);
    const std::map<uint32_t, std::string> before = contents(1, 2);
    PassResult result;
    // After the two full extents the next hand-out is the active log, which ends the pass with 0
    // and no refusal event.
    runPass(result, {{0, 0}});
    ASSERT_EQ(result.rc, 0) << result.message;
    EXPECT_EQ(result.eligible, 2u);
    EXPECT_EQ(result.archived, 2u);
    EXPECT_EQ(doneReports(), range(1, 2));
    expectStored(range(1, 2), before);
    EXPECT_TRUE(eventsOf(kMsgMailServerError).empty());
}

TEST_F(ArchivePassTest, DefaultMarksArchiveEveryExtentAndTheActiveLogWhenAllowed) {
    fillExtents(3, true);
    // The active extent 4 holds data. Active-log flag 1 lets it be archived too, but it is never
    // reported done, so it stays on disk.
    mailAdmin("write logged.qfb --offset 0 --len 40 --seed 9");  // the active extent 4 holds a record
    const std::map<uint32_t, std::string> before = contents(1, 4);
    PassResult result;
    runPass(result, {{0, 0}, 1});
    ASSERT_EQ(result.rc, 0) << result.message;
    EXPECT_EQ(result.eligible, 4u);
    EXPECT_EQ(result.archived, 4u);
    expectStored(range(1, 4), before);
    EXPECT_EQ(doneReports(), range(1, 3));  // the active log is never reported done
    EXPECT_TRUE(extentExists(4));

    // One begin and one end record per extent, in hand-out order.
    const std::vector<StatusEntry> begins = result.status.ofType(STATUS_BEGIN);
    const std::vector<StatusEntry> ends = result.status.ofType(STATUS_END);
    ASSERT_EQ(begins.size(), 4u);
    ASSERT_EQ(ends.size(), 4u);
    for (uint32_t number = 1; number <= 4; ++number) {
        const StatusEntry& begin = begins[number - 1];
        EXPECT_EQ(begin.name, extentPath(number));
        EXPECT_EQ(begin.ordinal, number);
        EXPECT_EQ(begin.retry, 0u);
        EXPECT_EQ(begin.size, before.at(number).size());
        const StatusEntry& end = ends[number - 1];
        EXPECT_EQ(end.name, extentPath(number));
        EXPECT_EQ(end.rc, 0u);
        EXPECT_EQ(end.bytes, before.at(number).size());
        EXPECT_EQ(end.text, "");
    }

    // The active log's object says so in its record.
    S_qrtObjName activeName = objName(logSpace().c_str(), "/*", "/ext00000004.tlx");
    // Exactly one active object holds extent 4. Its info is copied out of objInfo and passed
    // through readObjInfo, after which activeLog must be 1.
    std::vector<S_qryRespBackupData> active = versions(activeName, QRT_STATE_ACTIVE);
    ASSERT_EQ(active.size(), 1u);
    logObjInfo_s info;
    memcpy(&info, active[0].objInfo, sizeof info);
    readObjInfo(&info);
    EXPECT_EQ(info.activeLog, 1u);
}

TEST_F(ArchivePassTest, ALowMarkAboveTheHighMarkNeverArchives) {
    fillExtents(6);
    diskOfExtents(10);  // high mark 5 - 1, low mark 6 - 1
    PassResult result;
    runPass(result, {{50, 60}});
    ASSERT_EQ(result.rc, 0) << result.message;
    EXPECT_EQ(result.eligible, 4u);
    // With the low mark above the high one the pass counts four as eligible but archives none.
    EXPECT_EQ(result.archived, 0u);
    EXPECT_TRUE(storedExtents().empty());
    EXPECT_TRUE(doneReports().empty());
}

TEST_F(ArchivePassTest, AnExtentThatGrewUnderCompressionIsSentOnceMoreUncompressed) {
    fillExtents(2, true);
    const std::map<uint32_t, std::string> before = contents(1, 2);
    // The first qrtEndSendObj answers 155, so extent 1 is sent a second time with retry 1 and the
    // same ordinal. The first end record carries RC_SEND_UNCOMPRESSED, and the activity log gets
    // only the ZLD5337W warning.
    restart("qrtEndSendObj#1=155");
    PassResult result;
    runPass(result, {{0, 0}});
    ASSERT_EQ(result.rc, 0) << result.message;
    EXPECT_EQ(result.archived, 2u);
    expectStored(range(1, 2), before);
    EXPECT_EQ(doneReports(), range(1, 2));
    const std::vector<StatusEntry> begins = result.status.ofType(STATUS_BEGIN);
    ASSERT_EQ(begins.size(), 3u);
    EXPECT_EQ(begins[0].name, extentPath(1));
    EXPECT_EQ(begins[0].retry, 0u);
    EXPECT_EQ(begins[1].name, extentPath(1));
    EXPECT_EQ(begins[1].retry, 1u);
    EXPECT_EQ(begins[1].ordinal, 1u);  // tried once, sent twice
    EXPECT_EQ(begins[2].name, extentPath(2));
    EXPECT_EQ(begins[2].ordinal, 2u);
    EXPECT_EQ(result.status.ofType(STATUS_END)[0].rc, static_cast<uint32_t>(RC_SEND_UNCOMPRESSED));
    EXPECT_EQ(activityLog(), std::vector<std::string>{"ZLD5337W The transaction-log extent " + extentPath(1) +
                                                      " grew while it was compressed; it is sent once more without "
                                                      "compression."});
}

TEST_F(ArchivePassTest, WithCompressAlwaysAnExtentThatGrewIsNotSentAgain) {
    fillExtents(2, true);
    const std::map<uint32_t, std::string> before = contents(1, 2);
    // Here compressAlways is 1, so the same 155 is not retried. Extent 1 fails and stays on disk,
    // and extent 2 is still archived and reported. The rc is RC_REQUEST_FAILED with an empty
    // message, and the activity log gets a not-archived line and the object-grew text.
    restart("qrtEndSendObj#1=155");
    PassResult result;
    Pass pass;
    pass.compressAlways = 1;
    runPass(result, pass);
    EXPECT_EQ(result.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(result.message, "");
    EXPECT_EQ(result.archived, 1u);
    expectStored({2}, before);
    EXPECT_EQ(doneReports(), std::vector<uint32_t>{2});
    EXPECT_TRUE(extentExists(1));
    EXPECT_EQ(result.status.ofType(STATUS_BEGIN).size(), 2u);
    const std::vector<std::string> lines = activityLog();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ZLD5308E The transaction-log extent " + extentPath(1) + " was not archived.");
    EXPECT_EQ(lines[1], firstLine(storageText(QRT_RC_OBJECT_GREW)));
}

// Disk of 10 extents, marks 80 / 50: 7 - 1 wait before archiving, down to 5 - 1. A failed
// extent lowers the low mark: with nine full extents, six are handled instead of five.
TEST_F(ArchivePassTest, AFailedExtentLowersTheLowMarkAndTheOthersAreStillArchived) {
    fillExtents(9);
    diskOfExtents(10);
    const std::map<uint32_t, std::string> before = contents(1, 9);
    // The first qrtBeginTxn belongs to extent 1, so extent 2's transaction fails.
    restart("qrtBeginTxn#2=2107");  // the second extent's transaction
    PassResult result;
    runPass(result, {{80, 50}});
    EXPECT_EQ(result.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(result.archived, 5u);
    expectStored({1, 3, 4, 5, 6}, before);
    EXPECT_EQ(doneReports(), std::vector<uint32_t>({1, 3, 4, 5, 6}));
    for (uint32_t number : {2u, 7u, 8u, 9u}) EXPECT_TRUE(extentExists(number)) << number;
    const std::vector<StatusEntry> ends = result.status.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 6u);
    // The second end record holds the storage failure and its catalog text. The later extents 3 to
    // 6 are still archived.
    EXPECT_EQ(ends[1].rc, static_cast<uint32_t>(RC_STORAGE_FAILED));
    const std::string failure = storageText(QRT_RC_CATALOG);
    EXPECT_EQ(ends[1].text, failure);
    const std::vector<std::string> lines = activityLog();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "ZLD5308E The transaction-log extent " + extentPath(2) + " was not archived.");
    EXPECT_EQ(lines[1], firstLine(failure));
}

TEST_F(ArchivePassTest, ARefusedDoneReportLowersTheLowMarkAndFailsThePass) {
    fillExtents(9);
    diskOfExtents(10);
    doneCalls() = 0;
    // The swap installs refuseFirstDone, and saved() gives the entry it replaced, which
    // refuseFirstDone forwards to.
    mailtest::PointerSwap<QFBDoneArchivingLog_fn> refuseFirst(DKyvApi::m_fnQFBDoneArchivingLogP, refuseFirstDone);
    savedDone() = refuseFirst.saved();
    PassResult result;
    runPass(result, {{80, 50}});
    EXPECT_EQ(result.rc, RC_REQUEST_FAILED);
    // Extent 1 is sent, but its done report is refused, so six are sent instead of five and only 2
    // to 6 are reported. The refusal appears once in the activity log and once as a status
    // message.
    EXPECT_EQ(result.archived, 6u);
    EXPECT_EQ(doneReports(), range(2, 6));
    const std::string refusal = "Unknown or already archived log extent";
    EXPECT_EQ(mailText(7013), refusal);
    EXPECT_EQ(activityLog(), std::vector<std::string>{refusal});
    const std::vector<StatusEntry> messages = result.status.ofType(STATUS_MESSAGE);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, refusal);
}

TEST_F(ArchivePassTest, ACancelDuringARunEndsThePassAfterThatRunWith415) {
    fillExtents(4);
    PassResult result;
    result.status.answer = [this](const StatusEntry& entry) {
        // The cancel is set when extent 2's begin record arrives. The pass finishes that run as a
        // failure, reports only extent 1 done, and still ends archiving once.
        if (entry.type == STATUS_BEGIN && entry.ordinal == 2) __atomic_store_n(&cancelFlag, 1, __ATOMIC_SEQ_CST);
        return 0;
    };
    runPass(result, {{0, 0}});
    EXPECT_EQ(result.rc, RC_CANCELLED);
    EXPECT_EQ(result.archived, 1u);
    EXPECT_EQ(result.status.ofType(STATUS_BEGIN).size(), 2u);
    EXPECT_EQ(doneReports(), std::vector<uint32_t>{1});
    EXPECT_EQ(mailCalls("QFBEndArchivingLogs"), std::vector<std::string>{"QFBEndArchivingLogs  -> 0"});
    const std::vector<std::string> lines = activityLog();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "ZLD5308E The transaction-log extent " + extentPath(2) + " was not archived.");
}

TEST_F(ArchivePassTest, RefusalsOfTheMailServerFailThePassWith416) {
    struct Case {
        const char* fault;
        int code;
        const char* text;  // the mail server's
        uint32_t archived;
        bool endCalled;
    } cases[] = {
        {"QFBBeginArchivingLogs#*=7026", 7026, "Archiving pass held by another process", 0, false},
        {"QFBGetNextLogToArchive#*=7015", 7015, "Log extent unavailable", 1, true},
        {"QFBEndArchivingLogs#*=7018", 7018, "I/O error", 2, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.fault);
        // The mail log is reset and two extents filled for each case. The archived count shows
        // where each refusal struck: 0 at the begin, 1 after one hand-out, and 2 at the end call.
        // When the begin call is refused, the end is never called.
        mailAdmin("log-reset");
        fillExtents(2);
        mailAdmin(std::string("fault set ") + test.fault);
        PassResult result;
        runPass(result, {{0, 0}});
        mailAdmin("fault clear");
        EXPECT_EQ(result.rc, RC_MAIL_CALL_FAILED);
        EXPECT_EQ(result.message, test.text);
        EXPECT_EQ(mailText(test.code), test.text);
        EXPECT_EQ(result.archived, test.archived);
        const std::vector<std::string> refusals = eventsOf(kMsgMailServerError);
        ASSERT_FALSE(refusals.empty());
        EXPECT_EQ(refusals.back(), mailServerError(test.code));
        const std::vector<std::string> ends = mailCalls("QFBEndArchivingLogs");
        EXPECT_EQ(!ends.empty(), test.endCalled);
        if (test.code == 7018) {
            // The injected answer left the stand-in's pass open: end it for the next case.
            ASSERT_EQ(gKyvApiObjP->Init(&kyvStatus, nullptr), 0);
            EXPECT_EQ(gKyvApiObjP->dQFBEndArchivingLogs(&kyvStatus), 0);
            gKyvApiObjP->Term(&kyvStatus);
        }
        // The call log is emptied so the next case's mailCalls sees only its own calls.
        scratch.write("data/.standin/calls.log", "");
    }
}

// A disk whose size cannot be read, and an extent that is gone before its size is taken.
int unreadableDisk(const char*, uint64_t*) { return RC_STATFS_FAILED; }
// Deletes the file it is asked about, then reports a disk of 1 << 20 bytes, so the next step that
// needs that extent's size finds it gone.
int extentGoneMeanwhile(const char* fileName, uint64_t* totalP) {
    unlink(fileName);
    *totalP = 1 << 20;
    return 0;
}

TEST_F(ArchivePassTest, MarksThatCannotBeComputedFailThePassWithTheirCode) {
    struct Case {
        LogDiskSizeQuery_t query;
        int expected;
        const char* text;  // before the path
        const char* textEnd;
    } cases[] = {
        {unreadableDisk, RC_STATFS_FAILED, "ZLD0216E The statistics of the file system that holds ", " could not be read.\n"},
        {extentGoneMeanwhile, RC_NO_FILE_SIZE, "ZLD0205E The size of the file ", " could not be determined.\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.expected);
        mailAdmin("log-reset");
        fillExtents(2);
        // Each case installs its own query before the pass.
        setLogDiskSizeQuery(test.query);
        PassResult result;
        runPass(result, {{80, 60}});
        EXPECT_EQ(result.rc, test.expected);
        EXPECT_EQ(result.message, test.text + extentPath(1) + test.textEnd);
        // The marks are computed at the first hand-out, so one extent counts as eligible, none is
        // archived, and the message names extent 1. Archiving is still ended successfully.
        EXPECT_EQ(result.eligible, 1u);
        EXPECT_EQ(result.archived, 0u);
        EXPECT_EQ(mailCalls("QFBEndArchivingLogs").back(), "QFBEndArchivingLogs  -> 0");
    }
}

TEST_F(ArchivePassTest, ALogFileSpaceThatCannotBeRegisteredFailsThePass) {
    fillExtents(1);
    // The first qrtRegisterFS answers 2107, so the pass fails with RC_STORAGE_FAILED before
    // anything is sent, yet still ends archiving.
    restart("qrtRegisterFS#1=2107");
    PassResult result;
    runPass(result, {{0, 0}});
    EXPECT_EQ(result.rc, RC_STORAGE_FAILED);
    EXPECT_EQ(result.message, storageText(QRT_RC_CATALOG));
    EXPECT_EQ(result.archived, 0u);
    EXPECT_TRUE(doneReports().empty());
    EXPECT_EQ(mailCalls("QFBEndArchivingLogs"), std::vector<std::string>{"QFBEndArchivingLogs  -> 0"});
}

TEST_F(ArchivePassTest, StatisticsOfEachRunGoToTheActivityLog) {
    fillExtents(1, true);
    PassResult result;
    Pass pass;
    pass.statistics = 1;
    runPass(result, pass);
    ASSERT_EQ(result.rc, 0) << result.message;
    const std::vector<std::string> lines = activityLog();
    ASSERT_FALSE(lines.empty());
    // With statistics on, the first activity-log line is the ZLD0375I heading for the archived
    // extent.
    EXPECT_EQ(lines[0], "ZLD0375I Statistics of " + extentPath(1) + ":");
}

TEST_F(ArchivePassTest, ACancelBeforeThePassTouchesNothing) {
    fillExtents(1);
    ASSERT_EQ(gKyvApiObjP->Init(&kyvStatus, nullptr), 0);
    KyvServerInfo_t info{};
    utCopy(info.serverName, sizeof info.serverName, "alpha");
    optStruct options{};
    StatusCallBack callBack;
    // The cancel flag is already set and every output starts non-zero or as "old". The pass must
    // return RC_CANCELLED, zero every output, empty the message and never begin archiving.
    int cancelled = 1;
    double seconds = 1;
    uint64_t bytes = 1;
    uint32_t archived = 1, eligible = 1;
    char message[kRequestTextSize] = "old";
    const int rc = backupLogs(1000, &callBack, info, sessInfo, options, 0, 0, 64, 2, cancelled, handle, {0, 0},
                              seconds, bytes, archived, eligible, 0, message);
    // The runtime is ended before the expectations, so it is not left up if one fails.
    gKyvApiObjP->Term(&kyvStatus);
    EXPECT_EQ(rc, RC_CANCELLED);
    EXPECT_EQ(std::string(message), "");
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(archived, 0u);
    EXPECT_EQ(eligible, 0u);
    EXPECT_TRUE(mailCalls("QFBBeginArchivingLogs").empty());
}

}  // namespace
