// RV5 agent protocol: the request channel. One table per direction
// gives every verb's frame layout; one encoder and one decoder walk it, so the frame
// positions live in one place.
#include "rv5proto/rv5req.h"

#include <signal.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <utility>

#include "agent/agenttrace.h"
#include "common/mem/pkmem.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/secretbuffer.h"

namespace {

// ---- Frame layouts -------------------------------------------------------------------------

enum class Kind : uint8_t {
    // Written big-endian with SetTwo at framePos and read back with GetTwo; in the record it is a
    // native uint16_t, copied with memcpy.
    U16,      // 16-bit number
    U32,      // 32-bit number
    I32,      // signed 32-bit number (the return code)
    // Occupies a slot of two two-byte values, the offset into the data area at framePos and the
    // length at framePos + 2. The bytes are sent without their terminator, and an empty text
    // leaves the slot (0, 0).
    Text,     // text field of the record, sent through a slot
    TextPtr,  // separately allocated text, sent through a slot
    // Its sent length counts every name's terminator plus the closing empty name, so the copy the
    // receiver allocates keeps the list's shape. The receiver refuses a non-empty list whose last
    // byte is not a NUL.
    ListPtr,  // separately allocated list of names closed by an empty name, sent whole
};

// Field flags.
constexpr uint8_t kSecret = 1;      // traced masked; its frame bytes are wiped after use
// frameIsSound, decodeFrame and the decoded trace all skip such a field, so the receiver's record
// field keeps whatever it held before.
constexpr uint8_t kEncodeOnly = 2;  // written by the encoder, not read by the decoder

// One entry of a layout. recordOffset comes from offsetof on the whole record, so it already
// counts the leading type field (and, in responses, rc).
struct Field {
    const char* name;
    Kind kind;
    // A byte offset from the frame's start. Bytes 0-5 are the head, so every position in the
    // tables is 6 or more.
    uint16_t framePos;     // the number, or the text's (offset, length) slot
    size_t recordOffset;   // from the start of the record
    // Only Text fields use it: to check termination before sending, to bound the trace and to
    // check a received slot's length.
    size_t capacity;       // Text: size of the record field, terminator included
    uint8_t flags;
};

// A layout's slot bytes go into the data area in the order its fields are listed. In every table
// entry, dataStart lies 8 bytes past the end of the last fixed field, for example 26 + 8 = 34 for
// init. The encoder leaves those 8 bytes zero because the send buffer is cleared first.
struct Layout {
    // Byte 2 of the frame; the receiver finds the layout by it. In these tables, request verbs are
    // odd and response verbs are even.
    uint8_t verb;
    // Matched against the record's first uint16_t by the sender and written there by the decoder.
    // It is numbered apart from the verb: delete is type 6 with verb 17.
    uint16_t type;       // record type
    const char* name;    // for the trace
    uint16_t dataStart;  // first byte of the data area
    const Field* fields;
    size_t fieldCount;
    // When set, frameIsSound stops after the length check and decodeFrame writes only the type, so
    // rc and the message are not decoded.
    bool decodeTypeOnly;  // the decoder sets the type and reads nothing else
};

// #member gives the trace name, such as "init.password". The sizeof through declval is the whole
// array for a text field and the pointer's size for a pointer field.
#define RV5_FIELD(Record, kind, pos, member, flags) \
    Field{#member, Kind::kind, pos, offsetof(Record, member), sizeof(std::declval<Record&>().member), flags}
#define REQ(kind, pos, member) RV5_FIELD(rv5Req_t, kind, pos, member, 0)
#define RESP(kind, pos, member) RV5_FIELD(rv5ReqResp_t, kind, pos, member, 0)

// The password alone is flagged kSecret. That masks it in the trace and makes sendFrame and
// receiveFrame wipe the frame bytes after use.
constexpr Field kInitReq[] = {
    REQ(Text, 10, init.node), REQ(Text, 14, init.database), REQ(Text, 18, init.user),
    RV5_FIELD(rv5Req_t, Text, 22, init.password, kSecret)};
// tableSpace is a pointer that the sender keeps owning; the receiver gets a fresh zeroed block of
// length + 1, or null when the sent text is empty.
constexpr Field kBackupReq[] = {
    REQ(U16, 6, backup.online), REQ(TextPtr, 8, backup.tableSpace), REQ(Text, 12, backup.vendorOptions),
    REQ(U32, 16, backup.numBuffers), REQ(U32, 20, backup.bufferSize), REQ(U32, 24, backup.parallelism),
    REQ(U32, 28, backup.sessions)};
// The only layout with a ListPtr field, so it is the only one whose listSize can grow the send
// buffer beyond a frame's own length.
constexpr Field kRestoreReq[] = {
    REQ(U16, 6, restore.fullImage), REQ(U16, 8, restore.replace), REQ(ListPtr, 10, restore.tableSpaceList),
    REQ(Text, 14, restore.vendorOptions), REQ(Text, 18, restore.timestamp), REQ(Text, 22, restore.sourceDb),
    REQ(Text, 26, restore.targetDb), REQ(Text, 30, restore.targetPath), REQ(Text, 34, restore.newLogPath),
    REQ(Text, 38, restore.redirectPath), REQ(U32, 42, restore.numBuffers), REQ(U32, 46, restore.bufferSize),
    REQ(U32, 50, restore.parallelism), REQ(U32, 54, restore.sessions)};
constexpr Field kRollforwardReq[] = {
    REQ(U16, 6, rollforward.command), REQ(U16, 8, rollforward.pitFlag), REQ(Text, 10, rollforward.pointInTime),
    REQ(Text, 14, rollforward.database), REQ(Text, 18, rollforward.logTarget)};
constexpr Field kDeleteReq[] = {REQ(Text, 6, del.database)};

// Archive log and term carry no fields, so their frames are the head plus 8 zero bytes: 14 bytes.
constexpr Layout kRequestLayouts[] = {
    {1, RV5_REQ_INIT, "init", 34, kInitReq, std::size(kInitReq), false},
    {3, RV5_REQ_ARCHIVELOG, "archive log", 14, nullptr, 0, false},
    {5, RV5_REQ_BACKUP, "backup", 40, kBackupReq, std::size(kBackupReq), false},
    {7, RV5_REQ_RESTORE, "restore", 66, kRestoreReq, std::size(kRestoreReq), false},
    {9, RV5_REQ_ROLLFORWARD, "rollforward", 30, kRollforwardReq, std::size(kRollforwardReq), false},
    {13, RV5_REQ_TERM, "term", 14, nullptr, 0, false},
    {17, RV5_REQ_DELETE, "delete", 18, kDeleteReq, std::size(kDeleteReq), false},
};

// Every response layout starts with rc as an I32 at position 6; its bits are sent unchanged
// through the uint32_t path.
constexpr Field kInitResp[] = {RESP(I32, 6, rc), RESP(Text, 10, init.database), RESP(Text, 14, init.message)};
constexpr Field kArchiveResp[] = {RESP(I32, 6, rc), RESP(Text, 10, archiveLog.message)};
constexpr Field kBackupResp[] = {RESP(I32, 6, rc), RESP(U32, 10, backup.sizeMB), RESP(U16, 14, backup.online),
                                 RESP(Text, 16, backup.timestamp), RESP(Text, 20, backup.message)};
constexpr Field kRestoreResp[] = {RESP(I32, 6, rc), RESP(Text, 10, restore.message)};
// output is sent by the agent but skipped when decoding, so the engine's record keeps its previous
// output value.
constexpr Field kRollforwardResp[] = {RESP(I32, 6, rc),
                                      RV5_FIELD(rv5ReqResp_t, U32, 10, rollforward.output, kEncodeOnly),
                                      RESP(Text, 14, rollforward.message)};
constexpr Field kTermResp[] = {RESP(I32, 6, rc), RESP(Text, 10, term.message)};
constexpr Field kErrorResp[] = {RESP(I32, 6, rc), RESP(Text, 10, error.message)};
constexpr Field kDeleteResp[] = {RESP(I32, 6, rc), RESP(Text, 10, del.message)};

// Only the term response is decoded as its type alone.
constexpr Layout kResponseLayouts[] = {
    {2, RV5_RESP_INIT, "init response", 26, kInitResp, std::size(kInitResp), false},
    {4, RV5_RESP_ARCHIVELOG, "archive log response", 22, kArchiveResp, std::size(kArchiveResp), false},
    {6, RV5_RESP_BACKUP, "backup response", 32, kBackupResp, std::size(kBackupResp), false},
    {8, RV5_RESP_RESTORE, "restore response", 22, kRestoreResp, std::size(kRestoreResp), false},
    {10, RV5_RESP_ROLLFORWARD, "rollforward response", 26, kRollforwardResp, std::size(kRollforwardResp), false},
    {14, RV5_RESP_TERM, "term response", 22, kTermResp, std::size(kTermResp), true},
    {16, RV5_RESP_ERROR, "error response", 22, kErrorResp, std::size(kErrorResp), false},
    {18, RV5_RESP_DELETE, "delete response", 22, kDeleteResp, std::size(kDeleteResp), false},
};

#undef REQ
#undef RESP
#undef RV5_FIELD

// The kinds that use an (offset, length) slot in the frame instead of a fixed number.
bool isSlot(Kind kind) { return kind == Kind::Text || kind == Kind::TextPtr || kind == Kind::ListPtr; }

// A linear scan of the layout's flags, done once per frame after writing or decoding.
bool hasSecret(const Layout& layout) {
    for (size_t fieldIdx = 0; fieldIdx < layout.fieldCount; ++fieldIdx)
        if (layout.fields[fieldIdx].flags & kSecret) return true;
    return false;
}

// The value of type T at a record position (records are reached by offset, unaligned-safe).
template <typename T>
T valueAt(const unsigned char* at) {
    // memcpy reads the value byte by byte, so fields at any record offset can be read whatever
    // their alignment.
    T value;
    memcpy(&value, at, sizeof value);
    return value;
}

// Reads the pointer stored in the record field, not the text it points to.
char* pointerAt(const unsigned char* record, const Field& field) {
    return valueAt<char*>(record + field.recordOffset);
}

// Bytes of a list of names closed by an empty name: every name with its terminator, plus
// the closing empty name. 0 for no list or an empty one.
size_t listBytes(const char* list) {
    // Example: "a\0bc\0\0" gives 2 for "a", then 3 for "bc", stops at the empty name at index 5
    // and returns 6.
    if (list == nullptr || list[0] == '\0') return 0;
    size_t size = 0;
    while (list[size] != '\0') size += strlen(list + size) + 1;
    return size + 1;
}

// The length a text field of the record sends; false when it is not terminated in its field.
bool sentLength(const unsigned char* record, const Field& field, size_t* length) {
    // Only Text can fail, when strnlen reaches capacity without a NUL. TextPtr counts no
    // terminator, ListPtr counts all of them, and numbers count 0.
    switch (field.kind) {
        case Kind::Text:
            *length = strnlen(reinterpret_cast<const char*>(record + field.recordOffset), field.capacity);
            return *length < field.capacity;
        case Kind::TextPtr: {
            const char* text = pointerAt(record, field);
            *length = text != nullptr ? strlen(text) : 0;
            return true;
        }
        case Kind::ListPtr:
            *length = listBytes(pointerAt(record, field));
            return true;
        default:
            *length = 0;
            return true;
    }
}

// ---- Trace of a record, field by field ------------------------------------------------------

void traceRecord(const char* direction, const Layout& layout, const unsigned char* record, bool decoded) {
    // Returns before any field is looked at when the detail trace is off, so tracing costs nothing
    // then.
    if (!TR_KYVRV5_DETAIL) return;
    AGT_TRACE(TR_KYVRV5_DETAIL, "%s %s (verb %u, type %u)\n", direction, layout.name, unsigned(layout.verb),
              unsigned(layout.type));
    // A type-only decode wrote no fields, so tracing them would show stale record contents.
    if (decoded && layout.decodeTypeOnly) return;
    for (size_t fieldIdx = 0; fieldIdx < layout.fieldCount; ++fieldIdx) {
        const Field& field = layout.fields[fieldIdx];
        if (decoded && (field.flags & kEncodeOnly)) continue;
        const unsigned char* at = record + field.recordOffset;
        switch (field.kind) {
            case Kind::U16:
                AGT_TRACE(TR_KYVRV5_DETAIL, "  %s = %u\n", field.name, unsigned(valueAt<uint16_t>(at)));
                break;
            case Kind::U32:
                AGT_TRACE(TR_KYVRV5_DETAIL, "  %s = %u\n", field.name, valueAt<uint32_t>(at));
                break;
            case Kind::I32:
                AGT_TRACE(TR_KYVRV5_DETAIL, "  %s = %d\n", field.name, valueAt<int32_t>(at));
                break;
            case Kind::Text: {
                const char* text = reinterpret_cast<const char*>(at);
                size_t length = strnlen(text, field.capacity);
                // A secret shows as asterisks when set and as nothing when empty; its characters
                // and length are never printed.
                if (field.flags & kSecret)
                    AGT_TRACE(TR_KYVRV5_DETAIL, "  %s = %s\n", field.name, length != 0 ? "********" : "");
                else
                    AGT_TRACE(TR_KYVRV5_DETAIL, "  %s = \"%.*s\"\n", field.name, int(length), text);
                break;
            }
            case Kind::TextPtr: {
                const char* text = pointerAt(record, field);
                AGT_TRACE(TR_KYVRV5_DETAIL, "  %s = %s%s%s\n", field.name, text ? "\"" : "", text ? text : "<NULL>",
                          text ? "\"" : "");
                break;
            }
            case Kind::ListPtr: {
                const char* list = pointerAt(record, field);
                // Names are joined with single spaces into a fixed 1024-byte buffer through
                // utAppend, which is given that size. The count and byte total are computed
                // independently of that buffer.
                char names[1024] = "";
                size_t count = 0;
                for (const char* name = list; name != nullptr && name[0] != '\0'; name += strlen(name) + 1) {
                    if (count++ != 0) utAppend(names, sizeof names, " ");
                    utAppend(names, sizeof names, name);
                }
                AGT_TRACE(TR_KYVRV5_DETAIL, "  %s = %zu names, %zu bytes: %s\n", field.name, count, listBytes(list),
                          names);
                break;
            }
        }
    }
}

// ---- Allocation, with the test hook -------------------------------------------------------

unsigned g_failAllocationAt = 0;

bool allocationAllowed() {
    if (g_failAllocationAt == 0) return true;
    // Example: nth = 3 lets two calls pass (the counter becomes 2, then 1) and fails the third,
    // which leaves 0, so the hook switches itself off after firing once.
    return --g_failAllocationAt != 0;
}

void* allocZeroed(size_t size) { return allocationAllowed() ? agtCalloc(__FILE__, __LINE__, 1, size) : nullptr; }

// Allocates a channel buffer at its first use: kRv5BufferSize zeroed bytes into *bufferP and
// its size into *sizeP. False when memory runs out (nothing changed).
bool allocateAtFirstUse(unsigned char** bufferP, size_t* sizeP) {
    // An existing buffer is left as it is; *sizeP is set only after a successful allocation.
    if (*bufferP != nullptr) return true;
    *bufferP = static_cast<unsigned char*>(allocZeroed(kRv5BufferSize));
    if (*bufferP == nullptr) return false;
    *sizeP = kRv5BufferSize;
    return true;
}

// Grows *bufferP to size bytes; false (the old block kept) when memory runs out.
bool growBuffer(unsigned char** bufferP, size_t size) {
    if (!allocationAllowed()) return false;
    // The reallocation goes through a local copy, so a failure leaves *bufferP pointing at the old
    // block.
    void* block = *bufferP;
    if (agtRealloc(__FILE__, __LINE__, &block, size) == nullptr) return false;
    *bufferP = static_cast<unsigned char*>(block);
    return true;
}

// ---- Whole reads and writes -----------------------------------------------------------------

// Reads count bytes; false at end of file or on a read error (a signal only resumes it).
bool readAll(int fd, unsigned char* into, size_t count) {
    // Any short count, including end of file after part of the bytes, counts as a failure.
    return psReadFull(fd, into, count) == static_cast<ssize_t>(count);
}

// Writes count bytes with SIGPIPE blocked on this thread; a SIGPIPE that the failed write
// raised is taken back, one that was pending before is left alone. Returns 0 or the errno
// of the failed write.
int writeAll(int fd, const unsigned char* from, size_t count) {
    // SIGPIPE is blocked before pending signals are sampled. A SIGPIPE the write raises then stays
    // pending instead of ending the process, and pendingBefore records whether one was already
    // queued.
    sigset_t pipeOnly, previousMask, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previousMask);
    sigemptyset(&pending);
    sigpending(&pending);
    const bool pendingBefore = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    size_t done = 0;
    while (done < count) {
        ssize_t written = psWrite(fd, from + done, count - done);
        // An interrupted write is retried from the same position.
        if (written < 0 && errno == EINTR) continue;
        // A write of 0 bytes is reported as EIO, so the loop cannot spin without progress.
        if (written <= 0) {
            error = written < 0 ? errno : EIO;
            break;
        }
        done += static_cast<size_t>(written);
    }
    // With a zero timeout, sigtimedwait only dequeues the pending SIGPIPE and never waits. When
    // one was already pending before, the two cannot be told apart, so both are left.
    if (error == EPIPE && !pendingBefore) {
        const struct timespec noWait = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &noWait) < 0 && errno == EINTR) {
        }
    }
    // Restoring the mask can deliver a SIGPIPE still pending from before, if the previous mask did
    // not block it.
    pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    return error;
}

}  // namespace

