// Tests of the verb protocol codec: golden bytes of one frame of each verb, round trips of
// every decoded form, readers that refuse frames that lie, and frame I/O over a socket pair.

#include "verbs/verbframe.h"

#include <errno.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace verbs;

namespace {

// Spells each byte as two lowercase hex digits, with one space between bytes, so the bytes 0x41
// 0x0c give "41 0c". Every golden string below is written in this form and compared with it whole.
std::string hex(const unsigned char* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t byteIdx = 0; byteIdx < length; ++byteIdx) {
        if (byteIdx != 0) out += ' ';
        out += digits[data[byteIdx] >> 4];
        out += digits[data[byteIdx] & 15];
    }
    return out;
}

// The hex form of count zero bytes, just as hex would print them: zeros(3) is "00 00 00". Callers
// join it to the other parts with a space of their own.
std::string zeros(size_t count) {
    std::string out;
    for (size_t byteIdx = 0; byteIdx < count; ++byteIdx) out += byteIdx == 0 ? "00" : " 00";
    return out;
}

// The hex of the text's bytes without the terminating zero. This is the form of the texts a frame
// carries after its fixed part.
std::string textHex(const char* text) {
    return hex(reinterpret_cast<const unsigned char*>(text), strlen(text));
}

// Every frame that carries a date uses this one. Encoded, it shows as 07 ea 0c 0e 15 05 09: the
// year as two big-endian bytes, then one byte each for month, day, hour, minute and second.
const VerbDate kDate{2026, 12, 14, 21, 5, 9};

// The buffer has room for the largest frame and 16 bytes more. length is what the writer returned,
// and asHex prints only that many bytes, so bytes past it never reach a comparison.
struct Frame {
    unsigned char bytes[kMaxFrame + 16];
    size_t length = 0;
    std::string asHex() const { return hex(bytes, length); }
};

// --- Golden bytes ------------------------------------------------------------------------

TEST(VerbFrameGolden, Init) {
    // The first two bytes carry the frame's length, big-endian: a 50-byte fixed part plus the 15
    // text bytes make 0x41 = 65. From byte 14 the slots are offset/length pairs: hostDir (0,2),
    // extraText1 (0,0), serviceDir (2,2), extraText2 (4,2), traceFile (0,0), traceFlags (12,3) and
    // configFile (6,6). The texts are therefore packed as /h, /s, x2, /c.cfg, KYV, and an empty
    // text takes a (0,0) slot and no bytes.
    InitRequest request;
    request.extraValue = 7;
    request.hostDir = "/h";
    request.serviceDir = "/s";
    request.extraText2 = "x2";
    request.configFile = "/c.cfg";
    request.traceFlags = "KYV";
    Frame frame;
    frame.length = writeInit(frame.bytes, request);
    EXPECT_EQ("00 41 01 a5 00 01 00 00 00 07 00 00 00 00 "
              "00 00 00 02 00 00 00 00 00 02 00 02 00 04 00 02 00 00 00 00 00 0c 00 03 00 06 00 06 " +
                  zeros(8) + " " + textHex("/h/sx2/c.cfgKYV"),
              frame.asHex());
}

// Each case pairs a writer call with the exact bytes it must produce. In every case the first two
// bytes are the length, so a text of n bytes adds n to it. For example, the open reply's 0x1b = 27
// is its 26-byte fixed part plus "m".
TEST(VerbFrameGolden, OneFrameOfEachOtherVerb) {
    // build is a plain function pointer, which is why each lambda in the table captures nothing:
    // only a captureless lambda converts to one.
    struct Case {
        const char* name;
        std::string expected;
        size_t (*build)(unsigned char*);
    };
    // Numbers travel big-endian. The open handle 0x01020304 shows as 01 02 03 04, an rc of -1 as
    // ff ff ff ff, the begin-query reply's 5760 as 16 80, the close reply's 5608 as 15 e8 and the
    // end-query reply's 121 as 79.
    const Case cases[] = {
        {"init reply", "00 1e 02 a5 00 01 00 00 00 00 00 01 00 00 15 e5 00 00 00 02 " + zeros(8) + " 68 69",
         [](unsigned char* out) { return writeInitReply(out, 5605, 1, "hi"); }},
        {"open", "00 1a 03 a5 00 01 01 02 03 04 " + zeros(16),
         [](unsigned char* out) { return writeOpen(out, 0x01020304); }},
        {"open reply", "00 1b 04 a5 00 01 00 00 00 00 ff ff ff ff 00 00 00 01 " + zeros(8) + " 6d",
         [](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_OPEN_REPLY, -1, "m"); }},
        {"begin query, database backups",
         "00 43 05 a5 00 01 00 03 00 01 00 00 00 02 " + zeros(12) +
             " 00 00 00 01 00 01 00 00 07 ea 0c 0e 15 05 09 00 00 00 03 00 03 00 03 00 00 00 00 " + zeros(8) + " " +
             textHex("db*srv"),
         [](unsigned char* out) {
             // This frame is the 61-byte fixed part plus the six bytes of "db*" and "srv", packed
             // back to back: 0x43 = 67. The values set for fields this type does not carry still
             // show as zeros in the frame.
             BeginQueryRequest request;
             request.queryType = 3;
             request.nameCount = 1;
             request.remoteHandle = 2;
             request.logFilter = 9;    // not carried for this type
             request.dbQueryType = 9;  // not carried for this type
             request.bInactive = 1;
             request.bGuiFilter = 1;
             request.pointInTime = kDate;
             request.name = "db*";
             request.serverName = "srv";
             return writeBeginQuery(out, request);
         }},
        {"begin query reply", "00 1d 06 a5 00 01 00 00 00 00 00 00 00 00 16 80 00 00 00 01 " + zeros(8) + " 21",
         [](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_BEGIN_QUERY_REPLY, 5760, "!"); }},
        {"get next", "00 15 07 a5 00 01 00 00 00 05 00 02 " + zeros(9),
         [](unsigned char* out) { return writeGetNext(out, GetNextRequest{5, 2}); }},
        {"get next reply, no images", "00 2c 08 a5 00 01 00 00 00 00 00 00 15 e4 " + zeros(30),
         [](unsigned char* out) { return writeGetNextReply(out, 0, 0, GetNextImages()); }},
        {"send", "00 2e 09 a5 00 01 00 05 00 00 00 01 00 00 00 00 00 00 00 09 00 00 00 0a " + zeros(12) + " " +
                     textHex("mail/a.qfb"),
         [](unsigned char* out) { return writeSend(out, SendRequest{5, 1, 9, "mail/a.qfb"}); }},
        {"send reply", "00 1c 0a a5 00 01 " + zeros(22),
         [](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_SEND_REPLY, 0, ""); }},
        {"receive reply", "00 1d 0c a5 00 01 00 00 00 00 00 00 00 00 00 65 00 00 00 01 " + zeros(8) + " 78",
         [](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_RECV_REPLY, 101, "x"); }},
        {"status, begin",
         "00 46 0d a5 00 01 00 03 00 00 00 00 00 00 00 00 00 00 00 02 00 00 00 05 " + zeros(8) +
             " 00 00 00 01 00 00 00 02 " + zeros(8) + " 00 00 00 06 00 00 00 00 " + zeros(8) + " " +
             textHex("db.qfb"),
         [](unsigned char* out) {
             // A begin status carries the counts, the object size and the object name, but neither
             // the byte total nor the message. The 64 fixed bytes plus db.qfb therefore give 0x46
             // = 70. The 64-bit size 0x100000002 travels as its high word 00 00 00 01, then its
             // low word 00 00 00 02.
             StatusVerb status;
             status.statusType = kStatusBegin;
             status.count1 = 2;
             status.count2 = 5;
             status.objectSize = 0x100000002ull;
             status.bytesTotal = 99;  // not carried by a begin status
             return writeStatus(out, status, "db.qfb", "not carried");
         }},
        {"status, start", "00 40 0d a5 00 01 00 04 " + zeros(56),
         [](unsigned char* out) {
             // A start status carries nothing beyond its type. count1 and both texts are dropped,
             // leaving the bare 64-byte fixed part, 0x40.
             StatusVerb status;
             status.statusType = kStatusStart;
             status.count1 = 3;
             return writeStatus(out, status, "x", "y");
         }},
        {"status reply, cancel", "00 18 0e a5 00 01 00 01 00 00 00 00 00 00 01 9f " + zeros(8),
         [](unsigned char* out) { return writeStatusReply(out, StatusReply{kStatusFinish, kCancelAnswer}); }},
        {"term", "00 12 11 a5 00 01 00 00 00 07 " + zeros(8),
         [](unsigned char* out) { return writeTerm(out, 7); }},
        {"term reply", "00 12 12 a5 00 01 00 00 00 00 " + zeros(8),
         [](unsigned char* out) { return writeShortReply(out, PLUG_VERB_TERM_REPLY, 0); }},
        {"close", "00 12 13 a5 00 01 00 00 00 08 " + zeros(8),
         [](unsigned char* out) { return writeClose(out, 8); }},
        {"close reply", "00 12 14 a5 00 01 00 00 15 e8 " + zeros(8),
         [](unsigned char* out) { return writeShortReply(out, PLUG_VERB_CLOSE_REPLY, 5608); }},
        {"end query", "00 14 15 a5 00 01 00 03 00 00 00 04 " + zeros(8),
         [](unsigned char* out) { return writeEndQuery(out, HandleRequest{4, 3}); }},
        {"end query reply", "00 1c 16 a5 00 01 " + zeros(6) + " 00 00 00 79 " + zeros(12),
         [](unsigned char* out) { return writeEndQueryReply(out, 121); }},
    };
    // Only the length bytes that the writer reports are compared. Whatever lies beyond them in the
    // fresh Frame plays no part.
    for (const Case& c : cases) {
        Frame frame;
        frame.length = c.build(frame.bytes);
        EXPECT_EQ(c.expected, frame.asHex()) << c.name;
    }
}

