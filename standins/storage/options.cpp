// Stand-in storage server: reading the client options file.
#include "options.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "apikv.h"
#include "kvstore.h"

namespace kvs {

namespace {

// Splits a line into words; a word may be quoted with double quotes to hold blanks.
std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
        if (pos >= line.size()) break;
        std::string word;
        if (line[pos] == '"') {
            size_t end = line.find('"', pos + 1);
            if (end == std::string::npos) end = line.size();
            word = line.substr(pos + 1, end - pos - 1);
            pos = end + 1;
        } else {
            size_t end = line.find_first_of(" \t", pos);
            if (end == std::string::npos) end = line.size();
            word = line.substr(pos, end - pos);
            pos = end;
        }
        words.push_back(word);
    }
    return words;
}

// Case-insensitive YES or the digit 1 count as true; every other value, empty included, counts as
// false.
bool yes(const std::string& value) { return upper(value) == "YES" || value == "1"; }

// Why the options file at path cannot be read, from the error number of the open or read.
std::string unreadable(const std::string& path, int error) {
    return "The options file " + path + " cannot be read: " + std::generic_category().message(error);
}

// Rejects empty text, trailing characters and values above max. Example: "70000" with max 65535
// fails, and "12x" fails.
bool parseNumber(const std::string& text, uint32_t max, uint32_t* value) {
    char* end = nullptr;
    unsigned long number = strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || number > max) return false;
    *value = static_cast<uint32_t>(number);
    return true;
}

// MGMTCLASS name [destination|NOBACKUP] [VEREXISTS=n] [VERDELETED=n] [RETEXTRA=n] [RETONLY=n]
bool parseClass(const std::vector<std::string>& words, MgmtClass* mc) {
    // A word without '=' sets the destination, and the last such word wins; NOBACKUP empties it.
    // Example: `MGMTCLASS gold NOBACKUP verexists=5` gives GOLD, no destination, verExists 5 and
    // the struct defaults for the rest. An unknown key or a number above 65535 fails the line.
    if (words.size() < 2 || words[1].size() > QRT_MAX_MC_NAME_LENGTH) return false;
    mc->name = upper(words[1]);
    mc->destination = "BACKUPPOOL";
    for (size_t idx = 2; idx < words.size(); ++idx) {
        std::string word = upper(words[idx]);
        size_t eq = word.find('=');
        if (eq == std::string::npos) {
            mc->destination = word == "NOBACKUP" ? std::string() : word;
            if (mc->destination.size() > QRT_MAX_MC_NAME_LENGTH) return false;
            continue;
        }
        uint32_t value = 0;
        if (!parseNumber(word.substr(eq + 1), 65535, &value)) return false;
        std::string key = word.substr(0, eq);
        if (key == "VEREXISTS") mc->verExists = uint16_t(value);
        else if (key == "VERDELETED") mc->verDeleted = uint16_t(value);
        else if (key == "RETEXTRA") mc->retExtra = uint16_t(value);
        else if (key == "RETONLY") mc->retOnly = uint16_t(value);
        else return false;
    }
    return true;
}

}  // namespace

