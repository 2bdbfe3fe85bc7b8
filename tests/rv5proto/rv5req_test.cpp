// RV5 agent request protocol: frames byte for byte, every record type over a real pipe, the
// buffer growth rules, malformed frames, frames too long to express, a reader that has gone,
// allocation failures and the masked password in the detail trace.
#include "rv5proto/rv5req.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "testutil/tracecapture.h"
#include "common/mem/pkmem.h"
#include "common/ut/rc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Frame expectations are written as int literals, and each one is narrowed to an unsigned char, so
// 0xA5 and 0xFF keep their byte values.
Bytes bytesOf(std::initializer_list<int> values) { return Bytes(values.begin(), values.end()); }
// `head` is taken by value, so `a + b + c` builds a new vector from left to right and leaves the
// operands untouched. This lets a frame be written as a head, then zero padding, then text.
Bytes operator+(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}
Bytes zeros(size_t count) { return Bytes(count, 0); }
// Only the string's own bytes are copied, and no terminating NUL is added. A string built with an
// explicit length, such as the table-space lists, keeps its embedded NULs.
Bytes text(const std::string& value) { return Bytes(value.begin(), value.end()); }

// Each byte becomes two uppercase hex digits and a space. Comparing these strings instead of
// vectors makes a failed frame check print both frames readably.
std::string hex(const Bytes& bytes) {
    std::string out;
    // Four bytes hold two digits, the space and the NUL that snprintf writes.
    char pair[4];
    for (unsigned char byte : bytes) {
        snprintf(pair, sizeof pair, "%02X ", byte);
        out += pair;
    }
    return out;
}

// Bytes waiting in a pipe.
size_t pending(int fd) {
    // If the ioctl fails, count stays 0, so a bad descriptor reads as an empty pipe.
    int count = 0;
    ioctl(fd, FIONREAD, &count);
    return static_cast<size_t>(count);
}

