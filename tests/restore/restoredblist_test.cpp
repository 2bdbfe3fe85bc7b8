// Restore: the database restore list against both stand-ins, after real backup runs: byte for
// byte restores with and without activation, the pending entries, what stands in the way of a
// restore, get-data batches, and failures that must leave no damaged database behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/ut/rc.h"
#include "datamover/byteio.h"
#include "restore/dbclaim.h"
#include "restorefixture.h"
#include "testutil/claimholder.h"
#include "testutil/smallfolder.h"

using namespace restoretest;

namespace {

class RestoreDbList : public RestoreFixture {
protected:
    std::vector<std::string> restoreMessages() {
        std::vector<std::string> ids;
        for (const std::string& id : serverMessageIds())
            if (id.find("522") != std::string::npos || id.find("523") != std::string::npos) ids.push_back(id);
        return ids;
    }
    static std::string messageId(int num) {
        std::string id = std::to_string(num);
        return id;
    }
};

// The ids the storage server's activity log shows hold the message number.
bool hasNumber(const std::string& id, int num) { return id.find(std::to_string(num)) != std::string::npos; }

}  // namespace

TEST_F(RestoreDbList, AnEmptyListSendsNothingAndSucceeds) {
    CLinkedList<S_qryRespBackupData> list;
    const size_t eventsBefore = serverEvents().size();
    std::string text;
    EXPECT_EQ(restoreList(list, 0, 0, nullptr, &text), RC_OK);
    EXPECT_EQ(text, "");
    EXPECT_EQ(restored, 0u);
    EXPECT_EQ(serverEvents().size(), eventsBefore);
    EXPECT_TRUE(recorder.records.empty());
}

TEST_F(RestoreDbList, ActivationPutsEachDatabaseBackByteForByteInRestoreOrder) {
    Backed first = backedUp("r/first.qfb", 8, 3);
    Backed second = backedUp("r/second.qfb", 12, 4);
    ASSERT_NE(digest(first.db->physicalName), first.atStop) << "the live database changed after the backup";
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(second.version);  // restore order puts the first backup first
    list.addTail(first.version);
    ASSERT_EQ(restoreList(list, 1, 1), RC_OK);
    EXPECT_EQ(restored, 2u);
    EXPECT_EQ(activated, 2u);
    EXPECT_GT(bytes, 0u);
    EXPECT_EQ(content(first.db->physicalName), first.contentAtStop);
    EXPECT_EQ(content(second.db->physicalName), second.contentAtStop);
    EXPECT_FALSE(exists(first.db->physicalName + ".dad"));
    EXPECT_TRUE(pending().empty()) << "no pending entry when activating at once";

    const std::vector<SeenRecord> begins = recordsOf(STATUS_BEGIN);
    ASSERT_EQ(begins.size(), 2u);
    EXPECT_EQ(begins[0].name, "r/first.qfb");
    EXPECT_EQ(begins[0].second, first.db->physicalName);
    EXPECT_EQ(begins[0].ordinal, 1u);
    EXPECT_EQ(begins[0].count, 2u);
    EXPECT_EQ(begins[1].name, "r/second.qfb");
    const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].rc, 0u);
    EXPECT_EQ(ends[1].rc, 0u);
    const std::vector<std::string> ids = restoreMessages();
    ASSERT_EQ(ids.size(), 4u);
    EXPECT_TRUE(hasNumber(ids[0], 5228) && hasNumber(ids[1], 5229) && hasNumber(ids[2], 5228) &&
                hasNumber(ids[3], 5229));
    EXPECT_EQ(entryRestoreRc(*list.getFirst()), 0);
    EXPECT_EQ(entryRestoredInto(*list.getFirst()), 0);
}

// An earlier restore that awaits activation is retired by one that activates at once: its
// ".dad" goes (only after the restored database is in place), and with it its pending entry.
TEST_F(RestoreDbList, AnActivatingRestoreRetiresAnEarlierPendingOne) {
    Backed backed = backedUp("r/twice.qfb", 16, 7);
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(backed.version);
    ASSERT_EQ(restoreList(list, 1, 0), RC_OK);
    ASSERT_EQ(pending().size(), 1u);
    ASSERT_EQ(restoreList(list, 1, 1), RC_OK);
    EXPECT_EQ(activated, 1u);
    EXPECT_EQ(content(backed.db->physicalName), backed.contentAtStop);
    EXPECT_FALSE(exists(backed.db->physicalName + ".dad"));
    EXPECT_TRUE(pending().empty());
}

