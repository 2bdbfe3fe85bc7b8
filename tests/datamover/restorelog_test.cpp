// Data mover: the log restore run against the storage stand-in: an archived extent written
// back byte for byte, a file that must take exactly the size estimate, storage failures with
// their texts, and missing arguments.
#include "datamover/restorelog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "logruns.h"

using namespace logtest;

namespace {

class RestoreLogTest : public LogRunFixture {
protected:
    // Archives an extent of size bytes named fileName; returns its query record.
    S_qryRespBackupData archived(const std::string& fileName, size_t size) {
        // Zeroed first, so a failed archive hands back an all-zero record instead of indeterminate
        // bytes, and the test fails at the expectations below.
        S_qryRespBackupData record;
        memset(&record, 0, sizeof record);
        CBackupLog backup(2, 4);
        EXPECT_EQ(archive(backup, scratch.write(fileName, pattern(size))), 0);
        std::vector<S_qryRespBackupData> found = versions(logName(fileName), QRT_STATE_ACTIVE);
        EXPECT_EQ(found.size(), 1u);
        // The guard keeps found[0] from being read when no active version was found; the size
        // check above has already reported that.
        if (!found.empty()) record = found[0];
        return record;
    }
};

// Splits the 64-bit size into two 32-bit halves, high half first in the brace order: 101 gives {0,
// 101}, and 2^32 + 5 gives {1, 5}.
void setSizeEstimate(S_qryRespBackupData& record, uint64_t size) {
    record.sizeEstimate = dsStruct64_t{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
}

}  // namespace

TEST_F(RestoreLogTest, ARestoredLogEqualsTheArchivedOne) {
    // 0 is an empty extent, 100 fits in one piece, and 4096 and 3 * 4096 + 5 sit exactly on and
    // just past whole multiples of 4096. 70000 needs many pieces.
    const size_t sizes[] = {0, 100, 4096, 3 * 4096 + 5, 70000};
    // Because one object serves every size, the byte counters and error pointer checked below must
    // be reset by each run, not carried over from the previous size.
    CRestoreLog run(3, 4);  // one object for every log, as the recovery keeps it
    for (size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string name = "log" + std::to_string(size) + ".txf";
        S_qryRespBackupData record = archived(name, size);
        // A target in folders that do not exist yet.
        const std::string target = scratch.file("restored/" + std::to_string(size) + "/" + name);
        // On failure this prints both sides' texts, since the caller cannot tell which side
        // failed.
        ASSERT_EQ(restore(run, record, target), 0) << run.m_ProducerErrorMsgP << run.m_ConsumerErrorMsgP;
        EXPECT_EQ(ScratchDir::read(target), pattern(size));
        EXPECT_EQ(run.m_BytesWritten.load(), size);
        EXPECT_EQ(run.m_BytesRead.load(), size);
        EXPECT_EQ(run.m_ExpectedBytes.load(), size);
        // A successful run leaves the error pointer null rather than pointing at an empty text.
        EXPECT_EQ(run.m_ErrorMsgP, nullptr);
    }
}

// The file takes exactly the record's size estimate: an existing file is truncated first, an
// object longer or shorter than the estimate gives 419 without a text, the file holding what
// was written.
TEST_F(RestoreLogTest, TheFileTakesExactlyTheSizeEstimate) {
    S_qryRespBackupData empty = archived("empty.txf", 0);
    S_qryRespBackupData hundred = archived("hundred.txf", 100);
    struct Case {
        const char* what;
        const S_qryRespBackupData* record;
        uint64_t estimate;
        int expected;
        size_t fileSize;  // what the target holds afterwards
    } cases[] = {
        {"empty object, estimate 0", &empty, 0, 0, 0},
        {"100 bytes, estimate 0", &hundred, 0, RC_INTERNAL_ERROR, 0},
        {"100 bytes, estimate 99", &hundred, 99, RC_INTERNAL_ERROR, 99},
        {"100 bytes, estimate 101", &hundred, 101, RC_INTERNAL_ERROR, 100},
        {"100 bytes, estimate 100", &hundred, 100, 0, 100},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        // The 5000-byte older file makes truncation visible. With estimate 0 the 100-byte object
        // leaves an empty file, estimate 99 leaves 99 bytes, and estimate 101 leaves all 100
        // bytes.
        const std::string target = scratch.write("target.txf", std::string(5000, 'o'));  // an older, longer file
        S_qryRespBackupData record = *tc.record;
        setSizeEstimate(record, tc.estimate);
        CRestoreLog run(2, 4);
        EXPECT_EQ(restore(run, record, target), tc.expected);
        // The empty object's case compares with pattern(100).substr(0, 0), an empty string, so one
        // expression serves every case.
        EXPECT_EQ(ScratchDir::read(target), pattern(100).substr(0, tc.fileSize));
        if (tc.expected != 0) {
            // A size mismatch is reported by the consumer side, with its text left empty.
            EXPECT_EQ(run.m_ErrorMsgP, run.m_ConsumerErrorMsgP);
            EXPECT_STREQ(run.m_ErrorMsgP, "");
        }
    }
}

TEST_F(RestoreLogTest, StorageFailuresGiveTheStorageText) {
    // Three whole 4096-byte multiples plus 5 bytes, so the data is fetched in more than one piece
    // and a fault on the second data call can be reached.
    S_qryRespBackupData record = archived("big.txf", 3 * 4096 + 5);
    struct Case {
        const char* fault;
        int expected;
        int textCode;
    } cases[] = {
        {"qrtGetObj#1=2105", RC_STORAGE_FAILED, QRT_RC_OBJ_NOT_FOUND},
        {"qrtGetData#1=157", RC_TXN_REFUSED, QRT_RC_WILL_ABORT},
        {"qrtGetData#2=-72", RC_STORAGE_FAILED, QRT_RC_CONNECTION_LOST},
        {"qrtEndGetObj#1=2103", RC_STORAGE_FAILED, QRT_RC_INVALID_PARM},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.fault);
        restart(tc.fault);
        CRestoreLog run(2, 4);
        EXPECT_EQ(restore(run, record, scratch.file("target.txf")), tc.expected);
        // ASSERT rather than EXPECT, because the next line builds a string from this pointer and
        // must not run when it is wrong.
        ASSERT_EQ(run.m_ErrorMsgP, run.m_ProducerErrorMsgP);
        // The message is the storage text for the case's code and the session handle, not a text
        // of the data mover's own.
        EXPECT_EQ(std::string(run.m_ErrorMsgP), storageText(tc.textCode, handle));
    }
}

