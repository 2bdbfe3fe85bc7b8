// Stand-in mail server, shared core: settings, database files, transaction log, online-backup
// capture and hooks (see tvcore.h).
#include "tvcore.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <dirent.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <shared_mutex>
#include <sstream>
#include <strings.h>
#include <thread>

namespace tv {

// Stores the low n bytes of v at p, least significant first, so the layout is the same on any
// host. For example, v = 0x0102 with n = 2 gives the bytes 02 01. Bytes of v above n are dropped.
void putLe(uint8_t* p, uint64_t v, int n) { for (int i = 0; i < n; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i)); }
// Inverse of putLe. It walks from the last byte down, so the byte at p ends up least significant:
// 02 01 with n = 2 reads 0x0102. An n of up to 8 fits the result.
uint64_t getLe(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Positional write loop. It repeats pwrite until all len bytes are at off, retrying on EINTR and
// advancing pointer and offset after a short write. A write of zero bytes counts as failure so the
// loop cannot spin. The descriptor's own file offset is never moved.
bool writeAll(int fd, const void* data, size_t len, off_t off) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    ssize_t n = pwrite(fd, p, len, off);
    if (n < 0) { if (errno == EINTR) continue; return false; }
    if (n == 0) return false;
    p += n; len -= static_cast<size_t>(n); off += n;
  }
  return true;
}

namespace {
// Like writeAll but writes at the descriptor's current offset, so with O_APPEND each piece lands
// at the end. The temp files of writeFileAtomic, change information and the call log go through
// here.
bool appendAll(int fd, const std::string& data) {
  const char* p = data.data();
  size_t len = data.size();
  while (len > 0) {
    ssize_t n = write(fd, p, len);
    if (n < 0) { if (errno == EINTR) continue; return false; }
    p += n; len -= static_cast<size_t>(n);
  }
  return true;
}
// Reads exactly len bytes at off. End of file before len bytes gives false, so callers get a whole
// fixed-size header or nothing.
bool readAt(int fd, void* data, size_t len, off_t off) {
  char* p = static_cast<char*>(data);
  while (len > 0) {
    ssize_t n = pread(fd, p, len, off);
    if (n < 0) { if (errno == EINTR) continue; return false; }
    if (n == 0) return false;
    p += n; len -= static_cast<size_t>(n); off += n;
  }
  return true;
}
// CRC-32 of a log record: the relational-store layout's zlib-backed one (the same reflected
// polynomial 0xEDB88320), since the recovery checks every record of every extent it replays.
uint32_t crc32(const void* data, size_t len) { return rv5d::crc32(data, len); }
// Strips spaces, tabs, CR and LF from both ends; a line of only blanks becomes empty.
std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}
}  // namespace

// ---------------------------------------------------------------- settings
Settings& settings() { static Settings s; return s; }

// Settings are re-read on every runtime initialisation while other threads may read them.
static std::shared_mutex& settingsLock() { static std::shared_mutex m; return m; }

// Parses key=value lines, skipping blank, comment (# or ;) and section ([) lines and lines without
// '='. Pairs keep file order and duplicates. The data directory is STANDIN_DataDirectory, else the
// ini file's folder, with trailing slashes removed and a relative one made absolute. All parsing
// happens before the writer lock, so readers wait only for the swap.
STATUS loadSettings(const std::string& iniPath) {
  std::string text;
  // A missing or unreadable ini returns kNoIni and leaves the current settings as they were.
  if (!readFile(iniPath, &text)) return kNoIni;
  std::vector<std::pair<std::string, std::string>> values;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';' || line[0] == '[') continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    values.emplace_back(trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
  }
  std::string dd;
  // This scan keeps the last STANDIN_DataDirectory line, while iniGet answers with the first
  // match.
  for (const auto& kv : values)
    if (strcasecmp(kv.first.c_str(), "STANDIN_DataDirectory") == 0) dd = kv.second;
  // "/etc/mail/x.ini" gives "/etc/mail", "/x.ini" gives "/", and "x.ini" gives ".".
  if (dd.empty()) {
    size_t slash = iniPath.rfind('/');
    dd = slash == std::string::npos ? "." : (slash == 0 ? "/" : iniPath.substr(0, slash));
  }
  while (dd.size() > 1 && dd.back() == '/') dd.pop_back();
  // "." becomes the working directory itself rather than "cwd/.". If getcwd fails, the relative
  // path is kept as is.
  if (!dd.empty() && dd[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) dd = (dd == "." ? std::string(cwd) : std::string(cwd) + "/" + dd);
  }
  std::unique_lock<std::shared_mutex> g(settingsLock());
  Settings& s = settings();
  s.iniPath = iniPath;
  s.values.swap(values);
  if (s.dataDir != dd) s.dataDir = dd;  // stays put while unchanged: readers take it without the lock
  return 0;
}

// Case-insensitive lookup under the shared lock; the first matching key wins. value may be null to
// test presence only.
bool iniGet(const std::string& name, std::string* value) {
  std::shared_lock<std::shared_mutex> g(settingsLock());
  for (const auto& kv : settings().values)
    if (strcasecmp(kv.first.c_str(), name.c_str()) == 0) { if (value) *value = kv.second; return true; }
  return false;
}
// Base 0, so "0x10" reads 16 and "010" reads 8. A missing or empty value gives dflt; text with no
// leading number gives 0.
long iniNumber(const std::string& name, long dflt) {
  std::string v;
  if (!iniGet(name, &v) || v.empty()) return dflt;
  return strtol(v.c_str(), nullptr, 0);
}

// Rewrites the ini file. The first line whose key matches case-insensitively becomes name=value,
// later matches are dropped, and a null value removes every match. With no match the pair is
// appended. The file is replaced atomically and then reloaded, so the in-memory settings follow
// it.
STATUS iniSet(const std::string& name, const std::string* value) {
  std::string text, out;
  // A missing file yields empty text, so the new file holds only the new pair.
  readFile(settings().iniPath, &text);
  std::istringstream in(text);
  std::string line;
  bool done = false;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    size_t eq = t.find('=');
    if (!t.empty() && t[0] != '#' && t[0] != ';' && eq != std::string::npos &&
        strcasecmp(trim(t.substr(0, eq)).c_str(), name.c_str()) == 0) {
      // The key is written in the caller's spelling, not the spelling found in the file.
      if (value && !done) out += name + "=" + *value + "\n";
      done = true;
      continue;
    }
    out += line + "\n";
  }
  if (value && !done) out += name + "=" + *value + "\n";
  STATUS rc = writeFileAtomic(settings().iniPath, out);
  if (rc == 0) rc = loadSettings(settings().iniPath);
  return rc;
}

// TRANSLOG_Path, default "translog"; a relative value is placed under the data directory. For
// example, "logs/" with data directory "/d" gives "/d/logs".
std::string logDir() {
  std::string v;
  if (!iniGet("TRANSLOG_Path", &v) || v.empty()) v = "translog";
  if (v[0] != '/') v = settings().dataDir + "/" + v;
  while (v.size() > 1 && v.back() == '/') v.pop_back();
  return v;
}
// Private folder under the data directory for backup marks, hooks, locks and the call log.
std::string standinDir() { return settings().dataDir + "/.standin"; }
// Absolute paths pass through unchanged; anything else is taken under the data directory, so an
// empty path gives the directory with a trailing slash.
std::string resolvePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  return settings().dataDir + "/" + path;
}

