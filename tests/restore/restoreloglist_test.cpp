// Restore: the log restore list against the storage stand-in: log backups restored into one
// folder in get-data sequences of up to 200 objects, existing files skipped or replaced,
// stored names that are not plain file names refused, and no partial file left by a failed
// run.
#include "restore/restoreloglist.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "logrestorefixture.h"
#include "testutil/claimholder.h"

using namespace restoretest;

namespace {

class RestoreLogListTest : public LogRestoreFixture {
protected:
    struct Outcome {
        int rc = -1;
        double seconds = 0;
        uint64_t bytes = 0;
        uint32_t restored = 0;
        std::string message;
        StatusRecorder status;
    };

    // Runs the list into dir with 64 KB buffers on the fixture's session.
    Outcome restoreList(CLinkedList<S_qryRespBackupData>& list, const std::string& dir, int replace = 0,
                        int statistics = 0, const std::string& appearAt = "") {
        Outcome outcome;
        // With a path set, a file is written there when the begin record of an entry arrives
        // (after the list looked at the target, before its run).
        if (!appearAt.empty())
            outcome.status.onRecord = [appearAt](const statusData_s& data) {
                if (data.type == STATUS_BEGIN) std::ofstream(appearAt, std::ios::binary) << "came meanwhile";
            };
        StatusCallBack callback(StatusRecorder::record, &outcome.status);
        int cancelled = 0;
        char message[kLogMsgSize] = "left over";
        outcome.rc = restoreLogList(1000, &callback, list, serverInfo, sessInfo, 0, 64, 3, cancelled, handle, replace,
                                    dir.c_str(), outcome.seconds, outcome.bytes, outcome.restored, statistics, message);
        outcome.message = message;
        return outcome;
    }

    // Stores count logs of the identifier 0x11 numbered from 1, each of size bytes.
    std::vector<StoredLog> storeLogs(int count, size_t size) {
        std::vector<StoredLog> logs;
        for (int logIdx = 0; logIdx < count; ++logIdx)
            logs.push_back(logOf(static_cast<uint32_t>(logIdx + 1), logBytes(size, static_cast<unsigned>(logIdx)), 0));
        EXPECT_EQ(LogRestoreFixture::storeLogs(logs), 0);
        return logs;
    }
};

}  // namespace

TEST_F(RestoreLogListTest, AnEmptyListSendsNothingAndReturns0) {
    CLinkedList<S_qryRespBackupData> empty;
    StorageCalls calls;
    Outcome outcome = restoreList(empty, scratch.file("into"));
    EXPECT_EQ(outcome.rc, RC_OK);
    EXPECT_EQ(outcome.message, "");
    EXPECT_TRUE(outcome.status.records.empty());
    EXPECT_TRUE(calls.getDataSizes().empty());
}

TEST_F(RestoreLogListTest, EachLogIsRestoredIntoTheFolderUnderItsStoredName) {
    std::vector<StoredLog> logs = storeLogs(3, 70000);
    CLinkedList<S_qryRespBackupData> list = queryLogs({"*"});
    ASSERT_EQ(list.getCount(), 3u);
    // The same paths with and without a trailing "/"; the second run replaces the first's files.
    const std::string folder = scratch.file("into");
    for (const std::string& dir : {folder, folder + "/"}) {
        SCOPED_TRACE(dir);
        StorageCalls calls;
        Outcome outcome = restoreList(list, dir, 1);
        ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
        EXPECT_EQ(outcome.restored, 3u);
        EXPECT_EQ(outcome.bytes, 3u * 70000u);
        EXPECT_EQ(calls.getDataSizes(), std::vector<uint32_t>{3});
        std::vector<SeenRecord> begins = outcome.status.ofType(STATUS_BEGIN);
        std::vector<SeenRecord> ends = outcome.status.ofType(STATUS_END);
        ASSERT_EQ(begins.size(), 3u);
        ASSERT_EQ(ends.size(), 3u);
        for (size_t logIdx = 0; logIdx < logs.size(); ++logIdx) {
            const StoredLog& log = logs[logIdx];
            EXPECT_EQ(ScratchDir::read(folder + "/" + log.fileName), log.data) << log.fileName;
            // The stand-in's restore order is the order of storing.
            EXPECT_EQ(begins[logIdx].second, folder + "/" + log.fileName);
            EXPECT_EQ(begins[logIdx].name, log.fileName);
            EXPECT_EQ(begins[logIdx].operation, kLogRestoreCommand);
            EXPECT_EQ(begins[logIdx].ordinal, logIdx + 1);
            EXPECT_EQ(begins[logIdx].count, 3u);
            EXPECT_EQ(begins[logIdx].size, 70000u);
            EXPECT_EQ(ends[logIdx].name, log.fileName);
            EXPECT_EQ(ends[logIdx].rc, 0u);
            EXPECT_EQ(ends[logIdx].bytes, 70000u);
        }
        for (S_qryRespBackupData* record = list.getFirst(); record != nullptr; record = list.getNext(record))
            EXPECT_EQ(logInfoOf(*record)->restoreRunWord, 0u);
    }
    // The storage server's activity log, sent when the list was done.
    std::vector<std::string> messages = serverMessages();
    ASSERT_GE(messages.size(), 6u);
    EXPECT_EQ(messages[0], "ZLD5238\tThe restore of the transaction log " + folder + "/" + logs[0].fileName +
                               " of the mail server alpha has started.\n");
    EXPECT_EQ(messages[1], "ZLD5240\tThe transaction log " + folder + "/" + logs[0].fileName + " was restored.\n");
}

