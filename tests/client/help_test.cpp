// The help pages on a pseudo-terminal: 14 lines on the first page of a 24-row screen, 22 on
// each further one, q ends at once, a pause also after the last line when it fills the page,
// no pause when the output is redirected or the screen has one row.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "agent/options.h"
#include "agent/parsecmd.h"
#include "agent/processobjects.h"
#include "client/clientrun.h"
#include "common/ut/rc.h"
#include "common/ut/wyqtrace.h"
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
    // The usage of a command's help: its first line and the lines that continue it (indented,
    // starting with an option in brackets), joined with a blank.
    static std::string usageOf(int number) {
        const std::vector<std::string> lines = linesOf(number);
        std::string usage = lines.at(0);
        for (size_t idx = 1; idx < lines.size() && lines[idx].compare(0, 3, "  [") == 0; ++idx) {
            usage += " " + lines[idx].substr(2);
        }
        return usage;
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

// The command usage lines: message, command id and the command as typed.
struct UsageCase {
    int message;
    int commandId;
    std::vector<std::string> words;
};
const UsageCase kUsageCases[] = {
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

std::string commandText(const UsageCase& c) {
    std::string command;
    for (const std::string& word : c.words) command += (command.empty() ? "" : " ") + word;
    return command;
}

// True when the usage line shows a positional argument that is not optional: it follows the
// command words unbracketed.
bool needsPositional(const std::string& usage, const std::string& command) {
    const std::string rest = usage.size() > command.size() ? usage.substr(command.size() + 1) : "";
    return !rest.empty() && rest[0] != '[';
}

// The command line parser's code for "kyvqrtc" followed by words, parsed into options.
int parseWordsInto(const std::vector<std::string>& typed, optionsInfo_s& options) {
    initializeOptions(options);
    std::vector<std::string> words{"kyvqrtc"};
    words.insert(words.end(), typed.begin(), typed.end());
    std::vector<std::vector<char>> buffers;
    std::vector<char*> argv;
    for (const std::string& word : words) buffers.emplace_back(word.begin(), word.end()), buffers.back().push_back('\0');
    for (auto& buffer : buffers) argv.push_back(buffer.data());
    return parseClcCmdLine(static_cast<int>(argv.size()), argv.data(), options);
}

int parseWords(const std::vector<std::string>& typed) {
    optionsInfo_s options;
    return parseWordsInto(typed, options);
}

// Each command's usage line agrees with the parser: every option it shows is one the command
// accepts, and the command alone is refused exactly when the line shows a positional argument
// that is not optional.
TEST_F(Help, UsageLinesAgreeWithTheParser) {
    const std::regex option("[[ ]-([A-Za-z0-9_]+)");
    for (const UsageCase& c : kUsageCases) {
        const std::string usage = usageOf(c.message);
        SCOPED_TRACE(usage);
        const std::string command = commandText(c);
        ASSERT_EQ(usage.compare(0, command.size(), command), 0);
        for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
            const std::string keyword = (*it)[1];
            const optionsTable_s* row = optionsTable;
            while (row->keyword != nullptr && keyword != row->keyword) ++row;
            ASSERT_NE(row->keyword, nullptr) << "-" << keyword << " is no option";
            EXPECT_EQ(validOptions()[c.commandId][row->id], 1) << "-" << keyword << " is refused";
        }
        EXPECT_EQ(parseWords(c.words), needsPositional(usage, command) ? RC_PARSE_WORD_MISSING : RC_OK);
    }
}

// Each option in a usage line is taken by the parser in the form the line shows it: bare
// ("-PICk"), with an optional value ("-APPLYLogs[=date,time]", also bare), or with a value
// ("-INTO=file"), where each alternative of a value ("1|2") is taken. A value shown as a
// placeholder is tried with a sample of its kind.
TEST_F(Help, UsageOptionsShowTheFormTheParserTakes) {
    const std::map<std::string, std::string> samples = {
        {"file", "kyv.file"}, {"dir", "/tmp"},     {"n", "2"},         {"name", "NAME"},
        {"node", "NODE1"},    {"password", "pw"}, {"flags", "ENGine"}, {"date,time", "02/28/2026,13:14:15"},
    };
    // Each usage with the words that run its command; the general page's options go with a
    // command that takes them all.
    std::vector<std::pair<std::string, std::vector<std::string>>> usages;
    for (const UsageCase& c : kUsageCases) {
        const std::string usage = usageOf(c.message);
        std::vector<std::string> typed = c.words;
        if (needsPositional(usage, commandText(c))) typed.push_back("db");
        usages.emplace_back(usage, typed);
    }
    std::string general = message(5001);
    general = general.substr(general.find("Options, where the command takes them:"));
    std::replace(general.begin(), general.end(), '\n', ' ');
    usages.push_back({general, {"Incremental", "db"}});
    // The trace-flag option is parsed into the agent trace object, there for the test only.
    struct TraceObject {
        WYQCTrace* previous = trcClass;
        std::unique_ptr<WYQCTrace> own{new WYQCTrace()};
        TraceObject() { trcClass = own.get(); }
        ~TraceObject() { trcClass = previous; }
    } traceObject;
    const std::regex option("[[ ]-([A-Za-z0-9_]+)(\\[=([^\\]]*)\\]|=([^ \\]]*))?");
    for (const auto& [usage, typed] : usages) {
        SCOPED_TRACE(usage);
        for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
            const std::string keyword = (*it)[1];
            std::vector<std::string> forms;
            if ((*it)[4].matched) {
                // A value the option needs: each of its alternatives.
                std::stringstream alternatives((*it)[4].str());
                for (std::string value; std::getline(alternatives, value, '|');) {
                    const auto sample = samples.find(value);
                    const bool literal = !value.empty() && (isupper(static_cast<unsigned char>(value[0])) ||
                                                            isdigit(static_cast<unsigned char>(value[0])) || value == "*");
                    ASSERT_TRUE(literal || sample != samples.end()) << "no sample for " << value;
                    forms.push_back("-" + keyword + "=" + (literal ? value : sample->second));
                }
            } else {
                forms.push_back("-" + keyword);
            }
            for (const std::string& form : forms) {
                std::vector<std::string> words = typed;
                words.push_back(form);
                EXPECT_EQ(parseWords(words), RC_OK) << form;
            }
        }
    }
}

