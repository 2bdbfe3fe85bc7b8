// Stand-in relational store, on-disk layout: instance, directory, databases, table-space
// catalog, members and the change log (see rv5disk.h).
#include "rv5disk.h"

#include <crypt.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <isa-l/crc.h>

#include <algorithm>
#include <memory>

namespace rv5d {

// ============================================================================ helpers

std::string upper(const std::string& text) {
    std::string out = text;
    for (char& ch : out)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return out;
}

bool iequals(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

uint64_t fnv1a(const void* data, size_t size, uint64_t hash) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    for (size_t index = 0; index < size; ++index) {
        hash ^= bytes[index];
        hash *= 1099511628211ull;
    }
    return hash;
}

// CRC-32 (IEEE, reflected), continued from a previous value: ISA-L's, which folds with
// carry-less multiplies where the processor has them (checking every record of every log is
// the roll-forward's and the mail recovery's largest cost; zlib's table loop was 1.7 GB/s).
uint32_t crc32(const void* data, size_t size, uint32_t crc) {
    return crc32_gzip_refl(crc, static_cast<const unsigned char*>(data), size);
}

void putLe(uint8_t* out, uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out[index] = static_cast<uint8_t>(value >> (8 * index));
}

uint64_t getLe(const uint8_t* in, int bytes) {
    uint64_t value = 0;
    for (int index = bytes - 1; index >= 0; --index) value = (value << 8) | in[index];
    return value;
}

// Reads the whole file in 64 KiB pieces and returns true only when the read loop ended at end of
// file (got == 0). A read error returns false with the part read so far left in out. A failed open
// returns false before out is cleared.
bool readFile(const std::string& path, std::string* out) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) out->append(buffer, static_cast<size_t>(got));
    close(fd);
    return got == 0;
}

// Writes to a temporary name next to path, made unique per process with the pid, then fsyncs,
// closes and renames it over path. A reader therefore sees either the old file or the whole new
// one. On any failure the temporary file is unlinked and path is left as it was.
int writeFileAtomic(const std::string& path, const std::string& data) {
    std::string temp = path + ".tmp." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return RV5_RC_IO;
    size_t done = 0;
    while (done < data.size()) {
        ssize_t put = write(fd, data.data() + done, data.size() - done);
        if (put <= 0) break;
        done += static_cast<size_t>(put);
    }
    bool ok = done == data.size() && fsync(fd) == 0;
    // close is evaluated even when ok is already false, so the descriptor is released on every
    // path.
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        return RV5_RC_IO;
    }
    return 0;
}

// Syncs the folder holding path so that a rename into it is durable. The folder is derived from
// the last slash: "a/b/c" gives "a/b", "/x" gives "/", and "x" gives ".".
int syncFolderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return RV5_RC_IO;
    int rc = fsync(fd) == 0 ? 0 : RV5_RC_IO;
    close(fd);
    return rc;
}

// Adjacent separators give empty pieces and empty text gives no pieces. A trailing separator adds
// a last empty piece, except for '\n'. With ',' the text "a,,b," gives {"a","","b",""}, while
// "a\nb\n" split on '\n' gives {"a","b"}.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string::npos) end = text.size();
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // A file whose lines all end in '\n' must not yield a phantom empty last line, while a
    // tab-separated catalog line ending in a tab still yields its empty last field.
    if (!text.empty() && text.back() == separator && separator != '\n') pieces.push_back("");
    return pieces;
}

bool isDirectory(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool fileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Works like mkdir -p with mode 0700: each prefix up to a slash is made in turn and EEXIST is
// tolerated. For "/a/b" the prefixes are "", "/a" and "/a/b", and the empty one is skipped. The
// final isDirectory check catches a prefix that already exists as a plain file.
int makeDirs(const std::string& path) {
    if (path.empty()) return RV5_RC_IO;
    std::string partial;
    size_t start = 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return RV5_RC_IO;
        start = slash + 1;
    }
    return isDirectory(path) ? 0 : RV5_RC_IO;
}

// Uses lstat, so a symbolic link is unlinked rather than followed, and a path that is already gone
// counts as success. Subfolders are removed recursively, then files, then the folder itself.
// Removal continues past failures and returns RV5_RC_IO if any step failed.
int removeTree(const std::string& path) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) return errno == ENOENT ? 0 : RV5_RC_IO;
    if (!S_ISDIR(info.st_mode)) return unlink(path.c_str()) == 0 ? 0 : RV5_RC_IO;
    int rc = 0;
    for (const auto& name : listDir(path, true))
        if (removeTree(path + "/" + name) != 0) rc = RV5_RC_IO;
    for (const auto& name : listDir(path, false))
        if (unlink((path + "/" + name).c_str()) != 0) rc = RV5_RC_IO;
    if (rmdir(path.c_str()) != 0) rc = RV5_RC_IO;
    return rc;
}

