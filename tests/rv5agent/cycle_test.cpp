// The whole cycle at the agent's level, with real bytes through the stand-ins: an online backup,
// timed changes archived as logs, a restore into another database with redirected containers
// and a new log path, and a roll-forward of it to a point in time.
#include <sys/time.h>

#include <cstring>
#include <ctime>
#include <string>

#include "common/ut/rc.h"
#include "rv5agent/agentfixture.h"

namespace rv5test {
namespace {

class AgentCycle : public AgentFixture {
protected:
    // The member lines of a database's space from rv5admin digest.
    std::string digest(const char* database) { return admin({"digest", database, "MAIL1"}); }

    static uint64_t nowMicros() {
        struct timeval now;
        gettimeofday(&now, nullptr);
        return uint64_t(now.tv_sec) * 1000000u + uint64_t(now.tv_usec);
    }
    // A stop time in local time, as the engine writes it.
    static std::string stopTime(uint64_t micros) {
        time_t seconds = time_t(micros / 1000000u);
        struct tm local;
        localtime_r(&seconds, &local);
        char text[32];
        strftime(text, sizeof text, "%Y-%m-%d-%H.%M.%S.000000", &local);
        return text;
    }
};

TEST_F(AgentCycle, BackupArchiveRestoreAndRollForwardToAPointInTime) {
    startAttached();

    // An online backup of the whole database.
    rv5ReqResp_t response = exchange(backupRequest(nullptr, 2));
    ASSERT_EQ(0, response.rc) << response.backup.message;
    EXPECT_EQ(1, response.backup.online);
    EXPECT_EQ(14u, strlen(response.backup.timestamp));
    EXPECT_LE(1u, response.backup.sizeMB);
    const std::string objects = run(KV_ADMIN_PATH, {"objects", storeDir()}).output;
    for (const char* part : {"/KYVDB", "/NODE0000"})
        EXPECT_NE(std::string::npos, objects.find(part)) << objects;
    for (const char* session : {".1", ".2"})
        EXPECT_NE(std::string::npos,
                  objects.find(std::string("/FULL_BACKUP.") + response.backup.timestamp + session))
            << objects;

    // Changes an hour and two hours ahead, each archived.
    const uint64_t base = nowMicros();
    const uint64_t hour = 3600ull * 1000000u;
    admin({"put", kDatabase, "MAIL1", "mail/b.qfb", "--kb", "24", "--seed", "2", "--time", std::to_string(base + hour)});
    ASSERT_EQ(0, exchange(simpleRequest(RV5_REQ_ARCHIVELOG)).rc);
    const std::string afterB = digest(kDatabase);
    admin({"write", kDatabase, "MAIL1", "mail/a.qfb", "--offset", "100", "--len", "4000", "--byte", "5a", "--time",
           std::to_string(base + 2 * hour)});
    admin({"put", kDatabase, "MAIL1", "mail/c.qfb", "--kb", "8", "--seed", "3", "--time",
           std::to_string(base + 2 * hour + 1)});
    ASSERT_EQ(0, exchange(simpleRequest(RV5_REQ_ARCHIVELOG)).rc);
    const std::string afterC = digest(kDatabase);
    ASSERT_NE(afterB, afterC);
    const std::string logs = run(KV_ADMIN_PATH, {"objects", storeDir()}).output;
    for (const char* log : {"/S0000001.LOG", "/S0000002.LOG", "/S0000003.LOG"})
        EXPECT_NE(std::string::npos, logs.find(log)) << logs;

    // The image restored into ALT1 beside the database, then rolled forward to between the two
    // changes: ALT1 holds the database as it was then.
    rv5Req_t restore {};
    restore.type = RV5_REQ_RESTORE;
    restore.restore.fullImage = 1;
    snprintf(restore.restore.timestamp, sizeof restore.restore.timestamp, "%s", response.backup.timestamp);
    snprintf(restore.restore.sourceDb, sizeof restore.restore.sourceDb, "%s", kDatabase);
    snprintf(restore.restore.targetDb, sizeof restore.restore.targetDb, "ALT1");
    snprintf(restore.restore.targetPath, sizeof restore.restore.targetPath, "%s", scratch().file("alt").c_str());
    snprintf(restore.restore.newLogPath, sizeof restore.restore.newLogPath, "%s",
             scratch().file("alt-logs").c_str());
    snprintf(restore.restore.redirectPath, sizeof restore.restore.redirectPath, "%s",
             scratch().file("alt-cont").c_str());
    restore.restore.sessions = 2;
    rv5ReqResp_t restored = exchange(restore);
    ASSERT_EQ(0, restored.rc) << restored.restore.message;
    EXPECT_EQ(std::to_string(RV5_RC_CONTAINERS_NEEDED), calls("rv5Restore").at(0).arg("rc"));
    EXPECT_EQ("2:" + scratch().file("alt-cont") + "/k1", calls("rv5ContSet").at(0).arg("cont"));
    EXPECT_NE(std::string::npos, admin({"db", "show", "ALT1"}).find("logdir=" + scratch().file("alt-logs")));

    rv5ReqResp_t rolled = exchange(rollforwardRequest("ALT1", 1, stopTime(base + hour + hour / 2).c_str()));
    ASSERT_EQ(0, rolled.rc) << rolled.rollforward.message;
    EXPECT_EQ(afterB, digest("ALT1"));
    EXPECT_EQ(std::string::npos, digest("ALT1").find("mail/c.qfb"));
    EXPECT_NE(std::string::npos, admin({"db", "show", "ALT1"}).find("state=normal"));
    // The database itself was not touched.
    EXPECT_EQ(afterC, digest(kDatabase));
    terminate();
    expectVersionOnEveryCall();
}

}  // namespace
}  // namespace rv5test
