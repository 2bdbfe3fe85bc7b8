// String and character layer (see str.h).
#include "common/ut/str.h"

#include <cctype>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwctype>

#include "common/nls/codepage.h"
#include "common/unx/pkfile.h"
#include "common/ut/bounded.h"

// The text that StrCpy writes into a wide destination when its byte source is not valid multibyte
// text. It is cut to at most as many characters as the source has bytes, so a 5-byte invalid
// source yields "Conve".
const char* const UT_CONVERSION_ERROR_TEXT = "Conversion error - invalid source!";

namespace {

// The (size_t)-1 that mbstowcs, wcstombs and mbrtowc return for a sequence they cannot convert.
constexpr size_t kFailed = static_cast<size_t>(-1);

// A wide working copy of a byte operand: at most UT_CONV_MAX characters.
struct WideCopy {
    // UT_CONV_MAX characters plus one terminator. mbstowcs is given the limit UT_CONV_MAX, so a
    // longer operand is silently cut to its first UT_CONV_MAX characters. It writes no terminator
    // in that case, which is why the constructor writes one itself.
    wchar_t text[UT_CONV_MAX + 1];
    size_t length = kFailed;  // kFailed when the operand is not valid multibyte text

    // A null operand leaves length at kFailed, so ok() is false both for null and for invalid
    // text. In both cases text is the empty wide string.
    explicit WideCopy(const char* src) {
        text[0] = 0;
        if (src == nullptr) return;
        length = mbstowcs(text, src, UT_CONV_MAX);
        if (length == kFailed) {
            text[0] = 0;
            return;
        }
        text[length] = 0;
    }
    bool ok() const { return length != kFailed; }
    // usable() also refuses the empty text. The searches need this, while ok() alone lets an empty
    // operand through.
    bool usable() const { return ok() && length > 0; }
};

// Byte length of a wide text in the locale's multibyte form.
size_t byteLength(const wchar_t* text) {
    // wcstombs with a null destination only counts the bytes the text needs. When a character
    // cannot be converted, the wide character count is used instead.
    size_t bytes = wcstombs(nullptr, text, 0);
    return bytes == kFailed ? wcslen(text) : bytes;
}

// Maps a position in the wide copy back into the caller's byte string.
char* mapBack(const char* subject, const WideCopy& copy, const wchar_t* found) {
    if (found == nullptr) return nullptr;
    // The byte offset is the byte length of the whole copy minus that of its tail from found. For
    // "aé b" in UTF-8, the whole is 5 bytes and the tail "b" is 1, so the result is s + 4, the
    // 'b'. Because both lengths are measured from the copy's start, this also holds when the copy
    // was cut.
    return const_cast<char*>(subject) + (byteLength(copy.text) - byteLength(found));
}

// A search of s for a second text (a set or a pattern) made on wide copies and mapped back
// into s: null when either text is missing, empty or not valid multibyte text, or when the
// search finds nothing.
template <typename Search>
char* searchForText(const char* s, const char* other, Search search) {
    // Unlike strstr and strpbrk, an empty pattern or set finds nothing here, and the result is
    // null rather than s.
    if (s == nullptr || other == nullptr || s[0] == 0 || other[0] == 0) return nullptr;
    WideCopy copy(s);
    WideCopy wideOther(other);
    if (!copy.usable() || !wideOther.usable()) return nullptr;
    return mapBack(s, copy, search(copy.text, wideOther.text));
}

// The same for wide texts, searched as they are.
template <typename Search>
wchar_t* searchForText(const wchar_t* s, const wchar_t* other, Search search) {
    // Wide texts need no conversion, so only the null and empty checks apply; there is no length
    // limit.
    if (s == nullptr || other == nullptr || s[0] == 0 || other[0] == 0) return nullptr;
    return const_cast<wchar_t*>(search(s, other));
}

// Thin wrappers give the search template one unambiguous function each. In C++, wcspbrk and wcsstr
// are overloaded on const.
const wchar_t* findAnyOf(const wchar_t* text, const wchar_t* set) { return wcspbrk(text, set); }
const wchar_t* findPattern(const wchar_t* text, const wchar_t* pattern) { return wcsstr(text, pattern); }

// One byte as one wide character in the locale; false when it is not a whole character.
bool byteToWide(int c, wchar_t* wide) {
    // mbrtowc is given exactly one byte and a fresh state. It returns -1 for an invalid byte and
    // -2 for the lead byte of a longer character; both give false. In UTF-8, 0xC3 is such a lead
    // byte, so no byte search can look for a multibyte character. A zero byte converts to the wide
    // 0.
    char byte = static_cast<char>(c);
    mbstate_t state{};
    size_t rc = mbrtowc(wide, &byte, 1, &state);
    return rc != kFailed && rc != static_cast<size_t>(-2);
}

// Wide form of a byte operand for the compares; an invalid text is widened byte by byte.
struct CompareOperand {
    // Unlike WideCopy, an invalid byte text is still compared: each byte becomes the wide
    // character with that byte's value, up to UT_CONV_MAX bytes. A null operand stays the empty
    // text with length kFailed.
    WideCopy copy;
    explicit CompareOperand(const char* src) : copy(src) {
        if (copy.ok() || src == nullptr) return;
        size_t idx = 0;
        for (; idx < UT_CONV_MAX && src[idx] != 0; idx++)
            copy.text[idx] = static_cast<unsigned char>(src[idx]);
        copy.text[idx] = 0;
        copy.length = idx;
    }
};

// The order the null-tolerant compares use: two nulls are equal, and a null sorts before any text,
// including the empty one.
int nullRule(const void* a, const void* b) {
    if (a == nullptr && b == nullptr) return 0;
    return a == nullptr ? -1 : 1;
}

// An n of 0 means no limit, unlike strncmp, where 0 compares nothing. Both sides are mapped with
// towupper, and the result is the difference of the first unequal mapped values. For "abc" against
// "ABD", the third pair gives 'C' - 'D' = -1.
int compareIgnoringCase(const wchar_t* a, const wchar_t* b, size_t n) {
    for (size_t idx = 0; n == 0 || idx < n; idx++) {
        if (a[idx] == 0) return b[idx] == 0 ? 0 : -1;
        if (b[idx] == 0) return 1;
        wint_t upperA = towupper(static_cast<wint_t>(a[idx]));
        wint_t upperB = towupper(static_cast<wint_t>(b[idx]));
        if (upperA != upperB) return static_cast<int>(upperA) - static_cast<int>(upperB);
    }
    return 0;
}

int striCmp(const wchar_t* a, const wchar_t* b, size_t n) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    return compareIgnoringCase(a, b, n);
}

