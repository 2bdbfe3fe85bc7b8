// Stand-in mail server: the exported C API of libtelva.so, the transaction log (archiving pass)
// and recovery.
#include "telva_api.h"

extern "C" {

// =================================================================== transaction log
STATUS QFBGetTransLogStyle(uint16_t* style) {
  ENTER_STATUS("QFBGetTransLogStyle");
  LogCtl ctl;
  if (!style) return kBadArg;
  if (logLoad(&ctl) != 0 || ctl.style == "none") return logged("QFBGetTransLogStyle", "", kNotLogging);
  *style = ctl.style == "archive" ? TRANSLOG_STYLE_ARCHIVE : TRANSLOG_STYLE_CIRCULAR;
  return logged("QFBGetTransLogStyle", ctl.style, 0);
}
// An earlier version removed a done extent before it saved the control file: a pass stopped in
// between left a full extent without its file, which every later pass would hand out. Such an
// extent was archived: it is recorded so (under the log lock).
static STATUS settleDoneExtents() {
  // The whole load, repair and save runs under tlog.lock, which QFBDoneArchivingLog also takes, so
  // the two never interleave on the control file. If the load fails, the loop skips every extent
  // and the load's status is returned.
  int lk = -1;
  STATUS rc = lockFile(logDir() + "/tlog.lock", true, &lk);
  if (rc) return rc;
  LogCtl ctl;
  rc = logLoad(&ctl);
  bool changed = false;
  for (auto& e : ctl.extents) {
    if (rc || e.state != "full" || fileExists(logDir() + "/" + extentName(e.number))) continue;
    e.state = "archived";
    changed = true;
    callLog(fmt("SETTLED extent %u: full without its file, recorded as archived", e.number).c_str());
  }
  if (!rc && changed) rc = logSave(ctl);
  close(lk);
  return rc;
}
// Opens the single archiving pass of this process, only for an archive-style log. archive.lock is
// taken before older extents are settled, and its descriptor is kept in gPass until
// QFBEndArchivingLogs closes it. A second Begin while a pass is open returns kNoPass.
STATUS QFBBeginArchivingLogs(void) {
  ENTER_STATUS("QFBBeginArchivingLogs");
  LogCtl ctl;
  if (logLoad(&ctl) != 0 || ctl.style != "archive") return logged("QFBBeginArchivingLogs", "", kNotArchive);
  std::lock_guard<std::mutex> g(gMutex);
  if (gPass.open) return logged("QFBBeginArchivingLogs", "", kNoPass);
  int fd = -1;
  STATUS rc = lockFile(logDir() + "/archive.lock", false, &fd);
  if (rc) return logged("QFBBeginArchivingLogs", "", rc);
  rc = settleDoneExtents();
  // If settling fails, the archive lock is released and no pass is opened.
  if (rc) {
    close(fd);
    return logged("QFBBeginArchivingLogs", "", rc);
  }
  gPass = ArchivePass();
  gPass.open = true;
  gPass.fd = fd;
  return logged("QFBBeginArchivingLogs", "", 0);
}
STATUS QFBEndArchivingLogs(void) {
  ENTER_STATUS("QFBEndArchivingLogs");
  std::lock_guard<std::mutex> g(gMutex);
  if (!gPass.open) return logged("QFBEndArchivingLogs", "", kNoPass);
  // Closing the descriptor releases archive.lock. The pass state is then reset.
  close(gPass.fd);
  gPass = ArchivePass();
  return logged("QFBEndArchivingLogs", "", 0);
}
// Hands out the lowest-numbered full extent above the last one handed. When none is left, it hands
// the active extent with kActiveLog, then kNoMoreExtents until First starts over. For example,
// with 3 and 5 full and 6 active, the calls give 3, 5, 6 (kActiveLog), then kNoMoreExtents.
// Extents already marked archived are never picked again.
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
  // An over-long path is refused before anything is copied, so the caller never receives a
  // truncated path.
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
// Marks one extent as archived and removes its file, under tlog.lock. The log id must match the
// control file, and the extent must exist and be neither archived nor active. Calling it twice for
// the same extent gives kUnknownExtent the second time.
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
    // The control file first: a pass stopped before the extent goes leaves it archived (its
    // file at most left over), never a full extent without its file.
    e->state = "archived";
    rc = logSave(ctl);
    bool hit = false;
    // When the test point fires, its status is returned and the extent's file is kept while the
    // control file already says "archived". Otherwise the unlink result is ignored.
    STATUS point = rc ? 0 : faultFor("QFBDoneArchivingLog:remove", &hit);  // a test's fault or pause
    if (hit) rc = point;
    else if (!rc) unlink((logDir() + "/" + extentName(*number)).c_str());
  }
  close(lk);
  return logged("QFBDoneArchivingLog", args, rc);
}

