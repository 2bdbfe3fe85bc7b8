// Stand-in mail server: the exported C API of libtelva.so, the text helpers, the runtime, time
// and text conversions, settings, texts and identity.
#include "telva_api.h"

#include "imagedigest.h"

extern "C" {

// =================================================================== text helpers
STATUS TXT_string_bytes(const char* text, uint16_t len, uint16_t* count, void* cls) {
  // Counts the bytes of text before its first NUL, reading at most len bytes. A len of 0xFFFF
  // means the caller sets no limit; the scan then stops at 0xFFFE, so the count always fits in
  // uint16_t. For "abc" with len 2 the count is 2, and with len 0xFFFF it is 3. The class argument
  // is not used.
  ENTER("TXT_string_bytes", kInjected);
  (void)cls;
  // A null text or count returns kBadArg and does not write *count. Both success and failure go
  // through logged.
  if (!text || !count) return logged("TXT_string_bytes", "", kBadArg);
  *count = static_cast<uint16_t>(len == 0xFFFF ? strnlen(text, 0xFFFE) : strnlen(text, len));
  return logged("TXT_string_bytes", fmt("%u", *count), 0);
}
// Counts UTF-8 characters over the same byte span TXT_string_bytes measures, by counting every
// byte that is not a continuation byte. Unlike TXT_string_bytes, it logs neither success nor
// failure.
STATUS TXT_string_chars(const char* text, uint16_t len, uint16_t* count, void* cls) {
  ENTER("TXT_string_chars", kInjected);
  (void)cls;
  if (!text || !count) return kBadArg;
  size_t n = len == 0xFFFF ? strnlen(text, 0xFFFE) : strnlen(text, len);
  uint16_t c = 0;
  // A continuation byte has the pattern 10xxxxxx, so masking with 0xC0 gives 0x80 only for those
  // bytes. "é" stored as C3 A9 counts as one character, and a stray continuation byte counts as
  // none.
  for (size_t i = 0; i < n; ++i) if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++c;
  *count = c;
  return 0;
}

// =================================================================== runtime
static STATUS initWith(const char* name, const std::string& ini) {
  // The mutex is held across the settings load and the count bump, so two threads initialising at
  // once never interleave. A failed load leaves gProcInit unchanged.
  std::lock_guard<std::mutex> g(gMutex);
  STATUS rc = loadSettings(ini);
  if (rc) return logged(name, ini, rc);
  // gProcInit is a reference count: each successful init adds one, and TelvaTerm takes one away
  // and cleans up only when it reaches zero.
  ++gProcInit;
  return logged(name, fmt("%s count=%d", ini.c_str(), gProcInit), 0);
}
// The settings file is named by an argument that starts with '=', and the rest of that argument is
// the path. When several are given, the last one wins; with none, ./telva.ini is used. argv
// {"prog", "=/tmp/t.ini"} loads /tmp/t.ini.
STATUS TelvaInitExtended(int argc, char** argv) {
  ENTER("TelvaInitExtended", fault_);
  std::string ini = "./telva.ini";
  for (int i = 0; argv && i < argc; ++i)
    if (argv[i] && argv[i][0] == '=') ini = argv[i] + 1;
  return initWith("TelvaInitExtended", ini);
}
STATUS TelvaInitIni(const char* ini) {
  ENTER("TelvaInitIni", fault_);
  // A null or empty path falls back to ./telva.ini, the same default TelvaInitExtended uses.
  return initWith("TelvaInitIni", ini && *ini ? ini : "./telva.ini");
}
STATUS TelvaInitThread(void) {
  ENTER("TelvaInitThread", fault_);
  // Thread init needs a successful process init first. Without it, the thread counter is left
  // alone and kNotInit is returned.
  if (!gProcInit) return logged("TelvaInitThread", "", kNotInit);
  ++tThreadInit;
  return logged("TelvaInitThread", fmt("count=%d", tThreadInit), 0);
}
// Undoes one process init. On the last one it frees every used handle, closes the descriptor of
// each apply context, clears the contexts and drops all running digests. A call with nothing
// initialised is only logged.
void TelvaTerm(void) {
  std::lock_guard<std::mutex> g(gMutex);
  if (gProcInit <= 0) { logged("TelvaTerm", "not initialised", 0); return; }
  if (--gProcInit == 0) {
    int open = 0;
    for (auto& h : gHandles) if (h.used) { ++open; h.used = false; }
    // The LEAK line is written to the call log only when handles or apply contexts were still open
    // at the final term.
    if (open || !gApply.empty()) callLog(fmt("LEAK handles=%d contexts=%zu", open, gApply.size()).c_str());
    for (auto& a : gApply) if (a.second.fd >= 0) close(a.second.fd);
    gApply.clear();
    runningDigestDropAll();
  }
  logged("TelvaTerm", fmt("count=%d", gProcInit), 0);
}
void TelvaTermThread(void) {
  // The thread count never drops below zero, so an unmatched TelvaTermThread changes nothing and
  // is just logged.
  if (tThreadInit > 0) --tThreadInit;
  logged("TelvaTermThread", fmt("count=%d", tThreadInit), 0);
}

// =================================================================== time and text
STATUS ConvertTSTAMPToText(const void* intl, const TSFMT* format, const TSTAMP* ts, char* out, uint16_t limit, uint16_t* len) {
  // Formats a timestamp as date, time or both. The stored value counts microseconds since the Unix
  // epoch, and a null format selects a fixed default.
  ENTER("ConvertTSTAMPToText", fault_);
  if (!ts || !out) return kBadArg;
  uint64_t v = tsGet(*ts);
  TSFMT f = format ? *format : TSFMT{0, 0, 0, 2};
  time_t secs = static_cast<time_t>(v / 1000000ull);
  struct tm tmv;
  // kBadTime is returned for a zero timestamp, a time localtime_r cannot convert, or a year past
  // 9999. The year check keeps the year field at four digits.
  if (v == 0 || !localtime_r(&secs, &tmv) || tmv.tm_year + 1900 > 9999) return kBadTime;
  // Date style 4 forces the "-" separator and, in the next branch, year-first order whatever the
  // locale says. Otherwise both separators come from the intl block, with "-" and ":" as
  // fallbacks.
  std::string ds = f.Date == 4 ? "-" : sepOf(intl, 33, "-"), tsep = sepOf(intl, 38, ":");
  char date[48], tim[48], zone[40] = "";
  // Month-first order (MM-DD-YYYY instead of YYYY-MM-DD) is used only when the intl flags ask for
  // it and the date style is not 4.
  if (f.Date != 4 && (intlFlags(intl) & TELVA_INTL_DATE_MDY))
    snprintf(date, sizeof date, "%02d%s%02d%s%04d", tmv.tm_mon + 1, ds.c_str(), tmv.tm_mday, ds.c_str(), tmv.tm_year + 1900);
  else
    snprintf(date, sizeof date, "%04d%s%02d%s%02d", tmv.tm_year + 1900, ds.c_str(), tmv.tm_mon + 1, ds.c_str(), tmv.tm_mday);
  snprintf(tim, sizeof tim, "%02d%s%02d%s%02d", tmv.tm_hour, tsep.c_str(), tmv.tm_min, tsep.c_str(), tmv.tm_sec);
  // Time style 1 appends hundredths taken from the sub-second microseconds: a remainder of 456789
  // µs gives 45, printed as ".45".
  if (f.Time == 1) {
    size_t l = strlen(tim);
    snprintf(tim + l, sizeof tim - l, ".%02u", static_cast<unsigned>((v % 1000000ull) / 10000ull));
  }
  // Zone style 1 appends the local UTC offset, converted from seconds to minutes: an offset of
  // -330 minutes prints as "Z-05:30".
  if (f.Zone == 1) {
    long off = tmv.tm_gmtoff / 60;
    snprintf(zone, sizeof zone, "Z%c%02ld:%02ld", off < 0 ? '-' : '+', labs(off) / 60, labs(off) % 60);
  }
  // Structure 0 gives the date alone and 1 gives time and zone. Any other value gives date, a
  // space, then time and zone.
  std::string s = f.Structure == 0 ? std::string(date) : f.Structure == 1 ? std::string(tim) + zone : std::string(date) + " " + tim + zone;
  // The text is cut to limit bytes and gets a NUL only if room is left, so a result of exactly
  // limit bytes has none. *len receives the byte count without any terminator.
  size_t n = std::min<size_t>(s.size(), limit);
  memcpy(out, s.data(), n);
  if (n < limit) out[n] = '\0';
  if (len) *len = static_cast<uint16_t>(n);
  return 0;
}
STATUS ConvertTextToTSTAMP(const void* intl, const TSFMT* format, char** text, uint16_t len, TSTAMP* out) {
  // Parses text laid out as ConvertTSTAMPToText writes it, year first. On success it moves *text
  // past the characters used, so the caller can carry on after the timestamp. The intl block is
  // ignored, and any single non-digit counts as a separator.
  ENTER("ConvertTextToTSTAMP", fault_);
  (void)intl;
  if (!text || !*text || !out) return kBadArg;
  TSFMT f = format ? *format : TSFMT{0, 0, 0, 2};
  std::string s(*text, strnlen(*text, len));
  size_t pos = 0;
  // Reads exactly the given number of decimal digits. Fewer, such as "7" where two are wanted,
  // makes it answer false, with pos already past what it read.
  auto num = [&](int digits, int* v) {
    int r = 0, k = 0;
    while (k < digits && pos < s.size() && isdigit(static_cast<unsigned char>(s[pos]))) { r = r * 10 + (s[pos++] - '0'); ++k; }
    *v = r;
    return k == digits;
  };
  // Consumes one character only when it is not a digit.
  auto sep = [&]() { if (pos < s.size() && !isdigit(static_cast<unsigned char>(s[pos]))) { ++pos; return true; } return false; };
  struct tm tmv;
  memset(&tmv, 0, sizeof tmv);
  time_t now = time(nullptr);
  localtime_r(&now, &tmv);
  // Date fields default to today's local date and time fields to zero, so a time-only string
  // (structure 1) lands on today.
  int y = tmv.tm_year + 1900, mo = tmv.tm_mon + 1, d = tmv.tm_mday, h = 0, mi = 0, se = 0, hu = 0;
  bool ok = true;
  if (f.Structure != 1) ok = num(4, &y) && sep() && num(2, &mo) && sep() && num(2, &d);
  if (ok && f.Structure != 0) {
    // With structure 2, date and time must be split by exactly one space.
    if (f.Structure == 2) ok = pos < s.size() && s[pos++] == ' ';
    ok = ok && num(2, &h) && sep() && num(2, &mi) && sep() && num(2, &se);
    // The ".hh" hundredths part is optional, but once the dot is present two digits must follow.
    if (ok && pos < s.size() && s[pos] == '.') { ++pos; ok = num(2, &hu); }
  }
  bool zoned = false;
  long zoneMin = 0;
  // A zone suffix is read only when at least seven characters remain, the length of "Z+05:30". A
  // shorter tail is left unread, and the time is taken as local.
  if (ok && pos < s.size() && s[pos] == 'Z' && pos + 6 < s.size() + 0) {
    char sign = s[pos + 1];
    pos += 2;
    int zh = 0, zm = 0;
    ok = (sign == '+' || sign == '-') && num(2, &zh) && sep() && num(2, &zm);
    // The zone is stored in minutes east of UTC: "Z-05:30" gives -330.
    zoneMin = (sign == '-' ? -1 : 1) * (zh * 60 + zm);
    zoned = true;
  }
  // The ranges are loose: day 31 is accepted in any month and second 60 is allowed. Such values
  // are left to mktime or timegm to normalise.
  if (!ok || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return kBadTime;
  struct tm t;
  memset(&t, 0, sizeof t);
  t.tm_year = y - 1900; t.tm_mon = mo - 1; t.tm_mday = d; t.tm_hour = h; t.tm_min = mi; t.tm_sec = se; t.tm_isdst = -1;
  // A zoned time is read as UTC by timegm and then shifted by the offset, so 10:00 with Z+02:00
  // becomes 08:00 UTC. An unzoned time goes through mktime with tm_isdst -1, so the library
  // decides daylight saving.
  time_t secs = zoned ? timegm(&t) - zoneMin * 60 : mktime(&t);
  // A result at or before the epoch is rejected, and so is mktime's -1 for failure.
  if (secs <= 0) return kBadTime;
  // Hundredths are stored as steps of 10 000 µs, matching the microsecond value
  // ConvertTSTAMPToText reads back.
  tsPut(out, static_cast<uint64_t>(secs) * 1000000ull + static_cast<uint64_t>(hu) * 10000ull);
  *text += pos;
  return 0;
}
// A null pointer compares as timestamp zero. The result is -1, 0 or 1.
int TstampCompare(const TSTAMP* a, const TSTAMP* b) {
  uint64_t x = a ? tsGet(*a) : 0, y = b ? tsGet(*b) : 0;
  return x < y ? -1 : x > y ? 1 : 0;
}
// Reports the standard offset in minutes east of UTC with any daylight hour removed, and dst as 0
// or 1. A local offset of 7200 s during daylight saving gives zone 60 and dst 1.
void SysCurrentTimeZone(int32_t* zone, int32_t* dst) {
  time_t now = time(nullptr);
  struct tm tmv;
  localtime_r(&now, &tmv);
  if (dst) *dst = tmv.tm_isdst > 0 ? 1 : 0;
  if (zone) *zone = static_cast<int32_t>(tmv.tm_gmtoff / 60 - (tmv.tm_isdst > 0 ? 60 : 0));
}
// Fills t->GM from t's local fields, zone and dst. It returns 0 on success and 1 on a fault, a
// null t or any invalid field.
BOOL TstampLocalToGM(TELVATIME* t) {
  STATUS f;
  if (faulted("TstampLocalToGM", &f) || !t) return 1;
  // The table allows 29 days in February. The leap test below then refuses the 29th in years not
  // divisible by 4, or divisible by 100 but not by 400.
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
  // The fields are read as if they were UTC; then the zone in minutes and one hour per dst are
  // subtracted, the same convention SysCurrentTimeZone reports. 12:00 local with zone 60 and dst 1
  // gives 10:00 GM.
  long long secs = static_cast<long long>(timegm(&tmv)) - 60LL * t->zone - 3600LL * t->dst;
  // A time that falls before the epoch after the shift is rejected.
  if (secs < 0) return 1;
  tsPut(&t->GM, static_cast<uint64_t>(secs) * 1000000ull + static_cast<uint64_t>(t->hundredths) * 10000ull);
  return 0;
}

// =================================================================== settings, texts, identity
uint16_t SysGetDataDirectory(char* buf) {
  ENTER("SysGetDataDirectory", 0);
  if (!buf) return 0;
  // The caller's buffer is taken to hold 1024 bytes. The return value is the length of the data
  // directory copied in, or 0 for a null buffer.
  copyBounded(buf, 1024, settings().dataDir);
  return static_cast<uint16_t>(strlen(buf));
}
BOOL SysGetEnvironmentString(const char* name, char* out, uint16_t limit) {
  ENTER("SysGetEnvironmentString", 0);
  std::string v;
  // A missing key, like a null argument, returns 0 and leaves out untouched. A found value is
  // copied within limit, and 1 is returned.
  if (!name || !out || !iniGet(name, &v)) { logged("SysGetEnvironmentString", name ? name : "", 0); return 0; }
  copyBounded(out, limit, v);
  logged("SysGetEnvironmentString", fmt("%s=%s", name, v.c_str()), 1);
  return 1;
}
void SysGetIntlSettings(LOCALEFORMAT* s, uint16_t size) {
  STATUS f;
  if (faulted("SysGetIntlSettings", &f) || !s) return;
  LOCALEFORMAT l;
  // Returns a zeroed locale block with "-" and ":" as separators and no flags set. At most size
  // bytes are copied, so a caller with a shorter struct gets only its prefix.
  memset(&l, 0, sizeof l);
  copyBounded(l.DateSep, 4, "-");
  copyBounded(l.TimeSep, 4, ":");
  memcpy(s, &l, std::min<size_t>(size, sizeof l));
}
void* SysGetXMBCSCLS(void) { return gCls; }
uint16_t SysLoadString(uint32_t module, STATUS code, char* buf, uint16_t size) {
  ENTER("SysLoadString", 0);
  (void)module;
  // The module is ignored, and the code is masked with TELVA_STATUS_MASK before the text lookup.
  const char* t = statusText(code & TELVA_STATUS_MASK);
  // The size check comes first because size - 1u on zero would wrap to a huge bound. An unknown
  // code also returns 0.
  if (!t || !buf || size == 0) return 0;
  copyBounded(buf, size - 1u, t);
  return static_cast<uint16_t>(strlen(buf));
}
// Converts between Latin-1 and UTF-8 only when the STANDIN_Charset setting is latin1 in any case:
// mode 0 converts to UTF-8 and mode 1 back to Latin-1. Otherwise bytes are copied unchanged, and
// an unset charset counts as otherwise. The output is cut at limit, is not NUL-terminated, and its
// length is returned.
uint16_t SysTranslate(uint16_t mode, const char* in, uint16_t len, char* out, uint16_t limit) {
  ENTER("SysTranslate", 0);
  if (!in || !out) return 0;
  std::string cs;
  iniGet("STANDIN_Charset", &cs);
  std::string o;
  if (strcasecmp(cs.c_str(), "latin1") == 0 && mode == 0) {
    for (uint16_t i = 0; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      // Each byte of 0x80 or above becomes two bytes: 0xE9 becomes C3 A9.
      if (c < 0x80) o += static_cast<char>(c);
      else { o += static_cast<char>(0xC0 | (c >> 6)); o += static_cast<char>(0x80 | (c & 0x3F)); }
    }
  } else if (strcasecmp(cs.c_str(), "latin1") == 0 && mode == 1) {
    for (uint16_t i = 0; i < len; ++i) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      // Only two-byte sequences are folded back: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9. A lead
      // byte at the very end, and the bytes of longer sequences, are copied one by one.
      if ((c & 0xE0) == 0xC0 && i + 1 < len) { o += static_cast<char>(((c & 0x1F) << 6) | (in[i + 1] & 0x3F)); ++i; }
      else o += static_cast<char>(c);
    }
  } else o.assign(in, len);
  size_t n = std::min<size_t>(o.size(), limit);
  memcpy(out, o.data(), n);
  return static_cast<uint16_t>(n);
}
// Reads a key file, with relative names resolved through resolvePath. Its first line must be
// exactly "TELVA-STANDIN-KEY 1", and the user name is the second line, or the rest of the file
// when no newline follows. telvadmin init writes key files in this form.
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
  // Only info type 7 is served; any other type, or a null buffer, gives kBadArg.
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
  // The key file comes from ServerKeyFileName, falling back to KeyFilename, and out is taken to
  // hold 256 bytes. With a null out the key file is still read, but kBadArg is returned.
  if (!iniGet("ServerKeyFileName", &key)) iniGet("KeyFilename", &key);
  STATUS rc = keyName(key.c_str(), &name);
  if (!rc && out) copyBounded(out, 256, name);
  return logged("KEYFGetUserName", name, out ? rc : kBadArg);
}
STATUS SysPathNetConstruct(const char* port, const char* server, const char* file, char* out) {
  (void)port; (void)server; (void)file; (void)out;
  // Always answers kNotSupported and builds no path.
  return logged("SysPathNetConstruct", "", kNotSupported);
}
BOOL SysUnlockObject(uint32_t h) { (void)h; return 1; }
STATUS SysMemFree(uint32_t h) { (void)h; return 0; }

}  // extern "C"
