// Verb protocol between the plug-in library and its service process: the frame layout, one
// decoded form and one writer per verb, and the frame reader and writer over a socket. Both
// ends link this one codec (library kyvverbs), so the two sides cannot drift apart.
//
// Frame: bytes 0-1 total length (head included), 2 verb code, 3 mark 0xA5, 4-5 payload version;
// fixed fields after it are big-endian; texts travel as (offset, length) slots into the data
// area that starts at a fixed position per verb. Every reader checks the frame's length against
// the verb's fixed part and every slot against the data area: a frame that lies decodes to
// false, never to a read outside the frame. Nothing here allocates except the std::string texts
// of decoded requests; nothing is thread-safe beyond being reentrant on distinct buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace verbs {

constexpr size_t kMaxFrame = 8192;          // every frame, head included
constexpr size_t kHeadSize = 4;             // length, verb code, mark
constexpr unsigned char PLUG_VERB_MARK = 0xA5;
constexpr uint16_t kPayloadVersion = 1;     // every verb but the receive request
constexpr uint16_t kRecvPayloadVersion = 2;  // the receive request

enum : unsigned char {
    PLUG_VERB_INIT = 1,
    PLUG_VERB_INIT_REPLY = 2,
    PLUG_VERB_OPEN = 3,
    PLUG_VERB_OPEN_REPLY = 4,
    PLUG_VERB_BEGIN_QUERY = 5,
    PLUG_VERB_BEGIN_QUERY_REPLY = 6,
    PLUG_VERB_GET_NEXT = 7,
    PLUG_VERB_GET_NEXT_REPLY = 8,
    PLUG_VERB_SEND = 9,
    PLUG_VERB_SEND_REPLY = 10,
    PLUG_VERB_RECV = 11,
    PLUG_VERB_RECV_REPLY = 12,
    PLUG_VERB_STATUS = 13,
    PLUG_VERB_STATUS_REPLY = 14,
    PLUG_VERB_TERM = 17,
    PLUG_VERB_TERM_REPLY = 18,
    PLUG_VERB_CLOSE = 19,
    PLUG_VERB_CLOSE_REPLY = 20,
    PLUG_VERB_END_QUERY = 21,
    PLUG_VERB_END_QUERY_REPLY = 22,
};

// Sizes of the record images that the get-next reply and the receive request carry whole, in
// the host's memory layout (the interface records' sizes).
constexpr size_t kSessInfoImageSize = 1740;
constexpr size_t kApiVersionImageSize = 6;
constexpr size_t kServerInfoImageSize = 300;
constexpr size_t kDbRecordImageSize = 3008;
constexpr size_t kQryRecordImageSize = 3056;
constexpr size_t kRv5InfoImageSize = 1029;

// Fixed part (the data area's start) of each verb's frame.
constexpr size_t kInitFixed = 50, kInitReplyFixed = 28, kOpenFixed = 26, kOpenReplyFixed = 26,
                 kBeginQueryFixed = 61, kMessageReplyFixed = 28, kGetNextFixed = 21, kGetNextReplyFixed = 44,
                 kSendFixed = 36, kRecvFixed = 81, kStatusFixed = 64, kStatusReplyFixed = 24, kShortFixed = 18,
                 kEndQueryFixed = 20, kEndQueryReplyFixed = 28;

// Status types of the status verb.
enum : uint16_t {
    kStatusProgress = 0,
    kStatusFinish = 1,
    kStatusMessage = 2,
    kStatusBegin = 3,
    kStatusStart = 4,
    kStatusWait = 5,
    kStatusEnd = 6,
};
constexpr int32_t kCancelAnswer = 415;  // a status reply that cancels the running call

