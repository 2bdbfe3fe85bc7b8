// telvadmin: admin program of the stand-in mail server. Sets up a data directory, creates and
// writes databases (as the server would, from another process), drives the transaction log,
// adds backup hooks and faults, and shows headers, log state, digests and the call log.
// Usage: telvadmin -d <datadir> <command> ...   Output is key=value lines; exit 0 on success,
// 1 with "error <status>: <text>" on stderr otherwise.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "tvcore.h"

using namespace tv;

namespace {

// Holds the command line split into positional words and option pairs, in the order given. Lookups
// take the first match, so a repeated option keeps its first value.
struct Args {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  std::string missingValue;  // an option given last without its value
  bool has(const char* k) const { for (auto& o : opts) if (o.first == k) return true; return false; }
  std::string get(const char* k, const std::string& d = "") const { for (auto& o : opts) if (o.first == k) return o.second; return d; }
};
// Options that take no value.
bool isFlag(const std::string& k) { return k == "--logged" || k == "--image" || k == "--clear"; }

// Prints "error <status>: <text>" to stderr, followed by ": what" when what is given, and returns
// exit code 1. An unknown status prints "failed".
int fail(STATUS rc, const std::string& what = "") {
  const char* t = statusText(rc);
  fprintf(stderr, "error %u: %s%s%s\n", rc, t ? t : "failed", what.empty() ? "" : ": ", what.c_str());
  return 1;
}

// Limits of what telvadmin accepts: a body below 4 GiB (sizes are reported in 32 bits) and
// writes held in memory.
constexpr unsigned long long kMaxBodyKB = 4194303;
// 4194303 KB is 4 GiB minus 1 KiB, so every body size fits in 32 bits.
constexpr unsigned long long kMaxBodyBytes = kMaxBodyKB * 1024;
// 64 MiB is the largest single write, which is held in memory.
constexpr unsigned long long kMaxWriteLen = 64ull << 20;
constexpr unsigned long long kMaxU32 = 0xFFFFFFFFull;

// A whole number written in decimal (or hex after "0x"), without sign, from lo to hi.
bool parseNumber(const std::string& text, unsigned long long lo, unsigned long long hi, unsigned long long* out) {
  // Text is read as hex only when "0x" is followed by at least one digit. "0x" alone is read as
  // decimal and fails on the 'x'; signs, spaces and empty text are refused.
  bool hexadecimal = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  std::string digits = hexadecimal ? text.substr(2) : text;
  // Twenty digits is the most any 64-bit value needs in decimal, so longer text is refused before
  // the loop.
  if (digits.empty() || digits.size() > 20) return false;
  unsigned long long v = 0, base = hexadecimal ? 16 : 10;
  for (char c : digits) {
    int d = isdigit(static_cast<unsigned char>(c)) ? c - '0'
            : (hexadecimal && isxdigit(static_cast<unsigned char>(c))) ? tolower(c) - 'a' + 10 : -1;
    // Refuses any digit that would carry v past the 64-bit maximum: "18446744073709551616" fails
    // on its last digit.
    if (d < 0 || v > (~0ull - static_cast<unsigned>(d)) / base) return false;
    v = v * base + static_cast<unsigned>(d);
  }
  // When the value is refused, *out is left unwritten.
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}
std::string rangeText(const std::string& what, unsigned long long lo, unsigned long long hi) {
  return what + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi);
}
// Reads the number option k into *out (dflt when it is absent); prints the error and answers
// false when it is not a whole number from lo to hi.
bool numOpt(const Args& a, const char* k, unsigned long long dflt, unsigned long long lo, unsigned long long hi,
            unsigned long long* out) {
  *out = dflt;
  // An absent option yields dflt. A present one that fails parsing leaves *out at dflt and prints
  // the allowed range.
  if (!a.has(k) || parseNumber(a.get(k), lo, hi, out)) return true;
  fail(kBadArg, rangeText(k, lo, hi));
  return false;
}
// A byte value: one or two hex digits.
bool parseByte(const std::string& text, char* out) {
  unsigned long long v = 0;
  // Prefixing "0x" lets parseNumber do the work: "ff" gives 255, while "0x1" fails because it
  // becomes "0x0x1".
  if (text.empty() || text.size() > 2 || !parseNumber("0x" + text, 0, 255, &v)) return false;
  *out = static_cast<char>(v);
  return true;
}
bool textFits(const std::string& what, const std::string& text, size_t max) {
  // Prints the error and answers false when text is longer than max bytes.
  if (text.size() <= max) return true;
  fail(kBadArg, what + " is longer than " + std::to_string(max) + " bytes");
  return false;
}
int usage() {
  fprintf(stderr, "usage: telvadmin -d <datadir> <command> [arguments]\n");
  // Usage errors exit with 2 and other failures with 1.
  return 2;
}

