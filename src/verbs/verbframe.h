// Verb codec: the protocol between the plug-in library and its service process: the frame
// layout, one decoded form and one writer per verb, and the frame reader and writer over a
// socket. Both ends link this one codec (library kyvverbs), so the two sides cannot drift apart.
//
// Frame: bytes 0-1 total length (head included), 2 verb code, 3 mark 0xA5, 4-5 payload version;
// fixed fields after it are big-endian; texts travel as (offset, length) slots into the data
// area that starts at a fixed position per verb. Every reader checks the frame's length against
// the verb's fixed part and every slot against the data area: a frame that lies decodes to
// false, never to a read outside the frame. Nothing here allocates except the std::string texts
// of decoded requests; nothing is thread-safe beyond being reentrant on distinct buffers.
#pragma once

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "pihost.h"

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
    kStatusProgress = PIKYV_STATUS_PROGRESS,
    kStatusFinish = PIKYV_STATUS_FINISH,
    kStatusMessage = PIKYV_STATUS_MESSAGE,
    kStatusBegin = PIKYV_STATUS_BEGIN,
    kStatusStart = PIKYV_STATUS_START,
    kStatusWait = PIKYV_STATUS_WAIT,
    kStatusEnd = PIKYV_STATUS_END,
};
constexpr int32_t kCancelAnswer = 415;  // a status reply that cancels the running call

// A date as the records carry it: the host's own date record (year 0 = none), so a date
// passes between a host record and a verb by plain assignment. In a frame: year big-endian,
// then month, day, hour, minute and second, one byte each (FrameBuilder and FrameReader).
using VerbDate = qrtDate;

// --- The type rules: what each query, action and status type carries, in one place. ------
// Which fields of a verb a frame lays out: every field row below names one of these bits,
// and a writer lays a field out when its type's carriage holds that bit.
enum : unsigned {
    kCarryAlways = 1u << 0,
    kCarryDbQuery = 1u << 1,      // begin query: logFilter, dbQueryType
    kCarryLogQuery = 1u << 2,     // begin query: bInactive, serverName
    kCarryBackupQuery = 1u << 3,  // begin query: bGuiFilter, bSubDir, pointInTime, name, extraName
    kCarryRecvFields = 1u << 4,   // receive: flags, texts and record
    kCarryRecvDate = 1u << 5,     // receive: pointInTime (a host record of version 2 or more)
    kCarryStatusRc = 1u << 6,     // status: statusRc
    kCarryCounts = 1u << 7,       // status: count1, count2
    kCarryBytesDone = 1u << 8,    // status: bytesDone
    kCarryObjectSize = 1u << 9,   // status: objectSize
    kCarryBytesTotal = 1u << 10,  // status: bytesTotal
    kCarryObjectName = 1u << 11,  // status: objectName
    kCarryMessage = 1u << 12,     // status: messageText
};
// The record images of a get-next reply.
enum : unsigned {
    kImageSessInfo = 1u << 0,
    kImageApiVersion = 1u << 1,
    kImageServerInfo = 1u << 2,
    kImageDbRecord = 1u << 3,
    kImageQryRecord = 1u << 4,
    kImageRv5Info = 1u << 5,
};
constexpr unsigned kBackupQueryCarriage = kCarryLogQuery | kCarryBackupQuery;
constexpr unsigned kBackupImages = kImageQryRecord | kImageDbRecord | kImageRv5Info;
constexpr unsigned kMailDbImages = kImageServerInfo | kImageDbRecord;

// X(queryType, begin-query carriage, get-next images). A type outside this table is refused
// (5604) by the plug-in's begin query, the service's get-next and the get-next reply.
#define PLUG_VERB_FOR_EACH_QUERY_TYPE(X)                                                          \
    X(PIKYV_QUERY_KYV_DBS, kCarryDbQuery | kBackupQueryCarriage, kMailDbImages)                    \
    X(PIKYV_QUERY_SESSION, 0, kImageSessInfo | kImageApiVersion)                                   \
    X(PIKYV_QUERY_DB_BACKUPS, kBackupQueryCarriage, kBackupImages)                                 \
    X(PIKYV_QUERY_LOG_BACKUPS, kCarryLogQuery, kBackupImages)                                      \
    X(PIKYV_QUERY_PENDING, 0, kBackupImages)                                                       \
    X(PIKYV_QUERY_DB_SERVERS, 0, kImageServerInfo)                                                 \
    X(PIKYV_QUERY_LOG_SERVERS, 0, kImageServerInfo)                                                \
    X(PIKYV_QUERY_KYV_RV5_GROUPS, kCarryDbQuery | kBackupQueryCarriage, kMailDbImages)             \
    X(PIKYV_QUERY_RV5_BACKUPS, kBackupQueryCarriage, kBackupImages)                                \
    X(PIKYV_QUERY_RV5_FULL_BACKUPS, kBackupQueryCarriage, kBackupImages)                           \
    X(PIKYV_QUERY_RV5_PENDING, 0, kBackupImages)                                                   \
    X(PIKYV_QUERY_RV5_ROLLFORWARD, 0, kBackupImages)

