// Message catalogs and message retrieval: catalog opening with language fallbacks, the two
// message caches, parsing of the stored message layout and the insert formatter.
#include "common/nls/nls.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unistd.h>

#include "common/nls/locale.h"
#include "common/nls/nlsinternal.h"
#include "common/nls/nlsout.h"
#include "common/unx/childsettings.h"
#include "common/unx/pkstubs.h"
#include "common/unx/proclook.h"
#include "common/ut/num.h"

namespace {

// This is the only message object. Its work and insertValues buffers and its caches are shared by
// every entry point, which touch them under NlsLock.
nlsObject_t gNlsObject;
// Nested message mutex; "exists" between the first catalog open and nlterm.
std::recursive_mutex gNlsMutex;
// While this flag is false, NlsLock takes nothing and reports not held. Entry points then return
// no message, both before initMsgSys and after termMsgSys.
bool gNlsMutexExists = false;
// Process language for the local catalog; the runtime's locale set-up will own it.

const nl_catd kCatClosed = reinterpret_cast<nl_catd>(-1);
// This text is handed to catgets as the default. ReadMsg treats getting it back, by pointer or by
// equal content, as a missing message.
const char kDefaultText[] = "KPX1111M Error retrieving message %d from qrtclientV3.cat.\n";
const char kOpenFailed[] =
    "KPX0102W Unable to open the message repository %s. The American English repository will be used instead.\n";
const char kNotFound[] = "KPX9999E %s(%u): Message No %u could not be found.\n";
const char kCorrupted[] = "KPX9999E %s(%u): Message No %u is corrupted.\n";
const char kNoMemory[] = "KPX0109E Insufficient memory for allocation of message structure.\n";
// Bounds how many bytes of a text a callback receives; longer texts are cut at this length.
const unsigned kMaxCallbackText = 4860;

struct LangMap {
    const char* code;
    const char* dir;
};
// Maps a two-letter language to a catalog folder for the second attempt in openCat. Matching is
// case-sensitive, so "Ja" and "ja" map to different folders.
const LangMap kLangMap[] = {
    {"Ja", "Ja_JP"}, {"Zh", "Zh_CN"}, {"de", "de_DE"}, {"en", "en_US"}, {"es", "es_ES"},
    {"fr", "fr_FR"}, {"hu", "hu_HU"}, {"it", "it_IT"}, {"ja", "ja_JP"}, {"ko", "ko_KR"},
    {"pl", "pl_PL"}, {"pt", "pt_BR"}, {"zh", "zh_CN"},
};

// This is the output used for any severity without a callback of its own.
void stdoutOutput(char* text) { fputs(text, stdout); }

// Severity of a letter; -1 for M (not found), -2 for an unknown letter.
int severityOfLetter(char letter) {
    // A letter's severity is its index in this string, so 'I' gives 4, 'W' 5 and 'E' 6. The '\0'
    // check is needed because strchr would otherwise find the string's terminator.
    static const char kLetters[] = "ZTRKIWESL";
    if (letter == 'M') return -1;
    const char* found = letter != '\0' ? strchr(kLetters, letter) : nullptr;
    return found != nullptr ? static_cast<int>(found - kLetters) : -2;
}

// Messages of severity 3 to 7 keep their nine-character identifier at the front of the stored
// text. Lower severities have it stripped by ReadMsg.
bool keepsIdentifier(unsigned sev) { return sev >= 3 && sev <= 7; }

// Reports a missing or corrupted message: callback 6, trace and error log.
void reportBadMessage(const char* format, unsigned number) {
    // The report is built in the shared work buffer and names this source file without its folder,
    // this line and the message number. It then goes to callback 6, the trace and the error log.
    nlsObject_t* obj = &gNlsObject;
    const char* source = strrchr(__FILE__, '/') != nullptr ? strrchr(__FILE__, '/') + 1 : __FILE__;
    snprintf(obj->work, sizeof obj->work, format, source, static_cast<unsigned>(__LINE__), number);
    nlsSendToCallback(NLS_SEV_ERROR, obj->work);
    trPrintf(__FILE__, __LINE__, "%s", obj->work);
    LogMsg(obj->work);
}

// ---- ordered-insert form ----

struct InsertDesc {
    unsigned count;       // width/precision arguments before the value
    unsigned type;        // 0 int or pointer, 1 and 2 int, 3 double
    const char* conv;     // printf conversion, zero-ended inside the body
};

// This is the parsed form of an ordered body. It has n inserts, order mapping each caller argument
// to a value slot, and one descriptor per slot. Segments number n+1, printed as segment 0, value
// 0, segment 1 and so on up to segment n.
struct OrderedBody {
    unsigned n;
    unsigned char order[NLS_MAX_INSERTS];
    InsertDesc desc[NLS_MAX_INSERTS];
    const char* segment[NLS_MAX_INSERTS + 1];
    size_t segmentLen[NLS_MAX_INSERTS + 1];
};

// Skips the digits of a written width or precision; false when the number passes the
// insert-value area, which no value can fill beyond (a catalog asking for a field of a
// billion places would only make the formatting run for minutes).
bool skipFieldDigits(const char*& cursor) {
    // The loop stops as soon as the value passes NLS_WORK_SIZE, so a long run of digits cannot
    // overflow value.
    unsigned long value = 0;
    for (; *cursor >= '0' && *cursor <= '9'; ++cursor) {
        value = value * 10 + static_cast<unsigned long>(*cursor - '0');
        if (value > NLS_WORK_SIZE) return false;
    }
    return true;
}

// The longest conversion text taken: every valid one fits with room (flags once each, four
// digits of width and of precision, two length letters); the formatter rebuilds a wide text's
// conversion in a buffer of twice this size.
constexpr size_t kMaxConversionLen = 31;

// Checks one conversion text: "%", flags (each at most once), width, precision, length, one
// conversion letter that suits the type, and as many "*" as count. Nothing may follow it. A
// written width or precision is at most the insert-value area's size, and the whole text at
// most kMaxConversionLen characters.
bool conversionValid(const char* conv, unsigned count, unsigned type) {
    // strnlen reads at most one character more than the limit, so a conversion that is not
    // zero-ended within that limit is refused without a scan to its end.
    if (strnlen(conv, kMaxConversionLen + 1) > kMaxConversionLen) return false;
    const char* cursor = conv;
    if (*cursor++ != '%') return false;
    unsigned stars = 0;
    static const char kFlags[] = "-+ #0'";
    unsigned flagsSeen = 0;
    // Each flag character has its own bit, so a repeated flag such as "%--5d" is refused.
    for (const char* flag; *cursor != '\0' && (flag = strchr(kFlags, *cursor)) != nullptr; ++cursor) {
        const unsigned bit = 1u << (flag - kFlags);
        if ((flagsSeen & bit) != 0) return false;
        flagsSeen |= bit;
    }
    // A width or precision is either the caller's ("*") or written, never both.
    if (*cursor == '*') { ++stars; ++cursor; }
    else if (!skipFieldDigits(cursor)) return false;
    if (*cursor == '.') {
        ++cursor;
        if (*cursor == '*') { ++stars; ++cursor; }
        else if (!skipFieldDigits(cursor)) return false;
    }
    const char* length = cursor;
    while (*cursor != '\0' && strchr("hlLqjzt", *cursor) != nullptr) ++cursor;
    const size_t modifierLen = static_cast<size_t>(cursor - length);
    const auto modifierIs = [length, modifierLen](const char* known) {
        return strlen(known) == modifierLen && memcmp(length, known, modifierLen) == 0;
    };
    const char letter = *cursor;
    // Exactly one conversion letter must end the text, and the number of "*" must equal count. For
    // example "%*d" needs count 1, and "%*.*s" needs count 2.
    if (letter == '\0' || cursor[1] != '\0' || stars != count) return false;
    // Only the length modifiers that the formatter passes a value of the right kind for: any
    // other before "s" or "c" would make the C library read a byte text as a wide one.
    const bool plainOrLong = modifierIs("") || modifierIs("l");
    // Doubles accept only no modifier or "l". "%Lf" is refused because formatInsert always reads a
    // double for type 3.
    if (type == 3) return strchr("eEfFgGaA", letter) != nullptr && plainOrLong;
    // "%lc" passes here. formatWideInsert handles it for wide outputs, and formatInsert passes it
    // an int elsewhere.
    if (letter == 'c') return plainOrLong;
    if (strchr("diouxX", letter) != nullptr) {
        static const char* const kIntegerModifiers[] = {"", "hh", "h", "l", "ll", "q", "j", "z", "t"};
        for (const char* known : kIntegerModifiers) {
            if (modifierIs(known)) return true;
        }
        return false;
    }
    // Text conversions need type 0; "%ls" is accepted and handled as wide text by the formatter.
    if (letter == 's') return type == 0 && plainOrLong;
    return type == 0 && letter == 'p' && modifierIs("");
}

// Parses an ordered body (marker at byte 0) with every read bounded by len.
bool parseOrdered(const char* body, size_t len, OrderedBody* out) {
    // The layout is: byte 0 is the marker, then four unused bytes, byte 5 is n, then n order
    // bytes. Next come n descriptors, each a count byte, a type byte and a zero-ended conversion,
    // and then n+1 segments separated by zero bytes.
    size_t pos = 5;  // marker and four unused bytes
    if (pos >= len) return false;
    out->n = static_cast<unsigned char>(body[pos++]);
    // The order bytes are checked to lie inside len before any of them is read.
    if (out->n > NLS_MAX_INSERTS || pos + out->n > len) return false;
    // Each insert is named once: the order is a permutation of 0 .. n-1.
    bool named[NLS_MAX_INSERTS] = {};
    for (unsigned idx = 0; idx < out->n; ++idx) {
        out->order[idx] = static_cast<unsigned char>(body[pos++]);
        // Each order byte must name a slot below n that is not yet named. An order of {1,0} puts
        // the first caller argument into slot 1, and {0,0} is refused.
        if (out->order[idx] >= out->n || named[out->order[idx]]) return false;
        named[out->order[idx]] = true;
    }
    for (unsigned idx = 0; idx < out->n; ++idx) {
        if (pos + 2 > len) return false;
        out->desc[idx].count = static_cast<unsigned char>(body[pos]);
        out->desc[idx].type = static_cast<unsigned char>(body[pos + 1]);
        pos += 2;
        const char* end = static_cast<const char*>(memchr(body + pos, '\0', len - pos));
        // count above 2 is refused because formatValue passes at most two width arguments, and
        // type above 3 has no meaning to the formatter.
        if (end == nullptr || out->desc[idx].count > 2 || out->desc[idx].type > 3) return false;
        out->desc[idx].conv = body + pos;
        if (!conversionValid(out->desc[idx].conv, out->desc[idx].count, out->desc[idx].type)) return false;
        pos = static_cast<size_t>(end - body) + 1;
    }
    for (unsigned idx = 0; idx <= out->n; ++idx) {
        // pos may equal len, which gives an empty last segment because memchr over zero bytes
        // finds nothing.
        if (pos > len) return false;
        const char* end = static_cast<const char*>(memchr(body + pos, '\0', len - pos));
        const bool last = idx == out->n;
        if (end == nullptr && !last) return false;
        const size_t segLen = end != nullptr ? static_cast<size_t>(end - (body + pos)) : len - pos;
        out->segment[idx] = body + pos;
        // Segments are capped at NLS_SEGMENT_SIZE - 1 bytes, but pos advances past the whole
        // segment so the following segments stay aligned.
        out->segmentLen[idx] = segLen < NLS_SEGMENT_SIZE ? segLen : NLS_SEGMENT_SIZE - 1;
        pos += segLen + 1;
    }
    return true;
}

// Formats one value with a conversion and its width arguments.
template <typename T>
int formatValue(char* out, size_t room, const char* conv, unsigned count, const int* widths, T value) {
    // count chooses how many int width or precision arguments go before the value, matching the
    // "*" in the conversion.
    switch (count) {
        case 0: return snprintf(out, room, conv, value);
        case 1: return snprintf(out, room, conv, widths[0], value);
        default: return snprintf(out, room, conv, widths[0], widths[1], value);
    }
}

// Wide text in the local multibyte form, "_" for characters that have none.
void narrowWide(const wchar_t* wide, char* out, size_t size) {
    // A character that has no multibyte form becomes '_' and the conversion state is reset. The
    // loop stops before a character that would not fit whole with the terminator.
    size_t len = 0;
    mbstate_t state {};
    for (; wide != nullptr && *wide != L'\0'; ++wide) {
        char bytes[MB_LEN_MAX];
        size_t produced = wcrtomb(bytes, *wide, &state);
        if (produced == static_cast<size_t>(-1)) {
            bytes[0] = '_';
            produced = 1;
            state = mbstate_t{};
        }
        if (len + produced + 1 > size) break;
        memcpy(out + len, bytes, produced);
        len += produced;
    }
    out[len] = '\0';
}

// Fetches the caller's next argument for a descriptor and formats it.
int formatInsert(const InsertDesc& desc, va_list& args, char* out, size_t room) {
    // Width arguments are read before the value, in the order printf expects them. The value is
    // read with the type the conversion implies, so the caller's va_list stays aligned for the
    // next insert.
    int widths[2] = {0, 0};
    for (unsigned idx = 0; idx < desc.count; ++idx) widths[idx] = va_arg(args, int);
    const size_t convLen = strlen(desc.conv);
    const char letter = desc.conv[convLen - 1];
    if (desc.type == 3) return formatValue(out, room, desc.conv, desc.count, widths, va_arg(args, double));
    if (letter == 'p') return formatValue(out, room, desc.conv, desc.count, widths, va_arg(args, void*));
    if (letter == 's') {
        // "%ls" is rebuilt as "%s" with the same flags, width and precision; for example "%-10ls"
        // becomes "%-10s". The wide text is first narrowed into a per-thread buffer.
        if (convLen >= 3 && desc.conv[convLen - 2] == 'l') {
            char conv[64];
            snprintf(conv, sizeof conv, "%.*ss", static_cast<int>(convLen - 2), desc.conv);
            static thread_local char narrow[NLS_SEGMENT_SIZE];
            narrowWide(va_arg(args, const wchar_t*), narrow, sizeof narrow);
            return formatValue(out, room, conv, desc.count, widths, static_cast<const char*>(narrow));
        }
        const char* text = va_arg(args, const char*);
        // A null byte-text argument is printed as "(null)" instead of being passed to snprintf.
        return formatValue(out, room, desc.conv, desc.count, widths, text != nullptr ? text : "(null)");
    }
    if (letter == 'c') return formatValue(out, room, desc.conv, desc.count, widths, va_arg(args, int));
    // "ll" and "q" read a long long. Any other l, z, j or t reads a long, and hh, h or no modifier
    // read an int, which is what the promoted argument is.
    if (strstr(desc.conv, "ll") != nullptr || strchr(desc.conv, 'q') != nullptr)
        return formatValue(out, room, desc.conv, desc.count, widths, va_arg(args, long long));
    if (strchr(desc.conv, 'l') != nullptr || strchr(desc.conv, 'z') != nullptr ||
        strchr(desc.conv, 'j') != nullptr || strchr(desc.conv, 't') != nullptr)
        return formatValue(out, room, desc.conv, desc.count, widths, va_arg(args, long));
    return formatValue(out, room, desc.conv, desc.count, widths, va_arg(args, int));
}

// True for a wide-text or wide-character conversion ("ls", "lc").
bool isWideConversion(const InsertDesc& desc) {
    const size_t len = strlen(desc.conv);
    return len >= 3 && desc.conv[len - 2] == 'l' && (desc.conv[len - 1] == 's' || desc.conv[len - 1] == 'c');
}

// Formats a wide-text or wide-character value as wide text into a field of the conversion's
// width (right-aligned unless it has "-"); a wide character takes one place. Returns the
// number of wide characters written into out (room characters, zero-ended).
size_t formatWideInsert(const InsertDesc& desc, va_list& args, wchar_t* out, size_t room) {
    // The conversion is parsed again here because the C library's wide output is not used. Flags
    // are skipped while noting "-", and a negative "*" width turns on left alignment as in printf.
    int widths[2] = {0, 0};
    for (unsigned idx = 0; idx < desc.count; ++idx) widths[idx] = va_arg(args, int);
    unsigned nextWidth = 0;
    const char* cursor = desc.conv + 1;
    bool leftAlign = false;
    for (; *cursor != '\0' && strchr("-+ #0'", *cursor) != nullptr; ++cursor) leftAlign = leftAlign || *cursor == '-';
    long width = 0;
    if (*cursor == '*') {
        width = widths[nextWidth++];
        ++cursor;
        if (width < 0) {
            leftAlign = true;
            width = -width;
        }
    }
    for (; *cursor >= '0' && *cursor <= '9'; ++cursor) width = width * 10 + (*cursor - '0');
    // Precision -1 means no limit. A bare "." gives 0, and a negative "*" precision also means no
    // limit because only precision >= 0 cuts the value.
    long precision = -1;
    if (*cursor == '.') {
        ++cursor;
        precision = 0;
        if (*cursor == '*') {
            precision = widths[nextWidth++];
            ++cursor;
        }
        for (; *cursor >= '0' && *cursor <= '9'; ++cursor) precision = precision * 10 + (*cursor - '0');
    }
    wchar_t single[2] = {0, 0};
    const wchar_t* value;
    if (desc.conv[strlen(desc.conv) - 1] == 'c') {
        single[0] = static_cast<wchar_t>(va_arg(args, wint_t));
        value = single;
        // A wide character is stored as a one-character text with precision 1, so it fills exactly
        // one place.
        precision = 1;
    } else {
        value = va_arg(args, const wchar_t*);
        if (value == nullptr) value = L"(null)";
    }
    size_t valueLen = wcslen(value);
    if (precision >= 0 && static_cast<size_t>(precision) < valueLen) valueLen = static_cast<size_t>(precision);
    if (room == 0) return 0;
    const size_t limit = room - 1;
    // Padding is the width minus the value's length, never negative. For "%5ls" with L"ab" the pad
    // is 3, giving "   ab", or "ab   " with "-".
    const size_t pad = width > 0 && static_cast<size_t>(width) > valueLen ? static_cast<size_t>(width) - valueLen : 0;
    size_t len = 0;
    auto put = [&](wchar_t ch) {
        if (len < limit) out[len++] = ch;
    };
    // Every loop stops at the room's end, whatever width the caller's "*" argument gave.
    if (!leftAlign) for (size_t idx = 0; idx < pad && len < limit; ++idx) put(L' ');
    for (size_t idx = 0; idx < valueLen && len < limit; ++idx) put(value[idx]);
    if (leftAlign) for (size_t idx = 0; idx < pad && len < limit; ++idx) put(L' ');
    out[len] = L'\0';
    return len;
}

// Appends text to a byte sink of fixed size (used by the plain-text insert forms).
struct FixedSink {
    // The sink silently drops what does not fit and keeps the text zero-ended. len never passes
    // size - 1, and a size of 0 writes nothing.
    char* out;
    size_t size;
    size_t len;
    void add(const char* text, size_t count) {
        if (size == 0) return;
        const size_t room = size - 1 - len;
        const size_t take = count < room ? count : room;
        memcpy(out + len, text, take);
        len += take;
        out[len] = '\0';
    }
};

// Runs the insert formatter over a body, appending the pieces through add. With addWide
// (a wide sink), wide-text and wide-character values are kept as wide text and handed to it.
template <typename Add, typename AddWide>
int formatBody(const char* body, size_t bodyLen, va_list args, Add add, AddWide* addWide) {
    // A body starting with 0x01 is a plain printf format. A body starting with 0 is the ordered
    // form, and any other first byte yields no text.
    if (body == nullptr || bodyLen == 0) return 0;
    if (body[0] == 0x01) {
        static thread_local char text[NLS_PRINTF_SIZE];
        // The body after the marker ends at its first zero byte.
        va_list copy;
        va_copy(copy, args);
        // The printf form is formatted into a per-thread buffer, and output longer than the buffer
        // is clipped to its size less one.
        const int written = vsnprintf(text, sizeof text, body + 1, copy);
        va_end(copy);
        if (written <= 0) return 0;
        const size_t len = static_cast<size_t>(written) < sizeof text ? static_cast<size_t>(written) : sizeof text - 1;
        add(text, len);
        return static_cast<int>(len);
    }
    if (body[0] != '\0') return 0;
    OrderedBody parsed;
    if (!parseOrdered(body, bodyLen, &parsed)) return 0;
    nlsObject_t* obj = &gNlsObject;
    // Wide values go to a per-thread array. Byte values go to the shared insertValues, which is
    // why callers hold the message mutex.
    static thread_local wchar_t wideValues[NLS_WORK_SIZE];
    size_t valueStart[NLS_MAX_INSERTS] = {};
    size_t valueLen[NLS_MAX_INSERTS] = {};
    bool valueWide[NLS_MAX_INSERTS] = {};
    size_t used = 0;
    size_t wideUsed = 0;
    va_list copy;
    va_copy(copy, args);
    // Arguments are taken in caller order, and each is stored in its slot. With order {1,0} the
    // first argument is formatted first, but it is printed after segment 1.
    for (unsigned argIdx = 0; argIdx < parsed.n; ++argIdx) {
        const unsigned slot = parsed.order[argIdx];
        // A value's length always belongs to its start: both are set together.
        valueLen[slot] = 0;
        if (addWide != nullptr && isWideConversion(parsed.desc[slot])) {
            valueWide[slot] = true;
            valueStart[slot] = wideUsed;
            valueLen[slot] = formatWideInsert(parsed.desc[slot], copy, wideValues + wideUsed, NLS_WORK_SIZE - wideUsed);
            wideUsed += valueLen[slot];
            continue;
        }
        const size_t room = sizeof obj->insertValues - used;
        const int written = formatInsert(parsed.desc[slot], copy, obj->insertValues + used, room);
        valueWide[slot] = false;
        valueStart[slot] = used;
        // A failed or empty snprintf leaves the value empty. A value that was cut keeps room - 1
        // bytes, and the next value starts over its terminator.
        if (written > 0 && room > 1) {
            valueLen[slot] = static_cast<size_t>(written) < room ? static_cast<size_t>(written) : room - 1;
            used += valueLen[slot];
        }
    }
    va_end(copy);
    int total = 0;
    // The return value is the sum of segment and value lengths handed to the sinks, counted before
    // any sink cuts them.
    for (unsigned idx = 0; idx <= parsed.n; ++idx) {
        add(parsed.segment[idx], parsed.segmentLen[idx]);
        total += static_cast<int>(parsed.segmentLen[idx]);
        if (idx == parsed.n) break;
        if (valueWide[idx]) {
            (*addWide)(wideValues + valueStart[idx], valueLen[idx]);
        } else {
            add(obj->insertValues + valueStart[idx], valueLen[idx]);
        }
        total += static_cast<int>(valueLen[idx]);
    }
    return total;
}

// The two message caches are rings of entries, the most recent one at *ring. Takes an entry
// out of a ring that keeps other entries.
void unlinkFromRing(nlsMsg* entry) {
    // The ring head is left alone, so callers only unlink entries other than *ring. GetMsg checks
    // this for a cache hit, and the eviction path handles a single-entry ring separately.
    entry->prev->next = entry->next;
    entry->next->prev = entry->prev;
}

// Puts an entry that is in no ring at the front (the most recent position) of *ring.
void putInFront(nlsMsg** ring, nlsMsg* entry) {
    // The entry is placed between the head and its predecessor and then becomes the head.
    // Therefore (*ring)->prev is always the least recently used entry.
    if (*ring == nullptr) {
        entry->next = entry;
        entry->prev = entry;
    } else {
        nlsMsg* head = *ring;
        entry->next = head;
        entry->prev = head->prev;
        head->prev->next = entry;
        head->prev = entry;
    }
    *ring = entry;
}

// A wide sink that is never used (byte outputs).
struct NoWideSink {
    void operator()(const wchar_t*, size_t) const {}
};

// Converts multibyte text of len bytes to wide text appended to a wide buffer.
void appendWideFromBytes(nlsWcharBuffer* buffer, const char* text, size_t len) {
    // Text is copied in zero-ended chunks because addToBuffer with a length of 0 takes the length
    // from the terminator. A zero byte inside the text ends that chunk's conversion early.
    char chunk[NLS_SEGMENT_SIZE];
    while (len > 0) {
        const size_t take = len < sizeof chunk - 1 ? len : sizeof chunk - 1;
        memcpy(chunk, text, take);
        chunk[take] = '\0';
        buffer->addToBuffer(chunk, 0);
        text += take;
        len -= take;
    }
}

// Builds the formatted text of a cached entry into buffer; the mutex is held.
template <typename Buffer>
void buildMessage(const nlsMsg* entry, Buffer* buffer, va_list args) {
    const char* body = entry->text;
    size_t bodyLen = entry->textLen;
    // For severities 3 to 7 the first nine bytes (the identifier) are copied as plain text; only
    // the rest is run through the insert formatter.
    if (keepsIdentifier(entry->severity)) {
        const size_t idLen = bodyLen < 9 ? bodyLen : 9;
        char ident[10];
        memcpy(ident, entry->text, idLen);
        ident[idLen] = '\0';
        buffer->addToBuffer(ident, static_cast<unsigned>(strlen(ident)));
        body += idLen;
        bodyLen -= idLen;
    }
    nlOrderInsert(buffer, body, bodyLen, args);
}

// Looks the message up and formats it into a new text owned by the caller.
template <typename Buffer, typename Char>
int formatMessage(int number, Char*& out, va_list args, unsigned char* sev, bool english) {
    // out and *sev are cleared first so every early return leaves them empty. english applies to
    // the next GetMsg only, because GetMsg resets englishNext.
    GlobalRC* holder = GlobalRC::Instance();
    if (holder != nullptr) holder->set(number);
    out = nullptr;
    if (sev != nullptr) *sev = 0;
    NlsLock lock;
    if (!lock.held()) return 0;
    nlsObject_t* obj = &gNlsObject;
    if (english) obj->englishNext = true;
    const nlsMsg* entry = obj->GetMsg(static_cast<unsigned>(number));
    if (entry == nullptr) return 0;
    Buffer buffer;
    if (buffer.getBuffer() == nullptr) return 0;
    // The cached entry is used while the lock is held, because a later GetMsg may evict and free
    // it.
    buildMessage(entry, &buffer, args);
    if (buffer.getBuffer() == nullptr) return 0;
    const size_t bytes = buffer.getMsgLen();
    const size_t extra = sizeof(Char) == 1 ? 10 : 40;
    // The result is a fresh allocation that the caller frees. The extra zeroed bytes (10 for
    // bytes, 40 for wide text) keep it terminated. The return value is the byte length divided by
    // the character size.
    Char* text = static_cast<Char*>(calloc(1, bytes + extra));
    if (text == nullptr) return 0;
    memcpy(text, buffer.getBuffer(), bytes);
    out = text;
    if (sev != nullptr) *sev = entry->severity;
    return static_cast<int>(bytes / sizeof(Char));
}

}  // namespace

