// Guarded memory (header and trailer guards around every block) and the agent allocator.
#include "common/mem/pkmem.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/ut/trace.h"
#include "common/ut/wyqtrace.h"

namespace {

// Both handlers are atomic so that a setter and a failing allocation on another thread each see a
// whole pointer. Each failure loads each handler once.
std::atomic<QrtNoMemHandler> gNoMemHandler{nullptr};
std::atomic<QrtAbortHandler> gAbortHandler{nullptr};

// The header is the guard word followed by the 32-bit total-size word. The data starts right after
// it, and the 4-byte trailer follows the data, which gives the 12 bytes of kQrtOverhead.
constexpr size_t kHeaderSize = 8;

// Writes the header guard, the total size and the trailer guard of a heap block.
void* frameBlock(unsigned char* block, size_t n) {
    // The guard and size words are copied with memcpy because the trailer lands wherever n puts
    // it. For example, n = 5 gives total 17, the trailer at block + 13 and the data at block + 8.
    uint32_t guard = kQrtGuard;
    uint32_t total = static_cast<uint32_t>(n + kQrtOverhead);
    memcpy(block, &guard, 4);
    memcpy(block + 4, &total, 4);
    memcpy(block + kHeaderSize + n, &guard, 4);
    return block + kHeaderSize;
}

// The host's reaction to exhausted memory: the no-memory handler, then on answer 2 the abort
// handler. The answer never causes a retry.
void consultNoMemHandler(size_t n) {
    // A zero size skips the handlers. qrtCalloc passes its element size here, not the product.
    QrtNoMemHandler noMem = gNoMemHandler.load();
    if (noMem == nullptr || n == 0) return;
    // Only the answer 2 reaches the abort handler. Any other answer returns, and the caller then
    // returns null.
    if (noMem() == 2) {
        QrtAbortHandler abortFn = gAbortHandler.load();
        if (abortFn != nullptr) abortFn();
    }
}

// The total must fit the 32-bit size word, and this also keeps n + kQrtOverhead from wrapping. For
// example, UINT32_MAX - 12 fits (total UINT32_MAX), while UINT32_MAX - 11 is refused and handled
// like a failed malloc.
bool sizeFits(size_t n) { return n <= UINT32_MAX - kQrtOverhead; }

// The heap refuses anything above PTRDIFF_MAX; refuse it here without asking.
bool agentSizeFits(size_t n) { return n <= static_cast<size_t>(PTRDIFF_MAX); }

// Traces a null file as "(null)" instead of handing null to %s.
const char* nameOr(const char* file) { return file != nullptr ? file : "(null)"; }

unsigned long toUl(size_t n) { return static_cast<unsigned long>(n); }
unsigned long addressOf(const void* p) { return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p)); }

// One agent-allocator trace line under MEM: the format's leading values, then the caller's
// file (null traced as getNullString gives) and line.
template <typename... Values>
void agentTrace(const char* file, unsigned long line, const char* format, Values... values) {
    // Nothing is formatted unless MEM tracing is on. Every format ends in "%s(%lu)", which takes
    // the caller's file and line appended after the leading values.
    if (!TR_MEM) return;
    WYQCTraceStatement statement;
    statement.initStatement(__FILE__, __LINE__);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
    statement.write(format, values..., file != nullptr ? file : getNullString(file), line);
#pragma GCC diagnostic pop
}

}  // namespace

void* qrtMalloc(size_t n, const char* file, int line) {
    // An oversized request never reaches malloc. It takes the same trace, handler and null path as
    // a heap failure.
    void* block = sizeFits(n) ? malloc(n + kQrtOverhead) : nullptr;
    if (block == nullptr) {
        if (TR_MEMORY) trPrintf(__FILE__, __LINE__, "Alloc failed: Size %ld File %s Line %d\n", static_cast<long>(n), nameOr(file), line);
        consultNoMemHandler(n);
        return nullptr;
    }
    void* data = frameBlock(static_cast<unsigned char*>(block), n);
    if (TR_MEMORY) trPrintf(__FILE__, __LINE__, "QRTEM(+) Addr %p Size %ld File %s Line %d\n", data, static_cast<long>(n), nameOr(file), line);
    return data;
}

