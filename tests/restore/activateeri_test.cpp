// Tests of the activation request: the pending-database file (or the caller's list), the
// pick, the activation with or without logs, the finish record and the summary.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "common/unx/pkfile.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "dbfileops/dbfileops.h"
#include "query/pendingdb.h"
#include "query/pendingdbfiles.h"
#include "restore/activatedblist.h"
#include "restore/restoreentry.h"
#include "restore/activateeri.h"
#include "restore/recoveryfixture.h"
#include "testutil/lockholder.h"
#include "testutil/requestsettings.h"

namespace restoretest {
namespace {

// The pick list of the tests: records what it was offered and chooses by position.
struct PickScript {
    // The value testPick returns as the pick's result; a case sets RC_PICK_QUIT here to make the
    // pick quit.
    int answer = 0;
    std::vector<bool> choose;  // per entry, in list order
    // calls counts how often testPick ran; kind and changed keep the last call's listKind and
    // listChanged and stay -1 until the first call.
    int calls = 0, kind = -1, changed = -1;
    size_t offered = 0;
    std::string pitText;
};
// A function-local static lets testPick, a plain function with no context argument, reach the
// script; SetUp and each pick case reset it by assigning a fresh PickScript.
PickScript& pickScript() {
    static PickScript script;
    return script;
}
// Records its arguments, then marks each entry by position: picked when choose has true at that
// index, unpicked otherwise and past the end of choose. With choose {true, false} and two entries,
// only the first is picked.
int testPick(CLinkedList<S_qryRespBackupData>& list, int listKind, char* pitText, int listChanged) {
    PickScript& script = pickScript();
    script.calls++;
    script.kind = listKind;
    script.changed = listChanged;
    script.pitText = pitText;
    script.offered = list.getCount();
    size_t index = 0;
    for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry), ++index)
        setEntryIsPicked(*entry, index < script.choose.size() && script.choose[index] ? 1 : 0);
    return script.answer;
}

class ActivateEriTest : public RecoveryFixture {
protected:
    // Collects the status records the request sends, because run passes StatusRecorder::record
    // with this recorder in the settings.
    StatusRecorder recorder;
    std::string configFile;

    // The config file lives in the scratch folder, so the pending file that writePending fills and
    // pendingCount reads belongs to this test alone; the pick script is reset so counts from an
    // earlier test do not carry over.
    void SetUp() override {
        RecoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        configFile = scratch.file("kyvqrt.pref");
        pickScript() = PickScript();
    }

    // Runs one request; its counts and texts stay in `request`.
    int run(std::unique_ptr<DKyvActivateEri>& request, CLinkedList<S_qryRespBackupData>* list, int applyLogs,
            int bPick = 0, KyvPickCallback_t pick = nullptr, nfDate* pit = nullptr) {
        // The recorder is the status callback, the node is NODE1 and configFile locates the
        // pending file.
        RequestSettings settings = testutil::requestSettings(StatusRecorder::record, &recorder, options.c_str(),
                                                             "NODE1", "", configFile.c_str());
        settings.numBuffers = 3;
        settings.bufferSize = 64;
        // reset replaces any earlier request; the unique_ptr keeps it alive after run so a test
        // can read its counts and message buffer.
        request.reset(new DKyvActivateEri(settings, list, 1, applyLogs, pit, bPick, pick));
        // The request initialises the mail runtime itself.
        endRequest();
        const int rc = request->ProcessRequest();
        // beginRequest after ProcessRequest undoes the endRequest above, so the checks that follow
        // run as they did before the request.
        beginRequest();
        return rc;
    }

