// Restore: the database restore request end to end against both stand-ins, after real backup
// runs: the query, the newest backup per database, the refusal of existing targets before the
// pick, the pick's quit, and failures that must stop the request before anything is restored.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/rc.h"
#include "restore/restoreeri.h"
#include "restorefixture.h"
#include "testutil/requestsettings.h"

using namespace restoretest;

namespace {

// What the pick function saw, and how it answers.
struct PickSeen {
    // Counts how often the request called pickAll; a test that never reaches the pick expects 0.
    int calls = 0;
    // Both kinds stay at -1 until pickAll runs, so an unset value cannot pass for a real 0 from
    // the request.
    int listKind = -1;
    int listChanged = -1;
    // One name per entry the pick was shown, joined from its high and low parts, e.g. "/r" and
    // "/gone.qfb" give "/r/gone.qfb".
    std::vector<std::string> names;
    // Returned by pickAll as the pick's result; 0 by default, and RC_PICK_QUIT makes the request
    // end as cancelled.
    int answer = 0;
};
// pickAll is a plain function handed to the request, so what it sees is kept in this one
// function-local static that both it and the tests reach.
PickSeen& pickSeen() {
    static PickSeen seen;
    return seen;
}
// Marks every entry of the list as picked and records what the request passed; the char* argument
// is ignored.
int pickAll(CLinkedList<S_qryRespBackupData>& list, int listKind, char*, int listChanged) {
    PickSeen& seen = pickSeen();
    seen.calls++;
    seen.listKind = listKind;
    seen.listChanged = listChanged;
    for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry)) {
        seen.names.push_back(std::string(entry->objName.hl) + entry->objName.ll);
        setEntryIsPicked(*entry, 1);
    }
    return seen.answer;
}

class RestoreRequest : public RestoreFixture {
protected:
    void SetUp() override {
        RestoreFixture::SetUp();
        // When the base set-up already failed fatally the test will not run, so the reset is
        // skipped.
        if (HasFatalFailure()) return;
        // Without this reset, calls and names from an earlier test would add to this one's.
        pickSeen() = PickSeen();
    }

    // Runs a restore request as the engine's request function does (specifications with their
    // sub-directories); the fixture's own mail runtime is ended first (the request initialises
    // its own).
    int runRequest(std::vector<std::string> specs, int bReplace, int bActivate, int bPick = 0,
                   CLinkedList<S_qryRespBackupData>* callersList = nullptr, int bInactive = 1) {
        if (DKyvApi::m_bInitDone == 1) {
            EXPECT_EQ(gKyvApiObjP->Term(&mailStatus), 0);
        }
        CLinkedList<dbInfo_s> specList;
        fillDbInfoList(specList, specs);
        // Cleared so recordsOf and statusTexts see only this request's records.
        recorder.records.clear();
        RequestSettings settings = testutil::requestSettings(StatusRecorder::record, &recorder, options.c_str(),
                                                             "NODE1", "", configFile.c_str());
        settings.numBuffers = 2;
        settings.bufferSize = 64;
        DKyvRestoreEri request(settings, &specList, callersList, 1, bActivate, nullptr, bPick, pickAll, bReplace, bInactive,
                               "", nullptr);
        // The results are copied into the fixture before the local request goes out of scope.
        const int rc = request.ProcessRequest();
        message = request.GetMessageBuffer();
        found = request.GetNumFound();
        eligible = request.GetNumEligible();
        restoredCount = request.GetNumRestored();
        activatedCount = request.GetNumActivated();
        EXPECT_EQ(DKyvApi::m_bInitDone, 0) << "the request ends its mail runtime";
        return rc;
    }
    // Only STATUS_MESSAGE records, in the order the recorder got them.
    std::vector<std::string> statusTexts() {
        std::vector<std::string> texts;
        for (const SeenRecord& seen : recordsOf(STATUS_MESSAGE)) texts.push_back(seen.text);
        return texts;
    }
    // The text of the storage server's last activity-log event with the message number.
    std::string serverText(int num) {
        // Matches the number as a substring anywhere in the event and keeps the last match; with
        // no match the text stays empty, which QuittingThePick relies on.
        std::string text;
        for (const std::string& event : serverEvents())
            if (event.find(std::to_string(num)) != std::string::npos) text = event;
        return text;
    }

    // The results of the last runRequest; the counts stay 0 until one runs.
    std::string message;
    uint32_t found = 0, eligible = 0, restoredCount = 0, activatedCount = 0;
};

}  // namespace

