// Storage client layer: the storage query request base (own or borrowed session), the server
// query and the password change, against the storage stand-in.
#include "common/ut/rc.h"
#include "storage/queryserver.h"
#include "storagefixture.h"

using namespace storagetest;

namespace {

// These messages are compared whole, so a change to their wording or their closing newline fails
// the tests.
const char* const kCancelledText = "ZLD0150W The operation was cancelled by the user.\n";
const char* const kNoSessionText =
    "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";

}  // namespace

class QueryServerTest : public StorageFixture {
protected:
    // Every request logs on as NODE1 with the fixture's options and password callback. newPassword
    // is used only by DQrtChangePWEri.
    QrtApiLogonInfo_t logonInfo(const char* password, const char* newPassword = nullptr) {
        return QrtApiLogonInfo_t{const_cast<char*>("NODE1"), const_cast<char*>(password),
                                 const_cast<char*>(newPassword), const_cast<char*>(options.c_str()), testPwCallback};
    }
    std::string activityLog() { return readFile(logName); }
};

// The storage client object holds no password: every logon has to ask for one.
class QueryServerPromptTest : public QueryServerTest {
protected:
    // The empty initial password makes every logon go through the pwScript callback.
    const char* initialPassword() override { return ""; }
};

TEST_F(QueryServerTest, OwnSessionLogsOnQueriesAndLogsOff) {
    QrtApiLogonInfo_t info = logonInfo("secret");
    ApiSessInfo sessInfo;
    // The 0xff fill makes each checked field prove that it was written by the session query.
    memset(&sessInfo, 0xff, sizeof sessInfo);
    qrtApiVersionEx version;
    memset(&version, 0, sizeof version);
    EntryShims shims;
    DQrtQueryServerEri request(&info, &sessInfo, &version);
    EXPECT_EQ(request.ProcessRequest(), 0);
    EXPECT_EQ(ShimCounts::initEx(), 1);
    EXPECT_EQ(ShimCounts::terminate(), 1);
    EXPECT_EQ(sessInfo.stVersion, QRT_SESSINFO_VERSION);
    EXPECT_STREQ(sessInfo.adsmServerName, "TESTSRV");
    EXPECT_STREQ(sessInfo.id, "NODE1");
    EXPECT_EQ(sessInfo.hldelim, '/');
    EXPECT_EQ(sessInfo.fsdelim, '/');
    EXPECT_EQ(sessInfo.maxObjPerTxn, 256);
    EXPECT_STREQ(sessInfo.dfltMCName, "STANDARD");
    EXPECT_EQ(version.version, 5);
    EXPECT_EQ(version.release, 5);
    EXPECT_STREQ(request.GetMessageBuffer(), "");
}

// The 5.4.9 library is below the floor that checkCompatibility refuses, yet ProcessRequest returns
// 0 and only fills in the version. A null version pointer is also accepted.
TEST_F(QueryServerTest, AnOldLibraryVersionIsOnlyReported) {
    setenv("QRT_STANDIN_VERSION", "5.4.9", 1);
    QrtApiLogonInfo_t info = logonInfo("secret");
    ApiSessInfo sessInfo;
    qrtApiVersionEx version;
    DQrtQueryServerEri request(&info, &sessInfo, &version);
    EXPECT_EQ(request.ProcessRequest(), 0);
    EXPECT_EQ(version.release, 4);
    EXPECT_EQ(version.level, 9);
    DQrtQueryServerEri withoutVersion(&info, &sessInfo, nullptr);
    EXPECT_EQ(withoutVersion.ProcessRequest(), 0);
}

// With a borrowed session, the request uses the caller's message buffer, which already shows
// "kept" before the run. Its own cleanup ends nothing, and the caller's status gains time instead
// of being reset from 1234.
TEST_F(QueryServerTest, BorrowedSessionNeverLogsOnOrOff) {
    uint32_t handle = 0;
    ASSERT_EQ(logon("secret", &handle), 0);
    DQrtApiStatus callerStatus;
    callerStatus.m_totalMs = 1234.0;
    char callerBuffer[kQrtMsgBufferSize] = "kept";
    ApiSessInfo sessInfo;
    {
        EntryShims shims;
        DQrtQueryServerEri request(&callerStatus, handle, &sessInfo, nullptr, nullptr, callerBuffer);
        EXPECT_STREQ(request.GetMessageBuffer(), "kept");
        EXPECT_EQ(request.ProcessRequestDetails(), 0);
        EXPECT_EQ(request.CleanupEnvironment(), 0);
        EXPECT_EQ(ShimCounts::initEx(), 0);
        EXPECT_EQ(ShimCounts::terminate(), 0);
        EXPECT_STREQ(sessInfo.id, "NODE1");
    }
    // The caller's status keeps its times, and its session still works.
    EXPECT_GT(callerStatus.GetTotalMs(), 1233.0);
    EXPECT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&status, handle, &sessInfo), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

