// A name pasted by a macro.
#include <unistd.h>
#define KYV_PASTED(head, tail) head##tail
int pasted() { return KYV_PASTED(fo, rk)(); }
