// Restore: search and restore of one archived log for a recovery, against the storage
// stand-in: the newest version of the log asked for, found in the expected order, out of
// order and in a fresh list; a log that is not stored; backups of the active log never taken;
// no partial file after a failed run.
#include "restore/restorelogone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "logrestorefixture.h"

using namespace restoretest;

namespace {

// The state a recovery keeps across its log restores.
struct Recovery {
    CLinkedList<S_qryRespBackupData> known;
    S_qryRespBackupData* previous = nullptr;
    int needEndGetData = 0;
    int restoreCancelled = 0;
    int cancelled = 0;
    int inactive = 0;
    uint64_t bytes = 0;
    double seconds = 0;
    uint32_t restored = 0;
    uint32_t started = 0;
};

class RestoreOneLogTest : public LogRestoreFixture {
protected:
    void TearDown() override {
        delete g_vkrMsgLogP;
        g_vkrMsgLogP = nullptr;
        g_vkrMsgsCached = 0;
        LogRestoreFixture::TearDown();
    }

    // Restores the log of id and number into path (preset: the object to take without a
    // search) with the recovery's state.
    int restore(Recovery& recovery, const UNIVERSALDOCID& id, uint32_t number, const std::string& path,
                S_qryRespBackupData* preset = nullptr) {
        StatusCallBack callback(StatusRecorder::record, &status_);
        return restoreLog(id, number, path.c_str(), 1000, &callback, recovery.previous, preset, recovery.known,
                          serverInfo, sessInfo, run_, recovery.needEndGetData, recovery.restoreCancelled,
                          recovery.cancelled, 0, recovery.inactive, handle, recovery.bytes, recovery.seconds,
                          recovery.restored, recovery.started);
    }

    // The messages cached for the storage server's activity log, as "<number> <text>".
    static std::vector<std::string> cached() {
        std::vector<std::string> texts;
        if (g_vkrMsgLogP == nullptr) return texts;
        for (s_vornMsgList* message = g_vkrMsgLogP->getFirst(); message != nullptr;
             message = g_vkrMsgLogP->getNext(message))
            texts.push_back(std::to_string(message->msgNum) + " " + message->text);
        return texts;
    }

    StatusRecorder status_;
    CRestoreLog run_{3, 64};
    const time_t t0_ = querytest::localTime(2024, 3, 1);
};

}  // namespace

