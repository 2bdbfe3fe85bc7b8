// Fuzz target: catalog message bodies in the ordered-insert form, as a catalog file holds
// them (after the identifier, once the 0x10 bytes stand for zero bytes). The input is the
// body; it is checked and formatted into every kind of output with arguments that suit any
// conversion: every integer, pointer and text argument is the address of a page of zero
// bytes mapped at a low address (so as a number it is a modest field width, and as a byte or
// wide text it is the empty text), and the floating arguments are plain numbers. A body in
// the printf form (0x01) is a format by design and is not fuzzed here.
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

// Six pointers fill the integer registers and eight doubles the floating ones; the rest
// stand in the overflow area, where either kind reads a pointer.
#define KYV_FUZZ_P z, z, z, z, z, z, z, z, z, z
#define KYV_FUZZ_ARGS                                                                                          \
    z, z, z, z, z, z, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P, \
        KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P, KYV_FUZZ_P

int intoBytes(char* out, size_t outSize, const char* body, size_t bodyLen, ...) {
    va_list args;
    va_start(args, bodyLen);
    const int len = nlOrderInsert(out, outSize, body, bodyLen, args);
    va_end(args);
    return len;
}

int intoWide(wchar_t* out, size_t outSize, const char* body, size_t bodyLen, ...) {
    va_list args;
    va_start(args, bodyLen);
    const int len = nlOrderInsert(out, outSize, body, bodyLen, args);
    va_end(args);
    return len;
}

int intoBuffer(nlsCharBuffer* buffer, const char* body, size_t bodyLen, ...) {
    va_list args;
    va_start(args, bodyLen);
    const int len = nlOrderInsert(buffer, body, bodyLen, args);
    va_end(args);
    return len;
}

int intoWideBuffer(nlsWcharBuffer* buffer, const char* body, size_t bodyLen, ...) {
    va_list args;
    va_start(args, bodyLen);
    const int len = nlOrderInsert(buffer, body, bodyLen, args);
    va_end(args);
    return len;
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
    void* z = zeroPage();

    char text[512];
    const int byteLen = intoBytes(text, sizeof text, body.data(), bodyLen, KYV_FUZZ_ARGS);
    if (byteLen < 0 || static_cast<size_t>(byteLen) >= sizeof text || strlen(text) > static_cast<size_t>(byteLen)) abort();
    if (!valid && byteLen != 0) abort();
    wchar_t wide[512];
    const int wideLen = intoWide(wide, 512, body.data(), bodyLen, KYV_FUZZ_ARGS);
    if (wideLen < 0 || wideLen >= 512) abort();
    nlsCharBuffer buffer;
    intoBuffer(&buffer, body.data(), bodyLen, KYV_FUZZ_ARGS);
    nlsWcharBuffer wideBuffer;
    intoWideBuffer(&wideBuffer, body.data(), bodyLen, KYV_FUZZ_ARGS);
    return 0;
}
