// Restore: the database reset request against the mail stand-in: an online backup left open by
// an ended process is ended; every database is reported; the first failure is the result.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "restore/resetdb.h"
#include "restorefixture.h"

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
};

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
