// Data mover: failures of a database restore run. A restore that did not get the whole change
// information never tells the mail server that the apply finished; a backup record that
// cannot describe its data object restores nothing; the target file's space and arguments.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "datamover/byteio.h"
#include "dbrunfixture.h"

using namespace dbtest;

namespace {

class DbRestore : public DbRunFixture {
protected:
    // A backed-up database of 8 KB with writes during its backup (some change information),
    // and its backup version.
    void SetUp() override {
        // The hook makes the database change during its backup, so the backup version carries
        // change information after the image.
        DbRunFixture::SetUp();
        if (HasFatalFailure()) return;
        db = createDb("r/restore.qfb", 8, 5, "Restore me");
        addHook("on-hwm r/restore.qfb 4096 write 10 20 AB");
        ASSERT_EQ(backup(*db), 0);
        ASSERT_TRUE(activeVersion(*db, &version));
        info = recordOf(version);
        // The data object is the image followed by the change information, so it must be more than
        // 64 bytes longer than the image.
        ASSERT_GT(uint64_t{info.dataObjSize}, uint64_t{info.dbSize} + 64) << "change information was captured";
        target = scratch.file("restored/r/restore.qfb");
        // Clears the mail calls of the backup, so each test sees only its restore's calls.
        clearMailCalls();
    }
    void TearDown() override {
        // Puts the default free-space query back after tests that replaced it.
        setFreeBytesQuery(nullptr);
        DbRunFixture::TearDown();
    }
    std::vector<std::string> applyEnds() { return callsOf("QFBBackupEndApplyChangeInfo"); }

    DbRecord* db = nullptr;
    S_qryRespBackupData version;
    dbObjInfo_s info;
    std::string target;
};

uint64_t& freeBytesAnswer() {
    static uint64_t bytes = 0;
    return bytes;
}
// Replaces the free-space query and answers whatever freeBytesAnswer holds.
int fixedFreeBytes(const char*, uint64_t* freeP) {
    *freeP = freeBytesAnswer();
    return 0;
}

}  // namespace

// Every apply of the change information fails with 7007. The consumer's text carries that failure,
// the apply is ended once with "flags=1 -> 0", and the mail thread is still ended once.
TEST_F(DbRestore, AFailingFirstApplyEndsTheApplyAsIncomplete) {
    mailFaults("QFBBackupApplyNextChangeInfo#*=7007");
    clearMailCalls();
    CRestoreDb run(3, 4);
    EXPECT_EQ(restore(version, target, &run), RC_MAIL_CALL_FAILED);
    EXPECT_EQ(std::string(run.m_ErrorMsgP), mailText(7007));
    EXPECT_EQ(run.m_ErrorMsgP, run.m_ConsumerErrorText);
    ASSERT_EQ(applyEnds().size(), 1u);
    EXPECT_NE(applyEnds()[0].find("flags=1 -> 0"), std::string::npos) << applyEnds()[0];
    EXPECT_EQ(callsOf("TelvaTermThread").size(), 1u);
}

