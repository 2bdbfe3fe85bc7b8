/*
 * Tests CLog, the activity log, against real files in a scratch folder. It covers dated lines,
 * catalog messages with inserts, log-name checks, and pruning by retention days. Pruning writes
 * the kept lines through a temporary file beside the log, appends a start note and a finish note,
 * and runs at most once a day as judged by the last-pruned date. Other tests change modes and
 * prune as an unprivileged user, fork a second writer, or replace the log with a link or a FIFO.
 * They check that the file is left intact and that each refusal is reported once in the captured
 * messages. dateTimeDaysAgo builds stamps in the configured format so pruning can read an entry's
 * age.
 */
#include "agent/clog.h"

#include <gtest/gtest.h>

#include <fcntl.h>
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

#include "common/ut/rc.h"
#include "testutil/testfiles.h"
#include "testutil/unprivileged.h"
#include "common/nls/nlsout.h"
#include "common/ut/num.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"

namespace {

// Date and time texts, by the configured formats, of the moment daysAgo days before now.
std::string dateTimeDaysAgo(int daysAgo) {
    // 86400 seconds per day, multiplied as time_t, so 90 days puts the moment 7776000 seconds
    // before now.
    time_t when = time(nullptr) - static_cast<time_t>(daysAgo) * 86400;
    struct tm local;
    localtime_r(&when, &local);
    nfDate date;
    dateConvert(&local, &date);
    char dateText[DATE_TEXT_SIZE];
    char timeText[DATE_TEXT_SIZE];
    // Date and time are joined by one space into the form the log lines begin with.
    dateFmt(&date, dateText, timeText);
    return std::string(dateText) + " " + timeText;
}

std::vector<std::string> linesOf(const std::string& content) {
    std::vector<std::string> lines;
    std::istringstream in(content);
    // getline drops each newline, so a trailing newline adds no empty element.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A log in a scratch folder, with the product catalog open for the pruning notes.
class ActivityLog : public MessageFixture {
protected:
    void SetUp() override {
        // The pruning notes come from this catalog, so it must be open before any test prunes.
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        logName = scratch.file("kyvqrt.log");
        ASSERT_EQ(log.SetLogName(logName.c_str()), 0);
    }
    std::string content() const { return ScratchDir::read(logName); }
    // Sets the zero date, which GetLastPruned reads back as an all-zero record, so the once-a-day
    // rule does not skip the next pruning.
    void pruneNow() { log.SetLastPruned("00/00/0000 00:00:00"); }

    ScratchDir scratch;
    std::string logName;
    CLog log;
};

TEST_F(ActivityLog, EachTextLineBecomesOneDatedLine) {
    // The empty piece between B and C gives no entry, so four pieces make three lines.
    ASSERT_EQ(log.LogActivityLog("A\nB\n\nC"), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 3u);
    // Each line is stamp, space and one letter, so dropping the last two characters leaves the
    // stamp, and all three lines must carry the same one.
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
    // The text begins after the space before the first x and must be exactly kLogTextMax
    // characters long, cut from 5000.
    EXPECT_EQ(lines[0].substr(lines[0].find(" x") + 1), std::string(kLogTextMax, 'x'));
}

TEST_F(ActivityLog, CatalogMessagesAreFormattedWithTheirInserts) {
    ASSERT_EQ(log.LogActivityLog(201u, "/x/y.log"), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" ZLD0201E The file /x/y.log could not be opened for writing."), std::string::npos)
        << lines[0];
    EXPECT_EQ(log.LogActivityLog(9999u), RC_MSG_MISSING);
}

TEST(ActivityLogName, RefusedNamesKeepThePreviousOne) {
    ScratchDir scratch;
    CLog log;
    EXPECT_STREQ(log.GetLogName(), "");
    EXPECT_EQ(log.LogActivityLog("no name yet"), RC_LOG_NO_NAME);
    EXPECT_EQ(log.PruneLogFile(), RC_LOG_NO_NAME);
    EXPECT_EQ(log.GetRetentionDays(), 60);

    std::string good = scratch.file("sub/dir/kyvqrt.log");  // missing folders are created
    ASSERT_EQ(log.SetLogName(good.c_str()), 0);
    EXPECT_STREQ(log.GetLogName(), good.c_str());
    scratch.write("afile", "x");
    // An empty name, a path that runs through a regular file and a name over 1024 characters are
    // refused. The last two below also check that the earlier good name stays in use.
    const std::string refused[] = {"", scratch.file("afile/sub/kyvqrt.log"), "/" + std::string(1024, 'n')};
    for (const std::string& name : refused) {
        EXPECT_EQ(log.SetLogName(name.c_str()), RC_OPEN_WRITE_FAILED) << name;
        EXPECT_STREQ(log.GetLogName(), good.c_str());
    }
    EXPECT_EQ(log.SetLogName(nullptr), RC_OPEN_WRITE_FAILED);
}

TEST_F(ActivityLog, PruningKeepsEverythingFromTheFirstRecentLine) {
    // There are two entries 90 days old, one 10 days old, then one 100 days old. With 60 days'
    // retention, dropping stops at the first recent line, so the 100-day entry stays: 2 of 4 are
    // removed, and the two notes follow.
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
    // A pruning that succeeded leaves no temporary file beside the log.
    EXPECT_FALSE(access((logName + ".tmp").c_str(), F_OK) == 0);

    // Once a day: a second pruning on the same day does nothing.
    EXPECT_EQ(log.PruneLogFile(), RC_LOG_NOT_PRUNED);
    EXPECT_EQ(linesOf(content()).size(), 4u);
    nfDate lastPruned;
    log.GetLastPruned(&lastPruned);
    // The recorded last-pruned date is a real date with a non-zero year, no longer the zero date
    // that pruneNow set.
    EXPECT_EQ(dateSub(&lastPruned, &lastPruned), 0);
    EXPECT_NE(GetTwo(lastPruned.year), 0);
}

TEST_F(ActivityLog, LastPrunedDateDecidesWhetherToPrune) {
    scratch.write("kyvqrt.log", dateTimeDaysAgo(0) + " today\n");
    log.SetLastPruned(dateTimeDaysAgo(0).c_str());
    EXPECT_EQ(log.PruneLogFile(), RC_LOG_NOT_PRUNED);
    log.SetLastPruned(dateTimeDaysAgo(1).c_str());
    nfDate yesterday;
    log.GetLastPruned(&yesterday);
    // An unparsable text leaves the stored date unchanged; the whole record is compared byte for
    // byte below.
    log.SetLastPruned("not a date");  // ignored
    nfDate kept;
    log.GetLastPruned(&kept);
    EXPECT_EQ(std::memcmp(&kept, &yesterday, sizeof(kept)), 0);
    // The last pruning was yesterday, so a pruning today runs.
    EXPECT_EQ(log.PruneLogFile(), 0);

    pruneNow();
    nfDate never;
    log.GetLastPruned(&never);
    const nfDate zero = {};
    EXPECT_EQ(std::memcmp(&never, &zero, sizeof(zero)), 0);
}

TEST_F(ActivityLog, LinesWithoutADateAreDroppedAtTheHead) {
    const std::string yesterday = dateTimeDaysAgo(1);  // once: the clock may cross a second
    // The two leading lines carry no parsable stamp; they count as entries and are dropped, so 2
    // of 3 are removed.
    scratch.write("kyvqrt.log", "short\nNotADateAtAll here\n" + yesterday + " kept\n");
    pruneNow();
    ASSERT_EQ(log.PruneLogFile(), 0);
    std::vector<std::string> lines = linesOf(content());
    ASSERT_EQ(lines.size(), 3u);
    // lines[0].size() - 5 leaves out the five characters of " kept", so only as much of the
    // expected stamp is taken as the line holds.
    EXPECT_EQ(lines[0], yesterday.substr(0, lines[0].size() - 5) + " kept");
    EXPECT_NE(lines[2].find("2 of 3 entries were removed."), std::string::npos);
}

TEST_F(ActivityLog, RetentionZeroDropsAllAndMinusOneDisables) {
    std::string original = dateTimeDaysAgo(0) + " today\n";
    scratch.write("kyvqrt.log", original);
    // -1 turns pruning off: the call reports RC_LOG_NOT_PRUNED and the file stays byte for byte as
    // written.
    log.SetRetentionDays(-1);
    pruneNow();
    EXPECT_EQ(log.PruneLogFile(), RC_LOG_NOT_PRUNED);
    EXPECT_EQ(content(), original);

    // 0 days drops even today's entry, 1 of 1, leaving only the two notes.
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
    // A folder that takes no new file: no temporary file can be made beside the log. Run as an
    // unprivileged user, so the folder's permission really applies.
    chmod(scratch.path().c_str(), 0555);
    // The log itself stays writable, so only the folder keeps the temporary file from being made.
    chmod(logName.c_str(), 0666);
    pruneNow();
    // The lambda returns 0 only when pruning fails with RC_OPEN_WRITE_FAILED, and the result of
    // runUnprivileged must be that 0.
    EXPECT_EQ(runUnprivileged([&] { return log.PruneLogFile() == RC_OPEN_WRITE_FAILED ? 0 : 1; }), 0);
    // The folder is made writable again before the checks. A single entry in it shows no temporary
    // file was left behind.
    chmod(scratch.path().c_str(), 0700);
    EXPECT_EQ(content(), original);
    EXPECT_EQ(countEntries(scratch.path()), 1);

    // A missing log has nothing to prune, and nobody is told.
    unlink(logName.c_str());
    pruneNow();
    // A log that does not exist fails the read, and no message is captured.
    EXPECT_EQ(log.PruneLogFile(), RC_LOG_READ_FAILED);
    EXPECT_TRUE(captured(5).empty());
}

TEST_F(ActivityLog, FilesAndLinksAtTheTemporaryNameAreNeverTouched) {
    const std::string victim = scratch.write("victim", "must stay\n");
    chmod(victim.c_str(), 0600);
    const std::string other = scratch.write("other", "other\n");
    const std::string recent = dateTimeDaysAgo(1) + " recent\n";
    scratch.write("kyvqrt.log", dateTimeDaysAgo(90) + " old\n" + recent);
    // A hard link to another file at the log's old fixed temporary name; then a symbolic link.
    ASSERT_EQ(link(victim.c_str(), (logName + ".tmp").c_str()), 0);
    pruneNow();
    // Pruning must still succeed while a hard link to victim sits at logName.tmp. The checks at
    // the end show that victim keeps its content, its one link and its 0600 mode.
    ASSERT_EQ(log.PruneLogFile(), RC_OK);
    EXPECT_EQ(content().substr(0, recent.size()), recent);
    unlink((logName + ".tmp").c_str());
    ASSERT_EQ(symlink(other.c_str(), (logName + ".tmp").c_str()), 0);
    pruneNow();
    EXPECT_EQ(log.PruneLogFile(), RC_OK) << "a link at that name no longer makes every pruning fail";

    EXPECT_EQ(ScratchDir::read(victim), "must stay\n");
    struct stat st {};
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ScratchDir::read(other), "other\n");
    // Beyond the log, only the victim, the other file and the symbolic link remain, so no
    // temporary file is left.
    EXPECT_EQ(countEntries(scratch.path()), 4);  // the log, the victim, the other file and the link
}