// Case mapping of a byte text through a wide copy, written back without growing.
size_t mapCase(char* s, wint_t (*mapping)(wint_t), size_t limit) {
    // Returns the byte length written, or 0 for null s, invalid text or an unconvertible result.
    // Only the first limit characters are mapped. The write-back is capped at s's own byte length
    // (at most UT_CONV_MAX), and wcstombs stops before any character that would not fit whole. So
    // a mapping that needs more bytes shortens the text rather than overrunning s.
    if (s == nullptr) return 0;
    size_t original = strlen(s);
    WideCopy copy(s);
    if (!copy.ok()) return 0;
    for (size_t idx = 0; idx < copy.length && idx < limit; idx++)
        copy.text[idx] = static_cast<wchar_t>(mapping(static_cast<wint_t>(copy.text[idx])));
    size_t room = original < UT_CONV_MAX ? original : UT_CONV_MAX;
    size_t written = wcstombs(s, copy.text, room);
    if (written == kFailed) return 0;
    s[written] = 0;
    return written;
}

// Changes only the code values of 'a'-'z' or 'A'-'Z', without the locale. Every other value,
// including any at or above 0x80, stays as it is. Null is returned as null.
template <typename Ch>
Ch* map7Bit(Ch* s, bool upper) {
    if (s == nullptr) return s;
    for (Ch* pos = s; *pos != 0; pos++) {
        if (upper && *pos >= 'a' && *pos <= 'z') *pos = static_cast<Ch>(*pos - 'a' + 'A');
        if (!upper && *pos >= 'A' && *pos <= 'Z') *pos = static_cast<Ch>(*pos - 'A' + 'a');
    }
    return s;
}

// Replaces by single code unit, so the byte form matches bytes, not characters. A text of
// UT_REPLACE_MAX characters or more is cut to UT_REPLACE_MAX and returned with no replacement
// made. Only the wide overload reaches that branch, because the byte ReplaceChar cuts first.
template <typename Ch>
Ch* replaceChar(Ch* s, Ch from, Ch to, size_t length) {
    if (s == nullptr) return s;
    if (length >= UT_REPLACE_MAX) {
        s[UT_REPLACE_MAX] = 0;
        return s;
    }
    for (Ch* pos = s; *pos != 0; pos++)
        if (*pos == from) *pos = to;
    return s;
}

// Bytes of the multibyte character at s (1 for an invalid or incomplete one).
size_t mbCharSize(const char* s) {
    // A fresh state is used at every call. Invalid, incomplete and NUL positions count as one
    // byte, so any loop that advances by this size always moves forward. In UTF-8, "é" is 2 and a
    // stray 0x80 is 1.
    mbstate_t state{};
    size_t rc = mbrtowc(nullptr, s, MB_CUR_MAX, &state);
    return (rc == kFailed || rc == static_cast<size_t>(-2) || rc == 0) ? 1 : rc;
}

// Per-thread state of the byte and wide tokenizers.
struct ByteTokState {
    // Room for UT_CONV_MAX characters and the two terminators that StrTok writes after them, at
    // [length] and [length + 1].
    wchar_t copy[UT_CONV_MAX + 2];
    wchar_t* next = nullptr;     // continuation inside copy
    wchar_t* copyEnd = nullptr;  // terminator of the copy
    char* subject = nullptr;     // caller's text
    size_t subjectBytes = 0;     // byte length of the part of the subject that was copied
};
// Tokenizer state is per thread, so a StrTok sequence must be continued on the thread that started
// it. The byte and wide tokenizers keep separate state and can be interleaved.
thread_local ByteTokState tlsByteTok;
thread_local wchar_t* tlsWideTokNext = nullptr;

template <typename Ch>
bool isSpaceChar(Ch c) {
    if constexpr (sizeof(Ch) == 1) {
        return isspace(static_cast<unsigned char>(c)) != 0;
    } else {
        return iswspace(static_cast<wint_t>(c)) != 0;
    }
}

template <typename Ch>
Ch* skipSpace(Ch* pos) {
    // The byte path decodes whole characters and tests them with iswspace. A byte that does not
    // decode is tested on its own with isspace.
    if constexpr (sizeof(Ch) == 1) {
        // Whole multibyte characters, so a trailing byte is never taken for a blank.
        while (*pos != 0) {
            wchar_t wide;
            mbstate_t state{};
            size_t rc = mbrtowc(&wide, pos, MB_CUR_MAX, &state);
            if (rc == kFailed || rc == static_cast<size_t>(-2) || rc == 0) {
                if (!isSpaceChar(*pos)) break;
                pos++;
                continue;
            }
            if (!iswspace(static_cast<wint_t>(wide))) break;
            pos += rc;
        }
        return pos;
    } else {
        while (*pos != 0 && isSpaceChar(*pos)) pos++;
        return pos;
    }
}

// Skips leading white space and copies at most outSize - 1 characters of the token into out,
// always terminated. The cursor moves past the whole token even when out was too small, and stops
// on the delimiter, not past it. With cursor at "  ab cd" and outSize 2, out becomes "a" and the
// cursor is left at " cd". A null out only skips the token.
template <typename Ch>
void getToken(Ch** cursor, Ch* out, size_t outSize) {
    if (out != nullptr && outSize > 0) out[0] = 0;
    if (cursor == nullptr || *cursor == nullptr) return;
    Ch* pos = skipSpace(*cursor);
    size_t copied = 0;
    while (*pos != 0 && !isSpaceChar(*pos)) {
        if (out != nullptr && copied + 1 < outSize) out[copied++] = *pos;
        pos++;
    }
    if (out != nullptr && outSize > 0) out[copied] = 0;
    *cursor = pos;
}

// Both double and single quotes open a quoted token, and a token is closed only by the same quote.
template <typename Ch>
bool isQuote(Ch c) {
    return c == '"' || c == '\'';
}

