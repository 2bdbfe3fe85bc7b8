// Stand-in storage server: catalog connection, schema, nodes and passwords, the activity log,
// and the small text, pattern and date helpers that the library and kvadmin share.
#include "kvstore.h"

#include <xxhash.h>
#if defined(__x86_64__)
#define XXH_DISPATCH_DISABLE_REPLACE
#include <xxh_x86dispatch.h>
#endif

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace kvs {

// ---- statements --------------------------------------------------------------------------

Stmt::Stmt(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt_);
        stmt_ = nullptr;
    }
}
Stmt::~Stmt() { sqlite3_finalize(stmt_); }
void Stmt::bind(int idx, int64_t value) { sqlite3_bind_int64(stmt_, idx, value); }
void Stmt::bind(int idx, const std::string& text) {
    sqlite3_bind_text(stmt_, idx, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
}
void Stmt::bindBlob(int idx, const void* data, int size) {
    sqlite3_bind_blob(stmt_, idx, data, size, SQLITE_TRANSIENT);
}
void Stmt::bindNull(int idx) { sqlite3_bind_null(stmt_, idx); }
int Stmt::step() { return stmt_ ? sqlite3_step(stmt_) : SQLITE_ERROR; }
int64_t Stmt::colInt(int col) const { return sqlite3_column_int64(stmt_, col); }
std::string Stmt::colText(int col) const {
    const unsigned char* text = sqlite3_column_text(stmt_, col);
    return text ? std::string(reinterpret_cast<const char*>(text)) : std::string();
}
const void* Stmt::colBlob(int col, int* size) const {
    *size = sqlite3_column_bytes(stmt_, col);
    return sqlite3_column_blob(stmt_, col);
}
bool Stmt::colNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

// ---- store -------------------------------------------------------------------------------

static const char* kSchema =
    "CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value INTEGER NOT NULL);"
    "INSERT OR IGNORE INTO meta VALUES('nextid', 1);"
    "CREATE TABLE IF NOT EXISTS nodes(name TEXT PRIMARY KEY, salt TEXT NOT NULL,"
    "  pwhash TEXT NOT NULL, expired INTEGER NOT NULL DEFAULT 0, token TEXT NOT NULL DEFAULT '');"
    "CREATE TABLE IF NOT EXISTS filespaces(node TEXT NOT NULL, name TEXT NOT NULL,"
    "  type TEXT NOT NULL, attr BLOB, occupancy INTEGER NOT NULL DEFAULT 0,"
    "  capacity INTEGER NOT NULL DEFAULT 0, back_start INTEGER NOT NULL DEFAULT 0,"
    "  back_complete INTEGER NOT NULL DEFAULT 0, PRIMARY KEY(node, name));"
    "CREATE TABLE IF NOT EXISTS objects(id INTEGER PRIMARY KEY, node TEXT NOT NULL,"
    "  repository INTEGER NOT NULL, fs TEXT NOT NULL, hl TEXT NOT NULL, ll TEXT NOT NULL,"
    "  objtype INTEGER NOT NULL, owner TEXT NOT NULL, copygroup INTEGER NOT NULL,"
    "  mc TEXT NOT NULL, active INTEGER NOT NULL, ins_date INTEGER NOT NULL,"
    "  deact_date INTEGER NOT NULL DEFAULT 0, objinfo BLOB, size_est INTEGER NOT NULL,"
    "  compressed INTEGER NOT NULL, size INTEGER NOT NULL, has_data INTEGER NOT NULL,"
    "  is_leader INTEGER NOT NULL DEFAULT 0, group_open INTEGER NOT NULL DEFAULT 0,"
    "  leader_id INTEGER NOT NULL DEFAULT 0, descr TEXT NOT NULL DEFAULT '', checksum INTEGER,"
    "  pending INTEGER NOT NULL DEFAULT 0, act_date INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX IF NOT EXISTS objects_name ON objects(node, fs, hl, ll);"
    "CREATE INDEX IF NOT EXISTS objects_leader ON objects(leader_id);"
    "CREATE TABLE IF NOT EXISTS events(seq INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  time INTEGER NOT NULL, node TEXT NOT NULL, severity INTEGER NOT NULL,"
    "  appmsgid TEXT NOT NULL, logtype INTEGER NOT NULL, text TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS access_rules(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    "  node TEXT NOT NULL, type INTEGER NOT NULL, fs TEXT NOT NULL, hl TEXT NOT NULL,"
    "  ll TEXT NOT NULL, to_node TEXT NOT NULL, to_owner TEXT NOT NULL);";

Store::~Store() { sqlite3_close(db_); }

// True when the temporary file name `tmp-<pid>-...` belongs to a process that no longer runs.
static bool staleTempName(const char* name) {
    if (strncmp(name, "tmp-", 4) != 0) return false;
    size_t len = strlen(name);
    if (len < 5 || strcmp(name + len - 5, ".part") != 0) return false;
    char* end = nullptr;
    errno = 0;
    long pid = strtol(name + 4, &end, 10);
    if (errno != 0 || end == name + 4 || *end != '-' || pid <= 0 || pid == static_cast<long>(getpid()))
        return false;
    return kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

void removeStaleTemps(const std::string& dir) {
    static std::mutex mutex;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!done.insert(dir).second) return;
    }
    int dirFd = open((dir + "/objects").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* folder = fdopendir(dirFd);
    if (!folder) {
        close(dirFd);
        return;
    }
    while (struct dirent* entry = readdir(folder))
        if (staleTempName(entry->d_name)) unlinkat(dirfd(folder), entry->d_name, 0);
    closedir(folder);
}

namespace {

// Why the store in dir cannot be used, from the system's error of its catalog (a sentence
// without its full stop).
std::string storeRefusal(const std::string& dir, int error) {
    if (error == ENOENT) return "There is no store in the store folder " + dir + ": " + strerror(error);
    if (error == ENXIO || error == EISDIR)
        return "The store in the store folder " + dir + " cannot be used: its catalog is not a regular file";
    return "The store in the store folder " + dir + " cannot be used: " + strerror(error);
}

// Why the catalog that SQLite opened in dir failed: the folder this process may not write (the
// catalog's log files go there), else the system's error SQLite met, else SQLite's own text.
std::string catalogRefusal(const std::string& dir, sqlite3* db) {
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return storeRefusal(dir, errno);
    const int error = db != nullptr ? sqlite3_system_errno(db) : 0;
    if (error != 0) return storeRefusal(dir, error);
    return "The catalog of the store in the store folder " + dir + " failed: " +
           (db != nullptr ? sqlite3_errmsg(db) : "no memory");
}

// The system's reason why this process may not write the store in dir (its catalog, or its
// folder, where the catalog's log files go), or 0 when it may.
int writeDenied(const std::string& dir, const std::string& catalog) {
    if (faccessat(AT_FDCWD, catalog.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    if (faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

// A path as the path of an SQLite URI: every byte but letters, digits and "/-._~" escaped.
std::string uriPath(const std::string& path) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string uri;
    for (const unsigned char ch : path) {
        if (isalnum(ch) || strchr("/-._~", ch) != nullptr) {
            uri += static_cast<char>(ch);
        } else {
            uri += '%';
            uri += kHex[ch >> 4];
            uri += kHex[ch & 15];
        }
    }
    return uri;
}

}  // namespace

std::string storeFileRefusal(const char* what, const std::string& path, const char* act, int error) {
    return std::string("The ") + what + " " + path + " of the store could not be " + act + ": " + strerror(error);
}

// The authorizer of a store this process may not write: every statement that would change the
// catalog (a write transaction's BEGIN included: reads take none) is refused as it is prepared.
int Store::refuseWrites(void* store, int action, const char* first, const char*, const char*, const char*) {
    const bool writes = (action >= SQLITE_CREATE_INDEX && action <= SQLITE_INSERT) || action == SQLITE_UPDATE ||
                        action == SQLITE_ALTER_TABLE || action == SQLITE_REINDEX || action == SQLITE_ANALYZE ||
                        action == SQLITE_CREATE_VTABLE || action == SQLITE_DROP_VTABLE ||
                        (action == SQLITE_TRANSACTION && first != nullptr && strcmp(first, "BEGIN") == 0);
    if (!writes) return SQLITE_OK;
    static_cast<Store*>(store)->writeRefused_ = true;
    return SQLITE_DENY;
}

int Store::open(const std::string& dir, bool create, Store** out, std::string* why) {
    *out = nullptr;
    std::string ignored;
    if (why == nullptr) why = &ignored;
    why->clear();
    if (dir.empty()) return QRT_RC_CATALOG;
    std::string catalog = dir + "/catalog.db";
    int denied = 0;
    if (create) {
        for (const std::string& folder : {dir, dir + "/objects"}) {
            if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
                *why = storeFileRefusal("folder", folder, "made", errno);
                return QRT_RC_STORE_IO;
            }
        }
    } else {
        // The catalog must be there, a regular file this process may read. Looked at, not
        // opened: closing a descriptor of the catalog would drop the locks that the other
        // connections of this process hold on it.
        struct stat st;
        int error = 0;
        if (stat(catalog.c_str(), &st) != 0) error = errno;
        else if (!S_ISREG(st.st_mode)) error = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
        else if (faccessat(AT_FDCWD, catalog.c_str(), R_OK, AT_EACCESS) != 0) error = errno;
        if (error != 0) {
            *why = storeRefusal(dir, error);
            return QRT_RC_CATALOG;
        }
        denied = writeDenied(dir, catalog);
    }
    Store* store = new (std::nothrow) Store();
    if (!store) return QRT_RC_NO_MEMORY;
    store->dir_ = dir;
    std::string name = catalog;
    int flags = SQLITE_OPEN_NOMUTEX;
    if (denied == 0) {
        flags |= SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    } else {
        // A store this process may only read. With no log file beside the catalog, the catalog
        // holds every commit and is read as it stands: SQLite would otherwise make the log and
        // its shared index, which it cannot in a folder this process may not write, and which in
        // one it may write would stay behind with the catalog's read-only mode and hold off the
        // writer of the store once the catalog is writable again. A writer makes the log file
        // before it changes anything; while one is there, the catalog is read through it.
        store->readOnly_ = "The store in the store folder " + dir + " cannot be written: " + strerror(denied);
        flags |= SQLITE_OPEN_READONLY;
        struct stat log;
        if (lstat((catalog + "-wal").c_str(), &log) != 0 && errno == ENOENT) {
            name = "file:" + uriPath(catalog) + "?immutable=1";
            flags |= SQLITE_OPEN_URI;
        }
    }
    if (sqlite3_open_v2(name.c_str(), &store->db_, flags, nullptr) != SQLITE_OK) {
        *why = catalogRefusal(dir, store->db_);
        delete store;
        return QRT_RC_CATALOG;
    }
    sqlite3_busy_timeout(store->db_, 30000);
    int rc = 0;
    if (denied == 0) {
        // synchronous=FULL: in WAL mode every commit syncs the log, so a commit that was reported
        // survives a power failure (NORMAL may lose the last commits).
        rc = store->exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
    } else {
        sqlite3_set_authorizer(store->db_, refuseWrites, store);
    }
    if (rc == 0 && create) rc = store->exec(kSchema);
    if (rc == 0) rc = store->upgradeSchema();
    if (rc != 0) {
        // A store made before a column existed must be written once before it can be read.
        if (rc == QRT_RC_CATALOG)
            *why = store->writeRefused_ ? storeRefusal(dir, denied) : catalogRefusal(dir, store->db_);
        delete store;
        return rc;
    }
    removeStaleTemps(dir);
    *out = store;
    return 0;
}

int Store::upgradeSchema() {
    // Columns that stores made by earlier versions lack, each with its definition.
    static const char* const kAdded[][2] = {
        {"checksum", "checksum INTEGER"},
        {"pending", "pending INTEGER NOT NULL DEFAULT 0"},
        {"act_date", "act_date INTEGER NOT NULL DEFAULT 0"},
    };
    for (const auto& column : kAdded) {
        const std::string probe = std::string("SELECT ") + column[0] + " FROM objects LIMIT 0";
        auto present = [&] { return Stmt(db_, probe.c_str()).ok(); };
        if (present()) continue;
        // Another process may add it at the same moment: then this ALTER fails and the column is there.
        const std::string alter = std::string("ALTER TABLE objects ADD COLUMN ") + column[1];
        if (exec(alter.c_str()) != 0 && !present()) return QRT_RC_CATALOG;
    }
    return 0;
}

int Store::exec(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK ? 0 : QRT_RC_CATALOG;
}
int Store::beginWrite() { return exec("BEGIN IMMEDIATE"); }
int Store::commit() { return exec("COMMIT"); }
void Store::rollback() { sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr); }

std::string Store::dataPath(uint64_t objId) const {
    char name[40];
    snprintf(name, sizeof name, "/objects/%016llx.dat", static_cast<unsigned long long>(objId));
    return dir_ + name;
}

std::string Store::tempPath(uint32_t handle) {
    char name[80];
    snprintf(name, sizeof name, "/objects/tmp-%ld-%u-%u.part", static_cast<long>(getpid()), handle,
             ++tempSeq_);
    return dir_ + name;
}

// ---- checksums and checked reads ---------------------------------------------------------

Checksum::Checksum() : state_(XXH3_createState()) { reset(); }
Checksum::~Checksum() { XXH3_freeState(state_); }
void Checksum::reset() {
    if (state_) XXH3_64bits_reset(state_);
}
void Checksum::update(const void* data, size_t size) {
    if (state_ == nullptr || size == 0) return;
#if defined(__x86_64__)
    // The library's update that picks the widest vector unit of the processor at run time (the
    // plain one uses SSE2 only): the same checksum, three times as fast with AVX2.
    XXH3_64bits_update_dispatch(state_, data, size);
#else
    XXH3_64bits_update(state_, data, size);
#endif
}
uint64_t Checksum::digest() const { return state_ ? XXH3_64bits_digest(state_) : 0; }

int ObjectReader::fail(int rc) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = rc;
    return rc;
}

int ObjectReader::failIo(int error) {
    why_ = storeFileRefusal("data file", path_, "read", error);
    return fail(QRT_RC_STORE_IO);
}

int ObjectReader::open(const std::string& path, uint64_t size, bool hasChecksum, uint64_t checksum) {
    close();
    path_ = path;
    if (!sum_.ok()) return fail(QRT_RC_NO_MEMORY);
    fd_ = openRegular(path, O_RDONLY | O_NOFOLLOW);
    if (fd_ < 0) return errno == ENOENT ? fail(QRT_RC_DATA_DAMAGED) : failIo(errno);
    struct stat st;
    if (fstat(fd_, &st) != 0) return failIo(errno);
    if (static_cast<uint64_t>(st.st_size) != size) return fail(QRT_RC_DATA_DAMAGED);
    // The object is read once from start to end: let the kernel read ahead generously.
    posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
    size_ = size;
    remaining_ = size;
    askedTo_ = 0;
    readAhead();
    check_ = hasChecksum;
    expected_ = checksum;
    sum_.reset();
    if (remaining_ == 0 && check_ && sum_.digest() != expected_) return fail(QRT_RC_DATA_DAMAGED);
    return 0;
}

// Keeps the disk reading a window ahead of the reader, many requests at once, rather than
// the kernel's small read-ahead steps (a cold object then comes at the disk's pace).
void ObjectReader::readAhead() {
    constexpr uint64_t kWindow = 32ull << 20;
    const uint64_t at = size_ - remaining_;
    if (askedTo_ >= size_ || askedTo_ > at + kWindow / 2) return;
    const uint64_t to = std::min(size_, at + kWindow);
    if (to > askedTo_)
        posix_fadvise(fd_, static_cast<off_t>(askedTo_), static_cast<off_t>(to - askedTo_), POSIX_FADV_WILLNEED);
    askedTo_ = to;
}

int ObjectReader::read(char* out, size_t size, size_t* got) {
    *got = 0;
    if (failed_) return failed_;
    if (fd_ < 0) return QRT_RC_WRONG_STATE;
    readAhead();
    size_t want = remaining_ < size ? static_cast<size_t>(remaining_) : size;
    size_t done = 0;
    while (done < want) {
        ssize_t n = ::read(fd_, out + done, want - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return failIo(errno);
        if (n == 0) return fail(QRT_RC_DATA_DAMAGED);  // cut short since it was opened
        done += static_cast<size_t>(n);
    }
    sum_.update(out, done);
    remaining_ -= done;
    if (remaining_ == 0 && check_ && sum_.digest() != expected_) return fail(QRT_RC_DATA_DAMAGED);
    *got = done;
    return 0;
}

void ObjectReader::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = 0;
    why_.clear();
    size_ = 0;
    remaining_ = 0;
    askedTo_ = 0;
}

int objectSize(Store& store, const std::string& node, int repository, uint64_t id, uint64_t* size,
               bool* hasChecksum, uint64_t* checksum) {
    Stmt select(store.db(),
                "SELECT size, checksum FROM objects WHERE id=?1 AND (?2 = '' OR node=?2) AND (?3 < 0 OR repository=?3)");
    select.bind(1, static_cast<int64_t>(id));
    select.bind(2, node);
    select.bind(3, int64_t(repository));
    int step = select.step();
    if (step == SQLITE_DONE) return QRT_RC_OBJ_NOT_FOUND;
    if (step != SQLITE_ROW) return QRT_RC_CATALOG;
    *size = static_cast<uint64_t>(select.colInt(0));
    *hasChecksum = !select.colNull(1);
    *checksum = static_cast<uint64_t>(select.colInt(1));
    return 0;
}

static std::string randomSalt() {
    unsigned char bytes[16] = {};
    if (getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
        // Fall back on time and pid: the salt only needs to differ between nodes.
        uint64_t seed = static_cast<uint64_t>(time(nullptr)) ^ (uint64_t(getpid()) << 32);
        memcpy(bytes, &seed, sizeof seed);
    }
    char hex[33];
    for (size_t idx = 0; idx < sizeof bytes; ++idx) snprintf(hex + 2 * idx, 3, "%02x", bytes[idx]);
    return std::string(hex, 32);
}

// Passwords are compared without regard to case, as the storage server does: its client
// programs read them in upper case.
static std::string hashPassword(const std::string& salt, const std::string& password, bool exactCase = false) {
    std::string digest = sha256Hex(salt + ":" + (exactCase ? password : upper(password)));
    for (int round = 0; round < 99; ++round) digest = sha256Hex(salt + digest);
    return digest;
}

int Store::addNode(const std::string& node, const std::string& password) {
    Stmt check(db_, "SELECT 1 FROM nodes WHERE name=?");
    check.bind(1, upper(node));
    int step = check.step();
    if (step == SQLITE_ROW) return QRT_RC_FS_ALREADY_REGISTERED;
    if (step != SQLITE_DONE) return QRT_RC_CATALOG;
    std::string salt = randomSalt();
    Stmt insert(db_, "INSERT INTO nodes(name, salt, pwhash, expired) VALUES(?,?,?,0)");
    insert.bind(1, upper(node));
    insert.bind(2, salt);
    insert.bind(3, hashPassword(salt, password));
    return insert.step() == SQLITE_DONE ? 0 : QRT_RC_CATALOG;
}

int Store::setPassword(const std::string& node, const std::string& password, bool expired) {
    std::string salt = randomSalt();
    Stmt update(db_, "UPDATE nodes SET salt=?, pwhash=?, expired=? WHERE name=?");
    update.bind(1, salt);
    update.bind(2, hashPassword(salt, password));
    update.bind(3, expired ? 1 : 0);
    update.bind(4, upper(node));
    if (update.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    return sqlite3_changes(db_) == 1 ? 0 : QRT_RC_NO_MATCH;
}

int Store::setExpired(const std::string& node, bool expired) {
    Stmt update(db_, "UPDATE nodes SET expired=? WHERE name=?");
    update.bind(1, expired ? 1 : 0);
    update.bind(2, upper(node));
    if (update.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    return sqlite3_changes(db_) == 1 ? 0 : QRT_RC_NO_MATCH;
}

int Store::checkPassword(const std::string& node, const std::string& password) {
    Stmt select(db_, "SELECT salt, pwhash, expired FROM nodes WHERE name=?");
    select.bind(1, upper(node));
    int step = select.step();
    if (step == SQLITE_DONE) return QRT_RC_AUTH_FAILURE;
    if (step != SQLITE_ROW) return QRT_RC_CATALOG;
    // Stores written before passwords ignored case hold the hash of the password as typed.
    const std::string salt = select.colText(0), stored = select.colText(1);
    if (password.empty() || (hashPassword(salt, password) != stored && hashPassword(salt, password, true) != stored))
        return QRT_RC_AUTH_FAILURE;
    return select.colInt(2) ? QRT_RC_PASSWORD_EXPIRED : 0;
}

int Store::setToken(const std::string& node, const std::string& token) {
    Stmt update(db_, "UPDATE nodes SET token=? WHERE name=?");
    update.bind(1, sha256Hex(token));
    update.bind(2, upper(node));
    if (update.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    return sqlite3_changes(db_) == 1 ? 0 : QRT_RC_AUTH_FAILURE;
}

int Store::checkToken(const std::string& node, const std::string& token) {
    Stmt select(db_, "SELECT token, expired FROM nodes WHERE name=?");
    select.bind(1, upper(node));
    int step = select.step();
    if (step == SQLITE_DONE) return QRT_RC_AUTH_FAILURE;
    if (step != SQLITE_ROW) return QRT_RC_CATALOG;
    std::string stored = select.colText(0);
    if (token.empty() || stored.empty() || sha256Hex(token) != stored) return QRT_RC_AUTH_FAILURE;
    return select.colInt(1) ? QRT_RC_PASSWORD_EXPIRED : 0;
}

std::string randomToken() { return randomSalt() + randomSalt(); }

int Store::allocateIds(uint32_t count, uint64_t* first) {
    Stmt select(db_, "SELECT value FROM meta WHERE key='nextid'");
    if (select.step() != SQLITE_ROW) return QRT_RC_CATALOG;
    *first = static_cast<uint64_t>(select.colInt(0));
    Stmt update(db_, "UPDATE meta SET value=? WHERE key='nextid'");
    update.bind(1, static_cast<int64_t>(*first + count));
    return update.step() == SQLITE_DONE ? 0 : QRT_RC_CATALOG;
}

int Store::addEvent(const std::string& node, uint32_t severity, const std::string& appMsgId,
                    uint32_t logType, const std::string& text) {
    Stmt insert(db_,
                "INSERT INTO events(time, node, severity, appmsgid, logtype, text) "
                "VALUES(?,?,?,?,?,?)");
    insert.bind(1, now());
    insert.bind(2, node);
    insert.bind(3, int64_t(severity));
    insert.bind(4, appMsgId);
    insert.bind(5, int64_t(logType));
    insert.bind(6, text);
    return insert.step() == SQLITE_DONE ? 0 : QRT_RC_CATALOG;
}

// ---- texts and patterns ------------------------------------------------------------------

int openRegular(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    const int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    const int now = fcntl(fd, F_GETFL);
    if (now != -1) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    return fd;
}

std::string upper(const std::string& text) {
    std::string result(text);
    for (char& ch : result)
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    return result;
}

bool patternMatch(const char* pattern, const char* text) {
    // Iterative matcher with one backtrack point for the last "*".
    const char* starP = nullptr;
    const char* starT = nullptr;
    while (*text) {
        if (*pattern == '*') {
            starP = pattern++;
            starT = text;
        } else if (*pattern == '?' || *pattern == *text) {
            ++pattern;
            ++text;
        } else if (starP) {
            pattern = starP + 1;
            text = ++starT;
        } else {
            return false;
        }
    }
    while (*pattern == '*') ++pattern;
    return *pattern == '\0';
}

bool hasWildcard(const char* text) { return strpbrk(text, "*?") != nullptr; }

void copyText(char* dst, size_t size, const std::string& src) {
    size_t len = src.size() < size - 1 ? src.size() : size - 1;
    memcpy(dst, src.data(), len);
    dst[len] = '\0';
}

int boundedLength(const char* text, size_t size) {
    const void* nul = memchr(text, '\0', size);
    return nul ? int(static_cast<const char*>(nul) - text) : -1;
}

// ---- dates -------------------------------------------------------------------------------

void toQrtDate(int64_t seconds, qrtDate* date) {
    memset(date, 0, sizeof *date);
    if (seconds <= 0) return;
    time_t value = static_cast<time_t>(seconds);
    struct tm parts;
    localtime_r(&value, &parts);
    date->year = static_cast<uint16_t>(parts.tm_year + 1900);
    date->month = static_cast<uint8_t>(parts.tm_mon + 1);
    date->day = static_cast<uint8_t>(parts.tm_mday);
    date->hour = static_cast<uint8_t>(parts.tm_hour);
    date->minute = static_cast<uint8_t>(parts.tm_min);
    date->second = static_cast<uint8_t>(parts.tm_sec);
}

int64_t fromQrtDate(const qrtDate& date) {
    struct tm parts;
    memset(&parts, 0, sizeof parts);
    parts.tm_year = date.year - 1900;
    parts.tm_mon = date.month - 1;
    parts.tm_mday = date.day;
    parts.tm_hour = date.hour;
    parts.tm_min = date.minute;
    parts.tm_sec = date.second;
    parts.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&parts));
}

int64_t now() {
    const char* fixed = getenv("QRT_STANDIN_NOW");
    if (fixed && *fixed) return strtoll(fixed, nullptr, 10);
    return static_cast<int64_t>(time(nullptr));
}

std::string formatTime(int64_t seconds) {
    if (seconds <= 0) return "-";
    qrtDate date;
    toQrtDate(seconds, &date);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", date.year, date.month, date.day,
             date.hour, date.minute, date.second);
    return text;
}

// ---- SHA-256 -----------------------------------------------------------------------------

namespace {
const uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t value, int bits) { return (value >> bits) | (value << (32 - bits)); }

void compress(uint32_t state[8], const unsigned char block[64]) {
    uint32_t w[64];
    for (int idx = 0; idx < 16; ++idx)
        w[idx] = (uint32_t(block[4 * idx]) << 24) | (uint32_t(block[4 * idx + 1]) << 16) |
                 (uint32_t(block[4 * idx + 2]) << 8) | uint32_t(block[4 * idx + 3]);
    for (int idx = 16; idx < 64; ++idx) {
        uint32_t s0 = rotr(w[idx - 15], 7) ^ rotr(w[idx - 15], 18) ^ (w[idx - 15] >> 3);
        uint32_t s1 = rotr(w[idx - 2], 17) ^ rotr(w[idx - 2], 19) ^ (w[idx - 2] >> 10);
        w[idx] = w[idx - 16] + s0 + w[idx - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int idx = 0; idx < 64; ++idx) {
        uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[idx] + w[idx];
        uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    state[0] += a; state[1] += b; state[2] += c; state[3] += d;
    state[4] += e; state[5] += f; state[6] += g; state[7] += h;
}
}  // namespace

std::string sha256Hex(const std::string& data) {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    std::string message(data);
    uint64_t bitLength = uint64_t(data.size()) * 8;
    message.push_back(static_cast<char>(0x80));
    while (message.size() % 64 != 56) message.push_back('\0');
    for (int shift = 56; shift >= 0; shift -= 8) message.push_back(static_cast<char>(bitLength >> shift));
    for (size_t offset = 0; offset < message.size(); offset += 64)
        compress(state, reinterpret_cast<const unsigned char*>(message.data() + offset));
    char hex[65];
    for (int idx = 0; idx < 8; ++idx) snprintf(hex + 8 * idx, 9, "%08x", state[idx]);
    return std::string(hex, 64);
}

}  // namespace kvs
