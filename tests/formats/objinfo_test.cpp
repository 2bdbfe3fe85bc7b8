// Stored formats: the object-information records in their stored bytes, and their decoding
// inside a query answer.
#include "formats/objinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/ut/num.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Joins the parts in order into one vector, so an expected stored record can be written field by
// field, each piece as long as its stored field.
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes zeros(size_t count) { return Bytes(count, 0); }

// Sixteen bytes counting up from first, e.g. idFrom(0xA0) gives A0, A1 … AF. The distinct bytes
// make any per-word byte-order change visible in the stored form, as StoredBytes shows with 03 02
// 01 00 for the first word of idFrom(0x00).
UNIVERSALDOCID idFrom(unsigned char first) {
    UNIVERSALDOCID id;
    for (unsigned byteIdx = 0; byteIdx < 16; byteIdx++) id.Bytes[byteIdx] = static_cast<unsigned char>(first + byteIdx);
    return id;
}

// Header of this system's records, with storage API 6.1.0, build 0x1A2B and log style 1.
template <typename Record>
Record newRecord() {
    // Zeroing the whole record first keeps every unset field and any padding at zero, which the
    // byte-for-byte comparisons in these tests rely on.
    Record info;
    memset(&info, 0, sizeof info);
    setObjInfoHeader(info, objInfoApiVersion_s {6, 1, 0}, 0x1A2B, 1);
    return info;
}

// The 18 bytes the header set by newRecord takes when stored; DecodesWhatItWrote shows the
// version, build and log type the reader makes of them.
const Bytes kHeader = {0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0x00,
                       0x06, 0x00, 0x01, 0x00, 0x00, 0x1A, 0x2B, 0x00, 0x01};

// A query answer whose object information holds the given stored bytes (the rest zero).
S_qryRespBackupData answerWith(const Bytes& stored) {
    // Zeroed first so bytes past the stored length read as zero, as they would behind an object
    // stored with a shorter record; stored must not be longer than objInfo.
    S_qryRespBackupData answer;
    memset(&answer, 0, sizeof answer);
    memcpy(answer.objInfo, stored.data(), stored.size());
    return answer;
}

template <typename Record>
Record decode(S_qryRespBackupData& answer) {
    // readObjInfo rewrites the stored bytes in place inside the answer, which is why the answer is
    // taken by non-const reference; the decoded record is then copied out by value.
    readObjInfo(reinterpret_cast<Record*>(answer.objInfo));
    Record native;
    memcpy(&native, answer.objInfo, sizeof native);
    return native;
}

// The answer of an object stored with info: the first `stored` bytes of its encoded form,
// the rest of the field zero.
template <typename Record>
S_qryRespBackupData answerFor(const Record& info, size_t stored) {
    unsigned char out[sizeof(Record)] = {};  // every encoded form fits its native size
    writeObjInfo(out, info);
    // Only the first stored bytes reach the answer, e.g. 58 of the data record's encoded bytes, so
    // a test sees what the reader does with a record that ends early.
    return answerWith(Bytes(out, out + stored));
}

dbObjInfo_s sampleDbRecord() {
    dbObjInfo_s info = newRecord<dbObjInfo_s>();
    // The date is stored as its bytes in order, 07 E3 0C 1F 17 3B 3A in StoredBytes; the year is
    // given as two bytes.
    info.backupTime = nfDate {{0x07, 0xE3}, 12, 31, 23, 59, 58};
    // Each 32-bit word is stored big-endian, giving 11 22 33 44 55 66 77 88 in the stored bytes.
    info.modifiedTime.Innards[0] = 0x11223344;
    info.modifiedTime.Innards[1] = 0x55667788;
    info.dbIsLogged = 1;
    // The high bit is set, and the stored bytes 80 00 00 01 show the whole word kept.
    info.logExtent = 0x80000001;
    info.logId = idFrom(0x00);
    info.dbIId = idFrom(0xA0);
    // Above 2^32 so both halves are seen: stored 00 00 00 01 23 45 67 89. dbSize is exactly 2^32,
    // so its low half is zero.
    info.dataObjSize = 0x123456789ULL;
    info.dbSize = 0x100000000ULL;
    // Twelve characters without a terminator; the zeroed record supplies it.
    memcpy(info.dbTitle, "Sales ledger", 12);
    return info;
}

