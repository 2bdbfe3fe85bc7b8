// Single-byte code pages, EBCDIC tables and wide/multibyte conversions.
#include "common/nls/codepage.h"

#include <array>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// X marks a byte with no mapping: it fills the tables and is the first value refusedUnit rejects.
constexpr unsigned short X = NLS_NO_MAPPING;

// Upper halves (bytes 128-255) of the two OEM code pages.
constexpr unsigned short kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562,
    0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393,
    0x03C0, 0x03A3, 0x03C3, 0x03BC, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6,
    0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0,
    0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Same layout as kCp437High: entry i holds the UCS value of byte 128 + i.
constexpr unsigned short kCp850High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8,
    0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2,
    0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1,
    0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD,
    0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2,
    0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534,
    0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580, 0x00D3, 0x00DF, 0x00D4,
    0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD,
    0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8, 0x00B0,
    0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

using UcsTable = std::array<unsigned short, 256>;

// Lower half: the byte itself, no mapping for the control bytes 0-31 and 127.
constexpr UcsTable makeTable(const unsigned short* high, bool latin1) {
    // The table is built at compile time. Every index from 0 to 255 is set below, so the zero fill
    // never survives.
    UcsTable table{};
    for (unsigned byte = 0; byte < 256; byte++) {
        if (byte < 32 || byte == 127) {
            table[byte] = X;
        } else if (byte < 127) {
            table[byte] = static_cast<unsigned short>(byte);
        } else if (latin1) {
            // In the Latin-1 table, bytes 128 to 159 have no mapping and 160 to 255 map to
            // themselves; for example, byte 200 gives 200.
            table[byte] = byte < 160 ? X : static_cast<unsigned short>(byte);
        } else {
            // With no upper half and not Latin-1 (kTable367), every byte above 127 has no mapping.
            table[byte] = high != nullptr ? high[byte - 128] : X;
        }
    }
    return table;
}

// Four tables built at compile time, one per code page that nlsGetUCSTable accepts.
constexpr UcsTable kTable367 = makeTable(nullptr, false);
constexpr UcsTable kTable437 = makeTable(kCp437High, false);
constexpr UcsTable kTable819 = makeTable(nullptr, true);
constexpr UcsTable kTable850 = makeTable(kCp850High, false);

struct EbcdicPair {
    unsigned char ebcdic;
    char ascii;
};

// Printable ASCII characters of EBCDIC 037 (with 0x5F "^", 0xAD "[", 0xBD "]").
constexpr EbcdicPair kEbcdicPrintable[] = {
    {0x40, ' '}, {0x4B, '.'}, {0x4C, '<'}, {0x4D, '('}, {0x4E, '+'}, {0x4F, '|'},
    {0x50, '&'}, {0x5A, '!'}, {0x5B, '$'}, {0x5C, '*'}, {0x5D, ')'}, {0x5E, ';'},
    {0x5F, '^'}, {0x60, '-'}, {0x61, '/'}, {0x6B, ','}, {0x6C, '%'}, {0x6D, '_'},
    {0x6E, '>'}, {0x6F, '?'}, {0x79, '`'}, {0x7A, ':'}, {0x7B, '#'}, {0x7C, '@'},
    {0x7D, '\''}, {0x7E, '='}, {0x7F, '"'}, {0xA1, '~'}, {0xAD, '['}, {0xBD, ']'},
    {0xC0, '{'}, {0xD0, '}'}, {0xE0, '\\'}};

// A run maps count consecutive EBCDIC codes to consecutive ASCII characters. For example, {0x81,
// 'a', 9} maps 0x81 to 0x89 onto 'a' to 'i'.
struct EbcdicRun {
    unsigned char first;
    char ascii;
    int count;
};
constexpr EbcdicRun kEbcdicRuns[] = {{0x81, 'a', 9}, {0x91, 'j', 9}, {0xA2, 's', 8},
                                     {0xC1, 'A', 9}, {0xD1, 'J', 9}, {0xE2, 'S', 8},
                                     {0xF0, '0', 10}};

// Substitute bytes for every code listed by neither the pairs nor the runs, one for each
// direction.
constexpr unsigned char kAsciiSub = 0x1A;
constexpr unsigned char kEbcdicSub = 0x3F;

struct EbcdicTables {
    unsigned char toAscii[256];
    unsigned char toEbcdic[256];
};

