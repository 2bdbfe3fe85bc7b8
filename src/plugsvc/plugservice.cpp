// The service process's verb loop, its frame I/O and the status relay (see plugservice.h).

#include "plugsvc/plugservice.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/ut/bounded.h"
#include "common/ut/trace.h"
#include "plugin/piadapter.h"
#include "plugin/piexports.h"
#include "plugin/verbframe.h"

using namespace verbs;

#define SVC_TRACE(...)                                               \
    do {                                                             \
        if (TR_API) trPrintf("unx/kyvplug2", __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

constexpr size_t kMessageSize = 23030;

int sock1 = -1;
unsigned char plugBuffer[kMaxFrame];
unsigned char statusBuffer[kMaxFrame];
// One message buffer for every request of the session, emptied before each verb: a reply
// carries what the engine and the adapter wrote into it for that verb.
char gMessage[kMessageSize];
pthread_mutex_t gStatusMutex = PTHREAD_MUTEX_INITIALIZER;

// The get-next areas of the service (not cleared between verbs).
piKyvSessInfo_t gSessInfo;
piKyvApiVersion_t gApiVersion;
piKyvServerInfo_t gServerInfo;
piKyvDbRecord_t gDbRecord;
kyvqryRespBackupData gQryRecord;
piKyvRv5Info_t gRv5Info;

int16_t wide(int rc) { return static_cast<int16_t>(static_cast<uint16_t>(rc & 0xffff)); }

// A text of a request as a new text, or null for an empty slot.
std::unique_ptr<char[]> copyOrNull(const std::string& text) {
    if (text.empty()) return nullptr;
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

// A text of a request as a new text, empty for an empty slot.
std::unique_ptr<char[]> copyOrEmpty(const std::string& text) {
    std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    memcpy(copy.get(), text.c_str(), text.size() + 1);
    return copy;
}

qrtDate dateOf(const VerbDate& date) {
    qrtDate out{};
    out.year = date.year;
    out.month = date.month;
    out.day = date.day;
    out.hour = date.hour;
    out.minute = date.minute;
    out.second = date.second;
    return out;
}

void sendReply(size_t length) { plugSendVerb(plugBuffer, static_cast<unsigned short>(length)); }

void serveInit(const InitRequest& request) {
    piQueryAppIn_t appIn{};
    appIn.stVersion = 1;
    piQueryKyvAppOut_t appOut{};
    piQueryApp(&appIn, &appOut);
    std::unique_ptr<piKyvInitIn_t> in(new piKyvInitIn_t());
    std::unique_ptr<piKyvInitOut_t> out(new piKyvInitOut_t());
    in->stVersion = 1;
    in->hostVersion[0] = 5;
    in->hostVersion[1] = 5;
    in->hostVersion[2] = 3;
    utCopy(in->hostDir, sizeof in->hostDir, request.hostDir.c_str());
    utCopy(in->extraText1, sizeof in->extraText1, request.extraText1.c_str());
    utCopy(in->serviceDir, sizeof in->serviceDir, request.serviceDir.c_str());
    utCopy(in->extraText2, sizeof in->extraText2, request.extraText2.c_str());
    utCopy(in->traceFile, sizeof in->traceFile, request.traceFile.c_str());
    utCopy(in->traceFlags, sizeof in->traceFlags, request.traceFlags.c_str());
    utCopy(in->configFile, sizeof in->configFile, request.configFile.c_str());
    in->extraValue = request.extraValue;
    in->msgBuffer = gMessage;
    const int rc = piKyvInit(in.get(), out.get());
    sendReply(writeInitReply(plugBuffer, wide(rc), out->sessionHandle, gMessage));
}

void serveOpen(uint32_t handle, const char* tempName) {
    std::unique_ptr<piKyvOpenIn_t> in(new piKyvOpenIn_t());
    piKyvOpenOut_t out{};
    in->stVersion = 1;
    in->sessionHandle = handle;
    utCopy(in->programName, sizeof in->programName, tempName);
    in->msgBuffer = gMessage;
    const int rc = piKyvOpen(in.get(), &out);
    SVC_TRACE("Open returned %d\n", rc);
    sendReply(writeMessageReply(plugBuffer, PLUG_VERB_OPEN_REPLY, wide(rc), gMessage));
}

void serveBeginQuery(const BeginQueryRequest& request) {
    std::unique_ptr<piKyvBeginQueryIn_t> in(new piKyvBeginQueryIn_t());
    piKyvBeginQueryOut_t out{};
    in->stVersion = 1;
    in->sessionHandle = request.remoteHandle;
    in->queryType = request.queryType;
    in->logFilter = request.logFilter;
    in->dbQueryType = request.dbQueryType;
    in->bInactive = request.bInactive;
    in->bGuiFilter = request.bGuiFilter;
    in->bSubDir = request.bSubDir;
    in->pointInTime = dateOf(request.pointInTime);
    if (request.name.empty())
        SVC_TRACE("BeginQuery for empty string\n");
    else
        SVC_TRACE("BeginQuery for %s\n", request.name.c_str());
    in->nameStackP = convertString2List(request.nameCount, request.name.empty() ? nullptr : request.name.c_str());
    std::unique_ptr<char[]> serverName = copyOrNull(request.serverName);
    std::unique_ptr<char[]> extraName = copyOrNull(request.extraName);
    in->serverName = serverName.get();
    in->extraName = extraName.get();
    in->msgBuffer = gMessage;
    SVC_TRACE("Processing plugBeginQuery type %d\n", request.queryType);
    const int rc = piKyvBeginQuery(in.get(), &out);
    sendReply(writeMessageReply(plugBuffer, PLUG_VERB_BEGIN_QUERY_REPLY, wide(rc), gMessage));
    freeNameStack(in->nameStackP);
}

void serveGetNext(const GetNextRequest& request) {
    if (request.queryType < 1 || request.queryType > 12) {
        SVC_TRACE("Unexpected command to  plugSendQryResp %d\n", request.queryType);
        sendReply(writeGetNextReply(plugBuffer, request.queryType, PIKYV_RC_UNKNOWN_TYPE, GetNextImages()));
        return;
    }
    piKyvGetNextQObjIn_t in{};
    in.stVersion = 1;
    in.sessionHandle = request.remoteHandle;
    in.queryType = request.queryType;
    piKyvGetNextQObjOut_t out{};
    out.stVersion = 2;
    out.sessInfoP = &gSessInfo;
    out.apiVersionP = &gApiVersion;
    out.serverInfoP = &gServerInfo;
    out.dbRecordP = &gDbRecord;
    out.qryRecordP = &gQryRecord;
    out.rv5InfoP = &gRv5Info;
    SVC_TRACE("Processing plugGetNext type %d\n", request.queryType);
    const int rc = piKyvGetNextQObj(&in, &out);
    GetNextImages images;
    images.sessInfo = reinterpret_cast<const unsigned char*>(&gSessInfo);
    images.apiVersion = reinterpret_cast<const unsigned char*>(&gApiVersion);
    images.serverInfo = reinterpret_cast<const unsigned char*>(&gServerInfo);
    images.dbRecord = reinterpret_cast<const unsigned char*>(&gDbRecord);
    images.qryRecord = reinterpret_cast<const unsigned char*>(&gQryRecord);
    images.rv5Info = reinterpret_cast<const unsigned char*>(&gRv5Info);
    sendReply(writeGetNextReply(plugBuffer, request.queryType, wide(rc), images));
}

void serveSend(const SendRequest& request) {
    piKyvSendIn_t in{};
    piKyvSendOut_t out{};
    in.stVersion = 1;
    in.sessionHandle = request.remoteHandle;
    in.actionType = request.actionType;
    in.bLastCall = request.bLastCall;
    std::unique_ptr<char[]> dbName = copyOrNull(request.dbName);
    in.dbName = dbName.get();
    in.msgBuffer = gMessage;
    SVC_TRACE("Processing plugSend type %d\n", request.actionType);
    const int rc = piKyvSend(&in, &out, KyvRemoteStatus);
    if (gMessage[0] != '\0') SVC_TRACE("Send response msg \n %s \n", gMessage);
    sendReply(writeMessageReply(plugBuffer, PLUG_VERB_SEND_REPLY, wide(rc), gMessage));
}

void serveRecv(const RecvRequest& request) {
    if (request.payloadVersion != kRecvPayloadVersion) {
        SVC_TRACE("Received verb version (%d) does not match expected version (%d).\n"
                  "Make sure Kyvora plugin library and kyvqrtp are the same version\n",
                  request.payloadVersion, kRecvPayloadVersion);
        // A reply, so that the plug-in does not wait for one without end.
        sendReply(writeMessageReply(plugBuffer, PLUG_VERB_RECV_REPLY, PIKYV_RC_VERSION, gMessage));
        return;
    }
    std::unique_ptr<piKyvRecv_t> in(new piKyvRecv_t());
    piKyvRecvOut_t out{};
    in->stVersion = 3;
    in->sessionHandle = request.remoteHandle;
    in->actionType = request.actionType;
    in->bLastCall = request.bLastCall;
    in->bActivate = request.bActivate;
    in->bApplyLogs = request.bApplyLogs;
    in->bReplace = request.bReplace;
    in->bSubDir = request.bSubDir;
    in->bInPlace = request.bInPlace;
    in->bLockGroup = request.bLockGroup;
    in->bIsolate = request.bIsolate;
    std::unique_ptr<char[]> dbName = copyOrEmpty(request.dbName), intoPath = copyOrEmpty(request.intoPath),
                            logPath = copyOrEmpty(request.rv5LogPath), altName = copyOrEmpty(request.rv5AltDbName),
                            contPath = copyOrEmpty(request.rv5ContainerPath);
    in->dbName = dbName.get();
    in->intoPath = intoPath.get();
    in->rv5LogPath = logPath.get();
    in->rv5AltDbName = altName.get();
    in->rv5ContainerPath = contPath.get();
    std::unique_ptr<kyvqryRespBackupData> record;
    if (request.hasRecord) {
        record.reset(new kyvqryRespBackupData);
        memcpy(record.get(), request.record, sizeof *record);
        in->qryRecordP = record.get();
    }
    in->pointInTime = dateOf(request.pointInTime);
    in->msgBuffer = gMessage;
    SVC_TRACE("Processing plugRecv type %d\n", request.actionType);
    const int rc = piKyvRecv(in.get(), &out, KyvRemoteStatus);
    if (gMessage[0] != '\0') SVC_TRACE("Recv response msg \n %s \n", gMessage);
    sendReply(writeMessageReply(plugBuffer, PLUG_VERB_RECV_REPLY, wide(rc), gMessage));
}

}  // namespace

int plugConnect(int port) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0) {
        printf("Unable to open socket, Errno = %d\n", errno);
        return -1;
    }
    // The plug-in listens on the loopback address only.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    printf("qrtkyvp connecting to port %d\n", port);
    const int rc = connect(sock, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0) {
        const int err = errno;
        printf("connect returned %d\n", rc);
        printf("connect err %s\n", strerror(err));
        printf("Shutting down WYQ for Kyvora process\n");
        close(sock);
        return -1;
    }
    return sock;
}

