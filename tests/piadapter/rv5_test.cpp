// The RV5 actions through the adapter against the engine, the RV5 agent and the three
// stand-ins: the mail server "alpha" keeps two mail databases in the table spaces MAILTS1 and
// MAILTS2 of its RV5 database KYVDB. Table-space and whole-database backups, their queries,
// restores into an alternate database, the roll-forward to a point in time and the activation
// into the server's own database: each mail database equals its state at that time.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "adapterfixture.h"
#include "testutil/rv5enginetree.h"

namespace adaptertest {
namespace {

const std::vector<std::string> kHeld = {"mail/r1.qfb", "mail/r2.qfb"};
const std::vector<std::string> kSpaces = {"MAILTS1", "MAILTS2"};

class AdapterRv5Test : public AdapterFixture {
public:
    enginetest::Rv5EngineTree rv5;

    std::string extraPreferences() override { return "RV5USER kyvuser\n"; }

    void SetUp() override {
        AdapterFixture::SetUp();
        if (HasFatalFailure()) return;
        setenv("TZ", "UTC", 1);
        tzset();
        rv5.prepare(*this);
        if (HasFatalFailure()) return;
        // Only the mail databases in the table spaces.
        for (const char* space : {"MAILTS1", "MAILTS2", "MAILTS3"})
            rv5.rv5Admin(std::string("rm KYVDB ") + space + " " + space + ".qfb");
        for (size_t dbIdx = 0; dbIdx < kHeld.size(); ++dbIdx)
            mailAdmin("rv5 create " + kHeld[dbIdx] + " --group " + kSpaces[dbIdx] + " --kb 64 --seed " +
                      std::to_string(20 + dbIdx));
        ASSERT_EQ(init(), 0) << msgBuffer;
        ASSERT_EQ(open(), 0) << msgBuffer;
        // The RV5 password stored for the service's empty answers.
        auto update = engineExport<int (*)(wyqUpdateRv5PwdIn*)>("wyqUpdateRv5Pwd");
        ASSERT_NE(update, nullptr);
        char oldPassword[] = "old", newPassword[] = "pw1";
        char text[kWyqMsgBufferSize] = "";
        wyqUpdateRv5PwdIn in{1, nullptr, session()->optionsP, oldPassword, newPassword, nullptr, text};
        ASSERT_EQ(update(&in), 0) << text;
    }
    void TearDown() override {
        AdapterFixture::TearDown();
        rv5.cleanup();
    }
    std::string heldDigest(size_t dbIdx) {
        return rv5.rv5Admin("digest KYVDB " + kSpaces[dbIdx] + " " + kHeld[dbIdx]);
    }
    // A whole-database or table-space restore with container and log paths.
    int recvRv5(const RecvSpec& spec, const char* containers, const char* logPath) {
        piKyvRecv_t in{};
        in.stVersion = 1;
        in.sessionHandle = handle;
        in.actionType = spec.action;
        in.dbName = const_cast<char*>(spec.dbName);
        in.qryRecordP = const_cast<kyvqryRespBackupData*>(spec.record);
        in.bLastCall = spec.lastCall;
        in.msgBuffer = msgBuffer;
        in.rv5AltDbName = const_cast<char*>(spec.rv5AltDbName);
        in.rv5LogPath = const_cast<char*>(logPath);
        in.rv5ContainerPath = const_cast<char*>(containers);
        in.bInPlace = spec.inPlace;
        msgBuffer[0] = '\0';
        piKyvRecvOut_t out{};
        const int rc = piKyvRecv(&in, &out, recordingCallback);
        lastRecvRc = out.recvRc;
        return rc;
    }
    void dump(const std::vector<QueryObject>& objects) {
        for (const QueryObject& o : objects)
            printf("REC fs=%s hl=%s ll=%s rv5=[%s|%s|%s|%u] size=%u/%u\n", o.qryRecord.objName.fs,
                   o.qryRecord.objName.hl, o.qryRecord.objName.ll, o.rv5Info.firstText, o.rv5Info.secondText,
                   o.rv5Info.thirdText, o.rv5Info.stateByte, o.qryRecord.sizeEstimate.hi,
                   o.qryRecord.sizeEstimate.lo);
    }
};

// Microseconds since 1970 of now plus seconds.
uint64_t secondsFromNow(int seconds) {
    return (static_cast<uint64_t>(time(nullptr)) + static_cast<uint64_t>(seconds)) * 1000000u;
}

TEST_F(AdapterRv5Test, WholeDatabaseRestoredRolledForwardToAPointInTimeAndActivated) {
    // The whole database, while the storage server's clock stands a day ago (the image is then
    // older than every log archived later).
    setenv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(time(nullptr) - 86400)).c_str(), 1);
    clearSeen();
    ASSERT_EQ(send(PIKYV_SEND_RV5_DATABASE, "KYVDB", 1), 0) << msgBuffer;
    unsetenv("QRT_STANDIN_NOW");
    EXPECT_EQ(lastSendRc, 0u);
    EXPECT_EQ(options().full, 1) << "FULL stays set";
    ASSERT_EQ(seen(PIKYV_STATUS_FINISH).size(), 1u);
    for (const SeenStatus& status : seen()) EXPECT_EQ(status.hostContext, kHostContext);