constexpr EbcdicTables makeEbcdicTables() {
    EbcdicTables tables{};
    // The loop starts at 1, so byte 0 stays 0 in both tables and a terminator survives both
    // directions.
    for (int byte = 1; byte < 256; byte++) {
        tables.toAscii[byte] = kAsciiSub;
        tables.toEbcdic[byte] = kEbcdicSub;
    }
    for (const EbcdicPair& pair : kEbcdicPrintable) {
        tables.toAscii[pair.ebcdic] = static_cast<unsigned char>(pair.ascii);
        // Each listed pair is written in both directions, so the two tables are inverses on the
        // listed characters.
        tables.toEbcdic[static_cast<unsigned char>(pair.ascii)] = pair.ebcdic;
    }
    for (const EbcdicRun& run : kEbcdicRuns) {
        for (int step = 0; step < run.count; step++) {
            unsigned char ascii = static_cast<unsigned char>(run.ascii + step);
            tables.toAscii[run.first + step] = ascii;
            tables.toEbcdic[ascii] = static_cast<unsigned char>(run.first + step);
        }
    }
    return tables;
}

// Computed once at compile time. It feeds both exported arrays.
constexpr EbcdicTables kEbcdic = makeEbcdicTables();

// Per-page range check on a UCS unit before any lookup. US-ASCII accepts 32 to 126 only, ISO
// 8859-1 also refuses 127 to 159 and anything above 255, and the OEM pages refuse only control
// units. Their reverse lookup can still fail later.
bool refusedUnit(int codePage, unsigned unit) {
    if (unit == X) return true;
    switch (codePage) {
        case NLS_CP_US_ASCII: return unit < 32 || unit > 126;
        case NLS_CP_ISO8859_1: return unit < 32 || (unit >= 127 && unit <= 159) || unit > 255;
        default: return unit < 32 || unit == 127;
    }
}

void translate(const unsigned char* table, int kind, unsigned char* bytes, unsigned count) {
    // Only kind 22 is translated; every other kind leaves the bytes unchanged.
    if (kind != 22 || bytes == nullptr) return;
    for (unsigned idx = 0; idx < count; idx++) {
        // Bytes 24 and 25 are never translated, in either direction.
        if (bytes[idx] != 24 && bytes[idx] != 25) bytes[idx] = table[bytes[idx]];
    }
}

}  // namespace

// The macros expand kEbcdic.toAscii into a plain initializer, since KYV_E64(n) gives 64 entries
// starting at n. The four calls give all 256.
const unsigned char ebcdictoascii[256] = {
#define KYV_E(n) kEbcdic.toAscii[n]
#define KYV_E8(n) KYV_E(n), KYV_E(n + 1), KYV_E(n + 2), KYV_E(n + 3), KYV_E(n + 4), \
                  KYV_E(n + 5), KYV_E(n + 6), KYV_E(n + 7)
#define KYV_E64(n) KYV_E8(n), KYV_E8(n + 8), KYV_E8(n + 16), KYV_E8(n + 24), KYV_E8(n + 32), \
                   KYV_E8(n + 40), KYV_E8(n + 48), KYV_E8(n + 56)
    KYV_E64(0), KYV_E64(64), KYV_E64(128), KYV_E64(192)};
#undef KYV_E
// KYV_E is redefined to read toEbcdic, so the same KYV_E8 and KYV_E64 expansions build the reverse
// array.
#define KYV_E(n) kEbcdic.toEbcdic[n]
const unsigned char asciitoebcdic[256] = {KYV_E64(0), KYV_E64(64), KYV_E64(128), KYV_E64(192)};
#undef KYV_E
#undef KYV_E8
#undef KYV_E64

// Any other code page gives null, and the nls conversions then return -1.
const unsigned short* nlsGetUCSTable(int codePage) {
    switch (codePage) {
        case NLS_CP_US_ASCII: return kTable367.data();
        case NLS_CP_437: return kTable437.data();
        case NLS_CP_ISO8859_1: return kTable819.data();
        case NLS_CP_850: return kTable850.data();
        default: return nullptr;
    }
}

