// Data mover: the log backup run against the storage stand-in: an extent archived under its
// log name with its bytes, record and server-log messages; every storage answer's outcome
// (result, vote, text, messages, nothing kept); a retry after 155; cancels before and after
// the send starts; arguments that are missing or do not fit.
#include "datamover/backuplog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "formats/objinfo.h"
#include "logruns.h"
#include "testruns.h"
#include "storage/queryeri.h"

using namespace logtest;

namespace {

class BackupLogTest : public LogRunFixture {
protected:
    // An extent file of size bytes in the scratch folder.
    std::string extent(const std::string& fileName, size_t size) { return scratch.write(fileName, pattern(size)); }

    // The catalog text of a code's message with the path as insert.
    static std::string catalogText(int code, const std::string& path) {
        char text[kPcmErrorTextSize];
        qrtCatalogText(code, text, sizeof text, path.c_str());
        return text;
    }
};

// The stored object information of an active extent written by this system with the
// stand-in's storage API 5.5.0 for the server build 0x1A2B with log style 1.
const unsigned char kActiveLogInfo[kLogObjInfoLength] = {
    0x00, 0x00, 0x00, 0x05, 0x00, 0x05, 0x00, 0x03,  // agent version 5.5.3.0
    0x00, 0x05, 0x00, 0x05, 0x00, 0x00,              // storage API 5.5.0
    0x1A, 0x2B, 0x00, 0x01,                          // build number, log style
    0x00, 0x00, 0x00, 0x01,                          // active log
};

std::string infoBytes(const char* info) { return std::string(info, kLogObjInfoLength); }

}  // namespace

TEST_F(BackupLogTest, AnExtentLandsUnderItsLogNameWithItsBytes) {
    const size_t sizes[] = {0, 100, 4096, 3 * 4096 + 5};
    CBackupLog run(3, 4);  // one object for every extent, as the archiving pass keeps it
    std::vector<std::string> expectedEvents;
    for (size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string fileName = "ext" + std::to_string(size) + ".txf";
        const std::string path = extent(fileName, size);
        Hooks hooks;
        ASSERT_EQ(archive(run, path), 0) << run.m_ConsumerErrorMsgP;
        EXPECT_EQ(run.m_BytesWritten.load(), size);
        EXPECT_EQ(run.m_ExpectedBytes.load(), size);
        EXPECT_EQ(run.m_ErrorMsgP, nullptr);
        EXPECT_EQ(HookLog::get().votes, std::vector<int>{QRT_VOTE_COMMIT});
        EXPECT_EQ(HookLog::get().bindSendTypes, std::vector<int>{QRT_SEND_BACKUP});
        EXPECT_EQ(HookLog::get().sendTypes, std::vector<int>{QRT_SEND_BACKUP});

        // Found under the name built independently: "/alpha.KYVLOGS", the 42-character log
        // name, "/" and the extent's file name.
        std::vector<S_qryRespBackupData> found = versions(logName(fileName), QRT_STATE_ACTIVE);
        ASSERT_EQ(found.size(), 1u);
        const S_qryRespBackupData& object = found[0];
        EXPECT_EQ(object.objName.objType, QRT_OBJ_FILE);
        EXPECT_EQ(object.sizeEstimate.hi, 0u);
        EXPECT_EQ(object.sizeEstimate.lo, size);
        EXPECT_EQ(object.objCompressed, 0);
        EXPECT_STREQ(object.mcName, "STANDARD");
        ASSERT_EQ(object.objInfolen, kLogObjInfoLength);
        EXPECT_EQ(infoBytes(object.objInfo), infoBytes(reinterpret_cast<const char*>(kActiveLogInfo)));
        EXPECT_EQ(dump(object.objId), pattern(size));
        expectedEvents.push_back(started(path));
        expectedEvents.push_back(archived(path));
    }
    EXPECT_EQ(events(), expectedEvents);
}