// Returns the sorted names of either the subfolders (dirs true) or all other entries. Because
// lstat is used, a link to a folder counts as a non-folder, and an entry whose lstat fails lands
// in the non-folder list. An unopenable folder gives an empty list.
std::vector<std::string> listDir(const std::string& dir, bool dirs) {
    std::vector<std::string> names;
    DIR* folder = opendir(dir.c_str());
    if (!folder) return names;
    while (struct dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info;
        bool isDir = lstat((dir + "/" + name).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
        if (isDir == dirs) names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
}

uint64_t nowMicros() {
    const char* fixed = getenv("QRT_STANDIN_NOW");
    // A non-empty QRT_STANDIN_NOW fixes the clock in whole seconds, so "1000" yields 1000000000
    // microseconds. Text that does not parse yields 0.
    if (fixed && *fixed) return strtoull(fixed, nullptr, 10) * 1000000ull;
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

// Database and node names are 1 to RV5_DBNAME_MAX characters, each alphanumeric or one of "_@#$".
// They therefore carry no slash or space, which keeps them usable as folder names and as
// space-separated fields of the directory file.
bool validDbName(const std::string& name) {
    if (name.empty() || name.size() > RV5_DBNAME_MAX) return false;
    for (char ch : name)
        if (!isalnum(static_cast<unsigned char>(ch)) && !strchr("_@#$", ch)) return false;
    return true;
}

// Refuses space, tab, newline and other control bytes, DEL, '/' and ','. A tab or newline would
// split a line of the tab-separated catalog.
bool validSpaceName(const std::string& name) {
    if (name.empty() || name.size() > RV5_TBSP_NAME_MAX) return false;
    for (char ch : name)
        if (ch <= ' ' || ch == 0x7F || ch == '/' || ch == ',') return false;
    return true;
}

// A member key must be relative, at most 512 bytes long and free of control bytes. Every
// slash-separated part must be non-empty and neither "." nor "..". So "a//b" and "a/" are refused
// (split yields an empty part), and "../x" cannot climb out of a container.
bool validRelName(const std::string& rel) {
    if (rel.empty() || rel.size() > 512 || rel[0] == '/') return false;
    for (char ch : rel)
        if (static_cast<unsigned char>(ch) < ' ' || ch == 0x7F) return false;
    for (const auto& part : split(rel, '/'))
        if (part.empty() || part == "." || part == "..") return false;
    return true;
}

// Flattens a key into a single file name inside a container: "docs/a.txt" becomes
// "docs%2Fa.txt.qfbm".
std::string encodeMember(const std::string& rel) {
    std::string out;
    for (char ch : rel) {
        if (ch == '/') out += "%2F";
        else out += ch;
    }
    return out + ".qfbm";
}

// Reverses encodeMember: the ".qfbm" suffix is dropped when present, and each "%2F" becomes '/'.
// So "docs%2Fa.txt.qfbm" gives "docs/a.txt".
std::string decodeMember(const std::string& file) {
    std::string name = file;
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".qfbm") == 0) name.resize(name.size() - 5);
    std::string out;
    for (size_t index = 0; index < name.size(); ++index) {
        if (name.compare(index, 3, "%2F") == 0) {
            out += '/';
            index += 2;
        } else {
            out += name[index];
        }
    }
    return out;
}

std::string logName(uint32_t sequence) {
    char name[32];
    // The sequence is zero-padded to seven digits, so 42 gives "S0000042.LOG". closedLogs
    // recognises only this 12-character form.
    snprintf(name, sizeof name, "S%07u.LOG", sequence);
    return name;
}

// Parses key=value lines, splitting at the first '=', so a value may itself contain '='. Lines
// that are empty, start with '#' or lack '=' are skipped, and a later duplicate key overwrites an
// earlier one. out is cleared only once the file has been read.
int readSettings(const std::string& path, Settings* out) {
    std::string text;
    if (!readFile(path, &text)) return RV5_RC_IO;
    out->clear();
    for (const auto& line : split(text, '\n')) {
        size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        (*out)[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return 0;
}

int writeSettings(const std::string& path, const Settings& values) {
    std::string text;
    for (const auto& entry : values) {
        // One entry per line is the format, so a value holding a newline is refused before
        // anything is written. Keys are not checked.
        if (entry.second.find('\n') != std::string::npos) return RV5_RC_BAD_ARGUMENT;
        text += entry.first + "=" + entry.second + "\n";
    }
    return writeFileAtomic(path, text);
}

// Closes the descriptor already held, if any, before adopting the new one.
void Fd::reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
}

FileLock::~FileLock() { unlock(); }

int FileLock::lock(const std::string& path) { return take(path, F_WRLCK); }

int FileLock::lockShared(const std::string& path) { return take(path, F_RDLCK); }

// Takes a whole-file lock (l_start and l_len are zero from the memset) of the
// open-file-description kind. The lock belongs to this descriptor, not to the process, so two
// FileLocks on the same file conflict even within one process. Closing some other descriptor of
// that file does not drop this one. Any lock this object already held is released first, and a
// wait interrupted by a signal is retried.
int FileLock::take(const std::string& path, short type) {
    unlock();
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return RV5_RC_IO;
    struct flock request;
    memset(&request, 0, sizeof request);
    request.l_type = type;
    request.l_whence = SEEK_SET;
    while (fcntl(fd_, F_OFD_SETLKW, &request) != 0) {
        if (errno == EINTR) continue;
        unlock();
        return RV5_RC_IO;
    }
    return 0;
}

void FileLock::unlock() {
    if (fd_ >= 0) close(fd_);  // closing the description releases its lock
    fd_ = -1;
}

// ============================================================================ instance

std::string Instance::get(const std::string& key, const std::string& dflt) const {
    auto found = cfg.find(key);
    return found == cfg.end() ? dflt : found->second;
}

// The whole value must parse as a decimal long: "64" gives 64, while "64k" or an empty value gives
// dflt.
long Instance::number(const std::string& key, long dflt) const {
    std::string text = get(key);
    if (text.empty()) return dflt;
    char* end = nullptr;
    long value = strtol(text.c_str(), &end, 10);
    return (end && *end == '\0') ? value : dflt;
}

// An unset dbpath means <dir>/db. A relative one such as "data" resolves against the instance
// folder as <dir>/data, and an absolute one is used as is.
std::string Instance::dbPath() const {
    std::string path = get("dbpath");
    if (path.empty()) return dir + "/db";
    return path[0] == '/' ? path : dir + "/" + path;
}

std::string Instance::vendorOptions() const {
    std::string path = get("vendoropt");
    if (!path.empty()) return path;
    const char* config = getenv("QRTI_CONFIG");
    if (config && *config) return config;
    const char* apiDir = getenv("QRTI_DIR");
    if (apiDir && *apiDir) return std::string(apiDir) + "/qrt.opt";
    return "";
}

uint64_t Instance::logBytes() const {
    // logkb is in KiB, and a missing, unparsable or non-positive value falls back to 64. So
    // logkb=4 gives 4096 bytes and the default gives 65536.
    long kb = number("logkb", 64);
    return static_cast<uint64_t>(kb > 0 ? kb : 64) * 1024u;
}

static std::string homeOf(const std::string& home) {
    // An explicit home wins, then RV5_STANDIN_HOME. The empty string left otherwise is refused by
    // both callers.
    if (!home.empty()) return home;
    const char* env = getenv("RV5_STANDIN_HOME");
    return env ? env : "";
}

int openInstance(const std::string& home, const std::string& node, Instance* out) {
    std::string base = homeOf(home);
    if (base.empty() || node.empty() || node.size() > RV5_DBNAME_MAX || !validDbName(node)) return RV5_RC_NO_INSTANCE;
    // The node is upper-cased for its folder name, so "inst1" under home H opens H/INST1, and
    // opening fails unless H/INST1/instance.cfg can be read.
    out->node = upper(node);
    out->dir = base + "/" + out->node;
    if (readSettings(out->dir + "/instance.cfg", &out->cfg) != 0) return RV5_RC_NO_INSTANCE;
    return 0;
}

int createInstance(const std::string& home, const std::string& node, const Settings& cfg, Instance* out) {
    std::string base = homeOf(home);
    if (base.empty() || !validDbName(node)) return RV5_RC_BAD_ARGUMENT;
    out->node = upper(node);
    out->dir = base + "/" + out->node;
    // An existing instance.cfg means the instance already exists, and it is refused rather than
    // overwritten.
    if (fileExists(out->dir + "/instance.cfg")) return RV5_RC_BAD_ARGUMENT;
    int rc = makeDirs(out->dir);
    if (rc) return rc;
    out->cfg = cfg;
    if (!out->cfg.count("logkb")) out->cfg["logkb"] = "64";
    if (!out->cfg.count("generation")) out->cfg["generation"] = "1";
    if (!out->cfg.count("calllog")) out->cfg["calllog"] = "1";
    rc = writeSettings(out->dir + "/instance.cfg", out->cfg);
    // dbdir and users are created empty only when absent, so a repeated create after a partial one
    // keeps whatever they already hold.
    if (!rc && !fileExists(out->dir + "/dbdir")) rc = writeFileAtomic(out->dir + "/dbdir", "");
    if (!rc && !fileExists(out->dir + "/users")) rc = writeFileAtomic(out->dir + "/users", "");
    if (!rc) rc = makeDirs(out->dbPath());
    return rc;
}

// This one lock file serialises every writer of instance.cfg, users and dbdir, as well as database
// create and drop.
std::string instanceLockPath(const Instance& inst) { return inst.dir + "/lock"; }

int saveInstanceCfg(Instance& inst) { return writeSettings(inst.dir + "/instance.cfg", inst.cfg); }

int setInstanceValue(Instance& inst, const std::string& key, const std::string& value) {
    FileLock lock;
    int rc = lock.lock(instanceLockPath(inst));
    if (rc) return rc;
    Settings current;
    // The configuration is reread under the lock so that a change another process saved meanwhile
    // is kept rather than overwritten by this copy. If the reread fails, the in-memory copy is
    // used.
    if (readSettings(inst.dir + "/instance.cfg", &current) == 0) inst.cfg = current;
    if (value.empty()) inst.cfg.erase(key);
    else inst.cfg[key] = value;
    return saveInstanceCfg(inst);
}

static std::string randomSalt() {
    static const char alphabet[] = "./0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uint8_t bytes[16] = {};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, bytes, sizeof bytes) != static_cast<ssize_t>(sizeof bytes)) memset(bytes, 0, sizeof bytes);
        close(fd);
    }
    // The setting is "$6$", then one alphabet character per random byte (byte % 64 indexes the
    // 64-character alphabet), then '$', giving 16 salt characters.
    std::string salt = "$6$";
    for (uint8_t b : bytes) salt += alphabet[b % 64];
    return salt + "$";
}

// crypt_r of libcrypt itself, looked up in the library: a sanitizer's interceptor of crypt_r is
// left without its target when libcrypt arrives later through dlopen (as with librv5.so).
using CryptR = char* (*)(const char*, const char*, struct crypt_data*);
static CryptR libcryptCryptR() {
    // Resolved once, on the first call. RTLD_NOLOAD finds libcrypt only when it is already loaded
    // and never loads it. When it is not found, the crypt_r this code was linked against is used.
    static CryptR found = []() -> CryptR {
        void* handle = dlopen("libcrypt.so.1", RTLD_NOW | RTLD_NOLOAD);
        void* symbol = handle ? dlsym(handle, "crypt_r") : nullptr;
        return symbol ? reinterpret_cast<CryptR>(symbol) : &crypt_r;
    }();
    return found;
}

static std::string hashPassword(const std::string& password, const std::string& setting) {
    // crypt_data is large, so it lives on the heap.
    std::unique_ptr<crypt_data> data(new crypt_data());
    const char* hash = libcryptCryptR()(password.c_str(), setting.c_str(), data.get());
    // A null result, or one starting with '*', counts as failure and becomes "", which every
    // caller treats as an error.
    std::string out = (hash && hash[0] != '*') ? hash : "";
    // The scratch area held password-derived state; it is wiped before being freed.
    explicit_bzero(data.get(), sizeof(crypt_data));
    return out;
}

// Each "user:hash" line is split at its first colon and appended to users, which is not cleared
// first. Lines without a colon are skipped.
static int readUsers(const Instance& inst, std::vector<std::pair<std::string, std::string>>* users) {
    std::string text;
    if (!readFile(inst.dir + "/users", &text)) return RV5_RC_IO;
    for (const auto& line : split(text, '\n')) {
        size_t colon = line.find(':');
        if (colon != std::string::npos) users->emplace_back(line.substr(0, colon), line.substr(colon + 1));
    }
    return 0;
}

int setUserPassword(const Instance& inst, const std::string& user, const std::string& password) {
    // Names of at most 30 characters without ':', space or newline keep the one-line "user:hash"
    // format intact.
    if (user.empty() || user.size() > 30 || user.find_first_of(": \n") != std::string::npos || password.empty())
        return RV5_RC_BAD_ARGUMENT;
    // The hash is computed before the lock is taken, so the slow crypt call does not hold the
    // instance lock.
    std::string hash = hashPassword(password, randomSalt());
    if (hash.empty()) return RV5_RC_IO;
    FileLock lock;
    int rc = lock.lock(instanceLockPath(inst));
    if (rc) return rc;
    std::vector<std::pair<std::string, std::string>> users;
    rc = readUsers(inst, &users);
    if (rc) return rc;
    bool found = false;
    // Every entry for this user gets the new hash, and an unknown user is appended. The file is
    // then rewritten whole and replaced atomically.
    for (auto& entry : users)
        if (entry.first == user) {
            entry.second = hash;
            found = true;
        }
    if (!found) users.emplace_back(user, hash);
    std::string text;
    for (const auto& entry : users) text += entry.first + ":" + entry.second + "\n";
    return writeFileAtomic(inst.dir + "/users", text);
}

// The first entry with the exact (case-sensitive) name decides. Hashing the given password with
// the stored hash as the crypt setting reuses its salt, so only the right password reproduces the
// stored string. An unreadable users file, a missing user or a crypt failure all give RV5_RC_AUTH.
int checkUser(const Instance& inst, const std::string& user, const std::string& password) {
    std::vector<std::pair<std::string, std::string>> users;
    if (readUsers(inst, &users) != 0) return RV5_RC_AUTH;
    for (const auto& entry : users) {
        if (entry.first != user) continue;
        std::string hash = hashPassword(password, entry.second);
        return (!hash.empty() && hash == entry.second) ? 0 : RV5_RC_AUTH;
    }
    return RV5_RC_AUTH;
}

// Each line is "alias name path", split at the first two spaces so that the path may contain
// spaces. "SAMPLE SAMPLE /data/db" gives alias SAMPLE, name SAMPLE and path /data/db. Lines with
// fewer than two spaces are skipped.
int readDirectory(const Instance& inst, std::vector<DirEntry>* out) {
    std::string text;
    if (!readFile(inst.dir + "/dbdir", &text)) return RV5_RC_IO;
    out->clear();
    for (const auto& line : split(text, '\n')) {
        size_t first = line.find(' ');
        size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
        if (second == std::string::npos) continue;
        out->push_back(DirEntry{line.substr(0, first), line.substr(first + 1, second - first - 1), line.substr(second + 1)});
    }
    return 0;
}

int writeDirectory(const Instance& inst, const std::vector<DirEntry>& entries) {
    std::string text;
    for (const auto& entry : entries) text += entry.alias + " " + entry.name + " " + entry.path + "\n";
    int rc = writeFileAtomic(inst.dir + "/dbdir", text);
    // Every writer holds the instance lock, so another temporary file of the directory is one
    // that a killed writer left (no reader takes it): it goes.
    if (!rc)
        for (const auto& name : listDir(inst.dir, false))
            if (name.compare(0, 10, "dbdir.tmp.") == 0) unlink((inst.dir + "/" + name).c_str());
    return rc;
}

int findAlias(const Instance& inst, const std::string& alias, DirEntry* out) {
    std::vector<DirEntry> entries;
    int rc = readDirectory(inst, &entries);
    if (rc) return rc;
    // Aliases compare case-insensitively, and the first match wins.
    for (const auto& entry : entries)
        if (iequals(entry.alias, alias)) {
            *out = entry;
            return 0;
        }
    return RV5_RC_DB_NOT_FOUND;
}

// ============================================================================ databases

const char* stateName(int state) {
    // Any value other than the two named states is reported as "normal", and stateFrom maps
    // unknown text back to kNormal.
    switch (state) {
    case kPending: return "rollforward-pending";
    case kNotRestored: return "not-restored";
    default: return "normal";
    }
}

int stateFrom(const std::string& text) {
    if (text == "rollforward-pending") return kPending;
    if (text == "not-restored") return kNotRestored;
    return kNormal;
}

std::string Database::get(const std::string& key, const std::string& dflt) const {
    auto found = cfg.find(key);
    return found == cfg.end() ? dflt : found->second;
}

// A missing chain means 0 and a missing nextlog means 1. Text that does not parse becomes 0.
uint32_t Database::chain() const { return static_cast<uint32_t>(strtoul(get("chain", "0").c_str(), nullptr, 10)); }
uint32_t Database::nextLog() const { return static_cast<uint32_t>(strtoul(get("nextlog", "1").c_str(), nullptr, 10)); }
// Only logmode VKR, in any case, keeps closed logs. Otherwise closeActiveLog deletes each log as
// it closes it.
bool Database::archives() const { return iequals(get("logmode", "OFF"), "VKR"); }

// A relative logdir resolves under the database folder. Trailing slashes are trimmed, so
// "/var/rv/" becomes "/var/rv" and "/" stays "/". dropDatabase relies on this form in its prefix
// test.
std::string Database::logDir() const {
    std::string dir = get("logdir", "logs");
    if (dir.empty()) dir = "logs";
    if (dir[0] != '/') dir = folder + "/" + dir;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// The returned pointer points into spaces and is valid only until that vector is reloaded or
// grows.
Space* Database::space(uint32_t id) {
    for (auto& s : spaces)
        if (s.id == id) return &s;
    return nullptr;
}

Space* Database::space(const std::string& spaceName) {
    for (auto& s : spaces)
        if (s.name == spaceName) return &s;
    return nullptr;
}

std::string Database::containerPath(const Container& c) const {
    return (!c.path.empty() && c.path[0] == '/') ? c.path : folder + "/" + c.path;
}

// A key always maps to the same container while the container list is unchanged: the FNV-1a hash
// of the key modulo the container count. A space with no containers yields "", which applyRecord
// refuses.
std::string Database::memberPath(const Space& s, const std::string& rel) const {
    if (s.containers.empty()) return "";
    uint64_t hash = fnv1a(rel.data(), rel.size());
    const Container& c = s.containers[hash % s.containers.size()];
    return containerPath(c) + "/" + encodeMember(rel);
}

// The catalog: one line per space, tab-separated: id, name, flags, class, state, chain, first
// log, end LSN, done LSN, then type:path for every container.
std::string encodeSpaces(const std::vector<Space>& spaces) {
    std::string text;
    for (const auto& s : spaces) {
        char head[160];
        snprintf(head, sizeof head, "%u\t%s\t%u\t%s\t%s\t%u\t%u\t%llu\t%llu", s.id, s.name.c_str(), s.flags,
                 s.cls.c_str(), stateName(s.state), s.chain, s.firstLog, static_cast<unsigned long long>(s.endLsn),
                 static_cast<unsigned long long>(s.doneLsn));
        text += head;
        // Each container adds a "type:path" field, and decodeSpaces splits it at the first colon,
        // so a path may contain colons. Tabs and newlines are refused in paths by createSpace.
        for (const auto& c : s.containers) text += "\t" + std::to_string(c.type) + ":" + c.path;
        text += "\n";
    }
    return text;
}

// Fields that do not parse as numbers read as 0 rather than failing. A line with fewer than nine
// fields, or a container field without a colon, gives RV5_RC_DAMAGED with out holding the spaces
// decoded before it.
int decodeSpaces(const std::string& text, std::vector<Space>* out) {
    out->clear();
    for (const auto& line : split(text, '\n')) {
        if (line.empty()) continue;
        std::vector<std::string> fields = split(line, '\t');
        if (fields.size() < 9) return RV5_RC_DAMAGED;
        Space s;
        s.id = static_cast<uint32_t>(strtoul(fields[0].c_str(), nullptr, 10));
        s.name = fields[1];
        s.flags = static_cast<uint32_t>(strtoul(fields[2].c_str(), nullptr, 10));
        s.cls = fields[3];
        s.state = stateFrom(fields[4]);
        s.chain = static_cast<uint32_t>(strtoul(fields[5].c_str(), nullptr, 10));
        s.firstLog = static_cast<uint32_t>(strtoul(fields[6].c_str(), nullptr, 10));
        s.endLsn = strtoull(fields[7].c_str(), nullptr, 10);
        s.doneLsn = strtoull(fields[8].c_str(), nullptr, 10);
        for (size_t index = 9; index < fields.size(); ++index) {
            size_t colon = fields[index].find(':');
            if (colon == std::string::npos) return RV5_RC_DAMAGED;
            Container c;
            c.type = static_cast<uint32_t>(strtoul(fields[index].substr(0, colon).c_str(), nullptr, 10));
            c.path = fields[index].substr(colon + 1);
            s.containers.push_back(c);
        }
        out->push_back(s);
    }
    return 0;
}

int loadDatabase(Database* db) {
    // A missing db.cfg means no database lives in the folder, whereas a missing catalog beside an
    // existing db.cfg is an I/O error. db->cfg has already been replaced when the catalog read
    // fails.
    int rc = readSettings(db->folder + "/db.cfg", &db->cfg);
    if (rc) return RV5_RC_DB_NOT_FOUND;
    std::string text;
    if (!readFile(db->folder + "/spaces", &text)) return RV5_RC_IO;
    return decodeSpaces(text, &db->spaces);
}

int saveDatabase(const Database& db) {
    // Each file is replaced atomically on its own, settings first; the two are not replaced as
    // one.
    int rc = writeSettings(db.folder + "/db.cfg", db.cfg);
    if (!rc) rc = writeFileAtomic(db.folder + "/spaces", encodeSpaces(db.spaces));
    return rc;
}

std::string dbLockPath(const Database& db) { return db.folder + "/lock"; }

int openDatabase(const Instance& inst, const std::string& alias, Database* out) {
    DirEntry entry;
    int rc = findAlias(inst, alias, &entry);
    if (rc) return rc;
    out->name = entry.name;
    out->alias = entry.alias;
    out->path = entry.path;
    // A database's folder is always <path>/<name>, as recorded in its directory entry.
    out->folder = entry.path + "/" + entry.name;
    out->logBytes = inst.logBytes();
    return loadDatabase(out);
}

// Four system spaces get ids 1 to 4, each folder-managed with a single relative container "T<id>"
// under the database folder. createSpace therefore starts user spaces at 5.
static std::vector<Space> systemSpaces() {
    std::vector<Space> spaces;
    const char* names[] = {RV5_TBSP_CATALOG, RV5_TBSP_DATA, RV5_TBSP_UTIL, RV5_TBSP_MAIL};
    for (uint32_t id = 1; id <= 4; ++id) {
        Space s;
        s.id = id;
        s.name = names[id - 1];
        s.flags = RV5_TBSP_DIRECTORY;
        s.cls = id == 4 ? "MAIL" : "SYSTEM";
        s.containers.push_back(Container{RV5_CONT_PATH, "T" + std::to_string(id)});
        spaces.push_back(s);
    }
    return spaces;
}

// The mark of a database folder that the directory does not (or soon will not) name: made by a
// create right after the folder and removed once its entry is written; made by a drop before
// its entry goes and removed last.
static const char kCreatingMark[] = "creating";

// Puts the mark of an unfinished create or drop into folder (fresh: the mark must be new, as
// in a folder just made). 0 or RV5_RC_IO.
static int markUnfinished(const std::string& folder, bool fresh) {
    // O_EXCL makes a fresh create fail if a mark is already there. O_NOFOLLOW refuses a mark that
    // is a symbolic link.
    const int mark = open((folder + "/" + kCreatingMark).c_str(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (fresh ? O_EXCL : 0), 0600);
    if (mark < 0) return RV5_RC_IO;
    close(mark);
    return 0;
}

// Removes the folder of a create that did not finish, or of a drop, its mark last: a removal
// that is killed too leaves a folder that the next create still knows.
static int removeUnfinished(const std::string& folder) {
    // Clears everything in the folder except the mark, and removes the folder and mark together
    // last, only when that all succeeded. A failed or interrupted removal therefore still leaves
    // the mark that createDatabaseFrom recognises.
    int rc = 0;
    for (const auto& name : listDir(folder, true))
        if (removeTree(folder + "/" + name) != 0) rc = RV5_RC_IO;
    for (const auto& name : listDir(folder, false))
        if (name != kCreatingMark && unlink((folder + "/" + name).c_str()) != 0) rc = RV5_RC_IO;
    return rc ? rc : removeTree(folder);
}

int createDatabaseFrom(const Instance& inst, const std::string& name, const std::string& path, const Settings& cfg,
                       const std::vector<Space>& spaces, Database* out) {
    std::string dbName = upper(name);
    // The name is upper-cased before checking, and the resulting folder path, <path>/<NAME>, must
    // fit in RV5_PATH_MAX.
    if (!validDbName(dbName) || path.empty() || path.size() + dbName.size() + 1 > RV5_PATH_MAX)
        return RV5_RC_BAD_ARGUMENT;
    FileLock lock;
    int rc = lock.lock(instanceLockPath(inst));
    if (rc) return rc;
    std::vector<DirEntry> entries;
    rc = readDirectory(inst, &entries);
    if (rc) return rc;
    for (const auto& entry : entries)
        if (iequals(entry.alias, dbName) || iequals(entry.name, dbName)) return RV5_RC_BAD_ARGUMENT;
    Database db;
    db.name = dbName;
    db.alias = dbName;
    db.path = path;
    db.folder = path + "/" + dbName;
    db.logBytes = inst.logBytes();
    // A folder there that the directory does not name is refused, unless a create that was
    // killed before its entry was written left it: still empty, or holding the mark of a create
    // under way. No live create holds that mark: each holds the instance lock until its entry
    // is written and the mark gone.
    if (fileExists(db.folder)) {
        struct stat info;
        // lstat makes a symbolic link at the folder's place count as foreign, never as a killed
        // create.
        const bool killedCreate = lstat(db.folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
                                  (fileExists(db.folder + "/" + kCreatingMark) ||
                                   (listDir(db.folder, true).empty() && listDir(db.folder, false).empty()));
        if (!killedCreate || removeUnfinished(db.folder) != 0) return RV5_RC_BAD_ARGUMENT;
    }
    db.cfg = cfg;
    db.spaces = spaces;
    rc = makeDirs(db.folder);
    // The mark goes in straight after the folder is made and before anything else, so a kill at
    // any later step leaves a folder the next create recognises.
    if (!rc) rc = markUnfinished(db.folder, true);
    for (const auto& s : db.spaces)
        for (const auto& c : s.containers)
            if (!rc && (c.path.empty() || c.path[0] != '/')) rc = makeDirs(db.containerPath(c));
    if (!rc) rc = makeDirs(db.logDir());
    if (!rc) rc = saveDatabase(db);
    if (!rc) {
        entries.push_back(DirEntry{db.alias, db.name, db.path});
        rc = writeDirectory(inst, entries);
    }
    // Any failure after the folder was made removes it, mark last, so the folder is never left
    // half-made without its mark.
    if (rc) {
        removeUnfinished(db.folder);
        return rc;
    }
    // The mark goes only after the directory entry is written, and *out is filled only on success.
    unlink((db.folder + "/" + kCreatingMark).c_str());
    *out = db;
    return 0;
}

// Creates the database under its upper-cased name as alias, then renames the alias in a second
// locked step. An empty alias, or one equal to the name ignoring case, ends after the first step.
// A refused alias returns an error while the database stays registered under its name.
int createDatabase(const Instance& inst, const std::string& name, const std::string& alias, const std::string& path,
                   const std::string& logmode, Database* out) {
    Settings cfg;
    cfg["logmode"] = logmode.empty() ? "OFF" : logmode;
    cfg["logopts"] = "";
    cfg["state"] = "normal";
    cfg["chain"] = "0";
    cfg["nextlog"] = "1";
    cfg["logdir"] = "logs";
    int rc = createDatabaseFrom(inst, name, path.empty() ? inst.dbPath() : path, cfg, systemSpaces(), out);
    if (rc || alias.empty() || iequals(alias, name)) return rc;
    if (!validDbName(alias)) return RV5_RC_BAD_ARGUMENT;
    FileLock lock;
    rc = lock.lock(instanceLockPath(inst));
    if (rc) return rc;
    std::vector<DirEntry> entries;
    rc = readDirectory(inst, &entries);
    if (rc) return rc;
    for (const auto& entry : entries)
        if (iequals(entry.alias, alias)) return RV5_RC_BAD_ARGUMENT;
    for (auto& entry : entries)
        if (entry.name == out->name) entry.alias = upper(alias);
    out->alias = upper(alias);
    return writeDirectory(inst, entries);
}

// Sound under a kill at any step (the instance lock held throughout, so that no create takes the
// folder meanwhile): until the directory entry goes, the database is whole enough to be dropped
// again (its folder keeps its settings and catalog); before the entry goes, the folder gets the
// mark of an unfinished database, so that what a drop killed after it leaves is a folder that
// the next create of that database makes anew. The trees outside the folder (absolute
// containers, a log folder elsewhere) go first, while the entry still names the database: once
// it is gone, another database may take those paths.
int dropDatabase(const Instance& inst, const std::string& alias) {
    FileLock lock;
    int rc = lock.lock(instanceLockPath(inst));
    if (rc) return rc;
    Database db;
    rc = openDatabase(inst, alias, &db);
    if (rc) return rc;
    {
        FileLock dbLock;
        // The database lock waits for changes in flight. If it cannot be taken, the trees outside
        // the folder are not removed, yet the drop still goes on.
        if (dbLock.lock(dbLockPath(db)) == 0) {
            // The catalog is reread under the database lock, so containers added since
            // openDatabase are removed too.
            loadDatabase(&db);
            for (const auto& s : db.spaces)
                for (const auto& c : s.containers)
                    if (!c.path.empty() && c.path[0] == '/') removeTree(c.path);
            std::string logs = db.logDir();
            // The trailing slash in the prefix test keeps "/d/SAMPLE2/logs" from counting as
            // inside the folder "/d/SAMPLE". Logs inside the folder go later with the folder
            // itself.
            if (logs.compare(0, db.folder.size() + 1, db.folder + "/") != 0) removeTree(logs);
        }
    }
    rc = markUnfinished(db.folder, false);
    if (rc) return rc;
    std::vector<DirEntry> entries, kept;
    rc = readDirectory(inst, &entries);
    if (rc) return rc;
    for (const auto& entry : entries)
        if (!(entry.name == db.name && entry.path == db.path)) kept.push_back(entry);
    rc = writeDirectory(inst, kept);
    return rc ? rc : removeUnfinished(db.folder);
}

// Only trailing slashes are trimmed, so "/c1/" equals "/c1". Components such as ".." and symbolic
// links are not resolved.
static std::string normalPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Returns the name of the first database in directory order, other than except (compared ignoring
// case), that has a container resolving to path. Databases that fail to load are skipped. "" means
// no owner, or an unreadable directory.
std::string containerOwner(const Instance& inst, const std::string& path, const std::string& except) {
    std::vector<DirEntry> entries;
    if (readDirectory(inst, &entries) != 0) return "";
    std::string wanted = normalPath(path);
    for (const auto& entry : entries) {
        if (iequals(entry.name, except)) continue;
        Database db;
        db.name = entry.name;
        db.path = entry.path;
        db.folder = entry.path + "/" + entry.name;
        if (loadDatabase(&db) != 0) continue;
        for (const auto& s : db.spaces)
            for (const auto& c : s.containers)
                if (normalPath(db.containerPath(c)) == wanted) return db.name;
    }
    return "";
}

int createSpace(const Instance& inst, const std::string& alias, const std::string& spaceName, bool containerManaged,
                const std::vector<std::string>& containers, const std::string& cls, uint32_t* id,
                std::vector<std::string>* refused, uint32_t wantedId) {
    // The class is at most 14 bytes and has no tab or newline, since it is stored as a field of a
    // catalog line.
    if (!validSpaceName(spaceName) || cls.size() > 14 || cls.find_first_of("\t\n") != std::string::npos)
        return RV5_RC_BAD_ARGUMENT;
    Database db;
    int rc = openDatabase(inst, alias, &db);
    if (rc) return rc;
    FileLock lock;
    // openDatabase read the catalog without the database lock, so it is reloaded under the lock
    // before checking names and ids.
    rc = lock.lock(dbLockPath(db));
    if (!rc) rc = loadDatabase(&db);
    if (rc) return rc;
    if (db.space(spaceName)) return RV5_RC_BAD_ARGUMENT;
    Space s;
    s.id = 5;
    // The new id is one above the highest id in use and at least 5: with ids 1 to 4 and 7 in use,
    // it is 8.
    for (const auto& other : db.spaces) s.id = std::max(s.id, other.id + 1);
    if (wantedId != 0) {
        // A requested id must be 5 or above and unused.
        if (wantedId < 5 || db.space(wantedId)) return RV5_RC_BAD_ARGUMENT;
        s.id = wantedId;
    }
    s.name = spaceName;
    s.cls = cls;
    s.flags = containerManaged ? RV5_TBSP_CONTAINERS : RV5_TBSP_DIRECTORY;
    if (!containerManaged) {
        s.containers.push_back(Container{RV5_CONT_PATH, "T" + std::to_string(s.id)});
    } else {
        if (containers.empty()) return RV5_RC_BAD_ARGUMENT;
        for (const auto& path : containers) {
            std::string why;
            // Containers must be absolute, fit RV5_PATH_MAX, hold no tab or newline, and belong to
            // no database, this one included. The first refusal stops the create and reports the
            // path, cut to 50 characters, together with the reason.
            if (path.empty() || path[0] != '/' || path.size() > RV5_PATH_MAX ||
                path.find_first_of("\t\n") != std::string::npos)
                why = "bad path";
            else if (!containerOwner(inst, path, "").empty())
                why = "owned by " + containerOwner(inst, path, "");
            if (!why.empty()) {
                if (refused) *refused = {path.substr(0, 50), why};
                return RV5_RC_CONTAINER_UNUSABLE;
            }
            s.containers.push_back(Container{RV5_CONT_FILE, normalPath(path)});
        }
    }
    // Container folders are made before the catalog is saved, so a failure here leaves the catalog
    // unchanged. A later save failure leaves the folders behind.
    for (const auto& c : s.containers)
        if ((rc = makeDirs(db.containerPath(c))) != 0) return rc;
    db.spaces.push_back(s);
    rc = saveDatabase(db);
    if (!rc && id) *id = s.id;
    return rc;
}

// ============================================================================ change log

std::string encodeLogHeader(const LogHeader& header) {
    // Header layout: the 8-byte magic at 0, the name at 8 (space-padded, cut to 8 bytes), chain at
    // 16, sequence at 20 and creation time at 24, all little-endian. The rest up to kLogHeaderSize
    // is zero. "SAMPLE" is stored as "SAMPLE" followed by two spaces.
    uint8_t raw[kLogHeaderSize] = {};
    memcpy(raw, "RV5LOG01", 8);
    memset(raw + 8, ' ', 8);
    memcpy(raw + 8, header.name.data(), std::min<size_t>(header.name.size(), 8));
    putLe(raw + 16, header.chain, 4);
    putLe(raw + 20, header.sequence, 4);
    putLe(raw + 24, header.created, 8);
    return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

// Record layout: length(4), type(4), lsn(8), time(8), space(4), key length(2), key, offset(8),
// data length(4), data, crc(4). The length counts the whole record. A 3-byte key with 10 data
// bytes gives kRecordFixed + 13.
std::string encodeRecord(const LogRecord& rec) {
    size_t length = kRecordFixed + rec.key.size() + rec.data.size();
    std::string out(length, '\0');
    uint8_t* p = reinterpret_cast<uint8_t*>(&out[0]);
    putLe(p, length, 4);
    putLe(p + 4, rec.type, 4);
    putLe(p + 8, rec.lsn, 8);
    putLe(p + 16, rec.time, 8);
    putLe(p + 24, rec.space, 4);
    putLe(p + 28, rec.key.size(), 2);
    memcpy(p + 30, rec.key.data(), rec.key.size());
    uint8_t* q = p + 30 + rec.key.size();
    putLe(q, rec.offset, 8);
    putLe(q + 8, rec.data.size(), 4);
    memcpy(q + 12, rec.data.data(), rec.data.size());
    // The CRC covers every byte before it, length field included, and scan checks it the same way.
    putLe(p + length - 4, crc32(p, length - 4), 4);
    return out;
}

// Copies the key and data out of the reader's buffer, which is reused or moved once the callback
// returns.
LogRecord RecordView::record() const {
    LogRecord rec;
    rec.type = type;
    rec.lsn = lsn;
    rec.time = time;
    rec.space = space;
    rec.key.assign(key, keyLength);
    rec.offset = offset;
    rec.data.assign(data, size);
    return rec;
}

namespace {

// The largest single read into a reader's buffer: a record's length is only trusted as far as
// bytes for it arrive.
constexpr size_t kLargestRead = 16u << 20;

}  // namespace

// Clears the parse state for a new log while keeping the allocated buffer for reuse.
void LogReader::reset() {
    begin_ = end_ = 0;
    haveHeader_ = badEnd_ = false;
    header_ = LogHeader();
    goodSize_ = lastLsn_ = 0;
}

// Returns the bytes still needed to complete the header, the length field, or the current record.
// For example, with the header done, 10 bytes held and a length of 100, it returns 90. It returns
// 0 when a whole record is held.
size_t LogReader::missing() const {
    size_t held = end_ - begin_;
    if (!haveHeader_) return kLogHeaderSize - held;
    if (held < 4) return 4 - held;
    size_t length = static_cast<size_t>(getLe(reinterpret_cast<const uint8_t*>(buffer_.data() + begin_), 4));
    return length > held ? length - held : 0;
}

// Held bytes are moved to the front only when the free tail is too small, and the buffer grows
// only after that. For a 5 MiB record with 100 bytes held and piece 1 MiB, the size is 5 MiB -
// 100, so one read ends exactly at the record's end. When nothing larger is pending, the whole
// free tail is offered.
char* LogReader::room(size_t piece, size_t* size) {
    size_t need = std::min(missing(), kLargestRead);
    size_t want = std::max<size_t>(std::max<size_t>(piece, 1), need);
    if (buffer_.size() - end_ < want) {
        if (begin_ > 0) {
            memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < want) buffer_.resize(end_ + want);
    }
    // A long record is read up to its end and no further: its bytes are then used in place.
    *size = need >= piece && need > 0 ? need : buffer_.size() - end_;
    return buffer_.data() + end_;
}

// Commits size bytes written at room() and scans from begin_, moving past the header and whole
// records. An incomplete tail stays held, and the offsets return to zero when nothing is held.
int LogReader::take(size_t size, const OnRecord& onRecord) {
    end_ += size;
    size_t used = 0;
    int rc = scan(buffer_.data() + begin_, end_ - begin_, &used, onRecord);
    begin_ += used;
    if (begin_ == end_) begin_ = end_ = 0;
    return rc;
}

// Parses in-memory bytes given in any pieces. Whole records are scanned in place in the caller's
// bytes, and only a partial tail is copied into the buffer. A RecordView passed to onRecord points
// into one of these two, so it is valid only during the callback.
int LogReader::feed(const char* data, size_t size, const OnRecord& onRecord) {
    while (size > 0) {
        if (begin_ == end_) {  // nothing held: whole records are used where they lie
            size_t used = 0;
            int rc = scan(data, size, &used, onRecord);
            if (rc) return rc;
            data += used;
            size -= used;
            if (size == 0) return 0;
        }
        // Hold the rest, or as much of it as completes what is held, then scan that.
        size_t wanted = missing();
        // Copying just what completes the held item lets take consume it and empty the buffer, so
        // the next pass returns to scanning in place.
        size_t n = wanted > 0 ? std::min(wanted, size) : size;
        size_t free = 0;
        char* to = room(n, &free);
        n = std::min(n, free);
        memcpy(to, data, n);
        data += n;
        size -= n;
        int rc = take(n, onRecord);
        if (rc) return rc;
    }
    return 0;
}

// Parses the header once, then whole records, setting *used to the bytes consumed. It returns 0
// when more bytes are needed. A record that is shorter than kRecordFixed, fails its CRC or has key
// and data lengths that do not add up marks the end. If anything follows that record the log is
// damaged; otherwise it is a torn end and is left out of goodSize_.
int LogReader::scan(const char* data, size_t size, size_t* used, const OnRecord& onRecord) {
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data);
    size_t at = 0;
    *used = 0;
    if (!haveHeader_) {
        if (size < kLogHeaderSize) return 0;
        if (memcmp(data, "RV5LOG01", 8) != 0) return RV5_RC_DAMAGED;
        header_.name.assign(data + 8, 8);
        while (!header_.name.empty() && (header_.name.back() == ' ' || header_.name.back() == '\0'))
            header_.name.pop_back();
        header_.chain = static_cast<uint32_t>(getLe(p + 16, 4));
        header_.sequence = static_cast<uint32_t>(getLe(p + 20, 4));
        header_.created = getLe(p + 24, 8);
        haveHeader_ = true;
        at = *used = kLogHeaderSize;
        goodSize_ = kLogHeaderSize;
    }
    while (true) {
        size_t left = size - at;
        if (badEnd_) return left > 0 ? RV5_RC_DAMAGED : 0;
        if (left < 4) return 0;
        uint32_t length = static_cast<uint32_t>(getLe(p + at, 4));
        if (length < 4) return RV5_RC_DAMAGED;  // bytes follow it: never a torn end
        if (length > left) return 0;           // whole only with more bytes, else torn
        const uint8_t* r = p + at;
        // The length is compared with kRecordFixed first, so the CRC and field reads stay within
        // the record's bytes.
        bool bad = length < kRecordFixed || crc32(r, length - 4) != getLe(r + length - 4, 4);
        uint32_t keyLength = bad ? 0 : static_cast<uint32_t>(getLe(r + 28, 2));
        if (!bad && kRecordFixed + keyLength > length) bad = true;
        uint32_t dataLength = bad ? 0 : static_cast<uint32_t>(getLe(r + 30 + keyLength + 8, 4));
        if (!bad && kRecordFixed + keyLength + dataLength != length) bad = true;
        // A bad record is still consumed, so a torn last record counts as used without being
        // delivered.
        at += length;
        *used = at;
        if (bad) {  // the end of the log when nothing follows it, else damage
            badEnd_ = true;
            continue;
        }
        RecordView view;
        view.type = static_cast<uint32_t>(getLe(r + 4, 4));
        view.lsn = getLe(r + 8, 8);
        view.time = getLe(r + 16, 8);
        view.space = static_cast<uint32_t>(getLe(r + 24, 4));
        view.key = data + (at - length) + 30;
        view.keyLength = keyLength;
        view.offset = getLe(r + 30 + keyLength, 8);
        view.data = view.key + keyLength + 12;
        view.size = dataLength;
        // goodSize_ counts the header plus the good records only; change and closeActiveLog
        // truncate the log to this size.
        goodSize_ += length;
        lastLsn_ = view.lsn;
        int rc = onRecord ? onRecord(view) : 0;
        if (rc) return rc;
    }
}

// Reaching the end with a partial record is accepted as a torn end, but a log without a whole
// header is damaged (an empty file included).
int LogReader::finish() const { return haveHeader_ ? 0 : RV5_RC_DAMAGED; }

int parseLog(const std::string& bytes, LogHeader* header, std::vector<LogRecord>* records) {
    LogReader reader;
    // Records are copied out because each view dies with its callback.
    int rc = reader.feed(bytes.data(), bytes.size(), [&](const RecordView& view) {
        if (records) records->push_back(view.record());
        return 0;
    });
    if (!rc) rc = reader.finish();
    if (!rc && header) *header = reader.header();
    return rc;
}

int scanLogFile(const std::string& path, LogReader* reader, const LogReader::OnRecord& onRecord) {
    // The reader is reset, so one LogReader and its buffer can serve log after log.
    reader->reset();
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return RV5_RC_IO;
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    int rc = 0;
    while (!rc) {
        size_t room = 0;
        // Reads of at least 1 MiB go straight into the reader's buffer, or the rest of a longer
        // record, so large records are not copied again.
        char* to = reader->room(1u << 20, &room);
        ssize_t got = read(fd, to, room);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) rc = RV5_RC_IO;
        if (got <= 0) break;
        rc = reader->take(static_cast<size_t>(got), onRecord);
    }
    close(fd);
    return rc ? rc : reader->finish();
}

int readLog(const std::string& path, LogHeader* header, std::vector<LogRecord>* records) {
    LogReader reader;
    int rc = scanLogFile(path, &reader, [&](const RecordView& view) {
        if (records) records->push_back(view.record());
        return 0;
    });
    if (!rc && header) *header = reader.header();
    return rc;
}

// Scans the active log: the number of its last whole record and the size up to it.
static int scanActive(const std::string& path, uint32_t* lastNumber, off_t* goodSize) {
    LogReader reader;
    int rc = scanLogFile(path, &reader, nullptr);
    if (rc) return rc;
    *lastNumber = static_cast<uint32_t>(reader.lastLsn() & 0xFFFFFFFFu);
    *goodSize = static_cast<off_t>(reader.goodSize());
    return 0;
}

// Retries short writes and EINTR; a write returning 0 counts as failure.
static int writeAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return RV5_RC_IO;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// The active log is logName(nextlog) in logDir. If it is absent, nothing is done. If it holds only
// a header, it is deleted without advancing the sequence. Otherwise it is cut back to its last
// good record, nextlog is advanced and saved, and the file is deleted unless logs are archived.
// *closed is true only when the sequence advanced, and change calls this while holding the
// database lock.
int closeActiveLog(Database& db, bool* closed) {
    if (closed) *closed = false;
    std::string path = db.logDir() + "/" + logName(db.nextLog());
    if (!fileExists(path)) return 0;
    uint32_t last = 0;
    off_t size = 0;
    int rc = scanActive(path, &last, &size);
    if (rc) return rc;
    if (last == 0) return unlink(path.c_str()) == 0 ? 0 : RV5_RC_IO;
    if (truncate(path.c_str(), size) != 0) return RV5_RC_IO;
    db.cfg["nextlog"] = std::to_string(db.nextLog() + 1);
    rc = saveDatabase(db);
    if (!rc && !db.archives()) unlink(path.c_str());
    if (!rc && closed) *closed = true;
    return rc;
}

// Lists logs numbered below nextlog whose names have the exact 12-character form, so
// "S0000003.LOG" gives 3 when nextlog is above 3. The zero padding makes listDir's name order the
// numeric order.
std::vector<uint32_t> closedLogs(const Database& db) {
    std::vector<uint32_t> out;
    uint32_t active = db.nextLog();
    for (const auto& name : listDir(db.logDir(), false)) {
        unsigned sequence = 0;
        char tail = 0;
        if (name.size() == 12 && sscanf(name.c_str(), "S%7u.LO%c", &sequence, &tail) == 2 && tail == 'G' &&
            sequence < active)
            out.push_back(sequence);
    }
    return out;
}

// Closing the active log first makes the next change start a new log whose header carries the
// raised chain number.
int startNewChain(Database& db) {
    int rc = closeActiveLog(db, nullptr);
    if (rc) return rc;
    db.cfg["chain"] = std::to_string(db.chain() + 1);
    return saveDatabase(db);
}

// The key is checked here as well, since records read back from a log reach this code without
// passing change's checks. Removing a missing member succeeds. Create truncates to empty. SetSize
// and write create the member if needed without truncating it first: setSize sets the length to
// offset, and write stores the data at offset. Unknown types are damage.
int applyRecord(const Database& db, const Space& space, const RecordView& rec) {
    std::string key = rec.keyText();
    std::string path = db.memberPath(space, key);
    if (path.empty() || !validRelName(key)) return RV5_RC_BAD_ARGUMENT;
    switch (rec.type) {
    case kRemove:
        return (unlink(path.c_str()) == 0 || errno == ENOENT) ? 0 : RV5_RC_IO;
    case kCreate: {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return RV5_RC_IO;
        close(fd);
        return 0;
    }
    case kReplace: {
        // Written whole beside the member, synced, then renamed over it; the container is synced
        // before the change counts as done.
        std::string side = path + ".new";
        int fd = open(side.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return RV5_RC_IO;
        size_t done = 0;
        int rc = 0;
        while (!rc && done < rec.size) {
            ssize_t put = write(fd, rec.data + done, rec.size - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) rc = RV5_RC_IO;
            else done += static_cast<size_t>(put);
        }
        if (!rc && fsync(fd) != 0) rc = RV5_RC_IO;
        close(fd);
        if (!rc && rename(side.c_str(), path.c_str()) != 0) rc = RV5_RC_IO;
        if (rc) {
            unlink(side.c_str());
            return rc;
        }
        return syncFolderOf(path);
    }
    case kSetSize:
    case kWrite: {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return RV5_RC_IO;
        int rc = 0;
        if (rec.type == kSetSize) {
            if (ftruncate(fd, static_cast<off_t>(rec.offset)) != 0) rc = RV5_RC_IO;
        } else {
            size_t done = 0;
            while (!rc && done < rec.size) {
                // The offset advances with done, so a short pwrite continues where it stopped.
                ssize_t put = pwrite(fd, rec.data + done, rec.size - done,
                                     static_cast<off_t>(rec.offset + done));
                if (put <= 0) rc = RV5_RC_IO;
                else done += static_cast<size_t>(put);
            }
        }
        close(fd);
        return rc;
    }
    default:
        return RV5_RC_DAMAGED;
    }
}

// Builds a view over rec's own strings with no copy, so the LogRecord and replay paths share one
// applier.
int applyRecord(const Database& db, const Space& space, const LogRecord& rec) {
    RecordView view;
    view.type = rec.type;
    view.lsn = rec.lsn;
    view.time = rec.time;
    view.space = rec.space;
    view.key = rec.key.data();
    view.keyLength = rec.key.size();
    view.offset = rec.offset;
    view.data = rec.data.data();
    view.size = rec.data.size();
    return applyRecord(db, space, view);
}

// Order under the database lock: reload the catalog, require the space to be normal, cut any torn
// tail off the active log, append the record, then change the member. The record therefore reaches
// the log before the member is touched, and a failed append leaves the member as it was. The type
// must lie within kWrite to kReplace.
int change(Database& db, LogRecord rec) {
    if (!validRelName(rec.key) || rec.type < kWrite || rec.type > kReplace) return RV5_RC_BAD_ARGUMENT;
    FileLock lock;
    int rc = lock.lock(dbLockPath(db));
    if (!rc) rc = loadDatabase(&db);
    if (rc) return rc;
    Space* space = db.space(rec.space);
    if (!space) return RV5_RC_DB_NOT_FOUND;
    if (space->state != kNormal) return RV5_RC_OUT_OF_SEQUENCE;
    std::string dir = db.logDir();
    if ((rc = makeDirs(dir)) != 0) return rc;
    std::string path = dir + "/" + logName(db.nextLog());
    uint32_t last = 0;
    off_t size = 0;
    if (fileExists(path)) {
        rc = scanActive(path, &last, &size);
        if (rc) return rc;
        if (truncate(path.c_str(), size) != 0) return RV5_RC_IO;
    }
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return RV5_RC_IO;
    // A size of 0 means the log file did not exist, since an existing file without a whole header
    // fails the scan, so a new log starts with its header.
    if (size == 0) {
        LogHeader header{db.name, db.chain(), db.nextLog(), nowMicros()};
        rc = writeAll(fd, encodeLogHeader(header));
        size = kLogHeaderSize;
    }
    // Example: with nextlog 3 and the last record numbered 41, the LSN is (3 << 32) | 42 =
    // 12884901930.
    rec.lsn = (static_cast<uint64_t>(db.nextLog()) << 32) | (last + 1);
    if (rec.time == 0) rec.time = nowMicros();
    std::string bytes = encodeRecord(rec);
    if (!rc) rc = writeAll(fd, bytes);
    close(fd);
    if (rc) return rc;
    rc = applyRecord(db, *space, rec);
    if (rc) return rc;
    // The size before the append, header included, is used: with logBytes 65536, a log at 65000
    // bytes gaining a 600-byte record reaches 65600 and is closed.
    if (static_cast<uint64_t>(size) + bytes.size() >= db.logBytes) rc = closeActiveLog(db, nullptr);
    return rc;
}

// ============================================================================ members

std::vector<Member> listMembers(const Database& db, const Space& space) {
    std::vector<Member> out;
    for (const auto& c : space.containers) {
        std::string dir = db.containerPath(c);
        for (const auto& file : listDir(dir, false)) {
            if (file.size() <= 5 || file.compare(file.size() - 5, 5, ".qfbm") != 0) continue;
            Member m;
            m.space = space.id;
            m.rel = decodeMember(file);
            m.path = dir + "/" + file;
            struct stat info;
            if (stat(m.path.c_str(), &info) == 0) m.size = static_cast<uint64_t>(info.st_size);
            out.push_back(m);
        }
    }
    std::sort(out.begin(), out.end(), [](const Member& a, const Member& b) { return a.rel < b.rel; });
    return out;
}

// The hash is chained across 64 KiB reads, so the digest equals one fnv1a pass over the whole
// content from the same start value. A read error gives RV5_RC_IO, and size is optional.
int digestFile(const std::string& path, uint64_t* digest, uint64_t* size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return RV5_RC_IO;
    uint64_t hash = 1469598103934665603ull, total = 0;
    char buffer[65536];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
        hash = fnv1a(buffer, static_cast<size_t>(got), hash);
        total += static_cast<uint64_t>(got);
    }
    close(fd);
    if (got < 0) return RV5_RC_IO;
    *digest = hash;
    if (size) *size = total;
    return 0;
}

// Each byte depends only on seed and its absolute offset, so generating [0, 512 KiB) at once or as
// two 256 KiB pieces gives the same bytes. Each run of 8 offsets shares one mixed 64-bit word, and
// offset % 8 picks the byte.
std::string patternBytes(size_t size, uint64_t seed, uint64_t offset) {
    std::string out(size, '\0');
    for (size_t index = 0; index < size; ++index) {
        uint64_t x = (seed + 1) * 0x9E3779B97F4A7C15ull + (offset + index) / 8;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 29;
        out[index] = static_cast<char>(x >> (8 * ((offset + index) % 8)));
    }
    return out;
}

// Logs a create, which truncates the member, then one write per 256 KiB piece: 600 KiB gives
// writes at 0, 256 KiB and 512 KiB, the last of 88 KiB. Size 0 leaves an empty member. The first
// failure stops and may leave a partial member. A time of 0 lets change stamp each record with the
// current time.
int putMember(Database& db, uint32_t space, const std::string& rel, uint64_t size, uint64_t seed, uint64_t time) {
    LogRecord rec;
    rec.type = kCreate;
    rec.space = space;
    rec.key = rel;
    rec.time = time;
    int rc = change(db, rec);
    const uint64_t piece = 256 * 1024;
    for (uint64_t offset = 0; !rc && offset < size; offset += piece) {
        rec.type = kWrite;
        rec.offset = offset;
        rec.data = patternBytes(static_cast<size_t>(std::min<uint64_t>(piece, size - offset)), seed, offset);
        rc = change(db, rec);
    }
    return rc;
}

// An empty space name means every space, and a name is matched exactly. A name that matches no
// space gives RV5_RC_DB_NOT_FOUND. The first file that cannot be read aborts with out holding the
// digests gathered so far.
int memberDigests(const Database& db, const std::string& space, std::vector<MemberDigest>* out) {
    out->clear();
    bool any = false;
    for (const auto& s : db.spaces) {
        if (!space.empty() && s.name != space) continue;
        any = true;
        for (const auto& m : listMembers(db, s)) {
            MemberDigest d;
            d.space = s.name;
            d.rel = m.rel;
            int rc = digestFile(m.path, &d.digest, &d.size);
            if (rc) return rc;
            out->push_back(d);
        }
    }
    return any ? 0 : RV5_RC_DB_NOT_FOUND;
}

}  // namespace rv5d
