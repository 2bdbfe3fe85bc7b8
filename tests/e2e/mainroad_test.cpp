// End-to-end test of the main road against both stand-ins: logged databases backed up by the
// incremental backup request while the mail stand-in's admin program writes to them from
// processes of its own, their log
// extents archived by the log archive request, more writes archived, the databases lost,
// restored by the database restore request without activation (".dad" files and pending
// entries), and activated by the activation request with their logs
// applied; with a point in time, with a missing extent, and with a recovery that the mail
// server refuses.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "backup/archivelogs.h"
#include "backup/incrbackup.h"
#include "dbfileops/dbfileops.h"
#include "query/pendingdb.h"
#include "query/pendingdbfiles.h"
#include "restore/activatedblist.h"
#include "restore/restoreentry.h"
#include "restore/activateeri.h"
#include "restore/restoreeri.h"
#include "restore/recoveryfixture.h"
#include "testutil/requestsettings.h"

namespace restoretest {
namespace {

// Each helper that runs a request calls endRequest() before building it and beginRequest() after
// it returns, in that order; the tests then read the results through the fixture.
class MainRoadTest : public RecoveryFixture {
protected:
    // The preferences file given to the backup, restore and activation requests and read by
    // pendingEntries(); archive() does not pass it.
    std::string configFile;
    // Records the activation request's status only; logTargets() and the tests' finish checks read
    // it, so each test calls activate() at most once.
    StatusRecorder recorder;
    // Appended by every archive() call, so after two calls it holds both runs' extents, in the
    // order their STATUS_END records came.
    std::vector<uint32_t> archivedNumbers;  // the full extents archived, in order

    void SetUp() override {
        RecoveryFixture::SetUp();
        if (HasFatalFailure()) return;
        configFile = scratch.file("kyvqrt.pref");
    }

    // Logged databases, each with a first write.
    void createLogged(const std::vector<std::string>& names) {
        for (size_t dbIdx = 0; dbIdx < names.size(); ++dbIdx) {
            // Seeds start at 11 and differ per database, so no two databases start with the same
            // bytes.
            telva("create " + names[dbIdx] + " --kb 64 --logged --seed " + std::to_string(dbIdx + 11));
            telva("write " + names[dbIdx] + " --offset 0 --len 512 --byte 40");
        }
    }

    // Backs the databases up with one incremental backup request on two storage sessions.
    void backUp(const std::vector<std::string>& names) {
        CLinkedList<dbInfo_s> specs;
        for (const std::string& name : names) {
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            specs.addTail(spec);
        }
        // endRequest() runs before the storage sessions are opened, and beginRequest() runs only
        // after ProcessRequest() returns.
        endRequest();
        StatusRecorder backingUp;
        RequestSettings settings = testutil::requestSettings(StatusRecorder::record, &backingUp, options.c_str(),
                                                             "NODE1", "", configFile.c_str());
        settings.sizeEstPct = 10;
        settings.numBuffers = 3;
        settings.bufferSize = 64;
        settings.nSessions = 2;
        settings.maxObjPerTxn = 4;
        DKyvIncrBackEri request(settings, specs, 0, 0);
        EXPECT_EQ(request.ProcessRequest(), 0) << request.GetMessageBuffer();
        beginRequest();
        const std::vector<SeenRecord> finishes = backingUp.ofType(STATUS_FINISH);
        ASSERT_EQ(finishes.size(), 1u);
        // Checked only after the single finish record is asserted, so counts[2] is never read from
        // a missing record.
        EXPECT_EQ(finishes[0].counts[2], names.size());  // backed up
    }

    // Backs the databases up while another process writes to each of them again and again.
    void backUpWhileWritten(const std::vector<std::string>& names) {
        // Read by the writer thread while the test thread sets it, hence atomic.
        std::atomic<bool> backupsDone{false};
        std::thread writer([&]() {
            // The writer does at least 3 and at most 12 rounds: if the backup ends during round 5,
            // round 5 finishes and the check at round 6 stops it. Offsets run from 2048 (round 0)
            // to 7680 (round 11), each 300 bytes long, so they end at 7980 and never reach the
            // offsets that writeRound() and the point-in-time test use.
            for (int round = 0; round < 12 && !(backupsDone && round >= 3); ++round)
                for (const std::string& name : names)
                    telva("write " + name + " --offset " + std::to_string(2048 + 512 * (round % 16)) +
                          " --len 300 --seed " + std::to_string(100 + round));
        });
        backUp(names);
        backupsDone = true;
        // The thread captures names and backupsDone by reference, so it is joined before both go
        // out of scope.
        writer.join();
    }

