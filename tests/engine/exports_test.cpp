// Tests of the exports' shared steps (list check, guard, failure text), the preference and
// activity-log exports, and the password change, against the stand-ins.
#include <gtest/gtest.h>

#include <functional>

#include "agent/clog.h"
#include "agent/preferences.h"
#include "common/ut/bounded.h"
#include "common/ut/num.h"
#include "engine/enginefixture.h"
#include "engine/exportsteps.h"
#include "engine/passwordprompt.h"
#include "engine/requestfns.h"
#include "storage/qrtapi.h"

namespace enginetest {
namespace {

// Text for a refusal before set-up, and for an export stopped before storage.
const char kUnknownCodeText[] = "ZLD0004E An internal processing error has been detected.\n";
const char kTooOldText[] = "ZLD0155E The storage client library is too old. Version 5.5.0 or later is required.\n";
const char kInternalText[] = "ZLD0003E An internal processing error occurred: the request was incomplete or not valid.\n";
// Printed to stdout when a restore-log record carries neither list.
const char kBothListsMissing[] = "A logInfoList or a vornLogInfoList must be specified for restore log archive\n";

class ExportsTest : public EngineFixture {
public:
    // Stays empty. A non-null empty list gets past the list check to the guard, as the guard cases
    // show, whereas a null one does not.
    CLinkedList<logInfo_s> logNames;

