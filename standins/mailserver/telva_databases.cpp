// Stand-in mail server: the exported C API of libtelva.so, databases (open, create, delete,
// rename, information, replica records, online and offline) and the search.
#include "telva_api.h"

extern "C" {

// =================================================================== databases
STATUS QFBDbOpenExtended(const char* path, uint16_t opts, uint32_t hNames, TSTAMP* since, DHANDLE* h, TSTAMP* data, TSTAMP* nonData) {
  // Resolves the name, reports the data and non-data times, and takes the first free slot. For a
  // database the times come from its header; for anything else both are the file's mtime in
  // microseconds. The handle is (generation << 13) | (slot + 1). Slot 0 on its first use gives (1
  // << 13) | 1 = 8193.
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
    // An unreadable header is not an error here; both times then stay 0.
    if (readHeaderAt(expanded, &hd) == 0) { dt = hd.dataTime(); nt = hd.nonDataTime(); }
  } else {
    struct stat st;
    // Seconds become microseconds: an mtime of 10 gives 10,000,000.
    if (stat(expanded.c_str(), &st) == 0) dt = nt = static_cast<uint64_t>(st.st_mtime) * 1000000ull;
  }
  if (data) tsPut(data, dt);
  if (nonData) tsPut(nonData, nt);
  // The lock covers only the slot search, because the name and times are already resolved.
  std::lock_guard<std::mutex> g(gMutex);
  for (uint32_t i = 0; i < kMaxHandles; ++i) {
    Handle& e = gHandles[i];
    if (e.used) continue;
    e.used = true;
    // The generation is 19 bits and skips 0 when it wraps. Each reuse of a slot gives a different
    // handle from the one issued before it.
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
  // Same as QFBDbOpenExtended with no options, no names and no since, and without the two times.
  return QFBDbOpenExtended(path, 0, 0, nullptr, h, nullptr, nullptr);
}
STATUS QFBDbClose(DHANDLE h) {
  ENTER_STATUS("QFBDbClose");
  std::lock_guard<std::mutex> g(gMutex);
  Handle* e = lookup(h);
  if (!e) return logged("QFBDbClose", fmt("h=%u", h), kBadHandle);
  // Only the used flag is cleared. The generation stays, so the next open of this slot issues a
  // new handle value.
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
  // Parts missing from the string stay 0. "7.0" gives 7, 0, 0, 0.
  sscanf(v.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
  *info = SRVBUILDINFO{a, b, c, d};
  return logged("QFBDbGetMajMinVersion", v, 0);
}
STATUS QFBDbInfoGet(DHANDLE h, char* info) {
  ENTER_STATUS("QFBDbInfoGet");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBDbInfoGet", "", kBadHandle);
  if (!info) return kBadArg;
  // The caller's buffer is taken as 256 bytes: the title at 0 and the comment at 128. Clearing it
  // gives empty strings for non-database handles and unreadable headers.
  memset(info, 0, 256);
  DbHeader hd;
  if (e.mode == DBMODE_DATABASE && readHeaderAt(e.expanded, &hd) == 0) {
    copyBounded(info, kMaxTitle, hd.title());
    copyBounded(info + 128, kMaxComment, hd.comment());
  }
  return logged("QFBDbInfoGet", e.canonical, 0);
}
// Reads one of the two slots that QFBDbInfoGet fills: field 0 is the title, any other value the
// comment. At most 127 characters are taken, and limit is capped at 128.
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
  // Each output is optional; a null pointer is skipped.
  if (data) tsPut(data, hd.dataTime());
  if (nonData) tsPut(nonData, hd.nonDataTime());
  return logged("QFBDbModifiedTime", e.canonical, 0);
}
STATUS QFBDbCreate(const char* path, uint16_t cls, BOOL force) {
  ENTER_STATUS("QFBDbCreate");
  if (!path) return kBadArg;
  // Only the path and force are used: force is passed inverted as createDb's last argument, and
  // cls appears only in the log.
  STATUS rc = createDb(resolvePath(path), "", 0, 0, false, 0, !force);
  return logged("QFBDbCreate", fmt("%s cls=%u force=%d", path, cls, force), rc);
}
// opts, encrypt and maxSize are accepted but have no effect; this does the same as QFBDbCreate.
STATUS QFBDbCreateExtended(const char* path, uint16_t cls, BOOL force, uint16_t opts, uint8_t encrypt, uint32_t maxSize) {
  ENTER_STATUS("QFBDbCreateExtended");
  (void)opts; (void)encrypt; (void)maxSize;
  if (!path) return kBadArg;
  STATUS rc = createDb(resolvePath(path), "", 0, 0, false, 0, !force);
  return logged("QFBDbCreateExtended", fmt("%s cls=%u force=%d", path, cls, force), rc);
}
// Removes a database file. Paths over 1024 characters are refused. The recursive writer mutex is
// held across the checks and the unlink, so no write through that mutex falls between them.
STATUS QFBDbDelete(const char* path) {
  ENTER_STATUS("QFBDbDelete");
  if (!path || strlen(path) > 1024) return logged("QFBDbDelete", "", kBadArg);
  std::string physical = physicalOf(path);
  std::lock_guard<std::recursive_mutex> g(writerMutex());
  if (!fileExists(physical)) return logged("QFBDbDelete", path, kNotFound);
  // A FIFO, a device, a socket or a folder is no database: it is neither opened nor removed.
  if (!isRegularFile(physical)) return logged("QFBDbDelete", path, kNotDatabase);
  DbHeader h;
  Mark m;
  bool header = readHeaderAt(physical, &h) == 0;
  // A protected flag in the header, or any backup mark file, refuses the delete. A mark means a
  // backup context exists until QFBBackupEnd removes it.
  if ((header && (h.flags() & kFlagProtected)) || markLoad(markBase(physical), &m))
    return logged("QFBDbDelete", path, kDeleteRefused);
  if (header && (h.flags() & kFlagRv5)) {  // held in RV5: its member goes too
    std::string rel = dataRelative(physical);
    if (!rv5MemberOf(h, rel).empty()) {
      // The RV5 member is removed before the file. If that fails, the file stays.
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
  // Both checks happen before rename. rename itself would replace an existing target, and the
  // second check turns that case into kExists.
  if (!fileExists(a)) return logged("QFBDbRename", args, kNotFound);
  if (fileExists(b)) return logged("QFBDbRename", args, kExists);
  return logged("QFBDbRename", args, rename(a.c_str(), b.c_str()) == 0 ? 0 : kIo);
}
STATUS QFBDbPathGet(DHANDLE h, char* canonical, char* expanded) {
  ENTER_STATUS("QFBDbPathGet");
  Handle e;
  if (!handleOf(h, &e)) return logged("QFBDbPathGet", "", kBadHandle);
  // Each output is copied within 256 bytes and skipped when null.
  if (canonical) copyBounded(canonical, 256, e.canonical);
  if (expanded) copyBounded(expanded, 256, e.expanded);
  return logged("QFBDbPathGet", e.canonical + " " + e.expanded, 0);
}
// Fills the limits from the header and the file size. Values[0] and [1] are the 32-bit fields at
// header offsets 80 and 84. Values[2] and [3] are the size in KB rounded up: 1025 bytes give 2 and
// 0 bytes give 0.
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
  // A database held in RV5 is sized by its member file when one is recorded.
  if (h.flags() & kFlagRv5) { std::string m = rv5MemberOf(h, canonical); if (!m.empty()) sized = m; }
  struct stat st;
  // A size that cannot be read counts as 0 rather than failing the call.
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
  // The header at offsets 88-107 holds the replica ID (8 bytes), flags (2), cutoff interval (2)
  // and cutoff (8).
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
  // The 20 bytes use the same order and widths that QFBDbReplicaInfoGet reads from header offsets
  // 88-107. The change goes through serverWrite, not a direct file write.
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
  // flags only reaches the log.
  return logged("QFBBringDatabaseOnline", fmt("%s flags=%u", path, flags), serverWrite(physicalOf(path), op));
}
STATUS QFBTakeDatabaseOffline(const char* path, uint32_t wait, uint32_t flags) {
  ENTER_STATUS("QFBTakeDatabaseOffline");
  if (!path) return kBadArg;
  WriteOp op;
  op.kind = WriteOp::kState;
  // Only kStOffline is set. wait and flags are logged but not acted on. QFBBackupStart refuses a
  // database in this state.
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
  // Logging counts as present only when the control file loads and its style is not "none". The
  // database is reported as logged only if its header also has kFlagLogged.
  bool haveLog = logLoad(&ctl) == 0 && ctl.style != "none";
  BOOL lg = haveLog && (hd.flags() & kFlagLogged) ? 1 : 0;
  if (isLogged) *isLogged = lg;
  if (logId) memcpy(logId->Bytes, haveLog ? ctl.logId : hd.logId(), 16);
  // Without a log the returned log id is all zero.
  if (logId && !haveLog) memset(logId->Bytes, 0, 16);
  if (dbIId) memcpy(dbIId->Bytes, hd.dbIId(), 16);
  // The extent is the active extent number, or 0 without a log.
  if (extent) *extent = haveLog ? ctl.active : 0;
  return logged("QFBDbGetLogInfo", fmt("%s flags=%u logged=%d", e.canonical.c_str(), flags, lg), 0);
}

// =================================================================== search
namespace {
// entry starts at 0, so the first reported item gets EntryNumber 1.
struct SearchState {
  uint16_t type;
  TELVA_SEARCH_CB cb;
  void* ctx;
  uint32_t entry = 0;
};
// Builds one summary for the callback. It starts with 2 placeholder bytes for the item count,
// which is written last. Paths that cannot be stat'ed are skipped: no callback, and the entry
// number is not used. The callback's status is returned and ends the walk when non-zero.
STATUS report(SearchState* s, const std::string& abs, const std::string& name, bool dir, bool match) {
  struct stat st;
  if (stat(abs.c_str(), &st) != 0) return 0;
  std::string rel = canonicalOf(abs), summary(2, '\0');
  uint16_t count = 0;
  const char* type = dir ? "$DIR" : "$DB";
  // The length is truncated to 32 bits for a number item.
  uint32_t len = static_cast<uint32_t>(st.st_size);
  uint64_t mod = static_cast<uint64_t>(st.st_mtime) * 1000000ull;
  std::string title;
  DbHeader h;
  if (!dir && readHeaderAt(abs, &h) == 0) {
    // For a database with a readable header, the later of its data and non-data times replaces the
    // mtime.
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
// Collects and sorts the names first, so items come in byte order and the directory is closed
// before any recursion. An unreadable directory, at any depth, ends the whole search with kIo.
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
      // Hidden directories are neither reported nor descended into.
      if (n[0] == '.') continue;
      // Every SEARCH_TYPE_DIRECTORIES bit must be set to report directories. Descending depends
      // only on SEARCH_TYPE_SUBDIRS, so subfolders are searched even when folders are not
      // reported.
      if ((s->type & SEARCH_TYPE_DIRECTORIES) == SEARCH_TYPE_DIRECTORIES) rc = report(s, abs, n, true, true);
      if (!rc && (s->type & SEARCH_TYPE_SUBDIRS)) rc = walk(s, abs);
    } else if ((s->type & SEARCH_TYPE_DATABASES) == SEARCH_TYPE_DATABASES && endsWith(n, ".qfb")) {
      // Hidden .qfb files are still reported, but without the match flag.
      rc = report(s, abs, n, false, n[0] != '.');
    }
    if (rc) return rc;
  }
  return 0;
}
}  // namespace

// Walks the folder of a directory handle and reports entries through the callback. hFormula, view,
// flags and since appear only in the log; since does not filter anything. until gets the time
// taken before the walk, so items that change during it fall after until.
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
  // The pointer points into the caller's summary and stays valid only as long as that buffer does.
  if (value) *value = const_cast<uint8_t*>(v);
  if (len) *len = l;
  if (type) *type = t;
  return 1;
}
// Renders one item as text. Numbers are decimal from 4 little-endian bytes, so 1234 becomes
// "1234". Timestamps use ConvertTSTAMPToText, up to 80 characters, and stay empty if that fails
// while the call still returns 1. Other items are copied as they are, bounded by size - 1.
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

}  // extern "C"
