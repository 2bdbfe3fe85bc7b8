// Storage client layer: backup groups on the storage stand-in.
#include "common/ut/rc.h"
#include "storage/qrtapi.h"
#include "storagefixture.h"

using namespace storagetest;

namespace {

// The file space that SetUp registers and that every object name in these tests lives in.
char kFs[] = "/SRV.KYVDBS";

// Joins hi and lo into one number so ids can be compared and kept in vectors; hi 1 and lo 2 give
// 0x100000002.
uint64_t idOf(dsStruct64_t id) { return (uint64_t(id.hi) << 32) | id.lo; }

}  // namespace

// Session fixture with kFs registered; group names the group leader that most tests open, and attr
// is reset before each test.
class GroupsTest : public SessionFixture {
protected:
    S_qrtObjName group = objName(kFs, "/group/", "TS1");
    ObjAttr attr;

    void SetUp() override {
        SessionFixture::SetUp();
        // A fatal failure in the base SetUp leaves no session to use, so the file space is not
        // registered.
        if (HasFatalFailure()) return;
        ASSERT_EQ(registerSpace(kFs), 0);
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
    }

    // Runs one query and returns the object ids of its answers.
    std::vector<uint64_t> queryIds(qrtQueryType type, void* record) {
        std::vector<uint64_t> ids;
        S_qryRespBackupData response;
        QrtQueryOutcome outcome = qrtRunQuery(&status, handle, type, record, response, QRT_QRYRESPBACKUP_VERSION,
                                              nullptr, [&](int rc, uint32_t bytesUsed) {
                                                  if (rc == QRT_RC_MORE_DATA && bytesUsed != 0)
                                                      ids.push_back(idOf(response.objId));
                                                  return rc == QRT_RC_MORE_DATA;
                                              });
        // The end of the query is checked only when its begin succeeded.
        if (outcome.beginAnswer == 0) {
            EXPECT_EQ(outcome.endAnswer, 0);
        }
        return ids;
    }
    // Ids of the members of the group led by leader, of any object type.
    std::vector<uint64_t> members(dsStruct64_t leader) {
        qryGroupMemberData query;
        memset(&query, 0, sizeof query);
        query.stVersion = 1;
        query.groupType = QRT_GROUP_TYPE;
        query.fsName = kFs;
        query.owner = const_cast<char*>("");
        query.groupLeaderObjId = leader;
        query.objType = QRT_OBJ_ANY_TYPE;
        return queryIds(QRT_QUERY_GROUP_MEMBERS, &query);
    }
    // The open group leaders of the group's file space.
    std::vector<uint64_t> openLeaders() {
        qryOpenGroupData query;
        memset(&query, 0, sizeof query);
        query.stVersion = 1;
        query.groupType = QRT_GROUP_TYPE;
        query.objName = &group;
        query.owner = const_cast<char*>("");
        query.objType = QRT_OBJ_ANY_TYPE;
        return queryIds(QRT_QUERY_OPEN_GROUPS, &query);
    }
    // A transaction can begin: no transaction was left open.
    void expectNoOpenTransaction() {
        // The probe transaction is aborted at once so that it does not itself stay open; the
        // reason it returns is not checked.
        EXPECT_EQ(gQrtApiObjP->dqrtBeginTxn(&status, handle), 0);
        unsigned short reason = 0;
        gQrtApiObjP->dqrtEndTxn(&status, handle, QRT_VOTE_ABORT, &reason);
    }
};

// One group's whole life: a nonzero leader id listed as the only open leader; two members added;
// after close the reason is 0, no leader is open and both members are listed; deleting the leader
// removes the versions of its name and of both members.
TEST_F(GroupsTest, OpenAddCloseQueryAndDelete) {
    dsStruct64_t leader = {0, 0};
    ASSERT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &leader, 1), 0);
    ASSERT_NE(idOf(leader), 0u);
    EXPECT_EQ(openLeaders(), std::vector<uint64_t>{idOf(leader)});
    S_qrtObjName first = objName(kFs, "/group/", "member1");
    S_qrtObjName second = objName(kFs, "/group/", "member2");
    EXPECT_EQ(gQrtApiObjP->groupAdd(&status, handle, &first, &attr, leader, QRT_MEMBER_MEMBER), 0);
    EXPECT_EQ(gQrtApiObjP->groupAdd(&status, handle, &second, &attr, leader, QRT_MEMBER_MEMBER), 0);
    // 99 shows that groupClose writes the reason.
    unsigned short reason = 99;
    EXPECT_EQ(gQrtApiObjP->groupClose(&status, handle, &group, &reason), 0);
    EXPECT_EQ(reason, 0);
    EXPECT_TRUE(openLeaders().empty());
    EXPECT_EQ(members(leader).size(), 2u);
    // A member has one version once the group is closed.
    EXPECT_EQ(versions(first).size(), 1u);

    EXPECT_EQ(gQrtApiObjP->groupDelete(&status, handle, leader), 0);
    EXPECT_TRUE(versions(group).empty());
    EXPECT_TRUE(versions(first).empty());
    EXPECT_TRUE(versions(second).empty());
}