TEST_F(RestoreOneLogTest, TheNewestVersionOfTheLogIsRestoredAndFoundInAndOutOfOrder) {
    ASSERT_EQ(storeLog(logOf(5, "older version of 5", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(5, "newer version of 5", t0_ + 60)), 0);
    ASSERT_EQ(storeLog(logOf(6, "log 6", t0_ + 120)), 0);
    ASSERT_EQ(storeLog(logOf(5, "log 5 of another identifier", t0_ + 180, 0x22)), 0);
    ASSERT_EQ(storeLog(logOf(4, "log 4, below the first asked for", t0_ + 240)), 0);
    Recovery recovery;
    const UNIVERSALDOCID id = logIdOf(0x11);
    const std::string target = scratch.file("translog/ext00000005.tlx");
    StorageCalls calls;

    // The first request queries the active versions from number 5 on: the newer 5 (the older
    // one is inactive now) and 6.
    ASSERT_EQ(restore(recovery, id, 5, target), RC_OK);
    EXPECT_EQ(ScratchDir::read(target), "newer version of 5");
    EXPECT_EQ(calls.backupQueries(), 1);
    EXPECT_EQ(recovery.known.getCount(), 2u);
    EXPECT_EQ(recovery.inactive, 1);
    ASSERT_NE(recovery.previous, nullptr);
    EXPECT_EQ(recovery.previous, recovery.known.getFirst());
    EXPECT_EQ(recovery.needEndGetData, 0);
    EXPECT_EQ(recovery.started, 1u);
    EXPECT_EQ(recovery.restored, 1u);
    EXPECT_EQ(recovery.bytes, 18u);
    std::vector<SeenRecord> begins = status_.ofType(STATUS_BEGIN);
    std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(begins[0].operation, kLogRestoreCommand);
    EXPECT_EQ(begins[0].second, target);
    EXPECT_EQ(begins[0].name, "ext00000005.tlx");
    EXPECT_EQ(begins[0].ordinal, 1u);
    EXPECT_EQ(begins[0].size, 18u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].name, "ext00000005.tlx");
    EXPECT_EQ(ends[0].rc, 0u);
    EXPECT_EQ(ends[0].bytes, 18u);
    EXPECT_EQ(g_vkrMsgsCached, 1);
    EXPECT_EQ(cached(), (std::vector<std::string>{
                            "5236 ZLD5236I The restore of transaction logs of the mail server alpha has started.\n",
                            "5238 ZLD5238I The restore of the transaction log ext00000005.tlx of the mail server "
                            "alpha has started.\n",
                            "5240 ZLD5240I The transaction log ext00000005.tlx was restored.\n"}));

    // The next one in order is found right behind the previous one, without a query.
    ASSERT_EQ(restore(recovery, id, 6, scratch.file("translog/ext00000006.tlx")), RC_OK);
    EXPECT_EQ(ScratchDir::read(scratch.file("translog/ext00000006.tlx")), "log 6");
    // The one restored before is found again out of order, without a query.
    ASSERT_EQ(restore(recovery, id, 5, scratch.file("again.tlx")), RC_OK);
    EXPECT_EQ(ScratchDir::read(scratch.file("again.tlx")), "newer version of 5");
    EXPECT_EQ(calls.backupQueries(), 1);
    EXPECT_EQ(recovery.started, 3u);
    EXPECT_EQ(recovery.restored, 3u);
    EXPECT_EQ(calls.getDataSizes(), (std::vector<uint32_t>{1, 1, 1}));

    // A log stored after the list was made is found in a fresh list, with inactive versions.
    ASSERT_EQ(storeLog(logOf(7, "older version of 7", t0_ + 300)), 0);
    ASSERT_EQ(storeLog(logOf(7, "log 7", t0_ + 360)), 0);
    ASSERT_EQ(restore(recovery, id, 7, scratch.file("ext00000007.tlx")), RC_OK);
    EXPECT_EQ(ScratchDir::read(scratch.file("ext00000007.tlx")), "log 7");
    EXPECT_EQ(calls.backupQueries(), 2);
    EXPECT_EQ(recovery.known.getCount(), 2u);  // both versions of 7, the only log from 7 on
}

TEST_F(RestoreOneLogTest, ALogThatIsNotStoredGives1300) {
    ASSERT_EQ(storeLog(logOf(5, "log 5", t0_)), 0);
    Recovery recovery;
    const std::string target = scratch.file("translog/ext00000009.tlx");
    StorageCalls calls;
    EXPECT_EQ(restore(recovery, logIdOf(0x11), 9, target), RC_LOG_NOT_STORED);
    EXPECT_EQ(calls.backupQueries(), 2);  // the first list, then a fresh one
    EXPECT_TRUE(calls.getDataSizes().empty());
    EXPECT_EQ(recovery.started, 0u);
    EXPECT_NE(access(target.c_str(), F_OK), 0);
    const std::string text = "ZLD5704E The transaction log for " + target +
                             " (log identifier 11111111-11111111-11111111-11111111, number 9) was not found on the "
                             "storage server.\n";
    std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].name, target);
    EXPECT_EQ(ends[0].text, text);
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_LOG_NOT_STORED));
    EXPECT_TRUE(status_.ofType(STATUS_BEGIN).empty());
    EXPECT_NE(activityLog().find("ZLD5319E The transaction log " + target + " was not restored. The reason follows.\n"),
              std::string::npos);
    EXPECT_NE(activityLog().find(text), std::string::npos);
    EXPECT_EQ(g_vkrMsgsCached, 0);
}

