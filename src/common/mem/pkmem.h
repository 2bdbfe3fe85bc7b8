// Guarded memory and the agent allocator: the two allocation front ends over the C heap.
// A block must be released by the family that allocated it.
#pragma once

#include <cstddef>

// Guard value written before and after every guarded block (machine byte order).
constexpr unsigned int kQrtGuard = 0xabcddcbaU;
// Bytes a guarded block adds to the caller's size: header guard, size word, trailer guard.
constexpr size_t kQrtOverhead = 12;

typedef int (*QrtNoMemHandler)(void);
typedef void (*QrtAbortHandler)(void);

// Guarded allocator. Every call may run on any thread; the handlers are set at start-up.
// file/line only feed the diagnostics.

// Returns the data pointer of a new guarded block of n bytes, or null. On failure calls the
// no-memory handler (when set and n != 0) and, on its answer 2, the abort handler; never retries.
void* qrtMalloc(size_t n, const char* file, int line);
// As qrtMalloc for count * size zeroed bytes; null also when the product overflows.
void* qrtCalloc(size_t count, size_t size, const char* file, int line);
// Resizes a guarded block (p null: allocates). Returns the new data pointer or null; on null
// the old block stays allocated and unchanged (also when its guards were overwritten).
void* qrtRealloc(void* p, size_t n, const char* file, int line);
// Releases a guarded block. Null is reported; a block with an overwritten guard is reported
// and kept (leaked) rather than handed back damaged to the heap.
void qrtFree(void* p, const char* file, int line);
// 0 when both guards of p are intact or p is null; -1 (with a diagnostic) otherwise.
int chkSnake(void* p, const char* file, int line);
void* qrtNativeMalloc(size_t n);
void qrtNativeFree(void* p);
// Install a handler; each returns the handler it was given.
QrtNoMemHandler qrtSetNoMemHandler(QrtNoMemHandler handler);
QrtAbortHandler qrtSetAbortHandler(QrtAbortHandler handler);
// No pool checking on this platform: both return 0.
int QrtPoolCheck(void);
int qrtCheckMemory(void);
// Do nothing on this platform.
void qrtFreeMemoryList(void);
void qrtInitMemStatics(void);

// Agent allocator: no guards; refuses size 0. Thread-safe.

// New uninitialised block or null (size 0 gives null).
void* agtMalloc(const char* file, unsigned long line, size_t size);
// New zeroed block or null (count or size 0 gives null).
void* agtCalloc(const char* file, unsigned long line, size_t count, size_t size);
// Resizes the block *ptrP to size bytes. On success stores the new block in *ptrP and returns
// it. On failure returns null and leaves *ptrP (and its block) as it was: the caller still
// owns the old block. A null ptrP or *ptrP gives null and changes nothing.
void* agtRealloc(const char* file, unsigned long line, void** ptrP, size_t size);
// Releases *ptrP and sets it to null; a null pointer does nothing.
void agtFree(void** ptrP, const char* file, unsigned long line);
