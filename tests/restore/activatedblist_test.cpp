// Tests of the activation of restored databases: pending entries (database backup records)
// whose ".dad" files the database restore run wrote, activated at once or after one recovery
// of the logged ones with their archived logs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "restore/activatedblist.h"
#include "restore/dbclaim.h"
#include "restore/restoreentry.h"
#include "restore/recoveryfixture.h"
#include "testutil/claimholder.h"

namespace restoretest {
namespace {

class ActivateDbListTest : public RecoveryFixture {
protected:
    // Receives every status record the activation sends through `callBack`; tests pick records out
    // by type with `ofType`, in the order they arrived.
    StatusRecorder recorder;
    // Owned here and passed as a raw pointer via `get()`, so it lives for the whole test, across
    // repeated `activate` calls.
    std::unique_ptr<StatusCallBack> callBack{new StatusCallBack(StatusRecorder::record, &recorder)};
    // The list `activateDbList` works through; the tests rely on `twoRestoredDatabases` putting
    // the plain database first and the logged one second.
    CLinkedList<S_qryRespBackupData> entries;
    // Starts at 99, a value no test expects (they expect 0, 1 or 2), so a count the call never
    // wrote makes the test fail.
    uint32_t activated = 99;

    // `extents` is the number of archived log extents the logged database gets; with the default
    // of 2, `logsRestored` ends at 2 after a recovery.
    void twoRestoredDatabases(int extents = 2) { restoreLoggedAndPlain(entries, extents); }

    // `applyLogs` 1 recovers the logged entries with their archived logs, and 0 brings every entry
    // online at once. The outputs `activated`, `logsRestored` and `message` are written through
    // the fixture's members. The result is 0, `RC_REQUEST_FAILED` when any entry fails, or
    // `RC_CANCELLED`.
    int activate(int applyLogs, int prefetch = 1) {
        return activateDbList(1000, callBack.get(), entries, serverInfo, logsRestored, activated, prefetch, nullptr,
                              sessInfo, applyLogs, 0, 64, 3, cancelled, handle, seconds, bytes, message);
    }
    // Reaches the record by walking `getNext` from the head, so `index` must be below the list's
    // length. It returns a reference, so a test can alter the stored record in place.
    S_qryRespBackupData& entry(size_t index) {
        S_qryRespBackupData* record = entries.getFirst();
        for (size_t skip = 0; skip < index; ++skip) record = entries.getNext(record);
        return *record;
    }
    // The order of the returned names is the order the entries began activating; records whose
    // operation is not 0 are left out.
    std::vector<std::string> beginNames() {
        std::vector<std::string> names;
        for (const SeenRecord& seen : recorder.ofType(STATUS_BEGIN))
            if (seen.operation == 0) names.push_back(seen.name);  // not a log restore's
        return names;
    }
};

// The plain database goes online right away under its physical name. The logged one goes online
// only after one recovery run, which shows up as one START/FINISH pair carrying
// `kRecoveryCommand`.
TEST_F(ActivateDbListTest, UnloggedGoOnlineAtOnceLoggedAfterTheirRecovery) {
    twoRestoredDatabases();
    // Drops the calls made while restoring, so `callsOf` lists only the activation's own calls.
    clearCalls();

    ASSERT_EQ(activate(1), 0) << message;

    EXPECT_EQ(activated, 2u);
    EXPECT_EQ(logsRestored, 2u);
    // Equal digests mean the recovery applied the writes made after the backup; without logs the
    // digest differs, as the test that applies none shows.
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
    // Every ".dad" file was consumed, none is left in the log folder.
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
}

// Logs applied, an unlogged database has none to take: it comes back at its backup's state and
// what was written to it since is lost. That is told for it alone (the logged one is recovered
// to its end), once, as a message line and in the activity log; the result stays a success.
TEST_F(ActivateDbListTest, WithLogsAppliedAnUnloggedDatabaseIsToldItsLaterWritesAreLost) {
    // Same two databases as the first test; only the message handling is checked here.
    twoRestoredDatabases();
    clearCalls();

    ASSERT_EQ(activate(1), 0) << message;

    EXPECT_EQ(activated, 2u);
    EXPECT_EQ(contentDigest(kPlain), plainDigest);
    const std::string told = text(kMsgActivatedAtBackupState, kPlain);
    const std::vector<SeenRecord> texts = recorder.ofType(STATUS_MESSAGE);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, told);
    EXPECT_EQ(told, std::string("ZLD5785W The database ") + kPlain +
                        " is not transaction-logged, so no logs were applied to it: it was activated at the state of "
                        "its backup, and what was written to it after that backup is lost.\n");
    const std::string log = activityLog();
    // The activity log holds the text without its trailing "\n", so the search drops that last
    // character.
    const size_t at = log.find(told.substr(0, told.size() - 1));
    EXPECT_NE(at, std::string::npos) << log;
    // Searching again from just past the first hit must fail, which proves the line was logged
    // once.
    EXPECT_EQ(log.find(told.substr(0, told.size() - 1), at + 1), std::string::npos) << log;
    // The recovered database is not named anywhere in the log, so the message concerns the
    // unlogged one alone.
    EXPECT_EQ(log.find(kLogged), std::string::npos) << log;
    for (const SeenRecord& end : recorder.ofType(STATUS_END)) EXPECT_EQ(end.rc, 0u) << end.name;
}

// With `applyLogs` 0 nothing is recovered: no recovery call is made and no START or FINISH record
// is sent.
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

// Moving the logged entry into another server's database space makes its logs unusable here, so no
// recovery runs.
TEST_F(ActivateDbListTest, ALoggedDatabaseOfAnotherServerGoesOnlineWithoutLogsAfter5708) {
    twoRestoredDatabases();
    utCopy(entry(1).objName.fs, sizeof entry(1).objName.fs, "/beta.KYVDBS");
    clearCalls();

    ASSERT_EQ(activate(1), 0) << message;

    EXPECT_EQ(activated, 2u);
    EXPECT_TRUE(callsOf("QFBRecoverDatabases").empty());
    // The unlogged one, activated first, is told it took no logs either.
    const std::vector<SeenRecord> texts = recorder.ofType(STATUS_MESSAGE);
    // Two messages in order: the plain entry's comes first because it is activated first, then the
    // other-server notice.
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].text, text(kMsgActivatedAtBackupState, kPlain));
    EXPECT_EQ(texts[1].text, text(kMsgOtherServerNoLogs));
}

