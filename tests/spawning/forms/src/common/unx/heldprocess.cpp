// The spawn helper's second file in the fixture: the clone of a held child, a raw system call that
// its object imports, is the helper's own.
#include <sys/syscall.h>
#include <unistd.h>
long cloneHeld() { return syscall(SYS_clone, 17, 0); }
