// Fuzz target: character-set conversion. The first input byte picks a code page, the rest
// is converted both ways (code page bytes to UCS-2 and back, multibyte text to wide text and
// back, the 16-bit byte-order rewrites, the EBCDIC translation). Checks: no crash or
// overrun, the documented results, and round trips that give back what went in.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/nls/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool kLocale = setlocale(LC_ALL, "C.UTF-8") != nullptr;
    (void)kLocale;
    if (size < 2 || size > 8192) return 0;  // a code page byte and at least one byte of text
    static const int kPages[] = {NLS_CP_US_ASCII, NLS_CP_437, NLS_CP_ISO8859_1, NLS_CP_850, 1252};
    const int page = kPages[data[0] % 5];
    std::vector<char> text(data + 1, data + size);
    const unsigned textBytes = static_cast<unsigned>(text.size());

    // Code page bytes -> UCS-2 -> code page bytes.
    std::vector<char> ucs(2 * textBytes + 2);
    unsigned ucsBytes = 0;
    int rc = nlsLocalToUcs(page, text.data(), textBytes, ucs.data(), static_cast<unsigned>(ucs.size()), &ucsBytes);
    if (rc != 0 && rc != -1 && rc != -2) abort();
    if (rc == 0) {
        if (ucsBytes != 2 * textBytes) abort();
        std::vector<char> back(textBytes + 1);
        unsigned backBytes = 0;
        rc = nlsUcsToLocal(page, ucs.data(), ucsBytes, back.data(), static_cast<unsigned>(back.size()), &backBytes);
        if (rc != 0 || backBytes != textBytes || memcmp(back.data(), text.data(), textBytes) != 0) abort();
    }
    // The input taken as UCS-2 units, into a buffer one byte short and into one that fits.
    std::vector<char> local(textBytes / 2 + 1);
    unsigned written = 0;
    rc = nlsUcsToLocal(page, text.data(), textBytes, local.data(), static_cast<unsigned>(local.size()), &written);
    if (rc != 0 && rc != -1 && rc != -2 && rc != -3) abort();
    if (!local.empty() && local.size() > 1) {
        rc = nlsUcsToLocal(page, text.data(), textBytes, local.data(), static_cast<unsigned>(local.size() - 1), &written);
        if (rc != -3 && rc != -1) abort();
    }

    // Multibyte text -> wide text -> multibyte text.
    std::vector<wchar_t> wide(textBytes + 1);
    unsigned wideBytes = 0;
    rc = psLocalToUcs(text.data(), textBytes, wide.data(), static_cast<unsigned>(wide.size()), &wideBytes);
    if (rc != 0 && rc != -1) abort();
    if (rc == 0) {
        const size_t wideChars = wcslen(wide.data());
        if (wideBytes != 4 * wideChars) abort();
        // The local form may take up to MB_CUR_MAX bytes a character (six for the five- and
        // six-byte forms the C library reads above U+10FFFF).
        std::vector<char> narrow(MB_CUR_MAX * wideChars + 1);
        psUcsToLocal(wide.data(), static_cast<unsigned>(wideChars), narrow.data(), static_cast<unsigned>(narrow.size()));
        const size_t textLen = strnlen(text.data(), textBytes);
        if (strlen(narrow.data()) != textLen || memcmp(narrow.data(), text.data(), textLen) != 0) abort();
        // 16-bit byte-order rewrites of that wide text, with room for the wide form.
        std::vector<wchar_t> units(wideChars + 2, 0);
        wmemcpy(units.data(), wide.data(), wideChars);
        Cvt2LocalUcs(units.data());
        Cvt2NfUcs(units.data());
        Cvt2PsUcs(units.data());
    }
    // EBCDIC both ways on a copy.
    std::vector<unsigned char> bytes(data + 1, data + size);
    Cvt2ServerCS(22, bytes.data(), static_cast<unsigned>(bytes.size()));
    Cvt2ClientCS(22, bytes.data(), static_cast<unsigned>(bytes.size()));
    return 0;
}