STATUS needDb(const std::string& name, std::string* physical, DbHeader* h) {
  *physical = physicalOf(name);
  return readHeaderAt(*physical, h);
}

// The log folder a TRANSLOG_Path value names, as the server resolves it.
std::string logDirOf(const std::string& dataDir, std::string v) {
  // An empty value means "translog". Relative values are placed under dataDir, and trailing
  // slashes are dropped except for a lone "/". dataDir "/d" with "logs/" gives "/d/logs".
  if (v.empty()) v = "translog";
  if (v[0] != '/') v = dataDir + "/" + v;
  while (v.size() > 1 && v.back() == '/') v.pop_back();
  return v;
}
std::string logDirTooLong(const std::string& what) {
  return what + " makes extent paths longer than " + std::to_string(kMaxExtentPath) + " bytes (at most " +
         std::to_string(kMaxLogDir) + " for the folder)";
}

int cmdInit(const Args& a, const std::string& dir) {
  if (!a.has("--server") || a.get("--server").empty()) return usage();
  std::string style = a.get("--log", "archive");
  if (style != "archive" && style != "circular" && style != "none") return fail(kBadArg, "--log must be archive, circular or none");
  unsigned long long extentKB = 0, build = 0;
  // --build is range-checked here even though it is written to telva.ini only when given; 190 is
  // just the value checked when it is absent.
  if (!numOpt(a, "--extent-kb", 64, 1, kMaxExtentKB, &extentKB) || !numOpt(a, "--build", 190, 1, 65535, &build)) return 1;
  std::string absDir = dir;
  // The log folder limit applies to the absolute path, so a relative -d is joined to the working
  // directory first. If getcwd fails, the relative path is checked instead.
  if (absDir[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd)) absDir = std::string(cwd) + "/" + dir;
  }
  if (logDirOf(absDir, a.get("--logdir")).size() > kMaxLogDir) return fail(kBadArg, logDirTooLong("--logdir"));
  // The result of mkdir is ignored, so an existing directory is reused; the writes that follow
  // report real failures.
  mkdir(dir.c_str(), 0700);
  std::string ini = "ServerKeyFileName=server.key\nTRANSLOG_Path=" + a.get("--logdir", "translog") +
                    "\nSTANDIN_LogStyle=" + style + "\nSTANDIN_ExtentKB=" + std::to_string(extentKB) + "\n";
  if (a.has("--build")) ini += "STANDIN_Build=" + a.get("--build") + "\n";
  if (a.has("--version")) ini += "STANDIN_Version=" + a.get("--version") + "\n";
  STATUS rc = writeFileAtomic(dir + "/telva.ini", ini);
  // Settings are loaded from the new file before server.key and standinDir are used, so both
  // resolve inside this data directory.
  if (!rc) rc = loadSettings(dir + "/telva.ini");
  // The key file's second line, "CN=<server>/O=<org>" with org defaulting to Test, is the name
  // that keyName returns.
  if (!rc) rc = writeFileAtomic(dir + "/server.key", "TELVA-STANDIN-KEY 1\nCN=" + a.get("--server") + "/O=" + a.get("--org", "Test") + "\n");
  // These folders are made even when an earlier step failed; that failure is reported afterwards,
  // and logInit runs only on success.
  mkdir(standinDir().c_str(), 0700);
  mkdir((standinDir() + "/backup").c_str(), 0700);
  if (!rc) rc = logInit(style, static_cast<uint32_t>(extentKB));
  if (rc) return fail(rc);
  printf("datadir=%s\n", settings().dataDir.c_str());
  return 0;
}

