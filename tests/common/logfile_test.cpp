// Tests of the log files: pruning of old dated lines, refusal of symbolic links, the
// wrapping layout with its header, wrap and fill, and the conversions between layouts.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/nls/nlsout.h"
#include "common/ut/date.h"
#include "common/ut/logfile.h"
#include "common/ut/trace.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"
#include "testutil/testfiles.h"

namespace {

// A log line dated daysAgo days before today.
std::string dated(int daysAgo, const std::string& text) {
    const long seconds = static_cast<long>(::time(nullptr)) - static_cast<long>(daysAgo) * 86400;
    char dateTime[DATE_TIME_TEXT_SIZE];
    return std::string(psDateTimeToString(&seconds, dateTime)) + " " + text + "\n";
}

class LogFileTest : public MessageFixture {
protected:
    void SetUp() override { ASSERT_EQ(0, startMessages(KYV_CATALOG_DIR, "wyqk.cat")); }
    void TearDown() override {
        errorLogFile.utCloseFile();
        MessageFixture::TearDown();
    }
    std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
    // Opens a growing log with the given prune settings and closes it again.
    FILE* openGrowing(const std::string& name, unsigned days, char mode = 'D', const char* save = nullptr) {
        log_.InitializeLogFile(0, save, days, mode, 0, 0);
        return log_.utOpenOutputFile(path(name).c_str());
    }
    ScratchDir dir_;
    DLogFile log_;
};

struct PruneCase {
    const char* name;
    std::vector<std::string> lines;
    unsigned days;
    size_t firstKept;  // index of the first line that stays
};

TEST_F(LogFileTest, PruningDropsOldAndUndatedLinesBeforeTheFirstRecentOne) {
    const PruneCase cases[] = {
        {"old lines", {dated(90, "a"), dated(90, "b"), dated(10, "c"), dated(100, "d")}, 60, 2},
        {"undated lines", {"undated one\n", "short\n", "no date here at all\n", dated(1, "e"), dated(2, "f")}, 60, 3},
        {"recent first", {dated(0, "g"), dated(90, "h")}, 60, 0},
        {"never prune", {dated(900, "i"), dated(800, "j")}, logfile::kNeverPrune, 0},
    };
    for (const PruneCase& c : cases) {
        std::string content;
        for (const std::string& line : c.lines) content += line;
        writeFile(path("kyvqrt.log"), content);
        struct stat before {};
        stat(path("kyvqrt.log").c_str(), &before);
        ASSERT_NE(nullptr, openGrowing("kyvqrt.log", c.days)) << c.name;
        log_.utCloseFile();
        std::string expected;
        for (size_t idx = c.firstKept; idx < c.lines.size(); ++idx) expected += c.lines[idx];
        EXPECT_EQ(expected, ScratchDir::read(path("kyvqrt.log"))) << c.name;
        EXPECT_EQ(std::set<std::string>{"kyvqrt.log"}, entryNames(dir_.path())) << c.name;
        if (c.firstKept == 0) {
            struct stat after {};
            stat(path("kyvqrt.log").c_str(), &after);
            EXPECT_EQ(before.st_ino, after.st_ino) << c.name << ": the log was rewritten";
        }
    }
}

TEST_F(LogFileTest, PrunedLinesGoToTheSaveFileInSaveMode) {
    const std::string old1 = dated(400, "old one"), old2 = dated(300, "old two"), recent = dated(3, "recent");
    writeFile(path("app.log"), old1 + old2 + recent);
    ASSERT_NE(nullptr, openGrowing("app.log", 30, 'S', "/elsewhere/app.sav"));
    log_.utCloseFile();
    EXPECT_EQ(recent, ScratchDir::read(path("app.log")));
    EXPECT_EQ(old1 + old2, ScratchDir::read(path("app.sav")));
}

TEST_F(LogFileTest, PruneFileIsCreatedAfreshBesideTheLog) {
    // A prune file of the fixed name, here a link to another file, is neither used nor changed.
    writeFile(path("victim"), "keep me\n");
    ASSERT_EQ(0, symlink(path("victim").c_str(), path(logfile::kPruneFileName).c_str()));
    char tempName[logfile::kNameSize + 32];
    FILE* temp = log_.openTemp(path("kyvqrt.log").c_str(), tempName);
    ASSERT_NE(nullptr, temp);
    EXPECT_EQ(0u, std::string(tempName).find(path("qrtprune.log.")));
    struct stat info {};
    ASSERT_EQ(0, stat(tempName, &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);
    fclose(temp);
    unlink(tempName);
    const std::string recent = dated(1, "new");
    writeFile(path("kyvqrt.log"), dated(200, "old") + recent);
    ASSERT_NE(nullptr, openGrowing("kyvqrt.log", 60));
    EXPECT_EQ("keep me\n", ScratchDir::read(path("victim")));
    EXPECT_EQ(recent, ScratchDir::read(path("kyvqrt.log")));
}

TEST_F(LogFileTest, SymbolicLinkIsRefusedAndRemoved) {
    writeFile(path("target.log"), "target\n");
    ASSERT_EQ(0, symlink(path("target.log").c_str(), path("link.log").c_str()));
    EXPECT_EQ(nullptr, openGrowing("link.log", 60));
    EXPECT_EQ(static_cast<uint32_t>(EBADF), log_.lastError);
    struct stat info {};
    EXPECT_NE(0, lstat(path("link.log").c_str(), &info));
    EXPECT_EQ("target\n", ScratchDir::read(path("target.log")));
    ASSERT_EQ(1u, captured(6).size());
    EXPECT_EQ("ZLD0487E The log file " + path("link.log") + " is a symbolic link and is not used.\n", captured(6)[0]);
    ASSERT_EQ(1u, captured(5).size());
    EXPECT_EQ("ZLD0384W The symbolic link pointing to " + path("target.log") + " was removed: " + path("link.log") +
                  "\n",
              captured(5)[0]);
}

TEST_F(LogFileTest, MissingFoldersAreCreated) {
    ASSERT_NE(nullptr, openGrowing("a/b/new.log", 60));
    log_.utCloseFile();
    struct stat info {};
    EXPECT_EQ(0, stat(path("a/b/new.log").c_str(), &info));
}

TEST_F(LogFileTest, UnopenableLogIsReported) {
    writeFile(path("file"), "x");
    EXPECT_EQ(nullptr, openGrowing("file/sub.log", 60));
    ASSERT_FALSE(captured(6).empty());
    EXPECT_EQ("ZLD0488E The log file " + path("file/sub.log") + " could not be opened or created: error " +
                  std::to_string(ENOTDIR) + ", " + strerror(ENOTDIR) + "\n",
              captured(6)[0]);
}

// Header text of a wrapping log with next write at offset and maximum max.
std::string wrapHeader(unsigned long offset, unsigned max) {
    char header[256];
    snprintf(header, sizeof header, logfile::kHeaderFormat, offset);
    char banner[256];
    snprintf(banner, sizeof banner, logfile::kBannerFormat, max, trBuildDateText());
    return std::string(header) + banner;
}

TEST_F(LogFileTest, StartingToWrapMovesTheContentToTheSaveFile) {
    const std::string content = dated(1, "one") + dated(0, "two");
    writeFile(path("w.log"), content);
    log_.InitializeLogFile(4096, "w.sav", 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, log_.utOpenOutputFile(path("w.log").c_str()));
    log_.utCloseFile();
    EXPECT_EQ(content, ScratchDir::read(path("w.sav")));
    const std::string header = wrapHeader(0, 4096);
    EXPECT_EQ(wrapHeader(header.size(), 4096), ScratchDir::read(path("w.log")));
    EXPECT_EQ(header.size(), log_.nextWrite);
    ASSERT_EQ(1u, captured(4).size());
    EXPECT_EQ("ZLD0496I The lines of the log file " + path("w.log") +
                  " are moved to its save file before the log starts wrapping.\n",
              captured(4)[0]);
}

TEST_F(LogFileTest, WrappingLogWrapsWithMarkerAndFillAndUnwraps) {
    const unsigned maxSize = 1024;
    errorLogFile.InitializeLogFile(maxSize, nullptr, 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(path("err.log").c_str()));
    std::vector<std::string> texts;
    for (int idx = 0; idx < 12; ++idx) {
        texts.push_back("line " + std::to_string(idx) + " " + std::string(60, 'x'));
        ASSERT_GT(LogMsg(texts.back().c_str()), 0);
    }
    errorLogFile.utCloseFile();
    const std::string content = ScratchDir::read(path("err.log"));
    EXPECT_EQ(maxSize, content.size());  // the fill ends exactly at the maximum
    // The wrap marker starts with a line end, which ends the line it was written after.
    ASSERT_EQ('\n', logWrapMarkerText()[0]);
    const std::string wrapLine = std::string(logWrapMarkerText()) + "\n";
    const size_t wrapPos = content.find(wrapLine);
    ASSERT_NE(std::string::npos, wrapPos);
    const size_t fillEnd = content.find("*\n", wrapPos);
    EXPECT_EQ(maxSize - 2, fillEnd);
    const size_t firstLineEnd = content.find('\n') + 1;
    // The line that did not fit is written right after the header's first line.
    nfDate day;
    EXPECT_EQ(0, dateParse(content.substr(firstLineEnd, 10).c_str(), &day));
    EXPECT_EQ(firstLineEnd, errorLogFile.headerLength);
    EXPECT_NE(std::string::npos, content.find(texts[11]));
    const unsigned long next = std::stoul(content.substr(13, 12));
    EXPECT_EQ(std::string(logEndMarkerText()) + "\n", content.substr(next, strlen(logEndMarkerText()) + 1));

    // Opening it as a growing log puts the lines back in the order they were written.
    clearCaptured();
    errorLogFile.InitializeLogFile(0, nullptr, 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(path("err.log").c_str()));
    errorLogFile.utCloseFile();
    const std::string unwrapped = ScratchDir::read(path("err.log"));
    EXPECT_EQ(std::string::npos, unwrapped.find("LOGHEADERREC"));
    EXPECT_EQ(std::string::npos, unwrapped.find(logWrapMarkerText() + 1));
    EXPECT_EQ(std::string::npos, unwrapped.find(logEndMarkerText()));
    size_t lastPos = 0;
    int found = 0;
    for (const std::string& text : texts) {
        const size_t pos = unwrapped.find(text);
        if (pos == std::string::npos) continue;
        EXPECT_GE(pos, lastPos) << text;
        lastPos = pos;
        ++found;
    }
    EXPECT_GE(found, 5);
    EXPECT_NE(std::string::npos, unwrapped.find(texts[11]));
    ASSERT_EQ(1u, captured(4).size());
    EXPECT_EQ("ZLD0497I The wrapping log file " + path("err.log") + " is converted to a growing log file.\n",
              captured(4)[0]);
    EXPECT_EQ(std::set<std::string>{"err.log"}, entryNames(dir_.path()));
}

TEST_F(LogFileTest, WrappingLogIsKeptWhenTheMaximumGrows) {
    errorLogFile.InitializeLogFile(2048, nullptr, 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(path("k.log").c_str()));
    LogMsg("kept line");
    const uint32_t next = errorLogFile.nextWrite;
    errorLogFile.utCloseFile();
    errorLogFile.InitializeLogFile(4096, nullptr, 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(path("k.log").c_str()));
    EXPECT_EQ(next, errorLogFile.nextWrite);
    errorLogFile.utCloseFile();
    const std::string content = ScratchDir::read(path("k.log"));
    char banner[16];
    snprintf(banner, sizeof banner, "%-10u", 4096u);
    EXPECT_EQ(banner, content.substr(logfile::kBannerPos, 10));
    EXPECT_NE(std::string::npos, content.find("kept line"));
}

TEST_F(LogFileTest, NewLogsAreNeverWorldWritableAndRewrittenLogsKeepTheirMode) {
    const mode_t previous = umask(0);
    ASSERT_NE(nullptr, openGrowing("new.log", 60));
    log_.utCloseFile();
    umask(previous);
    struct stat info {};
    ASSERT_EQ(0, stat(path("new.log").c_str(), &info));
    EXPECT_EQ(0664u, info.st_mode & 07777);

    // Pruning and starting to wrap both put a new file in place; it keeps the log's mode.
    writeFile(path("kept.log"), dated(200, "old") + dated(1, "new"));
    chmod(path("kept.log").c_str(), 0640);
    ASSERT_NE(nullptr, openGrowing("kept.log", 60));
    log_.utCloseFile();
    EXPECT_EQ(dated(1, "new"), ScratchDir::read(path("kept.log")));
    ASSERT_EQ(0, stat(path("kept.log").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    log_.InitializeLogFile(4096, nullptr, 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, log_.utOpenOutputFile(path("kept.log").c_str()));
    log_.utCloseFile();
    ASSERT_EQ(0, stat(path("kept.log").c_str(), &info));
    EXPECT_EQ(0640u, info.st_mode & 07777);
    EXPECT_EQ((std::set<std::string>{"kept.log", "new.log"}), entryNames(dir_.path()));
}

}  // namespace