    // Returned by value so that a caller can change fields afterwards, for instance to pass null
    // names.
    wyqRestoreLogIn restoreLogRecord(CLinkedList<logInfo_s>* names) {
        wyqRestoreLogIn in{};
        in.stVersion = 1;
        in.logInfoList = names;
        in.optionsP = &options;
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return in;
    }
    // The const_casts only fit the record's char* fields. A null or empty current or new password
    // makes the export ask the scripted callback instead.
    wyqChgPasswordIn passwordRecord(const char* current, const char* next) {
        wyqChgPasswordIn in{};
        in.stVersion = 1;
        in.optionsP = &options;
        in.password = const_cast<char*>(current);
        in.newPassword = const_cast<char*>(next);
        in.pwCallbackP = scriptedPassword;
        in.msgBuffer = msgBuffer;
        return in;
    }
    // value must hold kPrefValueSize characters.
    int getPref(ePref_t id, char* value) {
        wyqGetPrefIn in{};
        in.stVersion = 1;
        in.prefId = id;
        in.prefValue = value;
        in.prefMode = 1;
        return wyqGetPref(&in);
    }
    // Copies into a local writable buffer because the record takes a char* value.
    int setPref(ePref_t id, const char* value) {
        char text[kPrefValueSize];
        utCopy(text, sizeof text, value);
        wyqSetPrefIn in{};
        in.stVersion = 1;
        in.prefId = id;
        in.prefValue = text;
        return wyqSetPref(&in);
    }
    // Only the parameters that an action uses need filling. An action number the export does not
    // accept, such as 7, yields RC_INTERNAL_ERROR.
    int activityLog(int32_t action, const char* name = nullptr, char* lastPruned = nullptr, int32_t days = 0) {
        wyqActivityLogIn in{};
        in.stVersion = 1;
        in.action = action;
        in.logName = const_cast<char*>(name);
        in.lastPruned = lastPruned;
        in.retentionDays = days;
        return wyqActivityLog(&in);
    }
    // Logs on with the given password and off again; the logon's code.
    int logonWith(const char* password) {
        DQrtApiStatus status;
        uint32_t handle = 0;
        const int rc = gQrtApiObjP->Logon(&status, nullptr, &handle, "NODE1", nullptr, nullptr, password, nullptr,
                                          storageOptions.c_str(), nullptr);
        // Logs off only if a handle was issued, so a failed logon leaves nothing open.
        if (handle != 0) gQrtApiObjP->Logoff(&status, handle);
        return rc;
    }
};

// ---- Guards ---------------------------------------------------------------------------------

struct GuardCase {
    const char* name;
    // This value and apiStateValue are written into the shared globals before the call, which
    // fakes how far set-up got.
    int32_t finalRcValue;
    int32_t apiStateValue;
    std::function<int(ExportsTest&)> call;
    int rc;
    bool unused;
    const char* buffer;  // null: not checked
};

TEST_F(ExportsTest, GuardsRefuseUntilSetUpGotFarEnough) {
    setenv("QRT_STANDIN_VERSION", "5.4.0", 1);
    ASSERT_EQ(setup({}), RC_LIBRARY_TOO_OLD);
    setenv("QRT_STANDIN_VERSION", "5.5.0", 1);
    auto restoreLog = [](ExportsTest& test) {
        wyqRestoreLogIn in = test.restoreLogRecord(&test.logNames);
        return wyqRestoreLog(&in);
    };
    // This record has no password callback, unlike incremental() in the backup tests.
    auto incremental = [](ExportsTest& test) {
        CLinkedList<dbInfo_s> names;
        dbInfo_s name{};
        utCopy(name.name, sizeof name.name, "a.qfb");
        names.addTail(name);
        wyqIncrementalIn in{};
        in.stVersion = 1;
        in.dbInfoListP = &names;
        in.optionsP = &test.options;
        in.msgBuffer = test.msgBuffer;
        return wyqIncremental(&in);
    };
    auto changePassword = [](ExportsTest& test) {
        wyqChgPasswordIn in = test.passwordRecord("secret", "SECRET2");
        return wyqChgPassword(&in);
    };
    auto readPref = [](ExportsTest& test) {
        char value[kPrefValueSize];
        return test.getPref(PREF_VORNOPTFILE, value);
    };
    // The same export can pass or be refused depending on both values. For example, a preference
    // read passes at RC_LIBRARY_TOO_OLD with kStageMail but is refused at RC_LOG_NAME_UNUSABLE
    // with kStageParsed. Preference reads never write text, since their record has no buffer.
    const GuardCase cases[] = {
        {"restore log before set-up", -1, 0, restoreLog, RC_GUARD_REFUSED, false, kUnknownCodeText},
        {"password change before set-up", -1, 0, changePassword, RC_GUARD_REFUSED, false, kUnknownCodeText},
        {"preference before set-up", -1, 0, readPref, RC_GUARD_REFUSED, false, ""},
        {"incremental before set-up", -1, 0, incremental, RC_GUARD_REFUSED, false, kUnknownCodeText},
        {"restore log, storage too old", RC_LIBRARY_TOO_OLD, kStageMail, restoreLog, RC_GUARD_REFUSED, false,
         kTooOldText},
        {"incremental, storage too old", RC_LIBRARY_TOO_OLD, kStageMail, incremental, RC_GUARD_REFUSED, false,
         kTooOldText},
        // It runs: the library is too old to be set up, so the change itself fails.
        {"password change, storage too old", RC_LIBRARY_TOO_OLD, kStageMail, changePassword, RC_STORAGE_FAILED,
         false, nullptr},
        {"preference, storage too old", RC_LIBRARY_TOO_OLD, kStageMail, readPref, RC_OK, false, ""},
        {"preference, stopped at the activity log", RC_LOG_NAME_UNUSABLE, kStageParsed, readPref, RC_GUARD_REFUSED,
         false, ""},
        {"password change, stopped before storage", RC_STORAGE_FAILED, kStageActivityLog, changePassword,
         RC_GUARD_REFUSED, false, "ZLD5701E A call to the storage client library failed.\n"},
    };
    for (const GuardCase& guardCase : cases) {
        SCOPED_TRACE(guardCase.name);
        // Reset per row, along with the buffer, so that each row's text comes only from its own
        // call.
        finalRc = guardCase.finalRcValue;
        apiState = guardCase.apiStateValue;
        msgBuffer[0] = '\0';
        const int rc = guardCase.call(*this);
        EXPECT_EQ(rc, guardCase.rc);
        if (guardCase.buffer != nullptr) {
            EXPECT_EQ(buffer(), guardCase.buffer);
        }
    }
}

TEST_F(ExportsTest, RefusalWithoutTextLeavesTheBufferAsItWas) {
    ASSERT_EQ(setup({}), RC_OK);
    // A rule needing complete set-up that is refused while finalRc is -1. The test shows this
    // refusal writes nothing and keeps "kept".
    const ExportRule silent{"silent", GuardKind::kComplete, 0, false, true, kNeedNothing, nullptr};
    finalRc = -1;
    utCopy(msgBuffer, sizeof msgBuffer, "kept");
    EXPECT_EQ(exportPrologue(silent, nullptr, msgBuffer), RC_GUARD_REFUSED);
    EXPECT_EQ(buffer(), "kept");
}

TEST_F(ExportsTest, MissingListIsRefusedBeforeTheGuard) {
    finalRc = -1;
    apiState = 0;
    // With null names the check prints to stdout and returns before the guard could write message
    // 4 into the buffer.
    wyqRestoreLogIn in = restoreLogRecord(nullptr);
    testing::internal::CaptureStdout();
    EXPECT_EQ(wyqRestoreLog(&in), RC_LIST_MISSING);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), kBothListsMissing);
    EXPECT_EQ(buffer(), "");
}