// Everything waiting in a pipe.
Bytes drain(int fd) {
    // Only the bytes counted as waiting at this moment are requested, so the reads below do not
    // block waiting for more.
    Bytes out(pending(fd));
    size_t done = 0;
    while (done < out.size()) {
        ssize_t got = read(fd, out.data() + done, out.size() - done);
        // On end of file or an error the loop stops, and the resize below trims the vector to what
        // was actually read.
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    out.resize(done);
    return out;
}

void writeBytes(int fd, const Bytes& bytes) {
    // An ASSERT inside a void helper ends only this helper, but the test is still marked failed
    // when fewer bytes are written than given.
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// F_GETFD fails with -1 on a descriptor that is not open. The ownership test uses this to see
// which pipe ends a channel closed.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Puts a text into a record field that has room for it.
template <size_t N>
void put(char (&field)[N], const std::string& value) {
    // The strict comparison keeps one byte free for the terminating NUL, which the memcpy copies
    // with the text.
    ASSERT_LT(value.size(), N);
    memcpy(field, value.c_str(), value.size() + 1);
}

// A list of names closed by an empty name, exactly size bytes long (size >= 3).
std::string tableSpaceList(size_t size) {
    std::string list;
    // One byte is held back for the empty name that closes the list.
    size_t left = size - 1;
    for (int nameIdx = 0; left > 0; ++nameIdx) {
        // While more than 20 bytes remain, each name takes 10 bytes including its NUL; the last
        // name takes everything left. For example, size 25 leaves 24 bytes: "TS0xxxxxx" plus a NUL
        // uses 10, then 14 remain and "TS1" padded to 13 characters plus a NUL uses them, and the
        // closing NUL makes 25.
        size_t nameBytes = left > 20 ? 10 : left;
        std::string name = "TS" + std::to_string(nameIdx);
        // `resize` pads with 'x' or cuts the name short. With size 3 the only name becomes "T",
        // which is why size must be at least 3 so that no name ends up empty.
        name.resize(nameBytes - 1, 'x');
        list += name;
        list += '\0';
        left -= nameBytes;
    }
    list += '\0';
    return list;
}

// A block of the agent allocator holding the list (the form a request carries).
char* allocList(const std::string& list) {
    // One zero byte is allocated past the list. The block belongs to the caller and must go back
    // through freeBlock.
    char* block = static_cast<char*>(agtCalloc(__FILE__, __LINE__, 1, list.size() + 1));
    memcpy(block, list.data(), list.size());
    return block;
}

void freeBlock(char*& block) {
    // agtFree takes the address of a void pointer, so the char pointer is passed through a local
    // copy and then cleared by hand. This keeps the caller from freeing it twice.
    void* held = block;
    agtFree(&held, __FILE__, __LINE__);
    block = nullptr;
}

// The engine's and the agent's channel over two pipes, and the raw pipe ends for tests that
// read or write frames themselves.
class ChannelTest : public ::testing::Test {
protected:
    // Each pipe carries one direction. The engine writes requests into requestPipe[1] and the
    // agent reads them from requestPipe[0]; responses travel through responsePipe the other way.
    int requestPipe[2] = {-1, -1};   // engine -> agent
    int responsePipe[2] = {-1, -1};  // agent -> engine
    // The engine's channel holds the response pipe's read end and the request pipe's write end.
    // The ownership test shows that deleting it closes exactly those two.
    RV5ReqP* engine = nullptr;       // reads responses, writes requests
    RV5ReqP* agent = nullptr;        // reads requests, writes responses

    void SetUp() override {
        // O_CLOEXEC keeps the pipe ends from leaking into any process started during the test.
        ASSERT_EQ(pipe2(requestPipe, O_CLOEXEC), 0);
        ASSERT_EQ(pipe2(responsePipe, O_CLOEXEC), 0);
        engine = new RV5ReqP(responsePipe[0], requestPipe[1]);
        agent = new RV5ReqP(requestPipe[0], responsePipe[1]);
    }
    void TearDown() override {
        // A test that arms an allocation failure and then ends early must not pass that failure on
        // to the next test. Deleting a channel already set to nullptr by a test does nothing.
        RV5ReqP::failAllocationForTest(0);
        delete engine;
        delete agent;
    }

    static rv5Req_t cleared() {
        rv5Req_t request;
        // memset zeroes padding bytes as well as fields. The round-trip tests compare whole
        // records with memcmp, so both sides must start from the same bytes.
        memset(&request, 0, sizeof request);
        return request;
    }
    static rv5ReqResp_t clearedResponse() {
        rv5ReqResp_t response;
        memset(&response, 0, sizeof response);
        return response;
    }
};

// ---- Frames byte for byte -------------------------------------------------------------------

TEST_F(ChannelTest, FramesAreByteExact) {
    struct Case {
        const char* name;
        std::function<int(RV5ReqP&)> send;
        Bytes frame;
    };
    // The length argument is needed because the text has embedded NULs; without it the string
    // would stop after "A".
    const std::string list("A\0B\0\0", 5);
    const Case cases[] = {
        {"init request",
         [](RV5ReqP& channel) {
             rv5Req_t request = cleared();
             request.type = RV5_REQ_INIT;
             put(request.init.node, "N1");
             put(request.init.database, "DB");
             put(request.init.user, "U");
             put(request.init.password, "P");
             return channel.sendReq(&request);
         },
         bytesOf({0x00, 0x28, 0x01, 0xA5, 0x00, 0x01}) + zeros(4) + bytesOf({0, 0, 0, 2, 0, 2, 0, 2, 0, 4, 0, 1, 0, 5, 0, 1}) +
             zeros(8) + text("N1DBUP")},
        {"archive log request",
         [](RV5ReqP& channel) {
             rv5Req_t request = cleared();
             request.type = RV5_REQ_ARCHIVELOG;
             return channel.sendReq(&request);
         },
         bytesOf({0x00, 0x0E, 0x03, 0xA5, 0x00, 0x01}) + zeros(8)},
        {"term request",
         [](RV5ReqP& channel) {
             rv5Req_t request = cleared();
             request.type = RV5_REQ_TERM;
             return channel.sendReq(&request);
         },
         bytesOf({0x00, 0x0E, 0x0D, 0xA5, 0x00, 0x01}) + zeros(8)},
        {"delete request",
         [](RV5ReqP& channel) {
             rv5Req_t request = cleared();
             request.type = RV5_REQ_DELETE;
             put(request.del.database, "ALT1");
             return channel.sendReq(&request);
         },
         bytesOf({0x00, 0x16, 0x11, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x04}) + zeros(8) + text("ALT1")},
        {"backup request",
         [](RV5ReqP& channel) {
             rv5Req_t request = cleared();
             request.type = RV5_REQ_BACKUP;
             // The name is sent without its NUL in a slot of (0,3), after four 32-bit big-endian
             // counts; 1024 is 00 00 04 00. The length is 6+26+8+3 = 43 (0x2B).
             char tableSpace[] = "TS1";
             request.backup.tableSpace = tableSpace;
             request.backup.numBuffers = 2;
             request.backup.bufferSize = 1024;
             request.backup.parallelism = 3;
             request.backup.sessions = 4;
             return channel.sendReq(&request);
         },
         bytesOf({0x00, 0x2B, 0x05, 0xA5, 0x00, 0x01, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 4, 0, 0, 0, 0, 3,
                  0, 0, 0, 4}) +
             zeros(8) + text("TS1")},
        {"restore request",
         [&list](RV5ReqP& channel) {
             rv5Req_t request = cleared();
             request.type = RV5_REQ_RESTORE;
             request.restore.fullImage = 1;
             // allocList gives the list the same kind of block a received request carries. It is
             // freed only after sendReq has returned.
             char* names = allocList(list);
             request.restore.tableSpaceList = names;
             put(request.restore.timestamp, "20100307140509");
             put(request.restore.sourceDb, "KYVDB");
             put(request.restore.targetDb, "ALT1");
             put(request.restore.targetPath, "/t");
             put(request.restore.redirectPath, "/r");
             request.restore.numBuffers = 1;
             request.restore.bufferSize = 2;
             request.restore.parallelism = 3;
             request.restore.sessions = 4;
             int rc = channel.sendReq(&request);
             freeBlock(names);
             return rc;
         },
         bytesOf({0x00, 0x62, 0x07, 0xA5, 0x00, 0x01, 0, 1, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 5, 0, 0x0E, 0, 0x13, 0, 5,
                  0, 0x18, 0, 4, 0, 0x1C, 0, 2, 0, 0, 0, 0, 0, 0x1E, 0, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0,
                  4}) +
             zeros(8) + text(list + "20100307140509KYVDBALT1/t/r")},
        {"rollforward request",
         [](RV5ReqP& channel) {
             rv5Req_t request = cleared();
             request.type = RV5_REQ_ROLLFORWARD;
             request.rollforward.command = 1;
             request.rollforward.pitFlag = 1;
             put(request.rollforward.pointInTime, "2010-03-07-14.05.09.000000");
             put(request.rollforward.database, "ALT1");
             put(request.rollforward.logTarget, "/logs");
             return channel.sendReq(&request);
         },
         bytesOf({0x00, 0x41, 0x09, 0xA5, 0x00, 0x01, 0, 1, 0, 1, 0, 0, 0, 0x1A, 0, 0x1A, 0, 4, 0, 0x1E, 0, 5}) + zeros(8) +
             text("2010-03-07-14.05.09.000000ALT1/logs")},
        {"init response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_INIT;
             put(response.init.database, "KYVDB");
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x1F, 0x02, 0xA5, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0}) + zeros(8) + text("KYVDB")},
        {"archive log response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_ARCHIVELOG;
             response.rc = -1;
             put(response.archiveLog.message, "bad");
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x19, 0x04, 0xA5, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 3}) + zeros(8) + text("bad")},
        {"backup response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_BACKUP;
             response.backup.sizeMB = 4096;
             response.backup.online = 1;
             put(response.backup.timestamp, "20100307140509");
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x2E, 0x06, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x01, 0x00,
                  0x00, 0x00, 0x0E}) +
             zeros(12) + text("20100307140509")},
        {"restore response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_RESTORE;
             response.rc = 1140;
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x16, 0x08, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x04, 0x74}) + zeros(12)},
        {"rollforward response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_ROLLFORWARD;
             response.rc = 1271;
             response.rollforward.output = 7;
             put(response.rollforward.message, "M");
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x1B, 0x0A, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x04, 0xF7, 0, 0, 0, 7, 0, 0, 0, 1}) + zeros(8) +
             text("M")},
        {"term response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_TERM;
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x16, 0x0E, 0xA5, 0x00, 0x01}) + zeros(16)},
        {"error response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_ERROR;
             response.rc = RC_INTERNAL_ERROR;
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x16, 0x10, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x01, 0xA3}) + zeros(12)},
        {"delete response",
         [](RV5ReqP& channel) {
             rv5ReqResp_t response = clearedResponse();
             response.type = RV5_RESP_DELETE;
             response.rc = 1149;
             return channel.sendReqResp(&response);
         },
         bytesOf({0x00, 0x16, 0x12, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x04, 0x7D}) + zeros(12)},
    };
    // Both requests and responses go out through the engine, whose write end is requestPipe[1].
    // That is why every frame, including the response frames, is read from requestPipe[0].
    for (const Case& tc : cases) {
        ASSERT_EQ(tc.send(*engine), RC_OK) << tc.name;
        EXPECT_EQ(hex(drain(requestPipe[0])), hex(tc.frame)) << tc.name;
    }
}