    // An ASSERT failure inside this void helper returns only from the helper, not from the calling
    // test.
    void writePending(CLinkedList<S_qryRespBackupData>& entries) {
        for (S_qryRespBackupData* entry = entries.getFirst(); entry != nullptr; entry = entries.getNext(entry))
            ASSERT_EQ(pdbWritePendingDBEntry(entry, "alpha", configFile.c_str()), 0);
    }
    // The entries the pending file holds now (those whose ".dad" file is still there).
    size_t pendingCount() {
        CLinkedList<S_qryRespBackupData> list;
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_EQ(pdbReadPendingDBList(&list, "alpha", configFile.c_str(), pdbMailDbFileName, nullptr), 0);
        return list.getCount();
    }
    // The summary with logs applied as the request writes it from its finish record.
    std::string summaryWithLogs(const SeenRecord& finish, uint32_t logsRestored, double seconds) {
        // Rate is bytes / 1024 / seconds, and 0 when seconds is 0 to avoid a division by zero. For
        // example, 2048 bytes over 2 s gives 1.00; the no-pending-file test passes 0 seconds, so
        // its rate is 0.
        const double rate = seconds != 0 ? static_cast<double>(finish.bytes) / 1024.0 / seconds : 0.0;
        char rateText[kFormatDoubleSize], secondsText[kFormatDoubleSize], bytesText[64];
        numFormatUint64ToString(finish.bytes, bytesText, sizeof bytesText);
        // Inserts in order: the finish record's three counts, the logs restored, the rate and the
        // seconds with two decimals, and the byte count between them.
        return text(kMsgActivationSummaryLogs, std::to_string(finish.counts[0]).c_str(),
                    std::to_string(finish.counts[1]).c_str(), std::to_string(finish.counts[2]).c_str(),
                    std::to_string(logsRestored).c_str(), formatDouble(rate, rateText, 2), bytesText,
                    formatDouble(seconds, secondsText, 2));
    }
};

// With a null list the request reads the two restored entries, one logged and one plain, from the
// pending file that writePending filled.
TEST_F(ActivateEriTest, ActivatesThePendingDatabasesWithTheirLogs) {
    CLinkedList<S_qryRespBackupData> restored;
    restoreLoggedAndPlain(restored, 3);
    writePending(restored);
    std::unique_ptr<DKyvActivateEri> request;

    ASSERT_EQ(run(request, nullptr, 1), 0) << request->GetMessageBuffer();

    EXPECT_EQ(contentDigest(kLogged), loggedDigest);
    EXPECT_EQ(contentDigest(kPlain), plainDigest);
    EXPECT_EQ(request->activatedCount(), 2u);
    EXPECT_EQ(request->logsRestoredCount(), 3u);
    const std::vector<SeenRecord> finishes = recorder.ofType(STATUS_FINISH);
    ASSERT_EQ(finishes.size(), 2u);  // the recovery's, then the request's
    const SeenRecord& finish = finishes.back();
    // Logs are applied, so the request's finish record carries the apply-logs command.
    EXPECT_EQ(finish.operation, kActivateApplyLogsCommand);
    EXPECT_EQ(finish.counts[0], 2u);
    EXPECT_EQ(finish.counts[1], 2u);
    EXPECT_EQ(finish.counts[2], 2u);
    EXPECT_EQ(finish.rc, 0u);
    EXPECT_GT(finish.bytes, 0u);
    const std::vector<SeenRecord> texts = recorder.ofType(STATUS_MESSAGE);
    ASSERT_GE(texts.size(), 2u);
    // The request's first two messages, in this order.
    EXPECT_EQ(texts[0].text, text(kMsgRequestStarted));
    EXPECT_EQ(texts[1].text, text(kMsgStorageLogon));
    EXPECT_NE(activityLog().find("ZLD5131I"), std::string::npos) << activityLog();
    // Both entries leave the pending file: their ".dad" files are gone.
    EXPECT_EQ(pendingCount(), 0u);
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
}

// With logs, the expected summary comes from summaryWithLogs with 0 seconds. Without logs, it is
// the plain summary of three zeros and the finish operation is 0.
TEST_F(ActivateEriTest, WithoutAPendingFileNothingIsActivatedAndTheRequestSucceeds) {
    struct Case {
        int applyLogs;
        std::string summary;
        uint32_t command;
    };
    const Case cases[] = {
        {1, "", kActivateApplyLogsCommand},
        {0, text(kMsgActivationSummary, "0", "0", "0"), 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.applyLogs);
        recorder.records.clear();
        // The activity log is removed in each case so that find cannot match the previous case's
        // summary.
        std::filesystem::remove(logName);
        std::unique_ptr<DKyvActivateEri> request;

        EXPECT_EQ(run(request, nullptr, testCase.applyLogs), 0) << request->GetMessageBuffer();

        EXPECT_EQ(request->activatedCount(), 0u);
        const std::vector<SeenRecord> finishes = recorder.ofType(STATUS_FINISH);
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].operation, testCase.command);
        EXPECT_EQ(finishes[0].counts[0], 0u);
        EXPECT_EQ(finishes[0].rc, 0u);
        const std::string expected =
            testCase.applyLogs == 1 ? summaryWithLogs(finishes[0], request->logsRestoredCount(), 0) : testCase.summary;
        EXPECT_NE(activityLog().find(expected), std::string::npos) << activityLog();
        // A request that finds no pending file does not create one.
        EXPECT_FALSE(std::filesystem::exists(scratch.file("alpha.pdb")));
    }
}

