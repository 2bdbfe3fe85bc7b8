// Storage stand-in: backup groups, faults on demand, and several sessions, threads and
// processes on one store.
#include "kvfixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace kvtest {
namespace {

class GroupTest : public StoreTest {
protected:
    uint32_t handle = 0;
    S_qrtObjName leader = objName("/srv1.KYVDBS", "/NODE/db/TSP", "/TS1");

    void SetUp() override {
        StoreTest::SetUp();
        handle = session();
        ASSERT_EQ(registerFs(handle, "/srv1.KYVDBS"), 0);
    }
    void TearDown() override {
        api().qrtTerminate(handle);
        StoreTest::TearDown();
    }

    int16_t groupCall(uint8_t action, uint8_t memberType, uint64_t leaderId, S_qrtObjName* name,
                      std::vector<dsStruct64_t>* members = nullptr) {
        return StoreTest::groupCall(handle, action, memberType, leaderId, name, members);
    }

    uint64_t openGroup() {
        EXPECT_EQ(api().qrtBeginTxn(handle), 0);
        EXPECT_EQ(groupCall(QRT_GROUP_OPEN, QRT_MEMBER_LEADER, 0, &leader), 0);
        EXPECT_EQ(send(handle, leader, ""), 0);
        qrtEndTxnExIn_t in{1, handle, QRT_VOTE_COMMIT};
        qrtEndTxnExOut_t out;
        memset(&out, 0, sizeof out);
        out.stVersion = 1;
        EXPECT_EQ(api().qrtEndTxnEx(&in, &out), 0);
        return (uint64_t(out.groupLeaderObjId.hi) << 32) | out.groupLeaderObjId.lo;
    }

    int16_t addMember(uint64_t leaderId, const char* ll, const std::string& data) {
        EXPECT_EQ(api().qrtBeginTxn(handle), 0);
        S_qrtObjName member = objName("/srv1.KYVDBS", "/NODE/db/TSP", ll);
        int16_t rc = groupCall(QRT_GROUP_ADD, QRT_MEMBER_MEMBER, leaderId, &member);
        if (rc == 0) rc = send(handle, member, data);
        uint16_t reason = 0;
        int16_t end = api().qrtEndTxn(handle, rc == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT, &reason);
        return rc != 0 ? rc : end;
    }

    std::vector<S_qryRespBackupData> openLeaders(std::vector<int16_t>* codes = nullptr) {
        qryOpenGroupData record;
        memset(&record, 0, sizeof record);
        record.stVersion = 1;
        record.groupType = QRT_GROUP_TYPE;
        record.objName = &leader;
        record.owner = const_cast<char*>("");
        record.objType = QRT_OBJ_ANY_TYPE;
        int16_t beginRc = -1;
        auto found = query<S_qryRespBackupData>(handle, QRT_QUERY_OPEN_GROUPS, &record, &beginRc, codes);
        EXPECT_EQ(beginRc, 0);
        return found;
    }

