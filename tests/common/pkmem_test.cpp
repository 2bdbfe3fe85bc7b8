// Tests of the guarded allocator and the agent allocator.
#include "common/mem/pkmem.h"

#include <gtest/gtest.h>

#include "common/ut/wyqtrace.h"
#include "testutil/tracecapture.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds the exact trace line expected from the allocator by filling the message's %p, %s and %d
// slots, in that order, with the data pointer, file and line; output longer than 255 characters
// would be cut.
std::string formatted(const char* fmt, const void* p, const char* file, int line) {
    char text[256];
    snprintf(text, sizeof text, fmt, p, file, line);
    return text;
}

// Reads a 4-byte word in native byte order through memcpy, so it also works at unaligned addresses
// such as the trailer of a 13-byte block.
uint32_t wordAt(const unsigned char* at) {
    uint32_t word;
    memcpy(&word, at, 4);
    return word;
}

// The layout checked here is a guard word at p-8, a size word at p-4 and a trailing guard at p+n.
// The size word counts data plus 12 bytes of overhead, so 13 data bytes give 25, and 0 bytes give
// 12 with the trailer starting right at p.
TEST(GuardedMemory, BlockLayoutHasGuardsAndTotalSize) {
    const size_t sizes[] = {0, 1, 13, 4096};
    for (size_t n : sizes) {
        unsigned char* p = static_cast<unsigned char*>(qrtMalloc(n, "f.cpp", 1));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(wordAt(p - 8), 0xabcddcbaU) << n;
        EXPECT_EQ(wordAt(p - 4), n + 12) << n;
        EXPECT_EQ(wordAt(p + n), 0xabcddcbaU) << n;
        // chkSnake answers 0 for a block whose guards are intact.
        EXPECT_EQ(chkSnake(p, "f.cpp", 2), 0);
        qrtFree(p, "f.cpp", 3);
    }
}

TEST(GuardedMemory, CallocZeroesTheData) {
    unsigned char* p = static_cast<unsigned char*>(qrtCalloc(5, 7, "f.cpp", 1));
    ASSERT_NE(p, nullptr);
    // 5 elements of 7 bytes give 35 data bytes, and the size word becomes 47.
    for (int byteIdx = 0; byteIdx < 35; ++byteIdx) EXPECT_EQ(p[byteIdx], 0);
    EXPECT_EQ(wordAt(p - 4), 35U + 12U);
    EXPECT_EQ(chkSnake(p, "f.cpp", 2), 0);
    qrtFree(p, "f.cpp", 3);
}

// One way to corrupt a block: offset is relative to the data pointer, and fromEnd adds the block
// size so the offset lands in the trailer.
struct OverwriteCase {
    const char* name;
    long offset;  // from the data pointer; n is added for the trailer
    bool fromEnd;
    const char* message;
};

TEST(GuardedMemory, OverwrittenGuardIsReportedAndBlockKept) {
    const OverwriteCase cases[] = {
        {"one byte past the end", 0, true,
         "Block trailer invalid, possible memory overwrite. Addr %p, File %s, Line %d\n"},
        {"header guard", -8, false, "Block header invalid, possible memory overwrite. Addr %p, File %s, Line %d\n"},
        {"byte before the data (size word)", -1, false,
         "Block header invalid, possible memory overwrite. Addr %p, File %s, Line %d\n"},
    };
    const size_t n = 16;
    TraceCapture trace("MEMORY");
    for (const OverwriteCase& c : cases) {
        unsigned char* p = static_cast<unsigned char*>(qrtMalloc(n, "f.cpp", 1));
        ASSERT_NE(p, nullptr);
        // For the trailer case the offset is 0 + 16, the first trailer byte. The -1 case hits a
        // byte of the size word, which the expected message shows is checked as part of the
        // header.
        unsigned char* target = p + c.offset + (c.fromEnd ? static_cast<long>(n) : 0);
        // The byte is restored before the last qrtFree so that call finds an intact block and
        // releases it.
        unsigned char saved = *target;
        *target ^= 0xff;
        // Drops earlier trace output so the comparison covers only this qrtFree.
        trace.take();
        qrtFree(p, "caller.cpp", 42);
        // The report names the caller's file and line and the data pointer, not the block start.
        EXPECT_EQ(trace.take(), formatted(c.message, p, "caller.cpp", 42)) << c.name;
        // The block was kept: still addressable (a release would make this a use after free).
        memset(p, 0x5a, n);
        // A realloc of a corrupted block is expected to return null.
        EXPECT_EQ(qrtRealloc(p, 2 * n, "f.cpp", 5), nullptr) << c.name;
        trace.take();
        // chkSnake answers -1 while a guard is damaged; the surrounding take() calls discard
        // whatever these calls trace.
        EXPECT_EQ(chkSnake(p, "f.cpp", 6), -1);
        trace.take();
        *target = saved;
        qrtFree(p, "f.cpp", 7);
    }
}

