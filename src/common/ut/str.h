// String and character layer: every text operation of the system goes through here.
// Byte texts are in the process locale's multibyte encoding; wide texts are wchar_t.
// The byte forms of the searching and case operations work on a wide copy so they are
// character-correct in multibyte locales, and map positions back into the caller's bytes.
//
// Conversion limit: an operand converted between byte and wide form takes part with at
// most UT_CONV_MAX (2303) characters; longer texts are cut to that for the operation.
// Null-safe functions say so; the others must not be given null.
// Three-way compares with a null rule: a null second operand gives 1 when the first is
// non-null and 0 when both are null; a null first operand with a non-null second gives -1.
//
// Thread safety: everything is reentrant. StrTok keeps its continuation state per thread,
// so each thread tokenizes its own text independently.
// Allocation: StrDup, StrApp and the wide hex2String allocate with malloc; release with free.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cwchar>

#include "common/ut/rc.h"

constexpr size_t UT_CONV_MAX = 2303;        // characters converted between byte and wide form
constexpr size_t UT_CAT_CONV_BYTES = 9212;  // wide-to-byte conversion room of the concatenations
constexpr size_t UT_REPLACE_MAX = 1279;     // longest text ReplaceChar works on
constexpr size_t UT_TOKEN_MAX = 1279;       // longest token of GetQuotedToken

constexpr int UT_TOGGLE_UNKNOWN = -9999;  // utilParseToggle: neither a yes nor a no word

// --- Searching ---------------------------------------------------------------------
// First occurrence of the character (low byte of c, converted as one character); a
// pointer into s at the start of that character, or null (not found, empty or invalid s).
char* StrChr(const char* s, int c);
wchar_t* StrChr(const wchar_t* s, wchar_t c);
// Last occurrence. *rc receives 0, or RC_INVALID_MBCS (207) when s is not valid multibyte text.
char* StrrChr(const char* s, int c, int* rc);
char* StrrChr(const char* s, int c);
wchar_t* StrrChr(const wchar_t* s, wchar_t c, int* rc);
wchar_t* StrrChr(const wchar_t* s, wchar_t c);
// First character of s that is in set; null-safe (null for null or empty operands).
char* StrpBrk(const char* s, const char* set);
wchar_t* StrpBrk(const wchar_t* s, const wchar_t* set);
// First occurrence of c in either case.
char* StriChr(const char* s, int c);
wchar_t* StriChr(const wchar_t* s, wchar_t c);
// Length of the leading run of characters not in (StrcSpn) / in (StrSpn) the set:
// bytes for byte texts, characters for wide texts; null-safe (0).
size_t StrcSpn(const char* s, const char* set);
size_t StrcSpn(const wchar_t* s, const wchar_t* set);
size_t StrSpn(const char* s, const char* set);
size_t StrSpn(const wchar_t* s, const wchar_t* set);
// Tokenizer with the C library's contract (the subject is cut in place at each token's end
// and the result points into it); pass null to continue with the current subject of the
// calling thread. Null when no token is left, the given subject is empty, or the delimiter
// set is not valid multibyte text (byte form) / null or empty (wide form). Delimiters are
// single-byte characters. State is per thread.
char* StrTok(char* s, const char* delims);
wchar_t* StrTok(wchar_t* s, const wchar_t* delims);
// First occurrence of the pattern; null-safe (null for null or empty operands).
char* StrStr(const char* s, const char* pattern);
wchar_t* StrStr(const wchar_t* s, const wchar_t* pattern);

// --- Comparing ---------------------------------------------------------------------
int StrCmp(const char* a, const char* b);
int StrCmp(const wchar_t* a, const wchar_t* b);
int StrCmp(const char* a, const wchar_t* b);   // b converted to bytes first
int StrCmp(const wchar_t* a, const char* b);   // b converted to wide first
int StrnCmp(const char* a, const char* b, size_t n);
int StrnCmp(const wchar_t* a, const wchar_t* b, size_t n);
int StrnCmp(const wchar_t* a, const char* b, size_t n);
// Case-insensitive by characters after the wide upper-case mapping: 0 equal; -1 / 1 when
// the first / second ends first; else the difference of the first differing pair.
// Null rule as above. StrniCmp compares at most n characters; n = 0 compares all.
int StriCmp(const char* a, const char* b);
int StriCmp(const char* a, const wchar_t* b);
int StriCmp(const wchar_t* a, const char* b);
int StriCmp(const wchar_t* a, const wchar_t* b);
int StrniCmp(const char* a, const char* b, size_t n);
int StrniCmp(const wchar_t* a, const char* b, size_t n);
int StrniCmp(const wchar_t* a, const wchar_t* b, size_t n);
// Locale collation order; null rule as above.
int StrColl(const char* a, const char* b);
int StrColl(const wchar_t* a, const wchar_t* b);

