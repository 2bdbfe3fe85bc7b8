// The RV5 stand-in's backup, restore and roll-forward through librv5.so: content at a point in
// time, offline and online images, partial restores, containers, damage, missing logs, stale
// attachments and interrupts.
#include <signal.h>
#include <sys/time.h>

#include "rv5fixture.h"

namespace rv5test {
namespace {

// Wall-clock time in microseconds since the epoch, from gettimeofday. For example, tv_sec 1000 and
// tv_usec 250 give 1000000250. The tests subtract from it so that the logged change times lie in
// the past.
uint64_t nowMicros() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

using Recovery = Rv5Test;

// Changes are made at three spaced times around one online backup. ALT1, rolled to a stop time
// between t2 and t3, must hold the content after the second batch. ALT2, rolled to the end of the
// logs, must hold all three batches.
TEST_F(Recovery, PointInTimeRestoreIntoAnotherDatabaseHoldsTheContentOfThatTime) {
    // t1 lies 600 s back, and t2 and t3 follow at 60 s steps. The stop time t2 + 30 s therefore
    // falls after every t2 change, including the write stamped t2 + 1 µs, and before the t3
    // change.
    uint64_t t1 = nowMicros() - 600000000ull, t2 = t1 + 60000000ull, t3 = t2 + 60000000ull;
    put("KYVDB", "MAIL1", "mail/a.qfb", 24, 1, t1);
    put("KYVDB", "MAIL2", "names.qfb", 8, 9, t1);
    auto afterA = digests("KYVDB", "MAIL1");
    std::string timestamp;
    // Two storage sessions are used. The timestamp is read from param.timestamp once the backup
    // conversation has ended.
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE, {}, 2, &timestamp), 0) << message();
    EXPECT_EQ(timestamp.size(), 14u);
    put("KYVDB", "MAIL1", "mail/b.qfb", 12, 2, t2);
    // Overwriting 5000 bytes of a.qfb at offset 100 makes afterB differ from afterA in content as
    // well as in member count.
    write("KYVDB", "MAIL1", "mail/a.qfb", 100, 5000, 0x5a, t2 + 1);
    auto afterB = digests("KYVDB", "MAIL1");
    // The t1 and t2 changes are archived through the fixture before the t3 change. The t3 change
    // is archived afterwards by rv5admin's log archive command.
    archive("KYVDB");
    put("KYVDB", "MAIL1", "mail/c.qfb", 4, 3, t3);
    admin("log archive KYVDB");
    auto afterC = digests("KYVDB", "MAIL1");
    ASSERT_EQ(afterB.size(), 2u);
    ASSERT_EQ(afterC.size(), 3u);
    EXPECT_NE(afterA, afterB);
    // Every closed log went to the archive and left the log folder.
    EXPECT_EQ(value(admin("log show KYVDB"), "closed"), "");
    // Repository 0 is the archive, and rows come ordered by id. The front row is therefore the
    // first object archived.
    std::vector<std::string> archived = storedObjects(0);
    ASSERT_FALSE(archived.empty());
    EXPECT_EQ(archived.front(), "/KYVDB /NODE0000 /S0000001.LOG");

    // The defaults are source KYVDB and a whole-database restore. restoreRedirected starts with
    // RV5_ACTION_START_REDIRECT, moves the unusable containers below r.redirect, then continues
    // the restore.
    Restore r;
    r.target = "ALT1";
    r.path = scratch.file("alt");
    r.redirect = rv5dir + "/ALT1";
    ASSERT_EQ(restoreRedirected(r), 0) << message();
    EXPECT_EQ(value(admin("db show ALT1"), "state"), "rollforward-pending");
    // Points the restored copy's roll-forward at the logs stored under the name KYVDB, which is
    // the prefix of the archived objects checked above.
    ASSERT_EQ(setConfig("ALT1", RV5_TOKEN_LOGOPTS1, "--dbname=KYVDB"), 0) << message();
    ASSERT_EQ(rollforward("ALT1", RV5_RF_ROLL_COMPLETE, stopTime(t2 + 30000000ull), RV5_RF_FLAG_REQUIRED), 0)
        << message();
    EXPECT_EQ(digests("ALT1", "MAIL1"), afterB);
    // MAIL2 was not changed after t1, so its current content in KYVDB is also its content at the
    // stop time.
    EXPECT_EQ(digests("ALT1", "MAIL2"), digests("KYVDB", "MAIL2"));
    std::string shown = admin("db show ALT1");
    EXPECT_EQ(value(shown, "state"), "normal");
    EXPECT_EQ(value(shown, "chain"), "1");
    EXPECT_NE(shown.find("space=5 MAIL1 flags=2 class=GOLD state=normal containers=2:" + rv5dir + "/ALT1/m1,2:" +
                         rv5dir + "/ALT1/m2"),
              std::string::npos)
        << shown;

