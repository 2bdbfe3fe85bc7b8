// A fork into the background.
#include <unistd.h>
int background() { return daemon(0, 0); }
