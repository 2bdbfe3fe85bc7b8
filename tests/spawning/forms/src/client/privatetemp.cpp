// A listed file: its line allows one fork, and it holds a second through a pointer.
#include <unistd.h>
int remover() { return fork(); }
int another() {
    pid_t (*start)() = fork;
    return start();
}
