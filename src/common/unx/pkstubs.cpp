// Signal action set-up, private shared memory, the return-code holder and do-nothing stubs.
#include "common/unx/pkstubs.h"

#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "common/ut/trace.h"

// Zeroing the whole struct first leaves every field not set below at zero. With no flags there is
// no SA_RESTART, so a slow system call that the handler interrupts fails with EINTR. The previous
// action is not returned.
int pkInstallSignalHandler(int sig, PkSignalHandler handler) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    return sigaction(sig, &action, nullptr);
}

namespace {

// The listed errno values get their fixed names. Any other value is written as a decimal number
// into the caller's buf (cut to size), and that buf is returned, so buf must outlive the use of
// the result.
const char* shmErrorName(int err, char* buf, size_t size) {
    switch (err) {
        case ENOENT: return "ENOENT";
        case ENOMEM: return "ENOMEM";
        case EACCES: return "EACCES";
        case EEXIST: return "EEXIST";
        case EINVAL: return "EINVAL";
        case EIDRM: return "EIDRM";
        default: snprintf(buf, size, "%d", err); return buf;
    }
}

}  // namespace

void* pkShmMalloc(size_t size, int* idP) {
    // Storing -1 first means every failure return below leaves -1 behind, the value
    // pkReleaseShrMem treats as nothing to release.
    if (idP != nullptr) *idP = -1;
    const int shmflg = IPC_CREAT | 0600;
    int id = shmget(IPC_PRIVATE, size, shmflg);
    if (id == -1) {
        int err = errno;
        char num[16];
        trLogDiagMsg(__FILE__, __LINE__, TR_COMM, "Error allocating Shared Memory block: errno(%s), reason(%s), shmflg(%o)\n",
                     shmErrorName(err, num, sizeof num), strerror(err), shmflg);
        return nullptr;
    }
    struct shmid_ds settings;
    // This makes the real user the segment's owner. If the stat fails, the owner change is
    // skipped, and the result of IPC_SET is not checked; neither stops the segment from being
    // returned.
    if (shmctl(id, IPC_STAT, &settings) == 0) {
        settings.shm_perm.uid = getuid();
        shmctl(id, IPC_SET, &settings);
    }
    void* addr = shmat(id, nullptr, 0);
    if (TR_COMM || TR_GENERAL) {
        trPrintf(__FILE__, __LINE__, "Value of shrMemP (sys-client): %lx\n",
                 static_cast<unsigned long>(reinterpret_cast<uintptr_t>(addr)));
    }
    // shmat reports failure as (void*)-1, not null. The segment is removed here so that no
    // orphaned identifier remains.
    if (addr == reinterpret_cast<void*>(-1)) {
        trLogDiagMsg(__FILE__, __LINE__, TR_COMM, "Unable to attach shared memory block, errno = %d.\n", errno);
        shmctl(id, IPC_RMID, nullptr);
        return nullptr;
    }
    if (idP != nullptr) *idP = id;
    return addr;
}

void pkReleaseShrMem(int id, void* addr) {
    if (id == -1) return;
    shmdt(addr);
    shmctl(id, IPC_RMID, nullptr);
}

void pkDeleteSemaphores(void* ignored) { (void)ignored; }

namespace {
std::atomic<GlobalRC*> gGlobalRc{nullptr};
std::mutex gGlobalRcMutex;
}  // namespace

// Double-checked creation: the lock-free load serves the common case, and the load is repeated
// under the mutex so that two racing first callers create only one instance. If the nothrow new
// fails, null is stored and returned, and the next call tries again.
GlobalRC* GlobalRC::Instance() {
    GlobalRC* instance = gGlobalRc.load();
    if (instance != nullptr) return instance;
    std::lock_guard<std::mutex> guard(gGlobalRcMutex);
    instance = gGlobalRc.load();
    if (instance == nullptr) {
        instance = new (std::nothrow) GlobalRC;
        gGlobalRc.store(instance);
    }
    return instance;
}

GlobalRC::~GlobalRC() {
    GlobalRC* self = this;
    // The global is cleared only while it still points to this object, so destroying any other
    // instance leaves the registered one in place.
    gGlobalRc.compare_exchange_strong(self, nullptr);
}

int GlobalRC::set(int rc) {
    (void)rc;
    return 0;
}

int GlobalRC::clearRC() {
    rc_ = 0;
    return 1;
}

int GlobalRC::clearAllRC() {
    rc_ = 0;
    return 1;
}

void pkTSD_callCleanUps(void) {}
int fioGetUnicodeFilenameMode(void) { return 0; }
void SwitchProcess(unsigned short ignored) { (void)ignored; }