// A receive request without texts: slots 0, 0, and the record image alone at offset 0.
TEST(VerbFrameGolden, ReceiveWithRecordOnly) {
    // With writeRecv's last two arguments true, the fields and the date travel. With no texts, the
    // 81-byte head is followed by the record alone. The length 0c 41 = 3137 = 81 + 3056 shows a
    // record image of 3056 bytes, which is the 0b f0 in its slot.
    RecvRequest request;
    request.actionType = 7;
    request.bLastCall = 1;
    request.remoteHandle = 3;
    request.bApplyLogs = 1;
    request.hasRecord = true;
    // Each byte differs from its neighbours (byteIdx * 7, wrapping at 256), so the memcmp below
    // catches a record that was shifted or cut.
    for (size_t byteIdx = 0; byteIdx < kQryRecordImageSize; ++byteIdx)
        request.record[byteIdx] = static_cast<unsigned char>(byteIdx * 7);
    request.pointInTime = kDate;
    Frame frame;
    frame.length = writeRecv(frame.bytes, request, true, true);
    ASSERT_EQ(81u + kQryRecordImageSize, frame.length);
    EXPECT_EQ("0c 41 0b a5 00 02 00 07 00 00 00 01 " + zeros(14) + " 00 00 00 01 " + zeros(8) +
                  " 00 00 00 03 " + zeros(20) + " 00 00 0b f0 07 ea 0c 0e 15 05 09 " + zeros(8),
              hex(frame.bytes, 81));
    EXPECT_EQ(0, memcmp(frame.bytes + 81, request.record, kQryRecordImageSize));
}

// Texts follow each other in slot order; an absent text leaves its slot 0, 0; the record comes
// after the texts; a record of version 1 carries no date.
TEST(VerbFrameGolden, ReceiveWithTextsAndRecordWithoutDate) {
    // From byte 42 the slots read: a (0,1), /r (1,2), two absent texts (0,0), /c (3,2), then the
    // record at offset 5, straight after the five text bytes, with length 0b f0. With the last
    // argument false, the seven date bytes that follow stay zero.
    RecvRequest request;
    request.actionType = 1;
    request.bLastCall = 1;
    request.remoteHandle = 3;
    request.dbName = "a";
    request.intoPath = "/r";
    request.rv5ContainerPath = "/c";
    request.hasRecord = true;
    request.pointInTime = kDate;  // not carried
    Frame frame;
    frame.length = writeRecv(frame.bytes, request, true, false);
    ASSERT_EQ(81u + 5 + kQryRecordImageSize, frame.length);
    EXPECT_EQ("00 00 00 01 00 01 00 02 00 00 00 00 00 00 00 00 00 03 00 02 00 05 0b f0 " + zeros(15),
              hex(frame.bytes + 42, 39));
    EXPECT_EQ(textHex("a/r/c"), hex(frame.bytes + 81, 5));
}

// Actions without fields send the head alone, whatever the record holds.
TEST(VerbFrameGolden, ReceiveWithoutFields) {
    // With the third argument false, only the 81-byte head is sent (0x51). dbName, bActivate and
    // the record are dropped even though they are set. Of the values set, only action 4 and handle
    // 3 show in the bytes.
    RecvRequest request;
    request.actionType = 4;
    request.remoteHandle = 3;
    request.bActivate = 1;
    request.dbName = "x";
    request.hasRecord = true;
    Frame frame;
    frame.length = writeRecv(frame.bytes, request, false, true);
    EXPECT_EQ("00 51 0b a5 00 02 00 04 " + zeros(30) + " 00 00 00 03 " + zeros(39), frame.asHex());
}