    // Writes one round to each database (rounds apart by byte), then switches the log.
    void writeRound(const std::vector<std::string>& names, int round) {
        char byteText[16];
        // Two hex digits per round: round 1 writes byte 51, round 5 writes 55. Offsets are 1024
        // apart (round 1 at 17408), and 700 bytes never overlap the next round's.
        snprintf(byteText, sizeof byteText, "%02X", 0x50 + round);
        for (const std::string& name : names)
            telva("write " + name + " --offset " + std::to_string(16384 + 1024 * round) + " --len 700 --byte " +
                  byteText);
        // Switching the log after each round closes the extent holding its writes, so the next
        // archive() can take it as a full extent.
        telva("log-switch");
    }

    // One log archive request: every full extent the mail server offers is archived (no disk
    // marks, the active log stays); their numbers are remembered.
    void archive() {
        endRequest();
        StatusRecorder archiving;
        const threshold_s noMarks{0, 0};
        RequestSettings settings =
            testutil::requestSettings(StatusRecorder::record, &archiving, options.c_str(), "NODE1", "");
        settings.numBuffers = 3;
        settings.bufferSize = 64;
        DKyvArchiveLogsEri request(settings, 0, noMarks);
        ASSERT_EQ(request.ProcessRequest(), 0) << request.GetMessageBuffer();
        for (const SeenRecord& end : archiving.ofType(STATUS_END)) {
            ASSERT_EQ(end.rc, 0u) << end.name;
            unsigned number = 0;
            // Only the file name is parsed: ".../ext00000003.tlx" gives 3. Any other form fails
            // the assertion rather than recording a wrong number.
            ASSERT_EQ(sscanf(std::filesystem::path(end.name).filename().c_str(), "ext%08u.tlx", &number), 1)
                << end.name;
            archivedNumbers.push_back(number);
        }
        beginRequest();
    }

    // The databases are lost and restored by the database restore request without
    // activation: "<physical>.dad" and an entry in the pending-database file each.
    void loseAndRestoreWithoutActivation(const std::vector<std::string>& names) {
        CLinkedList<dbInfo_s> specs;
        for (const std::string& name : names) {
            // Removing the live file first means the check below proves the restore wrote only the
            // ".dad" file and did not recreate the database.
            std::filesystem::remove(physical(name));
            dbInfo_s spec{};
            utCopy(spec.name, sizeof spec.name, name.c_str());
            specs.addTail(spec);
        }
        endRequest();
        StatusRecorder restoring;
        RequestSettings settings = testutil::requestSettings(StatusRecorder::record, &restoring, options.c_str(),
                                                             "NODE1", "", configFile.c_str());
        settings.numBuffers = 3;
        settings.bufferSize = 64;
        DKyvRestoreEri request(settings, &specs, nullptr, 0, 0, nullptr, 0, nullptr, 0, 0, nullptr, nullptr);
        ASSERT_EQ(request.ProcessRequest(), 0) << request.GetMessageBuffer();
        EXPECT_EQ(request.GetNumRestored(), names.size());
        // Without activation nothing may be activated; activation is left to activate().
        EXPECT_EQ(request.GetNumActivated(), 0u);
        beginRequest();
        for (const std::string& name : names) {
            EXPECT_TRUE(std::filesystem::exists(dad(name))) << name;
            EXPECT_FALSE(std::filesystem::exists(physical(name))) << name;
        }
    }

    // The activation request over the pending-database file, logs applied.
    int activate(std::unique_ptr<DKyvActivateEri>& request, nfDate* pit = nullptr) {
        endRequest();
        clearCalls();
        RequestSettings settings = testutil::requestSettings(StatusRecorder::record, &recorder, options.c_str(),
                                                             "NODE1", "", configFile.c_str());
        settings.numBuffers = 3;
        settings.bufferSize = 64;
        // The request goes back through the caller's pointer, so its message buffer and counts can
        // still be read after beginRequest(). A null pit means no point in time.
        request.reset(new DKyvActivateEri(settings, nullptr, 1, 1, pit, 0, nullptr));
        const int rc = request->ProcessRequest();
        beginRequest();
        return rc;
    }

