// The fork without handlers.
#include <unistd.h>
int underFork() { return _Fork(); }
