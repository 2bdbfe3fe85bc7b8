// The pick list: the selection grammar, paging, shifting, the screen's rows and ruler, the
// row texts of the kinds, and the ways it ends (confirm, cancel, end of input, small screen).
#include "client/pickhandler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/baseeri.h"
#include "client/clientoutput.h"
#include "common/ut/console.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "storage/storagedate.h"

namespace {

// The fake terminal: its size, the answers still to give, the screens it was cleared for.
struct FakeTerminal {
    int lines = 24;
    int columns = 80;
    std::deque<std::string> answers;
    int clears = 0;
};
FakeTerminal gTerminal;

const PickScreen kFakeScreen = {
    [](int* lines, int* columns) {
        *lines = gTerminal.lines;
        *columns = gTerminal.columns;
    },
    [] {
        gTerminal.clears++;
        ClientOutput::clearPrinted();  // what is printed afterwards is the current screen
    },
    [](char* answer) {
        if (gTerminal.answers.empty()) {
            answer[0] = '\0';
            return false;
        }
        std::strncpy(answer, gTerminal.answers.front().c_str(), kPickAnswerSize);
        answer[kPickAnswerSize] = '\0';
        gTerminal.answers.pop_front();
        return true;
    },
};

// A database backup named mail/dbN.qfb, inserted on 2026-03-0N.
S_qryRespBackupData dbBackup(int number, int logged = 1) {
    S_qryRespBackupData entry;
    std::memset(&entry, 0, sizeof entry);
    std::snprintf(entry.objName.fs, sizeof entry.objName.fs, "/alpha.KYVDBS");
    std::snprintf(entry.objName.hl, sizeof entry.objName.hl, "/mail");
    std::snprintf(entry.objName.ll, sizeof entry.objName.ll, "/db%d.qfb", number);
    entry.objState = 1;
    entry.insDate.year = 2026;
    entry.insDate.mon = 3;
    entry.insDate.day = static_cast<uint8_t>(number % 28 + 1);
    dbObjInfo_s info;
    std::memset(&info, 0, sizeof info);
    info.dbIsLogged = static_cast<uint32_t>(logged);
    info.dbSize = 1024u * static_cast<uint64_t>(number);
    info.bIsPicked = 1;  // cleared by the pick list at its start
    std::memcpy(entry.objInfo, &info, sizeof info);
    return entry;
}

struct ScreenRow {
    bool picked;
    int number;
};

class PickList : public ClientOutput {
protected:
    void SetUp() override {
        ClientOutput::SetUp();
        gTerminal = FakeTerminal();
    }
    void fill(int count) {
        for (int number = 1; number <= count; number++) list.addTail(dbBackup(number));
    }
    int run(std::vector<std::string> answers, int kind = kPickDbRestore, const char* text = "", int pause = 0) {
        gTerminal.answers.assign(answers.begin(), answers.end());
        return pkPickHandlerOn(kFakeScreen, list, kind, text, pause);
    }
    // Row numbers whose mark is set.
    std::vector<int> picked(int kind = kPickDbRestore) {
        std::vector<int> rows;
        int number = 1;
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry), number++)
            if (pkIsPicked(*entry, kind)) rows.push_back(number);
        return rows;
    }
    // The lines of the last screen drawn.
    static std::vector<std::string> screenLines() {
        std::vector<std::string> lines;
        std::istringstream in(joined());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    // The row lines of the last screen: mark and number.
    static std::vector<ScreenRow> screenRows() {
        std::vector<ScreenRow> rows;
        const std::regex rowLine(R"(^([x ]) +([0-9]+) \| .*)");
        for (const std::string& line : screenLines()) {
            std::smatch match;
            if (std::regex_match(line, match, rowLine)) rows.push_back({match[1] == "x", std::stoi(match[2])});
        }
        return rows;
    }
    static int fillerLines() {
        int count = 0;
        for (const std::string& line : screenLines()) count += line == "        | " ? 1 : 0;
        return count;
    }
    // The header line of the last screen (message 5550).
    static std::string headerLine() {
        const std::string prefix = "        | ";
        for (const std::string& line : screenLines())
            if (line.compare(0, prefix.size(), prefix) == 0 && line != prefix) return line.substr(prefix.size());
        return "";
    }

    CLinkedList<S_qryRespBackupData> list;
};