// ---- Every type over a real pipe -------------------------------------------------------------

TEST_F(ChannelTest, EveryRequestTypeRoundTrips) {
    const std::string list("TSA\0TSB\0\0", 9);
    std::vector<rv5Req_t> sent;
    rv5Req_t request = cleared();
    request.type = RV5_REQ_INIT;
    put(request.init.node, "RV5INST");
    put(request.init.database, "KYVDB");
    // The user and password are filled to 30 and 64 characters. `put` asserts that each still
    // leaves room for its NUL in the record field.
    put(request.init.user, std::string(30, 'u').c_str());
    put(request.init.password, std::string(64, 'p').c_str());
    sent.push_back(request);
    request = cleared();
    request.type = RV5_REQ_ARCHIVELOG;
    sent.push_back(request);
    request = cleared();
    request.type = RV5_REQ_BACKUP;
    request.backup.online = 1;
    request.backup.tableSpace = const_cast<char*>("MAILSPACE");
    put(request.backup.vendorOptions, std::string(kRv5OptionsSize - 1, 'o').c_str());
    // An all-ones count checks that all 32 bits survive the big-endian encoding.
    request.backup.numBuffers = 0xFFFFFFFFu;
    request.backup.bufferSize = 65536;
    request.backup.parallelism = 2;
    request.backup.sessions = 3;
    sent.push_back(request);
    request = cleared();
    request.type = RV5_REQ_BACKUP;  // a whole-database backup: no table-space name
    sent.push_back(request);
    request = cleared();
    request.type = RV5_REQ_RESTORE;
    request.restore.fullImage = 1;
    request.restore.replace = 1;
    request.restore.tableSpaceList = allocList(list);
    put(request.restore.vendorOptions, "-opt");
    put(request.restore.timestamp, "20100307140509");
    put(request.restore.sourceDb, "KYVDB");
    put(request.restore.targetDb, "ALT1");
    // The three path fields are filled to their maximum lengths, so each must travel whole through
    // its 16-bit slot.
    put(request.restore.targetPath, std::string(kRv5PathSize - 1, 't').c_str());
    put(request.restore.newLogPath, std::string(kRv5LogPathSize - 1, 'l').c_str());
    put(request.restore.redirectPath, std::string(kRv5RedirectSize - 1, 'r').c_str());
    request.restore.numBuffers = 4;
    request.restore.bufferSize = 5;
    request.restore.parallelism = 6;
    request.restore.sessions = 7;
    sent.push_back(request);
    request = cleared();
    request.type = RV5_REQ_ROLLFORWARD;
    request.rollforward.command = 1;
    request.rollforward.pitFlag = 1;
    put(request.rollforward.pointInTime, "2010-03-07-14.05.09.000000");
    put(request.rollforward.database, "ALT1");
    put(request.rollforward.logTarget, "/overflow");
    sent.push_back(request);
    request = cleared();
    request.type = RV5_REQ_DELETE;
    put(request.del.database, "ALT1");
    sent.push_back(request);
    request = cleared();
    request.type = RV5_REQ_TERM;
    sent.push_back(request);

    // Each record is received before the next one is sent, so every check matches one frame.
    for (rv5Req_t& original : sent) {
        ASSERT_EQ(engine->sendReq(&original), RC_OK) << original.type;
        rv5Req_t received = cleared();
        ASSERT_EQ(agent->recvReq(&received), RC_OK) << original.type;
        // The two pointer fields arrive in new blocks; compare their content, then the rest.
        if (original.type == RV5_REQ_BACKUP) {
            // A whole-database backup carries no name, and its pointer must arrive as null rather
            // than as an empty block.
            if (original.backup.tableSpace == nullptr) {
                EXPECT_EQ(received.backup.tableSpace, nullptr);
            } else {
                ASSERT_NE(received.backup.tableSpace, nullptr);
                EXPECT_STREQ(received.backup.tableSpace, original.backup.tableSpace);
                freeBlock(received.backup.tableSpace);
            }
            received.backup.tableSpace = original.backup.tableSpace;
        }
        if (original.type == RV5_REQ_RESTORE) {
            ASSERT_NE(received.restore.tableSpaceList, nullptr);
            EXPECT_EQ(std::string(received.restore.tableSpaceList, list.size()), list);
            freeBlock(received.restore.tableSpaceList);
            received.restore.tableSpaceList = original.restore.tableSpaceList;
        }
        // This works only because both records started from cleared(), so their padding bytes
        // agree.
        EXPECT_EQ(memcmp(&received, &original, sizeof received), 0) << "request type " << original.type;
    }
    // Index 4 is the restore record: after init, archive log and two backups. Its list block was
    // allocated by the test and is still the test's to free.
    freeBlock(sent[4].restore.tableSpaceList);
}

