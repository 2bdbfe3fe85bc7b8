// Restore: the database reset request against the mail stand-in: an online backup left open by
// an ended process is ended; every database is reported; the first failure is the result.
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "restore/resetdb.h"
#include "restorefixture.h"
#include "testutil/numbertaker.h"

using namespace restoretest;

namespace {

class ResetDb : public RestoreFixture {
protected:
    void SetUp() override {
        RestoreFixture::SetUp();
        if (HasFatalFailure()) return;
        // The request initialises the mail runtime itself.
        ASSERT_EQ(gKyvApiObjP->Term(&mailStatus), 0);
    }

    // Runs the reset over names; text receives the request's message buffer.
    int reset(const std::vector<std::string>& names, std::string* text = nullptr, bool cancel = false) {
        CLinkedList<dbInfo_s> list;
        fillDbInfoList(list, names);
        clearCaptured();
        DKyvResetDatabaseEri request(&list);
        if (cancel) request.SetCancel();
        const int rc = request.ProcessRequest();
        if (text != nullptr) *text = request.GetMessageBuffer();
        return rc;
    }
    std::string printed() {
        std::string all;
        for (unsigned sev = 0; sev < NLS_SEVERITIES; ++sev)
            for (const std::string& text : captured(sev)) all += text;
        return all;
    }
    static size_t count(const std::string& text, const std::string& part) { return countOf(text, part); }

    // The stand-in's backup marks: files "<name>.mark" of "key=value" lines in its folder.
    std::string markFolder() { return dataDir + "/.standin/backup"; }
    std::vector<std::string> markFiles() {
        std::vector<std::string> found;
        if (DIR* folder = opendir(markFolder().c_str())) {
            while (const dirent* entry = readdir(folder)) {
                const std::string name = entry->d_name;
                if (name.size() > 5 && name.compare(name.size() - 5, 5, ".mark") == 0)
                    found.push_back(markFolder() + "/" + name);
            }
            closedir(folder);
        }
        return found;
    }
    // A value of the only mark; "" when it has none.
    std::string markValue(const std::string& key) {
        const std::vector<std::string> files = markFiles();
        EXPECT_EQ(files.size(), 1u);
        std::istringstream lines(files.empty() ? "" : ScratchDir::read(files[0]));
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
        return "";
    }
    // Names another process in the only mark: number pid, and start time started ("": none, as
    // in marks written before they carried one).
    void setMarkProcess(pid_t pid, const std::string& started) {
        const std::vector<std::string> files = markFiles();
        ASSERT_EQ(files.size(), 1u);
        std::istringstream lines(ScratchDir::read(files[0]));
        std::string text = "pid=" + std::to_string(pid) + "\n" + (started.empty() ? "" : "started=" + started + "\n");
        for (std::string line; std::getline(lines, line);)
            if (line.compare(0, 4, "pid=") != 0 && line.compare(0, 8, "started=") != 0) text += line + "\n";
        std::ofstream(files[0], std::ios::trunc) << text;
    }
    void removeMarks() {
        for (const std::string& file : markFiles()) {
            std::remove(file.c_str());
            std::remove((file.substr(0, file.size() - 5) + ".ci").c_str());
        }
    }
};

// A number the kernel never hands out: above the largest it may be set to hand out (2^22).
constexpr pid_t kNeverHandedOut = 4194304;

}  // namespace

TEST_F(ResetDb, ABackupLeftOpenByAnEndedProcessIsEnded) {
    createDb("r/open.qfb", 4);
    mail("backup-mark r/open.qfb");
    ASSERT_NE(mail("backup-state").find("r/open.qfb"), std::string::npos);
    std::string text = "left over";
    EXPECT_EQ(reset({"r/open.qfb"}, &text), RC_OK);
    EXPECT_EQ(text, "");
    EXPECT_EQ(mail("backup-state"), "");
    const std::string done = catalog(kMsgResetDone, "r/open.qfb");
    EXPECT_NE(printed().find(done), std::string::npos) << printed();
    EXPECT_NE(activityLog().find(done.substr(0, done.size() - 1)), std::string::npos);
    EXPECT_EQ(callsOf("QFBDbClose").size(), 1u);
}