int plugRecvVerb() {
    ReadFailure why = ReadFailure::None;
    const int length = readFrame(sock1, plugBuffer, &why);
    if (length < 0) {
        if (why == ReadFailure::Closed)
            SVC_TRACE("WYQ process Read zero bytes from closed socket\nShutting down WYQ for Kyvora process\n");
        else if (why == ReadFailure::BadLength)
            SVC_TRACE("WYQ length = %d is greater than buffer size %d\n", frameLength(plugBuffer),
                      static_cast<int>(kMaxFrame));
        else
            SVC_TRACE("WYQ process Unable to read from socket\nShutting down WYQ for Kyvora process\n");
        return -1;
    }
    SVC_TRACE("WYQ read %d bytes\n", length - static_cast<int>(kHeadSize));
    return length - static_cast<int>(kHeadSize);
}

int plugSendVerb(unsigned char* frame, unsigned short length) {
    SVC_TRACE("WYQ process writing %d bytes on socket %d\n", length, sock1);
    if (length > kMaxFrame) {
        SVC_TRACE("WYQ Buffer was clobbered by oversized send verb\n");
        return -1;
    }
    const int written = length == 0 ? -1 : writeFrame(sock1, frame, length);
    if (written == -1 || written == 0) SVC_TRACE("Error sending verb\n");
    return written;
}

