// RV5 agent protocol: the requests and responses of the RV5 agent. The engine starts the RV5
// agent process kyvrv5c with two pipes and exchanges one request and one response at a time
// with it; both ends use the channel RV5ReqP, built from this one source into both programs.
// The engine calls sendReq and recvReqResp; the agent calls recvReq and sendReqResp.
//
// A frame is a 6-byte head (big-endian total length, verb, mark 0xA5, payload version 1),
// fixed big-endian numeric fields per verb and a data area that carries each text as an
// (offset, length) slot; kRequestLayouts and kResponseLayouts in rv5req.cpp give each
// verb's positions. Only the frames are byte-exact; the records below are in-memory records.
#pragma once

#include <cstddef>
#include <cstdint>

// The number by which the agent knows that the engine started it: the engine passes it in
// decimal as the agent's first argument, and the agent refuses to run with any other value.
// Built into both programs from this one place.
constexpr uint32_t kRv5CallerCheckNumber = 739258461u;
// The agent program's name: the engine starts it from the client installation directory, and
// the agent traces by it.
constexpr const char* kRv5AgentProgram = "kyvrv5c";

// ---- Field sizes of the records (terminator included) ------------------------------------
constexpr size_t kRv5NodeSize = 9;           // RV5 instance node
constexpr size_t kRv5DbNameSize = 9;         // RV5 database name
constexpr size_t kRv5UserSize = 31;          // RV5 user
constexpr size_t kRv5PasswordSize = 65;      // RV5 password, up to 64 characters
constexpr size_t kRv5OptionsSize = 4862;     // vendor options for the storage product
constexpr size_t kRv5TimestampSize = 15;     // backup image timestamp, "yyyymmddhhmmss"
constexpr size_t kRv5PathSize = 1025;        // target database path
constexpr size_t kRv5LogPathSize = 2049;     // new log path, roll-forward log target
constexpr size_t kRv5RedirectSize = 259;     // redirect path for redefined containers
constexpr size_t kRv5PitSize = 27;           // point in time, "yyyy-mm-dd-hh.mm.ss.000000"
constexpr size_t kRv5MsgSize = 4862;         // message text of every response

// ---- Record types ---------------------------------------------------------------------------
enum Rv5ReqType : uint16_t {
    RV5_REQ_INIT = 1,
    RV5_REQ_ARCHIVELOG = 2,
    RV5_REQ_BACKUP = 3,
    RV5_REQ_RESTORE = 4,
    RV5_REQ_ROLLFORWARD = 5,
    RV5_REQ_DELETE = 6,
    RV5_REQ_TERM = 7,
};

enum Rv5RespType : uint16_t {
    RV5_RESP_INIT = 1,
    RV5_RESP_ARCHIVELOG = 2,
    RV5_RESP_BACKUP = 3,
    RV5_RESP_RESTORE = 4,
    RV5_RESP_ROLLFORWARD = 5,
    RV5_RESP_TERM = 6,
    RV5_RESP_DELETE = 7,
    RV5_RESP_ERROR = 8,
};

// ---- The request record ------------------------------------------------------------------
// Texts are NUL-terminated within their fields. The two pointer fields are owned by whoever
// filled them: the engine keeps its own; after recvReq they belong to the caller, who frees
// them with agtFree once the request has been handled.

struct rv5InitReq_t {
    char node[kRv5NodeSize];
    char database[kRv5DbNameSize];
    char user[kRv5UserSize];
    char password[kRv5PasswordSize];
};

struct rv5BackupReq_t {
    uint16_t online;                     // sent as 0; the agent chooses the mode itself
    char* tableSpace;                    // null (or empty): the whole database
    char vendorOptions[kRv5OptionsSize];
    uint32_t numBuffers;
    uint32_t bufferSize;
    uint32_t parallelism;
    uint32_t sessions;
};