TEST_F(ChannelTest, EveryResponseTypeRoundTrips) {
    // The longest message that still fits its field with the NUL.
    const std::string longMessage(kRv5MsgSize - 1, 'm');
    struct Case {
        uint16_t type;
        int32_t rc;
        std::function<void(rv5ReqResp_t&)> fill;
    };
    const Case cases[] = {
        {RV5_RESP_INIT, 0, [](rv5ReqResp_t& r) { put(r.init.database, "KYVDB"); put(r.init.message, "hello"); }},
        {RV5_RESP_ARCHIVELOG, 1128, [&](rv5ReqResp_t& r) { put(r.archiveLog.message, longMessage.c_str()); }},
        {RV5_RESP_BACKUP, 0,
         [](rv5ReqResp_t& r) {
             r.backup.sizeMB = 123456;
             r.backup.online = 1;
             put(r.backup.timestamp, "20100307140509");
             put(r.backup.message, "warning text");
         }},
        {RV5_RESP_RESTORE, 1140, [](rv5ReqResp_t& r) { put(r.restore.message, "exists"); }},
        {RV5_RESP_ROLLFORWARD, -1266, [](rv5ReqResp_t& r) { put(r.rollforward.message, "log missing"); }},
        {RV5_RESP_DELETE, 1149, [](rv5ReqResp_t& r) { put(r.del.message, "own database"); }},
        {RV5_RESP_ERROR, RC_INTERNAL_ERROR, [](rv5ReqResp_t& r) { put(r.error.message, "unknown request"); }},
    };
    for (const Case& tc : cases) {
        rv5ReqResp_t original = clearedResponse();
        original.type = tc.type;
        original.rc = tc.rc;
        tc.fill(original);
        ASSERT_EQ(agent->sendReqResp(&original), RC_OK) << tc.type;
        rv5ReqResp_t received = clearedResponse();
        ASSERT_EQ(engine->recvReqResp(&received), RC_OK) << tc.type;
        EXPECT_EQ(memcmp(&received, &original, sizeof received), 0) << "response type " << tc.type;
    }
}

// The engine does not decode the rollforward's output value, nor anything of the term
// response but its type: the caller's cleared return code stays as it was.
TEST_F(ChannelTest, TermAndRollforwardResponsesDecodeOnlyWhatTheEngineReads) {
    // The term response is sent with rc 5 and a message. The engine is expected to decode only the
    // type and leave the cleared rc and message as they were.
    rv5ReqResp_t original = clearedResponse();
    original.type = RV5_RESP_TERM;
    original.rc = 5;
    put(original.term.message, "bye");
    ASSERT_EQ(agent->sendReqResp(&original), RC_OK);
    rv5ReqResp_t received = clearedResponse();
    ASSERT_EQ(engine->recvReqResp(&received), RC_OK);
    EXPECT_EQ(received.type, RV5_RESP_TERM);
    EXPECT_EQ(received.rc, 0);
    EXPECT_STREQ(received.term.message, "");

    original = clearedResponse();
    original.type = RV5_RESP_ROLLFORWARD;
    original.rc = 1271;
    // The output value is on the wire, as the byte-exact rollforward frame shows, but the engine
    // leaves the received field at 0.
    original.rollforward.output = 42;
    ASSERT_EQ(agent->sendReqResp(&original), RC_OK);
    received = clearedResponse();
    ASSERT_EQ(engine->recvReqResp(&received), RC_OK);
    EXPECT_EQ(received.rc, 1271);
    EXPECT_EQ(received.rollforward.output, 0u);
}

