// clang-format off: the lines are laid out as the check is to see them.
#include <unistd.h>
int first() { return fork(); }
int second() {
    return fork();
}
