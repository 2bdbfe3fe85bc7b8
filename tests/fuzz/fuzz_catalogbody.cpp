// Fuzz target: catalog message bodies in the ordered-insert form, as a catalog file holds
// them (after the identifier, once the 0x10 bytes stand for zero bytes). The input is the
// body; it is checked and formatted into every kind of output.
//
// A body that the check accepts is formatted with the arguments that its conversions ask for,
// as the formatter means them: a modest number for each "*" width and each integer, a
// floating number, a character, and real texts of two characters in blocks of their own size
// (a byte text for "%s", a wide text for "%ls"), so that a text read as the other kind, or
// past its end, shows under AddressSanitizer. A refused body must format nothing; it gets the
// address of a page of zero bytes mapped at a low address for every argument. A body in the
// printf form (0x01) is a format by design and is not fuzzed here.
//
// Passing arguments: the wrappers take six integer and eight floating parameters before
// their "...", so on x86-64 every variadic argument comes from the stack, one 8-byte slot
// each whatever its kind, in the order the formatter reads them.
#include <sys/mman.h>

#include <clocale>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "common/nls/nls.h"

namespace {

// A page of zero bytes at a low address, or failing that anywhere.
void* zeroPage() {
    static void* page = [] {
        void* wanted = reinterpret_cast<void*>(0x10000);
        void* got = mmap(wanted, 65536, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (got == MAP_FAILED) got = mmap(nullptr, 65536, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (got == MAP_FAILED) abort();
        return got;
    }();
    return page;
}

// Two width arguments and a value for each insert.
constexpr size_t kSlots = 3 * NLS_MAX_INSERTS;

// The register fillers and the stack slots of one call.
#define KYV_FILLERS 0L, 0L, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0
#define KYV_FILLER_PARAMS long, long, double, double, double, double, double, double, double, double last
#define KYV_S8(b) s[b], s[b + 1], s[b + 2], s[b + 3], s[b + 4], s[b + 5], s[b + 6], s[b + 7]
#define KYV_SLOTS                                                                                             \
    KYV_S8(0), KYV_S8(8), KYV_S8(16), KYV_S8(24), KYV_S8(32), KYV_S8(40), KYV_S8(48), KYV_S8(56), KYV_S8(64), \
        KYV_S8(72), KYV_S8(80), KYV_S8(88)
static_assert(kSlots == 96, "KYV_SLOTS names 96 slots");

int intoBytes(char* out, size_t outSize, const char* body, size_t bodyLen, KYV_FILLER_PARAMS, ...) {
    va_list args;
    va_start(args, last);
    const int len = nlOrderInsert(out, outSize, body, bodyLen, args);
    va_end(args);
    return len;
}

int intoWide(wchar_t* out, size_t outSize, const char* body, size_t bodyLen, KYV_FILLER_PARAMS, ...) {
    va_list args;
    va_start(args, last);
    const int len = nlOrderInsert(out, outSize, body, bodyLen, args);
    va_end(args);
    return len;
}

int intoBuffer(nlsCharBuffer* buffer, const char* body, size_t bodyLen, long, KYV_FILLER_PARAMS, ...) {
    va_list args;
    va_start(args, last);
    const int len = nlOrderInsert(buffer, body, bodyLen, args);
    va_end(args);
    return len;
}

int intoWideBuffer(nlsWcharBuffer* buffer, const char* body, size_t bodyLen, long, KYV_FILLER_PARAMS, ...) {
    va_list args;
    va_start(args, last);
    const int len = nlOrderInsert(buffer, body, bodyLen, args);
    va_end(args);
    return len;
}

uint64_t slotOf(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }

uint64_t slotOf(double number) {
    uint64_t bits;
    memcpy(&bits, &number, sizeof bits);
    return bits;
}

// The texts of one run, each in a block of exactly its size.
struct Texts {
    std::vector<void*> blocks;
    ~Texts() {
        for (void* block : blocks) free(block);
    }
    const void* narrow() { return keep("ab", 3); }
    const void* wide() { return keep(L"ab", 3 * sizeof(wchar_t)); }
    const void* keep(const void* content, size_t size) {
        void* block = malloc(size);
        if (block == nullptr) abort();
        memcpy(block, content, size);
        blocks.push_back(block);
        return block;
    }
};

// Fills the slots in the order the formatter reads them, from an accepted body: for each
// insert in argument order, its "*" widths, then its value.
void fillSlots(const char* body, size_t bodyLen, uint64_t* s, Texts& texts) {
    const unsigned n = static_cast<unsigned char>(body[5]);
    const char* conv[NLS_MAX_INSERTS];
    unsigned count[NLS_MAX_INSERTS];
    unsigned type[NLS_MAX_INSERTS];
    size_t pos = 6 + n;
    for (unsigned idx = 0; idx < n && pos + 2 < bodyLen; ++idx) {
        count[idx] = static_cast<unsigned char>(body[pos]);
        type[idx] = static_cast<unsigned char>(body[pos + 1]);
        conv[idx] = body + pos + 2;
        pos += 2 + strlen(conv[idx]) + 1;
    }
    size_t next = 0;
    for (unsigned argIdx = 0; argIdx < n; ++argIdx) {
        const unsigned slot = static_cast<unsigned char>(body[6 + argIdx]);
        for (unsigned star = 0; star < count[slot]; ++star) s[next++] = 5;
        const size_t len = strlen(conv[slot]);
        const char letter = conv[slot][len - 1];
        const bool wide = len >= 3 && conv[slot][len - 2] == 'l';
        if (type[slot] == 3) s[next++] = slotOf(1.5);
        else if (letter == 's') s[next++] = slotOf(wide ? texts.wide() : texts.narrow());
        else if (letter == 'p') s[next++] = slotOf(texts.narrow());
        else if (letter == 'c') s[next++] = 'x';
        else s[next++] = 7;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool kLocale = setlocale(LC_ALL, "C.UTF-8") != nullptr;
    (void)kLocale;
    if (size < 1 || size > 8192) return 0;
    // The stored body: a leading marker byte 0 (the ordered form) and the input after it.
    std::vector<char> body(size + 1);
    body[0] = '\0';
    memcpy(body.data() + 1, data, size);
    const size_t bodyLen = body.size();
    const bool valid = nlsOrderedBodyValid(body.data(), bodyLen);

    uint64_t s[kSlots];
    for (uint64_t& slot : s) slot = slotOf(zeroPage());
    Texts texts;
    if (valid) fillSlots(body.data(), bodyLen, s, texts);

    char text[512];
    const int byteLen = intoBytes(text, sizeof text, body.data(), bodyLen, KYV_FILLERS, KYV_SLOTS);
    if (byteLen < 0 || static_cast<size_t>(byteLen) >= sizeof text || strlen(text) > static_cast<size_t>(byteLen)) abort();
    if (!valid && byteLen != 0) abort();
    wchar_t wide[512];
    const int wideLen = intoWide(wide, 512, body.data(), bodyLen, KYV_FILLERS, KYV_SLOTS);
    if (wideLen < 0 || wideLen >= 512) abort();
    nlsCharBuffer buffer;
    intoBuffer(&buffer, body.data(), bodyLen, 0L, KYV_FILLERS, KYV_SLOTS);
    nlsWcharBuffer wideBuffer;
    intoWideBuffer(&wideBuffer, body.data(), bodyLen, 0L, KYV_FILLERS, KYV_SLOTS);
    return 0;
}