// A pending-database file that exists but cannot be opened or locked lists databases that still
// wait: the activation fails with 1109 and message 5224 naming the file (in the caller's text
// and the activity log), and activates nothing. A damaged tail that the reader cleaned is only
// told (5224 naming the file): what was read is activated and the request ends well.
TEST_F(ActivateEriTest, APendingFileThatCannotBeReadFailsTheActivation) {
    // How each case spoils the pending file before the run.
    enum class Make { kFolder, kLocked, kDamagedTail };
    const struct Case {
        const char* what;
        Make make;
        int rc;
        uint32_t activated;
    } cases[] = {
        {"a folder in its place", Make::kFolder, RC_PDB_READ_FAILED, 0},
        {"locked by another process", Make::kLocked, RC_PDB_READ_FAILED, 0},
        {"a damaged tail", Make::kDamagedTail, RC_OK, 2},
    };
    const std::string pendingFile = scratch.file("alpha.pdb");
    // The exact text expected both in the message buffer and in the activity log on failure.
    const std::string unread = text(5224, pendingFile.c_str());
    CLinkedList<S_qryRespBackupData> restored;
    restoreLoggedAndPlain(restored, 1);
    // Lock retries are set for this test and put back to 0, 0 after the loop.
    pkSetLockRetriesForTest(2, 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recorder.records.clear();
        clearCaptured();
        std::filesystem::remove(logName);
        // remove_all, because the folder case leaves a directory in the file's place.
        std::filesystem::remove_all(pendingFile);
        if (c.make == Make::kFolder) {
            std::filesystem::create_directory(pendingFile);
        } else {
            // The locked and damaged-tail cases start from a valid pending file; the damaged tail
            // then gets 100 'x' bytes appended.
            writePending(restored);
        }
        if (c.make == Make::kDamagedTail) std::ofstream(pendingFile, std::ios::app) << std::string(100, 'x');
        std::unique_ptr<LockHolder> holder;
        if (c.make == Make::kLocked) {
            // The holder keeps the lock through the run and releases it when it goes out of scope
            // at the end of the iteration.
            holder.reset(new LockHolder(pendingFile));
            ASSERT_TRUE(holder->locked());
        }
        std::unique_ptr<DKyvActivateEri> request;

        EXPECT_EQ(run(request, nullptr, 0), c.rc) << request->GetMessageBuffer();

        EXPECT_EQ(request->activatedCount(), c.activated);
        const std::vector<SeenRecord> finishes = recorder.ofType(STATUS_FINISH);
        ASSERT_EQ(finishes.size(), 1u);
        EXPECT_EQ(finishes[0].rc, static_cast<uint32_t>(c.rc));
        if (c.rc != RC_OK) {
            EXPECT_EQ(std::string(request->GetMessageBuffer()), unread);
            // Both ".dad" files remain, showing that nothing was activated.
            EXPECT_TRUE(std::filesystem::exists(dad(kPlain)));
            EXPECT_TRUE(std::filesystem::exists(dad(kLogged)));
            EXPECT_NE(activityLog().find(unread), std::string::npos) << activityLog();
        } else {
            // The read error is only reported, as the single captured error; the plain entry is
            // still activated, so its ".dad" is gone.
            EXPECT_EQ(captured(NLS_SEV_ERROR), std::vector<std::string>{unread});
            EXPECT_EQ(contentDigest(kPlain), plainDigest);
            EXPECT_FALSE(std::filesystem::exists(dad(kPlain)));
        }
    }
    pkSetLockRetriesForTest(0, 0);
}