TEST_F(ChannelTest, AnEmptyMessageAfterALongerOneLeavesItsSlotZero) {
    rv5ReqResp_t response = clearedResponse();
    response.type = RV5_RESP_ERROR;
    put(response.error.message, "first message");
    ASSERT_EQ(agent->sendReqResp(&response), RC_OK);
    // The first frame is the 22-byte empty-message form plus the 13 bytes of "first message".
    ASSERT_EQ(drain(responsePipe[0]).size(), 22u + strlen("first message"));
    response.error.message[0] = '\0';
    ASSERT_EQ(agent->sendReqResp(&response), RC_OK);
    // The second frame must be the plain 22-byte form, with slot (0,0) and no text left over from
    // the earlier, longer message.
    EXPECT_EQ(hex(drain(responsePipe[0])), hex(bytesOf({0x00, 0x16, 0x10, 0xA5, 0x00, 0x01}) + zeros(16)));
}

// ---- Buffer growth ---------------------------------------------------------------------------

TEST_F(ChannelTest, OnlyARestoreListOver4096BytesGrowsTheSendBuffer) {
    struct Case {
        size_t listSize;
        size_t bufferAfter;
    } cases[] = {{4096, kRv5BufferSize}, {4097, 4097 + kRv5ListGrowSlack}};
    for (const Case& tc : cases) {
        // The sender gets a dup of the write end and no read end (-1), so destroying it at the end
        // of each pass leaves the fixture's descriptor open. A fresh sender is needed for each
        // case, so each one starts from the initial buffer.
        RV5ReqP sender(-1, dup(requestPipe[1]));
        const std::string list = tableSpaceList(tc.listSize);
        // This checks that the helper produced exactly the list length the case depends on.
        ASSERT_EQ(list.size(), tc.listSize);
        rv5Req_t request = cleared();
        request.type = RV5_REQ_RESTORE;
        request.restore.tableSpaceList = allocList(list);
        ASSERT_EQ(sender.sendReq(&request), RC_OK);
        EXPECT_EQ(sender.sendBufferSize(), tc.bufferAfter) << tc.listSize;
        freeBlock(request.restore.tableSpaceList);
        // The whole list arrives.
        rv5Req_t received = cleared();
        ASSERT_EQ(agent->recvReq(&received), RC_OK);
        ASSERT_NE(received.restore.tableSpaceList, nullptr);
        EXPECT_EQ(std::string(received.restore.tableSpaceList, tc.listSize), list);
        freeBlock(received.restore.tableSpaceList);
    }
}

TEST_F(ChannelTest, AFrameOf17248BytesGrowsTheReceiveBuffer) {
    struct Case {
        size_t frameLength;
        size_t bufferAfter;
    } cases[] = {{17247, kRv5BufferSize}, {17248, 17252}};
    for (const Case& tc : cases) {
        // The receiver gets a dup of the read end and no write end, so each case measures a new
        // receive buffer.
        RV5ReqP receiver(dup(requestPipe[0]), -1);
        const std::string list = tableSpaceList(tc.frameLength - 66);
        rv5Req_t request = cleared();
        request.type = RV5_REQ_RESTORE;
        request.restore.tableSpaceList = allocList(list);
        ASSERT_EQ(engine->sendReq(&request), RC_OK);
        freeBlock(request.restore.tableSpaceList);
        EXPECT_EQ(pending(requestPipe[0]), tc.frameLength);
        rv5Req_t received = cleared();
        ASSERT_EQ(receiver.recvReq(&received), RC_OK);
        EXPECT_EQ(receiver.receiveBufferSize(), tc.bufferAfter) << tc.frameLength;
        EXPECT_EQ(std::string(received.restore.tableSpaceList, list.size()), list);
        freeBlock(received.restore.tableSpaceList);
    }
}

// A backup's table-space name is not bounded by a record field: a name longer than the
// initial buffer grows it instead of being written past its end.
TEST_F(ChannelTest, ALongTableSpaceNameGrowsTheSendBuffer) {
    const std::string name(20000, 'T');
    rv5Req_t request = cleared();
    request.type = RV5_REQ_BACKUP;
    request.backup.tableSpace = const_cast<char*>(name.c_str());
    ASSERT_EQ(engine->sendReq(&request), RC_OK);
    // The fixed part of a backup frame is 40 bytes, the 43-byte frame above minus its 3-byte name.
    // The buffer therefore grows to exactly 40 plus the name.
    EXPECT_EQ(engine->sendBufferSize(), 40 + name.size());
    rv5Req_t received = cleared();
    ASSERT_EQ(agent->recvReq(&received), RC_OK);
    // The comparison is between a char pointer and a std::string, so the content is compared, not
    // the address.
    EXPECT_EQ(received.backup.tableSpace, name);
    freeBlock(received.backup.tableSpace);
}

