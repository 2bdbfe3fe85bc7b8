// Stand-in mail server, shared core: settings, database files, transaction log, online-backup
// capture and hooks. Used by libtelva.so and by telvadmin (another process writing the same files).
// Every function returns a mail-server status (0 = success). Not thread-safe by itself: callers
// serialise writers with writerMutex() plus the file lock that dbLock takes.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <xxhash.h>

#include "rv5disk.h"
#include "telva.h"

namespace tv {

// Own status codes.
constexpr STATUS kNotFound = 259;
constexpr STATUS kNotDatabase = 513;
constexpr STATUS kDeleteRefused = 553;
constexpr STATUS kActiveLog = 5086;
constexpr STATUS kNotLogging = 5119;
constexpr STATUS kNotInit = 7001;
constexpr STATUS kBadArg = 7002;
constexpr STATUS kBadHandle = 7003;
constexpr STATUS kWrongPhase = 7004;
constexpr STATUS kInBackup = 7005;
constexpr STATUS kNoBackup = 7006;
constexpr STATUS kBadChangeInfo = 7007;
constexpr STATUS kIncomplete = 7008;
constexpr STATUS kMismatch = 7009;
constexpr STATUS kOffline = 7010;
constexpr STATUS kNoPass = 7011;
constexpr STATUS kNoMoreExtents = 7012;
constexpr STATUS kUnknownExtent = 7013;
constexpr STATUS kNotLogged = 7014;
constexpr STATUS kExtentUnavailable = 7015;
constexpr STATUS kBadExtent = 7016;
constexpr STATUS kOtherLog = 7017;
constexpr STATUS kIo = 7018;
constexpr STATUS kKeyFile = 7019;
constexpr STATUS kInjected = 7020;
constexpr STATUS kExists = 7021;
constexpr STATUS kNotRestored = 7022;
constexpr STATUS kRv5Off = 7023;
constexpr STATUS kTooManyHandles = 7024;
constexpr STATUS kBadTime = 7025;
constexpr STATUS kPassElsewhere = 7026;
constexpr STATUS kNotArchive = 7027;
constexpr STATUS kNoIni = 7028;
constexpr STATUS kActiveExtent = 7029;
constexpr STATUS kNotSupported = 7030;

// ----- settings -----
struct Settings {
  std::string iniPath;
  std::string dataDir;  // no trailing "/"
  std::vector<std::pair<std::string, std::string>> values;
};
Settings& settings();
STATUS loadSettings(const std::string& iniPath);  // 7028 when the file cannot be read
bool iniGet(const std::string& name, std::string* value);  // case-insensitive
long iniNumber(const std::string& name, long dflt);
STATUS iniSet(const std::string& name, const std::string* value);  // null value removes; rewrites the file
std::string logDir();
std::string standinDir();  // <datadir>/.standin
std::string resolvePath(const std::string& path);  // relative → below the data directory

// ----- little helpers -----
// Closes a descriptor on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  ~Fd() { if (fd >= 0) close(fd); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};
uint64_t nowMicros();
uint64_t tsGet(const TSTAMP& ts);
void tsPut(TSTAMP* ts, uint64_t v);
void randomId(uint8_t out[16]);
// Opens a file of the server (a database, a restored copy, an extent, a file of its own) with
// flags and mode: the open never waits (O_NONBLOCK, cleared again on the descriptor) and only a
// regular file is taken, so a FIFO or a device that another user put at the name neither holds
// the call nor is read or written. The descriptor (close-on-exec), or -1 with errno (ENXIO: not
// a regular file).
int openRegular(const std::string& path, int flags, mode_t mode = 0);
// True when a regular file stands at path (links followed); nothing is opened.
bool isRegularFile(const std::string& path);
// Reads a regular file whole (openRegular); false when it cannot be opened or read.
bool readFile(const std::string& path, std::string* out);
// pwrite of all len bytes at off (false on a failure or a write that makes no progress).
bool writeAll(int fd, const void* data, size_t len, off_t off);
STATUS writeFileAtomic(const std::string& path, const std::string& data);
bool fileExists(const std::string& path);
void makeParents(const std::string& path);  // creates the missing folders above a file
bool isDirectory(const std::string& path);
std::string hex(const uint8_t* p, size_t n);

// ----- database file -----
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kStateOffset = 448;
enum : uint64_t { kFlagLogged = 0x1, kFlagProtected = 0x2, kFlagRv5 = 0x4 };
enum : uint32_t { kStOffline = 0x1, kStRestored = 0x2, kStRecoveredEnd = 0x4, kStRecoveredPit = 0x8, kStIncomplete = 0x10 };

struct DbHeader {
  uint8_t raw[kHeaderSize];
  // accessors over raw (little-endian)
  uint8_t* dbIId() { return raw + 8; }
  uint8_t* logId() { return raw + 24; }
  uint64_t u64(size_t off) const;
  void setU64(size_t off, uint64_t v);
  uint32_t u32(size_t off) const;
  void setU32(size_t off, uint32_t v);
  uint64_t lastLsn() const { return u64(40); }
  uint64_t dataTime() const { return u64(48); }
  uint64_t nonDataTime() const { return u64(56); }
  uint64_t created() const { return u64(64); }
  uint64_t flags() const { return u64(72) & 0xFFFFFFFFull; }
  void setFlags(uint64_t f) { setU32(72, static_cast<uint32_t>(f)); }
  uint16_t build() const { return static_cast<uint16_t>(u32(76) & 0xFFFF); }
  std::string title() const;
  void setTitle(const std::string& t);
  std::string comment() const;  // bytes 304-431 (the rest of 304-447 stays zero)
  void setComment(const std::string& c);
  uint32_t state() const { return u32(kStateOffset); }
  void setState(uint32_t s) { setU32(kStateOffset, s); }
};
static_assert(sizeof(DbHeader) == kHeaderSize, "database header");

bool parseHeader(const std::string& bytes, DbHeader* h);  // checks magic, version, size
// Reads the header of the database file physical (openRegular): 259 when nothing is there,
// 513 for a file without a valid header and for anything that is not a regular file.
STATUS readHeaderAt(const std::string& physical, DbHeader* h);
STATUS readHeaderFd(int fd, DbHeader* h);  // 513 without a valid header
// Writes the header into the regular file physical: 259 missing, 513 not a regular file, 7018.
STATUS writeHeaderAt(const std::string& physical, const DbHeader& h, bool nonData);
constexpr size_t kMaxTitle = 127;    // title and comment: at most 127 bytes + NUL in their 128
constexpr size_t kMaxComment = 127;
STATUS createDb(const std::string& physical, const std::string& title, uint64_t bodyBytes, uint32_t seed,
                bool logged, uint32_t quotaKB, bool failIfExists, const std::string& comment = std::string());
bool isLinkFile(const std::string& path, std::string* target);
// Resolves a name as the server does: relative below the data dir, a link file followed once.
std::string physicalOf(const std::string& name);
// The image and content digests: XXH3-64 over a stream of byte ranges, fed in large blocks.
class Digest {
 public:
  Digest();
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;
  bool ok() const { return state_ != nullptr; }  // false: no memory for the state
  void add(const void* data, size_t len);
  uint64_t value() const;