TEST_F(PickList, SelectionGrammar) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;  // each followed by O
        std::vector<int> picked;
    };
    const Case cases[] = {
        {"a range marks its rows; a single row with + marks it alone", {"3:7+", "9+"}, {3, 4, 5, 6, 7, 9}},
        {"a range whose start lies above its end changes nothing", {"7:3+"}, {}},
        {"1- unmarks row 1, 1 flips it back", {"+", "1-"}, {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"a number alone flips its row", {"+", "1-", "1"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"the first character decides: +2 marks every row", {"+2"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"several numbers flip their rows", {"2 5 9", "5"}, {2, 9}},
        {"10- unmarks row 10", {"+", "10-"}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12}},
        {"- unmarks every row", {"+", "-"}, {}},
        {"row 0 of a range stands for the first row", {"0:2+"}, {1, 2}},
        {"rows past the count are ignored", {"11:40+", "99"}, {11, 12}},
        {"a number too large for a row is past the count",
         {"2147483648+", "99999999999999999999-", "2147483648", "4294967297"}, {}},
        {"a range to a number too large for a row ends at the count", {"11:2147483648+"}, {11, 12}},
        {"commas and colons separate like blanks", {"2,4", "6:8+"}, {2, 4, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.freeAll();
        fill(12);
        std::vector<std::string> answers = c.answers;
        answers.push_back("O");
        EXPECT_EQ(run(answers), 0);
        EXPECT_EQ(picked(), c.picked);
    }
}

TEST_F(PickList, CancelKeepsTheMarksOfThatMoment) {
    fill(5);
    EXPECT_EQ(run({"2:3+", "q"}), kPickCancelled);
    EXPECT_EQ(picked(), (std::vector<int>{2, 3}));
    EXPECT_EQ(run({"4", "C"}), kPickCancelled);
    EXPECT_EQ(picked(), (std::vector<int>{4}));  // every mark is cleared at the start
}

TEST_F(PickList, EndOfInputCancels) {
    fill(3);
    EXPECT_EQ(run({"1"}), kPickCancelled);
    EXPECT_EQ(picked(), std::vector<int>{1});
    // Also when the input ends at the pause before the first screen.
    EXPECT_EQ(run({}, kPickDbRestore, "", 1), kPickCancelled);
    EXPECT_EQ(gTerminal.clears, 2);
}

TEST_F(PickList, EmptyListAndSmallScreenCancel) {
    EXPECT_EQ(run({"O"}), kPickCancelled);
    EXPECT_TRUE(printed().empty());
    fill(2);
    for (auto size : {std::pair<int, int>{24, 19}, std::pair<int, int>{9, 80}}) {
        gTerminal.lines = size.first;
        gTerminal.columns = size.second;
        clearPrinted();
        EXPECT_EQ(run({"O"}), kPickCancelled);
        EXPECT_EQ(printed(), std::vector<std::string>{message(5551)});
    }
    gTerminal.lines = 10;
    gTerminal.columns = 20;
    EXPECT_EQ(run({"O"}), 0);
}

TEST_F(PickList, PauseShowsItsMessageAndSkipsOneLine) {
    fill(3);
    gTerminal.answers = {"3", "O"};
    // The first line after the pause message is read and dropped, so "3" marks nothing.
    EXPECT_EQ(pkPickHandlerOn(kFakeScreen, list, kPickDbRestore, "", 1), 0);
    EXPECT_EQ(picked(), std::vector<int>{});
}

TEST_F(PickList, OneEntryFillsThePageAndDoesNotPage) {
    fill(1);
    EXPECT_EQ(run({"D", "B", "O"}), 0);
    const std::vector<ScreenRow> rows = screenRows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].number, 1);
    // 24 lines: title, empty line, header and separator, then the rows area down to 4 lines
    // above the end: one row and 14 filler lines; the ruler, three menus and the prompt.
    EXPECT_EQ(fillerLines(), 14);
    ASSERT_EQ(screenLines().size(), 24u);  // the prompt is the 24th line
    EXPECT_EQ(screenLines().back(), message(5552));
}

TEST_F(PickList, Paging) {
    fill(40);
    // 24 lines show 15 rows a page.
    EXPECT_EQ(run({"D", "O"}), 0);
    ASSERT_FALSE(screenRows().empty());
    EXPECT_EQ(screenRows().front().number, 16);
    EXPECT_EQ(run({"D", "D", "D", "O"}), 0);  // the last page does not move on
    EXPECT_EQ(screenRows().front().number, 31);
    EXPECT_EQ(run({"B", "O"}), 0);
    EXPECT_EQ(screenRows().front().number, 26);
    EXPECT_EQ(run({"B", "U", "O"}), 0);
    EXPECT_EQ(screenRows().front().number, 11);
    EXPECT_EQ(run({"D", "U", "U", "O"}), 0);
    EXPECT_EQ(screenRows().front().number, 1);
    EXPECT_EQ(run({"G 33", "T", "O"}), 0);
    EXPECT_EQ(screenRows().front().number, 1);
    EXPECT_EQ(run({"G 33", "O"}), 0);
    EXPECT_EQ(screenRows().front().number, 33);
    EXPECT_EQ(screenRows().size(), 8u);  // rows 33 to 40, then filler lines
    EXPECT_EQ(run({"G 5", "G 0", "O"}), 0);
    EXPECT_EQ(screenRows().front().number, 5);
    EXPECT_EQ(run({"G 5", "G 41", "O"}), 0);
    EXPECT_EQ(screenRows().front().number, 5);
}

TEST_F(PickList, ShiftingMovesTheHeaderAndTheRuler) {
    fill(2);
    std::string header = message(5556);
    header.erase(header.find_last_not_of('\n') + 1);

    EXPECT_EQ(run({"R", "R", "O"}), 0);  // offset 40
    EXPECT_EQ(headerLine(), header.size() > 40 ? header.substr(40, 70) : " ");
    EXPECT_EQ(run({"R", "R", "L 100", "O"}), 0);  // back to 0
    EXPECT_EQ(headerLine(), header.substr(0, 70));
    EXPECT_EQ(run({"R 2000", "O"}), 0);  // stops at 1054: only a blank is left of the header
    EXPECT_EQ(headerLine(), " ");
    EXPECT_EQ(run({"R 2000", "L 1004", "O"}), 0);  // so 1054 - 1004 = 50
    EXPECT_EQ(headerLine(), header.size() > 50 ? header.substr(50, 70) : " ");
}

TEST_F(PickList, RulerLabelsEachTenthColumn) {
    fill(1);
    gTerminal.columns = 40;
    // The ruler is the last line that starts with 8 blanks and is no row (the separator is the
    // first one).
    auto ruler = [] {
        std::string last;
        for (const std::string& line : screenLines())
            if (line.size() > 8 && line.compare(0, 8, "        ") == 0 && line[8] != '|') last = line.substr(8);
        return last;
    };
    EXPECT_EQ(run({"O"}), 0);
    EXPECT_EQ(ruler(), "0---------10--------20--------30");
    EXPECT_EQ(run({"R 100", "O"}), 0);
    EXPECT_EQ(ruler(), "100-------110-------120-------13");
    EXPECT_EQ(run({"R 105", "O"}), 0);
    EXPECT_EQ(ruler(), "-----110-------120-------130----");
}

TEST_F(PickList, RowTextsOfTheKinds) {
    // Kind 0: date, time, size of the database record, state, logged text, hl + ll without
    // its first character; the caller's text under the title.
    list.addTail(dbBackup(3, 0));
    list.getFirst()->objState = 2;
    EXPECT_EQ(run({"O"}, kPickDbRestore, "01/02/2026 10:00:00"), 0);
    const std::vector<std::string> lines = screenLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], message(5554));
    EXPECT_EQ(lines[1], message(5562, "01/02/2026 10:00:00"));
    nfDate date{};
    dateDsdateToNfdate(&list.getFirst()->insDate, &date);
    char dateText[DATE_TEXT_SIZE], timeText[DATE_TEXT_SIZE], size[kFormatSizeTextSize];
    dateFmt(&date, dateText, timeText);
    formatSizeInBytesToString(3072, size);
    const std::string row = message(5560, dateText, timeText, size, "I", message(5789).c_str(), "mail/db3.qfb");
    std::string rowLine = message(5553, " ", 1u, row.c_str());
    rowLine.erase(rowLine.find_last_not_of('\n') + 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), rowLine), 1);

    // Kind 2: the log identity, words in the order second, first, fourth, third.
    list.freeAll();
    S_qryRespBackupData log = dbBackup(1);
    const uint32_t words[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
    UNIVERSALDOCID logId;
    std::memcpy(logId.Bytes, words, sizeof words);
    const uint32_t logNumber = 7;
    buildLogHl(log.objName.hl, '/', &logNumber, &logId);
    std::snprintf(log.objName.ll, sizeof log.objName.ll, "/S0000007.TXN");
    list.addTail(log);
    gTerminal.columns = 200;
    EXPECT_EQ(run({"1", "O"}, kPickLogRestore, "ignored for logs"), 0);
    const std::string all = joined();
    EXPECT_NE(all.find("S0000007.TXN"), std::string::npos);
    EXPECT_NE(all.find("OF22222222:11111111-ON44444444:33333333"), std::string::npos);
    EXPECT_EQ(all.find("ignored for logs"), std::string::npos);
    // The log record's own mark (at its own place) is the one set.
    EXPECT_EQ(picked(kPickLogRestore), std::vector<int>{1});
    logObjInfo_s info;
    std::memcpy(&info, list.getFirst()->objInfo, sizeof info);
    EXPECT_EQ(info.bIsPicked, 1u);
}