// ---- The channel ------------------------------------------------------------------------------

void RV5ReqP::failAllocationForTest(unsigned nth) { g_failAllocationAt = nth; }

// Neither buffer is allocated here; each comes at its first send or receive.
RV5ReqP::RV5ReqP(int readFd, int writeFd) : m_readFd(readFd), m_writeFd(writeFd) {
    AGT_TRACE(TR_KYVRV5_DETAIL, "Enter & Exit RV5ReqP::RV5ReqP, read %d, write %d\n", readFd, writeFd);
}

RV5ReqP::~RV5ReqP() {
    AGT_TRACE(TR_KYVRV5_DETAIL, "Enter RV5ReqP::~RV5ReqP\n");
    // agtFree takes the pointer's address, so each buffer goes through a local; the members are
    // cleared afterwards either way. A negative descriptor is skipped when closing.
    void* block = m_recvBufP;
    agtFree(&block, __FILE__, __LINE__);
    block = m_sendBufP;
    agtFree(&block, __FILE__, __LINE__);
    m_recvBufP = m_sendBufP = nullptr;
    if (m_readFd >= 0) psClose(m_readFd);
    if (m_writeFd >= 0) psClose(m_writeFd);
    AGT_TRACE(TR_KYVRV5_DETAIL, "Exit RV5ReqP::~RV5ReqP\n");
}

