/* A program that a test installs set-user-id root, as a system may hold one: it tells the
   securebits it runs with, gives up root with setuid(getuid()) before it acts for its caller (an
   ordinary pattern), then reads the file its caller names. Where its caller's securebits keep
   root's capabilities across that setuid (no_setuid_fixup), the caller reads any file through
   it; otherwise it reads only what the caller may. Output: "securebits=N", then the file's
   bytes or "unreadable". Built without the sanitizers: a set-user-id program runs without them. */
#include <fcntl.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char** argv) {
    printf("securebits=%d\n", prctl(PR_GET_SECUREBITS, 0, 0, 0, 0));
    if (setuid(getuid()) != 0) {
        printf("setuid failed\n");
        return 2;
    }
    const int fd = argc > 1 ? open(argv[1], O_RDONLY) : -1;
    if (fd < 0) {
        printf("unreadable\n");
        return 0;
    }
    char buffer[256];
    ssize_t got;
    fflush(stdout);
    while ((got = read(fd, buffer, sizeof buffer)) > 0)
        if (write(STDOUT_FILENO, buffer, (size_t)got) != got) return 3;
    close(fd);
    return 0;
}
