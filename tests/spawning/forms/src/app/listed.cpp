// Listed: an import that no call written out shows, and an assembly statement.
#include <unistd.h>
int listed() {
    asm volatile("" ::: "memory");
    pid_t (*start)() = &fork;
    return start();
}