TEST_F(BackupLogTest, TheRecordAndTheSendTypeFollowTheArguments) {
    const std::string path = extent("inactive.txf", 10);
    CBackupLog run(2, 4);
    Hooks hooks;
    ASSERT_EQ(archive(run, path, 0, /*mountWait=*/1, /*activeLog=*/0), 0) << run.m_ConsumerErrorMsgP;
    EXPECT_EQ(HookLog::get().bindSendTypes, std::vector<int>{QRT_SEND_BACKUP});
    EXPECT_EQ(HookLog::get().sendTypes, std::vector<int>{QRT_SEND_BACKUP_MOUNTWAIT});
    std::vector<S_qryRespBackupData> found = versions(logName("inactive.txf"), QRT_STATE_ACTIVE);
    ASSERT_EQ(found.size(), 1u);
    logObjInfo_s info;
    memcpy(&info, found[0].objInfo, sizeof info);
    readObjInfo(&info);
    EXPECT_EQ(info.activeLog, 0u);
    EXPECT_EQ(info.kyvoraRetVersion, 0x1A2B);
    EXPECT_EQ(info.kyvoraLogType, 1);
    EXPECT_EQ(info.vornApiVersion.version, 5);
    EXPECT_EQ(info.vornApiVersion.release, 5);
}

// Each storage answer inside the run, with the extent of four buffers: the run's result, the
// transaction's vote (none when no transaction was begun), the text the caller gets (the
// storage client's text for textCode; 0: none); nothing is kept, and 5205 follows 5203.
TEST_F(BackupLogTest, StorageAnswersDecideResultVoteAndMessages) {
    struct Case {
        const char* fault;   // stand-in fault, or null
        const char* file;    // extent file name (the options exclude "excluded", bind "nocopy")
        int expected;
        int vote;            // 0: no transaction
        int textCode;        // storage code whose text the caller gets; 0: an empty text
    } cases[] = {
        {nullptr, "excluded.txf", RC_EXCLUDED, QRT_VOTE_ABORT, QRT_RC_EXCLUDED},
        {nullptr, "nocopy.txf", RC_LOG_NO_COPY_GROUP, QRT_VOTE_ABORT, 0},
        {"qrtBeginTxn#1=157", "a.txf", RC_TXN_REFUSED, 0, QRT_RC_WILL_ABORT},
        {"qrtBeginTxn#1=2107", "a.txf", RC_STORAGE_FAILED, 0, QRT_RC_CATALOG},
        {"qrtBindMC#1=2103", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_ABORT, QRT_RC_INVALID_PARM},
        // A 157 leaves the outcome to the transaction's end, which refuses the commit.
        {"qrtBindMC#1=157", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_COMMIT, QRT_RC_WILL_ABORT},
        {"qrtSendObj#1=157", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_COMMIT, QRT_RC_WILL_ABORT},
        {"qrtSendObj#1=2106", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_ABORT, QRT_RC_STORE_IO},
        {"qrtSendData#2=157", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_COMMIT, QRT_RC_WILL_ABORT},
        {"qrtSendData#2=155", "a.txf", RC_SEND_UNCOMPRESSED, QRT_VOTE_ABORT, QRT_RC_OBJECT_GREW},
        {"qrtSendData#3=2106", "a.txf", QRT_RC_STORE_IO, QRT_VOTE_ABORT, QRT_RC_STORE_IO},
        {"qrtSendData#2=-72", "a.txf", QRT_RC_CONNECTION_LOST, QRT_VOTE_ABORT, QRT_RC_CONNECTION_LOST},
        {"qrtEndSendObj#1=155", "a.txf", RC_SEND_UNCOMPRESSED, QRT_VOTE_ABORT, QRT_RC_OBJECT_GREW},
        {"qrtEndSendObj#1=157", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_COMMIT, QRT_RC_WILL_ABORT},
        {"qrtEndSendObj#1=2106", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_ABORT, QRT_RC_STORE_IO},
        {"qrtEndTxn#1=2302:2106", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_COMMIT, QRT_RC_STORE_IO},
        {"qrtEndTxn#1=2107", "a.txf", RC_STORAGE_FAILED, QRT_VOTE_COMMIT, QRT_RC_CATALOG},
    };
    std::vector<std::string> expectedEvents;
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::string(tc.fault != nullptr ? tc.fault : "") + " " + tc.file);
        restart(tc.fault);
        const std::string path = extent(tc.file, 3 * 4096 + 5);
        CBackupLog run(2, 4);
        Hooks hooks;
        EXPECT_EQ(archive(run, path), tc.expected);
        EXPECT_EQ(HookLog::get().votes, tc.vote == 0 ? std::vector<int>{} : std::vector<int>{tc.vote});
        ASSERT_NE(run.m_ErrorMsgP, nullptr);
        EXPECT_EQ(run.m_ErrorMsgP, run.m_ConsumerErrorMsgP);
        EXPECT_EQ(std::string(run.m_ErrorMsgP), tc.textCode == 0 ? "" : storageText(tc.textCode, handle));
        EXPECT_TRUE(versions(objName(kLogSpace, kSampleLogHl, (std::string("/") + tc.file).c_str())).empty());
        expectedEvents.push_back(started(path));
        expectedEvents.push_back(notArchived(path));
    }
    EXPECT_EQ(events(), expectedEvents);
}

