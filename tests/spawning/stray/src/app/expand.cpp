// A listed call, whose header is named after it.
#include <wordexp.h>
int expand(const char* words, wordexp_t* result) { return wordexp(words, result, 0); }
