// Tests of the signal-action helper, private shared memory and the return-code holder.
#include "common/unx/pkstubs.h"

#include <gtest/gtest.h>

#include "testutil/tracecapture.h"
#include <signal.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Fills all 4096 bytes to show the attached block can be written. IPC_STAT then shows the segment
// is open only to its owner (0600) and belongs to the calling user. After release, the same
// IPC_STAT fails, so the segment is removed and not merely detached.
TEST(SharedMemory, AllocateUseAndReleaseLeavesNoSegment) {
    int id = 0;
    void* addr = pkShmMalloc(4096, &id);
    ASSERT_NE(addr, nullptr);
    ASSERT_NE(id, -1);
    memset(addr, 0x5a, 4096);
    struct shmid_ds settings;
    ASSERT_EQ(shmctl(id, IPC_STAT, &settings), 0);
    EXPECT_EQ(settings.shm_perm.mode & 0777, 0600U);
    EXPECT_EQ(settings.shm_perm.uid, getuid());
    pkReleaseShrMem(id, addr);
    EXPECT_EQ(shmctl(id, IPC_STAT, &settings), -1);
    pkReleaseShrMem(-1, addr);  // nothing happens
}

// The first take() drains what the capture held before, so only the allocation's line is compared.
// The address is printed as bare lowercase hex, which is what %lx gives for the address taken as
// an unsigned long.
TEST(SharedMemory, AttachedAddressIsTracedUnderComm) {
    int id = 0;
    TraceCapture trace("COMM");
    trace.take();
    void* addr = pkShmMalloc(4096, &id);
    const std::string written = trace.take();
    ASSERT_NE(addr, nullptr);
    char expected[64];
    snprintf(expected, sizeof expected, "Value of shrMemP (sys-client): %lx\n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addr)));
    EXPECT_EQ(written, expected);
    pkReleaseShrMem(id, addr);
}

// A block of 1 << 62 bytes is beyond any segment the system grants, so the allocation fails. The
// report starts with fixed text followed by errno, and the id goes from 0 to -1.
TEST(SharedMemory, FailedAllocationIsReported) {
    int id = 0;
    TraceCapture trace("COMM");
    trace.take();
    EXPECT_EQ(pkShmMalloc(static_cast<size_t>(1) << 62, &id), nullptr);
    std::string written = trace.take();
    EXPECT_EQ(written.rfind("Error allocating Shared Memory block: errno(", 0), 0U) << written;
    EXPECT_EQ(id, -1);
}

// The holder keeps nothing: after set(415), every getter still reads 0, and each clear returns 1.
TEST(GlobalRC, OneInstanceThatKeepsNothing) {
    GlobalRC* instance = GlobalRC::Instance();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(GlobalRC::Instance(), instance);
    EXPECT_EQ(instance->set(415), 0);
    EXPECT_EQ(instance->get(), 0);
    EXPECT_EQ(instance->getMax(), 0);
    EXPECT_EQ(instance->getMacroMax(), 0);
    EXPECT_EQ(instance->clearRC(), 1);
    EXPECT_EQ(instance->clearAllRC(), 1);
    EXPECT_EQ(instance->clearMacroRC(), 1);
    EXPECT_EQ(fioGetUnicodeFilenameMode(), 0);
}

// SIGUSR2's action is restored before the mask check, so skipping under ThreadSanitizer still
// leaves the process as it found it. Signal -5 does not exist, so installing it returns -1.
TEST(SignalHandler, InstallsWithEmptyMaskAndNoFlags) {
    struct sigaction saved;
    sigaction(SIGUSR2, nullptr, &saved);
    EXPECT_EQ(pkInstallSignalHandler(SIGUSR2, SIG_IGN), 0);
    struct sigaction now;
    sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    EXPECT_EQ(now.sa_flags & (SA_SIGINFO | SA_RESTART | SA_NODEFER | SA_RESETHAND | SA_ONSTACK), 0);
    EXPECT_EQ(pkInstallSignalHandler(-5, SIG_DFL), -1);
    sigaction(SIGUSR2, &saved, nullptr);
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer fills the mask of every action it installs, so the mask given is not to be seen";
#endif
    for (int sig = 1; sig < 32; ++sig) EXPECT_EQ(sigismember(&now.sa_mask, sig), 0) << sig;
}

}  // namespace
