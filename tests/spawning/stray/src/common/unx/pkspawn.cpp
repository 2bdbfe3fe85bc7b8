// The spawn helper of the fixture: its calls are the helper's own.
#include <unistd.h>
int start(char* const argv[]) {
    if (fork() == 0) execv(argv[0], argv);
    return 0;
}
