// Command-line client: the status printer (CStatus in client.h). Tables map each record type and
// command to its catalog message; the number texts follow the locale's separators.
#include "client/status.h"

#include <cstring>
#include <iterator>

#include "agent/rcmessage.h"
#include "client/clientmsg.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "common/ut/trace.h"

CStatus status;

namespace {

// Room of one number text.
constexpr int kNumberTextSize = 32;

// Form of the count inserts of a summary message, as its catalog text takes them.
enum class CountForm { kText, kNumber };

// One summary (finish) message: the commands it serves, the counts it shows (1 to 5, in
// insert order; 0 ends the list), whether rate, bytes and seconds follow.
struct FinishRow {
    int commands[2];
    int message;
    int counts[5];
    bool figures;
    CountForm form;
};

// Counts of messages 5120, 5122, 5124 and 5330 are numbers: the engine's requests write the
// same messages to the activity log with numbers.
constexpr FinishRow kFinishRows[] = {
    {{1, 5}, 5126, {1, 2, 3}, false, CountForm::kText},
    {{12, 12}, 7063, {1, 2, 3}, false, CountForm::kText},
    {{2, 2}, 5131, {1, 2, 3, 4}, true, CountForm::kText},
    {{3, 3}, 5122, {1, 3}, true, CountForm::kNumber},
    {{8, 55}, 5127, {1, 2, 3}, true, CountForm::kText},
    {{9, 9}, 7060, {1, 2, 3}, true, CountForm::kText},
    {{10, 10}, 7061, {1, 2, 3}, true, CountForm::kText},
    {{11, 75}, 5330, {1, 2, 3}, true, CountForm::kNumber},
    {{13, 13}, 7051, {1, 3, 4}, true, CountForm::kText},
    {{14, 14}, 7053, {1, 3, 4}, true, CountForm::kText},
    {{16, 16}, 7068, {1, 3, 2, 4, 5}, true, CountForm::kText},
    {{56, 56}, 5121, {1, 3, 4, 5}, true, CountForm::kText},
    {{73, 73}, 5124, {1, 2, 3, 4}, true, CountForm::kNumber},
    {{76, 76}, 5120, {1, 3, 4}, true, CountForm::kNumber},
};

// What a begin record's message shows after the name: index and total, the target, both, or
// nothing.
enum class BeginInserts { kName, kNameTarget, kNameCount, kNameCountTarget };

// One begin message: the commands it serves, the message and the one for a retried item
// (beginVariant not 0; 0 when the same).
struct BeginRow {
    int commands[3];
    int message;
    int retryMessage;
    BeginInserts inserts;
};

constexpr BeginRow kBeginRows[] = {
    {{17, 56, 76}, 5300, 5338, BeginInserts::kNameCount},
    {{13, 13, 13}, 7040, 0, BeginInserts::kNameCount},
    {{14, 16, 16}, 7043, 0, BeginInserts::kNameCount},
    {{1, 1, 1}, 5311, 0, BeginInserts::kNameCount},
    {{5, 5, 5}, 7046, 0, BeginInserts::kNameCountTarget},
    {{73, 73, 73}, 5306, 0, BeginInserts::kNameCountTarget},
    {{3, 3, 3}, 5305, 5339, BeginInserts::kName},
    {{6, 6, 6}, 7047, 0, BeginInserts::kName},
    {{12, 12, 12}, 7064, 0, BeginInserts::kName},
    {{9, 9, 9}, 7044, 0, BeginInserts::kNameTarget},
    {{10, 10, 10}, 7045, 0, BeginInserts::kNameTarget},
    {{11, 74, 74}, 5317, 0, BeginInserts::kNameTarget},
};

// A message by command, for the records that show one message with fixed inserts.
struct CommandMessage {
    int command;
    int message;
};

constexpr CommandMessage kStartMessages[] = {
    {1, 5324},  {5, 5324},  {3, 5322},  {6, 7055},  {8, 5323},  {55, 5323}, {9, 7058},
    {10, 7059}, {11, 5320}, {74, 5320}, {12, 7062}, {13, 7050}, {14, 7052}, {16, 5321},
    {56, 5321}, {76, 5321}, {17, 7067}, {73, 5325}, {75, 5329},
};

constexpr CommandMessage kEndOkMessages[] = {
    {13, 7041}, {14, 7048}, {16, 7048}, {17, 5301}, {56, 5301}, {76, 5301}, {3, 5307},
    {11, 5318}, {74, 5318}, {12, 7065}, {1, 5312},  {5, 5312},  {9, 5309},  {10, 5309},
    {73, 5309},
};

constexpr CommandMessage kEndFailedMessages[] = {
    {13, 7042}, {14, 7049}, {16, 7049}, {17, 5302}, {56, 5302}, {76, 5302}, {3, 5308},
    {11, 5319}, {74, 5319}, {12, 7066}, {1, 5313},  {5, 5313},  {9, 5310},  {10, 5310},
    {73, 5310},
};

// Commands whose progress records print nothing (their runs report by begin and end only).
constexpr int kSilentProgressCommands[] = {9, 10, 13, 14, 16};

template <size_t N>
int messageFor(const CommandMessage (&table)[N], int command) {
    for (const CommandMessage& row : table)
        if (row.command == command) return row.message;
    return 0;
}

const char* textOrEmpty(const char* text) { return text != nullptr ? text : ""; }

// The locale's form of a 64-bit count.
struct Count64Text {
    char text[kNumberTextSize] = "";
    explicit Count64Text(uint64_t value) {
        if (numFormatUint64ToString(value, text, sizeof text) == nullptr) text[0] = '\0';
    }
};

// The locale's form of a 32-bit count (text points into field: not copyable).
struct Count32Text {
    char field[kNumberTextSize] = "";
    const char* text = "";
    explicit Count32Text(uint32_t value) {
        const char* first = numFormatUint32ToString(value, field, sizeof field, 0);
        if (first != nullptr) text = first;
    }
    Count32Text(const Count32Text&) = delete;
    Count32Text& operator=(const Count32Text&) = delete;
};

// Kilobytes (integer division) per second with two decimals; 0 when no time has passed.
struct RateText {
    char text[kFormatDoubleSize] = "";
    RateText(uint64_t bytes, double seconds) {
        const double rate = seconds > 0.0 ? static_cast<double>(bytes / 1024) / seconds : 0.0;
        formatDouble(rate, text, 2);
    }
};

struct SecondsText {
    char text[kFormatDoubleSize] = "";
    explicit SecondsText(double seconds) { formatDouble(seconds > 0.0 ? seconds : 0.0, text, 2); }
};

// Prints a summary message with its counts (texts or numbers, as the row says) and, when
// figures is set, the rate, bytes and seconds texts.
template <typename Count>
void printSummary(int message, const Count* c, size_t count, bool figures, const char* rate, const char* bytes,
                  const char* seconds) {
    if (!figures) {
        nlprintf(message, c[0], c[1], c[2]);  // every summary without figures has three counts
        return;
    }
    switch (count) {
    case 2: nlprintf(message, c[0], c[1], rate, bytes, seconds); break;
    case 3: nlprintf(message, c[0], c[1], c[2], rate, bytes, seconds); break;
    case 4: nlprintf(message, c[0], c[1], c[2], c[3], rate, bytes, seconds); break;
    default: nlprintf(message, c[0], c[1], c[2], c[3], c[4], rate, bytes, seconds); break;
    }
}

// The text for a failed item: the record's own text, else the message for its code.
void printEndReason(const statusData_s& record) {
    const char* text = record.u.end.errorTextP;
    if (text != nullptr && text[0] != '\0') {
        printTextLine(text);
        return;
    }
    char reason[4862];
    agentRcText(static_cast<int>(record.u.end.rc), reason, sizeof reason, "", "", "", "");
    printTextLine(reason);
}

// The printer's members for the handlers below, which run with the printer's mutex held.
struct PrinterState {
    CStatus& printer;
    int32_t& command;  // the printer's command (a finish of 17 turns it into 16)
    char* apiName;     // kApiNameSize bytes
    uint32_t lastType;
};
constexpr size_t kApiNameSize = 256;

int progress(PrinterState& state, const statusData_s& record, int command) {
    for (int silent : kSilentProgressCommands)
        if (silent == command) return RC_OK;
    if (state.lastType == STATUS_API_DELAY) nlprintf(kMsgSeparator);
    const Count64Text read(record.u.progress.bytesRead);
    const Count64Text written(record.u.progress.bytesWritten);
    const RateText rate(record.u.progress.bytesWritten, record.u.progress.seconds);
    nlprintf(kMsgProgress, record.u.progress.fullBuffers, read.text, written.text, rate.text);
    return RC_OK;
}

int finish(PrinterState& state, const statusData_s& record, int command) {
    const uint32_t rc = record.u.finish.rc;
    if (command == kStatusCmdRv5ArchiveLog) {
        nlprintf(rc == 0 ? kMsgRv5LogArchiveOk : kMsgRv5LogArchiveFailed);
        return RC_OK;
    }
    if (command == kStatusCmdLogRecovery) {
        nlprintf(rc == 0 ? kMsgLogRecoveryOk : kMsgLogRecoveryFailed);
        return RC_OK;
    }
    if (command == kStatusCmdFullBackupStart) {
        state.command = kStatusCmdFullBackup;
        return RC_OK;
    }
    for (const FinishRow& row : kFinishRows) {
        if (row.commands[0] != command && row.commands[1] != command) continue;
        const Count64Text bytes(record.u.finish.bytes);
        const RateText rate(record.u.finish.bytes, record.u.finish.seconds);
        const SecondsText seconds(record.u.finish.seconds);
        size_t count = 0;
        while (count < std::size(row.counts) && row.counts[count] != 0) count++;
        if (row.form == CountForm::kNumber) {
            uint32_t numbers[5] = {};
            for (size_t idx = 0; idx < count; idx++) numbers[idx] = record.u.finish.counts[row.counts[idx] - 1];
            printSummary(row.message, numbers, count, row.figures, rate.text, bytes.text, seconds.text);
        } else {
            char fields[5][kNumberTextSize] = {};
            const char* inserts[5] = {"", "", "", "", ""};
            for (size_t idx = 0; idx < count; idx++) {
                const char* text = numFormatUint32ToString(record.u.finish.counts[row.counts[idx] - 1], fields[idx],
                                                           kNumberTextSize, 0);
                if (text != nullptr) inserts[idx] = text;
            }
            printSummary(row.message, inserts, count, row.figures, rate.text, bytes.text, seconds.text);
        }
        return RC_OK;
    }
    return state.printer.unknownCommand(command);
}

int begin(PrinterState& state, const statusData_s& record, int command) {
    for (const BeginRow& row : kBeginRows) {
        if (row.commands[0] != command && row.commands[1] != command && row.commands[2] != command) continue;
        const int message = (record.u.begin.retry != 0 && row.retryMessage != 0) ? row.retryMessage : row.message;
        // The item's names come from the mail server's folders or the storage server.
        const ShownName shownName(record.u.begin.nameP);
        const ShownName shownTarget(record.u.begin.secondNameP);
        const char* name = shownName.text;
        const char* target = shownTarget.text;
        const Count32Text index(record.u.begin.ordinal);
        const Count32Text total(record.u.begin.itemCount);
        switch (row.inserts) {
        case BeginInserts::kName: nlprintf(message, name); break;
        case BeginInserts::kNameTarget: nlprintf(message, name, target); break;
        case BeginInserts::kNameCount: nlprintf(message, name, index.text, total.text); break;
        case BeginInserts::kNameCountTarget: nlprintf(message, name, index.text, total.text, target); break;
        }
        return RC_OK;
    }
    return state.printer.unknownCommand(command);
}

int start(PrinterState& state, int command) {
    const int message = messageFor(kStartMessages, command);
    if (message == 0) return state.printer.unknownCommand(command);
    nlprintf(message);
    return RC_OK;
}

int wait(PrinterState& state, const statusData_s& record) {
    const char* apiName = textOrEmpty(record.u.apiDelay.apiNameP);
    if (state.lastType == STATUS_API_DELAY && std::strncmp(state.apiName, apiName, kApiNameSize - 1) == 0) {
        nlprintf(kMsgText, ".");
        return RC_OK;
    }
    nlprintf(kMsgSeparator);
    nlprintf(kMsgWaiting, apiName);
    utCopy(state.apiName, kApiNameSize, apiName);
    return RC_OK;
}

int end(PrinterState& state, const statusData_s& record, int command) {
    const uint32_t rc = record.u.end.rc;
    const ShownName shownName(record.u.end.nameP);
    const char* name = shownName.text;
    if (rc == 0) {
        const int message = messageFor(kEndOkMessages, command);
        if (message == 0) return state.printer.unknownCommand(command);
        nlprintf(message, name);
        return RC_OK;
    }
    if (rc == RC_ENTRY_SKIPPED) {  // the item ended with a warning of its own
        nlprintf(kMsgEndWarning, name);
    } else if (rc != RC_END_TEXT_ONLY) {  // only the failure text is shown
        const int message = messageFor(kEndFailedMessages, command);
        if (message == 0) return state.printer.unknownCommand(command);
        nlprintf(message, name);
    }
    printEndReason(record);
    return RC_OK;
}

}  // namespace

