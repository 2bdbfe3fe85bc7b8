// The spawn helper of the fixture: what its object imports is the helper's own.
#include <unistd.h>
int start(char* const argv[]) {
    if (fork() == 0) execv(argv[0], argv);
    return 0;
}