TEST(GuardedMemory, FreeOfNullIsReported) {
    TraceCapture trace("MEMORY");
    trace.take();
    qrtFree(nullptr, "f.cpp", 9);
    EXPECT_EQ(trace.take(), "Attempt to free NULL pointer. File f.cpp Line 9\n");
    EXPECT_EQ(chkSnake(nullptr, "f.cpp", 10), 0);
}

TEST(GuardedMemory, ReallocOfNullAllocatesAndGrowingKeepsDataAndMovesTrailer) {
    // A null pointer makes realloc allocate: 4 bytes give a size word of 16.
    unsigned char* p = static_cast<unsigned char*>(qrtRealloc(nullptr, 4, "f.cpp", 1));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(wordAt(p - 4), 16U);
    memcpy(p, "abcd", 4);
    // Growing to 100 bytes rewrites the size word as 112 and moves the trailer to p+100. The
    // result may be a new address, so p is replaced.
    p = static_cast<unsigned char*>(qrtRealloc(p, 100, "f.cpp", 2));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, "abcd", 4), 0);
    EXPECT_EQ(wordAt(p - 4), 112U);
    EXPECT_EQ(wordAt(p + 100), 0xabcddcbaU);
    EXPECT_EQ(chkSnake(p, "f.cpp", 3), 0);
    qrtFree(p, "f.cpp", 4);
}

// These globals record handler calls; each case resets them, and countingNoMem returns whatever
// answer the case set.
int gNoMemCalls = 0;
int gNoMemAnswer = 0;
int gAbortCalls = 0;
int countingNoMem() {
    ++gNoMemCalls;
    return gNoMemAnswer;
}
void countingAbort() { ++gAbortCalls; }

struct NoMemCase {
    const char* name;
    int answer;
    bool abortHandlerSet;
    int expectedAborts;
};

// Per the table, answer 2 calls the abort handler once when one is set, while answer 1, or no
// abort handler, calls it never; every failed allocation calls the no-memory handler just once.
TEST(GuardedMemory, NoMemoryHandlerIsConsultedAndNeverRetries) {
    const NoMemCase cases[] = {
        {"answer 2 with abort handler", 2, true, 1},
        {"answer 1", 1, true, 0},
        {"answer 2 without abort handler", 2, false, 0},
    };
    const size_t tooBig = SIZE_MAX - 4;  // no heap grants this
    for (const NoMemCase& c : cases) {
        gNoMemCalls = 0;
        gAbortCalls = 0;
        gNoMemAnswer = c.answer;
        // The setter is expected to return the handler it was given.
        EXPECT_EQ(qrtSetNoMemHandler(countingNoMem), countingNoMem);
        qrtSetAbortHandler(c.abortHandlerSet ? countingAbort : nullptr);
        EXPECT_EQ(qrtMalloc(tooBig, "f.cpp", 1), nullptr) << c.name;
        EXPECT_EQ(gNoMemCalls, 1) << c.name;
        EXPECT_EQ(gAbortCalls, c.expectedAborts) << c.name;
    }
    // Size 0 never consults the handler; calloc failure is also reported.
    gNoMemCalls = 0;
    TraceCapture trace("MEMORY");
    trace.take();
    // The failure report gives the element size 4, not the count, and the handler is still
    // consulted once.
    EXPECT_EQ(qrtCalloc(SIZE_MAX / 2, 4, "f.cpp", 8), nullptr);
    EXPECT_EQ(trace.take(), "calloc() failed: Size 4 File f.cpp Line 8\n");
    EXPECT_EQ(gNoMemCalls, 1);
    // The handlers are process-wide, so they are cleared to keep later tests unaffected.
    qrtSetNoMemHandler(nullptr);
    qrtSetAbortHandler(nullptr);
}

