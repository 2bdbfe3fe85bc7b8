// Stand-in mail server: the exported C API of libtelva.so. Every entry point checks the
// injected faults first, works on the real files of the data directory and writes one line
// to the call log when it is switched on.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <strings.h>
#include <string>
#include <thread>
#include <vector>

#include "telva.h"
#include "tvcore.h"

using namespace tv;

namespace {

std::mutex gMutex;  // guards everything below
int gProcInit = 0;
thread_local int tThreadInit = 0;

struct Handle {
  uint32_t gen = 0;
  bool used = false;
  uint16_t mode = 0;
  std::string canonical, expanded;
};
constexpr uint32_t kMaxHandles = 4096;
Handle gHandles[kMaxHandles];

struct ApplyCtx {
  std::string physical;
  int fd = -1;
  uint64_t declared = 0, received = 0;
  std::string pending;
  bool headerSeen = false, endSeen = false;
  uint64_t endSize = 0, endDigest = 0;
};
std::map<uint32_t, ApplyCtx> gApply;
uint32_t gNextCtx = 1;

struct ArchivePass {
  bool open = false;
  int fd = -1;
  uint32_t last = 0;
  bool activeHanded = false;
} gPass;

std::map<MEMHANDLE, std::string> gLists;
MEMHANDLE gNextList = 1;
char gCls[8] = "XMBCS";

// ---- call log and faults
std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...) {
  char b[2048];
  va_list ap;
  va_start(ap, f);
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}
STATUS logged(const char* name, const std::string& args, STATUS rc) {
  callLog(fmt("%s %s -> %u", name, args.c_str(), rc).c_str());
  return rc;
}
bool faulted(const char* name, STATUS* rc) {
  bool hit = false;
  *rc = faultFor(name, &hit);
  if (hit) logged(name, "FAULT", *rc);
  return hit;
}
// Runtime check of a call: 7001 before process init; a thread that did not initialise is noted.
STATUS needInit(const char* name) {
  if (!gProcInit) return kNotInit;
  if (!tThreadInit) {
    callLog(fmt("NOTHREAD %s", name).c_str());
    if (iniNumber("STANDIN_StrictThreads", 0)) return kNotInit;
  }
  return 0;
}
#define ENTER(name, failValue)                       \
  do {                                               \
    STATUS fault_;                                   \
    if (faulted(name, &fault_)) return failValue;    \
  } while (0)
#define ENTER_STATUS(name)                           \
  do {                                               \
    STATUS fault_;                                   \
    if (faulted(name, &fault_)) return fault_;       \
    STATUS init_ = needInit(name);                   \
    if (init_) return logged(name, "", init_);       \
  } while (0)

void copyBounded(char* out, size_t limit, const std::string& s) {  // ≤ limit bytes + NUL
  size_t n = std::min(limit, s.size());
  memcpy(out, s.data(), n);
  out[n] = '\0';
}

// ---- handles
Handle* lookup(DHANDLE h) {
  uint32_t idx = (h & 0x1FFF);
  if (idx == 0 || idx > kMaxHandles) return nullptr;
  Handle& e = gHandles[idx - 1];
  if (!e.used || e.gen != (h >> 13)) return nullptr;
  return &e;
}
bool handleOf(DHANDLE h, Handle* out) {
  std::lock_guard<std::mutex> g(gMutex);
  Handle* e = lookup(h);
  if (!e) return false;
  *out = *e;
  return true;
}
std::string canonicalOf(const std::string& abs) {
  const std::string& d = settings().dataDir;
  if (abs == d) return "";
  if (abs.compare(0, d.size() + 1, d + "/") == 0) return abs.substr(d.size() + 1);
  return abs;
}
// Opens a name as the server does (links followed once); fills mode and the two paths.
STATUS openName(const char* path, uint16_t* mode, std::string* canonical, std::string* expanded) {
  if (!path || strlen(path) > 1024) return kBadArg;
  std::string abs = resolvePath(path), target;
  while (abs.size() > 1 && abs.back() == '/') abs.pop_back();
  *canonical = canonicalOf(abs);
  if (isDirectory(abs)) { *mode = DBMODE_DIRECTORY; *expanded = abs; return 0; }
  if (isLinkFile(abs, &target)) abs = target;
  *expanded = abs;
  DbHeader h;
  STATUS rc = readHeaderAt(abs, &h);
  if (rc == kNotFound) return kNotFound;
  if (rc) return endsWith(abs, ".qfb") ? kNotDatabase : kNotFound;
  *mode = DBMODE_DATABASE;
  return 0;
}

STATUS dbOf(DHANDLE h, Handle* e) {
  if (!handleOf(h, e)) return kBadHandle;
  return e->mode == DBMODE_DATABASE ? 0 : kBadArg;
}


// ---- time text
std::string sepOf(const void* intl, size_t off, const char* dflt) {
  if (!intl) return dflt;
  const char* s = static_cast<const char*>(intl) + off;
  size_t n = strnlen(s, 4);
  return n ? std::string(s, n) : std::string(dflt);
}

// ---- summary buffer
void addItem(std::string* buf, const char* name, uint16_t type, const void* value, size_t len) {
  uint8_t b[2];
  size_t nl = strlen(name);
  putLe(b, nl, 2); buf->append(reinterpret_cast<char*>(b), 2); buf->append(name, nl);
  putLe(b, type, 2); buf->append(reinterpret_cast<char*>(b), 2);
  putLe(b, len, 2); buf->append(reinterpret_cast<char*>(b), 2);
  buf->append(static_cast<const char*>(value), len);
}
bool findItem(FIELD_TABLE* summary, const char* item, const uint8_t** value, uint16_t* len, uint16_t* type) {
  if (!summary || !item) return false;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(summary);
  uint16_t count = static_cast<uint16_t>(getLe(p, 2));
  p += 2;
  for (uint16_t i = 0; i < count; ++i) {
    uint16_t nl = static_cast<uint16_t>(getLe(p, 2));
    const char* name = reinterpret_cast<const char*>(p + 2);
    uint16_t t = static_cast<uint16_t>(getLe(p + 2 + nl, 2));
    uint16_t vl = static_cast<uint16_t>(getLe(p + 4 + nl, 2));
    if (nl == strlen(item) && memcmp(name, item, nl) == 0) {
      *value = p + 6 + nl; *len = vl; *type = t;
      return true;
    }
    p += 6 + nl + vl;
  }
  return false;
}

// ---- RV5 store
bool rv5On() {
  std::string v;
  return iniGet("RV5INIT", &v) && strcasecmp(v.c_str(), "OK") == 0;
}
// The member file of an RV5-held stub, "" when none.
std::string rv5MemberOf(const DbHeader& h, const std::string& rel) {
  rv5d::Database db;
  std::string path;
  if (rv5Database(stubText(h, 272, 24), &db) != 0 || !rv5FindMember(db, rel, nullptr, &path)) return "";
  return path;
}

}  // namespace