int cmdShow(const std::string& name) {
  std::string physical;
  DbHeader h;
  // Prints a database's header fields and digests as key=value lines. Digest failures are not
  // reported and leave the value at 0.
  STATUS rc = needDb(name, &physical, &h);
  if (rc) return fail(rc, name);
  uint64_t img = 0, size = 0, content = 0;
  imageDigest(physical, &img, &size);
  contentDigest(physical, &content);
  // The LSN is printed as its high 32 bits, a colon, then its low 32 bits: 0x0000000300000010
  // shows as 3:16.
  uint64_t lsn = h.lastLsn();
  // recovered shows end when both recovered flags are set, because end is tested first.
  printf("path=%s\ndbiid=%s\nlogid=%s\nlastlsn=%llu:%llu\ndatatime=%llu\nnondatatime=%llu\ncreated=%llu\n"
         "logged=%d\nprotected=%d\nrv5=%d\nbuild=%u\nquotakb=%u\nwarningkb=%u\ntitle=%s\n"
         "offline=%d\nrestored=%d\nrecovered=%s\nincomplete=%d\nrecords=%u\nsize=%llu\nimage=%016llx\ncontent=%016llx\n",
         physical.c_str(), hex(h.dbIId(), 16).c_str(), hex(h.logId(), 16).c_str(),
         static_cast<unsigned long long>(lsn >> 32), static_cast<unsigned long long>(lsn & 0xFFFFFFFFu),
         static_cast<unsigned long long>(h.dataTime()), static_cast<unsigned long long>(h.nonDataTime()),
         static_cast<unsigned long long>(h.created()), (h.flags() & kFlagLogged) ? 1 : 0, (h.flags() & kFlagProtected) ? 1 : 0,
         (h.flags() & kFlagRv5) ? 1 : 0, h.build(), h.u32(80), h.u32(84), h.title().c_str(),
         (h.state() & kStOffline) ? 1 : 0, (h.state() & kStRestored) ? 1 : 0,
         (h.state() & kStRecoveredEnd) ? "end" : (h.state() & kStRecoveredPit) ? "pit" : "no",
         (h.state() & kStIncomplete) ? 1 : 0, h.u32(kStateOffset + 24), static_cast<unsigned long long>(size),
         static_cast<unsigned long long>(img), static_cast<unsigned long long>(content));
  return 0;
}

int cmdLogShow() {
  LogCtl ctl;
  STATUS rc = logLoad(&ctl);
  if (rc) return fail(rc);
  std::string nextStyle;
  uint32_t nextKB = 0;
  // Besides the current style and extent size, the values pendingLogSettings reports are printed
  // as nextstyle and nextextentkb.
  pendingLogSettings(ctl, &nextStyle, &nextKB);
  printf("logid=%s\nstyle=%s\nextentkb=%u\nnextstyle=%s\nnextextentkb=%u\nactive=%u\ndir=%s\n", hex(ctl.logId, 16).c_str(),
         ctl.style.c_str(), ctl.extentKB, nextStyle.c_str(), nextKB, ctl.active, logDir().c_str());
  // records is counted from the low halves of the LSNs: first 3:10 and last 3:14 give 5. An extent
  // whose lastLsn is 0 shows 0.
  for (const auto& e : ctl.extents)
    printf("extent=%u %s records=%llu bytes=%llu\n", e.number, e.state.c_str(),
           static_cast<unsigned long long>(e.lastLsn ? (e.lastLsn & 0xFFFFFFFFu) - (e.firstLsn & 0xFFFFFFFFu) + 1 : 0),
           static_cast<unsigned long long>(e.bytes));
  return 0;
}

int cmdLogDump(const std::string& file) {
  std::vector<LogRecord> recs;
  FileBytes bytes;
  // A bare file name is looked up in the log folder; a name holding '/' is used as given.
  std::string path = file.find('/') == std::string::npos ? logDir() + "/" + file : file;
  STATUS rc = readExtent(path, nullptr, 0, true, &bytes, &recs);
  if (rc) return fail(rc, path);
  for (const auto& r : recs)
    printf("lsn=%llu:%llu type=%u time=%llu dbiid=%s offset=%llu len=%zu\n", static_cast<unsigned long long>(r.lsn >> 32),
           static_cast<unsigned long long>(r.lsn & 0xFFFFFFFFu), r.type, static_cast<unsigned long long>(r.time),
           hex(r.dbIId, 16).c_str(), static_cast<unsigned long long>(r.offset), static_cast<size_t>(r.size));
  return 0;
}

