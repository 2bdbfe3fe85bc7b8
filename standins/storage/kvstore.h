// Stand-in storage server: the store on disk. A SQLite catalog (STOREDIR/catalog.db, WAL mode,
// busy timeout) holds nodes, file spaces, objects, groups and the activity log; each object's
// bytes live in STOREDIR/objects/<object id as 16 hex digits>.dat. Shared by libApiKV and kvadmin.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "apikv.h"

struct XXH3_state_s;

namespace kvs {

// A prepared statement that finalizes itself. bind* use 1-based indexes; step() answers
// SQLITE_ROW, SQLITE_DONE or an error code.
class Stmt {
public:
    Stmt(sqlite3* db, const char* sql);
    ~Stmt();
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    bool ok() const { return stmt_ != nullptr; }
    void bind(int idx, int64_t value);
    void bind(int idx, const std::string& text);
    void bindBlob(int idx, const void* data, int size);
    void bindNull(int idx);
    int step();
    int64_t colInt(int col) const;
    std::string colText(int col) const;
    const void* colBlob(int col, int* size) const;
    bool colNull(int col) const;

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// A catalog connection. One per session (or per admin run); not shared between threads.
class Store {
public:
    ~Store();
    // Opens the store in `dir`. With create, makes the folders and the catalog when missing;
    // without it a missing catalog answers QRT_RC_CATALOG. Returns a QRT_RC_* code; on success
    // *out owns a new Store. On failure *why (when not null) receives a sentence without its
    // full stop that names the store folder (or the folder it could not make, QRT_RC_STORE_IO)
    // and the system's reason (no catalog there, a catalog this process may not read...).
    // A store whose catalog or folder this process may not write opens for reading: see
    // readOnly().
    static int open(const std::string& dir, bool create, Store** out, std::string* why = nullptr);

    // Why this process may not write the store (empty when it may): a sentence without its full
    // stop that names the store folder and the system's reason, e.g. "The store in the store
    // folder /srv/store cannot be written: Permission denied". Such a store is only read: every
    // statement that would write is refused before it runs (it fails to prepare, and the calls
    // answer QRT_RC_CATALOG), and writeRefused() tells that one was.
    const std::string& readOnly() const { return readOnly_; }
    bool writeRefused() const { return writeRefused_; }

    sqlite3* db() const { return db_; }
    const std::string& dir() const { return dir_; }
    // Runs SQL without results; 0 or QRT_RC_CATALOG.
    int exec(const char* sql);
    // BEGIN IMMEDIATE (waits up to the busy timeout for other writers); 0 or QRT_RC_CATALOG.
    int beginWrite();
    int commit();
    void rollback();

    // Path of an object's committed data file (named by object id only).
    std::string dataPath(uint64_t objId) const;
    // A new unique temporary data file path in the objects folder, objects/tmp-<pid>-<handle>-<n>.part
    // (the pid tells removeStaleTemps whether its owner still runs).
    std::string tempPath(uint32_t handle);

    // Nodes. Names are kept in upper case. Passwords are stored as salted SHA-256 hashes of their
    // upper-case form: they are compared without regard to case.
    int addNode(const std::string& node, const std::string& password);  // 0, 2062 exists, rc
    int setPassword(const std::string& node, const std::string& password, bool expired);
    int setExpired(const std::string& node, bool expired);  // 0, QRT_RC_NO_MATCH, rc
    // 0 when the password fits and is current; QRT_RC_PASSWORD_EXPIRED when it fits but expired;
    // QRT_RC_AUTH_FAILURE when the node is unknown or the password does not fit.
    int checkPassword(const std::string& node, const std::string& password);

    // Generated passwords: the hash of the node's current token (kept by the client in its
    // password folder), checked like a password. setToken: 0 or QRT_RC_AUTH_FAILURE for an
    // unknown node; checkToken answers as checkPassword.
    int setToken(const std::string& node, const std::string& token);
    int checkToken(const std::string& node, const std::string& token);

    // Adds the columns that stores made by earlier versions lack (objects.checksum: NULL for the
    // objects stored before it existed; objects.pending and objects.act_date: 0, every object of
    // such a store is a committed version). 0 or QRT_RC_CATALOG.
    int upgradeSchema();

    // Allocates `count` consecutive new object ids inside the caller's write transaction.
    int allocateIds(uint32_t count, uint64_t* first);