// A frame must express its length in 16 bits: one byte more is refused before anything is
// written, and the longest frame goes through whole.
TEST_F(ChannelTest, AFrameOver65535BytesIsRefusedBeforeWriting) {
    rv5Req_t request = cleared();
    request.type = RV5_REQ_RESTORE;
    // A list one byte over kRv5FrameMaxLength - 66 makes a frame one byte too long for its 16-bit
    // length.
    request.restore.tableSpaceList = allocList(tableSpaceList(kRv5FrameMaxLength - 66 + 1));
    EXPECT_EQ(engine->sendReq(&request), RC_RV5_PIPE_FAILED);
    // Nothing at all reaches the pipe, so the refused frame cannot leave a partial frame for the
    // reader.
    EXPECT_EQ(pending(requestPipe[0]), 0u);
    freeBlock(request.restore.tableSpaceList);

    const std::string list = tableSpaceList(kRv5FrameMaxLength - 66);
    request.restore.tableSpaceList = allocList(list);
    ASSERT_EQ(engine->sendReq(&request), RC_OK);
    freeBlock(request.restore.tableSpaceList);
    rv5Req_t received = cleared();
    ASSERT_EQ(agent->recvReq(&received), RC_OK);
    EXPECT_EQ(std::string(received.restore.tableSpaceList, list.size()), list);
    freeBlock(received.restore.tableSpaceList);
}

// ---- Malformed frames --------------------------------------------------------------------------

// A frame the reader cannot trust is refused with 1136 and nothing of it is decoded.
TEST_F(ChannelTest, MalformedFramesAreRefusedAndNothingIsDecoded) {
    struct Case {
        const char* name;
        Bytes frame;
        size_t leftInPipe;  // bytes the reader did not read
    };
    const Case cases[] = {
        {"bad mark", bytesOf({0x00, 0x0E, 0x03, 0x5A, 0x00, 0x01}) + zeros(8), 10},
        {"length below the head", bytesOf({0x00, 0x03, 0x03, 0xA5}), 0},
        {"length below the verb's data start", bytesOf({0x00, 0x0A, 0x01, 0xA5, 0x00, 0x01}) + zeros(4), 0},
        {"slot past the frame", bytesOf({0x00, 0x16, 0x11, 0xA5, 0x00, 0x01, 0x00, 0x01, 0x00, 0x04}) + zeros(8) +
                                    text("ALT1"),
         0},
        {"slot beyond its record field",
         bytesOf({0x00, 0x1B, 0x11, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x09}) + zeros(8) + text("ALTERNATE"), 0},
        {"table-space list without its closing NUL",
         bytesOf({0x00, 0x44, 0x07, 0xA5, 0x00, 0x01, 0, 1, 0, 0, 0, 0, 0, 2}) + zeros(52) + text("AB"), 0},
        {"later slot past the frame",
         bytesOf({0x00, 0x26, 0x01, 0xA5, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 2, 0, 0, 0, 0, 0, 4, 0, 1}) +
             zeros(8) + text("N1DB"),
         0},
    };
    for (const Case& tc : cases) {
        writeBytes(requestPipe[1], tc.frame);
        rv5Req_t request;
        // The record is filled with 0x5A so that any byte written by a refused decode shows up in
        // the memcmp below.
        memset(&request, 0x5A, sizeof request);
        const rv5Req_t before = request;
        EXPECT_EQ(agent->recvReq(&request), RC_RV5_PIPE_FAILED) << tc.name;
        EXPECT_EQ(memcmp(&request, &before, sizeof request), 0) << tc.name;
        EXPECT_EQ(pending(requestPipe[0]), tc.leftInPipe) << tc.name;
        // Whatever a refused frame left behind is removed, so the next case starts on an empty
        // pipe.
        drain(requestPipe[0]);
    }
    // A response slot past the frame, read by the engine.
    writeBytes(responsePipe[1], bytesOf({0x00, 0x17, 0x10, 0xA5, 0x00, 0x01, 0, 0, 0, 0, 0, 0, 0, 2}) + zeros(8) + text("x"));
    rv5ReqResp_t response = clearedResponse();
    EXPECT_EQ(engine->recvReqResp(&response), RC_RV5_PIPE_FAILED);
    EXPECT_EQ(response.type, 0);
    // The longest text that fits its field is accepted.
    writeBytes(requestPipe[1],
               bytesOf({0x00, 0x1A, 0x11, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x00, 0x08}) + zeros(8) + text("ALTERNAT"));
    rv5Req_t request = cleared();
    ASSERT_EQ(agent->recvReq(&request), RC_OK);
    EXPECT_STREQ(request.del.database, "ALTERNAT");
}

// A verb the reader does not know leaves the record as it was and is no failure.
TEST_F(ChannelTest, AnUnknownVerbLeavesTheRecordAsItWas) {
    // This verb is the error response's verb, so a request reader does not know it. The whole
    // frame is still consumed, as the zero pending count shows.
    writeBytes(requestPipe[1], bytesOf({0x00, 0x16, 0x10, 0xA5, 0x00, 0x01, 0x00, 0x00, 0x01, 0xA3}) + zeros(12));
    rv5Req_t request = cleared();
    EXPECT_EQ(agent->recvReq(&request), RC_OK);
    EXPECT_EQ(request.type, 0);
    EXPECT_EQ(pending(requestPipe[0]), 0u);
}