// --- Copying, duplicating, appending -------------------------------------------------
// Unbounded copies kept for callers that size their buffers for the whole text (new code
// uses utCopy / utFormat of bounded.h). A null source returns null, destination untouched.
char* StrCpy(char* dst, const char* src);
// Wide to byte: at most 2303 bytes; dst must hold 2304 bytes.
char* StrCpy(char* dst, const wchar_t* src);
// Byte to wide: at most 2303 characters, terminated; dst must hold 2304 characters. An
// invalid source gives "Conversion error - invalid source!" cut to the source's byte length.
wchar_t* StrCpy(wchar_t* dst, const char* src);
wchar_t* StrCpy(wchar_t* dst, const wchar_t* src);
extern const char* const UT_CONVERSION_ERROR_TEXT;
// The C library's bounded copy (no terminator when the source is n or longer); the byte to
// wide form converts the whole source first; the wide to byte form converts at most n bytes.
char* StrnCpy(char* dst, const char* src, size_t n);
wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, size_t n);
wchar_t* StrnCpy(wchar_t* dst, const char* src, size_t n);
char* StrnCpy(char* dst, const wchar_t* src, size_t n);
// Null-safe duplicates (null for null or when memory is short); the first argument of the
// two-argument forms only selects the result type.
char* StrDup(const char* s);
wchar_t* StrDup(const wchar_t* s);
char* StrDup(char*, const char* s);
wchar_t* StrDup(wchar_t*, const wchar_t* s);
char* StrDup(char*, const wchar_t* s);
wchar_t* StrDup(wchar_t*, const char* s);
// Appends; the mixed forms convert the source first (9212 bytes / 2303 characters).
char* StrCat(char* dst, const char* src);
wchar_t* StrCat(wchar_t* dst, const wchar_t* src);
char* StrCat(char* dst, const wchar_t* src);
wchar_t* StrCat(wchar_t* dst, const char* src);
char* StrnCat(char* dst, const char* src, size_t n);
wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, size_t n);
char* StrnCat(char* dst, const wchar_t* src, size_t n);
wchar_t* StrnCat(wchar_t* dst, const char* src, size_t n);
// Allocating append: returns a new string of first followed by the (converted) second and
// frees first; null when either is null or on any failure (first is then not freed).
char* StrApp(char* first, const char* second);
char* StrApp(char* first, const wchar_t* second);
wchar_t* StrApp(wchar_t* first, const wchar_t* second);
wchar_t* StrApp(wchar_t* first, const char* second);

// --- Lengths -------------------------------------------------------------------------
size_t StrLen(const char* s);     // null-safe (0); bytes
size_t StrLen(const wchar_t* s);  // null-safe (0); characters
size_t StrLenInChar(const char* s);  // characters; an invalid byte counts as one
size_t StrLenInChar(const wchar_t* s);
size_t StrLenInByte(const char* s);
size_t StrLenInByte(const wchar_t* s);  // 4 bytes per character

// --- Case ----------------------------------------------------------------------------
// Byte forms: converted to wide, mapped, written back into the same buffer, never longer
// than the original text; return the bytes written (0 for null).
size_t StrUpper(char* s);
size_t StrLower(char* s);
size_t psStrUpper(char* s);
size_t psStrLower(char* s);
wchar_t* StrUpper(wchar_t* s);  // null-safe, in place
wchar_t* StrLower(wchar_t* s);
wchar_t* StrnUpper(wchar_t* s, size_t n);
char* StrnUpper(char* s, size_t n);
// Only ASCII letters change case. Null-safe.
char* StrUpper7Bit(char* s);
char* StrLower7Bit(char* s);
wchar_t* StrUpper7Bit(wchar_t* s);
wchar_t* StrLower7Bit(wchar_t* s);
// True for null, or when every character equals its upper (lower) case mapping.
bool IsStrUpper(const char* s);
bool IsStrLower(const char* s);
bool IsStrUpper(const wchar_t* s);
bool IsStrLower(const wchar_t* s);
// Replaces every occurrence of from by to, in place; a text of 1279 or more characters is
// cut to 1279 and nothing is replaced. Returns s.
char* ReplaceChar(char* s, char from, char to);
wchar_t* ReplaceChar(wchar_t* s, wchar_t from, wchar_t to);