// ---- mutex and callbacks ----

NlsLock::NlsLock() : held_(false) {
    // The mutex is taken only after nlsCreateMutex. Since it is recursive, a thread that already
    // holds it can take it again.
    if (gNlsMutexExists) {
        gNlsMutex.lock();
        held_ = true;
    }
}

NlsLock::~NlsLock() {
    if (held_) gNlsMutex.unlock();
}

// These functions only switch the flag; the mutex object itself lasts as long as the process.
void nlsCreateMutex() { gNlsMutexExists = true; }
void nlsDestroyMutex() { gNlsMutexExists = false; }
bool nlsMutexExists() { return gNlsMutexExists; }

void nlsSendToCallback(unsigned sev, const char* text) {
    if (text == nullptr) return;
    // A severity beyond the table is sent to the last callback, and a missing callback falls back
    // to stdout.
    if (sev >= NLS_SEVERITIES) sev = NLS_SEVERITIES - 1;
    nlsOutputFn callback = gNlsObject.output[sev] != nullptr ? gNlsObject.output[sev] : stdoutOutput;
    const size_t len = strnlen(text, kMaxCallbackText);
    // The callback gets its own zero-ended copy of at most kMaxCallbackText bytes, freed after it
    // returns. If the allocation fails the text is dropped.
    char* copy = static_cast<char*>(malloc(len + 1));
    if (copy == nullptr) return;
    memcpy(copy, text, len);
    copy[len] = '\0';
    callback(copy);
    free(copy);
}

