// Database backup: the candidate filters and the expiry of a backup, against the storage
// stand-in's include-exclude rules and (for time stamps) the mail stand-in.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "backup/candidates.h"
#include "dbbackupfixture.h"

using namespace dbbackuptest;

namespace {

// A database record of a list whose release function frees nothing (the holders own the texts).
struct Entry {
    // The strings own the texts that info's char pointers point into, so an Entry must stay at one
    // address while info is in use.
    std::string name, group, className;
    KyvDbInfo_t info{};
};

class Candidates : public BackupFixture {
protected:
    // Entries are held by pointer so that growing the vector never moves an Entry, because dbList
    // keeps the address of each Entry's info.
    std::vector<std::unique_ptr<Entry>> entries;
    CLinkedList<KyvDbInfo_t*> dbList;
    // Starts at 99 so a test can see that RemoveEXCLUDED wrote the count; the refused registration
    // test expects 0, so it is written even when the call fails.
    uint32_t excluded = 99;

    // Without a group the record is a classic database with only its name set; with a group it is
    // marked Rv5 and gets the group and a class, an empty class when none is given. It returns the
    // record so a test can set more fields.
    KyvDbInfo_t* add(const std::string& name, const char* group = nullptr, const char* className = nullptr) {
        entries.emplace_back(new Entry);
        Entry& entry = *entries.back();
        entry.name = name;
        entry.info.relativeName = const_cast<char*>(entry.name.c_str());
        if (group != nullptr) {
            entry.group = group;
            entry.className = className != nullptr ? className : "";
            entry.info.bIsRv5 = 1;
            entry.info.rv5Group = const_cast<char*>(entry.group.c_str());
            entry.info.className = const_cast<char*>(entry.className.c_str());
        }
        dbList.addTail(&entry.info);
        return &entry.info;
    }
    // The list's names in list order, each followed by a space, e.g. "a.qfb dir/c2.qfb ".
    std::string names() {
        std::string text;
        for (KyvDbInfo_t** entry = dbList.getFirst(); entry != nullptr; entry = dbList.getNext(entry))
            text += std::string((*entry)->relativeName) + " ";
        return text;
    }
    // The work database name is set to "MAILDB" before each call, so the whole-database rule's
    // path ends in /FULL/MAILDB.
    int removeExcluded(const char* node = nullptr, int databaseBackup = 0) {
        utCopy(server.rv5WorkDatabase, sizeof server.rv5WorkDatabase, "MAILDB");
        return RemoveEXCLUDED(&status, handle, dbList, sessInfo, server, node, databaseBackup, excluded, text);
    }
};

}  // namespace

// b.qfb goes because its data object "b.qfb.DATA" is excluded; dir/c.qfb goes by its own name,
// while dir/c2.qfb does not match that rule and stays, giving a count of 2.
TEST_F(Candidates, AClassicDatabaseIsExcludedByItsDatabaseOrItsDataObject) {
    storageOptions("EXCLUDE */b.qfb.DATA\nEXCLUDE */dir/c.qfb\n");
    add("a.qfb");
    add("b.qfb");
    add("dir/c.qfb");
    add("dir/c2.qfb");
    EXPECT_EQ(removeExcluded(), 0);
    EXPECT_EQ(names(), "a.qfb dir/c2.qfb ");
    EXPECT_EQ(excluded, 2u);
}

// With a registration fault the call returns RC_STORAGE_FAILED, keeps every entry, sets the count
// to 0 and leaves a non-empty text.
TEST_F(Candidates, ARefusedRegistrationLeavesTheListAlone) {
    restart("qrtRegisterFS#1=2");
    add("a.qfb");
    EXPECT_EQ(removeExcluded(), RC_STORAGE_FAILED);
    EXPECT_EQ(names(), "a.qfb ");
    EXPECT_EQ(excluded, 0u);
    EXPECT_STRNE(text, "");
}

// With node NODE9 and database backup on, both Rv5 entries go although classic2.qfb lies between
// them, and the count is 1 for the whole database, not one per entry.
TEST_F(Candidates, AnExcludedWholeRv5DatabaseRemovesEveryEntryFromItsFirstMember) {
    storageOptions("EXCLUDE /alpha.KYVDBS/NODE9/FULL/MAILDB\n");
    add("classic1.qfb");
    add("r1.qfb", "TS1");
    add("classic2.qfb");
    add("r2.qfb", "TS2");
    EXPECT_EQ(removeExcluded("NODE9", 1), 0);
    EXPECT_EQ(names(), "classic1.qfb ");
    EXPECT_EQ(excluded, 1u);
}

// Entries with an empty class match the Default rule (r1, r2), r4 matches GOLD/TS3, and r5 with
// its empty class does not. Each table space counts once, so 3 entries give a count of 2.
TEST_F(Candidates, ExcludedRv5TableSpacesAreCountedOnceEach) {
    storageOptions("EXCLUDE /alpha.KYVDBS/NODE9/TSP/Default/TS1\nEXCLUDE /alpha.KYVDBS/NODE9/TSP/GOLD/TS3\n");
    add("r1.qfb", "TS1");
    add("r2.qfb", "TS1");
    add("r3.qfb", "TS2");
    add("r4.qfb", "TS3", "GOLD");
    add("r5.qfb", "TS3", "");
    EXPECT_EQ(removeExcluded("NODE9", 0), 0);
    EXPECT_EQ(names(), "r3.qfb r5.qfb ");
    EXPECT_EQ(excluded, 2u);
}