// ---------------------------------------------------------------- helpers
uint64_t nowMicros() {
  // Wall-clock time, not monotonic: it can step back, which is why nextTime forces stamps to
  // increase.
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}
// TSTAMP keeps the 64-bit value as two 32-bit halves, Innards[0] low and Innards[1] high; tsPut
// splits it the same way, so the two round-trip.
uint64_t tsGet(const TSTAMP& ts) { return (static_cast<uint64_t>(ts.Innards[1]) << 32) | ts.Innards[0]; }
void tsPut(TSTAMP* ts, uint64_t v) { ts->Innards[0] = static_cast<uint32_t>(v); ts->Innards[1] = static_cast<uint32_t>(v >> 32); }
// Wraps a streaming XXH3 64-bit state. If creation fails, state_ stays null, add does nothing and
// value returns 0, so callers check ok() before trusting a digest.
Digest::Digest() : state_(XXH3_createState()) {
  if (state_) XXH3_64bits_reset(state_);
}
Digest::~Digest() { XXH3_freeState(state_); }
void Digest::add(const void* data, size_t len) {
  if (state_ && len) XXH3_64bits_update(state_, data, len);
}
uint64_t Digest::value() const { return state_ ? XXH3_64bits_digest(state_) : 0; }
// Fills 16 bytes from one generator shared by all threads of the process, seeded from
// random_device, the clock and the pid, and guarded by the mutex. A result of all zero bytes is
// drawn again.
void randomId(uint8_t out[16]) {
  static std::mutex m;
  static std::mt19937_64 gen(std::random_device{}() ^ (nowMicros() * 2654435761ull) ^ static_cast<uint64_t>(getpid()));
  std::lock_guard<std::mutex> g(m);
  do {
    putLe(out, gen(), 8);
    putLe(out + 8, gen(), 8);
  } while (getLe(out, 8) == 0 && getLe(out + 8, 8) == 0);
}
// Opens with O_NONBLOCK so that opening a FIFO or device cannot hang, then refuses anything that
// is not a regular file with errno ENXIO. Non-blocking mode is cleared before returning so later
// reads and writes block normally. O_CLOEXEC keeps the descriptor out of child programs.
int openRegular(const std::string& path, int flags, mode_t mode) {
  int fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  // The error is kept before close, which may overwrite errno, and is restored after it.
  int error = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : ENXIO;
  if (error) {
    close(fd);
    errno = error;
    return -1;
  }
  int now = fcntl(fd, F_GETFL);
  if (now != -1) fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
  return fd;
}
bool isRegularFile(const std::string& path) { struct stat st; return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode); }
// out is cleared first, so it is empty after any failure.
bool readFile(const std::string& path, std::string* out) {
  out->clear();
  FileBytes bytes;
  if (!readFileInto(path, &bytes)) return false;
  out->assign(bytes.data.get(), bytes.size);
  return true;
}
// Reads the whole regular file into a buffer whose capacity is kept and grown only when needed.
// The first size is the fstat size plus one byte, so the end of file shows up without regrowing.
// For example, a 1000-byte file gets 1001 bytes; the read returns 1000, then 0. A file reporting
// size 0, as /proc files do, starts at 64 KiB.
bool readFileInto(const std::string& path, FileBytes* out) {
  Fd f(openRegular(path, O_RDONLY));
  if (f.fd < 0) return false;
  out->size = 0;
  struct stat st;
  size_t want = fstat(f.fd, &st) == 0 && st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 65536;
  for (;;) {
    if (out->capacity < want) {
      // Allocation failure returns false rather than throwing; bytes already read are carried into
      // the larger buffer.
      std::unique_ptr<char[]> bigger(new (std::nothrow) char[want]);
      if (!bigger) return false;
      if (out->size) memcpy(bigger.get(), out->data.get(), out->size);
      out->data = std::move(bigger);
      out->capacity = want;
    }
    ssize_t n = read(f.fd, out->data.get() + out->size, out->capacity - out->size);
    if (n < 0) { if (errno == EINTR) continue; return false; }
    if (n == 0) return true;
    out->size += static_cast<size_t>(n);
    if (out->size == out->capacity) want = out->capacity * 2;  // the file grew since its fstat
  }
}
// The temp file sits beside path and is named with the pid, so two processes never share one.
// After the rename, readers see either the old file or the new one whole. The temp is removed on
// any failure.
STATUS writeFileAtomic(const std::string& path, const std::string& data) {
  std::string tmp = path + ".tmp." + std::to_string(getpid());
  {
    // The inner scope closes the descriptor before the rename.
    Fd f(openRegular(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (f.fd < 0 || !appendAll(f.fd, data)) { unlink(tmp.c_str()); return kIo; }
  }
  if (rename(tmp.c_str(), path.c_str()) != 0) { unlink(tmp.c_str()); return kIo; }
  return 0;
}
// Creates every directory prefix of path except the last component, ignoring errors such as
// "already exists". "/a/b/c" makes "/a" and then "/a/b". The search starts at index 1 so a leading
// slash yields no empty name.
void makeParents(const std::string& path) {
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
    mkdir(path.substr(0, at).c_str(), 0700);
}
bool fileExists(const std::string& path) { struct stat st; return stat(path.c_str(), &st) == 0; }
bool isDirectory(const std::string& path) { struct stat st; return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode); }
// Lower-case hex, two characters per byte, high nibble first.
std::string hex(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) { s += d[p[i] >> 4]; s += d[p[i] & 15]; }
  return s;
}
// Requires exactly 2n characters and parses each pair with strtoul base 16. A pair strtoul cannot
// consume fully fails the whole call.
static bool unhex(const std::string& s, uint8_t* out, size_t n) {
  if (s.size() != 2 * n) return false;
  for (size_t i = 0; i < n; ++i) {
    char b[3] = {s[2 * i], s[2 * i + 1], 0};
    char* end = nullptr;
    out[i] = static_cast<uint8_t>(strtoul(b, &end, 16));
    if (*end) return false;
  }
  return true;
}

// ---------------------------------------------------------------- database header
uint64_t DbHeader::u64(size_t off) const { return getLe(raw + off, 8); }
// The header accessors read and write little-endian integers at byte offsets into raw, so the
// stored layout does not depend on host byte order.
void DbHeader::setU64(size_t off, uint64_t v) { putLe(raw + off, v, 8); }
uint32_t DbHeader::u32(size_t off) const { return static_cast<uint32_t>(getLe(raw + off, 4)); }
void DbHeader::setU32(size_t off, uint32_t v) { putLe(raw + off, v, 4); }
// The title is at most 127 bytes from offset 112, ending at the first NUL. setTitle clears the
// 128-byte field before copying at most kMaxTitle bytes, so no old text remains after a shorter
// title.
std::string DbHeader::title() const { return std::string(reinterpret_cast<const char*>(raw + 112), strnlen(reinterpret_cast<const char*>(raw + 112), 127)); }
void DbHeader::setTitle(const std::string& t) {
  memset(raw + 112, 0, 128);
  memcpy(raw + 112, t.data(), std::min(t.size(), kMaxTitle));
}
// The comment field at 304 works the same way, bounded by kMaxComment.
std::string DbHeader::comment() const { return std::string(reinterpret_cast<const char*>(raw + 304), strnlen(reinterpret_cast<const char*>(raw + 304), kMaxComment)); }
void DbHeader::setComment(const std::string& c) {
  memset(raw + 304, 0, 128);
  memcpy(raw + 304, c.data(), std::min(c.size(), kMaxComment));
}

// Needs at least kHeaderSize bytes and the "TQFB" mark, then version 1 at offset 4 and a size
// field equal to kHeaderSize at offset 6. raw is filled even when the two later checks fail.
bool parseHeader(const std::string& bytes, DbHeader* h) {
  if (bytes.size() < kHeaderSize || memcmp(bytes.data(), "TQFB", 4) != 0) return false;
  memcpy(h->raw, bytes.data(), kHeaderSize);
  return getLe(h->raw + 4, 2) == 1 && getLe(h->raw + 6, 2) == kHeaderSize;
}

// A short file and a failed check both report kNotDatabase.
STATUS readHeaderFd(int fd, DbHeader* h) {
  std::string b(kHeaderSize, '\0');
  if (!readAt(fd, &b[0], kHeaderSize, 0) || !parseHeader(b, h)) return kNotDatabase;
  return 0;
}

// The answer for a database file that could not be opened: not a regular file, or missing.
static STATUS openFailure() { return errno == ENXIO ? kNotDatabase : kNotFound; }

STATUS readHeaderAt(const std::string& physical, DbHeader* h) {
  Fd f(openRegular(physical, O_RDONLY));
  if (f.fd < 0) return openFailure();
  return readHeaderFd(f.fd, h);
}

// A time the caller gives is used as it is. Otherwise it is now, forced strictly above last: a
// clock reading 100 with last 100 gives 101. Header times therefore keep rising even when the
// clock stalls or steps back.
static uint64_t nextTime(uint64_t last, uint64_t given) {
  if (given) return given;
  uint64_t now = nowMicros();
  return now > last ? now : last + 1;
}