TEST_F(RestoreLogListTest, EveryFilePresentWithoutReplaceIsSkippedWithoutAStorageCall) {
    std::vector<StoredLog> logs = storeLogs(3, 100);
    CLinkedList<S_qryRespBackupData> list = queryLogs({"*"});
    const std::string folder = scratch.file("into");
    std::filesystem::create_directory(folder);
    for (const StoredLog& log : logs) scratch.write("into/" + log.fileName, "present");
    StorageCalls calls;
    Outcome outcome = restoreList(list, folder);
    EXPECT_EQ(outcome.rc, RC_OK);
    EXPECT_EQ(outcome.restored, 0u);
    EXPECT_TRUE(calls.getDataSizes().empty());
    EXPECT_EQ(calls.getObjects(), 0);
    EXPECT_TRUE(outcome.status.ofType(STATUS_BEGIN).empty());
    std::vector<SeenRecord> ends = outcome.status.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 3u);
    for (size_t logIdx = 0; logIdx < logs.size(); ++logIdx) {
        EXPECT_EQ(ends[logIdx].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
        EXPECT_EQ(ends[logIdx].text, "ZLD5328W The file " + folder + "/" + logs[logIdx].fileName +
                                         " exists and is not replaced. Use the replace option to restore over it.\n");
        EXPECT_EQ(ScratchDir::read(folder + "/" + logs[logIdx].fileName), "present");
    }
    for (S_qryRespBackupData* record = list.getFirst(); record != nullptr; record = list.getNext(record))
        EXPECT_EQ(logInfoOf(*record)->restoreRunWord, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
    EXPECT_NE(activityLog().find("ZLD5319E The transaction log " + logs[0].fileName +
                                 " was not restored. The reason follows.\n"),
              std::string::npos);
    EXPECT_TRUE(serverMessages().empty());
}

// A target whose existence cannot be told (a link that loops) fails its log, with a text that
// names it and why; the other logs are restored.
TEST_F(RestoreLogListTest, ATargetThatCannotBeExaminedIsToldWithItsCause) {
    std::vector<StoredLog> logs = storeLogs(2, 100);
    CLinkedList<S_qryRespBackupData> list = queryLogs({"*"});
    const std::string folder = scratch.file("into");
    std::filesystem::create_directory(folder);
    const std::string looping = folder + "/" + logs[0].fileName;
    ASSERT_EQ(symlink(looping.c_str(), looping.c_str()), 0);
    Outcome outcome = restoreList(list, folder);
    EXPECT_EQ(outcome.restored, 1u);
    std::vector<SeenRecord> ends = outcome.status.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_INTERNAL_ERROR));
    EXPECT_EQ(ends[0].text,
              "ZLD5778E The file " + looping + " cannot be reached: Too many levels of symbolic links.\n");
    EXPECT_EQ(ends[1].rc, 0u);
}

