// Agent framework: the catalog message that explains each return code.
#pragma once

// Message shown for a return code that has no message of its own.
constexpr int kUnknownRcMessage = 4;

// Returns the number of the catalog message that explains rc; 4 for a code without one
// (0 included). Pure apart from its trace; thread-safe.
int agentRcMessage(int rc);
