// Stand-in mail server: the exported C API of libtelva.so, online backup and the application of
// change information.
#include "telva_api.h"

#include "imagedigest.h"

extern "C" {

// =================================================================== online backup
namespace {
// Builds a context from the low 15 bits of the process id, shifted into the high half, and a
// 16-bit counter in the low half. For example, pid 0x12345 and counter 7 give (0x2345 << 16) | 7 =
// 0x23450007. A result of 0 is replaced by 1, so no real context equals the 0 that QFBBackupEnd
// treats as a reset request.
uint32_t newContext() {
  std::lock_guard<std::mutex> g(gMutex);
  uint32_t c = (static_cast<uint32_t>(getpid() & 0x7FFF) << 16) | (gNextCtx++ & 0xFFFF);
  return c ? c : 1;
}

// The high-water marks of this process's backups, by context. The engine reports its progress
// after every buffer it reads; the mark file takes the value only every kMarkSaveStep bytes (and
// with every other change of the mark), so that the progress reports do not rewrite it each time.
struct KnownMark {
  uint64_t hwm = 0;    // reported last
  uint64_t saved = 0;  // in the mark file
};
// An entry is created by QFBBackupSetHighWaterMark through operator[] and erased by QFBBackupStart
// (for its new context) and by QFBBackupEnd. QFBBackupStop leaves it, so the mark stays known
// until End.
std::map<uint32_t, KnownMark> gHighWaterMarks;  // under gMutex
// 64 << 20 = 67,108,864 bytes. After a save at 0, reports of 10 MiB and 40 MiB stay in memory
// only, and a report of 64 MiB is written.
constexpr uint64_t kMarkSaveStep = 64u << 20;

// Raises a mark read from its file to the high-water mark this process knows for it.
void withKnownHighWaterMark(Mark* m) {
  // Only raises the mark, never lowers it. The file can lag the last report by up to
  // kMarkSaveStep, so every reader of a mark goes through here before it compares or saves.
  std::lock_guard<std::mutex> g(gMutex);
  auto it = gHighWaterMarks.find(m->ctx);
  if (it != gHighWaterMarks.end() && it->second.hwm > m->hwm) m->hwm = it->second.hwm;
}

// Loads the mark of a handle's database and checks the context (7006 none, 7004 foreign).
STATUS markOf(DHANDLE h, uint32_t ctx, Handle* e, std::string* base, Mark* m) {
  // A context mismatch still returns with *m filled from the file. QFBBackupEnd relies on that
  // filled mark (pid, ctx) when it handles a reset request with ctx 0.
  STATUS rc = dbOf(h, e);
  if (rc) return rc;
  *base = markBase(e->expanded);
  if (!markLoad(*base, m)) return kNoBackup;
  withKnownHighWaterMark(m);
  return m->ctx == ctx ? 0 : kWrongPhase;
}
}  // namespace

// Refuses an offline database, or one that already has a mark, then records the mark in phase
// "capturing" and a 32-byte change-info header. It also seeds the running digest. Every step after
// the header read happens while DbLock is held, so the start size and header belong to one state.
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
  // Any existing mark refuses a second backup, whether it comes from this process or from another
  // one. QFBBackupEnd with ctx 0 removes a mark left by an ended process.
  if (markLoad(base, &m)) return logged("QFBBackupStart", e.canonical, kInBackup);
  struct stat st;
  if (fstat(lock.fd(), &st) != 0) return kIo;
  markSetProcess(&m, getpid());
  m.ctx = newContext();
  m.phase = "capturing";
  // The size at start is the upper bound for every later high-water mark and goes into the header
  // at byte 24.
  m.startSize = static_cast<uint64_t>(st.st_size);
  m.path = e.expanded;
  // Header layout: bytes 0-3 the tag, 4-7 kChangeInfoVersion, 8-23 the database instance id, 24-31
  // the start size. QFBBackupApplyNextChangeInfo checks the first 8 bytes.
  uint8_t head[32] = {0};
  memcpy(head, "TCI1", 4);
  putLe(head + 4, kChangeInfoVersion, 4);
  memcpy(head + 8, hd.dbIId(), 16);
  putLe(head + 24, m.startSize, 8);
  // The mark is saved before the .ci file. If the .ci write fails, the mark is removed again, so a
  // failed start does not leave a mark that would make the next Start return kInBackup.
  if ((rc = markSave(base, m)) != 0) return logged("QFBBackupStart", e.canonical, rc);
  if ((rc = writeFileAtomic(base + ".ci", std::string(reinterpret_cast<char*>(head), 32))) != 0) {
    unlink((base + ".mark").c_str());
    return logged("QFBBackupStart", e.canonical, rc);
  }
  {
    // Clears any entry left for a context number that the 16-bit counter has produced before, so
    // its old hwm cannot raise the new mark.
    std::lock_guard<std::mutex> g(gMutex);
    gHighWaterMarks.erase(m.ctx);
  }
  runningDigestStart(m.ctx, e.expanded, st.st_dev, st.st_ino, m.startSize, hd);
  *ctx = m.ctx;
  *sizeLow = static_cast<uint32_t>(m.startSize);
  *sizeHigh = static_cast<uint32_t>(m.startSize >> 32);
  return logged("QFBBackupStart", fmt("%s flags=%u ctx=%u size=%llu", e.canonical.c_str(), flags, m.ctx,
                                      static_cast<unsigned long long>(m.startSize)), 0);
}
// Records backup progress. A call with high 1 and low 0 means 4,294,967,296 bytes. The value must
// not go below the known mark and must not go past the start size, so marks only move forward
// inside the captured range.
STATUS QFBBackupSetHighWaterMark(DHANDLE h, uint32_t ctx, uint32_t low, uint32_t high) {
  ENTER_STATUS("QFBBackupSetHighWaterMark");
  Handle e;
  std::string base;
  Mark m;
  uint64_t v = (static_cast<uint64_t>(high) << 32) | low;
  std::string args = fmt("ctx=%u mark=%llu", ctx, static_cast<unsigned long long>(v));
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  // Progress is accepted only while capturing. After QFBBackupStop the phase is "stopped" and this
  // returns kWrongPhase.
  if (!rc && m.phase != "capturing") rc = kWrongPhase;
  if (!rc && (v < m.hwm || v > m.startSize)) rc = kBadArg;
  if (!rc) {
    bool due = false;
    {
      std::lock_guard<std::mutex> g(gMutex);
      KnownMark& k = gHighWaterMarks[ctx];
      k.hwm = v;
      // v - k.saved cannot wrap: v >= m.hwm, markOf raised m.hwm to at least k.hwm, and saved is
      // only ever set to a value that hwm also took. Reaching the start size is always due, so the
      // final mark reaches the file.
      due = v - k.saved >= kMarkSaveStep || v == m.startSize;
      if (due) k.saved = v;
    }
    // The loaded mark gets the new value even when it is not saved. It is only written when due.
    m.hwm = v;
    if (due) rc = markSave(base, m);
  }
  // The on-hwm hooks run on every accepted report, not only on saved ones. Their status becomes
  // the call's status.
  if (!rc) rc = fireHooks(e.expanded, "on-hwm", v);
  // The digest advances only after the hooks succeed, so a failed report leaves it at the previous
  // mark.
  if (!rc) runningDigestAdvance(ctx, v);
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
    // The mark is loaded again under the lock because the load in markOf happened before it was
    // held. Another caller may have stopped this context in between.
    if (lock.status()) return logged("QFBBackupStop", fmt("ctx=%u", ctx), lock.status());
    if (!markLoad(base, &m) || m.phase != "capturing") return logged("QFBBackupStop", fmt("ctx=%u", ctx), kWrongPhase);
    withKnownHighWaterMark(&m);
    uint64_t digest = 0, size = 0;
    // The digest and size at Stop come from the locked descriptor, and the .ci path is handed
    // along with them.
    if ((rc = runningDigestAtStop(lock.fd(), ctx, base + ".ci", &digest, &size)) != 0)
      return logged("QFBBackupStop", "", rc);
    // The END record uses the same 16-byte record head as the data records: type 0xFF at byte 0,
    // payload length 16 at byte 4, and a zero offset at bytes 8-15. The payload holds the size,
    // then the digest, which the apply side reads back in that order.
    uint8_t end[32] = {0};
    end[0] = 0xFF;
    putLe(end + 4, 16, 4);
    putLe(end + 16, size, 8);
    putLe(end + 24, digest, 8);
    int fd = openRegular(base + ".ci", O_WRONLY | O_APPEND);
    bool ok = fd >= 0 && write(fd, end, sizeof end) == static_cast<ssize_t>(sizeof end);
    if (fd >= 0) close(fd);
    if (!ok) return logged("QFBBackupStop", "", kIo);
    // The phase becomes "stopped" only after END is appended. QFBBackupGetNextChangeInfo refuses
    // any other phase.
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
  // On a reset, the loaded mark's own ctx (m.ctx), not 0, is used below to drop the digest and the
  // in-memory mark. With no mark file at all, markOf returns kNoBackup and the reset fails.
  if (rc == kWrongPhase && ctx == 0) {  // reset request: a mark left by an ended process, or our own
    rc = (m.pid == getpid() || !markProcessRuns(m)) ? 0 : kWrongPhase;
  }
  if (rc) return logged("QFBBackupEnd", args, rc);
  runningDigestDrop(m.ctx);
  {
    std::lock_guard<std::mutex> g(gMutex);
    gHighWaterMarks.erase(m.ctx);
  }
  // Both removals ignore their result. A missing file does not fail End.
  unlink((base + ".mark").c_str());
  unlink((base + ".ci").c_str());
  return logged("QFBBackupEnd", e.canonical + " " + args, 0);
}
// Reports how many .ci bytes are still unread, clamped at 0. For example, size 1000 with 600 sent
// gives 400, and with 1200 sent gives 0. Any phase is accepted as long as the context matches.
STATUS QFBBackupGetChangeInfoSize(DHANDLE h, uint32_t ctx, uint32_t flags, uint32_t* low, uint32_t* high) {
  ENTER_STATUS("QFBBackupGetChangeInfoSize");
  Handle e;
  std::string base;
  Mark m;
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  struct stat st;
  // st is filled only on this path and is read only when rc stays 0.
  if (!rc && stat((base + ".ci").c_str(), &st) != 0) rc = kIo;
  if (!rc && (!low || !high)) rc = kBadArg;
  if (rc) return logged("QFBBackupGetChangeInfoSize", "", rc);
  uint64_t left = static_cast<uint64_t>(st.st_size) - std::min<uint64_t>(m.sent, static_cast<uint64_t>(st.st_size));
  *low = static_cast<uint32_t>(left);
  *high = static_cast<uint32_t>(left >> 32);
  return logged("QFBBackupGetChangeInfoSize", fmt("flags=%u left=%llu", flags, static_cast<unsigned long long>(left)), 0);
}
// Streams the .ci file once the backup is stopped. The mark's sent field is the read cursor, saved
// after every call, so reading continues across calls. A call that returns filled 0 has reached
// the end.
STATUS QFBBackupGetNextChangeInfo(DHANDLE h, uint32_t ctx, uint32_t flags, char* buf, uint32_t size, uint32_t* filled) {
  ENTER_STATUS("QFBBackupGetNextChangeInfo");
  Handle e;
  std::string base;
  Mark m;
  STATUS rc = markOf(h, ctx, &e, &base, &m);
  if (!rc && m.phase != "stopped") rc = kWrongPhase;
  // A null buffer is allowed only with size 0. pread then returns 0 and nothing moves.
  if (!rc && (!filled || (!buf && size))) rc = kBadArg;
  if (rc) return logged("QFBBackupGetNextChangeInfo", fmt("ctx=%u", ctx), rc);
  // afterStopDone is saved before the hooks run. If the hooks fail, that status is returned once,
  // and later calls skip the hooks.
  if (!m.afterStopDone) {
    DbLock lock(e.expanded);  // the hooks run as one server action: no writer in between
    m.afterStopDone = 1;
    rc = lock.status();
    if (!rc) rc = markSave(base, m);
    if (!rc) rc = fireHooks(e.expanded, "after-stop", 0);
    if (rc) return logged("QFBBackupGetNextChangeInfo", "after-stop", rc);
  }
  int fd = openRegular(base + ".ci", O_RDONLY);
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
  a.fd = openRegular(a.physical, O_RDWR);
  // ENXIO from openRegular is reported as kNotDatabase. Every other open failure is reported as
  // kNotFound.
  if (a.fd < 0) return logged("QFBBackupStartApplyChangeInfo", args, errno == ENXIO ? kNotDatabase : kNotFound);
  std::lock_guard<std::mutex> g(gMutex);
  uint32_t c = (gNextCtx++ & 0xFFFF) | 0x10000u;
  gApply[c] = a;
  *actx = c;
  return logged("QFBBackupStartApplyChangeInfo", args + fmt(" actx=%u", c), 0);
}
STATUS QFBBackupApplyNextChangeInfo(uint32_t actx, uint32_t flags, const char* buf, uint32_t len) {
  ENTER_STATUS("QFBBackupApplyNextChangeInfo");
  // gMutex is held for the whole parse and every file write, so calls for any apply context run
  // one at a time.
  std::lock_guard<std::mutex> g(gMutex);
  auto it = gApply.find(actx);
  if (it == gApply.end()) return logged("QFBBackupApplyNextChangeInfo", fmt("actx=%u", actx), kWrongPhase);
  ApplyCtx& a = it->second;
  if (!buf && len) return kBadArg;
  // Bytes are counted before they are parsed, so a chunk that goes past the declared size is
  // refused before any of it is applied.
  a.received += len;
  if (a.received > a.declared) return logged("QFBBackupApplyNextChangeInfo", "overrun", kBadChangeInfo);
  a.pending.append(buf ? buf : "", len);
  size_t off = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(a.pending.data());
  STATUS rc = 0;
  // Nothing is parsed until 32 bytes are buffered. For example, chunks of 20 and 20 bytes: the
  // first call only buffers, and the second checks the header and leaves 8 bytes for records.
  if (!a.headerSeen && a.pending.size() >= 32) {
    // Version 1 carried another digest in its END record: refused, never misread.
    if (memcmp(p, "TCI1", 4) != 0 || getLe(p + 4, 4) != kChangeInfoVersion) rc = kBadChangeInfo;
    a.headerSeen = true;
    off = 32;
  }
  while (!rc && a.headerSeen && a.pending.size() - off >= 16) {
    uint8_t type = p[off];
    uint32_t n = static_cast<uint32_t>(getLe(p + off + 4, 4));
    uint64_t at = getLe(p + off + 8, 8);
    // Any record after END is refused. END must carry exactly 16 bytes and a truncate record none.
    if (a.endSeen || (type != 1 && type != 2 && type != 0xFF) || (type == 0xFF && n != 16) || (type == 2 && n != 0)) { rc = kBadChangeInfo; break; }
    // When the payload has not fully arrived, the loop stops and the record head stays pending for
    // the next chunk.
    if (a.pending.size() - off - 16 < n) break;
    const char* data = a.pending.data() + off + 16;
    if (type == 1) {
      for (uint32_t done = 0; done < n;) {
        // Loops over short writes. A return of 0 is treated as an error so the loop cannot spin.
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
  // Only records that were fully handled are dropped. A partial record, or the one that failed,
  // stays at the front of pending.
  a.pending.erase(0, off);
  return logged("QFBBackupApplyNextChangeInfo", fmt("actx=%u flags=%u len=%u", actx, flags, len), rc);
}
// Closes an apply context. Flag bit 1 marks the file incomplete without any check. Otherwise a
// non-zero declared size must have been received exactly, with END seen and nothing pending, and
// the file's digest and size must match END. On success the header state and counters are
// rewritten, and the descriptor is closed on every path after removal.
STATUS QFBBackupEndApplyChangeInfo(uint32_t actx, uint32_t flags) {
  ENTER_STATUS("QFBBackupEndApplyChangeInfo");
  ApplyCtx a;
  {
    std::lock_guard<std::mutex> g(gMutex);
    auto it = gApply.find(actx);
    if (it == gApply.end()) return logged("QFBBackupEndApplyChangeInfo", fmt("actx=%u", actx), kWrongPhase);
    // The context is copied out and erased first, so the lock is not held during digesting, and a
    // second End for the same actx gets kWrongPhase.
    a = it->second;
    gApply.erase(it);
  }
  STATUS rc = 0;
  uint32_t set = 0;
  if (flags & 1) set = kStIncomplete;
  else if (a.declared > 0 && (a.received != a.declared || !a.endSeen || !a.pending.empty())) rc = kIncomplete;
  else {
    // With a declared size of 0 no stream was expected, so the digest comparison is skipped and
    // the file is only marked.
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
      // Clears both recovered bits before adding the new ones, so a restored file never carries a
      // recovery result from before the restore. The apply time goes at kStateOffset+4 and the
      // byte count at +12.
      h.setState((h.state() & ~(kStRecoveredEnd | kStRecoveredPit)) | set);
      h.setU64(kStateOffset + 4, nowMicros());
      h.setU64(kStateOffset + 12, a.received);
      if (pwrite(a.fd, h.raw, kHeaderSize, 0) != static_cast<ssize_t>(kHeaderSize)) rc = kIo;
    } else {
      // With flag bit 1, a header that cannot be read or parsed is tolerated. Otherwise it is
      // reported as kMismatch.
      rc = (flags & 1) ? 0 : kMismatch;
    }
  }
  close(a.fd);
  return logged("QFBBackupEndApplyChangeInfo", fmt("%s actx=%u flags=%u", a.physical.c_str(), actx, flags), rc);
}

}  // extern "C"
