// Relational-store operations: the RV5 connection (agent start, request exchanges, reaping).
#include "rv5/rv5connection.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "agent/rootonlytext.h"
#include "common/unx/pkspawn.h"
#include "common/unx/psenv.h"
#include "common/unx/rootonly.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/scoped.h"
#include "common/ut/secretbuffer.h"
#include "common/ut/shownname.h"
#include "rv5/rv5password.h"
#include "rv5/rv5texts.h"

namespace {

// A request record of type, every other byte zero.
rv5Req_t newRequest(uint16_t type) {
    rv5Req_t request;
    memset(&request, 0, sizeof request);
    request.type = type;
    return request;
}

constexpr const char* kTraceFileOption = "-tracefile=";
constexpr const char* kTraceFlagsOption = "-traceflags=";
// What trace lines show in place of the caller check number.
constexpr const char* kMaskedCheckNumber = "XXXXXXXX";
// Size of one decimal number argument.
constexpr size_t kNumberArgSize = 16;

// The message text of a response of any type (the text sits in a different place per type).
const char* responseMessage(const rv5ReqResp_t& response) {
    switch (response.type) {
    case RV5_RESP_INIT:
        return response.init.message;
    case RV5_RESP_BACKUP:
        return response.backup.message;
    case RV5_RESP_ROLLFORWARD:
        return response.rollforward.message;
    default:
        return response.error.message;  // every other type has the text first
    }
}

// Copies text into the caller's message buffer, cut and terminated.
void copyMessage(char* msgOut, size_t msgOutSize, const char* text) {
    if (msgOut != nullptr && msgOutSize > 0) utCopy(msgOut, msgOutSize, text);
}

// Copies a request text into its field when it is present and not empty. false when it does
// not fit (the field is then left empty).
bool fillField(char* field, size_t size, const char* text) {
    if (text == nullptr || text[0] == '\0') return true;
    if (strlen(text) < size) return utCopy(field, size, text) == 0;
    field[0] = '\0';
    return false;
}

// 419 with message 5728 naming the value that did not fit.
int refuseLongValue(const char* value, char* msgOut, size_t msgOutSize) {
    AGT_TRACE(TR_KYVRV5, "The value %s is too long for its request field.\n", value);
    catalogText(msgOut, msgOutSize, kMsgRv5ValueTooLong, ShownName(value).text);
    return RC_INTERNAL_ERROR;
}

// Closes a descriptor when it is open and marks it closed.
void closeFd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Waits for the agent's end and takes it through its handle. The agent ends once it has
// answered the terminate request or read end of file on its request pipe.
void reapAgent(ChildHandle& agent) {
    const pid_t pid = agent.pid();
    int status = 0;
    if (agent.reap(&status, -1) == 1) {
        AGT_TRACE(TR_KYVRV5, "RV5 agent process %d ended, status 0x%x\n", static_cast<int>(pid), status);
    } else {
        AGT_TRACE(TR_KYVRV5,
                  "RV5 agent process %d ended; its end was taken elsewhere (children reaped by the system)\n",
                  static_cast<int>(pid));
    }
}

// The names of the agent trace flags that are on, in the agent's order, comma-joined, into
// out[size]; empty when none is.
void agentTraceFlags(char* out, size_t size) {
    out[0] = '\0';
    const struct {
        const char* name;
        unsigned char flag;
    } flags[] = {{"API", TR_API}, {"KYVRV5", TR_KYVRV5}, {"KYVRV5_DETAIL", TR_KYVRV5_DETAIL}};
    for (const auto& entry : flags) {
        if (!entry.flag) continue;
        if (out[0] != '\0') utAppend(out, size, ",");
        utAppend(out, size, entry.name);
    }
}

// For a run that stays root's: opens the agent at path as pkOpenRootOnlyProgram does, into
// *program. 0; or, when another user may change it, a folder on its way or a link to it, 402
// with message 5782 naming it and the cause; or 1139 (message 5141) when nothing could be opened
// (missing, no regular file, or the walk failed), the reason traced.
int openRootOnlyAgent(const char* path, UniqueFd* program, char* msgOut, size_t msgOutSize) {
    RootOnlyVerdict verdict;
    int fd = -1;
    const int judged = pkOpenRootOnlyProgram(path, &verdict, &fd);
    if (judged == kRootOnlyOk) {
        program->reset(fd);
        return RC_OK;
    }
    if (judged == kRootOnlyFailed) {
        AGT_TRACE(TR_KYVRV5, "The agent %s cannot be opened: %s\n", path, strerror(verdict.error));
        agentRcText(RC_RV5_AGENT_NOT_STARTED, msgOut, msgOutSize);
        return RC_RV5_AGENT_NOT_STARTED;
    }
    return refuseNameVerdict(path, verdict, msgOut, msgOutSize);
}

}  // namespace