TEST_F(RestoreDbList, WithoutActivationTheLiveDatabaseStaysAndEachDadIsPending) {
    Backed first = backedUp("r/first.qfb");
    Backed second = backedUp("r/second.qfb");
    const std::string liveFirst = digest(first.db->physicalName);
    const std::string liveSecond = digest(second.db->physicalName);
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(first.version);
    list.addTail(second.version);
    ASSERT_EQ(restoreList(list, 1, 0), RC_OK);
    EXPECT_EQ(restored, 2u);
    EXPECT_EQ(activated, 0u);
    EXPECT_EQ(digest(first.db->physicalName), liveFirst) << "the live database waits for the activation";
    EXPECT_EQ(digest(second.db->physicalName), liveSecond);
    EXPECT_EQ(digest(first.db->physicalName + ".dad"), first.atStop);
    EXPECT_EQ(digest(second.db->physicalName + ".dad"), second.atStop);
    EXPECT_EQ(recordsOf(STATUS_BEGIN)[0].second, first.db->physicalName + ".dad");

    std::vector<S_qryRespBackupData> entries = pending();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_STREQ(entries[0].objName.hl, "/r");
    EXPECT_STREQ(entries[0].objName.ll, "/first.qfb");
    EXPECT_EQ(entryRestoredInto(entries[0]), 0);
    EXPECT_STREQ(entries[1].objName.ll, "/second.qfb");

    // An entry whose ".dad" is gone (activated, or removed) leaves the pending file.
    std::filesystem::remove(first.db->physicalName + ".dad");
    entries = pending();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].objName.ll, "/second.qfb");
}

TEST_F(RestoreDbList, AnIntoPathNamesThePendingEntryAndTurnsReplicationOff) {
    Backed source = backedUp("r/source.qfb");
    const std::string live = digest(source.db->physicalName);
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(source.version);
    ASSERT_EQ(restoreList(list, 0, 0, "r/copy.qfb"), RC_OK);
    const std::string copy = dataDir + "/r/copy.qfb";
    EXPECT_EQ(digest(copy + ".dad"), source.atStop);
    EXPECT_EQ(digest(source.db->physicalName), live);
    EXPECT_EQ(entryRestoredInto(*list.getFirst()), 1);
    std::vector<S_qryRespBackupData> entries = pending();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].objName.hl, "/r");
    EXPECT_STREQ(entries[0].objName.ll, "/copy.qfb");
    EXPECT_EQ(entryRestoredInto(entries[0]), 1);

    // Activated at once under another INTO name: replication off before it goes online.
    clearMailCalls();
    CLinkedList<S_qryRespBackupData> again;
    again.addTail(source.version);
    ASSERT_EQ(restoreList(again, 0, 1, "r/online.qfb"), RC_OK);
    EXPECT_EQ(activated, 1u);
    EXPECT_EQ(content(dataDir + "/r/online.qfb"), source.contentAtStop);
    const std::string calls = mailCalls();
    const size_t replication = calls.find("QFBDbReplicaInfoSet");
    ASSERT_NE(replication, std::string::npos) << calls;
}

