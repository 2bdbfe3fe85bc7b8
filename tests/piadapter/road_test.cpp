// The main road through adapter calls alone, against the engine and the stand-ins: logged
// databases backed up by one incremental series, their logs archived, the queries a host
// makes, the databases lost and restored without activation from the query's records,
// activated with their logs applied; log extents restored by name; the backup's status
// records, a host's cancel, Quiet, and the actions the adapter refuses or runs on every call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <regex>
#include <thread>

#include "adapterfixture.h"

namespace adaptertest {
namespace {

// Four databases in one folder. A name's position fixes its title and seed in createLogged. The
// main test compares sorted copies of the begun names, so order matters nowhere else.
const std::vector<std::string> kDatabases = {"mail/one.qfb", "mail/two.qfb", "mail/three.qfb", "mail/four.qfb"};

// Builds on the fixture with helpers that shape the mail server's databases and logs through
// mailAdmin and read the adapter's backups back. Every test in this file uses the same fixture.
class AdapterRoadTest : public AdapterFixture {
public:
    // Each database is created with 64 KB, logged, titled by its index and seeded with index plus
    // 11. The second name, for example, gets "Title 1" and seed 12. It then has 512 bytes written
    // at offset 0, so every database holds written data before its first backup.
    void createLogged(const std::vector<std::string>& names) {
        for (size_t dbIdx = 0; dbIdx < names.size(); ++dbIdx) {
            mailAdmin("create " + names[dbIdx] + " --kb 64 --logged --title 'Title " + std::to_string(dbIdx) +
                      "' --seed " + std::to_string(dbIdx + 11));
            mailAdmin("write " + names[dbIdx] + " --offset 0 --len 512 --byte 40");
        }
    }
    // Writes 700 bytes into every database at offset 16384 + 1024 × round with seed 200 + round,
    // then switches the log once. Round 2, for example, writes bytes 18432 to 19131 with seed 202.
    // Since 700 is less than 1024, the rounds never overlap, and each round closes into its own
    // log extent ready for archiving.
    void writeRound(const std::vector<std::string>& names, int round) {
        for (const std::string& name : names)
            mailAdmin("write " + name + " --offset " + std::to_string(16384 + 1024 * round) + " --len 700 --seed " +
                      std::to_string(200 + round));
        // One switch per round, after all the writes, so one extent holds the whole round's
        // changes for every database.
        mailAdmin("log-switch");
    }
    // The database's file on disk. Tests remove it to lose the database, then look for it again,
    // or for its ".dad" form, after a restore.
    std::string physical(const std::string& name) const { return mailDir + "/" + name; }

