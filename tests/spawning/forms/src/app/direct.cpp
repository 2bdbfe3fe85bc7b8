// A call written out.
#include <unistd.h>
int direct() { return fork(); }
