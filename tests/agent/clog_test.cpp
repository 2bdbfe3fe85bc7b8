#include "agent/clog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>
#include <algorithm>
#include <atomic>
#include <thread>

#include "common/scratch_dir.h"
#include "common/nls/nlsout.h"
#include "common/ut/num.h"
#include "testutil/messagecapture.h"

namespace {

// Date and time texts, by the configured formats, of the moment daysAgo days before now.
std::string dateTimeDaysAgo(int daysAgo) {
    time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
    struct tm local;
    localtime_r(&when, &local);
    nfDate date;
    dateConvert(&local, &date);
    char dateText[DATE_TEXT_SIZE];
    char timeText[DATE_TEXT_SIZE];
    dateFmt(&date, dateText, timeText);
    return std::string(dateText) + " " + timeText;
}

std::vector<std::string> linesOf(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log in a scratch folder, with the product catalog open for the pruning notes.
class ActivityLog : public MessageFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        logName = scratch.file("kyvqrt.log");
        ASSERT_EQ(log.SetLogName(logName.c_str()), 0);
    }
    std::string content() const { return ScratchDir::read(logName); }
    void pruneNow() { log.SetLastPruned("00/00/0000 00:00:00"); }

    ScratchDir scratch;
    std::string logName;
    CLog log;
};

TEST_F(ActivityLog, EachTextLineBecomesOneDatedLine) {
    ASSERT_EQ(log.LogActivityLog("A\nB\n\nC"), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 3u);
    std::string stamp = lines[0].substr(0, lines[0].size() - 2);
    EXPECT_EQ(lines[0], stamp + " A");
    EXPECT_EQ(lines[1], stamp + " B");
    EXPECT_EQ(lines[2], stamp + " C");
    nfDate parsed = {};
    EXPECT_EQ(dateParse(stamp.c_str(), &parsed), 0);
}

TEST_F(ActivityLog, LongTextsAreCutAt4861Characters) {
    ASSERT_EQ(log.LogActivityLog(std::string(5000, 'x').c_str()), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].find(" x") + 1), std::string(kLogTextMax, 'x'));
}

TEST_F(ActivityLog, CatalogMessagesAreFormattedWithTheirInserts) {
    ASSERT_EQ(log.LogActivityLog(201u, "/x/y.log"), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ZLD0201E The file /x/y.log could not be opened for writing."), std::string::npos)
        << lines[0];
    EXPECT_EQ(log.LogActivityLog(9999u), 1004);
}

TEST(ActivityLogName, RefusedNamesKeepThePreviousOne) {
    ScratchDir scratch;
    CLog log;
    EXPECT_STREQ(log.GetLogName(), "");
    EXPECT_EQ(log.LogActivityLog("no name yet"), 900);
    EXPECT_EQ(log.PruneLogFile(), 900);
    EXPECT_EQ(log.GetRetentionDays(), 60);

    std::string good = scratch.file("sub/dir/kyvqrt.log");  // missing folders are created
    ASSERT_EQ(log.SetLogName(good.c_str()), 0);
    EXPECT_STREQ(log.GetLogName(), good.c_str());
    scratch.write("afile", "x");
    const std::string refused[] = {"", scratch.file("afile/sub/kyvqrt.log"), "/" + std::string(1024, 'n')};
    for (const std::string& name : refused) {
        EXPECT_EQ(log.SetLogName(name.c_str()), 406) << name;
        EXPECT_STREQ(log.GetLogName(), good.c_str());
    }
    EXPECT_EQ(log.SetLogName(nullptr), 406);
}

TEST_F(ActivityLog, PruningKeepsEverythingFromTheFirstRecentLine) {
    std::string old1 = dateTimeDaysAgo(90) + " first old line\n";
    std::string old2 = dateTimeDaysAgo(90) + " second old line\n";
    std::string recent = dateTimeDaysAgo(10) + " recent line\n";
    std::string older = dateTimeDaysAgo(100) + " old line after a recent one\n";
    scratch.write("kyvqrt.log", old1 + old2 + recent + older);
    log.SetRetentionDays(60);
    pruneNow();
    ASSERT_EQ(log.PruneLogFile(), 0);

    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0] + "\n", recent);
    EXPECT_EQ(lines[1] + "\n", older);
    std::string now = dateTimeDaysAgo(0).substr(0, 10);
    EXPECT_EQ(lines[2].substr(0, 10), now);
    EXPECT_NE(lines[2].find(" Activity log pruning started; entries older than 60 days are removed."),
              std::string::npos) << lines[2];
    EXPECT_NE(lines[3].find(" Activity log pruning finished; 2 of 4 entries were removed."), std::string::npos)
        << lines[3];
    EXPECT_FALSE(access((logName + ".tmp").c_str(), F_OK) == 0);

    // Once a day: a second pruning on the same day does nothing.
    EXPECT_EQ(log.PruneLogFile(), 903);
    EXPECT_EQ(linesOf(content()).size(), 4u);
    nfDate lastPruned;
    log.GetLastPruned(&lastPruned);
    EXPECT_EQ(dateSub(&lastPruned, &lastPruned), 0);
    EXPECT_NE(GetTwo(lastPruned.year), 0);
}

