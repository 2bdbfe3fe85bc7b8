// Test variant of kyvinstall (built with the tests, never installed): the program itself, with
// its test hook set to hold the run at a known point. KYVINSTALL_HOLD="name:marker": once the
// file name of the user folder is written, before its mode and owner are set, the run makes
// the marker file and stands still until the test removes it.
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "setup/kyvinstall.h"

namespace {

std::string gHeldName;
std::string gMarker;

void holdWhileMarked(const char* name) {
    if (gHeldName != name) return;
    const int made = open(gMarker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (made < 0) return;
    close(made);
    struct stat held;
    struct timespec tick = {0, 1000000L};
    while (stat(gMarker.c_str(), &held) == 0) nanosleep(&tick, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    const char* hold = std::getenv("KYVINSTALL_HOLD");
    const std::string text = hold != nullptr ? hold : "";
    const size_t colon = text.find(':');
    if (colon != std::string::npos) {
        gHeldName = text.substr(0, colon);
        gMarker = text.substr(colon + 1);
        stagedFileWrittenHook = holdWhileMarked;
    }
    return installMain(argc, argv);
}