TEST_F(RestoreDbList, WhatStandsInTheWayWithoutReplaceIsSkippedAndNeverTouched) {
    Backed backed = backedUp("r/keep.qfb");
    const std::string live = digest(backed.db->physicalName);
    const std::string dad = backed.db->physicalName + ".dad";
    struct Case {
        const char* what;
        int activate;
        bool dadStands;     // a ".dad" of an earlier restore awaits activation
        bool liveStands;    // the live database stands at the target
        std::string named;  // the file message 5326 names
        bool startSent;     // 5228 then 5230 went to the storage server
    } cases[] = {
        {"the live target", 1, false, true, backed.db->physicalName, false},
        {"a .dad awaiting activation", 0, true, false, dad, true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        recorder.records.clear();
        const std::string aside = scratch.file("aside.qfb");
        if (!tc.liveStands) std::filesystem::rename(backed.db->physicalName, aside);
        if (tc.dadStands) std::ofstream(dad) << "an earlier restore";
        const size_t eventsBefore = restoreMessages().size();
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(backed.version);
        EXPECT_EQ(restoreList(list, 0, tc.activate), RC_OK) << "a skipped backup counts as handled";
        EXPECT_EQ(restored, 0u);
        EXPECT_EQ(entryRestoreRc(*list.getFirst()), RC_ENTRY_SKIPPED);
        const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_ENTRY_SKIPPED));
        EXPECT_EQ(ends[0].text, catalog(kMsgDbFileExists, tc.named.c_str()));
        EXPECT_TRUE(recordsOf(STATUS_BEGIN).empty());
        if (tc.dadStands) {
            EXPECT_EQ(ScratchDir::read(dad), "an earlier restore");
        }
        if (tc.liveStands) {
            EXPECT_EQ(digest(backed.db->physicalName), live);
        }
        std::vector<std::string> ids = restoreMessages();
        ids.erase(ids.begin(), ids.begin() + static_cast<long>(eventsBefore));
        if (tc.startSent) {
            ASSERT_EQ(ids.size(), 2u);
            EXPECT_TRUE(hasNumber(ids[0], 5228) && hasNumber(ids[1], 5230));
        } else {
            EXPECT_TRUE(ids.empty());
        }
        EXPECT_TRUE(pending().empty());
        std::filesystem::remove(dad);
        if (!tc.liveStands) std::filesystem::rename(aside, backed.db->physicalName);
    }
}

// A target whose existence cannot be told (a link that loops) fails the backup with a text that
// names it and why, whether it is the database or the ".dad" of a restore without activation;
// nothing is restored.
TEST_F(RestoreDbList, ATargetThatCannotBeExaminedIsToldWithItsCause) {
    Backed backed = backedUp("r/loop.qfb");
    const std::string dad = backed.db->physicalName + ".dad";
    const std::string aside = scratch.file("aside.qfb");
    const struct Case {
        const char* what;
        int activate;
        std::string looping;  // the name that is a link to itself
    } cases[] = {
        {"the database", 1, backed.db->physicalName},
        {"the .dad", 0, dad},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        recorder.records.clear();
        std::filesystem::rename(backed.db->physicalName, aside);
        ASSERT_EQ(symlink(tc.looping.c_str(), tc.looping.c_str()), 0);
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(backed.version);
        EXPECT_EQ(restoreList(list, 0, tc.activate), RC_REQUEST_FAILED);
        EXPECT_EQ(restored, 0u);
        const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_INTERNAL_ERROR));
        EXPECT_EQ(ends[0].text,
                  "ZLD5778E The file " + tc.looping + " cannot be reached: Too many levels of symbolic links.\n");
        std::filesystem::remove(tc.looping);
        std::filesystem::rename(aside, backed.db->physicalName);
        EXPECT_FALSE(exists(dad));
    }
}

// A database that another process holds (its activation, or another restore of it, under
// way) is not restored, whether activated at once or not: nothing of it is touched and the
// backup counts as failed. Once it is free the restore goes ahead and leaves no claim behind.
TEST_F(RestoreDbList, ADatabaseAnotherProcessHoldsIsNotRestored) {
    Backed backed = backedUp("r/held.qfb");
    const std::string dad = backed.db->physicalName + ".dad";
    const std::string mark = backed.db->physicalName + ".kyvclaim";
    for (int activate : {1, 0}) {
        SCOPED_TRACE(activate);
        recorder.records.clear();
        std::ofstream(dad) << "an earlier restore";
        const std::string live = digest(backed.db->physicalName);
        {
            ClaimHolder holder(backed.db->physicalName, "activate");
            ASSERT_EQ(holder.rc(), 0);
            CLinkedList<S_qryRespBackupData> list;
            list.addTail(backed.version);
            EXPECT_EQ(restoreList(list, 1, activate), RC_REQUEST_FAILED);
            EXPECT_EQ(restored, 0u);
            EXPECT_EQ(entryRestoreRc(*list.getFirst()), RC_ENTRY_SKIPPED);
            const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
            ASSERT_EQ(ends.size(), 1u);
            EXPECT_EQ(ends[0].text, catalog(kMsgDbBusyNotRestored, "r/held.qfb"));
            EXPECT_TRUE(recordsOf(STATUS_BEGIN).empty());
            EXPECT_EQ(digest(backed.db->physicalName), live);
            EXPECT_EQ(ScratchDir::read(dad), "an earlier restore");
        }
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(backed.version);
        EXPECT_EQ(restoreList(list, 1, activate), RC_OK);
        EXPECT_EQ(restored, 1u);
        EXPECT_FALSE(exists(mark));
        std::filesystem::remove(dad);
    }
}

