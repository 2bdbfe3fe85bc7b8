// Backup, log archive and delete requests, each checked in the RV5 stand-in's call log.
#include <cstring>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "rv5agent/agentfixture.h"

namespace rv5test {
namespace {

using Strings = std::vector<std::string>;

class BackupRequests : public AgentFixture {};

// The first log-archive method (token 822) and the request's kind decide mode, bits and list.
TEST_F(BackupRequests, LogModeAndKindDecideTheBackup) {
    struct Case {
        const char* database;
        const char* logMode;
        bool tableSpace;
        int rc;
        uint16_t online;
        const char* options;  // of the backup call; null: no backup call
        const char* spaces;
    };
    const Case cases[] = {
        {"DBVKR", "VKR", true, 0, 1, "0x1103", "MAIL1,KYVORA,RVMETASPC"},
        {"DBVKR", "VKR", false, 0, 1, "0x1100", ""},
        {"DBLOW", "vkr", true, 0, 1, "0x1103", "MAIL1,KYVORA,RVMETASPC"},
        {"DBLOW", "vkr", false, 0, 1, "0x1100", ""},
        {"DBOFF", "OFF", true, RC_RV5_NOT_ARCHIVING, 0, nullptr, nullptr},
        {"DBOFF", "OFF", false, 0, 0, "0x0", ""},
    };
    for (const char* database : {"DBVKR", "DBLOW", "DBOFF"}) {
        const std::string logMode = std::string(database) == "DBOFF" ? "OFF" : database[2] == 'V' ? "VKR" : "vkr";
        admin({"db", "create", database, "--logmode", logMode});
        admin({"ts", "create", database, "MAIL1", "--cont", containerPath(database), "--class", "mail"});
        admin({"put", database, "MAIL1", "mail/b.qfb", "--kb", "16"});
    }
    for (const Case& testCase : cases) {
        const std::string label = std::string(testCase.logMode) + (testCase.tableSpace ? " table space" : " whole");
        clearCalls();
        startAttached(testCase.database);
        char spaceName[] = "MAIL1";
        rv5ReqResp_t response = exchange(backupRequest(testCase.tableSpace ? spaceName : nullptr, 2));
        EXPECT_EQ(RV5_RESP_BACKUP, response.type) << label;
        EXPECT_EQ(testCase.rc, response.rc) << label << ": " << response.backup.message;
        EXPECT_EQ(testCase.online, response.backup.online) << label;
        terminate();
        EXPECT_EQ("822:" + std::string(testCase.logMode), calls("rv5CfgGet").at(0).arg("items")) << label;
        const std::vector<CallLine> backups = calls("rv5Backup");
        if (testCase.options == nullptr) {
            EXPECT_TRUE(backups.empty()) << label;
            EXPECT_STREQ("", response.backup.timestamp) << label;
            continue;
        }
        ASSERT_EQ(2u, backups.size()) << label;  // two sessions: one continue call
        for (const CallLine& backup : backups) {
            EXPECT_EQ(testCase.options, backup.arg("options")) << label;
            EXPECT_EQ(testCase.spaces, backup.arg("spaces")) << label;
            EXPECT_EQ(testCase.database, backup.arg("db")) << label;
            EXPECT_EQ("2", backup.arg("sessions")) << label;
        }
        EXPECT_EQ(backups.back().arg("ts"), response.backup.timestamp) << label;
        EXPECT_EQ(14u, strlen(response.backup.timestamp)) << label;
        EXPECT_EQ(backups.back().arg("mb"), std::to_string(response.backup.sizeMB)) << label;
        EXPECT_LE(1u, response.backup.sizeMB) << label;
        expectVersionOnEveryCall();
    }
}

// Warnings are continued with caller action 1 until the library answers 0.
TEST_F(BackupRequests, WarningsAreContinuedUntilDone) {
    setEnvironment("RV5_STANDIN_FAULTS", "rv5Backup:sizemb=4096");
    startAttached();
    rv5ReqResp_t response = exchange(backupRequest(nullptr, 3));
    EXPECT_EQ(0, response.rc) << response.backup.message;
    EXPECT_EQ(4096u, response.backup.sizeMB);
    terminate();
    EXPECT_EQ((Strings {"0", "1", "1"}), argOfCalls("rv5Backup", "action"));
    EXPECT_EQ((Strings {"2", "2", "0"}), argOfCalls("rv5Backup", "rc"));
}

// A stale attachment (-1428) at the configuration read: detach, read again, go on with the
// second read's value; a failed detach ends the backup with 1128 and no second read.
TEST_F(BackupRequests, StaleAttachmentIsDetachedAndReadAgain) {
    struct Case {
        const char* faults;  // null: the instance is restarted after the attach
        int rc;
        Strings sequence;
    };
    const Case cases[] = {
        {"rv5CfgGet#1=-1428", 0, {"rv5CfgGet", "rv5InstDetach", "rv5CfgGet", "rv5Backup"}},
        {nullptr, 0, {"rv5CfgGet", "rv5InstDetach", "rv5CfgGet", "rv5Backup"}},
        {"rv5CfgGet#1=-1428,rv5InstDetach#1=-9102", RC_RV5_FAILED, {"rv5CfgGet", "rv5InstDetach"}},
    };
    for (const Case& testCase : cases) {
        const std::string label = testCase.faults != nullptr ? testCase.faults : "restart";
        setEnvironment("RV5_STANDIN_FAULTS", testCase.faults != nullptr ? testCase.faults : "");
        startAttached();
        if (testCase.faults == nullptr) admin({"restart"});
        clearCalls();
        rv5ReqResp_t response = exchange(backupRequest(nullptr));
        EXPECT_EQ(testCase.rc, response.rc) << label;
        if (testCase.rc == 0) {
            EXPECT_EQ(1, response.backup.online) << label;  // the second read's "VKR"
        } else {
            EXPECT_EQ(0, strncmp(response.backup.message, "RVS9102E ", 9)) << label << ": " << response.backup.message;
        }
        const std::vector<CallLine> reads = calls("rv5CfgGet");
        EXPECT_EQ(std::to_string(RV5_RC_DETACH_NEEDED), reads.at(0).arg("rc")) << label;
        EXPECT_EQ(testCase.sequence, callSequence()) << label;
        terminate();
    }
}

TEST_F(BackupRequests, ArchiveLogAnswers) {
    admin({"db", "create", "DBOFF", "--logmode", "OFF"});
    startAttached();
    admin({"put", kDatabase, "MAIL1", "mail/c.qfb", "--kb", "8"});
    EXPECT_EQ(0, exchange(simpleRequest(RV5_REQ_ARCHIVELOG)).rc);
    terminate();
    EXPECT_EQ(kDatabase, calls("rv5ArchiveLog").at(0).arg("db"));
    EXPECT_NE(std::string::npos, run(KV_ADMIN_PATH, {"objects", storeDir()}).output.find("/S0000001.LOG"));

    // A database whose logs are not archived to the storage server.
    startAttached("DBOFF");
    rv5ReqResp_t response = exchange(simpleRequest(RV5_REQ_ARCHIVELOG));
    EXPECT_EQ(RV5_RESP_ARCHIVELOG, response.type);
    EXPECT_EQ(RC_RV5_FAILED, response.rc);
    EXPECT_EQ(0, strncmp(response.archiveLog.message, "RVS9105E ", 9)) << response.archiveLog.message;
    terminate();
}

// The agent's own database is never dropped, whatever its capitals; another one is.
TEST_F(BackupRequests, DeleteRefusesTheOwnDatabaseInAnyCase) {
    admin({"db", "create", "ALT1"});
    admin({"alias", "add", "MAILDB", kDatabase});
    struct Case {
        const char* database;
        int rc;
        bool dropCall;
    };
    const Case cases[] = {
        {"MAILDB", RC_RV5_OWN_DATABASE, false},  // the init request's database
        {"maildb", RC_RV5_OWN_DATABASE, false},
        {"", 0, false},
        {"NODB", RC_RV5_DB_NOT_FOUND, true},  // told from other failures, with the library's text
        {"alt1", 0, true},
    };
    startAttached("MAILDB");
    for (const Case& testCase : cases) {
        clearCalls();
        rv5ReqResp_t response = exchange(deleteRequest(testCase.database));
        EXPECT_EQ(RV5_RESP_DELETE, response.type) << testCase.database;
        EXPECT_EQ(testCase.rc, response.rc) << testCase.database;
        EXPECT_EQ(testCase.dropCall, !calls("rv5DropDb").empty()) << testCase.database;
        if (testCase.rc == RC_RV5_DB_NOT_FOUND) {
            EXPECT_EQ(0, strncmp(response.del.message, "RVS9101E ", 9)) << response.del.message;
        } else {
            EXPECT_STREQ("", response.del.message) << testCase.database;
        }
    }
    // A point-in-time roll-forward looks up the database behind the alias (KYVDB) before it
    // fails on a database that does not exist; that name is refused as well, in any capitals.
    EXPECT_EQ(RC_RV5_FAILED, exchange(rollforwardRequest("ALT2", 1, "")).rc);
    EXPECT_EQ(RC_RV5_OWN_DATABASE, exchange(deleteRequest("kyvdb")).rc);
    terminate();
    const std::string list = admin({"db", "list"});
    EXPECT_EQ(std::string::npos, list.find("ALT1")) << list;
    EXPECT_NE(std::string::npos, list.find("KYVDB")) << list;
}

}  // namespace
}  // namespace rv5test