// =================================================================== recovery
namespace {
// Holds one database during recovery. Its header copy is updated in memory record by record and
// written once at the end, along with the counts of extents read and records applied.
struct RecoverFile {
  std::string physical;
  DbHeader h;
  int fd = -1;
  uint32_t extents = 0, records = 0;
};
STATUS callBack(TELVA_RECOVER_CB cb, UNIVERSALDOCID* id, uint32_t n, char* target) {
  // With STANDIN_RecoverCallbackThread set to 1, the callback runs on its own thread. join()
  // happens before returning, so the captured rc and arguments outlive the thread and the caller
  // still waits.
  if (iniNumber("STANDIN_RecoverCallbackThread", 0) == 1) {
    STATUS rc = 0;
    std::thread t([&] { rc = cb(id, n, target); });
    t.join();
    return rc;
  }
  return cb(id, n, target);
}
}  // namespace

// Replays log extents into restored databases. names holds NUL-terminated names and ends with an
// empty one. Every file is checked and opened before any extent is read, and failIdx is 1-based.
// An empty list opens nothing, replays nothing and returns 0.
STATUS QFBRecoverDatabases(const char* names, TELVA_RECOVER_CB cb, uint32_t flags, uint16_t* failIdx, const TSTAMP* pit) {
  ENTER_STATUS("QFBRecoverDatabases");
  const char* N = "QFBRecoverDatabases";
  std::string args = fmt("flags=%u pit=%llu", flags, pit ? static_cast<unsigned long long>(tsGet(*pit)) : 0ull);
  if (failIdx) *failIdx = 0;
  if (!names || !cb || ((flags & RECOVER_POINT_IN_TIME) && !pit)) return logged(N, args, kBadArg);
  // With neither recovery flag given, recovery runs to the end.
  if (!(flags & (RECOVER_POINT_IN_TIME | RECOVER_TO_END))) flags |= RECOVER_TO_END;
  bool toPit = (flags & RECOVER_POINT_IN_TIME) != 0;
  std::string dir = logDir();
  if (flags & RECOVER_ALT_PATH) {
    // The alternative folder must be absolute. Trailing slashes are trimmed, so "/x//" becomes
    // "/x" while "/" stays.
    if (!iniGet("TRANSLOG_RECOVER_PATH", &dir) || dir.empty() || dir[0] != '/') return logged(N, args, kBadArg);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  }
  if (dir.size() > kMaxLogDir) return logged(N, args + " log folder too long", kBadArg);
  LogCtl ctl;
  if (logLoad(&ctl) != 0 || ctl.style == "none") return logged(N, args, kNotLogging);
  std::vector<RecoverFile> files;
  // Closes every descriptor opened so far on every return path.
  struct Closer { std::vector<RecoverFile>* f; ~Closer() { for (auto& r : *f) if (r.fd >= 0) close(r.fd); } } closer{&files};
  uint16_t idx = 0;
  for (const char* p = names; *p; p += strlen(p) + 1) {
    ++idx;
    RecoverFile f;
    f.physical = physicalOf(p);
    STATUS rc = readHeaderAt(f.physical, &f.h);
    // An all-zero log id is accepted alongside the control file's own id.
    static const uint8_t zero[16] = {0};
    if (!rc && !(f.h.flags() & kFlagLogged)) rc = kNotLogged;
    else if (!rc && !(f.h.state() & kStRestored)) rc = kNotRestored;
    else if (!rc && memcmp(f.h.logId(), zero, 16) != 0 && memcmp(f.h.logId(), ctl.logId, 16) != 0) rc = kOtherLog;
    if (!rc && (f.fd = openRegular(f.physical, O_RDWR)) < 0) rc = errno == ENXIO ? kNotDatabase : kIo;
    if (rc) {
      if (failIdx) *failIdx = idx;
      return logged(N, args + fmt(" name=%s", p), rc);
    }
    files.push_back(std::move(f));
  }
  uint32_t start = UINT32_MAX;
  // Replay starts at the lowest extent named by the high 32 bits of any file's last LSN, and at
  // least 1. A lastLsn of 0x0000000500000010 gives extent 5, and 0 gives 1.
  for (const auto& f : files) start = std::min(start, std::max<uint32_t>(1, static_cast<uint32_t>(f.h.lastLsn() >> 32)));
  bool stop = false;
  STATUS rc = 0;
  // One buffer for the extent being replayed and its records, reused from extent to extent.
  FileBytes extentBytes;
  std::vector<LogRecord> recs;
  for (uint32_t n = start; !files.empty() && n <= ctl.active && !stop && !rc; ++n) {
    const Extent* e = ctl.find(n);
    std::string path = dir + "/" + extentName(n), local = logDir() + "/" + extentName(n);
    bool fetched = false;
    // Only a regular file is an extent: anything else at its name counts as gone.
    if (e && e->state != "archived" && isRegularFile(local)) path = local;
    else {
      // A circular log has no archive to ask, so a missing extent ends recovery.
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
    rc = readExtent(path, ctl.logId, n, n == ctl.active, &extentBytes, &recs);
    // An extent the callback said it provided, but that cannot be read, is reported as kBadExtent
    // rather than as unavailable.
    if (rc == kExtentUnavailable && fetched) rc = kBadExtent;
    if (rc) {
      // Fetched copies are removed after use or on failure. Local extents stay.
      if (fetched) unlink(path.c_str());
      break;
    }
    for (auto& f : files) ++f.extents;
    for (const auto& r : recs) {
      // The first record later than pit ends the whole replay, including any later extents.
      if (toPit && r.time > tsGet(*pit)) { stop = true; break; }
      for (size_t fi = 0; fi < files.size() && !rc; ++fi) {
        RecoverFile& f = files[fi];
        // A record applies only to files whose instance id matches and whose last LSN is lower.
        // Re-running recovery over the same extents therefore skips records already applied.
        if (memcmp(f.h.dbIId(), r.dbIId, 16) != 0 || r.lsn <= f.h.lastLsn()) continue;
        bool ok = true;
        // Record offsets are relative to the body: offset 0 is written at kHeaderSize.
        if (r.type == kRecWrite) ok = writeAll(f.fd, r.data, r.size, static_cast<off_t>(kHeaderSize + r.offset));
        else if (r.type == kRecSetSize) ok = ftruncate(f.fd, static_cast<off_t>(kHeaderSize + r.offset)) == 0;
        else if (r.type == kRecNewInstance && r.size == 16) memcpy(f.h.dbIId(), r.data, 16);
        // On a failed write the file's 1-based index goes to failIdx. Headers are not written, so
        // every header on disk keeps its previous LSN and state.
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
    // Both recovered bits are cleared before the one for this run is set. The extent and record
    // counts go to kStateOffset+20 and +24.
    uint32_t st = f.h.state() & ~(kStRecoveredEnd | kStRecoveredPit);
    f.h.setState(st | (toPit ? kStRecoveredPit : kStRecoveredEnd));
    f.h.setU32(kStateOffset + 20, f.extents);
    f.h.setU32(kStateOffset + 24, f.records);
    // The replayed body and the header that records it reach the disk once, at the end.
    if (pwrite(f.fd, f.h.raw, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize) || fsync(f.fd) != 0) {
      if (failIdx) *failIdx = static_cast<uint16_t>(fi + 1);
      return logged(N, args, kIo);
    }
  }
  return logged(N, args, 0);
}

}  // extern "C"
