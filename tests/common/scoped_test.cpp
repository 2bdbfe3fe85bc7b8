// Tests of the scoped holders (descriptor, stream, held mutex) and of the runtime's scoped
// entry and exit trace.
#include "common/ut/scoped.h"

#include <gtest/gtest.h>
#include <fcntl.h>

#include <cerrno>
#include <string>

#include "common/ut/rc.h"
#include "common/ut/tracescope.h"
#include "testutil/scratchdir.h"
#include "testutil/tracecapture.h"

namespace {

// Counts a descriptor as closed only when fcntl fails with EBADF; errno is read only after fcntl
// has returned -1.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

TEST(ScopedHolders, ADescriptorIsClosedOnEveryWayOutUnlessReleased) {
    ScratchDir dir;
    const std::string name = dir.write("f", "x");
    int seen = -1;
    {
        UniqueFd fd(open(name.c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd.valid());
        seen = fd.get();
    }
    EXPECT_FALSE(isOpen(seen));
    UniqueFd kept(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    const int first = kept.get();
    // The new descriptor is opened before reset closes the old one, so the two numbers must
    // differ; this is what makes the inequality check meaningful.
    kept.reset(open(name.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_NE(kept.get(), first);
    EXPECT_FALSE(isOpen(first)) << "reset closes what it held";
    // After release the holder owns nothing, so the test must close the number itself.
    const int released = kept.release();
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(isOpen(released));
    close(released);
}

TEST(ScopedHolders, AStreamIsClosedOnEveryWayOutUnlessReleased) {
    ScratchDir dir;
    const std::string name = dir.write("f", "x");
    int seen = -1;
    {
        // The "e" in the mode opens the stream close-on-exec, like O_CLOEXEC above.
        UniqueFile file(fopen(name.c_str(), "re"));
        ASSERT_TRUE(file);
        seen = fileno(file.get());
    }
    EXPECT_FALSE(isOpen(seen));
    UniqueFile written(fopen(name.c_str(), "we"));
    ASSERT_TRUE(written);
    fputs("new", written.get());
    EXPECT_TRUE(written.close());
    EXPECT_FALSE(written);
    EXPECT_FALSE(written.close()) << "nothing left to close";
    // The text written by fputs may sit in the stream's buffer, so it is read back only after
    // close has flushed it.
    EXPECT_EQ(ScratchDir::read(name), "new");
    UniqueFile released(fopen(name.c_str(), "re"));
    FILE* stream = released.release();
    EXPECT_FALSE(released);
    fclose(stream);
}

TEST(ScopedHolders, AMutexIsHeldForTheScope) {
    MutexDesc* mutexP = pkCreateMutex();
    ASSERT_NE(mutexP, nullptr);
    {
        // The mutex is held from here until this block ends, so it is free again at the next check
        // and can then be destroyed.
        MutexHold hold(mutexP);
        EXPECT_TRUE(pkDoIhaveMutex(mutexP));
    }
    EXPECT_FALSE(pkDoIhaveMutex(mutexP));
    pkDestroyMutex(mutexP);
}

// A function with an early return, traced by a scope.
int scopedFunction(bool early) {
    // The scope writes its Enter line here and its Exit line when the function returns; result
    // passes rc through and records it, which the expected text shows as 104 for RC_NOT_FOUND.
    TRACE_SCOPE(scope, TR_GENERAL, "scopedFunction");
    if (early) return scope.result(RC_NOT_FOUND);
    trPrintf(__FILE__, __LINE__, "working\n");
    return scope.result(0);
}

// With no result recorded, the expected Exit line carries no rc.
void scopedWithoutResult() { TRACE_SCOPE(scope, TR_GENERAL, "scopedWithoutResult"); }

TEST(TraceScope, WritesTheExitLineOnEveryReturn) {
    TraceCapture trace("GENERAL");
    // This first take discards whatever was captured earlier, so the later comparison sees only
    // these calls.
    trace.take();
    EXPECT_EQ(scopedFunction(true), RC_NOT_FOUND);
    EXPECT_EQ(scopedFunction(false), 0);
    scopedWithoutResult();
    EXPECT_EQ(trace.take(),
              "Enter scopedFunction\nExit scopedFunction, rc = 104\n"
              "Enter scopedFunction\nworking\nExit scopedFunction, rc = 0\n"
              "Enter scopedWithoutResult\nExit scopedWithoutResult\n");
}

TEST(TraceScope, WritesNothingWhileItsFlagIsOff) {
    // Only FILEOPS is captured, so scopes traced under TR_GENERAL add nothing.
    TraceCapture trace("FILEOPS");
    trace.take();
    EXPECT_EQ(scopedFunction(true), RC_NOT_FOUND);
    scopedWithoutResult();
    EXPECT_EQ(trace.take(), "");
}

}  // namespace
