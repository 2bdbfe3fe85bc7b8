// RV5 agent process: start-up (caller check, pipes, trace options) and the request loop that
// answers the engine's requests one at a time through the RV5 layer.
#include "rv5agent/rv5comm.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "agent/optsupport.h"
#include "common/mem/pkmem.h"
#include "common/nls/nls.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

RV5ReqP* RV5Comm::m_rv5ReqObjP = nullptr;
RV5ApiDL* RV5Comm::m_rv5ApiObjP = nullptr;
int RV5Comm::m_bInitDone = 0;

namespace {

constexpr const char* kInvokedIncorrectly = "This program has been invoked incorrectly.";
constexpr const char* kNotFromCommandLine = "This program cannot be invoked from command line.";
constexpr const char* kTraceFileOption = "-tracefile";
constexpr const char* kTraceFlagsOption = "-traceflags";
constexpr const char* kMessagePrefix = "ZLD";

// Positions of the agent's command line.
enum ArgPosition : int {
    kArgCallerCheck = 1,
    kArgReadFd = 2,
    kArgWriteFd = 3,
    kArgEngineReadFd = 4,
    kArgEngineWriteFd = 5,
    kArgTraceFile = 6,
    kArgTraceFlags = 7,
    kArgMinimumCount = 6,
};

// One row of the loop's dispatch: the response type and the trace of a failed handler.
struct RequestKind {
    uint16_t responseType;
    const char* failureTrace;  // null: none
};
const RequestKind* requestKind(uint16_t requestType) {
    static const RequestKind kinds[] = {
        {0, nullptr},
        {RV5_RESP_INIT, "RV5 init failed\n"},
        {RV5_RESP_ARCHIVELOG, "RV5 archivelog failed\n"},
        {RV5_RESP_BACKUP, "RV5 backup failed\n"},
        {RV5_RESP_RESTORE, "RV5 restore failed\n"},
        {RV5_RESP_ROLLFORWARD, "RV5 rollforward failed\n"},
        {RV5_RESP_DELETE, "RV5 delete failed\n"},
        {RV5_RESP_TERM, nullptr},
    };
    if (requestType < RV5_REQ_INIT || requestType > RV5_REQ_TERM) return nullptr;
    return &kinds[requestType];
}

// The message field of a response of the given type (every type but none carries one).
char* responseMessage(rv5ReqResp_t* response) {
    switch (response->type) {
        case RV5_RESP_INIT: return response->init.message;
        case RV5_RESP_BACKUP: return response->backup.message;
        case RV5_RESP_ROLLFORWARD: return response->rollforward.message;
        default: return response->error.message;  // every other member is one message
    }
}

// A decimal number without sign naming a descriptor; false for anything else.
bool parseDescriptor(const char* text, int* fd) {
    if (text == nullptr || text[0] == '\0') return false;
    long value = 0;
    for (const char* digit = text; *digit != '\0'; ++digit) {
        if (*digit < '0' || *digit > '9') return false;
        value = value * 10 + (*digit - '0');
        if (value > INT_MAX) return false;
    }
    *fd = static_cast<int>(value);
    return true;
}

// True when fd is an open pipe end opened for accessMode (O_RDONLY or O_WRONLY).
bool isPipeEnd(int fd, int accessMode) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
    const int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_ACCMODE) == accessMode;
}

// True when arg holds "=" and the text before the first "=" is a leading part of name (any
// length, also none); *value then points after the "=".
bool optionValue(const char* arg, const char* name, const char** value) {
    const char* equals = strchr(arg, '=');
    if (equals == nullptr) return false;
    const size_t prefixLength = static_cast<size_t>(equals - arg);
    if (prefixLength > strlen(name) || strncmp(arg, name, prefixLength) != 0) return false;
    *value = equals + 1;
    return true;
}

