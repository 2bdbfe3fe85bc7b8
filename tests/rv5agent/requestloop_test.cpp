// The agent's request loop driven through its channel: what ends it, what it answers before and
// after an init, and the texts it sends for library failures.
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "common/ut/rc.h"
#include "rv5agent/agentfixture.h"

namespace rv5test {
namespace {

class RequestLoop : public AgentFixture {};

TEST_F(RequestLoop, UnknownVerbIsAnsweredWith419AndEndsTheAgent) {
    startAgent();
    // A well-formed frame of verb 21, which no request has.
    const unsigned char frame[14] = {0x00, 0x0E, 21, 0xA5, 0x00, 0x01};
    ASSERT_EQ(ssize_t(sizeof frame), write(agent().requestFd(), frame, sizeof frame));
    rv5ReqResp_t response {};
    ASSERT_EQ(0, agent().channel().recvReqResp(&response));
    EXPECT_EQ(RV5_RESP_ERROR, response.type);
    EXPECT_EQ(RC_INTERNAL_ERROR, response.rc);
    int status = agent().wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}

// The engine has gone: the receive sees the end of the pipe and the error response cannot be
// written; the agent ends with 1136 (112 as an exit status), not by SIGPIPE.
TEST_F(RequestLoop, EndOfFileEndsTheAgentWith1136) {
    startAttached();
    agent().closeEngineEnds();
    int status = agent().wait();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(RC_RV5_PIPE_FAILED & 0xFF, WEXITSTATUS(status));
}

// Before a successful init every request but init and term gets its own response type and
// 419, the library is not called, and the agent goes on.
TEST_F(RequestLoop, RequestsBeforeASuccessfulInitAreRefusedAndTheAgentGoesOn) {
    char spaceName[] = "MAIL1";
    char spaceList[] = "MAIL1\0";
    rv5Req_t restore = simpleRequest(RV5_REQ_RESTORE);
    restore.restore.fullImage = 1;
    restore.restore.tableSpaceList = spaceList;
    struct Case {
        rv5Req_t request;
        uint16_t responseType;
    };
    const Case cases[] = {
        {simpleRequest(RV5_REQ_ARCHIVELOG), RV5_RESP_ARCHIVELOG},
        {backupRequest(spaceName), RV5_RESP_BACKUP},
        {restore, RV5_RESP_RESTORE},
        {rollforwardRequest(kDatabase, 0, ""), RV5_RESP_ROLLFORWARD},
        {deleteRequest("ALT1"), RV5_RESP_DELETE},
    };
    startAgent();
    for (const Case& testCase : cases) {
        rv5ReqResp_t response = exchange(testCase.request);
        EXPECT_EQ(testCase.responseType, response.type);
        EXPECT_EQ(RC_INTERNAL_ERROR, response.rc) << testCase.responseType;
    }
    // After a failed init as well.
    rv5ReqResp_t response = exchange(initRequest(kNode, kDatabase, kUser, "wrong"));
    EXPECT_EQ(RC_RV5_FAILED, response.rc);
    for (const Case& testCase : cases) EXPECT_EQ(RC_INTERNAL_ERROR, exchange(testCase.request).rc);

    response = exchange(initRequest(kNode, kDatabase, kUser, kPassword));
    EXPECT_EQ(0, response.rc);
    EXPECT_STREQ(kDatabase, response.init.database);
    EXPECT_EQ(0, exchange(simpleRequest(RV5_REQ_ARCHIVELOG)).rc);
    terminate();
    EXPECT_EQ((std::vector<std::string> {"rv5InstAttach", "rv5InstAttach", "rv5SigInstall", "rv5ArchiveLog",
                                         "rv5InstDetach"}),
              callSequence());
}

TEST_F(RequestLoop, SecondInitAnswers0AndChangesNothing) {
    startAttached();
    rv5ReqResp_t response = exchange(initRequest(kNode, "OTHER", kUser, "wrong"));
    EXPECT_EQ(RV5_RESP_INIT, response.type);
    EXPECT_EQ(0, response.rc);
    EXPECT_STREQ("", response.init.message);
    EXPECT_EQ(0, exchange(simpleRequest(RV5_REQ_ARCHIVELOG)).rc);
    terminate();
    EXPECT_EQ(1u, calls("rv5InstAttach").size());
    EXPECT_EQ(kDatabase, calls("rv5ArchiveLog").at(0).arg("db"));
}

// A refused attach is answered with 1128 and the library's text; the term request still
// detaches.
TEST_F(RequestLoop, FailedAttachIsReportedAndTermStillDetaches) {
    startAgent();
    rv5ReqResp_t response = exchange(initRequest(kNode, kDatabase, kUser, "wrong"));
    EXPECT_EQ(RV5_RESP_INIT, response.type);
    EXPECT_EQ(RC_RV5_FAILED, response.rc);
    EXPECT_STREQ("", response.init.database);
    EXPECT_EQ(0, strncmp(response.init.message, "RVS9103E ", 9)) << response.init.message;
    EXPECT_NE(nullptr, strstr(response.init.message, "State R9103: ")) << response.init.message;
    terminate();
    EXPECT_EQ((std::vector<std::string> {"rv5InstAttach", "rv5InstDetach"}), callSequence());
}

// The library without one of its 24 entry points is not used at all.
TEST_F(RequestLoop, LibraryWithoutOneEntryPointAnswers56) {
    startAgent({}, RV5_NOPRUNE_LIBDIR);
    rv5ReqResp_t response = exchange(initRequest(kNode, kDatabase, kUser, kPassword));
    EXPECT_EQ(RC_RV5_NOT_LOADED, response.rc);
    EXPECT_STREQ("", response.init.message);
    EXPECT_EQ(RC_INTERNAL_ERROR, exchange(simpleRequest(RV5_REQ_ARCHIVELOG)).rc);
    terminate();
    EXPECT_TRUE(calls().empty());
}

// A library message longer than the response's message field is cut to 4861 characters and
// terminated; the state text finds no room after it.
TEST_F(RequestLoop, LongLibraryMessageIsCutToTheMessageField) {
    setEnvironment("RV5_STANDIN_FAULTS", "rv5InstAttach#1=-9103/text=5000");
    startAgent();
    rv5ReqResp_t response = exchange(initRequest(kNode, kDatabase, kUser, kPassword));
    EXPECT_EQ(RC_RV5_FAILED, response.rc);
    EXPECT_EQ(sizeof response.init.message - 1, strnlen(response.init.message, sizeof response.init.message));
    EXPECT_EQ(0, strncmp(response.init.message, "RVS9103E ", 9));
    EXPECT_EQ(nullptr, strstr(response.init.message, "State "));
    terminate();
}

TEST_F(RequestLoop, FailedBackupFollowedByASuccessfulOne) {
    setEnvironment("RV5_STANDIN_FAULTS", "rv5Backup#1=-9108");
    startAttached();
    rv5ReqResp_t response = exchange(backupRequest(nullptr));
    EXPECT_EQ(RV5_RESP_BACKUP, response.type);
    EXPECT_EQ(RC_RV5_FAILED, response.rc);
    EXPECT_EQ(0, strncmp(response.backup.message, "RVS9108E ", 9)) << response.backup.message;
    response = exchange(backupRequest(nullptr));
    EXPECT_EQ(0, response.rc);
    EXPECT_STREQ("", response.backup.message);
    EXPECT_EQ(14u, strlen(response.backup.timestamp));
    terminate();
}

}  // namespace
}  // namespace rv5test