TEST_F(ExportsTest, ExportsAfterTermAreRefused) {
    ASSERT_EQ(setup({}), RC_OK);
    wyqTerm();
    // finalRc is 0 after termination, yet every export below is refused, so finalRc 0 alone does
    // not let an export through.
    ASSERT_EQ(finalRc, 0);
    wyqRestoreLogIn restore = restoreLogRecord(&logNames);
    EXPECT_EQ(wyqRestoreLog(&restore), RC_GUARD_REFUSED);
    wyqChgPasswordIn change = passwordRecord("secret", "OTHER");
    EXPECT_EQ(wyqChgPassword(&change), RC_GUARD_REFUSED);
    char value[kPrefValueSize];
    EXPECT_EQ(getPref(PREF_LOGFILE, value), RC_GUARD_REFUSED);
    EXPECT_EQ(setPref(PREF_LOGFILE, "x.log"), RC_GUARD_REFUSED);
    EXPECT_EQ(activityLog(kLogActionPrune), RC_GUARD_REFUSED);
}

TEST_F(ExportsTest, NullRecordsAndOptionsAreRefused) {
    ASSERT_EQ(setup({}), RC_OK);
    msgBuffer[0] = '\0';
    // None of these null records can carry a buffer, so the final text comes only from the
    // password change whose options pointer is null.
    EXPECT_EQ(wyqRestoreLog(nullptr), RC_INTERNAL_ERROR);
    EXPECT_EQ(wyqChgPassword(nullptr), RC_INTERNAL_ERROR);
    EXPECT_EQ(wyqGetPref(nullptr), RC_INTERNAL_ERROR);
    EXPECT_EQ(wyqSetPref(nullptr), RC_INTERNAL_ERROR);
    EXPECT_EQ(wyqActivityLog(nullptr), RC_INTERNAL_ERROR);
    wyqChgPasswordIn change = passwordRecord("secret", "OTHER");
    change.optionsP = nullptr;
    EXPECT_EQ(wyqChgPassword(&change), RC_INTERNAL_ERROR);
    EXPECT_EQ(buffer(), kInternalText);
}

TEST_F(ExportsTest, FailureTextOnlyIntoAnEmptyBuffer) {
    const ExportRule rule{"rule", GuardKind::kNone, 0, false, true, kNeedNothing, nullptr};
    ASSERT_EQ(setup({}), RC_OK);
    msgBuffer[0] = '\0';
    // The epilogue returns the code unchanged. It writes the failure text only into an empty
    // buffer and keeps a request's own message.
    EXPECT_EQ(exportEpilogue(rule, RC_INTERNAL_ERROR, msgBuffer), RC_INTERNAL_ERROR);
    EXPECT_EQ(buffer(), kInternalText);
    utCopy(msgBuffer, sizeof msgBuffer, "the request's own message");
    EXPECT_EQ(exportEpilogue(rule, RC_INTERNAL_ERROR, msgBuffer), RC_INTERNAL_ERROR);
    EXPECT_EQ(buffer(), "the request's own message");
}