TEST_F(RestoreLogTest, ATargetThatCannotBeMadeFailsWithItsMessage) {
    S_qryRespBackupData record = archived("log.txf", 100);
    // A plain file where a folder must be created makes the directory step fail. The empty folder
    // in the second case is a target that exists but cannot be opened as a file.
    const std::string blocker = scratch.write("plain-file", "x");  // a file where a folder should be
    const std::string folder = scratch.file("a-folder");
    std::filesystem::create_directory(folder);
    struct Case {
        std::string target;
        int expected;
        std::string text;
    } cases[] = {
        {blocker + "/log.txf", RC_MKDIR_FAILED,
         "ZLD0206E A directory on the path " + blocker + "/log.txf could not be created, or a file is in its place.\n"},
        {folder, RC_OPEN_WRITE_FAILED, "ZLD0201E The file " + folder + " could not be opened for writing.\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.target);
        CRestoreLog run(2, 4);
        EXPECT_EQ(restore(run, record, tc.target), tc.expected);
        // Both failures come from the consumer, the side that makes folders and opens the target.
        ASSERT_EQ(run.m_ErrorMsgP, run.m_ConsumerErrorMsgP);
        EXPECT_EQ(std::string(run.m_ErrorMsgP), tc.text);
    }
}

TEST_F(RestoreLogTest, MissingArgumentsAreRefused) {
    S_qryRespBackupData record = archived("log.txf", 100);
    const std::string target = scratch.file("target.txf");
    struct Case {
        const char* what;
        bool server, session, withRecord, file;
        uint32_t handleUsed;
    } cases[] = {
        {"no server information", false, true, true, true, 1},
        {"no session information", true, false, true, true, 1},
        {"no record", true, true, false, true, 1},
        {"no file name", true, true, true, false, 1},
        {"handle 0", true, true, true, true, 0},
    };
    // One object for all cases, with stale state planted before each call, shows that a refused
    // call still clears the counters and the error pointer.
    CRestoreLog run(2, 4);
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        run.m_BytesWritten = 100;  // what an earlier run leaves behind
        run.m_ErrorMsgP = run.m_ProducerErrorMsgP;
        int cancelled = 0;
        // Each case withholds exactly one argument, or passes handle 0, while every other argument
        // stays valid.
        EXPECT_EQ(run.run(1000, nullptr, tc.server ? &server : nullptr, tc.session ? &sessInfo : nullptr,
                          tc.withRecord ? &record : nullptr, cancelled, tc.handleUsed != 0 ? handle : 0,
                          tc.file ? target.c_str() : nullptr),
                  RC_INTERNAL_ERROR);
        EXPECT_EQ(run.m_BytesWritten.load(), 0u);
        EXPECT_EQ(run.m_ErrorMsgP, nullptr);
        // The target never appears, so the refusal comes before anything is created or opened.
        EXPECT_FALSE(std::filesystem::exists(target));
    }
}