    // A second copy rolled to the end of the logs holds all three changes.
    r.target = "ALT2";
    // restoreRedirected takes r by value, so the same r, with only target and redirect changed,
    // starts a fresh conversation.
    r.redirect = rv5dir + "/ALT2";
    ASSERT_EQ(restoreRedirected(r), 0) << message();
    ASSERT_EQ(setConfig("ALT2", RV5_TOKEN_LOGOPTS1, "--dbname=KYVDB"), 0);
    ASSERT_EQ(rollforward("ALT2", RV5_RF_ROLL_COMPLETE, RV5_END_OF_LOGS, RV5_RF_FLAG_REQUIRED), 0) << message();
    EXPECT_EQ(digests("ALT2", "MAIL1"), afterC);
}

// A database with log mode OFF can be backed up only offline. Its in-place restore is complete
// without a roll-forward.
TEST_F(Recovery, OfflineImageRestoredInPlaceBringsBackItsContentAndNeedsNoRollforward) {
    admin("db create OFFDB --logmode OFF");
    admin("ts create OFFDB MAIL1 --dir");
    admin("put OFFDB MAIL1 a.qfb --kb 20 --seed 4");
    auto before = digests("OFFDB", "MAIL1");
    EXPECT_EQ(backup("OFFDB", RV5_BACKUP_ONLINE), RV5_RC_NEEDS_VKR);
    EXPECT_EQ(message(), "RVS9105E The database does not archive its logs to the storage server (log mode OFF).");
    ASSERT_EQ(backup("OFFDB", RV5_BACKUP_OFFLINE), 0) << message();
    write("OFFDB", "MAIL1", "a.qfb", 0, 100, 0x11);
    put("OFFDB", "MAIL1", "b.qfb", 4);
    ASSERT_NE(digests("OFFDB", "MAIL1"), before);
    Restore r;
    // No target is set, so the restore goes into the source database itself. The lowercase alias
    // still resolves to OFFDB, as the digest check shows.
    r.source = "offdb";
    EXPECT_EQ(restoreCall(r), 0) << message();
    EXPECT_EQ(digests("OFFDB", "MAIL1"), before);
    EXPECT_EQ(value(admin("db show OFFDB"), "chain"), "1");
    // An offline image leaves nothing waiting, so a roll-forward request is refused.
    EXPECT_EQ(rollforward("OFFDB", RV5_RF_ROLL_COMPLETE, RV5_END_OF_LOGS, 3), RV5_RC_RF_NOTHING_WAITS);
    EXPECT_EQ(message(), "RVS1261E The database OFFDB is not waiting for a roll-forward.");
}

