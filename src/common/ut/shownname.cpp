// Names as they are shown (see shownname.h).
#include "common/ut/shownname.h"

#include <cstring>

namespace {

// The length of the valid UTF-8 character of two or more bytes that starts at text, or 0 when
// the bytes there are no such character (a stray continuation byte, an overlong form, a
// surrogate, a code point beyond U+10FFFF, a character cut by the end).
size_t utf8Length(const unsigned char* text) {
    const unsigned char lead = text[0];
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;
    }
    if (text[1] < low || text[1] > high) return 0;
    for (size_t idx = 2; idx < length; idx++)
        if (text[idx] < 0x80 || text[idx] > 0xBF) return 0;
    return length;
}

// A C1 control: U+0080 to U+009F, encoded as 0xC2 0x80 to 0xC2 0x9F.
bool isC1Control(const unsigned char* text, size_t length) { return length == 2 && text[0] == 0xC2 && text[1] <= 0x9F; }

// utShowName, or with message set utShowMessage (line ends and backslashes kept).
int showText(char* dst, size_t size, const char* name, bool message) {
    if (dst == nullptr || size == 0) return -1;
    dst[0] = '\0';
    if (name == nullptr) return 0;
    static const char kHex[] = "0123456789abcdef";
    const unsigned char* text = reinterpret_cast<const unsigned char*>(name);
    size_t used = 0;
    // Appends a unit of count bytes whole, or nothing (false) when it does not fit.
    auto put = [&](const char* unit, size_t count) {
        if (used + count >= size) return false;
        std::memcpy(dst + used, unit, count);
        used += count;
        dst[used] = '\0';
        return true;
    };
    auto escape = [&](unsigned char byte) {
        const char unit[4] = {'\\', 'x', kHex[byte >> 4], kHex[byte & 0x0F]};
        return put(unit, sizeof unit);
    };
    size_t pos = 0;
    while (text[pos] != '\0') {
        const unsigned char byte = text[pos];
        bool fit = true;
        size_t taken = 1;
        if (message && (byte == '\\' || byte == '\n')) {
            fit = put(reinterpret_cast<const char*>(text + pos), 1);
        } else if (byte == '\\') {
            fit = put("\\\\", 2);
        } else if (byte < 0x20 || byte == 0x7F) {
            fit = escape(byte);
        } else if (byte < 0x80) {
            fit = put(reinterpret_cast<const char*>(text + pos), 1);
        } else {
            const size_t length = utf8Length(text + pos);
            if (length == 0) {
                fit = escape(byte);
            } else if (isC1Control(text + pos, length)) {
                // Both units or neither: half a character's escape would read as another byte.
                fit = used + 8 < size && escape(text[pos]) && escape(text[pos + 1]);
                taken = 2;
            } else {
                fit = put(reinterpret_cast<const char*>(text + pos), length);
                taken = length;
            }
        }
        if (!fit) return 1;
        pos += taken;
    }
    return 0;
}

}  // namespace

int utShowName(char* dst, size_t size, const char* name) { return showText(dst, size, name, false); }

int utShowMessage(char* dst, size_t size, const char* text) { return showText(dst, size, text, true); }