// End of file before a frame and inside one: the peer has gone.
TEST_F(ChannelTest, EndOfFileFailsTheReceive) {
    // Only the 6-byte head of a frame that claims 22 bytes is written before the writer goes. The
    // first receive therefore meets end of file inside the frame, and the second before any frame.
    writeBytes(requestPipe[1], bytesOf({0x00, 0x16, 0x11, 0xA5, 0x00, 0x01}));
    delete engine;  // closes the request pipe's write end
    engine = nullptr;
    rv5Req_t request = cleared();
    EXPECT_EQ(agent->recvReq(&request), RC_RV5_PIPE_FAILED);
    EXPECT_EQ(request.type, 0);
    EXPECT_EQ(agent->recvReq(&request), RC_RV5_PIPE_FAILED);
}

// A signal that interrupts a blocked read resumes it: the frame that follows is read whole.
TEST_F(ChannelTest, ASignalDuringAReadDoesNotFailIt) {
    struct sigaction previous;
    struct sigaction wake;
    memset(&wake, 0, sizeof wake);
    // The handler does nothing; its only job is to interrupt the blocked read.
    wake.sa_handler = [](int) {};
    wake.sa_flags = 0;  // no automatic restart: the read itself sees EINTR
    sigaction(SIGUSR2, &wake, &previous);
    int rc = -1;
    rv5Req_t request = cleared();
    std::thread reader([&] { rc = agent->recvReq(&request); });
    // Twenty signals, 2 ms apart, are sent while the reader is most likely blocked with nothing in
    // the pipe. Only then does the frame arrive.
    for (int signalIdx = 0; signalIdx < 20; ++signalIdx) {
        pthread_kill(reader.native_handle(), SIGUSR2);
        usleep(2000);
    }
    writeBytes(requestPipe[1], bytesOf({0x00, 0x0E, 0x0D, 0xA5, 0x00, 0x01}) + zeros(8));
    reader.join();
    // The previous SIGUSR2 action is restored only after the reader thread has joined, so no
    // signal can reach the no-op handler's replacement early.
    sigaction(SIGUSR2, &previous, nullptr);
    EXPECT_EQ(rc, RC_OK);
    EXPECT_EQ(request.type, RV5_REQ_TERM);
}

// ---- Refused sends -----------------------------------------------------------------------------

TEST_F(ChannelTest, RecordsTheSenderCannotEncodeWriteNothing) {
    struct Case {
        const char* name;
        std::function<int()> send;
    } cases[] = {
        {"request type 0", [&] { rv5Req_t r = cleared(); return engine->sendReq(&r); }},
        {"request type 8", [&] { rv5Req_t r = cleared(); r.type = 8; return engine->sendReq(&r); }},
        {"response type 9", [&] { rv5ReqResp_t r = clearedResponse(); r.type = 9; return agent->sendReqResp(&r); }},
        {"unterminated text",
         [&] {
             rv5Req_t r = cleared();
             r.type = RV5_REQ_DELETE;
             // Every byte of the field is 'A', so there is no terminating NUL for the sender to
             // find.
             memset(r.del.database, 'A', sizeof r.del.database);
             return engine->sendReq(&r);
         }},
    };
    for (const Case& tc : cases) {
        EXPECT_EQ(tc.send(), RC_INTERNAL_ERROR) << tc.name;
        // Both pipes are checked because the three request cases go through the engine and the
        // response case through the agent.
        EXPECT_EQ(pending(requestPipe[0]) + pending(responsePipe[0]), 0u) << tc.name;
    }
}

// ---- A reader that has gone ------------------------------------------------------------------

