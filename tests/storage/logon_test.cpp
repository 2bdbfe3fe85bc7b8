// Storage client layer: logon with password prompts, the retry after a rejected password,
// expired passwords and password change, and the texts of the library's return codes.
#include "common/ut/rc.h"
#include "storage/qrtapi.h"
#include "storagefixture.h"

using namespace storagetest;

// Default password access; the prompts in these tests record passwordAccess 0.
class LogonTest : public StorageFixture {};

// Password access "generate" (1): the logon retries once after an authentication failure.
class LogonGenerateTest : public StorageFixture {
protected:
    // The prompts in these tests record passwordAccess 1.
    std::string extraOptions() override { return "PASSWORDACCESS GENERATE\n"; }
};

// With no password given the callback is asked exactly once for NODE1: "secret" logs on; an empty
// answer is refused with QRT_RC_AUTH_FAILURE before any session start; a cancelled callback
// returns its own code; a wrong answer starts one session that the library refuses.
TEST_F(LogonTest, PromptsOnceWhenNoPasswordIsGiven) {
    struct Case {
        const char* answer;
        int callbackRc;
        int rc;
    } cases[] = {
        {"secret", 0, 0},
        {"", 0, QRT_RC_AUTH_FAILURE},
        {"", RC_PW_CANCELLED, RC_PW_CANCELLED},
        {"wrong", 0, QRT_RC_AUTH_FAILURE},  // the library's refusal; no retry with access 0
    };
    for (const Case& tc : cases) {
        // Reset for each case so calls holds only this logon's prompts and answers only this
        // case's reply.
        pwScript() = PwScript();
        pwScript().answers.push_back({tc.answer, tc.callbackRc});
        EntryShims shims;
        // 99 shows that a refused logon writes 0 to the handle.
        uint32_t handle = 99;
        EXPECT_EQ(logon(nullptr, &handle), tc.rc) << tc.answer;
        ASSERT_EQ(pwScript().calls.size(), 1u) << tc.answer;
        EXPECT_EQ(pwScript().calls[0].reason, kPwReasonWanted);
        EXPECT_EQ(pwScript().calls[0].passwordAccess, 0);
        EXPECT_EQ(pwScript().calls[0].node, "NODE1");
        // One session start for a non-empty answer, none for an empty one.
        EXPECT_EQ(ShimCounts::initEx(), tc.answer[0] != '\0' ? 1 : 0);
        if (tc.rc == 0) {
            EXPECT_NE(handle, 0u);
            EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
        } else {
            EXPECT_EQ(handle, 0u);
            // No session of a refused logon is left behind.
            EXPECT_EQ(ShimCounts::terminate(), static_cast<int>(ShimCounts::startedHandles().size()));
        }
    }
}

// Client options that cannot be read end the logon with the library's code before any prompt
// or session start; the library's text for the code names the file.
TEST_F(LogonTest, UnreadableOptionsFileEndsTheLogonWithoutAPrompt) {
    struct Case {
        const char* what;
        bool folder;  // a folder at the options file's name, else nothing
        std::string text;
    } cases[] = {
        {"missing", false, "KVS2115E The options file " + options + " cannot be read: No such file or directory."},
        {"a folder", true, "KVS2115E The options file " + options + " cannot be read: Is a directory."},
    };
    for (const Case& tc : cases) {
        // Removed before each case so a folder from the previous case does not remain;
        // create_directory puts a folder where the file is read.
        std::filesystem::remove(options);
        if (tc.folder) std::filesystem::create_directory(options);
        pwScript() = PwScript();
        pwScript().answers.push_back({"secret", 0});
        EntryShims shims;
        uint32_t handle = 99;
        // The logon returns QRT_RC_OPTIONS, writes 0 to the handle, prompts no one and starts no
        // session.
        EXPECT_EQ(logon(nullptr, &handle), QRT_RC_OPTIONS) << tc.what;
        EXPECT_EQ(handle, 0u) << tc.what;
        EXPECT_TRUE(pwScript().calls.empty()) << tc.what;
        EXPECT_EQ(ShimCounts::initEx(), 0) << tc.what;
        // After the failure the library's text for QRT_RC_OPTIONS names the options path and the
        // system's reason.
        EXPECT_EQ(storageText(QRT_RC_OPTIONS), tc.text) << tc.what;
        // Removed again so the next case starts with nothing at that name.
        std::filesystem::remove(options);
    }
}

