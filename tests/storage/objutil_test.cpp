// Storage client layer: the stand-alone query, deletion and inactivation tools.
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "storage/objutil.h"
#include "storagefixture.h"

using namespace storagetest;

namespace {

// Filespace that storeObjects registers and that every object name and every remaining() query in
// this file is built on.
char kFs[] = "/SRV.KYVDBS";

// Counts transactions and lets a chosen deletion answer 157 (without reaching the library,
// so the stand-in does not doom the transaction) or set a cancel flag.
struct TxnShim {
    // All shim state lives in function-local statics because the lambdas installed below must have
    // no captures, so that they convert to the plain entry-point pointer types. The statics
    // outlive each test, so the constructor resets them.
    static int& begins() { static int count = 0; return count; }
    static int& deletes() { static int count = 0; return count; }
    static int& refuseDelete() { static int number = 0; return number; }
    static int& cancelAtDelete() { static int number = 0; return number; }
    static int*& cancelFlag() { static int* flag = nullptr; return flag; }
    static qrtBeginTxn_t& realBegin() { static qrtBeginTxn_t fn = nullptr; return fn; }
    static qrtDeleteObj_t& realDelete() { static qrtDeleteObj_t fn = nullptr; return fn; }
    // The calls in order: "[" for a begun transaction, the low-level name of each inactivated
    // object (or "#" for a deletion by id).
    static std::vector<std::string>& calls() { static std::vector<std::string> seen; return seen; }

    // Saves the library's pointers before replacing them, so the wrappers can forward to them and
    // the destructor can put them back. It resets every counter and the call log so each test
    // starts from zero.
    TxnShim() {
        realBegin() = QrtApiTestSeam::entryPoints().m_fnqrtBeginTxnP;
        realDelete() = QrtApiTestSeam::entryPoints().m_fnqrtDeleteObjP;
        begins() = deletes() = refuseDelete() = cancelAtDelete() = 0;
        cancelFlag() = nullptr;
        calls().clear();
        QrtApiTestSeam::entryPoints().m_fnqrtBeginTxnP = [](uint32_t handle) -> int16_t {
            begins()++;
            calls().push_back("[");
            return realBegin()(handle);
        };
        // Deletions are numbered from 1. The cancel flag is set before the refusal check, and the
        // library is still called. With cancelAtDelete 2, the second deletion raises the flag and
        // then really deletes. With refuseDelete 3, the third deletion answers QRT_RC_WILL_ABORT
        // and the library never sees it.
        QrtApiTestSeam::entryPoints().m_fnqrtDeleteObjP = [](uint32_t handle, qrtDelType type, qrtDelInfo info) -> int16_t {
            // Only a QRT_DEL_BACKUP deletion carries an object name, taken from its low-level
            // part. Every other deletion type is logged as "#".
            calls().push_back(type == QRT_DEL_BACKUP ? info.backInfo.objNameP->ll : "#");
            int number = ++deletes();
            if (number == cancelAtDelete() && cancelFlag() != nullptr) *cancelFlag() = 1;
            if (number == refuseDelete()) return QRT_RC_WILL_ABORT;
            return realDelete()(handle, type, info);
        };
    }
    // Restores both entry points so that later code in the same test and the fixture teardown
    // reach the library again.
    ~TxnShim() {
        QrtApiTestSeam::entryPoints().m_fnqrtBeginTxnP = realBegin();
        QrtApiTestSeam::entryPoints().m_fnqrtDeleteObjP = realDelete();
    }
};

}  // namespace

// Adds the password setting and the per-transaction object maximum to the session options.
// maxPerTxn must be set before the base SetUp reads extraOptions.
class ObjUtilTest : public SessionFixture {
protected:
    std::string extraOptions() override { return "PASSWORDACCESS PROMPT\nTXNOBJMAX " + std::to_string(maxPerTxn) + "\n"; }
    int maxPerTxn = 10;

    // Backs up count objects /db/obj<n> and returns their backup versions.
    CLinkedList<S_qryRespBackupData> storeObjects(int count) {
        // Registers kFs first, so the backups and later queries on it succeed.
        EXPECT_EQ(registerSpace(kFs), 0);
        std::vector<S_qrtObjName> names;
        for (int objIdx = 0; objIdx < count; ++objIdx)
            names.push_back(objName(kFs, "/db/", ("obj" + std::to_string(objIdx)).c_str()));
        // Each object is backed up on its own, and the versions are gathered only after all
        // backups. The list therefore runs obj0, obj1, … in order, which the order tests rely on.
        for (const S_qrtObjName& name : names) EXPECT_EQ(backup({name}), 0);
        CLinkedList<S_qryRespBackupData> list;
        for (const S_qrtObjName& name : names)
            for (const S_qryRespBackupData& version : versions(name)) list.addTail(version);
        return list;
    }
    // Counts the versions in the given state under /db/ on the server. It looks only at the
    // server, not at any in-memory list.
    size_t remaining(uint8_t state) {
        return versions(objName(kFs, "/db/", "*"), state).size();
    }
};