// out has no size: it must hold UT_TOKEN_MAX characters and a terminator. A token that starts with
// a quote yields the text between its quotes: "'a b' c" gives "a b", with the cursor left at " c".
// A quote right after '=' lets a value carry blanks, and the quotes stay in the token: `name="a b"
// x` gives `name="a b"`. A plain token also consumes its delimiter. On any error, out stays empty
// and the cursor is not moved.
template <typename Ch>
int getQuotedToken(Ch** cursor, Ch* out) {
    if (out != nullptr) out[0] = 0;
    if (cursor == nullptr || *cursor == nullptr || out == nullptr) return 0;
    Ch* pos = skipSpace(*cursor);
    const Ch* tokenStart = pos;
    const Ch* tokenEnd = pos;  // one past the token's last character
    Ch* ender = nullptr;       // the character that ended the token (delimiter or quote)
    int rc = 0;

    if (isQuote(*pos)) {
        Ch quote = *pos;
        tokenStart = pos + 1;
        Ch* close = pos + 1;
        while (*close != 0 && *close != quote) close++;
        tokenEnd = close;
        if (*close == 0) {
            rc = RC_QUOTE_ERROR;
        } else {
            // A closing quote that opened the token must be followed by the end or any white
            // space. The quote after '=' (further down) accepts only the end or a plain ' '.
            if (close[1] != 0 && !isSpaceChar(close[1])) rc = RC_QUOTE_ERROR;
            ender = close;
        }
    } else {
        Ch* scan = pos;
        while (*scan != 0 && !isSpaceChar(*scan) && rc == 0) {
            if (isQuote(*scan) && scan > pos && scan[-1] == '=') {
                Ch quote = *scan;
                Ch* close = scan + 1;
                while (*close != 0 && *close != quote) close++;
                if (*close == 0) {
                    scan = close;
                    rc = RC_QUOTE_ERROR;
                    break;
                }
                if (close[1] != 0 && close[1] != ' ') rc = RC_QUOTE_ERROR;
                scan = close + 1;
                ender = close;
                break;
            }
            // A quote that is the text's last character, and is not a value quote after '=', is an
            // unclosed quote.
            if (isQuote(*scan) && scan[1] == 0) rc = RC_QUOTE_ERROR;
            scan++;
        }
        tokenEnd = scan;
        if (ender == nullptr) ender = scan;
    }

    size_t length = static_cast<size_t>(tokenEnd - tokenStart);
    // The length is checked before the quote error, so an over-long unclosed token reports
    // RC_TOKEN_TOO_LONG.
    if (length > UT_TOKEN_MAX) return RC_TOKEN_TOO_LONG;
    if (rc != 0) return rc;
    for (size_t idx = 0; idx < length; idx++) out[idx] = tokenStart[idx];
    out[length] = 0;
    *cursor = (*ender != 0) ? ender + 1 : ender;
    return 0;
}

// CRC-32/BZIP2 in nibble form: two 16-entry tables per byte step.
constexpr uint32_t kCrcPolynomial = 0x04C11DB7u;

// The table entry of one byte for an MSB-first CRC. The byte is shifted into the top 8 bits and
// divided bit by bit by the polynomial.
constexpr uint32_t crcOfTopByte(uint32_t byte) {
    uint32_t crc = byte << 24;
    for (int bit = 0; bit < 8; bit++)
        crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrcPolynomial : crc << 1;
    return crc;
}

// Because the CRC is linear over XOR, the entry of any byte b equals low[b & 0xF] ^ high[b >> 4].
// This lets 32 entries stand in for a 256-entry table.
struct NibbleTables {
    uint32_t low[16];
    uint32_t high[16];
};

constexpr NibbleTables makeNibbleTables() {
    NibbleTables tables{};
    for (uint32_t nibble = 0; nibble < 16; nibble++) {
        tables.low[nibble] = crcOfTopByte(nibble);
        tables.high[nibble] = crcOfTopByte(nibble << 4);
    }
    return tables;
}

// Built at compile time, so the tables need no start-up step and no guard against threads.
constexpr NibbleTables kCrcTables = makeNibbleTables();

// Appends one displayed byte; returns false when the buffer is full.
struct DisplaySink {
    // With file set, put writes to the stream and never reports full; written then counts the
    // bytes fwrite accepted. Without a file, put appends to buf. A unit is added whole or not at
    // all, and the buffer is always terminated.
    char* buf;
    size_t size;
    FILE* file;
    size_t written = 0;
    bool put(const char* text) {
        size_t len = strlen(text);
        if (file != nullptr) {
            written += fwrite(text, 1, len, file);
            return true;
        }
        if (written + len + 1 > size) return false;
        memcpy(buf + written, text, len);
        written += len;
        buf[written] = 0;
        return true;
    }
};

// CF_TEXT_OR_HEX shows the bytes as text only when every byte is below 0x80; otherwise they are
// shown as hex. Hex forms give two upper-case digits per byte. CF_HEX_GROUPED puts a space before
// every fourth byte after the first and a line end after every eighth such space. So 32 bytes make
// one line of eight 8-digit groups. Other forms show printable bytes as themselves and all others
// as '.', with CF_EBCDIC translated first. A full buffer ends the output at a whole unit.
size_t displayBytes(DisplaySink& sink, const unsigned char* bytes, size_t count, int form) {
    // The buffer is emptied before the byte check, so a null bytes pointer still leaves an empty,
    // terminated buffer.
    if (sink.file == nullptr) {
        if (sink.buf == nullptr || sink.size == 0) return 0;
        sink.buf[0] = 0;
    }
    if (bytes == nullptr) return 0;
    if (form == CF_TEXT_OR_HEX) {
        bool singleByte = true;
        for (size_t idx = 0; idx < count && singleByte; idx++) singleByte = bytes[idx] < 0x80;
        if (!singleByte) form = CF_HEX;
    }
    int groups = 0;
    for (size_t idx = 0; idx < count; idx++) {
        char piece[8];
        unsigned char byte = bytes[idx];
        if (form == CF_HEX || form == CF_HEX_GROUPED) {
            if (form == CF_HEX_GROUPED && idx != 0 && idx % 4 == 0) {
                if (!sink.put(" ")) break;
                if (++groups % 8 == 0 && !sink.put("\n")) break;
            }
            utFormat(piece, sizeof piece, "%.2X", byte);
        } else {
            if (form == CF_EBCDIC) byte = ebcdictoascii[byte];
            piece[0] = isprint(byte) ? static_cast<char>(byte) : '.';
            piece[1] = 0;
        }
        if (!sink.put(piece)) break;
    }
    return sink.written;
}

}  // namespace

// --- Searching ---------------------------------------------------------------------

char* StrChr(const char* s, int c) {
    // c must be one whole character in the locale. Null, empty or invalid s, and a c that is only
    // part of a character, all give null. Since c 0 converts to the wide 0, a search for it finds
    // the terminator of a text that was not cut.
    if (s == nullptr) return nullptr;
    WideCopy copy(s);
    wchar_t wide;
    if (!copy.usable() || !byteToWide(c, &wide)) return nullptr;
    return mapBack(s, copy, wcschr(copy.text, wide));
}

// The wide overloads call the library directly and keep its rules for null.
wchar_t* StrChr(const wchar_t* s, wchar_t c) { return const_cast<wchar_t*>(wcschr(s, c)); }

// rc reports RC_INVALID_MBCS only for an s that is not valid multibyte text. A null or empty s, a
// c that is not a whole character, or a c that is not found all give null with rc 0.
char* StrrChr(const char* s, int c, int* rc) {
    int localRc = 0;
    if (rc == nullptr) rc = &localRc;
    *rc = 0;
    if (s == nullptr || s[0] == 0) return nullptr;
    WideCopy copy(s);
    if (!copy.ok()) {
        *rc = RC_INVALID_MBCS;
        return nullptr;
    }
    wchar_t wide;
    if (!byteToWide(c, &wide)) return nullptr;
    return mapBack(s, copy, wcsrchr(copy.text, wide));
}

char* StrrChr(const char* s, int c) { return StrrChr(s, c, nullptr); }

