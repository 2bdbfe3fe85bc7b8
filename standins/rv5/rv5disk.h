// Stand-in relational store, on-disk layout (rv5disk): the instance (settings, users, database
// directory, generation), databases (settings, table-space catalog, lock), members inside the
// table spaces' containers, and the change log through which every member change goes.
// Shared by librv5.so, rv5admin and the mail stand-in. Returns the RV5_RC_* codes of rv5.h
// (0 = success). Several processes may use one instance: a database's changes are serialised by
// an open-file-description lock on its `lock` file, the instance's files by the instance lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "rv5.h"

namespace rv5d {

// ----- little helpers ------------------------------------------------------------------------
std::string upper(const std::string& text);
bool iequals(const std::string& a, const std::string& b);
uint64_t fnv1a(const void* data, size_t size, uint64_t seed = 1469598103934665603ull);
uint32_t crc32(const void* data, size_t size, uint32_t crc = 0);
void putLe(uint8_t* out, uint64_t value, int bytes);
uint64_t getLe(const uint8_t* in, int bytes);
bool readFile(const std::string& path, std::string* out);
// The pieces of a text between separators ("a,,b" → "a", "", "b"; "" → nothing). A separator at
// the very end ends the last piece (a line end) rather than starting an empty one.
std::vector<std::string> split(const std::string& text, char separator);
// Writes a whole file through a temporary file in the same folder, fsync and rename (0600).
int writeFileAtomic(const std::string& path, const std::string& data);
// Syncs the folder that holds path, so that a name just given there survives a power loss;
// 0 or RV5_RC_IO.
int syncFolderOf(const std::string& path);
bool isDirectory(const std::string& path);
bool fileExists(const std::string& path);
int makeDirs(const std::string& path);  // mkdir -p (0700); 0 or RV5_RC_IO
int removeTree(const std::string& path);  // rm -r; 0 or RV5_RC_IO
std::vector<std::string> listDir(const std::string& dir, bool dirs);  // sorted names
// Microseconds since the epoch; QRT_STANDIN_NOW (seconds) stands for "now" when set.
uint64_t nowMicros();
// Names: a database name or alias (1..8 letters, digits, "_", "@", "#", "$"); a table-space name
// (1..12 printable characters without blanks); a member's relative name (no "..", no leading "/").
bool validDbName(const std::string& name);
bool validSpaceName(const std::string& name);
bool validRelName(const std::string& rel);
std::string encodeMember(const std::string& rel);  // "/" as "%2F", + ".qfbm"
std::string decodeMember(const std::string& file);
std::string logName(uint32_t sequence);             // "S%07d.LOG"

// A descriptor, closed when the object goes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1);

private:
    int fd_;
};

// key=value files (instance.cfg, db.cfg).
using Settings = std::map<std::string, std::string>;
int readSettings(const std::string& path, Settings* out);  // RV5_RC_IO when unreadable
int writeSettings(const std::string& path, const Settings& values);

// An open-file-description lock on a file (write, or shared read), held while the object lives.
class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    int lock(const std::string& path);        // waits; 0 or RV5_RC_IO
    int lockShared(const std::string& path);  // a read lock: shared with other readers
    void unlock();

private:
    int take(const std::string& path, short type);
    int fd_ = -1;
};

// ----- instance ------------------------------------------------------------------------------
// $RV5_STANDIN_HOME/<NODE>: instance.cfg, users, dbdir, lock, calls.log.
struct Instance {
    std::string dir;        // no trailing "/"
    std::string node;       // capitals
    Settings cfg;
    std::string get(const std::string& key, const std::string& dflt = "") const;
    long number(const std::string& key, long dflt) const;
    std::string dbPath() const;        // token 27: dbpath, default <dir>/db
    std::string vendorOptions() const;  // vendoropt, else QRTI_CONFIG, else QRTI_DIR/qrt.opt
    uint64_t logBytes() const;          // logkb * 1024
};
// Opens the instance of `node` below `home` ("" = $RV5_STANDIN_HOME). RV5_RC_NO_INSTANCE when
// the variable, the folder or its instance.cfg is missing.
int openInstance(const std::string& home, const std::string& node, Instance* out);
int createInstance(const std::string& home, const std::string& node, const Settings& cfg, Instance* out);
int saveInstanceCfg(Instance& inst);  // under the instance lock, keeps others' keys current
int setInstanceValue(Instance& inst, const std::string& key, const std::string& value);
std::string instanceLockPath(const Instance& inst);

// Users: "name:hash" lines, crypt(3) salted SHA-512.
int setUserPassword(const Instance& inst, const std::string& user, const std::string& password);
int checkUser(const Instance& inst, const std::string& user, const std::string& password);  // 0 or RV5_RC_AUTH

