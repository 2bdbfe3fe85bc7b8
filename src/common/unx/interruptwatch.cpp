// Terminal input that an interrupt key ends reliably (see interruptwatch.h): the wrapping
// handler notes the interrupt and writes a byte into a pipe that the waiter polls beside its
// input, so an interrupt before the wait, or taken by another thread, still ends it.
#include "common/unx/interruptwatch.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

constexpr int kWatchedSignals[] = {SIGINT, SIGQUIT};
constexpr int kWatchedCount = sizeof kWatchedSignals / sizeof kWatchedSignals[0];

// The process's watch state. The pipe lives as long as the process, made by the first watch.
std::atomic<bool> gOpen{false};
std::atomic<int> gInterrupted{0};
// Published with release once made: a handler running on a thread started before the pipe
// existed reads its ends with acquire, so it writes only to a pipe it sees whole.
std::atomic<int> gWakeRead{-1}, gWakeWrite{-1};
// The handlers the watch wraps, per signal. A change fills a slot of its own and then
// publishes its number, so that a handler running meanwhile on another thread reads a whole
// record, never one half rewritten (a slot is reused only four changes later).
constexpr int kWrappedSlots = 4;
struct sigaction gWrappedSlots[kWatchedCount][kWrappedSlots];
std::atomic<int> gWrappedSlot[kWatchedCount] = {};

const struct sigaction& wrappedOf(int signalIdx) {
    return gWrappedSlots[signalIdx][gWrappedSlot[signalIdx].load(std::memory_order_acquire)];
}
void setWrapped(int signalIdx, const struct sigaction& action) {
    const int next = (gWrappedSlot[signalIdx].load(std::memory_order_relaxed) + 1) % kWrappedSlots;
    gWrappedSlots[signalIdx][next] = action;
    gWrappedSlot[signalIdx].store(next, std::memory_order_release);
}
bool gIsWrapped[kWatchedCount] = {};

static_assert(std::atomic<int>::is_always_lock_free, "the handler touches the flag and the pipe's ends");
static_assert(kWatchedCount == 2, "an inner watch keeps one entry per watched signal");

int watchedIndex(int signalNumber) {
    for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++)
        if (kWatchedSignals[signalIdx] == signalNumber) return signalIdx;
    return -1;
}

// Runs inside the signal handler: no lock, no allocation; errno is kept for the code it
// interrupted.
extern "C" void watchHandler(int signalNumber, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    gInterrupted.store(1);
    const int wakeWrite = gWakeWrite.load(std::memory_order_acquire);
    if (wakeWrite >= 0) (void)!write(wakeWrite, "!", 1);  // full pipe: a byte is there already
    const int signalIdx = watchedIndex(signalNumber);
    if (signalIdx >= 0) {
        const struct sigaction& wrapped = wrappedOf(signalIdx);
        if ((wrapped.sa_flags & SA_SIGINFO) != 0)
            wrapped.sa_sigaction(signalNumber, info, context);
        else
            wrapped.sa_handler(signalNumber);
    }
    errno = savedErrno;
}

void drainWakePipe() {
    char bytes[64];
    const int wakeRead = gWakeRead.load(std::memory_order_acquire);
    while (wakeRead >= 0 && read(wakeRead, bytes, sizeof bytes) > 0) {
    }
}

bool isFunction(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Puts the watch's handler on the signal in place of its handler when that is a function of
// its own (not already the watch's), keeping it as the wrapped one; true when it did (else that
// is as it was).
bool wrapSignal(int signalIdx) {
    struct sigaction current;
    if (sigaction(kWatchedSignals[signalIdx], nullptr, &current) != 0 || !isFunction(current)) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == watchHandler) return false;
    const struct sigaction former = wrappedOf(signalIdx);
    setWrapped(signalIdx, current);
    struct sigaction watching = current;
    watching.sa_sigaction = watchHandler;
    // Not restarted: a read that the interrupt breaks into ends, as under the wrapped handler.
    watching.sa_flags = SA_SIGINFO;
    if (sigaction(kWatchedSignals[signalIdx], &watching, nullptr) == 0) return true;
    setWrapped(signalIdx, former);
    return false;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    bool expected = false;
    if (!gOpen.compare_exchange_strong(expected, true)) {
        // Inside the open watch: its interrupts stay noted; a handler put in place since is
        // wrapped too, so that its interrupts are noted as well.
        for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++) {
            outerWrapped_[signalIdx] = wrappedOf(signalIdx);
            innerWrapped_[signalIdx] = wrapSignal(signalIdx);
        }
        return;
    }
    owner_ = true;
    int made[2] = {-1, -1};
    if (gWakeRead.load(std::memory_order_acquire) < 0 && pipe2(made, O_CLOEXEC | O_NONBLOCK) == 0) {
        gWakeRead.store(made[0], std::memory_order_release);
        gWakeWrite.store(made[1], std::memory_order_release);
    }
    drainWakePipe();
    gInterrupted.store(0);
    for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++) gIsWrapped[signalIdx] = wrapSignal(signalIdx);
}

InterruptWatch::~InterruptWatch() {
    if (!owner_) {
        // The handler that this watch wrapped first, then the open watch's own again.
        for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++) {
            if (!innerWrapped_[signalIdx]) continue;
            sigaction(kWatchedSignals[signalIdx], &wrappedOf(signalIdx), nullptr);
            setWrapped(signalIdx, outerWrapped_[signalIdx]);
        }
        return;
    }
    for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++)
        if (gIsWrapped[signalIdx]) sigaction(kWatchedSignals[signalIdx], &wrappedOf(signalIdx), nullptr);
    gOpen.store(false);
}

bool InterruptWatch::interrupted() { return gOpen.load() && gInterrupted.load() != 0; }

bool InterruptWatch::waitForInput(int fd) {
    if (!gOpen.load()) return true;
    for (;;) {
        if (gInterrupted.load() != 0) return false;
        const int wakeRead = gWakeRead.load(std::memory_order_acquire);
        struct pollfd ready[2] = {{fd, POLLIN, 0}, {wakeRead, POLLIN, 0}};
        const int count = poll(ready, wakeRead >= 0 ? 2 : 1, -1);
        if (gInterrupted.load() != 0) return false;
        if (count < 0 && errno == EINTR) continue;  // another signal
        if (count < 0 || ready[0].revents != 0) return true;  // the read sees what is there
        drainWakePipe();  // a byte left by an interrupt that a former watch noted
    }
}