// A server that takes the commit after answering 157 to the binding gets no object: the
// run says so (1304 with the 157's text, 5205) and does not leave the producer waiting.
TEST_F(BackupLogTest, ACommitTakenAfter157WithoutTheObjectIsNoArchive) {
    const std::string path = extent("taken.txf", 8 * 4096);
    CBackupLog run(2, 4);
    Hooks hooks;
    HookLog::get().bindAnswer = QRT_RC_WILL_ABORT;
    int rc = -1;
    dmtest::finishesWithin(std::chrono::seconds(20), [&] { rc = archive(run, path); }, [&] { run.cancel(); });
    EXPECT_EQ(rc, RC_TXN_REFUSED);
    EXPECT_EQ(HookLog::get().votes, std::vector<int>{QRT_VOTE_COMMIT});
    ASSERT_NE(run.m_ErrorMsgP, nullptr);
    EXPECT_EQ(std::string(run.m_ErrorMsgP), storageText(QRT_RC_WILL_ABORT, handle));
    EXPECT_TRUE(versions(logName("taken.txf")).empty());
    EXPECT_EQ(events(), (std::vector<std::string>{started(path), notArchived(path)}));
}

TEST_F(BackupLogTest, ARefusedServerLogMessageDoesNotStopTheArchive) {
    restart("qrtLogEventEx#1=2107");
    const std::string path = extent("a.txf", 100);
    CBackupLog run(2, 4);
    EXPECT_EQ(archive(run, path), 0);
    EXPECT_EQ(versions(logName("a.txf"), QRT_STATE_ACTIVE).size(), 1u);
    EXPECT_EQ(events(), std::vector<std::string>{archived(path)});
}

TEST_F(BackupLogTest, AnExtentThatGrewIsSentAgainMarkedCompressed) {
    restart("qrtSendData#2=155");
    const std::string path = extent("grew.txf", 3 * 4096 + 5);
    CBackupLog run(2, 4);
    ASSERT_EQ(archive(run, path), RC_SEND_UNCOMPRESSED);
    EXPECT_TRUE(versions(logName("grew.txf")).empty());

    ASSERT_EQ(archive(run, path, /*retryUncompressed=*/1), 0) << run.m_ConsumerErrorMsgP;
    EXPECT_EQ(run.m_ErrorMsgP, nullptr);
    EXPECT_STREQ(run.m_ConsumerErrorMsgP, "");
    std::vector<S_qryRespBackupData> found = versions(logName("grew.txf"));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].objCompressed, 1);
    EXPECT_EQ(dump(found[0].objId), pattern(3 * 4096 + 5));
    EXPECT_EQ(events(), (std::vector<std::string>{started(path), notArchived(path), started(path), archived(path)}));
}

// A cancel by the caller at a chosen step: before the server log is written nothing is said
// to the storage server; after it the run ends with 5205 and an aborted transaction.
TEST_F(BackupLogTest, ACancelBeforeOrDuringTheSendKeepsNothing) {
    struct Case {
        const char* entry;  // the stop: the n-th call of this entry point
        int n;
        int vote;           // 0: no transaction
        bool messages;      // 5203 and 5205 written
    } cases[] = {
        {"qrtQueryApiVersion", 1, 0, false},  // before anything was sent
        {"qrtLogEventEx", 1, 0, true},        // after 5203, before the transaction
        {"qrtSendData", 1, QRT_VOTE_ABORT, true},  // after the first data block
    };
    std::vector<std::string> expectedEvents;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.entry);
        const std::string fileName = std::string("cancel-") + tc.entry + ".txf";
        const std::string path = extent(fileName, 8 * 4096);
        CBackupLog run(2, 4);
        Hooks hooks;
        int cancelled = 0;
        Hooks::stopAt(tc.entry, tc.n, run, cancelled);
        const int rc = run.run(20, nullptr, &server, &sessInfo, 0, cancelled, handle, kLogSpace, 1, kSampleLogNumber,
                               path.c_str(), sampleLogId(), 0);
        EXPECT_TRUE(HookLog::get().stopped);
        EXPECT_EQ(rc, RC_CANCELLED);
        EXPECT_EQ(cancelled, 1);
        EXPECT_EQ(HookLog::get().votes, tc.vote == 0 ? std::vector<int>{} : std::vector<int>{tc.vote});
        EXPECT_TRUE(versions(logName(fileName)).empty());
        if (tc.messages) {
            expectedEvents.push_back(started(path));
            expectedEvents.push_back(notArchived(path));
        }
    }
    EXPECT_EQ(events(), expectedEvents);
}