TEST_F(ActivateEriTest, AStartAnswerOf415EndsTheRequestBeforeAnythingIsOpened) {
    CLinkedList<S_qryRespBackupData> restored;
    restoreLoggedAndPlain(restored, 1);
    // Clears earlier calls so that callsOf sees only the calls made from here on.
    clearCalls();
    // The recorder answers the start record with a cancel.
    recorder.startAnswer = kStatusAnswerCancel;
    std::unique_ptr<DKyvActivateEri> request;

    EXPECT_EQ(run(request, &restored, 0), RC_CANCELLED);

    EXPECT_EQ(request->GetCancelStatus(), 1);
    // The only initialisation is the test's own, after the request.
    EXPECT_EQ(callsOf("TelvaInitExtended").size(), 1u);
    EXPECT_TRUE(std::filesystem::exists(dad(kPlain)));
    const std::vector<SeenRecord> finishes = recorder.ofType(STATUS_FINISH);
    ASSERT_EQ(finishes.size(), 1u);
    // The finish record still counts the two listed entries, with 0 in the second count.
    EXPECT_EQ(finishes[0].counts[0], 2u);
    EXPECT_EQ(finishes[0].counts[1], 0u);
    EXPECT_EQ(finishes[0].rc, static_cast<uint32_t>(RC_CANCELLED));
    const std::string log = activityLog();
    EXPECT_NE(log.find(text(kMsgActivationSummary, "2", "0", "0")), std::string::npos) << log;
    // Message 150 appears both in the activity log and in the caller's buffer.
    EXPECT_NE(log.find(text(150)), std::string::npos) << log;
    EXPECT_STREQ(request->GetMessageBuffer(), text(150).c_str());
}

TEST_F(ActivateEriTest, ThePickChoosesWhatIsActivated) {
    struct Case {
        const char* label;
        int bPick;
        bool withCallback;
        int answer;
        int rc;
        uint32_t activated;
        size_t left;     // entries left in the caller's list
        bool plainGone;  // the unlogged ".dad" was activated
    };
    const Case cases[] = {
        {"the first chosen", 1, true, 0, 0, 1, 1, true},
        {"pick quit", 1, true, RC_PICK_QUIT, RC_CANCELLED, 0, 1, false},
        {"no pick callback", 1, false, 0, 0, 2, 2, true},
        {"no pick asked", 0, true, 0, 0, 2, 2, true},
    };
    CLinkedList<S_qryRespBackupData> restored;
    restoreLoggedAndPlain(restored, 1);
    // Copies are taken once so that every case can restore both entries again; the first list
    // entry is used as the plain one and the second as the logged one.
    S_qryRespBackupData plainVersion = *restored.getFirst();
    S_qryRespBackupData loggedVersion = *restored.getNext(restored.getFirst());
    // The point in time is an hour ahead; its text form is compared with the text the pick
    // receives.
    nfDate pit = querytest::nfDateOf(time(nullptr) + 3600);
    char pitText[DATE_TIME_TEXT_SIZE];
    dateNfDateToString(&pit, pitText);
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        // Both restored anew, the live files gone.
        for (auto* version : {&plainVersion, &loggedVersion}) {
            const std::string relative = version == &plainVersion ? kPlain : kLogged;
            std::filesystem::remove(physical(relative));
            ASSERT_EQ(restoreDbInto(*version, dad(relative)), 0);
        }
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(plainVersion);
        list.addTail(loggedVersion);
        pickScript() = PickScript();
        pickScript().answer = testCase.answer;
        // Picks only the first, plain, entry. In the first case that gives 1 activated, 1 entry
        // left and the plain ".dad" gone.
        pickScript().choose = {true, false};
        std::unique_ptr<DKyvActivateEri> request;

        // The callback is passed only in cases with withCallback, so the no-callback case
        // activates both entries even though bPick is 1.
        EXPECT_EQ(run(request, &list, 0, testCase.bPick, testCase.withCallback ? testPick : nullptr, &pit), testCase.rc)
            << request->GetMessageBuffer();

        EXPECT_EQ(request->activatedCount(), testCase.activated);
        EXPECT_EQ(list.getCount(), testCase.left);
        EXPECT_EQ(!std::filesystem::exists(dad(kPlain)), testCase.plainGone);
        // The pick runs once, only when bPick is 1 and a callback is given, with the activation
        // kind, both entries offered and the point in time as text.
        if (testCase.withCallback && testCase.bPick == 1) {
            EXPECT_EQ(pickScript().calls, 1);
            EXPECT_EQ(pickScript().kind, kPickListActivation);
            EXPECT_EQ(pickScript().offered, 2u);
            EXPECT_EQ(pickScript().pitText, pitText);
        } else {
            EXPECT_EQ(pickScript().calls, 0);
        }
    }
}

}  // namespace
}  // namespace restoretest