// Returns -1 for an unknown page and -3 when out cannot hold every unit plus a terminator. It
// returns -2 at the first refused unit, with out terminated and *written counting the bytes before
// it. An odd last byte of ucs is ignored; for example, ucsBytes 7 gives 3 units and needs outSize
// of at least 4.
int nlsUcsToLocal(int codePage, char* ucs, unsigned ucsBytes, char* out, unsigned outSize,
                  unsigned* written) {
    const unsigned short* table = nlsGetUCSTable(codePage);
    if (written != nullptr) *written = 0;
    if (table == nullptr) return -1;
    unsigned units = ucsBytes / 2;
    if (out == nullptr || outSize < units + 1) return -3;
    unsigned count = 0;
    int rc = 0;
    for (unsigned unitIdx = 0; unitIdx < units; unitIdx++) {
        uint16_t unit;
        // Read with memcpy, so ucs need not be aligned. Units are in machine byte order.
        memcpy(&unit, ucs + 2 * unitIdx, sizeof unit);
        if (refusedUnit(codePage, unit)) {
            rc = -2;
            break;
        }
        int byte = unit;
        // On the OEM pages a unit above 126 is found by a linear search of the upper half, and the
        // first matching byte wins. On US-ASCII and Latin-1, refusedUnit has already bounded the
        // unit, so the unit is the byte.
        if (unit > 126 && (codePage == NLS_CP_437 || codePage == NLS_CP_850)) {
            byte = -1;
            for (int idx = 128; idx < 256; idx++) {
                if (table[idx] == unit) {
                    byte = idx;
                    break;
                }
            }
            if (byte < 0) {
                rc = -2;
                break;
            }
        }
        out[count++] = static_cast<char>(byte);
    }
    out[count] = 0;
    if (written != nullptr) *written = count;
    return rc;
}

// Each byte becomes two output bytes in machine order, with no terminator written. *written counts
// bytes, not units; for example, 3 text bytes need outSize of at least 6 and give *written 6. It
// returns -2 at the first unmapped byte, with *written covering the bytes converted before it.
int nlsLocalToUcs(int codePage, char* text, unsigned textBytes, char* out, unsigned outSize,
                  unsigned* written) {
    const unsigned short* table = nlsGetUCSTable(codePage);
    if (written != nullptr) *written = 0;
    if (table == nullptr) return -1;
    if (out == nullptr || outSize / 2 < textBytes) return -3;
    unsigned count = 0;
    for (unsigned byteIdx = 0; byteIdx < textBytes; byteIdx++) {
        // The unsigned char cast makes bytes above 127 index 128 to 255 and not a negative
        // position.
        uint16_t unit = table[static_cast<unsigned char>(text[byteIdx])];
        if (unit == X) {
            if (written != nullptr) *written = count;
            return -2;
        }
        memcpy(out + count, &unit, sizeof unit);
        count += 2;
    }
    if (written != nullptr) *written = count;
    return 0;
}

// The conversions read no further than the count the caller gives (or the text's end, when
// that comes first): a text need not be terminated within its count.
int psUcsToLocal(wchar_t* wide, unsigned wideChars, char* out, unsigned outSize) {
    // The return is always 0. Failure shows only as an empty or shortened output, and a null wide
    // text gives an empty string.
    if (out == nullptr || outSize == 0) return 0;
    out[0] = 0;
    if (wide == nullptr) return 0;
    mbstate_t state {};
    size_t len = 0;
    // Conversion stops at wideChars units or at the first wide NUL, whichever comes first.
    for (unsigned charIdx = 0; charIdx < wideChars && wide[charIdx] != 0; ++charIdx) {
        char bytes[MB_LEN_MAX];
        const size_t count = wcrtomb(bytes, wide[charIdx], &state);
        if (count == static_cast<size_t>(-1)) {
            out[0] = 0;  // as wcstombs: a character without multibyte form gives nothing
            return 0;
        }
        // One byte is kept for the terminator. For example, with outSize 4 and two-byte
        // characters, the first takes 2 bytes, and the second would need 4 > 3, so the output
        // stops after one.
        if (len + count > outSize - 1) break;  // a character is never cut
        memcpy(out + len, bytes, count);
        len += count;
    }
    out[len] = 0;
    return 0;
}

// This copies min(wideChars, outChars - 1) characters without stopping at a NUL, then terminates.
// For example, wideChars 10 and outChars 5 copy 4.
int psUcsToLocal(wchar_t* wide, unsigned wideChars, wchar_t* out, unsigned outChars) {
    if (out == nullptr || outChars == 0) return 0;
    unsigned count = wideChars < outChars - 1 ? wideChars : outChars - 1;
    if (wide != nullptr) wmemcpy(out, wide, count);
    out[wide != nullptr ? count : 0] = 0;
    return 0;
}

// It returns -1 for null arguments and for invalid or cut input, leaving out empty. Otherwise it
// stops at textBytes, a NUL, or when only the terminator's slot is left, so a long text is
// shortened without an error. *bytes counts the bytes of the wide characters, excluding the
// terminator.
int psLocalToUcs(char* text, unsigned textBytes, wchar_t* out, unsigned outChars, unsigned* bytes) {
    if (bytes != nullptr) *bytes = 0;
    if (out == nullptr || outChars == 0 || text == nullptr) return -1;
    mbstate_t state {};
    size_t chars = 0;
    size_t pos = 0;
    while (pos < textBytes && text[pos] != '\0' && chars + 1 < outChars) {
        wchar_t wide = 0;
        const size_t used = mbrtowc(&wide, text + pos, textBytes - pos, &state);
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            out[0] = 0;  // not valid, or a character cut by the end of the given bytes
            return -1;
        }
        out[chars++] = wide;
        pos += used;
    }
    out[chars] = 0;
    if (bytes != nullptr) *bytes = static_cast<unsigned>(chars * sizeof(wchar_t));
    return 0;
}