    // Timed writes: t1, the point in time five seconds later, t2 five seconds after that.
    const uint64_t t1 = secondsFromNow(3600);
    const uint64_t t2 = t1 + 10000000u;
    for (const std::string& name : kHeld)
        mailAdmin("write " + name + " --offset 8192 --len 600 --byte 51 --time " + std::to_string(t1));
    std::vector<std::string> atPointInTime;
    for (size_t dbIdx = 0; dbIdx < kHeld.size(); ++dbIdx) atPointInTime.push_back(heldDigest(dbIdx));
    for (const std::string& name : kHeld)
        mailAdmin("write " + name + " --offset 12288 --len 600 --byte 52 --time " + std::to_string(t2));
    ASSERT_NE(heldDigest(0), atPointInTime[0]);
    ASSERT_EQ(send(PIKYV_SEND_RV5_ARCHIVE_LOG, nullptr, 1), 0) << msgBuffer;
    EXPECT_EQ(lastSendRc, 0u);

    // The whole-database image: its leader names the RV5 database.
    QuerySpec images;
    images.type = PIKYV_QUERY_RV5_FULL_BACKUPS;
    images.names = {"*"};
    int rc = -1;
    const std::vector<QueryObject> full = query(images, &rc);
    ASSERT_EQ(rc, 0) << msgBuffer;
    ASSERT_FALSE(full.empty());
    const QueryObject& leader = full[0];
    EXPECT_STREQ(leader.qryRecord.objName.ll, "/KYVDB");
    EXPECT_STREQ(leader.rv5Info.firstText, "KYVDB");
    EXPECT_STREQ(leader.rv5Info.thirdText, "KYVDB");

    // Restored into ALT1 with a container path and a log path.
    const std::string containers = scratch.file("alt1-containers");
    const std::string logPath = scratch.file("alt1-logs");
    RecvSpec restore;
    restore.action = PIKYV_RECV_RV5_RESTORE_DB;
    restore.record = &leader.qryRecord;
    restore.rv5AltDbName = "ALT1";
    ASSERT_EQ(recvRv5(restore, containers.c_str(), logPath.c_str()), 0) << msgBuffer;
    EXPECT_STREQ(options().rv5AltDbName, "ALT1");

    // The roll-forward candidate, rolled forward to the point between t1 and t2.
    QuerySpec candidates;
    candidates.type = PIKYV_QUERY_RV5_ROLLFORWARD;
    const std::vector<QueryObject> roll = query(candidates, &rc);
    ASSERT_EQ(roll.size(), 1u) << msgBuffer;
    EXPECT_STREQ(roll[0].qryRecord.objName.ll, "/KYVDB");
    EXPECT_EQ(roll[0].rv5Info.stateByte, 0x80);
    EXPECT_STREQ(roll[0].rv5Info.secondText, "ALT1");
    const time_t pointInTime = static_cast<time_t>(t1 / 1000000u + 5);
    struct tm local;
    localtime_r(&pointInTime, &local);
    RecvSpec rollForward;
    rollForward.action = PIKYV_RECV_RV5_ROLLFORWARD;
    rollForward.record = &roll[0].qryRecord;
    rollForward.applyLogs = 1;
    rollForward.pointInTime.year = static_cast<uint16_t>(local.tm_year + 1900);
    rollForward.pointInTime.month = static_cast<uint8_t>(local.tm_mon + 1);
    rollForward.pointInTime.day = static_cast<uint8_t>(local.tm_mday);
    rollForward.pointInTime.hour = static_cast<uint8_t>(local.tm_hour);
    rollForward.pointInTime.minute = static_cast<uint8_t>(local.tm_min);
    rollForward.pointInTime.second = static_cast<uint8_t>(local.tm_sec);
    ASSERT_EQ(recv(rollForward), 0) << msgBuffer;
    EXPECT_EQ(lastRecvRc, 0u);

    // The restored mail databases, activated into the server's own RV5 database.
    QuerySpec pending;
    pending.type = PIKYV_QUERY_RV5_PENDING;
    const std::vector<QueryObject> restored = query(pending, &rc);
    ASSERT_EQ(restored.size(), kHeld.size()) << msgBuffer;
    for (size_t recordIdx = 0; recordIdx < restored.size(); ++recordIdx) {
        RecvSpec activate;
        activate.action = PIKYV_RECV_RV5_ACTIVATE;
        activate.record = &restored[recordIdx].qryRecord;
        activate.lastCall = recordIdx + 1 == restored.size() ? 1 : 0;
        ASSERT_EQ(recv(activate), 0) << msgBuffer;
    }
    for (size_t dbIdx = 0; dbIdx < kHeld.size(); ++dbIdx)
        EXPECT_EQ(heldDigest(dbIdx), atPointInTime[dbIdx]) << kHeld[dbIdx];
}