// Resets *options first so that nothing from an earlier read survives, and records the path before
// any failure so the caller can still name the file.
int readOptions(const std::string& path, Options* options, std::string* error) {
    *options = Options();
    options->path = path;
    // Opened without waiting and only as a regular file: a FIFO or a device at the name would
    // hold the run for ever.
    const int fd = openRegular(path, O_RDONLY);
    // ENXIO from openRegular means something other than a regular file or a folder sits at the
    // name; a folder (EISDIR) and the other open errors take the general reason below.
    if (fd < 0 && errno == ENXIO) {
        *error = "The options file " + path + " cannot be read: it is not a regular file";
        return QRT_RC_OPTIONS;
    }
    // Once fdopen succeeds the FILE owns the descriptor and fclose releases it; the descriptor is
    // closed by hand only when fdopen itself failed.
    FILE* file = fd >= 0 ? fdopen(fd, "r") : nullptr;
    if (!file) {
        *error = unreadable(path, errno);
        if (fd >= 0) close(fd);
        return QRT_RC_OPTIONS;
    }
    char buffer[4096];
    int lineNo = 0;
    int rc = 0;
    // Stops at the first invalid line. A line longer than the buffer arrives in pieces, and each
    // piece is parsed and counted as a line of its own.
    while (rc == 0 && fgets(buffer, sizeof buffer, file)) {
        ++lineNo;
        std::string line(buffer);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        std::vector<std::string> words = splitWords(line);
        // A first word starting with '*' or '#' makes the whole line a comment.
        if (words.empty() || words[0][0] == '*' || words[0][0] == '#') continue;
        std::string key = upper(words[0]);
        std::string value = words.size() > 1 ? words[1] : std::string();
        bool ok = true;
        uint32_t number = 0;
        if (key == "SERVERNAME") options->serverName = value;
        else if (key == "SERVERADDRESS") options->serverAddress = value;
        else if (key == "NODENAME") options->nodeName = upper(value);
        else if (key == "PASSWORDACCESS") options->passwordAccess = upper(value) == "GENERATE" ? 1 : 0;
        else if (key == "PASSWORDDIR") options->passwordDir = value;
        else if (key == "COMPRESSION") options->compression = yes(value);
        else if (key == "COMPRESSALWAYS") options->compressAlways = yes(value);
        else if (key == "STOREDIR") options->storeDir = value;
        else if (key == "DEFAULTMC") options->defaultMc = upper(value);
        else if (key == "TXNOBJMAX") {
            // TXNOBJMAX must lie within 1..65535.
            ok = parseNumber(value, 65535, &number) && number > 0;
            options->txnObjMax = uint16_t(number);
        } else if (key == "TXNBYTELIMIT") {
            ok = parseNumber(value, 0xFFFFFFFFu, &number);
            options->txnByteLimitKiB = number;
        } else if (key == "INCLUDE" || key == "EXCLUDE") {
            Rule rule;
            rule.include = key == "INCLUDE";
            rule.pattern = value;
            if (rule.include && words.size() > 2) rule.mcName = upper(words[2]);
            // INCLUDE takes a pattern and an optional class name; EXCLUDE takes exactly a pattern.
            ok = !value.empty() && (rule.include ? words.size() <= 3 : words.size() == 2);
            options->rules.push_back(rule);
        } else if (key == "MGMTCLASS") {
            MgmtClass mc;
            ok = parseClass(words, &mc);
            // Duplicate class names are kept; findClass returns the first of them.
            options->classes.push_back(mc);
        }
        // Other keywords belong to other programs that share the file; they are ignored.
        if (!ok) {
            *error = "Line " + std::to_string(lineNo) + " of the options file " + path + " is not valid";
            rc = QRT_RC_OPTIONS;
        }
    }
    // A read that failed (a folder opens, but does not read) is no empty file.
    if (rc == 0 && ferror(file)) {
        *error = unreadable(path, errno);
        rc = QRT_RC_OPTIONS;
    }
    fclose(file);
    if (rc != 0) return rc;
    // Makes sure the default class exists, placing it at the front with the stock destination and
    // the struct's default retention values.
    if (!findClass(*options, options->defaultMc)) {
        MgmtClass mc;
        mc.name = options->defaultMc;
        mc.destination = "BACKUPPOOL";
        options->classes.insert(options->classes.begin(), mc);
    }
    if (options->serverAddress.empty()) options->serverAddress = options->serverName;
    if (options->storeDir.empty()) {
        // Example: "/etc/app/opts" gives "/etc/app/store"; a bare "opts" gives "./store". The
        // password folder then defaults to this store folder.
        size_t slash = path.rfind('/');
        options->storeDir = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/store";
    }
    if (options->passwordDir.empty()) options->passwordDir = options->storeDir;
    return 0;
}

const MgmtClass* findClass(const Options& options, const std::string& name) {
    // Names are compared in upper case against the stored upper-case class names; the first match
    // in file order wins.
    std::string wanted = upper(name);
    for (const MgmtClass& mc : options.classes)
        if (mc.name == wanted) return &mc;
    return nullptr;
}

bool bindClass(const Options& options, const std::string& fullName, const MgmtClass** mc) {
    *mc = findClass(options, options.defaultMc);
    // Rules are scanned from the last one back, so the last matching rule in file order decides.
    // An exclude answers false, leaving *mc at the default class. An include naming an unknown
    // class also keeps the default. When no rule matches, the name is included with the default
    // class.
    for (auto rule = options.rules.rbegin(); rule != options.rules.rend(); ++rule) {
        if (!patternMatch(rule->pattern.c_str(), fullName.c_str())) continue;
        if (!rule->include) return false;
        if (!rule->mcName.empty()) {
            const MgmtClass* named = findClass(options, rule->mcName);
            if (named) *mc = named;
        }
        return true;
    }
    return true;
}

}  // namespace kvs
