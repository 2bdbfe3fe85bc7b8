// A fork on a new terminal.
#include <pty.h>
int onTerminal(int* terminal) { return forkpty(terminal, nullptr, nullptr, nullptr); }