    // Activity log.
    int addEvent(const std::string& node, uint32_t severity, const std::string& appMsgId,
                 uint32_t logType, const std::string& text);

private:
    Store() = default;
    static int refuseWrites(void* store, int action, const char* first, const char*, const char*, const char*);
    sqlite3* db_ = nullptr;
    std::string dir_;
    uint32_t tempSeq_ = 0;
    std::string readOnly_;
    bool writeRefused_ = false;
};

// Why a file or folder of the store failed, for the text of QRT_RC_STORE_IO: "The data file
// PATH of the store could not be ACT: <the system's reason>" (what is "data file" or
// "folder"; a sentence without its full stop).
std::string storeFileRefusal(const char* what, const std::string& path, const char* act, int error);

// The XXH3 64-bit checksum of an object's bytes, computed as they pass.
class Checksum {
public:
    Checksum();
    ~Checksum();
    Checksum(const Checksum&) = delete;
    Checksum& operator=(const Checksum&) = delete;
    bool ok() const { return state_ != nullptr; }  // false: no memory for the state
    void reset();
    void update(const void* data, size_t size);
    uint64_t digest() const;

private:
    XXH3_state_s* state_ = nullptr;
};

// Reads an object's committed bytes back, checked against the catalog: the data file must hold
// exactly the catalog's size and, where the catalog keeps a checksum, the bytes must give it.
// A missing data file, one of another size (also one that shrinks while it is read) and a
// checksum that differs after the last byte all answer QRT_RC_DATA_DAMAGED; the failure sticks
// until close().
class ObjectReader {
public:
    ObjectReader() = default;
    ~ObjectReader() { close(); }
    ObjectReader(const ObjectReader&) = delete;
    ObjectReader& operator=(const ObjectReader&) = delete;
    // 0, QRT_RC_DATA_DAMAGED, QRT_RC_STORE_IO or QRT_RC_NO_MEMORY.
    int open(const std::string& path, uint64_t size, bool hasChecksum, uint64_t checksum);
    // Reads up to `size` bytes (no more than remain) into `out`; *got bytes were read. 0 or a
    // failure as open(); with a failure *got is 0.
    int read(char* out, size_t size, size_t* got);
    uint64_t remaining() const { return remaining_; }
    bool isOpen() const { return fd_ >= 0 || failed_ != 0; }
    // After QRT_RC_STORE_IO: the data file and the system's reason (storeFileRefusal).
    const std::string& why() const { return why_; }
    void close();

private:
    int fail(int rc);
    int failIo(int error);
    void readAhead();
    std::string path_;
    std::string why_;
    int fd_ = -1;
    int failed_ = 0;
    uint64_t size_ = 0;
    uint64_t remaining_ = 0;
    uint64_t askedTo_ = 0;  // the object is asked of the disk up to here
    bool check_ = false;
    uint64_t expected_ = 0;
    Checksum sum_;
};

// Reads the catalog's size and checksum of object `id` (of `node` unless empty; of `repository`
// unless negative). 0, QRT_RC_OBJ_NOT_FOUND or QRT_RC_CATALOG.
int objectSize(Store& store, const std::string& node, int repository, uint64_t id, uint64_t* size,
               bool* hasChecksum, uint64_t* checksum);

// Removes the temporary data files (`objects/tmp-<pid>-*.part`) left in the store `dir` by
// processes that died in the middle of a transaction: those whose pid no longer runs. Scans a
// store once per process (Store::open calls it); files of live processes stay. Thread-safe.
void removeStaleTemps(const std::string& dir);

// Opens the file at path with flags (O_RDONLY, O_RDWR, more such as O_NOFOLLOW) without waiting
// at it and only as a regular file, so that a FIFO or a device at a configured name neither holds
// the call nor is read. The descriptor (close-on-exec, blocking again), or -1 with errno: the
// open's error, EISDIR for a folder, ENXIO for anything else that is no regular file.
int openRegular(const std::string& path, int flags);

// Upper-cases ASCII letters.
std::string upper(const std::string& text);
// "*" matches any run of characters, "?" one character; everything else literally.
bool patternMatch(const char* pattern, const char* text);
bool hasWildcard(const char* text);
// Copies at most size-1 bytes and terminates; size must be at least 1.
void copyText(char* dst, size_t size, const std::string& src);
// Length of a text field that must be terminated within `size` bytes; -1 when it is not.
int boundedLength(const char* text, size_t size);

// Dates: seconds since the epoch <-> the storage client's local-time date.
void toQrtDate(int64_t seconds, qrtDate* date);
int64_t fromQrtDate(const qrtDate& date);
// The current time; QRT_STANDIN_NOW (seconds since the epoch) overrides it for tests.
int64_t now();
std::string formatTime(int64_t seconds);

// A new random token (64 hex digits).
std::string randomToken();

// Hex of a SHA-256 digest of the data.
std::string sha256Hex(const std::string& data);

inline uint64_t from64(const dsStruct64_t& v) { return (uint64_t(v.hi) << 32) | v.lo; }
inline dsStruct64_t to64(uint64_t v) { return dsStruct64_t{uint32_t(v >> 32), uint32_t(v)}; }

}  // namespace kvs