// A stored name with a terminal's escape sequence is shown escaped in its row, for a database
// and for a log; nothing of the sequence reaches the screen raw.
TEST_F(PickList, StoredNamesAreShownEscaped) {
    const struct Row {
        int kind;
        const char* ll;
        const char* shown;
    } rows[] = {
        {kPickDbRestore, "/db\x1b[2J.qfb", "mail/db\\x1b[2J.qfb"},
        {kPickLogRestore, "/S\x1b]0;x\x07.TXN", "S\\x1b]0;x\\x07.TXN"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.shown);
        list.freeAll();
        S_qryRespBackupData entry = dbBackup(1);
        std::snprintf(entry.objName.ll, sizeof entry.objName.ll, "%s", row.ll);
        list.addTail(entry);
        gTerminal.columns = 200;
        EXPECT_EQ(run({"O"}, row.kind), 0);
        const std::string all = joined();
        EXPECT_NE(all.find(row.shown), std::string::npos) << all;
        EXPECT_EQ(all.find_first_of("\x1b\x07"), std::string::npos) << all;
    }
}

}  // namespace

// ---- On a pseudo-terminal --------------------------------------------------------------------

namespace {

// Runs pkPickHandler (on screen, when given, pkPickHandlerOn with it) in a child process whose
// terminal is a pseudo-terminal of 24 x 80: the child prints "RESULT <answer> <marked rows>"
// at its end. The parent types each answer when the prompt has appeared once more (an answer
// of "\004" ends the input) and returns what the terminal showed.
std::string pickOnTerminal(const std::vector<std::string>& answers, int entries, const PickScreen* screen = nullptr) {
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return "no pseudo-terminal";
    const std::string slaveName = ptsname(master);
    const pid_t child = fork();
    if (child == 0) {
        setsid();
        int slave = open(slaveName.c_str(), O_RDWR);
        if (slave < 0) _exit(3);
        struct winsize size = {24, 80, 0, 0};
        ioctl(slave, TIOCSWINSZ, &size);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        setenv("TERM", "dumb", 1);
        // The message system as the program has it: everything to standard output.
        nlterm();
        destroyNlsGlobalObject();
        static nlsOutputFn none[NLS_SEVERITIES] = {};
        MessageFixture::startMessagesWith(none, KYV_CATALOG_DIR, "wyqk.cat");
        // The engine's interrupt handler, as in the program: it does not restart a read.
        InitInterruptHandler(nullptr);
        CLinkedList<S_qryRespBackupData> list;
        for (int number = 1; number <= entries; number++) list.addTail(dbBackup(number));
        char text[] = "";
        const int rc = screen != nullptr ? pkPickHandlerOn(*screen, list, kPickDbRestore, text, 0)
                                         : pkPickHandler(list, kPickDbRestore, text, 0);
        std::printf("\nRESULT %d", rc);
        int number = 1;
        for (S_qryRespBackupData* entry = list.getFirst(); entry; entry = list.getNext(entry), number++)
            if (pkIsPicked(*entry, kPickDbRestore)) std::printf(" %d", number);
        std::printf("\n");
        std::fflush(stdout);
        _exit(0);
    }
    const std::string prompt = ClientOutput::message(5552);
    std::string shown;
    size_t answered = 0;
    bool closed = false;
    for (int waitIdx = 0; waitIdx < 400; waitIdx++) {  // a guard against a hang, not a timing
        struct pollfd ready = {master, POLLIN, 0};
        if (poll(&ready, 1, 50) > 0) {
            char buffer[4096];
            const ssize_t got = read(master, buffer, sizeof buffer);
            closed = got <= 0;
            if (closed) break;  // the child has closed the terminal
            shown.append(buffer, static_cast<size_t>(got));
        }
        size_t prompts = 0;
        for (size_t pos = shown.find(prompt); pos != std::string::npos; pos = shown.find(prompt, pos + 1)) prompts++;
        if (prompts > answered && answered < answers.size()) {
            const std::string& typed = answers[answered++];
            if (write(master, typed.data(), typed.size()) != static_cast<ssize_t>(typed.size())) break;
        }
    }
    // A child still waiting for an answer fails the test instead of hanging it.
    if (!closed) kill(child, SIGKILL);
    int childStatus = 0;
    waitpid(child, &childStatus, 0);
    close(master);
    return shown;
}

class PickOnTerminal : public ClientOutput {};

TEST_F(PickOnTerminal, TypedAnswersMarkAndConfirm) {
    const std::string shown = pickOnTerminal({"2\n", "o\n"}, 3);
    EXPECT_NE(shown.find("RESULT 0 2\r\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find(message(5554)), std::string::npos);
    EXPECT_NE(shown.find("x     2 | "), std::string::npos);  // the second screen shows the mark
}

// A typed line longer than 79 characters is no answer: the list is shown again as it was, and
// no part of the line is read as a later answer (a row number or a command letter past column
// 79 included).
TEST_F(PickOnTerminal, OverlongAnswerLineIsIgnoredWhole) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
        const char* result;
    };
    const Case cases[] = {
        {"a row number cut at column 79", {std::string(78, ' ') + "12\n", "3\n", "O\n"}, "RESULT 0 3\r\n"},
        {"a confirmation past column 79", {std::string(79, ' ') + "O\n", "C\n"}, "RESULT 300\r\n"},
        {"a row number past column 79", {std::string(79, 'x') + " 2\n", "O\n"}, "RESULT 0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = pickOnTerminal(c.answers, 3);
        EXPECT_NE(shown.find(c.result), std::string::npos) << shown;
    }
}

TEST_F(PickOnTerminal, EndOfInputAtThePromptCancels) {
    const std::string shown = pickOnTerminal({"1\n", "\004"}, 3);
    EXPECT_NE(shown.find("RESULT 300 1\r\n"), std::string::npos) << shown;
}

// The interrupt key at the prompt cancels at once; it does not leave the list waiting for
// another answer.
TEST_F(PickOnTerminal, InterruptAtThePromptCancels) {
    const std::string shown = pickOnTerminal({"1\n", "\003"}, 3);
    EXPECT_NE(shown.find("RESULT 300 1\r\n"), std::string::npos) << shown;
}

// An interrupt is not lost when it comes before the answer's read has begun (the user was
// quicker than the program after the prompt), nor when another thread of the process takes
// it: the terminal's screens here bring it while the list is drawn, and the list cancels at
// its prompt instead of waiting for an answer.
TEST_F(PickOnTerminal, InterruptBeforeTheReadBeginsCancels) {
    struct Case {
        const char* name;
        void (*interrupt)();
    };
    const Case cases[] = {
        {"on the reading thread", [] { raise(SIGINT); }},
        {"taken by another thread", [] { std::thread([] { pthread_kill(pthread_self(), SIGINT); }).join(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        static void (*interrupt)() = nullptr;
        interrupt = c.interrupt;
        const PickScreen interruptingScreen = {defaultPickScreen().getSize, [] { interrupt(); },
                                               defaultPickScreen().readAnswer};
        const std::string shown = pickOnTerminal({}, 3, &interruptingScreen);
        EXPECT_NE(shown.find("RESULT 300\r\n"), std::string::npos) << shown;
    }
}

}  // namespace