// A stored name becomes a local file name only when it names one file in the folder.
TEST_F(RestoreLogListTest, StoredNamesThatAreNotPlainFileNamesAreRefused) {
    storeLogs(1, 100);
    CLinkedList<S_qryRespBackupData> stored = queryLogs({"*"});
    ASSERT_EQ(stored.getCount(), 1u);
    struct Case {
        const char* ll;
        int rc;
        std::string text;
    } cases[] = {
        {"/..", RC_NAME_HAS_PARENT, "ZLD0220E The name .. holds a '..' component and is not used as a local path.\n"},
        {"/../escape.tlx", RC_LOG_NAME_NOT_PLAIN,
         "ZLD0221E The stored log name ../escape.tlx is not a plain file name, so it is not used as a local path.\n"},
        {"/sub/ext.tlx", RC_LOG_NAME_NOT_PLAIN,
         "ZLD0221E The stored log name sub/ext.tlx is not a plain file name, so it is not used as a local path.\n"},
        {"/.", RC_LOG_NAME_NOT_PLAIN,
         "ZLD0221E The stored log name . is not a plain file name, so it is not used as a local path.\n"},
        {"/", RC_LOG_NAME_NOT_PLAIN,
         "ZLD0221E The stored log name  is not a plain file name, so it is not used as a local path.\n"},
    };
    const std::string parent = scratch.file("restore");
    const std::string folder = parent + "/into";
    std::filesystem::create_directories(folder);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.ll);
        CLinkedList<S_qryRespBackupData> list;
        S_qryRespBackupData record = *stored.getFirst();
        utCopy(record.objName.ll, sizeof record.objName.ll, tc.ll);
        list.addTail(record);
        StorageCalls calls;
        for (int replace : {0, 1}) {
            Outcome outcome = restoreList(list, folder, replace);
            EXPECT_EQ(outcome.rc, RC_REQUEST_FAILED);
            std::vector<SeenRecord> ends = outcome.status.ofType(STATUS_END);
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(tc.rc));
            EXPECT_EQ(ends[0].text, tc.text);
            EXPECT_TRUE(outcome.status.ofType(STATUS_BEGIN).empty());
        }
        EXPECT_TRUE(calls.getDataSizes().empty());
        EXPECT_EQ(filesIn(parent), std::vector<std::string>{"into"});
        EXPECT_TRUE(filesIn(folder).empty());
        EXPECT_NE(activityLog().find(tc.text), std::string::npos);
    }
}

// A run that fails part-way leaves no file that looks like a whole log; the other entries are
// restored and the list reports the failure.
TEST_F(RestoreLogListTest, AFailedRunLeavesNoPartialFile) {
    std::vector<StoredLog> logs = storeLogs(2, 300000);
    CLinkedList<S_qryRespBackupData> list = queryLogs({"*"});
    const std::string folder = scratch.file("into");
    // The second piece fails once the first one has reached the file.
    std::filesystem::create_directories(folder);
    const std::string pause = scratch.file("pause-get");
    restart(("qrtGetData#2^" + pause + ",qrtGetData#2=-72").c_str());
    ReleaseWhenWritten held(pause, folder);
    Outcome outcome = restoreList(list, folder, 0, 1);
    EXPECT_EQ(outcome.rc, RC_REQUEST_FAILED);
    EXPECT_EQ(outcome.restored, 1u);
    std::vector<SeenRecord> ends = outcome.status.ofType(STATUS_END);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_STORAGE_FAILED));
    EXPECT_EQ(ends[0].text, storageText(QRT_RC_CONNECTION_LOST, handle));
    EXPECT_GT(ends[0].bytes, 0u);  // the run had written part of the file
    EXPECT_EQ(ends[1].rc, 0u);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{logs[1].fileName});
    EXPECT_EQ(ScratchDir::read(folder + "/" + logs[1].fileName), logs[1].data);
    const std::string log = activityLog();
    EXPECT_NE(log.find("ZLD5319E The transaction log " + logs[0].fileName + " was not restored. The reason follows.\n"),
              std::string::npos);
    EXPECT_NE(log.find("ZLD0375I Statistics of " + folder + "/" + logs[1].fileName), std::string::npos);
    std::vector<std::string> messages = serverMessages();
    EXPECT_NE(std::find(messages.begin(), messages.end(),
                        "ZLD5239\tThe transaction log " + folder + "/" + logs[0].fileName + " was not restored.\n"),
              messages.end());
}

