// Stand-in storage server: the client options file ("KEYWORD value" lines, keywords matched
// regardless of case), with the include/exclude rules and management classes it defines.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kvs {

struct MgmtClass {
    std::string name;
    std::string destination;   // backup copy destination; empty: no backup copy group
    uint16_t verExists = 2;
    uint16_t verDeleted = 1;
    uint16_t retExtra = 30;
    uint16_t retOnly = 60;
};

struct Rule {
    bool include = true;
    std::string pattern;       // matched against file space + high-level + low-level name
    std::string mcName;        // include only; empty: the default class
};

struct Options {
    std::string path;          // the options file read
    std::string serverName = "STANDIN";
    std::string serverAddress;
    std::string nodeName;
    uint32_t passwordAccess = 0;   // 0 prompt, 1 generate
    std::string passwordDir;
    bool compression = false;
    bool compressAlways = false;
    std::string storeDir;      // default: "store" beside the options file
    std::string defaultMc = "STANDARD";
    uint16_t txnObjMax = 256;
    uint32_t txnByteLimitKiB = 2097152;
    std::vector<MgmtClass> classes;   // always holds the default class
    std::vector<Rule> rules;          // in file order; the last matching rule wins
};

// Reads the options file at `path`, opened without waiting and only as a regular file. Returns
// 0, or QRT_RC_OPTIONS with a one-line reason that names the file in *error (a sentence without
// its full stop) when the file cannot be opened or read (a folder, a FIFO or a device at its
// name included), or a line is malformed.
int readOptions(const std::string& path, Options* options, std::string* error);

// Finds a class by name (case-insensitive); null when unknown.
const MgmtClass* findClass(const Options& options, const std::string& name);

// Applies the include/exclude rules to a full object name. Returns false when the name is
// excluded; else true with the class that the name binds to.
bool bindClass(const Options& options, const std::string& fullName, const MgmtClass** mc);

}  // namespace kvs