// Writes a copy of h. With nonData, the non-data time at offset 56 is advanced first; the caller's
// h is not changed.
STATUS writeHeaderAt(const std::string& physical, const DbHeader& h, bool nonData) {
  Fd f(openRegular(physical, O_WRONLY));
  if (f.fd < 0) return openFailure();
  DbHeader c = h;
  if (nonData) c.setU64(56, nextTime(c.nonDataTime(), 0));
  return writeAll(f.fd, c.raw, kHeaderSize, 0) ? 0 : kIo;
}

// A link file is a small regular file holding one absolute path, with at most one newline and only
// as its last byte, no NUL, and at most 1280 characters. The size cap is checked before reading,
// so database files are never read in full here. "/srv/a\n" gives target "/srv/a".
bool isLinkFile(const std::string& path, std::string* target) {
  std::string b;
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 1282 || !readFile(path, &b)) return false;
  if (b.empty() || b[0] != '/' || b.find('\0') != std::string::npos) return false;
  size_t nl = b.find('\n');
  if (nl != std::string::npos && nl + 1 != b.size()) return false;
  if (nl != std::string::npos) b.resize(nl);
  if (b.size() > 1280) return false;
  if (target) *target = b;
  return true;
}

// Resolves the name against the data directory and follows one level of link file; the target is
// not followed again.
std::string physicalOf(const std::string& name) {
  std::string p = resolvePath(name), t;
  if (isLinkFile(p, &t)) return t;
  return p;
}

// Builds a fresh header and a body of bodyBytes bytes computed from seed, so the same seed and
// size give the same body. Both go to path + ".new", which is then renamed into place. Without
// failIfExists an existing file is replaced by the rename.
STATUS createDb(const std::string& physical, const std::string& title, uint64_t bodyBytes, uint32_t seed,
                bool logged, uint32_t quotaKB, bool failIfExists, const std::string& comment) {
  if (failIfExists && fileExists(physical)) return kExists;
  DbHeader h;
  memset(h.raw, 0, sizeof h.raw);
  memcpy(h.raw, "TQFB", 4);
  putLe(h.raw + 4, 1, 2);
  putLe(h.raw + 6, kHeaderSize, 2);
  randomId(h.dbIId());
  uint64_t now = nowMicros();
  // The data, non-data and third time fields all start at the same moment.
  h.setU64(48, now); h.setU64(56, now); h.setU64(64, now);
  h.setU32(76, static_cast<uint32_t>(iniNumber("STANDIN_Build", 190)));
  h.setU32(80, quotaKB);
  // The second quota field is the quota less a tenth, rounded down: 1000 KB gives 900, and 0 gives
  // 0.
  h.setU32(84, quotaKB ? quotaKB - quotaKB / 10 : 0);
  h.setTitle(title);
  h.setComment(comment);
  // Logging is set up only when the log control file loads. The log ID is copied and offset 40 is
  // set to the active extent with sequence 0. Otherwise the database is created unlogged without
  // an error.
  if (logged) {
    LogCtl ctl;
    if (logLoad(&ctl) == 0) {
      h.setFlags(kFlagLogged);
      memcpy(h.logId(), ctl.logId, 16);
      h.setU64(40, static_cast<uint64_t>(ctl.active) << 32);
    }
  }
  std::string tmp = physical + ".new";
  {
    Fd f(openRegular(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600));
    if (f.fd < 0) return kIo;
    bool ok = writeAll(f.fd, h.raw, kHeaderSize, 0);
    // The body in pieces, so that a large database needs no memory of its size.
    std::string piece;
    // x carries across pieces, so the body is one continuous stream whatever the piece size.
    uint32_t x = seed * 2654435761u + 12345u;
    for (uint64_t at = 0; ok && at < bodyBytes; at += piece.size()) {
      // Pieces are at most 1 MiB: a 2.5 MiB body is written as 1 MiB, 1 MiB and 0.5 MiB.
      piece.resize(static_cast<size_t>(std::min<uint64_t>(bodyBytes - at, 1 << 20)));
      for (auto& c : piece) { x = x * 1103515245u + 12345u; c = static_cast<char>(x >> 16); }
      ok = writeAll(f.fd, piece.data(), piece.size(), static_cast<off_t>(kHeaderSize + at));
    }
    // On failure the temp file is removed and any existing file at physical is left untouched.
    if (!ok) { unlink(tmp.c_str()); return kIo; }
  }
  return rename(tmp.c_str(), physical.c_str()) == 0 ? 0 : kIo;
}

// Image mode hashes the header up to kStateOffset, so fields after it do not change the digest.
// Content mode hashes only the instance ID, the logged bit and the title, so copies that differ in
// times still match. Both then hash the body from kHeaderSize to end of file. size comes from the
// fstat taken before reading.
STATUS digestFd(int fd, bool image, uint64_t* digest, uint64_t* size) {
  struct stat st;
  if (fstat(fd, &st) != 0) return kIo;
  DbHeader h;
  if (readHeaderFd(fd, &h) != 0) return kNotDatabase;
  Digest d;
  if (!d.ok()) return kIo;
  if (image) d.add(h.raw, kStateOffset);
  else {
    d.add(h.dbIId(), 16);
    uint8_t logged = (h.flags() & kFlagLogged) ? 1 : 0;
    d.add(&logged, 1);
    std::string t = h.title();
    d.add(t.data(), t.size());
  }
  STATUS rc = digestRange(fd, kHeaderSize, UINT64_MAX, &d);
  if (rc) return rc;
  *digest = d.value();
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return 0;
}
// The buffer of kDigestPiece bytes comes from an anonymous mapping; data() is null when the
// mapping fails.
DigestPiece::DigestPiece() {
  void* data = mmap(nullptr, kDigestPiece, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  data_ = data == MAP_FAILED ? nullptr : static_cast<char*>(data);
}
DigestPiece::~DigestPiece() {
  if (data_) munmap(data_, kDigestPiece);
}
// Feeds the bytes in [from, to) to the digest piece by piece. End of file stops the loop early, so
// UINT64_MAX means "to the end". Interrupted reads are retried.
STATUS digestRange(int fd, uint64_t from, uint64_t to, Digest* digest) {
  DigestPiece buf;
  if (!buf.data() || !digest->ok()) return kIo;
  for (uint64_t off = from; off < to;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(kDigestPiece, to - off));
    ssize_t n = pread(fd, buf.data(), want, static_cast<off_t>(off));
    if (n < 0) { if (errno == EINTR) continue; return kIo; }
    if (n == 0) break;
    digest->add(buf.data(), static_cast<size_t>(n));
    off += static_cast<uint64_t>(n);
  }
  return 0;
}
STATUS imageDigest(const std::string& physical, uint64_t* digest, uint64_t* size) {
  Fd f(openRegular(physical, O_RDONLY));
  if (f.fd < 0) return openFailure();
  return digestFd(f.fd, true, digest, size);
}
STATUS contentDigest(const std::string& physical, uint64_t* digest) {
  Fd f(openRegular(physical, O_RDONLY));
  if (f.fd < 0) return openFailure();
  return digestFd(f.fd, false, digest, nullptr);
}

// ---------------------------------------------------------------- transaction log
Extent* LogCtl::find(uint32_t n) {
  // Linear search; null when no extent has that number.
  for (auto& e : extents) if (e.number == n) return &e;
  return nullptr;
}
// Zero-padded to eight digits, so names sort by number: 7 gives "ext00000007.tlx".
std::string extentName(uint32_t n) {
  char b[32];
  snprintf(b, sizeof b, "ext%08u.tlx", n);
  return b;
}
// Takes an exclusive open-file-description lock on the whole file, creating the file if needed.
// Such locks belong to the descriptor, so two threads of one process exclude each other too.
// Without wait, a lock held elsewhere returns kPassElsewhere. The lock lasts until *fd is closed,
// so callers wrap it in Fd.
STATUS lockFile(const std::string& path, bool wait, int* fd) {
  int f = openRegular(path, O_RDWR | O_CREAT, 0600);
  if (f < 0) return kIo;
  struct flock fl;
  memset(&fl, 0, sizeof fl);  // l_pid 0, whole file
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  while (fcntl(f, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) != 0) {
    if (errno == EINTR) continue;
    close(f);
    return (errno == EACCES || errno == EAGAIN) ? kPassElsewhere : kIo;
  }
  *fd = f;
  return 0;
}

