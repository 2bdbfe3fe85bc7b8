// Engine library: the password prompts of the password changes.
#include "engine/passwordprompt.h"

#include <cstring>

#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "engine/enginetext.h"
#include "engine/requestform.h"

// strnlen stops at 65, so a 64-character password gives 64 and fits, while 65 or more characters
// give 65 and count as too long; a null pointer is not too long.
bool passwordTooLong(const char* password) {
    return password != nullptr && strnlen(password, kPasswordBufferSize) >= kPasswordBufferSize;
}

bool obtainPassword(PasswordBuffer& password, short reason, QrtPwCallback_t callback, char* node,
                    PasswordBuffer& current) {
    // A password already in the buffer is kept, and the callback is not asked.
    if (password.text[0] != '\0') return true;
    if (callback == nullptr) return false;
    callback(reason, 0, nullptr, node, password.text, kPasswordBufferSize - 1, current.text);
    // Forces the terminator into the last byte, whatever the callback wrote there.
    password.text[kPasswordBufferSize - 1] = '\0';
    return password.text[0] != '\0';
}

void reportPasswordChange(int rc, const char* requestMessage, char* msgBuffer) {
    if (rc != RC_OK) {
        handOnMessage(rc, requestMessage, msgBuffer);
        return;
    }
    char text[kEngineTextSize];
    catalogText(text, sizeof text, kMsgPasswordChanged);
    copyToCallerBuffer(msgBuffer, text);
}