// --- Characters ----------------------------------------------------------------------
int ToUpper(char c);
int ToLower(char c);
wchar_t ToUpper(wchar_t c);
wchar_t ToLower(wchar_t c);
bool IsAlpha(char c);
bool IsAlnum(char c);
bool IsCntrl(char c);
bool IsGraph(char c);
bool IsLower(char c);
bool IsPrint(char c);
bool IsSpace(char c);
bool IsUpper(char c);
bool IsDigit(char c);  // only "0" to "9"
bool IsAlpha(wchar_t c);
bool IsAlnum(wchar_t c);
bool IsCntrl(wchar_t c);
bool IsGraph(wchar_t c);
bool IsLower(wchar_t c);
bool IsPrint(wchar_t c);
bool IsSpace(wchar_t c);
bool IsUpper(wchar_t c);
bool IsDigit(wchar_t c);
// Next character, or null at null or at the terminator.
char* CharAdv(const char* s);
wchar_t* CharAdv(const wchar_t* s);
size_t CharSize(const char* s);     // bytes of the character at s (1 for an invalid byte)
size_t CharSize(const wchar_t* s);  // 1
// Stores one character of src in dst's form.
void CharConv(char* dst, const char* src);
void CharConv(wchar_t* dst, const char* src);
void CharConv(char* dst, const wchar_t* src);
int IsSBCSStr(const char* s);     // 0 for null; 1 when every character is one byte
int IsSBCSStr(const wchar_t* s);  // 0

// Two upper-case hexadecimal digits per input byte, terminated; out must hold
// 2 * count + 1 characters (outSize checks it: null when it does not).
char* hex2String(const unsigned char* in, size_t count, char* out, size_t outSize);
wchar_t* hex2String(const unsigned char* in, size_t count, wchar_t* out, size_t outSize);

// --- Number conversions (the C library's, same arguments) ---------------------------
long StrToL(const char* s, char** end, int base);
unsigned long StrToUl(const char* s, char** end, int base);
long long StrToLL(const char* s, char** end, int base);
unsigned long long StrToUll(const char* s, char** end, int base);
double StrToD(const char* s, char** end);
long StrToL(const wchar_t* s, wchar_t** end, int base);
unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base);
long long StrToLL(const wchar_t* s, wchar_t** end, int base);
unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base);
double StrToD(const wchar_t* s, wchar_t** end);
unsigned long psStrToUl(const char* s, char** end, int base);
long long psStrToLL(const char* s, char** end, int base);
unsigned long long psStrToUll(const char* s, char** end, int base);

// --- Text utilities ------------------------------------------------------------------
// Skips white space, copies the following bytes up to the next white space or the end into
// out[outSize] (cut to outSize - 1, always terminated) and leaves *cursor on the delimiter.
void GetToken(char** cursor, char* out, size_t outSize);
void GetToken(wchar_t** cursor, wchar_t* out, size_t outSize);
// Reads one token with quoting into out, which must hold UT_TOKEN_MAX + 1 characters.
// A token opened by a double or single quote runs to the matching quote (quotes dropped);
// a quote right after "=" opens a quoted value that stays in the token with its quotes.
// Returns 0, RC_QUOTE_ERROR 177 (quote not closed, closing quote not followed by blank or end, or a quote
// as the last character of the text) or RC_TOKEN_TOO_LONG 937 (token longer than 1279 characters); on error
// out is empty. On success *cursor is past the character that ended the token.
int GetQuotedToken(char** cursor, char* out);
int GetQuotedToken(wchar_t** cursor, wchar_t* out);
// 1 when word is not empty, not longer than keyword and its first max(len(word), minLen)
// characters equal the keyword's (case matters); else 0.
int Abbrev(const char* word, const char* keyword, int minLen);
// yesValue for a yes word (YES, Y, TRUE, ON, ...), noValue for a no word (NO, N, FALSE,
// OFF, ...), case ignored; UT_TOGGLE_UNKNOWN otherwise (also for texts above 29 chars).
int utilParseToggle(const char* text, int yesValue, int noValue);
// Reads the next line that is not empty, blank or a "*" comment into buf[size], without
// its trailing newline or carriage return; every line read adds 1 to *lineCount.
// Returns buf, or null at end of file. The last two arguments are ignored.
char* utGetNextLine(char* buf, int size, FILE* file, int* lineCount, int, int);
// pkFopen (a regular file only, close-on-exec); on success *rc = 0 and the handle, else null
// with *rc unchanged.
FILE* utFileOpen(const char* path, const char* mode, int* rc, void*);
// Writes the 8-digit hashed name of name (CRC-32/BZIP2 of its first 64 bytes, zero padded,
// digits of the value modulo 10^8 least significant first) into out[9]. Returns out.
char* utGenerateHashedName(const char* name, char* out);

// How PrintStrToBuf and PrintStr show raw bytes.
enum CharForm { CF_EBCDIC = 0, CF_TEXT = 1, CF_HEX = 2, CF_HEX_GROUPED = 3, CF_TEXT_OR_HEX = 4 };
// Writes count bytes in the given form into buf[bufSize] (cut when full, terminated).
// Returns the characters written.
size_t PrintStrToBuf(char* buf, size_t bufSize, const unsigned char* bytes, size_t count,
                     int form);
// The same to an open file. Returns the characters written.
size_t PrintStr(FILE* file, const unsigned char* bytes, size_t count, int form);
