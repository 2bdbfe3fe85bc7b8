// A call of the name in parentheses.
#include <unistd.h>
int parenthesized() { return (fork)(); }