void* qrtCalloc(size_t count, size_t size, const char* file, int line) {
    size_t n = 0;
    void* block = nullptr;
    // calloc zeroes the whole block, header and trailer included, and frameBlock then writes the
    // guards over those zeros.
    if (!__builtin_mul_overflow(count, size, &n) && sizeFits(n)) block = calloc(1, n + kQrtOverhead);
    if (block == nullptr) {
        // The failure trace reports the element size, not the product.
        trLogDiagMsg(__FILE__, __LINE__, TR_MEMORY, "calloc() failed: Size %ld File %s Line %d\n", static_cast<long>(size), nameOr(file), line);
        consultNoMemHandler(size);
        return nullptr;
    }
    if (TR_MEMORY) {
        // The traced address is block + kHeaderSize, the same pointer frameBlock returns below.
        trPrintf(__FILE__, __LINE__, "QRTEM(c+) Addr %p Size %ld Count %ld File %s Line %d\n",
                 static_cast<unsigned char*>(block) + kHeaderSize, static_cast<long>(size), static_cast<long>(count), nameOr(file), line);
    }
    return frameBlock(static_cast<unsigned char*>(block), n);
}

int chkSnake(void* p, const char* file, int line) {
    // A null pointer counts as intact, so qrtRealloc(nullptr, ...) goes straight on to allocate.
    if (p == nullptr) return 0;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeaderSize;
    uint32_t header = 0;
    uint32_t total = 0;
    memcpy(&header, block, 4);
    memcpy(&total, block + 4, 4);
    // The size word belongs to the header: one that does not fit the heap block (a write just
    // before the data lands in it) must not send the trailer check outside the block.
    if (header != kQrtGuard || total < kQrtOverhead || total > malloc_usable_size(block)) {
        trLogDiagMsg(__FILE__, __LINE__, TR_MEMORY, "Block header invalid, possible memory overwrite. Addr %p, File %s, Line %d\n", p, nameOr(file), line);
        return -1;
    }
    uint32_t guard = kQrtGuard;
    // The trailer sits at block + total - 4. With n = 5 that is block + 13, right after the data.
    if (memcmp(block + total - 4, &guard, 4) != 0) {
        trLogDiagMsg(__FILE__, __LINE__, TR_MEMORY, "Block trailer invalid, possible memory overwrite. Addr %p, File %s, Line %d\n", p, nameOr(file), line);
        return -1;
    }
    return 0;
}

void* qrtRealloc(void* p, size_t n, const char* file, int line) {
    // A block with a damaged guard is left untouched and gives null without consulting the
    // no-memory handler.
    if (chkSnake(p, file, line) != 0) return nullptr;
    void* oldBlock = p != nullptr ? static_cast<unsigned char*>(p) - kHeaderSize : nullptr;
    // realloc moves the old header, data and trailer together. When the block grows, the 4 bytes
    // after the old data hold the old trailer, not zeros, until frameBlock writes the new guards.
    void* block = sizeFits(n) ? realloc(oldBlock, n + kQrtOverhead) : nullptr;
    if (block == nullptr) {
        trLogDiagMsg(__FILE__, __LINE__, TR_MEMORY, "Realloc failed: Old addr %p New Size %ld File %s Line %d\n", p, static_cast<long>(n), nameOr(file), line);
        consultNoMemHandler(n);
        return nullptr;
    }
    void* data = frameBlock(static_cast<unsigned char*>(block), n);
    if (TR_MEMORY) trPrintf(__FILE__, __LINE__, "QRTEM(r+) naddr %p oaddr %p nsize %ld File %s Line %d\n", data, p, static_cast<long>(n), nameOr(file), line);
    return data;
}

void qrtFree(void* p, const char* file, int line) {
    if (p == nullptr) {
        trLogDiagMsg(__FILE__, __LINE__, TR_MEMORY, "Attempt to free NULL pointer. File %s Line %d\n", nameOr(file), line);
        return;
    }
    // A failed guard check returns without freeing, so the block stays allocated.
    if (chkSnake(p, file, line) != 0) return;
    // The heap block starts kHeaderSize bytes before the data pointer, so that address is the one
    // handed back.
    free(static_cast<unsigned char*>(p) - kHeaderSize);
    // Only p's value is traced here, after the block was freed.
    if (TR_MEMORY) trPrintf(__FILE__, __LINE__, "QRTEM(-) Addr %p File %s Line %d\n", p, nameOr(file), line);
}

// Native blocks carry no guards and must go back through qrtNativeFree, never qrtFree.
void* qrtNativeMalloc(size_t n) { return malloc(n); }

void qrtNativeFree(void* p) {
    if (p != nullptr) free(p);
}