// Allocates the send buffer at its first use, grows it for a restore list over 4096 bytes
// and for a frame that would not fit, and clears it whole.
int RV5ReqP::prepareSendBuffer(size_t frameLength, size_t listSize) {
    // Example: a restore list of 5000 bytes is over 4096, and 5000 + 13155 = 18155 exceeds 17251,
    // so the buffer grows to 18155. A frame longer than that raises the target to the frame's
    // length.
    if (!allocateAtFirstUse(&m_sendBufP, &m_sendSize)) {
        AGT_TRACE(TR_KYVRV5_DETAIL, "sendReq() failed, unable to allocate memory.\n");
        return RC_NO_MEMORY;
    }
    size_t wanted = m_sendSize;
    if (listSize > kRv5ListGrowAbove && listSize + kRv5ListGrowSlack > wanted) wanted = listSize + kRv5ListGrowSlack;
    if (frameLength > wanted) wanted = frameLength;
    // The buffer only grows. When growth fails, the old block and m_sendSize stay as they were.
    if (wanted > m_sendSize) {
        if (!growBuffer(&m_sendBufP, wanted)) {
            AGT_TRACE(TR_KYVRV5_DETAIL, "sendReq() failed, unable to enlarge the send buffer to %zu bytes.\n", wanted);
            return RC_NO_MEMORY;
        }
        m_sendSize = wanted;
    }
    // The whole buffer is cleared, not just the frame. encodeFrame relies on this for the 8 spare
    // bytes, unused slots and the zeroed slots of empty texts.
    memset(m_sendBufP, 0, m_sendSize);
    return RC_OK;
}