const char* nlsProcessLanguage() { return qrtLocale; }
// The process language is qrtLocale from the locale set-up; a null language empties it.
void nlsSetProcessLanguage(const char* lang) {
    snprintf(qrtLocale, sizeof qrtLocale, "%s", lang != nullptr ? lang : "");
}

// ---- the object ----

nlsObject_t* newNlsGlobalObject(nlsOutputFn* callbacks, int localeMode) {
    nlsObject_t* obj = &gNlsObject;
    // failedCatalog is freed before the memset, which would otherwise lose the pointer. The memset
    // also empties both cache rings and the index files.
    free(obj->failedCatalog);
    memset(static_cast<void*>(obj), 0, sizeof *obj);
    obj->schedLineStart = true;
    // Both catalogs start as the catopen failure value, so termMsgSys and ReadMsg treat them as
    // not open.
    obj->localCat = kCatClosed;
    obj->englishCat = kCatClosed;
    for (unsigned sev = 0; sev < NLS_SEVERITIES; ++sev) {
        obj->output[sev] = (callbacks != nullptr && callbacks[sev] != nullptr) ? callbacks[sev] : stdoutOutput;
    }
    snprintf(obj->msgPrefix, sizeof obj->msgPrefix, "KPX");
    // The locale is set up here, so qrtLocale is ready before initMsgSys chooses a catalog
    // language.
    psEnvInit(localeMode);
    return obj;
}