    size_t pendingEntries() {
        CLinkedList<S_qryRespBackupData> list;
        // Counts entries in the pending-database file named by configFile; a read failure fails
        // the test and the count of the empty list is returned.
        EXPECT_EQ(pdbReadPendingDBList(&list, "alpha", configFile.c_str(), pdbMailDbFileName, nullptr), 0);
        return list.getCount();
    }
    // Every ".dad" file below the data directory.
    std::vector<std::string> dadFilesBelowData() {
        std::vector<std::string> found;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dataDir))
            if (entry.path().extension() == ".dad") found.push_back(entry.path().string());
        return found;
    }
    std::vector<std::string> logTargets() {
        std::vector<std::string> names;
        for (const SeenRecord& seen : recorder.ofType(STATUS_BEGIN))
            if (!seen.second.empty()) names.push_back(std::filesystem::path(seen.second).filename().string());
        return names;
    }
};

TEST_F(MainRoadTest, BackupArchiveRestoreAndActivationWithLogsBringBackTheLatestState) {
    const std::vector<std::string> names = {"mail/one.qfb", "mail/two.qfb", "mail/three.qfb"};
    createLogged(names);
    backUpWhileWritten(names);
    writeRound(names, 1);
    writeRound(names, 2);
    archive();
    writeRound(names, 3);
    writeRound(names, 4);
    writeRound(names, 5);
    archive();
    std::vector<std::string> latest;
    // Digests are taken before the loss, so they include every round of writes.
    for (const std::string& name : names) latest.push_back(contentDigest(name));
    loseAndRestoreWithoutActivation(names);
    // One pending entry per database restored without activation.
    ASSERT_EQ(pendingEntries(), 3u);
    std::unique_ptr<DKyvActivateEri> request;

    ASSERT_EQ(activate(request), 0) << request->GetMessageBuffer();

    for (size_t dbIdx = 0; dbIdx < names.size(); ++dbIdx) {
        EXPECT_EQ(contentDigest(names[dbIdx]), latest[dbIdx]) << names[dbIdx];
        EXPECT_EQ(shown(names[dbIdx], "offline"), "0") << names[dbIdx];
    }
    // Exactly the archived extents, in order, each but the first fetched ahead.
    ASSERT_GE(archivedNumbers.size(), 5u);
    EXPECT_EQ(callbackNumbers(), archivedNumbers);
    std::vector<std::string> expectedTargets;
    for (uint32_t number : archivedNumbers) {
        char fileName[32];
        // For archived numbers 1, 2, 3 the targets are "ext00000001.tlx", "ext00000002.tlx.dad"
        // and "ext00000003.tlx.dad".
        snprintf(fileName, sizeof fileName, "ext%08u.tlx%s", number, expectedTargets.empty() ? "" : ".dad");
        expectedTargets.push_back(fileName);
    }
    EXPECT_EQ(logTargets(), expectedTargets);
    EXPECT_EQ(request->activatedCount(), 3u);
    EXPECT_EQ(request->logsRestoredCount(), archivedNumbers.size());
    // A successful activation leaves no ".dad" file and empties the pending-database file.
    EXPECT_EQ(dadFilesBelowData(), std::vector<std::string>{});
    EXPECT_EQ(pendingEntries(), 0u);
    const std::vector<SeenRecord> finishes = recorder.ofType(STATUS_FINISH);
    ASSERT_FALSE(finishes.empty());
    EXPECT_EQ(finishes.back().operation, kActivateApplyLogsCommand);
    EXPECT_EQ(finishes.back().counts[2], 3u);
}