wchar_t* StrrChr(const wchar_t* s, wchar_t c, int* rc) {
    if (rc != nullptr) *rc = 0;
    return const_cast<wchar_t*>(wcsrchr(s, c));
}

wchar_t* StrrChr(const wchar_t* s, wchar_t c) { return StrrChr(s, c, nullptr); }

char* StrpBrk(const char* s, const char* set) { return searchForText(s, set, findAnyOf); }
wchar_t* StrpBrk(const wchar_t* s, const wchar_t* set) { return searchForText(s, set, findAnyOf); }

// Builds the lower- and upper-case forms of c, converts them back to bytes, and lets StrpBrk find
// the first occurrence of either. For c 'a' the set is "aA"; a character without case simply
// appears twice. A c of 0 makes the set empty, so nothing is found.
char* StriChr(const char* s, int c) {
    wchar_t wide;
    if (!byteToWide(c, &wide)) return nullptr;
    wchar_t set[2] = {static_cast<wchar_t>(towlower(static_cast<wint_t>(wide))),
                      static_cast<wchar_t>(towupper(static_cast<wint_t>(wide)))};
    char setBytes[2 * MB_LEN_MAX + 1];
    wchar_t setText[3] = {set[0], set[1], 0};
    if (wcstombs(setBytes, setText, sizeof setBytes - 1) == kFailed) return nullptr;
    setBytes[sizeof setBytes - 1] = 0;
    return StrpBrk(s, setBytes);
}

wchar_t* StriChr(const wchar_t* s, wchar_t c) {
    wchar_t set[3] = {static_cast<wchar_t>(towlower(static_cast<wint_t>(c))),
                      static_cast<wchar_t>(towupper(static_cast<wint_t>(c))), 0};
    return StrpBrk(s, set);
}

namespace {
// The span is counted in characters on the wide copies and turned into bytes by cutting the copy
// after the run. For StrSpn("éab", "é") in UTF-8, the run is 1 character and the result is 2
// bytes. An empty set is allowed here, unlike in the searches, while an invalid or empty s gives
// 0.
size_t spanBytes(const char* s, const char* set, size_t (*span)(const wchar_t*, const wchar_t*)) {
    if (s == nullptr || set == nullptr || s[0] == 0) return 0;
    WideCopy copy(s);
    WideCopy wideSet(set);
    if (!copy.usable() || !wideSet.ok()) return 0;
    size_t run = span(copy.text, wideSet.text);
    if (run == 0) return 0;
    copy.text[run] = 0;
    return byteLength(copy.text);
}
}  // namespace

size_t StrcSpn(const char* s, const char* set) { return spanBytes(s, set, wcscspn); }
size_t StrSpn(const char* s, const char* set) { return spanBytes(s, set, wcsspn); }
size_t StrcSpn(const wchar_t* s, const wchar_t* set) {
    return (s == nullptr || set == nullptr) ? 0 : wcscspn(s, set);
}
size_t StrSpn(const wchar_t* s, const wchar_t* set) {
    return (s == nullptr || set == nullptr) ? 0 : wcsspn(s, set);
}

// Tokenizes a wide copy with wcstok and maps each token back into s, where it terminates the token
// and returns a pointer. For s "ab,cd" (5 bytes), the first token has 2 bytes after its comma. The
// comma is then at 5 - 2 - 1 = 2 and becomes 0, and the token starts at 2 - 2 = 0. The last token
// has no remainder (-1), so its end is 5, the existing terminator, and it starts at 3.
char* StrTok(char* s, const char* delims) {
    ByteTokState& state = tlsByteTok;
    // An empty s returns null without touching the state, so a sequence started earlier can still
    // be continued.
    if (s != nullptr && s[0] == 0) return nullptr;
    WideCopy wideDelims(delims);
    if (!wideDelims.ok()) return nullptr;
    if (s != nullptr) {
        size_t length = mbstowcs(state.copy, s, UT_CONV_MAX);
        state.next = nullptr;
        state.subject = nullptr;
        // A failed or empty conversion clears the state, so later calls with a null s return null
        // until a new text starts.
        if (length == kFailed || length == 0) return nullptr;
        state.copy[length] = 0;
        state.copy[length + 1] = 0;
        state.copyEnd = state.copy + length;
        state.subject = s;
        // The byte length of what was copied: equal to strlen(s) unless s was cut.
        state.subjectBytes = byteLength(state.copy);
        state.next = state.copy;
    }
    if (state.subject == nullptr || state.next == nullptr) return nullptr;
    wchar_t* token = wcstok(s != nullptr ? state.copy : nullptr, wideDelims.text, &state.next);
    if (token == nullptr) {
        state.next = nullptr;
        return nullptr;
    }
    size_t tokenLen = wcslen(token);
    long long remainder = -1;
    if (token + tokenLen < state.copyEnd) remainder = static_cast<long long>(byteLength(token + tokenLen + 1));
    long long total = static_cast<long long>(state.subjectBytes);
    long long tokenBytes = static_cast<long long>(byteLength(token));
    state.subject[total - remainder - 1] = 0;
    return state.subject + (total - remainder - tokenBytes - 1);
}

// Null or empty delimiters and an empty s give null. A continuation before any start gives null,
// because the saved position is null at first.
wchar_t* StrTok(wchar_t* s, const wchar_t* delims) {
    if (delims == nullptr || delims[0] == 0) return nullptr;
    if (s != nullptr && s[0] == 0) return nullptr;
    if (s == nullptr && tlsWideTokNext == nullptr) return nullptr;
    return wcstok(s, delims, &tlsWideTokNext);
}

char* StrStr(const char* s, const char* pattern) { return searchForText(s, pattern, findPattern); }
wchar_t* StrStr(const wchar_t* s, const wchar_t* pattern) { return searchForText(s, pattern, findPattern); }

// --- Comparing ---------------------------------------------------------------------

int StrCmp(const char* a, const char* b) { return strcmp(a, b); }
int StrCmp(const wchar_t* a, const wchar_t* b) { return wcscmp(a, b); }

// b is converted to bytes, cut at UT_CONV_MAX bytes. A b that cannot be converted compares as the
// empty text. Neither operand may be null.
int StrCmp(const char* a, const wchar_t* b) {
    char bytes[UT_CONV_MAX + 1];
    size_t len = wcstombs(bytes, b, UT_CONV_MAX);
    bytes[len == kFailed ? 0 : len] = 0;
    return strcmp(a, bytes);
}

// b is widened with CompareOperand, so its invalid bytes still compare by value.
int StrCmp(const wchar_t* a, const char* b) {
    CompareOperand wide(b);
    return wcscmp(a, wide.copy.text);
}

int StrnCmp(const char* a, const char* b, size_t n) { return strncmp(a, b, n); }
int StrnCmp(const wchar_t* a, const wchar_t* b, size_t n) { return wcsncmp(a, b, n); }
int StrnCmp(const wchar_t* a, const char* b, size_t n) {
    CompareOperand wide(b);
    return wcsncmp(a, wide.copy.text, n);
}

