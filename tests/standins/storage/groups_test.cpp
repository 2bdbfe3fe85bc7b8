// Storage stand-in: backup groups, faults on demand, and several sessions, threads and
// processes on one store.
#include "kvfixture.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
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

    std::string extraOptions() override { return "MGMTCLASS OTHER BACKUPPOOL\n"; }

    uint64_t openGroup(const std::string& leaderData = "") { return openGroupOf(leader, leaderData); }
    uint64_t openGroupOf(S_qrtObjName name, const std::string& leaderData = "") {
        EXPECT_EQ(api().qrtBeginTxn(handle), 0);
        EXPECT_EQ(groupCall(QRT_GROUP_OPEN, QRT_MEMBER_LEADER, 0, &name), 0);
        EXPECT_EQ(send(handle, name, leaderData), 0);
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

    // Closes the group of that name as the backup-group code does: binds the name, rebinds the
    // leader's class, then the close in a transaction ended with vote. The end's code.
    int16_t closeGroup(S_qrtObjName name, unsigned char vote = QRT_VOTE_COMMIT) {
        mcBindKey key;
        memset(&key, 0, sizeof key);
        key.stVersion = QRT_MCBINDKEY_VERSION;
        EXPECT_EQ(api().qrtBindMC(handle, &name, QRT_SEND_BACKUP, &key), 0);
        ObjAttr attr;
        memset(&attr, 0, sizeof attr);
        attr.stVersion = QRT_OBJATTR_VERSION;
        attr.mcNameP = key.mcName;
        EXPECT_EQ(api().qrtUpdateObj(handle, QRT_SEND_BACKUP, nullptr, &name, &attr, QRT_UPDATE_MC), 0);
        EXPECT_EQ(api().qrtBeginTxn(handle), 0);
        EXPECT_EQ(groupCall(QRT_GROUP_CLOSE, QRT_MEMBER_LEADER, 0, &name), 0);
        uint16_t reason = 0;
        return api().qrtEndTxn(handle, vote, &reason);
    }

    // One generation of the table space's group: the leader and the members /m1 and /m2, each
    // object's bytes tagged (the leader's: tag, the members': tag-1 and tag-2); closed unless
    // asked otherwise. The leader's id.
    uint64_t generation(const std::string& tag, bool close = true) {
        uint64_t leaderId = openGroup(tag);
        EXPECT_EQ(addMember(leaderId, "/m1", tag + "-1"), 0);
        EXPECT_EQ(addMember(leaderId, "/m2", tag + "-2"), 0);
        if (close) {
            EXPECT_EQ(closeGroup(leader), 0);
        }
        return leaderId;
    }
    // "ll=bytes" of each record, in the order given.
    template <typename Record>
    std::vector<std::string> contents(const std::vector<Record>& records) {
        std::vector<uint64_t> ids;
        for (const Record& record : records) ids.push_back((uint64_t(record.objId.hi) << 32) | record.objId.lo);
        std::vector<std::string> bytes = ids.empty() ? std::vector<std::string>() : restore(handle, ids);
        std::vector<std::string> seen;
        for (size_t idx = 0; idx < records.size() && idx < bytes.size(); ++idx)
            seen.push_back(std::string(records[idx].objName.ll) + "=" + bytes[idx]);
        return seen;
    }
    // What the query of backup objects (type 1) answers for the table space's names.
    std::vector<std::string> versions(uint8_t state, const qrtDate* pit = nullptr, const char* hl = "/NODE/db/TSP") {
        int16_t beginRc = -1;
        auto found = backups(handle, objName("/srv1.KYVDBS", hl, "*"), state, &beginRc, pit);
        EXPECT_EQ(beginRc, 0);
        return contents(found);
    }
    // What the query of active objects (type 2) answers for them.
    std::vector<std::string> activeObjects() {
        S_qrtObjName name = objName("/srv1.KYVDBS", "/NODE/db/TSP", "*");
        qryABackupData record;
        memset(&record, 0, sizeof record);
        record.stVersion = 1;
        record.objName = &name;
        int16_t beginRc = -1;
        auto found = query<S_qryARespBackupData>(handle, QRT_QUERY_ACTIVE, &record, &beginRc);
        EXPECT_EQ(beginRc, 0);
        return contents(found);
    }
    static std::vector<std::string> generationOf(const std::string& tag) {
        return {"/TS1=" + tag, "/m1=" + tag + "-1", "/m2=" + tag + "-2"};
    }
    void deleteById(uint64_t id) {
        ASSERT_EQ(api().qrtBeginTxn(handle), 0);
        qrtDelInfo del;
        memset(&del, 0, sizeof del);
        del.backIDInfo.stVersion = QRT_DELINFO_VERSION;
        del.backIDInfo.objId = dsStruct64_t{uint32_t(id >> 32), uint32_t(id)};
        ASSERT_EQ(api().qrtDeleteObj(handle, QRT_DEL_BACKUP_ID, del), 0);
        uint16_t reason = 0;
        ASSERT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
    }
    static qrtDate dateOf(time_t seconds) {
        qrtDate date;
        kvs::toQrtDate(seconds, &date);
        return date;
    }
    static void clockAt(time_t seconds) { setenv("QRT_STANDIN_NOW", std::to_string(seconds).c_str(), 1); }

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
    ASSERT_EQ(closeGroup(leader), 0);
    uint16_t reason = 0;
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

// While a group is open its objects are no versions of their names: the queries of backup and
// active objects, with or without a point in time, answer the previous generation; the close's
// commit swaps the whole group in at once, and a refused one changes nothing.
TEST_F(GroupTest, AnOpenGroupIsNoVersionUntilItsCloseIsCommitted) {
    const time_t start = 1700000000;
    clockAt(start);
    generation("one");
    clockAt(start + 100);
    const uint64_t two = generation("two", false);
    const std::vector<std::string> one = generationOf("one");
    const qrtDate meanwhile = dateOf(start + 150);
    struct Case {
        const char* query;
        std::function<std::vector<std::string>()> seen;
    } cases[] = {
        {"backup objects, active", [&] { return versions(QRT_STATE_ACTIVE); }},
        {"backup objects, any state", [&] { return versions(QRT_STATE_ANY); }},
        {"backup objects, inactive", [&] { return versions(QRT_STATE_INACTIVE); }},
        {"backup objects at a point in time", [&] { return versions(QRT_STATE_ACTIVE, &meanwhile); }},
        {"active objects", [&] { return activeObjects(); }},
    };
    const std::vector<std::string> expectedWhileOpen[] = {one, one, {}, one, one};
    for (size_t idx = 0; idx < sizeof cases / sizeof cases[0]; ++idx) {
        SCOPED_TRACE(cases[idx].query);
        EXPECT_EQ(cases[idx].seen(), expectedWhileOpen[idx]);
    }
    // The open group is there for the queries of open leaders and of members.
    auto open = openLeaders();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(idOf(open[0]), two);
    EXPECT_EQ(members(two).size(), 2u);

    // A close whose transaction does not commit changes nothing.
    clockAt(start + 200);
    EXPECT_EQ(closeGroup(leader, QRT_VOTE_ABORT), QRT_RC_CHECK_REASON_CODE);
    for (size_t idx = 0; idx < sizeof cases / sizeof cases[0]; ++idx) {
        SCOPED_TRACE(std::string("after an aborted close: ") + cases[idx].query);
        EXPECT_EQ(cases[idx].seen(), expectedWhileOpen[idx]);
    }

    // The committed close: the whole group is the active generation, the previous one inactive
    // since the close; before it, a point in time still sees the previous one.
    ASSERT_EQ(closeGroup(leader), 0);
    EXPECT_TRUE(openLeaders().empty());
    const std::vector<std::string> twoSeen = generationOf("two");
    const std::vector<std::string> expectedAfter[] = {
        twoSeen, {"/TS1=one", "/m1=one-1", "/m2=one-2", "/TS1=two", "/m1=two-1", "/m2=two-2"}, one, one, twoSeen};
    for (size_t idx = 0; idx < sizeof cases / sizeof cases[0]; ++idx) {
        SCOPED_TRACE(std::string("after the close: ") + cases[idx].query);
        EXPECT_EQ(cases[idx].seen(), expectedAfter[idx]);
    }
    int16_t beginRc = -1;
    for (const auto& old : backups(handle, objName("/srv1.KYVDBS", "/NODE/db/TSP", "*"), QRT_STATE_INACTIVE, &beginRc))
        EXPECT_EQ(kvs::fromQrtDate(old.expDate), start + 200) << old.objName.ll;
    const qrtDate atClose = dateOf(start + 200);
    EXPECT_EQ(versions(QRT_STATE_ACTIVE, &atClose), twoSeen);
}

// Deleting a group that is still open (as a backup that failed part-way does) leaves the
// previous generation as it was, whatever of the group was stored.
TEST_F(GroupTest, DeletingAnOpenGroupKeepsTheEarlierVersions) {
    generation("one");
    const size_t earlierFiles = dataFiles().size();
    struct Case {
        const char* stored;
        int members;
    } cases[] = {{"the leader only", 0}, {"the leader and a member", 1}, {"the leader and both members", 2}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.stored);
        const uint64_t open = openGroup("two");
        for (int member = 1; member <= tc.members; ++member)
            EXPECT_EQ(addMember(open, ("/m" + std::to_string(member)).c_str(), "two"), 0);
        deleteById(open);
        EXPECT_EQ(versions(QRT_STATE_ANY), generationOf("one"));
        EXPECT_EQ(versions(QRT_STATE_ACTIVE), generationOf("one"));
        EXPECT_TRUE(openLeaders().empty());
        EXPECT_EQ(dataFiles().size(), earlierFiles);
    }
}

