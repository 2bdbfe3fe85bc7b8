// The mail databases of restored RV5 table spaces (getQfbRv5List) against the storage stand-in:
// pending entries made from the backup groups found there, pruned to the ready ones of a
// database, their members listed with their group's identity, sorted by relative name.
#include "rv5/qfbrv5list.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "rv5/kyvqrv5.h"
#include "rv5/rv5groupfixture.h"
#include "rv5/rv5pending.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;

class QfbRv5ListTest : public rv5engine::Rv5GroupFixture {
protected:
    Results pending;
    Results results;

    // A pending entry: a copy of record with its restore kind and restored-into database.
    static S_qryRespBackupData pendingEntry(const S_qryRespBackupData& record, uint32_t kind, const char* into) {
        S_qryRespBackupData entry = record;
        setRv5Word(entry, kRv5RestoreKindOffset, kind);
        memset(entry.objInfo + kRv5RestoreDbNameOffset, 0, kRv5RestoreDbNameSize);
        memcpy(entry.objInfo + kRv5RestoreDbNameOffset, into, strnlen(into, kRv5RestoreDbNameSize - 1));
        return entry;
    }
    // The leaders of the full backups of KYVDB, or of the table-space backups of space.
    Results leadersOf(const char* space = nullptr) {
        Results leaders;
        EXPECT_EQ(queryRV5Tablespaces(handle, kServer, kNode, kDatabase, nullptr, 0, space == nullptr ? 1 : 0,
                                      space == nullptr ? kDatabase : space, &leaders, msg, sizeof msg),
                  RC_OK)
            << msg;
        return leaders;
    }
    // The table-space groups of the full backups.
    Results spacesOfFull() {
        Results full = leadersOf();
        Results spaces;
        EXPECT_EQ(getTablespaceGroups(handle, kServer, &full, &spaces, msg, sizeof msg, 0), RC_OK) << msg;
        return spaces;
    }
    void addPending(Results& from, uint32_t kind, const char* into, const char* onlyLl = nullptr) {
        for (S_qryRespBackupData* record = from.getFirst(); record != nullptr; record = from.getNext(record))
            if (onlyLl == nullptr || std::string(record->objName.ll) == onlyLl)
                pending.addTail(pendingEntry(*record, kind, into));
    }
    int list(const char* dbName) {
        msg[0] = '\0';
        return getQfbRv5List(pending, dbName, handle, kServer, &results, msg, sizeof msg);
    }
    // "ll rv5DbName into" of each result.
    static std::vector<std::string> members(const Results& list) {
        std::vector<std::string> lines;
        for (S_qryRespBackupData* record = list.getFirst(); record != nullptr; record = list.getNext(record)) {
            rv5ObjInfo_s info;
            memcpy(&info, record->objInfo, sizeof info);
            EXPECT_EQ(info.objKind, kRv5ObjKindMember);
            lines.push_back(std::string(record->objName.ll) + " " + std::string(info.rv5DbName, strnlen(info.rv5DbName, 9)) +
                            " " + std::string(info.rv5Timestamp, strnlen(info.rv5Timestamp, 15)));
        }
        return lines;
    }
};

TEST_F(QfbRv5ListTest, EntriesAwaitingRollForwardGiveNothing) {
    fullBackup({{"MAILTS1", {"a.qfb"}}});
    Results full = leadersOf();
    addPending(full, kRv5RestoreKindOnline, "ALT1");
    addPending(full, kRv5RestoreKindOnline, "ALT2");
    EXPECT_EQ(list(nullptr), RC_OK) << msg;
    EXPECT_EQ(results.getCount(), 0u);
    EXPECT_EQ(pending.getCount(), 0u);
}