// Three cases. Build 182 never reads the setting. Build 190 reads it: a relative value is reported
// and left unused, while an absolute folder changes the recovery flags and is not reported.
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
    // Copied before `freeAll`, since the reference from `entry` points into the list that is about
    // to be freed.
    S_qryRespBackupData loggedVersion = entry(1);
    entries.freeAll();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.build);
        SCOPED_TRACE(testCase.setting);
        // The setting is unset and then appended afresh, so each case sees only its own value once
        // the request restarts.
        telva("unset TRANSLOG_RECOVER_PATH");
        std::ofstream(dataDir + "/telva.ini", std::ios::app) << "TRANSLOG_RECOVER_PATH=" << testCase.setting << "\n";
        restartRequest();
        // Each case restores the ".dad" file again, because the previous case's activation
        // consumed it.
        ASSERT_EQ(restoreDbInto(loggedVersion, dad(kLogged)), 0);
        entries.freeAll();
        entries.addTail(loggedVersion);
        // The server build decides whether the setting is read at all.
        serverInfo.buildNumber = testCase.build;
        // The records, the activity log and the calls are cleared so each case checks only its own
        // run.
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

// The recovery cannot find one archived extent. The plain entry still goes online, but the logged
// one keeps its ".dad" file and takes the failure code.
TEST_F(ActivateDbListTest, AFailedRecoveryLeavesTheLoggedEntriesPendingWithItsCode) {
    twoRestoredDatabases(2);
    // The archived extent 1 is gone from the storage server.
    deleteStoredLog("ext00000001.tlx");

    EXPECT_EQ(activate(1), RC_REQUEST_FAILED);

    // Only the plain entry counts, because it was activated before the recovery ran.
    EXPECT_EQ(activated, 1u);
    EXPECT_EQ(entryRestoreRc(entry(0)), 0);
    EXPECT_EQ(entryRestoreRc(entry(1)), RC_REQUEST_FAILED);
    EXPECT_FALSE(std::filesystem::exists(dad(kPlain)));
    EXPECT_TRUE(std::filesystem::exists(dad(kLogged)));
    // A failed recovery leaves no live file for the logged database.
    EXPECT_FALSE(std::filesystem::exists(physical(kLogged)));
    EXPECT_NE(std::string(message).find("ext00000001.tlx"), std::string::npos) << message;
    ASSERT_EQ(recorder.ofType(STATUS_FINISH).size(), 1u);
    EXPECT_EQ(recorder.ofType(STATUS_FINISH)[0].rc, static_cast<uint32_t>(RC_REQUEST_FAILED));
    EXPECT_EQ(beginNames(), std::vector<std::string>{kPlain});
}