class ObjUtilMax2Test : public ObjUtilTest {
protected:
    // The maximum is lowered before the base SetUp builds the options from it.
    void SetUp() override {
        maxPerTxn = 2;
        ObjUtilTest::SetUp();
    }
};

// Five deletions with a maximum of 2 per transaction run as 2 + 2 + 1, so three transactions
// begin. The count starts at 99 to show that the call overwrites it.
TEST_F(ObjUtilMax2Test, DeletionsRunInTransactionsOfTheSessionsMaximum) {
    CLinkedList<S_qryRespBackupData> objects = storeObjects(5);
    ASSERT_EQ(objects.getCount(), 5u);
    TxnShim shim;
    unsigned count = 99;
    EXPECT_EQ(deleteBackupObjects(&status, handle, nullptr, objects, count, msgBuffer), 0);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(TxnShim::begins(), 3);
    EXPECT_EQ(remaining(QRT_STATE_ANY), 0u);
}

// A session maximum of 0 objects per transaction: every object in a transaction of its own.
struct ZeroMaximumShim {
    static qrtQuerySessInfo_t& real() { static qrtQuerySessInfo_t fn = nullptr; return fn; }
    ZeroMaximumShim() {
        real() = QrtApiTestSeam::entryPoints().m_fnqrtQuerySessInfoP;
        // Forwards the query, then forces the reported maximum to 0 whatever the options said,
        // keeping the real return code.
        QrtApiTestSeam::entryPoints().m_fnqrtQuerySessInfoP = [](uint32_t handle, ApiSessInfo* info) -> int16_t {
            const int16_t answer = real()(handle, info);
            info->maxObjPerTxn = 0;
            return answer;
        };
    }
    ~ZeroMaximumShim() { QrtApiTestSeam::entryPoints().m_fnqrtQuerySessInfoP = real(); }
};

TEST_F(ObjUtilTest, ASessionMaximumOfZeroPutsEachObjectInATransactionOfItsOwn) {
    CLinkedList<S_qryRespBackupData> objects = storeObjects(3);
    // The mark exists only in the list. On the server obj1 stays active, which is why one active
    // version remains below.
    objects.getNext(objects.getFirst())->objState = QRT_STATE_INACTIVE;  // passed over
    ZeroMaximumShim zero;
    TxnShim shim;
    unsigned count = 0;
    EXPECT_EQ(inactivateBackupObjects(&status, handle, nullptr, objects, count, msgBuffer, 0), 0);
    EXPECT_EQ(count, 2u);
    // The passed-over element does not end (or begin) a transaction.
    EXPECT_EQ(TxnShim::calls(), (std::vector<std::string>{"[", "obj0", "[", "obj2"}));
    EXPECT_EQ(remaining(QRT_STATE_ACTIVE), 1u);  // obj1, which the list called inactive

    // A fresh list of every version in any state, so the deletion covers all three objects, obj1
    // included.
    CLinkedList<S_qryRespBackupData> all;
    for (const S_qryRespBackupData& version : versions(objName(kFs, "/db/", "*"))) all.addTail(version);
    TxnShim::calls().clear();
    EXPECT_EQ(deleteBackupObjects(&status, handle, nullptr, all, count, msgBuffer), 0);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(TxnShim::calls(), (std::vector<std::string>{"[", "#", "[", "#", "[", "#"}));
    EXPECT_EQ(remaining(QRT_STATE_ANY), 0u);
}

// The inactivation walk, backwards from the last element or forwards from the first: the
// objects are inactivated in that order, in transactions of the session's maximum, and an
// inactive element is passed over in place.
class InactivationOrderTest : public ObjUtilMax2Test {
protected:
    // Marks obj2 (the third element) inactive in the list only, then records the inactivation
    // calls. Four of the five objects are inactivated.
    std::vector<std::string> inactivationCalls(int backwards) {
        CLinkedList<S_qryRespBackupData> objects = storeObjects(5);
        S_qryRespBackupData* middle = objects.getNext(objects.getNext(objects.getFirst()));
        EXPECT_STREQ(middle->objName.ll, "obj2");
        middle->objState = QRT_STATE_INACTIVE;
        TxnShim shim;
        unsigned count = 0;
        EXPECT_EQ(inactivateBackupObjects(&status, handle, nullptr, objects, count, msgBuffer, backwards), 0);
        EXPECT_EQ(count, 4u);
        return TxnShim::calls();
    }
};

