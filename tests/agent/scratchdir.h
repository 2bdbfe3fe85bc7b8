// Test helper: a scratch folder under /tmp, removed with its files at the end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <unistd.h>

// Owns one folder made by mkdtemp; copying is deleted so that only one object removes the folder.
class ScratchDir {
public:
    ScratchDir() {
        char pattern[] = "/tmp/kyvagentXXXXXX";
        const char* made = mkdtemp(pattern);
        path_ = made != nullptr ? made : "";
    }
    ~ScratchDir() {
        // Unlinks each entry other than "." and "..", then removes the folder itself.
        DIR* dir = opendir(path_.c_str());
        if (dir != nullptr) {
            while (struct dirent* entry = readdir(dir)) {
                std::string name = entry->d_name;
                if (name != "." && name != "..") unlink((path_ + "/" + name).c_str());
            }
            closedir(dir);
        }
        rmdir(path_.c_str());
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    // Replaces the whole file, creating it if needed, and writes the bytes as given because of
    // binary mode.
    static void write(const std::string& path, const std::string& contents) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << contents;
    }
    // Returns the file's bytes, or an empty string when the file cannot be opened.
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        return buffer.str();
    }
    // Number of entries in the folder.
    int entries() const {
        int count = 0;
        DIR* dir = opendir(path_.c_str());
        // Returns -1 for a folder that cannot be opened, which tells it apart from an empty
        // folder, where the count is 0.
        if (dir == nullptr) return -1;
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") count++;
        }
        closedir(dir);
        return count;
    }

private:
    std::string path_;
};
