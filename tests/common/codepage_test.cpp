/*
 * Tests the code-page and wide-text conversions. Each of four code pages has a table giving every
 * byte's 16-bit code, with NLS_NO_MAPPING where a byte has none, and nlsUcsToLocal and
 * nlsLocalToUcs convert through it, returning -1 for a code page without a table, -2 for a value
 * with no mapping and -3 when the output has no room. Further tests cover the EBCDIC and ASCII
 * tables, byte-order swaps of 16-bit wide text, and the locale-based conversions between multibyte
 * text and wchar_t. Those last tests set C.UTF-8 and put back C at their end.
 */
#include "common/nls/codepage.h"

#include <gtest/gtest.h>

#include <cctype>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Copies each code's two bytes in the host's own byte order, the layout these tests hand to
// nlsUcsToLocal as UCS input.
std::vector<char> units(std::initializer_list<uint16_t> codes) {
    std::vector<char> bytes(codes.size() * 2);
    size_t idx = 0;
    for (uint16_t code : codes) {
        memcpy(bytes.data() + idx, &code, 2);
        idx += 2;
    }
    return bytes;
}

// A code page without a table (1252, 0) gives null; the spot checks read single entries, some of
// them NLS_NO_MAPPING.
TEST(CodePage, TablesExistForFourCodePages) {
    struct Case {
        int codePage;
        bool hasTable;
    };
    const Case cases[] = {{367, true}, {437, true}, {819, true}, {850, true}, {1252, false}, {0, false}};
    for (const Case& c : cases) EXPECT_EQ(nlsGetUCSTable(c.codePage) != nullptr, c.hasTable);
    EXPECT_EQ(nlsGetUCSTable(437)[230], 0x03BC);
    EXPECT_EQ(nlsGetUCSTable(850)[130], 0x00E9);
    EXPECT_EQ(nlsGetUCSTable(819)[0xE9], 0x00E9);
    EXPECT_EQ(nlsGetUCSTable(819)[0x85], NLS_NO_MAPPING);
    EXPECT_EQ(nlsGetUCSTable(367)[200], NLS_NO_MAPPING);
    EXPECT_EQ(nlsGetUCSTable(437)[10], NLS_NO_MAPPING);
    EXPECT_EQ(nlsGetUCSTable(850)[127], NLS_NO_MAPPING);
}

TEST(CodePage, UcsToLocal) {
    struct Case {
        int codePage;
        std::vector<char> ucs;
        int rc;
        const char* bytes;
        unsigned written;
    };
    // On -2 the bytes converted before the unmappable value stay in out and are counted: "a",
    // written 1, before 0x20AC.
    const Case cases[] = {
        {850, units({'a', 0x00E9}), 0, "a\x82", 2},
        {850, units({'a', 0x20AC, 'b'}), -2, "a", 1},
        {437, units({0x03BC}), 0, "\xE6", 1},
        {819, units({0x00E9, 'z'}), 0, "\xE9z", 2},
        {819, units({0x0085}), -2, "", 0},
        {819, units({0x0100}), -2, "", 0},
        {367, units({'~'}), 0, "~", 1},
        {367, units({0x00E9}), -2, "", 0},
        {367, units({0xFFFF}), -2, "", 0},
        {437, units({0x0009}), -2, "", 0},
        {1252, units({'a'}), -1, "", 0},
    };
    for (const Case& c : cases) {
        char out[16];
        memset(out, 'Z', sizeof out);
        // The 'Z' fill and the 99 catch a call that leaves written unset or writes no terminator
        // after its bytes, which EXPECT_STREQ needs.
        unsigned written = 99;
        std::vector<char> ucs = c.ucs;
        EXPECT_EQ(nlsUcsToLocal(c.codePage, ucs.data(), static_cast<unsigned>(ucs.size()), out,
                                sizeof out, &written),
                  c.rc)
            << c.codePage;
        EXPECT_EQ(written, c.written) << c.codePage;
        // Without a table, out is left unchecked; written must still be 0.
        if (c.rc != -1) {
            EXPECT_STREQ(out, c.bytes) << c.codePage;
        }
    }
    std::vector<char> three = units({'a', 'b', 'c'});
    char small[3];
    unsigned written = 0;
    // Three units need three bytes plus the terminator the successful cases show, so three bytes
    // of room give -3.
    EXPECT_EQ(nlsUcsToLocal(850, three.data(), 6, small, sizeof small, &written), -3);
}

