// Test helpers for files in a scratch folder (testutil/scratchdir.h): whole-file reads and
// writes, and the entries of a folder.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testutil/scratchdir.h"

inline std::string inDir(const ScratchDir& dir, const std::string& name) { return dir.path() + "/" + name; }

// Writes contents as the whole file at path (made with mode when new). Its descriptor is
// close-on-exec: a test whose threads start programs while others write files must not hand a
// child a file open for writing, or a later start of that file fails with "Text file busy".
// False when it cannot be written.
inline bool writeFile(const std::string& path, const std::string& contents, mode_t mode = 0666) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    size_t done = 0;
    while (done < contents.size()) {
        const ssize_t wrote = write(fd, contents.data() + done, contents.size() - done);
        if (wrote <= 0) break;
        done += static_cast<size_t>(wrote);
    }
    return close(fd) == 0 && done == contents.size();
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Copies the file from as a new file to (mode mode), through close-on-exec descriptors (see
// writeFile). False when it cannot be read or written.
inline bool copyFile(const std::string& from, const std::string& to, mode_t mode) {
    std::ifstream in(from, std::ios::binary);
    if (!in) return false;
    std::stringstream buffer;
    buffer << in.rdbuf();
    return writeFile(to, buffer.str(), mode) && chmod(to.c_str(), mode) == 0;
}

// Entries in the folder, "." and ".." not counted; -1 when it cannot be read.
inline int countEntries(const std::string& path) {
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return -1;
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") count++;
    }
    closedir(dir);
    return count;
}

// The names in the folder, "." and ".." left out, sorted; empty when it cannot be read.
inline std::set<std::string> entryNames(const std::string& path) {
    std::set<std::string> names;
    DIR* dir = opendir(path.c_str());
    if (dir == nullptr) return names;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(dir);
    return names;
}