int psLocalToUcs(wchar_t* wide, unsigned wideChars, wchar_t* out, unsigned outChars,
                 unsigned* bytes) {
    // The byte count comes from wcslen of the copy, so an embedded NUL within wideChars shortens
    // it.
    psUcsToLocal(wide, wideChars, out, outChars);
    if (bytes != nullptr) *bytes = static_cast<unsigned>(wcslen(out) * sizeof(wchar_t));
    return 0;
}

// These calls do nothing here and give fixed answers; the text conversions return their input or
// 0.
int psSetCodePage(int) { return 0; }
int psNlsInit() { return 0; }
int psNlsTerm() { return 0; }
void psOEMToAnsi(char*) {}
char* psConvertOemString(char* text) { return text; }
int psDoesWcsMapToMbs(wchar_t*) { return 1; }
int psUTF8ToLocal(const char*, char*, unsigned) { return 0; }
// Always -1.
int cvtFromWide(const wchar_t*, char*, unsigned) { return -1; }
int cvtToWide(const char*, wchar_t*, unsigned) { return -1; }

// In place, EBCDIC to ASCII, under translate's rules for kind and bytes 24 and 25.
void Cvt2ClientCS(int kind, unsigned char* bytes, unsigned count) {
    translate(ebcdictoascii, kind, bytes, count);
}

// In place, ASCII to EBCDIC, under the same rules.
void Cvt2ServerCS(int kind, unsigned char* bytes, unsigned count) {
    translate(asciitoebcdic, kind, bytes, count);
}

// Swaps the two low bytes of each character in place and keeps the upper 16 bits; for example,
// 0x1234 becomes 0x3412. The terminator stays zero and ends the loop.
void Cvt2LocalUcs(wchar_t* text) {
    if (text == nullptr) return;
    for (wchar_t* pos = text; *pos != 0; pos++) {
        uint32_t value = static_cast<uint32_t>(*pos);
        value = (value & 0xFFFF0000u) | ((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu);
        *pos = static_cast<wchar_t>(value);
    }
}

// The buffer holds 16-bit units stored high byte first in wchar_t storage. Up to 8191 units are
// counted until a zero unit, then each is widened, so bytes 0x00 0x41 give L'A'. The buffer must
// hold units + 1 wchar_t.
void Cvt2PsUcs(wchar_t* text) {
    if (text == nullptr) return;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    constexpr size_t kMaxChars = 8191;
    size_t units = 0;
    while (units < kMaxChars && (bytes[2 * units] != 0 || bytes[2 * units + 1] != 0)) units++;
    // Widen from the end so that no unit is overwritten before it is read.
    text[units] = 0;
    for (size_t idx = units; idx-- > 0;) {
        text[idx] = static_cast<wchar_t>((bytes[2 * idx] << 8) | bytes[2 * idx + 1]);
    }
}

// Narrows in place to two bytes per character, high byte first, terminator included. The forward
// order works because unit idx is written into bytes that character idx has already supplied and
// that lie below every later character.
void Cvt2NfUcs(wchar_t* text) {
    if (text == nullptr) return;
    unsigned char* bytes = reinterpret_cast<unsigned char*>(text);
    size_t idx = 0;
    for (;; idx++) {
        uint32_t value = static_cast<uint32_t>(text[idx]);  // read before the write below
        bytes[2 * idx] = static_cast<unsigned char>((value >> 8) & 0xFF);
        bytes[2 * idx + 1] = static_cast<unsigned char>(value & 0xFF);
        if (value == 0) break;
    }
}

// Builds the len + 1 units in scratch, which must hold them all, then copies them over the start
// of text.
void Cvt2NfUcs(wchar_t* text, unsigned short* scratch) {
    if (text == nullptr || scratch == nullptr) return;
    size_t len = wcslen(text);
    unsigned char* units = reinterpret_cast<unsigned char*>(scratch);
    for (size_t idx = 0; idx <= len; idx++) {
        uint32_t value = static_cast<uint32_t>(text[idx]);
        units[2 * idx] = static_cast<unsigned char>((value >> 8) & 0xFF);
        units[2 * idx + 1] = static_cast<unsigned char>(value & 0xFF);
    }
    memcpy(text, scratch, (len + 1) * 2);
}
