// The host interface records: the images that travel whole keep every byte where the host
// expects it, and the records with pointers keep their field order at native width.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "pihost.h"

// Defined in pihostcheck.c, which the C compiler builds, and returns sizeof piKyvDbRecord_t as C
// sees it.
extern "C" int pihost_c_check_size(void);

namespace {

// N is deduced from the field, so snprintf never writes past it: longer text is cut to N - 1
// characters and always ends in a zero byte.
template <size_t N>
void setText(char (&field)[N], const char* text) {
    std::snprintf(field, N, "%s", text);
}

// Copies the record's raw bytes, padding included, which is why each test zeroes its record first.
template <typename T>
std::vector<uint8_t> bytesOf(const T& record) {
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &record, sizeof(T));
    return bytes;
}

// Assembles four bytes low byte first, whatever the machine's byte order: bytes 44 33 22 11 give
// 0x11223344. There is no bounds check, so offset + 4 must not pass the vector's end.
uint32_t wordAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
           static_cast<uint32_t>(bytes[offset + 2]) << 16 |
           static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

// Two bytes, low byte first: bytes 02 01 give 0x0102.
uint16_t halfAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

// Reads up to the first zero byte, which snprintf and the zeroed record place inside each text
// field.
std::string textAt(const std::vector<uint8_t>& bytes, size_t offset) {
    return std::string(reinterpret_cast<const char*>(bytes.data() + offset));
}

// A C host and this code exchange the record whole, so both compilers must give it the same size.
TEST(PiHostRecords, CompilesAsPlainCWithTheSameLayout) {
    EXPECT_EQ(pihost_c_check_size(), static_cast<int>(sizeof(piKyvDbRecord_t)));
}

TEST(PiHostRecords, DatabaseRecordBytesSitWhereTheHostReadsThem) {
    piKyvDbRecord_t record;
    std::memset(&record, 0, sizeof record);
    // A distinct value in each numeric field makes a swapped or shifted field show up as a wrong
    // value at its offset.
    record.word0 = 0x11223344;
    record.word1 = 0x55667788;
    setText(record.relativeName, "mail/a.qfb");
    setText(record.path, "/data/mail/a.qfb");
    setText(record.title, "Alpha");
    setText(record.modifiedText, "12/14/2026 10:00:00");
    setText(record.logIdText, "OF00000002:00000001-ON00000004:00000003");
    record.sizeKB = 4096;
    record.bLogged = 1;
    record.bDirectory = 2;
    record.resultRc = 3;
    record.retryCount = 4;
    record.bRv5 = 5;
    setText(record.rv5TableSpace, "TS0001");
    setText(record.rv5Class, "Default");

    const std::vector<uint8_t> bytes = bytesOf(record);
    ASSERT_EQ(bytes.size(), 3008u);
    EXPECT_EQ(wordAt(bytes, 0), 0x11223344u);
    EXPECT_EQ(bytes[0], 0x44);  // little-endian, as the host writes it
    EXPECT_EQ(wordAt(bytes, 4), 0x55667788u);
    EXPECT_EQ(textAt(bytes, 8), "mail/a.qfb");
    // relativeName starts at 8 and path at 1289, so path begins 1281 bytes after relativeName;
    // from path to title at 2570 is again 1281 bytes.
    EXPECT_EQ(textAt(bytes, 1289), "/data/mail/a.qfb");
    EXPECT_EQ(textAt(bytes, 2570), "Alpha");
    EXPECT_EQ(textAt(bytes, 2859), "12/14/2026 10:00:00");
    EXPECT_EQ(textAt(bytes, 2891), "OF00000002:00000001-ON00000004:00000003");
    // The six 32-bit fields from sizeKB to bRv5 lie back to back from 2956 to 2976, and the flags
    // hold 1 to 5 so that a swap between any two of them fails.
    EXPECT_EQ(wordAt(bytes, 2956), 4096u);
    EXPECT_EQ(wordAt(bytes, 2960), 1u);
    EXPECT_EQ(wordAt(bytes, 2964), 2u);
    EXPECT_EQ(wordAt(bytes, 2968), 3u);
    EXPECT_EQ(wordAt(bytes, 2972), 4u);
    EXPECT_EQ(wordAt(bytes, 2976), 5u);
    EXPECT_EQ(textAt(bytes, 2980), "TS0001");
    // rv5Class at 2994 leaves 14 bytes before the record's 3008-byte end.
    EXPECT_EQ(textAt(bytes, 2994), "Default");
}