RV5Connection::RV5Connection() = default;

RV5Connection::~RV5Connection() { release(); }

void RV5Connection::release() {
    delete m_channelP;
    m_channelP = nullptr;
    if (m_agent.held()) reapAgent(m_agent);
    m_agent.release();
}

int RV5Connection::startAgent(char* msgOut, size_t msgOutSize) {
    // The agent's path.
    char agentPath[kRv5AgentPathSize];
    int rc = psGetAgentDir(agentPath, sizeof agentPath - 1, 0);
    if (rc == RC_OK && utAppend(agentPath, sizeof agentPath, kRv5AgentProgram) != 0) rc = RC_PATH_BUFFER_SHORT;
    if (rc != RC_OK) {
        AGT_TRACE(TR_KYVRV5, "The agent path could not be built, rc = %d\n", rc);
        return rc;
    }
    // A run that stays root's starts only a program no user but root may change, and starts the
    // file it looked at through its descriptor, never again by its name (a process of a user's,
    // or one that took on a user, starts it by its name as that user).
    UniqueFd program;
    if (pkRootOnlyRun()) {
        rc = openRootOnlyAgent(agentPath, &program, msgOut, msgOutSize);
        if (rc != RC_OK) return rc;
    }

    // The request pipe (engine to agent) and the response pipe (agent to engine), all four
    // ends close-on-exec: only the agent receives its two and the engine's two.
    int requestPipe[2] = {-1, -1};
    int responsePipe[2] = {-1, -1};
    if (pipe2(requestPipe, O_CLOEXEC) != 0 || pipe2(responsePipe, O_CLOEXEC) != 0) {
        AGT_TRACE(TR_KYVRV5, "A pipe could not be made: %s\n", strerror(errno));
        closeFd(requestPipe[0]);
        closeFd(requestPipe[1]);
        return -1;
    }
    UniqueFd agentRead(requestPipe[0]);
    UniqueFd agentWrite(responsePipe[1]);
    int engineRead = responsePipe[0];
    int engineWrite = requestPipe[1];

    // The channel owns the engine's two ends from here on.
    m_channelP = new (std::nothrow) RV5ReqP(engineRead, engineWrite);
    if (m_channelP == nullptr) {
        closeFd(engineRead);
        closeFd(engineWrite);
        return RC_NO_MEMORY;
    }

    // The argument vector.
    char checkNumber[kNumberArgSize];
    char fdTexts[4][kNumberArgSize];
    utFormat(checkNumber, sizeof checkNumber, "%u", kRv5CallerCheckNumber);
    const int fds[4] = {agentRead.get(), agentWrite.get(), engineRead, engineWrite};
    for (int fdIdx = 0; fdIdx < 4; ++fdIdx) utFormat(fdTexts[fdIdx], sizeof fdTexts[fdIdx], "%d", fds[fdIdx]);
    char traceFileArg[TR_NAME_SIZE + 16];
    char traceFlagsArg[64];
    char flagNames[48];
    agentTraceFlags(flagNames, sizeof flagNames);
    char* argv[kRv5AgentArgMax + 1] = {agentPath, checkNumber, fdTexts[0], fdTexts[1], fdTexts[2], fdTexts[3]};
    size_t argc = 6;
    if (flagNames[0] != '\0') {
        utFormat(traceFileArg, sizeof traceFileArg, "%s%s", kTraceFileOption, trGetTraceFileName());
        utFormat(traceFlagsArg, sizeof traceFlagsArg, "%s%s", kTraceFlagsOption, flagNames);
        argv[argc++] = traceFileArg;
        argv[argc++] = traceFlagsArg;
    }
    argv[argc] = nullptr;
    for (size_t argIdx = 0; argIdx < argc; ++argIdx)
        AGT_TRACE(TR_KYVRV5, "argv[%u]=%s\n", static_cast<unsigned>(argIdx),
                  argIdx == 1 ? kMaskedCheckNumber : argv[argIdx]);

    // Start: the child gets the four pipe ends and nothing else of ours (the program's own
    // descriptor, when there is one, it loads from; only an agent that is a script holds it, for
    // its interpreter to read the file checked).
    const pid_t pid = SpawnTaskKeeping(argv, fds, 4, &m_agent, program.get());
    if (pid < 0) {
        AGT_TRACE(TR_KYVRV5, "The agent could not be started: %s\n", strerror(errno));
        release();
        return RC_RV5_AGENT_NOT_STARTED;
    }
    AGT_TRACE(TR_KYVRV5, "RV5 agent process %d started\n", static_cast<int>(pid));
    return RC_OK;  // agentRead and agentWrite close the child's ends now, program the agent's file
}