TEST(ObjInfoLog, ActiveExtentStoredBytes) {
    logObjInfo_s info = newRecord<logObjInfo_s>();
    info.activeLog = 1;
    unsigned char out[OBJINFO_LOG_STORED_LEN] = {};
    writeObjInfo(out, info);
    // 18 header bytes, activeLog as a big-endian word, then 38 zero bytes: 60 in all, so the
    // vector comparison only passes if OBJINFO_LOG_STORED_LEN is 60.
    Bytes expected = concat({kHeader, {0x00, 0x00, 0x00, 0x01}, zeros(38)});
    EXPECT_EQ(Bytes(out, out + sizeof out), expected);
}

TEST(ObjInfoLog, DecodesWhatItWrote) {
    logObjInfo_s info = newRecord<logObjInfo_s>();
    info.activeLog = 1;
    info.bIsPicked = 7;         // run-time fields are never stored
    info.restoreRunWord = 9;
    S_qryRespBackupData answer = answerFor(info, OBJINFO_LOG_STORED_LEN);
    logObjInfo_s decoded = decode<logObjInfo_s>(answer);
    EXPECT_EQ(decoded.agentVersion.version, 5);
    EXPECT_EQ(decoded.agentVersion.release, 5);
    EXPECT_EQ(decoded.agentVersion.level, 3);
    EXPECT_EQ(decoded.agentVersion.sublevel, 0);
    EXPECT_EQ(decoded.vornApiVersion.version, 6);
    EXPECT_EQ(decoded.vornApiVersion.release, 1);
    EXPECT_EQ(decoded.kyvoraRetVersion, 0x1A2B);
    EXPECT_EQ(decoded.kyvoraLogType, 1);
    EXPECT_EQ(decoded.activeLog, 1u);
    // Both come back zero because the writer leaves them out and the answer behind the stored
    // bytes is zero.
    EXPECT_EQ(decoded.restoreRunWord, 0u);
    EXPECT_EQ(decoded.bIsPicked, 0u);
    EXPECT_EQ(Bytes(decoded.reserved1, decoded.reserved1 + 10), zeros(10));
    EXPECT_EQ(Bytes(decoded.reserved2, decoded.reserved2 + 20), zeros(20));
}

TEST(ObjInfoData, StoredBytesAndEncodedOffsets) {
    dbDataObjInfo_s info = newRecord<dbDataObjInfo_s>();
    info.backupTime = nfDate {{0x07, 0xE3}, 12, 31, 23, 59, 58};
    unsigned char out[OBJINFO_DATA_ENCODED_LEN] = {};
    writeObjInfo(out, info);
    // 18 header bytes, the seven date bytes, eight zero bytes of case fields and the 160 map bytes
    // make 193, checked against OBJINFO_DATA_ENCODED_LEN next.
    Bytes expected = concat({kHeader, {0x07, 0xE3, 0x0C, 0x1F, 0x17, 0x3B, 0x3A}, zeros(8), zeros(160)});
    ASSERT_EQ(expected.size(), OBJINFO_DATA_ENCODED_LEN);
    EXPECT_EQ(Bytes(out, out + sizeof out), expected);

    // The case fields and maps are copied as they are, at their stored offsets.
    SetTwo(info.hlCaseMapOffset, 0x0102);
    SetTwo(info.caseMapsPresent, 1);
    SetTwo(info.llCaseMapOffset, 0x0304);
    for (unsigned mapIdx = 0; mapIdx < 160; mapIdx++) info.caseMaps[mapIdx] = static_cast<unsigned char>(mapIdx + 1);
    writeObjInfo(out, info);
    // The case fields start at 18 + 7 = 25: hlCaseMapOffset, caseMapsPresent and llCaseMapOffset,
    // two bytes each, then two zero bytes.
    EXPECT_EQ(Bytes(out + 25, out + 33), Bytes({0x01, 0x02, 0x00, 0x01, 0x03, 0x04, 0x00, 0x00}));
    // The maps start at 25 + 8 = 33, so out[33] is the first map byte (1) and out[192] the last
    // (160).
    EXPECT_EQ(out[33], 1);
    EXPECT_EQ(out[192], 160);
}

