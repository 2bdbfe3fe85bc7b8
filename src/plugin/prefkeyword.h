// The plug-in's reading of one keyword from the preferences file: the first line whose
// keyword matches wins. Keyword rule: leading blanks are skipped; the keyword runs to the
// first blank, "=" or end of line and is compared without case; it matches when it is at
// least as long as the shortest abbreviation and equals that many leading characters of the
// full keyword. The value is the rest of the line after any run of blanks and "=", with
// trailing blanks and the line end removed. Lines are read up to 999 characters.
#pragma once

#include <cstddef>
#include <cstdio>

// Searches file (read from its current position) for keyword; true and the value in
// value[size] (cut to fit, terminated) when a line matches, false when none does.
bool prefFindKeyword(FILE* file, const char* keyword, const char* shortest, char* value, size_t size);

// Whether one line's keyword matches (the line is not changed).
bool prefKeywordMatches(const char* line, const char* keyword, const char* shortest);