int RV5Connection::Init(const char* server, const char* database, const char* node, const char* user,
                        const char* password, const char* configFile, char* rv5DbNameOut, char* msgOut,
                        size_t msgOutSize, QrtPwCallback_t pwCallback) {
    AGT_TRACE_SCOPE(scope, TR_KYVRV5, "RV5Connection::Init");
    AGT_TRACE(TR_KYVRV5, "server %s, database %s, node %s, user %s, configuration file %s\n", server ? server : "",
              database ? database : "", node ? node : "", user ? user : "", configFile ? configFile : "");
    if (m_bSetupDone != 0 || m_channelP != nullptr) release();
    m_bSetupDone = 0;

    rv5Req_t request = newRequest(RV5_REQ_INIT);
    if (!fillField(request.init.node, sizeof request.init.node, node) ||
        !fillField(request.init.database, sizeof request.init.database, database) ||
        !fillField(request.init.user, sizeof request.init.user, user)) {
        catalogText(msgOut, msgOutSize, kMsgRv5LoginTooLong);
        return scope.result(RC_INTERNAL_ERROR);
    }

    // The password: the caller's, the stored one, or the callback's answer.
    SecretBuffer<kRv5PwCallbackSize> answer;
    bool storeAfterInit = false;
    RV5Password* storeP = nullptr;
    struct StoreRelease {
        RV5Password*& store;
        ~StoreRelease() { delete store; }
    } storeRelease{storeP};
    const char* usePassword = password;
    if (usePassword == nullptr || usePassword[0] == '\0') {
        storeP = new (std::nothrow) RV5Password();
        if (storeP == nullptr) return scope.result(RC_NO_MEMORY);
        int rc = storeP->Init(server, configFile, node, user);
        if (rc != RC_OK) return scope.result(rc);
        char* stored = nullptr;
        if (storeP->getRV5password(&stored) == RC_OK && stored != nullptr && stored[0] != '\0') {
            usePassword = stored;
        } else {
            char current[kRv5PwCallbackSize] = {};
            char nodeName[kRv5PwCallbackSize] = {};
            char storedText[kRv5PwCallbackSize] = {};
            utCopy(nodeName, sizeof nodeName, node);
            rc = RC_NO_PASSWORD;
            if (pwCallback != nullptr)
                rc = pwCallback(kRv5PwReason, 0, current, nodeName, answer.text, kRv5PwCallbackSize, storedText);
            answer.text[kRv5PwCallbackSize - 1] = '\0';
            if (answer.text[0] == '\0') {
                rc = rc == RC_PW_CANCELLED ? RC_CANCELLED : RC_NO_PASSWORD;
                AGT_TRACE(TR_KYVRV5, "No RV5 password, rc = %d\n", rc);
                agentRcText(rc, msgOut, msgOutSize);
                return scope.result(rc);
            }
            if (rc != RC_OK) return scope.result(rc);
            usePassword = answer.text;
            storeAfterInit = true;
        }
    }
    if (!fillField(request.init.password, sizeof request.init.password, usePassword)) {
        AGT_TRACE(TR_KYVRV5, "The RV5 password is longer than %u characters.\n", unsigned(kRv5PasswordMax));
        catalogText(msgOut, msgOutSize, kMsgRv5LoginTooLong);
        return scope.result(RC_INTERNAL_ERROR);
    }

    // Pipes, channel, agent.
    int rc = startAgent(msgOut, msgOutSize);
    if (rc != RC_OK) {
        utWipe(&request, sizeof request);
        return scope.result(rc);
    }

    // The initialise exchange.
    rv5ReqResp_t response;
    memset(&response, 0, sizeof response);
    rc = m_channelP->sendReq(&request);
    utWipe(&request, sizeof request);
    if (rc == RC_OK) rc = m_channelP->recvReqResp(&response);
    if (rc == RC_OK) rc = response.rc;
    if (rc != RC_OK) {
        const char* text = responseMessage(response);
        if (text[0] != '\0') {
            copyMessage(msgOut, msgOutSize, text);
        } else {
            catalogText(msgOut, msgOutSize, kMsgRv5InitFailed);
        }
        AGT_TRACE(TR_KYVRV5, "The RV5 agent did not set up the connection, rc = %d\n", rc);
        release();
        return scope.result(rc);
    }
    if (rv5DbNameOut != nullptr) utCopy(rv5DbNameOut, kRv5DbNameSize, response.init.database);
    if (storeAfterInit && storeP != nullptr) {
        const int storeRc = storeP->setRV5password(answer.text);
        if (storeRc != RC_OK) AGT_TRACE(TR_KYVRV5, "The RV5 password could not be stored, rc = %d\n", storeRc);
    }
    m_bSetupDone = 1;
    return scope.result(RC_OK);
}

