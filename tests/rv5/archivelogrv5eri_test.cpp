// The RV5 log archive request against the three stand-ins: a mail server alpha keeping its
// RV5-held databases in KYVDB of INST1 (log mode VKR), the RV5 agent and the storage stand-in.
#include "rv5/archivelogrv5eri.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "rv5/rv5envfixture.h"
#include "rv5/logonwatch.h"
#include "rv5/statuslog.h"
#include "testutil/requestsettings.h"

namespace {

using rv5engine::StatusLog;

class ArchiveLogRv5Test : public rv5engine::Rv5EnvFixture {
protected:
    // Collects every status record the request sends through StatusLog::callback; its answer
    // function decides the code returned for each record, which is how tests cancel at a chosen
    // record.
    StatusLog statusLog;
    // The request's message buffer as it stood after the last request().
    std::string message;

    void SetUp() override {
        Rv5EnvFixture::SetUp();
        // A fatal failure in the fixture's own setup stops here, so the mail server is never set
        // up on a broken environment.
        if (HasFatalFailure()) return;
        setUpMailServer();
    }

    int request() {
        const std::string config = configFile();
        const std::string options = optionsFile();
        RequestSettings settings =
            testutil::requestSettings(StatusLog::callback, &statusLog, options.c_str(), rv5engine::kStorageNode,
                                      rv5engine::kStoragePassword, config.c_str());
        // The request lives only inside this call, so its message buffer must be copied out before
        // it is destroyed.
        DKyvArchiveLogRv5Eri eri(settings, rv5engine::kNode, rv5engine::kUser, rv5engine::kPassword, nullptr);
        const int rc = eri.ProcessRequest();
        message = eri.GetMessageBuffer();
        return rc;
    }
    static std::string catalogOf(int msgNum, const char* insert = nullptr) {
        char text[4096];
        catalogText(text, sizeof text, msgNum, insert);
        return text;
    }
    // The archived RV5 logs of KYVDB on the storage server.
    size_t archivedLogs() const {
        // Counts the lines of the storage listing that hold both "/KYVDB" and ".LOG"; a KYVDB
        // object without ".LOG" is not counted.
        rv5test::RunResult result = run(KV_ADMIN_PATH, {"objects", storeDir()});
        size_t count = 0;
        std::istringstream lines(result.output);
        std::string line;
        while (std::getline(lines, line))
            if (line.find("/KYVDB") != std::string::npos && line.find(".LOG") != std::string::npos) ++count;
        return count;
    }
    // With no newline, find gives npos and substr keeps the whole text.
    static std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }
    // Only an exact match with a whole activity-log line counts.
    bool logged(const std::string& line) const {
        std::vector<std::string> log = activityLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
};

TEST_F(ArchiveLogRv5Test, TheActiveLogIsArchivedBetween7032And7033) {
    admin({"put", rv5engine::kDatabase, "MAILTS1", "new.qfb", "--kb", "4"});
    // The count taken before the request is the baseline; the test only needs it to grow, whatever
    // was archived earlier.
    const size_t logsBefore = archivedLogs();
    ASSERT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(message, "");
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD7032", "ZLD7033"}));
    EXPECT_EQ(statusLog.lines,
              (std::vector<std::string>{"type 4 cmd 0", "type 2 cmd 0 " + catalogOf(5116),
                                        "type 2 cmd 0 " + catalogOf(kMsgRv5ArchiveLogStatus),
                                        "type 3 cmd 0 KYVDB 1/1", "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 0"}));
    // The log is on the storage server now, and nothing went to the activity log.
    EXPECT_GT(archivedLogs(), logsBefore);
    EXPECT_TRUE(activityLog().empty());
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(ArchiveLogRv5Test, AStartAnswerOtherThan415DoesNotStopIt) {
    // Only 415 cancels at the start record; here 7 is returned and the request still runs to the
    // end.
    statusLog.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_START ? 7 : 0; };
    EXPECT_EQ(request(), RC_OK) << message;
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD7032", "ZLD7033"}));
}

TEST_F(ArchiveLogRv5Test, ACancelAtTheStartRecordEndsAtOnce) {
    statusLog.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_START ? 415 : 0; };
    EXPECT_EQ(request(), RC_CANCELLED);
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_CANCELLED)));
    EXPECT_TRUE(logged(firstLine(message)));
    EXPECT_EQ(statusLog.lines,
              (std::vector<std::string>{"type 4 cmd 0", "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 415"}));
    EXPECT_EQ(serverMessageIds(), std::vector<std::string>{});
}