TEST_F(InactivationOrderTest, BackwardsFromTheLastElement) {
    // Walking backwards, obj4 and obj3 fill the first transaction of two. obj2 is passed over, and
    // obj1 and obj0 fill the second.
    EXPECT_EQ(inactivationCalls(1), (std::vector<std::string>{"[", "obj4", "obj3", "[", "obj1", "obj0"}));
}

TEST_F(InactivationOrderTest, ForwardsFromTheFirstElement) {
    EXPECT_EQ(inactivationCalls(0), (std::vector<std::string>{"[", "obj0", "obj1", "[", "obj3", "obj4"}));
}

// The search for an active element runs in walk order too: backwards, the first active one
// met is the first element, after four inactive ones, and it is the only one inactivated.
TEST_F(InactivationOrderTest, OnlyTheFirstElementActiveWalkingBackwards) {
    // Every element but the first is marked inactive. The backwards walk meets four inactive ones
    // before it reaches obj0.
    CLinkedList<S_qryRespBackupData> objects = storeObjects(5);
    for (S_qryRespBackupData* element = objects.getNext(objects.getFirst()); element; element = objects.getNext(element))
        element->objState = QRT_STATE_INACTIVE;
    TxnShim shim;
    unsigned count = 0;
    EXPECT_EQ(inactivateBackupObjects(&status, handle, nullptr, objects, count, msgBuffer, 1), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(TxnShim::calls(), (std::vector<std::string>{"[", "obj0"}));
}

// The third deletion (obj2) answers 157 without reaching the library. The walk skips it and begins
// a second transaction for the rest: four objects are deleted and obj2 alone survives.
TEST_F(ObjUtilTest, AnObjectRefusedWith157IsSkipped) {
    CLinkedList<S_qryRespBackupData> objects = storeObjects(5);
    TxnShim shim;
    TxnShim::refuseDelete() = 3;
    unsigned count = 0;
    EXPECT_EQ(deleteBackupObjects(&status, handle, nullptr, objects, count, msgBuffer), 0);
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(TxnShim::begins(), 2);
    std::vector<S_qryRespBackupData> left = versions(objName(kFs, "/db/", "*"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_STREQ(left[0].objName.ll, "obj2");
}

TEST_F(ObjUtilTest, AnyOtherRefusalAbortsTheTransactionAndEndsTheWalk) {
    CLinkedList<S_qryRespBackupData> objects = storeObjects(3);
    // Restarts the session with a fault setting for the deletion entry point. The expectations
    // show a refusal other than 157, reported with the catalog text.
    restart("qrtDeleteObj#2=2107");
    unsigned count = 0;
    EXPECT_EQ(deleteBackupObjects(&status, handle, nullptr, objects, count, msgBuffer), RC_STORAGE_FAILED);
    // Nothing counts as deleted and all three objects remain. The aborted transaction takes the
    // deletion that came before the refusal with it.
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(std::string(msgBuffer), storageText(QRT_RC_CATALOG));
    EXPECT_EQ(remaining(QRT_STATE_ANY), 3u);
}

TEST_F(ObjUtilTest, CancellingDuringTheWalkAbortsTheOpenTransaction) {
    CLinkedList<S_qryRespBackupData> objects = storeObjects(4);
    int cancel = 0;
    TxnShim shim;
    // The shim raises the caller's cancel flag during the second deletion. Both deletions reached
    // the library, yet all four objects remain because the open transaction is aborted.
    TxnShim::cancelFlag() = &cancel;
    TxnShim::cancelAtDelete() = 2;
    unsigned count = 0;
    EXPECT_EQ(deleteBackupObjects(&status, handle, &cancel, objects, count, msgBuffer), RC_CANCELLED);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(TxnShim::deletes(), 2);
    EXPECT_EQ(remaining(QRT_STATE_ANY), 4u);
}

TEST_F(ObjUtilTest, EmptyListsAndListsWithoutActiveObjectsMakeNoStorageCall) {
    CLinkedList<S_qryRespBackupData> objects = storeObjects(2);
    for (S_qryRespBackupData* element = objects.getFirst(); element; element = objects.getNext(element))
        element->objState = QRT_STATE_INACTIVE;
    CLinkedList<S_qryRespBackupData> empty;
    EntryShims calls;
    TxnShim shim;
    // The count starts at 7 to show that it is reset to 0 even when no object is processed.
    unsigned count = 7;
    EXPECT_EQ(inactivateBackupObjects(&status, handle, nullptr, objects, count, msgBuffer, 0), 0);
    EXPECT_EQ(count, 0u);
    // An empty list must also make no storage call. No transaction begins across both calls, and
    // the server objects stay active.
    EXPECT_EQ(deleteBackupObjects(&status, handle, nullptr, empty, count, msgBuffer), 0);
    EXPECT_EQ(TxnShim::begins(), 0);
    EXPECT_EQ(remaining(QRT_STATE_ACTIVE), 2u);
}

TEST_F(ObjUtilTest, InactivationTouchesOnlyActiveObjects) {
    CLinkedList<S_qryRespBackupData> objects = storeObjects(3);
    objects.getFirst()->objState = QRT_STATE_INACTIVE;  // passed over
    unsigned count = 0;
    // Backwards walk with obj0 marked inactive in the list: obj2 and obj1 are inactivated, and
    // obj0 stays active on the server.
    EXPECT_EQ(inactivateBackupObjects(&status, handle, nullptr, objects, count, msgBuffer, 1), 0);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(remaining(QRT_STATE_ACTIVE), 1u);
    EXPECT_EQ(remaining(QRT_STATE_INACTIVE), 2u);
}

TEST_F(ObjUtilTest, QueriesFillTheCallersListOrReportNoMatch) {
    ASSERT_EQ(registerSpace("/SRV.KYVLOGS"), 0);
    ASSERT_EQ(registerSpace("/SRV.OTHER", "Other"), 0);
    CLinkedList<S_qryRespBackupData> stored = storeObjects(2);
    // A second backup of obj0, so it has two versions: one active and one inactive.
    ASSERT_EQ(backup({objName(kFs, "/db/", "obj0")}), 0);

    CLinkedList<S_qryRespFSData> spaces;
    char pattern[] = "/srv.kyv*";
    char type[] = "API:KyvoraData";
    // The lower-case pattern matches both upper-case KYV filespaces. The same query with a final
    // argument of 1 reports no match.
    EXPECT_EQ(qryFilespaces(&status, handle, 1, pattern, type, nullptr, spaces, msgBuffer, 0), 0);
    EXPECT_EQ(spaces.getCount(), 2u);
    spaces.freeAll();
    EXPECT_EQ(qryFilespaces(&status, handle, 1, pattern, type, nullptr, spaces, msgBuffer, 1), RC_NO_MATCHING_FS);

    CLinkedList<S_qryARespBackupData> active;
    // Active versions only: one for obj0 and one for obj1.
    EXPECT_EQ(qryActiveBackupObjects(&status, handle, objName(kFs, "/db/", "*"), nullptr, active, msgBuffer), 0);
    EXPECT_EQ(active.getCount(), 2u);

    nfDate none;
    memset(&none, 0, sizeof none);
    CLinkedList<S_qryRespBackupData> objects;
    char owner[] = "";
    EXPECT_EQ(qryBackupObjects(&status, handle, QRT_STATE_ANY, none, objName(kFs, "/db/", "obj0"), owner, nullptr,
                               objects, msgBuffer),
              0);
    // Both versions of obj0, in any state.
    EXPECT_EQ(objects.getCount(), 2u);
    // Versions active at a point in time long ago: none.
    nfDate early;
    memset(&early, 0, sizeof early);
    SetTwo(early.year, 2001);
    early.mon = 1;
    early.day = 1;
    objects.freeAll();
    EXPECT_EQ(qryBackupObjects(&status, handle, QRT_STATE_ACTIVE, early, objName(kFs, "/db/", "obj0"), owner, nullptr,
                               objects, msgBuffer),
              RC_NO_MATCHING_BACKUP);
    // An unknown filespace reports no matching backup, and msgBuffer holds the server's text for
    // that code.
    EXPECT_EQ(qryBackupObjects(&status, handle, QRT_STATE_ANY, none, objName("/NOT.THERE", "/db/", "x"), owner,
                               nullptr, objects, msgBuffer),
              RC_NO_MATCHING_BACKUP);
    EXPECT_EQ(std::string(msgBuffer), storageText(QRT_RC_FS_NOT_KNOWN));
    // A query of a cancelled caller makes no storage call.
    int cancel = 1;
    EXPECT_EQ(qryActiveBackupObjects(&status, handle, objName(kFs, "/db/", "*"), &cancel, active, msgBuffer),
              RC_CANCELLED);
}
