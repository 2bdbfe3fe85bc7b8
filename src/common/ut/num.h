// Numbers: big-endian fields of stored and exchanged records, unsigned 64-bit arithmetic
// with fixed answers for zero operands, 160-bit values, and number texts (grouped counts,
// fields with decimals, transfer rates, data sizes, size parsing). All functions are
// reentrant; the texts read thousand_sep and decimal_sep (set once at start-up) unlocked.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/ut/rc.h"


// --- Byte order: most significant byte first -----------------------------------------
void SetTwo(unsigned char* p, uint16_t value);
uint16_t GetTwo(const unsigned char* p);
void SetFour(unsigned char* p, uint32_t value);
uint32_t GetFour(const unsigned char* p);
void SetEight(unsigned char* p, uint64_t value);  // high word, then low word
uint64_t GetEight(const unsigned char* p);
void psSetTwo(unsigned char* p, uint16_t value);
uint16_t psGetTwo(const unsigned char* p);
void psSetFour(unsigned char* p, uint32_t value);
uint32_t psGetFour(const unsigned char* p);

// --- 64-bit arithmetic ---------------------------------------------------------------
// Low 64 bits of a x b; *overflow (when given) is set to 0: overflow is not detected.
uint64_t Mul64(uint64_t a, uint64_t b, unsigned short* overflow);
// a / b with *remainder; both 0 when a or b is 0.
uint64_t Div64(uint64_t a, uint64_t b, unsigned long long* remainder);
double Div64byU64(uint64_t a, uint64_t b);  // 0.0 when a or b is 0
double Div64byU32(uint64_t a, uint32_t b);
// 100 when whole is 0; 0 when part is 0; else (part x 100 mod 2^64) / whole.
uint64_t Percent64(uint64_t part, uint64_t whole);

// 160-bit value, word 0 most significant.
struct uint160_t {
    uint32_t word[5];
};
uint160_t Set160(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4);
uint160_t Make160(uint32_t n);

// Writes the value in base 8, 10 or 16 (capital digits) into buffer[size]; returns buffer,
// or null (nothing written) for another base or a buffer that is too small (24 suffice).
char* I64toCh(uint64_t value, char* buffer, size_t size, int base);
// Reads a number in base 8, 10 or 16 (leading blanks skipped); 0 for another base or a
// text that holds no number.
uint64_t ChtoI64(const char* text, int base);

// --- Number texts ----------------------------------------------------------------------
// Decimal with thousand_sep every three digits into out[size] (size taken as 0-255).
// Returns out, or null (out untouched) when it is too small.
char* numFormatUint64ToString(uint64_t value, char* out, unsigned char size);
wchar_t* numFormatUint64ToString(uint64_t value, wchar_t* out, unsigned char size);
// Right-aligns the number, with `decimals` decimals and grouping, in a field of width - 1
// characters written to out[width]. Returns a pointer to the number's first character in
// out; null when out is null, width is below 2 or the text does not fit the field.
char* numFormatUint32ToString(uint32_t value, char* out, unsigned char width,
                              unsigned char decimals);
char* numFormatInt32ToString(int32_t value, char* out, unsigned char width,
                             unsigned char decimals);
wchar_t* numFormatUint32ToString(uint32_t value, wchar_t* out, unsigned char width,
                                 unsigned char decimals);
wchar_t* numFormatInt32ToString(int32_t value, wchar_t* out, unsigned char width,
                                unsigned char decimals);
// Byte count with its unit ("bytes", "KB", "MB", "GB", "TB", "PB"), right-aligned to fill
// width - 1 characters of out[width] (width at most 48). Returns the first non-blank
// character, or null when width is above 48 or too small for the text.
char* numFormatUint64ToMegKB(uint64_t bytes, char* out, unsigned char width);
wchar_t* numFormatUint64ToMegKB(uint64_t bytes, wchar_t* out, unsigned char width);
// Kilobytes per second with two decimals into out[size] (cut to size - 1, terminated).
char* numCalcXferRate(uint64_t bytes, double elapsedMicros, char* out, size_t size);
wchar_t* numCalcXferRate(uint64_t bytes, double elapsedMicros, wchar_t* out, size_t size);
double numCalcOnlyXferRate(uint64_t bytes, double elapsedMicros);  // 0 for no elapsed time
// Progress 0-99: sin(done / total x 1.57) x 100 with done clamped to 0..total; 0 for total 0.
int numCalcXferPercentage(double done, uint32_t total);
// Reduction in hundredths of a percent (10000 - after x 10000 / before, truncated), 0 to
// 10000; 0 when before is 0 or after exceeds before. Exact for every 64-bit size.
uint64_t numReductionRatioX10k(uint64_t before, uint64_t after);
// Parses a size: a number (base 0) and an optional unit B, K, M, G, T, P or E (case
// ignored). Returns 0 with *out set; RC_INVALID_VALUE for a null, empty or invalid text, an unknown
// unit (*out holds the number) or a product that does not fit (*out = 0). The wide form
// returns RC_NO_MEMORY when the text cannot be converted to narrow characters.
int numFormatStringToUint64(const char* text, uint64_t* out);
int numFormatStringToUint64(const wchar_t* text, uint64_t* out);