TEST_F(MainRoadTest, APointInTimeBetweenTwoWritesKeepsOnlyTheFirst) {
    const std::string name = "mail/pit.qfb";
    // Write times are set from now: the writes are at now, now + 100 and now + 200, and the point
    // in time is now + 150.
    const time_t now = time(nullptr) + 10;
    telva("create " + name + " --kb 64 --logged --seed 5");
    telva("write " + name + " --offset 0 --len 512 --byte 40 --time " + micros(now));
    backUp({name});
    telva("write " + name + " --offset 4096 --len 1024 --byte 61 --time " + micros(now + 100));
    telva("log-switch");
    telva("write " + name + " --offset 8192 --len 1024 --byte 62 --time " + micros(now + 200));
    telva("log-switch");
    archive();
    const int before = bodyByte(physical(name), 8192 + 10);
    // Confirms the third write reached the live file before the loss, so its absence after
    // activation comes from the point in time.
    ASSERT_EQ(before, 0x62);
    loseAndRestoreWithoutActivation({name});
    // Read from the ".dad" file before activation: what the backup held at that offset, taken
    // before the third write.
    const int restoredSecond = bodyByte(dad(name), 8192 + 10);
    nfDate between = querytest::nfDateOf(now + 150);
    std::unique_ptr<DKyvActivateEri> request;

    ASSERT_EQ(activate(request, &between), 0) << request->GetMessageBuffer();

    EXPECT_EQ(bodyByte(physical(name), 4096 + 10), 0x61);
    EXPECT_EQ(bodyByte(physical(name), 8192 + 10), restoredSecond);
    // Guards the check above: if the backup already held 0x62, keeping the restored byte would
    // prove nothing.
    EXPECT_NE(restoredSecond, 0x62);
    EXPECT_EQ(shown(name, "recovered"), "pit");
    EXPECT_EQ(shown(name, "offline"), "0");
    EXPECT_EQ(dadFilesBelowData(), std::vector<std::string>{});
    // The log folder must also hold no fetched-ahead ".dad" extents.
    EXPECT_EQ(dadFilesIn(translog()), std::vector<std::string>{});
}

TEST_F(MainRoadTest, AMissingExtentGives402WithTheCallbacksTextAndLeavesTheDatabasePending) {
    const std::string name = "mail/gap.qfb";
    createLogged({name});
    backUp({name});
    // Three rounds, each followed by a log switch, give extents 1 to 3; extent 2 is then removed
    // from storage to leave a gap.
    for (int round = 1; round <= 3; ++round) writeRound({name}, round);
    archive();
    deleteStoredLog("ext00000002.tlx");
    UNIVERSALDOCID logId;
    {
        CLinkedList<S_qryRespBackupData> stored = queryLogs({"ext00000001.tlx"}, 1);
        ASSERT_EQ(stored.getCount(), 1u);
        uint32_t number = 0;
        // The log id is parsed from extent 1's high-level name. It is compared with the id that
        // the 5704 message reports for the missing extent.
        ASSERT_EQ(extractHlLogInfo(stored.getFirst()->objName.hl, '/', number, logId), 0);
    }
    loseAndRestoreWithoutActivation({name});
    std::unique_ptr<DKyvActivateEri> request;

    EXPECT_EQ(activate(request), RC_REQUEST_FAILED);

    uint32_t words[4];
    logIdWords(logId, words);
    const std::string expected =
        text(5704, (translog() + "/ext00000002.tlx").c_str(), words[0], words[1], words[2], words[3], 2u);
    EXPECT_EQ(std::string(request->GetMessageBuffer()), expected);
    EXPECT_NE(activityLog().find(expected), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(dad(name)));
    EXPECT_FALSE(std::filesystem::exists(physical(name)));
    // A failed activation keeps the database pending: its ".dad" file, its entry, and no live
    // file.
    EXPECT_EQ(pendingEntries(), 1u);
    EXPECT_EQ(request->activatedCount(), 0u);
}

TEST_F(MainRoadTest, ARecoveryTheMailServerRefusesGives416NamingTheFile) {
    const std::string name = "mail/refused.qfb";
    createLogged({name});
    backUp({name});
    writeRound({name}, 1);
    archive();
    loseAndRestoreWithoutActivation({name});
    // The ".dad" file is replaced by a database that was never restored.
    telva("create mail/fresh.qfb --kb 16 --logged");
    // The database created without restore replaces the restored ".dad", which gives the mail
    // server a recovery it refuses.
    std::filesystem::copy_file(physical("mail/fresh.qfb"), dad(name),
                               std::filesystem::copy_options::overwrite_existing);
    std::unique_ptr<DKyvActivateEri> request;

    EXPECT_EQ(activate(request), RC_MAIL_CALL_FAILED);

    // The mail server's text 7022, a space, then the recovery-failed text followed directly by the
    // ".dad" path.
    const std::string expected = mailText(7022) + " " + text(kMsgRecoveryFailedOn) + dad(name);
    EXPECT_EQ(std::string(request->GetMessageBuffer()), expected);
    // No extent number reached the callbacks, so no log was fetched for the refused recovery.
    EXPECT_TRUE(callbackNumbers().empty());
    EXPECT_TRUE(std::filesystem::exists(dad(name)));
    EXPECT_EQ(pendingEntries(), 1u);
}

}  // namespace
}  // namespace restoretest