TEST_F(ActivityLog, ALogThatCannotBePrunedIsReportedOnce) {
    const std::string expected = "ZLD5227W The activity log " + logName +
                                 " cannot be opened and locked for pruning, so it is not pruned and keeps growing."
                                 " Make it a regular file, not a symbolic link, that this user may write.\n";
    // A read-only log, pruned by a user who may not write it.
    const std::string original = dateTimeDaysAgo(90) + " old\n";
    scratch.write("kyvqrt.log", original);
    // 0755 lets the unprivileged user into the folder, while 0444 keeps that user from writing the
    // log.
    chmod(scratch.path().c_str(), 0755);
    chmod(logName.c_str(), 0444);
    pruneNow();
    const int readOnly = runUnprivileged([&] {
        clearCaptured();
        const int rc = log.PruneLogFile();
        // Succeeds only on RC_LOG_READ_FAILED with exactly one captured message equal to the
        // ZLD5227W text.
        return rc == RC_LOG_READ_FAILED && captured(5).size() == 1 && captured(5)[0] == expected ? 0 : 1;
    });
    EXPECT_EQ(readOnly, 0);
    EXPECT_EQ(content(), original);

    // A log that is a symbolic link.
    unlink(logName.c_str());
    const std::string target = scratch.write("elsewhere.log", original);
    // A log that is a symbolic link is refused the same way and with the same message, and its
    // target keeps its content.
    ASSERT_EQ(symlink(target.c_str(), logName.c_str()), 0);
    pruneNow();
    clearCaptured();
    EXPECT_EQ(log.PruneLogFile(), RC_LOG_READ_FAILED);
    ASSERT_EQ(captured(5).size(), 1u);
    EXPECT_EQ(captured(5)[0], expected);
    EXPECT_EQ(ScratchDir::read(target), original);
}

