// Storage client layer: file-space registration, backup dates and the orders of backup
// query responses.
#include "common/ut/rc.h"
#include "storage/filespace.h"
#include "storagefixture.h"

using namespace storagetest;

// Fixture that adds one file-space name and type to the session fixture; fileSpace() reads back
// what the storage layer holds for fsName after a test has changed it.
class FilespaceTest : public SessionFixture {
protected:
    // Zero-initialized attributes, passed unchanged to every registration and backup-date update.
    qrtFSAttr attr{};
    char fsName[32] = "/SRV.KYVDBS";
    char fsType[16] = "KyvoraData";

    // Runs a QRT_QUERY_FILESPACE query for fsName and returns only its first answer, ending the
    // query without fetching the rest; every step is an EXPECT, so a failed query still returns
    // the zeroed response.
    S_qryRespFSData fileSpace() {
        S_qryRespFSData response;
        // Zeroed first so a query that delivers nothing leaves empty strings and dates for the
        // caller's checks.
        memset(&response, 0, sizeof response);
        qryFSData query;
        memset(&query, 0, sizeof query);
        query.stVersion = 1;
        query.fsName = fsName;
        EXPECT_EQ(gQrtApiObjP->dqrtBeginQuery(&status, handle, QRT_QUERY_FILESPACE, &query), 0);
        response.stVersion = QRT_QRYRESPFS_VERSION;
        DataBlk block;
        memset(&block, 0, sizeof block);
        block.stVersion = QRT_DATABLK_VERSION;
        // The library writes the answer straight into response through this block, so the length
        // is the whole structure.
        block.bufferLen = sizeof response;
        block.bufferPtr = reinterpret_cast<char*>(&response);
        // QRT_RC_MORE_DATA means an answer was placed in the buffer; only this first one is read.
        EXPECT_EQ(gQrtApiObjP->dqrtGetNextQObj(&status, handle, &block), QRT_RC_MORE_DATA);
        EXPECT_EQ(gQrtApiObjP->dqrtEndQuery(&status, handle), 0);
        return response;
    }
};

// Registering the same name twice succeeds both times and leaves no message; the stored type reads
// back with an "API:" prefix.
TEST_F(FilespaceTest, RegisteringAKnownFileSpaceSucceeds) {
    EXPECT_EQ(registerFs(&status, msgBuffer, handle, fsName, fsType, attr), 0);
    EXPECT_EQ(registerFs(&status, msgBuffer, handle, fsName, fsType, attr), 0);
    EXPECT_STREQ(fileSpace().fsType, "API:KyvoraData");
    EXPECT_STREQ(msgBuffer, "");
}

TEST_F(FilespaceTest, ARefusedRegistrationGives418WithTheStorageText) {
    // A 1099-character name starting with '/', which the library refuses; registerFs then returns
    // RC_STORAGE_FAILED and copies the library's text for QRT_RC_INVALID_NAME into msgBuffer.
    char tooLong[1100];
    memset(tooLong, 'x', sizeof tooLong - 1);
    tooLong[sizeof tooLong - 1] = '\0';
    tooLong[0] = '/';
    EXPECT_EQ(registerFs(&status, msgBuffer, handle, tooLong, fsType, attr), RC_STORAGE_FAILED);
    EXPECT_EQ(std::string(msgBuffer), storageText(QRT_RC_INVALID_NAME));
}

