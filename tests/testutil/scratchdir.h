// Scratch folder for tests: a fresh directory under /tmp, removed with its content when the
// holder goes out of scope.
#pragma once

#include <cstdlib>
#include <string>

#include <ftw.h>
#include <unistd.h>

class ScratchDir {
public:
    ScratchDir() {
        char templ[] = "/tmp/kyvtestXXXXXX";
        const char* made = mkdtemp(templ);
        path_ = made != nullptr ? made : "/tmp";
    }
    ~ScratchDir() {
        if (path_ != "/tmp") {
            nftw(path_.c_str(), [](const char* name, const struct stat*, int, struct FTW*) { return remove(name); },
                 16, FTW_DEPTH | FTW_PHYS);
        }
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
