// A call through a pointer to the function.
#include <unistd.h>
int throughPointer() {
    pid_t (*start)() = &fork;
    return start();
}