// A missing tlog.ctl means the server does not log: kNotLogging. "extent" lines need all seven
// fields (number, a state of up to 15 characters, first and last LSN, first and last time, byte
// count), or they are skipped. Unknown keys are ignored, and absent ones keep LogCtl's defaults
// because ctl is reset first.
STATUS logLoad(LogCtl* ctl) {
  std::string text;
  if (!readFile(logDir() + "/tlog.ctl", &text)) return kNotLogging;
  *ctl = LogCtl();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "extent ") == 0) {
      Extent e;
      char state[16] = {0};
      unsigned long long a, b, c, d, f;
      if (sscanf(line.c_str() + 7, "%u %15s %llu %llu %llu %llu %llu", &e.number, state, &a, &b, &c, &d, &f) == 7) {
        e.state = state; e.firstLsn = a; e.lastLsn = b; e.firstTime = c; e.lastTime = d; e.bytes = f;
        ctl->extents.push_back(e);
      }
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "logid") unhex(v, ctl->logId, 16);
    else if (k == "style") ctl->style = v;
    else if (k == "extentkb") ctl->extentKB = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 10));
    else if (k == "active") ctl->active = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 10));
    else if (k == "nextseq") ctl->nextSeq = strtoull(v.c_str(), nullptr, 10);
  }
  return 0;
}
// Writes the format logLoad reads, with extents in vector order, and replaces the file atomically.
STATUS logSave(const LogCtl& ctl) {
  std::string s = "logid=" + hex(ctl.logId, 16) + "\nstyle=" + ctl.style + "\nextentkb=" + std::to_string(ctl.extentKB) +
                  "\nactive=" + std::to_string(ctl.active) + "\nnextseq=" + std::to_string(ctl.nextSeq) + "\n";
  for (const auto& e : ctl.extents) {
    char b[256];
    snprintf(b, sizeof b, "extent %u %s %llu %llu %llu %llu %llu\n", e.number, e.state.c_str(),
             static_cast<unsigned long long>(e.firstLsn), static_cast<unsigned long long>(e.lastLsn),
             static_cast<unsigned long long>(e.firstTime), static_cast<unsigned long long>(e.lastTime),
             static_cast<unsigned long long>(e.bytes));
    s += b;
  }
  return writeFileAtomic(logDir() + "/tlog.ctl", s);
}
// Writes an extent file holding only its header: "TLXT", version 1, log ID at 8, number at 24 and
// creation time at 28. The extent joins the list as active with nextSeq 1, so the first LSN in
// extent n is n<<32 | 1. Nothing is saved here; the caller saves ctl.
static STATUS newExtent(LogCtl* ctl, uint32_t n) {
  uint8_t h[kExtentHeader] = {0};
  memcpy(h, "TLXT", 4);
  putLe(h + 4, 1, 2);
  memcpy(h + 8, ctl->logId, 16);
  putLe(h + 24, n, 4);
  putLe(h + 28, nowMicros(), 8);
  Fd f(openRegular(logDir() + "/" + extentName(n), O_WRONLY | O_CREAT | O_TRUNC, 0600));
  if (f.fd < 0 || !writeAll(f.fd, h, sizeof h, 0)) return kIo;
  Extent e;
  e.number = n;
  e.state = "active";
  ctl->extents.push_back(e);
  ctl->active = n;
  ctl->nextSeq = 1;
  // The list is in creation order, so the oldest extents go first, and the new one counts toward
  // the limit: with a keep of 4 and four extents listed, adding a fifth deletes the first.
  if (ctl->style == "circular") {  // keep the last CircularExtents
    long keep = iniNumber("STANDIN_CircularExtents", 4);
    while (static_cast<long>(ctl->extents.size()) > keep) {
      unlink((logDir() + "/" + extentName(ctl->extents.front().number)).c_str());
      ctl->extents.erase(ctl->extents.begin());
    }
  }
  return 0;
}
// Under the log lock, deletes every extent the old control file lists, then starts a log with a
// fresh random ID. An extentKB of 0 means 64. Style "none" creates no extent but still saves a
// control file with active 1.
STATUS logInit(const std::string& style, uint32_t extentKB) {
  mkdir(logDir().c_str(), 0700);
  int lk = -1;
  STATUS rc = lockFile(logDir() + "/tlog.lock", true, &lk);
  if (rc) return rc;
  Fd g(lk);
  LogCtl old;
  if (logLoad(&old) == 0)
    for (const auto& e : old.extents) unlink((logDir() + "/" + extentName(e.number)).c_str());
  LogCtl ctl;
  randomId(ctl.logId);
  ctl.style = style;
  ctl.extentKB = extentKB ? extentKB : 64;
  ctl.active = 1;
  if (style != "none") { rc = newExtent(&ctl, 1); if (rc) return rc; }
  return logSave(ctl);
}
// Works out what the next extent will use: the control file's values, with style overridden by
// STANDIN_LogStyle only when it is archive or circular and the log is not "none", and size
// overridden by STANDIN_ExtentKB only within 1..kMaxExtentKB.
void pendingLogSettings(const LogCtl& ctl, std::string* style, uint32_t* extentKB) {
  *style = ctl.style;
  *extentKB = ctl.extentKB;
  std::string v;
  if (ctl.style != "none" && iniGet("STANDIN_LogStyle", &v) && (v == "archive" || v == "circular")) *style = v;
  long kb = iniNumber("STANDIN_ExtentKB", 0);
  if (kb > 0 && kb <= static_cast<long>(kMaxExtentKB)) *extentKB = static_cast<uint32_t>(kb);
}
// The active extent becomes full and the next one starts, with the style and size the settings
// hold now (a style change takes effect here, as a real server's would).
static STATUS switchLocked(LogCtl* ctl) {
  // A missing active entry is tolerated; the new extent is still numbered active + 1.
  Extent* a = ctl->find(ctl->active);
  if (a) a->state = "full";
  pendingLogSettings(*ctl, &ctl->style, &ctl->extentKB);
  return newExtent(ctl, ctl->active + 1);
}
// Loading, switching and saving all happen under the log lock, so a concurrent append sees either
// the old active extent or the new one, never a mix.
STATUS logSwitch() {
  int lk = -1;
  STATUS rc = lockFile(logDir() + "/tlog.lock", true, &lk);
  if (rc) return rc;
  Fd g(lk);
  LogCtl ctl;
  if ((rc = logLoad(&ctl)) != 0) return rc;
  if (ctl.style == "none") return kNotLogging;
  if ((rc = switchLocked(&ctl)) != 0) return rc;
  return logSave(ctl);
}