// The get-next reply lays its images out by query type and has the frame sizes of each type.
TEST(VerbFrameGolden, GetNextReplyLayoutByQueryType) {
    // Each image is filled with its own byte, 1 to 6. An image written into another image's slot
    // therefore fails the memcmp against its source.
    unsigned char sess[kSessInfoImageSize], version[kApiVersionImageSize], server[kServerInfoImageSize],
        db[kDbRecordImageSize], qry[kQryRecordImageSize], rv5[kRv5InfoImageSize];
    memset(sess, 1, sizeof sess);
    memset(version, 2, sizeof version);
    memset(server, 3, sizeof server);
    memset(db, 4, sizeof db);
    memset(qry, 5, sizeof qry);
    memset(rv5, 6, sizeof rv5);
    const GetNextImages images{sess, version, server, db, qry, rv5};
    struct Case {
        uint16_t type;
        size_t length;
        std::string slots;  // bytes 14-37
    };
    // The slots are offset/length pairs in the order of GetNextImages. For the record types, the
    // query record (0,3056), the database record (3056,3008) and the rv5 image (6064,1029) follow
    // the 44-byte head: 44 + 3056 + 3008 + 1029 = 7137.
    const std::string recordSlots = "00 00 00 00 00 00 00 00 00 00 00 00 0b f0 0b c0 00 00 0b f0 17 b0 04 05";
    // The other types work the same way. Types 1 and 8 carry server info (0,300) and the database
    // record (300,3008): 3352 bytes. Type 2 carries session info (0,1740) and the API version
    // (1740,6): 1790 bytes. Types 6 and 7 carry server info alone: 344 bytes. Type 13 carries no
    // image and is the 44-byte head only.
    const Case cases[] = {
        {1, 3352, "00 00 00 00 00 00 00 00 00 00 01 2c 01 2c 0b c0 " + zeros(8)},
        {8, 3352, "00 00 00 00 00 00 00 00 00 00 01 2c 01 2c 0b c0 " + zeros(8)},
        {2, 1790, "00 00 06 cc 06 cc 00 06 " + zeros(16)},
        {3, 7137, recordSlots},
        {4, 7137, recordSlots},
        {5, 7137, recordSlots},
        {9, 7137, recordSlots},
        {12, 7137, recordSlots},
        {6, 344, zeros(8) + " 00 00 01 2c " + zeros(12)},
        {7, 344, zeros(8) + " 00 00 01 2c " + zeros(12)},
        {13, 44, zeros(24)},
    };
    for (const Case& c : cases) {
        Frame frame;
        frame.length = writeGetNextReply(frame.bytes, c.type, 0, images);
        EXPECT_EQ(c.length, frame.length) << c.type;
        EXPECT_EQ(c.slots, hex(frame.bytes + 14, 24)) << c.type;
        GetNextReply reply;
        ASSERT_TRUE(readGetNextReply(frame.bytes, &reply)) << c.type;
        // A type for which the writer lays out no image gets rc 5604, shown as 15 e4 in the frame.
        // That is type 13 here and type 0 in the golden no-images frame. Every other type reads rc
        // 0.
        EXPECT_EQ(c.type == 13 ? 5604 : 0, reply.rc);
        // Only images the reply holds are compared. Which slots are filled was already pinned down
        // by the slot bytes above.
        if (reply.qryRecord.length != 0) {
            EXPECT_EQ(0, memcmp(reply.qryRecord.data, qry, sizeof qry));
        }
        if (reply.dbRecord.length != 0) {
            EXPECT_EQ(0, memcmp(reply.dbRecord.data, db, sizeof db));
        }
        if (reply.rv5Info.length != 0) {
            EXPECT_EQ(0, memcmp(reply.rv5Info.data, rv5, sizeof rv5));
        }
        if (reply.serverInfo.length != 0) {
            EXPECT_EQ(0, memcmp(reply.serverInfo.data, server, sizeof server));
        }
        if (reply.sessInfo.length != 0) {
            EXPECT_EQ(0, memcmp(reply.sessInfo.data, sess, sizeof sess));
        }
        if (reply.apiVersion.length != 0) {
            EXPECT_EQ(0, memcmp(reply.apiVersion.data, version, sizeof version));
        }
    }
}

// --- Round trips ---------------------------------------------------------------------------

std::string str(const TextView& view) { return std::string(view.data == nullptr ? "" : view.data, view.length); }

TEST(VerbFrameRoundTrip, Requests) {
    Frame frame;
    InitRequest init{42, "/host", "e1", "/svc", "e2", "/t.trc", "SERVICE KYV", "/c.cfg"};
    frame.length = writeInit(frame.bytes, init);
    InitRequest initBack;
    ASSERT_TRUE(readInit(frame.bytes, &initBack));
    EXPECT_EQ(init.extraValue, initBack.extraValue);
    EXPECT_EQ(init.hostDir, initBack.hostDir);
    EXPECT_EQ(init.extraText1, initBack.extraText1);
    EXPECT_EQ(init.serviceDir, initBack.serviceDir);
    EXPECT_EQ(init.extraText2, initBack.extraText2);
    EXPECT_EQ(init.traceFile, initBack.traceFile);
    EXPECT_EQ(init.traceFlags, initBack.traceFlags);
    EXPECT_EQ(init.configFile, initBack.configFile);

    // Types 1 and 8 carry every field set here. Type 3 loses the log filter and the database query
    // type. Type 4 keeps only the type, name count, handle, bInactive and server name. A field
    // that a type leaves out reads back as 0 or empty.
    for (uint16_t type : {1, 3, 4, 8}) {
        BeginQueryRequest query;
        query.queryType = type;
        query.nameCount = 1;
        query.remoteHandle = 77;
        query.logFilter = 2;
        query.dbQueryType = 3;
        query.bInactive = 1;
        query.bGuiFilter = 1;
        query.bSubDir = 1;
        query.pointInTime = kDate;
        query.name = "n*";
        query.serverName = "SRV";
        query.extraName = "X";
        frame.length = writeBeginQuery(frame.bytes, query);
        BeginQueryRequest back;
        ASSERT_TRUE(readBeginQuery(frame.bytes, &back)) << type;
        const bool backup = type != 4, mailDbs = type == 1 || type == 8;
        EXPECT_EQ(type, back.queryType);
        EXPECT_EQ(1, back.nameCount);
        EXPECT_EQ(77u, back.remoteHandle);
        EXPECT_EQ(mailDbs ? 2u : 0u, back.logFilter) << type;
        EXPECT_EQ(mailDbs ? 3u : 0u, back.dbQueryType) << type;
        EXPECT_EQ(1u, back.bInactive) << type;
        EXPECT_EQ(backup ? 1 : 0, back.bGuiFilter) << type;
        EXPECT_EQ(backup ? 1 : 0, back.bSubDir) << type;
        EXPECT_EQ(backup ? 2026 : 0, back.pointInTime.year) << type;
        EXPECT_EQ(backup ? 9 : 0, back.pointInTime.second) << type;
        EXPECT_EQ(backup ? "n*" : "", back.name) << type;
        EXPECT_EQ("SRV", back.serverName) << type;
        EXPECT_EQ(backup ? "X" : "", back.extraName) << type;
    }

    SendRequest send{18, 1, 5, "a/b.qfb"}, sendBack;
    frame.length = writeSend(frame.bytes, send);
    ASSERT_TRUE(readSend(frame.bytes, &sendBack));
    EXPECT_EQ(18, sendBack.actionType);
    EXPECT_EQ(1, sendBack.bLastCall);
    EXPECT_EQ(5u, sendBack.remoteHandle);
    EXPECT_EQ("a/b.qfb", sendBack.dbName);

    // Every flag and text is set so that each is shown to travel. hasRecord stays false, so the
    // reader reports no record even with fields and date switched on, yet the date still arrives
    // (hour 21).
    RecvRequest recv;
    recv.actionType = 15;
    recv.bLastCall = 1;
    recv.remoteHandle = 6;
    recv.bInPlace = 1;
    recv.bLockGroup = 1;
    recv.bIsolate = 1;
    recv.bActivate = 1;
    recv.bApplyLogs = 1;
    recv.bReplace = 1;
    recv.bSubDir = 1;
    recv.dbName = "d";
    recv.intoPath = "/i";
    recv.rv5LogPath = "/l";
    recv.rv5AltDbName = "ALT";
    recv.rv5ContainerPath = "/cp";
    recv.pointInTime = kDate;
    frame.length = writeRecv(frame.bytes, recv, true, true);
    RecvRequest recvBack;
    ASSERT_TRUE(readRecv(frame.bytes, &recvBack));
    EXPECT_EQ(kRecvPayloadVersion, recvBack.payloadVersion);
    EXPECT_EQ(15, recvBack.actionType);
    EXPECT_EQ(6u, recvBack.remoteHandle);
    EXPECT_EQ(1, recvBack.bInPlace);
    EXPECT_EQ(1, recvBack.bLockGroup);
    EXPECT_EQ(1, recvBack.bIsolate);
    EXPECT_EQ(1u, recvBack.bActivate);
    EXPECT_EQ(1u, recvBack.bApplyLogs);
    EXPECT_EQ(1u, recvBack.bReplace);
    EXPECT_EQ(1u, recvBack.bSubDir);
    EXPECT_EQ("d", recvBack.dbName);
    EXPECT_EQ("/i", recvBack.intoPath);
    EXPECT_EQ("/l", recvBack.rv5LogPath);
    EXPECT_EQ("ALT", recvBack.rv5AltDbName);
    EXPECT_EQ("/cp", recvBack.rv5ContainerPath);
    EXPECT_FALSE(recvBack.hasRecord);
    EXPECT_EQ(21, recvBack.pointInTime.hour);

    // Open, close and term carry a handle alone and read back query type 0. Only end query carries
    // its type as well.
    struct HandleCase {
        size_t (*build)(unsigned char*);
        uint32_t handle;
        uint16_t type;
    };
    const HandleCase handles[] = {
        {[](unsigned char* out) { return writeOpen(out, 11); }, 11, 0},
        {[](unsigned char* out) { return writeClose(out, 12); }, 12, 0},
        {[](unsigned char* out) { return writeTerm(out, 13); }, 13, 0},
        {[](unsigned char* out) { return writeEndQuery(out, HandleRequest{14, 9}); }, 14, 9},
    };
    for (const HandleCase& c : handles) {
        frame.length = c.build(frame.bytes);
        HandleRequest back;
        ASSERT_TRUE(readHandleRequest(frame.bytes, &back));
        EXPECT_EQ(c.handle, back.remoteHandle);
        EXPECT_EQ(c.type, back.queryType);
    }

    frame.length = writeStatusReply(frame.bytes, StatusReply{3, 0});
    StatusReply answer;
    ASSERT_TRUE(readStatusReply(frame.bytes, &answer));
    EXPECT_EQ(3, answer.statusType);
    EXPECT_EQ(0, answer.answer);
}

