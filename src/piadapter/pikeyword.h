// Request adapter: the keyword rule by which the adapter and the plug-in read single values
// (KYVINSTALLPATH, TELVAINIPATH) from a preferences file.
#pragma once

#include <cstddef>
#include <cstdio>

// Longest line the rule reads; a longer line is read in pieces of this size.
constexpr size_t kPiKeywordLineSize = 999;

// Reads file line by line for keyword: leading blanks are skipped; the line's keyword runs to
// the first blank, "=" or the line end and matches when it is at least minLength characters
// long and a leading part of keyword (any case). The value is the rest of the line after any
// run of blanks and "=", trailing blanks and the line end removed. The first matching line
// wins. Returns 0 with the value in value[size], 1 when no line matches (value empty), or 419
// when the value does not fit (value empty).
int piReadKeyword(FILE* file, const char* keyword, size_t minLength, char* value, size_t size);

// Opens a preferences file for reading: only a regular file, and the open never waits (a FIFO
// or device at the name is refused). Null when it cannot be opened or is no regular file.
FILE* piOpenPreferences(const char* name);