// Only the two listed spaces of a whole-database image are restored into NEWDB. The others are
// reported as not restored, and a roll-forward still completes the listed ones.
TEST_F(Recovery, TwoListedSpacesOfAWholeImageIntoANewDatabaseLeaveTheOthersNotRestored) {
    put("KYVDB", "MAIL2", "n.qfb", 8);
    put("KYVDB", "MAIL1", "m.qfb", 8);
    write("KYVDB", "MAIL2", "n.qfb", 0, 10, 0x33);  // in the active log: the image takes it
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE), 0) << message();
    // This change comes after the image and exists only in the logs.
    write("KYVDB", "MAIL2", "n.qfb", 10, 10, 0x77);
    archive("KYVDB");
    Restore r;
    r.target = "NEWDB";
    r.path = scratch.file("new");
    // The logs carried in the image are written to this directory. They are used below as the
    // roll-forward's overflow log path.
    r.logTarget = scratch.file("imagelogs");
    r.options = RV5_RESTORE_DB_LISTED;
    r.spaces = {"MAIL2", "KYVORA"};
    // The restore returns RV5_RC_NOT_ALL_RESTORED because the database's other spaces are absent
    // from the list.
    EXPECT_EQ(restoreCall(r), RV5_RC_NOT_ALL_RESTORED) << message();
    r.action = RV5_ACTION_CONTINUE;
    EXPECT_EQ(restoreCall(r), RV5_RC_NOT_ALL_RESTORED);  // a continue call repeats the answer
    std::string shown = admin("db show NEWDB");
    // All six spaces are shown. The listed ones wait for a roll-forward, and the rest are marked
    // not-restored.
    EXPECT_EQ(lines(shown, "space=").size(), 6u);
    EXPECT_NE(shown.find("space=6 MAIL2 flags=1 class=SILVER state=rollforward-pending"), std::string::npos) << shown;
    EXPECT_NE(shown.find("space=4 KYVORA flags=1 class=MAIL state=rollforward-pending"), std::string::npos);
    EXPECT_NE(shown.find("space=5 MAIL1 flags=2 class=GOLD state=not-restored"), std::string::npos);
    EXPECT_NE(shown.find("space=2 RVDATASPC1 flags=1 class=SYSTEM state=not-restored"), std::string::npos);
    EXPECT_GT(ScratchDir::read(r.logTarget + "/S0000003.LOG").size(), 64u);
    RV5RollforwardOut out;
    EXPECT_EQ(rollforward("NEWDB", RV5_RF_QUERY, "", 3, "", &out), 0);
    EXPECT_EQ(out.result[1], 3u);
    ASSERT_EQ(setConfig("NEWDB", RV5_TOKEN_LOGOPTS1, "--dbname=KYVDB"), 0);
    // An empty stop time passes nullptr, so the roll-forward runs to the end of the logs. It
    // reports RV5_RC_RF_SPACES_OFFLINE for the unrestored spaces, yet MAIL2 is brought fully up to
    // date and the database becomes normal.
    EXPECT_EQ(rollforward("NEWDB", RV5_RF_ROLL_COMPLETE, "", RV5_RF_FLAG_REQUIRED, r.logTarget), RV5_RC_RF_SPACES_OFFLINE)
        << message();
    EXPECT_EQ(digests("NEWDB", "MAIL2"), digests("KYVDB", "MAIL2"));
    EXPECT_EQ(value(admin("db show NEWDB"), "state"), "normal");
}