TEST(VerbFrameRoundTrip, RepliesAndStatus) {
    Frame frame;
    struct Case {
        size_t (*build)(unsigned char*);
        int32_t rc;
        uint32_t handle;
        const char* message;
    };
    // Every reply kind that readMessageReply accepts reads back through it. Only the init reply
    // carries a handle (3). The short replies read an empty message, and a null message is written
    // as no text and read back as empty.
    const Case cases[] = {
        {[](unsigned char* out) { return writeInitReply(out, -1, 3, "init text"); }, -1, 3, "init text"},
        {[](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_OPEN_REPLY, 5612, "o"); }, 5612, 0, "o"},
        {[](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_SEND_REPLY, 0, nullptr); }, 0, 0, ""},
        {[](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_RECV_REPLY, 101, "r"); }, 101, 0, "r"},
        {[](unsigned char* out) { return writeShortReply(out, PLUG_VERB_TERM_REPLY, 5); }, 5, 0, ""},
        {[](unsigned char* out) { return writeEndQueryReply(out, 121); }, 121, 0, ""},
    };
    for (const Case& c : cases) {
        frame.length = c.build(frame.bytes);
        MessageReply reply;
        ASSERT_TRUE(readMessageReply(frame.bytes, &reply)) << c.message;
        EXPECT_EQ(c.rc, reply.rc);
        EXPECT_EQ(c.handle, reply.remoteHandle);
        EXPECT_EQ(c.message, str(reply.message));
    }

    struct StatusCase {
        uint16_t type;
        StatusVerb expected;
        const char* name;
        const char* message;
    };
    // full sets every field, and each status type writes it whole. The expectations then show what
    // each type keeps: progress keeps bytes done and total; finish keeps the rc, counts and total;
    // message keeps its text only; begin keeps the counts, object size and name; end keeps the rc,
    // total, name and text; wait keeps nothing.
    StatusVerb full;
    full.secondWord = 0;
    full.statusRc = -7;
    full.count1 = 1;
    full.count2 = 2;
    full.bytesDone = 0x300000004ull;
    full.objectSize = 0x500000006ull;
    full.bytesTotal = 0x700000008ull;
    // The writer always gets the name "obj". Where a case expects no message, it gets the text "a
    // message" instead, so an empty expectation means the type dropped a text that was actually
    // sent.
    const StatusCase statuses[] = {
        {kStatusProgress, {0, 0, 0, 0, 0, 0x300000004ull, 0, 0x700000008ull, {}, {}}, "", ""},
        {kStatusFinish, {1, 0, -7, 1, 2, 0, 0, 0x700000008ull, {}, {}}, "", ""},
        {kStatusMessage, {2, 0, 0, 0, 0, 0, 0, 0, {}, {}}, "", "a message"},
        {kStatusBegin, {3, 0, 0, 1, 2, 0, 0x500000006ull, 0, {}, {}}, "obj", ""},
        {kStatusEnd, {6, 0, -7, 0, 0, 0, 0, 0x700000008ull, {}, {}}, "obj", "end text"},
        {kStatusWait, {5, 0, 0, 0, 0, 0, 0, 0, {}, {}}, "", ""},
    };
    for (const StatusCase& c : statuses) {
        StatusVerb sent = full;
        sent.statusType = c.type;
        frame.length = writeStatus(frame.bytes, sent, "obj", c.message[0] != '\0' ? c.message : "a message");
        StatusVerb back;
        ASSERT_TRUE(readStatus(frame.bytes, &back)) << c.type;
        EXPECT_EQ(c.expected.statusType, back.statusType);
        EXPECT_EQ(c.expected.statusRc, back.statusRc) << c.type;
        EXPECT_EQ(c.expected.count1, back.count1) << c.type;
        EXPECT_EQ(c.expected.count2, back.count2) << c.type;
        EXPECT_EQ(c.expected.bytesDone, back.bytesDone) << c.type;
        EXPECT_EQ(c.expected.objectSize, back.objectSize) << c.type;
        EXPECT_EQ(c.expected.bytesTotal, back.bytesTotal) << c.type;
        EXPECT_EQ(c.name, str(back.objectName)) << c.type;
        EXPECT_EQ(c.message, str(back.messageText)) << c.type;
    }
}

// --- The host's records, field by field through the verbs' tables ---------------------------