// An object backed up outside the group joins it by id through a list of one, and groupRemove with
// the same list takes it out again.
TEST_F(GroupsTest, AssignMakesExistingObjectsMembers) {
    S_qrtObjName loose = objName(kFs, "/loose/", "object");
    ASSERT_EQ(backup({loose}), 0);
    // at(0) throws if the backup left no version, ending the test instead of reading past the
    // vector.
    dsStruct64_t looseId = versions(loose).at(0).objId;
    dsStruct64_t leader = {0, 0};
    ASSERT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &leader, 1), 0);
    qrtGetList list;
    memset(&list, 0, sizeof list);
    list.stVersion = QRT_GETLIST_VERSION;
    list.numObjId = 1;
    list.objId = &looseId;
    EXPECT_EQ(gQrtApiObjP->groupAssign(&status, handle, &group, leader, QRT_MEMBER_MEMBER, &list), 0);
    EXPECT_EQ(members(leader), std::vector<uint64_t>{idOf(looseId)});
    EXPECT_EQ(gQrtApiObjP->groupRemove(&status, handle, &group, leader, QRT_MEMBER_MEMBER, &list), 0);
    EXPECT_TRUE(members(leader).empty());
}

// Opening with the last argument 0 while a leader of the same name is open is refused with
// RC_OPEN_GROUP_EXISTS and leaves leader at 0; with 1 the open leader of exactly that name is
// deleted and a new one opened, while the upper-case leader stays open.
TEST_F(GroupsTest, OpenLeadersOfTheNameAreDeletedOnlyWhenAllowed) {
    dsStruct64_t stale = {0, 0}, other = {0, 0};
    ASSERT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &stale, 1), 0);
    S_qrtObjName upper = objName(kFs, "/GROUP/", "TS1");  // differs only in case: left alone
    ASSERT_EQ(gQrtApiObjP->groupOpen(&status, handle, &upper, &attr, nullptr, &other, 1), 0);

    dsStruct64_t leader = {0, 0};
    EXPECT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &leader, 0), RC_OPEN_GROUP_EXISTS);
    EXPECT_EQ(idOf(leader), 0u);
    // The open-groups query for group's name lists the upper-case leader as well.
    EXPECT_EQ(openLeaders(), (std::vector<uint64_t>{idOf(stale), idOf(other)}));

    EXPECT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &leader, 1), 0);
    EXPECT_EQ(openLeaders(), (std::vector<uint64_t>{idOf(other), idOf(leader)}));
    EXPECT_TRUE(versions(upper).empty());  // still open: no version of its name yet
}

TEST_F(GroupsTest, AFailedDeletionAbortsItsTransaction) {
    dsStruct64_t leader = {0, 0};
    ASSERT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &leader, 1), 0);
    // groupDelete: the deletion is refused.
    dsStruct64_t unknown = {0x7fff, 1};
    // The refused deletion returns its own code, and expectNoOpenTransaction shows that its
    // transaction was aborted.
    EXPECT_EQ(gQrtApiObjP->groupDelete(&status, handle, unknown), QRT_RC_NO_MATCH);
    expectNoOpenTransaction();
    // groupOpen: deleting the open leader is refused.
    restart("qrtDeleteObj#1=2107");
    dsStruct64_t again = {0, 0};
    EXPECT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &again, 1), QRT_RC_CATALOG);
    expectNoOpenTransaction();
    // The first leader is still open because its deletion failed.
    EXPECT_EQ(openLeaders(), std::vector<uint64_t>{idOf(leader)});
}

TEST_F(GroupsTest, AFailedStepAbortsAndReturnsTheStepsCode) {
    dsStruct64_t leader = {0, 0};
    ASSERT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &leader, 1), 0);
    // Restarts with a fault for qrtSendObj: groupAdd returns QRT_RC_STORE_IO, leaves no
    // transaction open and no version of the member.
    restart("qrtSendObj#1=2106");
    S_qrtObjName member = objName(kFs, "/group/", "member1");
    EXPECT_EQ(gQrtApiObjP->groupAdd(&status, handle, &member, &attr, leader, QRT_MEMBER_MEMBER), QRT_RC_STORE_IO);
    expectNoOpenTransaction();
    EXPECT_TRUE(versions(member).empty());
}

// Only a commit refused with a reason gives QRT_RC_CHECK_REASON_CODE and that reason; a failing
// bind returns its own code and sets the reason to 0.
TEST_F(GroupsTest, CloseReportsTheReasonOfARefusedCommitOnly) {
    struct Case {
        const char* faults;
        int rc;
        unsigned short reason;
    } cases[] = {
        {"qrtEndTxn#1=2302:2107", QRT_RC_CHECK_REASON_CODE, QRT_RC_CATALOG},
        {"qrtBindMC#1=2103", QRT_RC_INVALID_PARM, 0},
        {"qrtUpdateObj#1=2", 0, 0},  // no leader to rebind: the close goes on
    };
    for (const Case& tc : cases) {
        dsStruct64_t leader = {0, 0};
        // Each case opens with the last argument 1, so a leader left open by the previous case's
        // failed close is deleted first.
        ASSERT_EQ(gQrtApiObjP->groupOpen(&status, handle, &group, &attr, nullptr, &leader, 1), 0);
        restart(tc.faults);
        unsigned short reason = 99;
        EXPECT_EQ(gQrtApiObjP->groupClose(&status, handle, &group, &reason), tc.rc) << tc.faults;
        EXPECT_EQ(reason, tc.reason) << tc.faults;
        // Clears the faults so the next case's open runs without them.
        restart(nullptr);
    }
}