TEST_F(FilespaceTest, BackupDatesTakeOnlyTheStartAndCompletionActions) {
    ASSERT_EQ(registerFs(&status, msgBuffer, handle, fsName, fsType, attr), 0);
    const time_t start = 1700000000;
    // QRT_STANDIN_NOW fixes the time each update records: start for the start date, start + 60 for
    // the completion date.
    setenv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(start)).c_str(), 1);
    EXPECT_EQ(updateFsBackupDate(&status, msgBuffer, handle, fsName, attr, kFsBackupStartDate), 0);
    setenv("QRT_STANDIN_NOW", std::to_string(static_cast<long long>(start + 60)).c_str(), 1);
    EXPECT_EQ(updateFsBackupDate(&status, msgBuffer, handle, fsName, attr, kFsBackupCompleteDate), 0);
    S_qryRespFSData fs = fileSpace();
    qrtDate expectedStart = storageDate(start), expectedEnd = storageDate(start + 60);
    // Only the first 7 bytes of each qrtDate are compared.
    EXPECT_EQ(memcmp(&fs.backStartDate, &expectedStart, 7), 0);
    EXPECT_EQ(memcmp(&fs.backCompleteDate, &expectedEnd, 7), 0);

    // Each of these actions is refused with RC_INTERNAL_ERROR before any message is written, which
    // the "untouched" text shows.
    for (uint32_t action : {0u, 24u, 2u}) {
        strcpy(msgBuffer, "untouched");
        EntryShims shims;
        EXPECT_EQ(updateFsBackupDate(&status, msgBuffer, handle, fsName, attr, action), RC_INTERNAL_ERROR);
        EXPECT_STREQ(msgBuffer, "untouched");
    }
    char unknown[] = "/NOT.THERE";
    // An unregistered name gives RC_STORAGE_FAILED with the library's QRT_RC_FS_NOT_KNOWN text.
    EXPECT_EQ(updateFsBackupDate(&status, msgBuffer, handle, unknown, attr, kFsBackupStartDate), RC_STORAGE_FAILED);
    EXPECT_EQ(std::string(msgBuffer), storageText(QRT_RC_FS_NOT_KNOWN));
}

// The first unequal word decides: {1,9,9,9,9} is below {2,0,0,0,0}, and 0x80000000 beats 1 only
// under unsigned comparison; results must be exactly 1, -1 or 0.
TEST(ResponseOrder, RestoreOrderComparesFiveUnsignedWordsMostSignificantFirst) {
    struct Case {
        uint32_t first[5];
        uint32_t second[5];
        int expected;
    } cases[] = {
        {{0, 0, 0, 0, 2}, {0, 0, 0, 0, 1}, 1},
        {{0, 0, 0, 0, 1}, {0, 0, 0, 0, 2}, -1},
        {{0x80000000u, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 1},
        {{1, 9, 9, 9, 9}, {2, 0, 0, 0, 0}, -1},
        {{3, 4, 5, 6, 7}, {3, 4, 5, 6, 7}, 0},
    };
    for (const Case& tc : cases) {
        S_qryRespBackupData first, second;
        memset(&first, 0, sizeof first);
        memset(&second, 0, sizeof second);
        memcpy(first.restoreOrderExt, tc.first, sizeof tc.first);
        memcpy(second.restoreOrderExt, tc.second, sizeof tc.second);
        EXPECT_EQ(compareRestoreOrder(&first, &second), tc.expected);
        S_qryRespBackupData* firstP = &first;
        S_qryRespBackupData* secondP = &second;
        // The second comparator takes pointers to the pointers and must give the same result as
        // the first.
        EXPECT_EQ(compareRestoreOrderP(&firstP, &secondP), tc.expected);
    }
}

// With the first brace value as the high word, {1,0} is 2^32 and beats {0,0xffffffff}, which is
// 2^32 - 1; 0x80000000 beating 1 shows the comparison is unsigned.
TEST(ResponseOrder, ObjectIdsCompareAsUnsigned64BitNumbers) {
    struct Case {
        dsStruct64_t first, second;
        int expected;
    } cases[] = {
        {{1, 0}, {0, 0xffffffffu}, 1},
        {{0, 0xffffffffu}, {1, 0}, -1},
        {{0x80000000u, 0}, {1, 0}, 1},
        {{7, 7}, {7, 7}, 0},
    };
    for (const Case& tc : cases) {
        S_qryRespBackupData first, second;
        memset(&first, 0, sizeof first);
        memset(&second, 0, sizeof second);
        first.objId = tc.first;
        second.objId = tc.second;
        EXPECT_EQ(compareObjId(&first, &second), tc.expected);
    }
}