bool sameHostField(uint32_t sent, uint32_t back) { return sent == back; }
// A null text and an empty one compare equal. An absent text therefore matches whichever of the
// two a side holds.
bool sameHostField(const char* sent, const char* back) {
    return std::string(sent != nullptr ? sent : "") == std::string(back != nullptr ? back : "");
}
// Compares only the six parts from year to second, one by one, rather than the whole struct.
bool sameHostField(const qrtDate& sent, const qrtDate& back) {
    return sent.year == back.year && sent.month == back.month && sent.day == back.day && sent.hour == back.hour &&
           sent.minute == back.minute && sent.second == back.second;
}
// Copies text into a fixed host array. snprintf cuts it to N - 1 bytes and always terminates it.
template <size_t N>
void setHostText(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// The verbs' field tables (PLUG_VERB_*_FIELDS) call HOST_FIELD_SAME once per field, and the
// field's last word, HOST or OWN, is pasted into a macro name. HOST_FIELD_SAME_HOST compares the
// field in sent and back; HOST_FIELD_SAME_OWN expands to nothing. As a result, only the fields a
// table marks HOST are checked.
#define HOST_FIELD_SAME_OWN(field)
#define HOST_FIELD_SAME_HOST(field) EXPECT_TRUE(sameHostField(sent.field, back.field)) << #field;
#define HOST_FIELD_SAME(kind, field, offset, carriage, host) HOST_FIELD_SAME_##host(field)

// What the plug-in writes from the host's record, the service reads back into its own: every
// field that a verb's table takes from the host record arrives as it left.
TEST(VerbFrameRoundTrip, HostRecordsArriveFieldByField) {
    Frame frame;
    {
        // Zero-initialised, so every byte not set below is zero. The text fields are char arrays,
        // filled through setHostText.
        piKyvInitIn_t sent{};
        sent.extraValue = 42;
        setHostText(sent.hostDir, "/host");
        setHostText(sent.extraText1, "e1");
        setHostText(sent.serviceDir, "/svc");
        setHostText(sent.extraText2, "e2");
        setHostText(sent.traceFile, "/t.trc");
        setHostText(sent.traceFlags, "SERVICE KYV");
        setHostText(sent.configFile, "/c.cfg");
        frame.length = writeInit(frame.bytes, sent);
        InitRequest request;
        piKyvInitIn_t back{};
        // readInit fills both the service's own request and a host record. The table check below
        // compares that host record with sent.
        ASSERT_TRUE(readInit(frame.bytes, &request, &back));
        PLUG_VERB_INIT_FIELDS(HOST_FIELD_SAME)
    }
    {
        // The stack holds two names, with the top at index 1. The writer sends "top*" alone and
        // lowers the stack's count, and the reader reports a single name.
        nameString_t names[2];
        setHostText(names[0].name, "below");
        setHostText(names[1].name, "top*");
        piKyvNameStack_t stack{2, 2, names};
        char serverName[] = "SRV", extraName[] = "X";
        piKyvBeginQueryIn_t sent{};
        sent.queryType = PIKYV_QUERY_KYV_DBS;  // every field of the verb travels
        sent.bSubDir = 1;
        sent.bGuiFilter = 1;
        sent.nameStackP = &stack;
        sent.pointInTime = kDate;
        sent.serverName = serverName;
        sent.logFilter = 2;
        sent.dbQueryType = 3;
        sent.bInactive = 1;
        sent.extraName = extraName;
        // 77 travels next to the host record and is read back into back.sessionHandle, checked
        // below.
        frame.length = writeBeginQuery(frame.bytes, sent, 77);
        EXPECT_EQ(1, stack.count);  // the top name was taken
        BeginQueryRequest request;
        piKyvBeginQueryIn_t back{};
        ASSERT_TRUE(readBeginQuery(frame.bytes, &request, &back));
        PLUG_VERB_BEGIN_QUERY_FIELDS(HOST_FIELD_SAME)
        EXPECT_EQ(77u, back.sessionHandle);
        EXPECT_EQ("top*", request.name);
        EXPECT_EQ(1, request.nameCount);
    }
    {
        char dbName[] = "a/b.qfb";
        piKyvSendIn_t sent{};
        sent.actionType = PIKYV_SEND_RV5_DATABASE;
        sent.bLastCall = 1;
        sent.dbName = dbName;
        frame.length = writeSend(frame.bytes, sent, 5);
        SendRequest request;
        piKyvSendIn_t back{};
        ASSERT_TRUE(readSend(frame.bytes, &request, &back));
        PLUG_VERB_SEND_FIELDS(HOST_FIELD_SAME)
        EXPECT_EQ(5u, back.sessionHandle);
        sent.dbName = nullptr;  // an absent text arrives absent
        frame.length = writeSend(frame.bytes, sent, 5);
        ASSERT_TRUE(readSend(frame.bytes, &request, &back));
        EXPECT_EQ(nullptr, back.dbName);
    }
    {
        char dbName[] = "d", intoPath[] = "/i", logPath[] = "/l", altName[] = "ALT";
        // Every byte of the record is 0x5a. The memcmp below shows it was copied whole into
        // backRecord, where the reader points back.qryRecordP.
        kyvqryRespBackupData record;
        std::memset(&record, 0x5a, sizeof record);
        piKyvRecv_t sent{};
        sent.stVersion = 2;
        sent.actionType = PIKYV_RECV_RV5_ROLLFORWARD;
        sent.bLastCall = 1;
        sent.bActivate = 1;
        sent.bApplyLogs = 1;
        sent.bReplace = 1;
        sent.bSubDir = 1;
        sent.bInPlace = 1;
        sent.bLockGroup = 1;
        sent.bIsolate = 1;
        sent.dbName = dbName;
        sent.intoPath = intoPath;
        sent.rv5LogPath = logPath;
        sent.rv5AltDbName = altName;
        sent.rv5ContainerPath = nullptr;  // arrives as an empty text, never null
        sent.qryRecordP = &record;
        sent.pointInTime = kDate;
        frame.length = writeRecv(frame.bytes, sent, 6);
        RecvRequest request;
        piKyvRecv_t back{};
        kyvqryRespBackupData backRecord{};
        ASSERT_TRUE(readRecv(frame.bytes, &request, &back, &backRecord));
        PLUG_VERB_RECV_FIELDS(HOST_FIELD_SAME)
        EXPECT_EQ(6u, back.sessionHandle);
        ASSERT_NE(nullptr, back.rv5ContainerPath);
        EXPECT_STREQ("", back.rv5ContainerPath);
        ASSERT_EQ(&backRecord, back.qryRecordP);
        EXPECT_EQ(0, std::memcmp(&record, &backRecord, sizeof record));
    }
    // The callback record of each status type reaches the plug-in's host with the fields of
    // its type, and nothing else.
    for (uint32_t type = kStatusProgress; type <= kStatusEnd; ++type) {
        // Every field is set, each to its own value. A field that a type does not carry then shows
        // as its zero in back.
        piKyvCallBackIn sent{};
        sent.statusType = type;
        sent.objectName = "obj";
        sent.messageText = "text";
        sent.count1 = 1;
        sent.count2 = 2;
        sent.bytesDoneHi = 3;
        sent.bytesDoneLo = 4;
        sent.bytesTotalHi = 5;
        sent.bytesTotalLo = 6;
        sent.objectSizeHi = 7;
        sent.objectSizeLo = 8;
        sent.statusRc = -9;
        frame.length = writeStatus(frame.bytes, sent);
        StatusVerb status;
        ASSERT_TRUE(readStatus(frame.bytes, &status)) << type;
        piKyvCallBackIn back{};
        // callbackOf receives these two buffers and their size for the texts of the record it
        // fills.
        char objectName[16], messageText[16];
        callbackOf(status, &back, objectName, messageText, sizeof objectName);
        // statusCarriage gives the type's kCarry bits. expect picks sent when a bit is set and the
        // zeroed none when it is not, so each check compares against what the host should see.
        const unsigned carried = statusCarriage(type);
        const piKyvCallBackIn none{};
        const auto expect = [carried](unsigned bit, const piKyvCallBackIn& ifCarried, const piKyvCallBackIn& ifNot) {
            return (carried & bit) != 0 ? ifCarried : ifNot;
        };
        EXPECT_EQ(type, back.statusType);
        EXPECT_EQ(expect(kCarryCounts, sent, none).count1, back.count1) << type;
        EXPECT_EQ(expect(kCarryCounts, sent, none).count2, back.count2) << type;
        // Only one word of each 64-bit pair is checked: the low word of bytes done, the high word
        // of the total and the low word of the size.
        EXPECT_EQ(expect(kCarryBytesDone, sent, none).bytesDoneLo, back.bytesDoneLo) << type;
        EXPECT_EQ(expect(kCarryBytesTotal, sent, none).bytesTotalHi, back.bytesTotalHi) << type;
        EXPECT_EQ(expect(kCarryObjectSize, sent, none).objectSizeLo, back.objectSizeLo) << type;
        EXPECT_EQ(expect(kCarryStatusRc, sent, none).statusRc, back.statusRc) << type;
        EXPECT_TRUE(sameHostField(expect(kCarryObjectName, sent, none).objectName, back.objectName)) << type;
        EXPECT_TRUE(sameHostField(expect(kCarryMessage, sent, none).messageText, back.messageText)) << type;
    }
}

// A reply's message is cut to the room left in the frame; the frame is then exactly full.
TEST(VerbFrameRoundTrip, LongMessageIsCutToTheFrame) {
    // For this send reply, whose empty frame is 28 bytes, a frame of 8192 bytes leaves room for
    // 8164 message bytes. The other 14865 are dropped rather than failing the write.
    const std::string message(23029, 'm');
    Frame frame;
    frame.length = writeMessageReply(frame.bytes, PLUG_VERB_SEND_REPLY, 3, message.c_str());
    ASSERT_EQ(kMaxFrame, frame.length);
    MessageReply reply;
    ASSERT_TRUE(readMessageReply(frame.bytes, &reply));
    EXPECT_EQ(kMaxFrame - kMessageReplyFixed, reply.message.length);
}

// A request whose texts do not fit is not built at all.
TEST(VerbFrameRoundTrip, OversizedRequestIsNotBuilt) {
    // 9000 text bytes plus the 50-byte fixed part make 9050, above kMaxFrame (8192). writeInit
    // therefore returns 0, and a caller would have nothing to send.
    InitRequest init;
    init.hostDir = std::string(3000, 'h');
    init.serviceDir = std::string(3000, 's');
    init.configFile = std::string(3000, 'c');
    Frame frame;
    EXPECT_EQ(0u, writeInit(frame.bytes, init));
    // 2142 configFile bytes bring the texts to 8142. With the fixed part that makes exactly 8192,
    // so a frame right at the limit is still built.
    init.configFile = std::string(8192 - 50 - 6000, 'c');
    EXPECT_EQ(kMaxFrame, writeInit(frame.bytes, init));
}

// --- Frames that lie ---------------------------------------------------------------------

// Each case takes a good frame and damages it; every reader must refuse the result.
TEST(VerbFrameReaders, RefuseFramesThatLie) {
    struct Case {
        const char* what;
        size_t (*build)(unsigned char*);
        void (*damage)(unsigned char*);
        bool (*read)(const unsigned char*);
    };
    // Each reader gets a throwaway target. Only whether it accepts the bytes matters here.
    const auto readInitF = [](const unsigned char* f) { InitRequest r; return readInit(f, &r); };
    const auto readQueryF = [](const unsigned char* f) { BeginQueryRequest r; return readBeginQuery(f, &r); };
    const auto readRecvF = [](const unsigned char* f) { RecvRequest r; return readRecv(f, &r); };
    const auto readSendF = [](const unsigned char* f) { SendRequest r; return readSend(f, &r); };
    const auto readReplyF = [](const unsigned char* f) { MessageReply r; return readMessageReply(f, &r); };
    const auto readNextF = [](const unsigned char* f) { GetNextReply r; return readGetNextReply(f, &r); };
    const auto readStatusF = [](const unsigned char* f) { StatusVerb r; return readStatus(f, &r); };
    const auto readHandleF = [](const unsigned char* f) { HandleRequest r; return readHandleRequest(f, &r); };
    const auto readNextReqF = [](const unsigned char* f) { GetNextRequest r; return readGetNext(f, &r); };
    const auto readAnswerF = [](const unsigned char* f) { StatusReply r; return readStatusReply(f, &r); };
    // A small init frame: 50 fixed bytes plus /h, /s and /c, 56 bytes in all. The texts are short
    // so that the damaged values below point outside it.
    const auto init = [](unsigned char* out) {
        return writeInit(out, InitRequest{1, "/h", "", "/s", "", "", "", "/c"});
    };
    const auto sendReply = [](unsigned char* out) {
        return writeMessageReply(out, PLUG_VERB_SEND_REPLY, 0, "text");
    };
    const auto status = [](unsigned char* out) {
        StatusVerb s;
        s.statusType = kStatusEnd;
        return writeStatus(out, s, "name", "message");
    };
    // A type-6 get-next reply carrying server info alone: the 44-byte head plus 300 image bytes,
    // with the image's length at bytes 24-25 (01 2c). The longer-image case also grows the frame
    // by one byte, so 301 bytes still fit and only the size is wrong.
    const auto nextReply = [](unsigned char* out) {
        static unsigned char server[kServerInfoImageSize] = {};
        GetNextImages images;
        images.serverInfo = server;
        return writeGetNextReply(out, 6, 0, images);
    };
    // Each "too short" length is one below that frame's own size: init 49 of 50, begin query 60 of
    // 61, receive 80 of 81, message and end-query replies 27 of 28, close reply and term 17 of 18,
    // get-next reply 43 of 44, status 63 of 64, open 25 of 26, end query 19 of 20, get next 20 of
    // 21, status reply 23 of 24. The init slot (0,2) is damaged to length 200, offset 200, or
    // offset 65535, whose sum with 2 no longer fits 16 bits.
    const Case cases[] = {
        {"init shorter than its fixed part", init, [](unsigned char* f) { f[0] = 0; f[1] = 49; }, readInitF},
        {"init text past the end", init, [](unsigned char* f) { f[17] = 200; }, readInitF},
        {"init text offset past the end", init, [](unsigned char* f) { f[15] = 200; }, readInitF},
        {"init slot wraps", init, [](unsigned char* f) { f[14] = 0xff; f[15] = 0xff; }, readInitF},
        {"init read as a send", init, [](unsigned char*) {}, readSendF},
        {"begin query name past the end",
         [](unsigned char* out) {
             // The one-byte name makes a 62-byte frame (61 + 1). Setting byte 44 to 2 is meant to
             // reach one byte past that end.
             BeginQueryRequest q;
             q.queryType = 3;
             q.name = "n";
             return writeBeginQuery(out, q);
         },
         [](unsigned char* f) { f[44] = 2; }, readQueryF},
        {"begin query too short",
         [](unsigned char* out) { return writeBeginQuery(out, BeginQueryRequest()); },
         [](unsigned char* f) { f[1] = 60; }, readQueryF},
        {"receive record of the wrong size",
         [](unsigned char* out) {
             // The damage rewrites the record's slot, bytes 62-65 as in the receive layout above,
             // to offset 0 and length 0x0bf1 = 3057. That is one byte more than the 3056 an image
             // holds.
             RecvRequest r;
             r.actionType = 1;
             r.dbName = std::string(3100, 'd');
             return writeRecv(out, r, true, true);
         },
         [](unsigned char* f) { f[62] = 0; f[63] = 0; f[64] = 0x0b; f[65] = 0xf1; }, readRecvF},
        {"receive too short", [](unsigned char* out) { return writeRecv(out, RecvRequest(), false, false); },
         [](unsigned char* f) { f[1] = 80; }, readRecvF},
        {"send text past the end", [](unsigned char* out) { return writeSend(out, SendRequest{2, 1, 1, "db"}); },
         [](unsigned char* f) { f[23] = 3; }, readSendF},
        {"reply message past the end", sendReply, [](unsigned char* f) { f[19] = 5; }, readReplyF},
        {"reply too short", sendReply, [](unsigned char* f) { f[1] = 27; }, readReplyF},
        {"reply of an unknown verb", sendReply, [](unsigned char* f) { f[2] = 15; }, readReplyF},
        {"init reply too short",
         [](unsigned char* out) { return writeInitReply(out, 0, 1, ""); },
         [](unsigned char* f) { f[1] = 27; }, readReplyF},
        {"open reply message past the end",
         [](unsigned char* out) { return writeMessageReply(out, PLUG_VERB_OPEN_REPLY, 0, "ab"); },
         [](unsigned char* f) { f[15] = 1; }, readReplyF},
        {"close reply too short",
         [](unsigned char* out) { return writeShortReply(out, PLUG_VERB_CLOSE_REPLY, 0); },
         [](unsigned char* f) { f[1] = 17; }, readReplyF},
        {"end query reply too short", [](unsigned char* out) { return writeEndQueryReply(out, 0); },
         [](unsigned char* f) { f[1] = 27; }, readReplyF},
        {"get next image shorter than the record", nextReply, [](unsigned char* f) { f[25] = 0x2b; }, readNextF},
        {"get next image longer than the record", nextReply,
         [](unsigned char* f) { f[1] = static_cast<unsigned char>(f[1] + 1); f[25] = 0x2d; }, readNextF},
        {"get next image in an unused slot past the end", nextReply, [](unsigned char* f) { f[16] = 0x10; f[17] = 0; },
         readNextF},
        {"get next reply too short", nextReply, [](unsigned char* f) { f[0] = 0; f[1] = 43; }, readNextF},
        {"status name past the end", status, [](unsigned char* f) { f[51] = 40; }, readStatusF},
        {"status message offset past the end", status, [](unsigned char* f) { f[53] = 40; }, readStatusF},
        {"status too short", status, [](unsigned char* f) { f[0] = 0; f[1] = 63; }, readStatusF},
        {"term too short", [](unsigned char* out) { return writeTerm(out, 1); }, [](unsigned char* f) { f[1] = 17; },
         readHandleF},
        {"open too short", [](unsigned char* out) { return writeOpen(out, 1); }, [](unsigned char* f) { f[1] = 25; },
         readHandleF},
        {"end query too short", [](unsigned char* out) { return writeEndQuery(out, HandleRequest{1, 3}); },
         [](unsigned char* f) { f[1] = 19; }, readHandleF},
        {"get next too short", [](unsigned char* out) { return writeGetNext(out, GetNextRequest{1, 3}); },
         [](unsigned char* f) { f[1] = 20; }, readNextReqF},
        {"status reply too short", [](unsigned char* out) { return writeStatusReply(out, StatusReply{1, 0}); },
         [](unsigned char* f) { f[1] = 23; }, readAnswerF},
        {"length above the frame", init, [](unsigned char* f) { f[0] = 0x20; f[1] = 1; }, readInitF},
    };
    for (const Case& c : cases) {
        Frame frame;
        frame.length = c.build(frame.bytes);
        // A case whose good frame failed to build would test nothing, so the test stops there.
        ASSERT_NE(0u, frame.length) << c.what;
        c.damage(frame.bytes);
        // The reader sees exactly the bytes the frame's length names, as readFrame leaves them.
        std::vector<unsigned char> exact(frame.bytes, frame.bytes + std::min<size_t>(frameLength(frame.bytes), kMaxFrame));
        // A length damaged to 0 would leave nothing to copy. One byte keeps data() pointing at
        // memory that can be handed to the reader.
        if (exact.empty()) exact.resize(1);
        EXPECT_FALSE(c.read(exact.data())) << c.what;
    }
}

// --- Frame I/O over a socket pair --------------------------------------------------------

class VerbFrameSocket : public ::testing::Test {
protected:
    // A connected pair of stream sockets. Bytes written to one end arrive in order at the other,
    // but possibly in different pieces.
    void SetUp() override { ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds_)); }
    void TearDown() override {
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }
    // -1 marks an end that was already closed, so TearDown closes each end only once.
    int fds_[2] = {-1, -1};
};