void destroyNlsGlobalObject() {
    free(gNlsObject.failedCatalog);
    gNlsObject.failedCatalog = nullptr;
}

nlsObject_t* getNlsGlobalObjectHandle() { return &gNlsObject; }

void setNlsGlobalObjectMsgPrefix(const char* prefix) {
    snprintf(gNlsObject.msgPrefix, sizeof gNlsObject.msgPrefix, "%s", prefix != nullptr ? prefix : "");
}

void destroyNlsGlobalCache() {}

static void setFailedCatalog(nlsObject_t* obj, const char* text) {
    free(obj->failedCatalog);
    obj->failedCatalog = strdup(text);
}

// dir/lang/name into path, with one separator after dir also when dir ends with one (the
// installation folder comes with its closing "/").
static void joinCatalogPath(char* path, size_t size, const char* dir, const char* lang, const char* name) {
    // For example dir "/opt/x/", lang "en_US" and name "a.cat" give "/opt/x/en_US/a.cat", while an
    // empty dir gives "/en_US/a.cat".
    const size_t dirLen = strlen(dir);
    const char* separator = dirLen > 0 && dir[dirLen - 1] == '/' ? "" : "/";
    snprintf(path, size, "%s%s%s/%s", dir, separator, lang, name);
}

// This process as a catalog mark names it (/proc/self/stat): its start time (field 22) and
// where the environment it was loaded with lies (fields 50 and 51, the bounds of its texts).
namespace {
struct ThisProcess {
    unsigned long long startTime = 0;
    unsigned long long environmentStart = 0;
    unsigned long long environmentEnd = 0;
};
}  // namespace

// Reads ThisProcess; false when /proc/self/stat cannot be read or does not show the fields.
static bool lookAtThisProcess(ThisProcess* self) {
    char line[2048];
    if (pkReadProcFile("/proc/self/stat", line, sizeof line) <= 0) return false;
    long long fields[49];  // fields 3 to 51
    if (pkStatFields(line, fields, 49) != 49) return false;
    self->startTime = static_cast<unsigned long long>(fields[19]);
    self->environmentStart = static_cast<unsigned long long>(fields[47]);
    self->environmentEnd = static_cast<unsigned long long>(fields[48]);
    // Both environment bounds must form a non-empty range; otherwise the process counts as not
    // looked at.
    return self->environmentEnd > self->environmentStart;
}

// KPX0102W naming path on output callback 5, unless this process already told it for that
// path (PK_CATALOG_WARNED_VARIABLE): the mark names this process by its number and start time,
// and a value the process was loaded with (one exported before an exec of it) is none of its
// own. Where the process cannot be looked at, every opening tells it. Called with the message
// mutex held.
static void tellCatalogNotOpened(nlsObject_t* obj, const char* path) {
    ThisProcess self;
    const bool known = lookAtThisProcess(&self);
    char mark[NLS_PATH_SIZE * 2 + 64];
    // The mark is "pid starttime path". A later process that reuses the same pid has a different
    // start time and so does not match it.
    snprintf(mark, sizeof mark, "%ld %llu %s", static_cast<long>(getpid()), self.startTime, path);
    const char* told = getenv(PK_CATALOG_WARNED_VARIABLE);
    const uintptr_t toldAt = reinterpret_cast<uintptr_t>(told);
    // A value lying inside the environment block the process was loaded with came from before an
    // exec, so the warning is given again.
    const bool loadedWith = toldAt >= self.environmentStart && toldAt < self.environmentEnd;
    if (known && told != nullptr && !loadedWith && strcmp(told, mark) == 0) return;
    snprintf(obj->work, sizeof obj->work, kOpenFailed, path);
    nlsSendToCallback(NLS_SEV_WARNING, obj->work);
    // The mark is stored only when the process could be looked at. Otherwise every failed open
    // warns, as described above.
    if (known) (void)setenv(PK_CATALOG_WARNED_VARIABLE, mark, 1);
}