CStatus::CStatus() : m_command(kStatusCmdNone), m_apiName(), m_lastType(kStatusNoType) {}

int dbCommandStatus(statusData_s record, void* /*handle*/) { return status.dbCommandStatus(record); }

void CStatus::dbSetStatusCommand(int command) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_command = command;
}

int CStatus::unknownCommand(int command) {
    if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "An invalid command (%#x) was detected.\n", command);
    return RC_INTERNAL_ERROR;
}

void printTextLine(const char* text) {
    if (text == nullptr) return;
    nlprintf(kMsgText, text);
    const size_t length = strlen(text);
    if (length != 0 && text[length - 1] != '\n') nlprintf(kMsgText, "\n");
}

int CStatus::dbCommandStatus(const statusData_s& record) {
    static_assert(sizeof m_apiName == kApiNameSize, "the remembered API name");
    std::lock_guard<std::mutex> lock(m_mutex);
    if (TR_GENERAL)
        trPrintf(__FILE__, __LINE__, "Enter %s\n  statusInfo.type: %#x\n  command        : %#x\n",
                 "CStatus::dbCommandStatus", record.type, m_command);
    const int command = record.operation != 0 ? static_cast<int>(record.operation) : m_command;
    PrinterState state{*this, m_command, m_apiName, m_lastType};
    int rc = RC_OK;
    switch (record.type) {
    case STATUS_PROGRESS: rc = progress(state, record, command); break;
    case STATUS_FINISH: rc = finish(state, record, command); break;
    case STATUS_MESSAGE: printTextLine(textOrEmpty(record.u.message.textP)); break;
    case STATUS_BEGIN: rc = begin(state, record, command); break;
    case STATUS_START: rc = start(state, command); break;
    case STATUS_API_DELAY: rc = wait(state, record); break;
    case STATUS_END: rc = end(state, record, command); break;
    default:
        if (TR_GENERAL) trPrintf(__FILE__, __LINE__, "An invalid status type (%#x) was received.\n", record.type);
        rc = RC_INTERNAL_ERROR;
        break;
    }
    m_lastType = record.type;
    return rc;
}