TEST_F(VerbFrameSocket, FullFrameTravelsAndOversizedIsRefused) {
    // kMaxFrame + 1 bytes, so the oversized write has a source. The head says 0x2000 = 8192 bytes,
    // exactly kMaxFrame, followed by the status verb.
    std::vector<unsigned char> big(kMaxFrame + 1, 0x5a);
    big[0] = 0x20;
    big[1] = 0x00;
    big[2] = PLUG_VERB_STATUS;
    EXPECT_EQ(static_cast<int>(kMaxFrame), writeFrame(fds_[0], big.data(), kMaxFrame));
    unsigned char buffer[kMaxFrame];
    ReadFailure why;
    EXPECT_EQ(static_cast<int>(kMaxFrame), readFrame(fds_[1], buffer, &why));
    EXPECT_EQ(ReadFailure::None, why);
    EXPECT_EQ(0, memcmp(buffer, big.data(), kMaxFrame));
    // Both kMaxFrame + 1 and 3 are refused. 3 is also the length that the read cases below call
    // below the head.
    EXPECT_EQ(-1, writeFrame(fds_[0], big.data(), kMaxFrame + 1));
    EXPECT_EQ(-1, writeFrame(fds_[0], big.data(), 3));
}

// The frame arrives as writes of 1, 5 and the remaining bytes. readFrame keeps reading until it
// holds the whole length named by the first two bytes.
TEST_F(VerbFrameSocket, FrameInPiecesIsReadWhole) {
    unsigned char frame[kMaxFrame];
    const size_t length = writeSend(frame, SendRequest{5, 1, 2, "db/one.qfb"});
    ASSERT_EQ(1, write(fds_[0], frame, 1));
    ASSERT_EQ(5, write(fds_[0], frame + 1, 5));
    ASSERT_EQ(static_cast<ssize_t>(length - 6), write(fds_[0], frame + 6, length - 6));
    unsigned char buffer[kMaxFrame];
    // A null failure pointer is accepted when the caller does not want the reason.
    ASSERT_EQ(static_cast<int>(length), readFrame(fds_[1], buffer, nullptr));
    SendRequest back;
    ASSERT_TRUE(readSend(buffer, &back));
    EXPECT_EQ("db/one.qfb", back.dbName);
}