// Appends one record to the active extent; *lsn = 0 when the server does not log.
static STATUS logAppend(uint32_t type, const uint8_t* dbIId, uint64_t offset, const std::string& data, uint64_t time,
                        uint64_t* lsn, uint8_t* logId) {
  *lsn = 0;
  int lk = -1;
  STATUS rc = lockFile(logDir() + "/tlog.lock", true, &lk);
  if (rc) return rc;
  Fd g(lk);
  LogCtl ctl;
  if ((rc = logLoad(&ctl)) != 0) return rc;
  if (ctl.style == "none") return 0;
  // Record layout: length 4, type 4, LSN 8, time 8, instance ID 16, offset 8, data length 4, the
  // data, then a CRC of 4 bytes over everything before it. That is 56 bytes plus data: 10 data
  // bytes give recLen 66 with the CRC at 62.
  uint32_t recLen = static_cast<uint32_t>(56 + data.size());
  Extent* a = ctl.find(ctl.active);
  if (!a) return kIo;
  // The switch happens only when the extent already holds a record and this one would pass
  // extentKB*1024. A record larger than a whole extent still goes into an empty one instead of
  // switching without end. With 64 KB, 65000 bytes used and a 600-byte record, 65600 > 65536
  // switches.
  if (a->bytes > 0 && a->bytes + recLen > static_cast<uint64_t>(ctl.extentKB) * 1024) {
    if ((rc = switchLocked(&ctl)) != 0) return rc;
    a = ctl.find(ctl.active);
  }
  // The high 32 bits hold the extent number and the low 32 the sequence: extent 3, sequence 5
  // gives 0x0000000300000005. The increment persists through logSave.
  uint64_t l = (static_cast<uint64_t>(ctl.active) << 32) | ctl.nextSeq++;
  std::string rec(recLen, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&rec[0]);
  putLe(p, recLen, 4);
  putLe(p + 4, type, 4);
  putLe(p + 8, l, 8);
  putLe(p + 16, time, 8);
  memcpy(p + 24, dbIId, 16);
  putLe(p + 40, offset, 8);
  putLe(p + 48, data.size(), 4);
  memcpy(p + 52, data.data(), data.size());
  putLe(p + 52 + data.size(), crc32(p, 52 + data.size()), 4);
  // Written at the end of the records the control file knows: a record torn by a writer that
  // died (the end of the active extent) is cut off rather than left in the middle.
  Fd f(openRegular(logDir() + "/" + extentName(ctl.active), O_WRONLY));
  off_t at = static_cast<off_t>(kExtentHeader + a->bytes);
  if (f.fd < 0 || ftruncate(f.fd, at) != 0 || !writeAll(f.fd, rec.data(), rec.size(), at)) return kIo;
  // A firstLsn of 0 marks an extent with no records yet.
  if (!a->firstLsn) { a->firstLsn = l; a->firstTime = time; }
  a->lastLsn = l;
  a->lastTime = time;
  a->bytes += recLen;
  // If the save fails, the bytes sit in the file past the count the control file knows, and the
  // next append truncates them away.
  if ((rc = logSave(ctl)) != 0) return rc;
  *lsn = l;
  // The log ID is handed back only after the save succeeds.
  memcpy(logId, ctl.logId, 16);
  return 0;
}

// Records point into bytes through r.data, so bytes must outlive out and must not be reused while
// out is in use. A null logId or a number of 0 skips that header check. Every record must have a
// length of at least 56, a length of 56 plus its data length, and a matching CRC; otherwise
// everything read is discarded with kBadExtent.
STATUS readExtent(const std::string& path, const uint8_t* logId, uint32_t number, bool tornTailEnds,
                  FileBytes* bytes, std::vector<LogRecord>* out) {
  out->clear();
  if (!readFileInto(path, bytes)) return kExtentUnavailable;
  const char* base = bytes->data.get();
  const size_t total = bytes->size;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(base);
  if (total < kExtentHeader || memcmp(p, "TLXT", 4) != 0) return kBadExtent;
  if (logId && memcmp(p + 8, logId, 16) != 0) return kBadExtent;
  if (number && getLe(p + 24, 4) != number) return kBadExtent;
  size_t off = kExtentHeader;
  while (off < total) {
    // A record that the end of the file cuts short: the torn end of the active extent, else damage.
    uint32_t len = off + 56 <= total ? static_cast<uint32_t>(getLe(p + off, 4)) : 0;
    if (off + 56 > total || (len >= 56 && off + len > total)) {
      if (tornTailEnds) break;
      out->clear();
      return kBadExtent;
    }
    uint32_t n = static_cast<uint32_t>(getLe(p + off + 48, 4));
    // The data length is checked against len before the CRC is read, and len already fits in the
    // file, so the CRC read stays inside the record: len 66 requires n 10 and a CRC at off + 62.
    if (len < 56 || 56 + static_cast<uint64_t>(n) != len || getLe(p + off + 52 + n, 4) != crc32(p + off, 52 + n)) {
      out->clear();
      return kBadExtent;
    }
    LogRecord r;
    r.type = static_cast<uint32_t>(getLe(p + off + 4, 4));
    r.lsn = getLe(p + off + 8, 8);
    r.time = getLe(p + off + 16, 8);
    memcpy(r.dbIId, p + off + 24, 16);
    r.offset = getLe(p + off + 40, 8);
    r.data = base + off + 52;
    r.size = n;
    out->push_back(r);
    off += len;
  }
  return 0;
}

// ---------------------------------------------------------------- marks and hooks
std::string markBase(const std::string& physical) {
  // The key is device and inode, so every name or link reaching the same file shares one mark. A
  // missing file gives "", which markLoad treats as no mark. Device 2049 and inode 77 give
  // standinDir()/backup/2049-77, to which ".mark" and ".ci" are appended.
  struct stat st;
  if (stat(physical.c_str(), &st) != 0) return "";
  char b[64];
  snprintf(b, sizeof b, "/backup/%llu-%llu", static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
  return standinDir() + b;
}
// Fills a fresh Mark from key=value lines, ignoring unknown keys; a "started" line sets
// hasStartTime. Returns false when there is no mark file.
bool markLoad(const std::string& base, Mark* m) {
  std::string text;
  if (base.empty() || !readFile(base + ".mark", &text)) return false;
  *m = Mark();
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq), v = line.substr(eq + 1);
    if (k == "pid") m->pid = strtol(v.c_str(), nullptr, 10);
    else if (k == "started") {
      m->hasStartTime = true;
      m->startTime = strtoull(v.c_str(), nullptr, 10);
    }
    else if (k == "context") m->ctx = static_cast<uint32_t>(strtoul(v.c_str(), nullptr, 10));
    else if (k == "phase") m->phase = v;
    else if (k == "startsize") m->startSize = strtoull(v.c_str(), nullptr, 10);
    else if (k == "highwatermark") m->hwm = strtoull(v.c_str(), nullptr, 10);
    else if (k == "sent") m->sent = strtoull(v.c_str(), nullptr, 10);
    else if (k == "afterstop") m->afterStopDone = atoi(v.c_str());
    else if (k == "path") m->path = v;
  }
  return true;
}
// The backup folders are made on every save. "started" is written only when known, so a reloaded
// mark keeps hasStartTime false.
STATUS markSave(const std::string& base, const Mark& m) {
  mkdir(standinDir().c_str(), 0700);
  mkdir((standinDir() + "/backup").c_str(), 0700);
  std::string s = "pid=" + std::to_string(m.pid) + "\n" +
                  (m.hasStartTime ? "started=" + std::to_string(m.startTime) + "\n" : std::string()) +
                  "context=" + std::to_string(m.ctx) + "\nphase=" + m.phase +
                  "\nstartsize=" + std::to_string(m.startSize) + "\nhighwatermark=" + std::to_string(m.hwm) +
                  "\nsent=" + std::to_string(m.sent) + "\nafterstop=" + std::to_string(m.afterStopDone) +
                  "\npath=" + m.path + "\n";
  return writeFileAtomic(base + ".mark", s);
}

// The start time of process (or thread) pid: field 22 of /proc/<pid>/stat, counted after the
// program's name, which may hold blanks and parentheses. False when there is no such process.
static bool processStartTime(long pid, uint64_t* ticks) {
  std::string stat;
  if (pid <= 0 || !readFile("/proc/" + std::to_string(pid) + "/stat", &stat)) return false;
  // Reading resumes after the last ')', so a name such as "a) b" cannot shift the fields. The next
  // word is field 3.
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int n = 3; n <= 22 && (fields >> field); ++n) {
    if (n == 22) {
      *ticks = strtoull(field.c_str(), nullptr, 10);
      return true;
    }
  }
  return false;
}
// Keeps the pid together with its start time, so a later check can tell the same process from a
// new one that reuses the number.
void markSetProcess(Mark* m, long pid) {
  m->pid = pid;
  m->hasStartTime = processStartTime(pid, &m->startTime);
}
// When /proc shows the pid, it counts as running only if no start time was kept or the start time
// matches. A mark with pid 400 and start 5000 against a live pid 400 that started at 9000 gives
// false.
bool markProcessRuns(const Mark& m) {
  uint64_t ticks = 0;
  if (processStartTime(m.pid, &ticks)) return !m.hasStartTime || ticks == m.startTime;
  // Not in /proc: ended, or /proc cannot show it (then its number is all there is to go by).
  return m.pid > 0 && kill(static_cast<pid_t>(m.pid), 0) == 0;
}

