// Scratch folder for tests: a fresh directory under /tmp, removed with everything in it
// (also folders a test made unreadable) when the holder goes out of scope.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/kyvtestXXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ScratchDir() {
        if (!path_.empty()) removeTree(path_);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    // Writes content to name (relative to the folder) and returns the full name.
    std::string write(const std::string& name, const std::string& content) const {
        std::string full = file(name);
        std::ofstream out(full, std::ios::binary);
        out << content;
        return full;
    }

    static std::string read(const std::string& full) {
        std::ifstream in(full, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // Removes path and, for a folder, its content; a folder is made accessible first.
    static void removeTree(const std::string& path) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) return;
        if (!S_ISDIR(st.st_mode)) {
            unlink(path.c_str());
            return;
        }
        chmod(path.c_str(), 0700);
        if (DIR* dir = opendir(path.c_str())) {
            while (const struct dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") removeTree(path + "/" + name);
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    }

    std::string path_;
};

// Makes path the working directory (and $PWD, which the runtime reads first for relative
// names) for the life of the holder, and puts both back on every way out of the test.
class ScopedWorkingDir {
public:
    explicit ScopedWorkingDir(const std::string& path) {
        char current[PATH_MAX];
        oldDir_ = getcwd(current, sizeof current) != nullptr ? current : "/";
        const char* pwd = getenv("PWD");
        hadPwd_ = pwd != nullptr;
        if (hadPwd_) oldPwd_ = pwd;
        changed_ = chdir(path.c_str()) == 0;
        if (changed_) setenv("PWD", path.c_str(), 1);
    }
    ~ScopedWorkingDir() {
        if (chdir(oldDir_.c_str()) != 0) return;
        if (hadPwd_) setenv("PWD", oldPwd_.c_str(), 1);
        else unsetenv("PWD");
    }
    ScopedWorkingDir(const ScopedWorkingDir&) = delete;
    ScopedWorkingDir& operator=(const ScopedWorkingDir&) = delete;

    bool changed() const { return changed_; }

private:
    std::string oldDir_;
    std::string oldPwd_;
    bool hadPwd_ = false;
    bool changed_ = false;
};
