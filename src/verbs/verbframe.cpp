// Verb codec: frame writers and checked readers for every verb, and the frame I/O
// over the session's socket.

#include "verbs/verbframe.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <type_traits>

#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "pihost.h"

namespace verbs {

// The images travel as the host's records are laid out.
static_assert(kSessInfoImageSize == sizeof(piKyvSessInfo_t), "session information image");
// Images are copied into and out of frames by these size constants, so a host record whose size
// changes stops the build here instead of cutting or overrunning a copy.
static_assert(kApiVersionImageSize == sizeof(piKyvApiVersion_t), "API version image");
static_assert(kServerInfoImageSize == sizeof(piKyvServerInfo_t), "server information image");
static_assert(kDbRecordImageSize == sizeof(piKyvDbRecord_t), "database record image");
static_assert(kQryRecordImageSize == sizeof(kyvqryRespBackupData), "query record image");
static_assert(kRv5InfoImageSize == sizeof(piKyvRv5Info_t), "RV5 information image");

namespace {

// Builds a frame: the head and zeroed fixed part first, then texts and images appended to the
// data area, each recorded in its slot. Once something does not fit, the builder is spoilt and
// finish() answers 0. The field writers are named after the kinds of the field tables.
class FrameBuilder {
public:
    // Head layout: bytes 0-1 total length (written by finish), byte 2 the verb, byte 3 the mark,
    // bytes 4-5 the payload version. Zeroing the fixed part makes every unwritten field and slot
    // read back as 0. out must hold kMaxFrame bytes, and fixed must not exceed kMaxFrame, since
    // piece measures room as kMaxFrame - used_.
    FrameBuilder(unsigned char* out, unsigned char verb, size_t fixed, uint16_t version = kPayloadVersion)
        : out_(out), fixed_(fixed), used_(fixed) {
        memset(out_, 0, fixed_);
        out_[2] = verb;
        out_[3] = PLUG_VERB_MARK;
        SetTwo(out_ + 4, version);
    }
    // Offsets are into the fixed part and are not checked; each writer uses the
    // SetTwo/SetFour/SetEight byte layout, and signedFour stores the value's bit pattern, so -1
    // goes out as 0xFFFFFFFF.
    void two(size_t offset, uint16_t value) { SetTwo(out_ + offset, value); }
    void four(size_t offset, uint32_t value) { SetFour(out_ + offset, value); }
    void signedFour(size_t offset, int32_t value) { SetFour(out_ + offset, static_cast<uint32_t>(value)); }
    void eight(size_t offset, uint64_t value) { SetEight(out_ + offset, value); }
    // Seven bytes: a two-byte year, then month, day, hour, minute and second one byte each;
    // FrameReader::date reads the same layout.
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
        // A slot is two two-byte values: the piece's offset from the start of the data area (not
        // the frame) and its length. With fixed 20, a 5-byte piece lands at bytes 20-24 with slot
        // (0,5); a following 3-byte piece gets (5,3). The room test is a subtraction so it cannot
        // overflow while used_ <= kMaxFrame; a piece that does not fit spoils the frame but later
        // pieces that fit are still appended.
        if (length == 0 || data == nullptr) return;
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
    void view(size_t slot, const TextView& value) { piece(slot, value.data, value.length); }
    // A message cut to the room left in the frame.
    void message(size_t slot, const char* value) {
        // strnlen bounded by the room left cuts a long message to fit instead of spoiling the
        // frame: with 10 bytes left a 30-character message sends its first 10. No terminator goes
        // into the frame.
        if (value == nullptr) return;
        piece(slot, value, strnlen(value, kMaxFrame - used_));
    }
    // A spoilt frame answers 0 instead of a length, and its length field is left unwritten.
    size_t finish() {
        if (spoilt_) return 0;
        SetTwo(out_, static_cast<uint16_t>(used_));
        return used_;
    }

private:
    unsigned char* out_;
    size_t fixed_;
    // The frame length so far: the fixed part plus every appended piece, kept between fixed_ and
    // kMaxFrame.
    size_t used_;
    bool spoilt_ = false;
};

// Reads a frame already checked for its verb and fixed part; a slot outside the data area
// makes the reader bad, and the decoder answers false.
class FrameReader {
public:
    // The fixed-part getters do no bounds checks; they rely on isVerb having confirmed the length
    // covers the fixed part. fits_ is sticky: once a slot is bad, fits() stays false for the rest
    // of the decode.
    FrameReader(const unsigned char* frame, size_t fixed) : frame_(frame), fixed_(fixed) {}
    bool fits() const { return fits_; }
    uint16_t two(size_t offset) const { return GetTwo(frame_ + offset); }
    uint32_t four(size_t offset) const { return GetFour(frame_ + offset); }
    int32_t signedFour(size_t offset) const { return static_cast<int32_t>(GetFour(frame_ + offset)); }
    uint64_t eight(size_t offset) const { return GetEight(frame_ + offset); }
    VerbDate date(size_t offset) const {
        VerbDate date{};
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
        // An empty slot answers null without looking at its start and does not make the reader
        // bad. Otherwise both values are checked against the data area: frame length 40, fixed 20
        // gives 20 data bytes, so slot (15,5) names bytes 35-39 and (15,6) is bad; the second test
        // is a subtraction done after start <= dataLength so it cannot wrap.
        const size_t start = GetTwo(frame_ + offset), count = GetTwo(frame_ + offset + 2);
        *length = 0;
        if (count == 0) return nullptr;
        const size_t dataLength = frameLength(frame_) - fixed_;
        if (start > dataLength || count > dataLength - start) {
            fits_ = false;
            return nullptr;
        }
        *length = count;
        return frame_ + fixed_ + start;
    }
    // Copies the slot's bytes as they are, terminator or not; an empty or bad slot gives an empty
    // string.
    std::string text(size_t offset) {
        size_t length = 0;
        const unsigned char* data = slot(offset, &length);
        return data == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(data), length);
    }
    // The view points into the frame, so it stays valid only while the frame buffer is unchanged.
    TextView view(size_t offset) {
        TextView view;
        view.data = reinterpret_cast<const char*>(slot(offset, &view.length));
        return view;
    }
    // A record image: its slot must be empty or hold exactly the image's size.
    ImageView image(size_t offset, size_t size) {
        ImageView image;
        image.data = slot(offset, &image.length);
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

// Checks the verb byte and that the stated length covers the fixed part without exceeding
// kMaxFrame; for a frame read by readFrame the buffer holds frameLength bytes, so the reader's
// fixed-part getters stay inside it.
bool isVerb(const unsigned char* frame, unsigned char verb, size_t fixed) {
    return frameVerb(frame) == verb && frameLength(frame) >= fixed && frameLength(frame) <= kMaxFrame;
}

// The replies that carry a code and a message: the fixed part, the code's offset and the
// message's slot of each (the init reply also carries the remote handle at 8).
struct MessageReplyLayout {
    unsigned char verb;
    size_t fixed;
    // rc is the offset of the four-byte code and message the offset of the four-byte slot, both
    // inside the fixed part.
    size_t rc;
    size_t message;
};
constexpr size_t kInitReplyHandle = 8;
// Each of the five reply verbs handled in readMessageReply's first case has a row here, which is
// why that function and writeInitReply dereference the lookup without a null check. The init
// reply's code sits at 12 to leave room for the handle at 8.
constexpr MessageReplyLayout kMessageReplies[] = {
    {PLUG_VERB_INIT_REPLY, kInitReplyFixed, 12, 16},
    {PLUG_VERB_OPEN_REPLY, kOpenReplyFixed, 10, 14},
    {PLUG_VERB_BEGIN_QUERY_REPLY, kMessageReplyFixed, 12, 16},
    {PLUG_VERB_SEND_REPLY, kMessageReplyFixed, 12, 16},
    {PLUG_VERB_RECV_REPLY, kMessageReplyFixed, 12, 16},
};

// The layout of a reply verb that carries a message, or null.
const MessageReplyLayout* messageReplyLayout(unsigned char verb) {
    // Linear scan; the first row with the verb wins.
    for (const MessageReplyLayout& layout : kMessageReplies)
        if (layout.verb == verb) return &layout;
    return nullptr;
}

// Only the init reply writes the remote handle; other layouts ignore that argument. The frame gets
// the default payload version.
size_t messageReplyFrame(unsigned char* out, const MessageReplyLayout& layout, int32_t rc, uint32_t remoteHandle,
                         const char* message) {
    FrameBuilder frame(out, layout.verb, layout.fixed);
    if (layout.verb == PLUG_VERB_INIT_REPLY) frame.four(kInitReplyHandle, remoteHandle);
    frame.four(layout.rc, static_cast<uint32_t>(rc));
    frame.message(layout.message, message);
    return frame.finish();
}

// Short frames carry a single four-byte value at 6: the remote handle in term and close requests,
// the return code in their replies.
size_t handleFrame(unsigned char* out, unsigned char verb, uint32_t remoteHandle) {
    FrameBuilder frame(out, verb, kShortFixed);
    frame.four(6, remoteHandle);
    return frame.finish();
}

// The rows of the type rule tables.
#define PLUG_VERB_QUERY_RULE(type, carriage, images) {type, kCarryAlways | (carriage), images},
#define PLUG_VERB_ACTION_RULE(type, carriage) {type, kCarryAlways | (carriage), 0},
// Rows come from the for-each lists; a type not listed has no rule and findRule answers null.
// Every row ORs in kCarryAlways, and action and status rows carry no images.
const TypeRule kQueryRules[] = {PLUG_VERB_FOR_EACH_QUERY_TYPE(PLUG_VERB_QUERY_RULE)};
const TypeRule kSendRules[] = {PLUG_VERB_FOR_EACH_SEND_ACTION(PLUG_VERB_ACTION_RULE)};
const TypeRule kRecvRules[] = {PLUG_VERB_FOR_EACH_RECV_ACTION(PLUG_VERB_ACTION_RULE)};
const TypeRule kStatusRules[] = {PLUG_VERB_FOR_EACH_STATUS_TYPE(PLUG_VERB_ACTION_RULE)};
#undef PLUG_VERB_QUERY_RULE
#undef PLUG_VERB_ACTION_RULE

// Linear scan; the first row with the type wins, null when none matches.
template <size_t N>
const TypeRule* findRule(const TypeRule (&rules)[N], uint32_t type) {
    for (const TypeRule& rule : rules)
        if (rule.type == type) return &rule;
    return nullptr;
}

// An unknown type still gets the fields marked kCarryAlways, and nothing else.
unsigned carriageOf(const TypeRule* rule) { return rule == nullptr ? kCarryAlways : rule->carriage; }

// The field rows expanded: the writer lays out the fields of its carriage, from source; the
// reader decodes every field into target.
#define PLUG_VERB_WRITE_FIELD(kind, field, offset, carriage, host) \
    if ((carried & (carriage)) != 0) frame.kind(offset, source.field);
// The reader decodes every field whatever the carriage: fields the writer skipped were left in the
// zeroed fixed part and empty slots, so they decode as 0 or empty.
#define PLUG_VERB_READ_FIELD(kind, field, offset, carriage, host) target->field = reader.kind(offset);

// One field of a host record into a decoded form, and back (the table rows marked HOST).
template <typename To, typename From, typename = std::enable_if_t<std::is_arithmetic<To>::value>>
void fromHost(To& to, const From& from) {
    // A plain static_cast, so a host value wider than the decoded field is narrowed without a
    // check.
    to = static_cast<To>(from);
}
// A null host text becomes an empty string, so the frame gets an empty slot.
void fromHost(std::string& to, const char* from) {
    if (from != nullptr)
        to = from;
    else
        to.clear();
}
// strnlen bounded by N reads an unterminated host array up to its full size and no further.
template <size_t N>
void fromHost(std::string& to, const char (&from)[N]) {
    to.assign(from, strnlen(from, N));
}
void fromHost(VerbDate& to, const VerbDate& from) { to = from; }

template <typename To, typename From, typename = std::enable_if_t<std::is_arithmetic<To>::value>>
void toHost(To& to, From& from, bool /*emptyAsNull*/) {
    to = static_cast<To>(from);
}
// The copy is bounded by the host array's size N through utCopy.
template <size_t N>
void toHost(char (&to)[N], std::string& from, bool /*emptyAsNull*/) {
    (void)utCopy(to, N, from.c_str());
}
// The host pointer aims into the decoded request's string, so it is valid only while that request
// lives and its string is unchanged; an empty string gives null with emptyAsNull, else a pointer
// to its terminator, i.e. "".
void toHost(char*& to, std::string& from, bool emptyAsNull) { to = from.empty() && emptyAsNull ? nullptr : &from[0]; }
void toHost(VerbDate& to, VerbDate& from, bool /*emptyAsNull*/) { to = from; }

#define PLUG_VERB_FROM_HOST_OWN(field)
#define PLUG_VERB_FROM_HOST_HOST(field) fromHost(target.field, in.field);
// The table's host column picks the macro by token pasting: OWN rows expand to nothing, HOST rows
// convert through the fromHost overloads.
#define PLUG_VERB_FROM_HOST(kind, field, offset, carriage, host) PLUG_VERB_FROM_HOST_##host(field)
#define PLUG_VERB_TO_HOST_OWN(field)
#define PLUG_VERB_TO_HOST_HOST(field) toHost(in->field, request->field, emptyAsNull);
#define PLUG_VERB_TO_HOST(kind, field, offset, carriage, host) PLUG_VERB_TO_HOST_##host(field)

// The status fields of the callback record by kind: 64-bit quantities as high and low words.
#define PLUG_VERB_STATUS_FROM_HOST_OWN(kind, field)
// For HOST rows the field's kind picks the conversion from the callback record.
#define PLUG_VERB_STATUS_FROM_HOST_HOST(kind, field) PLUG_VERB_STATUS_FROM_HOST_##kind(field)
#define PLUG_VERB_STATUS_FROM_HOST_two(field) status.field = static_cast<uint16_t>(in.field);
#define PLUG_VERB_STATUS_FROM_HOST_four(field) status.field = in.field;
#define PLUG_VERB_STATUS_FROM_HOST_signedFour(field) status.field = in.field;
// The callback record holds 64-bit quantities as two 32-bit words: Hi 1 and Lo 2 give 0x100000002.
#define PLUG_VERB_STATUS_FROM_HOST_eight(field) \
    status.field = (static_cast<uint64_t>(in.field##Hi) << 32) | in.field##Lo;
// The view points at the host's string, with its length from strlen; null gives an empty view.
#define PLUG_VERB_STATUS_FROM_HOST_view(field) \
    status.field = TextView{in.field, in.field != nullptr ? strlen(in.field) : 0};
#define PLUG_VERB_STATUS_FROM_HOST(kind, field, offset, carriage, host) PLUG_VERB_STATUS_FROM_HOST_##host(kind, field)

#define PLUG_VERB_STATUS_TO_HOST_OWN(kind, field)
#define PLUG_VERB_STATUS_TO_HOST_HOST(kind, field) PLUG_VERB_STATUS_TO_HOST_##kind(field)
#define PLUG_VERB_STATUS_TO_HOST_two(field) in->field = status.field;
#define PLUG_VERB_STATUS_TO_HOST_four(field) in->field = status.field;
#define PLUG_VERB_STATUS_TO_HOST_signedFour(field) in->field = status.field;
#define PLUG_VERB_STATUS_TO_HOST_eight(field)                      \
    in->field##Hi = static_cast<uint32_t>(status.field >> 32); \
    in->field##Lo = static_cast<uint32_t>(status.field);
// The text is copied, cut to room - 1 characters and terminated, into the caller's buffer for that
// field, and the host pointer is aimed at that buffer.
#define PLUG_VERB_STATUS_TO_HOST_view(field)                \
    copyText(status.field, field##Room, room);             \
    in->field = field##Room;
// Only the fields in the status type's carriage are written; the others in *in keep whatever they
// held before.
#define PLUG_VERB_STATUS_TO_HOST(kind, field, offset, carriage, host) \
    if ((carried & (carriage)) != 0) {                             \
        PLUG_VERB_STATUS_TO_HOST_##host(kind, field)                \
    }

}  // namespace

// The length sits in bytes 0-1 and the payload version in bytes 4-5, as FrameBuilder writes them.
uint16_t frameLength(const unsigned char* frame) { return GetTwo(frame); }
uint16_t framePayloadVersion(const unsigned char* frame) { return GetTwo(frame + 4); }

const TypeRule* queryTypeRule(uint32_t queryType) { return findRule(kQueryRules, queryType); }
const TypeRule* sendActionRule(uint32_t actionType) { return findRule(kSendRules, actionType); }
const TypeRule* recvActionRule(uint32_t actionType) { return findRule(kRecvRules, actionType); }
// An unknown status type carries only the kCarryAlways fields.
unsigned statusCarriage(uint32_t statusType) { return carriageOf(findRule(kStatusRules, statusType)); }

// --- Requests -----------------------------------------------------------------------------

// The writer and reader of a verb whose fields are all in its table; carriage: the bits the
// writer lays out (source is the request).
#define PLUG_VERB_CODEC(Name, Request, verb, fixed, FIELDS, carriage) \
    size_t write##Name(unsigned char* out, const Request& source) {   \
        FrameBuilder frame(out, verb, fixed);                         \
        const unsigned carried = carriage;                            \
        FIELDS(PLUG_VERB_WRITE_FIELD)                                 \
        return frame.finish();                                        \
    }                                                                 \
    bool read##Name(const unsigned char* frame, Request* target) {    \
        if (!isVerb(frame, verb, fixed)) return false;                \
        FrameReader reader(frame, fixed);                             \
        FIELDS(PLUG_VERB_READ_FIELD)                                  \
        return reader.fits();                                         \
    }
// Each line defines a writer and a checked reader. BeginQuery's carriage comes from the request's
// own query type, so an unknown type writes only the kCarryAlways fields; every reader decodes all
// fields and fails on a bad slot.
PLUG_VERB_CODEC(Init, InitRequest, PLUG_VERB_INIT, kInitFixed, PLUG_VERB_INIT_FIELDS, kCarryAlways)
PLUG_VERB_CODEC(BeginQuery, BeginQueryRequest, PLUG_VERB_BEGIN_QUERY, kBeginQueryFixed, PLUG_VERB_BEGIN_QUERY_FIELDS,
                carriageOf(queryTypeRule(source.queryType)))
PLUG_VERB_CODEC(GetNext, GetNextRequest, PLUG_VERB_GET_NEXT, kGetNextFixed, PLUG_VERB_GET_NEXT_FIELDS, kCarryAlways)
PLUG_VERB_CODEC(Send, SendRequest, PLUG_VERB_SEND, kSendFixed, PLUG_VERB_SEND_FIELDS, kCarryAlways)
#undef PLUG_VERB_CODEC

size_t writeOpen(unsigned char* out, uint32_t remoteHandle) {
    // The handle sits at 6 as in the short frames, but the open request has its own fixed size,
    // kOpenFixed.
    FrameBuilder frame(out, PLUG_VERB_OPEN, kOpenFixed);
    frame.four(6, remoteHandle);
    return frame.finish();
}

size_t writeTerm(unsigned char* out, uint32_t remoteHandle) { return handleFrame(out, PLUG_VERB_TERM, remoteHandle); }
size_t writeClose(unsigned char* out, uint32_t remoteHandle) {
    return handleFrame(out, PLUG_VERB_CLOSE, remoteHandle);
}

// A two-byte query type at 6, then the four-byte remote handle at 8.
size_t writeEndQuery(unsigned char* out, const HandleRequest& request) {
    FrameBuilder frame(out, PLUG_VERB_END_QUERY, kEndQueryFixed);
    frame.two(6, request.queryType);
    frame.four(8, request.remoteHandle);
    return frame.finish();
}

// Open checks its length against kOpenFixed, term and close against kShortFixed; those three carry
// no query type, so it is set to 0. Frames of other verbs are refused.
bool readHandleRequest(const unsigned char* frame, HandleRequest* request) {
    switch (frameVerb(frame)) {
        case PLUG_VERB_OPEN:
        case PLUG_VERB_TERM:
        case PLUG_VERB_CLOSE: {
            const size_t fixed = frameVerb(frame) == PLUG_VERB_OPEN ? kOpenFixed : kShortFixed;
            if (!isVerb(frame, frameVerb(frame), fixed)) return false;
            request->remoteHandle = GetFour(frame + 6);
            request->queryType = 0;
            return true;
        }
        case PLUG_VERB_END_QUERY:
            if (!isVerb(frame, PLUG_VERB_END_QUERY, kEndQueryFixed)) return false;
            request->queryType = GetTwo(frame + 6);
            request->remoteHandle = GetFour(frame + 8);
            return true;
        default:
            return false;
    }
}

// The recv frame has its own payload version. The date is carried only along with the other recv
// fields, and the record image goes in slot 62 only when fields are carried and the request has
// one.
size_t writeRecv(unsigned char* out, const RecvRequest& source, bool carryFields, bool carryDate) {
    FrameBuilder frame(out, PLUG_VERB_RECV, kRecvFixed, kRecvPayloadVersion);
    const unsigned carried =
        kCarryAlways | (carryFields ? kCarryRecvFields : 0u) | (carryFields && carryDate ? kCarryRecvDate : 0u);
    PLUG_VERB_RECV_FIELDS(PLUG_VERB_WRITE_FIELD)
    if (carryFields && source.hasRecord) frame.piece(62, source.record, kQryRecordImageSize);
    return frame.finish();
}

// The frame's payload version is kept in the request for the caller to compare. The record's slot
// must be empty or exactly kQryRecordImageSize bytes.
bool readRecv(const unsigned char* frame, RecvRequest* target) {
    if (!isVerb(frame, PLUG_VERB_RECV, kRecvFixed)) return false;
    FrameReader reader(frame, kRecvFixed);
    target->payloadVersion = framePayloadVersion(frame);
    PLUG_VERB_RECV_FIELDS(PLUG_VERB_READ_FIELD)
    const ImageView record = reader.image(62, kQryRecordImageSize);
    target->hasRecord = record.length != 0;
    // image() has already checked the size, so the copy always takes a full image.
    if (target->hasRecord) memcpy(target->record, record.data, kQryRecordImageSize);
    return reader.fits();
}

// The status type at 6 and the answer at 12; the frame has no data area.
size_t writeStatusReply(unsigned char* out, const StatusReply& reply) {
    FrameBuilder frame(out, PLUG_VERB_STATUS_REPLY, kStatusReplyFixed);
    frame.two(6, reply.statusType);
    frame.four(12, static_cast<uint32_t>(reply.answer));
    return frame.finish();
}

// With no slots there is nothing out of range to find, so a frame passing isVerb always decodes.
bool readStatusReply(const unsigned char* frame, StatusReply* reply) {
    if (!isVerb(frame, PLUG_VERB_STATUS_REPLY, kStatusReplyFixed)) return false;
    reply->statusType = GetTwo(frame + 6);
    reply->answer = static_cast<int32_t>(GetFour(frame + 12));
    return true;
}

// --- Replies and status ------------------------------------------------------------------

size_t writeInitReply(unsigned char* out, int32_t rc, uint32_t remoteHandle, const char* message) {
    // The init reply always has a row in kMessageReplies, so the lookup is never null here.
    return messageReplyFrame(out, *messageReplyLayout(PLUG_VERB_INIT_REPLY), rc, remoteHandle, message);
}

// Answers 0 for a verb without a message layout and for the init reply, which needs a remote
// handle and goes through writeInitReply.
size_t writeMessageReply(unsigned char* out, unsigned char verb, int32_t rc, const char* message) {
    const MessageReplyLayout* layout = messageReplyLayout(verb);
    if (layout == nullptr || verb == PLUG_VERB_INIT_REPLY) return 0;
    return messageReplyFrame(out, *layout, rc, 0, message);
}

// The return code travels in the handle position of a short frame; readMessageReply reads it back
// from 6, so -1 survives the trip as 0xFFFFFFFF.
size_t writeShortReply(unsigned char* out, unsigned char verb, int32_t rc) {
    if (verb != PLUG_VERB_TERM_REPLY && verb != PLUG_VERB_CLOSE_REPLY) return 0;
    return handleFrame(out, verb, static_cast<uint32_t>(rc));
}

// The code is at 12, where readMessageReply reads the end-query reply's code.
size_t writeEndQueryReply(unsigned char* out, int32_t rc) {
    FrameBuilder frame(out, PLUG_VERB_END_QUERY_REPLY, kEndQueryReplyFixed);
    frame.four(12, static_cast<uint32_t>(rc));
    return frame.finish();
}

// The reply is reset first, so the handle and message stay empty for verbs that do not carry them,
// and on a refused frame. Each verb in the first case has a row in kMessageReplies.
bool readMessageReply(const unsigned char* frame, MessageReply* reply) {
    *reply = MessageReply();
    switch (frameVerb(frame)) {
        case PLUG_VERB_INIT_REPLY:
        case PLUG_VERB_OPEN_REPLY:
        case PLUG_VERB_BEGIN_QUERY_REPLY:
        case PLUG_VERB_SEND_REPLY:
        case PLUG_VERB_RECV_REPLY: {
            const MessageReplyLayout& layout = *messageReplyLayout(frameVerb(frame));
            if (!isVerb(frame, layout.verb, layout.fixed)) return false;
            FrameReader reader(frame, layout.fixed);
            if (layout.verb == PLUG_VERB_INIT_REPLY) reply->remoteHandle = reader.four(kInitReplyHandle);
            reply->rc = reader.signedFour(layout.rc);
            reply->message = reader.view(layout.message);
            return reader.fits();
        }
        case PLUG_VERB_TERM_REPLY:
        case PLUG_VERB_CLOSE_REPLY:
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

// An unknown query type forces the code to PIKYV_RC_UNKNOWN_TYPE and sends no images; a known type
// sends the images its rule's bits select. A null image pointer leaves its slot empty.
size_t writeGetNextReply(unsigned char* out, uint16_t queryType, int32_t rc, const GetNextImages& images) {
    FrameBuilder frame(out, PLUG_VERB_GET_NEXT_REPLY, kGetNextReplyFixed);
    const TypeRule* rule = queryTypeRule(queryType);
    if (rule == nullptr) rc = PIKYV_RC_UNKNOWN_TYPE;
    const unsigned carried = rule == nullptr ? 0u : rule->images;
#define PLUG_VERB_WRITE_IMAGE(image, slot, size, bit) \
    if ((carried & (bit)) != 0) frame.piece(slot, images.image, size);
    PLUG_VERB_GET_NEXT_IMAGES(PLUG_VERB_WRITE_IMAGE)
#undef PLUG_VERB_WRITE_IMAGE
    frame.signedFour(10, rc);
    return frame.finish();
}

// Each image slot must be empty or exactly its image size, or the whole reply is refused.
bool readGetNextReply(const unsigned char* frame, GetNextReply* reply) {
    *reply = GetNextReply();
    if (!isVerb(frame, PLUG_VERB_GET_NEXT_REPLY, kGetNextReplyFixed)) return false;
    FrameReader reader(frame, kGetNextReplyFixed);
    reply->rc = reader.signedFour(10);
#define PLUG_VERB_READ_IMAGE(name, slot, size, bit) reply->name = reader.image(slot, size);
    PLUG_VERB_GET_NEXT_IMAGES(PLUG_VERB_READ_IMAGE)
#undef PLUG_VERB_READ_IMAGE
    return reader.fits();
}

// The name and message come as separate C strings and are measured with strlen; the status type's
// carriage decides which fields are written, so an unknown type writes only the kCarryAlways ones.
size_t writeStatus(unsigned char* out, const StatusVerb& status, const char* objectName, const char* messageText) {
    FrameBuilder frame(out, PLUG_VERB_STATUS, kStatusFixed);
    StatusVerb source = status;
    source.objectName = TextView{objectName, objectName != nullptr ? strlen(objectName) : 0};
    source.messageText = TextView{messageText, messageText != nullptr ? strlen(messageText) : 0};
    const unsigned carried = statusCarriage(status.statusType);
    PLUG_VERB_STATUS_FIELDS(PLUG_VERB_WRITE_FIELD)
    return frame.finish();
}

// Every field is decoded, carried or not; uncarried ones read as 0 or empty.
bool readStatus(const unsigned char* frame, StatusVerb* target) {
    *target = StatusVerb();
    if (!isVerb(frame, PLUG_VERB_STATUS, kStatusFixed)) return false;
    FrameReader reader(frame, kStatusFixed);
    PLUG_VERB_STATUS_FIELDS(PLUG_VERB_READ_FIELD)
    return reader.fits();
}

// room must be at least 1, since room - 1 is the longest text kept: room 5 and an 8-character text
// give its first 4 characters and a terminator.
void copyText(const TextView& text, char* out, size_t room) {
    const size_t length = text.length < room - 1 ? text.length : room - 1;
    if (length > 0) memcpy(out, text.data, length);
    out[length] = '\0';
}

// The whole view is copied, so msgBuffer must have room for text.length plus the terminator;
// nothing here limits the copy.
void copyMessage(const TextView& text, char* msgBuffer) {
    if (msgBuffer == nullptr) return;
    if (text.length > 0) memcpy(msgBuffer, text.data, text.length);
    msgBuffer[text.length] = '\0';
}

// --- The host's records -------------------------------------------------------------------

size_t writeInit(unsigned char* out, const piKyvInitIn_t& in) {
    // Fills the decoded request from the host record's HOST fields and frames it with the request
    // writer.
    InitRequest target;
    PLUG_VERB_INIT_FIELDS(PLUG_VERB_FROM_HOST)
    return writeInit(out, target);
}

// Only the top name of the host's name stack goes into the frame, and it is popped from the stack
// (so in is not const); each call sends the next name down until the count reaches 0.
size_t writeBeginQuery(unsigned char* out, piKyvBeginQueryIn_t& in, uint32_t remoteHandle) {
    BeginQueryRequest target;
    PLUG_VERB_BEGIN_QUERY_FIELDS(PLUG_VERB_FROM_HOST)
    target.remoteHandle = remoteHandle;
    piKyvNameStack_t* stack = in.nameStackP;
    if (stack != nullptr && stack->count > 0 && stack->items != nullptr) {
        fromHost(target.name, stack->items[stack->count - 1].name);
        target.nameCount = 1;
        --stack->count;
    }
    return writeBeginQuery(out, target);
}

size_t writeSend(unsigned char* out, const piKyvSendIn_t& in, uint32_t remoteHandle) {
    SendRequest target;
    PLUG_VERB_SEND_FIELDS(PLUG_VERB_FROM_HOST)
    target.remoteHandle = remoteHandle;
    return writeSend(out, target);
}

// The record is copied when the host has one; the action type's rule decides whether fields and
// record travel at all, and the date travels only when stVersion is above 1.
size_t writeRecv(unsigned char* out, const piKyvRecv_t& in, uint32_t remoteHandle) {
    RecvRequest target;
    PLUG_VERB_RECV_FIELDS(PLUG_VERB_FROM_HOST)
    target.remoteHandle = remoteHandle;
    if (in.qryRecordP != nullptr) {
        target.hasRecord = true;
        memcpy(target.record, in.qryRecordP, sizeof target.record);
    }
    const unsigned carried = carriageOf(recvActionRule(in.actionType));
    return writeRecv(out, target, (carried & kCarryRecvFields) != 0, in.stVersion > 1);
}

// reserved1 travels in the status's secondWord.
size_t writeStatus(unsigned char* out, const piKyvCallBackIn& in) {
    StatusVerb status;
    PLUG_VERB_STATUS_FIELDS(PLUG_VERB_STATUS_FROM_HOST)
    status.secondWord = in.reserved1;
    return writeStatus(out, status, in.objectName, in.messageText);
}

// Texts in the host record point into the request's strings, with empty texts as null, so the
// request must outlive every use of *in. The (void) keeps emptyAsNull used when no field needs it.
bool readInit(const unsigned char* frame, InitRequest* request, piKyvInitIn_t* in) {
    if (!readInit(frame, request)) return false;
    const bool emptyAsNull = true;
    PLUG_VERB_INIT_FIELDS(PLUG_VERB_TO_HOST)
    (void)emptyAsNull;
    return true;
}

// The reader of a verb whose host record takes the fields of its table (an empty text as a
// null pointer) and the frame's remote handle as its session handle.
#define PLUG_VERB_HOST_READER(Name, Request, HostIn, FIELDS)                           \
    bool read##Name(const unsigned char* frame, Request* request, HostIn* in) {       \
        if (!read##Name(frame, request)) return false;                                \
        const bool emptyAsNull = true;                                                \
        FIELDS(PLUG_VERB_TO_HOST)                                                     \
        in->sessionHandle = request->remoteHandle;                                    \
        return true;                                                                  \
    }
// As with readInit, host texts point into the request, so the request must outlive the host
// record's use.
PLUG_VERB_HOST_READER(BeginQuery, BeginQueryRequest, piKyvBeginQueryIn_t, PLUG_VERB_BEGIN_QUERY_FIELDS)
PLUG_VERB_HOST_READER(Send, SendRequest, piKyvSendIn_t, PLUG_VERB_SEND_FIELDS)
#undef PLUG_VERB_HOST_READER

bool readRecv(const unsigned char* frame, RecvRequest* request, piKyvRecv_t* in, kyvqryRespBackupData* record) {
    // Empty texts become "" rather than null here. The record goes into the caller's buffer and
    // the host pointer aims at it; without a record the pointer is null.
    if (!readRecv(frame, request)) return false;
    const bool emptyAsNull = false;
    PLUG_VERB_RECV_FIELDS(PLUG_VERB_TO_HOST)
    in->sessionHandle = request->remoteHandle;
    in->qryRecordP = nullptr;
    if (request->hasRecord) {
        memcpy(record, request->record, sizeof *record);
        in->qryRecordP = record;
    }
    return true;
}

// The two rooms receive the object name and message text, each cut to fit room bytes with its
// terminator.
void callbackOf(const StatusVerb& status, piKyvCallBackIn* in, char* objectNameRoom, char* messageTextRoom,
                size_t room) {
    const unsigned carried = statusCarriage(status.statusType);
    PLUG_VERB_STATUS_FIELDS(PLUG_VERB_STATUS_TO_HOST)
}

// Copies only into host buffers that are present and only images that arrived; readGetNextReply
// guarantees each arrived image has its full size.
void copyImages(const GetNextReply& reply, const piKyvGetNextQObjOut_t& out) {
#define PLUG_VERB_COPY_IMAGE(image, slot, size, bit) \
    if (out.image##P != nullptr && reply.image.length != 0) memcpy(out.image##P, reply.image.data, reply.image.length);
    PLUG_VERB_GET_NEXT_IMAGES(PLUG_VERB_COPY_IMAGE)
#undef PLUG_VERB_COPY_IMAGE
}

// The images point at the host's buffers; nothing is copied, so they must stay valid until the
// reply is written.
GetNextImages imagesOf(const piKyvGetNextQObjOut_t& out) {
    GetNextImages images;
#define PLUG_VERB_IMAGE_OF(image, slot, size, bit) images.image = reinterpret_cast<const unsigned char*>(out.image##P);
    PLUG_VERB_GET_NEXT_IMAGES(PLUG_VERB_IMAGE_OF)
#undef PLUG_VERB_IMAGE_OF
    return images;
}

// --- Frame I/O ---------------------------------------------------------------------------

namespace {

// Waits until fd is ready for events, or the deadline (null: none) has passed or the watch
// (null: none) ended the wait: false then. A pending error or hang-up counts as ready, and so
// does a failed poll while time is left: the call that follows reports it.
bool readyBy(int fd, short events, const timespec* deadline, const PeerWatch* watch) {
    // With neither a deadline nor a watch, the caller's blocking recv or send does the waiting.
    if (deadline == nullptr && watch == nullptr) return true;
    for (;;) {
        const int left = deadline != nullptr ? millisecondsUntil(*deadline) : -1;  // -1: no end
        // With a watch, each poll lasts at most kWatchPassMs so goOn is asked between passes;
        // without one the poll takes all the time left, or waits forever when left is -1.
        const int pass = watch != nullptr && (left < 0 || left > kWatchPassMs) ? kWatchPassMs : left;
        pollfd entry{fd, events, 0};
        const int ready = poll(&entry, 1, pass);
        if (ready > 0) return true;
        // EINTR just polls again; another poll failure answers true while time is left, so the
        // recv or send that follows reports it.
        if (ready < 0 && errno != EINTR) return left != 0;
        if (left == 0) return false;
        if (ready == 0 && watch != nullptr && !watch->goOn(watch->context)) return false;
    }
}

// Reads exactly length bytes; false on a failure, a closed connection, the deadline passed or
// the wait ended by the watch (*why says which).
bool readAll(int fd, unsigned char* out, size_t length, const timespec* deadline, const PeerWatch* watch,
             ReadFailure* why) {
    // With a deadline or a watch the recv must not block past readyBy's wait, so it is
    // non-blocking, and an EAGAIN after a wake-up goes back to waiting; without either, recv
    // blocks.
    const bool waitsItself = deadline != nullptr || watch != nullptr;
    const int flags = waitsItself ? MSG_DONTWAIT : 0;
    size_t got = 0;
    while (got < length) {
        if (!readyBy(fd, POLLIN, deadline, watch)) {
            *why = ReadFailure::TimedOut;
            return false;
        }
        const ssize_t count = recv(fd, out + got, length - got, flags);
        if (count < 0 && (errno == EINTR || (waitsItself && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        // recv answering 0 means the peer closed the connection.
        if (count <= 0) {
            *why = count == 0 ? ReadFailure::Closed : ReadFailure::ReadError;
            return false;
        }
        got += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace

// Rounds up so a deadline 1.5 ms away gives 2, not 1, and one under 1 ms away still gives 1 rather
// than a zero poll before it has passed: (1500000 + 999999) / 1000000 = 2. A past deadline gives
// 0, a far one INT_MAX.
int millisecondsUntil(const timespec& deadline) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long nanos = (static_cast<long long>(deadline.tv_sec) - now.tv_sec) * 1000000000LL +
                            (static_cast<long long>(deadline.tv_nsec) - now.tv_nsec);
    if (nanos <= 0) return 0;
    const long long millis = (nanos + 999999) / 1000000;
    return millis > INT_MAX ? INT_MAX : static_cast<int>(millis);
}

// Uses the monotonic clock so wall-clock changes do not move deadlines; a negative wait means now.
// The nanoseconds are carried into seconds: 900000000 ns plus 200 ms gives one more second and
// 100000000 ns.
timespec deadlineAfter(int milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long later = milliseconds > 0 ? milliseconds : 0;
    const long long nanos = static_cast<long long>(deadline.tv_nsec) + later * 1000000LL;
    deadline.tv_sec += static_cast<time_t>(nanos / 1000000000LL);
    deadline.tv_nsec = static_cast<long>(nanos % 1000000000LL);
    return deadline;
}

// Reads the head first, then the rest of the length it states; a length below the head size or
// above kMaxFrame is refused as BadLength before anything more is read. buffer must hold kMaxFrame
// bytes. Returns the frame length, or -1 with the reason in *why when why is given.
int readFrame(int fd, unsigned char* buffer, ReadFailure* why, const timespec* deadline, const PeerWatch* watch) {
    ReadFailure failure = ReadFailure::None;
    if (readAll(fd, buffer, kHeadSize, deadline, watch, &failure)) {
        const size_t length = frameLength(buffer);
        if (length < kHeadSize || length > kMaxFrame)
            failure = ReadFailure::BadLength;
        else
            (void)readAll(fd, buffer + kHeadSize, length - kHeadSize, deadline, watch, &failure);
    }
    if (why != nullptr) *why = failure;
    return failure == ReadFailure::None ? frameLength(buffer) : -1;
}

// MSG_NOSIGNAL makes a closed peer an EPIPE error rather than a signal. A length outside the head
// size to kMaxFrame answers -1 without touching errno, and a timeout answers -1 with errno
// ETIMEDOUT.
int writeFrame(int fd, const unsigned char* frame, size_t length, const timespec* deadline,
               const PeerWatch* watch) {
    if (length > kMaxFrame || length < kHeadSize) return -1;
    const bool waitsItself = deadline != nullptr || watch != nullptr;
    const int flags = MSG_NOSIGNAL | (waitsItself ? MSG_DONTWAIT : 0);
    size_t written = 0;
    while (written < length) {
        if (!readyBy(fd, POLLOUT, deadline, watch)) {
            errno = ETIMEDOUT;
            return -1;
        }
        const ssize_t count = send(fd, frame + written, length - written, flags);
        if (count < 0 && (errno == EINTR || (waitsItself && (errno == EAGAIN || errno == EWOULDBLOCK))))
            continue;
        // A failure before anything was sent returns send's own answer (0 or -1); after a partial
        // write it returns -1.
        if (count <= 0) return written == 0 ? static_cast<int>(count) : -1;
        written += static_cast<size_t>(count);
    }
    return static_cast<int>(written);
}

}  // namespace verbs
