// system by the C library's own name of it.
#include "../../libcnames.h"
int libcSystem(const char* command) { return __libc_system(command); }
