// End-to-end runs of the installed kyvqrtc against a storage stand-in's store that the mail
// server's user may only read, or that has no room: what can be read is read as before, and
// what fails names the store folder or the data file and the system's reason, leaving no data
// file of an object that failed.
#include <regex>
#include <set>

#include "kyvqrtcfixture.h"
#include "testutil/smallfolder.h"

namespace cliente2e {
namespace {

// One object of the store as kvadmin lists it.
struct StoredObject {
    std::string id, ll;
    long long size = -1;
};

class KyvqrtcStore : public Kyvqrtc {
protected:
    std::string admin(const std::string& arguments, int* status = nullptr) const {
        return runCommand(runAs + " env ASAN_OPTIONS=detect_leaks=0 " + KV_ADMIN_PATH + " " + arguments, status);
    }
    std::vector<StoredObject> objects() const {
        std::vector<StoredObject> found;
        std::istringstream lines(admin("objects '" + store + "'"));
        for (std::string line; std::getline(lines, line);) {
            std::vector<std::string> fields;
            std::istringstream parts(line);
            for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
            if (fields.size() < 10 || fields[9].compare(0, 5, "size=") != 0) continue;
            found.push_back({fields[0], fields[5], std::stoll(fields[9].substr(5))});
        }
        return found;
    }
    // The store holds the data file of each of its objects, of the catalog's size and giving its
    // checksum back (kvadmin dump checks both), and nothing else: no temporary file, no file of
    // an object that failed. The low-level names of its objects, sorted.
    std::vector<std::string> wholeObjects() const {
        std::set<std::string> expected;
        std::vector<std::string> names;
        for (const StoredObject& object : objects()) {
            char file[40];
            snprintf(file, sizeof file, "%016llx.dat", std::stoull(object.id));
            expected.insert(file);
            names.push_back(object.ll);
            struct stat st;
            EXPECT_EQ(stat((store + "/objects/" + file).c_str(), &st), 0) << object.ll;
            EXPECT_EQ(st.st_size, object.size) << object.ll;
            int status = -1;
            const std::string bytes = admin("dump '" + store + "' " + object.id + " >/dev/null", &status);
            EXPECT_EQ(status, 0) << object.ll << ": " << bytes;
        }
        std::set<std::string> files;
        for (const auto& entry : fs::directory_iterator(store + "/objects")) files.insert(entry.path().filename());
        EXPECT_EQ(files, expected);
        std::sort(names.begin(), names.end());
        return names;
    }
    // The environment of a run whose syncs of the store's temporary data files fail with ENOSPC
    // (the file-call recorder): a disk found full only at a commit.
    static std::string syncFindsTheDiskFull() {
        return " LD_PRELOAD='" + std::string(KYV_TEST_FILE_ORDER_PRELOAD) +
               "' KYV_TEST_FILE_FAIL='fsync /objects/tmp- " + std::to_string(ENOSPC) +
               "' ASAN_OPTIONS=\"$ASAN_OPTIONS:verify_asan_link_order=0\"";
    }
    // Restores each database beside and compares it with its digest at the backup.
    void restoredWhole(const std::vector<std::pair<std::string, std::string>>& databases) {
        for (const auto& database : databases) {
            const std::string side = scratch.path() + "/side/" + database.first;
            fs::remove(side + ".dad");
            int status = -1;
            const std::string output =
                run("restore " + database.first + " -INTO='" + side + "' -VORNPWD=secret -Quiet", &status);
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(telva("digest '" + side + ".dad'"), database.second) << database.first;
        }
    }
};

// The mail server's user's own store, its catalog or its folder made read-only: the backups are
// listed as before (by the client and by kvadmin) and restore whole; a backup is refused with
// the store folder and the reason, and changes nothing in the store. Made writable again, the
// store takes a backup at once (the reads left nothing behind that holds its writer off).
TEST_F(KyvqrtcStore, AStoreTheUserMayOnlyReadIsListedAndRestoredFromAndABackupNamesTheReason) {
    telva("create ann.qfb --kb 64 --logged --seed 3");
    SystemUser mailUser;
    const std::string why = runAsTheMailUser(&mailUser);
    if (!why.empty()) GTEST_SKIP() << why;
    int status = -1;
    std::string output = run("selective ann.qfb -VORNPWD=secret -Quiet", &status);
    ASSERT_EQ(status, 0) << output;
    const std::string live = digest("ann.qfb");
    const std::string listing = run("query dbbackup '*' -VORNPWD=secret", &status);
    ASSERT_EQ(status, 0) << listing;
    const std::string stored = admin("objects '" + store + "'");
    const std::string refusal =
        "KVS2107S The store in the store folder " + store + " cannot be written: Permission denied.\n";
    const struct Row {
        const char* what;
        std::string path;
        mode_t readOnly, writable;
    } rows[] = {
        {"its catalog may only be read", store + "/catalog.db", 0444, 0644},
        {"its folder may only be read", store, 0555, 0700},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ASSERT_EQ(chmod(row.path.c_str(), row.readOnly), 0);
        const std::string catalog = fileText(store + "/catalog.db");
        output = run("query dbbackup '*' -VORNPWD=secret", &status);
        EXPECT_EQ(status, 0) << output;
        EXPECT_EQ(output, listing);
        EXPECT_EQ(admin("objects '" + store + "'"), stored);
        restoredWhole({{"ann.qfb", live}});
        output = run("selective ann.qfb -VORNPWD=secret", &status);
        EXPECT_NE(status, 0) << output;
        EXPECT_NE(output.find(refusal), std::string::npos) << output;
        EXPECT_EQ(fileText(store + "/catalog.db"), catalog);
        EXPECT_EQ(wholeObjects(), (std::vector<std::string>{"/ann.qfb", "/ann.qfb.DATA"}));
        std::vector<std::string> beside;
        for (const auto& entry : fs::directory_iterator(store)) beside.push_back(entry.path().filename());
        std::sort(beside.begin(), beside.end());
        EXPECT_EQ(beside, (std::vector<std::string>{"catalog.db", "objects"}));
        ASSERT_EQ(chmod(row.path.c_str(), row.writable), 0);
    }
    output = run("selective ann.qfb -VORNPWD=secret -Quiet", &status);
    EXPECT_EQ(status, 0) << output;
}

// A selective backup of several databases into a store whose file system is full: the database
// that finds no room fails, the text names its data file and the system's reason, and nothing of
// it stays; the databases backed up before and after it are whole in the store and restore as
// they were. The file system is a small tmpfs over the store's objects folder.
TEST_F(KyvqrtcStore, AFullStoreNamesTheDataFileAndKeepsOnlyWholeObjects) {
    SmallFolder objectsFolder(store + "/objects", "256k");
    if (!objectsFolder.held()) GTEST_SKIP() << objectsFolder.reason();
    telva("create ann.qfb --kb 64 --seed 3");
    telva("create ben.qfb --kb 512 --seed 4");
    telva("create cid.qfb --kb 64 --seed 5");
    const std::string ann = digest("ann.qfb"), cid = digest("cid.qfb");
    int status = -1;
    const std::string output = run("selective '*' -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << output;
    EXPECT_NE(output.find(message(5302, "ben.qfb")), std::string::npos) << output;
    const std::regex told(noRoomText());
    EXPECT_TRUE(std::regex_search(output, told)) << output;
    EXPECT_EQ(wholeObjects(), (std::vector<std::string>{"/ann.qfb", "/ann.qfb.DATA", "/cid.qfb", "/cid.qfb.DATA"}));
    restoredWhole({{"ann.qfb", ann}, {"cid.qfb", cid}});
}

// A disk found full only when an object's data file is synced at its commit (the file-call
// recorder fails the stand-in's fsync of its temporary data files with ENOSPC): the text names
// the data file and the reason, and no data file stays.
TEST_F(KyvqrtcStore, ADiskFoundFullAtTheCommitsSyncNamesTheDataFileAndLeavesNone) {
    telva("create ann.qfb --kb 64 --seed 3");
    extraEnvironment = syncFindsTheDiskFull();
    int status = -1;
    const std::string output = run("selective ann.qfb -VORNPWD=secret", &status);
    extraEnvironment.clear();
    EXPECT_NE(status, 0) << output;
    const std::regex told(noRoomText());
    EXPECT_TRUE(std::regex_search(output, told)) << output;
    EXPECT_EQ(wholeObjects(), std::vector<std::string>{});
}

// Three sessions into a store whose file system is full: one run fails for want of room, and a
// run held meanwhile is stopped for that failure, either inside its run (at its transaction's
// start) or before its run moves any data (at the mail server's backup start): the stopped
// database is told failed with the storage failure's own text, never as cancelled by the user
// or as an internal error, and on its retry it fails again; the call ends with the storage
// failure's code.
//
// The runs are held at their backup start and let on one at a time. That the held run was
// stopped is known from a second failure (the third run's transaction start, refused with 2107
// once the first failure is logged): the pass judges its runs one after the other, so the
// second failure is logged only after the first one stopped every other run. (The first
// failure's own log line is written before the others are stopped.)
TEST_F(KyvqrtcStore, ARunStoppedForAnotherSessionsFullStoreTellsThatFailure) {
    SmallFolder objectsFolder(store + "/objects", "256k");
    if (!objectsFolder.held()) GTEST_SKIP() << objectsFolder.reason();
    telva("create ann.qfb --kb 512 --seed 3");
    telva("create ben.qfb --kb 512 --seed 4");
    telva("create cid.qfb --kb 512 --seed 5");
    const std::string starts[] = {marker("start-1"), marker("start-2"), marker("start-3")};
    const std::string stoppedInItsRun = marker("stopped-begin"), refused = marker("refused-begin");
    const struct Row {
        const char* what;
        std::string storageFaults;  // the stopped run's transaction start (when held there) comes first
        bool heldInItsRun;
    } rows[] = {
        {"held at its transaction's start",
         "qrtBeginTxn#1^" + stoppedInItsRun + ",qrtBeginTxn#2^" + refused + ",qrtBeginTxn#2=2107", true},
        {"held before its run moves data", "qrtBeginTxn#1^" + refused + ",qrtBeginTxn#1=2107", false},
    };
    const std::string failedRun = head(5450);
    // Waits until the activity log holds the lines of n failed runs (at most 60 s).
    const auto failedRuns = [&](size_t n) {
        for (int tick = 0; tick < 60000 && count(fileText(logDir + "kyvqrt.log"), failedRun) < n; ++tick) usleep(1000);
        return count(fileText(logDir + "kyvqrt.log"), failedRun) >= n;
    };
    const std::regex full(noRoomText());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        fs::remove(logDir + "kyvqrt.log");
        extraEnvironment = "TELVA_STANDIN_FAULTS='QFBBackupStart#1^" + starts[0] + ",QFBBackupStart#2^" + starts[1] +
                           ",QFBBackupStart#3^" + starts[2] + "' QRT_STANDIN_FAULTS='" + row.storageFaults + "'";
        const pid_t pid = start("selective '*' -SESSions=3 -VORNPWD=secret");
        extraEnvironment.clear();
        for (const std::string& held : starts) ASSERT_TRUE(paused(held)) << held;
        // The run at the second start is the one stopped; inside its run, it waits at its
        // transaction's start.
        if (row.heldInItsRun) {
            release(starts[1]);
            ASSERT_TRUE(paused(stoppedInItsRun));
        }
        // The third run waits at the transaction start that will be refused.
        release(starts[2]);
        ASSERT_TRUE(paused(refused));
        // The first run is the only one that sends: it finds no room.
        release(starts[0]);
        ASSERT_TRUE(failedRuns(1));
        release(refused);
        ASSERT_TRUE(failedRuns(2));
        release(row.heldInItsRun ? stoppedInItsRun : starts[1]);
        const int status = finish(pid);
        const std::string said = output();
        // 418, a failed storage call, in the exit status's byte.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (418 & 0xFF)) << status << said;
        EXPECT_EQ(said.find(line(4)), std::string::npos) << said;
        EXPECT_EQ(said.find(line(150)), std::string::npos) << said;
        EXPECT_EQ(count(said, head(5302)), 6u) << said;
        // The first pass: the run that found no room and the stopped one are told the one data
        // file that found no room; the refused one its own text. Then each fails once more.
        const size_t retries = said.find(head(5338));
        ASSERT_NE(retries, std::string::npos) << said;
        const std::string first = said.substr(0, retries);
        std::vector<std::string> reasons;
        for (std::sregex_iterator found(first.begin(), first.end(), full), end; found != end; ++found)
            reasons.push_back(found->str());
        ASSERT_EQ(reasons.size(), 2u) << said;
        EXPECT_EQ(reasons[0], reasons[1]) << said;
        EXPECT_EQ(count(first, "\nKVS2107S "), 1u) << said;
        const std::string later = said.substr(retries);
        EXPECT_EQ(std::distance(std::sregex_iterator(later.begin(), later.end(), full), std::sregex_iterator()), 3)
            << said;
        EXPECT_EQ(wholeObjects(), std::vector<std::string>{});
    }
}

// A transaction group whose commit finds the disk full (the file-call recorder fails the
// stand-in's sync of its data files with ENOSPC): no database of the group is ever told backed
// up, on the screen or in the server's activity log; each is told failed once, with the
// storage failure's text, and the call ends with the storage failure's code. With two sessions
// the group of the session that runs out first is committed when it closes.
TEST_F(KyvqrtcStore, AGroupWhoseCommitFindsTheDiskFullIsNeverToldBackedUp) {
    telva("create ann.qfb --kb 64 --seed 3");
    telva("create ben.qfb --kb 64 --seed 4");
    telva("create cid.qfb --kb 64 --seed 5");
    const std::regex refused(noRoomText());
    for (const char* sessions : {"1", "2"}) {
        SCOPED_TRACE(std::string("sessions ") + sessions);
        extraEnvironment = syncFindsTheDiskFull();
        int status = -1;
        const std::string said =
            run("selective '*' -KYVTXNGROUPmax=10 -SESSions=" + std::string(sessions) + " -VORNPWD=secret", &status);
        extraEnvironment.clear();
        EXPECT_EQ(status, 418 & 0xFF) << said;  // a failed storage call
        EXPECT_EQ(count(said, head(5301)), 0u) << said;
        for (const char* db : {"ann.qfb", "ben.qfb", "cid.qfb"}) {
            const std::string failed = message(5302, db);
            EXPECT_EQ(count(said, failed), 1u) << db << said;
            // The reason follows on the next line.
            const size_t at = said.find(failed);
            const std::string after = at == std::string::npos ? "" : said.substr(at + failed.size() - 1);
            std::smatch reason;
            EXPECT_TRUE(std::regex_search(after, reason, refused) && reason.position(0) == 0) << db << said;
        }
        EXPECT_EQ(count(said, line(4)), 0u) << said;
        const std::string events = admin("events '" + store + "'");
        EXPECT_EQ(count(events, "\tZLD5201\t"), 0u) << events;
        EXPECT_GE(count(events, "\tZLD5202\t"), 3u) << events;
        EXPECT_EQ(wholeObjects(), std::vector<std::string>{});
    }
}

// One session with transaction groups into a store whose file system fills up: the large database
// finds no room and aborts the group that held the small one sent before it. The small one is
// told backed up only once it is stored, after its retry; the large one fails with the reason.
TEST_F(KyvqrtcStore, ADatabaseOfAnAbortedGroupIsToldBackedUpOnlyOnceStored) {
    SmallFolder objectsFolder(store + "/objects", "256k");
    if (!objectsFolder.held()) GTEST_SKIP() << objectsFolder.reason();
    telva("create ann.qfb --kb 64 --seed 3");
    telva("create ben.qfb --kb 512 --seed 4");
    const std::string ann = digest("ann.qfb");
    int status = -1;
    const std::string said = run("selective '*' -KYVTXNGROUPmax=10 -VORNPWD=secret", &status);
    EXPECT_NE(status, 0) << said;
    const std::string told = message(5301, "ann.qfb");
    EXPECT_EQ(count(said, told), 1u) << said;
    EXPECT_LT(said.find(head(5338) + "ann.qfb"), said.find(told)) << said;
    EXPECT_EQ(count(said, message(5302, "ben.qfb")), 2u) << said;
    EXPECT_EQ(count(said, line(4)), 0u) << said;
    EXPECT_EQ(wholeObjects(), (std::vector<std::string>{"/ann.qfb", "/ann.qfb.DATA"}));
    restoredWhole({{"ann.qfb", ann}});
}

}  // namespace
}  // namespace cliente2e