TEST_F(RestoreRequest, OnlyTheNewestBackupOfEachDatabaseIsPutBack) {
    Backed older = backedUp("r/one.qfb", 8, 3);
    mail("write r/one.qfb --offset 100 --len 64 --byte 5A");
    // Backup times are stored to the second: the newer backup must start in a later one.
    const time_t olderSecond = time(nullptr);
    while (time(nullptr) == olderSecond) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Backed newer = backedUp("r/one.qfb", 8, 3, false);
    Backed other = backedUp("r/two.qfb", 4, 9);
    ASSERT_NE(older.contentAtStop, newer.contentAtStop);

    // Replace and activate, without a pick: every newest backup goes straight back over the live
    // database.
    ASSERT_EQ(runRequest({"*"}, 1, 1), RC_OK) << message;
    EXPECT_EQ(message, "");
    // Three backups are found (two of r/one.qfb, one of r/two.qfb) but only two are eligible, the
    // older r/one.qfb backup being dropped.
    EXPECT_EQ(found, 3u);
    EXPECT_EQ(eligible, 2u);
    EXPECT_EQ(restoredCount, 2u);
    EXPECT_EQ(activatedCount, 2u);
    EXPECT_EQ(content(newer.db->physicalName), newer.contentAtStop);
    EXPECT_EQ(content(other.db->physicalName), other.contentAtStop);

    const std::vector<std::string> texts = statusTexts();
    ASSERT_GE(texts.size(), 3u);
    EXPECT_EQ(texts[0], catalog(kMsgRequestStarted));
    EXPECT_EQ(texts[1], catalog(kMsgStorageLogon));
    EXPECT_EQ(texts[2], catalog(kMsgQueryingDbBackups));
    ASSERT_EQ(recordsOf(STATUS_START).size(), 1u);
    const std::vector<SeenRecord> finish = recordsOf(STATUS_FINISH);
    ASSERT_EQ(finish.size(), 1u);
    // The finish record's four counts are found, eligible, restored and activated, the same order
    // as the activity-log line below.
    EXPECT_EQ(finish[0].counts[0], 3u);
    EXPECT_EQ(finish[0].counts[1], 2u);
    EXPECT_EQ(finish[0].counts[2], 2u);
    EXPECT_EQ(finish[0].counts[3], 2u);
    EXPECT_EQ(finish[0].rc, 0u);
    // The local server's name stands for the empty one, twice.
    EXPECT_NE(serverText(5212).find("alpha"), std::string::npos);
    EXPECT_NE(serverText(5213).find("databases of the mail server alpha into the mail server alpha has ended: 2 "),
              std::string::npos)
        << serverText(5213);
    EXPECT_NE(activityLog().find("Database restore: 3 backups found, 2 to restore, 2 restored, 2 activated;"),
              std::string::npos)
        << activityLog();
}

TEST_F(RestoreRequest, AnExistingTargetIsRefusedBeforeThePickAndNeverTouched) {
    Backed live = backedUp("r/live.qfb");
    Backed gone = backedUp("r/gone.qfb");
    std::filesystem::remove(gone.db->physicalName);
    const std::string liveDigest = digest(live.db->physicalName);

    // No replace, no activation, with the pick: the live target must be refused before pickAll
    // sees the list.
    ASSERT_EQ(runRequest({}, 0, 0, 1), RC_OK) << message;
    EXPECT_EQ(pickSeen().calls, 1);
    EXPECT_EQ(pickSeen().listKind, kPickListDbRestore);
    // The list pickAll gets no longer holds r/live.qfb, and the request reports it as changed.
    EXPECT_EQ(pickSeen().listChanged, 1);
    EXPECT_EQ(pickSeen().names, (std::vector<std::string>{"/r/gone.qfb"}));
    const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].name, "r/live.qfb");
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
    EXPECT_EQ(ends[0].text, catalog(kMsgDbFileExists, live.db->physicalName.c_str()));
    EXPECT_EQ(ends[1].rc, 0u);

    EXPECT_EQ(digest(live.db->physicalName), liveDigest);
    EXPECT_FALSE(exists(live.db->physicalName + ".dad"));
    // Without activation the restore lands in the ".dad" beside the missing database, byte for
    // byte as it stood at the backup's stop.
    EXPECT_EQ(digest(gone.db->physicalName + ".dad"), gone.atStop);
    EXPECT_FALSE(exists(gone.db->physicalName)) << "activation puts it in place";
    // The request ended the mail runtime, so it is started again before the pending list is read.
    if (DKyvApi::m_bInitDone == 0) {
        ASSERT_EQ(gKyvApiObjP->Init(&mailStatus, nullptr), 0);
    }
    const std::vector<S_qryRespBackupData> entries = pending();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].objName.ll, "/gone.qfb");
}