TEST_F(RestoreDbList, AFailedRunLeavesNoFileWhereTheMailServerWouldOpenIt) {
    Backed backed = backedUp("r/lost.qfb", 512, 5);
    std::filesystem::remove(backed.db->physicalName);
    struct Case {
        const char* what;
        int activate;
        std::string written;
    } cases[] = {
        {"activating", 1, backed.db->physicalName},
        {"pending", 0, backed.db->physicalName + ".dad"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        restart("qrtGetData#3=157");
        recorder.records.clear();
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(backed.version);
        EXPECT_EQ(restoreList(list, 0, tc.activate), RC_REQUEST_FAILED);
        EXPECT_EQ(restored, 0u);
        EXPECT_FALSE(exists(tc.written)) << "no partly restored database is left";
        EXPECT_FALSE(exists(backed.db->physicalName));
        const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_NE(ends[0].rc, 0u);
        EXPECT_FALSE(ends[0].text.empty()) << "the run's own text";
        EXPECT_NE(activityLog().find(catalog(kMsgDbRestoreFailed, "r/lost.qfb")), std::string::npos);
        EXPECT_TRUE(pending().empty());
    }
}

TEST_F(RestoreDbList, ARestoredDadThatNoPendingEntryRecordsIsAFailure) {
    Backed backed = backedUp("r/unrecorded.qfb");
    char pendingName[kPdbNameSize];
    ASSERT_EQ(GetPendingListFileName(dbtest::kServer, configFile.c_str(), pendingName), 0);
    std::filesystem::create_directory(pendingName);  // the pending file cannot be opened
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(backed.version);
    EXPECT_EQ(restoreList(list, 1, 0), RC_REQUEST_FAILED);
    EXPECT_EQ(restored, 1u);
    EXPECT_EQ(entryRestoreRc(*list.getFirst()), RC_PDB_WRITE_FAILED);
    EXPECT_FALSE(exists(backed.db->physicalName + ".dad")) << "a .dad nobody would activate is removed";
    const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].rc, static_cast<uint32_t>(RC_PDB_WRITE_FAILED));
    EXPECT_NE(activityLog().find(catalog(kMsgDbRestoreFailed, "r/unrecorded.qfb")), std::string::npos);
}

namespace {

// Names in the folder of path that are named after its file (hidden copies, ".dad" files), the
// file itself left out.
std::vector<std::string> namesBeside(const std::string& path) {
    const std::filesystem::path file(path);
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name != file.filename().string() && name.find(file.filename().string()) != std::string::npos)
            found.push_back(name);
    }
    return found;
}

}  // namespace