namespace {

// Encodes a record by its layout into a cleared buffer; returns the frame's length.
size_t encodeFrame(const Layout& layout, const unsigned char* record, unsigned char* frame) {
    // Offsets are relative to dataStart and run in field order. Example: init with node "n1" and
    // database "db" gives slots (0, 2) and (2, 2) and bytes at 34-37, for a total of 38.
    size_t dataLength = 0;
    for (size_t fieldIdx = 0; fieldIdx < layout.fieldCount; ++fieldIdx) {
        const Field& field = layout.fields[fieldIdx];
        const unsigned char* at = record + field.recordOffset;
        switch (field.kind) {
            case Kind::U16:
                SetTwo(frame + field.framePos, valueAt<uint16_t>(at));
                break;
            case Kind::U32:
            case Kind::I32:
                SetFour(frame + field.framePos, valueAt<uint32_t>(at));
                break;
            case Kind::Text:
            case Kind::TextPtr:
            case Kind::ListPtr: {
                size_t length = 0;
                // The result is ignored because sendFrame has already checked every field with the
                // same call.
                sentLength(record, field, &length);
                // The cleared buffer already holds the (0, 0) slot, so nothing is written.
                if (length == 0) break;
                const char* text = field.kind == Kind::Text ? reinterpret_cast<const char*>(at) : pointerAt(record, field);
                // The uint16_t casts cannot truncate: sendFrame refused any frame over 65535
                // bytes.
                SetTwo(frame + field.framePos, static_cast<uint16_t>(dataLength));
                SetTwo(frame + field.framePos + 2, static_cast<uint16_t>(length));
                memcpy(frame + layout.dataStart + dataLength, text, length);
                dataLength += length;
                break;
            }
        }
    }
    // The head is written last, once the total length is known.
    const size_t total = layout.dataStart + dataLength;
    SetTwo(frame, static_cast<uint16_t>(total));
    frame[2] = layout.verb;
    frame[3] = kRv5FrameMark;
    SetTwo(frame + 4, kRv5PayloadVersion);
    return total;
}

// Checks every slot that the decoder reads: within the frame's data area, and within the
// record field it goes to (room for the terminator); a list must end with a NUL.
bool frameIsSound(const Layout& layout, const unsigned char* frame, size_t frameLength) {
    // A frame shorter than its data start is refused before any fixed field or slot is read from
    // it.
    if (frameLength < layout.dataStart) {
        AGT_TRACE(TR_KYVRV5_DETAIL, "recvReq() failed, frame length %zu is below the data start %u of verb %u.\n",
                  frameLength, unsigned(layout.dataStart), unsigned(layout.verb));
        return false;
    }
    // A type-only layout reads no slots, so none are checked.
    if (layout.decodeTypeOnly) return true;
    const size_t dataLength = frameLength - layout.dataStart;
    for (size_t fieldIdx = 0; fieldIdx < layout.fieldCount; ++fieldIdx) {
        const Field& field = layout.fields[fieldIdx];
        if (!isSlot(field.kind) || (field.flags & kEncodeOnly)) continue;
        // Each value is at most 65535, so offset + length cannot overflow a size_t.
        const size_t offset = GetTwo(frame + field.framePos);
        const size_t length = GetTwo(frame + field.framePos + 2);
        bool sound = offset + length <= dataLength;
        // The decoder writes a terminator after the text, hence length + 1. For a 9-byte database
        // field, 8 is accepted and 9 refused. TextPtr has no capacity bound.
        if (sound && field.kind == Kind::Text) sound = length + 1 <= field.capacity;
        // An empty list passes; the decoder stores null for it.
        if (sound && field.kind == Kind::ListPtr && length != 0)
            sound = frame[layout.dataStart + offset + length - 1] == '\0';
        if (!sound) {
            AGT_TRACE(TR_KYVRV5_DETAIL,
                      "recvReq() failed, slot of %s (offset %zu, length %zu) does not fit the frame's %zu data "
                      "bytes or its field.\n",
                      field.name, offset, length, dataLength);
            return false;
        }
    }
    return true;
}

// Decodes a sound frame into the record. 0, or 102 when a text copy cannot be allocated.
int decodeFrame(const Layout& layout, const unsigned char* frame, unsigned char* record) {
    // Precondition: frameIsSound passed for this layout. The type is written first, so even a
    // type-only layout leaves it set.
    const uint16_t type = layout.type;
    memcpy(record, &type, sizeof type);
    if (layout.decodeTypeOnly) return RC_OK;
    for (size_t fieldIdx = 0; fieldIdx < layout.fieldCount; ++fieldIdx) {
        const Field& field = layout.fields[fieldIdx];
        if (field.flags & kEncodeOnly) continue;
        unsigned char* at = record + field.recordOffset;
        switch (field.kind) {
            case Kind::U16: {
                const uint16_t value = GetTwo(frame + field.framePos);
                memcpy(at, &value, sizeof value);
                break;
            }
            case Kind::U32:
            case Kind::I32: {
                const uint32_t value = GetFour(frame + field.framePos);
                memcpy(at, &value, sizeof value);
                break;
            }
            case Kind::Text: {
                const size_t offset = GetTwo(frame + field.framePos);
                const size_t length = GetTwo(frame + field.framePos + 2);
                // Only length + 1 bytes are cleared, so the field's bytes past the terminator keep
                // their earlier contents.
                memset(at, 0, length + 1);
                memcpy(at, frame + layout.dataStart + offset, length);
                break;
            }
            case Kind::TextPtr:
            case Kind::ListPtr: {
                const size_t offset = GetTwo(frame + field.framePos);
                const size_t length = GetTwo(frame + field.framePos + 2);
                char* copy = nullptr;
                if (length != 0) {
                    // length + 1 zeroed bytes give a terminated copy; a list copy gets one more
                    // NUL after its closing empty name.
                    copy = static_cast<char*>(allocZeroed(length + 1));
                    if (copy == nullptr) {
                        AGT_TRACE(TR_ERROR, "Cannot allocate memory\n");
                        // Fields decoded before this one, including any block already stored, stay
                        // in the record.
                        return RC_NO_MEMORY;
                    }
                    memcpy(copy, frame + layout.dataStart + offset, length);
                }
                // A zero length stores null. Any block stored here belongs to the caller from now
                // on.
                memcpy(at, &copy, sizeof copy);
                break;
            }
        }
    }
    return RC_OK;
}

}  // namespace