// Writing to a pipe whose reader has gone answers 1136 in every process: the default SIGPIPE
// action would end this test process. Nothing stays pending and the mask is as before.
TEST_F(ChannelTest, AWriteToAGoneReaderAnswers1136WithoutSignal) {
    struct sigaction previous;
    struct sigaction defaultAction;
    memset(&defaultAction, 0, sizeof defaultAction);
    // With the default action, a SIGPIPE the channel let through would end the process, so this
    // test would fail loudly instead of passing by chance.
    defaultAction.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaultAction, &previous);
    delete agent;  // closes the request pipe's read end
    agent = nullptr;

    // The send is tried both with SIGPIPE unblocked and with the caller already blocking it. After
    // each send the mask must be as it was and no SIGPIPE may be left pending.
    for (bool callerBlocks : {false, true}) {
        sigset_t pipeOnly, before, after, waiting;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(callerBlocks ? SIG_BLOCK : SIG_UNBLOCK, &pipeOnly, nullptr);
        pthread_sigmask(SIG_BLOCK, nullptr, &before);
        rv5Req_t request = cleared();
        request.type = RV5_REQ_TERM;
        EXPECT_EQ(engine->sendReq(&request), RC_RV5_PIPE_FAILED);
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        EXPECT_EQ(sigismember(&after, SIGPIPE), sigismember(&before, SIGPIPE));
        sigpending(&waiting);
        EXPECT_EQ(sigismember(&waiting, SIGPIPE), 0);
        // The signal is unblocked again so the next pass starts from the same mask.
        pthread_sigmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

// ---- Allocation failures ---------------------------------------------------------------------

TEST_F(ChannelTest, AllocationFailuresAnswer102) {
    rv5Req_t request = cleared();
    request.type = RV5_REQ_TERM;
    RV5ReqP::failAllocationForTest(1);  // the send buffer at its first use
    EXPECT_EQ(engine->sendReq(&request), RC_NO_MEMORY);
    // After a failed first allocation the channel holds no buffer. The retry that follows then
    // succeeds.
    EXPECT_EQ(engine->sendBufferSize(), 0u);
    ASSERT_EQ(engine->sendReq(&request), RC_OK);

    // Growing the send buffer for a long list: nothing is written, the buffer stays usable.
    request = cleared();
    request.type = RV5_REQ_RESTORE;
    // 5000 bytes is over the 4096-byte list threshold, so this send must grow the buffer.
    request.restore.tableSpaceList = allocList(tableSpaceList(5000));
    RV5ReqP::failAllocationForTest(1);
    EXPECT_EQ(engine->sendReq(&request), RC_NO_MEMORY);
    EXPECT_EQ(engine->sendBufferSize(), kRv5BufferSize);
    freeBlock(request.restore.tableSpaceList);
    // The 14 bytes are the term frame sent by the successful retry. The failed restore wrote
    // nothing.
    EXPECT_EQ(pending(requestPipe[0]), 14u);  // only the term frame

    // The receive buffer at its first use.
    RV5ReqP::failAllocationForTest(1);
    rv5Req_t received = cleared();
    EXPECT_EQ(agent->recvReq(&received), RC_NO_MEMORY);
    // The failed receive did not consume the waiting term frame, so this retry reads that frame
    // whole.
    ASSERT_EQ(agent->recvReq(&received), RC_OK);
    EXPECT_EQ(received.type, RV5_REQ_TERM);

    // The copy of a backup's table-space name.
    request = cleared();
    request.type = RV5_REQ_BACKUP;
    request.backup.tableSpace = const_cast<char*>("TS1");
    ASSERT_EQ(engine->sendReq(&request), RC_OK);
    RV5ReqP::failAllocationForTest(1);
    received = cleared();
    EXPECT_EQ(agent->recvReq(&received), RC_NO_MEMORY);
    // When the name copy fails, the record gets no block.
    EXPECT_EQ(received.backup.tableSpace, nullptr);

    // Growing the receive buffer for a long frame.
    request = cleared();
    request.type = RV5_REQ_RESTORE;
    // An 18000-byte list makes a frame over the 17248-byte growth point, so the receive must grow
    // its buffer. The failed growth leaves the initial size in place.
    request.restore.tableSpaceList = allocList(tableSpaceList(18000));
    ASSERT_EQ(engine->sendReq(&request), RC_OK);
    freeBlock(request.restore.tableSpaceList);
    RV5ReqP::failAllocationForTest(1);
    received = cleared();
    EXPECT_EQ(agent->recvReq(&received), RC_NO_MEMORY);
    EXPECT_EQ(agent->receiveBufferSize(), kRv5BufferSize);
}

// ---- Ownership of the descriptors ------------------------------------------------------------

TEST_F(ChannelTest, TheChannelClosesBothDescriptors) {
    delete engine;
    engine = nullptr;
    EXPECT_FALSE(isOpen(responsePipe[0]));
    EXPECT_FALSE(isOpen(requestPipe[1]));
    // The agent's read end stays open; TearDown closes it when it deletes the agent.
    EXPECT_TRUE(isOpen(requestPipe[0]));
}

// ---- The detail trace ------------------------------------------------------------------------

TEST_F(ChannelTest, TheDetailTraceShowsEveryFieldButThePassword) {
    TraceCapture trace("KYVRV5_DETAIL", TraceTables::kAgent);
    rv5Req_t request = cleared();
    request.type = RV5_REQ_INIT;
    put(request.init.node, "RV5INST");
    put(request.init.database, "KYVDB");
    put(request.init.user, "kyvuser");
    // The password must reach the receiver unchanged while the trace shows it only as asterisks.
    put(request.init.password, "Sesame42");
    ASSERT_EQ(engine->sendReq(&request), RC_OK);
    rv5Req_t received = cleared();
    ASSERT_EQ(agent->recvReq(&received), RC_OK);
    EXPECT_STREQ(received.init.password, "Sesame42");

    const std::string lines = trace.text();
    EXPECT_EQ(lines.find("Sesame42"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Enter RV5ReqP::sendReq"), std::string::npos) << lines;
    EXPECT_NE(lines.find("Exit RV5ReqP::recvReq, rc = 0"), std::string::npos) << lines;
    EXPECT_NE(lines.find("init.user = \"kyvuser\""), std::string::npos) << lines;
    EXPECT_NE(lines.find("init.password = ********"), std::string::npos) << lines;

    // The failure lines.
    writeBytes(requestPipe[1], bytesOf({0x00, 0x0E, 0x03, 0x5A}));
    EXPECT_EQ(agent->recvReq(&received), RC_RV5_PIPE_FAILED);
    EXPECT_TRUE(trace.contains("recvReq() failed, bad magic number.\n"));
    // Deleting the agent closes the request pipe's read end. The next send therefore fails with a
    // broken pipe, and its trace line carries 1136.
    delete agent;
    agent = nullptr;
    request.type = RV5_REQ_TERM;
    EXPECT_EQ(engine->sendReq(&request), RC_RV5_PIPE_FAILED);
    EXPECT_TRUE(trace.contains("sendVerb failed Broken pipe, rc = 1136\n"));
}

}  // namespace