int RV5Connection::exchange(rv5Req_t* request, rv5ReqResp_t* response, bool alwaysCopyText, char* msgOut,
                            size_t msgOutSize) {
    if (m_bSetupDone != 1 || m_channelP == nullptr) {
        AGT_TRACE(TR_KYVRV5, "The RV5 connection is not set up.\n");
        return RC_INTERNAL_ERROR;
    }
    memset(response, 0, sizeof *response);
    int rc = m_channelP->sendReq(request);
    if (rc == RC_OK) rc = m_channelP->recvReqResp(response);
    if (rc != RC_OK) {
        AGT_TRACE(TR_KYVRV5, "The exchange with the RV5 agent failed, rc = %d\n", rc);
        return rc;
    }
    const char* text = responseMessage(*response);
    if ((response->rc != RC_OK || alwaysCopyText) && text[0] != '\0') copyMessage(msgOut, msgOutSize, text);
    return response->rc;
}

int RV5Connection::ArchiveLog(char* msgOut, size_t msgOutSize) {
    return agtTracedCall(TR_KYVRV5, "RV5Connection::ArchiveLog", [&]() -> int {
        rv5Req_t request = newRequest(RV5_REQ_ARCHIVELOG);
        rv5ReqResp_t response;
        return exchange(&request, &response, false, msgOut, msgOutSize);
    });
}

int RV5Connection::BackupTable(const char* tableSpace, char* timestampOut, uint64_t* sizeOut, int* onlineOut,
                               uint32_t numBuffers, uint32_t bufferSize, uint32_t parallelism, uint32_t sessions,
                               char* msgOut, size_t msgOutSize) {
    return agtTracedCall(TR_KYVRV5, "RV5Connection::BackupTable", [&]() -> int {
        AGT_TRACE(TR_KYVRV5, "table space %s, buffers %u of %u KB, parallelism %u, sessions %u\n",
                  tableSpace != nullptr && tableSpace[0] != '\0' ? tableSpace : "(the whole database)", numBuffers,
                  bufferSize, parallelism, sessions);
        rv5Req_t request = newRequest(RV5_REQ_BACKUP);
        request.backup.tableSpace =
            tableSpace != nullptr && tableSpace[0] != '\0' ? const_cast<char*>(tableSpace) : nullptr;
        request.backup.numBuffers = numBuffers;
        request.backup.bufferSize = bufferSize;
        request.backup.parallelism = parallelism;
        request.backup.sessions = sessions;
        rv5ReqResp_t response;
        const int rc = exchange(&request, &response, false, msgOut, msgOutSize);
        if (rc != RC_OK) return rc;
        if (timestampOut != nullptr) utCopy(timestampOut, kRv5TimestampSize, response.backup.timestamp);
        if (sizeOut != nullptr) *sizeOut = static_cast<uint64_t>(response.backup.sizeMB) * 1048576u;
        if (onlineOut != nullptr) *onlineOut = response.backup.online != 0 ? 1 : 0;
        AGT_TRACE(TR_KYVRV5, "image %s, %u MB, online %u\n", response.backup.timestamp, response.backup.sizeMB,
                  unsigned(response.backup.online));
        return rc;
    });
}