// A table-space group inside a whole-database group: it joins the open outer group before its
// own close, and its objects wait for the outer close; deleting the outer group takes it along
// and leaves the earlier image whole.
TEST_F(GroupTest, AGroupInsideAnOpenGroupWaitsForTheOutermostClose) {
    S_qrtObjName outer = objName("/srv1.KYVDBS", "/NODE/FULL", "/db");
    // One image: the outer leader, the table space's group assigned to it, both closed.
    auto image = [&](const std::string& tag) {
        const uint64_t outerId = openGroupOf(outer, tag);
        const uint64_t inner = generation(tag, false);
        std::vector<dsStruct64_t> ids = {dsStruct64_t{uint32_t(inner >> 32), uint32_t(inner)}};
        EXPECT_EQ(api().qrtBeginTxn(handle), 0);
        EXPECT_EQ(groupCall(QRT_GROUP_ASSIGN, QRT_MEMBER_MEMBER, outerId, &outer, &ids), 0);
        uint16_t reason = 0;
        EXPECT_EQ(api().qrtEndTxn(handle, QRT_VOTE_COMMIT, &reason), 0);
        EXPECT_EQ(closeGroup(leader), 0);
        return outerId;
    };
    image("one");
    ASSERT_EQ(closeGroup(outer), 0);
    struct Case {
        const char* end;
        bool close;
        const char* active;  // the image whose groups are active afterwards
    } cases[] = {{"the outer group deleted", false, "one"}, {"the outer group closed", true, "two"}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.end);
        const uint64_t outerId = image("two");
        // The inner group is closed, but its image is not complete yet.
        EXPECT_EQ(versions(QRT_STATE_ACTIVE), generationOf("one"));
        EXPECT_EQ(versions(QRT_STATE_ACTIVE, nullptr, "/NODE/FULL"), (std::vector<std::string>{"/db=one"}));
        if (tc.close) ASSERT_EQ(closeGroup(outer), 0);
        else deleteById(outerId);
        EXPECT_EQ(versions(QRT_STATE_ACTIVE), generationOf(tc.active));
        EXPECT_EQ(versions(QRT_STATE_ACTIVE, nullptr, "/NODE/FULL"),
                  (std::vector<std::string>{std::string("/db=") + tc.active}));
        EXPECT_TRUE(openLeaders().empty());
    }
    EXPECT_EQ(admin("objects " + store).find("pending"), std::string::npos) << admin("objects " + store);
}