extern "C" {

// =================================================================== text helpers
STATUS TXT_string_bytes(const char* text, uint16_t len, uint16_t* count, void* cls) {
  ENTER("TXT_string_bytes", kInjected);
  (void)cls;
  if (!text || !count) return logged("TXT_string_bytes", "", kBadArg);
  *count = static_cast<uint16_t>(len == 0xFFFF ? strnlen(text, 0xFFFE) : strnlen(text, len));
  return logged("TXT_string_bytes", fmt("%u", *count), 0);
}
STATUS TXT_string_chars(const char* text, uint16_t len, uint16_t* count, void* cls) {
  ENTER("TXT_string_chars", kInjected);
  (void)cls;
  if (!text || !count) return kBadArg;
  size_t n = len == 0xFFFF ? strnlen(text, 0xFFFE) : strnlen(text, len);
  uint16_t c = 0;
  for (size_t i = 0; i < n; ++i) if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++c;
  *count = c;
  return 0;
}

// =================================================================== runtime
static STATUS initWith(const char* name, const std::string& ini) {
  std::lock_guard<std::mutex> g(gMutex);
  STATUS rc = loadSettings(ini);
  if (rc) return logged(name, ini, rc);
  ++gProcInit;
  return logged(name, fmt("%s count=%d", ini.c_str(), gProcInit), 0);
}
STATUS TelvaInitExtended(int argc, char** argv) {
  ENTER("TelvaInitExtended", fault_);
  std::string ini = "./telva.ini";
  for (int i = 0; argv && i < argc; ++i)
    if (argv[i] && argv[i][0] == '=') ini = argv[i] + 1;
  return initWith("TelvaInitExtended", ini);
}
STATUS TelvaInitIni(const char* ini) {
  ENTER("TelvaInitIni", fault_);
  return initWith("TelvaInitIni", ini && *ini ? ini : "./telva.ini");
}
STATUS TelvaInitThread(void) {
  ENTER("TelvaInitThread", fault_);
  if (!gProcInit) return logged("TelvaInitThread", "", kNotInit);
  ++tThreadInit;
  return logged("TelvaInitThread", fmt("count=%d", tThreadInit), 0);
}
void TelvaTerm(void) {
  std::lock_guard<std::mutex> g(gMutex);
  if (gProcInit <= 0) { logged("TelvaTerm", "not initialised", 0); return; }
  if (--gProcInit == 0) {
    int open = 0;
    for (auto& h : gHandles) if (h.used) { ++open; h.used = false; }
    if (open || !gApply.empty()) callLog(fmt("LEAK handles=%d contexts=%zu", open, gApply.size()).c_str());
    for (auto& a : gApply) if (a.second.fd >= 0) close(a.second.fd);
    gApply.clear();
  }
  logged("TelvaTerm", fmt("count=%d", gProcInit), 0);
}
void TelvaTermThread(void) {
  if (tThreadInit > 0) --tThreadInit;
  logged("TelvaTermThread", fmt("count=%d", tThreadInit), 0);
}

// =================================================================== databases
STATUS QFBDbOpenExtended(const char* path, uint16_t opts, uint32_t hNames, TSTAMP* since, DHANDLE* h, TSTAMP* data, TSTAMP* nonData) {
  ENTER_STATUS("QFBDbOpenExtended");
  std::string args = fmt("%s opts=%u names=%u since=%llu", path ? path : "(null)", opts, hNames,
                         since ? static_cast<unsigned long long>(tsGet(*since)) : 0ull);
  if (!h) return logged("QFBDbOpenExtended", args, kBadArg);
  *h = 0;
  uint16_t mode = 0;
  std::string canonical, expanded;
  STATUS rc = openName(path, &mode, &canonical, &expanded);
  if (rc) return logged("QFBDbOpenExtended", args, rc);
  uint64_t dt = 0, nt = 0;
  if (mode == DBMODE_DATABASE) {
    DbHeader hd;
    if (readHeaderAt(expanded, &hd) == 0) { dt = hd.dataTime(); nt = hd.nonDataTime(); }
  } else {
    struct stat st;
    if (stat(expanded.c_str(), &st) == 0) dt = nt = static_cast<uint64_t>(st.st_mtime) * 1000000ull;
  }
  if (data) tsPut(data, dt);
  if (nonData) tsPut(nonData, nt);
  std::lock_guard<std::mutex> g(gMutex);
  for (uint32_t i = 0; i < kMaxHandles; ++i) {
    Handle& e = gHandles[i];
    if (e.used) continue;
    e.used = true;
    e.gen = (e.gen + 1) & 0x7FFFF;
    if (e.gen == 0) e.gen = 1;
    e.mode = mode;
    e.canonical = canonical;
    e.expanded = expanded;
    *h = (e.gen << 13) | (i + 1);
    return logged("QFBDbOpenExtended", args + fmt(" h=%u", *h), 0);
  }
  return logged("QFBDbOpenExtended", args, kTooManyHandles);
}
STATUS QFBDbOpen(const char* path, DHANDLE* h) {
  ENTER("QFBDbOpen", fault_);
  return QFBDbOpenExtended(path, 0, 0, nullptr, h, nullptr, nullptr);
}
STATUS QFBDbClose(DHANDLE h) {
  ENTER_STATUS("QFBDbClose");
  std::lock_guard<std::mutex> g(gMutex);
  Handle* e = lookup(h);
  if (!e) return logged("QFBDbClose", fmt("h=%u", h), kBadHandle);
  e->used = false;
  return logged("QFBDbClose", fmt("h=%u", h), 0);
}
STATUS QFBDbGetBuildVersion(DHANDLE h, uint16_t* build) {
  ENTER_STATUS("QFBDbGetBuildVersion");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBDbGetBuildVersion", "", kBadHandle);
  if (!build) return kBadArg;
  *build = static_cast<uint16_t>(iniNumber("STANDIN_Build", 190));
  return logged("QFBDbGetBuildVersion", fmt("%u", *build), 0);
}
STATUS QFBDbGetMajMinVersion(DHANDLE h, SRVBUILDINFO* info) {
  ENTER_STATUS("QFBDbGetMajMinVersion");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBDbGetMajMinVersion", "", kBadHandle);
  if (!info) return kBadArg;
  std::string v = "6.1.0.0";
  iniGet("STANDIN_Version", &v);
  unsigned a = 0, b = 0, c = 0, d = 0;
  sscanf(v.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  *info = SRVBUILDINFO{a, b, c, d};
  return logged("QFBDbGetMajMinVersion", v, 0);
}
STATUS QFBDbInfoGet(DHANDLE h, char* info) {
  ENTER_STATUS("QFBDbInfoGet");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBDbInfoGet", "", kBadHandle);
  if (!info) return kBadArg;
  memset(info, 0, 256);
  DbHeader hd;
  if (e.mode == DBMODE_DATABASE && readHeaderAt(e.expanded, &hd) == 0) {
    copyBounded(info, kMaxTitle, hd.title());
    copyBounded(info + 128, kMaxComment, hd.comment());
  }
  return logged("QFBDbInfoGet", e.canonical, 0);
}
void QFBDbInfoParse(const char* info, uint16_t field, char* out, uint16_t limit) {
  STATUS f;
  if (faulted("QFBDbInfoParse", &f) || !info || !out) return;
  if (limit > 128) limit = 128;
  const char* slot = info + (field == 0 ? 0 : 128);
  copyBounded(out, limit, std::string(slot, strnlen(slot, 127)));
}
STATUS QFBDbModeGet(DHANDLE h, uint16_t* mode) {
  ENTER_STATUS("QFBDbModeGet");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBDbModeGet", fmt("h=%u", h), kBadHandle);
  if (!mode) return kBadArg;
  *mode = e.mode;
  return logged("QFBDbModeGet", fmt("h=%u mode=%u", h, *mode), 0);
}
STATUS QFBDbModifiedTime(DHANDLE h, TSTAMP* data, TSTAMP* nonData) {
  ENTER_STATUS("QFBDbModifiedTime");
  Handle e;
  STATUS rc = dbOf(h, &e);
  DbHeader hd;
  if (!rc) rc = readHeaderAt(e.expanded, &hd);
  if (rc) return logged("QFBDbModifiedTime", "", rc);
  if (data) tsPut(data, hd.dataTime());
  if (nonData) tsPut(nonData, hd.nonDataTime());
  return logged("QFBDbModifiedTime", e.canonical, 0);
}
STATUS QFBDbCreate(const char* path, uint16_t cls, BOOL force) {
  ENTER_STATUS("QFBDbCreate");
  if (!path) return kBadArg;
  STATUS rc = createDb(resolvePath(path), "", 0, 0, false, 0, !force);
  return logged("QFBDbCreate", fmt("%s cls=%u force=%d", path, cls, force), rc);
}
STATUS QFBDbCreateExtended(const char* path, uint16_t cls, BOOL force, uint16_t opts, uint8_t encrypt, uint32_t maxSize) {
  ENTER_STATUS("QFBDbCreateExtended");
  (void)opts; (void)encrypt; (void)maxSize;
  if (!path) return kBadArg;
  STATUS rc = createDb(resolvePath(path), "", 0, 0, false, 0, !force);
  return logged("QFBDbCreateExtended", fmt("%s cls=%u force=%d", path, cls, force), rc);
}
STATUS QFBDbDelete(const char* path) {
  ENTER_STATUS("QFBDbDelete");
  if (!path || strlen(path) > 1024) return logged("QFBDbDelete", "", kBadArg);
  std::string physical = physicalOf(path);
  std::lock_guard<std::recursive_mutex> g(writerMutex());
  if (!fileExists(physical)) return logged("QFBDbDelete", path, kNotFound);
  DbHeader h;
  Mark m;
  bool header = readHeaderAt(physical, &h) == 0;
  if ((header && (h.flags() & kFlagProtected)) || markLoad(markBase(physical), &m))
    return logged("QFBDbDelete", path, kDeleteRefused);
  if (header && (h.flags() & kFlagRv5)) {  // held in RV5: its member goes too
    std::string rel = dataRelative(physical);
    if (!rv5MemberOf(h, rel).empty()) {
      STATUS rc = rv5ChangeMember(h, rel, rv5d::kRemove, 0, "", 0);
      if (rc) return logged("QFBDbDelete", path, rc);
    }
  }
  return logged("QFBDbDelete", path, unlink(physical.c_str()) == 0 ? 0 : kIo);
}
STATUS QFBDbRename(const char* from, const char* to) {
  ENTER_STATUS("QFBDbRename");
  if (!from || !to) return kBadArg;
  std::string a = resolvePath(from), b = resolvePath(to);
  std::string args = fmt("%s %s", from, to);
  if (!fileExists(a)) return logged("QFBDbRename", args, kNotFound);
  if (fileExists(b)) return logged("QFBDbRename", args, kExists);
  return logged("QFBDbRename", args, rename(a.c_str(), b.c_str()) == 0 ? 0 : kIo);
}
STATUS QFBDbPathGet(DHANDLE h, char* canonical, char* expanded) {
  ENTER_STATUS("QFBDbPathGet");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBDbPathGet", "", kBadHandle);
  if (canonical) copyBounded(canonical, 256, e.canonical);
  if (expanded) copyBounded(expanded, 256, e.expanded);
  return logged("QFBDbPathGet", e.canonical + " " + e.expanded, 0);
}
STATUS QFBDbQuotaGet(const char* name, DBLIMITINFO* limits) {
  ENTER_STATUS("QFBDbQuotaGet");
  if (!name || !limits) return kBadArg;
  uint16_t mode = 0;
  std::string canonical, expanded;
  STATUS rc = openName(name, &mode, &canonical, &expanded);
  if (!rc && mode != DBMODE_DATABASE) rc = kBadArg;
  DbHeader h;
  if (!rc) rc = readHeaderAt(expanded, &h);
  if (rc) return logged("QFBDbQuotaGet", name, rc);
  std::string sized = expanded;
  if (h.flags() & kFlagRv5) { std::string m = rv5MemberOf(h, canonical); if (!m.empty()) sized = m; }
  struct stat st;
  uint64_t bytes = stat(sized.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  memset(limits, 0, sizeof *limits);
  limits->Values[0] = h.u32(80);
  limits->Values[1] = h.u32(84);
  limits->Values[2] = static_cast<uint32_t>((bytes + 1023) / 1024);
  limits->Values[3] = limits->Values[2];
  return logged("QFBDbQuotaGet", fmt("%s sizeKB=%u", name, limits->Values[2]), 0);
}
STATUS QFBDbReplicaInfoGet(DHANDLE h, DBCOPYINFO* info) {
  ENTER_STATUS("QFBDbReplicaInfoGet");
  Handle e;
  STATUS rc = dbOf(h, &e);
  DbHeader hd;
  if (!rc) rc = readHeaderAt(e.expanded, &hd);
  if (rc || !info) return logged("QFBDbReplicaInfoGet", "", rc ? rc : kBadArg);
  tsPut(&info->ID, hd.u64(88));
  info->Flags = static_cast<uint16_t>(getLe(hd.raw + 96, 2));
  info->CutoffInterval = static_cast<uint16_t>(getLe(hd.raw + 98, 2));
  tsPut(&info->Cutoff, getLe(hd.raw + 100, 8));
  return logged("QFBDbReplicaInfoGet", fmt("%s flags=%u", e.canonical.c_str(), info->Flags), 0);
}
STATUS QFBDbReplicaInfoSet(DHANDLE h, const DBCOPYINFO* info) {
  ENTER_STATUS("QFBDbReplicaInfoSet");
  Handle e;
  STATUS rc = dbOf(h, &e);
  if (rc || !info) return logged("QFBDbReplicaInfoSet", "", rc ? rc : kBadArg);
  uint8_t b[20];
  putLe(b, tsGet(info->ID), 8);
  putLe(b + 8, info->Flags, 2);
  putLe(b + 10, info->CutoffInterval, 2);
  putLe(b + 12, tsGet(info->Cutoff), 8);
  WriteOp op;
  op.kind = WriteOp::kReplica;
  op.data.assign(reinterpret_cast<char*>(b), 20);
  return logged("QFBDbReplicaInfoSet", fmt("%s flags=%u", e.canonical.c_str(), info->Flags), serverWrite(e.expanded, op));
}
STATUS QFBBringDatabaseOnline(const char* path, uint32_t flags) {
  ENTER_STATUS("QFBBringDatabaseOnline");
  if (!path) return kBadArg;
  WriteOp op;
  op.kind = WriteOp::kOnline;
  return logged("QFBBringDatabaseOnline", fmt("%s flags=%u", path, flags), serverWrite(physicalOf(path), op));
}
STATUS QFBTakeDatabaseOffline(const char* path, uint32_t wait, uint32_t flags) {
  ENTER_STATUS("QFBTakeDatabaseOffline");
  if (!path) return kBadArg;
  WriteOp op;
  op.kind = WriteOp::kState;
  op.setFlags = kStOffline;
  return logged("QFBTakeDatabaseOffline", fmt("%s wait=%u flags=%u", path, wait, flags), serverWrite(physicalOf(path), op));
}
STATUS QFBDbGetLogInfo(DHANDLE h, uint32_t flags, BOOL* isLogged, UNIVERSALDOCID* logId, UNIVERSALDOCID* dbIId, uint32_t* extent) {
  ENTER_STATUS("QFBDbGetLogInfo");
  Handle e;
  STATUS rc = dbOf(h, &e);
  DbHeader hd;
  if (!rc) rc = readHeaderAt(e.expanded, &hd);
  if (rc) return logged("QFBDbGetLogInfo", "", rc);
  LogCtl ctl;
  bool haveLog = logLoad(&ctl) == 0 && ctl.style != "none";
  BOOL lg = haveLog && (hd.flags() & kFlagLogged) ? 1 : 0;
  if (isLogged) *isLogged = lg;
  if (logId) memcpy(logId->Bytes, haveLog ? ctl.logId : hd.logId(), 16);
  if (logId && !haveLog) memset(logId->Bytes, 0, 16);
  if (dbIId) memcpy(dbIId->Bytes, hd.dbIId(), 16);
  if (extent) *extent = haveLog ? ctl.active : 0;
  return logged("QFBDbGetLogInfo", fmt("%s flags=%u logged=%d", e.canonical.c_str(), flags, lg), 0);
}

// =================================================================== search
namespace {
struct SearchState {
  uint16_t type;
  TELVA_SEARCH_CB cb;
  void* ctx;
  uint32_t entry = 0;
};
STATUS report(SearchState* s, const std::string& abs, const std::string& name, bool dir, bool match) {
  struct stat st;
  if (stat(abs.c_str(), &st) != 0) return 0;
  std::string rel = canonicalOf(abs), summary(2, '\0');
  uint16_t count = 0;
  const char* type = dir ? "$DIR" : "$DB";
  uint32_t len = static_cast<uint32_t>(st.st_size);
  uint64_t mod = static_cast<uint64_t>(st.st_mtime) * 1000000ull;
  std::string title;
  DbHeader h;
  if (!dir && readHeaderAt(abs, &h) == 0) {
    mod = std::max(h.dataTime(), h.nonDataTime());
    title = h.title();
  }
  addItem(&summary, "$Type", SUMMARY_TYPE_TEXT, type, strlen(type)); ++count;
  addItem(&summary, "$Path", SUMMARY_TYPE_TEXT, rel.data(), rel.size()); ++count;
  addItem(&summary, "$Length", SUMMARY_TYPE_NUMBER, &len, 4); ++count;
  addItem(&summary, "$PhysicalPath", SUMMARY_TYPE_TEXT, abs.data(), abs.size()); ++count;
  if (!dir) { addItem(&summary, "$Info", SUMMARY_TYPE_TEXT, title.data(), title.size()); ++count; }
  TSTAMP ts;
  tsPut(&ts, mod);
  addItem(&summary, "$Modified", SUMMARY_TYPE_TSTAMP, &ts, 8); ++count;
  putLe(reinterpret_cast<uint8_t*>(&summary[0]), count, 2);
  FIND_MATCH m;
  memset(&m, 0, sizeof m);
  m.Size = sizeof m;
  m.EntryNumber = ++s->entry;
  m.Modified = ts;
  m.MatchFlags = match ? FIND_MATCH_MATCHES : 0;
  (void)name;
  return s->cb(s->ctx, &m, reinterpret_cast<FIELD_TABLE*>(&summary[0]));
}
STATUS walk(SearchState* s, const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (!d) return kIo;
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    std::string abs = dir + "/" + n;
    STATUS rc = 0;
    if (isDirectory(abs)) {
      if (n[0] == '.') continue;
      if ((s->type & SEARCH_TYPE_DIRECTORIES) == SEARCH_TYPE_DIRECTORIES) rc = report(s, abs, n, true, true);
      if (!rc && (s->type & SEARCH_TYPE_SUBDIRS)) rc = walk(s, abs);
    } else if ((s->type & SEARCH_TYPE_DATABASES) == SEARCH_TYPE_DATABASES && endsWith(n, ".qfb")) {
      rc = report(s, abs, n, false, n[0] != '.');
    }
    if (rc) return rc;
  }
  return 0;
}
}  // namespace

STATUS QFBSearch(DHANDLE dir, uint32_t hFormula, const char* view, uint16_t flags, uint16_t type, TSTAMP* since,
                 TELVA_SEARCH_CB cb, void* ctx, TSTAMP* until) {
  ENTER_STATUS("QFBSearch");
  Handle e;
  std::string args = fmt("h=%u formula=%u view=%s flags=%u type=0x%04X since=%llu", dir, hFormula, view ? view : "(null)",
                         flags, type, since ? static_cast<unsigned long long>(tsGet(*since)) : 0ull);
  if (!handleOf(dir, &e)) return logged("QFBSearch", args, kBadHandle);
  if (e.mode != DBMODE_DIRECTORY || !cb) return logged("QFBSearch", args, kBadArg);
  uint64_t started = nowMicros();
  SearchState s{type, cb, ctx};
  STATUS rc = walk(&s, e.expanded);
  if (until) tsPut(until, started);
  return logged("QFBSearch", args, rc);
}
BOOL QFBLocateSummaryValue(FIELD_TABLE* summary, const char* item, void** value, uint16_t* len, uint16_t* type) {
  ENTER("QFBLocateSummaryValue", 0);
  const uint8_t* v;
  uint16_t l, t;
  if (!findItem(summary, item, &v, &l, &t)) return 0;
  if (value) *value = const_cast<uint8_t*>(v);
  if (len) *len = l;
  if (type) *type = t;
  return 1;
}
BOOL QFBGetSummaryValue(FIELD_TABLE* summary, const char* item, char* out, uint16_t size) {
  ENTER("QFBGetSummaryValue", 0);
  const uint8_t* v;
  uint16_t l, t;
  if (!out || size == 0 || !findItem(summary, item, &v, &l, &t)) return 0;
  std::string text;
  if (t == SUMMARY_TYPE_NUMBER) text = std::to_string(getLe(v, 4));
  else if (t == SUMMARY_TYPE_TSTAMP) {
    TSTAMP ts;
    memcpy(&ts, v, 8);
    char b[81] = {0};
    uint16_t n = 0;
    if (ConvertTSTAMPToText(nullptr, nullptr, &ts, b, 80, &n) == 0) text.assign(b, n);
  } else text.assign(reinterpret_cast<const char*>(v), l);
  copyBounded(out, size - 1u, text);
  return 1;
}

// =================================================================== online backup
namespace {
uint32_t newContext() {
  std::lock_guard<std::mutex> g(gMutex);
  uint32_t c = (static_cast<uint32_t>(getpid() & 0x7FFF) << 16) | (gNextCtx++ & 0xFFFF);
  return c ? c : 1;
}
// Loads the mark of a handle's database and checks the context (7006 none, 7004 foreign).
STATUS markOf(DHANDLE h, uint32_t ctx, Handle* e, std::string* base, Mark* m) {
  STATUS rc = dbOf(h, e);
  if (rc) return rc;
  *base = markBase(e->expanded);
  if (!markLoad(*base, m)) return kNoBackup;
  return m->ctx == ctx ? 0 : kWrongPhase;
}
}  // namespace

STATUS QFBBackupStart(DHANDLE h, uint32_t flags, uint32_t* ctx, uint32_t* sizeLow, uint32_t* sizeHigh) {
  ENTER_STATUS("QFBBackupStart");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBBackupStart", "", kBadHandle);
  if (e.mode != DBMODE_DATABASE || !ctx || !sizeLow || !sizeHigh) return logged("QFBBackupStart", e.canonical, kBadArg);
  DbLock lock(e.expanded);
  DbHeader hd;
  STATUS rc = lock.status() ? lock.status() : readHeaderFd(lock.fd(), &hd);
  if (rc) return logged("QFBBackupStart", e.canonical, rc);
  if (hd.state() & kStOffline) return logged("QFBBackupStart", e.canonical, kOffline);
  std::string base = markBase(e.expanded);
  Mark m;
  if (markLoad(base, &m)) return logged("QFBBackupStart", e.canonical, kInBackup);
  struct stat st;
  if (fstat(lock.fd(), &st) != 0) return kIo;
  m.pid = getpid();
  m.ctx = newContext();
  m.phase = "capturing";
  m.startSize = static_cast<uint64_t>(st.st_size);
  m.path = e.expanded;
  uint8_t head[32] = {0};
  memcpy(head, "TCI1", 4);
  putLe(head + 4, 1, 4);
  memcpy(head + 8, hd.dbIId(), 16);
  putLe(head + 24, m.startSize, 8);
  if ((rc = markSave(base, m)) != 0) return logged("QFBBackupStart", e.canonical, rc);
  if ((rc = writeFileAtomic(base + ".ci", std::string(reinterpret_cast<char*>(head), 32))) != 0) {
    unlink((base + ".mark").c_str());
    return logged("QFBBackupStart", e.canonical, rc);
  }
  *ctx = m.ctx;
  *sizeLow = static_cast<uint32_t>(m.startSize);
  *sizeHigh = static_cast<uint32_t>(m.startSize >> 32);
  return logged("QFBBackupStart", fmt("%s flags=%u ctx=%u size=%llu", e.canonical.c_str(), flags, m.ctx,
                                      static_cast<unsigned long long>(m.startSize)), 0);
}
STATUS QFBBackupSetHighWaterMark(DHANDLE h, uint32_t ctx, uint32_t low, uint32_t high) {
  ENTER_STATUS("QFBBackupSetHighWaterMark");
  Handle e;
  std::string base;
  Mark m;
  uint64_t v = (static_cast<uint64_t>(high) << 32) | low;
  std::string args = fmt("ctx=%u mark=%llu", ctx, static_cast<unsigned long long>(v));
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  if (!rc && m.phase != "capturing") rc = kWrongPhase;
  if (!rc && (v < m.hwm || v > m.startSize)) rc = kBadArg;
  if (!rc) { m.hwm = v; rc = markSave(base, m); }
  if (!rc) rc = fireHooks(e.expanded, "on-hwm", v);
  return logged("QFBBackupSetHighWaterMark", args, rc);
}
STATUS QFBBackupStop(DHANDLE h, uint32_t ctx) {
  ENTER_STATUS("QFBBackupStop");
  Handle e;
  std::string base;
  Mark m;
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  if (rc) return logged("QFBBackupStop", fmt("ctx=%u", ctx), rc);
  {
    // The END record, the phase and the on-stop hooks (the snapshot that is the state at Stop)
    // under one hold of the lock, so that no writer comes in between.
    DbLock lock(e.expanded);
    if (lock.status()) return logged("QFBBackupStop", fmt("ctx=%u", ctx), lock.status());
    if (!markLoad(base, &m) || m.phase != "capturing") return logged("QFBBackupStop", fmt("ctx=%u", ctx), kWrongPhase);
    uint64_t digest = 0, size = 0;
    if ((rc = digestFd(lock.fd(), true, &digest, &size)) != 0) return logged("QFBBackupStop", "", rc);
    uint8_t end[32] = {0};
    end[0] = 0xFF;
    putLe(end + 4, 16, 4);
    putLe(end + 16, size, 8);
    putLe(end + 24, digest, 8);
    int fd = open((base + ".ci").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    bool ok = fd >= 0 && write(fd, end, sizeof end) == static_cast<ssize_t>(sizeof end);
    if (fd >= 0) close(fd);
    if (!ok) return logged("QFBBackupStop", "", kIo);
    m.phase = "stopped";
    if ((rc = markSave(base, m)) != 0) return logged("QFBBackupStop", "", rc);
    rc = fireHooks(e.expanded, "on-stop", 0);
  }
  return logged("QFBBackupStop", fmt("%s ctx=%u", e.canonical.c_str(), ctx), rc);
}
STATUS QFBBackupEnd(DHANDLE h, uint32_t ctx, uint32_t flags) {
  ENTER_STATUS("QFBBackupEnd");
  Handle e;
  std::string base;
  Mark m;
  std::string args = fmt("ctx=%u flags=%u", ctx, flags);
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  if (rc == kWrongPhase && ctx == 0) {  // reset request: a mark left by a dead process, or our own
    rc = (m.pid == getpid() || kill(static_cast<pid_t>(m.pid), 0) != 0) ? 0 : kWrongPhase;
  }
  if (rc) return logged("QFBBackupEnd", args, rc);
  unlink((base + ".mark").c_str());
  unlink((base + ".ci").c_str());
  return logged("QFBBackupEnd", e.canonical + " " + args, 0);
}
STATUS QFBBackupGetChangeInfoSize(DHANDLE h, uint32_t ctx, uint32_t flags, uint32_t* low, uint32_t* high) {
  ENTER_STATUS("QFBBackupGetChangeInfoSize");
  Handle e;
  std::string base;
  Mark m;
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  struct stat st;
  if (!rc && stat((base + ".ci").c_str(), &st) != 0) rc = kIo;
  if (!rc && (!low || !high)) rc = kBadArg;
  if (rc) return logged("QFBBackupGetChangeInfoSize", "", rc);
  uint64_t left = static_cast<uint64_t>(st.st_size) - std::min<uint64_t>(m.sent, static_cast<uint64_t>(st.st_size));
  *low = static_cast<uint32_t>(left);
  *high = static_cast<uint32_t>(left >> 32);
  return logged("QFBBackupGetChangeInfoSize", fmt("flags=%u left=%llu", flags, static_cast<unsigned long long>(left)), 0);
}
STATUS QFBBackupGetNextChangeInfo(DHANDLE h, uint32_t ctx, uint32_t flags, char* buf, uint32_t size, uint32_t* filled) {
  ENTER_STATUS("QFBBackupGetNextChangeInfo");
  Handle e;
  std::string base;
  Mark m;
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  if (!rc && m.phase != "stopped") rc = kWrongPhase;
  if (!rc && (!filled || (!buf && size))) rc = kBadArg;
  if (rc) return logged("QFBBackupGetNextChangeInfo", fmt("ctx=%u", ctx), rc);
  if (!m.afterStopDone) {
    DbLock lock(e.expanded);  // the hooks run as one server action: no writer in between
    m.afterStopDone = 1;
    rc = lock.status();
    if (!rc) rc = markSave(base, m);
    if (!rc) rc = fireHooks(e.expanded, "after-stop", 0);
    if (rc) return logged("QFBBackupGetNextChangeInfo", "after-stop", rc);
  }
  int fd = open((base + ".ci").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return logged("QFBBackupGetNextChangeInfo", "", kIo);
  ssize_t n = pread(fd, buf, size, static_cast<off_t>(m.sent));
  close(fd);
  if (n < 0) return logged("QFBBackupGetNextChangeInfo", "", kIo);
  m.sent += static_cast<uint64_t>(n);
  *filled = static_cast<uint32_t>(n);
  if ((rc = markSave(base, m)) != 0) return logged("QFBBackupGetNextChangeInfo", "", rc);
  return logged("QFBBackupGetNextChangeInfo", fmt("ctx=%u flags=%u size=%u filled=%u", ctx, flags, size, *filled), 0);
}

// =================================================================== apply change information
STATUS QFBBackupStartApplyChangeInfo(uint32_t* actx, const char* path, uint32_t flags, uint32_t low, uint32_t high) {
  ENTER_STATUS("QFBBackupStartApplyChangeInfo");
  if (!actx || !path) return logged("QFBBackupStartApplyChangeInfo", "", kBadArg);
  ApplyCtx a;
  a.physical = resolvePath(path);
  a.declared = (static_cast<uint64_t>(high) << 32) | low;
  std::string args = fmt("%s flags=%u declared=%llu", path, flags, static_cast<unsigned long long>(a.declared));
  a.fd = open(a.physical.c_str(), O_RDWR | O_CLOEXEC);
  if (a.fd < 0) return logged("QFBBackupStartApplyChangeInfo", args, kNotFound);
  std::lock_guard<std::mutex> g(gMutex);
  uint32_t c = (gNextCtx++ & 0xFFFF) | 0x10000u;
  gApply[c] = a;
  *actx = c;
  return logged("QFBBackupStartApplyChangeInfo", args + fmt(" actx=%u", c), 0);
}
STATUS QFBBackupApplyNextChangeInfo(uint32_t actx, uint32_t flags, const char* buf, uint32_t len) {
  ENTER_STATUS("QFBBackupApplyNextChangeInfo");
  std::lock_guard<std::mutex> g(gMutex);
  auto it = gApply.find(actx);
  if (it == gApply.end()) return logged("QFBBackupApplyNextChangeInfo", fmt("actx=%u", actx), kWrongPhase);
  ApplyCtx& a = it->second;
  if (!buf && len) return kBadArg;
  a.received += len;
  if (a.received > a.declared) return logged("QFBBackupApplyNextChangeInfo", "overrun", kBadChangeInfo);
  a.pending.append(buf ? buf : "", len);
  size_t off = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a.pending.data());
  STATUS rc = 0;
  if (!a.headerSeen && a.pending.size() >= 32) {
    if (memcmp(p, "TCI1", 4) != 0 || getLe(p + 4, 4) != 1) rc = kBadChangeInfo;
    a.headerSeen = true;
    off = 32;
  }
  while (!rc && a.headerSeen && a.pending.size() - off >= 16) {
    uint8_t type = p[off];
    uint32_t n = static_cast<uint32_t>(getLe(p + off + 4, 4));
    uint64_t at = getLe(p + off + 8, 8);
    if (a.endSeen || (type != 1 && type != 2 && type != 0xFF) || (type == 0xFF && n != 16) || (type == 2 && n != 0)) { rc = kBadChangeInfo; break; }
    if (a.pending.size() - off - 16 < n) break;
    const char* data = a.pending.data() + off + 16;
    if (type == 1) {
      for (uint32_t done = 0; done < n;) {
        ssize_t w = pwrite(a.fd, data + done, n - done, static_cast<off_t>(at + done));
        if (w <= 0) { rc = kIo; break; }
        done += static_cast<uint32_t>(w);
      }
    } else if (type == 2) {
      if (ftruncate(a.fd, static_cast<off_t>(at)) != 0) rc = kIo;
    } else {
      a.endSeen = true;
      a.endSize = getLe(reinterpret_cast<const uint8_t*>(data), 8);
      a.endDigest = getLe(reinterpret_cast<const uint8_t*>(data) + 8, 8);
    }
    off += 16 + n;
  }
  a.pending.erase(0, off);
  return logged("QFBBackupApplyNextChangeInfo", fmt("actx=%u flags=%u len=%u", actx, flags, len), rc);
}
STATUS QFBBackupEndApplyChangeInfo(uint32_t actx, uint32_t flags) {
  ENTER_STATUS("QFBBackupEndApplyChangeInfo");
  ApplyCtx a;
  {
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gApply.find(actx);
    if (it == gApply.end()) return logged("QFBBackupEndApplyChangeInfo", fmt("actx=%u", actx), kWrongPhase);
    a = it->second;
    gApply.erase(it);
  }
  STATUS rc = 0;
  uint32_t set = 0;
  if (flags & 1) set = kStIncomplete;
  else if (a.declared > 0 && (a.received != a.declared || !a.endSeen || !a.pending.empty())) rc = kIncomplete;
  else {
    if (a.declared > 0) {
      uint64_t digest = 0, size = 0;
      rc = digestFd(a.fd, true, &digest, &size);
      if (!rc && (digest != a.endDigest || size != a.endSize)) rc = kMismatch;
    }
    set = kStOffline | kStRestored;
  }
  if (!rc) {
    DbHeader h;
    uint8_t raw[kHeaderSize];
    if (pread(a.fd, raw, kHeaderSize, 0) == static_cast<ssize_t>(kHeaderSize) && parseHeader(std::string(reinterpret_cast<char*>(raw), kHeaderSize), &h)) {
      h.setState((h.state() & ~(kStRecoveredEnd | kStRecoveredPit)) | set);
      h.setU64(kStateOffset + 4, nowMicros());
      h.setU64(kStateOffset + 12, a.received);
      if (pwrite(a.fd, h.raw, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) rc = kIo;
    } else {
      rc = (flags & 1) ? 0 : kMismatch;
    }
  }
  close(a.fd);
  return logged("QFBBackupEndApplyChangeInfo", fmt("%s actx=%u flags=%u", a.physical.c_str(), actx, flags), rc);
}

// =================================================================== transaction log
STATUS QFBGetTransLogStyle(uint16_t* style) {
  ENTER_STATUS("QFBGetTransLogStyle");
  LogCtl ctl;
  if (!style) return kBadArg;
  if (logLoad(&ctl) != 0 || ctl.style == "none") return logged("QFBGetTransLogStyle", "", kNotLogging);
  *style = ctl.style == "archive" ? TRANSLOG_STYLE_ARCHIVE : TRANSLOG_STYLE_CIRCULAR;
  return logged("QFBGetTransLogStyle", ctl.style, 0);
}
STATUS QFBBeginArchivingLogs(void) {
  ENTER_STATUS("QFBBeginArchivingLogs");
  LogCtl ctl;
  if (logLoad(&ctl) != 0 || ctl.style != "archive") return logged("QFBBeginArchivingLogs", "", kNotArchive);
  std::lock_guard<std::mutex> g(gMutex);
  if (gPass.open) return logged("QFBBeginArchivingLogs", "", kNoPass);
  int fd = -1;
  STATUS rc = lockFile(logDir() + "/archive.lock", false, &fd);
  if (rc) return logged("QFBBeginArchivingLogs", "", rc);
  gPass = ArchivePass();
  gPass.open = true;
  gPass.fd = fd;
  return logged("QFBBeginArchivingLogs", "", 0);
}
STATUS QFBEndArchivingLogs(void) {
  ENTER_STATUS("QFBEndArchivingLogs");
  std::lock_guard<std::mutex> g(gMutex);
  if (!gPass.open) return logged("QFBEndArchivingLogs", "", kNoPass);
  close(gPass.fd);
  gPass = ArchivePass();
  return logged("QFBEndArchivingLogs", "", 0);
}
static STATUS nextToArchive(const char* name, bool first, UNIVERSALDOCID* logId, uint32_t* number, char* path) {
  std::lock_guard<std::mutex> g(gMutex);
  if (!gPass.open) return logged(name, "", kNoPass);
  if (!logId || !number || !path) return logged(name, "", kBadArg);
  if (first) { gPass.last = 0; gPass.activeHanded = false; }
  if (gPass.activeHanded) return logged(name, "", kNoMoreExtents);
  LogCtl ctl;
  STATUS rc = logLoad(&ctl);
  if (rc) return logged(name, "", rc);
  const Extent* pick = nullptr;
  for (const auto& e : ctl.extents)
    if (e.state == "full" && e.number > gPass.last && (!pick || e.number < pick->number)) pick = &e;
  rc = 0;
  uint32_t n = ctl.active;
  if (pick) n = pick->number;
  else { rc = kActiveLog; gPass.activeHanded = true; }
  gPass.last = std::max(gPass.last, n);
  std::string full = logDir() + "/" + extentName(n);
  if (full.size() > kMaxExtentPath) return logged(name, full, kBadArg);
  memcpy(logId->Bytes, ctl.logId, 16);
  *number = n;
  copyBounded(path, kMaxExtentPath, full);
  return logged(name, fmt("n=%u %s", n, path), rc);
}
STATUS QFBGetFirstLogToArchive(UNIVERSALDOCID* logId, uint32_t* number, char* path) {
  ENTER_STATUS("QFBGetFirstLogToArchive");
  return nextToArchive("QFBGetFirstLogToArchive", true, logId, number, path);
}
STATUS QFBGetNextLogToArchive(UNIVERSALDOCID* logId, uint32_t* number, char* path) {
  ENTER_STATUS("QFBGetNextLogToArchive");
  return nextToArchive("QFBGetNextLogToArchive", false, logId, number, path);
}
STATUS QFBDoneArchivingLog(const UNIVERSALDOCID* logId, uint32_t* number) {
  ENTER_STATUS("QFBDoneArchivingLog");
  if (!logId || !number) return logged("QFBDoneArchivingLog", "", kBadArg);
  std::string args = fmt("n=%u", *number);
  int lk = -1;
  STATUS rc = lockFile(logDir() + "/tlog.lock", true, &lk);
  if (rc) return logged("QFBDoneArchivingLog", args, rc);
  LogCtl ctl;
  rc = logLoad(&ctl);
  Extent* e = rc ? nullptr : ctl.find(*number);
  if (!rc && (memcmp(logId->Bytes, ctl.logId, 16) != 0 || !e || e->state == "archived")) rc = kUnknownExtent;
  else if (!rc && e->state == "active") rc = kActiveExtent;
  if (!rc) {
    e->state = "archived";
    unlink((logDir() + "/" + extentName(*number)).c_str());
    rc = logSave(ctl);
  }
  close(lk);
  return logged("QFBDoneArchivingLog", args, rc);
}

// =================================================================== recovery
namespace {
struct RecoverFile {
  std::string physical;
  DbHeader h;
  int fd = -1;
  uint32_t extents = 0, records = 0;
};
STATUS callBack(TELVA_RECOVER_CB cb, UNIVERSALDOCID* id, uint32_t n, char* target) {
  if (iniNumber("STANDIN_RecoverCallbackThread", 0) == 1) {
    STATUS rc = 0;
    std::thread t([&] { rc = cb(id, n, target); });
    t.join();
    return rc;
  }
  return cb(id, n, target);
}
}  // namespace

STATUS QFBRecoverDatabases(const char* names, TELVA_RECOVER_CB cb, uint32_t flags, uint16_t* failIdx, const TSTAMP* pit) {
  ENTER_STATUS("QFBRecoverDatabases");
  const char* N = "QFBRecoverDatabases";
  std::string args = fmt("flags=%u pit=%llu", flags, pit ? static_cast<unsigned long long>(tsGet(*pit)) : 0ull);
  if (failIdx) *failIdx = 0;
  if (!names || !cb || ((flags & RECOVER_POINT_IN_TIME) && !pit)) return logged(N, args, kBadArg);
  if (!(flags & (RECOVER_POINT_IN_TIME | RECOVER_TO_END))) flags |= RECOVER_TO_END;
  bool toPit = (flags & RECOVER_POINT_IN_TIME) != 0;
  std::string dir = logDir();
  if (flags & RECOVER_ALT_PATH) {
    if (!iniGet("TRANSLOG_RECOVER_PATH", &dir) || dir.empty() || dir[0] != '/') return logged(N, args, kBadArg);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  }
  if (dir.size() > kMaxLogDir) return logged(N, args + " log folder too long", kBadArg);
  LogCtl ctl;
  if (logLoad(&ctl) != 0 || ctl.style == "none") return logged(N, args, kNotLogging);
  std::vector<RecoverFile> files;
  struct Closer { std::vector<RecoverFile>* f; ~Closer() { for (auto& r : *f) if (r.fd >= 0) close(r.fd); } } closer{&files};
  uint16_t idx = 0;
  for (const char* p = names; *p; p += strlen(p) + 1) {
    ++idx;
    RecoverFile f;
    f.physical = physicalOf(p);
    STATUS rc = readHeaderAt(f.physical, &f.h);
    static const uint8_t zero[16] = {0};
    if (!rc && !(f.h.flags() & kFlagLogged)) rc = kNotLogged;
    else if (!rc && !(f.h.state() & kStRestored)) rc = kNotRestored;
    else if (!rc && memcmp(f.h.logId(), zero, 16) != 0 && memcmp(f.h.logId(), ctl.logId, 16) != 0) rc = kOtherLog;
    if (!rc && (f.fd = open(f.physical.c_str(), O_RDWR | O_CLOEXEC)) < 0) rc = kIo;
    if (rc) {
      if (failIdx) *failIdx = idx;
      return logged(N, args + fmt(" name=%s", p), rc);
    }
    files.push_back(std::move(f));
  }
  uint32_t start = UINT32_MAX;
  for (const auto& f : files) start = std::min(start, std::max<uint32_t>(1, static_cast<uint32_t>(f.h.lastLsn() >> 32)));
  bool stop = false;
  STATUS rc = 0;
  for (uint32_t n = start; !files.empty() && n <= ctl.active && !stop && !rc; ++n) {
    const Extent* e = ctl.find(n);
    std::string path = dir + "/" + extentName(n), local = logDir() + "/" + extentName(n);
    bool fetched = false;
    if (e && e->state != "archived" && fileExists(local)) path = local;
    else {
      if (ctl.style == "circular") { rc = kExtentUnavailable; break; }
      char target[1025];
      copyBounded(target, kMaxExtentPath, path);
      UNIVERSALDOCID id;
      memcpy(id.Bytes, ctl.logId, 16);
      STATUS cbrc = callBack(cb, &id, n, target);
      callLog(fmt("RECOVER callback n=%u %s -> %u", n, path.c_str(), cbrc).c_str());
      if (cbrc) { rc = kExtentUnavailable; break; }
      fetched = true;
    }
    // Read and checked whole before any record is applied; only the active extent may end in
    // a torn record. A damaged extent (7016) leaves the files unrecovered.
    std::vector<LogRecord> recs;
    rc = readExtent(path, ctl.logId, n, n == ctl.active, &recs);
    if (rc == kExtentUnavailable && fetched) rc = kBadExtent;
    if (rc) {
      if (fetched) unlink(path.c_str());
      break;
    }
    for (auto& f : files) ++f.extents;
    for (const auto& r : recs) {
      if (toPit && r.time > tsGet(*pit)) { stop = true; break; }
      for (size_t fi = 0; fi < files.size() && !rc; ++fi) {
        RecoverFile& f = files[fi];
        if (memcmp(f.h.dbIId(), r.dbIId, 16) != 0 || r.lsn <= f.h.lastLsn()) continue;
        bool ok = true;
        if (r.type == kRecWrite) ok = pwrite(f.fd, r.data.data(), r.data.size(), static_cast<off_t>(kHeaderSize + r.offset)) == static_cast<ssize_t>(r.data.size());
        else if (r.type == kRecSetSize) ok = ftruncate(f.fd, static_cast<off_t>(kHeaderSize + r.offset)) == 0;
        else if (r.type == kRecNewInstance && r.data.size() == 16) memcpy(f.h.dbIId(), r.data.data(), 16);
        if (!ok) { rc = kIo; if (failIdx) *failIdx = static_cast<uint16_t>(fi + 1); break; }
        f.h.setU64(40, r.lsn);
        memcpy(f.h.logId(), ctl.logId, 16);
        if (r.type != kRecNewInstance) f.h.setU64(48, r.time);
        ++f.records;
      }
    }
    if (fetched) unlink(path.c_str());
  }
  if (rc) return logged(N, args, rc);
  for (size_t fi = 0; fi < files.size(); ++fi) {
    RecoverFile& f = files[fi];
    uint32_t st = f.h.state() & ~(kStRecoveredEnd | kStRecoveredPit);
    f.h.setState(st | (toPit ? kStRecoveredPit : kStRecoveredEnd));
    f.h.setU32(kStateOffset + 20, f.extents);
    f.h.setU32(kStateOffset + 24, f.records);
    if (pwrite(f.fd, f.h.raw, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) {
      if (failIdx) *failIdx = static_cast<uint16_t>(fi + 1);
      return logged(N, args, kIo);
    }
  }
  return logged(N, args, 0);
}

// =================================================================== time and text
STATUS ConvertTSTAMPToText(const void* intl, const TSFMT* format, const TSTAMP* ts, char* out, uint16_t limit, uint16_t* len) {
  ENTER("ConvertTSTAMPToText", fault_);
  if (!ts || !out) return kBadArg;
  uint64_t v = tsGet(*ts);
  TSFMT f = format ? *format : TSFMT{0, 0, 0, 2};
  time_t secs = static_cast<time_t>(v / 1000000ull);
  struct tm tmv;
  if (v == 0 || !localtime_r(&secs, &tmv) || tmv.tm_year + 1900 > 9999) return kBadTime;
  std::string ds = f.Date == 4 ? "-" : sepOf(intl, 33, "-"), tsep = sepOf(intl, 38, ":");
  char date[48], tim[48], zone[40] = "";
  snprintf(date, sizeof date, "%04d%s%02d%s%02d", tmv.tm_year + 1900, ds.c_str(), tmv.tm_mon + 1, ds.c_str(), tmv.tm_mday);
  snprintf(tim, sizeof tim, "%02d%s%02d%s%02d", tmv.tm_hour, tsep.c_str(), tmv.tm_min, tsep.c_str(), tmv.tm_sec);
  if (f.Time == 1) {
    size_t l = strlen(tim);
    snprintf(tim + l, sizeof tim - l, ".%02u", static_cast<unsigned>((v % 1000000ull) / 10000ull));
  }
  if (f.Zone == 1) {
    long off = tmv.tm_gmtoff / 60;
    snprintf(zone, sizeof zone, "Z%c%02ld:%02ld", off < 0 ? '-' : '+', labs(off) / 60, labs(off) % 60);
  }
  std::string s = f.Structure == 0 ? std::string(date) : f.Structure == 1 ? std::string(tim) + zone : std::string(date) + " " + tim + zone;
  size_t n = std::min<size_t>(s.size(), limit);
  memcpy(out, s.data(), n);
  if (n < limit) out[n] = '\0';
  if (len) *len = static_cast<uint16_t>(n);
  return 0;
}
STATUS ConvertTextToTSTAMP(const void* intl, const TSFMT* format, char** text, uint16_t len, TSTAMP* out) {
  ENTER("ConvertTextToTSTAMP", fault_);
  (void)intl;
  if (!text || !*text || !out) return kBadArg;
  TSFMT f = format ? *format : TSFMT{0, 0, 0, 2};
  std::string s(*text, strnlen(*text, len));
  size_t pos = 0;
  auto num = [&](int digits, int* v) {
    int r = 0, k = 0;
    while (k < digits && pos < s.size() && isdigit(static_cast<unsigned char>(s[pos]))) { r = r * 10 + (s[pos++] - '0'); ++k; }
    *v = r;
    return k == digits;
  };
  auto sep = [&]() { if (pos < s.size() && !isdigit(static_cast<unsigned char>(s[pos]))) { ++pos; return true; } return false; };
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  time_t now = time(nullptr);
  localtime_r(&now, &tmv);
  int y = tmv.tm_year + 1900, mo = tmv.tm_mon + 1, d = tmv.tm_mday, h = 0, mi = 0, se = 0, hu = 0;
  bool ok = true;
  if (f.Structure != 1) ok = num(4, &y) && sep() && num(2, &mo) && sep() && num(2, &d);
  if (ok && f.Structure != 0) {
    if (f.Structure == 2) ok = pos < s.size() && s[pos++] == ' ';
    ok = ok && num(2, &h) && sep() && num(2, &mi) && sep() && num(2, &se);
    if (ok && pos < s.size() && s[pos] == '.') { ++pos; ok = num(2, &hu); }
  }
  bool zoned = false;
  long zoneMin = 0;
  if (ok && pos < s.size() && s[pos] == 'Z' && pos + 6 < s.size() + 0) {
    char sign = s[pos + 1];
    pos += 2;
    int zh = 0, zm = 0;
    ok = (sign == '+' || sign == '-') && num(2, &zh) && sep() && num(2, &zm);
    zoneMin = (sign == '-' ? -1 : 1) * (zh * 60 + zm);
    zoned = true;
  }
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return kBadTime;
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = y - 1900; t.tm_mon = mo - 1; t.tm_mday = d; t.tm_hour = h; t.tm_min = mi; t.tm_sec = se; t.tm_isdst = -1;
  time_t secs = zoned ? timegm(&t) - zoneMin * 60 : mktime(&t);
  if (secs <= 0) return kBadTime;
  tsPut(out, static_cast<uint64_t>(secs) * 1000000ull + static_cast<uint64_t>(hu) * 10000ull);
  *text += pos;
  return 0;
}
int TstampCompare(const TSTAMP* a, const TSTAMP* b) {
  uint64_t x = a ? tsGet(*a) : 0, y = b ? tsGet(*b) : 0;
  return x < y ? -1 : x > y ? 1 : 0;
}
void SysCurrentTimeZone(int32_t* zone, int32_t* dst) {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  if (dst) *dst = tmv.tm_isdst > 0 ? 1 : 0;
  if (zone) *zone = static_cast<int32_t>(tmv.tm_gmtoff / 60 - (tmv.tm_isdst > 0 ? 60 : 0));
}
BOOL TstampLocalToGM(TELVATIME* t) {
  STATUS f;
  if (faulted("TstampLocalToGM", &f) || !t) return 1;
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t->year < 1970 || t->year > 9999 || t->month < 1 || t->month > 12 || t->day < 1 || t->day > days[t->month - 1] ||
      t->hour < 0 || t->hour > 23 || t->minute < 0 || t->minute > 59 || t->second < 0 || t->second > 59 ||
      t->hundredths < 0 || t->hundredths > 99)
    return 1;
  bool leap = (t->year % 4 == 0 && t->year % 100 != 0) || t->year % 400 == 0;
  if (t->month == 2 && t->day == 29 && !leap) return 1;
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  tmv.tm_year = t->year - 1900; tmv.tm_mon = t->month - 1; tmv.tm_mday = t->day;
  tmv.tm_hour = t->hour; tmv.tm_min = t->minute; tmv.tm_sec = t->second;
  long long secs = static_cast<long long>(timegm(&tmv)) - 60LL * t->zone - 3600LL * t->dst;
  if (secs < 0) return 1;
  tsPut(&t->GM, static_cast<uint64_t>(secs) * 1000000ull + static_cast<uint64_t>(t->hundredths) * 10000ull);
  return 0;
}

// =================================================================== settings, texts, identity
uint16_t SysGetDataDirectory(char* buf) {
  ENTER("SysGetDataDirectory", 0);
  if (!buf) return 0;
  copyBounded(buf, 1024, settings().dataDir);
  return static_cast<uint16_t>(strlen(buf));
}
BOOL SysGetEnvironmentString(const char* name, char* out, uint16_t limit) {
  ENTER("SysGetEnvironmentString", 0);
  std::string v;
  if (!name || !out || !iniGet(name, &v)) { logged("SysGetEnvironmentString", name ? name : "", 0); return 0; }
  copyBounded(out, limit, v);
  logged("SysGetEnvironmentString", fmt("%s=%s", name, v.c_str()), 1);
  return 1;
}
void SysGetIntlSettings(LOCALEFORMAT* s, uint16_t size) {
  STATUS f;
  if (faulted("SysGetIntlSettings", &f) || !s) return;
  LOCALEFORMAT l;
  memset(&l, 0, sizeof l);
  copyBounded(l.DateSep, 4, "-");
  copyBounded(l.TimeSep, 4, ":");
  memcpy(s, &l, std::min<size_t>(size, sizeof l));
}
void* SysGetXMBCSCLS(void) { return gCls; }
uint16_t SysLoadString(uint32_t module, STATUS code, char* buf, uint16_t size) {
  ENTER("SysLoadString", 0);
  (void)module;
  const char* t = statusText(code & TELVA_STATUS_MASK);
  if (!t || !buf || size == 0) return 0;
  copyBounded(buf, size - 1u, t);
  return static_cast<uint16_t>(strlen(buf));
}
uint16_t SysTranslate(uint16_t mode, const char* in, uint16_t len, char* out, uint16_t limit) {
  ENTER("SysTranslate", 0);
  if (!in || !out) return 0;
  std::string cs;
  iniGet("STANDIN_Charset", &cs);
  std::string o;
  if (strcasecmp(cs.c_str(), "latin1") == 0 && mode == 0) {
    for (uint16_t i = 0; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (c < 0x80) o += static_cast<char>(c);
      else { o += static_cast<char>(0xC0 | (c >> 6)); o += static_cast<char>(0x80 | (c & 0x3F)); }
    }
  } else if (strcasecmp(cs.c_str(), "latin1") == 0 && mode == 1) {
    for (uint16_t i = 0; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if ((c & 0xE0) == 0xC0 && i + 1 < len) { o += static_cast<char>(((c & 0x1F) << 6) | (in[i + 1] & 0x3F)); ++i; }
      else o += static_cast<char>(c);
    }
  } else o.assign(in, len);
  size_t n = std::min<size_t>(o.size(), limit);
  memcpy(out, o.data(), n);
  return static_cast<uint16_t>(n);
}
static STATUS keyName(const char* keyFile, std::string* name) {
  std::string text;
  if (!keyFile || !readFile(resolvePath(keyFile), &text)) return kKeyFile;
  size_t nl = text.find('\n');
  if (nl == std::string::npos || text.compare(0, nl, "TELVA-STANDIN-KEY 1") != 0) return kKeyFile;
  std::string rest = text.substr(nl + 1);
  size_t e = rest.find('\n');
  *name = e == std::string::npos ? rest : rest.substr(0, e);
  return 0;
}
STATUS IDFGetIDInfo(const char* keyFile, uint16_t type, char* out, uint16_t limit, uint16_t* len) {
  ENTER_STATUS("IDFGetIDInfo");
  if (type != 7 || !out) return logged("IDFGetIDInfo", fmt("type=%u", type), kBadArg);
  std::string name;
  STATUS rc = keyName(keyFile, &name);
  if (rc) return logged("IDFGetIDInfo", keyFile ? keyFile : "", rc);
  copyBounded(out, limit, name);
  if (len) *len = static_cast<uint16_t>(strlen(out));
  return logged("IDFGetIDInfo", fmt("%s %s", keyFile, out), 0);
}
STATUS KEYFGetUserName(char* out) {
  ENTER_STATUS("KEYFGetUserName");
  std::string key, name;
  if (!iniGet("ServerKeyFileName", &key)) iniGet("KeyFilename", &key);
  STATUS rc = keyName(key.c_str(), &name);
  if (!rc && out) copyBounded(out, 256, name);
  return logged("KEYFGetUserName", name, out ? rc : kBadArg);
}
STATUS SysPathNetConstruct(const char* port, const char* server, const char* file, char* out) {
  (void)port; (void)server; (void)file; (void)out;
  return logged("SysPathNetConstruct", "", kNotSupported);
}
BOOL SysUnlockObject(uint32_t h) { (void)h; return 1; }
STATUS SysMemFree(uint32_t h) { (void)h; return 0; }

// =================================================================== lists and RV5
STATUS LstGetText(void* list, BOOL prefix, uint16_t index, char** text, uint16_t* len) {
  ENTER("LstGetText", fault_);
  (void)prefix;
  if (!list || !text || !len) return kBadArg;
  const uint8_t* p = static_cast<const uint8_t*>(list);
  uint16_t count = static_cast<uint16_t>(getLe(p, 2));
  if (index >= count) return kBadArg;
  p += 2;
  for (uint16_t i = 0; i < index; ++i) p += 2 + getLe(p, 2);
  *len = static_cast<uint16_t>(getLe(p, 2));
  *text = const_cast<char*>(reinterpret_cast<const char*>(p + 2));
  return 0;
}
uint16_t LstGetNumEntries(void* list, BOOL prefix) {
  (void)prefix;
  return list ? static_cast<uint16_t>(getLe(static_cast<const uint8_t*>(list), 2)) : 0;
}
BOOL SysMemoryUnlock(MEMHANDLE h) { (void)h; return 1; }
void SysMemoryFree(MEMHANDLE h) {
  std::lock_guard<std::mutex> g(gMutex);
  gLists.erase(h);
  logged("SysMemoryFree", fmt("h=%u", h), 0);
}
STATUS QFBRV5ListQFBRV5Databases(MEMHANDLE* hMem, void** list, const char* group) {
  ENTER_STATUS("QFBRV5ListQFBRV5Databases");
  const char* N = "QFBRV5ListQFBRV5Databases";
  if (!rv5On()) return logged(N, "", kRv5Off);
  if (!hMem || !list) return logged(N, "", kBadArg);
  std::string dbName;
  iniGet("RV5DATABASE", &dbName);
  rv5d::Database db;
  STATUS rc = rv5Database(dbName, &db);
  if (rc) return logged(N, dbName, rc);
  bool all = !group || !*group || strchr(group, '*');
  std::string block(2, '\0');
  uint16_t count = 0;
  for (const auto& space : db.spaces) {
    if (!all && strcasecmp(space.name.c_str(), group) != 0) continue;
    for (const auto& m : rv5d::listMembers(db, space)) {
      uint8_t l[2];
      putLe(l, m.rel.size(), 2);
      block.append(reinterpret_cast<char*>(l), 2);
      block += m.rel;
      ++count;
    }
  }
  putLe(reinterpret_cast<uint8_t*>(&block[0]), count, 2);
  std::lock_guard<std::mutex> lk(gMutex);
  MEMHANDLE h = gNextList++;
  gLists[h] = block;
  *hMem = h;
  *list = &gLists[h][0];
  return logged(N, fmt("group=%s count=%u", group ? group : "(null)", count), 0);
}
STATUS QFBDbIsRV5(DHANDLE h, BOOL* isRv5) {
  ENTER_STATUS("QFBDbIsRV5");
  Handle e;
  STATUS rc = dbOf(h, &e);
  DbHeader hd;
  if (!rc) rc = readHeaderAt(e.expanded, &hd);
  if (!rc && isRv5) *isRv5 = (hd.flags() & kFlagRv5) ? 1 : 0;
  return logged("QFBDbIsRV5", e.canonical, rc);
}
STATUS QFBRV5GetInfo(DHANDLE h, uint32_t type, void* buf, uint32_t* len) {
  ENTER_STATUS("QFBRV5GetInfo");
  if (!rv5On()) return logged("QFBRV5GetInfo", "", kRv5Off);
  Handle e;
  STATUS rc = dbOf(h, &e);
  DbHeader hd;
  if (!rc) rc = readHeaderAt(e.expanded, &hd);
  if (!rc && (!buf || !len)) rc = kBadArg;
  if (rc) return logged("QFBRV5GetInfo", fmt("type=%u", type), rc);
  auto text = [&](size_t off, size_t max) {
    std::string s(reinterpret_cast<const char*>(hd.raw + off), strnlen(reinterpret_cast<const char*>(hd.raw + off), max));
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(s.size(), *len));
    memcpy(buf, s.data(), n);
    *len = n;
  };
  // Group, id and class come from the store's catalog (the stub's copies when it is gone).
  rv5d::Database db;
  rv5d::Space* space = nullptr;
  if (rv5Database(stubText(hd, 272, 24), &db) == 0) space = db.space(stubText(hd, 240, 16));
  auto catalogText = [&](const std::string& value) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(value.size(), *len));
    memcpy(buf, value.data(), n);
    *len = n;
  };
  switch (type) {
    case 1: { if (*len < 4) return kBadArg; uint32_t v = (hd.flags() & kFlagRv5) ? 1 : 0; memcpy(buf, &v, 4); *len = 4; break; }
    case 2: if (space) catalogText(db.name); else text(272, 24); break;
    case 3: if (space) catalogText(space->name); else text(240, 16); break;
    case 4: { if (*len < 4) return kBadArg; uint32_t v = space ? space->id : hd.u32(296); memcpy(buf, &v, 4); *len = 4; break; }
    case 6: if (space) catalogText(space->cls); else text(256, 16); break;
    default: return logged("QFBRV5GetInfo", fmt("type=%u", type), kBadArg);
  }
  return logged("QFBRV5GetInfo", fmt("%s type=%u len=%u", e.canonical.c_str(), type, *len), 0);
}
STATUS QFBRV5FastCopy(const char* srcDb, const char* dstDb, const char* srcName, const char* dstName, const char* group,
                      const char* sixth, uint32_t wait, uint32_t flags, uint32_t reserved) {
  ENTER_STATUS("QFBRV5FastCopy");
  const char* N = "QFBRV5FastCopy";
  (void)group; (void)sixth; (void)reserved;
  std::string args = fmt("%s %s %s %s wait=%u flags=%u", srcDb ? srcDb : "", dstDb ? dstDb : "", srcName ? srcName : "",
                         dstName ? dstName : "", wait, flags);
  if (!rv5On()) return logged(N, args, kRv5Off);
  if (!srcDb || !dstDb || !srcName || !dstName) return logged(N, args, kBadArg);
  rv5d::Database source, target;
  STATUS rc = rv5Database(srcDb, &source);
  if (!rc) rc = rv5Database(dstDb, &target);
  if (rc) return logged(N, args, rc);
  rv5d::Space* from = nullptr;
  std::string src;
  if (!rv5FindMember(source, srcName, &from, &src)) return logged(N, args, kNotFound);
  if (from->state != rv5d::kNormal) return logged(N, args, kRv5NotNormal);
  rv5d::Space* to = target.space(from->name);
  if (!to || !rv5d::validRelName(dstName)) return logged(N, args, kNotFound);
  if (rv5FindMember(target, dstName, nullptr, nullptr) && !(flags & 0x08)) return logged(N, args, kExists);
  std::string bytes;
  if (!readFile(src, &bytes)) return logged(N, args, kIo);
  uint32_t toId = to->id;
  rc = rv5PutBytes(target, toId, dstName, bytes);
  std::string dst;
  if (!rc && !rv5FindMember(target, dstName, &to, &dst)) rc = kIo;
  if (!rc) rc = writeStub(dstName, dst, *to, target.name);
  return logged(N, args, rc);
}
STATUS QFBRV5RegenerateLinks(uint32_t flags) {
  ENTER_STATUS("QFBRV5RegenerateLinks");
  if (!rv5On()) return logged("QFBRV5RegenerateLinks", "", kRv5Off);
  std::string dbName;
  iniGet("RV5DATABASE", &dbName);
  rv5d::Database db;
  STATUS rc = rv5Database(dbName, &db);
  if (rc) return logged("QFBRV5RegenerateLinks", fmt("flags=%u", flags), rc);
  std::vector<std::string> members;
  for (const auto& space : db.spaces)
    for (const auto& m : rv5d::listMembers(db, space)) {
      members.push_back(m.rel);
      if ((flags & 1) && !rc) rc = writeStub(m.rel, m.path, space, db.name);
    }
  if ((flags & 2) && !rc) {
    std::vector<std::string> stack{settings().dataDir};
    while (!stack.empty()) {
      std::string d = stack.back();
      stack.pop_back();
      for (const auto& s : listDir(d, true)) if (s[0] != '.') stack.push_back(d + "/" + s);
      for (const auto& f : listDir(d, false)) {
        DbHeader h;
        std::string abs = d + "/" + f;
        if (readHeaderAt(abs, &h) == 0 && (h.flags() & kFlagRv5) &&
            std::find(members.begin(), members.end(), canonicalOf(abs)) == members.end())
          unlink(abs.c_str());
      }
    }
  }
  return logged("QFBRV5RegenerateLinks", fmt("flags=%u", flags), rc);
}
STATUS QFBRV5ReconnectTelvaDatabase(const char* path, const char* tableSpace, uint32_t a, uint32_t b) {
  ENTER_STATUS("QFBRV5ReconnectTelvaDatabase");
  if (!rv5On()) return logged("QFBRV5ReconnectTelvaDatabase", "", kRv5Off);
  if (!path || !tableSpace) return kBadArg;
  std::string physical = physicalOf(path);
  DbHeader h;
  STATUS rc = readHeaderAt(physical, &h);
  if (!rc) {
    WriteOp op;
    op.kind = WriteOp::kRv5;
    op.data.assign(reinterpret_cast<const char*>(h.raw + 240), 64);
    memset(&op.data[0], 0, 16);
    memcpy(&op.data[0], tableSpace, std::min<size_t>(strlen(tableSpace), 15));
    rc = serverWrite(physical, op);
  }
  return logged("QFBRV5ReconnectTelvaDatabase", fmt("%s %s %u %u", path, tableSpace, a, b), rc);
}
STATUS QFBRV5GetDbInfoValidity(const char* path, char* instance, uint32_t instanceLimit, char* group, uint32_t groupLimit,
                               char* actualGroup, uint32_t actualGroupLimit, BOOL* exists, BOOL* valid, BOOL* isRv5, uint32_t flags) {
  ENTER_STATUS("QFBRV5GetDbInfoValidity");
  if (!rv5On()) return logged("QFBRV5GetDbInfoValidity", "", kRv5Off);
  if (!path) return kBadArg;
  std::string physical = physicalOf(path), inst;
  DbHeader h;
  bool ex = fileExists(physical), ok = ex && readHeaderAt(physical, &h) == 0;
  iniGet("RV5INSTANCE", &inst);
  std::string grp = ok ? std::string(reinterpret_cast<const char*>(h.raw + 240), strnlen(reinterpret_cast<const char*>(h.raw + 240), 16)) : "";
  if (instance && instanceLimit) copyBounded(instance, instanceLimit - 1, inst);
  if (group && groupLimit) copyBounded(group, groupLimit - 1, grp);
  if (actualGroup && actualGroupLimit) copyBounded(actualGroup, actualGroupLimit - 1, grp);
  if (exists) *exists = ex;
  if (valid) *valid = ok;
  if (isRv5) *isRv5 = ok && (h.flags() & kFlagRv5);
  return logged("QFBRV5GetDbInfoValidity", fmt("%s flags=%u", path, flags), 0);
}
STATUS QFBRV5GetServerInfo(const char* server, uint32_t type, char* out, uint32_t* len) {
  ENTER_STATUS("QFBRV5GetServerInfo");
  if (!rv5On()) return logged("QFBRV5GetServerInfo", "", kRv5Off);
  std::string db;
  iniGet("RV5DATABASE", &db);
  if (out && len && *len) {
    uint32_t n = static_cast<uint32_t>(std::min<size_t>(db.size(), *len));
    memcpy(out, db.data(), n);
    *len = n;
  }
  return logged("QFBRV5GetServerInfo", fmt("%s type=%u", server ? server : "", type), 0);
}

}  // extern "C"