// An entry whose file space name yields no server gets `RC_FSNAME_NO_SERVER`, keeps its ".dad"
// file, and makes the whole call fail.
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
    // The entry's end text is whatever the activation reported; the activity log must hold it next
    // to the not-activated line.
    const std::string expectedText = ends[0].text;
    EXPECT_FALSE(expectedText.empty());
    const std::string log = activityLog();
    EXPECT_NE(log.find(text(kMsgNotActivated, kPlain)), std::string::npos) << log;
    EXPECT_NE(log.find(expectedText), std::string::npos) << log;
}

// A database that another process holds (a restore or activation of it under way) is left
// alone, told and counted as not activated, whether it would go online at once or wait for
// the recovery; the other entry goes online.
TEST_F(ActivateDbListTest, ADatabaseAnotherProcessHoldsIsLeftAloneAndTold) {
    // Case 0 holds the plain entry with logs off; case 1 holds the logged entry with logs applied,
    // so both paths are covered.
    twoRestoredDatabases(1);
    // Copies kept so later cases can restore both entries again after the list is freed.
    const S_qryRespBackupData versions[] = {entry(0), entry(1)};  // plain, logged
    const struct Case {
        size_t held;  // index of the held entry
        int applyLogs;
    } cases[] = {{0, 0}, {1, 1}};
    for (const Case& testCase : cases) {
        const char* held = testCase.held == 0 ? kPlain : kLogged;
        const char* other = testCase.held == 0 ? kLogged : kPlain;
        SCOPED_TRACE(held);
        // The first case uses the files from `twoRestoredDatabases`; every later case removes the
        // live files and restores both ".dad" files anew.
        if (&testCase != cases) {
            entries.freeAll();
            for (const S_qryRespBackupData& version : versions) {
                S_qryRespBackupData copy = version;
                const char* name = &version == versions ? kPlain : kLogged;
                std::filesystem::remove(physical(name));
                ASSERT_EQ(restoreDbInto(copy, dad(name)), 0);
                entries.addTail(copy);
            }
            recorder.records.clear();
            std::filesystem::remove(logName);
        }
        const std::string heldDigest = contentDigest(dad(held));
        // Holds the database's claim for the whole activation, standing in for a restore running
        // in another process.
        ClaimHolder holder(physical(held), "restore");
        ASSERT_EQ(holder.rc(), 0);

        EXPECT_EQ(activate(testCase.applyLogs), RC_REQUEST_FAILED);

        EXPECT_EQ(activated, 1u);
        EXPECT_FALSE(std::filesystem::exists(dad(other)));
        EXPECT_TRUE(std::filesystem::exists(physical(other)));
        // The held entry's ".dad" file is neither moved nor changed.
        EXPECT_EQ(contentDigest(dad(held)), heldDigest);
        EXPECT_FALSE(std::filesystem::exists(physical(held)));
        EXPECT_EQ(entryRestoreRc(entry(testCase.held)), RC_ENTRY_SKIPPED);
        const std::string told = text(kMsgDbBusyNotActivated, held);
        bool endTold = false;
        for (const SeenRecord& end : recorder.ofType(STATUS_END))
            if (end.name == held) endTold = end.rc == RC_ENTRY_SKIPPED && end.text == told;
        EXPECT_TRUE(endTold);
        const std::string log = activityLog();
        EXPECT_NE(log.find(text(kMsgNotActivated, held)), std::string::npos) << log;
        EXPECT_NE(log.find(told), std::string::npos) << log;
    }
}

