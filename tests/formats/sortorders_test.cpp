// Stored formats: the sort orders of query answers, database records and RV5 groups.
#include "formats/sortorders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/linkedlist.h"
#include "answerbuilder.h"
#include "formats/objnames.h"

using datamovertest::AnswerBuilder;

namespace {

// Reduces a comparator's result to -1, 0 or 1, since comparators may return any magnitude.
int sign(int value) { return value < 0 ? -1 : (value > 0 ? 1 : 0); }

// Builds a log-style hl for the given number with a fixed document id, so two such names differ
// only in their number.
std::string logHl(uint32_t number) {
    char hl[OBJNAME_HL_SIZE];
    UNIVERSALDOCID id;
    memset(&id, 0x11, sizeof id);
    buildLogHl(hl, '/', &number, &id);
    return hl;
}

// The form of every single-answer comparator in the table. The arguments are non-const pointers.
typedef int (*AnswerCompare)(S_qryRespBackupData*, S_qryRespBackupData*);

// One table row: a comparator, two answers held by value, and the expected sign.
struct PairCase {
    const char* what;
    AnswerCompare compare;
    S_qryRespBackupData a;
    S_qryRespBackupData b;
    int expected;  // sign of compare(a, b)
};

TEST(SortOrders, PairsOfAnswers) {
    // The base answer. Each row copies it with AnswerBuilder(ledger) and overrides only the field
    // under test.
    const AnswerBuilder ledger = AnswerBuilder().fs("/alpha.KYVDBS").hl("/sales").ll("/ledger.db");
    // Notable rows: "/a"+"/b/c" equals "/a/b"+"/c", because the relative name joins hl and ll.
    // Object id (1,0) beats (0,0xFFFFFFFF), because the high word decides. Log number 0x0A sorts
    // before 0x80000000, which would be negative as a signed int. An hl starting "//" sorts after
    // one starting "/", and two names of the same kind compare equal. In the RV5 relative-name row
    // the -1 comes from "a.db" before "b.db", so the differing "zz"/"aa" part does not decide. In
    // the last row "/i/TSP" and "/j/FULL" tie, so alternate database "Z" after "A" gives 1.
    const PairCase cases[] = {
        {"newer insertion of one database first", compareQrtRespBackupDataObjnameBIDate,
         AnswerBuilder(ledger).inserted(2020, 1, 2), AnswerBuilder(ledger).inserted(2020, 1, 1), -1},
        {"same name and date", compareQrtRespBackupDataObjnameBIDate, AnswerBuilder(ledger).inserted(2020, 1, 1),
         AnswerBuilder(ledger).inserted(2020, 1, 1), 0},
        {"relative name before date", compareQrtRespBackupDataObjnameBIDate,
         AnswerBuilder(ledger).inserted(2019, 1, 1), AnswerBuilder(ledger).ll("/m.db").inserted(2020, 1, 1), -1},
        {"case counts, upper case first", compareQrtRespBackupDataObjname, AnswerBuilder(ledger).ll("/Ledger.db"),
         AnswerBuilder(ledger).ll("/ledger.db"), -1},
        {"relative name spans hl and ll", compareQrtRespBackupDataObjname,
         AnswerBuilder().hl("/a").ll("/b/c"), AnswerBuilder().hl("/a/b").ll("/c"), 0},
        {"date before name", compareQrtRespBackupDataBIDateObjname, AnswerBuilder(ledger).inserted(2019, 5, 1),
         AnswerBuilder(ledger).ll("/a.db").inserted(2019, 4, 1), -1},
        {"date newest first, year counts most", compareQryRespBackupDataBackInsDateDesc,
         AnswerBuilder(ledger).inserted(2018, 12, 31), AnswerBuilder(ledger).inserted(2019, 1, 1), 1},
        {"file space", compareQrtRespBackupDataServer, AnswerBuilder(ledger).fs("/beta.KYVDBS"), ledger, 1},
        {"hl before ll", compareQrtRespBackupDataHlAndLl, AnswerBuilder(ledger).ll("/z.db"),
         AnswerBuilder(ledger).hl("/sales2").ll("/a.db"), -1},
        {"ll when hl equal", compareQrtRespBackupDataHlAndLl, AnswerBuilder(ledger).ll("/z.db"), ledger, 1},
        {"file space before names", compareQryRespBackupDataServerAndDbname,
         AnswerBuilder(ledger).fs("/a.KYVDBS").hl("/z"), ledger, -1},
        {"names when file spaces equal", compareQryRespBackupDataServerAndDbname, ledger,
         AnswerBuilder(ledger).hl("/a"), 1},
        {"object id high word counts most", compareQrtRespBackupObjId, AnswerBuilder().objId(1, 0),
         AnswerBuilder().objId(0, 0xFFFFFFFF), 1},
        {"object id equal", compareQrtRespBackupObjId, AnswerBuilder().objId(3, 4), AnswerBuilder().objId(3, 4), 0},
        {"relative before absolute", compareQrtRespBackupDataPhysicalGreater,
         AnswerBuilder().hl("/sales").ll("/ledger.db"), AnswerBuilder().hl("//data").ll("/ledger.db"), -1},
        {"absolute after relative", compareQrtRespBackupDataPhysicalGreater,
         AnswerBuilder().hl("//data").ll("/ledger.db"), AnswerBuilder().ll("/ledger.db"), 1},
        {"two absolute names", compareQrtRespBackupDataPhysicalGreater, AnswerBuilder().hl("//data").ll("/a.db"),
         AnswerBuilder().hl("//b").ll("/z.db"), 0},
        {"two relative names", compareQrtRespBackupDataPhysicalGreater, AnswerBuilder().hl("/z").ll("/a.db"),
         AnswerBuilder().ll("/b.db"), 0},
        {"log numbers unsigned", compareLogNumber, AnswerBuilder().hl(logHl(0x0A)),
         AnswerBuilder().hl(logHl(0x80000000)), -1},
        {"equal log numbers", compareLogNumber, AnswerBuilder().hl(logHl(7)), AnswerBuilder().hl(logHl(7)), 0},
        {"not a log name first", compareLogNumber, AnswerBuilder().hl("/sales"), AnswerBuilder().hl(logHl(0)), -1},
        {"log name after not a log name", compareLogNumber, AnswerBuilder().hl(logHl(0)),
         AnswerBuilder().hl(logHl(0).substr(0, 41)), 1},
        {"two names that are not log names", compareLogNumber, AnswerBuilder().hl("/a"), AnswerBuilder().hl("/b"), 0},
        {"same log number, newer first", compareLogNumInsDate, AnswerBuilder().hl(logHl(9)).inserted(2020, 3, 1),
         AnswerBuilder().hl(logHl(9)).inserted(2020, 3, 2), 1},
        {"log number before date", compareLogNumInsDate, AnswerBuilder().hl(logHl(8)).inserted(2020, 3, 1),
         AnswerBuilder().hl(logHl(9)).inserted(2020, 3, 2), -1},
        {"RV5 relative name skips the group marker", compareQryRespBackupDataRv5RelativeName,
         AnswerBuilder().hl("/inst/zz/TSP").ll("/a.db"), AnswerBuilder().hl("/inst/aa/TSP").ll("/b.db"), -1},
        {"RV5 database", compareQrtRespBackupDataRV5Db, AnswerBuilder().rv5Db("MAILDB"),
         AnswerBuilder().rv5Db("ARCHDB"), 1},
        {"alternate database", compareQrtRespRestoreDataRV5AltDb, AnswerBuilder().altDb("ALT1"),
         AnswerBuilder().altDb("ALT2"), -1},
        {"RV5 relative name before alternate database", compareQrtRespRestoreDataRv5RNameAltDb,
         AnswerBuilder().hl("/i/TSP").ll("/a.db").altDb("Z"), AnswerBuilder().hl("/i/TSP").ll("/b.db").altDb("A"),
         -1},
        {"alternate database when RV5 names equal", compareQrtRespRestoreDataRv5RNameAltDb,
         AnswerBuilder().hl("/i/TSP").ll("/a.db").altDb("Z"), AnswerBuilder().hl("/j/FULL").ll("/a.db").altDb("A"),
         1},
    };
    // Each row is taken by copy because the table is const and the comparators need non-const
    // pointers to a and b.
    for (PairCase c : cases) EXPECT_EQ(sign(c.compare(&c.a, &c.b)), c.expected) << c.what;
}

// A merge sort with no key function. The name that is not a log name goes first, and the numbers
// follow in unsigned order: 0x0A, 0x80000000, 0xFFFFFFFF.
TEST(SortOrders, LogNumberOrderSortsAList) {
    CLinkedList<S_qryRespBackupData> list;
    list.addTail(AnswerBuilder().hl(logHl(0x80000000)));
    list.addTail(AnswerBuilder().hl("/not/a/log"));
    list.addTail(AnswerBuilder().hl(logHl(0x0A)));
    list.addTail(AnswerBuilder().hl(logHl(0xFFFFFFFF)));
    // nullptr means no key function is given; compareLogNumber reads the whole answers.
    list.sortbmrg(compareLogNumber, nullptr);
    std::vector<std::string> order;
    for (S_qryRespBackupData* answer = list.getFirst(); answer != nullptr; answer = list.getNext(answer))
        order.push_back(answer->objName.hl);
    EXPECT_EQ(order, (std::vector<std::string> {"/not/a/log", logHl(0x0A), logHl(0x80000000), logHl(0xFFFFFFFF)}));
}

TEST(SortOrders, FieldsWithoutTerminatorAreReadWithinTheirBounds) {
    // Answers come from the storage server: names and RV5 texts that fill their whole field.
    AnswerBuilder a;
    AnswerBuilder b;
    // Writes directly into each builder's answer, so the fill covers each field's full declared
    // size.
    for (AnswerBuilder* builder : {&a, &b}) {
        memset(builder->answer.objName.fs, 'f', sizeof builder->answer.objName.fs);
        memset(builder->answer.objName.hl, 'h', sizeof builder->answer.objName.hl);
        memset(builder->answer.objName.ll, 'l', sizeof builder->answer.objName.ll);
        memset(builder->answer.objInfo, 'r', sizeof builder->answer.objInfo);
    }
    // The only difference between the two answers is objInfo's last byte. Both RV5 comparisons
    // report 'r' before 's', so they read objInfo up to its full size. The name and log
    // comparisons find the answers equal.
    b.answer.objInfo[sizeof b.answer.objInfo - 1] = 's';
    EXPECT_EQ(compareQryRespBackupDataServerAndDbname(&a.answer, &b.answer), 0);
    EXPECT_EQ(compareQrtRespBackupDataObjname(&a.answer, &b.answer), 0);
    EXPECT_EQ(compareLogNumber(&a.answer, &b.answer), 0);
    EXPECT_LT(compareQrtRespRestoreDataRV5AltDb(&a.answer, &b.answer), 0);
    EXPECT_LT(compareQrtRespBackupDataRV5Db(&a.answer, &b.answer), 0);
}

// This comparator takes pointers to answer pointers, the form list elements have.
TEST(SortOrders, HighAndLowLevelNamesThroughPointers) {
    S_qryRespBackupData first = AnswerBuilder().hl("/a").ll("/z.db");
    S_qryRespBackupData second = AnswerBuilder().hl("/b").ll("/a.db");
    S_qryRespBackupData* pointerA = &second;
    S_qryRespBackupData* pointerB = &first;
    // hl "/b" is greater than "/a" and decides, even though ll "/a.db" is smaller than "/z.db".
    EXPECT_GT(compareQrtRespBackupDataHlAndLl2(&pointerA, &pointerB), 0);
    EXPECT_EQ(compareQrtRespBackupDataHlAndLl2(&pointerA, &pointerA), 0);
}

// The groups are built with a null inner list. These comparators read only each group's head.
TEST(SortOrders, GroupsOrderByTheirHeads) {
    S_qryRespBackupData alphaNew = AnswerBuilder().fs("/alpha.KYVDBS").rv5Db("DB").hl("/i/TSP").ll("/g1").inserted(2021, 1, 2);
    S_qryRespBackupData alphaOld = AnswerBuilder(alphaNew).inserted(2021, 1, 1);
    S_qryRespBackupData alphaOther = AnswerBuilder(alphaNew).ll("/g0").inserted(2020, 1, 1);
    // Same file space as alphaNew, but RV5 database "CC" before "DB".
    S_qryRespBackupData alphaOtherDb = AnswerBuilder(alphaNew).rv5Db("CC").ll("/g9");
    S_qryRespBackupData beta = AnswerBuilder().fs("/beta.KYVDBS").rv5Db("AA").hl("/a").ll("/a");

    fullQryResp_t fullNew {&alphaNew, nullptr};
    fullQryResp_t fullOld {&alphaOld, nullptr};
    fullQryResp_t fullOther {&alphaOther, nullptr};
    fullQryResp_t fullOtherDb {&alphaOtherDb, nullptr};
    fullQryResp_t fullBeta {&beta, nullptr};
    EXPECT_LT(compareFullQryRespServerAndRv5Group(&fullNew, &fullBeta), 0);      // file space first
    EXPECT_LT(compareFullQryRespServerAndRv5Group(&fullOtherDb, &fullNew), 0);   // then RV5 database
    // "/g0" sorts before "/g1" although it is the older insertion, since the name is compared
    // before the date.
    EXPECT_LT(compareFullQryRespServerAndRv5Group(&fullOther, &fullOld), 0);     // then relative name
    EXPECT_LT(compareFullQryRespServerAndRv5Group(&fullNew, &fullOld), 0);       // then newest first
    EXPECT_EQ(compareFullQryRespServerAndRv5Group(&fullNew, &fullNew), 0);

    TbspQryResp_t tbspNew {&alphaNew, nullptr};
    TbspQryResp_t tbspOld {&alphaOld, nullptr};
    TbspQryResp_t tbspBeta {&beta, nullptr};
    TbspQryResp_t tbspOtherDb {&alphaOtherDb, nullptr};
    EXPECT_LT(compareTbspQryRespServerAndRv5Group(&tbspNew, &tbspBeta), 0);
    EXPECT_LT(compareTbspQryRespServerAndRv5Group(&tbspOtherDb, &tbspNew), 0);
    EXPECT_LT(compareTbspQryRespServerAndRv5Group(&tbspNew, &tbspOld), 0);
    // By relative name and date alone: the file space and RV5 database do not count.
    EXPECT_LT(compareTbspQryRespObjnameBIDate(&tbspBeta, &tbspNew), 0);  // "a/a" before "i/TSP/g1"
    EXPECT_LT(compareTbspQryRespObjnameBIDate(&tbspNew, &tbspOld), 0);
}

// A record with the text members of the mail server's database record.
struct DbRecord {
    char* relativeName;
    char* rv5Group;
    char* className;
};

// The record comparators take pointers to record pointers, the element form of a list of
// DbRecord*.
TEST(SortOrders, DatabaseRecords) {
    char nameA[] = "mail/a.qfb";
    char nameB[] = "mail/b.qfb";
    char nameC[] = "archive/c.qfb";
    char groupX[] = "TSX";
    char groupY[] = "TSY";
    char classMail[] = "Mail";
    char classDefault[] = "Default";
    DbRecord recA {nameA, groupX, classMail};
    DbRecord recB {nameB, groupX, classMail};
    DbRecord recC {nameC, groupY, classMail};
    // recD differs from recA in class ("Default" before "Mail") and in name, while its group is
    // the same as recA's.
    DbRecord recD {nameC, groupX, classDefault};
    DbRecord recPlain {nameB, nullptr, nullptr};

    DbRecord* a = &recA;
    DbRecord* b = &recB;
    DbRecord* c = &recC;
    DbRecord* d = &recD;
    DbRecord* plain = &recPlain;
    EXPECT_LT(compareKyvDbInfoClassGroupDBName(&a, &b), 0);  // same class and group: by name
    // Group "TSX" before "TSY" decides, even though "mail/b.qfb" sorts after "archive/c.qfb".
    EXPECT_LT(compareKyvDbInfoClassGroupDBName(&b, &c), 0);  // group before name
    EXPECT_LT(compareKyvDbInfoClassGroupDBName(&d, &a), 0);  // class before group
    EXPECT_GT(compareKyvDbInfoRelativename(&a, &c), 0);
    // A record whose group or class is null sorts before any record that has one, and two nulls
    // compare equal.
    EXPECT_LT(compareKyvDbInfoRv5Group(&plain, &a), 0);      // no RV5 group: first
    EXPECT_EQ(compareKyvDbInfoClassName(&plain, &plain), 0);
    EXPECT_GT(compareKyvDbInfoClassName(&a, &plain), 0);

    // The discovery's sort of a database list, with its key function.
    CLinkedList<DbRecord*> list;
    list.addTail(b);
    list.addTail(c);
    list.addTail(a);
    // The list holds DbRecord*, so each element is a DbRecord** that is handed to both the key
    // function and the comparator. The result is plain name order.
    list.sortbmrg(compareKyvDbInfoRelativename, getKyvDbInfoRelativename);
    std::vector<std::string> order;
    for (DbRecord** record = list.getFirst(); record != nullptr; record = list.getNext(record))
        order.push_back(getKyvDbInfoRelativename(record));
    EXPECT_EQ(order, (std::vector<std::string> {"archive/c.qfb", "mail/a.qfb", "mail/b.qfb"}));
}

}  // namespace