int nlsObject_t::openCat(const char* dir, const char* lang, const char* file, nl_catd& handle) {
    if (TR_NLS) {
        trPrintf(__FILE__, __LINE__, "openCat(): lang: '%s', reposFile: '%s', dsdir: '%s', eitherCatP: %p\n",
                 lang, file, dir, static_cast<void*>(&handle));
    }
    // An empty or null file name means NLS_DEFAULT_REPOSITORY. The length check uses the longer of
    // the two names.
    const char* name = (file != nullptr && file[0] != '\0') ? file : NLS_DEFAULT_REPOSITORY;
    const size_t longer = strlen(name) > strlen(NLS_DEFAULT_REPOSITORY) ? strlen(name) : strlen(NLS_DEFAULT_REPOSITORY);
    if (strlen(dir) + strlen(lang) + longer + 2 > NLS_PATH_SIZE - 1) {
        if (TR_NLS) trPrintf(__FILE__, __LINE__, "openCat(): The passed arguments are too long\n");
        return NLS_RC_OPEN_FAILED;
    }
    char path[NLS_PATH_SIZE * 2];
    joinCatalogPath(path, sizeof path, dir, lang, name);
    handle = catopen(path, NL_CAT_LOCALE);
    // catopen with a bare name, with no "/" in it, searches the locations given by NLSPATH, which
    // is the second try before any language variant.
    if (handle == kCatClosed) handle = catopen(name, NL_CAT_LOCALE);
    if (TR_NLS) {
        trPrintf(__FILE__, __LINE__, "catopen() returned %p (%d) errno = %d '%s'\n", static_cast<void*>(handle),
                 handle == kCatClosed ? -1 : 0, errno, strerror(errno));
    }
    if (handle != kCatClosed) return 0;

    char second[NLS_PATH_SIZE];
    // The language variant for the next try is chosen here. zh_TW.BIG5 gives Zh_TW, and a name
    // with a code set such as de_DE.UTF-8 is cut to de_DE. A two-letter code goes through
    // kLangMap, and an unknown one gives en_US.
    if (strcmp(lang, "zh_TW.BIG5") == 0) {
        snprintf(second, sizeof second, "Zh_TW");
    } else if (strchr(lang, '.') != nullptr) {
        snprintf(second, sizeof second, "%.*s", static_cast<int>(strchr(lang, '.') - lang), lang);
    } else if (strlen(lang) == 2) {
        const char* mapped = nullptr;
        for (const LangMap& row : kLangMap) {
            if (strcmp(row.code, lang) == 0) mapped = row.dir;
        }
        if (mapped == nullptr) {
            if (TR_NLS) {
                trPrintf(__FILE__, __LINE__, "Language specification \"%s\" not found, substituting US English\n", lang);
            }
            mapped = "en_US";
        }
        snprintf(second, sizeof second, "%s", mapped);
    } else {
        snprintf(second, sizeof second, "%s", lang);
    }
    if (strlen(dir) + strlen(second) + strlen(name) + 2 > NLS_PATH_SIZE - 1) return NLS_RC_OPEN_FAILED;
    joinCatalogPath(path, sizeof path, dir, second, name);
    handle = catopen(path, NL_CAT_LOCALE);
    if (handle != kCatClosed) return 0;
    // Only the path of this last attempt is recorded, so it is the one the KPX0102W warning names.
    setFailedCatalog(this, path);
    return NLS_RC_OPEN_FAILED;
}

int nlsObject_t::initMsgSys(const char* repository, const char* catFile, cliType_t type, unsigned limit,
                            const char* dir, char* localeOut, size_t localeOutSize) {
    if (repository == nullptr) repository = "";
    if (dir == nullptr) dir = "";
    // NLS_RC_CATALOG is returned before the mutex exists and before any catalog is touched.
    if (strlen(repository) >= NLS_PATH_SIZE || strlen(dir) > NLS_MAX_DIR_LEN) return NLS_RC_CATALOG;
    // Query-only utilities never change the process locale when they choose the catalog language.
    const bool queryOnly = type == ctUtlAppl;
    localCat = kCatClosed;
    cacheLimit = limit;
    // The mutex is marked as existing before the lock is taken, so the rest of the set-up runs
    // under it.
    nlsCreateMutex();
    NlsLock lock;

    const char* englishFile = NLS_DEFAULT_REPOSITORY;
    const char* localFile = NLS_DEFAULT_REPOSITORY;
    if (repository[0] != '\0') {
        FlushNLSCache(&localCache);
        FlushNLSCache(&englishCache);
        // Only utility client types read English from catFile and local text from repository.
        // Other types, or an empty repository, use NLS_DEFAULT_REPOSITORY for both.
        if (type == ctUtlAppl || type == ctCLUtlAppl || type == ctGUIUtlAppl) {
            englishFile = catFile != nullptr ? catFile : "";
            localFile = repository;
        }
    }
    // The English catalog must open; without it initialisation fails with a warning.
    if (openCat(dir, "en_US", englishFile, englishCat) != 0) {
        tellCatalogNotOpened(this, failedCatalog != nullptr ? failedCatalog : "???");
        return NLS_RC_CATALOG;
    }
    if (repository[0] == '\0' || catFile == nullptr || catFile[0] == '\0') {
        // Without a repository or a catalog file the local catalog is the English handle itself.
        // termMsgSys detects this and closes the handle only once.
        localCat = englishCat;
        return 0;
    }
    // The repository name is recorded first, and openCat replaces it with the last path it tried
    // when it fails.
    setFailedCatalog(this, repository);
    auto setLocaleOut = [&](const char* lang) {
        nlsSetProcessLanguage(lang);
        if (localeOut != nullptr && localeOutSize > 0) snprintf(localeOut, localeOutSize, "%s", lang);
    };
    if (qrtLocale[0] != '\0') {
        if (openCat(dir, qrtLocale, localFile, localCat) == 0) return 0;
    } else {
        // With no supported language from the locale set-up, the language is taken from
        // LC_MESSAGES, and C is read as en_US.
        if (!queryOnly) setlocale(LC_ALL, "");
        const char* messages = setlocale(LC_MESSAGES, nullptr);
        char lang[64];
        snprintf(lang, sizeof lang, "%s", messages != nullptr ? messages : "C");
        if (strcmp(lang, "C") == 0) snprintf(lang, sizeof lang, "en_US");
        setLocaleOut(lang);
        if (strcmp(lang, "C") != 0 && openCat(dir, lang, localFile, localCat) == 0) return 0;
    }
    const size_t pathLen = strlen(localFile) + strlen(dir) + strlen(qrtLocale) + 2;
    setLocaleOut("en_US");
    localCat = englishCat;
    tellCatalogNotOpened(this, pathLen >= NLS_PATH_SIZE || failedCatalog == nullptr ? "???" : failedCatalog);
    return 0;
}

void nlsObject_t::FlushNLSCache(nlsMsg** ring) {
    nlsMsg* head = *ring;
    if (head == nullptr) return;
    nlsMsg* entry = head;
    // The loop frees each entry around the ring until it is back at the head, and it also stops at
    // a null link. Afterwards the ring is empty.
    do {
        nlsMsg* next = entry->next;
        if (TR_NLS) trPrintf(__FILE__, __LINE__, "Flushing cache entry for message: %d\n", entry->number);
        free(entry);
        entry = next;
    } while (entry != head && entry != nullptr);
    *ring = nullptr;
}

int nlsObject_t::termMsgSys() {
    NlsLock lock;
    for (FILE*& index : indexFiles) {
        if (index != nullptr) {
            fflush(index);
            fclose(index);
            index = nullptr;
        }
    }
    // A local handle shared with English is not closed here, so the same handle is never closed
    // twice.
    if (localCat != kCatClosed && localCat != englishCat) catclose(localCat);
    if (englishCat != kCatClosed) catclose(englishCat);
    localCat = kCatClosed;
    englishCat = kCatClosed;
    // The flag is cleared while the lock is still held. The destructor still unlocks, because
    // held_ was set when the lock was taken.
    nlsDestroyMutex();
    return 0;
}

