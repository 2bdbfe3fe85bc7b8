// Command-line client: the interactive pick list (see pickhandler.h): the screen layout, the
// row texts of the seven list kinds, and the answers (paging, shifting, marking).
#include "client/pickhandler.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/rcmessage.h"
#include "client/clientmsg.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/shownname.h"
#include "common/unx/interruptwatch.h"
#include "common/unx/psenv.h"
#include "formats/objinfo.h"
#include "formats/objnames.h"
#include "formats/rv5objinfo.h"
#include "storage/storagedate.h"

namespace {

// Per kind: title, caller's-text message (0: never shown), column header, row message.
struct KindMessages {
    int title;
    int callerText;
    int header;
    int row;
};
constexpr KindMessages kKindMessages[] = {
    {5554, 5562, 5556, 5560},  // 0 database restore
    {5561, 5563, 5555, 5560},  // 1 activation
    {5565, 0, 5566, 5567},     // 2 log restore
    {5570, 5562, 5573, 5577},  // 3 RV5 table spaces
    {5570, 5562, 5574, 5578},  // 4 RV5 whole database
    {5571, 5563, 5575, 5579},  // 5 RV5 roll-forward
    {5572, 0, 5576, 5580},     // 6 RV5 activation
};

// Smallest usable screen.
constexpr int kMinColumns = 20;
constexpr int kMinLines = 10;
// Row lines: 8 columns of mark and number, then "| "; the filler line is that prefix alone.
constexpr int kRowPrefix = 8;
constexpr const char* kFillerLine = "        | \n";
// Lines of the screen beside the rows (the separator, the ruler, the menus, the prompt...).
constexpr int kFixedLines = 3;
// The rows area ends when this many lines are left.
constexpr int kLinesAfterRows = 4;
// Shift of L and R without a number.
constexpr int kDefaultShift = 20;
// Room of one screen line (the widest screen is 1024 columns) and of a formatted text.
constexpr size_t kScreenLineSize = 1100;

size_t markOffset(int kind) { return kind == kPickLogRestore ? kOffLogPicked : kOffPicked; }

void setPicked(S_qryRespBackupData& entry, int kind, uint32_t picked) {
    std::memcpy(entry.objInfo + markOffset(kind), &picked, sizeof picked);
}

// --- Row texts --------------------------------------------------------------------------------

// The text of one row of the list, by the kind's row message, into line[kPickLineSize]; the
// stored names as they are shown.
void buildRowText(const S_qryRespBackupData& entry, int kind, char* line) {
    nfDate date {};
    if (kind == kPickActivation || kind == kPickRv5RollForward || kind == kPickRv5Activation)
        std::memcpy(&date, entry.objInfo + kOffBackupTime, sizeof date);
    else
        dateDsdateToNfdate(&entry.insDate, &date);
    char dateText[DATE_TEXT_SIZE] = "";
    char timeText[DATE_TEXT_SIZE] = "";
    dateFmt(&date, dateText, timeText);

    uint64_t size = 0;
    if (kind == kPickLogRestore)
        size = (static_cast<uint64_t>(entry.sizeEstimate.hi) << 32) | entry.sizeEstimate.lo;
    else if (kind == kPickDbRestore || kind == kPickActivation)
        size = objInfoU64(entry, kOffDbSize);
    else
        size = objInfoU64(entry, kOffRv5Size);
    char sizeText[kFormatSizeTextSize] = "";
    formatSizeInBytesToString(size, sizeText);

    const char* state = entry.objState == 2 ? "I" : "A";
    const ShownName shownLl(lowLevelWithoutDelimiter(entry));
    const char* ll = shownLl.text;
    const int rowMessage = kKindMessages[kind].row;
    line[0] = '\0';

    switch (kind) {
    case kPickDbRestore:
    case kPickActivation: {
        char logged[64] = "";
        catalogText(logged, sizeof logged, objInfoU32(entry, kOffLogged) == 1 ? kMsgLogged : kMsgNotLogged);
        char name[OBJNAME_HL_SIZE + OBJNAME_LL_SIZE] = "";
        utCopy(name, sizeof name, entry.objName.hl);
        utAppend(name, sizeof name, entry.objName.ll);
        const char* shown = name[0] != '\0' ? name + 1 : name;
        catalogText(line, kPickLineSize, rowMessage, dateText, timeText, sizeText, state, logged, ShownName(shown).text);
        break;
    }
    case kPickLogRestore: {
        uint32_t logNumber = 0;
        UNIVERSALDOCID logId {};
        extractHlLogInfo(entry.objName.hl, '/', logNumber, logId);
        uint32_t words[4];
        std::memcpy(words, logId.Bytes, sizeof words);
        char identity[64] = "";
        catalogText(identity, sizeof identity, kMsgPickLogIdentity, static_cast<unsigned long>(words[1]),
                    static_cast<unsigned long>(words[0]), static_cast<unsigned long>(words[3]),
                    static_cast<unsigned long>(words[2]));
        catalogText(line, kPickLineSize, rowMessage, dateText, timeText, sizeText, state, ll, identity);
        break;
    }
    case kPickRv5TableSpaces: {
        char kindText[64] = "";
        catalogText(kindText, sizeof kindText, kMsgTableSpace);
        char tableSpace[kRv5TableSpaceLen + 1] = "";
        objInfoText(entry, kOffRv5TableSpace, kRv5TableSpaceLen, tableSpace, sizeof tableSpace);
        catalogText(line, kPickLineSize, rowMessage, dateText, timeText, sizeText, state, kindText,
                    ShownName(tableSpace).text, ll);
        break;
    }
    case kPickRv5Database: {
        char kindText[64] = "";
        catalogText(kindText, sizeof kindText, objInfoU32(entry, kOffRv5Offline) == 1 ? kMsgOffline : kMsgOnline);
        catalogText(line, kPickLineSize, rowMessage, dateText, timeText, sizeText, state, kindText, ll);
        break;
    }
    case kPickRv5RollForward: {
        char backup[sizeof entry.objInfo] = "";
        if (isFullBackupName(entry))
            utCopy(backup, sizeof backup, "-");
        else
            objInfoText(entry, kOffRv5Group, sizeof entry.objInfo, backup, sizeof backup);
        char altDb[sizeof entry.objInfo] = "";
        objInfoText(entry, kOffRv5AltDb, sizeof entry.objInfo, altDb, sizeof altDb);
        catalogText(line, kPickLineSize, rowMessage, dateText, timeText, sizeText, ShownName(backup).text,
                    ShownName(altDb).text);
        break;
    }
    default: {  // kPickRv5Activation
        char altDb[sizeof entry.objInfo] = "";
        objInfoText(entry, kOffRv5AltDb, sizeof entry.objInfo, altDb, sizeof altDb);
        char name[OBJNAME_RELATIVE_SIZE] = "";
        buildRv5RelativeName(name, entry.objName.hl, entry.objName.ll);
        catalogText(line, kPickLineSize, rowMessage, dateText, timeText, sizeText, ShownName(altDb).text,
                    ShownName(name).text);
        break;
    }
    }
    // A row is one line: its own line end is dropped.
    size_t len = std::strlen(line);
    while (len > 0 && line[len - 1] == '\n') line[--len] = '\0';
}

// --- Screen -------------------------------------------------------------------------------------

// text shifted by offset (its first offset characters dropped; one blank when it is shorter)
// and cut to width characters, into out[outSize].
void shiftAndCut(const char* text, int offset, int width, char* out, size_t outSize) {
    const size_t len = std::strlen(text);
    const char* from = static_cast<size_t>(offset) < len ? text + offset : " ";
    size_t take = std::strlen(from);
    if (width < 0) width = 0;
    if (take > static_cast<size_t>(width)) take = static_cast<size_t>(width);
    if (take >= outSize) take = outSize - 1;
    std::memcpy(out, from, take);
    out[take] = '\0';
}

// Shows text cut to width characters as one line. Nothing for an empty text.
bool showLine(const char* text, int width) {
    if (text == nullptr || text[0] == '\0') return false;
    char line[kScreenLineSize];
    size_t len = std::strcspn(text, "\n");
    if (width >= 0 && len > static_cast<size_t>(width)) len = static_cast<size_t>(width);
    if (len > sizeof line - 2) len = sizeof line - 2;
    std::memcpy(line, text, len);
    line[len] = '\n';
    line[len + 1] = '\0';
    nlprintf(kMsgText, line);
    return true;
}

// Shows catalog message msgNum (no inserts) cut to width. False when the catalog has none.
bool showMessageLine(int msgNum, int width) {
    char text[kScreenLineSize];
    catalogText(text, sizeof text, msgNum);
    return showLine(text, width);
}

// The ruler under the rows: a "-" per column, and the column's number at every multiple of
// 10 (its digits take that column and the following ones), from column offset on, width
// columns.
void buildRuler(int offset, int width, char* out, size_t outSize) {
    size_t pos = 0;
    const int end = offset + width;
    int column = offset - offset % 10;
    char label[16] = "";
    int labelLeft = 0;
    const char* labelP = label;
    // Start at the label at or before the offset, so a label cut by the offset shows its tail.
    for (; column < end && pos + 1 < outSize; column++) {
        if (column % 10 == 0) {
            utFormat(label, sizeof label, "%d", column);
            labelP = label;
            labelLeft = static_cast<int>(std::strlen(label));
        }
        char c = '-';
        if (labelLeft > 0) {
            c = *labelP++;
            labelLeft--;
        }
        if (column >= offset) out[pos++] = c;
    }
    out[pos] = '\0';
}

// The next token after the command letter as a number; fallback when there is none.
int commandNumber(const char* answer, int fallback) {
    const char* rest = answer + 1;
    rest += std::strspn(rest, " :,\t\n");
    if (*rest == '\0') return fallback;
    const long value = std::strtol(rest, nullptr, 10);
    if (value < 0) return 0;
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

struct PickState {
    int top = 1;      // first row shown, from 1
    int shown = 0;    // rows on the current page, filler lines included
    int offset = 0;   // horizontal offset, 0 to kPickLineSize
};

// Element pointers by row number (from 1); index 0 unused.
class RowIndex {
public:
    explicit RowIndex(CLinkedList<S_qryRespBackupData>& list) : count_(static_cast<int>(list.getCount())) {
        rows_ = new (std::nothrow) S_qryRespBackupData*[static_cast<size_t>(count_) + 1];
        if (rows_ == nullptr) return;
        int row = 1;
        for (S_qryRespBackupData* entry = list.getFirst(); entry != nullptr; entry = list.getNext(entry))
            rows_[row++] = entry;
    }
    ~RowIndex() { delete[] rows_; }
    RowIndex(const RowIndex&) = delete;
    RowIndex& operator=(const RowIndex&) = delete;
    bool ok() const { return rows_ != nullptr; }
    int count() const { return count_; }
    S_qryRespBackupData& row(int number) const { return *rows_[number]; }

private:
    int count_;
    S_qryRespBackupData** rows_ = nullptr;
};

// Draws one screen (title to prompt).
void drawScreen(const PickScreen& screen, const RowIndex& rows, int kind, const char* text, PickState& state,
                int lines, int width) {
    screen.clear();
    const KindMessages& messages = kKindMessages[kind];
    int room = lines - kFixedLines;
    char buffer[kScreenLineSize];

    if (showMessageLine(messages.title, width)) room--;
    if (messages.callerText != 0 && text != nullptr && text[0] != '\0') {
        catalogText(buffer, sizeof buffer, messages.callerText, text);
        if (showLine(buffer, width)) room--;
    }
    nlprintf(kMsgSeparator);
    char header[kScreenLineSize];
    catalogText(header, sizeof header, messages.header);
    header[std::strcspn(header, "\n")] = '\0';
    if (header[0] != '\0') {
        shiftAndCut(header, state.offset, width - 10, buffer, sizeof buffer);
        nlprintf(kMsgPickHeaderLine, buffer);
        room--;
    }
    // Separator: 8 blanks, then "-" to the screen's width.
    std::memset(buffer, ' ', kRowPrefix);
    int dashes = width - kRowPrefix;
    if (dashes > static_cast<int>(sizeof buffer) - kRowPrefix - 2) dashes = static_cast<int>(sizeof buffer) - kRowPrefix - 2;
    if (dashes < 0) dashes = 0;
    std::memset(buffer + kRowPrefix, '-', static_cast<size_t>(dashes));
    buffer[kRowPrefix + dashes] = '\n';
    buffer[kRowPrefix + dashes + 1] = '\0';
    nlprintf(kMsgText, buffer);

    // Rows, then filler lines to the page's end.
    char* rowText = static_cast<char*>(std::malloc(kPickLineSize));
    state.shown = 0;
    int rowNumber = state.top;
    do {
        if (rowNumber > rows.count() || rowText == nullptr) {
            while (room > kLinesAfterRows) {
                nlprintf(kMsgText, kFillerLine);
                state.shown++;
                room--;
            }
            break;
        }
        S_qryRespBackupData& entry = rows.row(rowNumber);
        buildRowText(entry, kind, rowText);
        shiftAndCut(rowText, state.offset, width - 12, buffer, sizeof buffer);
        nlprintf(kMsgPickRowLine, pkIsPicked(entry, kind) ? "x" : " ", static_cast<unsigned>(rowNumber), buffer);
        state.shown++;
        rowNumber++;
        room--;
    } while (room > kLinesAfterRows);
    std::free(rowText);

    // Ruler, menus, prompt.
    std::memset(buffer, ' ', kRowPrefix);
    buildRuler(state.offset, width - kRowPrefix, buffer + kRowPrefix, sizeof buffer - kRowPrefix - 1);
    utAppend(buffer, sizeof buffer, "\n");
    nlprintf(kMsgText, buffer);
    for (int menu : kMsgPickMenus) showMessageLine(menu, width);
    nlprintf(kMsgPickPrompt);
    std::fflush(stdout);
}

// Sets the mark of rows from..to (row 0 stands for the first; rows past the count are left).
void markRange(const RowIndex& rows, int kind, int from, int to, uint32_t picked) {
    if (from < 1) from = 1;
    if (to < 1) to = 1;
    for (int row = from; row <= to && row <= rows.count(); row++) setPicked(rows.row(row), kind, picked);
}

// Applies a selection answer: tokens split at blank, "+", "-", ":", ",", tab and line end;
// each token's meaning comes from the character where it would end if every token were
// followed by exactly one separator.
void applySelection(const RowIndex& rows, int kind, const char* answer) {
    static const char kSeparators[] = " +-:,\t\n";
    const size_t answerLen = std::strlen(answer);
    size_t scan = 0;
    size_t decidePos = 0;
    bool first = true;
    int rangeStart = -1;
    for (;;) {
        scan += std::strspn(answer + scan, kSeparators);
        if (scan >= answerLen) break;
        const size_t tokenLen = std::strcspn(answer + scan, kSeparators);
        char token[kPickAnswerSize + 1] = "";
        std::memcpy(token, answer + scan, tokenLen < sizeof token ? tokenLen : sizeof token - 1);
        scan += tokenLen;
        decidePos += (first ? 0 : 1) + tokenLen;
        first = false;
        // A token that is not a number reads as 0 (the first row); a number too large for a
        // row number is above the count, like any row past the list's end.
        char* end = nullptr;
        long value = std::strtol(token, &end, 10);
        if (end == token || *end != '\0' || value < 0) value = 0;
        const int number = value > INT_MAX ? INT_MAX : static_cast<int>(value);
        const char decide = decidePos < answerLen ? answer[decidePos] : '\0';
        if (decide == ':') {
            rangeStart = number;
        } else if (decide == '+' || decide == '-') {
            const int from = rangeStart >= 0 ? rangeStart : number;
            if (from <= number) markRange(rows, kind, from, number, decide == '+' ? 1 : 0);
            rangeStart = -1;
        } else if (number > 0 && number <= rows.count()) {
            S_qryRespBackupData& entry = rows.row(number);
            setPicked(entry, kind, pkIsPicked(entry, kind) ? 0 : 1);
        }
    }
}

// True when the C library holds bytes of standard input that it has read ahead (a pipe or a
// file gives several answer lines at once): they are read without waiting for the input.
bool stdinHasReadAhead() { return stdin->_IO_read_ptr < stdin->_IO_read_end; }

// False at the end of the input, and when the user pressed the interrupt key at any time since
// the pick list began (the read waits for input or an interrupt first, so an interrupt just
// before the read is not lost): both end the pick list as a cancel.
bool defaultReadAnswer(char* answer) {
    answer[0] = '\0';
    if (InterruptWatch::interrupted()) return false;
    if (!stdinHasReadAhead() && !InterruptWatch::waitForInput(STDIN_FILENO)) return false;
    std::clearerr(stdin);
    ReadAnswer(answer, kPickAnswerSize);
    if (answer[0] != '\0') return true;
    const bool ended = std::feof(stdin) != 0 || std::ferror(stdin) != 0;
    std::clearerr(stdin);
    return !ended;
}

// What was printed before reaches the terminal before it is cleared.
void defaultClear() {
    std::fflush(stdout);
    psClearScrn();
}

}  // namespace

const PickScreen& defaultPickScreen() {
    static const PickScreen screen = {psGetScreenSize, defaultClear, defaultReadAnswer};
    return screen;
}

uint32_t objInfoU32(const S_qryRespBackupData& entry, size_t offset) {
    uint32_t value;
    std::memcpy(&value, entry.objInfo + offset, sizeof value);
    return value;
}

uint64_t objInfoU64(const S_qryRespBackupData& entry, size_t offset) {
    uint64_t value;
    std::memcpy(&value, entry.objInfo + offset, sizeof value);
    return value;
}

void objInfoText(const S_qryRespBackupData& entry, size_t offset, size_t maxLen, char* out, size_t outSize) {
    const size_t room = sizeof entry.objInfo - offset;
    if (maxLen > room) maxLen = room;
    size_t len = strnlen(entry.objInfo + offset, maxLen);
    if (len >= outSize) len = outSize - 1;
    std::memcpy(out, entry.objInfo + offset, len);
    out[len] = '\0';
}

const char* lowLevelWithoutDelimiter(const S_qryRespBackupData& entry) {
    return entry.objName.ll[0] != '\0' ? entry.objName.ll + 1 : entry.objName.ll;
}

bool isFullBackupName(const S_qryRespBackupData& entry) {
    return std::strstr(entry.objName.hl, RV5_HL_MARKER_FULL) != nullptr;
}

int pkIsPicked(const S_qryRespBackupData& entry, int kind) { return objInfoU32(entry, markOffset(kind)) == 1 ? 1 : 0; }

int pkPickHandler(CLinkedList<S_qryRespBackupData>& list, int kind, char* text, int pause) {
    return pkPickHandlerOn(defaultPickScreen(), list, kind, text, pause);
}

int pkPickHandlerOn(const PickScreen& screen, CLinkedList<S_qryRespBackupData>& list, int kind, const char* text,
                    int pause) {
    if (list.getCount() == 0 || kind < kPickDbRestore || kind > kPickRv5Activation) return kPickCancelled;
    RowIndex rows(list);
    if (!rows.ok()) return kPickCancelled;
    // From here on the interrupt key cancels at the next answer, whenever it is pressed.
    InterruptWatch interrupts;
    for (int row = 1; row <= rows.count(); row++) setPicked(rows.row(row), kind, 0);

    char answer[kPickAnswerSize + 1] = "";
    if (pause == 1) {
        nlprintf(kMsgPickPause);
        std::fflush(stdout);
        if (!screen.readAnswer(answer)) return kPickCancelled;
    }
    PickState state;
    for (;;) {
        int lines = 0;
        int width = 0;
        screen.getSize(&lines, &width);
        if (width < kMinColumns || lines < kMinLines) {
            nlprintf(kMsgPickTooSmall);
            return kPickCancelled;
        }
        drawScreen(screen, rows, kind, text, state, lines, width);
        if (!screen.readAnswer(answer)) return kPickCancelled;

        const int count = rows.count();
        const int lastShown = state.top + state.shown - 1;
        switch (std::toupper(static_cast<unsigned char>(answer[0]))) {
        case '+': markRange(rows, kind, 1, count, 1); break;
        case '-': markRange(rows, kind, 1, count, 0); break;
        case 'O': return 0;
        case 'C':
        case 'Q': return kPickCancelled;
        case 'D':
            if (lastShown < count) state.top += state.shown;
            break;
        case 'U': state.top = state.top - state.shown > 0 ? state.top - state.shown : 1; break;
        case 'T': state.top = 1; break;
        case 'B':
            if (lastShown < count) state.top = count - state.shown + 1;
            break;
        case 'G': {
            const int row = commandNumber(answer, 0);
            if (row >= 1 && row <= count) state.top = row;
            break;
        }
        case 'L': {
            const int shift = commandNumber(answer, kDefaultShift);
            state.offset = state.offset - shift > 0 ? state.offset - shift : 0;
            break;
        }
        case 'R': {
            const long shifted = static_cast<long>(state.offset) + commandNumber(answer, kDefaultShift);
            state.offset = shifted < kPickLineSize ? (shifted > 0 ? static_cast<int>(shifted) : 0) : kPickLineSize;
            break;
        }
        default: applySelection(rows, kind, answer); break;
        }
    }
}
