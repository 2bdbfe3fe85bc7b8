// A name spliced over two lines.
#include <unistd.h>
int spliced() {
    return fo\
rk();
}