// The agent's pipe descriptors from positions 2 to 5: four distinct open pipe ends, the
// agent's request end and the engine's response end readable, the other two writable.
bool takeDescriptors(char** argv, int fds[4]) {
    static const int kAccess[4] = {O_RDONLY, O_WRONLY, O_RDONLY, O_WRONLY};
    for (int fdIdx = 0; fdIdx < 4; ++fdIdx) {
        if (!parseDescriptor(argv[kArgReadFd + fdIdx], &fds[fdIdx]) || !isPipeEnd(fds[fdIdx], kAccess[fdIdx]))
            return false;
        for (int earlierIdx = 0; earlierIdx < fdIdx; ++earlierIdx)
            if (fds[earlierIdx] == fds[fdIdx]) return false;
    }
    return true;
}

void freeBlock(char** text) {
    void* block = *text;
    agtFree(&block, __FILE__, __LINE__);
    *text = nullptr;
}

}  // namespace

// ---------------------------------------------------------------- the loop

RV5Comm::RV5Comm(RV5ReqP* channel) {
    AGT_TRACE(TR_KYVRV5, "Enter & Exit %s\n", "RV5Comm::RV5Comm");
    m_rv5ReqObjP = channel;
    m_rv5ApiObjP = nullptr;
}

RV5Comm::~RV5Comm() { AGT_TRACE(TR_KYVRV5, "Enter & Exit %s\n", "RV5Comm::~RV5Comm"); }

int RV5Comm::run() {
    return agtTracedCall(TR_KYVRV5, "RV5Comm::run", [&]() -> int {
        // One request and one response record for the whole run.
        static rv5Req_t request;
        static rv5ReqResp_t response;
        int sendRc = RC_OK;
        for (;;) {
            memset(&request, 0, sizeof request);
            memset(&response, 0, sizeof response);
            bool stop = false;
            int rc = m_rv5ReqObjP->recvReq(&request);
            const RequestKind* kind = rc == RC_OK ? requestKind(request.type) : nullptr;
            if (rc != RC_OK) {
                response.type = RV5_RESP_ERROR;
                response.rc = rc;
                stop = true;
            } else if (kind == nullptr) {
                AGT_TRACE(TR_KYVRV5, "Unknown kyvrv5c request received, rc %d\n", int(request.type));
                response.type = RV5_RESP_ERROR;
                response.rc = RC_INTERNAL_ERROR;
                stop = true;
            } else if (request.type != RV5_REQ_INIT && request.type != RV5_REQ_TERM && m_bInitDone != 1) {
                // Nothing but init and term is served before a successful init.
                AGT_TRACE(TR_KYVRV5, "Request %d before a successful init refused\n", int(request.type));
                response.type = kind->responseType;
                response.rc = RC_INTERNAL_ERROR;
            } else {
                response.type = kind->responseType;
                switch (request.type) {
                    case RV5_REQ_INIT: rc = Init(&request.init, &response); break;
                    case RV5_REQ_ARCHIVELOG: rc = doArchiveLog(&response); break;
                    case RV5_REQ_BACKUP: rc = doBackup(&request.backup, &response); break;
                    case RV5_REQ_RESTORE: rc = doRestore(&request.restore, &response); break;
                    case RV5_REQ_ROLLFORWARD: rc = doRollfoward(&request.rollforward, &response); break;
                    case RV5_REQ_DELETE: rc = doDelete(&request.del, &response); break;
                    case RV5_REQ_TERM:
                        rc = Term();
                        response.rc = RC_OK;
                        stop = true;
                        break;
                }
                if (rc != RC_OK && kind->failureTrace != nullptr) AGT_TRACE(TR_KYVRV5, "%s", kind->failureTrace);
            }
            if (request.type == RV5_REQ_BACKUP) freeBlock(&request.backup.tableSpace);
            if (request.type == RV5_REQ_RESTORE) freeBlock(&request.restore.tableSpaceList);
            // The password of the init request does not outlive its handling.
            if (request.type == RV5_REQ_INIT) explicit_bzero(request.init.password, sizeof request.init.password);

            sendRc = m_rv5ReqObjP->sendReqResp(&response);
            if (stop || sendRc != RC_OK) break;
        }
        return sendRc;
    });
}

// ---------------------------------------------------------------- the handlers