TEST_F(QueryServerTest, WithoutASessionTheQueryIsRefusedWithItsOwnBuffer) {
    ApiSessInfo sessInfo;
    // Handle 0 with no caller buffer: the request refuses with RC_INTERNAL_ERROR and writes into a
    // buffer of its own.
    DQrtQueryServerEri request(&status, 0, &sessInfo, nullptr, nullptr, nullptr);
    EXPECT_EQ(request.ProcessRequestDetails(), RC_INTERNAL_ERROR);
    EXPECT_STREQ(request.GetMessageBuffer(), kNoSessionText);
}

TEST_F(QueryServerTest, LogonAndSessionInformationFormClearsTheCallersRecord) {
    ApiSessInfo sessInfo;
    memset(&sessInfo, 0xab, sizeof sessInfo);
    QrtApiLogonInfo_t info = logonInfo("secret");
    struct Probe : DQrtQueryEri {
        Probe(QrtApiLogonInfo_t* logon, ApiSessInfo* sess) : DQrtQueryEri(logon, sess) {}
        int ProcessRequestDetails() override { return 0; }
    } probe(&info, &sessInfo);
    ApiSessInfo zero;
    memset(&zero, 0, sizeof zero);
    EXPECT_EQ(memcmp(&sessInfo, &zero, sizeof zero), 0);
    EXPECT_EQ(probe.ProcessRequest(), 0);
    EXPECT_STREQ(sessInfo.id, "NODE1");
}

TEST_F(QueryServerPromptTest, CancelledPasswordPromptGives415AndNoLogoff) {
    // A cancelled prompt starts no session, so nothing is terminated, and the activity log gets
    // exactly one line.
    pwScript().answers.push_back({"", RC_PW_CANCELLED});
    QrtApiLogonInfo_t info = logonInfo(nullptr);
    ApiSessInfo sessInfo;
    EntryShims shims;
    DQrtQueryServerEri request(&info, &sessInfo, nullptr);
    EXPECT_EQ(request.ProcessRequest(), RC_CANCELLED);
    EXPECT_STREQ(request.GetMessageBuffer(), kCancelledText);
    EXPECT_EQ(ShimCounts::terminate(), 0);
    std::string log = activityLog();
    EXPECT_NE(log.find(" ZLD0150W The operation was cancelled by the user.\n"), std::string::npos) << log;
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
}

TEST_F(QueryServerPromptTest, RefusedLogonGives418WithTheStorageText) {
    pwScript().answers.push_back({"wrong", 0});
    QrtApiLogonInfo_t info = logonInfo(nullptr);
    ApiSessInfo sessInfo;
    DQrtQueryServerEri request(&info, &sessInfo, nullptr);
    EXPECT_EQ(request.ProcessRequest(), RC_STORAGE_FAILED);
    EXPECT_EQ(std::string(request.GetMessageBuffer()), storageText(QRT_RC_AUTH_FAILURE));
    EXPECT_NE(activityLog().find(storageText(QRT_RC_AUTH_FAILURE)), std::string::npos);
}

// The logon's own query is session-info call #1, so "#2" makes the request's query fail. A failure
// when the session ends also gives RC_STORAGE_FAILED with that call's library text.
TEST_F(QueryServerTest, RefusedSessionQueryOrLogoffGives418) {
    struct Case {
        const char* faults;
        int code;
    } cases[] = {
        {"qrtQuerySessInfo#2=2107", QRT_RC_CATALOG},
        {"qrtTerminate#1=2101", QRT_RC_INVALID_HANDLE},
    };
    for (const Case& tc : cases) {
        startLibrary(tc.faults);
        QrtApiLogonInfo_t info = logonInfo("secret");
        ApiSessInfo sessInfo;
        DQrtQueryServerEri request(&info, &sessInfo, nullptr);
        EXPECT_EQ(request.ProcessRequest(), RC_STORAGE_FAILED) << tc.faults;
        EXPECT_EQ(std::string(request.GetMessageBuffer()), storageText(tc.code)) << tc.faults;
    }
}

