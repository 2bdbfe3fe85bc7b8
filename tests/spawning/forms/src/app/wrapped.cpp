// The C library's fork reached through the linker's --wrap=fork (its library is linked so).
#include "../../libcnames.h"
int wrapped() { return __real_fork(); }