TEST_F(BackupLogTest, AMissingExtentFailsWithItsPathAndSaysNothingToTheServer) {
    const std::string path = scratch.file("gone.txf");
    CBackupLog run(2, 4);
    const int rc = archive(run, path);
    // The producer's open (408) or the consumer's size query (407), whichever comes first.
    ASSERT_TRUE(rc == RC_OPEN_READ_FAILED || rc == RC_NO_FILE_SIZE) << rc;
    ASSERT_NE(run.m_ErrorMsgP, nullptr);
    EXPECT_EQ(std::string(run.m_ErrorMsgP), catalogText(rc, path));
    if (rc == RC_OPEN_READ_FAILED) {
        EXPECT_EQ(std::string(run.m_ErrorMsgP), "ZLD0200E The file " + path + " could not be opened for reading.\n");
    }
    EXPECT_TRUE(events().empty());
}

// Missing arguments and a path or file-space name longer than 1024 characters are refused
// before any thread starts; a refused run shows nothing of the run before it.
TEST_F(BackupLogTest, MissingOrOverlongArgumentsAreRefused) {
    const std::string path = extent("a.txf", 100);
    const std::string longText = "/" + std::string(1024, 'x');  // 1025 characters
    struct Case {
        const char* what;
        bool server, session;
        uint32_t handleUsed;
        const char* fsName;
        const char* logPath;
    } cases[] = {
        {"no server information", false, true, 1, kLogSpace, path.c_str()},
        {"no session information", true, false, 1, kLogSpace, path.c_str()},
        {"handle 0", true, true, 0, kLogSpace, path.c_str()},
        {"no file space", true, true, 1, nullptr, path.c_str()},
        {"empty file space", true, true, 1, "", path.c_str()},
        {"no path", true, true, 1, kLogSpace, nullptr},
        {"empty path", true, true, 1, kLogSpace, ""},
        {"path too long", true, true, 1, kLogSpace, longText.c_str()},
        {"file space too long", true, true, 1, longText.c_str(), path.c_str()},
    };
    CBackupLog run(2, 4);
    ASSERT_EQ(archive(run, path), 0);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        // What an earlier failed run leaves behind.
        run.m_BytesWritten = 100;
        run.m_ErrorMsgP = run.m_ConsumerErrorMsgP;
        Hooks hooks;
        int cancelled = 0;
        const int rc = run.run(1000, nullptr, tc.server ? &server : nullptr, tc.session ? &sessInfo : nullptr, 0,
                               cancelled, tc.handleUsed != 0 ? handle : 0, tc.fsName, 1, kSampleLogNumber, tc.logPath,
                               sampleLogId(), 0);
        EXPECT_EQ(rc, RC_INTERNAL_ERROR);
        EXPECT_EQ(HookLog::get().apiVersionCalls, 0) << "no consumer ran";
        EXPECT_EQ(run.m_BytesWritten.load(), 0u);
        EXPECT_EQ(run.m_ErrorMsgP, nullptr);
    }
    EXPECT_EQ(events(), (std::vector<std::string>{started(path), archived(path)}));
}

TEST_F(BackupLogTest, APathOfExactly1024CharactersIsArchived) {
    // Folders of up to 200 characters under the scratch folder, then a file name that brings
    // the path to 1024 characters.
    std::string dir = scratch.path();
    while (1024 - dir.size() > 260) {
        dir += "/" + std::string(200, 'd');
        std::filesystem::create_directory(dir);
    }
    const std::string fileName = std::string(1024 - dir.size() - 1, 'f');
    const std::string path = dir + "/" + fileName;
    ASSERT_EQ(path.size(), 1024u);
    ASSERT_LE(fileName.size(), 255u);
    std::ofstream(path, std::ios::binary) << pattern(50);
    CBackupLog run(2, 4);
    ASSERT_EQ(archive(run, path), 0) << run.m_ConsumerErrorMsgP;
    std::vector<S_qryRespBackupData> found = versions(logName(fileName), QRT_STATE_ACTIVE);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(dump(found[0].objId), pattern(50));
}