// A live database that a killed backup left marked is not replaced: the entry fails with the
// mail server's refusal, followed by the remedy that names the reset command, and its ".dad"
// stays pending; once the mark is gone the activation puts it in place.
TEST_F(ActivateDbListTest, ALiveDatabaseThatAKilledBackupMarkedNamesTheReset) {
    // The plain database is made live, online and marked by a backup before its restored copy is
    // activated.
    twoRestoredDatabases(1);
    std::filesystem::copy_file(dad(kPlain), physical(kPlain));
    telva(std::string("online ") + kPlain);
    telva(std::string("backup-mark ") + kPlain);
    S_qryRespBackupData plain = entry(0);
    entries.freeAll();
    entries.addTail(plain);

    EXPECT_EQ(activate(0), RC_REQUEST_FAILED);
    EXPECT_EQ(entryRestoreRc(entry(0)), RC_MAIL_CALL_FAILED);
    const std::vector<SeenRecord> ends = recorder.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_NE(ends[0].text.find(mailText(553)), std::string::npos) << ends[0].text;
    EXPECT_NE(ends[0].text.find(text(kMsgBackupMarkBlocks, kPlain, kPlain)), std::string::npos) << ends[0].text;
    EXPECT_NE(ends[0].text.find(std::string("kyvqrtc RESETdatabase ") + kPlain), std::string::npos) << ends[0].text;
    EXPECT_TRUE(std::filesystem::exists(dad(kPlain)));
    EXPECT_NE(activityLog().find("kyvqrtc RESETdatabase"), std::string::npos) << activityLog();

    std::filesystem::remove_all(dataDir + "/.standin/backup");
    ASSERT_EQ(activate(0), 0) << message;
    EXPECT_EQ(contentDigest(kPlain), plainDigest);
}

