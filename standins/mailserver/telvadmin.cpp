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
#include <cstring>
#include <string>
#include <vector>

#include "tvcore.h"

using namespace tv;

namespace {

struct Args {
  std::vector<std::string> pos;
  std::vector<std::pair<std::string, std::string>> opts;
  bool has(const char* k) const { for (auto& o : opts) if (o.first == k) return true; return false; }
  std::string get(const char* k, const std::string& d = "") const { for (auto& o : opts) if (o.first == k) return o.second; return d; }
  unsigned long long num(const char* k, unsigned long long d) const { return has(k) ? strtoull(get(k).c_str(), nullptr, 0) : d; }
};
// Options that take no value.
bool isFlag(const std::string& k) { return k == "--logged" || k == "--image" || k == "--clear"; }

int fail(STATUS rc, const std::string& what = "") {
  const char* t = statusText(rc);
  fprintf(stderr, "error %u: %s%s%s\n", rc, t ? t : "failed", what.empty() ? "" : ": ", what.c_str());
  return 1;
}
int usage() {
  fprintf(stderr, "usage: telvadmin -d <datadir> <command> [arguments]\n");
  return 2;
}

STATUS needDb(const std::string& name, std::string* physical, DbHeader* h) {
  *physical = physicalOf(name);
  return readHeaderAt(*physical, h);
}

int cmdInit(const Args& a, const std::string& dir) {
  if (!a.has("--server")) return usage();
  mkdir(dir.c_str(), 0700);
  std::string style = a.get("--log", "archive");
  if (style != "archive" && style != "circular" && style != "none") return fail(kBadArg, style);
  std::string ini = "ServerKeyFileName=server.key\nTRANSLOG_Path=" + a.get("--logdir", "translog") +
                    "\nSTANDIN_LogStyle=" + style + "\nSTANDIN_ExtentKB=" + a.get("--extent-kb", "64") + "\n";
  if (a.has("--build")) ini += "STANDIN_Build=" + a.get("--build") + "\n";
  if (a.has("--version")) ini += "STANDIN_Version=" + a.get("--version") + "\n";
  STATUS rc = writeFileAtomic(dir + "/telva.ini", ini);
  if (!rc) rc = loadSettings(dir + "/telva.ini");
  if (!rc) rc = writeFileAtomic(dir + "/server.key", "TELVA-STANDIN-KEY 1\nCN=" + a.get("--server") + "/O=" + a.get("--org", "Test") + "\n");
  mkdir(standinDir().c_str(), 0700);
  mkdir((standinDir() + "/backup").c_str(), 0700);
  if (!rc) rc = logInit(style, static_cast<uint32_t>(a.num("--extent-kb", 64)));
  if (rc) return fail(rc);
  printf("datadir=%s\n", settings().dataDir.c_str());
  return 0;
}

int cmdShow(const std::string& name) {
  std::string physical;
  DbHeader h;
  STATUS rc = needDb(name, &physical, &h);
  if (rc) return fail(rc, name);
  uint64_t img = 0, size = 0, content = 0;
  imageDigest(physical, &img, &size);
  contentDigest(physical, &content);
  uint64_t lsn = h.lastLsn();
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
  printf("logid=%s\nstyle=%s\nextentkb=%u\nactive=%u\ndir=%s\n", hex(ctl.logId, 16).c_str(), ctl.style.c_str(), ctl.extentKB,
         ctl.active, logDir().c_str());
  for (const auto& e : ctl.extents)
    printf("extent=%u %s records=%llu bytes=%llu\n", e.number, e.state.c_str(),
           static_cast<unsigned long long>(e.lastLsn ? (e.lastLsn & 0xFFFFFFFFu) - (e.firstLsn & 0xFFFFFFFFu) + 1 : 0),
           static_cast<unsigned long long>(e.bytes));
  return 0;
}

int cmdLogDump(const std::string& file) {
  std::vector<LogRecord> recs;
  std::string path = file.find('/') == std::string::npos ? logDir() + "/" + file : file;
  STATUS rc = readExtent(path, nullptr, 0, &recs);
  if (rc) return fail(rc, path);
  for (const auto& r : recs)
    printf("lsn=%llu:%llu type=%u time=%llu dbiid=%s offset=%llu len=%zu\n", static_cast<unsigned long long>(r.lsn >> 32),
           static_cast<unsigned long long>(r.lsn & 0xFFFFFFFFu), r.type, static_cast<unsigned long long>(r.time),
           hex(r.dbIId, 16).c_str(), static_cast<unsigned long long>(r.offset), r.data.size());
  return 0;
}

int cmdWrite(const Args& a) {
  if (a.pos.size() < 2 || !a.has("--offset") || !a.has("--len")) return usage();
  WriteOp op;
  op.offset = a.num("--offset", 0);
  op.data.assign(a.num("--len", 0), static_cast<char>(strtoul(a.get("--byte", "00").c_str(), nullptr, 16)));
  if (a.has("--seed")) {
    uint32_t x = static_cast<uint32_t>(a.num("--seed", 0)) * 2654435761u + 7u;
    for (auto& c : op.data) { x = x * 1103515245u + 12345u; c = static_cast<char>(x >> 16); }
  }
  op.time = a.num("--time", 0);
  STATUS rc = serverWrite(physicalOf(a.pos[1]), op);
  return rc ? fail(rc, a.pos[1]) : 0;
}

int cmdHeaderOp(const Args& a) {
  const std::string& c = a.pos[0];
  if (a.pos.size() < 2) return usage();
  WriteOp op;
  std::string v = a.pos.size() > 2 ? a.pos[2] : "";
  if (c == "extend") { op.kind = WriteOp::kSetSize; op.offset = a.num("--kb", 0) * 1024; }
  else if (c == "title") { op.kind = WriteOp::kTitle; op.data = v; }
  else if (c == "logging") { op.kind = WriteOp::kFlags; (v == "on" ? op.setFlags : op.clearFlags) = kFlagLogged; }
  else if (c == "protect") { op.kind = WriteOp::kFlags; (v == "on" ? op.setFlags : op.clearFlags) = kFlagProtected; }
  else if (c == "new-instance") op.kind = WriteOp::kNewInstance;
  else if (c == "offline") { op.kind = WriteOp::kState; op.setFlags = kStOffline; }
  else if (c == "online") { op.kind = WriteOp::kState; op.clearFlags = kStOffline; }
  STATUS rc = serverWrite(physicalOf(a.pos[1]), op);
  return rc ? fail(rc, a.pos[1]) : 0;
}

int cmdHook(const Args& a) {
  std::string file = standinDir() + "/hooks", text;
  mkdir(standinDir().c_str(), 0700);
  readFile(file, &text);
  if (a.pos.size() >= 2 && a.pos[1] == "list") { fputs(text.c_str(), stdout); return 0; }
  if (a.pos.size() >= 2 && a.pos[1] == "clear") { unlink(file.c_str()); return 0; }
  if (a.pos.size() < 5 || a.pos[1] != "add") return usage();
  std::string line;
  for (size_t i = 2; i < a.pos.size(); ++i) line += (i > 2 ? " " : "") + a.pos[i];
  int fd = -1;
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
  if (rc) return fail(rc, name);
  pid_t child = fork();  // a pid that is surely dead: the mark of a backup whose process ended
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  Mark m;
  m.pid = child;
  m.ctx = 0x7FFF0000u | static_cast<uint32_t>(child & 0xFFFF);
  m.phase = "capturing";
  struct stat st;
  stat(physical.c_str(), &st);
  m.startSize = static_cast<uint64_t>(st.st_size);
  m.path = physical;
  std::string base = markBase(physical);
  rc = markSave(base, m);
  if (!rc) rc = writeFileAtomic(base + ".ci", std::string());
  return rc ? fail(rc) : 0;
}

int cmdBackupState() {
  for (const auto& f : listDir(standinDir() + "/backup", false)) {
    if (!endsWith(f, ".mark")) continue;
    Mark m;
    if (markLoad(standinDir() + "/backup/" + f.substr(0, f.size() - 5), &m))
      printf("mark=%s pid=%ld context=%u phase=%s startsize=%llu highwatermark=%llu\n", m.path.c_str(), m.pid, m.ctx,
             m.phase.c_str(), static_cast<unsigned long long>(m.startSize), static_cast<unsigned long long>(m.hwm));
  }
  return 0;
}

int cmdRv5(const Args& a) {
  if (a.pos.size() >= 4 && a.pos[1] == "init") {
    std::string dir = "rv5", ok = "OK";
    STATUS rc = iniSet("RV5INIT", &ok);
    std::string db = a.pos[2], inst = a.pos[3];
    if (!rc) rc = iniSet("RV5DATABASE", &db);
    if (!rc) rc = iniSet("RV5INSTANCE", &inst);
    if (!rc) rc = iniSet("RV5DIRECTORY", &dir);
    mkdir(resolvePath(dir).c_str(), 0700);
    mkdir(rv5Root(db).c_str(), 0700);
    return rc ? fail(rc) : 0;
  }
  std::string db;
  iniGet("RV5DATABASE", &db);
  if (a.pos.size() >= 3 && a.pos[1] == "create" && a.has("--group")) {
    std::string group = a.get("--group").substr(0, 12), cls = a.get("--class").substr(0, 12);
    std::string dir = rv5Root(db) + "/" + group, member = dir + "/" + rv5Encode(a.pos[2]);
    mkdir(dir.c_str(), 0700);
    STATUS rc = createDb(member, a.get("--title", a.pos[2]), a.num("--kb", 4) * 1024, static_cast<uint32_t>(a.num("--seed", 1)), false, 0, true);
    if (!rc) {
      WriteOp op;
      op.kind = WriteOp::kRv5;
      op.data.assign(64, '\0');
      memcpy(&op.data[0], group.data(), group.size());
      memcpy(&op.data[16], cls.data(), cls.size());
      memcpy(&op.data[32], db.data(), std::min<size_t>(db.size(), 23));
      uint32_t tsid = static_cast<uint32_t>(a.num("--tsid", 0));
      memcpy(&op.data[56], &tsid, 4);
      rc = serverWrite(member, op);
    }
    if (!rc) rc = writeStub(a.pos[2], member, group, db);
    return rc ? fail(rc) : 0;
  }
  if (a.pos.size() >= 2 && a.pos[1] == "list") {
    for (const auto& g : listDir(rv5Root(db), true))
      for (const auto& m : listDir(rv5Root(db) + "/" + g, false)) printf("member=%s/%s\n", g.c_str(), rv5Decode(m).c_str());
    return 0;
  }
  return usage();
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string s = argv[i];
    if (s == "-d" && i + 1 < argc) dir = argv[++i];
    else if (s.compare(0, 2, "--") == 0 && s.size() > 2) {
      if (isFlag(s) || i + 1 >= argc) a.opts.emplace_back(s, "1");
      else { a.opts.emplace_back(s, argv[i + 1]); ++i; }
    } else a.pos.push_back(s);
  }
  if (dir.empty() || a.pos.empty()) return usage();
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string& c = a.pos[0];
  if (c == "init") return cmdInit(a, dir);
  STATUS rc = loadSettings(dir + "/telva.ini");
  if (rc) return fail(rc, dir + "/telva.ini");
  if (c == "set" && a.pos.size() == 2) {
    size_t eq = a.pos[1].find('=');
    if (eq == std::string::npos) return usage();
    std::string v = a.pos[1].substr(eq + 1);
    rc = iniSet(a.pos[1].substr(0, eq), &v);
    return rc ? fail(rc) : 0;
  }
  if (c == "unset" && a.pos.size() == 2) { rc = iniSet(a.pos[1], nullptr); return rc ? fail(rc) : 0; }
  if (c == "create" && a.pos.size() == 2) {
    std::string p = resolvePath(a.pos[1]);
    makeParents(p);
    rc = createDb(p, a.get("--title", a.pos[1]), a.num("--kb", 4) * 1024, static_cast<uint32_t>(a.num("--seed", 1)),
                  a.has("--logged"), static_cast<uint32_t>(a.num("--quota", 0)), true);
    return rc ? fail(rc, a.pos[1]) : 0;
  }
  if (c == "write") return cmdWrite(a);
  if (c == "extend" || c == "title" || c == "logging" || c == "protect" || c == "new-instance" || c == "offline" || c == "online")
    return cmdHeaderOp(a);
  if (c == "link" && a.pos.size() == 3) {
    rc = writeFileAtomic(resolvePath(a.pos[1]), a.pos[2] + "\n");
    return rc ? fail(rc) : 0;
  }
  if (c == "junk" && a.pos.size() == 2) {
    rc = writeFileAtomic(resolvePath(a.pos[1]), "this is not a database\n");
    return rc ? fail(rc) : 0;
  }
  if (c == "show" && a.pos.size() == 2) return cmdShow(a.pos[1]);
  if (c == "digest" && a.pos.size() == 2) {
    uint64_t d = 0, size = 0;
    std::string p = physicalOf(a.pos[1]);
    rc = a.has("--image") ? imageDigest(p, &d, &size) : contentDigest(p, &d);
    if (rc) return fail(rc, a.pos[1]);
    printf("%s=%016llx\n", a.has("--image") ? "image" : "content", static_cast<unsigned long long>(d));
    return 0;
  }
  if (c == "log" && a.pos.size() == 2 && a.pos[1] == "show") return cmdLogShow();
  if (c == "log-switch") { rc = logSwitch(); return rc ? fail(rc) : 0; }
  if (c == "log-dump" && a.pos.size() == 2) return cmdLogDump(a.pos[1]);
  if (c == "log-reset") {
    LogCtl ctl;
    logLoad(&ctl);
    rc = logInit(ctl.style, ctl.extentKB);
    return rc ? fail(rc) : 0;
  }
  if (c == "hook") return cmdHook(a);
  if (c == "fault" && a.pos.size() == 3 && a.pos[1] == "set") { rc = iniSet("STANDIN_Faults", &a.pos[2]); return rc ? fail(rc) : 0; }
  if (c == "fault" && a.pos.size() == 2 && a.pos[1] == "clear") { rc = iniSet("STANDIN_Faults", nullptr); return rc ? fail(rc) : 0; }
  if (c == "backup-mark" && a.pos.size() == 2) return cmdBackupMark(a.pos[1]);
  if (c == "backup-state") return cmdBackupState();
  if (c == "calls") {
    std::string text;
    readFile(standinDir() + "/calls.log", &text);
    fputs(text.c_str(), stdout);
    if (a.has("--clear")) unlink((standinDir() + "/calls.log").c_str());
    return 0;
  }
  if (c == "rv5") return cmdRv5(a);
  return usage();
}
