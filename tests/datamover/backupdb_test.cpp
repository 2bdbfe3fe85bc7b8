// Data mover: a database backed up online through the mail and storage stand-ins and restored
// from the storage server: the restored file is the database as it was when the backup
// stopped, whatever the server wrote during and after the copy. Also what the run stores
// besides the bytes (the two records) and what it tells the storage server's activity log.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ut/num.h"
#include "dbrunfixture.h"

using namespace dbtest;

namespace {

class DbRoundTrip : public DbRunFixture {};

// Body offsets of the stand-in's databases start behind the 512-byte header.
constexpr uint64_t kHeader = 512;

// Descriptors of this process open on the file.
int openDescriptorsOf(const std::string& file) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) == file) count++;
    }
    return count;
}

}  // namespace

TEST_F(DbRoundTrip, WritesDuringTheBackupAreInTheRestoredDatabaseAndLaterOnesAreNot) {
    struct Case {
        unsigned bodyKb;
        unsigned backupBufferKb;
        unsigned restoreBufferKb;
        bool logged;
    } cases[] = {
        {64, 4, 4, false},    // image and change information in many buffers
        {64, 4, 1024, true},  // one restore buffer carries the image's end and all the change information
        {1, 64, 4, false},    // the whole image in one buffer
        {1536, 64, 1024, false},  // several writes per restore buffer; the image ends inside one
    };
    int caseIdx = 0;
    for (const Case& tc : cases) {
        SCOPED_TRACE("case " + std::to_string(caseIdx));
        const std::string rel = "mail/db" + std::to_string(caseIdx++) + ".qfb";
        DbRecord* db = createDb(rel, tc.bodyKb, 7, "Sales ledger", tc.logged);
        const uint64_t startSize = kHeader + tc.bodyKb * 1024ull;
        const std::string snapshot = scratch.file("snapshot" + std::to_string(caseIdx));
        const uint64_t mark = startSize / 3;
        // Written when a third of the image is copied: behind the copy, ahead of it, and
        // beyond the file's end at the start; then a write after the stop; the snapshot is
        // the database at the stop.
        addHook("on-hwm " + rel + " " + std::to_string(mark) + " write 100 300 AA");
        addHook("on-hwm " + rel + " " + std::to_string(mark) + " write " + std::to_string(startSize - kHeader - 50) +
                " 4000 BB");
        addHook("after-stop " + rel + " write 0 16 CC");
        addHook("on-stop " + rel + " snapshot " + snapshot);

        ASSERT_EQ(backup(*db, nullptr, tc.backupBufferKb), 0) << lastRun->m_ErrorMsgP;
        CBackupDb& run = *lastRun;
        EXPECT_EQ(run.m_DbFileSize64, startSize);
        EXPECT_GT(run.m_BytesWritten.load(), startSize) << "the change information follows the image";
        EXPECT_EQ(run.m_BytesWritten.load(), run.m_BytesRead.load());
        const std::string atStop = digest(snapshot);
        EXPECT_NE(digest(db->physicalName), atStop) << "the database changed after the stop";

        S_qryRespBackupData version;
        ASSERT_TRUE(activeVersion(*db, &version));
        const dbObjInfo_s info = recordOf(version);
        EXPECT_EQ(uint64_t{info.dbSize}, startSize);
        EXPECT_EQ(uint64_t{info.dataObjSize}, run.m_BytesWritten.load());
        EXPECT_EQ(std::string(info.dbTitle), "Sales ledger");
        EXPECT_EQ(info.dbIsLogged, tc.logged ? 1u : 0u);
        EXPECT_EQ(memcmp(&info.backupTime, &run.m_BackupTime, sizeof info.backupTime), 0);

        const std::string target = scratch.file("restored/" + rel);
        CRestoreDb restoreRun(3, tc.restoreBufferKb);
        ASSERT_EQ(restore(version, target, &restoreRun, tc.restoreBufferKb), 0) << restoreRun.m_ConsumerErrorText;
        EXPECT_EQ(restoreRun.m_BytesWritten.load(), uint64_t{info.dataObjSize});
        EXPECT_EQ(digest(target), atStop);
        EXPECT_EQ(openDescriptorsOf(target), 0) << "the run left the restored file open";
        const std::vector<std::string> ends = callsOf("QFBBackupEndApplyChangeInfo");
        ASSERT_FALSE(ends.empty());
        EXPECT_NE(ends.back().find("flags=0 -> 0"), std::string::npos) << ends.back();
    }
}

