// Engine library: the password prompts of the password changes (storage node and RV5 user).
// The working passwords live in wiped buffers of 64 characters and a terminator.
#pragma once

#include <cstddef>

#include "common/ut/secretbuffer.h"
#include "storage/qrtapi.h"

constexpr size_t kPasswordBufferSize = 65;  // 64 characters and the terminator
typedef SecretBuffer<kPasswordBufferSize> PasswordBuffer;

// Password callback reasons of the password changes.
constexpr short kPwReasonCurrent = 106;
constexpr short kPwReasonNew = 105;

// True when a given password is longer than 64 characters (it would not fit the buffers).
bool passwordTooLong(const char* password);

// Fills an empty password from the callback (reason, 0, a null text, node, the buffer, its
// capacity 64, the current password); the callback's result is not used. True when the buffer
// holds a password afterwards; false for an empty answer or no callback.
bool obtainPassword(PasswordBuffer& password, short reason, QrtPwCallback_t callback, char* node,
                    PasswordBuffer& current);

// The end of a password change: on success the text of message 260 replaces the caller's
// buffer; on failure the request's message, when it has one, does.
void reportPasswordChange(int rc, const char* requestMessage, char* msgBuffer);