// The identifier's words show in the order second, first, fourth, third.
TEST_F(RestoreOneLogTest, TheIdentifierOfAMissingLogShowsItsWordsInTheirOrder) {
    UNIVERSALDOCID id;
    for (int byteIdx = 0; byteIdx < 16; ++byteIdx) id.Bytes[byteIdx] = static_cast<uint8_t>(byteIdx + 1);
    uint32_t words[4];
    memcpy(words, id.Bytes, sizeof words);
    char expected[64];
    snprintf(expected, sizeof expected, "%08X-%08X-%08X-%08X", words[1], words[0], words[3], words[2]);
    Recovery recovery;
    EXPECT_EQ(restore(recovery, id, 1, scratch.file("x.tlx")), RC_LOG_NOT_STORED);
    EXPECT_NE(status_.ofType(STATUS_END).at(0).text.find(expected), std::string::npos);
}

// A backup of the active extent is never taken for a log: the whole extent is, even when it
// is older; without one the log is not there. The early writer's "1, 1, 0" words make the
// active-log word mean nothing.
TEST_F(RestoreOneLogTest, ABackupOfTheActiveLogIsNeverTaken) {
    StoredLog whole = logOf(7, "the whole extent 7", t0_);
    StoredLog activeBackup = logOf(7, "part of extent 7", t0_ + 60);
    activeBackup.fileName = "ext00000007.tlx.active";  // another object, so both stay active
    activeBackup.activeLog = 1;
    StoredLog onlyActive = logOf(8, "part of extent 8", t0_ + 120);
    onlyActive.activeLog = 1;
    StoredLog earlyWriter = logOf(9, "extent 9 by an early writer", t0_ + 180);
    earlyWriter.activeLog = 1;
    earlyWriter.version = objInfoAgentVersion_s{0, 1, 1, 0};
    ASSERT_EQ(storeLogs({whole, activeBackup, onlyActive, earlyWriter}), 0);

    CLinkedList<S_qryRespBackupData> known;
    int cancelled = 0;
    char message[kLogMsgSize] = "";
    ASSERT_EQ(getVornLogInfoList(7, logIdOf(0x11), known, serverInfo, sessInfo, cancelled, 0, handle, message), 0);
    std::vector<std::string> names;
    for (S_qryRespBackupData* record = known.getFirst(); record != nullptr; record = known.getNext(record))
        names.push_back(std::string(record->objName.hl).substr(34) + record->objName.ll);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"00000007/ext00000007.tlx", "00000009/ext00000009.tlx"}));

    Recovery recovery;
    EXPECT_EQ(restore(recovery, logIdOf(0x11), 7, scratch.file("ext00000007.tlx")), RC_OK);
    EXPECT_EQ(ScratchDir::read(scratch.file("ext00000007.tlx")), "the whole extent 7");
    EXPECT_EQ(restore(recovery, logIdOf(0x11), 8, scratch.file("ext00000008.tlx")), RC_LOG_NOT_STORED);
    EXPECT_EQ(restore(recovery, logIdOf(0x11), 9, scratch.file("ext00000009.tlx")), RC_OK);
    EXPECT_EQ(ScratchDir::read(scratch.file("ext00000009.tlx")), "extent 9 by an early writer");
}

TEST_F(RestoreOneLogTest, TheLogListTakesActiveVersionsOrAllFromTheNumberOn) {
    ASSERT_EQ(storeLog(logOf(3, "older 3", t0_)), 0);
    ASSERT_EQ(storeLog(logOf(3, "newer 3", t0_ + 60)), 0);
    ASSERT_EQ(storeLog(logOf(2, "log 2", t0_ + 120)), 0);
    // An object whose number part is not hexadecimal matches the query's wildcards only.
    S_qrtObjName odd = objName(logSpace().c_str(), "/11111111111111111111111111111111/0000000G", "/odd.tlx");
    ASSERT_EQ(inTransaction(t0_ + 180, [&]() { return sendObject(odd, "odd"); }), 0);
    struct Case {
        int inactive;
        size_t expected;
    } cases[] = {{0, 1}, {1, 2}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.inactive);
        CLinkedList<S_qryRespBackupData> known;
        int cancelled = 0;
        char message[kLogMsgSize] = "";
        EXPECT_EQ(
            getVornLogInfoList(3, logIdOf(0x11), known, serverInfo, sessInfo, cancelled, tc.inactive, handle, message),
            RC_OK);
        EXPECT_EQ(known.getCount(), tc.expected);
    }
    CLinkedList<S_qryRespBackupData> known;
    int cancelled = 1;
    char message[kLogMsgSize] = "";
    EXPECT_EQ(getVornLogInfoList(3, logIdOf(0x11), known, serverInfo, sessInfo, cancelled, 0, handle, message),
              RC_CANCELLED);
    restart("qrtBeginQuery#1=2105");
    cancelled = 0;
    EXPECT_EQ(getVornLogInfoList(3, logIdOf(0x11), known, serverInfo, sessInfo, cancelled, 0, handle, message),
              RC_STORAGE_FAILED);
    EXPECT_EQ(std::string(message), storageText(QRT_RC_OBJ_NOT_FOUND, handle));
}