// ---- Preferences and the activity log ------------------------------------------------------

TEST_F(ExportsTest, NumberFormatSwitchesAtOnceAndRefusedValuesChangeNothing) {
    ASSERT_EQ(setup({}), RC_OK);
    msgBuffer[0] = '\0';
    char text[64];
    ASSERT_EQ(setPref(PREF_NUMBERFORMAT, "1"), RC_OK);
    // The format applies at once: with 1, 1234567 prints as "1,234,567"; with 4, it prints as "1
    // 234 567".
    EXPECT_STREQ(numFormatUint64ToString(1234567, text, sizeof text), "1,234,567");
    ASSERT_EQ(setPref(PREF_NUMBERFORMAT, "4"), RC_OK);
    EXPECT_STREQ(numFormatUint64ToString(1234567, text, sizeof text), "1 234 567");
    // An invalid value is refused and leaves format 4 in force, as the next line checks.
    EXPECT_EQ(setPref(PREF_NUMBERFORMAT, "99"), RC_PREF_INVALID);
    EXPECT_STREQ(numFormatUint64ToString(1234567, text, sizeof text), "1 234 567");
    char value[kPrefValueSize];
    ASSERT_EQ(getPref(PREF_NUMBERFORMAT, value), RC_OK);
    EXPECT_STREQ(value, "4");
    // Neither the changes nor the refusal put any ZLD message into the buffer.
    EXPECT_EQ(buffer().find("ZLD"), std::string::npos);
}

TEST_F(ExportsTest, ActivityLogActions) {
    // Written before set-up, which reads the preferences file.
    writePreferences("LOGPRUne No\n");
    ASSERT_EQ(setup({}), RC_OK);
    char lastPruned[DATE_TIME_TEXT_SIZE] = "";
    EXPECT_EQ(activityLog(kLogActionSetRetention, nullptr, nullptr, 30), RC_OK);
    EXPECT_EQ(logClass->GetRetentionDays(), 30);
    EXPECT_EQ(activityLog(kLogActionSetRetentionToo, nullptr, nullptr, 40), RC_OK);
    EXPECT_EQ(logClass->GetRetentionDays(), 40);
    EXPECT_EQ(activityLog(kLogActionPrune), RC_OK);
    // A second prune straight after the first is refused. Setting the last-pruned time to the
    // all-zero date below lets the next prune run again.
    EXPECT_EQ(activityLog(kLogActionPrune), RC_LOG_NOT_PRUNED);
    EXPECT_EQ(activityLog(kLogActionGetLastPruned, nullptr, lastPruned), RC_OK);
    // The returned text separates date and time with a space.
    EXPECT_NE(std::string(lastPruned).find(' '), std::string::npos) << lastPruned;
    char never[] = "00/00/0000 00:00:00";
    EXPECT_EQ(activityLog(kLogActionSetLastPruned, nullptr, never), RC_OK);
    EXPECT_EQ(activityLog(kLogActionPrune), RC_OK);
    const std::string other = logDir + "other.log";
    EXPECT_EQ(activityLog(kLogActionSetLogName, other.c_str()), RC_OK);
    // The log object switches to the new file at once.
    EXPECT_EQ(std::string(logClass->GetLogName()), other);
    EXPECT_EQ(activityLog(7), RC_INTERNAL_ERROR);
}

// ---- Password change -------------------------------------------------------------------------

struct PasswordCase {
    const char* name;
    const char* current;
    const char* next;
    // Answers are consumed front to back, one for each callback call, and reasons lists the
    // expected call reasons in that order.
    std::vector<std::string> answers;
    int rc;
    std::vector<short> reasons;
    const char* newPassword;  // works for a logon afterwards; null: "secret" still works
};