    std::vector<S_qryRespBackupData> members(uint64_t leaderId) {
        qryGroupMemberData record;
        memset(&record, 0, sizeof record);
        record.stVersion = 1;
        record.groupType = QRT_GROUP_TYPE;
        record.fsName = leader.fs;
        record.owner = const_cast<char*>("");
        record.groupLeaderObjId = dsStruct64_t{uint32_t(leaderId >> 32), uint32_t(leaderId)};
        record.objType = QRT_OBJ_ANY_TYPE;
        int16_t beginRc = -1;
        auto found = query<S_qryRespBackupData>(handle, QRT_QUERY_GROUP_MEMBERS, &record, &beginRc);
        EXPECT_EQ(beginRc, 0);
        return found;
    }
};

TEST_F(GroupTest, LeaderMembersCloseAndDelete) {
    uint64_t leaderId = openGroup();
    ASSERT_NE(leaderId, 0u);
    auto open = openLeaders();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(idOf(open[0]), leaderId);
    EXPECT_EQ(open[0].isGroupLeader, 1u);
    EXPECT_EQ(open[0].isOpenGroup, 1u);

    ASSERT_EQ(addMember(leaderId, "/mail1.nsf", "m1"), 0);
    ASSERT_EQ(addMember(leaderId, "/mail2.nsf", "m2"), 0);
    EXPECT_EQ(addMember(leaderId + 100, "/mail3.nsf", "m3"), QRT_RC_NO_MATCH);
    auto found = members(leaderId);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_STREQ(found[0].objName.ll, "/mail1.nsf");
    EXPECT_EQ(found[0].isGroupLeader, 0u);

    // Close: bind, update the leader's class, then the close in a transaction.
    mcBindKey key;
    memset(&key, 0, sizeof key);
    key.stVersion = QRT_MCBINDKEY_VERSION;
    ASSERT_EQ(api().qrtBindMC(handle, &leader, QRT_SEND_BACKUP, &key), 0);
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    attr.mcNameP = key.mcName;
    EXPECT_EQ(api().qrtUpdateObj(handle, QRT_SEND_BACKUP, nullptr, &leader, &attr, QRT_UPDATE_MC), 0);
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    ASSERT_EQ(groupCall(QRT_GROUP_CLOSE, QRT_MEMBER_LEADER, 0, &leader), 0);
    uint16_t reason = 0;
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    std::vector<int16_t> codes;
    openLeaders(&codes);
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    EXPECT_EQ(groupCall(QRT_GROUP_CLOSE, QRT_MEMBER_LEADER, 0, &leader), QRT_RC_NO_MATCH);
    api().qrtEndTxn(handle, QRT_VOTE_ABORT, &reason);

    // Deleting the leader deletes its group.
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    qrtDelInfo del;
    memset(&del, 0, sizeof del);
    del.backIDInfo.stVersion = QRT_DELINFO_VERSION;
    del.backIDInfo.objId = dsStruct64_t{uint32_t(leaderId >> 32), uint32_t(leaderId)};
    ASSERT_EQ(api().qrtDeleteObj(handle, QRT_DEL_BACKUP_ID, del), 0);
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    EXPECT_TRUE(members(leaderId).empty());
    EXPECT_TRUE(dataFiles().empty());
}

TEST_F(GroupTest, AssignAndRemoveMembersByObjectId) {
    uint64_t leaderId = openGroup();
    ASSERT_EQ(backup(handle, {{objName("/srv1.KYVDBS", "/x", "/a"), "a"}, {objName("/srv1.KYVDBS", "/x", "/b"), "b"}}), 0);
    int16_t beginRc = -1;
    auto loose = backups(handle, objName("/srv1.KYVDBS", "/x", "*"), QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(loose.size(), 2u);
    std::vector<dsStruct64_t> ids = {loose[0].objId, loose[1].objId};
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    ASSERT_EQ(groupCall(QRT_GROUP_ASSIGN, QRT_MEMBER_MEMBER, leaderId, &leader, &ids), 0);
    uint16_t reason = 0;
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(members(leaderId).size(), 2u);
    ids.resize(1);
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    ASSERT_EQ(groupCall(QRT_GROUP_REMOVE, QRT_MEMBER_MEMBER, leaderId, &leader, &ids), 0);
    ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    EXPECT_EQ(members(leaderId).size(), 1u);
}

using FaultTest = StoreTest;

TEST_F(FaultTest, InjectedAnswersAppearWhereAsked) {
    setenv("QRT_STANDIN_FAULTS", "qrtSendData#2=155, qrtEndSendObj#1=157, qrtEndTxn#3=2302, qrtBeginTxn#4=-72", 1);
    restartLibrary();
    uint32_t handle = session();
    ASSERT_EQ(registerFs(handle, "/srv1"), 0);

    // First data send succeeds, the second answers 155; the caller aborts.
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    EXPECT_EQ(send(handle, objName("/srv1", "/db", "/a"), pattern(200, 1), 100), QRT_RC_OBJECT_GREW);
    uint16_t reason = 0;
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_ABORT, &reason), QRT_RC_CHECK_REASON_CODE);
    EXPECT_EQ(reason, QRT_RC_ABORTED_BY_CLIENT);

    // The second object end answers 157: the commit is refused with reason 157.
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    EXPECT_EQ(send(handle, objName("/srv1", "/db", "/b"), "b"), QRT_RC_WILL_ABORT);
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), QRT_RC_CHECK_REASON_CODE);
    EXPECT_EQ(reason, QRT_RC_WILL_ABORT);

    // The third transaction's end answers 2302 as asked; nothing of it is committed.
    ASSERT_EQ(api().qrtBeginTxn(handle), 0);
    EXPECT_EQ(send(handle, objName("/srv1", "/db", "/c"), "c"), 0);
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), QRT_RC_CHECK_REASON_CODE);
    EXPECT_EQ(reason, QRT_RC_WILL_ABORT);
    int16_t beginRc = -1;
    std::vector<int16_t> codes;
    backups(handle, objName("/srv1", "*", "*"), QRT_STATE_ANY, &beginRc, nullptr, &codes);
    EXPECT_EQ(codes, (std::vector<int16_t>{QRT_RC_NO_MATCH}));
    EXPECT_TRUE(dataFiles().empty());

    EXPECT_EQ(api().qrtBeginTxn(handle), QRT_RC_CONNECTION_LOST);
    api().qrtTerminate(handle);
}

TEST_F(FaultTest, DelayFormSlowsTheCallDown) {
    setenv("QRT_STANDIN_FAULTS", "qrtBeginTxn#1@150", 1);
    restartLibrary();
    uint32_t handle = session();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(api().qrtBeginTxn(handle), 0);
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(waited).count(), 150);
    uint16_t reason = 0;
    EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    api().qrtTerminate(handle);
}

