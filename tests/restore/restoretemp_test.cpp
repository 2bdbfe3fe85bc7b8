// Restore: the temporary copy of a database restore: its hidden name beside the final name,
// the leftovers of ended runs it removes (and the copies of running ones it keeps), and how it
// takes its place.
#include "restore/restoretemp.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

namespace {

namespace fs = std::filesystem;

std::string catalog209(const std::string& from, const std::string& to) {
    char text[2304];
    catalogText(text, sizeof text, 209, from.c_str(), to.c_str());
    return text;
}

class RestoreTempTest : public MessageFixture {
protected:
    ScratchDir scratch;
    std::string folder = scratch.file("mail");
    std::string finalName = folder + "/a.qfb";
    char message[2304] = "";

    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        fs::create_directories(folder);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
};

TEST_F(RestoreTempTest, CopyIsHiddenBesideTheFinalNameAndForItsOwnerOnly) {
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
    const fs::path name(copy.name());
    EXPECT_EQ(name.parent_path().string(), folder);
    const std::string file = name.filename().string();
    EXPECT_EQ(file.rfind(".a.qfb.rst-", 0), 0u) << file;
    EXPECT_EQ(file.size(), std::string(".a.qfb.rst-").size() + 6);
    EXPECT_EQ(fs::status(name).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::file_size(name), 0u);
    copy.discard();
    EXPECT_EQ(names(), std::vector<std::string>{}) << "a copy that was not placed goes";
    EXPECT_STREQ(copy.name(), "");
}

TEST_F(RestoreTempTest, MissingFoldersOfTheFinalNameAreMade) {
    const std::string deeper = folder + "/x/y/b.qfb";
    RestoreTemp copy;
    ASSERT_EQ(copy.create(deeper.c_str(), message, sizeof message), RC_OK) << message;
    EXPECT_EQ(fs::path(copy.name()).parent_path().string(), folder + "/x/y");
}

TEST_F(RestoreTempTest, AFileWhereAFolderMustBeRefusesTheCopy) {
    std::ofstream(folder + "/x") << "in the way";
    const std::string blocked = folder + "/x/b.qfb";
    RestoreTemp copy;
    const int rc = copy.create(blocked.c_str(), message, sizeof message);
    EXPECT_EQ(rc, RC_MKDIR_FAILED);
    char expected[2304];
    agentRcText(RC_MKDIR_FAILED, expected, sizeof expected, blocked.c_str());
    EXPECT_STREQ(message, expected);
    EXPECT_STREQ(copy.name(), "");
}

// The leftovers of runs for the same final name whose lock can be taken go; everything else
// in the folder stays.
TEST_F(RestoreTempTest, LeftoversOfEndedRunsGoAndCopiesOfRunningOnesStay) {
    struct Case {
        const char* name;
        bool held;  // a running restore holds its lock
        bool link;  // a symbolic link to a file elsewhere
        bool stays;
    } cases[] = {
        {".a.qfb.rst-AbC123", false, false, false},
        {".a.qfb.rst-Held01", true, false, true},
        {".a.qfb.dad.rst-AbC123", false, false, true},  // another final name's
        {".a.qfb.rst-AbC", false, false, true},         // not a copy's name
        {"a.qfb.rst-AbC123", false, false, true},       // not hidden
        {".a.qfb.rst-Link01", false, true, true},       // never followed or removed
        {"a.qfb", false, false, true},
    };
    const std::string elsewhere = scratch.write("elsewhere.qfb", "keep me");
    std::vector<int> locks;
    std::vector<std::string> staying;
    for (const Case& tc : cases) {
        const std::string path = folder + "/" + tc.name;
        if (tc.link) {
            fs::create_symlink(elsewhere, path);
        } else {
            std::ofstream(path) << "old";
        }
        if (tc.held) {
            const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            locks.push_back(fd);
        }
        if (tc.stays) staying.push_back(tc.name);
    }
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
    staying.push_back(fs::path(copy.name()).filename().string());
    std::sort(staying.begin(), staying.end());
    EXPECT_EQ(names(), staying);
    EXPECT_EQ(ScratchDir::read(elsewhere), "keep me");
    for (int fd : locks) close(fd);
}

TEST_F(RestoreTempTest, PlaceReplacesOnlyWhenAsked) {
    struct Case {
        const char* what;
        bool finalStands;
        bool replace;
        int rc;
        const char* finalContent;  // after the call
        bool copyStays;
    } cases[] = {
        {"a new final name", false, false, RC_OK, "restored", false},
        {"replacing", true, true, RC_OK, "restored", false},
        {"an existing file without replace", true, false, RC_EXISTS, "live", true},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        fs::remove(finalName);
        if (tc.finalStands) std::ofstream(finalName) << "live";
        RestoreTemp copy;
        ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
        const std::string copyName = copy.name();
        std::ofstream(copyName) << "restored";
        ASSERT_EQ(copy.sync(message, sizeof message), RC_OK) << message;
        EXPECT_EQ(copy.place(tc.replace, message, sizeof message), tc.rc);
        EXPECT_EQ(ScratchDir::read(finalName), tc.finalContent);
        EXPECT_EQ(fs::exists(copyName), tc.copyStays);
        EXPECT_EQ(std::string(copy.name()), tc.copyStays ? copyName : "");
        copy.discard();
        EXPECT_EQ(names(), std::vector<std::string>{"a.qfb"});
    }
}

TEST_F(RestoreTempTest, ACopyThatCannotBeRenamedIsToldAndStays) {
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
    fs::create_directories(finalName + "/inside");  // a non-empty folder at the final name
    EXPECT_EQ(copy.place(true, message, sizeof message), RC_RENAME_FAILED);
    EXPECT_EQ(std::string(message), catalog209(copy.name(), finalName));
    EXPECT_NE(std::string(message).find("ZLD0209E"), std::string::npos) << message;
    EXPECT_TRUE(fs::exists(copy.name()));
}

TEST_F(RestoreTempTest, ACopyThatIsGoneCannotBeSynced) {
    RestoreTemp copy;
    ASSERT_EQ(copy.create(finalName.c_str(), message, sizeof message), RC_OK) << message;
    fs::remove(copy.name());
    EXPECT_EQ(copy.sync(message, sizeof message), RC_FILE_WRITE_FAILED);
    char expected[2304];
    agentRcText(RC_FILE_WRITE_FAILED, expected, sizeof expected, finalName.c_str());
    EXPECT_STREQ(message, expected);
    EXPECT_NE(std::string(message).find("ZLD0203E"), std::string::npos) << message;
}

}  // namespace