TEST_F(AdapterRv5Test, TableSpacesRestoredIntoAnAlternateDatabaseRolledForwardAndActivated) {
    setenv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(time(nullptr) - 86400)).c_str(), 1);
    ASSERT_EQ(sendSeries(PIKYV_SEND_RV5_TABLESPACES, kSpaces), 0) << msgBuffer;
    unsetenv("QRT_STANDIN_NOW");
    EXPECT_EQ(options().full, 0) << "a table-space backup leaves FULL as it was";
    for (const std::string& name : kHeld)
        mailAdmin("write " + name + " --offset 8192 --len 600 --byte 61 --time " + std::to_string(secondsFromNow(60)));
    std::vector<std::string> latest;
    for (size_t dbIdx = 0; dbIdx < kHeld.size(); ++dbIdx) latest.push_back(heldDigest(dbIdx));
    ASSERT_EQ(send(PIKYV_SEND_RV5_ARCHIVE_LOG, nullptr, 1), 0) << msgBuffer;

    // The table-space images: each leader names its table space and its class.
    QuerySpec images;
    images.type = PIKYV_QUERY_RV5_BACKUPS;
    images.names = {"*"};
    int rc = -1;
    std::vector<QueryObject> leaders;
    for (const QueryObject& object : query(images, &rc))
        if (object.rv5Info.thirdText[0] != '\0') leaders.push_back(object);
    ASSERT_EQ(rc, 0) << msgBuffer;
    ASSERT_EQ(leaders.size(), kSpaces.size());
    for (size_t spaceIdx = 0; spaceIdx < kSpaces.size(); ++spaceIdx) {
        EXPECT_EQ(std::string(leaders[spaceIdx].rv5Info.thirdText), kSpaces[spaceIdx]);
        EXPECT_STREQ(leaders[spaceIdx].rv5Info.secondText, "mail");
    }

    // The first table space's image restored into ALT2 (a table-space restore takes one backup).
    const std::string containers = scratch.file("alt2-containers");
    const std::string logPath = scratch.file("alt2-logs");
    RecvSpec restore;
    restore.action = PIKYV_RECV_RV5_RESTORE;
    restore.record = &leaders[0].qryRecord;
    restore.rv5AltDbName = "ALT2";
    ASSERT_EQ(recvRv5(restore, containers.c_str(), logPath.c_str()), 0) << msgBuffer;

    // Rolled forward to the end of the logs, then activated.
    QuerySpec candidates;
    candidates.type = PIKYV_QUERY_RV5_ROLLFORWARD;
    const std::vector<QueryObject> roll = query(candidates, &rc);
    ASSERT_EQ(roll.size(), 1u) << msgBuffer;
    for (size_t recordIdx = 0; recordIdx < roll.size(); ++recordIdx) {
        RecvSpec rollForward;
        rollForward.action = PIKYV_RECV_RV5_ROLLFORWARD;
        rollForward.record = &roll[recordIdx].qryRecord;
        rollForward.applyLogs = 1;
        rollForward.lastCall = recordIdx + 1 == roll.size() ? 1 : 0;
        ASSERT_EQ(recv(rollForward), 0) << msgBuffer;
    }
    QuerySpec pending;
    pending.type = PIKYV_QUERY_RV5_PENDING;
    const std::vector<QueryObject> restored = query(pending, &rc);
    ASSERT_EQ(restored.size(), 1u) << msgBuffer;
    mailAdmin("calls --clear");
    RecvSpec activate;
    activate.action = PIKYV_RECV_RV5_ACTIVATE;
    activate.record = &restored[0].qryRecord;
    ASSERT_EQ(recv(activate), 0) << msgBuffer;
    EXPECT_NE(mailAdmin("calls").find("QFBRV5FastCopy ALT2 KYVDB mail/r1.qfb mail/r1.qfb"), std::string::npos)
        << "copied from the alternate database";
    EXPECT_EQ(heldDigest(0), latest[0]) << kHeld[0];
}

TEST_F(AdapterRv5Test, TheRv5GroupQueryNamesTheServersRv5DatabaseAndEachTableSpace) {
    QuerySpec spec;
    spec.type = PIKYV_QUERY_KYV_RV5_GROUPS;
    spec.names = {"*"};
    int rc = -1;
    const std::vector<QueryObject> dbs = query(spec, &rc);
    ASSERT_EQ(rc, 0) << msgBuffer;
    ASSERT_FALSE(dbs.empty());
    EXPECT_EQ(dbs[0].serverInfo.bRv5, 1u);
    EXPECT_STREQ(dbs[0].serverInfo.rv5DbName, "KYVDB");
    EXPECT_STREQ(dbs[0].serverInfo.rv5InstanceName, "INST1");
    std::vector<std::string> spaces;
    for (const QueryObject& db : dbs) {
        EXPECT_EQ(db.dbRecord.bRv5, 1u) << db.dbRecord.relativeName;
        spaces.push_back(db.dbRecord.rv5TableSpace);
    }
    EXPECT_NE(std::find(spaces.begin(), spaces.end(), "MAILTS1"), spaces.end());
    EXPECT_NE(std::find(spaces.begin(), spaces.end(), "MAILTS2"), spaces.end());
}

}  // namespace
}  // namespace adaptertest