TEST_F(ExportsTest, PasswordChangeAsksForWhatIsMissing) {
    const std::string tooLong(70, 'A');
    const PasswordCase cases[] = {
        {"both given", "secret", "NEWPASS", {}, RC_OK, {}, "NEWPASS"},
        {"current only", "secret", "", {"NEWPASS"}, RC_OK, {kPwReasonNew}, "NEWPASS"},
        {"none", nullptr, nullptr, {"secret", "NEWPASS"}, RC_OK, {kPwReasonCurrent, kPwReasonNew}, "NEWPASS"},
        {"empty current answer", "", "", {""}, RC_NO_PASSWORD, {kPwReasonCurrent}, nullptr},
        {"empty new answer", "secret", "", {""}, RC_NO_PASSWORD, {kPwReasonNew}, nullptr},
        {"70 characters", tooLong.c_str(), "NEWPASS", {}, RC_INTERNAL_ERROR, {}, nullptr},
    };
    for (const PasswordCase& passwordCase : cases) {
        SCOPED_TRACE(passwordCase.name);
        prepareTree();
        ASSERT_EQ(setup({}), RC_OK);
        utCopy(options.vornNode, sizeof options.vornNode, "NODE1");  // as a -VORNNODe option gives it
        pwScript() = PwScript();
        pwScript().answers = passwordCase.answers;
        msgBuffer[0] = '\0';
        wyqChgPasswordIn in = passwordRecord(passwordCase.current, passwordCase.next);
        EXPECT_EQ(wyqChgPassword(&in), passwordCase.rc);
        std::vector<short> reasons;
        for (const PwCall& call : pwScript().calls) {
            reasons.push_back(call.reason);
            // Every prompt gets a null current value, node NODE1 and 64 characters of room.
            EXPECT_TRUE(call.currentNull);
            EXPECT_EQ(call.node, "NODE1");
            EXPECT_EQ(call.size, 64u);
        }
        EXPECT_EQ(reasons, passwordCase.reasons);
        if (passwordCase.rc == RC_OK) {
            EXPECT_EQ(buffer(), "ZLD0260I The password was changed.\n");
        }
        // Logs on with the new password where the case changes it, otherwise with "secret", which
        // proves a failed case changed nothing.
        EXPECT_EQ(logonWith(passwordCase.newPassword != nullptr ? passwordCase.newPassword : "secret"), RC_OK);
        const std::vector<std::string> texts = activityTexts();
        ASSERT_FALSE(texts.empty());
        // Even failed cases leave this entry, which names the options file and the node.
        EXPECT_EQ(texts.back(),
                  "Change of the storage node's password: options file " + storageOptions + ", node NODE1.");
        // Terminates between cases so that the next set-up starts anew.
        wyqTerm();
    }
}

TEST_F(ExportsTest, PasswordNeverReachesTraceLogOrBuffer) {
    const std::string trace = scratch.path() + "/engine.trc";
    // Traces every class into a scratch file so that the checks cover all trace output.
    writePreferences("TRACEFIle " + trace + "\nTRACEFLags ALL\n");
    ASSERT_EQ(setup({"archivelog", "-VORNPWD=secret"}), RC_OK);
    wyqChgPasswordIn in = passwordRecord("secret", "NEWPASS");
    EXPECT_EQ(wyqChgPassword(&in), RC_OK);
    wyqTerm();
    const std::string traced = ScratchDir::read(trace);
    // The password argument is traced only in masked form.
    EXPECT_NE(traced.find("argv[2] = -VORNPWD=xxxxxx"), std::string::npos);
    // Neither the old nor the new password may appear in the trace, the activity log or the
    // buffer.
    for (const std::string& secret : {std::string("secret"), std::string("NEWPASS")}) {
        EXPECT_EQ(traced.find(secret), std::string::npos) << secret;
        EXPECT_EQ(ScratchDir::read(logFile).find(secret), std::string::npos) << secret;
        EXPECT_EQ(buffer().find(secret), std::string::npos) << secret;
    }
}

}  // namespace
}  // namespace enginetest