int cmdWrite(const Args& a) {
  // Writes len bytes at offset into a database, as the server would. The bytes are all --byte, 00
  // by default, or with --seed a deterministic pseudo-random sequence, so equal seeds write equal
  // data.
  if (a.pos.size() != 2 || !a.has("--offset") || !a.has("--len")) return usage();
  unsigned long long offset = 0, len = 0, seed = 0, time = 0;
  // --time, when given, must be at least 1; when absent it stays 0.
  if (!numOpt(a, "--offset", 0, 0, kMaxBodyBytes - 1, &offset) || !numOpt(a, "--len", 0, 1, kMaxWriteLen, &len) ||
      !numOpt(a, "--seed", 0, 0, kMaxU32, &seed) || !numOpt(a, "--time", 0, 1, ~0ull, &time))
    return 1;
  // The sum is checked separately because each part can be in range alone: offset kMaxBodyBytes -
  // 1 with len 2 passes both checks but is refused here.
  if (offset + len > kMaxBodyBytes) return fail(kBadArg, "--offset plus --len must stay within " + std::to_string(kMaxBodyBytes) + " bytes");
  char byte = 0;
  if (a.has("--byte") && !parseByte(a.get("--byte"), &byte)) return fail(kBadArg, "--byte must be a hex byte from 00 to FF");
  WriteOp op;
  op.offset = offset;
  op.data.assign(len, byte);
  if (a.has("--seed")) {
    // The seed is mixed once; then each byte takes bits 16 to 23 of the next linear congruential
    // step.
    uint32_t x = static_cast<uint32_t>(seed) * 2654435761u + 7u;
    for (auto& c : op.data) { x = x * 1103515245u + 12345u; c = static_cast<char>(x >> 16); }
  }
  op.time = time;
  STATUS rc = serverWrite(physicalOf(a.pos[1]), op);
  return rc ? fail(rc, a.pos[1]) : 0;
}

int cmdHeaderOp(const Args& a) {
  // Handles the header commands extend (--kb), title, logging and protect (on or off),
  // new-instance, offline and online. Each builds one WriteOp and sends it through serverWrite to
  // the database named second.
  const std::string& c = a.pos[0];
  bool takesValue = c == "title" || c == "logging" || c == "protect";
  // title, logging and protect need a third word. A wrong word count gets a specific message where
  // one fits, and usage otherwise.
  if (a.pos.size() != (takesValue ? 3u : 2u)) {
    if (c == "title" && a.pos.size() == 2) return fail(kBadArg, "title needs the new title");
    if (c == "logging" || c == "protect") return fail(kBadArg, c + " needs on or off");
    return usage();
  }
  WriteOp op;
  std::string v = takesValue ? a.pos[2] : "";
  if ((c == "logging" || c == "protect") && v != "on" && v != "off") return fail(kBadArg, c + " needs on or off");
  if (c == "extend") {
    unsigned long long kb = 0;
    if (!a.has("--kb")) return fail(kBadArg, "extend needs --kb, the new body size in KB");
    if (!numOpt(a, "--kb", 0, 0, kMaxBodyKB, &kb)) return 1;
    op.kind = WriteOp::kSetSize;
    // The new size travels in bytes through the offset field: --kb 8 gives 8192.
    op.offset = kb * 1024;
  }
  else if (c == "title") { if (!textFits("the title", v, kMaxTitle)) return 1; op.kind = WriteOp::kTitle; op.data = v; }
  else if (c == "logging") { op.kind = WriteOp::kFlags; (v == "on" ? op.setFlags : op.clearFlags) = kFlagLogged; }
  else if (c == "protect") { op.kind = WriteOp::kFlags; (v == "on" ? op.setFlags : op.clearFlags) = kFlagProtected; }
  else if (c == "new-instance") op.kind = WriteOp::kNewInstance;
  else if (c == "offline") { op.kind = WriteOp::kState; op.setFlags = kStOffline; }
  else if (c == "online") { op.kind = WriteOp::kState; op.clearFlags = kStOffline; }
  STATUS rc = serverWrite(physicalOf(a.pos[1]), op);
  return rc ? fail(rc, a.pos[1]) : 0;
}