// Each case writes its bytes and closes the writing end, so the reader meets end of file. 0x0003
// is below the head, and 0x2001 = 8193 is above kMaxFrame. One byte stops inside the length, five
// bytes of an 18-byte term stop inside the body, and no byte at all is also reported as Closed.
TEST_F(VerbFrameSocket, ReadFailures) {
    struct Case {
        const char* what;
        std::vector<unsigned char> bytes;
        ReadFailure why;
    };
    const Case cases[] = {
        {"length below the head", {0x00, 0x03, 0x01, 0xa5}, ReadFailure::BadLength},
        {"length above the frame", {0x20, 0x01, 0x01, 0xa5}, ReadFailure::BadLength},
        {"closed inside the head", {0x00}, ReadFailure::Closed},
        {"closed inside the body", {0x00, 0x12, 0x11, 0xa5, 0x00}, ReadFailure::Closed},
        {"closed before a frame", {}, ReadFailure::Closed},
    };
    for (const Case& c : cases) {
        int pair[2];
        // Each case needs its own pair, because closing the writing end cannot be undone.
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair));
        if (!c.bytes.empty()) {
            ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()), write(pair[0], c.bytes.data(), c.bytes.size()));
        }
        close(pair[0]);
        unsigned char buffer[kMaxFrame];
        ReadFailure why;
        EXPECT_EQ(-1, readFrame(pair[1], buffer, &why)) << c.what;
        EXPECT_EQ(c.why, why) << c.what;
        close(pair[1]);
    }
}

// How a peer stops: what it sends first, and whether it then takes nothing (a write waits).
struct PeerStop {
    const char* what;
    std::vector<unsigned char> sent;
    // When true, the near end writes while the peer reads nothing. When false, the near end reads
    // what sent left it.
    bool write;
};

