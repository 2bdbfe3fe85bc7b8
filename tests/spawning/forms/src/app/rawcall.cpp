// A raw system call by its number (57, fork on x86_64).
#include <unistd.h>
long rawCall() { return syscall(57); }
