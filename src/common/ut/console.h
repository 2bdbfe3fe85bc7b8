// Portable runtime: what the user sees and answers on the console: display formats of
// numbers, sizes and columns, paged messages, yes/no and multiple-choice prompts, typed
// dates, the case pattern of names stored in upper case, and a wildcard name match.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "common/ut/date.h"

// Size of the output of formatDouble and of formatSizeInBytesToString.
constexpr size_t kFormatDoubleSize = 32;
constexpr size_t kFormatSizeTextSize = 64;
// CheckResp results beside the ones described there.
constexpr int kCheckRespEndOfInput = INT_MIN;   // standard input ended before a valid answer
constexpr int kCheckRespInvalid = INT_MIN + 1;  // matchResponse: no response takes the answer

// The value with thousands separators and the locale's decimal separator, with three
// decimals when decimals is 3 and two otherwise (catalog messages 9 and 8). output holds
// kFormatDoubleSize bytes; it is empty when the catalog text is missing. Returns output.
// Values are non-negative. Reentrant.
char* formatDouble(double value, char* output, int decimals);

// The byte count scaled by 1024 until it is at most 9998, with two decimals, the locale's
// separators and the unit's name from the catalog (bytes to EB): 9999 gives "    9.76 KB"
// with the English catalog. output holds kFormatSizeTextSize bytes; empty when the catalog
// text is missing. Returns output. Reentrant.
char* formatSizeInBytesToString(uint64_t count, char* output);

// Copies the text of catalog message msgNum, formatted without inserts, into
// output[outputSize]; leaves output untouched when the message is missing. Returns output.
char* nlsGetHelpTopic(char* output, int msgNum, size_t outputSize);

// Paged output of catalog message msgNum with the inserts: once *lines has reached the
// screen's rows - 1, waits for the Enter key (unless standard output is redirected) and
// starts counting again. *lines counts the lines shown. Returns 0. For the one thread that
// talks to the user.
int printMsgToScreen(int* lines, int msgNum, ...);

// Matches answer against response characters (upper case): a letter equal to the answer's
// first letter, in any case, gives its position from 1; "\n" takes the empty answer; "*"
// takes any answer and gives its first byte + 256; "#" takes a non-negative decimal number
// and gives its negation. Returns kCheckRespInvalid when nothing takes the answer.
int matchResponse(const char* responses, const char* answer);

// Size of the list of accepted answers that formatResponseList writes.
constexpr size_t kResponseListSize = 16 * 32;
// The accepted answers of response characters (upper case), as message 372 shows them: each
// character, a line end as the text of message 373, separated by ", " or, with afterEach,
// each followed by ", ". output holds size bytes.
void formatResponseList(const char* responses, char* output, size_t size, bool afterEach);

// Reads answers from standard input until one matches the response characters of catalog
// message msgNum (matchResponse), printing message 372 with the valid answers after each
// invalid one. Returns the match, or kCheckRespEndOfInput when standard input ends first.
int CheckResp(int msgNum);

// Prints message 371 and returns true when the answer is its first response letter (yes).
bool PromptYN();

// Copies whole characters of text (a multibyte character is never split) while the bytes
// written stay within width, pads with blanks to exactly width bytes and terminates. output
// holds width + 1 bytes. Returns the number of bytes before the terminator. Reentrant.
int formatDisplayField(const char* text, char* output, int width);

// Reads one line of at most 79 characters from standard input, drops one line end, skips
// leading blanks and copies at most maxLength characters into output (which holds
// maxLength + 1 bytes), terminated. An ended input gives an empty answer. Returns output.
// For the one thread that talks to the user.
char* ReadAnswer(char* output, int maxLength);

// Upper-cases name in place and records its former case in pattern: the low two bits of the
// first byte give the mode (0 all upper case, 1 letter by letter, 2 all lower case); in mode
// 1 each single-byte letter owns one bit (bits 2 to 7 of the first byte, then every bit of the
// following bytes, lowest first), set when the letter was lower case. *length receives the
// pattern bytes used. pattern holds at least strlen(name) / 8 + 2 bytes. Returns 0.
int UpperCase(char* name, unsigned char* pattern, uint16_t* length);

// Restores the case that UpperCase recorded in pattern: mode 2 lower-cases the whole name,
// mode 1 each letter whose bit is set, modes 0 and 3 leave it. Returns 0.
int MixCase(char* name, const unsigned char* pattern);

// True when name matches pattern as a whole; "*" matches any run of characters, every other
// character one equal character. caseFlag 1 compares exactly, any other value ignores case.
bool patternMatch(const char* pattern, const char* name, int caseFlag);

// Parses the first blank-delimited word of text as a date in one of the layouts
// "%m/%d/%Y", "%d-%m-%Y", "%d.%m.%Y" (separator as second or third character) or
// "%Y-%m-%d", "%Y.%m.%d" (separator as fifth character). The date is cleared first; the
// time stays 0 and the numbers are not range-checked. Returns 0, or 1202 for a null text, a
// word shorter than 10 or longer than 63 characters, an unknown layout or a missing field.
int convertDateStringToNfDate(const char* text, nfDate* date);

// True for the storage-server answers that mean an authentication failure (137, 168, 169).
bool isAuthFailure(int storageRc);