// A pause holds the call named with its marker file in place until the marker is removed; then
// the call runs as usual (a fault for it still applies).
TEST_F(FaultTest, PauseFormHoldsTheCallUntilItsMarkerGoes) {
    const std::string marker = "/tmp/kyvpause-" + std::to_string(getpid());
    setenv("QRT_STANDIN_FAULTS", ("qrtBeginTxn#1^" + marker + ",qrtBeginTxn#1=157").c_str(), 1);
    restartLibrary();
    uint32_t handle = session();
    std::atomic<bool> returned{false};
    int16_t rc = 0;
    std::thread caller([&] {
        rc = api().qrtBeginTxn(handle);
        returned = true;
    });
    bool held = false;
    for (int tick = 0; tick < 60000 && !held; ++tick) {
        held = access(marker.c_str(), F_OK) == 0;
        if (!held) usleep(1000);
    }
    EXPECT_TRUE(held);
    EXPECT_FALSE(returned.load()) << "held while the marker is there";
    unlink(marker.c_str());
    caller.join();
    EXPECT_EQ(rc, 157);
    api().qrtTerminate(handle);
    unsetenv("QRT_STANDIN_FAULTS");
}

TEST_F(FaultTest, BadFaultListIsRefusedAtSetUp) {
    api().qrtCleanUp(1);
    setenv("QRT_STANDIN_FAULTS", "qrtNoSuch#1=157", 1);
    S_envSetUp env;
    memset(&env, 0, sizeof env);
    env.stVersion = QRT_ENVSETUP_VERSION;
    EXPECT_EQ(api().qrtSetUp(1, &env), QRT_RC_INVALID_PARM);
    unsetenv("QRT_STANDIN_FAULTS");
    setUpLibrary();
}

class SharingTest : public StoreTest {
protected:
    // Backs up `count` objects under the high-level name "/" + tag, two per transaction; each
    // object's bytes are its own name.
    int backupMany(uint32_t handle, const std::string& tag, int count) {
        std::string hl = "/" + tag;
        for (int idx = 0; idx < count; idx += 2) {
            std::string llA = "/o" + std::to_string(idx), llB = "/o" + std::to_string(idx + 1);
            int16_t rc = backup(handle, {{objName("/srv1", hl.c_str(), llA.c_str()), hl + llA},
                                         {objName("/srv1", hl.c_str(), llB.c_str()), hl + llB}});
            if (rc != 0) return rc;
        }
        return 0;
    }
};

TEST_F(SharingTest, ThreadsAndProcessesBackUpIntoOneStoreAtOnce) {
    uint32_t setup = session();
    ASSERT_EQ(registerFs(setup, "/srv1"), 0);
    const int perWriter = 20;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint32_t handle = 0;
        int rc = logon("NODE1", "secret", &handle);
        if (rc == 0) rc = backupMany(handle, "proc", perWriter);
        _exit(rc == 0 ? 0 : 1);
    }
    std::vector<std::thread> threads;
    std::vector<int> results(3, -1);
    for (int idx = 0; idx < 3; ++idx) {
        threads.emplace_back([this, idx, &results] {
            uint32_t handle = 0;
            int rc = logon("NODE1", "secret", &handle);
            if (rc == 0) rc = backupMany(handle, "thread" + std::to_string(idx), perWriter);
            api().qrtTerminate(handle);
            results[idx] = rc;
        });
    }
    for (auto& thread : threads) thread.join();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int rc : results) EXPECT_EQ(rc, 0);

    int16_t beginRc = -1;
    auto all = backups(setup, objName("/srv1", "*", "*"), QRT_STATE_ACTIVE, &beginRc);
    EXPECT_EQ(all.size(), size_t(4 * perWriter));
    std::vector<uint64_t> ids;
    for (const auto& rec : all) ids.push_back(idOf(rec));
    auto bytes = restore(setup, ids);
    for (size_t idx = 0; idx < all.size(); ++idx)
        EXPECT_EQ(bytes[idx], std::string(all[idx].objName.hl) + all[idx].objName.ll);
    EXPECT_EQ(dataFiles().size(), all.size());
    api().qrtTerminate(setup);
}

TEST_F(SharingTest, KvadminReportsItsErrors) {
    int status = 0;
    EXPECT_EQ(admin("expire " + store + " NOBODY", &status), "kvadmin: no such node (code 2)\n");
    EXPECT_EQ(status, 1);
    EXPECT_EQ(admin("addnode " + store + " NODE1 x", &status), "kvadmin: the node exists already (code 2062)\n");
    EXPECT_EQ(admin("dump " + store + " 12", &status), "kvadmin: no such object (code 2105)\n");
    EXPECT_EQ(admin("objects " + dir + "/nostore", &status), "kvadmin: cannot open the store (code 2107)\n");
    EXPECT_EQ(status, 1);
    admin("bogus " + store, &status);
    EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace kvtest