struct rv5RestoreReq_t {
    uint16_t fullImage;  // 1: an image of the whole database
    uint16_t replace;    // 1: an existing target may be replaced
    // NUL-terminated names closed by an empty name (a second NUL); null for none.
    char* tableSpaceList;
    char vendorOptions[kRv5OptionsSize];
    char timestamp[kRv5TimestampSize];
    char sourceDb[kRv5DbNameSize];
    char targetDb[kRv5DbNameSize];
    char targetPath[kRv5PathSize];
    char newLogPath[kRv5LogPathSize];
    char redirectPath[kRv5RedirectSize];
    uint32_t numBuffers;
    uint32_t bufferSize;
    uint32_t parallelism;
    uint32_t sessions;
};

struct rv5RollforwardReq_t {
    uint16_t command;  // the engine sends 1
    uint16_t pitFlag;  // 1: roll forward to pointInTime
    char pointInTime[kRv5PitSize];
    char database[kRv5DbNameSize];
    char logTarget[kRv5LogPathSize];
};

struct rv5DeleteReq_t {
    char database[kRv5DbNameSize];
};

// The type, then the member of that type. 8256 bytes with the 32-bit pointers the protocol
// was first laid out with; 8272 here with native 64-bit pointers (same fields, same sizes).
struct rv5Req_t {
    uint16_t type;  // Rv5ReqType
    union {
        rv5InitReq_t init;
        rv5BackupReq_t backup;
        rv5RestoreReq_t restore;
        rv5RollforwardReq_t rollforward;
        rv5DeleteReq_t del;
    };
};
static_assert(sizeof(rv5Req_t) == 8272, "request record: 8256 bytes with 32-bit pointers");

// ---- The response record -----------------------------------------------------------------

struct rv5InitResp_t {
    char database[kRv5DbNameSize];  // the database the agent works on
    char message[kRv5MsgSize];
};

struct rv5BackupResp_t {
    uint32_t sizeMB;  // image size in megabytes
    uint16_t online;  // 1: an online backup
    char timestamp[kRv5TimestampSize];
    char message[kRv5MsgSize];
};

struct rv5RollforwardResp_t {
    uint32_t output;  // sent by the agent, not decoded by the engine
    char message[kRv5MsgSize];
};

// Archive log, restore, term, delete and error responses.
struct rv5MsgResp_t {
    char message[kRv5MsgSize];
};

struct rv5ReqResp_t {
    uint16_t type;  // Rv5RespType
    int32_t rc;     // the agent's return code
    union {
        rv5InitResp_t init;
        rv5MsgResp_t archiveLog;
        rv5BackupResp_t backup;
        rv5MsgResp_t restore;
        rv5RollforwardResp_t rollforward;
        rv5MsgResp_t term;
        rv5MsgResp_t del;
        rv5MsgResp_t error;
    };
};
static_assert(sizeof(rv5ReqResp_t) == 4892, "response record: 4892 bytes");

// ---- Frame constants ---------------------------------------------------------------------
constexpr uint8_t kRv5FrameMark = 0xA5;            // byte 3 of every frame
constexpr uint16_t kRv5PayloadVersion = 1;         // bytes 4-5, written and never read
constexpr size_t kRv5FrameHeadSize = 6;
constexpr size_t kRv5FrameMaxLength = 65535;       // what the 16-bit length field can express
constexpr size_t kRv5BufferSize = 17251;           // both buffers at their first use
constexpr size_t kRv5ListGrowAbove = 4096;         // a longer restore list grows the send buffer
constexpr size_t kRv5ListGrowSlack = 13155;        // ... to the list's size plus this
constexpr size_t kRv5RecvGrowFrom = 17248;         // a frame this long grows the receive buffer
constexpr size_t kRv5RecvGrowSlack = 4;            // ... to the frame's length plus this

// ---- The channel -------------------------------------------------------------------------

struct Rv5Direction;

// RV5ReqBase: the abstract channel, operations in this slot order. Owners delete the
// concrete channel (the destructor is not virtual, hence protected here).
class RV5ReqBase {
public:
    virtual int sendReq(rv5Req_t* request) = 0;
    virtual int recvReqResp(rv5ReqResp_t* response) = 0;
    virtual int recvReq(rv5Req_t* request) = 0;
    virtual int sendReqResp(rv5ReqResp_t* response) = 0;

protected:
    RV5ReqBase() = default;
    ~RV5ReqBase() = default;
};