// Checks a hook before it is stored (a malformed one would never fire); prints the error.
STATUS checkHook(const std::vector<std::string>& w) {
  // Lists the accepted hook forms. P must name an existing database; T is a size up to the largest
  // body plus the header; OFF and LEN are bounded as for write; S is bounded by the largest body;
  // DEST must be absolute.
  static const char* kForms =
      "a hook is on-hwm P T write OFF LEN BYTE, on-hwm P T truncate S, after-stop P write OFF LEN BYTE"
      " or on-stop P snapshot DEST";
  // Hooks are stored as one space-joined line, so an empty word or a word holding whitespace would
  // split or merge when read back.
  for (const auto& t : w)
    if (t.empty() || t.find_first_of(" \t\r\n") != std::string::npos) { fail(kBadArg, "hook words may not be empty or hold spaces"); return kBadArg; }
  bool hwm = !w.empty() && w[0] == "on-hwm";
  // on-hwm carries P and T before its action, while the other forms carry only P.
  size_t act = hwm ? 3 : 2;  // index of the action word
  bool shape = w.size() > act &&
               ((hwm && w[act] == "write" && w.size() == 7) || (hwm && w[act] == "truncate" && w.size() == 5) ||
                (w[0] == "after-stop" && w[act] == "write" && w.size() == 6) ||
                (w[0] == "on-stop" && w[act] == "snapshot" && w.size() == 4));
  if (!shape) { fail(kBadArg, kForms); return kBadArg; }
  std::string physical;
  DbHeader h;
  STATUS rc = needDb(w[1], &physical, &h);
  if (rc) { fail(rc, w[1]); return rc; }
  unsigned long long v = 0;
  char byte = 0;
  if (hwm && !parseNumber(w[2], 0, kMaxBodyBytes + kHeaderSize, &v)) { fail(kBadArg, rangeText("T", 0, kMaxBodyBytes + kHeaderSize)); return kBadArg; }
  if (w[act] == "write") {
    unsigned long long off = 0, len = 0;
    if (!parseNumber(w[act + 1], 0, kMaxBodyBytes - 1, &off)) { fail(kBadArg, rangeText("OFF", 0, kMaxBodyBytes - 1)); return kBadArg; }
    if (!parseNumber(w[act + 2], 1, kMaxWriteLen, &len) || off + len > kMaxBodyBytes) { fail(kBadArg, rangeText("LEN", 1, kMaxWriteLen) + " within the body limit"); return kBadArg; }
    if (!parseByte(w[act + 3], &byte)) { fail(kBadArg, "BYTE must be a hex byte from 00 to FF"); return kBadArg; }
  } else if (w[act] == "truncate") {
    if (!parseNumber(w[act + 1], 0, kMaxBodyBytes, &v)) { fail(kBadArg, rangeText("S", 0, kMaxBodyBytes)); return kBadArg; }
  } else if (w[act + 1][0] != '/') {
    fail(kBadArg, "DEST must be an absolute path");
    return kBadArg;
  }
  return 0;
}

int cmdHook(const Args& a) {
  // hook list prints the stored hooks, hook clear deletes the file, and hook add checks one hook
  // and appends it.
  std::string file = standinDir() + "/hooks", text;
  mkdir(standinDir().c_str(), 0700);
  readFile(file, &text);
  if (a.pos.size() >= 2 && a.pos[1] == "list") { fputs(text.c_str(), stdout); return 0; }
  if (a.pos.size() >= 2 && a.pos[1] == "clear") { unlink(file.c_str()); return 0; }
  if (a.pos.size() < 2 || a.pos[1] != "add") return usage();
  STATUS bad = checkHook(std::vector<std::string>(a.pos.begin() + 2, a.pos.end()));
  if (bad) return 1;
  std::string line;
  for (size_t i = 2; i < a.pos.size(); ++i) line += (i > 2 ? " " : "") + a.pos[i];
  int fd = -1;
  // The append happens under hooks.lock, and the file is read again inside the lock, so two
  // concurrent adds each keep the other's line.
  STATUS rc = lockFile(standinDir() + "/hooks.lock", true, &fd);
  if (rc) return fail(rc);
  readFile(file, &text);
  rc = writeFileAtomic(file, text + line + "\n");
  close(fd);
  return rc ? fail(rc) : 0;
}

int cmdBackupMark(const std::string& name) {
  std::string physical;
  DbHeader h;
  STATUS rc = needDb(name, &physical, &h);
  // Leaves a backup mark for a process that has already ended, so the database looks held by a
  // dead backup. QFBRV5FastCopy refuses to replace a file that has such a mark.
  if (rc) return fail(rc, name);
  // The mark of a backup whose process ended: a child that has ended, named while it waits to be
  // reaped, so that /proc still shows its start time. Its number may be handed out again later;
  // the start time tells that process from this one.
  pid_t child = fork();
  // The child exits at once.
  if (child == 0) _exit(0);
  siginfo_t ended;
  // WNOWAIT leaves the ended child unreaped, so its pid and start time are still there for
  // markSetProcess. waitpid reaps it afterwards.
  waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT);
  Mark m;
  markSetProcess(&m, child);
  waitpid(child, nullptr, 0);
  // The context is 0x7FFF0000 combined with the pid's low 16 bits: pid 0x12345 gives 0x7FFF2345.
  m.ctx = 0x7FFF0000u | static_cast<uint32_t>(child & 0xFFFF);
  m.phase = "capturing";
  struct stat st;
  // The result of stat is not checked; needDb has just read the file.
  stat(physical.c_str(), &st);
  m.startSize = static_cast<uint64_t>(st.st_size);
  m.path = physical;
  std::string base = markBase(physical);
  rc = markSave(base, m);
  // An empty .ci file is written next to the mark.
  if (!rc) rc = writeFileAtomic(base + ".ci", std::string());
  return rc ? fail(rc) : 0;
}

