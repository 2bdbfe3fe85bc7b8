// Command-line client kyvqrtc: runs one command of an administrator against the engine library
// and exits with the command's return code.
#include "client/clientrun.h"

int main(int argc, char** argv) {
    return clientExitStatus(clientMain(argc, argv));
}