// Logon with no node, only the options path and the callback; the prompt shows NODE1, the node the
// options give.
TEST_F(LogonTest, ShowsTheOptionsNodeWhenNoNodeIsGiven) {
    pwScript().answers.push_back({"secret", 0});
    uint32_t handle = 0;
    EXPECT_EQ(gQrtApiObjP->Logon(&status, nullptr, &handle, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 options.c_str(), testPwCallback),
              0);
    ASSERT_EQ(pwScript().calls.size(), 1u);
    EXPECT_EQ(pwScript().calls[0].node, "NODE1");
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

// With access 1 a failed first start leads to one prompt and a second start, which succeeds in the
// first and third cases and, with a second fault, returns QRT_RC_NODE_REJECTED in the second; with
// a new password there is no prompt and one start, ending in QRT_RC_PASSWORD_REJECTED.
TEST_F(LogonGenerateTest, RetriesOnceAfterAnAuthenticationFailure) {
    struct Case {
        const char* faults;
        const char* newPassword;
        int rc;
        size_t prompts;
        int starts;
    } cases[] = {
        {"qrtInitEx#1=168", nullptr, 0, 1, 2},
        {"qrtInitEx#1=168,qrtInitEx#2=169", nullptr, QRT_RC_NODE_REJECTED, 1, 2},
        {"qrtInitEx#1=137", nullptr, 0, 1, 2},
        {"qrtInitEx#1=168", "newer", QRT_RC_PASSWORD_REJECTED, 0, 1},  // a new password: no retry
    };
    for (const Case& tc : cases) {
        // Restarts the library with this case's faults for qrtInitEx.
        startLibrary(tc.faults);
        pwScript() = PwScript();
        pwScript().answers.push_back({"secret", 0});
        EntryShims shims;
        uint32_t handle = 0;
        EXPECT_EQ(logon("secret", &handle, tc.newPassword), tc.rc) << tc.faults;
        ASSERT_EQ(pwScript().calls.size(), tc.prompts) << tc.faults;
        if (tc.prompts == 1) {
            EXPECT_EQ(pwScript().calls[0].reason, kPwReasonWanted);
            EXPECT_EQ(pwScript().calls[0].passwordAccess, 1);
            // The prompt offers the password already given as the current one.
            EXPECT_EQ(pwScript().calls[0].current, "secret");
        }
        EXPECT_EQ(ShimCounts::initEx(), tc.starts) << tc.faults;
        // Only a logon that handed out a handle needs a logoff.
        if (handle != 0) {
            EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
        }
    }
}

// With password access "generate", a logon without a password finds none stored (no logon has
// given one yet): the text of its failure says so and names the remedy, before the library's
// own; a refused password that was given, or a later logon that succeeds, drops that text.
TEST_F(LogonGenerateTest, NoStoredGeneratedPasswordIsToldWithItsRemedy) {
    // The told text for NODE1; it must not be empty, or told + library would equal library and the
    // cases could not tell the two texts apart.
    const std::string told = formatCatalogMessage(kMsgNoStoredPassword, "NODE1");
    ASSERT_FALSE(told.empty());
    // Taken before any logon of this test, so it is the library's text alone.
    const std::string library = storageText(QRT_RC_AUTH_FAILURE);
    struct Case {
        const char* what;
        const char* answer;  // of the callback, asked after the first refusal
        int rc;
        std::string text;    // of an authentication failure afterwards
    } cases[] = {
        {"none stored, none given", "", QRT_RC_AUTH_FAILURE, told + library},
        {"a wrong one given at the prompt", "wrong", QRT_RC_AUTH_FAILURE, library},
        {"none stored, none given, again", "", QRT_RC_AUTH_FAILURE, told + library},
        {"the right one given: stored", "secret", 0, library},
        {"the stored one taken", "", 0, library},
    };
    // The cases share state and run in order: until the "secret" answer is stored, logons without
    // a password find none; the last case logs on with nothing given because the fourth stored it.
    for (const Case& tc : cases) {
        pwScript() = PwScript();
        pwScript().answers.push_back({tc.answer, 0});
        uint32_t handle = 0;
        // No password given, so the callback is asked after the first refusal.
        EXPECT_EQ(logon(nullptr, &handle), tc.rc) << tc.what;
        // Read after each logon, success or not, to show whether the prefix was set or dropped.
        EXPECT_EQ(storageText(QRT_RC_AUTH_FAILURE), tc.text) << tc.what;
        if (handle != 0) {
            EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
        }
    }
}

// With password access "generate", a password that was given and that the server refused (a
// wrong one, or one for a node it does not know) is told as refused for that node; the remedy
// of a missing stored password, which is to give one, is not.
TEST_F(LogonGenerateTest, AGivenPasswordTheServerRefusesIsToldAsRefused) {
    const std::string library = storageText(QRT_RC_AUTH_FAILURE);
    struct Case {
        const char* what;
        const char* node;
        const char* password;
    } cases[] = {
        {"a wrong password", "NODE1", "wrong"},
        {"a node the server does not know", "NOSUCH", "secret"},
    };
    for (const Case& tc : cases) {
        pwScript() = PwScript();
        uint32_t handle = 0;
        // Node and password go straight to Logon; the one prompt still recorded shows access 1 and
        // the given password as current.
        EXPECT_EQ(gQrtApiObjP->Logon(&status, nullptr, &handle, tc.node, nullptr, nullptr, tc.password, nullptr,
                                     options.c_str(), testPwCallback),
                  QRT_RC_AUTH_FAILURE)
            << tc.what;
        EXPECT_EQ(handle, 0u) << tc.what;
        ASSERT_EQ(pwScript().calls.size(), 1u) << tc.what;
        EXPECT_EQ(pwScript().calls[0].passwordAccess, 1) << tc.what;
        EXPECT_EQ(pwScript().calls[0].current, tc.password) << tc.what;
        // Formatted for the node of the case, so the text names the node the server refused.
        const std::string refused = formatCatalogMessage(kMsgGivenPasswordRefused, tc.node);
        ASSERT_FALSE(refused.empty());
        EXPECT_EQ(storageText(QRT_RC_AUTH_FAILURE), refused + library) << tc.what;
    }
}

// The new password given with the logon replaces the expired one without a prompt; afterwards the
// old password fails and the new one works.
TEST_F(LogonTest, ExpiredPasswordIsChangedWithTheGivenNewPasswordWithoutAsking) {
    admin("expire " + store + " NODE1");
    uint32_t handle = 0;
    ApiSessInfo info;
    EXPECT_EQ(logon("secret", &handle, "fresh", &info), 0);
    EXPECT_TRUE(pwScript().calls.empty());
    EXPECT_NE(handle, 0u);
    EXPECT_STREQ(info.id, "NODE1");
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
    EXPECT_EQ(logon("secret", &handle), QRT_RC_AUTH_FAILURE);
    EXPECT_EQ(logon("fresh", &handle), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

// Expired with no new password given: the callback is asked once with kPwReasonExpired and the
// current password, and its answer becomes the password.
TEST_F(LogonTest, ExpiredPasswordAsksTheCallbackForANewOne) {
    admin("expire " + store + " NODE1");
    pwScript().answers.push_back({"fresh2", 0});
    uint32_t handle = 0;
    EXPECT_EQ(logon("secret", &handle), 0);
    ASSERT_EQ(pwScript().calls.size(), 1u);
    EXPECT_EQ(pwScript().calls[0].reason, kPwReasonExpired);
    EXPECT_EQ(pwScript().calls[0].current, "secret");
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
    // The stored form now logs on with the new password.
    EXPECT_EQ(gQrtApiObjP->Logon(&status, nullptr, &handle), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
    EXPECT_EQ(logon("fresh2", &handle), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

// An empty answer ends in QRT_RC_PASSWORD_EXPIRED, a cancelled prompt in RC_PW_CANCELLED; either
// way the one session already started is terminated and the handle stays 0.
TEST_F(LogonTest, ExpiredPasswordWithoutANewOneEndsTheStartedSession) {
    struct Case {
        int callbackRc;
        int rc;
    } cases[] = {{0, QRT_RC_PASSWORD_EXPIRED}, {RC_PW_CANCELLED, RC_PW_CANCELLED}};
    admin("expire " + store + " NODE1");
    for (const Case& tc : cases) {
        pwScript() = PwScript();
        pwScript().answers.push_back({"", tc.callbackRc});
        EntryShims shims;
        uint32_t handle = 0;
        EXPECT_EQ(logon("secret", &handle), tc.rc);
        EXPECT_EQ(handle, 0u);
        // Checked first because the query below reads its first entry.
        ASSERT_EQ(ShimCounts::startedHandles().size(), 1u);
        EXPECT_EQ(ShimCounts::terminate(), 1);
        ApiSessInfo info;
        memset(&info, 0, sizeof info);
        info.stVersion = QRT_SESSINFO_VERSION;
        // The started handle was ended, so asking for its session information gives
        // QRT_RC_INVALID_HANDLE.
        EXPECT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&status, ShimCounts::startedHandles()[0], &info),
                  QRT_RC_INVALID_HANDLE);
    }
}

// Filled with 0xff so the checks show that Logon wrote stVersion and the server name after
// changing the password at once.
TEST_F(LogonTest, ANewPasswordIsChangedAtOnceAndTheSessionInformationFollows) {
    uint32_t handle = 0;
    ApiSessInfo info;
    memset(&info, 0xff, sizeof info);
    EXPECT_EQ(logon("secret", &handle, "newer", &info), 0);
    EXPECT_TRUE(pwScript().calls.empty());
    EXPECT_EQ(info.stVersion, QRT_SESSINFO_VERSION);
    EXPECT_STREQ(info.adsmServerName, "TESTSRV");
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
    EXPECT_EQ(logon("newer", &handle), 0);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

// A fault for qrtChangePW fails the change with QRT_RC_INVALID_PARM after the session started; the
// handle is still handed out and must be logged off.
TEST_F(LogonTest, AFailedPasswordChangeAfterAStartedSessionHandsTheSessionOut) {
    startLibrary("qrtChangePW#1=2103");
    uint32_t handle = 0;
    EXPECT_EQ(logon("secret", &handle, "newer"), QRT_RC_INVALID_PARM);
    EXPECT_NE(handle, 0u);
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

// Only an asNode of two or more characters adds " -ASNODE=" and the name to the recorded options;
// null, empty and one character leave "-TAPEPROMPT=YES" as it is.
TEST_F(LogonTest, AsNodeExtendsTheOptionsOnlyWhenLongerThanOneCharacter) {
    struct Case {
        const char* asNode;
        const char* options;
    } cases[] = {
        {nullptr, "-TAPEPROMPT=YES"},
        {"", "-TAPEPROMPT=YES"},
        {"X", "-TAPEPROMPT=YES"},
        {"AB", "-TAPEPROMPT=YES -ASNODE=AB"},
    };
    // Built once with NODE1, the options path and testPwCallback, and shared by all cases.
    QrtApiLogonInfo_t info = {const_cast<char*>("NODE1"), nullptr, nullptr, const_cast<char*>(options.c_str()),
                              testPwCallback};
    for (const Case& tc : cases) {
        EntryShims shims;
        uint32_t handle = 0;
        EXPECT_EQ(gQrtApiObjP->Logon(&status, nullptr, &handle, &info, tc.asNode), 0);
        EXPECT_EQ(ShimCounts::lastOptions(), tc.options);
        EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
    }
}

// A 10-byte buffer takes 9 characters and a terminator, while length reports the full text size.
TEST_F(LogonTest, AgtQrtRCMsgCutsTheTextButReportsItsFullLength) {
    std::string full = storageText(QRT_RC_AUTH_FAILURE);
    ASSERT_GT(full.size(), 20u);
    char small[10];
    unsigned length = 0;
    EXPECT_EQ(gQrtApiObjP->AgtQrtRCMsg(&status, 0, QRT_RC_AUTH_FAILURE, small, sizeof small, &length), 0);
    EXPECT_EQ(std::string(small), full.substr(0, 9));
    EXPECT_EQ(length, full.size());
    // No text for the code: the message call's own code and an empty buffer.
    EXPECT_EQ(gQrtApiObjP->AgtQrtRCMsg(&status, 0, 9999, small, sizeof small, &length), QRT_RC_NO_MESSAGE);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(length, 0u);
}

// GetApiError ends each text with a newline counted in length and copies the text of each nonzero
// code to the server log; code 0 empties buffer and length and logs nothing, so exactly two events
// follow.
TEST_F(LogonTest, GetApiErrorGivesTheTextAndCopiesItToTheServerLog) {
    uint32_t handle = 0;
    ASSERT_EQ(logon("secret", &handle), 0);
    struct Case {
        short code;
        std::string text;
    } cases[] = {
        {9999, "no text returned for VORN Api error 9999\n"},
        {QRT_RC_AUTH_FAILURE, storageText(QRT_RC_AUTH_FAILURE) + "\n"},
    };
    for (const Case& tc : cases) {
        char buffer[kQrtMsgBufferSize];
        unsigned length = 0;
        gQrtApiObjP->GetApiError(&status, handle, tc.code, buffer, sizeof buffer, &length, "ignored");
        EXPECT_EQ(std::string(buffer), tc.text);
        EXPECT_EQ(length, tc.text.size());
    }
    // "old" and 5 show that code 0 overwrites both.
    char buffer[64] = "old";
    unsigned length = 5;
    gQrtApiObjP->GetApiError(&status, handle, 0, buffer, sizeof buffer, &length, nullptr);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(length, 0u);
    std::vector<std::string> events = serverEvents();
    ASSERT_EQ(events.size(), 2u);
    // Each event line holds the node, 0, MSG and the text, separated by tabs.
    EXPECT_EQ(events[0], "NODE1\t0\tMSG\tno text returned for VORN Api error 9999\n");
    EXPECT_EQ(events[1], "NODE1\t0\tMSG\t" + storageText(QRT_RC_AUTH_FAILURE) + "\n");
    EXPECT_EQ(gQrtApiObjP->Logoff(&status, handle), 0);
}

// With 48 bytes the buffer holds 46 characters of text, the newline and a terminator; length is
// the full text plus the newline.
TEST_F(LogonTest, GetApiErrorKeepsTheNewlineInsideAShortBuffer) {
    std::string full = storageText(QRT_RC_AUTH_FAILURE);
    char buffer[48];
    unsigned length = 0;
    // Handle 0: no session is involved.
    gQrtApiObjP->GetApiError(&status, 0, QRT_RC_AUTH_FAILURE, buffer, sizeof buffer, &length, nullptr);
    EXPECT_EQ(std::string(buffer), full.substr(0, sizeof buffer - 2) + "\n");
    EXPECT_EQ(length, full.size() + 1);
}

TEST_F(LogonTest, LogApiErrorWritesTheWholeTextToTheActivityLog) {
    // Writes the numeric code, the caller's name and the whole library text as one line of the
    // activity log at logName.
    gQrtApiObjP->LogApiError(&status, 0, QRT_RC_AUTH_FAILURE, "qrtInitEx");
    std::string log = readFile(logName);
    EXPECT_NE(log.find(" error 137 returned from qrtInitEx: " + storageText(QRT_RC_AUTH_FAILURE) + "\n"),
              std::string::npos)
        << log;
}