// A restore with replace over a ".dad" that still awaits activation, whose pending entry
// cannot be written (the preferences folder is full): the restore fails, and the ".dad" it
// replaced is back in place, whole, with the entry that names it, so the activation still finds
// the earlier restore.
TEST_F(RestoreDbList, AWaitingRestoreStaysWhenTheEntryOfItsReplacementCannotBeWritten) {
    SmallFolder prefs(scratch.file("prefs"));
    if (!prefs.held()) GTEST_SKIP() << prefs.reason();
    configFile = scratch.file("prefs") + "/kyvora.ini";
    Backed backed = backedUp("r/waiting.qfb", 64, 8);
    const std::string dad = backed.db->physicalName + ".dad";
    {
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(backed.version);
        ASSERT_EQ(restoreList(list, 1, 0), RC_OK);
    }
    mail("write r/waiting.qfb --offset 0 --len 100 --byte 77");
    Backed newer = backedUp("r/waiting.qfb", 64, 8, false);
    const std::string waiting = digest(dad);
    ASSERT_NE(waiting, newer.atStop);

    prefs.fill();
    recorder.records.clear();
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(newer.version);
    EXPECT_EQ(restoreList(list, 1, 0), RC_REQUEST_FAILED);
    prefs.empty();
    EXPECT_EQ(entryRestoreRc(*list.getFirst()), RC_PDB_WRITE_FAILED);
    EXPECT_EQ(digest(dad), waiting) << "the earlier restore's .dad is back";
    EXPECT_EQ(namesBeside(backed.db->physicalName), std::vector<std::string>{"waiting.qfb.dad"});
    const std::vector<S_qryRespBackupData> entries = pending();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(entries[0].objName.ll, "/waiting.qfb");
}

TEST_F(RestoreDbList, TwoHundredFiftyBackupsAreFetchedInSequencesOf200And50) {
    // The first backup of each batch is restored; the others find their target standing and
    // are skipped, but their objects still count towards the end of their batch.
    Backed backed = backedUp("r/many.qfb", 1, 6);
    CLinkedList<S_qryRespBackupData> list;
    for (unsigned copyIdx = 0; copyIdx < 250; ++copyIdx) {
        S_qryRespBackupData copy = backed.version;
        snprintf(copy.objName.ll, sizeof copy.objName.ll, "/copy%03u.qfb", copyIdx);
        copy.restoreOrderExt[4] = 250 - copyIdx;  // restore order reverses the list
        list.addTail(copy);
        if (copyIdx != 249 && copyIdx != 49)
            std::filesystem::copy_file(backed.db->physicalName, dataDir + "/r/" + (copy.objName.ll + 1));
    }
    StorageCalls counter;
    const int rc = restoreList(list, 0, 1);
    for (const SeenRecord& end : recordsOf(STATUS_END))
        if (end.rc != 0 && end.rc != RC_ENTRY_SKIPPED) ADD_FAILURE() << end.name << " " << end.rc << " " << end.text;
    ASSERT_EQ(rc, RC_OK);
    EXPECT_EQ(restored, 2u);
    EXPECT_EQ(counter.getDataSizes(), (std::vector<uint32_t>{200, 50}));
    // The last backup of the list was skipped: its sequence is left to the caller's logoff.
    EXPECT_EQ(counter.getDataEnds(), 1);
    const std::vector<std::string> ids = restoreMessages();
    ASSERT_EQ(ids.size(), 4u) << "the messages still reach the storage server";
    EXPECT_EQ(content(dataDir + "/r/copy249.qfb"), backed.contentAtStop);
    EXPECT_EQ(content(dataDir + "/r/copy049.qfb"), backed.contentAtStop);
    EXPECT_EQ(recordsOf(STATUS_END).size(), 250u);
}