int cmdBackupState() {
  // Prints each .mark file in the backup folder; marks that do not load are skipped without a
  // message.
  for (const auto& f : listDir(standinDir() + "/backup", false)) {
    if (!endsWith(f, ".mark")) continue;
    Mark m;
    // markLoad takes the base name, so the five-character ".mark" suffix is cut off.
    if (!markLoad(standinDir() + "/backup/" + f.substr(0, f.size() - 5), &m)) continue;
    std::string started = m.hasStartTime ? " started=" + std::to_string(m.startTime) : std::string();
    printf("mark=%s pid=%ld%s context=%u phase=%s startsize=%llu highwatermark=%llu\n", m.path.c_str(), m.pid,
           started.c_str(), m.ctx, m.phase.c_str(), static_cast<unsigned long long>(m.startSize),
           static_cast<unsigned long long>(m.hwm));
  }
  return 0;
}

int cmdRv5(const Args& a) {
  // rv5 init DB NODE sets up the store and its settings, rv5 create NAME --group G makes a member,
  // and rv5 list prints the members. create and list need the database named by RV5DATABASE.
  if (a.pos.size() >= 4 && a.pos[1] == "init") {
    // The instance and the database are made when missing.
    rv5d::Instance inst;
    std::string db = a.pos[2], node = a.pos[3];
    // The instance is opened, and created only when opening fails; the database is handled the
    // same way.
    if (rv5d::openInstance(rv5Home(), node, &inst) != 0 && rv5d::createInstance(rv5Home(), node, {}, &inst) != 0)
      return fail(kRv5Off);
    rv5d::Database made;
    rv5d::DirEntry entry;
    if (rv5d::findAlias(inst, db, &entry) != 0 && rv5d::createDatabase(inst, db, "", "", "VKR", &made) != 0)
      return fail(kBadArg);
    std::string ok = "OK", dir;
    STATUS rc = iniSet("RV5INIT", &ok);
    if (!rc) rc = iniSet("RV5DATABASE", &db);
    if (!rc) rc = iniSet("RV5INSTANCE", &node);
    // RV5DIRECTORY is set to rv5 only when it is not already set, while the other three settings
    // are always overwritten.
    if (!rc && !iniGet("RV5DIRECTORY", &dir)) {
      dir = "rv5";
      rc = iniSet("RV5DIRECTORY", &dir);
    }
    return rc ? fail(rc) : 0;
  }
  std::string dbName;
  iniGet("RV5DATABASE", &dbName);
  rv5d::Instance inst;
  rv5d::Database db;
  if (rv5Database(dbName, &db, &inst) != 0) return fail(kRv5Off);
  // A create without --group falls through to usage.
  if (a.pos.size() >= 3 && a.pos[1] == "create" && a.has("--group")) {
    std::string group = a.get("--group"), cls = a.get("--class");
    unsigned long long kb = 0, seed = 0, tsidNumber = 0;
    // The group and the class are each limited to 12 bytes.
    if (!numOpt(a, "--kb", 4, 0, kMaxBodyKB, &kb) || !numOpt(a, "--seed", 1, 0, kMaxU32, &seed) ||
        !numOpt(a, "--tsid", 0, 0, kMaxU32, &tsidNumber) || !textFits("the title", a.get("--title", a.pos[2]), kMaxTitle) ||
        !textFits("the group", group, 12) || !textFits("the class", cls, 12))
      return 1;
    if (!rv5d::validRelName(a.pos[2])) return fail(kBadArg);
    // The group is the table space; it is made (directory-managed) when missing.
    rv5d::Space* space = db.space(group);
    if (!space) {
      if (rv5d::createSpace(inst, db.alias, group, false, {}, cls, nullptr, nullptr, static_cast<uint32_t>(tsidNumber)) != 0)
        return fail(kBadArg);
      // The database is reloaded so that space points at the newly made space.
      if (rv5d::loadDatabase(&db) != 0 || !(space = db.space(group))) return fail(kIo);
    } else if (tsidNumber && space->id != tsidNumber) {
      return fail(kBadArg);
    }
    // The member is a database file made as `create` makes one, put through the store's log.
    std::string scratch = standinDir() + "/rv5-" + std::to_string(getpid()) + ".qfb", bytes;
    STATUS rc = createDb(scratch, a.get("--title", a.pos[2]), kb * 1024, static_cast<uint32_t>(seed), false, 0, false);
    if (!rc && !readFile(scratch, &bytes)) rc = kIo;
    unlink(scratch.c_str());
    uint32_t spaceId = space->id;
    if (!rc) rc = rv5PutBytes(db, spaceId, a.pos[2], bytes);
    std::string member;
    // The member's path is found again so the stub written next can point the name at it.
    if (!rc && !rv5FindMember(db, a.pos[2], &space, &member)) rc = kIo;
    if (!rc) rc = writeStub(a.pos[2], member, *space, db.name);
    return rc ? fail(rc) : 0;
  }
  if (a.pos.size() >= 2 && a.pos[1] == "list") {
    for (const auto& space : db.spaces)
      for (const auto& m : rv5d::listMembers(db, space)) printf("member=%s/%s\n", space.name.c_str(), m.rel.c_str());
    return 0;
  }
  return usage();
}

