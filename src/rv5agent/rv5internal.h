// RV5 agent process: small helpers shared by the layer's operations (not for other modules).
#pragma once

namespace rv5agent {

// True for a null or empty text.
inline bool isEmpty(const char* text) { return text == nullptr || text[0] == '\0'; }

// A constant text handed to a "char*" field of a library record; the library does not write it.
inline char* libraryText(const char* text) { return const_cast<char*>(text); }

}  // namespace rv5agent
