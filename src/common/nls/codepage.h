// Character-set conversions of the runtime: single-byte code pages to and from UCS-2,
// wide text to and from the locale's multibyte form, the byte order of 16-bit text and
// the EBCDIC translation. All functions are thread-safe apart from their dependence on
// the process locale (set once at start-up).
#pragma once

#include <cstddef>

// Byte -> byte translation tables between EBCDIC (code page 037) and ASCII. Bytes
// without a printable counterpart map to the substitute character (0x1A / 0x3F); 0
// maps to 0.
extern const unsigned char ebcdictoascii[256];
extern const unsigned char asciitoebcdic[256];

// Code page numbers with a UCS-2 table.
constexpr int NLS_CP_US_ASCII = 367;
constexpr int NLS_CP_437 = 437;
constexpr int NLS_CP_ISO8859_1 = 819;
constexpr int NLS_CP_850 = 850;
constexpr unsigned short NLS_NO_MAPPING = 0xFFFF;

// Table of 256 UCS-2 codes (byte value -> code, 0xFFFF for no mapping) of a code page,
// or null for a code page without a table. The table is static; do not free it.
const unsigned short* nlsGetUCSTable(int codePage);

// Converts UCS-2 units (native byte order; ucsBytes is their length in bytes) to single
// bytes of the code page and ends the result with a zero byte. *written receives the
// bytes written before the end or the refusal. Returns 0; -1 when the code page has no
// table; -2 when a unit cannot be mapped (bytes written so far stay); -3 when out[outSize]
// cannot hold one byte per unit plus the ending zero (nothing written).
int nlsUcsToLocal(int codePage, char* ucs, unsigned ucsBytes, char* out, unsigned outSize,
                  unsigned* written);

// Converts bytes of the code page to UCS-2 units (native byte order, no terminator).
// *written receives the bytes written (2 per character). Returns 0; -1 no table; -2 a byte
// without mapping; -3 when out[outSize] cannot hold 2 bytes per input byte.
int nlsLocalToUcs(int codePage, char* text, unsigned textBytes, char* out, unsigned outSize,
                  unsigned* written);

// Wide text to multibyte text: at most wideChars characters (fewer when the text ends
// before), at most outSize - 1 bytes (a character is never cut), always terminated; empty
// when a character has no multibyte form. Returns 0.
int psUcsToLocal(wchar_t* wide, unsigned wideChars, char* out, unsigned outSize);
// Copies wideChars characters (at most outChars - 1) and ends the copy. Returns 0.
int psUcsToLocal(wchar_t* wide, unsigned wideChars, wchar_t* out, unsigned outChars);
// Multibyte text to wide text: reads at most textBytes bytes (fewer when the text ends
// before), writes at most outChars - 1 characters, terminated; *bytes receives 4 x
// characters. Returns 0, or -1 with *bytes 0 when the text is not valid (a character cut
// by the end of the given bytes included).
int psLocalToUcs(char* text, unsigned textBytes, wchar_t* out, unsigned outChars,
                 unsigned* bytes);
// Copies wideChars characters (at most outChars - 1), ends the copy, *bytes = its byte
// length. Returns 0.
int psLocalToUcs(wchar_t* wide, unsigned wideChars, wchar_t* out, unsigned outChars,
                 unsigned* bytes);

int psSetCodePage(int codePage);  // returns 0
int psNlsInit();                  // returns 0
int psNlsTerm();                  // returns 0
void psOEMToAnsi(char* text);     // leaves the text unchanged
char* psConvertOemString(char* text);  // returns its argument
int psDoesWcsMapToMbs(wchar_t* text);  // returns 1
int psUTF8ToLocal(const char* text, char* out, unsigned outSize);  // returns 0, converts nothing
int cvtFromWide(const wchar_t* text, char* out, unsigned outSize);  // returns -1
int cvtToWide(const char* text, wchar_t* out, unsigned outChars);   // returns -1

// With kind 22 translate count bytes in place through ebcdictoascii (Cvt2ClientCS) or
// asciitoebcdic (Cvt2ServerCS), leaving bytes 24 and 25 alone; other kinds do nothing.
void Cvt2ClientCS(int kind, unsigned char* bytes, unsigned count);
void Cvt2ServerCS(int kind, unsigned char* bytes, unsigned count);

// Exchanges the two lowest bytes of every wide character up to the terminator, in place.
void Cvt2LocalUcs(wchar_t* text);
// Reads the buffer as 16-bit big-endian units up to a zero unit (at most 8191) and
// rewrites it in place as wide text; the buffer must hold 4 bytes per character + 4.
void Cvt2PsUcs(wchar_t* text);
// Rewrites the wide text in place as 16-bit big-endian units, the zero unit included
// (low 16 bits of each character). The second form builds the units in the caller's
// scratch array (at least length + 1 units) and copies them back.
void Cvt2NfUcs(wchar_t* text);
void Cvt2NfUcs(wchar_t* text, unsigned short* scratch);