// A run that fails part-way leaves no file; the sequence it left open does not keep the next
// log from being restored.
TEST_F(RestoreOneLogTest, AFailedRestoreLeavesNoFileAndTheNextOneStillComes) {
    ASSERT_EQ(storeLogs({logOf(10, logBytes(300000, 1), t0_), logOf(11, logBytes(1000, 2), t0_)}), 0);
    // The second piece fails once the first one has reached the file.
    const std::string pause = scratch.file("pause-get");
    restart(("qrtGetData#2^" + pause + ",qrtGetData#2=-72").c_str());
    Recovery recovery;
    const std::string first = scratch.file("translog/ext00000010.tlx");
    std::filesystem::create_directories(scratch.file("translog"));
    ReleaseWhenWritten held(pause, scratch.file("translog"));
    EXPECT_EQ(restore(recovery, logIdOf(0x11), 10, first), RC_STORAGE_FAILED);
    EXPECT_NE(access(first.c_str(), F_OK), 0);
    EXPECT_EQ(recovery.needEndGetData, 1);
    EXPECT_GT(recovery.bytes, 0u);
    std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].text, storageText(QRT_RC_CONNECTION_LOST, handle));
    EXPECT_EQ(cached().back(), "5239 ZLD5239E The transaction log ext00000010.tlx was not restored.\n");

    const std::string second = scratch.file("translog/ext00000011.tlx");
    EXPECT_EQ(restore(recovery, logIdOf(0x11), 11, second), RC_OK);
    EXPECT_EQ(ScratchDir::read(second), logBytes(1000, 2));
    EXPECT_EQ(recovery.needEndGetData, 0);
    EXPECT_EQ(recovery.restored, 1u);
    EXPECT_EQ(recovery.started, 2u);
}

// A fetch for a recovery that fails part-way (the storage server finds the object damaged)
// leaves its target as it was, asked for or fetched ahead: no file where none stood, the file
// that stood there untouched, and no copy beside it.
TEST_F(RestoreOneLogTest, AFailedFetchLeavesItsTargetAsItWas) {
    ASSERT_EQ(storeLog(logOf(10, logBytes(300000, 1), t0_)), 0);
    CLinkedList<S_qryRespBackupData> stored = queryLogs({"*"});
    ASSERT_EQ(stored.getCount(), 1u);
    struct Case {
        const char* what;
        const char* name;    // the target in the log folder
        bool ahead;          // fetched ahead: the object is given, no search
        const char* before;  // the file standing there, or null
    } cases[] = {
        {"asked for", "ext00000010.tlx", false, nullptr},
        {"fetched ahead", "ext00000010.tlx.dad", true, nullptr},
        {"asked for over an older copy", "ext00000010.tlx", false, "an older copy"},
        {"fetched ahead over an older copy", "ext00000010.tlx.dad", true, "an older copy"},
    };
    const std::string folder = scratch.file("fetched");
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        std::vector<std::string> standing;
        if (tc.before != nullptr) {
            scratch.write(std::string("fetched/") + tc.name, tc.before);
            standing.push_back(tc.name);
        }
        // The second piece is damaged, once the first one has reached the file.
        const std::string pause = scratch.file("pause-get");
        restart(("qrtGetData#2^" + pause + ",qrtGetData#2=2116").c_str());
        ReleaseWhenWritten held(pause, folder);
        status_.records.clear();
        Recovery recovery;
        const std::string target = folder + "/" + tc.name;
        EXPECT_EQ(restore(recovery, logIdOf(0x11), 10, target, tc.ahead ? stored.getFirst() : nullptr),
                  RC_STORAGE_FAILED);
        EXPECT_GT(recovery.bytes, 0u);  // part of the log had been written
        EXPECT_EQ(recovery.restored, 0u);
        std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].text, storageText(QRT_RC_DATA_DAMAGED, handle));
        EXPECT_EQ(filesIn(folder), standing);
        if (tc.before != nullptr) {
            EXPECT_EQ(ScratchDir::read(target), tc.before);
        }
    }
}