TEST(ObjInfoData, ReaderDecodesTheFiftyEightStoredBytes) {
    dbDataObjInfo_s info = newRecord<dbDataObjInfo_s>();
    info.backupTime = nfDate {{0x07, 0xE4}, 2, 29, 1, 2, 3};
    SetTwo(info.caseMapsPresent, 1);
    for (unsigned mapIdx = 0; mapIdx < 160; mapIdx++) info.caseMaps[mapIdx] = 0xEE;
    // The object carries only the first 58 bytes; the answer's field is zero behind them.
    S_qryRespBackupData answer = answerFor(info, OBJINFO_DATA_STORED_LEN);
    dbDataObjInfo_s decoded = decode<dbDataObjInfo_s>(answer);
    EXPECT_EQ(memcmp(&decoded.backupTime, &info.backupTime, sizeof info.backupTime), 0);
    EXPECT_EQ(GetTwo(decoded.caseMapsPresent), 1);
    EXPECT_EQ(GetTwo(decoded.hlCaseMapOffset), 0);
    // 58 - 33 = 25 map bytes are stored; the other 135 come back zero from the answer's zeroed
    // field.
    EXPECT_EQ(Bytes(decoded.caseMaps, decoded.caseMaps + 25), Bytes(25, 0xEE));
    EXPECT_EQ(Bytes(decoded.caseMaps + 25, decoded.caseMaps + 160), zeros(135));
    EXPECT_EQ(Bytes(decoded.reserved1, decoded.reserved1 + 8), zeros(8));
    EXPECT_EQ(Bytes(decoded.reserved3, decoded.reserved3 + 16), zeros(16));
    EXPECT_EQ(decoded.reserved4, 0);
}

TEST(ObjInfoDb, StoredBytes) {
    dbObjInfo_s info = sampleDbRecord();
    unsigned char out[OBJINFO_DB_STORED_LEN] = {};
    writeObjInfo(out, info);
    // logId is taken as four native (little-endian) 32-bit words, each stored big-endian.
    Bytes title = {'S', 'a', 'l', 'e', 's', ' ', 'l', 'e', 'd', 'g', 'e', 'r'};
    // Stored layout from offset 0: header 18, date 7, modified time 8, dbIsLogged 4, logExtent 4,
    // logId 16, dbIId 16, dataObjSize 8, dbSize 8, then title 101 from offset 89, then 42 zero
    // bytes. That makes 232 in all.
    Bytes expected = concat({kHeader,
                             {0x07, 0xE3, 0x0C, 0x1F, 0x17, 0x3B, 0x3A},
                             {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88},
                             {0x00, 0x00, 0x00, 0x01},
                             {0x80, 0x00, 0x00, 0x01},
                             {0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04, 0x0B, 0x0A, 0x09, 0x08, 0x0F, 0x0E,
                              0x0D, 0x0C},
                             {0xA3, 0xA2, 0xA1, 0xA0, 0xA7, 0xA6, 0xA5, 0xA4, 0xAB, 0xAA, 0xA9, 0xA8, 0xAF, 0xAE,
                              0xAD, 0xAC},
                             {0x00, 0x00, 0x00, 0x01, 0x23, 0x45, 0x67, 0x89},
                             {0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00},
                             title,
                             zeros(101 - title.size()),
                             zeros(42)});
    ASSERT_EQ(expected.size(), OBJINFO_DB_STORED_LEN);
    EXPECT_EQ(Bytes(out, out + sizeof out), expected);
}

TEST(ObjInfoDb, RoundTripKeepsEveryStoredFieldAndZeroesTheRest) {
    dbObjInfo_s info = sampleDbRecord();
    info.dataObjSize = 0xFEDCBA9876543210ULL;  // above 2^32: all 64 bits survive
    info.dbSize = 0x0000000500000003ULL;
    info.bIsPicked = 1;
    memset(info.restoreRunArea1, 0x55, sizeof info.restoreRunArea1);
    memset(info.restoreRunArea2, 0x55, sizeof info.restoreRunArea2);
    S_qryRespBackupData answer = answerFor(info, OBJINFO_DB_STORED_LEN);
    dbObjInfo_s decoded = decode<dbObjInfo_s>(answer);

    // The expected record is the input with only the run-time fields cleared, because the writer
    // leaves bIsPicked and both restore-run areas out.
    dbObjInfo_s expected = info;
    expected.bIsPicked = 0;
    memset(expected.restoreRunArea1, 0, sizeof expected.restoreRunArea1);
    memset(expected.restoreRunArea2, 0, sizeof expected.restoreRunArea2);
    EXPECT_EQ(memcmp(&decoded, &expected, sizeof decoded), 0);
    // The 64-bit fields sit on 4-byte boundaries: read them by value.
    uint64_t dataObjSize = decoded.dataObjSize;
    uint64_t dbSize = decoded.dbSize;
    EXPECT_EQ(dataObjSize, 0xFEDCBA9876543210ULL);
    EXPECT_EQ(dbSize, 0x0000000500000003ULL);
    // logId comes back in native order, undoing the per-word swap seen in the stored bytes.
    EXPECT_EQ(memcmp(decoded.logId.Bytes, idFrom(0x00).Bytes, 16), 0);
    EXPECT_STREQ(decoded.dbTitle, "Sales ledger");
}