// An activity log that another user replaced with a FIFO (or anything else that is no regular
// file) is neither written nor pruned, at once and with its own message: a FIFO blocked every
// backup run of root for ever.
TEST_F(ActivityLog, ALogThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string notRegular = "ZLD6471E The file " + logName + " is not a regular file and is not used.\n";
    ASSERT_EQ(unlink(logName.c_str()), 0);
    ASSERT_EQ(mkfifo(logName.c_str(), 0666), 0);
    // A reader, so that an open that does not check returns instead of waiting.
    const int reader = open(logName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    clearCaptured();
    // Writing refuses the FIFO with RC_OPEN_WRITE_FAILED and pruning refuses it with
    // RC_LOG_READ_FAILED; each call captures the notRegular message once.
    EXPECT_EQ(log.LogActivityLog("entry"), RC_OPEN_WRITE_FAILED);
    ASSERT_EQ(captured(6).size(), 1u);
    EXPECT_EQ(captured(6)[0], notRegular);
    pruneNow();
    clearCaptured();
    EXPECT_EQ(log.PruneLogFile(), RC_LOG_READ_FAILED);
    ASSERT_EQ(captured(6).size(), 1u);
    EXPECT_EQ(captured(6)[0], notRegular);
    close(reader);
    // Without a reader too.
    clearCaptured();
    // With no reader the call must still return at once, and lstat shows the FIFO is still in
    // place.
    EXPECT_EQ(log.LogActivityLog("entry"), RC_OPEN_WRITE_FAILED);
    EXPECT_EQ(captured(6).size(), 1u);
    struct stat st {};
    ASSERT_EQ(lstat(logName.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(ActivityLogName, ANewLogIsNeverWorldWritable) {
    ScratchDir scratch;
    // umask is 0 while SetLogName creates the file, so the expected 0664 comes from the mode the
    // log itself asks for, without the world-write bit.
    const mode_t previous = umask(0);
    CLog log;
    const std::string logName = scratch.file("kyvqrt.log");
    EXPECT_EQ(log.SetLogName(logName.c_str()), RC_OK);
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat(logName.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
}

TEST_F(ActivityLog, PrunedLogKeepsItsPermissions) {
    scratch.write("kyvqrt.log", dateTimeDaysAgo(90) + " old\n");
    // Pruning rewrites the content, yet the 0640 set here must still hold afterwards.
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
    // The child writes 300 lines through its own CLog while the parent prunes every 2 ms until the
    // child exits. Afterwards each child line must appear exactly once.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CLog writer;
        int failures = writer.SetLogName(logName.c_str()) != 0;
        for (int lineIdx = 0; lineIdx < kChildLines; lineIdx++) {
            std::string text = "child line " + std::to_string(lineIdx);
            failures += writer.LogActivityLog(text.c_str()) != 0;
        }
        // _exit ends the forked child without running the parent's exit handlers or gtest
        // teardown.
        _exit(failures == 0 ? 0 : 1);
    }
    int prunes = 0;
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child runs, so pruning repeats for as long as it
    // writes.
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
    // Mode 1 is set before the writer thread starts and reset only after join, so every LogMsg
    // call runs in that mode.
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
    // All 300 entries must reach the log despite the messages written at the same time.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find(" entry") != std::string::npos; }),
              300);
}

}  // namespace