// Database directory: "alias name path" lines.
struct DirEntry {
    std::string alias, name, path;
};
int readDirectory(const Instance& inst, std::vector<DirEntry>* out);
int writeDirectory(const Instance& inst, const std::vector<DirEntry>& entries);  // caller holds the instance lock
// Finds an alias (without regard to case); RV5_RC_DB_NOT_FOUND when none.
int findAlias(const Instance& inst, const std::string& alias, DirEntry* out);

// ----- databases -----------------------------------------------------------------------------
enum SpaceState { kNormal, kPending, kNotRestored };
const char* stateName(int state);
int stateFrom(const std::string& text);

struct Container {
    uint32_t type = RV5_CONT_PATH;
    std::string path;  // relative: inside the database folder
};

struct Space {
    uint32_t id = 0;
    std::string name;
    uint32_t flags = RV5_TBSP_DIRECTORY;
    std::string cls;  // class description, <= 14 characters
    int state = kNormal;
    std::vector<Container> containers;
    // After an online restore: the image's log chain, first log and end LSN, and the last LSN
    // that a roll-forward has looked at.
    uint32_t chain = 0, firstLog = 0;
    uint64_t endLsn = 0, doneLsn = 0;
};

struct Database {
    std::string name, alias, path;  // path: the folder that holds <NAME>/
    std::string folder;             // path + "/" + name
    uint64_t logBytes = 65536;      // the instance's logkb: the size at which the active log closes
    Settings cfg;                   // logmode, logopts, state, chain, nextlog, logdir, lastimage
    std::vector<Space> spaces;
    std::string get(const std::string& key, const std::string& dflt = "") const;
    uint32_t chain() const;
    uint32_t nextLog() const;
    bool archives() const;          // log mode "VKR" in any case
    std::string logDir() const;     // absolute
    Space* space(uint32_t id);
    Space* space(const std::string& name);
    std::string containerPath(const Container& c) const;
    // The member file of a relative name in a space (its container by FNV-1a of the name).
    std::string memberPath(const Space& s, const std::string& rel) const;
};

std::string encodeSpaces(const std::vector<Space>& spaces);
int decodeSpaces(const std::string& text, std::vector<Space>* out);  // RV5_RC_DAMAGED when malformed

// Loads a database by alias or name; RV5_RC_DB_NOT_FOUND when the directory has no such alias.
int openDatabase(const Instance& inst, const std::string& alias, Database* out);
int loadDatabase(Database* db);  // re-reads db.cfg and spaces (call under the lock)
int saveDatabase(const Database& db);
std::string dbLockPath(const Database& db);
// Makes a database with the four system table spaces and a directory entry (alias = name unless
// given). RV5_RC_BAD_ARGUMENT for an existing alias or a bad name.
int createDatabase(const Instance& inst, const std::string& name, const std::string& alias, const std::string& path,
                   const std::string& logmode, Database* out);
// Makes an empty database folder with the given settings and catalog and its directory entry.
int createDatabaseFrom(const Instance& inst, const std::string& name, const std::string& path, const Settings& cfg,
                       const std::vector<Space>& spaces, Database* out);
// Removes the folder, its containers, its log folder and every directory entry naming it.
int dropDatabase(const Instance& inst, const std::string& alias);
// Adds a mail table space (ids from 5). Container-managed ones take absolute containers that no
// other database owns; RV5_RC_CONTAINER_UNUSABLE fills *refused with the path and the reason.
// `wantedId` 0 takes the next free id; another one must be free (RV5_RC_BAD_ARGUMENT).
int createSpace(const Instance& inst, const std::string& alias, const std::string& space, bool containerManaged,
                const std::vector<std::string>& containers, const std::string& cls, uint32_t* id,
                std::vector<std::string>* refused = nullptr, uint32_t wantedId = 0);
// The owner of a container path among the instance's databases other than `except`
// ("" when none).
std::string containerOwner(const Instance& inst, const std::string& path, const std::string& except);

// ----- change log ----------------------------------------------------------------------------
// kReplace carries a member's whole new bytes: it takes the member's place in one step (the old
// bytes stay until the new ones are complete), as the mail server's copy with replace needs.
enum ChangeType : uint32_t { kWrite = 1, kSetSize = 2, kCreate = 3, kRemove = 4, kReplace = 5 };
constexpr uint32_t kLogHeaderSize = 64;
constexpr uint32_t kRecordFixed = 30 + 12 + 4;  // without key and data

struct LogRecord {
    uint32_t type = kWrite;
    uint64_t lsn = 0;
    uint64_t time = 0;  // microseconds, UTC
    uint32_t space = 0;
    std::string key;    // relative name
    uint64_t offset = 0;
    std::string data;
};
struct LogHeader {
    std::string name;
    uint32_t chain = 0, sequence = 0;
    uint64_t created = 0;
};
// A checked record where it lies: key and data point into the bytes it was read from.
struct RecordView {
    uint32_t type = kWrite;
    uint64_t lsn = 0;
    uint64_t time = 0;
    uint32_t space = 0;
    const char* key = nullptr;
    size_t keyLength = 0;
    uint64_t offset = 0;
    const char* data = nullptr;
    size_t size = 0;
    std::string keyText() const { return std::string(key, keyLength); }
    LogRecord record() const;  // a copy
};

