// Test helpers for files in a scratch folder (testutil/scratchdir.h): whole-file reads and
// writes, and the entries of a folder.
#pragma once

#include <dirent.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "testutil/scratchdir.h"

inline std::string inDir(const ScratchDir& dir, const std::string& name) { return dir.path() + "/" + name; }

inline void writeFile(const std::string& path, const std::string& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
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