namespace {

// One backup record of the unchanged filter's list.
S_qryRespBackupData backupOf(const std::string& relative, uint32_t logged, const TSTAMP& time, uint8_t idByte) {
    // Zeroing the record and the object information makes every unset field compare equal; the
    // information is stored as raw bytes in objInfo.
    S_qryRespBackupData backup;
    memset(&backup, 0, sizeof backup);
    extractHl(backup.objName.hl, relative.c_str(), '/');
    extractLl(backup.objName.ll, relative.c_str(), '/');
    dbObjInfo_s info;
    memset(&info, 0, sizeof info);
    info.dbIsLogged = logged;
    info.modifiedTime = time;
    memset(&info.dbIId, idByte, sizeof info.dbIId);
    memcpy(backup.objInfo, &info, sizeof info);
    return backup;
}

}  // namespace

TEST_F(Candidates, TheUnchangedFilterPairsNamesByteForByteAndChecksTheLoggingState) {
    const TSTAMP time{0x11111111, 0x22222222};
    // Differs from time only by one in its second word.
    const TSTAMP later{0x11111111, 0x22222223};
    struct Case {
        const char* name;
        int32_t logged;
        uint8_t id;
        TSTAMP time;
        uint32_t storedLogged;
        uint8_t storedId;
        bool unchanged;
    };
    const Case cases[] = {
        {"A.qfb", 0, 1, time, 0, 1, true},          // unlogged, same time
        {"B.qfb", 0, 1, later, 0, 1, false},        // unlogged, written since
        {"C.qfb", 0, 1, time, 1, 1, false},         // same time, but the backup was logged
        {"D.qfb", 1, 7, later, 1, 7, true},         // logged, same instance: changes are in the logs
        {"E.qfb", 1, 7, time, 0, 7, false},         // logged now, unlogged at the backup
        {"F.qfb", 1, 7, time, 1, 8, false},         // a new instance
    };
    // Every stored backup carries the time stamp `time`, so only the database's current
    // modification time varies between cases.
    CLinkedList<S_qryRespBackupData> backups;
    for (const Case& item : cases) {
        KyvDbInfo_t* db = add(item.name);
        db->bLogged = item.logged;
        db->modifiedTime = item.time;
        memset(&db->dbIId, item.id, sizeof db->dbIId);
        backups.addTail(backupOf(item.name, item.storedLogged, time, item.storedId));
    }
    // Names that differ only in case never pair ("a.qfb" sorts after every upper-case name).
    add("a.qfb");
    // G.qfb has a backup but no database, and a.qfb has a database but no backup; each must stay
    // in its own list.
    backups.addTail(backupOf("G.qfb", 0, time, 1));
    // Only the unchanged pairs A and D leave both lists.
    EXPECT_EQ(RemoveUNCHANGED(&mailStatus, dbList, backups), 0);
    EXPECT_EQ(names(), "B.qfb C.qfb E.qfb F.qfb a.qfb ");
    std::string left;
    for (S_qryRespBackupData* backup = backups.getFirst(); backup != nullptr; backup = backups.getNext(backup))
        left += std::string(backup->objName.ll) + " ";
    EXPECT_EQ(left, "/B.qfb /C.qfb /E.qfb /F.qfb /G.qfb ");
}

TEST_F(Candidates, ExpiryInactivatesBothObjectsInOneTransaction) {
    dbtest::DbRecord* db = createDb("x.qfb", 4);
    ASSERT_EQ(backup(*db), 0);
    S_qrtObjName name = dbName(*db);
    S_qryRespBackupData version;
    ASSERT_TRUE(activeVersion(*db, &version));
    // Both the database object and its data object must end up inactive.
    EXPECT_EQ(ExpireKyvoraBackup(&status, handle, &name, version.copyGroup), 0);
    EXPECT_FALSE(stored(*db));
    EXPECT_TRUE(versions(dataName(*db), QRT_STATE_ACTIVE).empty());
}

TEST_F(Candidates, AFailedDataObjectDeleteAbortsTheExpiry) {
    dbtest::DbRecord* db = createDb("x.qfb", 4);
    ASSERT_EQ(backup(*db), 0);
    // The storage library is restarted with a fault on object deletion. The expiry returns 2 and
    // the backup stays active, so the first delete is not kept either.
    restart("qrtDeleteObj#2=2");
    S_qrtObjName name = dbName(*db);
    EXPECT_EQ(ExpireKyvoraBackup(&status, handle, &name, 0), 2);
    EXPECT_TRUE(stored(*db));
}

TEST_F(Candidates, AFailedBeginLeavesNoTransaction) {
    dbtest::DbRecord* db = createDb("x.qfb", 4);
    ASSERT_EQ(backup(*db), 0);
    restart("qrtBeginTxn#1=2");
    S_qrtObjName name = dbName(*db);
    // The counter records transaction votes; an empty record means no transaction was ended.
    dbtest::TxnCounter counter;
    EXPECT_EQ(ExpireKyvoraBackup(&status, handle, &name, 0), 2);
    EXPECT_TRUE(dbtest::TxnCounter::votes().empty());
    EXPECT_TRUE(stored(*db));
}