// One 300-byte image: two texts, 16-bit values at 270 and 272, a 32-bit flag at 276 and two more
// texts; bytes 274 and 275 are not checked.
TEST(PiHostRecords, ServerInformationBytes) {
    piKyvServerInfo_t record;
    std::memset(&record, 0, sizeof record);
    setText(record.serverName, "alpha");
    setText(record.buildText, "5.0");
    // 0x0102 has different high and low bytes, so reading this halfword in the wrong byte order
    // would give 0x0201.
    record.buildNumber = 0x0102;
    record.logStyle = 1;
    record.bRv5 = 1;
    setText(record.rv5DbName, "MAILDB");
    setText(record.rv5InstanceName, "rv5inst");

    const std::vector<uint8_t> bytes = bytesOf(record);
    ASSERT_EQ(bytes.size(), 300u);
    EXPECT_EQ(textAt(bytes, 0), "alpha");
    EXPECT_EQ(textAt(bytes, 257), "5.0");
    EXPECT_EQ(halfAt(bytes, 270), 0x0102);
    EXPECT_EQ(halfAt(bytes, 272), 1);
    EXPECT_EQ(wordAt(bytes, 276), 1u);
    EXPECT_EQ(textAt(bytes, 280), "MAILDB");
    EXPECT_EQ(textAt(bytes, 289), "rv5inst");
}