TEST(ObjInfoDb, TitleOfOneHundredCharactersKeepsItsTerminator) {
    dbObjInfo_s info = sampleDbRecord();
    std::string title(100, 'T');
    // 100 characters and their terminator fill all 101 bytes of dbTitle. Stored from offset 89,
    // the last 'T' is at 188 and the terminator at 189.
    memcpy(info.dbTitle, title.c_str(), 101);
    unsigned char out[OBJINFO_DB_STORED_LEN] = {};
    writeObjInfo(out, info);
    EXPECT_EQ(out[188], 'T');
    EXPECT_EQ(out[189], 0);
    S_qryRespBackupData answer = answerWith(Bytes(out, out + sizeof out));
    EXPECT_EQ(std::string(decode<dbObjInfo_s>(answer).dbTitle), title);
}

TEST(ObjInfoDb, WriterNeverStoresATitleWithoutItsTerminator) {
    dbObjInfo_s info = sampleDbRecord();
    memset(info.dbTitle, 'X', sizeof info.dbTitle);  // 101 characters, no terminator
    unsigned char out[OBJINFO_DB_STORED_LEN] = {};
    writeObjInfo(out, info);
    // Only the first 100 'X's are written, and the title's last stored byte, at 89 + 100 = 189, is
    // the terminator.
    EXPECT_EQ(Bytes(out + 89, out + 189), Bytes(100, 'X'));
    EXPECT_EQ(out[189], 0);
}

TEST(ObjInfoDb, StoredTitleWithoutTerminatorIsCutToOneHundredCharacters) {
    unsigned char out[OBJINFO_DB_STORED_LEN] = {};
    writeObjInfo(out, sampleDbRecord());
    memset(out + OBJINFO_DB_TITLE, 'Z', OBJINFO_DB_TITLE_SIZE);  // the server's bytes: no terminator
    // The bytes after the encoded length are filled too, so no zero byte follows the title
    // anywhere in the stored record.
    memset(out + OBJINFO_DB_ENCODED_LEN, 'Z', OBJINFO_DB_STORED_LEN - OBJINFO_DB_ENCODED_LEN);
    S_qryRespBackupData answer = answerWith(Bytes(out, out + sizeof out));
    dbObjInfo_s decoded = decode<dbObjInfo_s>(answer);
    // The reader cuts the title to 100 characters, and reserved3 starts with zero bytes rather
    // than the 'Z's stored behind the encoded length.
    EXPECT_EQ(strnlen(decoded.dbTitle, sizeof decoded.dbTitle), 100u);
    EXPECT_EQ(Bytes(decoded.reserved3, decoded.reserved3 + 3), zeros(3));
}

// --- Writer versions --------------------------------------------------------------------------

// A stored record of the given first eight bytes, followed by a pattern (no zero bytes).
Bytes storedWithHeader(const Bytes& firstEight, size_t length) {
    // The pattern is 0x40 + index % 64 from index 8 on, so byte 8 is 0x48, every byte lies in
    // 0x40..0x7F and none is zero.
    Bytes stored = firstEight;
    for (size_t byteIdx = stored.size(); byteIdx < length; byteIdx++)
        stored.push_back(static_cast<unsigned char>(0x40 + byteIdx % 64));
    return stored;
}

