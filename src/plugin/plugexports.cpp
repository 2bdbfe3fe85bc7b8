// The plug-in's exports to its host: piKyvInitUNX starts a session's service (plugstart.h), and
// every later session call is one verb exchange with it; a failed exchange ends what is left of
// the service (plugend.h). The host's records are read and written here alone.

#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "common/nls/nls.h"
#include "common/ut/trace.h"
#include "pihost.h"
#include "plugin/piexports.h"
#include "plugin/plugend.h"
#include "plugin/plugmessage.h"
#include "plugin/plugsession.h"
#include "plugin/plugstart.h"
#include "plugin/plugtable.h"
#include "plugin/plugtrace.h"
#include "verbs/verbframe.h"

using namespace verbs;

namespace {

// Reads the reply of an export that takes its reply itself: 0 and the frame in the buffer,
// 5608 when the read failed or the frame does not decode, 5609 for another verb.
int readReply(piKyvUNXThreadGlobal* session, unsigned char verb, const char* exportName) {
    if (RecvVerb(session) < 0) return PIKYV_RC_VERB_IO;
    if (frameVerb(session->buffer) != verb) {
        PLUG_TRACE("Unexpected verb %d received on %s\n", frameVerb(session->buffer), exportName);
        return PIKYV_RC_UNEXPECTED_VERB;
    }
    return 0;
}

// Sends the frame of length bytes and reads its message reply of verb replyVerb: the reply's
// code, also into *outRc, and its message into msgBuffer (either may be null: not written);
// 5608 or 5609 when the exchange fails (*outRc then holds what the failed send returned, or
// stays as it was).
int exchangeForMessage(piKyvUNXThreadGlobal* session, size_t length, unsigned char replyVerb, const char* exportName,
                       uint32_t* outRc, char* msgBuffer) {
    int sent = 0;
    if (!sendFrame(session, length, &sent)) {
        if (outRc != nullptr) *outRc = static_cast<uint32_t>(sent);
        return exchangeFailed(session, PIKYV_RC_VERB_IO, msgBuffer);
    }
    int rc = readReply(session, replyVerb, exportName);
    MessageReply reply;
    if (rc == 0 && !readMessageReply(session->buffer, &reply)) rc = PIKYV_RC_VERB_IO;
    if (rc != 0) return exchangeFailed(session, rc, msgBuffer);
    if (outRc != nullptr) *outRc = static_cast<uint32_t>(reply.rc);
    copyMessage(reply.message, msgBuffer);
    return reply.rc;
}

// Sends the frame of length bytes and waits for its reply, relaying status verbs
// (RecvSendRep): the reply's code, also into *outRc; 5608 when the exchange fails.
int exchangeWithStatus(piKyvUNXThreadGlobal* session, size_t length, char* msgBuffer, uint32_t* outRc) {
    int sent = 0;
    if (!sendFrame(session, length, &sent)) {
        *outRc = static_cast<uint32_t>(sent);
        return exchangeFailed(session, PIKYV_RC_VERB_IO, msgBuffer);
    }
    int rc = RecvSendRep(session, msgBuffer);
    if (rc == -1) rc = exchangeFailed(session, PIKYV_RC_VERB_IO, msgBuffer);
    *outRc = static_cast<uint32_t>(rc);
    return rc;
}

// Waits up to waitMs for the service to close its end of the connection.
void awaitClosedConnection(int sock, int waitMs) {
    pollfd entry{sock, POLLIN, 0};
    char discard[256];
    while (poll(&entry, 1, waitMs) > 0) {
        const ssize_t got = recv(sock, discard, sizeof discard, 0);
        if (got <= 0) return;
    }
}

// The session of a send or receive call (in: the host's record), made ready for the status
// relay: the host's routine, the operation, and bLastCall as the pending status. Null with *rc
// 5603 when there is no such session, or 5604 with the message written when rule (the rule of
// the call's action type) is null.
template <typename In>
piKyvUNXThreadGlobal* startAction(const In* in, piKyvStatusFn_t callback, int operation, const TypeRule* rule,
                                  const char* what, int* rc) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) {
        *rc = PIKYV_RC_NO_SESSION;
        return nullptr;
    }
    session->callback = callback;
    session->operation = operation;
    session->statusPending = static_cast<uint16_t>(in->bLastCall);
    if (rule == nullptr) {
        tellHost(in->msgBuffer, "Invalid %s action type %d\n", what, static_cast<int>(in->actionType));
        *rc = PIKYV_RC_UNKNOWN_TYPE;
        return nullptr;
    }
    return session;
}

}  // namespace