// An in-place restore (replace and activate) whose copy does not take the live database's
// place: the live database stays as it was, and so does an earlier restore that awaits
// activation (its ".dad" and its pending entry: it may be the only sound copy left); no copy
// is left beside them.
TEST_F(RestoreDbList, AnInPlaceRestoreThatDoesNotCompleteLeavesTheLiveDatabase) {
    Backed backed = backedUp("r/inplace.qfb", 512, 5);
    const std::string dad = backed.db->physicalName + ".dad";
    {
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(backed.version);
        ASSERT_EQ(restoreList(list, 1, 0), RC_OK);
    }
    const std::string dadImage = digest(dad);
    struct Case {
        const char* what;
        const char* faults;  // of the storage session
        bool protect;        // the mail server refuses to delete the live database (553)
        bool markLeft;       // a killed backup left its mark on the live database (553 too)
        bool diskFull;       // no free bytes where the database goes
        uint32_t endRc;
    } cases[] = {
        {"the fetch fails in the middle", "qrtGetData#3=157", false, false, false, RC_TXN_REFUSED},
        {"the mail server keeps the live database", nullptr, true, false, false, RC_MAIL_CALL_FAILED},
        {"a killed backup's mark keeps the live database", nullptr, false, true, false, RC_MAIL_CALL_FAILED},
        {"the disk is full", nullptr, false, false, true, RC_NO_SPACE},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        restart(tc.faults);
        recorder.records.clear();
        if (tc.protect) mail("protect r/inplace.qfb on");
        if (tc.markLeft) mail("backup-mark r/inplace.qfb");
        if (tc.diskFull) setFreeBytesQuery([](const char*, uint64_t* freeP) { *freeP = 0; return 0; });
        const std::string live = digest(backed.db->physicalName);
        ASSERT_NE(live, backed.atStop);
        CLinkedList<S_qryRespBackupData> list;
        list.addTail(backed.version);
        EXPECT_EQ(restoreList(list, 1, 1), RC_REQUEST_FAILED);
        EXPECT_EQ(restored, 0u);
        EXPECT_EQ(activated, 0u);
        EXPECT_EQ(digest(backed.db->physicalName), live);
        EXPECT_EQ(namesBeside(backed.db->physicalName), std::vector<std::string>{"inplace.qfb.dad"});
        EXPECT_EQ(digest(dad), dadImage);
        EXPECT_EQ(pending().size(), 1u);
        const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
        ASSERT_EQ(ends.size(), 1u);
        EXPECT_EQ(ends[0].rc, tc.endRc) << ends[0].text;
        if (tc.endRc == RC_MAIL_CALL_FAILED) {
            // The mail server's refusal, and the remedy for a mark that a killed backup left.
            EXPECT_NE(ends[0].text.find("in use or protected"), std::string::npos) << ends[0].text;
            EXPECT_NE(ends[0].text.find(catalog(kMsgBackupMarkBlocks, "r/inplace.qfb", "r/inplace.qfb")),
                      std::string::npos)
                << ends[0].text;
            EXPECT_NE(ends[0].text.find("kyvqrtc RESETdatabase r/inplace.qfb"), std::string::npos) << ends[0].text;
        }
        if (tc.protect) mail("protect r/inplace.qfb off");
        if (tc.markLeft) std::filesystem::remove_all(dataDir + "/.standin/backup");
        setFreeBytesQuery(nullptr);
    }
}

// Without replace, a file that appears at the final name while the run writes its copy (a
// second restore of the same database) is not replaced: the backup counts as skipped. The file
// arrives when the run has passed its checks and begins the backup (its begin record).
TEST_F(RestoreDbList, AFileThatAppearsAtTheFinalNameDuringTheRunIsNotReplaced) {
    Backed backed = backedUp("r/late.qfb", 512, 6);
    const std::string dad = backed.db->physicalName + ".dad";
    std::filesystem::remove(backed.db->physicalName);  // lost: restored without replace
    bool arrived = false;
    recorder.onRecord = [&](const statusData_s& record) {
        if (record.type != STATUS_BEGIN || arrived) return;
        EXPECT_FALSE(exists(dad));
        const std::string other = dad + ".other";
        std::ofstream(other) << "another restore";
        std::filesystem::rename(other, dad);
        arrived = true;
    };
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(backed.version);
    const int rc = restoreList(list, 0, 0);
    recorder.onRecord = nullptr;
    ASSERT_TRUE(arrived) << "the run began the backup";
    EXPECT_EQ(rc, RC_OK) << "a skipped backup counts as handled";
    EXPECT_EQ(restored, 0u);
    EXPECT_EQ(entryRestoreRc(*list.getFirst()), RC_ENTRY_SKIPPED);
    EXPECT_EQ(ScratchDir::read(dad), "another restore");
    EXPECT_EQ(namesBeside(backed.db->physicalName), std::vector<std::string>{"late.qfb.dad"});
    const std::vector<SeenRecord> ends = recordsOf(STATUS_END);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(ends[0].text, catalog(kMsgDbFileExists, dad.c_str()));
    EXPECT_TRUE(pending().empty());
}