// A connection whose peer stops as stop says (with takesNothing, the near end's send buffer is
// filled with frame). The near end has a five-second time-out of its own, so that a wait that
// nothing else ended fails a case.
class StoppedPeer {
public:
    // The steps run in order: the pair; a five-second receive and send time-out on the near end,
    // pair_[1]; then the peer's bytes, written from pair_[0]. Any failure returns with ready_
    // false. For a writing case, the near end then sends frame without waiting until send fails,
    // which leaves its buffer full so that the next write has to wait.
    StoppedPeer(const PeerStop& stop, const unsigned char* frame, size_t length) {
        const timeval backstop{5, 0};
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_) != 0 ||
            setsockopt(pair_[1], SOL_SOCKET, SO_RCVTIMEO, &backstop, sizeof backstop) != 0 ||
            setsockopt(pair_[1], SOL_SOCKET, SO_SNDTIMEO, &backstop, sizeof backstop) != 0 ||
            (!stop.sent.empty() &&
             write(pair_[0], stop.sent.data(), stop.sent.size()) != static_cast<ssize_t>(stop.sent.size())))
            return;
        if (stop.write) {
            while (send(pair_[1], frame, length, MSG_DONTWAIT) > 0) {
            }
        }
        ready_ = true;
    }
    ~StoppedPeer() {
        // Closes both ends, so the peer goes away with the object. An end still at -1 is skipped.
        for (int fd : pair_)
            if (fd >= 0) close(fd);
    }
    bool ready() const { return ready_; }
    int nearEnd() const { return pair_[1]; }

private:
    int pair_[2] = {-1, -1};
    bool ready_ = false;
};

// Waits on a peer that stops as stop says, with the deadline and the watch given: the wait
// must end as timed out. Returns the seconds it took; *endedAt (when not null) is when it ended.
double expectWaitEnds(const PeerStop& stop, const timespec* deadline, const PeerWatch* watch,
                      timespec* endedAt = nullptr) {
    // A term frame is small, and the same bytes both fill the buffer and make the write that has
    // to wait.
    unsigned char frame[kMaxFrame];
    const size_t length = writeTerm(frame, 1);
    const StoppedPeer peer(stop, frame, length);
    EXPECT_TRUE(peer.ready()) << stop.what;
    const auto started = std::chrono::steady_clock::now();
    if (stop.write) {
        // errno is cleared so that a leftover ETIMEDOUT cannot pass the check.
        errno = 0;
        EXPECT_EQ(-1, writeFrame(peer.nearEnd(), frame, length, deadline, watch)) << stop.what;
        EXPECT_EQ(ETIMEDOUT, errno) << stop.what;
    } else {
        unsigned char buffer[kMaxFrame];
        ReadFailure why = ReadFailure::None;
        EXPECT_EQ(-1, readFrame(peer.nearEnd(), buffer, &why, deadline, watch)) << stop.what;
        EXPECT_EQ(ReadFailure::TimedOut, why) << stop.what;
    }
    // Read on CLOCK_MONOTONIC so that the caller can compare the end with a deadline from
    // deadlineAfter, which is on that clock.
    if (endedAt != nullptr) clock_gettime(CLOCK_MONOTONIC, endedAt);
    // Measured from just after the peer was set up, on steady_clock.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
}

// A deadline is the monotonic clock's time the milliseconds later, its nanoseconds within a second
// (the calls that wait refuse any other), and now for a time below 0.
TEST(VerbFrameDeadline, IsTheClocksTimeTheMillisecondsLater) {
    // Whole nanoseconds in 64 bits, so deadlines up to a day ahead compare as plain numbers.
    const auto nanosOf = [](const timespec& time) {
        return static_cast<long long>(time.tv_sec) * 1000000000LL + time.tv_nsec;
    };
    // The values cross the second boundary (999, 1000, 1001, 1999), reach a day (86400000 ms,
    // whose nanoseconds need 64 bits) and go below 0 (-5).
    for (const int milliseconds : {-5, 0, 1, 999, 1000, 1001, 1999, 30000, 86400000}) {
        SCOPED_TRACE(milliseconds);
        // -5 and 0 both expect the deadline to be now, 0 ns later.
        const long long later = milliseconds > 0 ? milliseconds * 1000000LL : 0;
        timespec before{}, after{};
        clock_gettime(CLOCK_MONOTONIC, &before);
        const timespec deadline = deadlineAfter(milliseconds);
        clock_gettime(CLOCK_MONOTONIC, &after);
        EXPECT_GE(deadline.tv_nsec, 0);
        EXPECT_LT(deadline.tv_nsec, 1000000000L);
        // The deadline must fall between the clock read before the call and the one read after,
        // each moved later by the same amount. For 1001 ms that means at least before + 1001000000
        // ns.
        EXPECT_GE(nanosOf(deadline), nanosOf(before) + later);
        EXPECT_LE(nanosOf(deadline), nanosOf(after) + later);
    }
}

// With a deadline, a peer that sends nothing, or stops part way through a frame, or takes
// nothing, ends the read or the write once the deadline passed, not before.
TEST_F(VerbFrameSocket, DeadlineEndsTheWaitOnAPeerThatStops) {
    // The first three cases read: no byte at all, two bytes of a head, then five bytes of an
    // 18-byte term. The fourth writes into a full buffer.
    const PeerStop cases[] = {
        {"nothing arrives", {}, false},
        {"the head cut short", {0x00, 0x12}, false},
        {"the body cut short", {0x00, 0x12, 0x11, 0xa5, 0x00}, false},
        {"the peer takes nothing", {}, true},
    };
    for (const PeerStop& c : cases) {
        // 200 ms is far below the five-second backstop. If the backstop ended the wait instead,
        // the under-3-second check below would fail.
        const timespec deadline = deadlineAfter(200);
        // Not before the deadline: measured against the deadline itself, as the peer's set-up
        // (filling the send buffer) may take part of the 200 ms on a loaded machine.
        timespec ended{};
        const double seconds = expectWaitEnds(c, &deadline, nullptr, &ended);
        EXPECT_TRUE(ended.tv_sec > deadline.tv_sec ||
                    (ended.tv_sec == deadline.tv_sec && ended.tv_nsec >= deadline.tv_nsec))
            << c.what;
        EXPECT_LT(seconds, 3.0) << c.what;
    }
}

// Without a deadline, a watch ends the wait on a peer that stops part way through a frame or
// takes nothing, when it says so; it is asked once a whole pass went by with nothing of the
// peer, not before.
TEST_F(VerbFrameSocket, WatchEndsTheWaitOnAPeerThatStops) {
    const PeerStop cases[] = {
        {"the head cut short", {0x00, 0x12}, false},
        {"the peer takes nothing", {}, true},
    };
    for (const PeerStop& c : cases) {
        int asked = 0;
        // The watch counts its calls through the void* it is given and answers false each time.
        // The wait must end at the first ask.
        const PeerWatch watch{[](void* count) {
                                  ++*static_cast<int*>(count);
                                  return false;
                              },
                              &asked};
        const double seconds = expectWaitEnds(c, nullptr, &watch);
        EXPECT_EQ(1, asked) << c.what;
        // Not before a whole pass has gone by: kWatchPassMs, less 10 ms of slack. The 4-second
        // upper bound stays below the five-second backstop.
        EXPECT_GE(seconds, kWatchPassMs / 1000.0 - 0.01) << c.what;
        EXPECT_LT(seconds, 4.0) << c.what;
    }
}

// Writing to a peer that has gone fails the write without killing the writer by SIGPIPE.
TEST_F(VerbFrameSocket, WriteToClosedPeerFailsWithoutSignal) {
    // The reading end is closed and marked -1 so TearDown skips it. A SIGPIPE from the write would
    // end the test process by default, so reaching the check shows it did not come.
    close(fds_[1]);
    fds_[1] = -1;
    unsigned char frame[kMaxFrame];
    const size_t length = writeTerm(frame, 1);
    EXPECT_EQ(-1, writeFrame(fds_[0], frame, length));
}

}  // namespace