 private:
  XXH3_state_t* state_;
};
// Bytes read per call while a file is digested.
constexpr size_t kDigestPiece = 4u << 20;
// The buffer of one digest's reads: kDigestPiece bytes straight from the system, given back
// when it goes (from the heap, freed blocks of this size stay in the malloc arena of each
// short-lived digest thread and raise the heap's threshold for the host process's own
// buffers). data() is null when the memory could not be had.
class DigestPiece {
 public:
  DigestPiece();
  ~DigestPiece();
  DigestPiece(const DigestPiece&) = delete;
  DigestPiece& operator=(const DigestPiece&) = delete;
  char* data() const { return data_; }

 private:
  char* data_;
};
STATUS digestFd(int fd, bool image, uint64_t* digest, uint64_t* size);
// Carries a digest on over the file's bytes [from, to) (to the end of the file at most).
STATUS digestRange(int fd, uint64_t from, uint64_t to, Digest* digest);
STATUS imageDigest(const std::string& physical, uint64_t* digest, uint64_t* size);
STATUS contentDigest(const std::string& physical, uint64_t* digest);

// ----- server writes (log first, then file, then change information while capturing) -----
struct WriteOp {
  // kReplica: data = 20 bytes at 88; kRv5: data = 64 bytes at 240; kOnline: clears offline and, for a
  // logged database not recovered to its end, draws a new instance.
  enum Kind { kWrite, kSetSize, kTitle, kFlags, kNewInstance, kState, kReplica, kRv5, kOnline } kind = kWrite;
  uint64_t offset = 0;      // body offset (kWrite), body size (kSetSize)
  std::string data;         // bytes (kWrite), title (kTitle)
  uint64_t setFlags = 0, clearFlags = 0;
  uint64_t time = 0;        // 0 = now
};
STATUS serverWrite(const std::string& physical, const WriteOp& op);
std::recursive_mutex& writerMutex();

// The database's writer lock: the in-process writer mutex plus an open-file-description write
// lock (F_OFD_SETLKW) on the file. That lock belongs to this descriptor, not to the process, so
// another thread opening and closing the same file meanwhile leaves it in place. Taken again on
// the same thread for the same file (a hook write under Stop's lock), the inner one uses its own
// descriptor for I/O and does not wait on the outer one.
class DbLock {
 public:
  explicit DbLock(const std::string& physical);
  ~DbLock();
  DbLock(const DbLock&) = delete;
  DbLock& operator=(const DbLock&) = delete;
  int fd() const { return fd_; }  // read/write descriptor; -1 when the file cannot be opened
  STATUS status() const { return status_; }  // 0, 259 missing, 513 not a regular file, 7018 I/O

