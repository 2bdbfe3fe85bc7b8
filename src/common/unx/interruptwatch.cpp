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
int gWakePipe[2] = {-1, -1};
struct sigaction gWrapped[kWatchedCount];
bool gIsWrapped[kWatchedCount] = {};

static_assert(std::atomic<int>::is_always_lock_free, "the handler touches the flag");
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
    if (gWakePipe[1] >= 0) (void)!write(gWakePipe[1], "!", 1);  // full pipe: a byte is there already
    const int signalIdx = watchedIndex(signalNumber);
    if (signalIdx >= 0) {
        const struct sigaction& wrapped = gWrapped[signalIdx];
        if ((wrapped.sa_flags & SA_SIGINFO) != 0)
            wrapped.sa_sigaction(signalNumber, info, context);
        else
            wrapped.sa_handler(signalNumber);
    }
    errno = savedErrno;
}

void drainWakePipe() {
    char bytes[64];
    while (gWakePipe[0] >= 0 && read(gWakePipe[0], bytes, sizeof bytes) > 0) {
    }
}

bool isFunction(const struct sigaction& action) {
    if ((action.sa_flags & SA_SIGINFO) != 0) return action.sa_sigaction != nullptr;
    return action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN;
}

// Puts the watch's handler on the signal in place of its handler when that is a function of
// its own (not already the watch's), keeping it in gWrapped; true when it did (else gWrapped
// is as it was).
bool wrapSignal(int signalIdx) {
    struct sigaction current;
    if (sigaction(kWatchedSignals[signalIdx], nullptr, &current) != 0 || !isFunction(current)) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == watchHandler) return false;
    const struct sigaction former = gWrapped[signalIdx];
    gWrapped[signalIdx] = current;
    struct sigaction watching = current;
    watching.sa_sigaction = watchHandler;
    // Not restarted: a read that the interrupt breaks into ends, as under the wrapped handler.
    watching.sa_flags = SA_SIGINFO;
    if (sigaction(kWatchedSignals[signalIdx], &watching, nullptr) == 0) return true;
    gWrapped[signalIdx] = former;
    return false;
}

}  // namespace

InterruptWatch::InterruptWatch() {
    bool expected = false;
    if (!gOpen.compare_exchange_strong(expected, true)) {
        // Inside the open watch: its interrupts stay noted; a handler put in place since is
        // wrapped too, so that its interrupts are noted as well.
        for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++) {
            outerWrapped_[signalIdx] = gWrapped[signalIdx];
            innerWrapped_[signalIdx] = wrapSignal(signalIdx);
        }
        return;
    }
    owner_ = true;
    if (gWakePipe[0] < 0 && pipe2(gWakePipe, O_CLOEXEC | O_NONBLOCK) != 0) gWakePipe[0] = gWakePipe[1] = -1;
    drainWakePipe();
    gInterrupted.store(0);
    for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++) gIsWrapped[signalIdx] = wrapSignal(signalIdx);
}

InterruptWatch::~InterruptWatch() {
    if (!owner_) {
        // The handler that this watch wrapped first, then the open watch's own again.
        for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++) {
            if (!innerWrapped_[signalIdx]) continue;
            sigaction(kWatchedSignals[signalIdx], &gWrapped[signalIdx], nullptr);
            gWrapped[signalIdx] = outerWrapped_[signalIdx];
        }
        return;
    }
    for (int signalIdx = 0; signalIdx < kWatchedCount; signalIdx++)
        if (gIsWrapped[signalIdx]) sigaction(kWatchedSignals[signalIdx], &gWrapped[signalIdx], nullptr);
    gOpen.store(false);
}

bool InterruptWatch::interrupted() { return gOpen.load() && gInterrupted.load() != 0; }

bool InterruptWatch::waitForInput(int fd) {
    if (!gOpen.load()) return true;
    for (;;) {
        if (gInterrupted.load() != 0) return false;
        struct pollfd ready[2] = {{fd, POLLIN, 0}, {gWakePipe[0], POLLIN, 0}};
        const int count = poll(ready, gWakePipe[0] >= 0 ? 2 : 1, -1);
        if (gInterrupted.load() != 0) return false;
        if (count < 0 && errno == EINTR) continue;  // another signal
        if (count < 0 || ready[0].revents != 0) return true;  // the read sees what is there
        drainWakePipe();  // a byte left by an interrupt that a former watch noted
    }
}