TEST_F(ArchiveLogRv5Test, AFailedServerQueryEndsBeforeTheLogonAndLeavesTheRuntime) {
    // Every call to SysGetEnvironmentString fails with 7020, so the request stops before any
    // session with the server.
    telvadmin("fault set SysGetEnvironmentString#*=7020");
    const int rc = request();
    EXPECT_NE(rc, RC_OK);
    EXPECT_NE(message, "");
    EXPECT_TRUE(logged(firstLine(message))) << message;
    EXPECT_EQ(serverMessageIds(), std::vector<std::string>{});  // no session
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc " + std::to_string(rc));
}

TEST_F(ArchiveLogRv5Test, ABeginRecordAnswered415SendsNeither7033Nor7034) {
    statusLog.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_BEGIN ? 415 : 0; };
    EXPECT_EQ(request(), RC_CANCELLED);
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD7032"}));
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_CANCELLED)));
    // The begin record's 415 cancels after 7032, so neither 7033 nor 7034 is sent.
    EXPECT_FALSE(hasZombieChild());  // the connection was ended
}

TEST_F(ArchiveLogRv5Test, ABeginRecordAnsweredOtherwiseIsTheResultWith7034) {
    statusLog.answer = [](const testutil::SeenStatus& record) { return record.type == STATUS_BEGIN ? 9 : 0; };
    EXPECT_EQ(request(), 9);
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD7032", "ZLD7034"}));
}

// A database whose logs are not archived (log mode OFF) cannot archive its log.
TEST_F(ArchiveLogRv5Test, ARefusedArchiveSends7034AndLogsTheAgentsText) {
    // OFFDB has log mode OFF, and it becomes the database the request works on.
    admin({"db", "create", "OFFDB", "--logmode", "OFF"});
    telvadmin("set RV5DATABASE=OFFDB");
    const int rc = request();
    EXPECT_NE(rc, RC_OK);
    EXPECT_NE(message.find("RVS9105E"), std::string::npos) << message;
    EXPECT_TRUE(logged(firstLine(message))) << message;
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD7032", "ZLD7034"}));
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc " + std::to_string(rc));
}

// The agent's texts run longer than the request's buffer: cut to its 2303 characters.
TEST_F(ArchiveLogRv5Test, ALongAgentTextIsCutToTheBuffer) {
    setEnv("RV5_STANDIN_FAULTS", "rv5ArchiveLog#1=-9105/text=5000");
    EXPECT_NE(request(), RC_OK);
    // The buffer holds kRequestTextSize characters including the terminator, so the kept text is
    // one shorter.
    EXPECT_EQ(message.size(), kRequestTextSize - 1);
    EXPECT_EQ(message.compare(0, 8, "RVS9105E"), 0) << message.substr(0, 40);
}

// The finish record goes out before the connection is ended: a failed end is only in the result.
TEST_F(ArchiveLogRv5Test, AnAgentThatEndsInsideTheDetachGives1128AfterAFinishOf0) {
    setEnv("RV5_STANDIN_FAULTS", "rv5InstDetach#1=exit");
    // The finish record already carries 0, so 1128 appears only in the returned code and message.
    EXPECT_EQ(request(), RC_RV5_FAILED);
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 0");
    EXPECT_EQ(serverMessageIds(), (std::vector<std::string>{"ZLD7032", "ZLD7033"}));
    EXPECT_EQ(message, catalogOf(agentRcMessage(RC_RV5_FAILED)));
    EXPECT_FALSE(hasZombieChild());
}

TEST_F(ArchiveLogRv5Test, ARefusedLogonEndsWith418AndTheStorageText) {
    // For the scope of this watch, the logon to the storage server is refused with
    // QRT_RC_COMM_FAILURE, so the request ends with 418 and the storage error text.
    rv5engine::LogonWatch refuse(QRT_RC_COMM_FAILURE);
    EXPECT_EQ(request(), RC_STORAGE_FAILED);
    EXPECT_NE(rv5engine::storageErrorText(QRT_RC_COMM_FAILURE), "");
    EXPECT_EQ(message, rv5engine::storageErrorText(QRT_RC_COMM_FAILURE));
    EXPECT_TRUE(calls().empty());  // no agent
    EXPECT_EQ(statusLog.lines.back(), "type 1 cmd 0 counts 0 0 0 0 0 bytes 0 rc 418");
}

}  // namespace
