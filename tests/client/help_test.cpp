// The help pages on a pseudo-terminal: 14 lines on the first page of a 24-row screen, 22 on
// each further one, q ends at once, a pause also after the last line when it fills the page,
// no pause when the output is redirected or the screen has one row.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "agent/options.h"
#include "agent/parsecmd.h"
#include "client/clientrun.h"
#include "common/ut/rc.h"
#include "ptyfixture.h"

namespace {

const int kCompleteHelp[] = {5001, 5002, 5003, 5004, 5031, 5032, 5042, 5033, 5034, 5035, 5036,
                             5037, 5005, 5006, 5007, 5008, 5009, 5038, 5039, 5040, 5010, 5011,
                             5012, 5013, 5973, 5014, 5015, 5016, 5027, 5041, 5030, 5028, 5018};

class Help : public PtyFixture {
protected:
    // The lines the help shows for message: split at each line end; a line end at the very end
    // leaves no empty last line.
    static std::vector<std::string> linesOf(int number) {
        std::vector<std::string> lines;
        std::string text = message(number);
        while (!text.empty()) {
            const size_t end = text.find('\n');
            lines.push_back(text.substr(0, end));
            text = end == std::string::npos ? "" : text.substr(end + 1);
        }
        return lines;
    }
    static std::string completeHelpText() {
        std::string all;
        for (int number : kCompleteHelp)
            for (const std::string& line : linesOf(number)) all += line + "\n";
        return all;
    }
    // Line ends on the screen between from and to.
    size_t linesBetween(size_t from, size_t to) const {
        return count(child.screen().substr(from, to - from), "\n");
    }
};

TEST_F(Help, PagesOnA24RowTerminalAndQEndsAtOnce) {
    ASSERT_TRUE(child.start([] { return runHelpTopic(34) ? 0 : 1; }, 24, 80));
    const std::string pause = message(5019);
    ASSERT_TRUE(child.waitFor(pause));
    const size_t firstPause = child.readPosition() - pause.size();
    EXPECT_EQ(linesBetween(0, firstPause), 14u);
    child.answer("\n");
    ASSERT_TRUE(child.waitFor(pause));
    const size_t secondPause = child.readPosition() - pause.size();
    EXPECT_EQ(linesBetween(firstPause, secondPause), 22u);
    // The pause line is blanked out before the next page.
    EXPECT_NE(child.screen().substr(firstPause, secondPause - firstPause).find(PtyChild::withoutReturns(message(5020, 77, " "))),
              std::string::npos);
    const size_t end = child.readPosition();
    child.answer("q\n");
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.screen().size(), end) << "printed after q: " << child.screen().substr(end);
}

TEST_F(Help, PausesAfterTheLastLineWhenItFillsThePage) {
    const size_t lines = linesOf(5001).size();
    ASSERT_GT(lines, 1u);
    ASSERT_TRUE(child.start([] { return displayHelp(5001, -1); }, static_cast<unsigned short>(lines + 10), 80));
    ASSERT_TRUE(child.waitFor(message(5019)));
    EXPECT_EQ(count(child.screen(), "\n"), lines);
    child.answer("Q\n");
    EXPECT_EQ(child.finish(), 0);
}

// At the pause each key counts as it is pressed: q alone ends the help and Enter alone turns the
// page, with no line end after the q.
TEST_F(Help, PauseKeyNeedsNoEnter) {
    ASSERT_TRUE(child.start([] { return runHelpTopic(34) ? 0 : 1; }, 24, 80));
    const std::string pause = message(5019);
    ASSERT_TRUE(child.waitFor(pause));
    child.answer("\r");
    ASSERT_TRUE(child.waitFor(pause));
    const size_t end = child.readPosition();
    child.answer("q");
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.screen().size(), end) << "printed after q: " << child.screen().substr(end);
}

TEST_F(Help, NarrowScreenClearsFortyColumns) {
    ASSERT_TRUE(child.start([] { return displayHelp(5001, -1); }, 3, 20));
    ASSERT_TRUE(child.waitFor(message(5019)));
    child.answer("\n");
    ASSERT_TRUE(child.waitFor(message(5020, 40, " ")));
    child.answer("q\n");
    EXPECT_EQ(child.finish(), 0);
}

TEST_F(Help, RedirectedOutputHasEveryLineAndNoPause) {
    const std::string file = ::testing::TempDir() + "/help-" + std::to_string(getpid()) + ".txt";
    ASSERT_TRUE(child.start([file] {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) return 2;
        return runHelpTopic(34) ? 0 : 1;
    }));
    EXPECT_EQ(child.finish(), 0);
    std::ifstream in(file);
    std::stringstream written;
    written << in.rdbuf();
    unlink(file.c_str());
    EXPECT_EQ(written.str(), completeHelpText());
}