// RV5ReqP: the channel over two pipe descriptors.
//
// Return codes of every operation: 0; 102 (RC_NO_MEMORY) when a buffer or a table-space copy
// cannot be allocated; 419 (RC_INTERNAL_ERROR) for a record type the sender does not know, or
// a text field that is not terminated within its field (nothing is written); 1136
// (RC_RV5_PIPE_FAILED) when a frame cannot be written or read whole (end of file included:
// the peer has gone), a received frame is malformed (no mark, a length below 4 or below its
// verb's data start, a text slot beyond the frame or beyond its record field, a table-space
// list not closed by a NUL), or a frame would exceed 65535 bytes (refused before anything is
// written). After a 1136 the pipe position is undefined and the users end the connection.
//
// A write into a pipe whose reader has gone answers 1136 and never ends the process with
// SIGPIPE: SIGPIPE is blocked on the writing thread around the write, and one raised by the
// failed write is taken back. Reads and writes that a signal interrupts are resumed.
//
// Buffers: each is allocated zero-filled (17251 bytes) at its first use and never shrinks.
// The send buffer is cleared before every frame and grows to the list's size + 13155 for a
// restore list over 4096 bytes; the receive buffer grows to the frame's length + 4 for a
// frame of 17248 bytes or more. Frame bytes that carried a password are wiped from both
// buffers once the frame has been written or decoded.
//
// Records are the caller's. Receivers decode nothing from a malformed frame; a frame of a
// verb the reader does not know leaves the record as it was and answers 0. The term
// response is decoded as its type only.
//
// Under TR_KYVRV5_DETAIL every operation traces its entry and exit and every record it
// encodes or decodes field by field, the password masked.
//
// One thread uses a channel; reads and writes block (no time-outs).
class RV5ReqP final : public RV5ReqBase {
public:
    // Keeps the two descriptors; the channel owns them from now on.
    RV5ReqP(int readFd, int writeFd);
    // Frees both buffers and closes both descriptors.
    ~RV5ReqP();
    RV5ReqP(const RV5ReqP&) = delete;
    RV5ReqP& operator=(const RV5ReqP&) = delete;

    // Engine: encodes the request by its type (1-7) into one frame and writes it.
    int sendReq(rv5Req_t* request) override;
    // Engine: reads one frame and decodes it into the response (verbs 2-18).
    int recvReqResp(rv5ReqResp_t* response) override;
    // Agent: reads one frame and decodes it into the request (verbs 1-17). A backup's
    // table-space name and a restore's list arrive in new blocks (null when empty).
    int recvReq(rv5Req_t* request) override;
    // Agent: encodes the response by its type (1-8) into one frame and writes it.
    int sendReqResp(rv5ReqResp_t* response) override;

    // Reads exactly one frame into the receive buffer (allocated already). 0, 102, 1136.
    int recvVerb();
    // Writes the first length bytes of the send buffer (0 writes nothing). 0 or 1136.
    int sendVerb(unsigned length);

    // Current sizes of the two buffers (0 before their first use).
    size_t sendBufferSize() const { return m_sendSize; }
    size_t receiveBufferSize() const { return m_recvSize; }

    // Test hook: the nth allocation of any channel from now on (1 = the next one) fails as
    // if memory had run out; 0 switches the hook off.
    static void failAllocationForTest(unsigned nth);

private:
    // The frame layouts of one direction (requests or responses), private to rv5req.cpp.
    int sendFrame(const Rv5Direction& direction, uint16_t type, const unsigned char* record);
    int receiveFrame(const Rv5Direction& direction, unsigned char* record);
    int prepareSendBuffer(size_t frameLength, size_t listSize);

    int m_readFd;
    int m_writeFd;
    unsigned char* m_recvBufP = nullptr;
    unsigned char* m_sendBufP = nullptr;
    size_t m_recvSize = 0;
    size_t m_sendSize = 0;
};