int RV5Comm::Init(rv5InitReq_t* request, rv5ReqResp_t* response) {
    return agtTracedCall(TR_KYVRV5, "RV5Comm::Init", [&]() -> int {
        if (m_bInitDone == 1) {
            AGT_TRACE(TR_KYVRV5, "RV5Comm already inited\n");
            return RC_OK;
        }
        DBaseApiStatus status;
        // A layer left by a failed init is replaced.
        delete m_rv5ApiObjP;
        m_rv5ApiObjP = new (std::nothrow)
            RV5ApiDL(request->node, request->database, request->user, request->password);
        if (m_rv5ApiObjP == nullptr) {
            response->rc = RC_NO_MEMORY;
            return RC_NO_MEMORY;
        }
        int rc = m_rv5ApiObjP->Setup();
        if (rc == RC_OK) rc = m_rv5ApiObjP->Init(&status, nullptr);
        if (rc != RC_OK) {
            m_rv5ApiObjP->GetApiError(&status, rc, response->init.message, kRv5MessageCapacity, nullptr);
            response->rc = rc;
            return rc;
        }
        m_rv5ApiObjP->GetRv5DbName(&status, response->init.database, sizeof response->init.database);
        m_bInitDone = 1;
        return RC_OK;
    });
}

int RV5Comm::doArchiveLog(rv5ReqResp_t* response) {
    return agtTracedCall(TR_KYVRV5, "RV5Comm::doArchiveLog", [&]() -> int {
        DBaseApiStatus status;
        int rc = m_rv5ApiObjP->ArchiveLog(&status);
        if (rc != RC_OK) {
            response->rc = rc;
            m_rv5ApiObjP->GetApiError(&status, rc, response->archiveLog.message, kRv5MessageCapacity, nullptr);
        }
        return rc;
    });
}

namespace {
// The failure of a backup, restore, roll-forward or delete: its code, and for a library
// failure the layer's message.
void reportFailure(RV5ApiDL* layer, DBaseApiStatus* status, int rc, rv5ReqResp_t* response) {
    if (rc == RC_OK) return;
    response->rc = rc;
    if (rc == RC_RV5_FAILED || rc == RC_RV5_DB_NOT_FOUND)
        layer->GetApiError(status, rc, responseMessage(response), kRv5MessageCapacity, nullptr);
}

// A backup, restore, roll-forward or delete, traced as name: the response's message cleared,
// call(status) on the layer, its failure reported. Returns call's code.
template <typename Call>
int runOperation(const char* name, RV5ApiDL* layer, char* message, rv5ReqResp_t* response, Call call) {
    return agtTracedCall(TR_KYVRV5, name, [&]() -> int {
        DBaseApiStatus status;
        message[0] = '\0';
        const int rc = call(&status);
        reportFailure(layer, &status, rc, response);
        return rc;
    });
}
}  // namespace

int RV5Comm::doBackup(rv5BackupReq_t* request, rv5ReqResp_t* response) {
    return runOperation(
        "RV5Comm::doBackup", m_rv5ApiObjP, response->backup.message, response, [&](DBaseApiStatus* status) {
            return m_rv5ApiObjP->Backup(status, request->tableSpace, request->vendorOptions, request->numBuffers,
                                        request->bufferSize, request->parallelism, request->sessions,
                                        response->backup.timestamp, &response->backup.sizeMB, &response->backup.online);
        });
}

int RV5Comm::doRestore(rv5RestoreReq_t* request, rv5ReqResp_t* response) {
    return runOperation(
        "RV5Comm::doRestore", m_rv5ApiObjP, response->restore.message, response, [&](DBaseApiStatus* status) {
            return m_rv5ApiObjP->TableRestore(status, request->tableSpaceList, request->vendorOptions,
                                              request->timestamp, request->sourceDb, request->targetDb,
                                              request->targetPath, request->fullImage, request->replace,
                                              request->newLogPath, request->redirectPath, request->numBuffers,
                                              request->bufferSize, request->parallelism, request->sessions);
        });
}

int RV5Comm::doRollfoward(rv5RollforwardReq_t* request, rv5ReqResp_t* response) {
    return runOperation(
        "RV5Comm::doRollfoward", m_rv5ApiObjP, response->rollforward.message, response, [&](DBaseApiStatus* status) {
            return m_rv5ApiObjP->Rollforward(status, request->command, request->pitFlag, request->database,
                                             request->logTarget, request->pointInTime, &response->rollforward.output,
                                             response->rollforward.message);
        });
}

