// A word expansion, which runs a shell for a command substitution.
#include <wordexp.h>
int expand(const char* words, wordexp_t* result) { return wordexp(words, result, 0); }