TEST_F(DbRoundTrip, TheRecordsCarryWhatTheBackupFound) {
    const std::string longTitle(120, 't');
    DbRecord* db = createDb("ledger.qfb", 8, 3, "x");
    db->title = longTitle;
    db->info.dbTitle = const_cast<char*>(db->title.c_str());
    db->info.bRetry = 1;
    ASSERT_EQ(backup(*db), 0);
    CBackupDb& run = *lastRun;

    S_qryRespBackupData version;
    ASSERT_TRUE(activeVersion(*db, &version));
    EXPECT_EQ(std::string(version.objName.hl), "");
    EXPECT_EQ(std::string(version.objName.ll), "/ledger.qfb");
    const dbObjInfo_s info = recordOf(version);
    EXPECT_EQ(info.agentVersion.version, 5);
    EXPECT_EQ(info.agentVersion.release, 5);
    EXPECT_EQ(info.agentVersion.level, 3);
    EXPECT_EQ(info.agentVersion.sublevel, 0);
    EXPECT_EQ(info.kyvoraRetVersion, 190);
    EXPECT_EQ(info.kyvoraLogType, 1);
    EXPECT_EQ(std::string(info.dbTitle), longTitle.substr(0, 100));
    EXPECT_EQ(memcmp(&info.modifiedTime, &run.m_ModifiedTime, sizeof info.modifiedTime), 0);
    EXPECT_NE(run.m_ModifiedTime.Innards[0] | run.m_ModifiedTime.Innards[1], 0u);

    std::vector<S_qryRespBackupData> datas = versions(dataName(*db), QRT_STATE_ACTIVE);
    ASSERT_EQ(datas.size(), 1u);
    EXPECT_EQ(datas[0].objInfolen, OBJINFO_DATA_STORED_LEN);
    EXPECT_EQ(version.objInfolen, OBJINFO_DB_STORED_LEN);
    EXPECT_EQ(datas[0].objCompressed, 1) << "a retried database is sent without compression";
    dbDataObjInfo_s data;
    memcpy(&data, datas[0].objInfo, sizeof data);
    readObjInfo(&data);
    EXPECT_EQ(memcmp(&data.backupTime, &info.backupTime, sizeof data.backupTime), 0);
    EXPECT_EQ(GetTwo(data.caseMapsPresent), 0);
    // The estimate: the image's 8704 bytes padded by 10 percent.
    EXPECT_EQ(datas[0].sizeEstimate.hi, 0u);
    EXPECT_EQ(datas[0].sizeEstimate.lo, 9574u);
    EXPECT_EQ(run.m_ExpectedBytes.load(), 9574u);
}

TEST_F(DbRoundTrip, TheStorageServerLogTellsStartAndOutcome) {
    DbRecord* good = createDb("good.qfb", 4);
    ASSERT_EQ(backup(*good), 0);
    std::vector<std::string> events = serverEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "NODE1\t0\tZLD5200\tThe backup of the database good.qfb of the mail server alpha started.\n");
    EXPECT_EQ(events[1], "NODE1\t0\tZLD5201\tThe database good.qfb of the mail server alpha was backed up.\n");

    // A name whose low-level name with ".DATA" is 257 characters: 1317 and no message.
    const std::string longName = "dir/" + std::string(251, 'n');
    DbRecord* tooLong = createDb(longName, 1, 1, "long");
    EXPECT_EQ(backup(*tooLong), RC_LL_TOO_LONG);
    EXPECT_EQ(serverEvents().size(), 2u);
    EXPECT_EQ(lastRun->m_bNamesBuilt, 1u);
    EXPECT_EQ(lastRun->m_MsgList->getCount(), 0u);
    const std::string fits = "dir/" + std::string(250, 'f');
    DbRecord* fitting = createDb(fits, 1, 1, "fits");
    EXPECT_EQ(backup(*fitting), 0);
    EXPECT_EQ(serverEvents().size(), 4u);
}