// Change-information record: a 16-byte head with the type byte at 0, bytes 1–3 zero, the data
// length at 4 and the offset at 8, followed by the data. serverWrite uses type 1 for bytes placed
// at an offset and type 2 for a size change at an offset.
static std::string ciRecord(uint8_t type, uint64_t offset, const std::string& data) {
  std::string r(16, '\0');
  uint8_t* p = reinterpret_cast<uint8_t*>(&r[0]);
  p[0] = type;
  putLe(p + 4, data.size(), 4);
  putLe(p + 8, offset, 8);
  return r + data;
}

// One recursive mutex per process that every DbLock holds. Writes from different threads are
// serialised, while the same thread may nest locks.
std::recursive_mutex& writerMutex() { static std::recursive_mutex m; return m; }

namespace {
// Files whose writer lock this thread holds, innermost last (a hook write under Stop's lock is
// the deepest nesting). Plain data: the library is loaded and unloaded at run time.
struct HeldLock { dev_t dev; ino_t ino; };
// Fixed depth: a lock requested while eight are held fails with kIo.
constexpr int kMaxHeldLocks = 8;
thread_local HeldLock tHeldLocks[kMaxHeldLocks];
thread_local int tHeldCount = 0;
}  // namespace

// Takes the process mutex, then an exclusive whole-file lock, unless this thread already holds one
// on the same device and inode. Two descriptors' locks on one file would conflict even within a
// thread, so a nested lock would otherwise wait forever. The entry is pushed only on success, and
// a status of 0 means the lock is held.
DbLock::DbLock(const std::string& physical) : guard_(writerMutex()) {
  fd_ = openRegular(physical, O_RDWR);
  // ENOENT maps to kNotFound and ENXIO (not a regular file) to kNotDatabase; anything else is kIo.
  if (fd_ < 0) { status_ = errno == ENOENT ? kNotFound : errno == ENXIO ? kNotDatabase : kIo; return; }
  struct stat st;
  if (fstat(fd_, &st) != 0) { status_ = kIo; return; }
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  for (int i = 0; i < tHeldCount; ++i)
    if (tHeldLocks[i].dev == dev_ && tHeldLocks[i].ino == ino_) nested_ = true;
  if (tHeldCount == kMaxHeldLocks) { status_ = kIo; return; }
  if (!nested_) {
    struct flock fl;
    memset(&fl, 0, sizeof fl);  // l_pid 0, whole file
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    while (fcntl(fd_, F_OFD_SETLKW, &fl) != 0) {
      if (errno != EINTR) { status_ = kIo; return; }
    }
  }
  tHeldLocks[tHeldCount++] = HeldLock{dev_, ino_};
}
// Decrements the count rather than removing its own entry, so locks must end in reverse order, as
// scoped objects do.
DbLock::~DbLock() {
  if (fd_ < 0) return;
  if (status_ == 0) --tHeldCount;
  close(fd_);  // releases the lock unless nested
}

// Compares device and inode after following links; false if either file is missing.
static bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Each hooks line holds an event, a database name and, for on-hwm, a threshold, followed by an
// action. Matching lines are removed from the file under hooks.lock before any action runs, so a
// hook fires once even across processes. Actions run outside that lock. The first failing action
// ends the call, and later hooks of this call, already removed, do not run.
STATUS fireHooks(const std::string& physical, const std::string& event, uint64_t mark) {
  std::vector<std::vector<std::string>> fire;
  {
    int lk = -1;
    mkdir(standinDir().c_str(), 0700);
    STATUS rc = lockFile(standinDir() + "/hooks.lock", true, &lk);
    if (rc) return rc;
    Fd g(lk);
    std::string text, keep;
    // Without a hooks file there is nothing to fire.
    if (!readFile(standinDir() + "/hooks", &text)) return 0;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream ws(line);
      std::vector<std::string> w;
      std::string t;
      while (ws >> t) w.push_back(t);
      // An on-hwm hook fires once mark reaches its threshold (read in base 0): "on-hwm db 4096
      // truncate 0" fires at a mark of 4096 or more.
      bool hit = w.size() >= 3 && w[0] == event && sameFile(physicalOf(w[1]), physical) &&
                 (event != "on-hwm" || strtoull(w[2].c_str(), nullptr, 0) <= mark);
      if (hit) fire.push_back(w);
      else if (!line.empty()) keep += line + "\n";
    }
    // The file is rewritten only when something fired; blank lines are dropped then.
    if (!fire.empty()) writeFileAtomic(standinDir() + "/hooks", keep);
  }
  for (const auto& w : fire) {
    // For "ev db write 16 4 ff" the action is at index 2: it writes 4 bytes of 0xff at body offset
    // 16. The fill value is read as hex, and the offset and length in base 0.
    size_t a = event == "on-hwm" ? 3 : 2;  // action index
    if (w.size() > a + 3 && w[a] == "write") {
      WriteOp op;
      op.offset = strtoull(w[a + 1].c_str(), nullptr, 0);
      op.data.assign(strtoull(w[a + 2].c_str(), nullptr, 0), static_cast<char>(strtoul(w[a + 3].c_str(), nullptr, 16)));
      // Goes through serverWrite, so the change is locked, logged and captured like any other;
      // under a DbLock the caller already holds, the lock nests.
      STATUS rc = serverWrite(physical, op);
      if (rc) return rc;
    } else if (w.size() > a + 1 && w[a] == "truncate") {
      WriteOp op;
      op.kind = WriteOp::kSetSize;
      op.offset = strtoull(w[a + 1].c_str(), nullptr, 0);
      STATUS rc = serverWrite(physical, op);
      if (rc) return rc;
    } else if (w.size() > a + 1 && w[a] == "snapshot") {
      std::string b;
      if (!readFile(physical, &b)) return kIo;
      STATUS rc = writeFileAtomic(w[a + 1], b);
      if (rc) return rc;
    }
  }
  return 0;
}

