// The plug-in's frame exchange with its service: reading and writing frames on the session's
// socket and the wait for a reply with the status relay to the host.

#include <cstring>

#include "common/ut/bounded.h"
#include "plugin/plugend.h"
#include "plugin/plugsession.h"
#include "plugin/plugtrace.h"
#include "verbs/verbframe.h"

using namespace verbs;

namespace {

// The deadline the session's reads and writes keep, or null when they wait without one.
const timespec* deadlineOf(const piKyvUNXThreadGlobal* session) {
    return session->bounded != 0 ? &session->deadline : nullptr;
}

bool serviceStillAwaited(void* session) { return ServiceStillAwaited(static_cast<piKyvUNXThreadGlobal*>(session)); }

// The watch of the session's reads and writes after the start, where they have no deadline
// (made in *room), or null during the start.
const PeerWatch* watchOf(piKyvUNXThreadGlobal* session, PeerWatch* room) {
    if (session->bounded != 0) return nullptr;
    *room = PeerWatch{serviceStillAwaited, session};
    return room;
}

}  // namespace

int RecvVerb(piKyvUNXThreadGlobal* session) {
    if (session->sock < 0) {
        PLUG_TRACE("No verb to read: the service is gone\n");
        session->connectionLost = 1;
        return -1;
    }
    ReadFailure why = ReadFailure::None;
    PeerWatch watch;
    const int length = readFrame(session->sock, session->buffer, &why, deadlineOf(session), watchOf(session, &watch));
    if (length < 0) {
        if (why != ReadFailure::BadLength) session->connectionLost = 1;
        if (why == ReadFailure::TimedOut && session->stoppedEnded != 0)
            PLUG_TRACE("No whole verb from the service: it was ended for a stop\n");
        else if (why == ReadFailure::TimedOut && session->endWatched != 0)
            PLUG_TRACE("No whole verb from the service: it has ended\n");
        else if (why == ReadFailure::TimedOut)
            PLUG_TRACE("No whole verb from the service by the start's deadline\n");
        else if (why == ReadFailure::BadLength)
            PLUG_TRACE("Frame length %d outside 4 to buffer size %d, verb %d, %d head bytes read\n",
                       frameLength(session->buffer), static_cast<int>(kMaxFrame), frameVerb(session->buffer),
                       static_cast<int>(kHeadSize));
        else
            PLUG_TRACE("Unable to read a verb: %s\n", why == ReadFailure::Closed ? "connection closed" : "read failed");
    }
    return length;
}

int SendVerb(piKyvUNXThreadGlobal* session, unsigned char* frame, unsigned short length) {
    if (length > kMaxFrame) {
        PLUG_TRACE("Buffer was clobbered by oversized send verb\n");
        return -1;
    }
    if (length == 0) {
        PLUG_TRACE("Request does not fit in one verb\n");
        return -1;
    }
    if (session->sock < 0) {
        PLUG_TRACE("No verb sent: the service is gone\n");
        session->connectionLost = 1;
        return -1;
    }
    PeerWatch watch;
    const int written = writeFrame(session->sock, frame, length, deadlineOf(session), watchOf(session, &watch));
    if (written == -1 || written == 0) session->connectionLost = 1;
    return written;
}

bool sendFrame(piKyvUNXThreadGlobal* session, size_t length, int* sent) {
    *sent = SendVerb(session, session->buffer, static_cast<unsigned short>(length > kMaxFrame ? 0 : length));
    return *sent != -1 && *sent != 0;
}

namespace {

// Delivers one status verb to the host and answers it; false when the answer could not be
// sent. *cancelled tells whether the host asked to cancel.
bool relayStatus(piKyvUNXThreadGlobal* session, const StatusVerb& status, bool* cancelled) {
    *cancelled = false;
    char objectName[kMaxFrame], messageText[kMaxFrame];
    piKyvCallBackIn in;
    piKyvCallBackOut out;
    memset(&in, 0, sizeof in);
    memset(&out, 0, sizeof out);
    in.operation = static_cast<uint32_t>(session->operation);
    in.hostContext = session->hostContext;
    // A host reads the end text of every item: one that succeeded gets an empty text, as it
    // does in-process, never a null pointer (the end status carries its text, even empty).
    callbackOf(status, &in, objectName, messageText, kMaxFrame);
    if (status.statusType != kStatusWait && session->callback != nullptr) session->callback(&in, &out);
    *cancelled = out.bCancel == 1;
    const size_t length = writeStatusReply(
        session->buffer, StatusReply{status.statusType, *cancelled ? kCancelAnswer : 0});
    const int sent = SendVerb(session, session->buffer, static_cast<unsigned short>(length));
    if (sent == -1 || sent == 0) {
        PLUG_TRACE("Error sending status response\n");
        return false;
    }
    return true;
}

}  // namespace

int RecvSendRep(piKyvUNXThreadGlobal* session, char* msgBuffer) {
    for (;;) {
        if (RecvVerb(session) < 0) return -1;
        const unsigned char verb = frameVerb(session->buffer);
        switch (verb) {
            case PLUG_VERB_INIT_REPLY:
            case PLUG_VERB_SEND_REPLY:
            case PLUG_VERB_RECV_REPLY:
            case PLUG_VERB_TERM_REPLY:
            case PLUG_VERB_CLOSE_REPLY: {
                MessageReply reply;
                if (!readMessageReply(session->buffer, &reply)) {
                    PLUG_TRACE("Malformed reply verb %d received by RecvSendRep\n", verb);
                    return -1;
                }
                if (verb == PLUG_VERB_INIT_REPLY) {
                    session->remoteHandle = reply.remoteHandle;
                    if (msgBuffer == nullptr) {
                        char text[kMaxFrame];
                        copyText(reply.message, text, sizeof text);
                        PLUG_TRACE("Msg '%s' received on Init\n", text);
                    }
                }
                copyMessage(reply.message, msgBuffer);
                session->statusPending = 0;
                return reply.rc;
            }
            case PLUG_VERB_STATUS: {
                StatusVerb status;
                if (!readStatus(session->buffer, &status)) {
                    PLUG_TRACE("Malformed status verb received by RecvSendRep\n");
                    return -1;
                }
                if (status.statusType > kStatusEnd) {
                    PLUG_TRACE("unknown, status\n");
                    continue;
                }
                bool cancelled = false;
                if (!relayStatus(session, status, &cancelled) || cancelled || status.statusType == kStatusFinish)
                    session->statusPending = 0;
                continue;
            }
            default:
                PLUG_TRACE("Unexpected verb %d received by RecvSendRep\n", verb);
                return PIKYV_RC_UNEXPECTED_VERB;
        }
    }
}
