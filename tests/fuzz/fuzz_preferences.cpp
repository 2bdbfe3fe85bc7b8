// Fuzz target: the preferences file. The input is the file's content; it is loaded, every
// keyword is applied leniently and checked strictly, the unknown keywords are listed, and
// one keyword is set (rewriting the file). The file stands in a scratch folder of its own,
// which is also the client log folder, so a log file name without folder is tried there.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "agent/options.h"
#include "agent/preferences.h"
#include "common/ut/wyqtrace.h"

namespace {

std::string& folderName() {
    static std::string name;
    return name;
}

// Removes the scratch folder and what the checks left in it when the fuzzer ends.
void removeScratchFolder() {
    if (folderName().empty()) return;
    nftw(
        folderName().c_str(),
        [](const char* path, const struct stat*, int, struct FTW*) { return remove(path); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

std::string scratchFolder() {
    static const std::string folder = [] {
        // In memory where the system has it: every save of the file is synced, and on a disk
        // the syncs would take most of the run.
        struct stat shm;
        const bool inMemory = stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode) && access("/dev/shm", W_OK) == 0;
        static char pattern[64];
        snprintf(pattern, sizeof pattern, "%s/kyvfuzzprefXXXXXX", inMemory ? "/dev/shm" : "/tmp");
        const char* made = mkdtemp(pattern);
        if (made == nullptr) abort();
        setenv("KYVI_LOG", made, 1);
        trcClass = new WYQCTrace();
        folderName() = made;
        atexit(removeScratchFolder);
        return std::string(made);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 64 * 1024) return 0;
    const std::string file = scratchFolder() + "/kyvqrt.cfg";
    FILE* out = fopen(file.c_str(), "wb");
    if (out == nullptr) abort();
    fwrite(data, 1, size, out);
    fclose(out);
    {
        agtPreferences prefs(const_cast<char*>(file.c_str()));
        optionsInfo_s options;
        initializeOptions(options);
        prefs.getPreferences(&options, 1);
        for (int id = 0; id < PREF_COUNT; ++id) {
            char value[kPrefValueSize] = "";
            prefs.getPreferences(static_cast<ePref_t>(id), value, &options, 0);
            if (strnlen(value, sizeof value) == sizeof value) abort();
        }
        char unknown[kPrefListSize] = "";
        prefs.validatePreferences(unknown);
        if (strnlen(unknown, sizeof unknown) == sizeof unknown) abort();
        char value[kPrefValueSize] = "4";
        prefs.setPreferences(PREF_BUFFERS, value, &options);
    }
    trcClass->trEnable("-ALL", 1);
    unlink(file.c_str());
    return 0;
}