extern "C" void KyvRemoteStatus(piKyvCallBackIn* in, piKyvCallBackOut* out) {
    SVC_TRACE("KyvRemoteStatus entered for %u\n", in->statusType);
    pthread_mutex_lock(&gStatusMutex);
    StatusVerb status;
    status.statusType = static_cast<uint16_t>(in->statusType);
    status.secondWord = in->reserved1;
    status.statusRc = in->statusRc;
    status.count1 = in->count1;
    status.count2 = in->count2;
    status.bytesDone = (static_cast<uint64_t>(in->bytesDoneHi) << 32) | in->bytesDoneLo;
    status.objectSize = (static_cast<uint64_t>(in->objectSizeHi) << 32) | in->objectSizeLo;
    status.bytesTotal = (static_cast<uint64_t>(in->bytesTotalHi) << 32) | in->bytesTotalLo;
    switch (in->statusType) {
        case kStatusProgress:
            SVC_TRACE("hi: %ld lo: %ld of total hi: %ld lo: %ld bytes processed\n", static_cast<long>(in->bytesDoneHi),
                      static_cast<long>(in->bytesDoneLo), static_cast<long>(in->bytesTotalHi),
                      static_cast<long>(in->bytesTotalLo));
            break;
        case kStatusFinish: SVC_TRACE("finishStatus\n"); break;
        case kStatusMessage: SVC_TRACE("Get message\n %s\n", in->messageText != nullptr ? in->messageText : ""); break;
        case kStatusBegin:
            SVC_TRACE("Beginning %s processing %u of %u\n", in->objectName != nullptr ? in->objectName : "",
                      in->count1, in->count2);
            break;
        case kStatusEnd:
            SVC_TRACE("end processing for %s. Rc %d, bytes hi: %ld lo: %ld\n",
                      in->objectName != nullptr ? in->objectName : "", in->statusRc,
                      static_cast<long>(in->bytesTotalHi), static_cast<long>(in->bytesTotalLo));
            break;
        case kStatusStart: SVC_TRACE("startStatus\n"); break;
        case kStatusWait: SVC_TRACE("waitStatus\n"); break;
        default: SVC_TRACE("unknown, status\n"); break;
    }
    const size_t length = writeStatus(statusBuffer, status, in->objectName, in->messageText);
    const int sent = plugSendVerb(statusBuffer, static_cast<unsigned short>(length));
    if (sent == -1 || sent == 0) {
        SVC_TRACE("Error sending Remote status verb\n");
        pthread_mutex_unlock(&gStatusMutex);
        return;
    }
    StatusReply answer;
    if (plugRecvVerb() < 0) {
        SVC_TRACE("Error receiving status response verb\n");
        out->bCancel = 0;
    } else if (frameVerb(plugBuffer) != PLUG_VERB_STATUS_REPLY || !readStatusReply(plugBuffer, &answer)) {
        SVC_TRACE("Unexpected verb %d received by RecvStatusResp\n", frameVerb(plugBuffer));
        out->bCancel = 0;
    } else if (answer.answer == kCancelAnswer) {
        SVC_TRACE("Cancelling the request\n");
        out->bCancel = 1;
    } else {
        out->bCancel = 0;
    }
    pthread_mutex_unlock(&gStatusMutex);
}