TEST(PiHostRecords, Rv5InformationApiVersionAndCallbackAnswerBytes) {
    piKyvRv5Info_t rv5;
    std::memset(&rv5, 0, sizeof rv5);
    setText(rv5.firstText, "MAILDB");
    setText(rv5.secondText, "TS0001");
    setText(rv5.thirdText, "mail/a.qfb");
    rv5.stateByte = 0x80;
    const std::vector<uint8_t> rv5Bytes = bytesOf(rv5);
    // A size of 1029 is odd, so the record's alignment is 1 and every member is byte-sized;
    // stateByte is its last byte.
    ASSERT_EQ(rv5Bytes.size(), 1029u);
    EXPECT_EQ(textAt(rv5Bytes, 0), "MAILDB");
    EXPECT_EQ(textAt(rv5Bytes, 514), "TS0001");
    EXPECT_EQ(textAt(rv5Bytes, 771), "mail/a.qfb");
    EXPECT_EQ(rv5Bytes[1028], 0x80);

    // Three 16-bit values back to back with no padding, each low byte first.
    const piKyvApiVersion_t version = {5, 5, 3};
    const std::vector<uint8_t> versionBytes = bytesOf(version);
    const std::vector<uint8_t> expectedVersion = {5, 0, 5, 0, 3, 0};
    EXPECT_EQ(versionBytes, expectedVersion);

    // Two 32-bit words in the order given, each low byte first.
    piKyvCallBackOut answer = {0, 1};
    const std::vector<uint8_t> answerBytes = bytesOf(answer);
    const std::vector<uint8_t> expectedAnswer = {0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(answerBytes, expectedAnswer);
}

TEST(PiHostRecords, QueryRecordNamesSizeAndObjectInformation) {
    kyvqryRespBackupData record;
    std::memset(&record, 0, sizeof record);
    setText(record.objName.hl, "/LOG/1");
    setText(record.objName.ll, "/a.qfb");
    record.objInfo[0] = 0x7E;
    // The two halves differ in every byte, so swapped words or a wrong byte order within a word
    // both fail below.
    record.sizeEstimate.hi = 0x01020304;
    record.sizeEstimate.lo = 0x05060708;
    const std::vector<uint8_t> bytes = bytesOf(record);
    ASSERT_EQ(bytes.size(), 3056u);
    EXPECT_EQ(textAt(bytes, 1027), "/LOG/1");
    EXPECT_EQ(textAt(bytes, 2052), "/a.qfb");
    // Reading one byte later drops the leading slash, so the ll name begins exactly at 2052, as
    // the hl name begins at 1027.
    EXPECT_EQ(textAt(bytes, 2053), "a.qfb");
    EXPECT_EQ(bytes[2448], 0x7E);
    EXPECT_EQ(wordAt(bytes, 2724), 0x01020304u);  // high word first
    EXPECT_EQ(wordAt(bytes, 2728), 0x05060708u);
    // Only the size of piKyvSessInfo_t is checked here, not its field offsets.
    EXPECT_EQ(sizeof(piKyvSessInfo_t), 1740u);
}

TEST(PiHostRecords, IdentificationAndInitResultBytes) {
    piQueryKyvAppOut_t app;
    std::memset(&app, 0, sizeof app);
    app.recordKind = 3;
    setText(app.appName, "PIKYV");
    setText(app.libraryName, "libPiKYV.so");
    app.version = 5;
    app.release = 5;
    app.level = 3;
    app.appCode = 11;
    const std::vector<uint8_t> bytes = bytesOf(app);
    // recordKind is 16 bits at 0; appName starts at 2 and libraryName at 19, so appName has 17
    // bytes before the next field.
    EXPECT_EQ(halfAt(bytes, 0), 3);
    EXPECT_EQ(textAt(bytes, 2), "PIKYV");
    EXPECT_EQ(textAt(bytes, 19), "libPiKYV.so");
    EXPECT_EQ(halfAt(bytes, 1300), 5);
    EXPECT_EQ(halfAt(bytes, 1302), 5);
    EXPECT_EQ(halfAt(bytes, 1304), 3);
    // appCode is a single byte at 1312.
    EXPECT_EQ(bytes[1312], 11);

    piKyvInitOut_t init;
    std::memset(&init, 0, sizeof init);
    init.sessionHandle = 7;
    init.initRc = 5602;
    setText(init.logFileName, "/tmp/kyv.logABCDEF");
    const std::vector<uint8_t> initBytes = bytesOf(init);
    // sessionHandle is a 32-bit word at 8 and initRc a 16-bit value at 14; bytes 0 to 7 and 12 to
    // 13 are not checked.
    EXPECT_EQ(wordAt(initBytes, 8), 7u);
    EXPECT_EQ(halfAt(initBytes, 14), 5602);
    EXPECT_EQ(textAt(initBytes, 16), "/tmp/kyv.logABCDEF");
}

// Records with pointers: field order kept, pointers 8 bytes wide. A table of native offsets, so
// that a field moved or dropped shows here by name.
struct OffsetCase {
    // Names the case in the failure message.
    const char* field;
    // Computed by the compiler with offsetof or sizeof; expected holds the fixed layout number.
    size_t actual;
    size_t expected;
};

// In piKyvInitIn_t the size 6944 is msgBuffer's offset 6936 plus 8, so nothing follows msgBuffer;
// in piKyvRecv_t the three flags after the pointers sit 4 bytes apart at 112, 116 and 120.
TEST(PiHostRecords, RecordsWithPointersKeepTheirOrderAtNativeWidth) {
    const OffsetCase cases[] = {
        {"piKyvInitIn_t.msgBuffer", offsetof(piKyvInitIn_t, msgBuffer), 6936},
        {"sizeof piKyvInitIn_t", sizeof(piKyvInitIn_t), 6944},
        {"piKyvOpenIn_t.msgBuffer", offsetof(piKyvOpenIn_t, msgBuffer), 1296},
        {"piKyvOpenOut_t.openRc", offsetof(piKyvOpenOut_t, openRc), 8},
        {"piKyvBeginQueryIn_t.nameStackP", offsetof(piKyvBeginQueryIn_t, nameStackP), 24},
        {"piKyvBeginQueryIn_t.pointInTime", offsetof(piKyvBeginQueryIn_t, pointInTime), 32},
        {"piKyvBeginQueryIn_t.serverName", offsetof(piKyvBeginQueryIn_t, serverName), 40},
        {"piKyvBeginQueryIn_t.logFilter", offsetof(piKyvBeginQueryIn_t, logFilter), 48},
        {"piKyvBeginQueryIn_t.dbQueryType", offsetof(piKyvBeginQueryIn_t, dbQueryType), 52},
        {"piKyvBeginQueryIn_t.bInactive", offsetof(piKyvBeginQueryIn_t, bInactive), 56},
        {"piKyvBeginQueryIn_t.msgBuffer", offsetof(piKyvBeginQueryIn_t, msgBuffer), 64},
        {"piKyvBeginQueryIn_t.extraName", offsetof(piKyvBeginQueryIn_t, extraName), 80},
        {"piKyvGetNextQObjOut_t.sessInfoP", offsetof(piKyvGetNextQObjOut_t, sessInfoP), 8},
        {"piKyvGetNextQObjOut_t.apiVersionP", offsetof(piKyvGetNextQObjOut_t, apiVersionP), 16},
        {"piKyvGetNextQObjOut_t.serverInfoP", offsetof(piKyvGetNextQObjOut_t, serverInfoP), 24},
        {"piKyvGetNextQObjOut_t.dbRecordP", offsetof(piKyvGetNextQObjOut_t, dbRecordP), 32},
        {"piKyvGetNextQObjOut_t.qryRecordP", offsetof(piKyvGetNextQObjOut_t, qryRecordP), 40},
        {"piKyvGetNextQObjOut_t.rv5InfoP", offsetof(piKyvGetNextQObjOut_t, rv5InfoP), 56},
        {"piKyvSendIn_t.dbName", offsetof(piKyvSendIn_t, dbName), 16},
        {"piKyvSendIn_t.bLastCall", offsetof(piKyvSendIn_t, bLastCall), 28},
        {"piKyvSendIn_t.msgBuffer", offsetof(piKyvSendIn_t, msgBuffer), 32},
        {"piKyvRecv_t.dbName", offsetof(piKyvRecv_t, dbName), 32},
        {"piKyvRecv_t.intoPath", offsetof(piKyvRecv_t, intoPath), 40},
        {"piKyvRecv_t.qryRecordP", offsetof(piKyvRecv_t, qryRecordP), 48},
        {"piKyvRecv_t.bLastCall", offsetof(piKyvRecv_t, bLastCall), 56},
        {"piKyvRecv_t.msgBuffer", offsetof(piKyvRecv_t, msgBuffer), 64},
        {"piKyvRecv_t.pointInTime", offsetof(piKyvRecv_t, pointInTime), 72},
        {"piKyvRecv_t.rv5AltDbName", offsetof(piKyvRecv_t, rv5AltDbName), 80},
        {"piKyvRecv_t.rv5IntoPath", offsetof(piKyvRecv_t, rv5IntoPath), 88},
        {"piKyvRecv_t.rv5LogPath", offsetof(piKyvRecv_t, rv5LogPath), 96},
        {"piKyvRecv_t.rv5ContainerPath", offsetof(piKyvRecv_t, rv5ContainerPath), 104},
        {"piKyvRecv_t.bInPlace", offsetof(piKyvRecv_t, bInPlace), 112},
        {"piKyvRecv_t.bLockGroup", offsetof(piKyvRecv_t, bLockGroup), 116},
        {"piKyvRecv_t.bIsolate", offsetof(piKyvRecv_t, bIsolate), 120},
        {"piKyvCallBackIn.operation", offsetof(piKyvCallBackIn, operation), 8},
        {"piKyvCallBackIn.statusType", offsetof(piKyvCallBackIn, statusType), 12},
        {"piKyvCallBackIn.objectName", offsetof(piKyvCallBackIn, objectName), 24},
        {"piKyvCallBackIn.count1", offsetof(piKyvCallBackIn, count1), 32},
        {"piKyvCallBackIn.count2", offsetof(piKyvCallBackIn, count2), 36},
        {"piKyvCallBackIn.bytesDoneHi", offsetof(piKyvCallBackIn, bytesDoneHi), 40},
        {"piKyvCallBackIn.bytesTotalHi", offsetof(piKyvCallBackIn, bytesTotalHi), 48},
        {"piKyvCallBackIn.objectSizeHi", offsetof(piKyvCallBackIn, objectSizeHi), 56},
        {"piKyvCallBackIn.statusRc", offsetof(piKyvCallBackIn, statusRc), 64},
        {"piKyvCallBackIn.messageText", offsetof(piKyvCallBackIn, messageText), 72},
        {"sizeof piKyvCallBackIn", sizeof(piKyvCallBackIn), 88},
        {"piKyvNameStack_t.count", offsetof(piKyvNameStack_t, count), 4},
        {"piKyvNameStack_t.items", offsetof(piKyvNameStack_t, items), 8},
    };
    // EXPECT rather than ASSERT lets the loop report every wrong offset in one run, each by field
    // name.
    for (const OffsetCase& c : cases) {
        EXPECT_EQ(c.actual, c.expected) << c.field;
    }
}

}  // namespace
