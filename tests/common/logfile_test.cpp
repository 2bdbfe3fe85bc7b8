// Tests of the log files: pruning of old dated lines, refusal of symbolic links, the
// wrapping layout with its header, wrap and fill, and the conversions between layouts.
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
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
    // Whatever the umask, the folders are not writable by group or others: nobody else may
    // put a FIFO in place of a log there.
    const mode_t oldMask = umask(0);
    FILE* opened = openGrowing("a/b/new.log", 60);
    umask(oldMask);
    ASSERT_NE(nullptr, opened);
    log_.utCloseFile();
    struct stat info {};
    EXPECT_EQ(0, stat(path("a/b/new.log").c_str(), &info));
    for (const char* folder : {"a", "a/b"}) {
        ASSERT_EQ(0, stat(path(folder).c_str(), &info));
        EXPECT_EQ(0755u, info.st_mode & 0777) << folder;
    }
}

// A log that is no regular file is refused at once with its own message: a FIFO in its place
// would block every writer (and a backup run with it) for ever.
TEST_F(LogFileTest, LogThatIsNoRegularFileIsRefused) {
    const std::string fifo = path("fifo.log");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    // First with a reader, so that an open that does not check returns instead of waiting.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(nullptr, openGrowing("fifo.log", 60));
    close(reader);
    EXPECT_EQ(nullptr, openGrowing("fifo.log", 60));
    ASSERT_EQ(2u, captured(6).size());
    for (const std::string& text : captured(6)) {
        EXPECT_EQ("ZLD6471E The file " + fifo + " is not a regular file and is not used.\n", text);
    }
    struct stat info {};
    ASSERT_EQ(0, lstat(fifo.c_str(), &info));
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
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

// A log without a header opened to wrap with no save file keeps its lines: they become the
// first lines of the wrapping log, and the next line follows them.
TEST_F(LogFileTest, StartingToWrapWithoutSaveFileKeepsTheLinesInPlace) {
    const std::string content = dated(1, "one") + dated(0, "two") + "no line end";
    writeFile(path("p.log"), content);
    errorLogFile.InitializeLogFile(4096, nullptr, 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(path("p.log").c_str()));
    const std::string header = wrapHeader(0, 4096);
    const std::string kept = content + "\n";
    EXPECT_EQ(header.size() + kept.size(), errorLogFile.nextWrite);
    ASSERT_GT(LogMsg("after the kept lines"), 0);
    errorLogFile.utCloseFile();
    const std::string log = ScratchDir::read(path("p.log"));
    EXPECT_EQ(header.substr(logfile::kHeaderFieldLen), log.substr(logfile::kHeaderFieldLen, header.size() - logfile::kHeaderFieldLen));
    EXPECT_EQ(kept, log.substr(header.size(), kept.size()));
    EXPECT_NE(std::string::npos, log.find(" after the kept lines\n" + std::string(logEndMarkerText()) + "\n"));
    EXPECT_EQ(std::set<std::string>{"p.log"}, entryNames(dir_.path()));
}

// Lines that do not fit the wrapping size are not dropped either: the open is refused and
// the log left as it was.
TEST_F(LogFileTest, StartingToWrapWithoutSaveFileRefusesWhatDoesNotFit) {
    std::string content;
    for (int lineIdx = 0; lineIdx < 40; ++lineIdx) content += dated(1, "line " + std::to_string(lineIdx) + std::string(40, 'x'));
    writeFile(path("big.log"), content);
    log_.InitializeLogFile(1024, nullptr, 10000, 'D', 0, 0);
    EXPECT_EQ(nullptr, log_.utOpenOutputFile(path("big.log").c_str()));
    EXPECT_EQ(static_cast<uint32_t>(EFBIG), log_.lastError);
    EXPECT_EQ(content, ScratchDir::read(path("big.log")));
    ASSERT_EQ(1u, captured(6).size());
    EXPECT_EQ("ZLD0488E The log file " + path("big.log") + " could not be opened or created: error " +
                  std::to_string(EFBIG) + ", " + strerror(EFBIG) + "\n",
              captured(6)[0]);
    EXPECT_EQ(std::set<std::string>{"big.log"}, entryNames(dir_.path()));
}

// A next-write offset outside the file is damage: the header counts as absent, so the log
// starts wrapping afresh (its bytes saved) instead of writing at the far offset.
TEST_F(LogFileTest, NextWriteOutsideTheFileIsADamagedHeader) {
    const std::string lines = dated(0, "kept in the save file");
    const std::string damaged = wrapHeader(4000000000ul, 1000) + lines;
    writeFile(path("d.log"), damaged);
    errorLogFile.InitializeLogFile(1000, "d.sav", 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(path("d.log").c_str()));
    EXPECT_EQ(wrapHeader(0, 1000).size(), errorLogFile.nextWrite);
    ASSERT_GT(LogMsg("first line after the repair"), 0);
    errorLogFile.utCloseFile();
    struct stat info {};
    ASSERT_EQ(0, stat(path("d.log").c_str(), &info));
    EXPECT_LE(info.st_size, 1000);
    EXPECT_EQ(damaged, ScratchDir::read(path("d.sav")));
    const std::string log = ScratchDir::read(path("d.log"));
    EXPECT_NE(std::string::npos, log.find(" first line after the repair\n"));

    // An offset inside the header line is damage too; a growing log then takes the file as
    // it is, header line and all.
    clearCaptured();
    const std::string inside = wrapHeader(3, 1000) + lines;
    writeFile(path("i.log"), inside);
    log_.InitializeLogFile(0, nullptr, 10000, 'D', 0, 0);
    ASSERT_NE(nullptr, log_.utOpenOutputFile(path("i.log").c_str()));
    log_.utCloseFile();
    EXPECT_EQ(inside, ScratchDir::read(path("i.log")));
    EXPECT_TRUE(captured(4).empty()) << "no unwrap message for a damaged header";
}

std::wstring widen(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::vector<std::string>& systemLogTexts() {
    static std::vector<std::string> texts;
    return texts;
}

// Collects the texts sent to the system log while it lives.
class SystemLogCapture {
public:
    SystemLogCapture() {
        systemLogTexts().clear();
        psSetSystemLogHookForTest([](const char* text) { systemLogTexts().push_back(text); });
    }
    ~SystemLogCapture() { psSetSystemLogHookForTest(nullptr); }
    SystemLogCapture(const SystemLogCapture&) = delete;
    SystemLogCapture& operator=(const SystemLogCapture&) = delete;
};

TEST_F(LogFileTest, OnlyTheByteNameOpenReportsALinkToTheSystemLog) {
    writeFile(path("target.log"), "target\n");
    SystemLogCapture systemLog;
    ASSERT_EQ(0, symlink(path("target.log").c_str(), path("link.log").c_str()));
    log_.InitializeLogFile(0, nullptr, 10000, 'D', 0, 0);
    EXPECT_EQ(nullptr, log_.utOpenOutputFile(path("link.log").c_str()));
    ASSERT_EQ(2u, systemLogTexts().size());
    EXPECT_EQ("ZLD0487E The log file " + path("link.log") + " is a symbolic link and is not used.\n", systemLogTexts()[0]);

    systemLogTexts().clear();
    clearCaptured();
    ASSERT_EQ(0, symlink(path("target.log").c_str(), path("link.log").c_str()));
    EXPECT_EQ(nullptr, log_.utOpenOutputFile(widen(path("link.log")).c_str()));
    EXPECT_EQ(static_cast<uint32_t>(EBADF), log_.lastError);
    EXPECT_TRUE(systemLogTexts().empty());
    ASSERT_EQ(1u, captured(6).size());  // the user is still told
    EXPECT_EQ("ZLD0487E The log file " + path("link.log") + " is a symbolic link and is not used.\n", captured(6)[0]);
    struct stat info {};
    EXPECT_NE(0, lstat(path("link.log").c_str(), &info));
}

TEST_F(LogFileTest, OnlyTheWideNameOpenTakesAFileDirectlyUnderTheRoot) {
    if (access("/", W_OK) != 0) GTEST_SKIP() << "the root folder is not writable here";
    const std::string name = "/kyvlogtest" + std::to_string(getpid()) + ".log";
    SystemLogCapture systemLog;
    log_.InitializeLogFile(0, nullptr, 10000, 'D', 0, 0);
    EXPECT_EQ(nullptr, log_.utOpenOutputFile(name.c_str()));
    EXPECT_EQ(static_cast<uint32_t>(EACCES), log_.lastError);
    EXPECT_EQ(1u, systemLogTexts().size());
    systemLogTexts().clear();
    FILE* opened = log_.utOpenOutputFile(widen(name).c_str());
    EXPECT_NE(nullptr, opened);
    log_.utCloseFile();
    EXPECT_EQ(0, unlink(name.c_str()));
    EXPECT_TRUE(systemLogTexts().empty());
}

struct ByteOrderCase {
    const char* name;
    unsigned maxSize;
    int wide;
    bool exists;
    bool markExpected;
};

// The byte-order mark starts a new wide log, where its lines start; a wrapping log starts
// with its header instead, and the mark never stands after it.
TEST_F(LogFileTest, ByteOrderMarkStartsOnlyANewGrowingWideLog) {
    const ByteOrderCase cases[] = {
        {"new growing wide log", 0, 1, false, true},
        {"new wrapping wide log", 4096, 1, false, false},
        {"new growing log without the wide switch", 0, 0, false, false},
        {"existing growing wide log", 0, 1, true, false},
    };
    const std::string mark = "\xFF\xFE";
    for (const ByteOrderCase& c : cases) {
        unlink(path("wide.log").c_str());
        if (c.exists) writeFile(path("wide.log"), dated(0, "earlier"));
        errorLogFile.InitializeLogFile(c.maxSize, nullptr, 10000, 'D', 0, c.wide);
        ASSERT_NE(nullptr, errorLogFile.utOpenOutputFile(widen(path("wide.log")).c_str())) << c.name;
        // Right after the open: the mark alone, the header alone, or the lines as they were.
        std::string content = ScratchDir::read(path("wide.log"));
        if (c.markExpected) EXPECT_EQ(mark, content) << c.name;
        else if (c.maxSize > 0) EXPECT_EQ(wrapHeader(wrapHeader(0, c.maxSize).size(), c.maxSize), content) << c.name;
        else EXPECT_EQ(c.exists ? dated(0, "earlier") : "", content) << c.name;
        ASSERT_GT(LogMsg("first line"), 0) << c.name;
        errorLogFile.utCloseFile();
        content = ScratchDir::read(path("wide.log"));
        EXPECT_EQ(c.markExpected ? 0u : std::string::npos, content.find(mark)) << c.name;
        EXPECT_NE(std::string::npos, content.find(" first line\n")) << c.name;
    }
}

// Shrinking a wrapping log (stored maximum S above the new maximum M): the four ways the
// lines to keep are chosen, by where the next write O lies. Lines are 40 bytes; "new" lines
// were written after the wrap (from the data start up to O), "old" lines before it.
class ShrinkTest : public LogFileTest {
protected:
    void SetUp() override {
        LogFileTest::SetUp();
        // The first open loads the marker texts.
        openGrowing("markers.log", 10000);
        log_.utCloseFile();
        unlink(path("markers.log").c_str());
        wrap_ = logWrapMarkerText();
        end_ = logEndMarkerText();
        ASSERT_FALSE(wrap_.empty());
        ASSERT_EQ('\n', wrap_[0]);
    }
    static std::string line(const char* kind, int idx) {
        char text[64];
        snprintf(text, sizeof text, "%s line %03d", kind, idx);
        return std::string(text) + std::string(39 - strlen(text), '.') + "\n";
    }
    // Length of the header's first line with its line end (the data start after a wrap).
    static size_t headerLineLength(unsigned max) { return wrapHeader(0, max).find('\n') + 1; }
    // A log of maximum S that never wrapped: header, empty line, lines, end marker.
    std::string unwrapped(unsigned S, int count, unsigned long* next) const {
        std::string body;
        for (int idx = 0; idx < count; ++idx) body += line("new", idx);
        *next = wrapHeader(0, S).size() + body.size();
        return wrapHeader(*next, S) + body + end_ + "\n";
    }
    // A log of maximum S that wrapped: newer lines from the data start to O, the end marker,
    // the rest of an overwritten old line, the old lines, the wrap marker, the fill to S.
    std::string wrapped(unsigned S, int newer, int older, unsigned long* next) const {
        const size_t start = headerLineLength(S);
        std::string body;
        for (int idx = 0; idx < newer; ++idx) body += line("new", idx);
        *next = start + body.size();
        body += end_ + "\n" + "rest of an overwritten line\n";
        for (int idx = 0; idx < older; ++idx) body += line("old", idx);
        body += wrap_ + "\n";
        std::string all = wrapHeader(*next, S).substr(0, start) + body;
        EXPECT_LT(all.size() + 1, S) << "the test log must fit its maximum";
        const size_t left = S - all.size();
        all += left == 1 ? std::string("\n") : std::string(left - 2, ' ') + "*\n";
        return all;
    }
    // Opens text as a log of maximum M and returns the lines the rebuilt log holds after its
    // header, checking the header and the next write.
    std::string shrink(const std::string& text, unsigned M) {
        writeFile(path("s.log"), text);
        log_.InitializeLogFile(M, nullptr, 10000, 'D', 0, 0);
        EXPECT_NE(nullptr, log_.utOpenOutputFile(path("s.log").c_str()));
        log_.utCloseFile();
        const std::string result = ScratchDir::read(path("s.log"));
        EXPECT_LE(result.size(), M);
        EXPECT_EQ(result.size(), log_.nextWrite);
        const std::string header = wrapHeader(result.size(), M);
        EXPECT_EQ(header, result.substr(0, header.size()));
        return result.substr(std::min(header.size(), result.size()));
    }
    static std::string lines(const char* kind, int from, int to) {
        std::string out;
        for (int idx = from; idx < to; ++idx) out += line(kind, idx);
        return out;
    }
    // Index of the first whole line of kind at or after byte pos of text.
    static int firstLineAfter(const std::string& text, size_t pos, const char* kind) {
        const size_t lineStart = text.find('\n', pos) + 1;
        const std::string prefix = std::string(kind) + " line ";
        const size_t found = text.find(prefix, lineStart);
        return std::stoi(text.substr(found + prefix.size(), 3));
    }
    std::string wrap_, end_;
};

TEST_F(ShrinkTest, NeverWrappedButLargerThanTheNewMaximumKeepsItsNewestLines) {
    const unsigned S = 4096, M = 1024;
    unsigned long O = 0;
    const std::string text = unwrapped(S, 40, &O);
    const size_t Z = text.size();
    ASSERT_TRUE(Z < S && Z > M);
    // Skip to E + Z - M + 1, keep the lines that start before O.
    const int first = firstLineAfter(text, wrap_.size() + Z - M + 1, "new");
    EXPECT_GT(first, 0);
    EXPECT_EQ(lines("new", first, 40), shrink(text, M));
}

TEST_F(ShrinkTest, NextWriteBeyondTheNewMaximumKeepsTheNewestLinesBeforeIt) {
    const unsigned S = 2048, M = 1024;
    unsigned long O = 0;
    const std::string text = wrapped(S, 30, 12, &O);
    ASSERT_GE(text.size(), S);
    ASSERT_LT(M, O);
    // Skip to E + (O - M) + H: only new lines, the oldest of them dropped.
    const int first = firstLineAfter(text, wrap_.size() + (O - M) + headerLineLength(S), "new");
    EXPECT_GT(first, 0);
    EXPECT_EQ(lines("new", first, 30), shrink(text, M));
}

TEST_F(ShrinkTest, NextWriteNearTheNewMaximumKeepsEveryNewLineAndNoOldOne) {
    const unsigned S = 2048, M = 1024;
    unsigned long O = 0;
    const std::string text = wrapped(S, 22, 20, &O);
    const unsigned long K = S - M + 1 + wrap_.size();
    ASSERT_TRUE(M >= O && S - O < K) << "O " << O << ", K " << K;
    EXPECT_EQ(lines("new", 0, 22), shrink(text, M));
}

TEST_F(ShrinkTest, RoomLeftKeepsTheNewestOldLinesThenEveryNewLine) {
    const unsigned S = 2048, M = 1024;
    unsigned long O = 0;
    const std::string text = wrapped(S, 10, 33, &O);
    const unsigned long K = S - M + 1 + wrap_.size();
    ASSERT_TRUE(M >= O && S - O >= K) << "O " << O << ", K " << K;
    // Skip to K + O; the old lines from there up to the wrap marker, then the new lines, in
    // the order they were written; neither the wrap marker nor its empty line is kept.
    const int firstOld = firstLineAfter(text, K + O, "old");
    EXPECT_GT(firstOld, 0);
    EXPECT_EQ(lines("old", firstOld, 33) + lines("new", 0, 10), shrink(text, M));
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
    // The kept line is dated once, so that a clock second passing between the write and the
    // check cannot change it.
    const std::string kept = dated(1, "new");
    writeFile(path("kept.log"), dated(200, "old") + kept);
    chmod(path("kept.log").c_str(), 0640);
    ASSERT_NE(nullptr, openGrowing("kept.log", 60));
    log_.utCloseFile();
    EXPECT_EQ(kept, ScratchDir::read(path("kept.log")));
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