int RV5ReqP::sendVerb(unsigned length) {
    // agtTracedCall traces entry and exit around the lambda and returns its result.
    return agtTracedCall(TR_KYVRV5_DETAIL, "RV5ReqP::sendVerb", [&]() -> int {
        if (length == 0) return RC_OK;
        // An unallocated buffer or a length past it is refused before anything is written.
        if (m_sendBufP == nullptr || length > m_sendSize) return RC_INTERNAL_ERROR;
        const int error = writeAll(m_writeFd, m_sendBufP, length);
        if (error == 0) return RC_OK;
        // The errno from writeAll is traced, but the caller sees only RC_RV5_PIPE_FAILED.
        AGT_TRACE(TR_KYVRV5_DETAIL, "sendVerb failed %s, rc = %d\n", strerror(error), int(RC_RV5_PIPE_FAILED));
        return RC_RV5_PIPE_FAILED;
    });
}

int RV5ReqP::recvVerb() {
    return agtTracedCall(TR_KYVRV5_DETAIL, "RV5ReqP::recvVerb", [&]() -> int {
        if (m_recvBufP == nullptr) return RC_INTERNAL_ERROR;
        // Only four bytes are read first: length, verb and mark. The two version bytes arrive with
        // the rest and are never checked.
        if (!readAll(m_readFd, m_recvBufP, 4)) {
            AGT_TRACE(TR_KYVRV5_DETAIL, "recvReq() failed, can't read header.\n");
            return RC_RV5_PIPE_FAILED;
        }
        if (m_recvBufP[3] != kRv5FrameMark) {
            AGT_TRACE(TR_KYVRV5_DETAIL, "recvReq() failed, bad magic number.\n");
            return RC_RV5_PIPE_FAILED;
        }
        const size_t length = GetTwo(m_recvBufP);
        // The length counts the head, so a value below 4 cannot describe a frame.
        if (length < 4) {
            AGT_TRACE(TR_KYVRV5_DETAIL, "recvReq() failed, frame length %zu is below the head.\n", length);
            return RC_RV5_PIPE_FAILED;
        }
        // Any frame shorter than 17248 bytes fits the 17251-byte first buffer. Example: 17248
        // needs 17252 > 17251 and grows to 17252, while a later frame of the same length fits
        // without growing.
        if (length >= kRv5RecvGrowFrom && length + kRv5RecvGrowSlack > m_recvSize) {
            if (!growBuffer(&m_recvBufP, length + kRv5RecvGrowSlack)) {
                AGT_TRACE(TR_KYVRV5_DETAIL, "recvRq() failed unabled to allocate memory.\n");
                return RC_NO_MEMORY;
            }
            m_recvSize = length + kRv5RecvGrowSlack;
        }
        // Only the frame's own bytes are cleared; bytes past it may remain from earlier frames.
        // frameIsSound keeps every slot read within the frame.
        memset(m_recvBufP + 4, 0, length - 4);
        if (!readAll(m_readFd, m_recvBufP + 4, length - 4)) {
            AGT_TRACE(TR_KYVRV5_DETAIL, "recvReq() failed, can't read header.\n");
            return RC_RV5_PIPE_FAILED;
        }
        return RC_OK;
    });
}