// The logon's own session query fails after the session started: the request's set-up fails
// and, since a failed set-up is never cleaned up, the set-up itself ends that session.
TEST_F(QueryServerTest, LogonWhoseSessionQueryFailsEndsItsSession) {
    startLibrary("qrtQuerySessInfo#1=2107");
    QrtApiLogonInfo_t info = logonInfo("secret");
    ApiSessInfo sessInfo;
    EntryShims shims;
    {
        DQrtQueryServerEri request(&info, &sessInfo, nullptr);
        EXPECT_EQ(request.ProcessRequest(), RC_STORAGE_FAILED);
        EXPECT_EQ(std::string(request.GetMessageBuffer()), storageText(QRT_RC_CATALOG));
    }
    // Exactly one session was started, and the failed set-up terminated it itself.
    ASSERT_EQ(ShimCounts::startedHandles().size(), 1u);
    EXPECT_EQ(ShimCounts::terminate(), 1);
    // The session is gone: the library no longer knows its handle.
    EXPECT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&status, ShimCounts::startedHandles()[0], &sessInfo),
              QRT_RC_INVALID_HANDLE);
}

TEST_F(QueryServerTest, PasswordChangeIsHonouredByTheNextLogon) {
    // The same info is reused for the later own-session query.
    QrtApiLogonInfo_t info = logonInfo("secret", "newer");
    DQrtChangePWEri request(&info);
    EXPECT_EQ(request.ProcessRequest(), 0);
    EXPECT_STREQ(request.GetMessageBuffer(), "");
    uint32_t handle = 0;
    EXPECT_EQ(logon("secret", &handle), QRT_RC_AUTH_FAILURE);
    EXPECT_EQ(logon("newer", &handle), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
    // The stored form, which own-session queries use, has the new password too.
    ApiSessInfo sessInfo;
    DQrtQueryServerEri query(&info, &sessInfo, nullptr);
    EXPECT_EQ(query.ProcessRequest(), 0);
}

TEST_F(QueryServerTest, PasswordChangeFailures) {
    struct Case {
        const char* faults;
        const char* password;
        int callbackRc;
        int rc;
        std::string text;
        bool changed;
    } cases[] = {
        {nullptr, "wrong", 0, RC_STORAGE_FAILED, storageText(QRT_RC_AUTH_FAILURE), false},
        {"qrtChangePW#1=2103", "secret", 0, RC_STORAGE_FAILED, storageText(QRT_RC_INVALID_PARM), false},
        {"qrtTerminate#1=2101", "secret", 0, RC_STORAGE_FAILED,
         "ZLD5730W The password was changed, but the session on the storage server could not be ended: " +
             storageText(QRT_RC_INVALID_HANDLE) + "\n",
         true},
    };
    for (const Case& tc : cases) {
        // Each case resets NODE1's password to "secret" before the run, so an earlier case's
        // change cannot leak into the next.
        admin("setpw " + store + " NODE1 secret");
        startLibrary(tc.faults);
        QrtApiLogonInfo_t info = logonInfo(tc.password, "newer");
        DQrtApiStatus callerStatus;
        char buffer[kQrtMsgBufferSize] = "old text";
        {
            EntryShims shims;
            DQrtChangePWEri request(&callerStatus, &info, buffer);
            EXPECT_EQ(request.ProcessRequest(), tc.rc) << tc.password;
            // Every session that was started is ended again (a refused change included).
            EXPECT_EQ(size_t(ShimCounts::terminate()), ShimCounts::startedHandles().size()) << tc.password;
        }
        // The buffer is read after the request is destroyed, so the text must be in the caller's
        // buffer. In the third case the change stands although ending the session failed, and the
        // ZLD5730W text wraps the library's text.
        EXPECT_EQ(std::string(buffer), tc.text);
        uint32_t handle = 0;
        EXPECT_EQ(logon("newer", &handle), tc.changed ? 0 : QRT_RC_AUTH_FAILURE);
        gQrtApiObjP->Logoff(&status, handle);
    }
}

TEST_F(QueryServerPromptTest, PasswordChangeCancelledAtThePromptGives415) {
    pwScript().answers.push_back({"", RC_PW_CANCELLED});
    QrtApiLogonInfo_t info = logonInfo(nullptr, "newer");
    DQrtChangePWEri request(&info);
    EXPECT_EQ(request.ProcessRequest(), RC_CANCELLED);
    EXPECT_STREQ(request.GetMessageBuffer(), kCancelledText);
    // Unlike a cancelled server query, a password change cancelled at the prompt leaves the
    // activity log empty.
    EXPECT_EQ(activityLog(), "");
}