std::string encodeRecord(const LogRecord& rec);
std::string encodeLogHeader(const LogHeader& header);

// Reads a log as its bytes arrive, holding at most one record (and one piece) at a time: the
// header, then every whole record, each checked (CRC-32) before it is handed on. A torn last
// record ends the log; a bad record that more bytes follow, or a bad header, is
// RV5_RC_DAMAGED. Bytes come either through room() and take() (read straight into the reader's
// buffer) or through feed() (records that lie whole in the caller's bytes are not copied).
// The buffer is kept across reset(), so one reader serves many logs.
class LogReader {
public:
    // Receives every whole, checked record; a code other than 0 stops the reading and comes
    // back from take() or feed().
    using OnRecord = std::function<int(const RecordView&)>;
    void reset();
    // Room for the next bytes: up to the end of the record being read when that is at least
    // `piece` bytes away, else at least `piece` bytes.
    char* room(size_t piece, size_t* size);
    int take(size_t size, const OnRecord& onRecord);
    int feed(const char* data, size_t size, const OnRecord& onRecord);
    // At the end of the bytes: RV5_RC_DAMAGED when the header was not whole; a partial record
    // is a torn end.
    int finish() const;
    bool haveHeader() const { return haveHeader_; }
    const LogHeader& header() const { return header_; }
    uint64_t goodSize() const { return goodSize_; }  // the header and the whole good records
    uint64_t lastLsn() const { return lastLsn_; }    // of the last good record (0: none)

private:
    // Checks the header and the whole records at the front of data; *used the bytes done.
    int scan(const char* data, size_t size, size_t* used, const OnRecord& onRecord);
    size_t missing() const;  // bytes that would complete what the buffer holds (0: unknown)

    std::vector<char> buffer_;
    size_t begin_ = 0, end_ = 0;  // the held bytes in buffer_
    bool haveHeader_ = false;
    bool badEnd_ = false;  // a bad record ended the log: nothing may follow it
    LogHeader header_;
    uint64_t goodSize_ = 0, lastLsn_ = 0;
};

// Reads a log file, or a whole log's bytes, into records. RV5_RC_IO when the file cannot be read.
int readLog(const std::string& path, LogHeader* header, std::vector<LogRecord>* records);
int parseLog(const std::string& bytes, LogHeader* header, std::vector<LogRecord>* records);
// Checks a log file piece by piece and hands each record on; 0, RV5_RC_DAMAGED, RV5_RC_IO or
// the code of onRecord.
int scanLogFile(const std::string& path, LogReader* reader, const LogReader::OnRecord& onRecord);

// One change of a member: under the database lock, appends the record to the active log (it
// gets its LSN and, when 0, the time), then changes the member. RV5_RC_DB_NOT_FOUND for an
// unknown space, RV5_RC_OUT_OF_SEQUENCE when the space is not normal, RV5_RC_IO.
int change(Database& db, LogRecord rec);
// Applies a record to a member of a space (no logging).
int applyRecord(const Database& db, const Space& space, const RecordView& rec);
int applyRecord(const Database& db, const Space& space, const LogRecord& rec);
// Closes the active log when it holds a record (next sequence); deletes it when the log mode is
// circular. Caller holds the database lock.
int closeActiveLog(Database& db, bool* closed);
// The closed logs waiting in the log folder, sequences in order.
std::vector<uint32_t> closedLogs(const Database& db);
// Starts a new log chain: closes the active log and counts the chain up (caller holds the lock).
int startNewChain(Database& db);

// ----- members -------------------------------------------------------------------------------
struct Member {
    uint32_t space = 0;
    std::string rel, path;
    uint64_t size = 0;
};
std::vector<Member> listMembers(const Database& db, const Space& space);
int digestFile(const std::string& path, uint64_t* digest, uint64_t* size);
// Deterministic bytes of a seed, as a member of that seed holds them at `offset`.
std::string patternBytes(size_t size, uint64_t seed, uint64_t offset);
// Makes (or remakes) a member of `size` bytes of a seed through the log: a create record and
// writes of at most 256 KiB. The time 0 means now.
int putMember(Database& db, uint32_t space, const std::string& rel, uint64_t size, uint64_t seed, uint64_t time);
// FNV-1a 64 of each member of a space (or of every space for ""), by space and name.
struct MemberDigest {
    std::string space, rel;
    uint64_t size = 0, digest = 0;
    bool operator==(const MemberDigest& o) const {
        return space == o.space && rel == o.rel && size == o.size && digest == o.digest;
    }
};
int memberDigests(const Database& db, const std::string& space, std::vector<MemberDigest>* out);

}  // namespace rv5d
