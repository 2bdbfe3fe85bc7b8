// The RV5 road from backup to roll-forward against the three stand-ins, with real bytes: a
// whole-database online backup of KYVDB made by the backup request, timed changes to an
// RV5-held mail database after it, archived by RV5; then a restore into ALT1 (or in place)
// through the restore request and the roll-forward request, to a point in time or to the end
// of the logs, checked by the members' digests; and a later backup that fails at a group step,
// after which the first image is still the one restored.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "rv5/backuprv5eri.h"
#include "rv5/restorerv5eri.h"
#include "rv5/rollforwardfixture.h"
#include "rv5/rollforwardrv5.h"
#include "rv5/rollforwardrv5eri.h"
#include "rv5/rv5envfixture.h"
#include "rv5/rv5groups.h"
#include "rv5/rv5pending.h"
#include "rv5/statuslog.h"
#include "testutil/requestsettings.h"

namespace {

using rv5engine::kDatabase;
using rv5engine::kNode;
using rv5engine::kPassword;
using rv5engine::kUser;
using rv5engine::StatusLog;

int excludeNothing(DQrtApiStatus*, uint32_t, CLinkedList<KyvDbInfo_t*>&, ApiSessInfo&, KyvServerInfo_t&, const char*,
                   int, uint32_t& excluded, char*) {
    excluded = 0;
    return 0;
}

class RollForwardRoadTest : public rv5engine::RollForwardFixture {
protected:
    StatusLog statusLog;
    std::string message;
    std::string stateAtBackup, stateAfterFirst, stateAfterSecond;
    nfDate between{};  // a point in time between the two changes

    void SetUp() override {
        RollForwardFixture::SetUp();
        if (HasFatalFailure()) return;
        telvadmin("rv5 create mail/b.qfb --group MAILTS2 --kb 64 --seed 2");
        // A container-managed table space, whose container a restore elsewhere must redirect.
        admin({"ts", "create", kDatabase, "MAILCM", "--cont", scratch.file("kyvcont/cm1"), "--class", "mail"});
        telvadmin("rv5 create mail/c.qfb --group MAILCM --kb 64 --seed 3");

        // The whole database, online, through the backup request.
        ASSERT_EQ(backUpWholeDatabase(), RC_OK) << message;
        stateAtBackup = digest(kDatabase);

        // Two changes after it, an hour and two hours ahead, each archived by RV5.
        const time_t now = time(nullptr);
        change("AA", now + 3600);
        stateAfterFirst = digest(kDatabase);
        change("BB", now + 7200);
        stateAfterSecond = digest(kDatabase);
        ASSERT_NE(stateAfterFirst, stateAtBackup);
        ASSERT_NE(stateAfterSecond, stateAfterFirst);
        const time_t middle = now + 5400;
        struct tm local {};
        localtime_r(&middle, &local);
        dateConvert(&local, &between);
        admin({"calls", "--clear"});
    }

    // A whole-database online backup through the backup request; its code (text in message).
    int backUpWholeDatabase() {
        CLinkedList<dbInfo_s> none;
        const std::string config = configFile();
        const std::string options = optionsFile();
        RequestSettings settings = rv5engine::moverSettings(StatusLog::callback, &statusLog, options, config);
        DKyvSelRv5Eri backup(settings, &none, 1, 1, kNode, kUser, kPassword, nullptr, excludeNothing);
        const int rc = backup.ProcessRequest();
        message = backup.GetMessageBuffer();
        return rc;
    }

    // Sets this process's storage client up again with faults (none when null). The RV5 agents
    // that later requests start do not inherit them: only the engine's calls are counted.
    void restartStorage(const char* faults) {
        gQrtApiObjP->Term(&status);
        if (faults != nullptr) setEnv("QRT_STANDIN_FAULTS", faults);
        RC_TYPE kind = 0;
        ASSERT_EQ(gQrtApiObjP->Init(&status, &kind), 0);
        unsetEnv("QRT_STANDIN_FAULTS");
    }

    void change(const char* byte, time_t when) {
        admin({"write", kDatabase, "MAILTS1", "mail/a.qfb", "--offset", "8192", "--len", "64", "--byte", byte,
               "--time", std::to_string(static_cast<long long>(when) * 1000000LL)});
        admin({"log", "switch", kDatabase});
        admin({"log", "archive", kDatabase});
    }

    // The members of a database: table space, name, size and digest per line.
    std::string digest(const std::string& database) const { return admin({"digest", database}); }

    int restore(const char* alternate, int inPlace, const std::string& logPath,
                const char* containerFolder = "containers") {
        CLinkedList<dbInfo_s> none;
        const std::string config = configFile();
        const std::string options = optionsFile();
        const std::string containers = scratch.file(containerFolder);
        RequestSettings settings = rv5engine::moverSettings(StatusLog::callback, &statusLog, options, config);
        DKyvRestRv5Eri request(settings, &none, nullptr, alternate, 1, 0, 0, 1, 1, inPlace, 0, "", "", "",
                               inPlace ? "" : containers.c_str(), logPath.c_str(), kNode, kUser, kPassword, nullptr,
                               nullptr, nullptr);
        const int rc = request.ProcessRequest();
        message = request.GetMessageBuffer();
        return rc;
    }

