// The answer readers of the set-up utility: lines typed or replayed, the yes/no prompt with its
// refusal of other answers, and the recording of accepted answers only.
#include <gtest/gtest.h>

#include "setupfixture.h"

namespace {

class Answers : public SetupFixture {};

// Each case replays its line followed by "next\n", so the third read always checks that the reader
// stopped at the right line end. The second case shows that a line longer than the given length
// keeps only that many characters and drops the rest: "def" never comes back as an answer. The
// third shows that at most 79 characters are taken per read even with room for 200, so the
// remaining 21 come back as a second answer.
TEST_F(Answers, LinesLoseLeadingBlanksAndLineEndAndAreCut) {
    const std::string longLine(100, 'a');
    const struct Case {
        std::string line;
        size_t length;
        std::string first;   // the answer read
        std::string second;  // the next answer (the rest of a line longer than 79 characters)
    } cases[] = {
        {"  \tanswer\n", 20, "answer", ""},
        {"abcdef\n", 3, "abc", ""},
        {longLine + "\n", 200, std::string(79, 'a'), std::string(21, 'a')},
        {std::string(79, 'b') + "\n", 200, std::string(79, 'b'), ""},
    };
    for (const Case& one : cases) {
        replay(one.line + "next\n");
        char buffer[256];
        ASSERT_TRUE(readAnswerLine(buffer, one.length));
        EXPECT_EQ(std::string(buffer), one.first);
        if (!one.second.empty()) {
            ASSERT_TRUE(readAnswerLine(buffer, one.length));
            EXPECT_EQ(std::string(buffer), one.second);
        }
        // One less than the buffer size, so that the 255 characters and the ending null fit.
        ASSERT_TRUE(readAnswerLine(buffer, sizeof buffer - 1));
        EXPECT_EQ(std::string(buffer), "next");
    }
    // The count rises once per read: two reads in each case, plus the extra read of the
    // 21-character rest in the third case, 9 in all.
    EXPECT_EQ(inputLineCount, 2 + 2 + 3 + 2);
}

TEST_F(Answers, LongAnswersKeepUpTo1023Characters) {
    // One slash plus 1022 characters makes exactly 1023 characters, the most that is kept.
    const std::string folder = "/" + std::string(1022, 'd');
    typed(folder + "\n");
    std::string answer;
    ASSERT_TRUE(readLongAnswer(&answer));
    EXPECT_EQ(answer, folder);
    // With no typed line left, the read fails and leaves the answer empty.
    EXPECT_FALSE(readLongAnswer(&answer));
    EXPECT_EQ(answer, "");
}

TEST_F(Answers, YesNoRefusesOtherAnswersAndRecordsTheAcceptedOne) {
    const struct Case {
        const char* typedLines;
        bool yes;
        const char* recordedAnswer;
        size_t refusals;
    } cases[] = {
        {"y\n", true, "y\n", 0},
        {"No thanks\n", false, "No thanks\n", 0},
        {"maybe\n\nYES\n", true, "YES\n", 2},
    };
    for (const Case& one : cases) {
        typed(one.typedLines);
        // Recording starts before the prompt, and the checks expect recorded() to hold only this
        // case's accepted answer, none from earlier cases.
        record();
        printed().clear();
        EXPECT_EQ(promptYesNo(), one.yes) << one.typedLines;
        EXPECT_EQ(recorded(), one.recordedAnswer);
        size_t refusals = 0, questions = 0;
        for (const std::string& text : printed()) {
            // In the third case, "maybe" and the empty line are each refused once, giving 2
            // refusals and 3 questions. Only "YES\n" is recorded.
            refusals += text == message(372, "Y, N");
            questions += text == message(371);
        }
        EXPECT_EQ(refusals, one.refusals) << one.typedLines << allPrinted();
        // Each refusal asks the question again.
        EXPECT_EQ(questions, one.refusals + 1) << one.typedLines << allPrinted();
        EXPECT_EQ(printed().front(), message(371));
    }
}

TEST_F(Answers, NothingIsRecordedWhileRecordingIsOff) {
    record();
    // With saveInput at 0 the answer is dropped; at 1 it is recorded with a line end added.
    saveInput = 0;
    recordAnswer("/typed/but/gone");
    saveInput = 1;
    recordAnswer("/kept");
    EXPECT_EQ(recorded(), "/kept\n");
}

}  // namespace