TEST_F(ActivityLog, LastPrunedDateDecidesWhetherToPrune) {
    scratch.write("kyvqrt.log", dateTimeDaysAgo(0) + " today\n");
    log.SetLastPruned(dateTimeDaysAgo(0).c_str());
    EXPECT_EQ(log.PruneLogFile(), 903);
    log.SetLastPruned(dateTimeDaysAgo(1).c_str());
    nfDate yesterday;
    log.GetLastPruned(&yesterday);
    log.SetLastPruned("not a date");  // ignored
    nfDate kept;
    log.GetLastPruned(&kept);
    EXPECT_EQ(std::memcmp(&kept, &yesterday, sizeof(kept)), 0);
    EXPECT_EQ(log.PruneLogFile(), 0);

    pruneNow();
    nfDate never;
    log.GetLastPruned(&never);
    const nfDate zero = {};
    EXPECT_EQ(std::memcmp(&never, &zero, sizeof(zero)), 0);
}

TEST_F(ActivityLog, LinesWithoutADateAreDroppedAtTheHead) {
    const std::string yesterday = dateTimeDaysAgo(1);  // once: the clock may cross a second
    scratch.write("kyvqrt.log", "short\nNotADateAtAll here\n" + yesterday + " kept\n");
    pruneNow();
    ASSERT_EQ(log.PruneLogFile(), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], yesterday.substr(0, lines[0].size() - 5) + " kept");
    EXPECT_NE(lines[2].find("2 of 3 entries were removed."), std::string::npos);
}

TEST_F(ActivityLog, RetentionZeroDropsAllAndMinusOneDisables) {
    std::string original = dateTimeDaysAgo(0) + " today\n";
    scratch.write("kyvqrt.log", original);
    log.SetRetentionDays(-1);
    pruneNow();
    EXPECT_EQ(log.PruneLogFile(), 903);
    EXPECT_EQ(content(), original);

    log.SetRetentionDays(0);
    ASSERT_EQ(log.PruneLogFile(), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("entries older than 0 days"), std::string::npos);
    EXPECT_NE(lines[1].find("1 of 1 entries were removed."), std::string::npos);
}

TEST_F(ActivityLog, NothingDroppedIsNoted) {
    scratch.write("kyvqrt.log", dateTimeDaysAgo(0) + " today\n");
    pruneNow();
    ASSERT_EQ(log.PruneLogFile(), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[2].find(" Activity log pruning finished; no entries were removed."), std::string::npos)
        << lines[2];
}

TEST_F(ActivityLog, FailedPruningLeavesTheLogAsItWas) {
    std::string original = dateTimeDaysAgo(90) + " old\n" + dateTimeDaysAgo(0) + " today\n";
    scratch.write("kyvqrt.log", original);
    ASSERT_EQ(mkdir((logName + ".tmp").c_str(), 0700), 0);  // the temporary file cannot be made
    pruneNow();
    EXPECT_EQ(log.PruneLogFile(), 406);
    EXPECT_EQ(content(), original);
    rmdir((logName + ".tmp").c_str());

    unlink(logName.c_str());
    pruneNow();
    EXPECT_EQ(log.PruneLogFile(), 901);
}

TEST_F(ActivityLog, PrunedLogKeepsItsPermissions) {
    scratch.write("kyvqrt.log", dateTimeDaysAgo(90) + " old\n");
    ASSERT_EQ(chmod(logName.c_str(), 0640), 0);
    pruneNow();
    ASSERT_EQ(log.PruneLogFile(), 0);
    struct stat st;
    ASSERT_EQ(stat(logName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(ActivityLog, AppendsOfAnotherProcessDuringPruningAreKept) {
    constexpr int kChildLines = 300;
    scratch.write("kyvqrt.log", dateTimeDaysAgo(90) + " old\n");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CLog writer;
        int failures = writer.SetLogName(logName.c_str()) != 0;
        for (int lineIdx = 0; lineIdx < kChildLines; lineIdx++) {
            std::string text = "child line " + std::to_string(lineIdx);
            failures += writer.LogActivityLog(text.c_str()) != 0;
        }
        _exit(failures == 0 ? 0 : 1);
    }
    int prunes = 0;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        pruneNow();
        EXPECT_EQ(log.PruneLogFile(), 0);
        prunes++;
        usleep(2000);  // leave the writer its turns at the lock
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_GT(prunes, 0);

    std::string all = content();
    for (int lineIdx = 0; lineIdx < kChildLines; lineIdx++) {
        std::string text = " child line " + std::to_string(lineIdx) + "\n";
        size_t first = all.find(text);
        EXPECT_NE(first, std::string::npos) << "lost: " << text;
        EXPECT_EQ(all.find(text, first + 1), std::string::npos) << "twice: " << text;
    }
}

}  // namespace

namespace {

// Another thread writes severe messages into the borrowed error log while the activity log
// opens and closes it; the sanitizer run shows a write into a closed stream.
TEST_F(ActivityLog, SevereMessagesOfOtherThreadsMeetNoHalfClosedLog) {
    SetMsgLoggingMode(1);
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        while (!stop.load()) LogMsg("severe message of another thread\n");
    });
    for (int round = 0; round < 300; round++) ASSERT_EQ(log.LogActivityLog("entry"), 0);
    stop.store(true);
    writer.join();
    SetMsgLoggingMode(0);
    std::vector<std::string> lines = linesOf(content());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" entry") != std::string::npos; }),
              300);
}

}  // namespace