    int rollForward(const char* database, nfDate* pointInTime, const std::string& logTarget = "") {
        CLinkedList<dbInfo_s> specs;
        dbInfo_s spec{};
        utCopy(spec.name, sizeof spec.name, database);
        specs.addTail(spec);
        const std::string config = configFile();
        const std::string options = optionsFile();
        char firstLog[kRv5LogNameSize] = "", lastLog[kRv5LogNameSize] = "", dbName[9] = "";
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &statusLog, options.c_str(), rv5engine::kStorageNode,
                                      rv5engine::kStoragePassword, config.c_str());
        DKyvRollForwardEri request(settings, &specs, nullptr, 1, 0, 0, "", logTarget.c_str(), kUser, kPassword,
                                   pointInTime, firstLog, sizeof firstLog, lastLog, sizeof lastLog, dbName,
                                   sizeof dbName, nullptr, nullptr);
        const int rc = request.ProcessRequest();
        message = request.GetMessageBuffer();
        return rc;
    }

};

TEST_F(RollForwardRoadTest, RestoreIntoAnAlternateDatabaseThenRollForwardToAPointInTime) {
    ASSERT_EQ(restore("ALT1", 0, scratch.file("alt1logs")), RC_OK) << message;
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:128"}));
    // The restore redirected the containers into the container path.
    bool redirected = false;
    for (const auto& call : calls("rv5ContSet"))
        redirected = redirected || call.arg("cont").find(scratch.file("containers")) != std::string::npos;
    EXPECT_TRUE(redirected);
    EXPECT_EQ(digest("ALT1"), stateAtBackup);

    ASSERT_EQ(rollForward("ALT1", &between), RC_OK) << message;
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:288"}));
    // ALT1 holds the database as it was between the changes: the first one in, the later absent.
    EXPECT_EQ(digest("ALT1"), stateAfterFirst);
    // An alternate database: no log target, the links left alone.
    ASSERT_FALSE(calls("rv5Rollforward").empty());
    EXPECT_EQ(calls("rv5Rollforward")[0].arg("overflow"), "");
    EXPECT_EQ(telvadmin("calls").find("QFBRV5RegenerateLinks"), std::string::npos);
}

TEST_F(RollForwardRoadTest, RestoreIntoAnAlternateDatabaseThenRollForwardToTheEnd) {
    ASSERT_EQ(restore("ALT1", 0, scratch.file("alt1logs")), RC_OK) << message;
    ASSERT_EQ(rollForward("ALT1", nullptr), RC_OK) << message;
    EXPECT_EQ(digest("ALT1"), stateAfterSecond);
    EXPECT_EQ(pending(), (std::vector<std::string>{"ALT1:288"}));
}

TEST_F(RollForwardRoadTest, InPlaceOnlineRestoreThenRollForward) {
    const std::string logTarget = scratch.file("logtarget");
    ASSERT_EQ(restore("", 1, logTarget), RC_OK) << message;
    EXPECT_EQ(pending(), (std::vector<std::string>{"KYVDB:128"}));
    EXPECT_EQ(digest(kDatabase), stateAtBackup);
    telvadmin("calls --clear");

    ASSERT_EQ(rollForward(kDatabase, nullptr, logTarget), RC_OK) << message;
    // The server's own database: the log target as the overflow path, the entry gone, the
    // links regenerated with 3.
    ASSERT_FALSE(calls("rv5Rollforward").empty());
    EXPECT_EQ(calls("rv5Rollforward")[0].arg("overflow"), logTarget);
    EXPECT_TRUE(pending().empty());
    const std::string mailCalls = telvadmin("calls");
    EXPECT_NE(mailCalls.find("QFBRV5RegenerateLinks flags=3 -> 0"), std::string::npos) << mailCalls;
    EXPECT_EQ(digest(kDatabase), stateAfterSecond);
}

// A second whole-database backup that the storage server refuses at one of its group steps
// (the group call or its commit) fails; the first backup's groups are still the ones found, and
// its image is restored as the database was at that backup (not as the second image holds it).
TEST_F(RollForwardRoadTest, ABackupFailingAtAGroupStepLeavesTheEarlierImageToRestore) {
    const std::vector<std::string> earlier = rv5engine::rv5BackupGroups(true);
    ASSERT_EQ(earlier.size(), 7u);  // the image's leader, three table spaces, one database each
    // The engine's group calls: the whole-database open (1), then per table space its open,
    // member, assignment and close (2-5, 6-9, 10-13), then the whole-database close (14); their
    // commits: the opens through qrtEndTxnEx (1-4), the rest through qrtEndTxn (1-9, 10).
    struct Case {
        const char* step;
        const char* faults;
    } cases[] = {
        {"the whole-database open", "qrtGroupHandler#1=2302"},
        {"the whole-database open's commit", "qrtEndTxnEx#1=2302"},
        {"the first table space's open", "qrtGroupHandler#2=2302"},
        {"the first table space's open's commit", "qrtEndTxnEx#2=2302"},
        {"a member", "qrtGroupHandler#3=2302"},
        {"a member's commit", "qrtEndTxn#1=2302"},
        {"a table space's assignment", "qrtGroupHandler#4=2302"},
        {"a table space's close", "qrtGroupHandler#5=2302"},
        {"a later table space's member", "qrtGroupHandler#7=2302"},
        {"the last table space's close's commit", "qrtEndTxn#9=2302"},
        {"the whole-database close", "qrtGroupHandler#14=2302"},
        {"the whole-database close's commit", "qrtEndTxn#10=2302"},
    };
    int caseNumber = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.step);
        const std::string alternate = "ALT" + std::to_string(++caseNumber);
        restartStorage(tc.faults);
        EXPECT_EQ(backUpWholeDatabase(), RC_REQUEST_FAILED) << message;
        restartStorage(nullptr);
        EXPECT_EQ(rv5engine::rv5BackupGroups(true), earlier);
        ASSERT_EQ(restore(alternate.c_str(), 0, scratch.file(alternate + "logs"), (alternate + "cont").c_str()), RC_OK)
            << message;
        EXPECT_EQ(digest(alternate), stateAtBackup);
    }
}

}  // namespace