// Checks a value that `set` would store where the stand-in reads it; prints the error.
bool checkSetting(const std::string& k, const std::string& v) {
  // Checks the values of STANDIN_LogStyle, STANDIN_ExtentKB, TRANSLOG_Path and
  // TRANSLOG_RECOVER_PATH, with keys matched ignoring case. Any other key is accepted unchecked.
  auto is = [&](const char* name) { return strcasecmp(k.c_str(), name) == 0; };
  if (is("STANDIN_LogStyle")) {
    LogCtl ctl;
    // A log that fails to load is treated like a log of style none.
    bool none = logLoad(&ctl) != 0 || ctl.style == "none";
    if (none || (v != "archive" && v != "circular")) {
      fail(kBadArg, "STANDIN_LogStyle can change only between archive and circular (init makes a log of another style)");
      return false;
    }
  } else if (is("STANDIN_ExtentKB")) {
    unsigned long long kb = 0;
    if (!parseNumber(v, 1, kMaxExtentKB, &kb)) { fail(kBadArg, rangeText("STANDIN_ExtentKB", 1, kMaxExtentKB)); return false; }
  } else if (is("TRANSLOG_Path")) {
    if (logDirOf(settings().dataDir, v).size() > kMaxLogDir) { fail(kBadArg, logDirTooLong("TRANSLOG_Path")); return false; }
  } else if (is("TRANSLOG_RECOVER_PATH")) {
    // The recovery path must be absolute, so resolving it against an empty data directory only
    // trims its trailing slashes.
    if (v.empty() || v[0] != '/') { fail(kBadArg, "TRANSLOG_RECOVER_PATH must be an absolute path"); return false; }
    if (logDirOf("", v).size() > kMaxLogDir) { fail(kBadArg, logDirTooLong("TRANSLOG_RECOVER_PATH")); return false; }
  }
  return true;
}

}  // namespace