// n of 0 in striCmp means the whole texts are compared.
int StriCmp(const wchar_t* a, const wchar_t* b) { return striCmp(a, b, 0); }

// Both operands are widened, with invalid bytes taken by value, and then compared through
// towupper. So "abc" and "ABC" are equal in any locale that maps those letters.
int StriCmp(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    CompareOperand wideA(a), wideB(b);
    return compareIgnoringCase(wideA.copy.text, wideB.copy.text, 0);
}

int StriCmp(const char* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    CompareOperand wideA(a);
    return compareIgnoringCase(wideA.copy.text, b, 0);
}

int StriCmp(const wchar_t* a, const char* b) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    CompareOperand wideB(b);
    return compareIgnoringCase(a, wideB.copy.text, 0);
}

// n counts characters, not bytes, and an n of 0 compares to the end. StrniCmp("abcX", "ABCy", 3)
// is 0, but with n 0 the X and y decide.
int StrniCmp(const char* a, const char* b, size_t n) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    CompareOperand wideA(a), wideB(b);
    return compareIgnoringCase(wideA.copy.text, wideB.copy.text, n);
}

int StrniCmp(const wchar_t* a, const char* b, size_t n) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    CompareOperand wideB(b);
    return compareIgnoringCase(a, wideB.copy.text, n);
}

int StrniCmp(const wchar_t* a, const wchar_t* b, size_t n) { return striCmp(a, b, n); }

// Locale collation, with nulls ordered by nullRule.
int StrColl(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    return strcoll(a, b);
}

int StrColl(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) return nullRule(a, b);
    return wcscoll(a, b);
}

// --- Copying, duplicating, appending -------------------------------------------------

char* StrCpy(char* dst, const char* src) {
    // memmove, so source and destination may overlap. A null src returns null and leaves dst
    // untouched.
    if (src == nullptr) return nullptr;
    memmove(dst, src, strlen(src) + 1);
    return dst;
}

// dst must hold up to UT_CONV_MAX bytes and a terminator. A src with an unconvertible character
// gives an empty dst.
char* StrCpy(char* dst, const wchar_t* src) {
    if (src == nullptr) return nullptr;
    size_t len = wcstombs(dst, src, UT_CONV_MAX);
    dst[len == kFailed ? 0 : len] = 0;
    return dst;
}

// dst must hold as many wide characters as src has bytes, plus a terminator. This is also the
// bound on the error text written for invalid src.
wchar_t* StrCpy(wchar_t* dst, const char* src) {
    if (src == nullptr) return nullptr;
    size_t len = mbstowcs(dst, src, UT_CONV_MAX);
    if (len == kFailed) {
        size_t srcBytes = strlen(src);
        size_t idx = 0;
        for (; idx < srcBytes && UT_CONVERSION_ERROR_TEXT[idx] != 0; idx++)
            dst[idx] = static_cast<wchar_t>(UT_CONVERSION_ERROR_TEXT[idx]);
        dst[idx] = 0;
        return dst;
    }
    dst[len] = 0;
    return dst;
}

wchar_t* StrCpy(wchar_t* dst, const wchar_t* src) {
    if (src == nullptr) return nullptr;
    wmemmove(dst, src, wcslen(src) + 1);
    return dst;
}

// strncpy rules: dst is not terminated when src has n or more bytes.
char* StrnCpy(char* dst, const char* src, size_t n) { return strncpy(dst, src, n); }
wchar_t* StrnCpy(wchar_t* dst, const wchar_t* src, size_t n) { return wcsncpy(dst, src, n); }

// src is widened with CompareOperand, so invalid bytes are copied by value, cut at UT_CONV_MAX
// characters.
wchar_t* StrnCpy(wchar_t* dst, const char* src, size_t n) {
    CompareOperand wide(src);
    return wcsncpy(dst, wide.copy.text, n);
}

// At most n bytes are written. A terminator is added only when the converted text is shorter than
// n and the conversion succeeded.
char* StrnCpy(char* dst, const wchar_t* src, size_t n) {
    size_t len = wcstombs(dst, src, n);
    if (len != kFailed && len < n) dst[len] = 0;
    return dst;
}

// The copy is made with malloc and belongs to the caller, who frees it with free. The result is
// null for a null s or when memory runs out.
char* StrDup(const char* s) {
    if (s == nullptr) return nullptr;
    size_t size = strlen(s) + 1;
    char* copy = static_cast<char*>(malloc(size));
    if (copy != nullptr) memcpy(copy, s, size);
    return copy;
}

wchar_t* StrDup(const wchar_t* s) {
    if (s == nullptr) return nullptr;
    size_t chars = wcslen(s) + 1;
    wchar_t* copy = static_cast<wchar_t*>(malloc(chars * sizeof(wchar_t)));
    if (copy != nullptr) wmemcpy(copy, s, chars);
    return copy;
}

// The first argument only selects the result type and is not used.
char* StrDup(char*, const char* s) { return StrDup(s); }
wchar_t* StrDup(wchar_t*, const wchar_t* s) { return StrDup(s); }

// Four bytes per wide character, plus four, cover any UTF-8 form. wcstombs is held to size - 1
// bytes, so a longer encoding is cut rather than overrun. L"ab" gets 12 bytes and becomes "ab". An
// unconvertible s gives the empty text.
char* StrDup(char*, const wchar_t* s) {
    if (s == nullptr) return nullptr;
    size_t size = wcslen(s) * 4 + 4;
    char* copy = static_cast<char*>(malloc(size));
    if (copy == nullptr) return nullptr;
    size_t len = wcstombs(copy, s, size - 1);
    copy[len == kFailed ? 0 : len] = 0;
    return copy;
}

// A multibyte text never has more characters than bytes, so strlen(s) + 1 wide characters always
// suffice. An invalid s gives the empty text.
wchar_t* StrDup(wchar_t*, const char* s) {
    if (s == nullptr) return nullptr;
    size_t chars = strlen(s) + 1;
    wchar_t* copy = static_cast<wchar_t*>(calloc(chars, sizeof(wchar_t)));
    if (copy == nullptr) return nullptr;
    size_t len = mbstowcs(copy, s, chars - 1);
    copy[len == kFailed ? 0 : len] = 0;
    return copy;
}

// dst must already hold room for both texts; memmove permits overlap. Neither argument may be
// null.
char* StrCat(char* dst, const char* src) {
    size_t used = strlen(dst);
    memmove(dst + used, src, strlen(src) + 1);
    return dst;
}

wchar_t* StrCat(wchar_t* dst, const wchar_t* src) {
    size_t used = wcslen(dst);
    wmemmove(dst + used, src, wcslen(src) + 1);
    return dst;
}

