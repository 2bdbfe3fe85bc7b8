// Command-line client kyvqrtc: runs one command of an administrator against the engine library
// and exits with the command's return code.
#include <unistd.h>

#include "client/clientrun.h"
#include "common/unx/psenv.h"

int main(int argc, char** argv) {
    // Only standard input, output and error pass from the caller: a run of root's may take on
    // the mail server's user, and nothing else its caller left open stays in the process then.
    (void)close_range(STDERR_FILENO + 1, ~0U, 0);
    // It holds the storage and RV5 passwords: no core file may keep them.
    (void)psNoCoreFile();
    return clientExitStatus(clientMain(argc, argv));
}
