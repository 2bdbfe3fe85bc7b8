// A call written out, in a source of another extension.
#include <unistd.h>
int otherExtension() { return fork(); }