// The layouts of one direction.
struct Rv5Direction {
    // Both lookups scan linearly and return the first match; the tables hold no repeated type or
    // verb.
    const Layout* layouts;
    size_t count;
    const Layout* byType(uint16_t type) const {
        for (size_t idx = 0; idx < count; ++idx)
            if (layouts[idx].type == type) return &layouts[idx];
        return nullptr;
    }
    const Layout* byVerb(uint8_t verb) const {
        for (size_t idx = 0; idx < count; ++idx)
            if (layouts[idx].verb == verb) return &layouts[idx];
        return nullptr;
    }
};

namespace {
// The two tables are picked by direction because request and response types overlap in number, for
// example 1 for both inits.
constexpr Rv5Direction kRequests = {kRequestLayouts, std::size(kRequestLayouts)};
constexpr Rv5Direction kResponses = {kResponseLayouts, std::size(kResponseLayouts)};
}  // namespace

// One frame out: measure, refuse what cannot be sent, encode into the cleared buffer, write.
int RV5ReqP::sendFrame(const Rv5Direction& direction, uint16_t type, const unsigned char* record) {
    // The record's type selects the layout; an unknown type fails before the buffer is touched.
    const Layout* layout = direction.byType(type);
    if (layout == nullptr) {
        AGT_TRACE(TR_KYVRV5_DETAIL, "send failed, unknown record type %u.\n", unsigned(type));
        return RC_INTERNAL_ERROR;
    }
    size_t frameLength = layout->dataStart, listSize = 0;
    for (size_t fieldIdx = 0; fieldIdx < layout->fieldCount; ++fieldIdx) {
        const Field& field = layout->fields[fieldIdx];
        size_t length = 0;
        // Every field is measured first. Numbers add 0 and slots add their sent length, so an
        // unterminated text or an oversized frame is refused before anything is written.
        if (!sentLength(record, field, &length)) {
            AGT_TRACE(TR_KYVRV5_DETAIL, "send failed, %s is not terminated within its %zu bytes.\n", field.name,
                      field.capacity);
            return RC_INTERNAL_ERROR;
        }
        // Only the restore list sets this, so prepareSendBuffer can apply its list growth rule.
        if (field.kind == Kind::ListPtr) listSize = length;
        frameLength += length;
    }
    if (frameLength > kRv5FrameMaxLength) {
        AGT_TRACE(TR_KYVRV5_DETAIL, "send failed, a frame of %zu bytes exceeds %zu bytes.\n", frameLength,
                  kRv5FrameMaxLength);
        return RC_RV5_PIPE_FAILED;
    }
    int rc = prepareSendBuffer(frameLength, listSize);
    if (rc != RC_OK) return rc;
    traceRecord("Encoding", *layout, record, false);
    const size_t written = encodeFrame(*layout, record, m_sendBufP);
    rc = sendVerb(static_cast<unsigned>(written));
    // Wiping covers the written bytes whether or not the write succeeded.
    if (hasSecret(*layout)) utWipe(m_sendBufP, written);
    return rc;
}