// A packed date as the records carry it: year (0 = none), month, day, hour, minute, second.
struct VerbDate {
    uint16_t year = 0;
    uint8_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// --- Decoded requests (plug-in to service). Texts: empty means absent (slot 0, 0). --------
struct InitRequest {
    uint32_t extraValue = 0;
    std::string hostDir, extraText1, serviceDir, extraText2, traceFile, traceFlags, configFile;
};
struct BeginQueryRequest {
    uint16_t queryType = 0;
    uint16_t nameCount = 0;  // names taken from the host's name stack: 1 or 0
    uint32_t remoteHandle = 0;
    uint32_t logFilter = 0, dbQueryType = 0, bInactive = 0;
    uint16_t bGuiFilter = 0, bSubDir = 0;
    VerbDate pointInTime;
    std::string name, serverName, extraName;
};
struct GetNextRequest {
    uint32_t remoteHandle = 0;
    uint16_t queryType = 0;
};
struct SendRequest {
    uint16_t actionType = 0;
    uint16_t bLastCall = 0;
    uint32_t remoteHandle = 0;
    std::string dbName;
};
struct RecvRequest {
    uint16_t payloadVersion = 0;
    uint16_t actionType = 0;
    uint16_t bLastCall = 0;
    uint32_t remoteHandle = 0;
    uint16_t bInPlace = 0, bLockGroup = 0, bIsolate = 0;
    uint32_t bActivate = 0, bApplyLogs = 0, bReplace = 0, bSubDir = 0;
    std::string dbName, intoPath, rv5LogPath, rv5AltDbName, rv5ContainerPath;
    bool hasRecord = false;
    unsigned char record[kQryRecordImageSize] = {};
    VerbDate pointInTime;  // year 0: none
};
struct StatusReply {
    uint16_t statusType = 0;
    int32_t answer = 0;  // kCancelAnswer when the host cancelled
};
// Open, close and term carry only the remote handle; end query the query type as well.
struct HandleRequest {
    uint32_t remoteHandle = 0;
    uint16_t queryType = 0;  // end query only
};

// --- Decoded replies and status (service to plug-in). Texts point into the frame. ----------
struct TextView {
    const char* data = nullptr;
    size_t length = 0;
};
struct MessageReply {  // init, open, begin query, send, receive; rc only for the others
    int32_t rc = 0;
    uint32_t remoteHandle = 0;  // init reply only
    TextView message;
};
struct ImageView {
    const unsigned char* data = nullptr;
    size_t length = 0;  // 0, or exactly the image's size
};
struct GetNextReply {
    int32_t rc = 0;
    ImageView sessInfo, apiVersion, serverInfo, dbRecord, qryRecord, rv5Info;
};
struct StatusVerb {
    uint16_t statusType = 0;
    uint32_t secondWord = 0;
    int32_t statusRc = 0;
    uint32_t count1 = 0, count2 = 0;
    uint64_t bytesDone = 0, objectSize = 0, bytesTotal = 0;
    TextView objectName, messageText;
};

// Frame accessors; callers have checked length >= kHeadSize (readFrame does).
inline unsigned char frameVerb(const unsigned char* frame) { return frame[2]; }
uint16_t frameLength(const unsigned char* frame);
uint16_t framePayloadVersion(const unsigned char* frame);

// --- Writers: each builds one frame into out (kMaxFrame bytes) and returns its length, or 0
// when its texts or records would not fit (the caller treats that as a failed send). ------
size_t writeInit(unsigned char* out, const InitRequest& request);
size_t writeOpen(unsigned char* out, uint32_t remoteHandle);
size_t writeBeginQuery(unsigned char* out, const BeginQueryRequest& request);
size_t writeGetNext(unsigned char* out, const GetNextRequest& request);
size_t writeSend(unsigned char* out, const SendRequest& request);
// carryFields: actions that carry flags, texts and record (1, 7, 8, 10, 13, 14, 15);
// carryDate: the host's record is of version 2 or more.
size_t writeRecv(unsigned char* out, const RecvRequest& request, bool carryFields, bool carryDate);
size_t writeStatusReply(unsigned char* out, const StatusReply& reply);
size_t writeTerm(unsigned char* out, uint32_t remoteHandle);
size_t writeClose(unsigned char* out, uint32_t remoteHandle);
size_t writeEndQuery(unsigned char* out, const HandleRequest& request);

// Replies. A message longer than the room left in the frame is cut to that room.
size_t writeInitReply(unsigned char* out, int32_t rc, uint32_t remoteHandle, const char* message);
size_t writeMessageReply(unsigned char* out, unsigned char verb, int32_t rc, const char* message);  // 4, 6, 10, 12
// getNext: the images of the query type (null pointers where the type has none).
struct GetNextImages {
    const unsigned char* sessInfo = nullptr;
    const unsigned char* apiVersion = nullptr;
    const unsigned char* serverInfo = nullptr;
    const unsigned char* dbRecord = nullptr;
    const unsigned char* qryRecord = nullptr;
    const unsigned char* rv5Info = nullptr;
};
// Lays the images out by query type (1, 8: server and database; 2: session and API version;
// 3, 4, 5, 9 to 12: query record, database record, RV5 information; 6, 7: server name field);
// any other type carries none and the code 5604.
size_t writeGetNextReply(unsigned char* out, uint16_t queryType, int32_t rc, const GetNextImages& images);
size_t writeShortReply(unsigned char* out, unsigned char verb, int32_t rc);  // 18, 20
size_t writeEndQueryReply(unsigned char* out, int32_t rc);
size_t writeStatus(unsigned char* out, const StatusVerb& status, const char* objectName, const char* messageText);

// --- Readers: decode a whole frame of frameLength bytes as read by readFrame. false: the
// frame is of another verb, shorter than the verb's fixed part, or a slot points outside it.
bool readInit(const unsigned char* frame, InitRequest* request);
bool readHandleRequest(const unsigned char* frame, HandleRequest* request);  // open, close, term, end query
bool readBeginQuery(const unsigned char* frame, BeginQueryRequest* request);
bool readGetNext(const unsigned char* frame, GetNextRequest* request);
bool readSend(const unsigned char* frame, SendRequest* request);
bool readRecv(const unsigned char* frame, RecvRequest* request);
bool readStatusReply(const unsigned char* frame, StatusReply* reply);
bool readMessageReply(const unsigned char* frame, MessageReply* reply);  // 2, 4, 6, 10, 12, 18, 20, 22
bool readGetNextReply(const unsigned char* frame, GetNextReply* reply);
bool readStatus(const unsigned char* frame, StatusVerb* status);

// --- Socket I/O ------------------------------------------------------------------------
// Reads one frame into buffer (kMaxFrame bytes): the head, then the rest, on until all has
// arrived. Returns the frame's length (> 0), or -1 on a failed read, a closed connection or a
// length below the head or above kMaxFrame; *why (may be null) tells which for the trace.
enum class ReadFailure { None, ReadError, Closed, BadLength };
int readFrame(int fd, unsigned char* buffer, ReadFailure* why);
// Writes one frame of length bytes; -1 (nothing written) when length exceeds kMaxFrame or is
// below the head, else the bytes written (0 or -1 when the write failed). Never raises SIGPIPE.
int writeFrame(int fd, const unsigned char* frame, size_t length);

}  // namespace verbs