namespace {
// The byte form of a wide operand, cut at UT_CAT_CONV_BYTES bytes. A null or unconvertible operand
// becomes the empty text.
struct ByteCopy {
    char text[UT_CAT_CONV_BYTES + 1];
    explicit ByteCopy(const wchar_t* src) {
        size_t len = src == nullptr ? kFailed : wcstombs(text, src, UT_CAT_CONV_BYTES);
        text[len == kFailed ? 0 : len] = 0;
    }
};
}  // namespace

char* StrCat(char* dst, const wchar_t* src) {
    ByteCopy bytes(src);
    return StrCat(dst, bytes.text);
}

// src is widened by CompareOperand, so invalid bytes are appended by value, cut at UT_CONV_MAX
// characters.
wchar_t* StrCat(wchar_t* dst, const char* src) {
    CompareOperand wide(src);
    return StrCat(dst, wide.copy.text);
}

// strncat appends at most n units and always terminates, so dst needs room for n + 1 more.
char* StrnCat(char* dst, const char* src, size_t n) { return strncat(dst, src, n); }
wchar_t* StrnCat(wchar_t* dst, const wchar_t* src, size_t n) { return wcsncat(dst, src, n); }

char* StrnCat(char* dst, const wchar_t* src, size_t n) {
    ByteCopy bytes(src);
    return strncat(dst, bytes.text, n);
}

wchar_t* StrnCat(wchar_t* dst, const char* src, size_t n) {
    CompareOperand wide(src);
    return wcsncat(dst, wide.copy.text, n);
}

namespace {
// first must come from malloc and is freed once the joined copy exists. On no memory the result is
// null and first is not freed, so the caller still owns it. The joined text belongs to the caller.
template <typename Ch>
Ch* appendAllocated(Ch* first, const Ch* second) {
    size_t firstLen = StrLen(first);
    size_t secondLen = StrLen(second);
    Ch* joined = static_cast<Ch*>(malloc((firstLen + secondLen + 1) * sizeof(Ch)));
    if (joined == nullptr) return nullptr;
    memcpy(joined, first, firstLen * sizeof(Ch));
    memcpy(joined + firstLen, second, (secondLen + 1) * sizeof(Ch));
    free(first);
    return joined;
}
}  // namespace

// A null argument gives null, and first is then neither freed nor changed.
char* StrApp(char* first, const char* second) {
    if (first == nullptr || second == nullptr) return nullptr;
    return appendAllocated(first, second);
}

// second is converted into a temporary allocation, which is freed after the join. A failed
// allocation gives null and leaves first with the caller.
char* StrApp(char* first, const wchar_t* second) {
    if (first == nullptr || second == nullptr) return nullptr;
    char* converted = StrDup(static_cast<char*>(nullptr), second);
    if (converted == nullptr) return nullptr;
    char* joined = appendAllocated(first, static_cast<const char*>(converted));
    free(converted);
    return joined;
}

wchar_t* StrApp(wchar_t* first, const wchar_t* second) {
    if (first == nullptr || second == nullptr) return nullptr;
    return appendAllocated(first, second);
}

// second is widened by CompareOperand (invalid bytes by value, cut at UT_CONV_MAX characters) and
// then joined.
wchar_t* StrApp(wchar_t* first, const char* second) {
    if (first == nullptr || second == nullptr) return nullptr;
    CompareOperand wide(second);
    return appendAllocated(first, static_cast<const wchar_t*>(wide.copy.text));
}

// --- Lengths -------------------------------------------------------------------------

size_t StrLen(const char* s) { return s == nullptr ? 0 : strlen(s); }
size_t StrLen(const wchar_t* s) { return s == nullptr ? 0 : wcslen(s); }

// Counts characters: every invalid byte counts as one. In UTF-8, "aé" is 3 bytes and 2 characters.
size_t StrLenInChar(const char* s) {
    if (s == nullptr) return 0;
    size_t chars = 0;
    for (const char* pos = s; *pos != 0; pos += mbCharSize(pos)) chars++;
    return chars;
}

size_t StrLenInChar(const wchar_t* s) { return StrLen(s); }
size_t StrLenInByte(const char* s) { return StrLen(s); }
// The bytes of a wide text, without its terminator.
size_t StrLenInByte(const wchar_t* s) { return StrLen(s) * sizeof(wchar_t); }

// --- Case ----------------------------------------------------------------------------

size_t psStrUpper(char* s) { return mapCase(s, towupper, UT_CONV_MAX); }
// The byte case mappers return the new byte length from mapCase, or 0 when s is null, invalid or
// cannot be written back.
size_t psStrLower(char* s) { return mapCase(s, towlower, UT_CONV_MAX); }
size_t StrUpper(char* s) { return psStrUpper(s); }
size_t StrLower(char* s) { return psStrLower(s); }

// A limit of (size_t)-1 upper-cases the whole wide text.
wchar_t* StrUpper(wchar_t* s) { return StrnUpper(s, static_cast<size_t>(-1)); }

wchar_t* StrLower(wchar_t* s) {
    if (s == nullptr) return s;
    for (wchar_t* pos = s; *pos != 0; pos++)
        *pos = static_cast<wchar_t>(towlower(static_cast<wint_t>(*pos)));
    return s;
}

wchar_t* StrnUpper(wchar_t* s, size_t n) {
    if (s == nullptr) return s;
    for (size_t idx = 0; idx < n && s[idx] != 0; idx++)
        s[idx] = static_cast<wchar_t>(towupper(static_cast<wint_t>(s[idx])));
    return s;
}

// n counts characters, not bytes. s is returned whether or not mapCase succeeded.
char* StrnUpper(char* s, size_t n) {
    mapCase(s, towupper, n);
    return s;
}

char* StrUpper7Bit(char* s) { return map7Bit(s, true); }
char* StrLower7Bit(char* s) { return map7Bit(s, false); }
wchar_t* StrUpper7Bit(wchar_t* s) { return map7Bit(s, true); }
wchar_t* StrLower7Bit(wchar_t* s) { return map7Bit(s, false); }

// Tests byte by byte with toupper, so the bytes of a multibyte character are judged one at a time.
// Null and empty texts count as upper case. "AB1" passes because digits have no case; "Ab" fails.
bool IsStrUpper(const char* s) {
    if (s == nullptr) return true;
    for (const char* pos = s; *pos != 0; pos++)
        if (toupper(static_cast<unsigned char>(*pos)) != static_cast<unsigned char>(*pos)) return false;
    return true;
}

bool IsStrLower(const char* s) {
    if (s == nullptr) return true;
    for (const char* pos = s; *pos != 0; pos++)
        if (tolower(static_cast<unsigned char>(*pos)) != static_cast<unsigned char>(*pos)) return false;
    return true;
}

