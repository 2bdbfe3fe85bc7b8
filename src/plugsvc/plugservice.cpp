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
#include <new>
#include <string>

#include "common/ut/bounded.h"
#include "common/ut/trace.h"
#include "piadapter/piadapter.h"
#include "piadapter/queryapp.h"
#include "verbs/verbframe.h"

using namespace verbs;

#define SVC_TRACE(...)                                               \
    do {                                                             \
        if (TR_API) trPrintf("unx/kyvplug2", __LINE__, __VA_ARGS__); \
    } while (0)

namespace {

constexpr size_t kMessageSize = 23030;

// The service's process-wide objects, in one place. The process serves one session on one
// connection; every object lives as long as the process, is made zero-filled at its start (no
// object is created later) and is never freed.
//
// sock1: the connection to the plug-in. Set by plugServe before its first verb, closed when it
//   ends. Read and written by the verb loop on the main thread and by KyvRemoteStatus on the
//   engine's threads while a send or receive call runs (the loop then waits in the adapter, so
//   the two never use it at once).
// plugBuffer: the frame buffer of the verb loop: each request verb is read into it, decoded and
//   its reply built in it. Main thread; KyvRemoteStatus reads the status reply into it under
//   gStatusMutex while the loop waits in the adapter.
// statusBuffer: the frame buffer of the status verbs; KyvRemoteStatus only, under gStatusMutex.
// gMessage: the one message buffer of every request of the session, emptied before each verb
//   (a reply carries what the engine and the adapter wrote into it for that verb). Main thread;
//   the engine's threads write into it only during the call that handed it over.
// gStatusMutex: keeps two status exchanges from ever interleaving.
// gSessInfo .. gRv5Info: the get-next areas that the adapter fills and the reply carries (not
//   cleared between verbs); gRecord: the receive verb's query record. Main thread only.
int sock1 = -1;
unsigned char plugBuffer[kMaxFrame];
unsigned char statusBuffer[kMaxFrame];
char gMessage[kMessageSize];
pthread_mutex_t gStatusMutex = PTHREAD_MUTEX_INITIALIZER;
piKyvSessInfo_t gSessInfo;
piKyvApiVersion_t gApiVersion;
piKyvServerInfo_t gServerInfo;
piKyvDbRecord_t gDbRecord;
kyvqryRespBackupData gQryRecord;
piKyvRv5Info_t gRv5Info;
kyvqryRespBackupData gRecord;

int16_t wide(int rc) { return static_cast<int16_t>(static_cast<uint16_t>(rc & 0xffff)); }

void sendReply(size_t length) { plugSendVerb(plugBuffer, static_cast<unsigned short>(length)); }

// The reply of a send or receive call (what: "Send" or "Recv"), its text traced when it has one.
void sendActionReply(unsigned char verb, const char* what, int rc) {
    if (gMessage[0] != '\0') SVC_TRACE("%s response msg \n %s \n", what, gMessage);
    sendReply(writeMessageReply(plugBuffer, verb, wide(rc), gMessage));
}

// Each serve function decodes the verb in plugBuffer into the adapter's record (on the stack,
// zero-filled, as the host makes its own), calls the adapter and sends the reply; false when
// the verb does not decode (nothing is called or sent then).
bool serveInit() {
    InitRequest request;
    piKyvInitIn_t in{};
    piKyvInitOut_t out{};
    if (!readInit(plugBuffer, &request, &in)) return false;
    piQueryAppIn_t appIn{};
    appIn.stVersion = 1;
    piQueryKyvAppOut_t appOut{};
    piQueryApp(&appIn, &appOut);
    in.stVersion = 1;
    in.hostVersion[0] = 5;
    in.hostVersion[1] = 5;
    in.hostVersion[2] = 3;
    in.msgBuffer = gMessage;
    const int rc = piKyvInit(&in, &out);
    sendReply(writeInitReply(plugBuffer, wide(rc), out.sessionHandle, gMessage));
    return true;
}

// The record of a verb that carries the remote handle alone (open, close, term; end query its
// query type as well, in *request): version 1 and the frame's handle as its session handle.
// false when the verb does not decode.
template <typename In>
bool readHandleRecord(In* in, HandleRequest* request) {
    if (!readHandleRequest(plugBuffer, request)) return false;
    in->stVersion = 1;
    in->sessionHandle = request->remoteHandle;
    return true;
}

bool serveOpen(const char* tempName) {
    HandleRequest request;
    piKyvOpenIn_t in{};
    piKyvOpenOut_t out{};
    if (!readHandleRecord(&in, &request)) return false;
    utCopy(in.programName, sizeof in.programName, tempName);
    in.msgBuffer = gMessage;
    const int rc = piKyvOpen(&in, &out);
    SVC_TRACE("Open returned %d\n", rc);
    sendReply(writeMessageReply(plugBuffer, PLUG_VERB_OPEN_REPLY, wide(rc), gMessage));
    return true;
}

bool serveBeginQuery() {
    BeginQueryRequest request;
    piKyvBeginQueryIn_t in{};
    piKyvBeginQueryOut_t out{};
    if (!readBeginQuery(plugBuffer, &request, &in)) return false;
    in.stVersion = 1;
    if (request.name.empty())
        SVC_TRACE("BeginQuery for empty string\n");
    else
        SVC_TRACE("BeginQuery for %s\n", request.name.c_str());
    const char* name = request.name.empty() ? nullptr : request.name.c_str();
    in.nameStackP = convertString2List(request.nameCount, name);
    if (in.nameStackP == nullptr && name != nullptr && request.nameCount == 1) {
        sendReply(writeMessageReply(plugBuffer, PLUG_VERB_BEGIN_QUERY_REPLY, PIKYV_RC_NO_MEMORY, gMessage));
        return true;
    }
    in.msgBuffer = gMessage;
    SVC_TRACE("Processing plugBeginQuery type %d\n", request.queryType);
    const int rc = piKyvBeginQuery(&in, &out);
    sendReply(writeMessageReply(plugBuffer, PLUG_VERB_BEGIN_QUERY_REPLY, wide(rc), gMessage));
    freeNameStack(in.nameStackP);
    return true;
}

bool serveGetNext() {
    GetNextRequest request;
    if (!readGetNext(plugBuffer, &request)) return false;
    if (queryTypeRule(request.queryType) == nullptr) {
        SVC_TRACE("Unexpected command to  plugSendQryResp %d\n", request.queryType);
        sendReply(writeGetNextReply(plugBuffer, request.queryType, PIKYV_RC_UNKNOWN_TYPE, GetNextImages()));
        return true;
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
    sendReply(writeGetNextReply(plugBuffer, request.queryType, wide(rc), imagesOf(out)));
    return true;
}

bool serveSend() {
    SendRequest request;
    piKyvSendIn_t in{};
    piKyvSendOut_t out{};
    if (!readSend(plugBuffer, &request, &in)) return false;
    in.stVersion = 1;
    in.msgBuffer = gMessage;
    SVC_TRACE("Processing plugSend type %d\n", request.actionType);
    sendActionReply(PLUG_VERB_SEND_REPLY, "Send", piKyvSend(&in, &out, KyvRemoteStatus));
    return true;
}

bool serveRecv() {
    RecvRequest request;
    piKyvRecv_t in{};
    piKyvRecvOut_t out{};
    if (!readRecv(plugBuffer, &request, &in, &gRecord)) return false;
    if (request.payloadVersion != kRecvPayloadVersion) {
        SVC_TRACE("Received verb version (%d) does not match expected version (%d).\n"
                  "Make sure Kyvora plugin library and kyvqrtp are the same version\n",
                  request.payloadVersion, kRecvPayloadVersion);
        // A reply, so that the plug-in does not wait for one without end.
        sendReply(writeMessageReply(plugBuffer, PLUG_VERB_RECV_REPLY, PIKYV_RC_VERSION, gMessage));
        return true;
    }
    in.stVersion = 3;
    in.msgBuffer = gMessage;
    SVC_TRACE("Processing plugRecv type %d\n", request.actionType);
    sendActionReply(PLUG_VERB_RECV_REPLY, "Recv", piKyvRecv(&in, &out, KyvRemoteStatus));
    return true;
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
    const size_t length = writeStatus(statusBuffer, *in);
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
    piKyvNameStack_t* stack = new (std::nothrow) piKyvNameStack_t;
    nameString_t* items = new (std::nothrow) nameString_t[1];
    if (stack == nullptr || items == nullptr) {
        SVC_TRACE("convertString2List is out of memory\n");
        delete stack;
        delete[] items;
        return nullptr;
    }
    stack->capacity = 1;
    stack->count = 1;
    stack->items = items;
    utCopy(stack->items[0].name, sizeof stack->items[0].name, name);
    return stack;
}

void freeNameStack(piKyvNameStack_t* stack) {
    if (stack == nullptr) return;
    delete[] stack->items;
    delete stack;
}

void plugRemoveTempFile(const char* tempName) {
    static bool removed = false;
    if (removed) return;
    removed = true;
    if (unlink(tempName) != 0 && errno != ENOENT) SVC_TRACE("Unable to remove %s: %s\n", tempName, strerror(errno));
}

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
                decoded = serveInit();
                break;
            case PLUG_VERB_OPEN:
                decoded = serveOpen(tempName);
                break;
            case PLUG_VERB_BEGIN_QUERY:
                decoded = serveBeginQuery();
                break;
            case PLUG_VERB_GET_NEXT:
                decoded = serveGetNext();
                break;
            case PLUG_VERB_SEND:
                decoded = serveSend();
                break;
            case PLUG_VERB_RECV:
                decoded = serveRecv();
                break;
            case PLUG_VERB_TERM: {
                HandleRequest request;
                piKyvTermIn_t in{};
                piKyvTermOut_t out{};
                if (!(decoded = readHandleRecord(&in, &request))) break;
                SVC_TRACE("Processing plugTerm\n");
                const int rc = piKyvTerm(&in, &out);
                fflush(nullptr);
                plugRemoveTempFile(tempName);
                sendReply(writeShortReply(plugBuffer, PLUG_VERB_TERM_REPLY, wide(rc)));
                printf("Closing WYQ process socket. No more WYQUtils\n");
                fflush(nullptr);
                close(sock1);
                return 0;
            }
            case PLUG_VERB_CLOSE: {
                HandleRequest request;
                piKyvCloseIn_t in{};
                piKyvCloseOut_t out{};
                if (!(decoded = readHandleRecord(&in, &request))) break;
                SVC_TRACE("Processing plugClose\n");
                const int rc = piKyvClose(&in, &out);
                sendReply(writeShortReply(plugBuffer, PLUG_VERB_CLOSE_REPLY, wide(rc)));
                break;
            }
            case PLUG_VERB_END_QUERY: {
                HandleRequest request;
                piKyvEndQueryIn_t in{};
                piKyvEndQueryOut_t out{};
                if (!(decoded = readHandleRecord(&in, &request))) break;
                SVC_TRACE("Processing plugEndQuery %d\n", request.queryType);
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
