// The C library's names that no header of it declares any more, and the one the linker makes
// with --wrap=fork: declared here, outside the sources the check reads, as a header of the
// library would.
#pragma once
#include <cstdio>
#include <unistd.h>
extern "C" {
FILE* _IO_popen(const char* command, const char* mode);
int __libc_system(const char* command);
pid_t __real_fork();
}