// One frame in: read, refuse a malformed frame, decode.
int RV5ReqP::receiveFrame(const Rv5Direction& direction, unsigned char* record) {
    // The receive buffer is allocated here rather than in recvVerb, which needs it already
    // present.
    if (!allocateAtFirstUse(&m_recvBufP, &m_recvSize)) {
        AGT_TRACE(TR_KYVRV5_DETAIL, "recvRq() failed unabled to allocate memory.\n");
        return RC_NO_MEMORY;
    }
    int rc = recvVerb();
    if (rc != RC_OK) return rc;
    const size_t frameLength = GetTwo(m_recvBufP);
    // An unknown verb answers 0 with the record untouched, though the frame has already been read
    // from the pipe.
    const Layout* layout = direction.byVerb(m_recvBufP[2]);
    if (layout == nullptr) {
        AGT_TRACE(TR_KYVRV5_DETAIL, "received verb %u is not known; nothing decoded.\n", unsigned(m_recvBufP[2]));
        return RC_OK;
    }
    if (!frameIsSound(*layout, m_recvBufP, frameLength)) rc = RC_RV5_PIPE_FAILED;
    if (rc == RC_OK) rc = decodeFrame(*layout, m_recvBufP, record);
    // The buffer is wiped even when the frame was malformed or decoding failed.
    if (hasSecret(*layout)) utWipe(m_recvBufP, frameLength);
    // Only a successfully decoded record is traced.
    if (rc == RC_OK) traceRecord("Decoded", *layout, record, true);
    return rc;
}

