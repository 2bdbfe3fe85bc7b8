// Command-line client kyvqrtc: runs one command of an administrator against the engine library
// and exits with the command's return code.
#include "client/clientrun.h"
#include "common/unx/psenv.h"

int main(int argc, char** argv) {
    // It holds the storage and RV5 passwords: no core file may keep them.
    (void)psNoCoreFile();
    return clientExitStatus(clientMain(argc, argv));
}