// X(actionType, receive carriage): the action types the plug-in's send and receive calls
// accept; any other is refused (5604) before a verb is sent.
#define PLUG_VERB_FOR_EACH_SEND_ACTION(X)                                                          \
    X(PIKYV_SEND_ARCHIVE_LOG, 0) X(PIKYV_SEND_INCREMENTAL, 0) X(PIKYV_SEND_SELECTIVE, 0)            \
    X(PIKYV_SEND_RV5_ARCHIVE_LOG, 0) X(PIKYV_SEND_RV5_DATABASE, 0) X(PIKYV_SEND_RV5_TABLESPACES, 0) \
    X(PIKYV_SEND_RV5_FULL_BACKUP, 0)
#define PLUG_VERB_FOR_EACH_RECV_ACTION(X)                                                          \
    X(PIKYV_RECV_ACTIVATE, kCarryRecvFields) X(PIKYV_RECV_INACTIVATE_LOG, 0)                       \
    X(PIKYV_RECV_FORWARDED_ONLY, 0) X(PIKYV_RECV_RESTORE, kCarryRecvFields)                        \
    X(PIKYV_RECV_RESTORE_LOG, kCarryRecvFields) X(PIKYV_RECV_RV5_ACTIVATE, kCarryRecvFields)        \
    X(PIKYV_RECV_RV5_INACTIVATE, 0) X(PIKYV_RECV_RV5_RESTORE_DB, kCarryRecvFields)                 \
    X(PIKYV_RECV_RV5_RESTORE, kCarryRecvFields) X(PIKYV_RECV_RV5_ROLLFORWARD, kCarryRecvFields)

// X(statusType, carriage): the fields each status type carries (and the plug-in hands its
// host); start, wait and any other type carry the head alone.
#define PLUG_VERB_FOR_EACH_STATUS_TYPE(X)                                                          \
    X(kStatusProgress, kCarryBytesDone | kCarryBytesTotal)                                         \
    X(kStatusFinish, kCarryStatusRc | kCarryCounts | kCarryBytesTotal)                             \
    X(kStatusMessage, kCarryMessage)                                                               \
    X(kStatusBegin, kCarryCounts | kCarryObjectSize | kCarryObjectName)                            \
    X(kStatusEnd, kCarryStatusRc | kCarryBytesTotal | kCarryObjectName | kCarryMessage)

struct TypeRule {
    uint32_t type;
    unsigned carriage;  // the kCarry bits of the type (kCarryAlways included)
    unsigned images;    // query types: the get-next reply's images
};
// The rule of a type, or null for a type the table does not hold.
const TypeRule* queryTypeRule(uint32_t queryType);
const TypeRule* sendActionRule(uint32_t actionType);
const TypeRule* recvActionRule(uint32_t actionType);
// The carriage of a status type: kCarryAlways alone for a type without a row.
unsigned statusCarriage(uint32_t statusType);

// --- Field tables: one per verb. X(kind, field, offset, carriage, host), in the order the
// writer lays the texts out (the data area's order). kind: how the field travels (two, four,
// signedFour, eight: big-endian numbers; date; text: an (offset, length) slot; view: a slot
// decoded as a view into the frame). field: the decoded form's member and, with host HOST,
// the host record's member of the same name (OWN: not a member of the host record).
#define PLUG_VERB_INIT_FIELDS(X)                                                                   \
    X(four, extraValue, 6, kCarryAlways, HOST)                                                     \
    X(text, hostDir, 14, kCarryAlways, HOST)                                                       \
    X(text, serviceDir, 22, kCarryAlways, HOST)                                                    \
    X(text, extraText1, 18, kCarryAlways, HOST)                                                    \
    X(text, extraText2, 26, kCarryAlways, HOST)                                                    \
    X(text, traceFile, 30, kCarryAlways, HOST)                                                     \
    X(text, configFile, 38, kCarryAlways, HOST)                                                    \
    X(text, traceFlags, 34, kCarryAlways, HOST)