 private:
  std::unique_lock<std::recursive_mutex> guard_;
  int fd_ = -1;
  STATUS status_ = 0;
  bool nested_ = false;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// ----- transaction log -----
struct Extent {
  uint32_t number = 0;
  std::string state;  // active | full | archived
  uint64_t firstLsn = 0, lastLsn = 0, firstTime = 0, lastTime = 0, bytes = 0;
};
struct LogCtl {
  uint8_t logId[16] = {};
  std::string style = "archive";  // archive | circular | none
  uint32_t extentKB = 64;
  uint32_t active = 1;
  uint64_t nextSeq = 1;
  std::vector<Extent> extents;
  Extent* find(uint32_t n);
};
STATUS logLoad(LogCtl* ctl);  // unlocked read
STATUS logSave(const LogCtl& ctl);  // caller holds tlog.lock
STATUS logInit(const std::string& style, uint32_t extentKB);  // new log id, extent 1
STATUS logSwitch();
std::string extentName(uint32_t n);  // "ext%08u.tlx"
// Extent paths are handed to the engine, whose buffers hold 255 bytes + NUL: a log folder longer
// than kMaxLogDir makes them too long.
constexpr size_t kMaxExtentPath = 255;
constexpr size_t kMaxLogDir = kMaxExtentPath - 16;  // "/" + "ext%08u.tlx"
// The style and extent size that start with the next extent: STANDIN_LogStyle (archive or
// circular) and STANDIN_ExtentKB from the settings, else the log's current ones. A change to or
// from "none" never happens at an extent switch (telvadmin refuses it).
void pendingLogSettings(const LogCtl& ctl, std::string* style, uint32_t* extentKB);
constexpr uint32_t kMaxExtentKB = 1048576;
constexpr uint32_t kExtentHeader = 64;
enum : uint32_t { kRecWrite = 1, kRecSetSize = 2, kRecNewInstance = 3 };
// One record of an extent; its data lies in the extent's bytes that readExtent filled.
struct LogRecord {
  uint32_t type = 0;
  uint64_t lsn = 0, time = 0, offset = 0;
  uint8_t dbIId[16] = {};
  const char* data = nullptr;
  uint32_t size = 0;
};
// A file's bytes in a buffer that is kept from file to file (grown, never cleared to zero).
struct FileBytes {
  std::unique_ptr<char[]> data;
  size_t size = 0, capacity = 0;
};
// Reads the regular file whole into out (openRegular); false when it cannot be opened or read.
bool readFileInto(const std::string& path, FileBytes* out);
// Reads an extent file whole into bytes (the records point into it, no copy of their data);
// checks id and number when given. Any damaged record answers 7016 (wrong or damaged extent) and
// nothing is returned; only with tornTailEnds (the active extent, which a writer may have been
// appending to) does a last record cut short by the end of the file end the extent instead.
STATUS readExtent(const std::string& path, const uint8_t* logId, uint32_t number, bool tornTailEnds,
                  FileBytes* bytes, std::vector<LogRecord>* out);
// Open-file-description write lock on a lock file; 7026 when busy (wait false).
STATUS lockFile(const std::string& path, bool wait, int* fd);

// ----- online backup marks and hooks -----
// Version of the change-information file ("TCI1" header): 2 since its END record carries the
// XXH3-64 image digest.
constexpr uint32_t kChangeInfoVersion = 2;
// A mark names its process by number and start time (clock ticks since boot, as /proc shows
// it): the kernel hands a number out again once its process has ended, and the start time tells
// the later process from the mark's. Marks written before they carried a start time have none.
struct Mark {
  long pid = 0;
  bool hasStartTime = false;
  uint64_t startTime = 0;
  uint32_t ctx = 0;
  std::string phase;  // capturing | stopped
  uint64_t startSize = 0, hwm = 0, sent = 0;
  int afterStopDone = 0;
  std::string path;
};
std::string markBase(const std::string& physical);  // .standin/backup/<dev>-<ino>; "" if missing
bool markLoad(const std::string& base, Mark* m);
STATUS markSave(const std::string& base, const Mark& m);
// Names process pid as the mark's process: its number and its start time (none when /proc
// cannot show it). Every writer of a mark's process goes through here.
void markSetProcess(Mark* m, long pid);
// Whether the mark's process still exists: its number is held by a process (or thread) with the
// mark's start time; a zombie still counts. A mark without a start time, or a process /proc does
// not show, counts as running while anything holds its number: a backup that may be live is never
// ended on a guess.
bool markProcessRuns(const Mark& m);
STATUS fireHooks(const std::string& physical, const std::string& event, uint64_t mark);

// ----- RV5 store: the relational-store stand-in's instance, through rv5disk -----
// "RV5INSTANCE" names the instance below $RV5_STANDIN_HOME, "RV5DATABASE" the database (name or
// alias). Its members are the server's RV5-held databases: a member is a whole database file
// (header and body) in a table space of that database; group = table-space name. Every change
// of a member goes through the RV5 change log.
constexpr STATUS kRv5NotNormal = 7031;  // the member's table space is not in the normal state
bool endsWith(const std::string& s, const char* tail);
std::vector<std::string> listDir(const std::string& dir, bool dirs);  // sorted names
// The folder of the RV5 instances: $RV5_STANDIN_HOME, else "rv5home" in the data directory.
std::string rv5Home();
// Opens a database of the ini's instance; 7023 when the instance or the database is unknown.
STATUS rv5Database(const std::string& alias, rv5d::Database* db, rv5d::Instance* inst = nullptr);
// The table space and the member file of a relative name; false when the database holds none.
bool rv5FindMember(rv5d::Database& db, const std::string& rel, rv5d::Space** space, std::string* path);
// Puts a member's whole bytes through the log (a create record, then writes).
STATUS rv5PutBytes(rv5d::Database& db, uint32_t space, const std::string& rel, const std::string& bytes);
// Puts a member's whole bytes through the log in one replace record: an existing member stays
// as it was until the new bytes are complete, and the new ones are in its folder for good when
// it returns 0.
STATUS rv5ReplaceBytes(rv5d::Database& db, uint32_t space, const std::string& rel, const std::string& bytes);
// A change of an RV5-held database (a write or size at a file offset, or a removal) goes to its
// member through the log; 7031 while its space is not normal.
STATUS rv5ChangeMember(const DbHeader& stub, const std::string& rel, uint32_t type, uint64_t offset,
                       const std::string& data, uint64_t time);
// Writes the data-directory stub (flag 0x4, RV5 fields from the catalog, empty body) of a member:
// synced, renamed over the old one, and its folder synced.
STATUS writeStub(const std::string& rel, const std::string& memberPath, const rv5d::Space& space, const std::string& db);
std::string stubText(const DbHeader& h, size_t offset, size_t size);  // an RV5 text field of a stub
// The name of a file below the data directory, relative to it ("" for one outside it).
std::string dataRelative(const std::string& physical);

void putLe(uint8_t* p, uint64_t v, int n);
uint64_t getLe(const uint8_t* p, int n);

// ----- calls, faults, texts -----
void callLog(const char* line);
// The fault list's entry for the call name (counted per process) that is due now: its status
// (hit), a delay it waits first, or a pause it stands still in (pauseAt).
STATUS faultFor(const char* name, bool* hit);
// Creates the marker file and waits until it is removed (a test's hold on a call).
void pauseAt(const std::string& marker);
const char* statusText(unsigned code);

}  // namespace tv