TEST_F(Recovery, ContainersOfAnotherDatabaseAreRefused) {
    put("KYVDB", "MAIL1", "m.qfb", 4);
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE), 0) << message();
    Restore r;
    r.target = "ALT1";
    r.path = scratch.file("alt");
    // Even a plain start into ALT1 stops for containers, because MAIL1's containers still lie
    // under KYVDB and are reported as not usable.
    EXPECT_EQ(restoreCall(r), RV5_RC_CONTAINERS_NEEDED);
    uint32_t count = 0;
    RV5ContInfo* containers = nullptr;
    // Space id 5 is MAIL1, as db show lists it.
    ASSERT_EQ(api().rv5ContQuery(&ca, 5, &count, &containers), 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::string(containers[0].path), rv5dir + "/KYVDB/m1");
    EXPECT_EQ(containers[0].type, uint32_t(RV5_CONT_FILE));
    EXPECT_EQ(containers[0].usable, 0u);
    // Only container 1 is moved. The replace is refused and names container 0, which still belongs
    // to KYVDB.
    snprintf(containers[1].path, sizeof containers[1].path, "%s", (rv5dir + "/ALT1/m2").c_str());
    EXPECT_EQ(api().rv5ContSet(&ca, RV5_CONTSET_REPLACE, 5, count, containers), RV5_RC_CONTAINER_UNUSABLE);
    EXPECT_EQ(message(), "RVS9110E The container " + rv5dir + "/KYVDB/m1 cannot be used (owned by KYVDB).");
    // With both paths now under ALT1, the refusal moves to container 1's type.
    containers[1].type = 7;
    snprintf(containers[0].path, sizeof containers[0].path, "%s", (rv5dir + "/ALT1/m1").c_str());
    EXPECT_EQ(api().rv5ContSet(&ca, RV5_CONTSET_REPLACE, 5, count, containers), RV5_RC_CONTAINER_UNUSABLE);
    EXPECT_EQ(message(), "RVS9110E The container " + rv5dir + "/ALT1/m2 cannot be used (type).");
    // A mode other than the replace constant is rejected as a bad argument.
    EXPECT_EQ(api().rv5ContSet(&ca, 2, 5, count, containers), RV5_RC_BAD_ARGUMENT);
    containers[1].type = RV5_CONT_DEVICE;
    EXPECT_EQ(api().rv5ContSet(&ca, RV5_CONTSET_REPLACE, 5, count, containers), 0) << message();
    // The library rejects a second free of the same pointer.
    EXPECT_EQ(api().rv5MemFree(&ca, containers), 0);
    EXPECT_EQ(api().rv5MemFree(&ca, containers), RV5_RC_BAD_ARGUMENT);
    r.action = RV5_ACTION_CONTINUE;
    // Once the containers are accepted, the continue call finishes the restore that was left
    // waiting.
    EXPECT_EQ(restoreCall(r), 0) << message();
    EXPECT_NE(admin("db show ALT1").find("containers=2:" + rv5dir + "/ALT1/m1,6:" + rv5dir + "/ALT1/m2"),
              std::string::npos);
}

TEST_F(Recovery, ADamagedImageFailsTheRestoreAndLeavesTheTargetAsItWas) {
    put("KYVDB", "MAIL2", "n.qfb", 64, 5);
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_OFFLINE), 0) << message();
    write("KYVDB", "MAIL2", "n.qfb", 0, 10, 0x01);
    auto before = digests("KYVDB", "MAIL2");
    // LIKE pattern on the low-level name. Exactly one full-backup object is expected.
    std::vector<int64_t> ids = objectIds("/FULL_BACKUP.%");
    ASSERT_EQ(ids.size(), 1u);
    std::string path = dataPath(ids[0]);
    std::string bytes = ScratchDir::read(path);
    // The image must be large enough that flipping bit 0x20 of its middle byte lands inside the
    // stored data.
    ASSERT_GT(bytes.size(), 40000u);
    bytes[bytes.size() / 2] ^= 0x20;
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    Restore r;
    // The in-place restore fails, and KYVDB keeps even the write made after the backup.
    EXPECT_EQ(restoreCall(r), RV5_RC_DAMAGED);
    EXPECT_EQ(digests("KYVDB", "MAIL2"), before);
    r.target = "ALT9";
    r.path = scratch.file("alt");
    r.redirect = rv5dir + "/ALT9";
    EXPECT_EQ(restoreRedirected(r), RV5_RC_DAMAGED);
    EXPECT_TRUE(lines(admin("db list"), "database=ALT9").empty());
    // The failed redirected restore creates neither a catalog entry nor a directory for ALT9.
    EXPECT_NE(access(scratch.file("alt/ALT9").c_str(), F_OK), 0);
}

