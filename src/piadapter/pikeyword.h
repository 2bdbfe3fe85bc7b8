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

// The most of a preferences file that root reads: the engine's own bound for a text store
// (kTextStoreMaxBytes, 1 MiB). A larger file (a sparse one of many GiB costs its owner nothing)
// is never read to its end.
constexpr size_t kPiPreferencesMaxBytes = 1024 * 1024;

// The preferences file open at fd, read once from its current position, at most
// kPiPreferencesMaxBytes bytes, as a stream of its own to read with piReadKeyword (rewind for
// the next keyword): the stream (the caller closes it; fd stays open), or null with errno:
// EFBIG when more than the bound follows (it is not read further), else the read's.
FILE* piBoundedPreferences(int fd);

// Opens a preferences file for reading: only a regular file, and the open never waits (a FIFO
// or device at the name is refused). Null when it cannot be opened or is no regular file.
FILE* piOpenPreferences(const char* name);