TEST(CodePage, EveryMappedByteRoundTrips) {
    for (int codePage : {367, 437, 819, 850}) {
        const unsigned short* table = nlsGetUCSTable(codePage);
        // Each byte with a table entry must give two UCS bytes and convert back to itself; a byte
        // without one must give -2.
        for (int byte = 1; byte < 256; byte++) {
            char in = static_cast<char>(byte);
            char ucs[2];
            unsigned written = 0;
            int rc = nlsLocalToUcs(codePage, &in, 1, ucs, sizeof ucs, &written);
            if (table[byte] == NLS_NO_MAPPING) {
                EXPECT_EQ(rc, -2) << codePage << " byte " << byte;
                continue;
            }
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(written, 2u);
            char back[2];
            ASSERT_EQ(nlsUcsToLocal(codePage, ucs, 2, back, sizeof back, &written), 0)
                << codePage << " byte " << byte;
            EXPECT_EQ(static_cast<unsigned char>(back[0]), byte) << codePage;
        }
    }
    char out[2];
    unsigned written = 0;
    // Two input bytes need four output bytes, so two bytes of room give -3.
    EXPECT_EQ(nlsLocalToUcs(1252, out, 1, out, sizeof out, &written), -1);
    char two[] = "ab";
    EXPECT_EQ(nlsLocalToUcs(850, two, 2, out, sizeof out, &written), -3);
}

TEST(Ebcdic, TranslationTables) {
    struct Case {
        unsigned char ebcdic;
        char ascii;
    };
    const Case cases[] = {{0x5F, '^'}, {0xAD, '['}, {0xBD, ']'}, {0xC1, 'A'}, {0x81, 'a'},
                          {0xF0, '0'}, {0xF9, '9'}, {0x40, ' '}, {0x7D, '\''}, {0xE9, 'Z'}};
    for (const Case& c : cases) EXPECT_EQ(ebcdictoascii[c.ebcdic], c.ascii) << int(c.ebcdic);
    for (unsigned char noPrintable : {0xB0, 0xBA, 0xBB, 0x4A})
        EXPECT_FALSE(isprint(ebcdictoascii[noPrintable])) << int(noPrintable);
    // Each printable ASCII character goes to EBCDIC and back unchanged.
    for (int ascii = 0x20; ascii < 0x7F; ascii++)
        EXPECT_EQ(ebcdictoascii[asciitoebcdic[ascii]], ascii) << char(ascii);

    // With 22, Cvt2ClientCS leaves 24 and 25 as they are while the others become "He" and "l";
    // Cvt2ServerCS with 22 brings the first byte back to 0xC8, and a later call with 21 leaves it
    // so.
    unsigned char text[] = {0xC8, 0x85, 24, 25, 0x93};
    Cvt2ClientCS(22, text, sizeof text);
    EXPECT_EQ(memcmp(text, "He\x18\x19l", 5), 0);
    Cvt2ServerCS(22, text, sizeof text);
    EXPECT_EQ(text[0], 0xC8);
    Cvt2ServerCS(21, text, sizeof text);
    EXPECT_EQ(text[0], 0xC8);
}

