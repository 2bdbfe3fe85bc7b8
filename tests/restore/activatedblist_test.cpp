// Tests of the activation of restored databases: pending entries (database backup records)
// whose ".dad" files the database restore run wrote, activated at once or after one recovery
// of the logged ones with their archived logs.
#include <gtest/gtest.h>

#include "restore/activatedblist.h"
#include "restore/restoreentry.h"
#include "restore/recoveryfixture.h"

namespace restoretest {
namespace {

class ActivateDbListTest : public RecoveryFixture {
protected:
    StatusRecorder recorder;
    std::unique_ptr<StatusCallBack> callBack{new StatusCallBack(StatusRecorder::record, &recorder)};
    CLinkedList<S_qryRespBackupData> entries;
    uint32_t activated = 99;

    void twoRestoredDatabases(int extents = 2) { restoreLoggedAndPlain(entries, extents); }

    int activate(int applyLogs, int prefetch = 1) {
        return activateDbList(1000, callBack.get(), entries, serverInfo, logsRestored, activated, prefetch, nullptr,
                              sessInfo, applyLogs, 0, 64, 3, cancelled, handle, seconds, bytes, message);
    }
    S_qryRespBackupData& entry(size_t index) {
        S_qryRespBackupData* record = entries.getFirst();
        for (size_t skip = 0; skip < index; ++skip) record = entries.getNext(record);
        return *record;
    }
    std::vector<std::string> beginNames() {
        std::vector<std::string> names;
        for (const SeenRecord& seen : recorder.ofType(STATUS_BEGIN))
            if (seen.operation == 0) names.push_back(seen.name);  // not a log restore's
        return names;
    }
};

TEST_F(ActivateDbListTest, UnloggedGoOnlineAtOnceLoggedAfterTheirRecovery) {
    twoRestoredDatabases();
    clearCalls();

    ASSERT_EQ(activate(1), 0) << message;

    EXPECT_EQ(activated, 2u);
    EXPECT_EQ(logsRestored, 2u);
    EXPECT_EQ(contentDigest(kLogged), loggedDigest);
    EXPECT_EQ(contentDigest(kPlain), plainDigest);
    for (const char* name : {kPlain, kLogged}) {
        EXPECT_FALSE(std::filesystem::exists(dad(name))) << name;
        EXPECT_EQ(shown(name, "offline"), "0") << name;
    }
    EXPECT_EQ(entryRestoreRc(entry(0)), 0);
    EXPECT_EQ(entryRestoreRc(entry(1)), 0);
    EXPECT_EQ(beginNames(), (std::vector<std::string>{kPlain, kLogged}));
    // The unlogged one by its physical name, the recovered one by its relative name.
    EXPECT_EQ(callsOf("QFBBringDatabaseOnline"),
              (std::vector<std::string>{"QFBBringDatabaseOnline " + physical(kPlain) + " flags=0 -> 0",
                                        std::string("QFBBringDatabaseOnline ") + kLogged + " flags=0 -> 0"}));
    ASSERT_EQ(recorder.ofType(STATUS_START).size(), 1u);
    EXPECT_EQ(recorder.ofType(STATUS_START)[0].operation, kRecoveryCommand);
    ASSERT_EQ(recorder.ofType(STATUS_FINISH).size(), 1u);
    EXPECT_EQ(recorder.ofType(STATUS_FINISH)[0].rc, 0u);
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
}

TEST_F(ActivateDbListTest, WithoutApplyingLogsEveryEntryGoesOnlineAtOnce) {
    twoRestoredDatabases();
    clearCalls();

    ASSERT_EQ(activate(0), 0) << message;

    EXPECT_EQ(activated, 2u);
    EXPECT_EQ(logsRestored, 0u);
    EXPECT_TRUE(callsOf("QFBRecoverDatabases").empty());
    EXPECT_TRUE(recorder.ofType(STATUS_START).empty());
    EXPECT_TRUE(recorder.ofType(STATUS_FINISH).empty());
    // The logged database is its backup's image, without the later writes; not being
    // recovered to its end, it came online as a new instance.
    EXPECT_NE(contentDigest(kLogged), loggedDigest);
    EXPECT_NE(bodyByte(physical(kLogged), 4096), 0x41);
    EXPECT_EQ(shown(kLogged, "offline"), "0");
}

TEST_F(ActivateDbListTest, ALoggedDatabaseOfAnotherServerGoesOnlineWithoutLogsAfter5708) {
    twoRestoredDatabases();
    utCopy(entry(1).objName.fs, sizeof entry(1).objName.fs, "/beta.KYVDBS");
    clearCalls();

    ASSERT_EQ(activate(1), 0) << message;

    EXPECT_EQ(activated, 2u);
    EXPECT_TRUE(callsOf("QFBRecoverDatabases").empty());
    const std::vector<SeenRecord> texts = recorder.ofType(STATUS_MESSAGE);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, text(kMsgOtherServerNoLogs));
}

TEST_F(ActivateDbListTest, TheRecoveryPathSettingIsReadFromBuild183AndUsedOnlyWhenAbsolute) {
    twoRestoredDatabases(1);
    const std::string altFolder = scratch.file("altlogs");
    struct Case {
        uint16_t build;
        std::string setting;
        bool read;
        const char* flags;
        bool reported;
    };
    const Case cases[] = {
        {182, "relative/logs", false, "flags=32 ", false},
        {190, "relative/logs", true, "flags=32 ", true},
        {190, altFolder, true, "flags=96 ", false},
    };
    S_qryRespBackupData loggedVersion = entry(1);
    entries.freeAll();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.build);
        SCOPED_TRACE(testCase.setting);
        telva("unset TRANSLOG_RECOVER_PATH");
        std::ofstream(dataDir + "/telva.ini", std::ios::app) << "TRANSLOG_RECOVER_PATH=" << testCase.setting << "\n";
        restartRequest();
        ASSERT_EQ(restoreDbInto(loggedVersion, dad(kLogged)), 0);
        entries.freeAll();
        entries.addTail(loggedVersion);
        serverInfo.buildNumber = testCase.build;
        recorder.records.clear();
        std::filesystem::remove(logName);
        clearCalls();