TEST_F(Recovery, AnArchivedLogMissingInsideTheSequenceStopsTheRollforward) {
    put("KYVDB", "MAIL2", "a.qfb", 4);
    ASSERT_EQ(backup("KYVDB", RV5_BACKUP_ONLINE), 0) << message();
    put("KYVDB", "MAIL2", "b.qfb", 4);
    archive("KYVDB");
    put("KYVDB", "MAIL2", "c.qfb", 4);
    archive("KYVDB");
    // The second of the archived logs is removed from the catalog along with its data file.
    std::vector<int64_t> second = objectIds("/S0000002.LOG");
    ASSERT_EQ(second.size(), 1u);
    deleteObject(second[0]);
    Restore r;
    r.target = "ALT1";
    r.path = scratch.file("alt");
    r.redirect = rv5dir + "/ALT1";
    ASSERT_EQ(restoreRedirected(r), 0) << message();
    ASSERT_EQ(setConfig("ALT1", RV5_TOKEN_LOGOPTS1, "--dbname=KYVDB"), 0);
    // Rolling to the end stops at the gap and leaves the copy still pending.
    EXPECT_EQ(rollforward("ALT1", RV5_RF_ROLL_COMPLETE, "", RV5_RF_FLAG_REQUIRED), RV5_RC_RF_LOG_MISSING);
    EXPECT_EQ(message(), "RVS1266E The log S0000002.LOG is missing from the sequence that the roll-forward needs.");
    EXPECT_EQ(value(admin("db show ALT1"), "state"), "rollforward-pending");
    // Completing where it stands is possible: the image's end was reached.
    EXPECT_EQ(rollforward("ALT1", RV5_RF_COMPLETE, "", RV5_RF_FLAG_REQUIRED), 0) << message();
    EXPECT_EQ(lines(admin("digest ALT1 MAIL2"), "member=").size(), 1u);  // a.qfb only
}

// After a restart, calls through the old attachment fail until a detach is done.
TEST_F(Recovery, ARestartMakesTheAttachmentStaleUntilADetach) {
    std::string mode;
    ASSERT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &mode), 0);
    EXPECT_EQ(mode, "VKR");
    admin("restart");
    // A repeated call gives the same answer, so the stale state persists until the detach.
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &mode), RV5_RC_DETACH_NEEDED);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &mode), RV5_RC_DETACH_NEEDED);
    EXPECT_EQ(std::string(ca.state, 5), "R1428");
    // After the detach, the same ca serves the config read again without a new attach.
    ASSERT_EQ(api().rv5InstDetach(&ca), 0);
    EXPECT_EQ(getConfig("KYVDB", RV5_TOKEN_LOGMODE1, &mode), 0);
    EXPECT_EQ(mode, "VKR");
}

// An interrupt between backup calls ends the conversation and removes the session object already
// stored.
TEST_F(Recovery, AnInterruptDuringABackupEndsItAndLeavesNoSessionObject) {
    put("KYVDB", "MAIL2", "a.qfb", 32);
    // The library's handler catches the SIGINT raised below, so the test process keeps running.
    ASSERT_EQ(api().rv5SigInstall(&ca), 0);
    RV5BackupParam param;
    memset(&param, 0, sizeof param);
    param.alias = const_cast<char*>("KYVDB");
    param.media.locationCount = 3;
    param.media.locationType = RV5_MEDIA_STORAGE;
    param.options = RV5_BACKUP_ONLINE;
    // With three sessions, the first call returns RV5_RC_MORE_SESSIONS after storing one session
    // object.
    ASSERT_EQ(api().rv5Backup(RV5_VERSION, &param, &ca), RV5_RC_MORE_SESSIONS) << message();
    ASSERT_EQ(objectIds("/FULL_BACKUP.%").size(), 1u);
    raise(SIGINT);
    param.callerAction = RV5_ACTION_CONTINUE;
    EXPECT_EQ(api().rv5Backup(RV5_VERSION, &param, &ca), RV5_RC_INTERRUPTED);
    EXPECT_EQ(message(), "RVS9114E The operation was interrupted.");
    EXPECT_TRUE(objectIds("/FULL_BACKUP.%").empty());
    // Once interrupted, the conversation is over, and another continue call is out of sequence.
    EXPECT_EQ(api().rv5Backup(RV5_VERSION, &param, &ca), RV5_RC_OUT_OF_SEQUENCE);
}

}  // namespace
}  // namespace rv5test