TEST(WideText, SixteenBitByteOrder) {
    // Cvt2NfUcs writes each character, terminator included, as two bytes high byte first;
    // Cvt2PsUcs turns them back, and the two-argument form leaves the same bytes in text.
    wchar_t text[8] = L"A\u00e9\u20ac";
    Cvt2NfUcs(text);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    const unsigned char expected[] = {0x00, 0x41, 0x00, 0xE9, 0x20, 0xAC, 0x00, 0x00};
    EXPECT_EQ(memcmp(bytes, expected, sizeof expected), 0);
    Cvt2PsUcs(text);
    EXPECT_STREQ(text, L"A\u00e9\u20ac");

    unsigned short scratch[8];
    Cvt2NfUcs(text, scratch);
    EXPECT_EQ(memcmp(text, expected, sizeof expected), 0);

    // Cvt2LocalUcs swaps the two bytes of each value in place up to the zero.
    wchar_t swapped[] = {0x1234, 0x00AB, 0};
    Cvt2LocalUcs(swapped);
    EXPECT_EQ(swapped[0], 0x3412);
    EXPECT_EQ(swapped[1], 0xAB00);
}

TEST(WideText, LocalConversions) {
    setlocale(LC_ALL, "C.UTF-8");
    wchar_t wide[8];
    unsigned bytes = 0;
    char text[] = "a\xC3\xA9";
    // bytes counts the wide characters written times sizeof(wchar_t), terminator left out: two
    // characters give 8, so this expects a four-byte wchar_t.
    EXPECT_EQ(psLocalToUcs(text, 3, wide, 8, &bytes), 0);
    EXPECT_STREQ(wide, L"a\u00e9");
    EXPECT_EQ(bytes, 8u);
    char invalid[] = "a\xFF";
    EXPECT_EQ(psLocalToUcs(invalid, 2, wide, 8, &bytes), -1);
    EXPECT_EQ(bytes, 0u);
    char narrow[3];
    wchar_t source[] = L"abc\u00e9";
    // Three bytes of room hold "ab" and the terminator; the rest is dropped and the call still
    // returns 0.
    EXPECT_EQ(psUcsToLocal(source, 4, narrow, sizeof narrow), 0);
    EXPECT_STREQ(narrow, "ab");
    wchar_t copy[3];
    psLocalToUcs(source, 4, copy, 3, &bytes);
    EXPECT_STREQ(copy, L"ab");
    EXPECT_EQ(bytes, 8u);
    setlocale(LC_ALL, "C");
}

// The conversions read no further than the count given: a text need not be terminated
// within it (found by the code-page fuzz target, which read past an unterminated text).
TEST(WideConversion, ReadNoFurtherThanTheCountGiven) {
    setlocale(LC_ALL, "C.UTF-8");
    const char unterminated[] = {'a', 'b', 'c', '\xC3', '\xA9', 'z'};
    wchar_t wide[16];
    unsigned bytes = 99;
    EXPECT_EQ(psLocalToUcs(const_cast<char*>(unterminated), 3, wide, 16, &bytes), 0);
    EXPECT_STREQ(wide, L"abc");
    EXPECT_EQ(bytes, 12u);
    // A count of 5 takes both bytes of the two-byte character, while 4 cuts it, giving -1, 0 bytes
    // and an empty result.
    EXPECT_EQ(psLocalToUcs(const_cast<char*>(unterminated), 5, wide, 16, &bytes), 0);
    EXPECT_STREQ(wide, L"abc\u00e9");
    // A character cut by the end of the given bytes is not valid text.
    EXPECT_EQ(psLocalToUcs(const_cast<char*>(unterminated), 4, wide, 16, &bytes), -1);
    EXPECT_EQ(bytes, 0u);
    EXPECT_STREQ(wide, L"");

    wchar_t source[] = {L'x', L'\u00e9', L'y', L'z'};  // not terminated
    char narrow[16];
    EXPECT_EQ(psUcsToLocal(source, 3, narrow, sizeof narrow), 0);
    EXPECT_STREQ(narrow, "x\xC3\xA9y");
    // A character that does not fit whole is left out.
    EXPECT_EQ(psUcsToLocal(source, 3, narrow, 3), 0);
    EXPECT_STREQ(narrow, "x");
    setlocale(LC_ALL, "C");
}

}  // namespace