// ---------------------------------------------------------------- server writes
STATUS serverWrite(const std::string& physical, const WriteOp& op) {
  // Every change follows one order: lock, read header, hand body changes of RV5 stubs to the
  // store, check offline and time, append the log record, change the file, rewrite the header with
  // new times, and append change information while a backup captures. The record is logged before
  // the file reflects it.
  DbLock lock(physical);
  if (lock.status()) return lock.status();
  const int fd = lock.fd();
  DbHeader h;
  STATUS rc = readHeaderFd(fd, &h);
  if (rc) return rc;
  bool body = op.kind == WriteOp::kWrite || op.kind == WriteOp::kSetSize;
  if (body && (h.flags() & kFlagRv5))  // held in RV5: its member changes, logged by the store
    return rv5ChangeMember(h, dataRelative(physical), op.kind == WriteOp::kWrite ? rv5d::kWrite : rv5d::kSetSize,
                           kHeaderSize + op.offset, op.data, op.time);
  // Offline blocks only body changes; title, flags, state and online changes still go through.
  if (body && (h.state() & kStOffline)) return kOffline;
  // A given time older than the data time is refused; an equal one is allowed.
  if (body && op.time && op.time < h.dataTime()) return kBadTime;
  // Header-only changes get time 0 here and advance the non-data time instead.
  uint64_t time = body ? nextTime(h.dataTime(), op.time) : 0;
  // State changes rewrite the header alone: no log record, no new times and no change information.
  if (op.kind == WriteOp::kState) {
    h.setState((h.state() | static_cast<uint32_t>(op.setFlags)) & ~static_cast<uint32_t>(op.clearFlags));
    return writeAll(fd, h.raw, kHeaderSize, 0) ? 0 : kIo;
  }
  // Log record first.
  if ((h.flags() & kFlagLogged) && (body || op.kind == WriteOp::kNewInstance)) {
    // For a new instance the ID is drawn first and logged as the record's data, with the old ID in
    // the record's instance field. When the log style is none, lsn stays 0: the header's log
    // fields stay as they were but the ID still changes.
    uint64_t lsn = 0;
    uint8_t logId[16] = {0};
    uint8_t newId[16] = {0};
    if (op.kind == WriteOp::kNewInstance) randomId(newId);
    uint32_t type = op.kind == WriteOp::kWrite ? kRecWrite : op.kind == WriteOp::kSetSize ? kRecSetSize : kRecNewInstance;
    std::string data = op.kind == WriteOp::kNewInstance ? std::string(reinterpret_cast<char*>(newId), 16) : op.data;
    // Header-only records, which carry no time, are stamped with now.
    rc = logAppend(type, h.dbIId(), op.offset, data, time ? time : nowMicros(), &lsn, logId);
    if (rc) return rc;
    // Offset 40 follows the last LSN applied to this database.
    if (lsn) { memcpy(h.logId(), logId, 16); h.setU64(40, lsn); }
    if (op.kind == WriteOp::kNewInstance) memcpy(h.dbIId(), newId, 16);
  } else if (op.kind == WriteOp::kNewInstance) {
    randomId(h.dbIId());
  }
  switch (op.kind) {
    case WriteOp::kWrite:
      if (!writeAll(fd, op.data.data(), op.data.size(), static_cast<off_t>(kHeaderSize + op.offset))) return kIo;
      break;
    case WriteOp::kSetSize:
      if (ftruncate(fd, static_cast<off_t>(kHeaderSize + op.offset)) != 0) return kIo;
      break;
    case WriteOp::kTitle: h.setTitle(op.data); break;
    // Replica data goes to offset 88 (up to 20 bytes) and RV5 data to 240 (up to 64 bytes).
    // Shorter data leaves the rest of each field as it was.
    case WriteOp::kReplica: memcpy(h.raw + 88, op.data.data(), op.data.size() < 20 ? op.data.size() : 20); break;
    case WriteOp::kRv5: memcpy(h.raw + 240, op.data.data(), op.data.size() < 64 ? op.data.size() : 64); break;
    case WriteOp::kOnline: {
      uint32_t st = h.state();
      // Bringing a logged database online without kStRecoveredEnd gives it a new instance ID and,
      // when a log exists, restarts its log position at the active extent. With the flag, the ID
      // is kept. The flag itself is not cleared here.
      if ((h.flags() & kFlagLogged) && !(st & kStRecoveredEnd)) {
        LogCtl ctl;
        randomId(h.dbIId());
        if (logLoad(&ctl) == 0 && ctl.style != "none") {
          memcpy(h.logId(), ctl.logId, 16);
          h.setU64(40, static_cast<uint64_t>(ctl.active) << 32);
        }
      }
      h.setState(st & ~kStOffline);
      break;
    }
    case WriteOp::kFlags: {
      uint64_t before = h.flags();
      h.setFlags((before | op.setFlags) & ~op.clearFlags);
      // Only switching logging from off to on gets a new ID and log position. Without a log
      // control file the flag is still set, but ID and position stay as they were.
      if (!(before & kFlagLogged) && (h.flags() & kFlagLogged)) {
        LogCtl ctl;
        if (logLoad(&ctl) == 0) {
          randomId(h.dbIId());
          memcpy(h.logId(), ctl.logId, 16);
          h.setU64(40, static_cast<uint64_t>(ctl.active) << 32);
        }
      }
      break;
    }
    default: break;
  }
  // Body changes set the data time at 48; all other changes advance the non-data time at 56.
  if (body) h.setU64(48, time);
  else h.setU64(56, nextTime(h.nonDataTime(), 0));
  if (!writeAll(fd, h.raw, kHeaderSize, 0)) return kIo;
  // Change information while a backup captures.
  std::string base = markBase(physical);
  Mark m;
  // Only the "capturing" phase records changes. Each change adds a record for the body change with
  // file offsets (kHeaderSize included), then always a type 1 record of the header up to
  // kStateOffset at offset 0. The .ci file is opened without O_CREAT, so it must exist before
  // capture starts.
  if (markLoad(base, &m) && m.phase == "capturing") {
    std::string ci;
    if (op.kind == WriteOp::kWrite) ci += ciRecord(1, kHeaderSize + op.offset, op.data);
    if (op.kind == WriteOp::kSetSize) ci += ciRecord(2, kHeaderSize + op.offset, std::string());
    ci += ciRecord(1, 0, std::string(reinterpret_cast<const char*>(h.raw), kStateOffset));
    Fd c(openRegular(base + ".ci", O_WRONLY | O_APPEND));
    if (c.fd < 0 || !appendAll(c.fd, ci)) return kIo;
  }
  return 0;
}

// ---------------------------------------------------------------- call log, faults, texts
void callLog(const char* line) {
  // Appends "micros pid tid line" to calls.log when STANDIN_CallLog is set to anything but empty,
  // "0" or off (in any case). Every failure is ignored.
  std::string v;
  if (!iniGet("STANDIN_CallLog", &v) || v.empty() || v == "0" || strcasecmp(v.c_str(), "off") == 0) return;
  mkdir(standinDir().c_str(), 0700);
  Fd f(openRegular(standinDir() + "/calls.log", O_WRONLY | O_APPEND | O_CREAT, 0600));
  if (f.fd < 0) return;
  char head[96];
  snprintf(head, sizeof head, "%llu %d %ld ", static_cast<unsigned long long>(nowMicros()), static_cast<int>(getpid()),
           static_cast<long>(gettid()));
  appendAll(f.fd, std::string(head) + line + "\n");
}

