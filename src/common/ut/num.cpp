// Number texts, 64-bit arithmetic and big-endian fields (see num.h).
#include "common/ut/num.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "common/nls/locale.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"

// Stores the value most significant byte first, so 0x1234 becomes p[0] = 0x12 and p[1] = 0x34
// whatever the host byte order; the Four and Eight forms build on this one by splitting the value
// into halves.
void SetTwo(unsigned char* p, uint16_t value) {
    p[0] = static_cast<unsigned char>(value >> 8);
    p[1] = static_cast<unsigned char>(value);
}

// Reads the two bytes back in the order SetTwo wrote them; the shift works on the value promoted
// to int, so no bits are lost.
uint16_t GetTwo(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

void SetFour(unsigned char* p, uint32_t value) {
    SetTwo(p, static_cast<uint16_t>(value >> 16));
    SetTwo(p + 2, static_cast<uint16_t>(value));
}

uint32_t GetFour(const unsigned char* p) {
    return (static_cast<uint32_t>(GetTwo(p)) << 16) | GetTwo(p + 2);
}

// The high 32 bits go to p[0..3] and the low 32 bits to p[4..7], giving eight bytes in big-endian
// order.
void SetEight(unsigned char* p, uint64_t value) {
    SetFour(p, static_cast<uint32_t>(value >> 32));
    SetFour(p + 4, static_cast<uint32_t>(value));
}

uint64_t GetEight(const unsigned char* p) {
    return (static_cast<uint64_t>(GetFour(p)) << 32) | GetFour(p + 4);
}

// The ps-prefixed forms only forward to the plain ones and keep the same byte order.
void psSetTwo(unsigned char* p, uint16_t value) { SetTwo(p, value); }
uint16_t psGetTwo(const unsigned char* p) { return GetTwo(p); }
void psSetFour(unsigned char* p, uint32_t value) { SetFour(p, value); }
uint32_t psGetFour(const unsigned char* p) { return GetFour(p); }

uint64_t Mul64(uint64_t a, uint64_t b, unsigned short* overflow) {
    if (overflow != nullptr) *overflow = 0;
    return a * b;
}

// A zero divisor would be undefined behaviour, so a zero divisor or a zero dividend gives quotient
// 0 and remainder 0 before any division happens.
uint64_t Div64(uint64_t a, uint64_t b, unsigned long long* remainder) {
    if (a == 0 || b == 0) {
        if (remainder != nullptr) *remainder = 0;
        return 0;
    }
    if (remainder != nullptr) *remainder = a % b;
    return a / b;
}

double Div64byU64(uint64_t a, uint64_t b) {
    if (a == 0 || b == 0) return 0.0;
    return static_cast<double>(a) / static_cast<double>(b);
}

double Div64byU32(uint64_t a, uint32_t b) { return Div64byU64(a, b); }

// part * 100 is computed in 64 bits, so a part above about 1.8e17 wraps before the division; for
// part 3 and whole 4 the result is 300 / 4 = 75.
uint64_t Percent64(uint64_t part, uint64_t whole) {
    if (whole == 0) return 100;
    if (part == 0) return 0;
    return (part * 100) / whole;
}

uint160_t Set160(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4) {
    return uint160_t{{w0, w1, w2, w3, w4}};
}

uint160_t Make160(uint32_t n) { return Set160(0, 0, 0, 0, n); }

namespace {

// The reading formats begin with a blank so that sscanf skips leading white space; writing in base
// 16 uses capital digits. Any other base yields null, which the callers turn into a null or 0
// result.
const char* baseFormat(int base, bool forReading) {
    switch (base) {
        case 8: return forReading ? " %" SCNo64 : "%" PRIo64;
        case 10: return forReading ? " %" SCNu64 : "%" PRIu64;
        case 16: return forReading ? " %" SCNx64 : "%" PRIX64;
        default: return nullptr;
    }
}

constexpr size_t kFieldRoom = 35;  // layout buffer of the field formatting
constexpr size_t kRateRoom = 36;   // layout buffer of the transfer rate

// Lays out the digits of a number (with an optional leading "-") with `decimals` decimals
// and grouping, into text[room]; returns the text length, or 0 when it does not fit.
size_t layOutNumber(const char* digits, unsigned decimals, char* text, size_t room) {
    // A leading '-' is set aside and put back after the layout, so only the digits are padded and
    // grouped.
    bool negative = digits[0] == '-';
    if (negative) digits++;
    char padded[32];
    size_t digitCount = strlen(digits);
    // Pads with zeros until one digit stands before the decimal separator: digits "5" with 2
    // decimals become "005", laid out as "0.05".
    size_t zeros = (decimals > 0 && digitCount < decimals + 1) ? decimals + 1 - digitCount : 0;
    if (zeros + digitCount >= sizeof padded) return 0;
    memset(padded, '0', zeros);
    memcpy(padded + zeros, digits, digitCount + 1);
    digitCount += zeros;

    // Build right to left in a scratch area, then move into place.
    char reversed[64];
    size_t len = 0;
    // Walks the digits from the last one. The decimal separator follows the decimals-th digit, and
    // a thousands separator follows each third digit of the integer part unless that digit is the
    // leftmost. "1234567" with 0 decimals gives "1,234,567"; "12345" with 2 decimals gives
    // "123.45".
    for (size_t placed = 0; placed < digitCount; placed++) {
        // Keeps room for this digit, a possible separator and the sign inside the 64-byte scratch
        // area; a longer number gives 0.
        if (len + 3 >= sizeof reversed) return 0;
        reversed[len++] = padded[digitCount - 1 - placed];
        bool moreDigits = placed + 1 < digitCount;
        if (decimals > 0 && placed + 1 == decimals) {
            reversed[len++] = decimal_sep;
        } else if (placed + 1 > decimals && (placed + 1 - decimals) % 3 == 0 && moreDigits) {
            reversed[len++] = thousand_sep;
        }
    }
    if (negative) reversed[len++] = '-';
    // The text and its terminator must fit in room; otherwise 0 tells the caller that the number
    // did not fit.
    if (len + 1 > room) return 0;
    for (size_t idx = 0; idx < len; idx++) text[idx] = reversed[len - 1 - idx];
    text[len] = 0;
    return len;
}

// Right-aligns text in a field of width - 1 characters in out[width]; returns the number.
template <typename Ch>
Ch* placeInField(const char* text, size_t len, Ch* out, unsigned width) {
    // The field holds width - 1 characters plus the terminator; a longer text is refused, not cut.
    if (out == nullptr || width < 2 || len > width - 1u) return nullptr;
    size_t blanks = width - 1u - len;
    for (size_t idx = 0; idx < blanks; idx++) out[idx] = ' ';
    for (size_t idx = 0; idx < len; idx++) out[blanks + idx] = static_cast<Ch>(text[idx]);
    out[width - 1] = 0;
    // Points past the blanks, so a caller can use either the whole aligned field or just the
    // number.
    return out + blanks;
}

template <typename Ch>
Ch* formatField(const char* digits, Ch* out, unsigned char width, unsigned char decimals) {
    if (out == nullptr || width < 2) return nullptr;
    char text[kFieldRoom];
    size_t len = layOutNumber(digits, decimals, text, sizeof text);
    if (len == 0) return nullptr;
    return placeInField(text, len, out, width);
}

template <typename Ch>
Ch* formatGrouped(uint64_t value, Ch* out, unsigned char size) {
    char digits[24];
    utFormat(digits, sizeof digits, "%" PRIu64, value);
    size_t count = strlen(digits);
    // A separator comes before each group of three digits counted from the right: 7 digits need 2
    // separators, so size must be at least 7 + 2 + 1 = 10.
    size_t groups = count > 3 ? (count - 1) / 3 : 0;
    if (out == nullptr || size < count + groups + 1) return nullptr;
    size_t pos = 0;
    for (size_t idx = 0; idx < count; idx++) {
        // A separator goes before each digit that starts a group of three counted from the right,
        // and never before the first digit.
        if (idx > 0 && (count - idx) % 3 == 0) out[pos++] = static_cast<Ch>(thousand_sep);
        out[pos++] = static_cast<Ch>(digits[idx]);
    }
    out[pos] = 0;
    return out;
}

// The rate as text with two decimals, in kRateRoom; empty when it does not fit.
void formatRate(uint64_t bytes, double elapsedMicros, char* text) {
    double rate = numCalcOnlyXferRate(bytes, elapsedMicros);
    char digits[32];
    // The rate is scaled by 100 and truncated, then laid out with two decimals: 1048576 bytes in
    // 2000000 microseconds are 512 KB/s, scaled to 51200, shown as "512.00".
    utFormat(digits, sizeof digits, "%" PRIu64, static_cast<uint64_t>(rate * 100.0));
    if (layOutNumber(digits, 2, text, kRateRoom) == 0) text[0] = 0;
}

struct SizeUnit {
    char letter;
    int shift;
};
// The first entry has letter 0 and matches the terminator of a text with no unit, so a bare number
// is taken unchanged; each shift is the power of two of its unit.
constexpr SizeUnit kSizeUnits[] = {{0, 0},   {'B', 0},  {'K', 10}, {'M', 20},
                                   {'G', 30}, {'T', 40}, {'P', 50}, {'E', 60}};

}  // namespace

char* I64toCh(uint64_t value, char* buffer, size_t size, int base) {
    const char* fmt = baseFormat(base, false);
    if (fmt == nullptr || buffer == nullptr) return nullptr;
    char text[32];
    utFormat(text, sizeof text, fmt, value);
    // When the text does not fit, the buffer is left holding an empty string rather than part of
    // the number.
    if (utCopy(buffer, size, text) != 0) {
        if (size > 0) buffer[0] = 0;
        return nullptr;
    }
    return buffer;
}

uint64_t ChtoI64(const char* text, int base) {
    const char* fmt = baseFormat(base, true);
    uint64_t value = 0;
    // Any scan that does not read exactly one number gives 0, so a 0 result does not tell an error
    // from a real zero.
    if (fmt == nullptr || text == nullptr || sscanf(text, fmt, &value) != 1) return 0;
    return value;
}

char* numFormatUint64ToString(uint64_t value, char* out, unsigned char size) {
    return formatGrouped(value, out, size);
}

wchar_t* numFormatUint64ToString(uint64_t value, wchar_t* out, unsigned char size) {
    return formatGrouped(value, out, size);
}

namespace {

// A 32-bit value in decimal (format "%u" or "%d") laid out in a field.
template <typename Char, typename Value>
Char* formatValueField(const char* format, Value value, Char* out, unsigned char width, unsigned char decimals) {
    char digits[16];
    utFormat(digits, sizeof digits, format, value);
    return formatField(digits, out, width, decimals);
}

}  // namespace

char* numFormatUint32ToString(uint32_t value, char* out, unsigned char width, unsigned char decimals) {
    return formatValueField("%u", value, out, width, decimals);
}

char* numFormatInt32ToString(int32_t value, char* out, unsigned char width, unsigned char decimals) {
    return formatValueField("%d", value, out, width, decimals);
}

wchar_t* numFormatUint32ToString(uint32_t value, wchar_t* out, unsigned char width, unsigned char decimals) {
    return formatValueField("%u", value, out, width, decimals);
}

wchar_t* numFormatInt32ToString(int32_t value, wchar_t* out, unsigned char width, unsigned char decimals) {
    return formatValueField("%d", value, out, width, decimals);
}

namespace {

// Units of numFormatUint64ToMegKB: the power of two, the catalog message of the unit text and
// the text used while the catalog is not open.
struct DisplayUnit {
    int shift;
    int message;
    const char* fallback;
};
const DisplayUnit kDisplayUnits[] = {{0, 477, "bytes"}, {10, 482, "KB"}, {20, 480, "MB"},
                               {30, 481, "GB"},   {40, 483, "TB"}, {50, 484, "PB"}};

// The unit's text from the catalog (its leading blanks dropped: the layout puts one blank
// before the unit), else the built-in text.
void sizeUnitText(const DisplayUnit& unit, char* out, size_t size) {
    char* text = nullptr;
    const char* shown = unit.fallback;
    // The catalog text from nlsprintf is freed below after it is copied; a catalog text of only
    // blanks falls back to the built-in unit name.
    if (nlsprintf(text, unit.message) > 0 && text != nullptr) {
        const char* first = text;
        while (*first == ' ') first++;
        if (*first != '\0') shown = first;
    }
    utCopy(out, size, shown);
    free(text);
}

}  // namespace

char* numFormatUint64ToMegKB(uint64_t bytes, char* out, unsigned char width) {
    const DisplayUnit* kUnits = kDisplayUnits;
    constexpr size_t kUnitCount = sizeof kDisplayUnits / sizeof kDisplayUnits[0];
    constexpr unsigned kMaxWidth = 48;
    if (out == nullptr || width > kMaxWidth || width < 2) return nullptr;
    // Moves to the next unit while the count reaches that unit's power of two: 1536 bytes stop at
    // KB, since 1536 is below 2^20.
    size_t unitIdx = 0;
    while (unitIdx + 1 < kUnitCount &&
           bytes >= (uint64_t{1} << kUnits[unitIdx + 1].shift))
        unitIdx++;
    uint64_t shown;
    unsigned decimals = 2;
    // Bytes are shown whole. KB and MB use exact integer hundredths, because bytes stay under 2^30
    // and bytes * 100 cannot wrap; larger units go through a double. 1536 bytes give 1536 * 100 /
    // 1024 = 150, shown as "1.50 KB".
    if (unitIdx == 0) {
        shown = bytes;
        decimals = 0;
    } else if (unitIdx <= 2) {
        shown = bytes * 100 / (uint64_t{1} << kUnits[unitIdx].shift);
    } else {
        shown = static_cast<uint64_t>(
            Div64byU64(bytes, uint64_t{1} << kUnits[unitIdx].shift) * 100.0);
    }
    char digits[32];
    utFormat(digits, sizeof digits, "%" PRIu64, shown);
    char number[kFieldRoom];
    if (layOutNumber(digits, decimals, number, sizeof number) == 0) return nullptr;
    char unit[32];
    sizeUnitText(kUnits[unitIdx], unit, sizeof unit);
    // One blank separates the number from the unit and one byte holds the terminator; with width
    // 12 and "KB" the number is padded to 8 characters, giving "    1.50 KB".
    int numberWidth = static_cast<int>(width) - static_cast<int>(strlen(unit)) - 2;
    if (numberWidth < static_cast<int>(strlen(number))) return nullptr;
    if (utFormat(out, width, "%*s %s", numberWidth, number, unit) != 0) return nullptr;
    // Returns the first non-blank character, past the padding that right-aligns the text.
    char* first = out;
    while (*first == ' ') first++;
    return first;
}

wchar_t* numFormatUint64ToMegKB(uint64_t bytes, wchar_t* out, unsigned char width) {
    // 49 bytes hold the longest narrow text, since the narrow form refuses widths above 48.
    char narrow[49];
    if (out == nullptr) return nullptr;
    char* first = numFormatUint64ToMegKB(bytes, narrow, width);
    if (first == nullptr) return nullptr;
    size_t idx = 0;
    for (; narrow[idx] != 0; idx++) out[idx] = static_cast<wchar_t>(narrow[idx]);
    out[idx] = 0;
    // The whole padded text is copied, so the returned pointer has the same offset into out as the
    // narrow result had into its buffer.
    return out + (first - narrow);
}

double numCalcOnlyXferRate(uint64_t bytes, double elapsedMicros) {
    double seconds = elapsedMicros / 1000000.0;
    // A zero elapsed time would divide by zero, so it reports a rate of 0.
    if (seconds == 0.0) return 0.0;
    return (static_cast<double>(bytes) / 1024.0) / seconds;
}

char* numCalcXferRate(uint64_t bytes, double elapsedMicros, char* out, size_t size) {
    if (out == nullptr || size == 0) return out;
    char text[kRateRoom];
    formatRate(bytes, elapsedMicros, text);
    utCopy(out, size, text);
    return out;
}

wchar_t* numCalcXferRate(uint64_t bytes, double elapsedMicros, wchar_t* out, size_t size) {
    if (out == nullptr || size == 0) return out;
    char text[kRateRoom];
    formatRate(bytes, elapsedMicros, text);
    size_t idx = 0;
    for (; idx + 1 < size && text[idx] != 0; idx++) out[idx] = static_cast<wchar_t>(text[idx]);
    out[idx] = 0;
    return out;
}

int numCalcXferPercentage(double done, uint32_t total) {
    if (total == 0) return 0;
    if (done < 0) done = 0;
    if (done > total) done = total;
    // 1.57 is just below pi/2, so the value rises fast at first and reaches only 99 when done
    // equals total; half done gives sin(0.785) x 100, which truncates to 70.
    return static_cast<int>(sin(done / total * 1.57) * 100.0);
}

uint64_t numReductionRatioX10k(uint64_t before, uint64_t after) {
    if (before == 0) return 0;
    // Wide arithmetic: after x 10000 must not wrap for large sizes.
    unsigned __int128 reducedPart = static_cast<unsigned __int128>(after) * 10000u / before;
    // An after equal to before gives 10000, and a larger after gives more; both mean no reduction
    // and return 0. A before of 1000 and an after of 250 give 2500 and a result of 7500, that is
    // 75.00 percent.
    if (reducedPart >= 10000u) return 0;
    return 10000u - static_cast<uint64_t>(reducedPart);
}

int numFormatStringToUint64(const char* text, uint64_t* out) {
    if (text == nullptr || text[0] == 0 || out == nullptr) return RC_INVALID_VALUE;
    char* end = nullptr;
    errno = 0;
    // Base 0 accepts "0x" hexadecimal and leading-zero octal as well as decimal; strtoull skips
    // leading white space itself.
    unsigned long long number = strtoull(text, &end, 0);
    *out = number;
    if (errno == ERANGE) return RC_INVALID_VALUE;
    // The conversion takes "-5" as a huge number and a text without digits as 0: neither
    // is a size.
    const char* first = text;
    while (*first == ' ' || *first == '\t') ++first;
    // end == text means that no digits were read.
    if (end == text || *first == '-') {
        *out = 0;
        return RC_INVALID_VALUE;
    }
    // Only the one character after the number is examined, so any text after a unit letter, as in
    // "4KB", is not checked.
    char letter = *end;
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    for (const SizeUnit& unit : kSizeUnits) {
        if (unit.letter != letter) continue;
        // The product would lose bits once number reaches 2^(64 - shift): "15E" gives 15 x 2^60,
        // while "16E" is refused.
        if (unit.shift > 0 && number >= (uint64_t{1} << (64 - unit.shift))) {
            *out = 0;
            return RC_INVALID_VALUE;
        }
        *out = number << unit.shift;
        return 0;
    }
    return RC_INVALID_VALUE;
}

int numFormatStringToUint64(const wchar_t* text, uint64_t* out) {
    if (text == nullptr || text[0] == 0 || out == nullptr) return RC_INVALID_VALUE;
    char narrow[128];
    // At most 127 bytes are converted, which leaves room for the terminator set below; a longer
    // text is cut at that point before parsing.
    size_t len = wcstombs(narrow, text, sizeof narrow - 1);
    if (len == static_cast<size_t>(-1)) return RC_NO_MEMORY;
    narrow[len] = 0;
    return numFormatStringToUint64(narrow, out);
}