// Parses "-d DIR", "--opt value" pairs, value-less flags and positional words in any order, then
// dispatches on the first positional word.
int main(int argc, char** argv) {
  std::string dir;
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "-d" && i + 1 < argc) dir = argv[++i];
    else if (s.compare(0, 2, "--") == 0 && s.size() > 2) {
      if (isFlag(s)) a.opts.emplace_back(s, "1");
      else if (i + 1 >= argc) a.missingValue = s;
      else { a.opts.emplace_back(s, argv[i + 1]); ++i; }
    } else a.pos.push_back(s);
  }
  if (dir.empty() || a.pos.empty()) return usage();
  if (!a.missingValue.empty()) return fail(kBadArg, a.missingValue + " needs a value");
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string& c = a.pos[0];
  // init runs before any settings are loaded, because it writes telva.ini itself.
  if (c == "init") return cmdInit(a, dir);
  STATUS rc = loadSettings(dir + "/telva.ini");
  if (rc) return fail(rc, dir + "/telva.ini");
  if (c == "set" && a.pos.size() == 2) {
    // The split is at the first '=', so "A=b=c" sets A to "b=c".
    size_t eq = a.pos[1].find('=');
    if (eq == std::string::npos) return usage();
    std::string k = a.pos[1].substr(0, eq), v = a.pos[1].substr(eq + 1);
    if (!checkSetting(k, v)) return 1;
    rc = iniSet(k, &v);
    return rc ? fail(rc) : 0;
  }
  // Passing a null value removes the key.
  if (c == "unset" && a.pos.size() == 2) { rc = iniSet(a.pos[1], nullptr); return rc ? fail(rc) : 0; }
  if (c == "create" && a.pos.size() == 2) {
    unsigned long long kb = 0, seed = 0, quota = 0;
    // create defaults to a 4 KB body, seed 1, no quota, and the database name as title.
    std::string title = a.get("--title", a.pos[1]), comment = a.get("--comment");
    if (!numOpt(a, "--kb", 4, 0, kMaxBodyKB, &kb) || !numOpt(a, "--seed", 1, 0, kMaxU32, &seed) ||
        !numOpt(a, "--quota", 0, 0, kMaxU32, &quota) || !textFits("the title", title, kMaxTitle) ||
        !textFits("the comment", comment, kMaxComment))
      return 1;
    std::string p = resolvePath(a.pos[1]);
    makeParents(p);
    rc = createDb(p, title, kb * 1024, static_cast<uint32_t>(seed), a.has("--logged"), static_cast<uint32_t>(quota), true, comment);
    return rc ? fail(rc, a.pos[1]) : 0;
  }
  if (c == "write") return cmdWrite(a);
  if (c == "extend" || c == "title" || c == "logging" || c == "protect" || c == "new-instance" || c == "offline" || c == "online")
    return cmdHeaderOp(a);
  if (c == "link" && a.pos.size() == 3) {
    // link writes a file that holds the given target text and a newline.
    rc = writeFileAtomic(resolvePath(a.pos[1]), a.pos[2] + "\n");
    return rc ? fail(rc) : 0;
  }
  if (c == "junk" && a.pos.size() == 2) {
    // junk writes a file whose content is not a database header.
    rc = writeFileAtomic(resolvePath(a.pos[1]), "this is not a database\n");
    return rc ? fail(rc) : 0;
  }
  if (c == "show" && a.pos.size() == 2) return cmdShow(a.pos[1]);
  if (c == "digest" && a.pos.size() == 2) {
    uint64_t d = 0, size = 0;
    std::string p = physicalOf(a.pos[1]);
    // The content digest is printed by default, and the image digest with --image.
    rc = a.has("--image") ? imageDigest(p, &d, &size) : contentDigest(p, &d);
    if (rc) return fail(rc, a.pos[1]);
    printf("%s=%016llx\n", a.has("--image") ? "image" : "content", static_cast<unsigned long long>(d));
    return 0;
  }
  if (c == "log" && a.pos.size() == 2 && a.pos[1] == "show") return cmdLogShow();
  if (c == "log-switch") {
    unsigned long long count = 1;
    if (!numOpt(a, "--count", 1, 1, 1000, &count)) return 1;
    // From 1 to 1000 switches are made, stopping at the first failure.
    for (unsigned long long n = 0; n < count && !rc; ++n) rc = logSwitch();
    return rc ? fail(rc) : 0;
  }
  if (c == "log-dump" && a.pos.size() == 2) return cmdLogDump(a.pos[1]);
  if (c == "log-reset") {
    LogCtl ctl;
    // logLoad's status is ignored; the log is made anew with whatever style and extent size the
    // control holds.
    logLoad(&ctl);
    rc = logInit(ctl.style, ctl.extentKB);
    return rc ? fail(rc) : 0;
  }
  if (c == "hook") return cmdHook(a);
  // fault set stores its argument as STANDIN_Faults, and fault clear removes that setting.
  if (c == "fault" && a.pos.size() == 3 && a.pos[1] == "set") { rc = iniSet("STANDIN_Faults", &a.pos[2]); return rc ? fail(rc) : 0; }
  if (c == "fault" && a.pos.size() == 2 && a.pos[1] == "clear") { rc = iniSet("STANDIN_Faults", nullptr); return rc ? fail(rc) : 0; }
  if (c == "backup-mark" && a.pos.size() == 2) return cmdBackupMark(a.pos[1]);
  if (c == "backup-state") return cmdBackupState();
  if (c == "calls") {
    std::string text;
    readFile(standinDir() + "/calls.log", &text);
    fputs(text.c_str(), stdout);
    // --clear deletes the call log only after it has been printed.
    if (a.has("--clear")) unlink((standinDir() + "/calls.log").c_str());
    return 0;
  }
  if (c == "rv5") return cmdRv5(a);
  return usage();
}