TEST_F(Help, OneRowScreenNeverPauses) {
    ASSERT_TRUE(child.start([] { return runHelpTopic(34) ? 0 : 1; }, 1, 80));
    EXPECT_EQ(child.finish(), 0);
    EXPECT_EQ(child.screen(), completeHelpText());
}

// Each command's usage line agrees with the parser: every option it shows is one the command
// accepts, and the command alone is refused exactly when the line shows a positional argument
// that is not optional.
TEST_F(Help, UsageLinesAgreeWithTheParser) {
    const struct Case {
        int message;
        int commandId;
        std::vector<std::string> words;  // the command as typed
    } cases[] = {
        {5002, 1, {"ACTIVatedbs"}},         {5003, 3, {"ARCHivelog"}},
        {5004, 4, {"CHANGEVORNPwd"}},       {5031, 5, {"RV5ACTivatedbs"}},
        {5032, 6, {"RV5ARCHivelog"}},       {5042, 7, {"RV5DELetealternate"}},
        {5033, 8, {"RV5INACTivateobjs"}},   {5034, 9, {"RV5RESTore"}},
        {5035, 12, {"RV5ROLLforward"}},     {5036, 13, {"RV5Selective"}},
        {5037, 16, {"FULLSelective"}},      {5006, 55, {"INACTivatelogs"}},
        {5007, 56, {"Incremental"}},        {5008, 62, {"Query", "Vornserver"}},
        {5009, 63, {"Query", "DBBackup"}},  {5038, 64, {"Query", "RV5Backup"}},
        {5039, 66, {"Query", "RV5Pendingdbs"}}, {5040, 67, {"Query", "RV5ROLLforward"}},
        {5010, 68, {"Query", "KYVora"}},    {5011, 69, {"Query", "LOGArchive"}},
        {5012, 70, {"Query", "PENDingdbs"}}, {5013, 71, {"Query", "PREFerences"}},
        {5973, 72, {"RESETdatabase"}},      {5014, 73, {"RESTore"}},
        {5015, 75, {"RESTORELOGArchive"}},  {5016, 76, {"Selective"}},
        {5027, 77, {"SET"}},
    };
    const std::regex option("[[ ]-([A-Za-z0-9_]+)");
    for (const Case& c : cases) {
        const std::string usage = linesOf(c.message).at(0);
        SCOPED_TRACE(usage);
        std::string command;
        for (const std::string& word : c.words) command += (command.empty() ? "" : " ") + word;
        ASSERT_EQ(usage.compare(0, command.size(), command), 0);
        for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
            const std::string keyword = (*it)[1];
            const optionsTable_s* row = optionsTable;
            while (row->keyword != nullptr && keyword != row->keyword) ++row;
            ASSERT_NE(row->keyword, nullptr) << "-" << keyword << " is no option";
            EXPECT_EQ(validOptions()[c.commandId][row->id], 1) << "-" << keyword << " is refused";
        }
        // A positional argument that is not optional follows the command words unbracketed.
        const std::string rest = usage.size() > command.size() ? usage.substr(command.size() + 1) : "";
        const bool required = !rest.empty() && rest[0] != '[';
        optionsInfo_s options;
        initializeOptions(options);
        std::vector<std::string> words{"kyvqrtc"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::vector<std::vector<char>> buffers;
        std::vector<char*> argv;
        for (const std::string& word : words) buffers.emplace_back(word.begin(), word.end()), buffers.back().push_back('\0');
        for (auto& buffer : buffers) argv.push_back(buffer.data());
        EXPECT_EQ(parseClcCmdLine(static_cast<int>(argv.size()), argv.data(), options),
                  required ? RC_PARSE_WORD_MISSING : RC_OK);
    }
}

// The pager counts text lines: a line wider than a standard terminal (79 usable columns)
// would wrap, and a page would scroll its first lines away before the pause.
TEST_F(Help, EveryLineFitsAStandardTerminal) {
    for (int number : kCompleteHelp)
        for (const std::string& line : linesOf(number)) EXPECT_LE(line.size(), 79u) << number << ": " << line;
}

TEST(HelpTopics, TopicsWithoutTextHaveNoBranch) {
    for (int id : {27, 30, 32, 37, 52}) EXPECT_FALSE(runHelpTopic(id)) << id;
}

}  // namespace
