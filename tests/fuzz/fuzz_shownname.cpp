// Fuzz target: names as they are shown. The first input byte picks the room, the rest (up to a
// zero byte) is the name. Checks: no overrun; the result is terminated; no control byte and no
// C1 control reaches it raw; every byte left as it is belongs to a valid UTF-8 character; and
// undoing the escapes gives back the name (a prefix of it when the result was cut). The same
// bytes shown as a message's text keep their line ends and nothing else raw that acts.
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "common/ut/shownname.h"

namespace {

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool kLocale = setlocale(LC_ALL, "C.UTF-8") != nullptr;
    if (size < 1 || size > 8192) return 0;
    const size_t room = data[0] == 0 ? 1 : data[0] * 4u;
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::string name(text, strnlen(text, size - 1));
    std::vector<char> out(room + 16, 'Z');
    const int rc = utShowName(out.data(), room, name.c_str());
    if (rc != 0 && rc != 1) abort();
    for (size_t idx = room; idx < out.size(); ++idx)
        if (out[idx] != 'Z') abort();  // wrote past the room
    const size_t length = strnlen(out.data(), room);
    if (length >= room) abort();  // not terminated within the room

    std::string undone;
    const unsigned char* shown = reinterpret_cast<const unsigned char*>(out.data());
    for (size_t pos = 0; pos < length;) {
        const unsigned char byte = shown[pos];
        if (byte < 0x20 || byte == 0x7F) abort();  // a control byte raw
        if (byte == '\\') {
            if (pos + 1 < length && shown[pos + 1] == '\\') {
                undone += '\\';
                pos += 2;
                continue;
            }
            if (pos + 3 >= length) abort();  // a cut escape
            const int high = hexValue(static_cast<char>(shown[pos + 2]));
            const int low = hexValue(static_cast<char>(shown[pos + 3]));
            if (shown[pos + 1] != 'x' || high < 0 || low < 0) abort();
            undone += static_cast<char>(high * 16 + low);
            pos += 4;
            continue;
        }
        if (byte < 0x80) {
            undone += static_cast<char>(byte);
            ++pos;
            continue;
        }
        // A character left as it is: valid UTF-8, and no C1 control.
        if (kLocale) {
            mbstate_t state{};
            wchar_t wide = 0;
            const size_t taken = mbrtowc(&wide, out.data() + pos, length - pos, &state);
            if (taken == 0 || taken == static_cast<size_t>(-1) || taken == static_cast<size_t>(-2)) abort();
            if (wide >= 0x80 && wide <= 0x9F) abort();
            undone.append(out.data() + pos, taken);
            pos += taken;
        } else {
            undone += static_cast<char>(byte);
            ++pos;
        }
    }
    if (rc == 0 && undone != name) abort();
    if (rc == 1 && name.compare(0, undone.size(), undone) != 0) abort();

    // The same bytes as a message's text: within the room, terminated, and no control byte raw
    // but its line ends.
    std::vector<char> message(room + 16, 'Z');
    const int messageRc = utShowMessage(message.data(), room, name.c_str());
    if (messageRc != 0 && messageRc != 1) abort();
    for (size_t idx = room; idx < message.size(); ++idx)
        if (message[idx] != 'Z') abort();
    const size_t messageLength = strnlen(message.data(), room);
    if (messageLength >= room) abort();
    for (size_t pos = 0; pos < messageLength; ++pos) {
        const unsigned char byte = static_cast<unsigned char>(message[pos]);
        if ((byte < 0x20 && byte != '\n') || byte == 0x7F) abort();
        if (byte == 0xC2 && pos + 1 < messageLength && static_cast<unsigned char>(message[pos + 1]) <= 0x9F &&
            static_cast<unsigned char>(message[pos + 1]) >= 0x80)
            abort();  // a C1 control raw
    }
    return 0;
}