// A run killed while its group was open leaves that open leader behind; the earlier generation
// stays the active one, and the next run's open finds the leftover (query 10), deletes it and
// writes its own.
TEST_F(GroupTest, ALeaderLeftOpenByAKilledRunIsRemovedByTheNextOpen) {
    generation("one");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint32_t own = 0;
        if (logon("NODE1", "secret", &own) != 0) _exit(1);
        handle = own;
        const uint64_t open = openGroup("killed");
        if (open == 0 || addMember(open, "/m1", "killed-1") != 0) _exit(1);
        kill(getpid(), SIGKILL);  // in the middle of its group, without a close or a logoff
        _exit(1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(versions(QRT_STATE_ANY), generationOf("one"));

    // The next run: the leftover is found by name and deleted, then its own group is written.
    auto leftovers = openLeaders();
    ASSERT_EQ(leftovers.size(), 1u);
    deleteById(idOf(leftovers[0]));
    EXPECT_EQ(versions(QRT_STATE_ACTIVE), generationOf("one"));
    generation("three");
    EXPECT_EQ(versions(QRT_STATE_ACTIVE), generationOf("three"));
    EXPECT_EQ(versions(QRT_STATE_INACTIVE), generationOf("one"));
    const std::string objects = admin("objects " + store);
    EXPECT_EQ(objects.find("pending"), std::string::npos) << objects;
    EXPECT_EQ(dataFiles().size(), 6u);
}

// The close rebinds the leader by name: that is the open group's leader, not the version that
// is still active.
TEST_F(GroupTest, TheUpdateOfAnOpenLeadersNameIsForTheOpenLeader) {
    generation("one");
    const uint64_t two = generation("two", false);
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    attr.mcNameP = const_cast<char*>("OTHER");
    ASSERT_EQ(api().qrtUpdateObj(handle, QRT_SEND_BACKUP, nullptr, &leader, &attr, QRT_UPDATE_MC), 0);
    int16_t beginRc = -1;
    auto active = backups(handle, leader, QRT_STATE_ACTIVE, &beginRc);
    ASSERT_EQ(active.size(), 1u);
    EXPECT_STREQ(active[0].mcName, "STANDARD");
    auto open = openLeaders();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_EQ(idOf(open[0]), two);
    EXPECT_STREQ(open[0].mcName, "OTHER");
}

// A store made before group objects waited for their close: the first open adds the columns,
// its objects stay the versions they were, and groups written afterwards wait for their close.
TEST_F(GroupTest, AStoreMadeBeforeGroupsWaitedKeepsItsVersions) {
    generation("one");
    api().qrtTerminate(handle);
    api().qrtCleanUp(1);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((store + "/catalog.db").c_str(), &db), SQLITE_OK);
    for (const char* drop : {"ALTER TABLE objects DROP COLUMN pending", "ALTER TABLE objects DROP COLUMN act_date"})
        EXPECT_EQ(sqlite3_exec(db, drop, nullptr, nullptr, nullptr), SQLITE_OK) << drop;
    sqlite3_close(db);
    setUpLibrary();
    handle = session();
    EXPECT_EQ(versions(QRT_STATE_ACTIVE), generationOf("one"));
    generation("two", false);
    EXPECT_EQ(versions(QRT_STATE_ANY), generationOf("one"));
    ASSERT_EQ(closeGroup(leader), 0);
    EXPECT_EQ(versions(QRT_STATE_ACTIVE), generationOf("two"));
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
    EXPECT_EQ(admin("objects " + dir + "/nostore", &status),
              "kvadmin: cannot open the store: There is no store in the store folder " + dir +
                  "/nostore: No such file or directory (code 2107)\n");
    EXPECT_EQ(status, 1);
    admin("bogus " + store, &status);
    EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace kvtest