// A pause: the call stands still, with the marker file in place, until the marker is removed.
void pauseAt(const std::string& marker) {
  // Creates the marker, logs it and polls every millisecond until the marker is gone. An empty
  // marker, or one that cannot be created, returns at once.
  if (marker.empty()) return;
  Fd made(openRegular(marker, O_WRONLY | O_CREAT, 0600));
  if (made.fd < 0) return;
  callLog(("PAUSE " + marker).c_str());
  struct stat st;
  while (stat(marker.c_str(), &st) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The spec comes from TELVA_STANDIN_FAULTS, else STANDIN_Faults, with items split by comma,
// semicolon or space. "name~ms" sleeps, "name#when=code" returns code with *hit set, and
// "name#when^marker" pauses. when is "*" for every call, "N+" from the Nth call on, or "N" for
// only the Nth. "open#2+=7020" hits from the second call of open on.
STATUS faultFor(const char* name, bool* hit) {
  static std::mutex m;
  static std::map<std::string, long> counts;
  *hit = false;
  const char* env = getenv("TELVA_STANDIN_FAULTS");
  std::string spec;
  if (env && *env) spec = env;
  else iniGet("STANDIN_Faults", &spec);
  if (spec.empty()) return 0;
  long count;
  {
    std::lock_guard<std::mutex> g(m);
    // Calls are counted per name for the life of the process, and only while some spec is set.
    count = ++counts[name];
  }
  for (char& c : spec) if (c == ';' || c == ' ') c = ',';
  std::istringstream in(spec);
  std::string item;
  size_t nameLen = strlen(name);
  while (std::getline(in, item, ',')) {
    // The name must be followed by '~' or '#', so "openx#1=5" never matches "open".
    if (item.compare(0, nameLen, name) != 0 || item.size() <= nameLen) continue;
    char sep = item[nameLen];
    if (sep == '~') { std::this_thread::sleep_for(std::chrono::milliseconds(atol(item.c_str() + nameLen + 1))); continue; }
    if (sep != '#') continue;
    size_t op = item.find_first_of("=^", nameLen);
    if (op == std::string::npos) continue;
    std::string when = item.substr(nameLen + 1, op - nameLen - 1);
    bool match = false;
    if (when == "*") match = true;
    else if (!when.empty() && when.back() == '+') match = count >= atol(when.c_str());
    else match = count == atol(when.c_str());
    if (match && item[op] == '^') {
      pauseAt(item.substr(op + 1));
      continue;
    }
    if (match) {
      *hit = true;
      // The code is read in base 0, so hex codes work too.
      return static_cast<STATUS>(strtoul(item.c_str() + op + 1, nullptr, 0));
    }
  }
  return 0;
}

// Linear table lookup; an unknown code gives null.
const char* statusText(unsigned code) {
  static const struct { unsigned code; const char* text; } kTexts[] = {
    {259, "File does not exist"},
    {513, "File is not a database"},
    {553, "Database is in use or protected and cannot be deleted"},
    {5086, "The log extent is the active one"},
    {5119, "Transaction logging is not enabled on this server"},
    {7001, "Mail runtime not initialised for this process or thread"},
    {7002, "Invalid argument"},
    {7003, "Unknown or stale handle"},
    {7004, "Wrong backup context or phase"},
    {7005, "Database is already in backup"},
    {7006, "No backup to end"},
    {7007, "Change information is malformed"},
    {7008, "Change information is incomplete"},
    {7009, "Restored copy differs from the database at backup stop"},
    {7010, "Database is offline"},
    {7011, "No archiving pass, or one is already open in this process"},
    {7012, "No more log extents to archive"},
    {7013, "Unknown or already archived log extent"},
    {7014, "Database is not logged"},
    {7015, "Log extent unavailable"},
    {7016, "Wrong or damaged log extent"},
    {7017, "Database belongs to another log"},
    {7018, "I/O error"},
    {7019, "Key file missing or unreadable"},
    {7020, "Injected fault"},
    {7021, "Target exists"},
    {7022, "Database is not a restored copy"},
    {7023, "RV5 is not enabled or the RV5 name is unknown"},
    {7024, "Too many open handles"},
    {7025, "Invalid string"},
    {7026, "Archiving pass held by another process"},
    {7027, "Log style is not archive"},
    {7028, "Ini file not found"},
    {7029, "Log extent is active"},
    {7030, "Not supported"},
    {7031, "The RV5 table space is not in the normal state"},
  };
  for (const auto& t : kTexts) if (t.code == code) return t.text;
  return nullptr;
}

// ---------------------------------------------------------------- RV5 store
bool endsWith(const std::string& s, const char* tail) {
  // True when s ends with tail; an empty tail always matches.
  size_t n = strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Returns entry names of one kind: folders when dirs is true, everything else otherwise. "." and
// ".." are skipped and the names sorted bytewise. isDirectory follows links, so a link to a folder
// counts as a folder. An unreadable folder gives an empty list.
std::vector<std::string> listDir(const std::string& dir, bool dirs) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (!d) return out;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    if (isDirectory(dir + "/" + n) == dirs) out.push_back(n);
  }
  closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}
// Text of a fixed header field, ending at the first NUL or after size bytes when the field is
// full.
std::string stubText(const DbHeader& h, size_t offset, size_t size) {
  const char* p = reinterpret_cast<const char*>(h.raw + offset);
  return std::string(p, strnlen(p, size));
}

// With data directory "/d", "/d/a/b" gives "a/b", while "/d" itself or "/dx/a" give "".
std::string dataRelative(const std::string& physical) {
  const std::string& dir = settings().dataDir;
  if (physical.size() <= dir.size() + 1 || physical.compare(0, dir.size() + 1, dir + "/") != 0) return "";
  return physical.substr(dir.size() + 1);
}

// RV5_STANDIN_HOME when set and non-empty, else rv5home under the data directory.
std::string rv5Home() {
  const char* home = getenv("RV5_STANDIN_HOME");
  return home && *home ? std::string(home) : settings().dataDir + "/rv5home";
}

// Opens the instance named by RV5INSTANCE (empty when unset) under rv5Home, then the database by
// alias. A failure in either step is kRv5Off, and the instance is handed out only on success.
STATUS rv5Database(const std::string& alias, rv5d::Database* db, rv5d::Instance* instOut) {
  std::string node;
  iniGet("RV5INSTANCE", &node);
  rv5d::Instance inst;
  if (rv5d::openInstance(rv5Home(), node, &inst) != 0 || rv5d::openDatabase(inst, alias, db) != 0) return kRv5Off;
  if (instOut) *instOut = inst;
  return 0;
}

// Takes the first space, in db.spaces order, whose member path for rel exists. *space points into
// db.spaces, so it stays valid only while db and that vector are unchanged.
bool rv5FindMember(rv5d::Database& db, const std::string& rel, rv5d::Space** space, std::string* path) {
  if (!rv5d::validRelName(rel)) return false;
  for (auto& s : db.spaces) {
    std::string member = db.memberPath(s, rel);
    if (!member.empty() && fileExists(member)) {
      if (space) *space = &s;
      if (path) *path = member;
      return true;
    }
  }
  return false;
}

// The mail server's status for a code of the relational store.
static STATUS fromRv5(int rc) {
  // Store codes not listed here become kIo.
  switch (rc) {
    case 0: return 0;
    case RV5_RC_OUT_OF_SEQUENCE: return kRv5NotNormal;
    case RV5_RC_DB_NOT_FOUND: return kRv5Off;
    case RV5_RC_BAD_ARGUMENT: return kBadArg;
    default: return kIo;
  }
}

// Creates the member, then writes it in 256 KiB pieces, stopping at the first error; empty bytes
// only create it. 600 KiB is written at 0, 256 KiB and 512 KiB, the last piece 88 KiB.
STATUS rv5PutBytes(rv5d::Database& db, uint32_t space, const std::string& rel, const std::string& bytes) {
  rv5d::LogRecord rec;
  rec.type = rv5d::kCreate;
  rec.space = space;
  rec.key = rel;
  int rc = rv5d::change(db, rec);
  const size_t piece = 256 * 1024;
  for (size_t offset = 0; !rc && offset < bytes.size(); offset += piece) {
    rec.type = rv5d::kWrite;
    rec.offset = offset;
    rec.data = bytes.substr(offset, piece);
    rc = rv5d::change(db, rec);
  }
  return fromRv5(rc);
}

// One replace record carries all the bytes at once.
STATUS rv5ReplaceBytes(rv5d::Database& db, uint32_t space, const std::string& rel, const std::string& bytes) {
  rv5d::LogRecord rec;
  rec.type = rv5d::kReplace;
  rec.space = space;
  rec.key = rel;
  rec.data = bytes;
  return fromRv5(rv5d::change(db, rec));
}

// The database alias comes from the stub's 24-byte field at 272 and the space name from the
// 16-byte field at 240; an unknown space is kRv5Off. offset passes through unchanged, and
// serverWrite gives it including kHeaderSize.
STATUS rv5ChangeMember(const DbHeader& stub, const std::string& rel, uint32_t type, uint64_t offset,
                       const std::string& data, uint64_t time) {
  rv5d::Database db;
  STATUS rc = rv5Database(stubText(stub, 272, 24), &db);
  if (rc) return rc;
  rv5d::Space* space = db.space(stubText(stub, 240, 16));
  if (!space) return kRv5Off;
  rv5d::LogRecord rec;
  rec.type = type;
  rec.space = space->id;
  rec.key = rel;
  rec.offset = offset;
  rec.data = data;
  rec.time = time;
  return fromRv5(rv5d::change(db, rec));
}

// The stub is the member's header with RV5 fields filled in: space name at 240, class at 256,
// alias at 272, space ID at 296, and kFlagRv5. The names are capped at 15, 15 and 23 bytes and the
// block is cleared first, so each field still ends in a NUL. The stub holds no body.
STATUS writeStub(const std::string& rel, const std::string& memberPath, const rv5d::Space& space, const std::string& db) {
  DbHeader m;
  STATUS rc = readHeaderAt(memberPath, &m);
  if (rc) return rc;
  std::string stub = resolvePath(rel);
  makeParents(stub);
  DbHeader h = m;
  memset(h.raw + 240, 0, 64);
  memcpy(h.raw + 240, space.name.data(), std::min<size_t>(space.name.size(), 15));
  memcpy(h.raw + 256, space.cls.data(), std::min<size_t>(space.cls.size(), 15));
  memcpy(h.raw + 272, db.data(), std::min<size_t>(db.size(), 23));
  putLe(h.raw + 296, space.id, 4);
  h.setFlags(h.flags() | kFlagRv5);
  // Synced, renamed over the stub that stood there, and its folder synced: a copy reported done
  // keeps its stub through a power loss.
  std::string tmp = stub + ".new";
  int fd = openRegular(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return kIo;
  // A short write counts as failure, and close is checked after fsync so an error from either
  // fails the copy.
  bool ok = write(fd, h.raw, kHeaderSize) == static_cast<ssize_t>(kHeaderSize) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (!ok || rename(tmp.c_str(), stub.c_str()) != 0) { unlink(tmp.c_str()); return kIo; }
  // Syncing the folder makes the rename itself survive a power loss.
  return rv5d::syncFolderOf(stub) == 0 ? 0 : kIo;
}
}  // namespace tv