// What an earlier holder of the database left decides what the activation does with it.
TEST_F(ActivateDbListTest, WhatAnEarlierHolderLeftDecidesTheActivation) {
    // Each case leaves one kind of leftover for the plain database and checks the result, the
    // text, whether `QFBDbRename` ran and whether the mark survives.
    twoRestoredDatabases(1);
    S_qryRespBackupData version = entry(0);  // the plain one alone
    enum class Leave {
        kNothing,
        kRestoreMark,
        kActivateMark,
        kRenamedOffline,
        kRestoreMarkNoRestoredFile,
        kNoRestoredFile,
        kLinkedMark,
        kHardLinkedMark,
        kFifoMark
    };
    // The claim mark sits next to the live file, named by appending ".kyvclaim".
    const std::string mark = physical(kPlain) + ".kyvclaim";
    const std::string restoredFile = dad(kPlain);
    const struct Case {
        const char* what;
        Leave leave;
        int rc;             // the entry's result
        std::string told;   // its text
        bool renameCalled;  // the ".dad" file was renamed by this run
        bool markStays;
    } cases[] = {
        {"nothing", Leave::kNothing, 0, "", true, false},
        {"a restore killed after placing its file", Leave::kRestoreMark, 0, "", true, false},
        {"an activation killed before its rename", Leave::kActivateMark, 0, "", true, false},
        {"an activation killed after its rename", Leave::kRenamedOffline, 0, "", false, false},
        {"a killed restore, the file put in place by hand", Leave::kRestoreMarkNoRestoredFile, RC_ENTRY_SKIPPED,
         text(kMsgRestoredFileGone, restoredFile.c_str()), false, false},
        {"an activation that finished", Leave::kNoRestoredFile, RC_ENTRY_SKIPPED,
         text(kMsgRestoredFileGone, restoredFile.c_str()), false, false},
        {"a link in place of the mark", Leave::kLinkedMark, RC_SYMLINK_LOOP,
         text(kMsgClaimUnusable, mark.c_str(), RC_SYMLINK_LOOP), false, true},
        {"a mark with a second name", Leave::kHardLinkedMark, RC_ACCESS_DENIED,
         "ZLD5779E The file " + mark +
             ", which marks a database as in use, has more than one name: no restore or activation makes such a "
             "mark, so it is not used. If no restore or activation of the database runs, remove the file, then run "
             "this command again.\n",
         false, true},
        {"a FIFO in place of the mark", Leave::kFifoMark, RC_ACCESS_DENIED,
         "ZLD5780E The file " + mark +
             ", which marks a database as in use, is not a regular file: no restore or activation makes such a "
             "mark, so it is not used. If no restore or activation of the database runs, remove it, then run this "
             "command again.\n",
         false, true},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.what);
        // Each case starts with no live file, no ".dad" file and no mark, then restores the ".dad"
        // file again.
        std::filesystem::remove(physical(kPlain));
        std::filesystem::remove(restoredFile);
        std::filesystem::remove(mark);
        ASSERT_EQ(restoreDbInto(version, restoredFile), 0);
        entries.freeAll();
        entries.addTail(version);
        recorder.records.clear();
        const std::string restoredDigest = contentDigest(restoredFile);
        switch (testCase.leave) {
            case Leave::kNothing: break;
            // A temporary holder killed at once leaves its mark behind, like a process that died
            // while holding the database.
            case Leave::kRestoreMark: ClaimHolder(physical(kPlain), "restore").killNow(); break;
            case Leave::kActivateMark: ClaimHolder(physical(kPlain), "activate").killNow(); break;
            case Leave::kRenamedOffline:
                ClaimHolder(physical(kPlain), "activate").killNow();
                // The file is already in place, so the activation finishes without renaming it
                // (`renameCalled` is false).
                std::filesystem::rename(restoredFile, physical(kPlain));
                break;
            case Leave::kRestoreMarkNoRestoredFile:
                ClaimHolder(physical(kPlain), "restore").killNow();
                std::filesystem::rename(restoredFile, physical(kPlain));
                break;
            case Leave::kNoRestoredFile: std::filesystem::rename(restoredFile, physical(kPlain)); break;
            // The link points at a file that does not exist.
            case Leave::kLinkedMark: std::filesystem::create_symlink(scratch.file("elsewhere"), mark); break;
            case Leave::kHardLinkedMark:
                std::ofstream(mark) << "activate\n";
                std::filesystem::remove(scratch.file("second-name"));
                std::filesystem::create_hard_link(mark, scratch.file("second-name"));
                break;
            case Leave::kFifoMark:
                ASSERT_EQ(mkfifo(mark.c_str(), 0644), 0);
                break;
        }
        clearCalls();

        // Any nonzero entry result turns the whole call into `RC_REQUEST_FAILED`.
        EXPECT_EQ(activate(0), testCase.rc == 0 ? 0 : RC_REQUEST_FAILED);

        EXPECT_EQ(entryRestoreRc(entry(0)), testCase.rc);
        EXPECT_EQ(activated, testCase.rc == 0 ? 1u : 0u);
        EXPECT_EQ(callsOf("QFBDbRename").size(), testCase.renameCalled ? 1u : 0u);
        // `is_symlink` is needed because `exists` follows the link to its missing target and
        // returns false.
        EXPECT_EQ(std::filesystem::is_symlink(mark) || std::filesystem::exists(mark), testCase.markStays);
        const std::vector<SeenRecord> ends = recorder.ofType(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].text, testCase.told);
        if (testCase.rc == 0) {
            EXPECT_EQ(contentDigest(physical(kPlain)), restoredDigest);
            EXPECT_EQ(shown(kPlain, "offline"), "0");
        }
        // Only an activation's own unfinished work is finished: nothing else goes online.
        if (testCase.rc != 0) {
            EXPECT_TRUE(callsOf("QFBBringDatabaseOnline").empty());
        }
        // A restored file refused for its mark is neither moved nor changed.
        if (testCase.leave == Leave::kLinkedMark || testCase.leave == Leave::kHardLinkedMark ||
            testCase.leave == Leave::kFifoMark) {
            EXPECT_EQ(contentDigest(restoredFile), restoredDigest);
            EXPECT_FALSE(std::filesystem::exists(physical(kPlain)));
        }
    }
}

// An empty list sends no status record at all.
TEST_F(ActivateDbListTest, AnEmptyListActivatesNothingAndSucceeds) {
    EXPECT_EQ(activate(1), 0);
    EXPECT_EQ(activated, 0u);
    EXPECT_TRUE(recorder.records.empty());
}

// With `cancelled` already set, no entry is touched and both ".dad" files stay pending.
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
