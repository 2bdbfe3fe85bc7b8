// Small platform pieces: the one way the runtime sets a signal's action, private System V
// shared memory, the process-wide return-code holder, and entry points that exist for other
// platforms and do nothing here.
#pragma once

#include <cstddef>

typedef void (*PkSignalHandler)(int);

// Sets sig's action to handler (or SIG_DFL / SIG_IGN) with an empty mask and no flags.
// Returns 0 or -1.
int pkInstallSignalHandler(int sig, PkSignalHandler handler);

// Creates a private segment of size bytes (mode 0600, owned by the real user) and attaches
// it. Returns the address and stores the identifier in *idP, or returns null and stores -1.
// The caller releases it with pkReleaseShrMem.
void* pkShmMalloc(size_t size, int* idP);
// id != -1: detaches addr and removes the segment; otherwise nothing.
void pkReleaseShrMem(int id, void* addr);
void pkDeleteSemaphores(void* ignored);

// Process-wide return-code holder; on this platform it keeps nothing. Instance() is
// thread-safe; the instance lives until process end.
class GlobalRC {
public:
    static GlobalRC* Instance();
    ~GlobalRC();
    int set(int rc);           // does nothing, returns 0
    int get() const { return rc_; }
    int getMax() const { return 0; }
    int getMacroMax() const { return 0; }
    int clearRC();             // held code 0; returns 1
    int clearAllRC();          // held code 0; returns 1
    int clearMacroRC() { return 1; }

private:
    GlobalRC() = default;
    int rc_ = 0;
};

void pkTSD_callCleanUps(void);
int fioGetUnicodeFilenameMode(void);  // 0: file names are never wide text
void SwitchProcess(unsigned short ignored);