nlsMsg* nlsObject_t::ReadMsg(unsigned number, int english) {
    nl_catd cat = english ? englishCat : localCat;
    if (cat == kCatClosed) return nullptr;
    errno = 0;
    // Every message is read from set 1 of the catalog, with number as the message number.
    const char* text = catgets(cat, 1, static_cast<int>(number), kDefaultText);
    if (TR_NLS) {
        trPrintf(__FILE__, __LINE__, "catgets(%u) returned %s (errno %d)\n", number,
                 text == kDefaultText ? "the default text" : "a message", errno);
    }
    if (text == nullptr || text == kDefaultText || strcmp(text, kDefaultText) == 0) {
        reportBadMessage(kNotFound, number);
        return nullptr;
    }
    const size_t len = strlen(text);
    // Identifier: prefix (3), digits from the fourth character, then the severity letter.
    size_t letterPos = 3;
    while (letterPos < len && text[letterPos] >= '0' && text[letterPos] <= '9') ++letterPos;
    if (letterPos < 4) letterPos = 4;
    const int sev = letterPos < len && len >= 5 && text[3] >= '0' && text[3] <= '9'
                        ? severityOfLetter(text[letterPos])
                        : -2;
    // Severity M marks a message that is not available. It yields no entry and, unlike a bad
    // letter, no report.
    if (sev == -1) return nullptr;
    if (sev < 0) {
        reportBadMessage(kCorrupted, number);
        return nullptr;
    }
    char help[NLS_HELP_SIZE] = "";
    size_t textEnd = len;
    // Text after the last 0x12 byte is cut off the message. It becomes the help topic when it is
    // at most 15 bytes long counting the mark.
    const char* lastMark = strrchr(text, 0x12);
    if (lastMark != nullptr) {
        textEnd = static_cast<size_t>(lastMark - text);
        if (len - textEnd <= 15) snprintf(help, sizeof help, "%s", lastMark + 1);
    }
    const bool keep = keepsIdentifier(static_cast<unsigned>(sev));
    char copy[NLS_WORK_SIZE];
    size_t copyLen = 0;
    if (keep) {
        for (size_t pos = 0; pos < textEnd && copyLen + 1 < sizeof copy; ++pos) {
            // With a five-digit number the first digit is dropped, so "KPX12345E" is stored as
            // "KPX2345E".
            if (pos == 3 && letterPos > 7) continue;  // five-digit number shown with four
            copy[copyLen++] = text[pos];
        }
    } else {
        // Without the identifier, the text starts two bytes after the letter, which also skips the
        // separator that follows it.
        for (size_t pos = letterPos + 2; pos < textEnd && copyLen + 1 < sizeof copy; ++pos) copy[copyLen++] = text[pos];
    }
    // The entry and its text are one allocation, with the text stored after the header. One free
    // releases both.
    nlsMsg* entry = static_cast<nlsMsg*>(calloc(1, sizeof(nlsMsg) + copyLen + 1));
    if (entry == nullptr) {
        nlsSendToCallback(NLS_SEV_ERROR, kNoMemory);
        trPrintf(__FILE__, __LINE__, "%s", kNoMemory);
        return nullptr;
    }
    entry->number = static_cast<uint16_t>(number);
    entry->severity = static_cast<uint8_t>(sev);
    memcpy(entry->helpTopic, help, sizeof help);
    entry->textLen = static_cast<uint32_t>(copyLen);
    memcpy(entry->text, copy, copyLen);
    // Zero bytes are stored as 0x10; the first five bytes follow the marker rule.
    unsigned char* bytes = reinterpret_cast<unsigned char*>(entry->text);
    size_t from = 0;
    // Zero bytes are stored as 0x10. When the copy does not start with 0x01, byte 0 and bytes 2 to
    // 4 are turned back into zero according to the bits 8, 4 and 2 of byte 1. Every later 0x10
    // becomes zero.
    if (copyLen > 0 && bytes[0] != 0x01) {
        if (bytes[0] == 0x10) bytes[0] = 0;
        const unsigned char flags = copyLen > 1 ? bytes[1] : 0;
        static const unsigned char kBits[] = {8, 4, 2};
        for (size_t pos = 2; pos < 5 && pos < copyLen; ++pos) {
            if (bytes[pos] == 0x10 && (flags & kBits[pos - 2]) != 0) bytes[pos] = 0;
        }
        from = 5;
    }
    for (size_t pos = from; pos < copyLen; ++pos) {
        if (bytes[pos] == 0x10) bytes[pos] = 0;
    }
    // A damaged ordered-insert table makes the message unusable rather than overrun.
    const size_t bodyStart = keep ? (copyLen < 9 ? copyLen : 9) : 0;
    // The ordered layout is checked once here, so the formatter and nlapimsg later parse only
    // bodies that passed.
    if (bodyStart < copyLen && bytes[bodyStart] == 0 &&
        !nlsOrderedBodyValid(entry->text + bodyStart, copyLen - bodyStart)) {
        free(entry);
        reportBadMessage(kCorrupted, number);
        return nullptr;
    }
    return entry;
}

unsigned nlsObject_t::ReadIndex(unsigned number, int english) {
    static const char kIndexNotFound[] = "KPX0106E Message index not found for message %u.\n";
    static const char kIndexUnreadable[] = "KPX0105E Error trying to read index for message %u from repository '%s'.\n";
    FILE* index = indexFiles[english ? 1 : 0];
    unsigned char bytes[2];
    // The two-byte entry for a message lies at offset 62 + 2 × number. A missing file or a failed
    // seek or read reports the error and returns 0.
    if (index == nullptr || fseek(index, 62L + 2L * static_cast<long>(number), SEEK_SET) != 0 ||
        fread(bytes, 1, sizeof bytes, index) != sizeof bytes) {
        snprintf(work, sizeof work, kIndexUnreadable, number, failedCatalog != nullptr ? failedCatalog : "");
        nlsSendToCallback(NLS_SEV_ERROR, work);
        return 0;
    }
    const unsigned value = GetTwo(bytes);
    // An index value of 0 means the message is not indexed. It is reported but still returned.
    if (value == 0) {
        snprintf(work, sizeof work, kIndexNotFound, number);
        nlsSendToCallback(NLS_SEV_ERROR, work);
    }
    return value;
}

nlsMsg* nlsObject_t::GetMsg(unsigned number) {
    if (TR_NLS) trPrintf(__FILE__, __LINE__, "Searching for message number: %d\n", static_cast<int>(number));
    // englishNext selects the English ring and catalog for this lookup only, and every return
    // clears it.
    nlsMsg** ring = englishNext ? &englishCache : &localCache;
    if (*ring != nullptr) {
        nlsMsg* entry = *ring;
        do {
            if (entry->number == number) {
                // A hit is moved to the front, so the ring stays ordered from most to least
                // recently used.
                if (entry != *ring) {
                    unlinkFromRing(entry);
                    putInFront(ring, entry);
                }
                englishNext = false;
                return entry;
            }
            entry = entry->next;
        } while (entry != *ring);
    }
    nlsMsg* entry = ReadMsg(number, englishNext ? 1 : 0);
    // A message missing from the local catalog is read from English. It is cached in the local
    // ring, so later local lookups find it.
    if (entry == nullptr && !englishNext) entry = ReadMsg(number, 1);
    if (entry == nullptr) {
        englishNext = false;
        return nullptr;
    }
    unsigned count = 0;
    if (*ring != nullptr) {
        nlsMsg* walk = *ring;
        do {
            ++count;
            walk = walk->next;
        } while (walk != *ring);
    }
    // When the ring holds cacheLimit entries or more, the oldest entry is freed before the new one
    // is added. With a limit of 2 and ring A, B, reading C frees B and leaves C, A.
    if (*ring != nullptr && count >= cacheLimit) {
        nlsMsg* oldest = (*ring)->prev;
        if (oldest == *ring) *ring = nullptr;
        else unlinkFromRing(oldest);
        free(oldest);
    }
    putInFront(ring, entry);
    englishNext = false;
    return entry;
}

int nlsObject_t::nlVmessage(int number, char*& out, va_list args, unsigned char* sev) {
    return formatMessage<nlsCharBuffer>(number, out, args, sev, false);
}

int nlsObject_t::nlVmessage(int number, wchar_t*& out, va_list args, unsigned char* sev) {
    return formatMessage<nlsWcharBuffer>(number, out, args, sev, false);
}

// ---- buffers ----

nlsBuffer::nlsBuffer(unsigned sizeKB) : data_(nullptr), sizeKB_(sizeKB < 4 ? 4 : sizeKB), len_(0) {
    data_ = static_cast<char*>(calloc(sizeKB_, 1024));
    if (data_ == nullptr) sizeKB_ = 0;
}

nlsBuffer::~nlsBuffer() { free(data_); }

void nlsBuffer::checkBuffer(size_t need) {
    if (data_ == nullptr || need <= sizeKB_ * 1024) return;
    // The buffer grows to the next multiple of 4096 above need. A need of 5000 gives 8192, and a
    // need of 8192 gives 12288.
    const size_t newSize = ((need >> 12) + 1) * 4096;
    char* grown = static_cast<char*>(realloc(data_, newSize));
    if (grown == nullptr) {
        // If realloc fails, all text gathered so far is dropped, and later appends see a null
        // buffer and add nothing.
        free(data_);
        data_ = nullptr;
        sizeKB_ = 0;
        len_ = 0;
        return;
    }
    memset(grown + sizeKB_ * 1024, 0, newSize - sizeKB_ * 1024);
    data_ = grown;
    sizeKB_ = newSize / 1024;
}

bool nlsBuffer::roomFor(size_t need) {
    checkBuffer(need);
    if (data_ == nullptr) {
        len_ = 0;
        return false;
    }
    return true;
}

