/* A program a test installs set-user-id to another user: it takes that user's ids wholly (real,
   effective and saved user), keeps the descriptors it was handed, and waits until it is killed. */
#define _GNU_SOURCE
#include <unistd.h>

int main(void) {
    const uid_t owner = geteuid();
    if (setresuid(owner, owner, owner) != 0) return 1;
    for (;;) pause();
}