TEST_F(ResetDb, EveryDatabaseIsReportedAndTheFirstFailureIsTheResult) {
    createDb("r/a.qfb", 4);
    createDb("r/b.qfb", 4);
    // The mail stand-in's texts of 259 (no such database) and 7006 (no backup to end).
    const std::string missingText = catalog(kMsgResetFailed, "r/missing.qfb", "File does not exist");
    const std::string noBackupText = catalog(kMsgResetFailed, "r/b.qfb", "No backup to end");
    struct Case {
        const char* what;
        std::vector<std::string> names;
        int rc;
        std::string shown;  // the 5971 line printed for the failure
        size_t done;       // 5970 messages
        size_t failed;     // 5971 messages
    } cases[] = {
        {"the first cannot be opened", {"r/missing.qfb", "r/a.qfb", "r/b.qfb"}, RC_REQUEST_FAILED, missingText, 2, 1},
        {"only the last fails", {"r/a.qfb", "r/b.qfb", "r/missing.qfb"}, RC_REQUEST_FAILED, missingText, 2, 1},
        {"a database without an open backup", {"r/b.qfb"}, RC_REQUEST_FAILED, noBackupText, 0, 1},
        {"an empty list", {}, RC_OK, "", 0, 0},
    };
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        if (tc.done > 0) {
            mail("backup-mark r/a.qfb");
            mail("backup-mark r/b.qfb");
        }
        std::string text;
        EXPECT_EQ(reset(tc.names, &text), tc.rc);
        EXPECT_EQ(text, "") << "the failure is printed once, by the request";
        EXPECT_EQ(count(printed(), "ZLD5970I"), tc.done) << printed();
        EXPECT_EQ(count(printed(), "ZLD5971E"), tc.failed) << printed();
        if (tc.failed > 0) {
            EXPECT_NE(printed().find(tc.shown), std::string::npos) << printed();
        }
        EXPECT_EQ(mail("backup-state"), "");
    }
    EXPECT_EQ(count(activityLog(), "ZLD5971E"), 3u);
}

TEST_F(ResetDb, ACancelBeforeTheFirstDatabaseOpensNothing) {
    createDb("r/a.qfb", 4);
    mail("backup-mark r/a.qfb");
    clearMailCalls();
    std::string text;
    EXPECT_EQ(reset({"r/a.qfb"}, &text, true), RC_CANCELLED);
    char expected[kResetMsgSize];
    agentRcText(RC_CANCELLED, expected, sizeof expected);
    EXPECT_EQ(text, expected);
    EXPECT_TRUE(callsOf("QFBDbOpenExtended").empty());
    EXPECT_NE(mail("backup-state"), "") << "the backup mark stays";
}

// A mark counts as its own process only: a number the kernel handed out again after the mark's
// process ended is another process by its start time, and the reset ends the mark. A mark
// written before marks carried a start time counts as running while anything holds its number.
TEST_F(ResetDb, AMarkIsEndedOnlyWhenItsOwnProcessIsGone) {
    createDb("r/a.qfb", 4);
    const std::string wrongPhase = catalog(kMsgResetFailed, "r/a.qfb", "Wrong backup context or phase");
    enum class Now { aLaterProcess, theMarksProcess, aProcess, nothing };
    struct Case {
        const char* what;
        Now holding;        // what holds the mark's number at the reset
        bool startTime;     // whether the mark carries its process's start time
        bool ended;         // whether the reset ends the mark
    } cases[] = {
        {"its number handed to a later process", Now::aLaterProcess, true, true},
        {"its process still running", Now::theMarksProcess, true, false},
        {"no start time, its number held by a process", Now::aProcess, false, false},
        {"no start time, its number never handed out", Now::nothing, false, true},
    };
    std::string skipped;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.what);
        removeMarks();
        std::unique_ptr<NumberTaker> holder;
        if (tc.holding == Now::aLaterProcess) {
            // The mark's ended process's number, handed to a new process; another process of a
            // parallel run may take it first: then a new mark, with another number.
            for (int attempt = 0; attempt < 20 && (holder == nullptr || holder->pid() == 0); ++attempt) {
                mail("backup-mark r/a.qfb");
                const pid_t number = static_cast<pid_t>(std::stol(markValue("pid")));
                NumberTaker::As as;
                as.startedAfter = std::strtoull(markValue("started").c_str(), nullptr, 10);
                holder.reset(new NumberTaker(number, as));
                if (holder->pid() == 0 && !holder->takenFirst()) break;
            }
            if (holder->pid() == 0) {
                skipped = "no new process got a mark's number: " + holder->why();
                continue;
            }
        } else {
            mail("backup-mark r/a.qfb");
            if (tc.holding != Now::nothing) holder.reset(new NumberTaker());
            const pid_t number = holder != nullptr ? holder->pid() : kNeverHandedOut;
            ASSERT_GT(number, 0);
            const std::string started = tc.startTime ? std::to_string(startTimeOf(number)) : "";
            setMarkProcess(number, started);
        }
        std::string text;
        EXPECT_EQ(reset({"r/a.qfb"}, &text), tc.ended ? RC_OK : RC_REQUEST_FAILED);
        EXPECT_EQ(count(printed(), "ZLD5970I"), tc.ended ? 1u : 0u) << printed();
        EXPECT_EQ(printed().find(wrongPhase) != std::string::npos, !tc.ended) << printed();
        EXPECT_EQ(mail("backup-state").empty(), tc.ended);
    }
    removeMarks();
    if (!skipped.empty()) GTEST_SKIP() << skipped;
}
