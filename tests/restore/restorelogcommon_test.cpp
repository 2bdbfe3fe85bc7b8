// Restore: what the log restores share: the target path of a stored log name (checked and
// bounded), the removal of what a failed run left, and the recognition of a backup of the
// active log.
#include "restore/restorelogcommon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "common/ut/rc.h"
#include "restore/restorelogone.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

namespace {

class LogTargetTest : public MessageFixture {
protected:
    void SetUp() override { ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0); }
};

}  // namespace

TEST_F(LogTargetTest, TheTargetIsTheFolderOneSlashAndTheStoredName) {
    const std::string longFolder = "/" + std::string(2047, 'd');  // 2048 characters
    const std::string longName(255, 'n');
    struct Case {
        std::string dir;
        std::string name;
        int expected;
        std::string path;
        std::string text;
    } cases[] = {
        {"/logs", "ext00000001.tlx", RC_OK, "/logs/ext00000001.tlx", ""},
        {"/logs/", "ext00000001.tlx", RC_OK, "/logs/ext00000001.tlx", ""},
        {"", "ext00000001.tlx", RC_OK, "ext00000001.tlx", ""},
        {"/logs", "a..b.tlx", RC_OK, "/logs/a..b.tlx", ""},
        {longFolder, longName, RC_OK, longFolder + "/" + longName, ""},
        {longFolder, longName + "x", RC_PATH_BUFFER_SHORT, "",
         "ZLD0167E The path is too long for the buffer that should hold it.\n"},
        {"/logs", "..", RC_NAME_HAS_PARENT, "",
         "ZLD0220E The name .. holds a '..' component and is not used as a local path.\n"},
        {"/logs", ".", RC_LOG_NAME_NOT_PLAIN, "",
         "ZLD0221E The stored log name . is not a plain file name, so it is not used as a local path.\n"},
        {"/logs", "", RC_LOG_NAME_NOT_PLAIN, "",
         "ZLD0221E The stored log name  is not a plain file name, so it is not used as a local path.\n"},
        {"/logs", "../escape.tlx", RC_LOG_NAME_NOT_PLAIN, "",
         "ZLD0221E The stored log name ../escape.tlx is not a plain file name, so it is not used as a local "
         "path.\n"},
        {"/logs", "sub/ext.tlx", RC_LOG_NAME_NOT_PLAIN, "",
         "ZLD0221E The stored log name sub/ext.tlx is not a plain file name, so it is not used as a local path.\n"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.dir.substr(0, 20) + " + " + tc.name.substr(0, 20));
        char path[kLogTargetPathSize];
        char text[kLogMsgSize];
        EXPECT_EQ(buildLogTargetPath(tc.dir.c_str(), tc.name.c_str(), path, sizeof path, text, sizeof text),
                  tc.expected);
        EXPECT_EQ(path, tc.path);
        EXPECT_EQ(text, tc.text);
    }
}

// The folder a prefetched log goes to is that of the log the mail server asked for: a log
// directly under "/" has "/" (not the working directory).
TEST(LogFolder, IsTheTextBeforeTheLastSlash) {
    struct Case {
        const char* path;
        const char* folder;
        const char* next;  // the path of the next log, "ext2.tlx", in that folder
    } cases[] = {
        {"/ext1.tlx", "/", "/ext2.tlx"},
        {"/logs/ext1.tlx", "/logs", "/logs/ext2.tlx"},
        {"/a/b/ext1.tlx", "/a/b", "/a/b/ext2.tlx"},
        {"logs/ext1.tlx", "logs", "logs/ext2.tlx"},
        {"ext1.tlx", "", "ext2.tlx"},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.path);
        char folder[64];
        logFolderOf(tc.path, folder, sizeof folder);
        EXPECT_STREQ(folder, tc.folder);
        char next[kLogTargetPathSize];
        ASSERT_EQ(buildLogTargetPath(folder, "ext2.tlx", next, sizeof next, nullptr, 0), RC_OK);
        EXPECT_STREQ(next, tc.next);
    }
}

// What a failed run leaves at its target is removed when the run made or changed it, never
// when it did not touch it.
TEST(ActiveLogBackupTest, TheActiveLogWordCountsExceptForTheEarlyWritersWords) {
    struct Case {
        uint32_t activeLog;
        uint16_t release, version, level;
        bool active;
    } cases[] = {
        {1, 5, 5, 3, true}, {0, 5, 5, 3, false}, {1, 1, 1, 0, false}, {0, 1, 1, 0, false},
        {1, 1, 1, 1, true}, {1, 0, 1, 0, true},  {1, 1, 0, 0, true},  {2, 5, 5, 3, false},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.activeLog) + " " + std::to_string(tc.release) + "." +
                     std::to_string(tc.version) + "." + std::to_string(tc.level));
        S_qryRespBackupData record;
        memset(&record, 0, sizeof record);
        logObjInfo_s* info = logInfoOf(record);
        info->agentVersion.release = tc.release;
        info->agentVersion.version = tc.version;
        info->agentVersion.level = tc.level;
        info->activeLog = tc.activeLog;
        EXPECT_EQ(isActiveLogBackup(record), tc.active);
    }
}