bool IsStrUpper(const wchar_t* s) {
    if (s == nullptr) return true;
    for (const wchar_t* pos = s; *pos != 0; pos++)
        if (towupper(static_cast<wint_t>(*pos)) != static_cast<wint_t>(*pos)) return false;
    return true;
}

bool IsStrLower(const wchar_t* s) {
    if (s == nullptr) return true;
    for (const wchar_t* pos = s; *pos != 0; pos++)
        if (towlower(static_cast<wint_t>(*pos)) != static_cast<wint_t>(*pos)) return false;
    return true;
}

// Counts up to UT_REPLACE_MAX whole characters, with invalid bytes as one each.
char* ReplaceChar(char* s, char from, char to) {
    if (s == nullptr) return s;
    // A long text is cut after its 1279th character, never inside a multibyte one.
    char* cut = s;
    size_t chars = 0;
    for (; chars < UT_REPLACE_MAX && *cut != 0; chars++) cut += mbCharSize(cut);
    if (chars == UT_REPLACE_MAX) {
        *cut = 0;
        return s;
    }
    // Here chars is below UT_REPLACE_MAX, so replaceChar replaces without cutting.
    return replaceChar(s, from, to, chars);
}

// The wide text is measured in characters, and one of UT_REPLACE_MAX or more is only cut.
wchar_t* ReplaceChar(wchar_t* s, wchar_t from, wchar_t to) {
    return replaceChar(s, from, to, StrLen(s));
}

// --- Characters ----------------------------------------------------------------------
// The byte classifications take the character as the C library expects it (its unsigned
// byte value), which is what a signed char means for EOF-free input.

namespace {
int asByte(char c) { return static_cast<unsigned char>(c); }
}  // namespace

int ToUpper(char c) { return toupper(asByte(c)); }
int ToLower(char c) { return tolower(asByte(c)); }
wchar_t ToUpper(wchar_t c) { return static_cast<wchar_t>(towupper(static_cast<wint_t>(c))); }
wchar_t ToLower(wchar_t c) { return static_cast<wchar_t>(towlower(static_cast<wint_t>(c))); }
bool IsAlpha(char c) { return isalpha(asByte(c)) != 0; }
bool IsAlnum(char c) { return isalnum(asByte(c)) != 0; }
bool IsCntrl(char c) { return iscntrl(asByte(c)) != 0; }
bool IsGraph(char c) { return isgraph(asByte(c)) != 0; }
bool IsLower(char c) { return islower(asByte(c)) != 0; }
bool IsPrint(char c) { return isprint(asByte(c)) != 0; }
bool IsSpace(char c) { return isspace(asByte(c)) != 0; }
bool IsUpper(char c) { return isupper(asByte(c)) != 0; }
// The byte test is the range '0'-'9' itself and does not depend on the locale.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(wchar_t c) { return iswalpha(static_cast<wint_t>(c)) != 0; }
bool IsAlnum(wchar_t c) { return iswalnum(static_cast<wint_t>(c)) != 0; }
bool IsCntrl(wchar_t c) { return iswcntrl(static_cast<wint_t>(c)) != 0; }
bool IsGraph(wchar_t c) { return iswgraph(static_cast<wint_t>(c)) != 0; }
bool IsLower(wchar_t c) { return iswlower(static_cast<wint_t>(c)) != 0; }
bool IsPrint(wchar_t c) { return iswprint(static_cast<wint_t>(c)) != 0; }
bool IsSpace(wchar_t c) { return iswspace(static_cast<wint_t>(c)) != 0; }
bool IsUpper(wchar_t c) { return iswupper(static_cast<wint_t>(c)) != 0; }
bool IsDigit(wchar_t c) { return iswdigit(static_cast<wint_t>(c)) != 0; }

// Returns the next character's start, one byte past an invalid byte. A null s or the terminator
// gives null.
char* CharAdv(const char* s) {
    if (s == nullptr || *s == 0) return nullptr;
    return const_cast<char*>(s) + mbCharSize(s);
}

wchar_t* CharAdv(const wchar_t* s) {
    if (s == nullptr || *s == 0) return nullptr;
    return const_cast<wchar_t*>(s) + 1;
}

// A null s or the terminator counts as one byte.
size_t CharSize(const char* s) { return (s == nullptr || *s == 0) ? 1 : mbCharSize(s); }
size_t CharSize(const wchar_t*) { return 1; }

// Copies the bytes of one whole character with no terminator; dst must hold MB_CUR_MAX bytes.
void CharConv(char* dst, const char* src) { memcpy(dst, src, CharSize(src)); }

// Only one byte is read. A byte that is not a whole character, such as a UTF-8 lead byte, is
// stored by its value.
void CharConv(wchar_t* dst, const char* src) {
    if (!byteToWide(*src, dst)) *dst = static_cast<unsigned char>(*src);
}

// Writes the character's bytes with no terminator, so dst must hold MB_LEN_MAX bytes. An
// unconvertible character writes nothing.
void CharConv(char* dst, const wchar_t* src) {
    mbstate_t state{};
    char bytes[MB_LEN_MAX];
    size_t len = wcrtomb(bytes, *src, &state);
    if (len == kFailed) len = 0;
    memcpy(dst, bytes, len);
}

// Returns 1 when every character is one byte; an invalid byte counts as one byte. The empty text
// gives 1 and null gives 0.
int IsSBCSStr(const char* s) {
    if (s == nullptr) return 0;
    for (const char* pos = s; *pos != 0; pos++)
        if (mbCharSize(pos) != 1) return 0;
    return 1;
}

int IsSBCSStr(const wchar_t*) { return 0; }

// outSize must be at least 2 * count + 1. Digits are upper case with the high nibble first, so
// {0x1F, 0xA0} becomes "1FA0".
char* hex2String(const unsigned char* in, size_t count, char* out, size_t outSize) {
    if (out == nullptr || outSize < 2 * count + 1 || (in == nullptr && count > 0)) return nullptr;
    static const char kDigits[] = "0123456789ABCDEF";
    for (size_t idx = 0; idx < count; idx++) {
        out[2 * idx] = kDigits[in[idx] >> 4];
        out[2 * idx + 1] = kDigits[in[idx] & 0xF];
    }
    out[2 * count] = 0;
    return out;
}

// Builds the byte form in a temporary allocation and widens each digit. The result is null when
// memory runs out or the input is refused.
wchar_t* hex2String(const unsigned char* in, size_t count, wchar_t* out, size_t outSize) {
    if (out == nullptr || outSize < 2 * count + 1) return nullptr;
    char* bytes = static_cast<char*>(malloc(2 * count + 1));
    if (bytes == nullptr) return nullptr;
    wchar_t* result = nullptr;
    if (hex2String(in, count, bytes, 2 * count + 1) != nullptr) {
        for (size_t idx = 0; idx <= 2 * count; idx++) out[idx] = static_cast<wchar_t>(bytes[idx]);
        result = out;
    }
    free(bytes);
    return result;
}

