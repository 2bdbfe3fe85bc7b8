/*
 * Runs one shell command, then replaces the process with the program named in argv.
 */
#include <cstdlib>
#include <unistd.h>
int run(char* const argv[]) {
    std::system("ls");
    return execvp(argv[0], argv);
}