int RV5Comm::doDelete(rv5DeleteReq_t* request, rv5ReqResp_t* response) {
    return runOperation("RV5Comm::doDelete", m_rv5ApiObjP, response->del.message, response,
                        [&](DBaseApiStatus* status) { return m_rv5ApiObjP->Delete(status, request->database); });
}

int RV5Comm::Term() {
    return agtTracedCall(TR_KYVRV5, "RV5Comm::Term", [&]() -> int {
        if (m_bInitDone != 1) AGT_TRACE(TR_KYVRV5, "RV5Comm not inited\n");
        // A layer that a failed init left behind is detached as well: an attachment made
        // before the failure is not left to the process's end.
        if (m_rv5ApiObjP != nullptr) {
            DBaseApiStatus status;
            (void)m_rv5ApiObjP->Term(&status);
            delete m_rv5ApiObjP;
            m_rv5ApiObjP = nullptr;
        }
        m_bInitDone = 0;
        return RC_OK;
    });
}

// ---------------------------------------------------------------- the program

int rv5AgentMain(int argc, char** argv) {
    // 1./2. Only the engine starts the agent.
    if (argc < kArgMinimumCount) {
        printf("%s\n", kInvokedIncorrectly);
        return 1;
    }
    char* checkEnd = nullptr;
    errno = 0;
    const unsigned long checkNumber = strtoul(argv[kArgCallerCheck], &checkEnd, 10);
    if (errno != 0 || checkEnd == argv[kArgCallerCheck] || *checkEnd != '\0' || checkNumber != kRv5CallerCheckNumber) {
        printf("%s\n", kNotFromCommandLine);
        return 1;
    }
    // 3. The number does not stay visible in the process list.
    for (char* digit = argv[kArgCallerCheck]; *digit != '\0'; ++digit) *digit = 'x';

    // 4. Message object and trace object.
    newNlsGlobalObject(nullptr, 0);
    setNlsGlobalObjectMsgPrefix(kMessagePrefix);
    trcClass = new (std::nothrow) WYQCTrace();
    auto endProcessObjects = [&]() {
        delete trcClass;
        trcClass = nullptr;
        destroyNlsGlobalObject();
    };

    // 5. The pipes: the agent's two ends, and the engine's two ends, which the agent closes.
    int fds[4] = {-1, -1, -1, -1};
    if (!takeDescriptors(argv, fds)) {
        printf("%s\n", kInvokedIncorrectly);
        endProcessObjects();
        return 1;
    }
    psClose(fds[2]);
    psClose(fds[3]);

    // 6./7. Trace file and trace flags.
    int startRc = RC_OK;
    const char* value = nullptr;
    if (argc > kArgTraceFile && trcClass != nullptr && optionValue(argv[kArgTraceFile], kTraceFileOption, &value))
        startRc = trcClass->trBegin(value, 1);
    if (argc > kArgTraceFlags && trcClass != nullptr && optionValue(argv[kArgTraceFlags], kTraceFlagsOption, &value)) {
        char flags[TR_LINE_SIZE];
        utCopy(flags, sizeof flags, value);
        for (char* comma = strchr(flags, ','); comma != nullptr; comma = strchr(comma + 1, ',')) *comma = ' ';
        (void)trcClass->trEnable(flags, 1);
    }
    // 8.
    for (int argIdx = 0; argIdx < argc; ++argIdx) AGT_TRACE(TR_KYVRV5, "arv[%d]=%s\n", argIdx, argv[argIdx]);
    // 9.
    if (startRc != RC_OK) {
        psClose(fds[0]);
        psClose(fds[1]);
        endProcessObjects();
        return startRc;
    }

    // 10./11. Serve the channel.
    RV5ReqP* channel = new (std::nothrow) RV5ReqP(fds[0], fds[1]);
    int rc = RC_NO_MEMORY;
    if (channel != nullptr) {
        RV5Comm comm(channel);
        rc = comm.run();
    }
    delete channel;
    AGT_TRACE(TR_KYVRV5, "Exit %s, rc = %d\n", kRv5AgentProgram, rc);
    endProcessObjects();
    return rc;
}
