// Command-line client: the password prompts that the engine calls when it needs a password the
// command line did not give. Passwords are read from the controlling terminal without echo;
// the storage passwords in upper case, the RV5 passwords as typed.
#include <cstring>

#include "client/client.h"
#include "client/clientmsg.h"
#include "common/nls/nlsout.h"
#include "common/ut/bounded.h"
#include "common/ut/secretbuffer.h"
#include "common/unx/interruptwatch.h"
#include "common/unx/psenv.h"

namespace {

// Reasons the engine asks with.
constexpr short kReasonExpired = 52;
constexpr short kReasonNewPassword = 105;
constexpr short kReasonCurrentPassword = 106;
constexpr short kReasonDiskFull = 111;
constexpr short kReasonWanted = 137;
constexpr short kReasonRv5Wanted = 168;
constexpr short kReasonRv5WantedToo = 169;

// Reads one password line into buf (max + 1 bytes); a terminal that cannot be used leaves
// buf as it was (empty here).
void readLine(char* buf, unsigned max, int upper) {
    (void)readPassword(buf, static_cast<int>(max), upper);
}

// Reads the password after its prompt into buf as readLine does and ends the prompt's line;
// an empty answer is told (258). False for an empty answer.
bool readAnswered(char* buf, unsigned max, int upper) {
    readLine(buf, max, upper);
    nlprintf(kMsgSeparator);
    if (buf[0] != '\0') return true;
    nlprintf(kMsgNoPassword);
    return false;
}

// Asks for a new password twice; copies it into answer when both copies are equal (exactly).
// firstPrompt is printed before the first copy.
void askNewPassword(int firstPrompt, const char* name, char* answer, unsigned answerSize,
                    unsigned cap, int upper) {
    SecretBuffer<kMaxPassword + 1> first;
    SecretBuffer<kMaxPassword + 1> second;
    if (name != nullptr) {
        nlprintf(firstPrompt, name);
    } else {
        nlprintf(firstPrompt);
    }
    if (!readAnswered(first.text, cap, upper)) return;
    nlprintf(kMsgPasswordAgain);
    if (!readAnswered(second.text, cap, upper)) return;
    if (strcmp(first.text, second.text) != 0) {
        nlprintf(kMsgMismatch);
        return;
    }
    utCopy(answer, static_cast<size_t>(answerSize) + 1, first.text);
}

int askPassword(bool rv5, short reason, int mode, const char* currentPassword, const char* name,
                char* answer, unsigned answerSize) {
    if (answer == nullptr) return 0;
    answer[0] = '\0';
    const int upper = rv5 ? 0 : 1;
    const unsigned cap = answerSize < kMaxPassword ? answerSize : kMaxPassword;
    const char* shownName = name != nullptr ? name : "";
    // From the first prompt on, the interrupt key ends each read, also when pressed before the
    // read began (the prompt is out, the read not yet waiting) or taken by another thread.
    InterruptWatch interrupts;
    switch (reason) {
        case kReasonCurrentPassword:
            nlprintf(kMsgCurrentPassword);
            (void)readAnswered(answer, answerSize, upper);
            break;
        case kReasonNewPassword:
            askNewPassword(kMsgNewPassword, nullptr, answer, answerSize, cap, upper);
            break;
        case kReasonExpired:
            if (currentPassword == nullptr || currentPassword[0] == '\0') {
                nlprintf(kMsgExpiredNoCurrent);
                break;
            }
            nlprintf(kMsgExpired);
            askNewPassword(kMsgNewPasswordFor, shownName, answer, answerSize, cap, upper);
            break;
        case kReasonRv5Wanted:
        case kReasonRv5WantedToo:
            if (rv5) break;  // the RV5 prompt answers these with nothing
            [[fallthrough]];
        case kReasonWanted:
            if (mode == 1) {
                // The storage client generates the password. With none given, tell how one gets
                // stored; a given one the server refused is told by the logon's failure text,
                // and advice to give one would mislead.
                if (currentPassword == nullptr || currentPassword[0] == '\0') nlprintf(kMsgNoPromptWanted);
                break;
            }
            nlprintf(kMsgPasswordFor, shownName);
            readLine(answer, cap, upper);
            nlprintf(kMsgSeparator);
            break;
        case kReasonDiskFull:
            nlprintf(kMsgNoPassword);
            break;
        default:
            break;
    }
    return 0;
}

}  // namespace

int pwCallback(short reason, int mode, char* currentPassword, char* name, char* answer,
               unsigned answerSize, char*) {
    return askPassword(false, reason, mode, currentPassword, name, answer, answerSize);
}

int rv5pwCallback(short reason, int mode, char* currentPassword, char* name, char* answer,
                  unsigned answerSize, char*) {
    return askPassword(true, reason, mode, currentPassword, name, answer, answerSize);
}
