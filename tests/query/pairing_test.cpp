// Tests of the pairing steps on answers built in memory: the exact data-object name, case maps
// and their bounds, repeats, the high-level name look-up, and the per-response hook's
// decisions (data objects, log days).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/ut/date.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "query/pairing.h"
#include "query/querydbbackup.h"
#include "query/storedbackups.h"

namespace querytest {
namespace {

// Builds a zeroed answer in the "/kyv1.KYVDBS" file space with the given names and the id in the
// low word; it has a fixed insertion date and a backup time whose seconds come from backupSecond.
S_qryRespBackupData answer(const char* hl, const char* ll, uint32_t id = 1, int backupSecond = 0) {
    S_qryRespBackupData built;
    // Zeroing first leaves every objInfo byte that is not set below at 0, including the case-map
    // fields that restoreNameCase reads.
    memset(&built, 0, sizeof built);
    snprintf(built.objName.fs, sizeof built.objName.fs, "/kyv1.KYVDBS");
    snprintf(built.objName.hl, sizeof built.objName.hl, "%s", hl);
    snprintf(built.objName.ll, sizeof built.objName.ll, "%s", ll);
    built.objId = dsStruct64_t{0, id};
    built.insDate = qrtDate{2026, 3, 1, 10, 0, 0};
    nfDate backupTime {};
    // The year goes into a two-byte field, written through SetTwo.
    SetTwo(backupTime.year, 2026);
    backupTime.mon = 3;
    backupTime.day = 1;
    backupTime.sec = static_cast<unsigned char>(backupSecond);
    // backupTime lies at offset 26 of both decoded records.
    memcpy(built.objInfo + offsetof(dbObjInfo_s, backupTime), &backupTime, sizeof backupTime);
    return built;
}

// Views the same objInfo bytes as the data-object record.
dbDataObjInfo_s& dataInfo(S_qryRespBackupData& built) { return *reinterpret_cast<dbDataObjInfo_s*>(built.objInfo); }

TEST(Pairing, DataObjectNameMustBeExactlyTheDatabaseNamePlusData) {
    struct Case {
        const char* dbLl;
        const char* dataLl;
        // A pair needs the data object's ll to be exactly the database ll plus ".DATA", with the
        // same case, and the same hl, file space and backup time, as the checks below vary one at
        // a time.
        bool pairs;
    } cases[] = {
        {"/a.qfb", "/a.qfb.DATA", true},
        {"/a.qfb2", "/a.qfb.DATA", false},
        {"/a.qfb", "/a.qfb2.DATA", false},
        {"/a.qf", "/a.qfb.DATA", false},
        {"/a.qfb", "/a.qfb.data", false},
        {"/a.qfb", "/a.qfbXDATA", false},
        {"/A.QFB", "/a.qfb.DATA", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isDataObjectOf(answer("/mail", c.dataLl), answer("/mail", c.dbLl)), c.pairs) << c.dbLl << " " << c.dataLl;
    }
    EXPECT_FALSE(isDataObjectOf(answer("/other", "/a.qfb.DATA"), answer("/mail", "/a.qfb")));
    // The two answers differ only in the backup second, 1 against 0.
    EXPECT_FALSE(isDataObjectOf(answer("/mail", "/a.qfb.DATA", 1, 1), answer("/mail", "/a.qfb", 1, 0)));
    S_qryRespBackupData otherSpace = answer("/mail", "/a.qfb.DATA");
    snprintf(otherSpace.objName.fs, sizeof otherSpace.objName.fs, "/kyv2.KYVDBS");
    EXPECT_FALSE(isDataObjectOf(otherSpace, answer("/mail", "/a.qfb")));
}

TEST(Pairing, PairingTakesTheFirstMatchAndDropsTheRest) {
    CLinkedList<S_qryRespBackupData> results;
    CLinkedList<S_qryRespBackupData> data;
    // a.qfb2 has no data object, and c.qfb.DATA has no database.
    results.addTail(answer("", "/a.qfb", 10));
    results.addTail(answer("", "/a.qfb2", 20));
    results.addTail(answer("", "/b.qfb", 30));
    data.addTail(answer("", "/a.qfb.DATA", 11));
    data.addTail(answer("", "/b.qfb.DATA", 31));
    data.addTail(answer("", "/c.qfb.DATA", 41));
    S_qryRespBackupData* order = data.getFirst();
    // Only the first data object gets restore-order words 100 to 104; the check below finds word 4
    // (104) on the paired a.qfb.
    for (uint32_t word = 0; word < 5; word++) order->restoreOrderExt[word] = 100 + word;
    // Each kept database takes its data object's id (11 and 31) and restore order; unpaired
    // databases are dropped, and the data list is emptied.
    pairWithDataObjects(results, data);
    ASSERT_EQ(results.getCount(), 2u);
    EXPECT_STREQ(results.getFirst()->objName.ll, "/a.qfb");
    EXPECT_EQ(results.getFirst()->objId.lo, 11u);
    EXPECT_EQ(results.getFirst()->restoreOrderExt[4], 104u);
    EXPECT_STREQ(results.getLast()->objName.ll, "/b.qfb");
    EXPECT_EQ(results.getLast()->objId.lo, 31u);
    EXPECT_EQ(data.getCount(), 0u);
}

TEST(Pairing, CaseMapModesAndBounds) {
    struct Case {
        const char* name;
        uint16_t present;
        uint16_t offset;
        std::vector<std::pair<size_t, unsigned char>> bytes;  // case-map byte index, value
        const char* expected;
    } cases[] = {
        {"/JDOE.QFB", 0, 0, {{0, 0x02}}, "/JDOE.QFB"},                     // no case maps: as returned
        {"/JDOE.QFB", 1, 0, {{0, 0x02}}, "/jdoe.qfb"},                     // mode 2
        {"/JDOE.QFB", 1, 7, {{7, 0x02}}, "/jdoe.qfb"},                     // at its offset
        {"/JDOE.QFB", 1, 0, {{0, 0x01 | 0x08 | 0x20}}, "/JdOe.QFB"},       // letters 2 and 4
        {"/JDOE.QFB", 1, 0, {{0, 0x00}}, "/JDOE.QFB"},                     // mode 0
        {"/JDOE.QFB", 1, 0, {{0, 0x03}}, "/JDOE.QFB"},                     // mode 3
        {"/JDOE.QFB", 1, 160, {{0, 0x02}}, "/JDOE.QFB"},                   // offset outside
        {"/JDOE.QFB", 1, 65535, {{0, 0x02}}, "/JDOE.QFB"},                 // far outside
        // The last map byte at 159 is read; bits past the maps count as 0.
        {"/ABCDEFGHIJ", 1, 159, {{159, 0x01 | 0xFC}}, "/abcdefGHIJ"},
    };
    for (const Case& c : cases) {
        S_qryRespBackupData data = answer("", "/x.DATA");
        dbDataObjInfo_s& info = dataInfo(data);
        SetTwo(info.caseMapsPresent, c.present);
        SetTwo(info.llCaseMapOffset, c.offset);
        // The hl map offset is set to 200, outside the maps, so hl comes back exactly as given.
        SetTwo(info.hlCaseMapOffset, 200);
        for (const auto& byte : c.bytes) info.caseMaps[byte.first] = byte.second;
        S_qryRespBackupData db = answer("/MAIL", c.name);
        restoreNameCase(db, info);
        EXPECT_STREQ(db.objName.ll, c.expected) << c.name << " offset " << c.offset;
        EXPECT_STREQ(db.objName.hl, "/MAIL");
        EXPECT_STREQ(db.objName.fs, "/kyv1.KYVDBS");
    }
}

TEST(Pairing, RepeatsOfOneObjectGoAndOtherObjectsStay) {
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(answer("", "/b.qfb", 5));
    list.addTail(answer("", "/a.qfb", 7));
    list.addTail(answer("", "/a.qfb", 7));
    list.addTail(answer("", "/a.qfb", 8));
    list.addTail(answer("", "/a.qfb", 7));
    // Answers count as repeats only when both ll and id match, so a.qfb with id 8 stays apart from
    // id 7.
    sortAndRemoveDuplicates(list);
    std::vector<std::string> kept;
    for (const S_qryRespBackupData& entry : storagetest::toVector(list))
        kept.push_back(std::string(entry.objName.ll) + "#" + std::to_string(entry.objId.lo));
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[2], "/b.qfb#5");
    // The order of the two a.qfb records is not fixed; only b.qfb sorting last is.
    EXPECT_TRUE((kept[0] == "/a.qfb#7" && kept[1] == "/a.qfb#8") || (kept[0] == "/a.qfb#8" && kept[1] == "/a.qfb#7"));
}

TEST(Pairing, IsNewHighLevel) {
    CLinkedList<S_qryRespBackupData> list;
    // A null list gives 0, while an empty list gives 1.
    EXPECT_EQ(IsNewHighLevel(nullptr, "/mail"), 0);
    EXPECT_EQ(IsNewHighLevel(&list, "/mail"), 1);
    list.addTail(answer("/mail", ""));
    EXPECT_EQ(IsNewHighLevel(&list, "/mail"), 0);
    // The match is exact and case-sensitive, so "/mail/x" and "/MAIL" count as new.
    EXPECT_EQ(IsNewHighLevel(&list, "/mail/x"), 1);
    EXPECT_EQ(IsNewHighLevel(&list, "/MAIL"), 1);
}

// ---- the per-response hook ---------------------------------------------------------------------

class QueryDataHook : public ::testing::Test {
protected:
    DQrtApiStatus status;
    ApiSessInfo sessInfo {};
    CLinkedList<dbInfo_s> specs;
    CLinkedList<S_qryRespBackupData> results;
    // Five bytes hold "kyv1" and its terminator.
    char server[5] = "kyv1";
};

TEST_F(QueryDataHook, DataObjectsAreSetAsideAndDatabaseObjectsKept) {
    DKyvQueryBackupEri request(&status, 1, server, &specs, 0, 0, kQueryTypeDatabases, nullptr, nullptr, &results,
                               nullptr, &sessInfo, nullptr, nullptr, 0);
    struct Case {
        const char* ll;
        int answer;
    } cases[] = {
        {"/a.qfb.DATA", 0},
        {"/x.DATA", 0},
        {".DATA", kQueryDataKeep},  // exactly ".DATA": a database object
        {"/a.qfb.data", kQueryDataKeep},
        {"/a.qfb", kQueryDataKeep},
    };
    for (const Case& c : cases) {
        S_qryRespBackupData resp = answer("", c.ll);
        reinterpret_cast<dbObjInfo_s*>(resp.objInfo)->bIsPicked = 7;
        // The hook returns 0 to set an answer aside and kQueryDataKeep to keep it; only a
        // lowercase-sensitive ".DATA" ending after more text is set aside.
        EXPECT_EQ(request.ProcessQueryData(&resp), c.answer) << c.ll;
    }
}

TEST_F(QueryDataHook, LogDaysCompareWithTheDatesAsGiven) {
    // The backup is inserted at 15:30 on 10 March, so day 10 at midnight is the date that the
    // cases compare against.
    const time_t inserted = localTime(2026, 3, 10, 15, 30);
    auto day = [](int dayOfMonth, int hour = 0) { return nfDateOf(localTime(2026, 3, dayOfMonth, hour)); };
    struct Case {
        bool first;
        nfDate firstDate;
        bool second;
        nfDate secondDate;
        bool kept;
    } cases[] = {
        {false, {}, false, {}, true},                  // no date: every backup
        {false, {}, true, day(1), true},               // a second date alone filters nothing
        {true, day(10), false, {}, true},              // that day at 00:00:00
        {true, day(10, 1), false, {}, false},          // another time of day matches nothing
        {true, day(9), false, {}, false},
        {true, day(9), true, day(10), true},           // both ends included
        {true, day(10), true, day(10), true},
        {true, day(10, 1), true, day(11), false},      // a later first time excludes its day
        {true, day(8), true, day(10, 23), true},       // a later second time changes nothing
        {true, day(11), true, day(12), false},
        {true, day(1), true, day(9), false},
    };
    for (const Case& c : cases) {
        nfDate first = c.firstDate;
        nfDate second = c.secondDate;
        // A date is passed only when the case sets it; a null pointer means that end has no bound.
        DKyvQueryBackupEri request(&status, 1, server, &specs, 0, 1, kQueryTypeLogs, c.first ? &first : nullptr,
                                   c.second ? &second : nullptr, &results, nullptr, &sessInfo, nullptr, nullptr, 0);
        S_qryRespBackupData resp = answer("/1111", "/S0001.txn");
        // The insertion date that the hook compares is set from that local time.
        resp.insDate = storageDate(inserted);
        EXPECT_EQ(request.ProcessQueryData(&resp), c.kept ? kQueryDataKeep : 0)
            << "first " << c.first << " " << int(c.firstDate.day) << " " << int(c.firstDate.hour) << ", second "
            << c.second << " " << int(c.secondDate.day);
    }
}

}  // namespace
}  // namespace querytest
