#include <unistd.h>
int first() { return fork(); }
int second() {
    return fork();
}