// A full image restored into ALT1 with its table spaces MAILTS1 to MAILTS3; the table-space
// entries (576) of ALT1 name the spaces that were restored.
TEST_F(QfbRv5ListTest, OnlyTheRestoredTableSpacesOfAFullImageAreListed) {
    fullBackup({{"MAILTS1", {"b.qfb", "a.qfb"}}, {"MAILTS2", {"c.qfb"}}, {"MAILTS3", {"d.qfb"}}});
    const struct {
        const char* name;
        std::vector<const char*> restored;  // 576 entries of ALT1
        std::vector<std::string> expected;
    } cases[] = {
        {"two spaces restored", {"/MAILTS1", "/MAILTS2"}, {"/a.qfb", "/b.qfb", "/c.qfb"}},
        {"no table-space entry", {}, {"/a.qfb", "/b.qfb", "/c.qfb", "/d.qfb"}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        pending.freeAll();
        results.freeAll();
        Results full = leadersOf();
        Results spaces = spacesOfFull();
        addPending(full, kRv5RestoreKindOffline, "ALT1");
        for (const char* space : testCase.restored) addPending(spaces, kRv5RestoreKindTableSpace, "ALT1", space);
        ASSERT_EQ(list(nullptr), RC_OK) << msg;
        std::vector<std::string> names;
        for (S_qryRespBackupData* record = results.getFirst(); record != nullptr; record = results.getNext(record))
            names.push_back(record->objName.ll);
        EXPECT_EQ(names, testCase.expected);
        // Only the ready entry stays pending.
        EXPECT_EQ(describe(pending), (std::vector<std::string>{"/INST1/FULL /KYVDB 1"}));
    }
}

// Table-space entries of another restored-into database do not concern ALT1's image.
TEST_F(QfbRv5ListTest, TableSpaceEntriesOfAnotherDatabaseLeaveTheGroupsAlone) {
    fullBackup({{"MAILTS1", {"a.qfb"}}, {"MAILTS2", {"c.qfb"}}});
    Results full = leadersOf();
    Results spaces = spacesOfFull();
    addPending(full, kRv5RestoreKindOffline, "ALT1");
    addPending(spaces, kRv5RestoreKindTableSpace, "ALT2", "/MAILTS1");
    ASSERT_EQ(list(nullptr), RC_OK) << msg;
    EXPECT_EQ(members(results), (std::vector<std::string>{"/a.qfb KYVDB ALT1", "/c.qfb KYVDB ALT1"}));
}

// Each member carries its group's identity (the image's database and the restored-into one)
// where its title stood; a database held by two pending groups is listed twice; records the
// caller's list held stay and are sorted with the rest.
TEST_F(QfbRv5ListTest, MembersCarryTheirGroupsIdentityAndAreNotMadeUnique) {
    tableSpaceBackup("MAILTS1", {"b.qfb", "a.qfb"});
    fullBackup({{"MAILTS1", {"a.qfb"}}});
    Results spaceImage = leadersOf("MAILTS1");
    Results full = leadersOf();
    addPending(spaceImage, kRv5RestoreKindOffline, "ALT2");
    addPending(full, kRv5RestoreKindOffline, "ALT1");
    ASSERT_EQ(list(""), RC_OK) << msg;
    EXPECT_EQ(members(results),
              (std::vector<std::string>{"/a.qfb KYVDB ALT1", "/a.qfb KYVDB ALT2", "/b.qfb KYVDB ALT2"}));
    for (S_qryRespBackupData* record = results.getFirst(); record != nullptr; record = results.getNext(record)) {
        rv5ObjInfo_s info;
        memcpy(&info, record->objInfo, sizeof info);
        EXPECT_STREQ(info.tsClass, "mail");
        const uint64_t size = info.objSize;
        EXPECT_EQ(size, 1024u);
    }
    EXPECT_EQ(pending.getCount(), 2u);
}

// The database filter compares exactly: other databases, and other spellings, leave the list.
TEST_F(QfbRv5ListTest, TheDatabaseFilterComparesExactly) {
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    tableSpaceBackup("MAILTS2", {"c.qfb"});
    const struct {
        const char* filter;
        std::vector<std::string> expected;
    } cases[] = {
        {"ALT1", {"/a.qfb KYVDB ALT1"}},
        {"ALT2", {"/c.qfb KYVDB ALT2"}},
        {"alt1", {}},
        {"ALT", {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.filter);
        pending.freeAll();
        results.freeAll();
        Results first = leadersOf("MAILTS1");
        Results second = leadersOf("MAILTS2");
        addPending(first, kRv5RestoreKindOffline, "ALT1");
        addPending(second, kRv5RestoreKindOffline, "ALT2");
        ASSERT_EQ(list(testCase.filter), RC_OK) << msg;
        EXPECT_EQ(members(results), testCase.expected);
        EXPECT_EQ(pending.getCount(), testCase.expected.size());
    }
}

// A member query that fails ends the call with its code and text; nothing reaches the result,
// the pruning is done.
TEST_F(QfbRv5ListTest, AFailedMemberQueryEndsTheListing) {
    tableSpaceBackup("MAILTS1", {"a.qfb"});
    Results image = leadersOf("MAILTS1");
    addPending(image, kRv5RestoreKindOffline, "ALT1");
    addPending(image, kRv5RestoreKindOnline, "ALT1");
    rv5engine::MemberQueryFault fault(157);
    EXPECT_EQ(list(nullptr), RC_STORAGE_FAILED);
    EXPECT_NE(std::string(msg), "");
    EXPECT_EQ(results.getCount(), 0u);
    EXPECT_EQ(pending.getCount(), 1u);
}

}  // namespace
