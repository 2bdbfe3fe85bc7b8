// Stand-in mail server: the state and helpers that the areas of the exported C API share
// (see telva_api.h).
#include "telva_api.h"

namespace tvapi {

std::mutex gMutex;  // guards everything below
int gProcInit = 0;
// Set per thread; needInit only logs a thread that has not set it, unless StrictThreads turns that
// into kNotInit.
thread_local int tThreadInit = 0;

// A handle's low 13 bits pick slot index minus 1, and the bits above must equal the slot's gen
// (see lookup).
Handle gHandles[kMaxHandles];

std::map<uint32_t, ApplyCtx> gApply;
uint32_t gNextCtx = 1;

ArchivePass gPass;

std::map<MEMHANDLE, std::string> gLists;
MEMHANDLE gNextList = 1;
char gCls[8] = "XMBCS";

// ---- call log and faults
std::string fmt(const char* f, ...) {
  char b[2048];
  va_list ap;
  va_start(ap, f);
  // vsnprintf truncates longer text to 2047 bytes plus NUL, so the log line is cut rather than
  // overflowing.
  vsnprintf(b, sizeof b, f, ap);
  va_end(ap);
  return b;
}
// Returns rc unchanged so a caller can write return logged(...).
STATUS logged(const char* name, const std::string& args, STATUS rc) {
  callLog(fmt("%s %s -> %u", name, args.c_str(), rc).c_str());
  return rc;
}
// faultFor reports through hit whether an injected fault applies to name; only then is the fault
// logged and the caller (the ENTER macros) returns *rc.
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
    // With the default of 0 the missing thread init is only logged and the call goes on.
    if (iniNumber("STANDIN_StrictThreads", 0)) return kNotInit;
  }
  return 0;
}

void copyBounded(char* out, size_t limit, const std::string& s) {  // ≤ limit bytes + NUL
  // out must have room for limit + 1 bytes, since the NUL goes after the n copied bytes.
  size_t n = std::min(limit, s.size());
  memcpy(out, s.data(), n);
  out[n] = '\0';
}

// ---- handles
Handle* lookup(DHANDLE h) {
  // Example: h = (3 << 13) | 5 gives slot 4 with gen 3; index 0 or above 4096 is rejected, and a
  // freed or reused slot fails the gen test.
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
  // Comparing against dataDir plus "/" keeps "/data/mail/a.qfb" → "mail/a.qfb" but leaves
  // "/database" unchanged.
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
  // Only one level of link is followed; the target is not checked for being a link again.
  if (isLinkFile(abs, &target)) abs = target;
  *expanded = abs;
  DbHeader h;
  STATUS rc = readHeaderAt(abs, &h);
  if (rc == kNotFound) return kNotFound;
  // An unreadable header means kNotDatabase only for a .qfb name; any other name reads as
  // kNotFound.
  if (rc) return endsWith(abs, ".qfb") ? kNotDatabase : kNotFound;
  *mode = DBMODE_DATABASE;
  return 0;
}

STATUS dbOf(DHANDLE h, Handle* e) {
  if (!handleOf(h, e)) return kBadHandle;
  // A valid handle that names a directory gives kBadArg rather than kBadHandle.
  return e->mode == DBMODE_DATABASE ? 0 : kBadArg;
}


// ---- time text
std::string sepOf(const void* intl, size_t off, const char* dflt) {
  if (!intl) return dflt;
  const char* s = static_cast<const char*>(intl) + off;
  // A separator is at most 4 bytes; an empty one falls back to dflt.
  size_t n = strnlen(s, 4);
  return n ? std::string(s, n) : std::string(dflt);
}

uint16_t intlFlags(const void* intl) {
  uint16_t flags = 0;
  if (intl) memcpy(&flags, intl, sizeof flags);
  return flags;
}

// ---- summary buffer
void addItem(std::string* buf, const char* name, uint16_t type, const void* value, size_t len) {
  uint8_t b[2];
  size_t nl = strlen(name);
  // Each entry is a 2-byte name length, the name, a 2-byte type, a 2-byte value length and the
  // value; the leading count is not written here.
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
    // Example: name "Form" (nl 4) with a 6-byte value moves p by 16 to the next entry.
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
  // Either a failed database lookup or a missing member yields "".
  if (rv5Database(stubText(h, 272, 24), &db) != 0 || !rv5FindMember(db, rel, nullptr, &path)) return "";
  return path;
}

}  // namespace tvapi