int RV5ReqP::sendReq(rv5Req_t* request) {
    return agtTracedCall(TR_KYVRV5_DETAIL, "RV5ReqP::sendReq", [&]() -> int {
        // The type field of the caller's record picks the layout in the request table.
        return sendFrame(kRequests, request->type, reinterpret_cast<const unsigned char*>(request));
    });
}

int RV5ReqP::sendReqResp(rv5ReqResp_t* response) {
    return agtTracedCall(TR_KYVRV5_DETAIL, "RV5ReqP::sendReqResp", [&]() -> int {
        // The type field of the caller's record picks the layout in the response table.
        return sendFrame(kResponses, response->type, reinterpret_cast<const unsigned char*>(response));
    });
}

int RV5ReqP::recvReq(rv5Req_t* request) {
    return agtTracedCall(TR_KYVRV5_DETAIL, "RV5ReqP::recvReq", [&]() -> int {
        // Decodes into the caller's record; the pointer fields receive new blocks that the caller
        // must free.
        return receiveFrame(kRequests, reinterpret_cast<unsigned char*>(request));
    });
}

int RV5ReqP::recvReqResp(rv5ReqResp_t* response) {
    return agtTracedCall(TR_KYVRV5_DETAIL, "RV5ReqP::recvReqResp", [&]() -> int {
        // Decodes into the caller's record; for a term response only the type is written.
        return receiveFrame(kResponses, reinterpret_cast<unsigned char*>(response));
    });
}