int RV5Connection::TableRestore(const char* tableSpaceList, const char* backupTimestamp, const char* sourceDb,
                                const char* targetDb, const char* targetPath, const char* redirectPath,
                                const char* newLogPath, uint32_t numBuffers, uint32_t bufferSize, uint32_t parallelism,
                                uint32_t sessions, int replace, int noTarget, int fullImage, char* msgOut,
                                size_t msgOutSize) {
    return agtTracedCall(TR_KYVRV5, "RV5Connection::TableRestore", [&]() -> int {
        if (m_bSetupDone != 1) return RC_INTERNAL_ERROR;
        rv5Req_t request = newRequest(RV5_REQ_RESTORE);
        rv5RestoreReq_t& restore = request.restore;
        restore.fullImage = fullImage == 1 ? 1 : 0;
        restore.replace = replace != 0 ? 1 : 0;
        restore.tableSpaceList =
            tableSpaceList != nullptr && tableSpaceList[0] != '\0' ? const_cast<char*>(tableSpaceList) : nullptr;
        const struct {
            char* field;
            size_t size;
            const char* text;
        } texts[] = {
            {restore.timestamp, sizeof restore.timestamp, backupTimestamp},
            {restore.sourceDb, sizeof restore.sourceDb, sourceDb},
            {restore.targetDb, sizeof restore.targetDb, noTarget != 0 ? nullptr : targetDb},
            {restore.targetPath, sizeof restore.targetPath, targetPath},
            {restore.redirectPath, sizeof restore.redirectPath, redirectPath},
            {restore.newLogPath, sizeof restore.newLogPath, newLogPath},
        };
        for (const auto& text : texts)
            if (!fillField(text.field, text.size, text.text)) return refuseLongValue(text.text, msgOut, msgOutSize);
        restore.numBuffers = numBuffers;
        restore.bufferSize = bufferSize;
        restore.parallelism = parallelism;
        restore.sessions = sessions;
        rv5ReqResp_t response;
        return exchange(&request, &response, false, msgOut, msgOutSize);
    });
}

int RV5Connection::TableRollforward(int pitFlag, const nfDate* pointInTime, const char* database, const char* logTarget,
                                    char* msgOut, size_t msgOutSize) {
    return agtTracedCall(TR_KYVRV5, "RV5Connection::TableRollforward", [&]() -> int {
        if (m_bSetupDone != 1) return RC_INTERNAL_ERROR;
        rv5Req_t request = newRequest(RV5_REQ_ROLLFORWARD);
        rv5RollforwardReq_t& rollforward = request.rollforward;
        rollforward.command = 1;
        if (pitFlag == 1) {
            rollforward.pitFlag = 1;
            if (pointInTime != nullptr) {
                // "%04.4d-%02.2d-..." of the record's definition: the precision alone pads with zeros.
                utFormat(rollforward.pointInTime, sizeof rollforward.pointInTime,
                         "%.4d-%.2d-%.2d-%.2d.%.2d.%.2d.000000", static_cast<int>(GetTwo(pointInTime->year)),
                         static_cast<int>(pointInTime->mon), static_cast<int>(pointInTime->day),
                         static_cast<int>(pointInTime->hour), static_cast<int>(pointInTime->min),
                         static_cast<int>(pointInTime->sec));
            }
        }
        if (!fillField(rollforward.database, sizeof rollforward.database, database))
            return refuseLongValue(database, msgOut, msgOutSize);
        if (!fillField(rollforward.logTarget, sizeof rollforward.logTarget, logTarget))
            return refuseLongValue(logTarget, msgOut, msgOutSize);
        rv5ReqResp_t response;
        return exchange(&request, &response, true, msgOut, msgOutSize);
    });
}

int RV5Connection::DeleteAlt(const char* database, char* msgOut, size_t msgOutSize) {
    return agtTracedCall(TR_KYVRV5, "RV5Connection::DeleteAlt", [&]() -> int {
        if (m_bSetupDone != 1) return RC_INTERNAL_ERROR;
        rv5Req_t request = newRequest(RV5_REQ_DELETE);
        if (!fillField(request.del.database, sizeof request.del.database, database))
            return refuseLongValue(database, msgOut, msgOutSize);
        rv5ReqResp_t response;
        return exchange(&request, &response, false, msgOut, msgOutSize);
    });
}

int RV5Connection::Term() {
    return agtTracedCall(TR_KYVRV5, "RV5Connection::Term", [&]() -> int {
        if (m_bSetupDone == 0) return RC_OK;
        rv5Req_t request = newRequest(RV5_REQ_TERM);
        rv5ReqResp_t response;
        memset(&response, 0, sizeof response);
        int rc = m_channelP != nullptr ? m_channelP->sendReq(&request) : RC_INTERNAL_ERROR;
        if (rc == RC_OK) rc = m_channelP->recvReqResp(&response);
        m_bSetupDone = 0;
        release();
        return rc;
    });
}

int RV5Connection::HistoryGetEntry(char* text) {
    (void)text;
    return RC_OK;
}

int initRv5Connection(RV5Connection& rv5, KyvServerInfo_t& server, const char* user, const char* password,
                      const char* configFile, char* msgOut, size_t msgOutSize, QrtPwCallback_t pwCallback) {
    return rv5.Init(server.serverName, server.rv5Database, server.rv5Instance, user, password, configFile,
                     server.rv5WorkDatabase, msgOut, msgOutSize, pwCallback);
}