#define PLUG_VERB_BEGIN_QUERY_FIELDS(X)                                                            \
    X(two, queryType, 6, kCarryAlways, HOST)                                                       \
    X(two, nameCount, 8, kCarryAlways, OWN)                                                        \
    X(four, remoteHandle, 10, kCarryAlways, OWN)                                                   \
    X(four, logFilter, 14, kCarryDbQuery, HOST)                                                    \
    X(four, dbQueryType, 18, kCarryDbQuery, HOST)                                                  \
    X(four, bInactive, 26, kCarryLogQuery, HOST)                                                   \
    X(two, bGuiFilter, 30, kCarryBackupQuery, HOST)                                                \
    X(two, bSubDir, 32, kCarryBackupQuery, HOST)                                                   \
    X(date, pointInTime, 34, kCarryBackupQuery, HOST)                                              \
    X(text, name, 41, kCarryBackupQuery, OWN)                                                      \
    X(text, serverName, 45, kCarryLogQuery, HOST)                                                  \
    X(text, extraName, 49, kCarryBackupQuery, HOST)
#define PLUG_VERB_GET_NEXT_FIELDS(X)                                                               \
    X(four, remoteHandle, 6, kCarryAlways, OWN)                                                    \
    X(two, queryType, 10, kCarryAlways, HOST)
#define PLUG_VERB_SEND_FIELDS(X)                                                                   \
    X(two, actionType, 6, kCarryAlways, HOST)                                                      \
    X(two, bLastCall, 10, kCarryAlways, HOST)                                                      \
    X(four, remoteHandle, 16, kCarryAlways, OWN)                                                   \
    X(text, dbName, 20, kCarryAlways, HOST)
// The query record (slot 62) follows the texts when present.
#define PLUG_VERB_RECV_FIELDS(X)                                                                   \
    X(two, actionType, 6, kCarryAlways, HOST)                                                      \
    X(two, bLastCall, 10, kCarryAlways, HOST)                                                      \
    X(four, remoteHandle, 38, kCarryAlways, OWN)                                                   \
    X(two, bInPlace, 14, kCarryRecvFields, HOST)                                                   \
    X(two, bLockGroup, 18, kCarryRecvFields, HOST)                                                 \
    X(two, bIsolate, 20, kCarryRecvFields, HOST)                                                   \
    X(four, bActivate, 22, kCarryRecvFields, HOST)                                                 \
    X(four, bApplyLogs, 26, kCarryRecvFields, HOST)                                                \
    X(four, bReplace, 30, kCarryRecvFields, HOST)                                                  \
    X(four, bSubDir, 34, kCarryRecvFields, HOST)                                                   \
    X(text, dbName, 42, kCarryRecvFields, HOST)                                                    \
    X(text, intoPath, 46, kCarryRecvFields, HOST)                                                  \
    X(text, rv5LogPath, 50, kCarryRecvFields, HOST)                                                \
    X(text, rv5AltDbName, 54, kCarryRecvFields, HOST)                                              \
    X(text, rv5ContainerPath, 58, kCarryRecvFields, HOST)                                          \
    X(date, pointInTime, 66, kCarryRecvDate, HOST)
// Host: the callback record; the 64-bit quantities travel as its high and low words.
#define PLUG_VERB_STATUS_FIELDS(X)                                                                 \
    X(two, statusType, 6, kCarryAlways, HOST)                                                      \
    X(four, secondWord, 8, kCarryAlways, OWN)                                                      \
    X(signedFour, statusRc, 12, kCarryStatusRc, HOST)                                              \
    X(four, count1, 16, kCarryCounts, HOST)                                                        \
    X(four, count2, 20, kCarryCounts, HOST)                                                        \
    X(eight, bytesDone, 24, kCarryBytesDone, HOST)                                                 \
    X(eight, objectSize, 32, kCarryObjectSize, HOST)                                               \
    X(eight, bytesTotal, 40, kCarryBytesTotal, HOST)                                               \
    X(view, objectName, 48, kCarryObjectName, HOST)                                                \
    X(view, messageText, 52, kCarryMessage, HOST)
// X(image, slot, size, bit), in the order a get-next reply lays the images out; the host's
// get-next record points at each through its member image##P.
#define PLUG_VERB_GET_NEXT_IMAGES(X)                                                               \
    X(sessInfo, 14, kSessInfoImageSize, kImageSessInfo)                                            \
    X(apiVersion, 18, kApiVersionImageSize, kImageApiVersion)                                      \
    X(serverInfo, 22, kServerInfoImageSize, kImageServerInfo)                                      \
    X(qryRecord, 30, kQryRecordImageSize, kImageQryRecord)                                         \
    X(dbRecord, 26, kDbRecordImageSize, kImageDbRecord)                                            \
    X(rv5Info, 34, kRv5InfoImageSize, kImageRv5Info)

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
    VerbDate pointInTime = {};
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
    VerbDate pointInTime = {};  // year 0: none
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
// carryFields: actions that carry flags, texts and record (kCarryRecvFields in their rule);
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
// Lays the images out by query type (the images of its rule); a type without a rule carries
// none and the code 5604.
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

