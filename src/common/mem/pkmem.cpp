// Guarded memory (header and trailer guards around every block) and the agent allocator.
#include "common/mem/pkmem.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/unx/platformdiag.h"

namespace {

std::atomic<QrtNoMemHandler> gNoMemHandler{nullptr};
std::atomic<QrtAbortHandler> gAbortHandler{nullptr};

constexpr size_t kHeaderSize = 8;

// Writes the header guard, the total size and the trailer guard of a heap block.
void* frameBlock(unsigned char* block, size_t n) {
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
    QrtNoMemHandler noMem = gNoMemHandler.load();
    if (noMem == nullptr || n == 0) return;
    if (noMem() == 2) {
        QrtAbortHandler abortFn = gAbortHandler.load();
        if (abortFn != nullptr) abortFn();
    }
}

bool sizeFits(size_t n) { return n <= UINT32_MAX - kQrtOverhead; }

// The heap refuses anything above PTRDIFF_MAX; refuse it here without asking.
bool agentSizeFits(size_t n) { return n <= static_cast<size_t>(PTRDIFF_MAX); }

const char* nameOr(const char* file) { return file != nullptr ? file : "(null)"; }

}  // namespace

void* qrtMalloc(size_t n, const char* file, int line) {
    void* block = sizeFits(n) ? malloc(n + kQrtOverhead) : nullptr;
    if (block == nullptr) {
        consultNoMemHandler(n);
        return nullptr;
    }
    (void)file;
    (void)line;
    return frameBlock(static_cast<unsigned char*>(block), n);
}

void* qrtCalloc(size_t count, size_t size, const char* file, int line) {
    size_t n = 0;
    void* block = nullptr;
    if (!__builtin_mul_overflow(count, size, &n) && sizeFits(n)) block = calloc(1, n + kQrtOverhead);
    if (block == nullptr) {
        platformDiag("calloc() failed: Size %ld File %s Line %d\n", static_cast<long>(size), nameOr(file), line);
        consultNoMemHandler(size);
        return nullptr;
    }
    return frameBlock(static_cast<unsigned char*>(block), n);
}

int chkSnake(void* p, const char* file, int line) {
    if (p == nullptr) return 0;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeaderSize;
    uint32_t header = 0;
    uint32_t total = 0;
    memcpy(&header, block, 4);
    if (header != kQrtGuard) {
        platformDiag("Block header invalid, possible memory overwrite. Addr %p, File %s, Line %d\n", p, nameOr(file), line);
        return -1;
    }
    memcpy(&total, block + 4, 4);
    uint32_t guard = kQrtGuard;
    if (total < kQrtOverhead || memcmp(block + total - 4, &guard, 4) != 0) {
        platformDiag("Block trailer invalid, possible memory overwrite. Addr %p, File %s, Line %d\n", p, nameOr(file), line);
        return -1;
    }
    return 0;
}

void* qrtRealloc(void* p, size_t n, const char* file, int line) {
    if (chkSnake(p, file, line) != 0) return nullptr;
    void* oldBlock = p != nullptr ? static_cast<unsigned char*>(p) - kHeaderSize : nullptr;
    void* block = sizeFits(n) ? realloc(oldBlock, n + kQrtOverhead) : nullptr;
    if (block == nullptr) {
        platformDiag("Realloc failed: Old addr %p New Size %ld File %s Line %d\n", p, static_cast<long>(n), nameOr(file), line);
        consultNoMemHandler(n);
        return nullptr;
    }
    return frameBlock(static_cast<unsigned char*>(block), n);
}

void qrtFree(void* p, const char* file, int line) {
    if (p == nullptr) {
        platformDiag("Attempt to free NULL pointer. File %s Line %d\n", nameOr(file), line);
        return;
    }
    if (chkSnake(p, file, line) != 0) return;
    free(static_cast<unsigned char*>(p) - kHeaderSize);
}

void* qrtNativeMalloc(size_t n) { return malloc(n); }

void qrtNativeFree(void* p) {
    if (p != nullptr) free(p);
}

QrtNoMemHandler qrtSetNoMemHandler(QrtNoMemHandler handler) {
    gNoMemHandler.store(handler);
    return handler;
}

QrtAbortHandler qrtSetAbortHandler(QrtAbortHandler handler) {
    gAbortHandler.store(handler);
    return handler;
}

int QrtPoolCheck(void) { return 0; }
int qrtCheckMemory(void) { return 0; }
void qrtFreeMemoryList(void) {}
void qrtInitMemStatics(void) {}

void* agtMalloc(const char* file, unsigned long line, size_t size) {
    (void)file;
    (void)line;
    if (size == 0 || !agentSizeFits(size)) return nullptr;
    return malloc(size);
}

void* agtCalloc(const char* file, unsigned long line, size_t count, size_t size) {
    (void)file;
    (void)line;
    size_t total = 0;
    if (count == 0 || size == 0 || __builtin_mul_overflow(count, size, &total) || !agentSizeFits(total)) return nullptr;
    return calloc(count, size);
}

void* agtRealloc(const char* file, unsigned long line, void** ptrP, size_t size) {
    (void)file;
    (void)line;
    if (ptrP == nullptr || *ptrP == nullptr) return nullptr;
    // size 0 would free the block and answer null: refuse it like the other agent calls.
    if (size == 0 || !agentSizeFits(size)) return nullptr;
    void* resized = realloc(*ptrP, size);
    if (resized == nullptr) return nullptr;  // the old block stays with the caller
    *ptrP = resized;
    return resized;
}

void agtFree(void** ptrP, const char* file, unsigned long line) {
    (void)file;
    (void)line;
    if (ptrP == nullptr || *ptrP == nullptr) return;
    free(*ptrP);
    *ptrP = nullptr;
}
