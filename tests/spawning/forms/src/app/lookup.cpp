// The C library's fork looked up by its name: the object imports dlsym only.
#include <dlfcn.h>
using Start = int (*)();
int lookedUp() { return reinterpret_cast<Start>(dlsym(RTLD_NEXT, "fork"))(); }
