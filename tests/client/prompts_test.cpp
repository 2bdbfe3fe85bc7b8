// The password prompts on a pseudo-terminal: what each reason prints and asks, upper case for
// storage passwords, as typed for RV5 passwords, the 64-character cap, an empty answer for
// whatever was not confirmed; and the verification of a password change.
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "client/clientrun.h"
#include "common/ut/rc.h"
#include "ptyfixture.h"
#include "testutil/promptinterrupt.h"

namespace {

using Callback = int (*)(short, int, char*, char*, char*, unsigned, char*);

class Prompts : public PtyFixture {
protected:
    // Starts callback(reason, mode, current, "NODE1", answer of size) in the child, which then
    // prints "ANSWER[<answer>]".
    void startCallback(Callback callback, short reason, int mode, const char* current, unsigned size = 64) {
        startCallbackIn(child, callback, reason, mode, current, size);
    }
    static void startCallbackIn(PtyChild& session, Callback callback, short reason, int mode, const char* current,
                                unsigned size = 64) {
        ASSERT_TRUE(session.start([=]() {
            char answer[80];
            memset(answer, 'x', sizeof answer);
            char name[] = "NODE1";
            char currentCopy[80] = "";
            if (current != nullptr) snprintf(currentCopy, sizeof currentCopy, "%s", current);
            const int rc = callback(reason, mode, current != nullptr ? currentCopy : nullptr, name, answer, size,
                                    nullptr);
            printf("ANSWER[%s]\n", answer);
            return rc;
        }));
    }
    std::string answer() { return answerOf(child); }
    static std::string answerOf(PtyChild& session) {
        EXPECT_EQ(session.finish(), 0);
        const std::string screen = session.screen();
        const size_t begin = screen.find("ANSWER[");
        const size_t end = screen.find("]\n", begin);
        if (begin == std::string::npos || end == std::string::npos) return "<none>";
        return screen.substr(begin + 7, end - begin - 7);
    }
};

TEST_F(Prompts, NewPasswordCopiesDifferingOnlyInCaseAreEqualForStorageOnly) {
    struct Row {
        Callback callback;
        const char* expected;
        bool mismatch;
    };
    for (const Row& row : {Row{pwCallback, "SECRET7", false}, Row{rv5pwCallback, "", true}}) {
        PtyChild session;
        startCallbackIn(session, row.callback, 105, 0, nullptr);
        ASSERT_TRUE(session.waitFor(message(263))) << session.screen();
        session.answer("Secret7\n");
        ASSERT_TRUE(session.waitFor(message(264)));
        session.answer("secret7\n");
        EXPECT_EQ(answerOf(session), row.expected);
        EXPECT_EQ(count(session.screen(), message(259)), row.mismatch ? 1u : 0u);
        EXPECT_EQ(session.screen().find("ecret7"), std::string::npos) << "a password was echoed";
    }
}

TEST_F(Prompts, RV5PasswordKeepsItsCase) {
    startCallback(rv5pwCallback, 137, 0, nullptr);
    ASSERT_TRUE(child.waitFor(message(253, "NODE1")));
    child.answer("MixedCase9\n");
    EXPECT_EQ(answer(), "MixedCase9");
}

TEST_F(Prompts, AnswerIsCappedAt64Characters) {
    startCallback(pwCallback, 137, 0, nullptr, 64);
    ASSERT_TRUE(child.waitFor(message(253, "NODE1")));
    child.answer(std::string(70, 'k') + "\n");
    EXPECT_EQ(answer(), std::string(64, 'K'));
}

TEST_F(Prompts, ExpiredWithoutCurrentPasswordAsksNothing) {
    startCallback(pwCallback, 52, 0, nullptr);
    EXPECT_EQ(answer(), "");
    const std::string screen = child.screen();
    EXPECT_EQ(screen, message(256) + "ANSWER[]\n");
}

TEST_F(Prompts, ExpiredWithCurrentPasswordAsksTheNewOneTwice) {
    startCallback(pwCallback, 52, 0, "OLD");
    ASSERT_TRUE(child.waitFor(message(257)));
    ASSERT_TRUE(child.waitFor(message(254, "NODE1")));
    child.answer("new1\n");
    ASSERT_TRUE(child.waitFor(message(264)));
    child.answer("new1\n");
    EXPECT_EQ(answer(), "NEW1");
}

// A password the storage client generates is never asked for. With none given the prompt says
// how one gets stored; a given one the server refused gets no advice to give one (the logon's
// failure text says it was refused).
TEST_F(Prompts, GeneratedPasswordIsNotAskedFor) {
    const struct Row {
        const char* current;
        std::string screen;
    } rows[] = {
        {nullptr, message(5025) + "ANSWER[]\n"},
        {"", message(5025) + "ANSWER[]\n"},
        {"WRONG", "ANSWER[]\n"},
    };
    for (const Row& row : rows) {
        PtyChild session;
        startCallbackIn(session, pwCallback, 137, 1, row.current);
        EXPECT_EQ(answerOf(session), "");
        EXPECT_EQ(session.screen(), row.screen) << (row.current != nullptr ? row.current : "(null)");
    }
}

TEST_F(Prompts, OnlyLineEndGivesEmptyAnswerWithoutMessage) {
    startCallback(pwCallback, 137, 0, nullptr);
    ASSERT_TRUE(child.waitFor(message(253, "NODE1")));
    child.answer("\n");
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(child.screen().find(message(258)), std::string::npos);
}

TEST_F(Prompts, RV5ReasonsAnsweredByStoragePromptOnly) {
    startCallback(rv5pwCallback, 168, 0, nullptr);
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(child.screen(), "ANSWER[]\n");
    PtyChild second;
    startCallbackIn(second, pwCallback, 168, 0, nullptr);
    ASSERT_TRUE(second.waitFor(message(253, "NODE1")));
    second.answer("abc\n");
    EXPECT_EQ(answerOf(second), "ABC");
}

TEST_F(Prompts, EmptyFirstCopyEndsWith258) {
    startCallback(pwCallback, 105, 0, nullptr);
    ASSERT_TRUE(child.waitFor(message(263)));
    child.answer("\n");
    EXPECT_EQ(answer(), "");
    EXPECT_EQ(count(child.screen(), message(258)), 1u);
    EXPECT_EQ(child.screen().find(message(264)), std::string::npos);
}

// The verification of a password change: storage passwords without regard to case, RV5
// passwords exactly (a mistyped RV5 password is refused).
TEST_F(Prompts, VerificationOfAPasswordChange) {
    struct Row {
        int command;
        const char* newPassword;
        const char* typed;
        int expected;
    };
    const Row rows[] = {
        {4, "SECRET2", "secret2", RC_OK},
        {4, "SECRET2", "other", RC_PW_MISMATCH},
        {4, "SECRET2", "", RC_NO_PASSWORD},
        {117, "Secret2", "Secret2", RC_OK},
        {117, "Secret2", "secret2", RC_PW_MISMATCH},
    };
    for (const Row& row : rows) {
        PtyChild session;
        ASSERT_TRUE(session.start([&]() {
            char verification[65] = "";
            return verifyNewPassword(row.command, row.newPassword, verification, sizeof verification) == row.expected
                       ? 0
                       : 1;
        }));
        ASSERT_TRUE(session.waitFor(message(264)));
        session.answer(std::string(row.typed) + "\n");
        EXPECT_EQ(session.finish(), 0) << row.command << " " << row.typed;
    }
}

// The interrupt key ends a password prompt also when it comes before the read has begun (while
// the prompt is printed) or when another thread of the program takes it: the answer stays
// empty, the program's handler sees the interrupt once, and the terminal echoes again; as
// when the key is pressed during the read.
TEST_F(Prompts, InterruptBeforeOrBesideTheReadEndsThePrompt) {
    using promptinterrupt::When;
    struct Row {
        const char* name;
        std::function<void()> prompt;
        std::string promptText;
        std::vector<std::string> shownAfter;  // in this order after the prompt
        std::vector<std::string> notShown;
    };
    static char answerText[80];
    const auto callback = [](Callback function, short reason) {
        return [function, reason] {
            char name[] = "NODE1";
            memset(answerText, 'x', sizeof answerText);
            function(reason, 0, nullptr, name, answerText, 64, nullptr);
            printf("ANSWER[%s]\n", answerText);
        };
    };
    const Row rows[] = {
        {"storage password", callback(pwCallback, 137), message(253, "NODE1"), {message(131), "ANSWER[]\n"}, {}},
        {"current RV5 password", callback(rv5pwCallback, 106), message(262), {message(131), message(258), "ANSWER[]\n"},
         {}},
        {"new password", callback(pwCallback, 105), message(263), {message(131), message(258), "ANSWER[]\n"},
         {message(264)}},
        {"verification of a password change",
         [] {
             char verification[65] = "";
             printf("RC %d\n", verifyNewPassword(4, "SECRET2", verification, sizeof verification));
         },
         message(264), {message(131), "RC " + std::to_string(RC_NO_PASSWORD) + "\n"}, {}},
    };
    for (const Row& row : rows) {
        for (When when : {When::kWhilePromptShownHere, When::kWhilePromptShownOnAnotherThread,
                          When::kDuringReadOnAnotherThread}) {
            SCOPED_TRACE(std::string(row.name) + ", " + promptinterrupt::name(when));
            PtyChild session;
            ASSERT_TRUE(session.start([&] { return promptinterrupt::runInterrupted(when, row.promptText, row.prompt); }));
            // A prompt left waiting fails here (the guard's time is no measure).
            const bool ended = session.waitFor("HANDLED 1 ECHO 1\n");
            EXPECT_TRUE(ended) << session.screen();
            EXPECT_EQ(session.finish(ended ? 20000 : 100), 0);
            const std::string& screen = session.screen();
            size_t pos = screen.find(row.promptText);
            EXPECT_NE(pos, std::string::npos) << screen;
            for (const std::string& text : row.shownAfter) {
                pos = pos == std::string::npos ? pos : screen.find(text, pos);
                EXPECT_NE(pos, std::string::npos) << text << " in " << screen;
            }
            for (const std::string& text : row.notShown) EXPECT_EQ(count(screen, text), 0u) << text;
        }
    }
}

TEST(PasswordChange, GivenVerificationIsComparedWithoutAsking) {
    char same[65] = "secret2";
    EXPECT_EQ(verifyNewPassword(4, "SECRET2", same, sizeof same), RC_OK);
    char differs[65] = "secret2";
    EXPECT_EQ(verifyNewPassword(117, "SECRET2", differs, sizeof differs), RC_PW_MISMATCH);
    char none[65] = "";
    EXPECT_EQ(verifyNewPassword(4, "", none, sizeof none), RC_OK);
}

}  // namespace
