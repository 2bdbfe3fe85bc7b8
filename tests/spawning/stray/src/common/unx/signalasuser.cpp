// The spawn helper's third file in the fixture: the signaller's clone and raw system calls are the
// helper's own.
#include <sys/syscall.h>
#include <unistd.h>
long signaller() { return syscall(SYS_clone, 0, 0) + syscall(SYS_setresuid, 1, 1, 1); }