// A list argument's usage shows the form the parser takes: names separated by commas, with no
// blank between them (a blank would end the list), and two names typed that way are two
// entries of the list.
TEST_F(Help, ListArgumentsShowTheCommaForm) {
    struct Case {
        int message;
        const char* command;
        const char* name;
        bool optional;
        bool logs;
    } cases[] = {
        {5007, "Incremental", "database-spec", false, false},
        {5016, "Selective", "database-spec", false, false},
        {5014, "RESTore", "database-spec", false, false},
        {5973, "RESETdatabase", "database-spec", false, false},
        {5031, "RV5ACTivatedbs", "database-spec", false, false},
        {5034, "RV5RESTore", "database-spec", false, false},
        {5036, "RV5Selective", "database-spec", false, false},
        {5015, "RESTORELOGArchive", "log-name", true, true},
    };
    for (const Case& c : cases) {
        const std::string usage = usageOf(c.message);
        SCOPED_TRACE(usage);
        const std::string list = std::string(c.name) + "[,...]";
        const std::string shown = std::string(c.command) + " " + (c.optional ? "[" + list + "]" : list);
        EXPECT_EQ(usage.compare(0, shown.size(), shown), 0) << "want " << shown;
        optionsInfo_s options;
        ASSERT_EQ(parseWordsInto({c.command, "a.qfb,b.qfb"}, options), RC_OK);
        EXPECT_EQ(c.logs ? options.logList.getCount() : options.dbList.getCount(), 2u);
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