QrtNoMemHandler qrtSetNoMemHandler(QrtNoMemHandler handler) {
    // Each setter returns its argument, not the handler it replaced.
    gNoMemHandler.store(handler);
    return handler;
}

QrtAbortHandler qrtSetAbortHandler(QrtAbortHandler handler) {
    gAbortHandler.store(handler);
    return handler;
}

// The pool checks always report success and the memory-list calls do nothing.
int QrtPoolCheck(void) { return 0; }
int qrtCheckMemory(void) { return 0; }
void qrtFreeMemoryList(void) {}
void qrtInitMemStatics(void) {}

void* agtMalloc(const char* file, unsigned long line, size_t size) {
    if (size == 0) {
        // The zero is passed as the one leading value so that the format's %lu and the appended
        // file and line line up.
        agentTrace(file, line, "ERROR: Tried to MALLOC() <%lu> bytes in ==> %s(%lu).\n", 0UL);
        return nullptr;
    }
    // Sizes above PTRDIFF_MAX are traced as a failed malloc without calling it.
    void* block = agentSizeFits(size) ? malloc(size) : nullptr;
    if (block == nullptr) agentTrace(file, line, "ERROR: Failed to malloc() <%lu> bytes ==> %s(%lu).\n", toUl(size));
    else agentTrace(file, line, "MALLOC()ed <%lu> bytes at address: <%lx> in ==> %s(%lu).\n", toUl(size), addressOf(block));
    return block;
}

void* agtCalloc(const char* file, unsigned long line, size_t count, size_t size) {
    // count and size are refused separately, each with its own trace, before any multiplication.
    if (count == 0) {
        agentTrace(file, line, "ERROR: Tried to CALLOC() <%lu> elements in ==> %s(%lu).\n", 0UL);
        return nullptr;
    }
    if (size == 0) {
        agentTrace(file, line, "ERROR: Tried to CALLOC() elements of size <%lu> in ==> %s(%lu).\n", 0UL);
        return nullptr;
    }
    size_t total = 0;
    // The product is only checked for overflow and range; calloc itself still gets count and size
    // separately.
    void* block = (!__builtin_mul_overflow(count, size, &total) && agentSizeFits(total)) ? calloc(count, size) : nullptr;
    if (block == nullptr) {
        agentTrace(file, line, "ERROR: Failed to calloc() <%lu> elements of size <%lu> in ==> %s(%lu).\n", toUl(count), toUl(size));
    } else {
        agentTrace(file, line, "CALLOC()ed <%lu> elements of size <%lu> at address <%lx> in ==> %s(%lu).\n", toUl(count),
                   toUl(size), addressOf(block));
    }
    return block;
}

void* agtRealloc(const char* file, unsigned long line, void** ptrP, size_t size) {
    // A null handle or null block is refused; unlike realloc(nullptr, n), this call never
    // allocates.
    if (ptrP == nullptr || *ptrP == nullptr) {
        agentTrace(file, line, "ERROR: Tried to REALLOC() <%lu> bytes with NULL pointer in ==> %s(%lu).\n", toUl(size));
        return nullptr;
    }
    // size 0 would free the block and answer null: refuse it like the other agent calls.
    void* resized = (size != 0 && agentSizeFits(size)) ? realloc(*ptrP, size) : nullptr;
    if (resized == nullptr) {
        agentTrace(file, line, "ERROR: Failed to realloc() <%lu> bytes in ==>  %s(%lu).\n", toUl(size));
        return nullptr;  // the old block stays with the caller
    }
    *ptrP = resized;
    // *ptrP is updated before the trace, so the caller's pointer is current even when tracing is
    // off.
    agentTrace(file, line, "REALLOC()ed memory to <%lu> bytes at address: <%lx> in ==> %s(%lu).\n", toUl(size), addressOf(resized));
    return resized;
}

void agtFree(void** ptrP, const char* file, unsigned long line) {
    if (ptrP == nullptr || *ptrP == nullptr) {
        // This format has no leading values and takes only the appended file and line.
        agentTrace(file, line, "ERROR: Tried to free NULL pointer in ==> %s(%lu).\n");
        return;
    }
    // The address is traced before free, while *ptrP still holds it. Clearing it afterwards makes
    // a second agtFree through the same handle take the null path.
    agentTrace(file, line, "FREE()ing memory at address <%lx> in ==> %s(%lu).\n", addressOf(*ptrP));
    free(*ptrP);
    *ptrP = nullptr;
}