// A sequence asks for the entry that opens it and the entries behind it, 200 at most, also for
// entries that are then skipped; each entry handled counts one off, and the next entry that
// is restored after the last one opens the next sequence.
TEST_F(RestoreLogListTest, TwoHundredFiftyLogsTakeTwoGetDataSequences) {
    std::vector<StoredLog> logs = storeLogs(250, 10);
    CLinkedList<S_qryRespBackupData> list = queryLogs({"*"});
    ASSERT_EQ(list.getCount(), 250u);
    const std::string folder = scratch.file("into");
    std::filesystem::create_directory(folder);
    for (size_t logIdx = 0; logIdx < logs.size(); ++logIdx)
        if (logIdx != 0 && logIdx != 200) scratch.write("into/" + logs[logIdx].fileName, "present");
    StorageCalls calls;
    Outcome outcome = restoreList(list, folder);
    EXPECT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(outcome.restored, 2u);
    EXPECT_EQ(calls.getDataSizes(), (std::vector<uint32_t>{200, 50}));
    EXPECT_EQ(calls.getObjects(), 2);
    EXPECT_EQ(ScratchDir::read(folder + "/" + logs[0].fileName), logs[0].data);
    EXPECT_EQ(ScratchDir::read(folder + "/" + logs[200].fileName), logs[200].data);
    EXPECT_EQ(outcome.status.ofType(STATUS_END).size(), 250u);
}

// A log restored over a file takes its place only when complete: a run that fails leaves the
// file that stood there as it was, and without replacing, a file that came to the target while
// the run went is kept and the entry skipped. No copy stays beside the target.
TEST_F(RestoreLogListTest, WhatStandsAtTheTargetStaysUntilACompleteLogTakesItsPlace) {
    std::vector<StoredLog> logs = storeLogs(1, 300000);
    CLinkedList<S_qryRespBackupData> list = queryLogs({"*"});
    const std::string folder = scratch.file("into");
    const std::string target = folder + "/" + logs[0].fileName;
    const std::string exists =
        "ZLD5328W The file " + target + " exists and is not replaced. Use the replace option to restore over it.\n";
    struct Case {
        const char* what;
        int replace;
        const char* faults;  // of the storage stand-in
        bool appears;        // a file comes to the target while the run goes
        int rc;              // of the list
        int entryRc;
        std::string text;   // of the end record: empty, the storage text (below) or 5328
        std::string after;  // the target afterwards
    } cases[] = {
        {"replaced", 1, "", false, RC_OK, RC_OK, "", logs[0].data},
        {"damaged object, replacing", 1, "qrtGetData#2@200,qrtGetData#2=2116", false, RC_REQUEST_FAILED,
         RC_STORAGE_FAILED, "2116", "an older copy"},
        {"a file came meanwhile, not replacing", 0, "", true, RC_OK, RC_ENTRY_SKIPPED, exists, "came meanwhile"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directory(folder);
        if (!tc.appears) scratch.write("into/" + logs[0].fileName, "an older copy");
        restart(tc.faults);
        Outcome outcome = restoreList(list, folder, tc.replace, 0, tc.appears ? target : "");
        EXPECT_EQ(outcome.rc, tc.rc) << outcome.message;
        EXPECT_EQ(outcome.restored, tc.entryRc == RC_OK ? 1u : 0u);
        std::vector<SeenRecord> ends = outcome.status.ofType(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(tc.entryRc));
        EXPECT_EQ(ends[0].text, tc.text == "2116" ? storageText(QRT_RC_DATA_DAMAGED, handle) : tc.text);
        EXPECT_EQ(logInfoOf(*list.getFirst())->restoreRunWord, static_cast<uint32_t>(tc.entryRc));
        EXPECT_EQ(filesIn(folder), std::vector<std::string>{logs[0].fileName});
        const std::string after = ScratchDir::read(target);
        EXPECT_TRUE(after == tc.after) << after.size() << " bytes: " << after.substr(0, 40);
    }
}

// While an entry is restored it holds its log's claim, as a recovery does for a log it fetches:
// the mark a killed claimer left is taken over, and goes with the entry (its copy goes the
// same way as copies another user's killed run left).
TEST_F(RestoreLogListTest, AnEntryHoldsItsLogsClaimAndTheMarkAKilledClaimerLeftGoes) {
    std::vector<StoredLog> logs = storeLogs(1, 70000);
    CLinkedList<S_qryRespBackupData> list = queryLogs({"*"});
    const std::string folder = scratch.file("into");
    std::filesystem::create_directories(folder);
    const std::string target = folder + "/" + logs[0].fileName;
    {
        ClaimHolder killed(target, "restore");
        ASSERT_EQ(killed.rc(), 0);
        killed.killNow();
    }
    ASSERT_TRUE(std::filesystem::exists(target + kFileClaimSuffix));
    Outcome outcome = restoreList(list, folder);
    ASSERT_EQ(outcome.rc, RC_OK) << outcome.message;
    EXPECT_EQ(ScratchDir::read(target), logs[0].data);
    EXPECT_EQ(filesIn(folder), std::vector<std::string>{logs[0].fileName});
}