TEST(GuardedMemory, MemoryFlagTracesEveryBlock) {
    TraceCapture trace("MEMORY");
    trace.take();
    void* p = qrtMalloc(8, "m.cpp", 1);
    void* c = qrtCalloc(3, 4, "m.cpp", 2);
    void* r = qrtRealloc(p, 32, "m.cpp", 3);
    qrtFree(r, "m.cpp", 4);
    qrtFree(c, "m.cpp", 5);
    char expected[1024];
    // Each call yields one line. The realloc line lists the new address before the old one, and
    // the old block p gets no separate free line.
    snprintf(expected, sizeof expected,
             "QRTEM(+) Addr %p Size 8 File m.cpp Line 1\n"
             "QRTEM(c+) Addr %p Size 4 Count 3 File m.cpp Line 2\n"
             "QRTEM(r+) naddr %p oaddr %p nsize 32 File m.cpp Line 3\n"
             "QRTEM(-) Addr %p File m.cpp Line 4\n"
             "QRTEM(-) Addr %p File m.cpp Line 5\n",
             p, c, r, p, r, c);
    EXPECT_EQ(trace.take(), expected);
}

TEST(GuardedMemory, PlatformStubsAnswerZero) {
    EXPECT_EQ(QrtPoolCheck(), 0);
    EXPECT_EQ(qrtCheckMemory(), 0);
    qrtFreeMemoryList();
    qrtInitMemStatics();
    void* p = qrtNativeMalloc(10);
    ASSERT_NE(p, nullptr);
    qrtNativeFree(p);
    // The native free accepts null without failing.
    qrtNativeFree(nullptr);
}

TEST(AgentMemory, ZeroSizesAreRefused) {
    // Unlike qrtMalloc, which returns a guarded block for 0 bytes, the agent allocator refuses a
    // zero count or a zero element size.
    EXPECT_EQ(agtMalloc("f.cpp", 1, 0), nullptr);
    EXPECT_EQ(agtCalloc("f.cpp", 1, 0, 8), nullptr);
    EXPECT_EQ(agtCalloc("f.cpp", 1, 8, 0), nullptr);
}

TEST(AgentMemory, CallocZeroesAndFreeClearsThePointer) {
    void* p = agtCalloc("f.cpp", 1, 4, 4);
    ASSERT_NE(p, nullptr);
    for (int byteIdx = 0; byteIdx < 16; ++byteIdx) EXPECT_EQ(static_cast<unsigned char*>(p)[byteIdx], 0);
    // agtFree takes the pointer's address and sets the pointer to null.
    agtFree(&p, "f.cpp", 2);
    EXPECT_EQ(p, nullptr);
    agtFree(&p, "f.cpp", 3);  // a second release of the cleared pointer is harmless
    EXPECT_EQ(p, nullptr);
}

TEST(AgentMemory, ReallocGrowsAndKeepsData) {
    void* p = agtMalloc("f.cpp", 1, 4);
    ASSERT_NE(p, nullptr);
    memcpy(p, "wxyz", 4);
    void* grown = agtRealloc("f.cpp", 2, &p, 4096);
    ASSERT_NE(grown, nullptr);
    // On success the new address is both returned and written back through the pointer argument.
    EXPECT_EQ(grown, p);
    EXPECT_EQ(memcmp(p, "wxyz", 4), 0);
    agtFree(&p, "f.cpp", 3);
}