// --- The host's records directly, field by field through the tables above. ---------------
// Writers (the plug-in's side): texts are taken up to their fields' ends, a null text pointer
// is empty; remoteHandle stands in for the record's session handle. Each returns the frame's
// length, or 0 when it would not fit.
size_t writeInit(unsigned char* out, const piKyvInitIn_t& in);
// Takes the top name off in's name stack (its count drops by one) when it holds one.
size_t writeBeginQuery(unsigned char* out, piKyvBeginQueryIn_t& in, uint32_t remoteHandle);
size_t writeSend(unsigned char* out, const piKyvSendIn_t& in, uint32_t remoteHandle);
// What travels follows the action's rule; the date only from a record of version 2 or more.
size_t writeRecv(unsigned char* out, const piKyvRecv_t& in, uint32_t remoteHandle);
// The service's relay: every field of the callback record, reserved1 as the second word.
size_t writeStatus(unsigned char* out, const piKyvCallBackIn& in);

// Readers (the service's side): request keeps the decoded texts and in's text pointers point
// into it (valid while request lives and is not changed); an empty text gives a null pointer,
// except on the receive record, whose texts are never null. sessionHandle is the frame's
// remote handle; stVersion, msgBuffer, the name stack and the host version are the caller's.
// false when the frame does not decode (in is then incomplete).
bool readInit(const unsigned char* frame, InitRequest* request, piKyvInitIn_t* in);
bool readBeginQuery(const unsigned char* frame, BeginQueryRequest* request, piKyvBeginQueryIn_t* in);
bool readSend(const unsigned char* frame, SendRequest* request, piKyvSendIn_t* in);
// The query record, when the frame carries one, is copied into *record and in->qryRecordP
// points at it; else in->qryRecordP is null.
bool readRecv(const unsigned char* frame, RecvRequest* request, piKyvRecv_t* in, kyvqryRespBackupData* record);

// The plug-in's relay: the host's callback record of a status verb, the fields of its type's
// carriage; its texts are copied, cut to room - 1 and terminated, into objectName and
// messageText (room bytes each). operation, hostContext and the rest stay as the caller set.
void callbackOf(const StatusVerb& status, piKyvCallBackIn* in, char* objectName, char* messageText, size_t room);
// The images of a get-next reply copied into the host's buffers (those that are not null).
void copyImages(const GetNextReply& reply, const piKyvGetNextQObjOut_t& out);
// The images the host's get-next record points at.
GetNextImages imagesOf(const piKyvGetNextQObjOut_t& out);

// A text of a frame copied into room bytes, cut to room - 1 and terminated.
void copyText(const TextView& text, char* out, size_t room);
// A reply's message copied whole into the host's msgBuffer (nothing when it is null), terminated.
void copyMessage(const TextView& text, char* msgBuffer);

// --- Socket I/O ------------------------------------------------------------------------
// A deadline (may be null: none) is an absolute time of CLOCK_MONOTONIC: every wait of the call
// on the peer (each read, each write) ends by then, however the peer trickles its bytes.
// A watch (may be null: none) is asked after every kWatchPassMs that a wait sees nothing of the
// peer, on the caller's thread: false ends the wait as a passed deadline does. It bounds a wait
// that has no deadline by what the peer's bytes cannot renew (the plug-in: a service stopped).
struct PeerWatch {
    bool (*goOn)(void* context);
    void* context;
};
constexpr int kWatchPassMs = 1000;
//
// Reads one frame into buffer (kMaxFrame bytes): the head, then the rest, on until all has
// arrived. Returns the frame's length (> 0), or -1 on a failed read, a closed connection, a
// length below the head or above kMaxFrame, or a frame not whole by the deadline or when the
// watch ended the wait (TimedOut); *why (may be null) tells which for the trace.
enum class ReadFailure { None, ReadError, Closed, BadLength, TimedOut };
// Milliseconds from now until deadline, rounded up; 0 once it has passed.
int millisecondsUntil(const timespec& deadline);
// The deadline milliseconds from now (below 0: now).
timespec deadlineAfter(int milliseconds);
int readFrame(int fd, unsigned char* buffer, ReadFailure* why, const timespec* deadline = nullptr,
              const PeerWatch* watch = nullptr);
// Writes one frame of length bytes; -1 (nothing written) when length exceeds kMaxFrame or is
// below the head, else the bytes written (0 or -1 when the write failed; -1 with errno
// ETIMEDOUT when the peer has not taken the whole frame by the deadline, or the watch ended the
// wait). Never raises SIGPIPE.
int writeFrame(int fd, const unsigned char* frame, size_t length, const timespec* deadline = nullptr,
               const PeerWatch* watch = nullptr);

}  // namespace verbs