// --- Number conversions ----------------------------------------------------------------

unsigned long psStrToUl(const char* s, char** end, int base) { return strtoul(s, end, base); }
long long psStrToLL(const char* s, char** end, int base) { return strtoll(s, end, base); }
unsigned long long psStrToUll(const char* s, char** end, int base) { return strtoull(s, end, base); }
long StrToL(const char* s, char** end, int base) { return strtol(s, end, base); }
unsigned long StrToUl(const char* s, char** end, int base) { return psStrToUl(s, end, base); }
long long StrToLL(const char* s, char** end, int base) { return psStrToLL(s, end, base); }
unsigned long long StrToUll(const char* s, char** end, int base) { return psStrToUll(s, end, base); }
double StrToD(const char* s, char** end) { return strtod(s, end); }
long StrToL(const wchar_t* s, wchar_t** end, int base) { return wcstol(s, end, base); }
unsigned long StrToUl(const wchar_t* s, wchar_t** end, int base) { return wcstoul(s, end, base); }
long long StrToLL(const wchar_t* s, wchar_t** end, int base) { return wcstoll(s, end, base); }
unsigned long long StrToUll(const wchar_t* s, wchar_t** end, int base) { return wcstoull(s, end, base); }
double StrToD(const wchar_t* s, wchar_t** end) { return wcstod(s, end); }

// --- Text utilities ------------------------------------------------------------------

void GetToken(char** cursor, char* out, size_t outSize) { getToken(cursor, out, outSize); }
// See getToken for how the cursor and out behave.
void GetToken(wchar_t** cursor, wchar_t* out, size_t outSize) { getToken(cursor, out, outSize); }
// See getQuotedToken for the quote rules, error codes and the room out needs.
int GetQuotedToken(char** cursor, char* out) { return getQuotedToken(cursor, out); }
int GetQuotedToken(wchar_t** cursor, wchar_t* out) { return getQuotedToken(cursor, out); }

// Case-sensitive: word may not be longer than keyword. At least max(length of word, minLen)
// characters must match, and word's terminator fails any compare past its end. Abbrev("QU",
// "QUERY", 1) is 1; Abbrev("Q", "QUERY", 3) compares 3 characters and is 0.
int Abbrev(const char* word, const char* keyword, int minLen) {
    if (word == nullptr || keyword == nullptr || word[0] == 0) return 0;
    size_t wordLen = strlen(word);
    if (wordLen > strlen(keyword)) return 0;
    size_t compareLen = wordLen > static_cast<size_t>(minLen < 0 ? 0 : minLen)
                            ? wordLen
                            : static_cast<size_t>(minLen);
    return strncmp(word, keyword, compareLen) == 0 ? 1 : 0;
}

// The text is framed in spaces and its ASCII letters are upper-cased. The framed word is then
// searched in the space-separated lists, so only whole words match, and the yes list is tried
// first. "on" becomes " ON ", found in the yes list, so yesValue is returned. "O" and "" match
// neither list, since neither list has two adjacent spaces. A text too long for the 32-byte word,
// or any utFormat failure, gives UT_TOGGLE_UNKNOWN.
int utilParseToggle(const char* text, int yesValue, int noValue) {
    static const char kYesWords[] =
        " YES YE Y YUP TRUE T ON YOUBETCHA OUI SI JA 1 COOL AFFIRMATIVE 10-4 WAY EXCELLENT "
        "BODACIOUS SURE ";
    static const char kNoWords[] =
        " NO N NOPE FALSE F OFF OF NOWAYMAN NON NEIN 0 UNCOOL NEGATIVE BOGUS ";
    char word[32];
    if (text == nullptr || utFormat(word, sizeof word, " %s ", text) != 0)
        return UT_TOGGLE_UNKNOWN;
    StrUpper7Bit(word);
    if (strstr(kYesWords, word) != nullptr) return yesValue;
    if (strstr(kNoWords, word) != nullptr) return noValue;
    return UT_TOGGLE_UNKNOWN;
}

// Returns the next line worth reading, with one trailing '\n' or '\r' removed. Lines that are
// empty, blank or whose first non-blank character is '*' are skipped. lineCount counts every fgets
// read, skipped ones included, and a line longer than size - 1 is read and counted in pieces. The
// last two arguments are not used. The result is null at end of file or on a read error.
char* utGetNextLine(char* buf, int size, FILE* file, int* lineCount, int, int) {
    if (buf == nullptr || size <= 0 || file == nullptr) return nullptr;
    while (fgets(buf, size, file) != nullptr) {
        if (lineCount != nullptr) (*lineCount)++;
        size_t len = strlen(buf);
        if (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r')) buf[--len] = 0;
        const char* first = buf;
        while (*first == ' ' || *first == '\t') first++;
        if (*first == 0 || *first == '*') continue;
        return buf;
    }
    return nullptr;
}

// rc is set to 0 only when the open succeeds; on failure it is left as it was. The last argument
// is not used.
FILE* utFileOpen(const char* path, const char* mode, int* rc, void*) {
    if (path == nullptr || mode == nullptr) return nullptr;
    FILE* file = pkFopen(path, mode);
    if (file != nullptr && rc != nullptr) *rc = 0;
    return file;
}

// The name's first 64 bytes, zero-padded, go through the CRC with a final complement. The result
// is taken modulo 100000000 and written as 8 decimal digits, lowest digit first, so 12345678
// becomes "87654321". out must hold 9 bytes. Names that agree in their first 64 bytes give the
// same digits.
char* utGenerateHashedName(const char* name, char* out) {
    if (out == nullptr) return nullptr;
    unsigned char padded[64] = {};
    if (name != nullptr) {
        size_t len = strnlen(name, sizeof padded);
        memcpy(padded, name, len);
    }
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : padded) {
        uint32_t index = (crc >> 24) ^ byte;
        // One byte step: the top byte of the CRC, XORed with the input byte, selects its table
        // entry through the two nibble tables.
        crc = (crc << 8) ^ kCrcTables.low[index & 0xF] ^ kCrcTables.high[index >> 4];
    }
    crc = ~crc;
    uint32_t value = crc % 100000000u;
    for (int digit = 0; digit < 8; digit++) {
        out[digit] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out[8] = 0;
    return out;
}

// Returns the bytes now in buf, not counting the terminator. A full buffer ends the text at a
// whole unit.
size_t PrintStrToBuf(char* buf, size_t bufSize, const unsigned char* bytes, size_t count,
                     int form) {
    DisplaySink sink{buf, bufSize, nullptr};
    return displayBytes(sink, bytes, count, form);
}

// Returns the bytes the stream accepted. A null stream writes nothing and returns 0.
size_t PrintStr(FILE* file, const unsigned char* bytes, size_t count, int form) {
    if (file == nullptr) return 0;
    DisplaySink sink{nullptr, 0, file};
    return displayBytes(sink, bytes, count, form);
}
