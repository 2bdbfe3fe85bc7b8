// Agent framework: the catalog message that explains each return code.
#pragma once

#include <cstdarg>
#include <cstddef>

// Message shown for a return code that has no message of its own.
constexpr int kUnknownRcMessage = 4;

// Returns the number of the catalog message that explains rc; 4 for a code without one
// (0 included). Pure apart from its trace; thread-safe.
int agentRcMessage(int rc);

// Puts catalog message `message`, formatted with the inserts that follow (texts and numbers,
// in order), into buffer[size], cut to fit; the empty text when the message cannot be
// formatted (unknown number, message system not started). Returns the length written.
// Thread-safe.
size_t catalogText(char* buffer, size_t size, int message, ...);
size_t catalogTextV(char* buffer, size_t size, int message, va_list inserts);
// The same for the message that explains rc (agentRcMessage). Returns rc.
int agentRcText(int rc, char* buffer, size_t size, ...);