TEST(ObjInfoVersion, NativeVersionsAreLeftByteForByte) {
    struct Case {
        const char* what;
        Bytes firstEight;
    };
    // Each case label gives the version number the header reads as, at most 5520; the reader
    // leaves such records as native structs and does not convert them.
    const Case cases[] = {
        {"5.5.2.0 big-endian (5520)", {0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x02}},
        {"5.5.2.0 little-endian (swapped to 5520)", {0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x02, 0x00}},
        {"5.1.0.0 (5100)", {0x00, 0x00, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00}},
        {"0.0.0.0", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        // Each record is fed at its full native size, since a native record is the struct image
        // itself.
        Bytes logStored = storedWithHeader(c.firstEight, sizeof(logObjInfo_s));
        S_qryRespBackupData logAnswer = answerWith(logStored);
        readObjInfo(reinterpret_cast<logObjInfo_s*>(logAnswer.objInfo));
        EXPECT_EQ(Bytes(logAnswer.objInfo, logAnswer.objInfo + logStored.size()), logStored) << c.what;

        Bytes dataStored = storedWithHeader(c.firstEight, sizeof(dbDataObjInfo_s));
        S_qryRespBackupData dataAnswer = answerWith(dataStored);
        readObjInfo(reinterpret_cast<dbDataObjInfo_s*>(dataAnswer.objInfo));
        EXPECT_EQ(Bytes(dataAnswer.objInfo, dataAnswer.objInfo + dataStored.size()), dataStored) << c.what;

        // The database record keeps every byte but the title's last one, which is forced to
        // the terminator (the pattern has none).
        Bytes dbStored = storedWithHeader(c.firstEight, sizeof(dbObjInfo_s));
        S_qryRespBackupData dbAnswer = answerWith(dbStored);
        readObjInfo(reinterpret_cast<dbObjInfo_s*>(dbAnswer.objInfo));
        Bytes dbExpected = dbStored;
        // offsetof on the native struct, since a native record keeps the native layout; this is
        // the title's 101st byte.
        dbExpected[offsetof(dbObjInfo_s, dbTitle) + 100] = 0;
        EXPECT_EQ(Bytes(dbAnswer.objInfo, dbAnswer.objInfo + dbStored.size()), dbExpected) << c.what;
    }
}

TEST(ObjInfoVersion, NativeRecordWithTerminatedTitleIsUntouched) {
    dbObjInfo_s old;
    memset(&old, 0, sizeof old);
    old.agentVersion = objInfoAgentVersion_s {0, 5, 5, 2};
    old.dbSize = 77;
    memcpy(old.dbTitle, "Old", 4);
    Bytes stored(reinterpret_cast<unsigned char*>(&old), reinterpret_cast<unsigned char*>(&old) + sizeof old);
    S_qryRespBackupData answer = answerWith(stored);
    dbObjInfo_s decoded = decode<dbObjInfo_s>(answer);
    // A native image whose title already ends in a zero decodes to the identical struct.
    EXPECT_EQ(memcmp(&decoded, &old, sizeof old), 0);
}

TEST(ObjInfoVersion, LittleEndianHeaderIsSwappedAndTheRestReadBigEndian) {
    logObjInfo_s info = newRecord<logObjInfo_s>();
    info.activeLog = 1;
    unsigned char out[OBJINFO_LOG_STORED_LEN] = {};
    writeObjInfo(out, info);
    const unsigned char littleEndian[8] = {0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03, 0x00};
    memcpy(out, littleEndian, sizeof littleEndian);
    S_qryRespBackupData answer = answerWith(Bytes(out, out + sizeof out));
    logObjInfo_s decoded = decode<logObjInfo_s>(answer);
    EXPECT_EQ(decoded.agentVersion.sublevel, 0);
    EXPECT_EQ(decoded.agentVersion.release, 5);
    EXPECT_EQ(decoded.agentVersion.version, 5);
    EXPECT_EQ(decoded.agentVersion.level, 3);
    EXPECT_EQ(decoded.kyvoraRetVersion, 0x1A2B);
    EXPECT_EQ(decoded.vornApiVersion.version, 6);
    EXPECT_EQ(decoded.activeLog, 1u);
}

TEST(ObjInfoVersion, NegativeVersionPartIsNotSwappedAndIsDecoded) {
    logObjInfo_s info = newRecord<logObjInfo_s>();
    info.agentVersion.version = 0x8000;  // reads as -32768: no swap, a negative number is above 5520
    info.activeLog = 1;
    S_qryRespBackupData answer = answerFor(info, OBJINFO_LOG_STORED_LEN);
    logObjInfo_s decoded = decode<logObjInfo_s>(answer);
    // The version part comes back as written, and the fields behind it still decode.
    EXPECT_EQ(decoded.agentVersion.version, 0x8000);
    EXPECT_EQ(decoded.agentVersion.level, 3);
    EXPECT_EQ(decoded.activeLog, 1u);
    EXPECT_EQ(decoded.kyvoraLogType, 1);
}

TEST(ObjInfoVersion, SwapBytesExchangesTheTwoBytes) {
    short value = 0x0500;
    swapBytes(&value);
    EXPECT_EQ(value, 0x0005);
    value = static_cast<short>(0x80FF);
    swapBytes(&value);
    // Compared as unsigned so the sign of the short plays no part in the check.
    EXPECT_EQ(static_cast<uint16_t>(value), 0xFF80);
}

}  // namespace
