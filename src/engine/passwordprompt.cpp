// Engine library: the password prompts of the password changes.
#include "engine/passwordprompt.h"

#include <cstring>

bool passwordTooLong(const char* password) {
    return password != nullptr && strnlen(password, kPasswordBufferSize) >= kPasswordBufferSize;
}

bool obtainPassword(PasswordBuffer& password, short reason, QrtPwCallback_t callback, char* node,
                    PasswordBuffer& current) {
    if (password.text[0] != '\0') return true;
    if (callback == nullptr) return false;
    callback(reason, 0, nullptr, node, password.text, kPasswordBufferSize - 1, current.text);
    password.text[kPasswordBufferSize - 1] = '\0';
    return password.text[0] != '\0';
}