        ASSERT_EQ(activate(1), 0) << message;

        bool settingRead = false;
        for (const std::string& call : callsOf("SysGetEnvironmentString"))
            if (call.find("TRANSLOG_RECOVER_PATH") != std::string::npos) settingRead = true;
        EXPECT_EQ(settingRead, testCase.read);
        const std::vector<std::string> recoveries = callsOf("QFBRecoverDatabases");
        ASSERT_EQ(recoveries.size(), 1u);
        EXPECT_NE(recoveries[0].find(testCase.flags), std::string::npos) << recoveries[0];
        const std::vector<SeenRecord> texts = recorder.ofType(STATUS_MESSAGE);
        const std::string reported = text(kMsgRecoverPathRelative, testCase.setting.c_str());
        EXPECT_EQ(texts.size(), testCase.reported ? 1u : 0u);
        if (testCase.reported && !texts.empty()) {
            EXPECT_EQ(texts[0].text, reported);
        }
        EXPECT_EQ(activityLog().find(reported) != std::string::npos, testCase.reported);
        // The next case restores the file anew.
        std::filesystem::rename(physical(kLogged), scratch.file("activated-" + std::to_string(&testCase - cases)));
    }
}

TEST_F(ActivateDbListTest, AFailedRecoveryLeavesTheLoggedEntriesPendingWithItsCode) {
    twoRestoredDatabases(2);
    // The archived extent 1 is gone from the storage server.
    deleteStoredLog("ext00000001.tlx");

    EXPECT_EQ(activate(1), RC_REQUEST_FAILED);

    EXPECT_EQ(activated, 1u);
    EXPECT_EQ(entryRestoreRc(entry(0)), 0);
    EXPECT_EQ(entryRestoreRc(entry(1)), RC_REQUEST_FAILED);
    EXPECT_FALSE(std::filesystem::exists(dad(kPlain)));
    EXPECT_TRUE(std::filesystem::exists(dad(kLogged)));
    EXPECT_FALSE(std::filesystem::exists(physical(kLogged)));
    EXPECT_NE(std::string(message).find("ext00000001.tlx"), std::string::npos) << message;
    ASSERT_EQ(recorder.ofType(STATUS_FINISH).size(), 1u);
    EXPECT_EQ(recorder.ofType(STATUS_FINISH)[0].rc, static_cast<uint32_t>(RC_REQUEST_FAILED));
    EXPECT_EQ(beginNames(), std::vector<std::string>{kPlain});
}

TEST_F(ActivateDbListTest, AnEntryWhoseNamesCannotBeDerivedIsReportedAndCountsAsNotActivated) {
    twoRestoredDatabases(1);
    utCopy(entry(0).objName.fs, sizeof entry(0).objName.fs, "/nokey");

    EXPECT_EQ(activate(1), RC_REQUEST_FAILED);

    EXPECT_EQ(activated, 1u);
    EXPECT_EQ(entryRestoreRc(entry(0)), RC_FSNAME_NO_SERVER);
    EXPECT_TRUE(std::filesystem::exists(dad(kPlain)));
    const std::vector<SeenRecord> ends = recorder.ofType(STATUS_END);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_FSNAME_NO_SERVER));
    const std::string expectedText = ends[0].text;
    EXPECT_FALSE(expectedText.empty());
    const std::string log = activityLog();
    EXPECT_NE(log.find(text(kMsgNotActivated, kPlain)), std::string::npos) << log;
    EXPECT_NE(log.find(expectedText), std::string::npos) << log;
}

TEST_F(ActivateDbListTest, AnEmptyListActivatesNothingAndSucceeds) {
    EXPECT_EQ(activate(1), 0);
    EXPECT_EQ(activated, 0u);
    EXPECT_TRUE(recorder.records.empty());
}

TEST_F(ActivateDbListTest, ACancelledActivationStopsBeforeTheNextEntry) {
    twoRestoredDatabases(1);
    cancelled = 1;
    EXPECT_EQ(activate(1), RC_CANCELLED);
    EXPECT_EQ(activated, 0u);
    EXPECT_TRUE(std::filesystem::exists(dad(kPlain)));
    EXPECT_TRUE(std::filesystem::exists(dad(kLogged)));
}

}  // namespace
}  // namespace restoretest