extern "C" {

int piTerminateUNX() {
    reapLeftChildren();
    printf("piTerminate (kyvplug) entered\n");
    fflush(stdout);
    return piTerminate();
}

int piKyvInitUNX(piKyvInitIn_t* in, piKyvInitOut_t* out) {
    reapLeftChildren();
    out->stVersion = 1;
    if (in->stVersion > 1) {
        tellHost(in->msgBuffer, "caller's stVersion is higher than the WYQ for Kyvora plugin\n");
        return PIKYV_RC_VERSION;
    }
    if (newNlsGlobalObject(nullptr, 1) == nullptr) {
        printf("\n newNlsGlobalObject() failed.");
        return 1;
    }
    const int traceRc = new_TraceObject(ctUtlAppl, pthread_self(), nullptr);
    if (traceRc != 0) {
        printf("\n new_TraceObject() failed.  rc = %d", traceRc);
        return 1;
    }

    piKyvUNXThreadGlobal* session = newSession(in->traceFlags);
    if (session == nullptr) {
        tellHost(in->msgBuffer, "Unable to malloc global storage\n");
        return PIKYV_RC_NO_MEMORY;
    }
    UNXThreadGlobalP = session;
    out->sessionHandle = static_cast<uint32_t>(session->slot);
    session->hostContext = in->hostContext;

    const int rc = startSession(session, in, out);
    if (rc != 0) {
        // A service that connected ends by itself once its connection closes, after its
        // buffered output (why the start failed) has reached the start-up log, and removes the
        // temporary file itself; what is left of it goes once the service has ended.
        const bool connected = session->sock >= 0;
        if (connected) {
            close(session->sock);
            session->sock = -1;
        }
        // What the start's ends left is named after the text of why it failed.
        if (session->child.held()) endChild(session, connected ? 1000 : 0, Leftovers::kEnd);
        tellLeft(session, in->msgBuffer);
        removeTempFile(session);
        releaseSession(session);
    }
    UNXThreadGlobalP = nullptr;
    return rc;
}

int piKyvOpenUNX(piKyvOpenIn_t* in, piKyvOpenOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    return exchangeForMessage(session, writeOpen(session->buffer, session->remoteHandle), PLUG_VERB_OPEN_REPLY, "Open",
                              &out->openRc, in->msgBuffer);
}

int piKyvBeginQueryUNX(piKyvBeginQueryIn_t* in, piKyvBeginQueryOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    if (queryTypeRule(in->queryType) == nullptr) {
        tellHost(in->msgBuffer, "An unknown query command has been detected.\n piKyvBeginQueryInP->queryType = %d\n",
                 static_cast<int>(in->queryType));
        return PIKYV_RC_UNKNOWN_TYPE;
    }
    return exchangeForMessage(session, writeBeginQuery(session->buffer, *in, session->remoteHandle),
                              PLUG_VERB_BEGIN_QUERY_REPLY, "BeginQuery", &out->queryRc, in->msgBuffer);
}

int piKyvGetNextQObjUNX(piKyvGetNextQObjIn_t* in, piKyvGetNextQObjOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    int sent = 0;
    if (!sendFrame(
            session,
            writeGetNext(session->buffer, GetNextRequest{session->remoteHandle, static_cast<uint16_t>(in->queryType)}),
            &sent))
        return exchangeFailed(session, PIKYV_RC_VERB_IO, nullptr);
    int rc = readReply(session, PLUG_VERB_GET_NEXT_REPLY, "GetNextQObj");
    GetNextReply reply;
    if (rc == 0 && !readGetNextReply(session->buffer, &reply)) rc = PIKYV_RC_VERB_IO;
    if (rc != 0) return exchangeFailed(session, rc, nullptr);
    copyImages(reply, *out);
    return reply.rc;
}

int piKyvEndQueryUNX(piKyvEndQueryIn_t* in) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    // The end-query reply carries a code and no text.
    return exchangeForMessage(
        session,
        writeEndQuery(session->buffer, HandleRequest{session->remoteHandle, static_cast<uint16_t>(in->queryType)}),
        PLUG_VERB_END_QUERY_REPLY, "EndQuery", nullptr, nullptr);
}

int piKyvSendUNX(piKyvSendIn_t* in, piKyvSendOut_t* out, piKyvStatusFn_t callback) {
    int rc = 0;
    piKyvUNXThreadGlobal* session =
        startAction(in, callback, PIKYV_OPERATION_SEND, sendActionRule(in->actionType), "send", &rc);
    if (session == nullptr) return rc;
    return exchangeWithStatus(session, writeSend(session->buffer, *in, session->remoteHandle), in->msgBuffer,
                              &out->sendRc);
}

int piKyvRecvUNX(piKyvRecv_t* in, piKyvRecvOut_t* out, piKyvStatusFn_t callback) {
    int rc = 0;
    const TypeRule* rule = recvActionRule(in->actionType);
    piKyvUNXThreadGlobal* session = startAction(in, callback, PIKYV_OPERATION_RECV, rule, "recv", &rc);
    if (session == nullptr) return rc;
    // Actions that carry no fields clear statusPending.
    if ((rule->carriage & kCarryRecvFields) == 0) session->statusPending = 0;
    return exchangeWithStatus(session, writeRecv(session->buffer, *in, session->remoteHandle), in->msgBuffer,
                              &out->recvRc);
}

int piKyvCloseUNX(piKyvCloseIn_t* in, piKyvCloseOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    return exchangeWithStatus(session, writeClose(session->buffer, session->remoteHandle), nullptr, &out->closeRc);
}

int piKyvTermUNX(piKyvTermIn_t* in, piKyvTermOut_t* out) {
    piKyvUNXThreadGlobal* session = findSession(in->sessionHandle);
    if (session == nullptr) return PIKYV_RC_NO_SESSION;
    session->statusPending = 0;
    if (session->sock >= 0) {
        (void)exchangeWithStatus(session, writeTerm(session->buffer, session->remoteHandle), nullptr, &out->termRc);
        if (out->termRc == 0) awaitClosedConnection(session->sock, 1000);
    } else {
        // An earlier call found the service gone and ended what was left of it: nothing to end.
        out->termRc = 0;
    }
    if (session->sock >= 0) close(session->sock);
    session->sock = -1;
    endChild(session, out->termRc == 0 ? 1000 : 0, Leftovers::kLeave);
    // Term's records carry no message buffer: what the session's ends left goes to the host's
    // standard error.
    tellLeft(session, nullptr);
    removeTempFile(session);
    releaseSession(session);
    reapLeftChildren();
    return 0;
}

}  // extern "C"