void nlsCharBuffer::addToBuffer(const char* text, unsigned len) {
    // A length of 0 means the text is zero-ended.
    const size_t count = len != 0 ? len : strlen(text);
    if (!roomFor(len_ + count + 1)) return;
    memcpy(data_ + len_, text, count);
    len_ += count;
    data_[len_] = '\0';
}

void nlsCharBuffer::addToBuffer(const wchar_t* text, unsigned len) {
    const size_t count = len != 0 ? len : wcslen(text);
    // Room of 4 bytes per wide character plus 4 is reserved before narrowing.
    if (!roomFor(len_ + 4 * count + 4)) return;
    len_ += nlsNarrowInto(data_ + len_, text, count);
}

size_t nlsNarrowInto(char* out, const wchar_t* text, size_t count) {
    mbstate_t state {};
    size_t used = 0;
    for (size_t idx = 0; idx < count; ++idx) {
        // A character with no multibyte form becomes '_' with the state reset. The return value
        // does not count the terminator.
        size_t produced = wcrtomb(out + used, text[idx], &state);
        if (produced == static_cast<size_t>(-1)) {
            out[used] = '_';
            produced = 1;
            state = mbstate_t{};
        }
        used += produced;
    }
    out[used] = '\0';
    return used;
}

void nlsWcharBuffer::addToBuffer(const wchar_t* text, unsigned len) {
    const size_t count = len != 0 ? len : wcslen(text);
    // len_ counts bytes, so the terminator goes at len_ divided by the size of wchar_t.
    if (!roomFor(len_ + 4 * count + 4)) return;
    memcpy(data_ + len_, text, count * sizeof(wchar_t));
    len_ += count * sizeof(wchar_t);
    reinterpret_cast<wchar_t*>(data_)[len_ / sizeof(wchar_t)] = L'\0';
}

void nlsWcharBuffer::addToBuffer(const char* text, unsigned len) {
    const size_t count = len != 0 ? len : strlen(text);
    if (!roomFor(len_ + 4 * count + 4 + sizeof(wchar_t))) return;
    mbstate_t state {};
    const char* src = text;
    const char* end = text + count;
    wchar_t* dest = reinterpret_cast<wchar_t*>(data_ + len_);
    while (src < end) {
        wchar_t wide = 0;
        size_t used = mbrtowc(&wide, src, static_cast<size_t>(end - src), &state);
        // An invalid or cut sequence becomes '_' and consumes one byte. A zero byte is stored as a
        // wide zero and also consumes one byte, so bytes after it are still converted.
        if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2)) {
            wide = L'_';
            used = 1;
            state = mbstate_t{};
        } else if (used == 0) {
            used = 1;
        }
        *dest++ = wide;
        len_ += sizeof(wchar_t);
        src += used;
    }
    *dest = L'\0';
}

// ---- insert formatter ----

bool nlsOrderedBodyValid(const char* body, size_t bodyLen) {
    OrderedBody parsed;
    return parseOrdered(body, bodyLen, &parsed);
}

int nlOrderInsert(nlsCharBuffer* buffer, const char* body, size_t bodyLen, va_list args) {
    // Without a wide sink, "%ls" values are narrowed by formatInsert and appended as bytes.
    return formatBody(
        body, bodyLen, args,
        [&](const char* text, size_t len) {
            if (len > 0) buffer->addToBuffer(text, static_cast<unsigned>(len));
        },
        static_cast<NoWideSink*>(nullptr));
}

int nlOrderInsert(nlsWcharBuffer* buffer, const char* body, size_t bodyLen, va_list args) {
    auto addWide = [&](const wchar_t* text, size_t len) {
        if (len > 0) buffer->addToBuffer(text, static_cast<unsigned>(len));
    };
    // Byte pieces are converted to wide text, while wide values skip the multibyte round trip.
    return formatBody(
        body, bodyLen, args, [&](const char* text, size_t len) { appendWideFromBytes(buffer, text, len); },
        &addWide);
}

int nlOrderInsert(char* out, size_t outSize, const char* body, size_t bodyLen, va_list args) {
    FixedSink sink{out, outSize, 0};
    if (outSize > 0) out[0] = '\0';
    formatBody(
        body, bodyLen, args, [&](const char* text, size_t len) { sink.add(text, len); },
        static_cast<NoWideSink*>(nullptr));
    // The return value is the length actually written, after the sink has cut to outSize.
    return static_cast<int>(sink.len);
}

int nlOrderInsert(wchar_t* out, size_t outSize, const char* body, size_t bodyLen, va_list args) {
    if (outSize == 0) return 0;
    size_t len = 0;
    out[0] = L'\0';
    auto addWide = [&](const wchar_t* text, size_t count) {
        for (size_t idx = 0; idx < count && len + 1 < outSize; ++idx) out[len++] = text[idx];
        out[len] = L'\0';
    };
    auto addBytes = [&](const char* text, size_t count) {
        mbstate_t state {};
        const char* end = text + count;
        while (text < end && len + 1 < outSize) {
            wchar_t wide = 0;
            size_t used = mbrtowc(&wide, text, static_cast<size_t>(end - text), &state);
            // A zero byte inside a piece is stored as a wide zero. An invalid sequence becomes
            // '_'. Copying stops when only the terminator's place is left.
            if (used == static_cast<size_t>(-1) || used == static_cast<size_t>(-2) || used == 0) {
                wide = used == 0 ? L'\0' : L'_';
                used = 1;
                state = mbstate_t{};
            }
            out[len++] = wide;
            text += used;
        }
        out[len] = L'\0';
    };
    formatBody(body, bodyLen, args, addBytes, &addWide);
    return static_cast<int>(len);
}

// ---- formatting entry points ----

// The formatted-text entry points, one row per catalog: the va_list form, the variadic form
// and whether the message comes from the English catalog. Each row gives both forms for byte
// and for wide text.
#define NLS_FOR_EACH_FORMATTING_ENTRY(X) \
    X(nlvsprintf, nlsprintf, false)      \
    X(nlEngvsprintf, nlEngsprintf, true)
// The va_list form formats through formatMessage with the row's English choice, and the variadic
// form hands its arguments to it. Both return the character count and leave out null on failure.
#define NLS_FORMATTING_ENTRY(vname, name, english, Char, Buffer)                                  \
    int vname(Char*& out, int number, va_list args) {                                             \
        return formatMessage<Buffer>(number, out, args, nullptr, english);                        \
    }                                                                                             \
    int name(Char*& out, int number, ...) { NLS_RETURN_VARARGS(int, number, vname(out, number, args)); }
#define NLS_FORMATTING_ENTRIES(vname, name, english)                 \
    NLS_FORMATTING_ENTRY(vname, name, english, char, nlsCharBuffer) \
    NLS_FORMATTING_ENTRY(vname, name, english, wchar_t, nlsWcharBuffer)
// This generates nlvsprintf, nlsprintf, nlEngvsprintf and nlEngsprintf, each for char and for
// wchar_t output.
NLS_FOR_EACH_FORMATTING_ENTRY(NLS_FORMATTING_ENTRIES)
#undef NLS_FORMATTING_ENTRIES
#undef NLS_FORMATTING_ENTRY
#undef NLS_FOR_EACH_FORMATTING_ENTRY

char* nlMessage(char*& out, int number, ...) {
    // The result is the formatted text, or null when the message could not be found or formatted.
    NLS_RETURN_VARARGS(auto, number, (gNlsObject.nlVmessage(number, out, args, nullptr), out));
}

wchar_t* nlMessage(wchar_t*& out, int number, ...) {
    NLS_RETURN_VARARGS(auto, number, (gNlsObject.nlVmessage(number, out, args, nullptr), out));
}

int nlresponse(int number, char* out) {
    NlsLock lock;
    if (!lock.held() || out == nullptr) return -1;
    const nlsMsg* entry = gNlsObject.GetMsg(static_cast<unsigned>(number));
    if (entry == nullptr) return -1;
    // The help topic is copied whole, so out must hold NLS_HELP_SIZE bytes; its last byte is
    // forced to zero.
    memcpy(out, entry->helpTopic, NLS_HELP_SIZE);
    out[NLS_HELP_SIZE - 1] = '\0';
    return 0;
}

