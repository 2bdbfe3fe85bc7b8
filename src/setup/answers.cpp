// Set-up utility: the answer readers, the recording of accepted answers and the replay of a
// response file.
#include "setup/answers.h"

#include <unistd.h>

#include <cctype>
#include <cstring>
#include <vector>

#include "common/nls/nls.h"
#include "common/nls/nlsout.h"
#include "common/ut/console.h"
#include "setup/setupmsg.h"

// Holds the run-wide replay and record state and the stop flag that every question goes through.
// Each answer is read by readAnswerLine, from the response file when replaying or from standard
// input; promptResponse matches it against the message's response letters and passes accepted
// answers to recordAnswer. stopInstall keeps the first stop's code, and after it readAnswerLine
// returns false at once, so every caller unwinds. finishInstall comes last: it runs releaseHook,
// closes both response-file handles and ends the message system.
int silentInstall = 0;
int saveInput = 0;
FILE* silentInput = nullptr;
int inputLineCount = 0;
int responseFd = -1;
void (*releaseHook)() = nullptr;

namespace {

constexpr size_t kPromptAnswerLength = 10;
constexpr size_t kLongLineSize = 1024;

}  // namespace

namespace {
int gStopCode = 0;  // the run's exit code once stopped
bool gStopped = false;
}  // namespace

int stopInstall(int code, bool showFailure) {
    // The first stop wins: a later call prints nothing and keeps the first code.
    if (gStopped) return gStopCode;
    if (showFailure) nlprintf(kMsgFailed);
    gStopped = true;
    gStopCode = code;
    return code;
}

int stopReplay() {
    if (gStopped) return gStopCode;
    nlprintf(kMsgResponseEnded, inputLineCount);
    return stopInstall(kInstallExitFailed, false);
}

int installStopped() { return gStopped ? gStopCode : 0; }

int finishInstall(int code) {
    std::fflush(stdout);
    // The hook runs before the response files close and before nlterm, so release code can still
    // print messages.
    if (releaseHook != nullptr) releaseHook();
    if (silentInput != nullptr) {
        std::fclose(silentInput);
        silentInput = nullptr;
    }
    if (responseFd >= 0) {
        close(responseFd);
        responseFd = -1;
    }
    nlterm();
    return code;
}

bool readAnswerLine(char* buffer, size_t length, size_t lineSize, bool replayEndAllowed) {
    std::fflush(stdout);
    buffer[0] = '\0';
    if (gStopped) return false;
    // Room for the longest line, its line end and the terminator: a line of exactly the
    // longest length is read with its line end, which would otherwise become the next answer.
    const size_t longest = lineSize < 2 ? 1 : lineSize - 1;
    // With lineSize 80: longest is 79, the buffer holds 81 bytes and fgets reads up to 80
    // characters, so a 79-character answer arrives with its line end.
    std::vector<char> line(longest + 2);
    FILE* from = silentInstall ? silentInput : stdin;
    // Replaying without an open response file counts as the end of input.
    if (from == nullptr || std::fgets(line.data(), static_cast<int>(line.size()), from) == nullptr) {
        // With replayEndAllowed the end of input just returns false, with no message and no stop.
        if (!replayEndAllowed && silentInstall) {
            stopReplay();
        } else if (!replayEndAllowed) {
            nlprintf(kMsgSeparator);  // the question's line is still open
            nlprintf(kMsgInputEnded);
        }
        return false;
    }
    // Every line read while replaying is counted, refused answers included, so message 6044 shows
    // how far the replay got.
    if (silentInstall) inputLineCount++;
    size_t end = std::strlen(line.data());
    // For an 85-character line fgets returns 80 characters; end 80 exceeds 79, so the 80th goes
    // back with ungetc, this answer keeps 79 and the next read starts at the 80th.
    if (end > 0 && line[end - 1] == '\n') {
        line[--end] = '\0';
    } else if (end > longest) {
        // A longer line continues as the next answer.
        std::ungetc(static_cast<unsigned char>(line[--end]), from);
        line[end] = '\0';
    }
    const char* answer = line.data();
    while (*answer == ' ' || *answer == '\t') answer++;
    size_t copy = std::strlen(answer);
    // The copy is clamped to length, so buffer needs length + 1 bytes.
    if (copy > length) copy = length;
    std::memcpy(buffer, answer, copy);
    buffer[copy] = '\0';
    return true;
}

bool readLongAnswer(std::string* answer, bool replayEndAllowed) {
    char buffer[kLongLineSize];
    // sizeof buffer - 1 = 1023 leaves room for the terminator that readAnswerLine writes at
    // buffer[length].
    const bool read = readAnswerLine(buffer, sizeof buffer - 1, kLongLineSize, replayEndAllowed);
    answer->assign(buffer);
    return read;
}

void recordAnswer(const char* answer) {
    if (!saveInput || responseFd < 0) return;
    std::string line(answer);
    line += '\n';
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t wrote = write(responseFd, line.data() + done, line.size() - done);
        // A failed write drops the rest of the line without a message.
        if (wrote <= 0) return;
        done += static_cast<size_t>(wrote);
    }
}

int promptResponse(int msgNum, std::string* accepted) {
    char responses[NLS_HELP_SIZE] = "";
    if (nlresponse(msgNum, responses) != 0) responses[0] = '\0';
    // The letters are upper-cased for matching.
    for (char* c = responses; *c; c++) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    for (;;) {
        char answer[kPromptAnswerLength + 1];
        if (!readAnswerLine(answer, kPromptAnswerLength)) {
            // This covers both the end of input and an earlier stop; because the first stop wins,
            // an earlier code is kept and nothing is shown.
            stopInstall(kInstallExitFailed, true);
            return 0;
        }
        const int result = matchResponse(responses, answer);
        if (result != kCheckRespInvalid) {
            recordAnswer(answer);
            if (accepted != nullptr) accepted->assign(answer);
            return result;
        }
        // A replay cannot be asked again, so a refused replayed answer ends the run.
        if (silentInstall) {
            stopReplay();
            return 0;
        }
        char valid[kResponseListSize];
        formatResponseList(responses, valid, sizeof valid, false);
        nlprintf(kMsgInvalidAnswer, valid);
        nlprintf(msgNum);
    }
}

bool promptYesNo(std::string* accepted) {
    nlprintf(kMsgYesNo);
    // 1 is the position of the first response letter, yes.
    return promptResponse(kMsgYesNo, accepted) == 1;
}
