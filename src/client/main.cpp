// Command-line client kyvqrtc: runs one command of an administrator against the engine.
#include "client/client.h"

int main(int, char**) {
    return 0;
}