// This builds the message with each insert shown as "*". The result is built in the shared work
// buffer under the lock, then copied into out and cut to outSize.
int nlapimsg(int number, char* out, unsigned char english, size_t outSize) {
    if (out == nullptr || outSize == 0) return -1;
    out[0] = '\0';
    NlsLock lock;
    if (!lock.held()) return -1;
    nlsObject_t* obj = &gNlsObject;
    if (english == 1) obj->englishNext = true;
    const nlsMsg* entry = obj->GetMsg(static_cast<unsigned>(number));
    if (entry == nullptr) return -1;
    FixedSink sink{obj->work, sizeof obj->work, 0};
    obj->work[0] = '\0';
    const char* body = entry->text;
    size_t bodyLen = entry->textLen;
    if (keepsIdentifier(entry->severity)) {
        const size_t idLen = bodyLen < 9 ? bodyLen : 9;
        sink.add(entry->text, idLen);
        body += idLen;
        bodyLen -= idLen;
    }
    // An ordered body is rebuilt as its segments joined by "*". A body that fails to parse leaves
    // only the identifier, and the return value is still 0.
    if (bodyLen > 0 && body[0] == '\0') {
        OrderedBody parsed;
        if (parseOrdered(body, bodyLen, &parsed)) {
            for (unsigned idx = 0; idx <= parsed.n; ++idx) {
                sink.add(parsed.segment[idx], parsed.segmentLen[idx]);
                if (idx < parsed.n) sink.add("*", 1);
            }
        }
    } else if (bodyLen > 0 && body[0] == 0x01) {
        const char* cursor = body + 1;
        const char* end = body + strnlen(body, bodyLen);
        // In the printf form every conversion up to its letter becomes "*", and "%%" is kept.
        // "\x01File %s not found (%-5d)" gives "File * not found (*)".
        while (cursor < end) {
            if (*cursor != '%') {
                sink.add(cursor++, 1);
                continue;
            }
            if (cursor + 1 < end && cursor[1] == '%') {
                sink.add("%%", 2);
                cursor += 2;
                continue;
            }
            const char* letter = cursor + 1;
            while (letter < end && strchr("cdeEfgGiopsuxX", *letter) == nullptr) ++letter;
            sink.add("*", 1);
            cursor = letter < end ? letter + 1 : end;
        }
    }
    snprintf(out, outSize, "%s", obj->work);
    return 0;
}

unsigned char nlGetMsgSev(int number) {
    if (TR_NLS || TR_EXTRC_DETAIL) trPrintf(__FILE__, __LINE__, "Getting severity for message %d\n", number);
    NlsLock lock;
    // If the lock cannot be taken the result is NLS_SEV_ERROR, and a missing message gives
    // NLS_NO_SEVERITY.
    if (!lock.held()) return NLS_SEV_ERROR;
    const nlsMsg* entry = gNlsObject.GetMsg(static_cast<unsigned>(number));
    return entry != nullptr ? entry->severity : static_cast<unsigned char>(NLS_NO_SEVERITY);
}

// ---- event-log items ----

namespace {

enum : unsigned { ITEM_CHAR = 1, ITEM_SHORT = 2, ITEM_LONG = 3, ITEM_TEXT = 5 };

// Appends one item; *used grows past room when it does not fit (nothing is written then).
void appendItem(unsigned char* items, size_t room, size_t* used, unsigned type, const void* value, size_t len) {
    if (type != ITEM_CHAR && type != ITEM_SHORT && type != ITEM_LONG && type != ITEM_TEXT) {
        if (TR_NLS || TR_EVENT) trPrintf(__FILE__, __LINE__, "nlInsertItem: unsupported type %d\n", static_cast<int>(type));
        len = 0;
    }
    const size_t itemLen = len + 4;
    // An item that does not fit still adds its length to *used, so the caller can compare *used
    // with room. With room 100, used 98 and an 8-byte item, used becomes 106 and nothing is
    // written.
    if (*used + itemLen > room || itemLen > 0xFFFF) {
        *used += itemLen;
        return;
    }
    unsigned char* item = items + *used;
    SetTwo(item, static_cast<uint16_t>(itemLen));
    SetTwo(item + 2, static_cast<uint16_t>(type));
    if (len > 0) memcpy(item + 4, value, len);
    *used += itemLen;
}

void appendNumberItem(unsigned char* items, size_t room, size_t* used, unsigned type, unsigned long value) {
    unsigned char bytes[4];
    // A short item carries 2 bytes of value, and every other number item carries 4.
    if (type == ITEM_SHORT) SetTwo(bytes, static_cast<uint16_t>(value));
    else SetFour(bytes, static_cast<uint32_t>(value));
    appendItem(items, room, used, type, bytes, type == ITEM_SHORT ? 2 : 4);
}

void appendPointerItem(unsigned char* items, size_t room, size_t* used, const void* pointer) {
    char text[32];
    // A pointer is sent as its "%p" text in a text item.
    snprintf(text, sizeof text, "%p", pointer);
    appendItem(items, room, used, ITEM_TEXT, text, strlen(text));
}

unsigned char eventTypeOf(unsigned sev) {
    // Only severities 1 and 4 to 7 have an event type. For example severity 6 (E) gives 4, and
    // every other severity gives 0.
    switch (sev) {
        case 1: return 7;
        case 4: return 2;
        case 5: return 3;
        case 6: return 4;
        case 7: return 5;
        default: return 0;
    }
}

}  // namespace

// Each insert becomes one item, in caller argument order. The return value is 1 whenever the
// message is found, even when items did not fit, and 0 when the lock is not held or the message is
// missing.
int nlEventMessage(int number, unsigned char* items, size_t room, size_t* used, unsigned char* eventType,
                   va_list args) {
    NlsLock lock;
    if (!lock.held()) return 0;
    const nlsMsg* entry = gNlsObject.GetMsg(static_cast<unsigned>(number));
    if (entry == nullptr) return 0;
    if (eventType != nullptr) *eventType = eventTypeOf(entry->severity);
    const size_t idLen = keepsIdentifier(entry->severity) ? (entry->textLen < 9 ? entry->textLen : 9) : 0;
    const char* body = entry->text + idLen;
    const size_t bodyLen = entry->textLen - idLen;
    va_list copy;
    va_copy(copy, args);
    if (bodyLen > 0 && body[0] == '\0') {
        OrderedBody parsed;
        if (parseOrdered(body, bodyLen, &parsed)) {
            for (unsigned argIdx = 0; argIdx < parsed.n; ++argIdx) {
                // Width arguments are read and skipped so the va_list stays aligned with the value
                // that follows.
                const InsertDesc& desc = parsed.desc[parsed.order[argIdx]];
                for (unsigned idx = 0; idx < desc.count; ++idx) va_arg(copy, int);
                const char letter = desc.conv[strlen(desc.conv) - 1];
                if (desc.type == 3) {
                    va_arg(copy, double);
                    appendItem(items, room, used, 0, nullptr, 0);
                } else if (letter == 's' && !isWideConversion(desc)) {
                    const char* text = va_arg(copy, const char*);
                    if (text == nullptr) text = "";
                    appendItem(items, room, used, ITEM_TEXT, text, strlen(text));
                } else if (letter == 's' || letter == 'p') {
                    appendPointerItem(items, room, used, va_arg(copy, const void*));
                } else {
                    appendNumberItem(items, room, used, ITEM_LONG, static_cast<unsigned>(va_arg(copy, int)));
                }
            }
        }
    } else if (bodyLen > 0 && body[0] == 0x01) {
        const char* cursor = body + 1;
        const char* end = body + strnlen(body, bodyLen);
        while (cursor < end) {
            if (*cursor++ != '%') continue;
            if (cursor < end && *cursor == '%') {
                ++cursor;
                continue;
            }
            bool isLong = false;
            // Each "*" passed on the way to the conversion letter consumes an int, and any 'l'
            // makes the value read as unsigned long.
            while (cursor < end && strchr("diouxXcsSpeEfgGaAn", *cursor) == nullptr) {
                if (*cursor == '*') va_arg(copy, int);
                if (*cursor == 'l') isLong = true;
                ++cursor;
            }
            if (cursor >= end) break;
            const char letter = *cursor++;
            if (strchr("dioxX", letter) != nullptr) {
                const unsigned long value = isLong ? va_arg(copy, unsigned long) : va_arg(copy, unsigned);
                appendNumberItem(items, room, used, ITEM_LONG, value);
            } else if (letter == 'u') {
                const unsigned long value = isLong ? va_arg(copy, unsigned long) : va_arg(copy, unsigned);
                // A "u" conversion is sent as a short item carrying only the low 16 bits.
                appendNumberItem(items, room, used, ITEM_SHORT, value);
            } else if (letter == 'p') {
                appendPointerItem(items, room, used, va_arg(copy, const void*));
            } else {
                // Conversions without an item type: the argument is passed over.
                if (strchr("eEfgGaA", letter) != nullptr) va_arg(copy, double);
                else if (letter == 'c') va_arg(copy, int);
                else va_arg(copy, const void*);
                appendItem(items, room, used, 0, nullptr, 0);
            }
        }
    }
    va_end(copy);
    return 1;
}