// Editing the record makes the stream end early. In the first case the record claims 10 bytes more
// than the object holds, so the stream ends inside the change information. In the second the image
// claims to be longer than the whole object, so the apply never starts. Both cases give
// RC_INTERNAL_ERROR after writing every real byte.
TEST_F(DbRestore, AStreamEndingEarlyIsNeverAFinishedApply) {
    struct Case {
        const char* what;
        uint64_t dbSize;
        uint64_t dataObjSize;
        bool applied;  // the apply was begun (and must end as incomplete)
    } cases[] = {
        {"in the change information", info.dbSize, info.dataObjSize + 10, true},
        {"in the image", info.dataObjSize + 100, info.dataObjSize + 200, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        clearMailCalls();
        dbObjInfo_s changed = info;
        changed.dbSize = tc.dbSize;
        changed.dataObjSize = tc.dataObjSize;
        S_qryRespBackupData edited = version;
        setRecord(edited, changed);
        CRestoreDb run(3, 4);
        EXPECT_EQ(restore(edited, target, &run), RC_INTERNAL_ERROR);
        EXPECT_STREQ(run.m_ConsumerErrorText, "");
        EXPECT_EQ(run.m_BytesWritten.load(), uint64_t{info.dataObjSize});
        if (tc.applied) {
            ASSERT_EQ(applyEnds().size(), 1u);
            EXPECT_NE(applyEnds()[0].find("flags=1 -> 0"), std::string::npos) << applyEnds()[0];
        } else {
            EXPECT_TRUE(callsOf("QFBBackupStartApplyChangeInfo").empty());
            EXPECT_TRUE(applyEnds().empty());
        }
    }
}

// A data object one byte shorter than its image is refused before anything is written: there is no
// file and there are no mail calls.
TEST_F(DbRestore, ADataObjectShorterThanItsImageRestoresNothing) {
    dbObjInfo_s changed = info;
    changed.dataObjSize = info.dbSize - 1;
    S_qryRespBackupData edited = version;
    setRecord(edited, changed);
    CRestoreDb run(3, 4);
    EXPECT_EQ(restore(edited, target, &run), RC_INTERNAL_ERROR);
    EXPECT_EQ(std::string(run.m_ErrorMsgP),
              "ZLD5250E The backup version to be restored into " + target + " is not valid: its data object holds " +
                  std::to_string(info.dbSize - 1) + " bytes, fewer than the " + std::to_string(info.dbSize) +
                  " bytes of its database image. Nothing was restored.\n");
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(run.m_BytesWritten.load(), 0u);
    EXPECT_EQ(mailCalls(), "");
    // The version itself restores whole.
    EXPECT_EQ(restore(version, target), 0);
}

// Only the image's bytes need to be free. With dbSize - 1 free the run fails with RC_NO_SPACE;
// with exactly dbSize it succeeds, and the file ends at dbSize bytes.
TEST_F(DbRestore, TheImageNeedsItsFreeSpaceTheChangeInformationDoesNot) {
    setFreeBytesQuery(fixedFreeBytes);
    freeBytesAnswer() = info.dbSize - 1;
    CRestoreDb run(3, 4);
    EXPECT_EQ(restore(version, target, &run), RC_NO_SPACE);
    EXPECT_EQ(std::string(run.m_ConsumerErrorText),
              "ZLD0208E There is not enough free space in the file system for the file " + target + ".\n");
    EXPECT_FALSE(std::filesystem::exists(target));
    freeBytesAnswer() = info.dbSize;
    EXPECT_EQ(restore(version, target, &run), 0);
    EXPECT_EQ(std::filesystem::file_size(target), uint64_t{info.dbSize});
}

// A zero handle or a null target is refused. The copy into a vector supplies the non-const char
// pointer that run takes.
TEST_F(DbRestore, RequiredArgumentsAndTheRunAfterAFailure) {
    std::vector<char> file(target.begin(), target.end());
    file.push_back('\0');
    CRestoreDb run(3, 4);
    EXPECT_EQ(run.run(1000, nullptr, server, sessInfo, version, cancelled, 0, file.data()), RC_INTERNAL_ERROR);
    EXPECT_EQ(run.run(1000, nullptr, server, sessInfo, version, cancelled, handle, nullptr), RC_INTERNAL_ERROR);
    // A target that cannot be written: its directory is a file.
    scratch.write("blocked", "a file");
    const std::string blocked = scratch.file("blocked/restore.qfb");
    // A file where a directory must go gives RC_MKDIR_FAILED, and the same object still restores
    // whole afterwards.
    EXPECT_EQ(restore(version, blocked, &run), RC_MKDIR_FAILED);
    EXPECT_EQ(std::string(run.m_ErrorMsgP),
              "ZLD0206E A directory on the path " + blocked + " could not be created, or a file is in its place.\n");
    // The same object restores the next version whole.
    EXPECT_EQ(restore(version, target, &run), 0);
    // m_BytesWritten counts the whole data object, image plus change information, not the file's
    // size.
    EXPECT_EQ(run.m_BytesWritten.load(), uint64_t{info.dataObjSize});
}