// A target whose existence cannot be told (a link that loops) is refused before the pick,
// with a text that names it and why.
TEST_F(RestoreRequest, ATargetThatCannotBeExaminedIsRefusedNamingItAndWhy) {
    Backed looping = backedUp("r/loop.qfb");
    std::filesystem::remove(looping.db->physicalName);
    const std::string name = looping.db->physicalName;
    ASSERT_EQ(symlink(name.c_str(), name.c_str()), 0);
    // Activation and pick are asked for, yet the refused link leaves an empty list, so the pick
    // never runs and the request still returns RC_OK.
    ASSERT_EQ(runRequest({}, 0, 1, 1), RC_OK) << message;
    EXPECT_EQ(pickSeen().calls, 0) << "nothing is left to pick";
    const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].name, "r/loop.qfb");
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
    EXPECT_EQ(ends[0].text, "ZLD5778E The file " + name + " cannot be reached: Too many levels of symbolic links.\n");
    // std::filesystem::remove deletes the link itself without following it, so the loop does not
    // stop the clean-up.
    std::filesystem::remove(name);
}

TEST_F(RestoreRequest, QuittingThePickEndsWithEveryClosingStep) {
    Backed gone = backedUp("r/gone.qfb");
    std::filesystem::remove(gone.db->physicalName);
    // pickAll answers with the quit code, turning the request's result into RC_CANCELLED.
    pickSeen().answer = RC_PICK_QUIT;
    EXPECT_EQ(runRequest({"r/gone.qfb"}, 0, 1, 1), RC_CANCELLED);
    char cancelled[kRequestTextSize];
    // The expected text for RC_CANCELLED, checked in the request's message and in the activity
    // log.
    agentRcText(RC_CANCELLED, cancelled, sizeof cancelled);
    EXPECT_EQ(message, cancelled);
    EXPECT_FALSE(exists(gone.db->physicalName));
    EXPECT_EQ(restoredCount, 0u);
    EXPECT_EQ(serverText(5212), "") << "nothing was restored";
    const std::vector<SeenRecord> finish = recordsOf(STATUS_FINISH);
    ASSERT_EQ(finish.size(), 1u);
    EXPECT_EQ(finish[0].rc, static_cast<uint32_t>(RC_CANCELLED));
    const std::string log = activityLog();
    EXPECT_NE(log.find("Database restore: 1 backups found, 0 to restore, 0 restored, 0 activated;"), std::string::npos)
        << log;
    EXPECT_NE(log.find(cancelled), std::string::npos);
}

TEST_F(RestoreRequest, AFailureBeforeTheRestoreRestoresNothing) {
    Backed gone = backedUp("r/gone.qfb");
    std::filesystem::remove(gone.db->physicalName);
    struct Case {
        const char* what;
        const char* storageFaults;  // null: none
        int startAnswer;
        int rc;
    } cases[] = {
        {"the start answer", nullptr, 7, 7},
        {"the logon", "qrtInitEx#*=137", 0, RC_REQUEST_FAILED},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        // What the recorder answers to the request's start record; reset to 0 below so the next
        // case and test start clean.
        recorder.startAnswer = tc.startAnswer;
        if (tc.storageFaults != nullptr) {
            // The fixture's storage session is ended first, then the library is started again with
            // the faults of this case.
            gQrtApiObjP->Logoff(&status, handle);
            handle = 0;
            startLibrary(tc.storageFaults);
        }
        // The caller's own list: restored only when every earlier step succeeded.
        CLinkedList<S_qryRespBackupData> callers;
        callers.addTail(gone.version);
        EXPECT_EQ(runRequest({}, 0, 1, 0, &callers), tc.rc);
        EXPECT_FALSE(exists(gone.db->physicalName));
        EXPECT_EQ(restoredCount, 0u);
        // found counts the caller's list even though the request stops before restoring it.
        EXPECT_EQ(found, 1u) << "the caller's list count";
        const std::vector<SeenRecord> finish = recordsOf(STATUS_FINISH);
        ASSERT_EQ(finish.size(), 1u);
        EXPECT_EQ(finish[0].rc, static_cast<uint32_t>(tc.rc));
        if (tc.storageFaults != nullptr) {
            EXPECT_FALSE(message.empty()) << "the storage text";
        }
        recorder.startAnswer = 0;
    }
}

TEST_F(RestoreRequest, NoBackupAtAllIsSaidPlainly) {
    // A spec that matches no backup ends with RC_NO_MATCHING_BACKUP, and the same catalog text
    // goes to both the message and the activity log.
    EXPECT_EQ(runRequest({"r/none.qfb"}, 0, 1), RC_NO_MATCHING_BACKUP);
    EXPECT_EQ(message, catalog(kMsgNoDbBackup));
    EXPECT_NE(activityLog().find(catalog(kMsgNoDbBackup)), std::string::npos);
}