TEST(AgentMemory, FailedReallocKeepsTheCallersBlock) {
    void* p = agtMalloc("f.cpp", 1, 8);
    ASSERT_NE(p, nullptr);
    memcpy(p, "keepme!", 8);
    void* before = p;
    // On failure null is returned while the caller's pointer and data stay as they were.
    EXPECT_EQ(agtRealloc("f.cpp", 2, &p, SIZE_MAX - 1), nullptr);
    EXPECT_EQ(p, before);
    EXPECT_STREQ(static_cast<char*>(p), "keepme!");
    EXPECT_EQ(agtRealloc("f.cpp", 3, &p, 0), nullptr);  // size 0 would free the block
    EXPECT_EQ(p, before);
    agtFree(&p, "f.cpp", 4);
}

TEST(AgentMemory, ReallocOfNullPointerIsRefused) {
    void* p = nullptr;
    // Both a null stored pointer and a null pointer argument are refused.
    EXPECT_EQ(agtRealloc("f.cpp", 1, &p, 16), nullptr);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(agtRealloc("f.cpp", 1, nullptr, 16), nullptr);
}

}  // namespace

TEST(AgentMemory, MemFlagTracesEveryCallWithTheCallersPosition) {
    // Selects the MEM flag from the agent table, so only the agent allocator's lines are captured.
    TraceCapture trace("MEM", TraceTables::kAgent);
    trace.take();
    void* nothing = nullptr;
    EXPECT_EQ(agtMalloc("a.cpp", 1, 0), nullptr);
    EXPECT_EQ(agtCalloc("a.cpp", 2, 0, 8), nullptr);
    EXPECT_EQ(agtCalloc("a.cpp", 3, 8, 0), nullptr);
    EXPECT_EQ(agtRealloc("a.cpp", 4, &nothing, 16), nullptr);
    // A null file name is printed as <NULL>.
    agtFree(&nothing, nullptr, 5);
    void* p = agtMalloc("a.cpp", 6, 8);
    void* before = p;
    EXPECT_EQ(agtRealloc("a.cpp", 7, &p, SIZE_MAX - 1), nullptr);
    EXPECT_EQ(agtMalloc("a.cpp", 8, SIZE_MAX - 1), nullptr);
    EXPECT_EQ(agtCalloc("a.cpp", 9, SIZE_MAX / 2, 4), nullptr);
    void* grown = agtRealloc("a.cpp", 10, &p, 64);
    void* zeroed = agtCalloc("a.cpp", 11, 2, 8);
    // The address is copied because agtFree clears zeroed before the expected text is built.
    const void* zeroedAt = zeroed;
    agtFree(&p, "a.cpp", 12);
    agtFree(&zeroed, "a.cpp", 13);
    (void)before;
    char expected[2048];
    snprintf(expected, sizeof expected,
             "ERROR: Tried to MALLOC() <0> bytes in ==> a.cpp(1).\n"
             "ERROR: Tried to CALLOC() <0> elements in ==> a.cpp(2).\n"
             "ERROR: Tried to CALLOC() elements of size <0> in ==> a.cpp(3).\n"
             "ERROR: Tried to REALLOC() <16> bytes with NULL pointer in ==> a.cpp(4).\n"
             "ERROR: Tried to free NULL pointer in ==> <NULL>(5).\n"
             "MALLOC()ed <8> bytes at address: <%lx> in ==> a.cpp(6).\n"
             "ERROR: Failed to realloc() <%lu> bytes in ==>  a.cpp(7).\n"
             "ERROR: Failed to malloc() <%lu> bytes ==> a.cpp(8).\n"
             "ERROR: Failed to calloc() <%lu> elements of size <4> in ==> a.cpp(9).\n"
             "REALLOC()ed memory to <64> bytes at address: <%lx> in ==> a.cpp(10).\n"
             "CALLOC()ed <2> elements of size <8> at address <%lx> in ==> a.cpp(11).\n"
             "FREE()ing memory at address <%lx> in ==> a.cpp(12).\n"
             "FREE()ing memory at address <%lx> in ==> a.cpp(13).\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(before)), static_cast<unsigned long>(SIZE_MAX - 1),
             static_cast<unsigned long>(SIZE_MAX - 1), static_cast<unsigned long>(SIZE_MAX / 2),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(grown)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(zeroedAt)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(grown)),
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(zeroedAt)));
    EXPECT_EQ(trace.take(), expected);
}
