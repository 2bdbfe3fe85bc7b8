// Verb protocol codec: frame writers and checked readers for every verb, and the frame I/O
// over the session's socket.

#include "plugin/verbframe.h"

#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "common/ut/num.h"
#include "pihost.h"

namespace verbs {

// The images travel as the host's records are laid out.
static_assert(kSessInfoImageSize == sizeof(piKyvSessInfo_t), "session information image");
static_assert(kApiVersionImageSize == sizeof(piKyvApiVersion_t), "API version image");
static_assert(kServerInfoImageSize == sizeof(piKyvServerInfo_t), "server information image");
static_assert(kDbRecordImageSize == sizeof(piKyvDbRecord_t), "database record image");
static_assert(kQryRecordImageSize == sizeof(kyvqryRespBackupData), "query record image");
static_assert(kRv5InfoImageSize == sizeof(piKyvRv5Info_t), "RV5 information image");

namespace {

// Builds a frame: the head and zeroed fixed part first, then texts and images appended to the
// data area, each recorded in its slot. Once something does not fit, the builder is spoilt and
// finish() answers 0.
class FrameBuilder {
public:
    // The whole fixed part is zeroed, so any field or slot a writer leaves unset reads back as 0,
    // and a slot of (0, 0) is empty. The head is laid out as: bytes 0-1 the length (set by
    // finish), byte 2 the verb, byte 3 the mark, bytes 4-5 the payload version.
    FrameBuilder(unsigned char* out, unsigned char verb, size_t fixed, uint16_t version = kPayloadVersion)
        : out_(out), fixed_(fixed), used_(fixed) {
        memset(out_, 0, fixed_);
        out_[2] = verb;
        out_[3] = PLUG_VERB_MARK;
        SetTwo(out_ + 4, version);
    }
    unsigned char* at(size_t offset) { return out_ + offset; }
    void two(size_t offset, uint16_t value) { SetTwo(out_ + offset, value); }
    void four(size_t offset, uint32_t value) { SetFour(out_ + offset, value); }
    void eight(size_t offset, uint64_t value) { SetEight(out_ + offset, value); }
    void date(size_t offset, const VerbDate& date) {
        SetTwo(out_ + offset, date.year);
        out_[offset + 2] = date.month;
        out_[offset + 3] = date.day;
        out_[offset + 4] = date.hour;
        out_[offset + 5] = date.minute;
        out_[offset + 6] = date.second;
    }
    // Appends bytes and writes their slot; nothing (slot 0, 0) for an empty piece.
    void piece(size_t slot, const void* data, size_t length) {
        if (length == 0 || data == nullptr) return;
        // The test is written as a subtraction so the sum cannot wrap. Slot offsets count from the
        // end of the fixed part: with fixed 42, a 5-byte piece gets slot (0, 5) and used_ 47, and
        // a following 3-byte piece gets (5, 3) and used_ 50.
        if (length > kMaxFrame - used_) {
            spoilt_ = true;
            return;
        }
        memcpy(out_ + used_, data, length);
        SetTwo(out_ + slot, static_cast<uint16_t>(used_ - fixed_));
        SetTwo(out_ + slot + 2, static_cast<uint16_t>(length));
        used_ += length;
    }
    void text(size_t slot, const std::string& value) { piece(slot, value.data(), value.size()); }
    void text(size_t slot, const char* value) {
        if (value != nullptr) piece(slot, value, strlen(value));
    }
    // A message cut to the room left in the frame.
    void message(size_t slot, const char* value) {
        if (value == nullptr) return;
        // strnlen bounds the length by the room left, so a long message fills the frame rather
        // than spoiling it; with no room left the message is dropped (length 0).
        piece(slot, value, strnlen(value, kMaxFrame - used_));
    }
    size_t finish() {
        // A spoilt frame gets no length written; 0 is the length SendVerb refuses as a request
        // that does not fit in one verb.
        if (spoilt_) return 0;
        // The total, head and fixed part included, goes into bytes 0-1, where frameLength reads
        // it.
        SetTwo(out_, static_cast<uint16_t>(used_));
        return used_;
    }

private:
    unsigned char* out_;
    size_t fixed_;
    size_t used_;
    bool spoilt_ = false;
};

// Reads a frame already checked for its verb and fixed part; a slot outside the data area
// makes the reader bad, and the decoder answers false.
class FrameReader {
public:
    // The frame must already have passed isVerb for this fixed size: slot() takes the data area as
    // frameLength minus fixed, which would wrap on a shorter frame.
    FrameReader(const unsigned char* frame, size_t fixed) : frame_(frame), fixed_(fixed) {}
    bool fits() const { return fits_; }
    // The fixed-part getters do no bounds check of their own and rely on isVerb having found the
    // fixed part complete.
    uint16_t two(size_t offset) const { return GetTwo(frame_ + offset); }
    uint32_t four(size_t offset) const { return GetFour(frame_ + offset); }
    int32_t signedFour(size_t offset) const { return static_cast<int32_t>(GetFour(frame_ + offset)); }
    uint64_t eight(size_t offset) const { return GetEight(frame_ + offset); }
    VerbDate date(size_t offset) const {
        VerbDate date;
        date.year = GetTwo(frame_ + offset);
        date.month = frame_[offset + 2];
        date.day = frame_[offset + 3];
        date.hour = frame_[offset + 4];
        date.minute = frame_[offset + 5];
        date.second = frame_[offset + 6];
        return date;
    }
    // The bytes a slot names, or null and length 0 for an empty slot.
    const unsigned char* slot(size_t offset, size_t* length) {
        const size_t start = GetTwo(frame_ + offset), count = GetTwo(frame_ + offset + 2);
        *length = 0;
        // A zero count is an empty slot whatever its start, and it does not make the reader bad.
        if (count == 0) return nullptr;
        const size_t dataLength = frameLength(frame_) - fixed_;
        // The test compares count against the room after start, so no sum can wrap. With frame
        // length 60 and fixed 42 the data area is 18 bytes: slot (10, 8) fits and slot (10, 9)
        // does not.
        if (start > dataLength || count > dataLength - start) {
            fits_ = false;
            return nullptr;
        }
        *length = count;
        return frame_ + fixed_ + start;
    }
    std::string text(size_t offset) {
        size_t length = 0;
        const unsigned char* data = slot(offset, &length);
        // The bytes are copied, so the string outlives the frame; no terminator is sought, so the
        // length comes from the slot alone.
        return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
    }
    // The view points into the frame itself, so it is good only while the buffer still holds this
    // frame.
    TextView view(size_t offset) {
        TextView view;
        view.data = reinterpret_cast<const char*>(slot(offset, &view.length));
        return view;
    }
    // A record image: its slot must be empty or hold exactly the image's size.
    ImageView image(size_t offset, size_t size) {
        ImageView image;
        image.data = slot(offset, &image.length);
        // A wrong size empties the view as well as making the reader bad, so a caller never gets a
        // short image to copy even before it checks fits().
        if (image.length != 0 && image.length != size) {
            fits_ = false;
            image = ImageView();
        }
        return image;
    }

private:
    const unsigned char* frame_;
    size_t fixed_;
    bool fits_ = true;
};

// The length must lie between the fixed part, so the fixed fields and slot() stay in range, and
// kMaxFrame.
bool isVerb(const unsigned char* frame, unsigned char verb, size_t fixed) {
    return frameVerb(frame) == verb && frameLength(frame) >= fixed && frameLength(frame) <= kMaxFrame;
}

// This is the short layout, one four-byte value at offset 6 after the head. Term and close
// requests put the handle there, and their replies put rc there (writeShortReply).
size_t handleFrame(unsigned char* out, unsigned char verb, uint32_t remoteHandle) {
    FrameBuilder frame(out, verb, kShortFixed);
    frame.four(6, remoteHandle);
    return frame.finish();
}

// Query types whose begin-query frame carries the backup-query fields.
bool carriesBackupFields(uint16_t queryType) {
    // These query types share the backup layout of the begin-query frame; writeBeginQuery gives
    // type 4 only part of it.
    return queryType == 1 || queryType == 3 || queryType == 8 || queryType == 9 || queryType == 10;
}

}  // namespace

// Both read the head as FrameBuilder wrote it: the length in bytes 0-1 and the payload version in
// bytes 4-5.
uint16_t frameLength(const unsigned char* frame) { return GetTwo(frame); }
uint16_t framePayloadVersion(const unsigned char* frame) { return GetTwo(frame + 4); }

// --- Requests -----------------------------------------------------------------------------

size_t writeInit(unsigned char* out, const InitRequest& request) {
    // The pieces enter the data area in the order of these calls, not of their slots (22 before
    // 18, 38 before 34). Since readInit finds each piece through its slot, this order can change
    // without breaking the reader.
    FrameBuilder frame(out, PLUG_VERB_INIT, kInitFixed);
    frame.four(6, request.extraValue);
    frame.text(14, request.hostDir);
    frame.text(22, request.serviceDir);
    frame.text(18, request.extraText1);
    frame.text(26, request.extraText2);
    frame.text(30, request.traceFile);
    frame.text(38, request.configFile);
    frame.text(34, request.traceFlags);
    return frame.finish();
}

bool readInit(const unsigned char* frame, InitRequest* request) {
    // Every text is read even after a bad slot; only the final fits() decides, and request may by
    // then already hold some texts.
    if (!isVerb(frame, PLUG_VERB_INIT, kInitFixed)) return false;
    FrameReader reader(frame, kInitFixed);
    request->extraValue = reader.four(6);
    request->hostDir = reader.text(14);
    request->extraText1 = reader.text(18);
    request->serviceDir = reader.text(22);
    request->extraText2 = reader.text(26);
    request->traceFile = reader.text(30);
    request->traceFlags = reader.text(34);
    request->configFile = reader.text(38);
    return reader.fits();
}

size_t writeOpen(unsigned char* out, uint32_t remoteHandle) {
    // Open has its own fixed size, larger than the short layout, but keeps the handle at offset 6
    // as term and close do.
    FrameBuilder frame(out, PLUG_VERB_OPEN, kOpenFixed);
    frame.four(6, remoteHandle);
    return frame.finish();
}

size_t writeTerm(unsigned char* out, uint32_t remoteHandle) { return handleFrame(out, PLUG_VERB_TERM, remoteHandle); }
size_t writeClose(unsigned char* out, uint32_t remoteHandle) {
    return handleFrame(out, PLUG_VERB_CLOSE, remoteHandle);
}

size_t writeEndQuery(unsigned char* out, const HandleRequest& request) {
    FrameBuilder frame(out, PLUG_VERB_END_QUERY, kEndQueryFixed);
    frame.two(6, request.queryType);
    frame.four(8, request.remoteHandle);
    return frame.finish();
}

bool readHandleRequest(const unsigned char* frame, HandleRequest* request) {
    switch (frameVerb(frame)) {
        case PLUG_VERB_OPEN:
        case PLUG_VERB_TERM:
        case PLUG_VERB_CLOSE: {
            // Open, term and close share a layout but not a fixed size, so the check uses the size
            // of the verb at hand; queryType is set to 0 because these frames carry none.
            const size_t fixed = frameVerb(frame) == PLUG_VERB_OPEN ? kOpenFixed : kShortFixed;
            if (!isVerb(frame, frameVerb(frame), fixed)) return false;
            request->remoteHandle = GetFour(frame + 6);
            request->queryType = 0;
            return true;
        }
        case PLUG_VERB_END_QUERY:
            if (!isVerb(frame, PLUG_VERB_END_QUERY, kEndQueryFixed)) return false;
            // End-query frames put the query type first (offset 6) and the handle after it (offset
            // 8).
            request->queryType = GetTwo(frame + 6);
            request->remoteHandle = GetFour(frame + 8);
            return true;
        default:
            return false;
    }
}

size_t writeBeginQuery(unsigned char* out, const BeginQueryRequest& request) {
    FrameBuilder frame(out, PLUG_VERB_BEGIN_QUERY, kBeginQueryFixed);
    const uint16_t type = request.queryType;
    frame.two(6, type);
    frame.two(8, request.nameCount);
    frame.four(10, request.remoteHandle);
    // Fields for other query types keep the zero the builder wrote. Types 1 and 8 add the filters,
    // the backup types and type 4 add bInactive, and type 4 otherwise carries only the server
    // name.
    if (type == 1 || type == 8) {
        frame.four(14, request.logFilter);
        frame.four(18, request.dbQueryType);
    }
    if (carriesBackupFields(type) || type == 4) frame.four(26, request.bInactive);
    if (carriesBackupFields(type)) {
        frame.two(30, request.bGuiFilter);
        frame.two(32, request.bSubDir);
        frame.date(34, request.pointInTime);
        frame.text(41, request.name);
        frame.text(45, request.serverName);
        frame.text(49, request.extraName);
    } else if (type == 4) {
        frame.text(45, request.serverName);
    }
    return frame.finish();
}

bool readBeginQuery(const unsigned char* frame, BeginQueryRequest* request) {
    if (!isVerb(frame, PLUG_VERB_BEGIN_QUERY, kBeginQueryFixed)) return false;
    FrameReader reader(frame, kBeginQueryFixed);
    // Every field is read whatever the type, so from a frame writeBeginQuery made, the fields its
    // type does not carry come back as 0 or empty texts.
    request->queryType = reader.two(6);
    request->nameCount = reader.two(8);
    request->remoteHandle = reader.four(10);
    request->logFilter = reader.four(14);
    request->dbQueryType = reader.four(18);
    request->bInactive = reader.four(26);
    request->bGuiFilter = reader.two(30);
    request->bSubDir = reader.two(32);
    request->pointInTime = reader.date(34);
    request->name = reader.text(41);
    request->serverName = reader.text(45);
    request->extraName = reader.text(49);
    return reader.fits();
}

size_t writeGetNext(unsigned char* out, const GetNextRequest& request) {
    // Here the handle comes first (offset 6) and the type after it (offset 10), the reverse of the
    // end-query frame.
    FrameBuilder frame(out, PLUG_VERB_GET_NEXT, kGetNextFixed);
    frame.four(6, request.remoteHandle);
    frame.two(10, request.queryType);
    return frame.finish();
}

bool readGetNext(const unsigned char* frame, GetNextRequest* request) {
    if (!isVerb(frame, PLUG_VERB_GET_NEXT, kGetNextFixed)) return false;
    request->remoteHandle = GetFour(frame + 6);
    request->queryType = GetTwo(frame + 10);
    return true;
}

size_t writeSend(unsigned char* out, const SendRequest& request) {
    // Readers take only the fields written here; the gaps between them stay zero.
    FrameBuilder frame(out, PLUG_VERB_SEND, kSendFixed);
    frame.two(6, request.actionType);
    frame.two(10, request.bLastCall);
    frame.four(16, request.remoteHandle);
    frame.text(20, request.dbName);
    return frame.finish();
}

bool readSend(const unsigned char* frame, SendRequest* request) {
    if (!isVerb(frame, PLUG_VERB_SEND, kSendFixed)) return false;
    FrameReader reader(frame, kSendFixed);
    request->actionType = reader.two(6);
    request->bLastCall = reader.two(10);
    request->remoteHandle = reader.four(16);
    request->dbName = reader.text(20);
    return reader.fits();
}

size_t writeRecv(unsigned char* out, const RecvRequest& request, bool carryFields, bool carryDate) {
    // Receive frames carry kRecvPayloadVersion in the head instead of the default, and readRecv
    // keeps it in payloadVersion.
    FrameBuilder frame(out, PLUG_VERB_RECV, kRecvFixed, kRecvPayloadVersion);
    frame.two(6, request.actionType);
    frame.two(10, request.bLastCall);
    frame.four(38, request.remoteHandle);
    // Without carryFields only the action, the last-call flag and the handle go out, and the rest
    // reads back as zero and empty. The date at offset 66 also needs carryDate.
    if (carryFields) {
        frame.two(14, request.bInPlace);
        frame.two(18, request.bLockGroup);
        frame.two(20, request.bIsolate);
        frame.four(22, request.bActivate);
        frame.four(26, request.bApplyLogs);
        frame.four(30, request.bReplace);
        frame.four(34, request.bSubDir);
        frame.text(42, request.dbName);
        frame.text(46, request.intoPath);
        frame.text(50, request.rv5LogPath);
        frame.text(54, request.rv5AltDbName);
        frame.text(58, request.rv5ContainerPath);
        // The record always goes out at exactly kQryRecordImageSize, the size the image check in
        // readRecv demands.
        if (request.hasRecord) frame.piece(62, request.record, kQryRecordImageSize);
        if (carryDate) frame.date(66, request.pointInTime);
    }
    return frame.finish();
}

bool readRecv(const unsigned char* frame, RecvRequest* request) {
    if (!isVerb(frame, PLUG_VERB_RECV, kRecvFixed)) return false;
    FrameReader reader(frame, kRecvFixed);
    request->payloadVersion = framePayloadVersion(frame);
    request->actionType = reader.two(6);
    request->bLastCall = reader.two(10);
    request->bInPlace = reader.two(14);
    request->bLockGroup = reader.two(18);
    request->bIsolate = reader.two(20);
    request->bActivate = reader.four(22);
    request->bApplyLogs = reader.four(26);
    request->bReplace = reader.four(30);
    request->bSubDir = reader.four(34);
    request->remoteHandle = reader.four(38);
    request->dbName = reader.text(42);
    request->intoPath = reader.text(46);
    request->rv5LogPath = reader.text(50);
    request->rv5AltDbName = reader.text(54);
    request->rv5ContainerPath = reader.text(58);
    // A record of the wrong size fails the whole read through fits(). An empty slot means no
    // record, and request->record is then left as it was.
    const ImageView record = reader.image(62, kQryRecordImageSize);
    request->hasRecord = record.length != 0;
    if (request->hasRecord) memcpy(request->record, record.data, kQryRecordImageSize);
    request->pointInTime = reader.date(66);
    return reader.fits();
}

size_t writeStatusReply(unsigned char* out, const StatusReply& reply) {
    FrameBuilder frame(out, PLUG_VERB_STATUS_REPLY, kStatusReplyFixed);
    frame.two(6, reply.statusType);
    // A negative answer travels as its 32-bit pattern and readStatusReply casts it back, so -1
    // goes out as 0xFFFFFFFF and returns as -1.
    frame.four(12, static_cast<uint32_t>(reply.answer));
    return frame.finish();
}

bool readStatusReply(const unsigned char* frame, StatusReply* reply) {
    if (!isVerb(frame, PLUG_VERB_STATUS_REPLY, kStatusReplyFixed)) return false;
    reply->statusType = GetTwo(frame + 6);
    reply->answer = static_cast<int32_t>(GetFour(frame + 12));
    return true;
}

// --- Replies and status ------------------------------------------------------------------

size_t writeInitReply(unsigned char* out, int32_t rc, uint32_t remoteHandle, const char* message) {
    // The init reply puts the handle at offset 8, rc at 12 and the message slot at 16; bytes 6-7
    // stay zero.
    FrameBuilder frame(out, PLUG_VERB_INIT_REPLY, kInitReplyFixed);
    frame.four(8, remoteHandle);
    frame.four(12, static_cast<uint32_t>(rc));
    frame.message(16, message);
    return frame.finish();
}

size_t writeMessageReply(unsigned char* out, unsigned char verb, int32_t rc, const char* message) {
    // Open replies have their own fixed size, with rc at offset 10 and the message at 14.
    // Begin-query, send and receive replies share kMessageReplyFixed, with rc at 12 and the
    // message at 16.
    if (verb == PLUG_VERB_OPEN_REPLY) {
        FrameBuilder frame(out, verb, kOpenReplyFixed);
        frame.four(10, static_cast<uint32_t>(rc));
        frame.message(14, message);
        return frame.finish();
    }
    // Any other verb gets 0 with nothing written, which is the length SendVerb refuses.
    if (verb != PLUG_VERB_BEGIN_QUERY_REPLY && verb != PLUG_VERB_SEND_REPLY && verb != PLUG_VERB_RECV_REPLY) return 0;
    FrameBuilder frame(out, verb, kMessageReplyFixed);
    frame.four(12, static_cast<uint32_t>(rc));
    frame.message(16, message);
    return frame.finish();
}

size_t writeShortReply(unsigned char* out, unsigned char verb, int32_t rc) {
    // Term and close replies reuse the short layout with rc in the place of the handle, and
    // readMessageReply reads it back from offset 6.
    if (verb != PLUG_VERB_TERM_REPLY && verb != PLUG_VERB_CLOSE_REPLY) return 0;
    return handleFrame(out, verb, static_cast<uint32_t>(rc));
}

size_t writeEndQueryReply(unsigned char* out, int32_t rc) {
    FrameBuilder frame(out, PLUG_VERB_END_QUERY_REPLY, kEndQueryReplyFixed);
    frame.four(12, static_cast<uint32_t>(rc));
    return frame.finish();
}

bool readMessageReply(const unsigned char* frame, MessageReply* reply) {
    *reply = MessageReply();
    // The reset comes first, so the fields a verb does not carry (the handle, the message) come
    // back as 0 and an empty view.
    switch (frameVerb(frame)) {
        case PLUG_VERB_INIT_REPLY: {
            if (!isVerb(frame, PLUG_VERB_INIT_REPLY, kInitReplyFixed)) return false;
            FrameReader reader(frame, kInitReplyFixed);
            reply->remoteHandle = reader.four(8);
            reply->rc = reader.signedFour(12);
            reply->message = reader.view(16);
            return reader.fits();
        }
        case PLUG_VERB_OPEN_REPLY: {
            if (!isVerb(frame, PLUG_VERB_OPEN_REPLY, kOpenReplyFixed)) return false;
            FrameReader reader(frame, kOpenReplyFixed);
            reply->rc = reader.signedFour(10);
            reply->message = reader.view(14);
            return reader.fits();
        }
        case PLUG_VERB_BEGIN_QUERY_REPLY:
        case PLUG_VERB_SEND_REPLY:
        case PLUG_VERB_RECV_REPLY: {
            if (!isVerb(frame, frameVerb(frame), kMessageReplyFixed)) return false;
            FrameReader reader(frame, kMessageReplyFixed);
            reply->rc = reader.signedFour(12);
            reply->message = reader.view(16);
            return reader.fits();
        }
        case PLUG_VERB_TERM_REPLY:
        case PLUG_VERB_CLOSE_REPLY:
            // Short replies have no slots, so no FrameReader is needed, and once the size is
            // checked the read cannot fail.
            if (!isVerb(frame, frameVerb(frame), kShortFixed)) return false;
            reply->rc = static_cast<int32_t>(GetFour(frame + 6));
            return true;
        case PLUG_VERB_END_QUERY_REPLY:
            if (!isVerb(frame, PLUG_VERB_END_QUERY_REPLY, kEndQueryReplyFixed)) return false;
            reply->rc = static_cast<int32_t>(GetFour(frame + 12));
            return true;
        default:
            return false;
    }
}

size_t writeGetNextReply(unsigned char* out, uint16_t queryType, int32_t rc, const GetNextImages& images) {
    FrameBuilder frame(out, PLUG_VERB_GET_NEXT_REPLY, kGetNextReplyFixed);
    // Each query type fills only its own image slots. A null image pointer leaves its slot empty
    // because piece skips null data.
    switch (queryType) {
        case 1:
        case 8:
            frame.piece(22, images.serverInfo, kServerInfoImageSize);
            frame.piece(26, images.dbRecord, kDbRecordImageSize);
            break;
        case 2:
            frame.piece(14, images.sessInfo, kSessInfoImageSize);
            frame.piece(18, images.apiVersion, kApiVersionImageSize);
            break;
        case 3:
        case 4:
        case 5:
        case 9:
        case 10:
        case 11:
        case 12:
            frame.piece(30, images.qryRecord, kQryRecordImageSize);
            frame.piece(26, images.dbRecord, kDbRecordImageSize);
            frame.piece(34, images.rv5Info, kRv5InfoImageSize);
            break;
        case 6:
        case 7:
            frame.piece(22, images.serverInfo, kServerInfoImageSize);
            break;
        default:
            // An unlisted type carries no image and its rc is replaced by 5604; rc is written
            // after the switch so that this replacement reaches the frame.
            rc = 5604;
            break;
    }
    frame.four(10, static_cast<uint32_t>(rc));
    return frame.finish();
}

bool readGetNextReply(const unsigned char* frame, GetNextReply* reply) {
    *reply = GetNextReply();
    // The reset above comes before this check, so a rejected frame still leaves reply empty.
    if (!isVerb(frame, PLUG_VERB_GET_NEXT_REPLY, kGetNextReplyFixed)) return false;
    FrameReader reader(frame, kGetNextReplyFixed);
    reply->rc = reader.signedFour(10);
    // Every slot is read whatever the query type, and each image must be either absent (length 0)
    // or exactly its record's size, or fits() fails.
    reply->sessInfo = reader.image(14, kSessInfoImageSize);
    reply->apiVersion = reader.image(18, kApiVersionImageSize);
    reply->serverInfo = reader.image(22, kServerInfoImageSize);
    reply->dbRecord = reader.image(26, kDbRecordImageSize);
    reply->qryRecord = reader.image(30, kQryRecordImageSize);
    reply->rv5Info = reader.image(34, kRv5InfoImageSize);
    return reader.fits();
}

size_t writeStatus(unsigned char* out, const StatusVerb& status, const char* objectName, const char* messageText) {
    FrameBuilder frame(out, PLUG_VERB_STATUS, kStatusFixed);
    const uint16_t type = status.statusType;
    frame.two(6, type);
    frame.four(8, status.secondWord);
    // Only the fields of the status type are written and the rest stay zero. Progress carries
    // bytes done and total; finish carries rc, both counts and the total; begin carries the
    // counts, the object size and the name; end carries rc, the total, the name and the message
    // text.
    switch (type) {
        case kStatusProgress:
            frame.eight(24, status.bytesDone);
            frame.eight(40, status.bytesTotal);
            break;
        case kStatusFinish:
            frame.four(12, static_cast<uint32_t>(status.statusRc));
            frame.four(16, status.count1);
            frame.four(20, status.count2);
            frame.eight(40, status.bytesTotal);
            break;
        case kStatusMessage:
            frame.text(52, messageText);
            break;
        case kStatusBegin:
            frame.four(16, status.count1);
            frame.four(20, status.count2);
            frame.eight(32, status.objectSize);
            frame.text(48, objectName);
            break;
        case kStatusEnd:
            frame.four(12, static_cast<uint32_t>(status.statusRc));
            frame.eight(40, status.bytesTotal);
            frame.text(48, objectName);
            frame.text(52, messageText);
            break;
        default:  // start, wait and unknown types: the head alone
            break;
    }
    return frame.finish();
}

bool readStatus(const unsigned char* frame, StatusVerb* status) {
    *status = StatusVerb();
    // Every field is read, so from a writeStatus frame the fields its type does not carry read as
    // 0 and empty views. The views point into frame.
    if (!isVerb(frame, PLUG_VERB_STATUS, kStatusFixed)) return false;
    FrameReader reader(frame, kStatusFixed);
    status->statusType = reader.two(6);
    status->secondWord = reader.four(8);
    status->statusRc = reader.signedFour(12);
    status->count1 = reader.four(16);
    status->count2 = reader.four(20);
    status->bytesDone = reader.eight(24);
    status->objectSize = reader.eight(32);
    status->bytesTotal = reader.eight(40);
    status->objectName = reader.view(48);
    status->messageText = reader.view(52);
    return reader.fits();
}

// --- Frame I/O ---------------------------------------------------------------------------

namespace {

// Reads exactly length bytes; false on a failure or a closed connection (*closed says which).
bool readAll(int fd, unsigned char* out, size_t length, bool* closed) {
    size_t got = 0;
    // recv may return fewer bytes than asked for, so the loop goes on from got until the whole
    // length is in.
    while (got < length) {
        const ssize_t count = recv(fd, out + got, length - got, 0);
        // A recv interrupted by a signal is retried, not taken as a failure.
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            *closed = count == 0;
            return false;
        }
        got += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

int readFrame(int fd, unsigned char* buffer, ReadFailure* why) {
    ReadFailure failure = ReadFailure::None;
    bool closed = false;
    // The head is read first on its own, because it holds the length that says how much more to
    // read. buffer must have room for kMaxFrame bytes.
    if (!readAll(fd, buffer, kHeadSize, &closed)) {
        failure = closed ? ReadFailure::Closed : ReadFailure::ReadError;
    } else {
        const size_t length = frameLength(buffer);
        // A length outside the bounds stops the read with only the head in buffer, and the rest of
        // that frame stays unread on the socket. Callers may still decode the head; the trace of a
        // bad length in RecvVerb reads the verb from it.
        if (length < kHeadSize || length > kMaxFrame)
            failure = ReadFailure::BadLength;
        else if (!readAll(fd, buffer + kHeadSize, length - kHeadSize, &closed))
            failure = closed ? ReadFailure::Closed : ReadFailure::ReadError;
    }
    if (why != nullptr) *why = failure;
    // The result is the whole frame's length, head included, as it stands in bytes 0-1.
    return failure == ReadFailure::None ? frameLength(buffer) : -1;
}

int writeFrame(int fd, const unsigned char* frame, size_t length) {
    // Lengths outside the range from the head size to kMaxFrame are refused before anything is
    // sent.
    if (length > kMaxFrame || length < kHeadSize) return -1;
    size_t written = 0;
    while (written < length) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE
        // in the process.
        const ssize_t count = send(fd, frame + written, length - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) continue;
        // If nothing went out, the count itself is returned (0 or -1); after a partial send any
        // failure is -1, since the peer then holds a cut frame. SendVerb takes either value as a
        // lost connection.
        if (count <= 0) return written == 0 ? static_cast<int>(count) : -1;
        written += static_cast<size_t>(count);
    }
    return static_cast<int>(written);
}

}  // namespace verbs
