// popen by the name the C library also exports it under.
#include "../../libcnames.h"
FILE* ioPopen(const char* command) { return _IO_popen(command, "r"); }