piKyvNameStack_t* convertString2List(int count, const char* name) {
    if (name == nullptr) {
        SVC_TRACE("convertString2List returning an empty list\n");
        return nullptr;
    }
    if (count != 1) {
        SVC_TRACE("convertString2List count %d is not 1\n", count);
        return nullptr;
    }
    piKyvNameStack_t* stack = new piKyvNameStack_t;
    stack->capacity = 1;
    stack->count = 1;
    stack->items = new nameString_t[1];
    utCopy(stack->items[0].name, sizeof stack->items[0].name, name);
    return stack;
}

void freeNameStack(piKyvNameStack_t* stack) {
    if (stack == nullptr) return;
    delete[] stack->items;
    delete stack;
}

namespace {

// Decodes the frame in plugBuffer as a Request and serves it; false when it does not decode.
template <typename Request>
bool decodeAndServe(bool (*read)(const unsigned char*, Request*), void (*serve)(const Request&)) {
    Request request;
    if (!read(plugBuffer, &request)) return false;
    serve(request);
    return true;
}

}  // namespace

int plugServe(int sock, const char* tempName) {
    sock1 = sock;
    for (;;) {
        SVC_TRACE("WYQ process waiting for a verb, %s\n", tempName);
        if (plugRecvVerb() < 0) {
            printf("Shutting down WYQ for kyvora process\n");
            close(sock1);
            return kPlugSvcReadFailed;
        }
        const unsigned char verb = frameVerb(plugBuffer);
        // A reply's text belongs to its own call: no earlier failure's text goes with it.
        gMessage[0] = '\0';
        bool decoded = true;
        switch (verb) {
            case PLUG_VERB_INIT:
                decoded = decodeAndServe(readInit, serveInit);
                break;
            case PLUG_VERB_OPEN: {
                HandleRequest request;
                if ((decoded = readHandleRequest(plugBuffer, &request))) serveOpen(request.remoteHandle, tempName);
                break;
            }
            case PLUG_VERB_BEGIN_QUERY:
                decoded = decodeAndServe(readBeginQuery, serveBeginQuery);
                break;
            case PLUG_VERB_GET_NEXT:
                decoded = decodeAndServe(readGetNext, serveGetNext);
                break;
            case PLUG_VERB_SEND:
                decoded = decodeAndServe(readSend, serveSend);
                break;
            case PLUG_VERB_RECV:
                decoded = decodeAndServe(readRecv, serveRecv);
                break;
            case PLUG_VERB_TERM: {
                HandleRequest request;
                if (!(decoded = readHandleRequest(plugBuffer, &request))) break;
                SVC_TRACE("Processing plugTerm\n");
                piKyvTermIn_t in{};
                piKyvTermOut_t out{};
                in.stVersion = 1;
                in.sessionHandle = request.remoteHandle;
                const int rc = piKyvTerm(&in, &out);
                fflush(nullptr);
                unlink(tempName);
                sendReply(writeShortReply(plugBuffer, PLUG_VERB_TERM_REPLY, wide(rc)));
                printf("Closing WYQ process socket. No more WYQUtils\n");
                fflush(nullptr);
                close(sock1);
                return 0;
            }
            case PLUG_VERB_CLOSE: {
                HandleRequest request;
                if (!(decoded = readHandleRequest(plugBuffer, &request))) break;
                SVC_TRACE("Processing plugClose\n");
                piKyvCloseIn_t in{};
                piKyvCloseOut_t out{};
                in.stVersion = 1;
                in.sessionHandle = request.remoteHandle;
                const int rc = piKyvClose(&in, &out);
                sendReply(writeShortReply(plugBuffer, PLUG_VERB_CLOSE_REPLY, wide(rc)));
                break;
            }
            case PLUG_VERB_END_QUERY: {
                HandleRequest request;
                if (!(decoded = readHandleRequest(plugBuffer, &request))) break;
                SVC_TRACE("Processing plugEndQuery %d\n", request.queryType);
                piKyvEndQueryIn_t in{};
                piKyvEndQueryOut_t out{};
                in.stVersion = 1;
                in.sessionHandle = request.remoteHandle;
                in.queryType = request.queryType;
                const int rc = piKyvEndQuery(&in, &out);
                sendReply(writeEndQueryReply(plugBuffer, wide(rc)));
                break;
            }
            default:
                SVC_TRACE("A WYQ internal processing error has been detected.\nAn unknown verb has been detected, "
                          "verb = %d\n",
                          verb);
                break;
        }
        if (!decoded) {
            // A frame whose fields point outside it counts as a failed read.
            SVC_TRACE("WYQ process received a malformed verb %d\nShutting down WYQ for Kyvora process\n", verb);
            printf("Shutting down WYQ for kyvora process\n");
            close(sock1);
            return kPlugSvcReadFailed;
        }
    }
}