// A log goes under its own name or, fetched ahead, under its ".dad" name: a restore under either
// removes the copies that killed runs left for both, keeps the copy of a run still writing
// (its lock is held) and the copies of other logs.
TEST_F(RestoreOneLogTest, CopiesThatKilledRunsLeftUnderEitherNameGo) {
    ASSERT_EQ(storeLog(logOf(5, "log 5", t0_)), 0);
    const std::string folder = scratch.file("fetched");
    const std::vector<std::string> kept = {".ext00000005.tlx.dad.rst-Held00", ".ext00000006.tlx.dad.rst-Other0",
                                           ".ext00000006.tlx.rst-Other1"};
    for (const char* name : {"ext00000005.tlx", "ext00000005.tlx.dad"}) {
        SCOPED_TRACE(name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        for (const char* left : {".ext00000005.tlx.rst-Ended0", ".ext00000005.tlx.dad.rst-Ended1"})
            scratch.write(std::string("fetched/") + left, "part of a log");
        for (const std::string& other : kept) scratch.write("fetched/" + other, "part of a log");
        const int held = open((folder + "/" + kept[0]).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(held, 0);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        Recovery recovery;
        EXPECT_EQ(restore(recovery, logIdOf(0x11), 5, folder + "/" + name), RC_OK);
        close(held);
        std::vector<std::string> expected = kept;
        expected.push_back(name);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(filesIn(folder), expected);
        EXPECT_EQ(ScratchDir::read(folder + "/" + name), "log 5");
    }
}

// Stopped: by the recovery after its recovery call (1310, no text), or by the user (415).
TEST_F(RestoreOneLogTest, AStoppedRestoreAnswers1310OrTheCancel) {
    ASSERT_EQ(storeLog(logOf(5, "log 5", t0_)), 0);
    CLinkedList<S_qryRespBackupData> stored = queryLogs({"*"});
    struct Case {
        int restoreCancelled;
        int expected;
        std::string text;
    } cases[] = {
        {1, RC_LOG_RESTORE_STOPPED, ""},
        {0, RC_CANCELLED, ""},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.expected);
        status_.records.clear();
        Recovery recovery;
        recovery.cancelled = 1;
        recovery.restoreCancelled = tc.restoreCancelled;
        const std::string target = scratch.file("ext00000005.tlx.dad");
        EXPECT_EQ(restore(recovery, logIdOf(0x11), 5, target, stored.getFirst()), tc.expected);
        EXPECT_NE(access(target.c_str(), F_OK), 0);
        std::vector<SeenRecord> ends = status_.ofType(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(tc.expected));
        EXPECT_EQ(ends[0].text, tc.text);
    }
    EXPECT_NE(activityLog().find("ZLD5705W The restore of a transaction log was stopped because the recovery no longer "
                                 "needed it.\n"),
              std::string::npos);
}

// A log fetched ahead is restored as given, without a search.
TEST_F(RestoreOneLogTest, APresetObjectIsRestoredWithoutASearch) {
    ASSERT_EQ(storeLog(logOf(5, "log 5", t0_)), 0);
    CLinkedList<S_qryRespBackupData> stored = queryLogs({"*"});
    Recovery recovery;
    StorageCalls calls;
    const std::string target = scratch.file("ext00000005.tlx.dad");
    EXPECT_EQ(restore(recovery, logIdOf(0x11), 5, target, stored.getFirst()), RC_OK);
    EXPECT_EQ(ScratchDir::read(target), "log 5");
    EXPECT_EQ(calls.backupQueries(), 0);
    EXPECT_EQ(recovery.previous, stored.getFirst());
    EXPECT_EQ(recovery.inactive, 0);
}