    // The active backups of the databases, one query record each.
    std::vector<QueryObject> databaseBackups(const std::vector<std::string>& names, uint32_t inactive = 0) {
        QuerySpec spec;
        spec.type = PIKYV_QUERY_DB_BACKUPS;
        spec.names = {"mail/*"};
        spec.inactive = inactive;
        (void)names;
        // Starts at -1 so a begin that never reports still fails the check.
        int beginRc = -1;
        std::vector<QueryObject> objects = query(spec, &beginRc);
        // An EXPECT rather than an ASSERT: the list comes back either way and the caller judges
        // its size.
        EXPECT_EQ(beginRc, 0) << msgBuffer;
        return objects;
    }
};

// The full cycle: one incremental backup of four databases, three rounds of changes with two
// archive runs, and a restore from the query's records. Activation with logs applied must then
// reproduce the digests taken after the last round.
TEST_F(AdapterRoadTest, BackupArchiveRestoreAndActivationBringBackTheLatestState) {
    createLogged(kDatabases);
    startSession();

    // Incremental backup: three collecting calls, one running call.
    clearSeen();
    // Every name except the last goes with lastCall 0. Those calls only collect the name, so no
    // status record may appear yet.
    for (size_t dbIdx = 0; dbIdx + 1 < kDatabases.size(); ++dbIdx) {
        EXPECT_EQ(send(PIKYV_SEND_INCREMENTAL, kDatabases[dbIdx].c_str(), 0), 0) << msgBuffer;
        EXPECT_EQ(lastSendRc, 0u);
        EXPECT_TRUE(seen().empty()) << "a collecting call runs nothing";
    }
    // The last call with lastCall 1 runs the backup over all four collected names at once.
    ASSERT_EQ(send(PIKYV_SEND_INCREMENTAL, kDatabases.back().c_str(), 1), 0) << msgBuffer;
    EXPECT_EQ(lastSendRc, 0u);
    EXPECT_EQ(session()->nameList, nullptr) << "the collected names are released after the run";
    // The options the run leaves behind: no subfolder search, and plug-in recursion on.
    EXPECT_EQ(options().subDir, 0);
    EXPECT_EQ(options().pluginRecursion, 1);
    // The backup's status records, each with the host's context and the send operation.
    const std::vector<SeenStatus> all = seen();
    ASSERT_FALSE(all.empty());
    for (const SeenStatus& status : all) {
        EXPECT_EQ(status.hostContext, kHostContext);
        EXPECT_EQ(status.operation, static_cast<uint32_t>(PIKYV_OPERATION_SEND));
    }
    // The begin records' order is not fixed, so both sides are sorted before comparing.
    std::vector<std::string> begun;
    for (const SeenStatus& status : seen(PIKYV_STATUS_BEGIN)) begun.push_back(status.objectName);
    std::sort(begun.begin(), begun.end());
    std::vector<std::string> expectedNames = kDatabases;
    std::sort(expectedNames.begin(), expectedNames.end());
    EXPECT_EQ(begun, expectedNames);
    // One finish record for the whole run, with one end record per database, each at rc 0.
    ASSERT_EQ(seen(PIKYV_STATUS_FINISH).size(), 1u);
    EXPECT_EQ(seen(PIKYV_STATUS_FINISH)[0].rc, 0);
    for (const SeenStatus& end : seen(PIKYV_STATUS_END)) EXPECT_EQ(end.rc, 0) << end.objectName;
    EXPECT_EQ(seen(PIKYV_STATUS_END).size(), kDatabases.size());

    // Writes and log archiving.
    writeRound(kDatabases, 1);
    writeRound(kDatabases, 2);
    // The first archive takes the extents of rounds 1 and 2. The second, after round 3, takes only
    // round 3's extent, so the logs reach the restore from two archive runs.
    ASSERT_EQ(send(PIKYV_SEND_ARCHIVE_LOG, nullptr, 1), 0) << msgBuffer;
    writeRound(kDatabases, 3);
    ASSERT_EQ(send(PIKYV_SEND_ARCHIVE_LOG, nullptr, 1), 0) << msgBuffer;
    std::vector<std::string> latest;
    // The digests after round 3 are what activation with logs applied must bring back, although
    // the backup predates all three rounds.
    for (const std::string& name : kDatabases) latest.push_back(digest(name));

    // The database backups with their sizes and titles.
    const std::vector<QueryObject> backups = databaseBackups(kDatabases);
    ASSERT_EQ(backups.size(), kDatabases.size());
    for (const QueryObject& backup : backups) {
        const std::string ll = backup.qryRecord.objName.ll;
        EXPECT_EQ(backup.dbRecord.bLogged, 1u) << ll;
        EXPECT_EQ(std::string(backup.dbRecord.title).rfind("Title ", 0), 0u) << ll;
        // hi and lo joined into one 64-bit size. Each database was created with 64 KB, so its data
        // object is at least that large.
        const uint64_t size = join64(backup.qryRecord.sizeEstimate.hi, backup.qryRecord.sizeEstimate.lo);
        EXPECT_GE(size, 64u * 1024u) << ll << ": the data object's size";
    }
    // The query helper ends its query, and the end must release the adapter's held result list.
    EXPECT_EQ(session()->resultList, nullptr) << "the end-query released the list";

    // The log backups with their identifier text.
    QuerySpec logs;
    logs.type = PIKYV_QUERY_LOG_BACKUPS;
    logs.server = "alpha";
    int logBeginRc = -1;
    const std::vector<QueryObject> logBackups = query(logs, &logBeginRc);
    ASSERT_EQ(logBeginRc, 0) << msgBuffer;
    // At least three log backups, one per writeRound log switch.
    ASSERT_GE(logBackups.size(), 3u);
    // The identifier text has two halves, "OF" and "ON", each two 8-digit uppercase hex words
    // joined by a colon.
    const std::regex logId("OF[0-9A-F]{8}:[0-9A-F]{8}-ON[0-9A-F]{8}:[0-9A-F]{8}");
    for (const QueryObject& log : logBackups)
        EXPECT_TRUE(std::regex_match(std::string(log.dbRecord.logIdText), logId)) << log.dbRecord.logIdText;
    EXPECT_EQ(std::string(options().server), "alpha") << "SERVer stays set";

    // The databases are lost and restored from the query's records, without activation.
    for (const std::string& name : kDatabases) std::filesystem::remove(physical(name));
    clearSeen();
    for (size_t recordIdx = 0; recordIdx < backups.size(); ++recordIdx) {
        RecvSpec restore;
        restore.action = PIKYV_RECV_RESTORE;
        restore.record = &backups[recordIdx].qryRecord;
        // Only the last record runs the restore, over all the records collected before it.
        restore.lastCall = recordIdx + 1 == backups.size() ? 1 : 0;
        ASSERT_EQ(recv(restore), 0) << msgBuffer;
        EXPECT_EQ(lastRecvRc, 0u);
    }
    for (const SeenStatus& status : seen()) EXPECT_EQ(status.operation, static_cast<uint32_t>(PIKYV_OPERATION_RECV));
    for (const std::string& name : kDatabases) {
        // Restored without activation: each database exists only in its ".dad" form until it is
        // activated.
        EXPECT_TRUE(std::filesystem::exists(physical(name) + ".dad")) << name;
        EXPECT_FALSE(std::filesystem::exists(physical(name))) << name;
    }

    // The pending databases.
    QuerySpec pending;
    pending.type = PIKYV_QUERY_PENDING;
    int pendingRc = -1;
    const std::vector<QueryObject> pendingDbs = query(pending, &pendingRc);
    ASSERT_EQ(pendingRc, 0) << msgBuffer;
    // One pending database per restored one.
    EXPECT_EQ(pendingDbs.size(), kDatabases.size());

    // Activation with logs applied: no record handed over, the engine reads the pending file.
    clearSeen();
    RecvSpec activate;
    activate.action = PIKYV_RECV_ACTIVATE;
    activate.applyLogs = 1;
    // No record and no name go with this call; the engine takes its list from the pending file.
    ASSERT_EQ(recv(activate), 0) << msgBuffer;
    EXPECT_EQ(options().applyLogs, 1);
    for (size_t dbIdx = 0; dbIdx < kDatabases.size(); ++dbIdx)
        EXPECT_EQ(digest(kDatabases[dbIdx]), latest[dbIdx]) << kDatabases[dbIdx];
    // The test expects an activation to report no progress records.
    EXPECT_TRUE(seen(PIKYV_STATUS_PROGRESS).empty()) << "an activation shows no progress records";
    int afterRc = -1;
    // After activation the pending query finds nothing and answers PIKYV_RC_FINISHED instead of 0.
    EXPECT_TRUE(query(pending, &afterRc).empty());
    EXPECT_EQ(afterRc, PIKYV_RC_FINISHED) << "nothing pending any more";
}

// The host names "*": the plug-in's search goes down into every folder, and so must the list
// of what is already stored. A second run over unchanged databases stores nothing; a database
// deleted from a folder has its backup expired.
TEST_F(AdapterRoadTest, IncrementalOverSubfoldersSendsOnlyWhatChangedAndExpiresWhatIsGone) {
    // Already in sorted order ("mail/deep/…" sorts before "mail/one…"), so it compares directly
    // with the sorted begun names.
    const std::vector<std::string> names = {"mail/deep/three.qfb", "mail/one.qfb", "mail/two.qfb"};
    createLogged(names);
    startSession();
    // Every stored version (active or not) of the databases in any folder.
    const auto stored = [this](uint32_t inactive) {
        QuerySpec spec;
        spec.type = PIKYV_QUERY_DB_BACKUPS;
        spec.names = {"*"};
        spec.subDir = 1;
        spec.inactive = inactive;
        std::vector<std::string> found;
        for (const QueryObject& object : query(spec))
            found.push_back(std::string(object.qryRecord.objName.hl) + object.qryRecord.objName.ll);
        std::sort(found.begin(), found.end());
        return found;
    };
    const auto begun = [this]() {
        std::vector<std::string> objects;
        for (const SeenStatus& status : seen(PIKYV_STATUS_BEGIN)) objects.push_back(status.objectName);
        std::sort(objects.begin(), objects.end());
        return objects;
    };

    // "*" with lastCall 1 runs at once. Every database, including the one in mail/deep, must be
    // begun.
    ASSERT_EQ(send(PIKYV_SEND_INCREMENTAL, "*", 1), 0) << msgBuffer;
    EXPECT_EQ(begun(), names);
    const std::vector<std::string> first = stored(1);
    ASSERT_EQ(first.size(), names.size()) << "one backup each";

    clearSeen();
    // Nothing changed, so the second run begins nothing, and not even an inactive new version
    // appears.
    ASSERT_EQ(send(PIKYV_SEND_INCREMENTAL, "*", 1), 0) << msgBuffer;
    EXPECT_TRUE(begun().empty()) << "unchanged databases are not sent again";
    EXPECT_EQ(stored(1), first) << "nothing new is stored";
    const std::vector<SeenStatus> finish = seen(PIKYV_STATUS_FINISH);
    ASSERT_EQ(finish.size(), 1u);
    // With three inspected and none backed up, count2 is 3 and count1 (inspected less backed up)
    // is 3 as well.
    EXPECT_EQ(finish[0].count2, names.size()) << "inspected";
    EXPECT_EQ(finish[0].count1, names.size()) << "inspected less backed up";

    // names[0] is the database in the subfolder, so this checks that the stored list also looks
    // into folders.
    std::filesystem::remove(physical(names[0]));
    clearSeen();
    ASSERT_EQ(send(PIKYV_SEND_INCREMENTAL, "*", 1), 0) << msgBuffer;
    EXPECT_TRUE(begun().empty());
    std::vector<std::string> ended;
    for (const SeenStatus& status : seen(PIKYV_STATUS_END)) ended.push_back(status.objectName);
    // Its backup expires, and that is reported with an end record naming only that database.
    EXPECT_EQ(ended, std::vector<std::string>{names[0]}) << "the gone database's backup expires";
    // With only active versions counted, the two remaining databases are left.
    EXPECT_EQ(stored(0), (std::vector<std::string>{"/mail/one.qfb", "/mail/two.qfb"}));
}

TEST_F(AdapterRoadTest, NamedLogExtentsComeBackByteForByte) {
    // Two full log extents from the fixture; they must differ for the byte comparison to prove
    // anything.
    const std::vector<std::string> extents = fullExtents(2);
    const std::string& first = extents[0];
    const std::string& second = extents[1];
    ASSERT_FALSE(first.empty());
    ASSERT_NE(first, second);
    startSession();
    ASSERT_EQ(send(PIKYV_SEND_ARCHIVE_LOG, nullptr, 1), 0) << msgBuffer;
    EXPECT_EQ(lastSendRc, 0u);
    // The trailing slash matters: the extent names are appended to it directly, both here and when
    // the files are read back.
    const std::string into = scratch.path() + "/restored/";
    std::filesystem::create_directories(into);
    RecvSpec restore;
    restore.action = PIKYV_RECV_RESTORE_LOG;
    restore.intoPath = into.c_str();
    const std::string firstName = extentName(1);
    const std::string secondName = extentName(2);
    restore.dbName = firstName.c_str();
    // The first name is only collected; the second call, with lastCall 1, restores both.
    restore.lastCall = 0;
    ASSERT_EQ(recv(restore), 0) << msgBuffer;
    restore.dbName = secondName.c_str();
    restore.lastCall = 1;
    ASSERT_EQ(recv(restore), 0) << msgBuffer;
    EXPECT_EQ(ScratchDir::read(into + firstName), first);
    EXPECT_EQ(ScratchDir::read(into + secondName), second);
}

// Database listing: the server's information on every record, plus each database's name, logging,
// title and size.
TEST_F(AdapterRoadTest, TheDatabaseQueryListsTheServerAndItsDatabases) {
    createLogged({"mail/one.qfb", "mail/two.qfb"});
    mailAdmin("create plain.qfb --kb 16 --title Plain");
    startSession();
    QuerySpec spec;
    spec.type = PIKYV_QUERY_KYV_DBS;
    spec.names = {"plain.qfb", "mail/*"};
    // The test passes the value 2 for dbQueryType and, further down, for logFilter.
    spec.dbQueryType = 2;
    int beginRc = -1, lastRc = -1;
    const std::vector<QueryObject> dbs = query(spec, &beginRc, &lastRc);
    ASSERT_EQ(beginRc, 0) << msgBuffer;
    EXPECT_EQ(lastRc, PIKYV_RC_FINISHED);
    std::vector<std::string> names;
    for (const QueryObject& db : dbs) {
        names.push_back(db.dbRecord.relativeName);
        EXPECT_STREQ(db.serverInfo.serverName, "alpha");
        EXPECT_EQ(db.serverInfo.logStyle, 1) << "archival";
        EXPECT_NE(db.dbRecord.path[0], '\0');
    }
    // Both mail databases come back before plain.qfb, although plain.qfb was named first.
    ASSERT_EQ(names, (std::vector<std::string>{"mail/one.qfb", "mail/two.qfb", "plain.qfb"}));
    EXPECT_EQ(dbs[0].dbRecord.bLogged, 1u);
    EXPECT_EQ(dbs[2].dbRecord.bLogged, 0u);
    EXPECT_STREQ(dbs[2].dbRecord.title, "Plain");
    EXPECT_EQ(dbs[2].dbRecord.sizeKB >= 16u, true);
    // Logged ones only.
    spec.logFilter = 2;
    EXPECT_EQ(query(spec).size(), 2u);
    // Nothing matches: the begin answers 0, the first get-next the server information and 121.
    spec.names = {"nosuch*.qfb"};
    ASSERT_EQ(begin(spec), 0) << msgBuffer;
    NextBuffers buffers;
    EXPECT_EQ(next(spec.type, buffers), PIKYV_RC_FINISHED);
    EXPECT_STREQ(buffers.serverInfo.serverName, "alpha");
    EXPECT_EQ(end(spec.type), 0);
    EXPECT_EQ(end(spec.type), 0) << "a second end is harmless";
}

// A session query has a single answer: the first get-next fills the session and API-version
// buffers and already answers PIKYV_RC_FINISHED.
TEST_F(AdapterRoadTest, TheSessionQueryFillsBothBuffersOnceWith121) {
    startSession();
    QuerySpec spec;
    spec.type = PIKYV_QUERY_SESSION;
    ASSERT_EQ(begin(spec), 0) << msgBuffer;
    NextBuffers buffers;
    EXPECT_EQ(next(spec.type, buffers), PIKYV_RC_FINISHED);
    EXPECT_STREQ(buffers.sessInfo.id, "NODE1");
    EXPECT_NE(buffers.apiVersion.version, 0);
    NextBuffers none;
    // A zeroed out-record leaves every buffer pointer null, and that must be accepted.
    none.out = piKyvGetNextQObjOut_t{};
    EXPECT_EQ(next(spec.type, none), PIKYV_RC_FINISHED) << "every buffer null is valid";
    EXPECT_EQ(end(spec.type), 0);
}

TEST_F(AdapterRoadTest, ServerNamesByFileSpaceKind) {
    mailAdmin("create logged.qfb --kb 4 --logged");
    startSession();
    QuerySpec dbServers;
    dbServers.type = PIKYV_QUERY_DB_SERVERS;
    int rc = -1;
    // Before any backup there is no file space, so the database-server query is empty and answers
    // PIKYV_RC_FINISHED.
    EXPECT_TRUE(query(dbServers, &rc).empty());
    EXPECT_EQ(rc, PIKYV_RC_FINISHED) << "no file space yet";
    ASSERT_EQ(send(PIKYV_SEND_SELECTIVE, "logged.qfb", 1), 0) << msgBuffer;
    std::vector<QueryObject> servers = query(dbServers, &rc);
    ASSERT_EQ(rc, 0) << msgBuffer;
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_STREQ(servers[0].serverInfo.serverName, "alpha");
    QuerySpec logServers;
    logServers.type = PIKYV_QUERY_LOG_SERVERS;
    // The database backup alone does not create a log server; one appears only after an archive.
    EXPECT_TRUE(query(logServers, &rc).empty()) << "no log archived yet";
    mailAdmin("write logged.qfb --offset 0 --len 40 --seed 3");
    mailAdmin("log-switch");
    ASSERT_EQ(send(PIKYV_SEND_ARCHIVE_LOG, nullptr, 1), 0) << msgBuffer;
    servers = query(logServers, &rc);
    ASSERT_EQ(servers.size(), 1u);
    EXPECT_STREQ(servers[0].serverInfo.serverName, "alpha");
}

// A query with nothing to return answers PIKYV_RC_FINISHED from the begin itself, and no get-next
// is needed.
TEST_F(AdapterRoadTest, AQueryWithoutBackupsAnswers121) {
    startSession();
    QuerySpec spec;
    spec.type = PIKYV_QUERY_DB_BACKUPS;
    spec.names = {"nosuch.qfb"};
    EXPECT_EQ(begin(spec), PIKYV_RC_FINISHED);
    EXPECT_EQ(end(spec.type), 0);
    spec.type = PIKYV_QUERY_PENDING;
    EXPECT_EQ(begin(spec), PIKYV_RC_FINISHED) << "an empty pending list";
    EXPECT_EQ(end(spec.type), 0);
    NextBuffers buffers;
    // Once the query has ended, a get-next for its type finds nothing rather than failing.
    EXPECT_EQ(next(PIKYV_QUERY_DB_BACKUPS, buffers), PIKYV_RC_FINISHED) << "after the end: nothing";
    // Type 13 and type 0 are refused with PIKYV_RC_OTHER, while ending an unknown type still
    // answers 0.
    EXPECT_EQ(next(13, buffers), PIKYV_RC_OTHER);
    EXPECT_EQ(begin(QuerySpec{}), PIKYV_RC_OTHER) << "type 0";
    EXPECT_EQ(end(13), 0);
}

// A second backup series is cancelled by the host partway through. The earlier backups must remain
// the active ones, with unchanged object identifiers.
TEST_F(AdapterRoadTest, AHostsCancelEndsTheBackupAndKeepsTheEarlierBackupsActive) {
    createLogged({"mail/one.qfb", "mail/two.qfb"});
    // Every send of the storage stand-in stands still until it is let on: at once, until the
    // host's cancel is armed; then only once the run has seen the cancel (two progress records
    // after the one answered with it), so that the cancel lands while the data is on the way.
    struct HeldSends {
        std::string marker;
        std::atomic<bool> armed{false}, stop{false};
        std::thread releaser;
        explicit HeldSends(const std::string& path) : marker(path) {
            setenv("QRT_STANDIN_FAULTS", ("qrtSendData#*^" + marker).c_str(), 1);
            releaser = std::thread([this]() {
                while (!stop) {
                    // Polls every millisecond. Before arming, every held send is let on at once;
                    // after arming, only once cancelSeen holds.
                    if (std::filesystem::exists(marker) && (!armed || cancelSeen())) std::filesystem::remove(marker);
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
                // On stop, the marker is removed once more so no send is left waiting.
                std::filesystem::remove(marker);
            });
        }
        // The thread is joined before the variable is unset, so the releaser never outlives the
        // object whose fields it reads.
        ~HeldSends() {
            stop = true;
            releaser.join();
            unsetenv("QRT_STANDIN_FAULTS");
        }
        // Reads the recorder under its mutex, because the adapter's status callback writes to it
        // during the run.
        static bool cancelSeen() {
            HostRecorder& host = recorder();
            std::lock_guard<std::mutex> lock(host.mutex);
            if (!host.cancelled) return false;
            size_t progress = 0;
            for (const SeenStatus& status : host.seen) progress += status.type == PIKYV_STATUS_PROGRESS;
            // At least three progress records: the one answered with the cancel and two after it,
            // which shows the run carried on sending after the cancel arrived.
            return progress >= 3;  // the one answered with the cancel, and two after it
        }
    } heldSends(scratch.file("pause-send"));
    startSession();
    // Not yet armed, so this series runs freely and stores the backups that must survive.
    ASSERT_EQ(sendSeries(PIKYV_SEND_SELECTIVE, {"mail/one.qfb", "mail/two.qfb"}), 0) << msgBuffer;
    const std::vector<QueryObject> before = databaseBackups({});
    ASSERT_EQ(before.size(), 2u);
    // Both databases change, so the cancelled series would have new data to store.
    mailAdmin("write mail/one.qfb --offset 0 --len 100 --seed 9");
    mailAdmin("write mail/two.qfb --offset 0 --len 100 --seed 9");
    {
        // The recorder answers the first progress record with a cancel. Clearing seen makes
        // cancelSeen count only this run's progress records.
        std::lock_guard<std::mutex> lock(recorder().mutex);
        recorder().cancelAtType = PIKYV_STATUS_PROGRESS;
        recorder().seen.clear();
    }
    heldSends.armed = true;
    // One progress record per interval of 1, so the cancel can land while data is still being
    // sent.
    options().statusInterval = 1;
    EXPECT_EQ(sendSeries(PIKYV_SEND_SELECTIVE, {"mail/one.qfb", "mail/two.qfb"}), PIKYV_RC_CANCELLED) << msgBuffer;
    EXPECT_EQ(lastSendRc, static_cast<uint32_t>(PIKYV_RC_CANCELLED));
    EXPECT_TRUE(recorder().cancelled) << "a progress record was delivered";
    const std::vector<QueryObject> after = databaseBackups({});
    ASSERT_EQ(after.size(), 2u);
    // Compares by position, relying on both queries returning the two backups in the same order.
    for (size_t backupIdx = 0; backupIdx < after.size(); ++backupIdx)
        EXPECT_EQ(std::memcmp(&after[backupIdx].qryRecord.objId, &before[backupIdx].qryRecord.objId,
                              sizeof before[backupIdx].qryRecord.objId),
                  0)
            << "still the earlier backup";
}

TEST_F(AdapterRoadTest, QuietGivesTheHostNoStatusAtAll) {
    createLogged({"mail/one.qfb"});
    startSession();
    // With quiet set, the backup runs and is stored, but not one status record reaches the host.
    options().quiet = 1;
    clearSeen();
    ASSERT_EQ(send(PIKYV_SEND_INCREMENTAL, "mail/one.qfb", 1), 0) << msgBuffer;
    EXPECT_TRUE(seen().empty());
    EXPECT_EQ(databaseBackups({}).size(), 1u);
}

TEST_F(AdapterRoadTest, UnknownActionsAreRefusedWithoutTouchingTheResult) {
    startSession();
    // Action 3 is refused before any work is done, and sendRc keeps the 0xFFFF the caller put
    // there.
    EXPECT_EQ(send(3, "mail/one.qfb", 1), PIKYV_RC_OTHER);
    EXPECT_EQ(lastSendRc, 0xFFFFu) << "sendRc as the caller set it";
    // Each of these receive actions is refused, and recvRc is left untouched.
    for (uint32_t action : {0u, 2u, 3u, 5u, 6u, 9u, 11u, 16u}) {
        RecvSpec spec;
        spec.action = action;
        EXPECT_EQ(recv(spec), PIKYV_RC_OTHER) << action;
        EXPECT_EQ(lastRecvRc, 0xFFFFu) << action;
    }
}

TEST_F(AdapterRoadTest, ResetRunsOnEveryCallForTheNameItHandsOver) {
    mailAdmin("create one.qfb --kb 4");
    mailAdmin("create two.qfb --kb 4");
    // The mark stands for an earlier backup's leftover; backup-state lists every marked database.
    mailAdmin("backup-mark one.qfb");
    mailAdmin("backup-mark two.qfb");
    startSession();
    ASSERT_NE(mailAdmin("backup-state").find("one.qfb"), std::string::npos);
    // Reset runs even with lastCall 0 and clears the mark of the one name it was handed.
    EXPECT_EQ(send(PIKYV_SEND_RESET_DB, "one.qfb", 0), 0) << msgBuffer;
    EXPECT_EQ(lastSendRc, 0xFFFFu) << "sendRc is not written";
    std::string state = mailAdmin("backup-state");
    EXPECT_EQ(state.find("one.qfb"), std::string::npos) << state;
    EXPECT_NE(state.find("two.qfb"), std::string::npos) << state;
    EXPECT_EQ(send(PIKYV_SEND_RESET_DB, "two.qfb", 0), 0) << msgBuffer;
    state = mailAdmin("backup-state");
    EXPECT_EQ(state.find("two.qfb"), std::string::npos) << state;
    // Reset collects nothing, so no name list is left in the session.
    EXPECT_EQ(session()->nameList, nullptr);
}

// A backup killed while it ran leaves the mail server's backup mark on its database, and the
// next backup of it is refused. The call's own text (all the storage product's client program
// keeps of a call) says so beside the code's text: the remedy naming the database, once,
// although the database is tried twice; of twelve such databases in one call (quiet or not),
// the remedy once and every one of them named under it. After the reset the same call backs
// them up.
TEST_F(AdapterRoadTest, ABackupRefusedForAKilledBackupsMarkNamesTheResetInTheCallsText) {
    // The code's text comes first in every row; each row's expected remedy text follows it.
    const std::string failed = "ZLD5702E A call to the mail-server library failed.\n";
    const std::string one = "mail/marked.qfb";
    std::vector<std::string> twelve;
    // Twelve names, mail/marked101.qfb to mail/marked112.qfb.
    for (int dbIdx = 1; dbIdx <= 12; ++dbIdx) twelve.push_back("mail/marked" + std::to_string(100 + dbIdx) + ".qfb");
    // For several databases, the remedy appears once, followed by every name on its own indented
    // line.
    std::string listed =
        "ZLD6475I If the mail server reports any of these databases as already in backup and no other backup of it "
        "is running, an interrupted backup left that mark: run kyvqrtc RESETdatabase with its name, then back it up "
        "again.\n";
    for (const std::string& name : twelve) listed += "  " + name + "\n";
    // The four rows differ in action, quiet and the number of names. Both twelve-name rows expect
    // the same text, so quiet changes nothing in the call's own text.
    const struct Row {
        const char* what;
        uint32_t action;
        bool quiet;
        std::vector<std::string> names;
        std::string told;  // after the code's text
    } rows[] = {
        {"incremental", PIKYV_SEND_INCREMENTAL, false, {one},
         "ZLD6473I If the mail server reports " + one +
             " as already in backup and no other backup of it is running, an interrupted backup left that mark: run "
             "kyvqrtc RESETdatabase " +
             one + ", then back it up again.\n"},
        {"selective", PIKYV_SEND_SELECTIVE, false, {one},
         "ZLD6473I If the mail server reports " + one +
             " as already in backup and no other backup of it is running, an interrupted backup left that mark: run "
             "kyvqrtc RESETdatabase " +
             one + ", then back it up again.\n"},
        {"incremental of twelve", PIKYV_SEND_INCREMENTAL, false, twelve, listed},
        {"selective of twelve, quiet", PIKYV_SEND_SELECTIVE, true, twelve, listed},
    };
    // The single marked database and all twelve are created together, before the session starts.
    std::vector<std::string> all = twelve;
    all.push_back(one);
    createLogged(all);
    startSession();
    // One call over the names: collecting calls, then the one that runs.
    const auto backUp = [this](uint32_t action, const std::vector<std::string>& names) {
        for (size_t nameIdx = 0; nameIdx + 1 < names.size(); ++nameIdx)
            EXPECT_EQ(send(action, names[nameIdx].c_str(), 0), 0) << msgBuffer;
        return send(action, names.back().c_str(), 1);
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        options().quiet = row.quiet ? 1 : 0;
        // The marks are set again for each row, because the previous row's reset and backup
        // cleared them.
        for (const std::string& name : row.names) mailAdmin("backup-mark " + name);
        EXPECT_EQ(backUp(row.action, row.names), PIKYV_RC_OTHER);
        const std::string text(msgBuffer);
        // The whole text is compared exactly, so a remedy repeated for a retried database would
        // fail here.
        EXPECT_EQ(text, failed + row.told);
        for (const std::string& name : row.names)
            EXPECT_EQ(send(PIKYV_SEND_RESET_DB, name.c_str(), 0), 0) << msgBuffer;
        // After the reset the same call succeeds, which also leaves the databases backed up before
        // the next row.
        EXPECT_EQ(backUp(row.action, row.names), 0) << msgBuffer;
    }
}

}  // namespace
}  // namespace adaptertest

namespace adaptertest {
namespace {

// Here the session is set up by hand with init and open, and no password is stored before the
// backup.
TEST_F(AdapterRoadTest, WithoutAStoredPasswordTheBackupGetsTheLogonFailureAtOnce) {
    createLogged({"mail/one.qfb"});
    ASSERT_EQ(init(), 0) << msgBuffer;
    ASSERT_EQ(open(), 0) << msgBuffer;
    clearSeen();
    // The backup fails at once with the engine's failure code, and the message text carries the
    // engine's message identifier.
    EXPECT_EQ(send(PIKYV_SEND_INCREMENTAL, "mail/one.qfb", 1), PIKYV_RC_ENGINE_FAILURE);
    EXPECT_EQ(lastSendRc, static_cast<uint32_t>(PIKYV_RC_ENGINE_FAILURE));
    EXPECT_NE(std::string(msgBuffer).find("KVS0137E"), std::string::npos) << msgBuffer;
    // The stored password makes the same call work.
    storePassword();
    EXPECT_EQ(send(PIKYV_SEND_INCREMENTAL, "mail/one.qfb", 1), 0) << msgBuffer;
}

}  // namespace
}  // namespace adaptertest
