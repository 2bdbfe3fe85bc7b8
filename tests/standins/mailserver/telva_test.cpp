// Tests of the stand-in mail server: libtelva.so loaded by path with dlopen, as the engine loads
// it, over a real data directory set up by telvadmin.
#include <signal.h>

#include <atomic>
#include <memory>

#include "telvafixture.h"
#include "testutil/numbertaker.h"
#include "testutil/runcommand.h"
#include "tvcore.h"

namespace telvatest {
namespace {

// ------------------------------------------------------------------ layouts

static_assert(offsetof(FIND_MATCH, MatchFlags) == 50, "match flag byte");
// These asserts fix the byte offsets of fields exchanged with the library through pointers, so a
// layout change stops the build instead of failing at run time.
static_assert(offsetof(LOCALEFORMAT, DateSep) == 33 && offsetof(LOCALEFORMAT, TimeSep) == 38, "separators");
static_assert(offsetof(DBCOPYINFO, Flags) == 8 && offsetof(DBCOPYINFO, Cutoff) == 12, "replication record");
static_assert(offsetof(TELVATIME, GM) == 40, "broken-down time");

// Reads n bytes at off as a little-endian number, starting from the highest byte: bytes 3C 00 00
// 00 give 60. n may be at most 8.
uint64_t le(const std::string& b, size_t off, int n) {
  uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(b[off + i]);
  return v;
}

TEST_F(TelvaTest, FileFormatsGoldenBytes) {
  // Extents of 8 KB hold every record that this test writes.
  init("--server alpha --extent-kb 8");
  // A 1 KB body makes a file of 512 + 1024 = 1536 bytes.
  admin("create g.qfb --kb 1 --title Golden --quota 200 --logged");
  // 0x5A is 'Z', which is why body offset 16 reads "ZZZZ" below.
  admin("write g.qfb --offset 16 --len 4 --byte 5A");
  std::string db = readAll(dir_ + "/g.qfb");
  ASSERT_EQ(db.size(), 512u + 1024u);
  // Bytes 6 and 7 are 00 02, which is 0x0200 = 512 in little-endian.
  EXPECT_EQ(db.substr(0, 8), std::string("TQFB\x01\x00\x00\x02", 8));  // magic, version 1, header 512
  // The high 32 bits hold the extent number and the low 32 the sequence: (1 << 32) | 1.
  EXPECT_EQ(le(db, 40, 8), (1ull << 32) | 1u);                       // lastLsn: extent 1, sequence 1
  EXPECT_EQ(le(db, 72, 4), 1u);                                      // logged
  EXPECT_EQ(le(db, 76, 2), 190u);                                    // creating build
  EXPECT_EQ(le(db, 80, 4), 200u);                                    // quota KB
  EXPECT_EQ(db.substr(112, 7), std::string("Golden\0", 7));
  EXPECT_EQ(db.substr(512 + 16, 4), "ZZZZ");
  std::string ext = readAll(dir_ + "/translog/ext00000001.tlx");
  // 64-byte extent header plus one record of 60 bytes: a 52-byte head, the 4 data bytes and a
  // 4-byte tail.
  ASSERT_EQ(ext.size(), 64u + 56u + 4u);
  EXPECT_EQ(ext.substr(0, 8), std::string("TLXT\x01\x00\x00\x00", 8));
  // The extent carries the same log id as the database header, and the same instance id at 88.
  EXPECT_EQ(ext.substr(8, 16), db.substr(24, 16));                   // log id
  EXPECT_EQ(le(ext, 24, 4), 1u);                                     // extent number
  EXPECT_EQ(le(ext, 64, 4), 60u);                                    // record length
  EXPECT_EQ(le(ext, 68, 4), 1u);                                     // WRITE
  EXPECT_EQ(le(ext, 72, 8), (1ull << 32) | 1u);                      // lsn
  EXPECT_EQ(ext.substr(88, 16), db.substr(8, 16));                   // instance id
  EXPECT_EQ(le(ext, 104, 8), 16u);                                   // body offset
  EXPECT_EQ(le(ext, 112, 4), 4u);
  EXPECT_EQ(ext.substr(116, 4), "ZZZZ");

  // At mark 512 the hook writes 2 bytes of 0x41 ('A') at body offset 0, an area that the reader
  // has already passed.
  admin("hook add on-hwm g.qfb 512 write 0 2 41");
  Backup b = backup("g.qfb", 512);
  const std::string& ci = b.changes;
  // Header 32 + first record head 16 + its 2 data bytes + second record head 16 + its 448 bytes +
  // 32-byte END.
  ASSERT_GE(ci.size(), 32u + 16u + 2u + 16u + 448u + 32u);
  EXPECT_EQ(ci.substr(0, 8), std::string("TCI1\x02\x00\x00\x00", 8));
  EXPECT_EQ(ci.substr(8, 16), db.substr(8, 16));
  EXPECT_EQ(le(ci, 24, 8), 1536u);                                   // start size
  EXPECT_EQ(static_cast<uint8_t>(ci[32]), 1);                        // WRITE of the body range
  EXPECT_EQ(le(ci, 36, 4), 2u);
  // File offset 512 is body offset 0, where the hook wrote.
  EXPECT_EQ(le(ci, 40, 8), 512u);
  EXPECT_EQ(ci.substr(48, 2), "AA");
  // The second record's head starts at 50, right after "AA"; its length sits at 54 and its offset
  // at 58, and it covers 448 bytes from file offset 0.
  EXPECT_EQ(le(ci, 54, 4), 448u);                                    // then the header
  EXPECT_EQ(le(ci, 58, 8), 0u);
  // END is always the last 32 bytes.
  size_t end = ci.size() - 32;
  EXPECT_EQ(static_cast<uint8_t>(ci[end]), 0xFF);                    // END: size and image digest
  EXPECT_EQ(le(ci, end + 4, 4), 16u);
  // END carries the file size at Stop at +16 and the image digest at +24.
  EXPECT_EQ(le(ci, end + 16, 8), 1536u);
  char digest[17];
  // Printed as 16 lowercase hex digits, the digest must match what telvadmin's digest command
  // prints for the live file.
  snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(le(ci, end + 24, 8)));
  EXPECT_EQ(imageDigest(dir_ + "/g.qfb"), std::string("image=") + digest + "\n");
}

// ------------------------------------------------------------------ loading

TEST_F(TelvaTest, TestVariantsLackExactlyOneName) {
  // Each variant library must lack exactly its named entry point and have all the others.
  struct Case { const char* lib; const char* missing; } cases[] = {
    {"libtelva_norv5.so", "QFBRV5GetInfo"},
    {"libtelva_nomandatory.so", "SysPathNetConstruct"},
    {"libtelva_noregen.so", "QFBRV5RegenerateLinks"},
  };
  for (const auto& c : cases) {
    void* lib = loadLibrary(c.lib);
    ASSERT_NE(lib, nullptr) << dlerror();
    Api api;
    // resolve must fail, since one of the entry points can't be found.
    EXPECT_FALSE(resolve(lib, &api));
    EXPECT_EQ(dlsym(lib, c.missing), nullptr) << c.lib;
    int missing = 0;
// TELVA_ENTRY_POINTS applies TELVA_COUNT to every entry point, which adds 1 for each name dlsym
// can't find; the total must be exactly 1.
#define TELVA_COUNT(ret, name, params) missing += dlsym(lib, #name) ? 0 : 1;
    TELVA_ENTRY_POINTS(TELVA_COUNT)
#undef TELVA_COUNT
    EXPECT_EQ(missing, 1) << c.lib;
    dlclose(lib);
  }
}

TEST_F(TelvaTest, RuntimeNeedsIniAndProcessInit) {
  // Before process init, even thread init is refused.
  EXPECT_EQ(api_.TelvaInitThread(), 7001);
  // The ini file is given as an argument made of "=" and its path.
  std::string missing = "=" + root_ + "/nowhere/telva.ini";
  char* argv[] = {&missing[0], nullptr};
  // A path to an ini file that doesn't exist fails process init.
  EXPECT_EQ(api_.TelvaInitExtended(1, argv), 7028);
  init();
  char dd[1025] = {0};
  // The return value is the length of the path copied into dd.
  EXPECT_EQ(api_.SysGetDataDirectory(dd), dir_.size());
  EXPECT_EQ(std::string(dd), dir_);
  char v[256];
  memset(v, 'x', sizeof v);
  // The lowercase name finds the TRANSLOG_Path setting; 1 means found.
  EXPECT_EQ(api_.SysGetEnvironmentString("translog_path", v, 255), 1);
  EXPECT_STREQ(v, "translog");
  memset(v, 'x', sizeof v);
  EXPECT_EQ(api_.SysGetEnvironmentString("NoSuchSetting", v, 255), 0);
  // When the setting is missing, 0 comes back and the buffer is left untouched.
  EXPECT_EQ(v[0], 'x');
}

// ------------------------------------------------------------------ online backup

TEST_F(TelvaTest, OnlineBackupRestoresExactlyTheStateAtStop) {
  init();
  admin("create mail/a.qfb --kb 256 --seed 3");
  std::string snap = root_ + "/snap.qfb";
  // At mark 65536 the hook writes at 1024, below the mark, which the image already holds; only the
  // change information carries this write.
  admin("hook add on-hwm mail/a.qfb 65536 write 1024 16 AB");
  admin("hook add on-stop mail/a.qfb snapshot " + snap);
  admin("hook add after-stop mail/a.qfb write 2048 16 CD");
  // A write from another process in the middle of the read, above the mark.
  onRead_ = [&](uint64_t read) {
    // The write at 200000 comes while the reader is at 131072, so the image itself picks it up
    // later.
    if (read == 131072) admin("write mail/a.qfb --offset 200000 --len 100 --byte 77");
  };
  Backup b = backup("mail/a.qfb");
  EXPECT_EQ(admin("hook list"), "");  // every hook fired once
  std::string live = dir_ + "/mail/a.qfb", dad = live + ".dad";
  EXPECT_NE(imageDigest(snap), imageDigest(live));  // the after-stop write is not captured

  writeAll(dad, b.image);
  // Copying the image alone misses the hook's write at 1024.
  EXPECT_NE(imageDigest(dad), imageDigest(snap));  // the image alone is stale at offset 1024
  // Applying the change information brings the copy to the snapshot.
  ASSERT_EQ(restore(b, dad), 0);
  EXPECT_EQ(imageDigest(dad), imageDigest(snap));
  std::string show = admin("show '" + dad + "'");
  // The restored copy is marked offline and restored.
  EXPECT_EQ(value(show, "offline"), "1");
  EXPECT_EQ(value(show, "restored"), "1");
  EXPECT_EQ(admin("backup-state"), "");  // End removed the mark
}

// The END record's digest is the image at Stop whether or not the engine reported its progress
// and whatever was written meanwhile; the restored copy is accepted and equals the live file.
TEST_F(TelvaTest, StopDigestIsTheImageAtStop) {
  // Each case changes when the marks stop, and what another process writes during the read.
  struct Case {
    const char* name;
    uint64_t marksUpTo;  // the reader reports the high-water mark up to here
    uint64_t writeAt;    // after this much was read, another process writes (0: no write)
    const char* write;
  } cases[] = {
      {"marks to the end", UINT64_MAX, 0, ""},
      {"no marks at all", 0, 0, ""},
      {"marks for the first half", 32768 * 4, 0, ""},
      {"write below the mark", UINT64_MAX, 32768 * 6, "write mail/a.qfb --offset 100 --len 50 --byte 31"},
      {"write above the mark", UINT64_MAX, 32768 * 2, "write mail/a.qfb --offset 200000 --len 50 --byte 32"},
      {"header change", UINT64_MAX, 32768 * 3, "title mail/a.qfb Renamed"},
      {"file shortened", UINT64_MAX, 32768 * 5, "extend mail/a.qfb --kb 200"},
  };
  init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string live = dir_ + "/mail/a.qfb", dad = live + ".dad";
    // Each case starts from a new file made with the same seed.
    unlink(live.c_str());
    admin("create mail/a.qfb --kb 256 --seed 5");
    // marksUpTo_ caps the marks that the reader reports; 0 means it reports none.
    marksUpTo_ = c.marksUpTo;
    onRead_ = [&](uint64_t read) {
      if (read == c.writeAt) admin(c.write);
    };
    Backup b = backup("mail/a.qfb");
    const std::string& ci = b.changes;
    ASSERT_GE(ci.size(), 64u);
    const size_t end = ci.size() - 32;
    ASSERT_EQ(static_cast<uint8_t>(ci[end]), 0xFF);
    // 64 = 32-byte header + 32-byte END; every case that writes, including the title and the
    // shrink, must add records.
    EXPECT_EQ(ci.size() == 64u, c.writeAt == 0);  // header and END only without a write
    char digest[17];
    snprintf(digest, sizeof digest, "%016llx", static_cast<unsigned long long>(le(ci, end + 24, 8)));
    // No hook writes after Stop, so the live file still is the state at Stop and must carry the
    // END digest.
    EXPECT_EQ(imageDigest(live), std::string("image=") + digest + "\n");
    ASSERT_EQ(restore(b, dad), 0);
    EXPECT_EQ(imageDigest(dad), imageDigest(live));
    unlink(dad.c_str());
  }
}

// A process that ends while its backup is open (no End, no last Term) exits as it means to; its
// mark stays for the reset request.
TEST_F(TelvaTest, AProcessEndingWithABackupOpenExitsNormally) {
  init();
  admin("create a.qfb --kb 64");
  // The child keeps its backup open and never calls End or Term.
  pid_t child = fork();
  if (child == 0) {
    DHANDLE h = 0;
    uint32_t ctx = 0, lo = 0, hi = 0;
    bool ok = api_.QFBDbOpen("a.qfb", &h) == 0 && api_.QFBBackupStart(h, 0, &ctx, &lo, &hi) == 0 &&
              api_.QFBBackupSetHighWaterMark(h, ctx, 4096, 0) == 0;
    exit(ok ? 0 : 1);  // with the process's exit handlers
  }
  int status = -1;
  // The child must end by a normal exit with 0: the exit handlers neither hang nor abort.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // The mark stays in the capturing phase, for a later End with context 0.
  EXPECT_NE(admin("backup-state").find("phase=capturing"), std::string::npos);
}

TEST_F(TelvaTest, ApplyRefusesDamagedOrIncompleteChangeInformation) {
  init();
  admin("create a.qfb --kb 64");
  // At mark 32768, 8 bytes of 0xEE go to offset 10, so the change information gets a record
  // between header and END.
  admin("hook add on-hwm a.qfb 32768 write 10 8 EE");
  Backup good = backup("a.qfb");
  // More than header and END, so a record exists at offset 32.
  ASSERT_GT(good.changes.size(), 64u);
  std::string file = root_ + "/r.qfb";
  // flip: XOR the byte (a digest byte must change whatever its value); else set it.
  struct Case { const char* what; size_t at; char set; bool flip; size_t cut; STATUS rc; } cases[] = {
    {"digest", good.changes.size() - 1, 0x55, true, 0, 7009},
    {"record type", 32, 0x09, false, 0, 7007},
    {"magic", 0, 'X', false, 0, 7007},
    {"version 1 (another digest in its END)", 4, 0x01, false, 0, 7007},
    {"no END", 0, 0, false, 32, 7008},
  };
  for (const auto& c : cases) {
    // Each case damages its own copy of the good backup.
    Backup b = good;
    if (c.cut) b.changes.resize(b.changes.size() - c.cut);
    else if (c.flip) b.changes[c.at] = static_cast<char>(b.changes[c.at] ^ c.set);
    else b.changes[c.at] = c.set;
    // 7009 is the code whose text is "Restored copy differs from the database at backup stop".
    EXPECT_EQ(restore(b, file), c.rc) << c.what;
  }
  // Fewer bytes than declared.
  writeAll(file, good.image);
  uint32_t actx = 0;
  // Declares the full length of the change information but then hands over only 40 bytes of it.
  ASSERT_EQ(api_.QFBBackupStartApplyChangeInfo(&actx, file.c_str(), 0, static_cast<uint32_t>(good.changes.size()), 0), 0);
  ASSERT_EQ(api_.QFBBackupApplyNextChangeInfo(actx, 0, good.changes.data(), 40), 0);
  // Ending short of the declared length gives the same 7008 as change information without END.
  EXPECT_EQ(api_.QFBBackupEndApplyChangeInfo(actx, 0), 7008);
  // Declared 0: the image is taken as it is.
  Backup none{good.image, ""};
  EXPECT_EQ(restore(none, file), 0);
  // A target that doesn't exist gives 259, "File does not exist", already at Start.
  EXPECT_EQ(api_.QFBBackupStartApplyChangeInfo(&actx, (root_ + "/missing.qfb").c_str(), 0, 0, 0), 259);
}

TEST_F(TelvaTest, BackupContextsAndPhases) {
  init();
  admin("create a.qfb --kb 8");
  admin("create b.qfb --kb 8");
  DHANDLE h = 0, dirH = 0;
  uint32_t ctx = 0, lo = 0, hi = 0, filled = 0;
  char buf[64];
  ASSERT_EQ(api_.QFBDbOpen("a.qfb", &h), 0);
  ASSERT_EQ(api_.QFBBackupStart(h, 0, &ctx, &lo, &hi), 0);
  // The start size is 512 + 8192 = 8704.
  EXPECT_EQ(lo, 512u + 8192u);
  // A second Start on the same handle is refused while the first backup is open.
  EXPECT_EQ(api_.QFBBackupStart(h, 0, &ctx, &lo, &hi), 7005);
  EXPECT_EQ(api_.QFBBackupGetNextChangeInfo(h, ctx, 0, buf, sizeof buf, &filled), 7004);  // before Stop
  EXPECT_EQ(api_.QFBBackupSetHighWaterMark(h, ctx, lo + 1, 0), 7002);  // past the start size
  EXPECT_EQ(api_.QFBBackupSetHighWaterMark(h, ctx, 100, 0), 0);
  // Marks may only rise: 99 after 100 is refused.
  EXPECT_EQ(api_.QFBBackupSetHighWaterMark(h, ctx, 99, 0), 7002);  // going back
  EXPECT_EQ(api_.QFBBackupStop(h, ctx), 0);
  EXPECT_NE(admin("backup-state").find(" highwatermark=100\n"), std::string::npos);  // in the mark file by Stop
  // A context that doesn't match is refused.
  EXPECT_EQ(api_.QFBBackupEnd(h, ctx + 1, 0), 7004);
  // 553: a database with a backup mark can't be deleted.
  EXPECT_EQ(api_.QFBDbDelete("a.qfb"), 553);  // a backup mark exists
  EXPECT_EQ(api_.QFBBackupEnd(h, ctx, 1), 0);
  // Once End has run, a second End with the same context is refused.
  EXPECT_EQ(api_.QFBBackupEnd(h, ctx, 1), 7006);
  EXPECT_EQ(api_.QFBDbOpen("", &dirH), 0);
  // A handle opened on "" is a directory handle, and a backup can't start on it.
  EXPECT_EQ(api_.QFBBackupStart(dirH, 0, &ctx, &lo, &hi), 7002);
  admin("offline b.qfb");
  DHANDLE hb = 0;
  ASSERT_EQ(api_.QFBDbOpen("b.qfb", &hb), 0);
  // A database made offline can't start a backup.
  EXPECT_EQ(api_.QFBBackupStart(hb, 0, &ctx, &lo, &hi), 7010);
  // A backup left open by a process that ended: the reset request ends it with context 0.
  admin("backup-mark a.qfb");
  EXPECT_NE(admin("backup-state").find("phase=capturing"), std::string::npos);
  EXPECT_EQ(api_.QFBBackupEnd(h, 0, 1), 0);
  EXPECT_EQ(admin("backup-state"), "");
  // Once the mark is gone, a further reset End finds nothing.
  EXPECT_EQ(api_.QFBBackupEnd(h, 0, 1), 7006);
  for (DHANDLE x : {h, dirH, hb}) EXPECT_EQ(api_.QFBDbClose(x), 0);
  // h was already closed in the loop, so the second close finds the handle stale.
  EXPECT_EQ(api_.QFBDbClose(h), 7003);  // stale
}

// A backup's mark names its process by number and start time: once the process has ended, the
// reset's End without a context ends the mark even while a later process holds the number; while
// the process runs, it answers 7004.
TEST_F(TelvaTest, ABackupsMarkNamesItsProcessByItsStartTime) {
  init();
  admin("create a.qfb --kb 8");
  DHANDLE h = 0;
  ASSERT_EQ(api_.QFBDbOpen("a.qfb", &h), 0);
  // A word of the only mark's line in backup-state ("pid", "started"); 0 when it has none.
  auto markValue = [&](const std::string& key) {
    std::istringstream words(admin("backup-state"));
    for (std::string word; words >> word;)
      if (word.compare(0, key.size() + 1, key + "=") == 0) return strtoull(word.c_str() + key.size() + 1, nullptr, 10);
    return 0ull;
  };
  struct Case { const char* what; bool running; STATUS rc; } cases[] = {
      {"its process ended, its number handed to a later process", false, 0},
      {"its process running", true, 7004},
  };
  std::string skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Holds a process that took the ended child's pid, if one was found.
    std::unique_ptr<NumberTaker> holder;
    pid_t child = 0;
    int go[2] = {-1, -1};
    // Another process of the parallel run may take the ended process's number first: then a new
    // backup, by a new process.
    for (int attempt = 0; attempt < 20; ++attempt) {
      // Removes marks left by the previous attempt, so backup-state shows only the new one.
      ASSERT_EQ(system(("rm -f '" + dir_ + "/.standin/backup/'*").c_str()), 0);
      // A process that starts a backup, tells so, and runs until go is closed.
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      ASSERT_EQ(pipe(go), 0);
      child = fork();
      // The child writes 1 or 0 on ready, then blocks in read on go until the parent closes its
      // end; read then returns 0 and the child exits 0.
      if (child == 0) {
        close(ready[0]);
        close(go[1]);
        uint32_t ctx = 0, lo = 0, hi = 0;
        DHANDLE own = 0;
        const char started = api_.QFBDbOpen("a.qfb", &own) == 0 && api_.QFBBackupStart(own, 0, &ctx, &lo, &hi) == 0;
        char wait = 0;
        _exit(write(ready[1], &started, 1) == 1 && read(go[0], &wait, 1) == 0 ? 0 : 1);
      }
      // Each side closes the ends it doesn't use: EOF on go needs every write end closed, and if
      // the child dies, EOF on ready keeps the parent from waiting forever.
      close(ready[1]);
      close(go[0]);
      char started = 0;
      ASSERT_EQ(read(ready[0], &started, 1), 1);
      close(ready[0]);
      ASSERT_EQ(started, 1);
      // The mark names the child's pid.
      EXPECT_EQ(static_cast<pid_t>(markValue("pid")), child);
      // For the running case the child stays alive until after End.
      if (c.running) break;
      close(go[1]);
      // The child is reaped, so its pid can be used again.
      ASSERT_EQ(waitpid(child, nullptr, 0), child);
      NumberTaker::As as;
      // The new process must have started after the mark's start time, so the mark's start time
      // tells it apart from the ended child.
      as.startedAfter = markValue("started");
      holder.reset(new NumberTaker(child, as));
      // Another attempt comes only when no pid was got and takenFirst() is true; any other outcome
      // ends the loop.
      if (holder->pid() != 0 || !holder->takenFirst()) break;
    }
    if (holder != nullptr && holder->pid() == 0) {
      skipped = "no new process got the number of a backup's ended process: " + holder->why();
      continue;
    }
    // With context 0 the End resets the mark of an ended process, even with its pid in use again;
    // while the process runs it answers 7004.
    EXPECT_EQ(api_.QFBBackupEnd(h, 0, 1), c.rc);
    if (c.running) {
      close(go[1]);
      ASSERT_EQ(waitpid(child, nullptr, 0), child);
    }
  }
  ASSERT_EQ(system(("rm -f '" + dir_ + "/.standin/backup/'*").c_str()), 0);
  EXPECT_EQ(api_.QFBDbClose(h), 0);
  // The skip comes only after both cases have run, so the running case is still checked.
  if (!skipped.empty()) GTEST_SKIP() << skipped;
}

// ------------------------------------------------------------------ transaction log

TEST_F(TelvaTest, ArchivingPassHandsOutFullExtentsThenTheActiveOne) {
  init();
  admin("create l.qfb --kb 8 --logged");
  // Two writes and two switches: extents 1 and 2 are full and 3 is active.
  admin("write l.qfb --offset 0 --len 100 --byte 01");
  admin("log-switch");
  admin("write l.qfb --offset 0 --len 100 --byte 02");
  admin("log-switch");
  UNIVERSALDOCID id;
  uint32_t n = 0;
  char path[1025];
  // Without a pass, asking for an extent is refused.
  EXPECT_EQ(api_.QFBGetFirstLogToArchive(&id, &n, path), 7011);
  ASSERT_EQ(api_.QFBBeginArchivingLogs(), 0);
  // A second Begin in the same process is refused while the pass is held.
  EXPECT_EQ(api_.QFBBeginArchivingLogs(), 7011);
  pid_t child = fork();  // another process (a fresh copy of the library) finds the pass held
  if (child == 0) {
    Api other;
    void* lib = loadLibrary("libtelva_norv5.so");
    resolve(lib, &other);
    std::string ini = "=" + dir_ + "/telva.ini";
    char* argv[] = {&ini[0], nullptr};
    other.TelvaInitExtended(1, argv);
    other.TelvaInitThread();
    // The child exits 0 only if its Begin finds the pass held by the parent, answering 7026.
    _exit(other.QFBBeginArchivingLogs() == 7026 ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Extents 1 and 2 are handed out with 0; extent 3, the active one, with 5086 "The log extent is
  // the active one", still with its path filled in.
  struct Step { uint32_t n; STATUS rc; } steps[] = {{1, 0}, {2, 0}, {3, 5086}};
  for (size_t i = 0; i < 3; ++i) {
    STATUS rc = i == 0 ? api_.QFBGetFirstLogToArchive(&id, &n, path) : api_.QFBGetNextLogToArchive(&id, &n, path);
    EXPECT_EQ(rc, steps[i].rc);
    EXPECT_EQ(n, steps[i].n);
    char want[64];
    snprintf(want, sizeof want, "/translog/ext%08u.tlx", steps[i].n);
    EXPECT_EQ(std::string(path), dir_ + want);
  }
  // After the active extent there is nothing more to hand out.
  EXPECT_EQ(api_.QFBGetNextLogToArchive(&id, &n, path), 7012);
  uint32_t one = 1, three = 3, nine = 9;
  // Reporting the active extent as done is refused.
  EXPECT_EQ(api_.QFBDoneArchivingLog(&id, &three), 7029);
  EXPECT_EQ(api_.QFBDoneArchivingLog(&id, &nine), 7013);
  EXPECT_EQ(api_.QFBDoneArchivingLog(&id, &one), 0);
  // An extent reported once can't be reported again, and neither can an extent number that doesn't
  // exist.
  EXPECT_EQ(api_.QFBDoneArchivingLog(&id, &one), 7013);
  UNIVERSALDOCID other = id;
  // Changing one byte of the log id names another log, so the report for extent 2 is refused.
  other.Bytes[0] ^= 1;
  uint32_t two = 2;
  EXPECT_EQ(api_.QFBDoneArchivingLog(&other, &two), 7013);
  // The done report removed extent 1's file.
  EXPECT_FALSE(access((dir_ + "/translog/ext00000001.tlx").c_str(), F_OK) == 0);
  EXPECT_EQ(api_.QFBEndArchivingLogs(), 0);
  EXPECT_EQ(api_.QFBEndArchivingLogs(), 7011);
  // The next pass offers again what was not done.
  ASSERT_EQ(api_.QFBBeginArchivingLogs(), 0);
  // The new pass starts at extent 2, which was handed out but not reported done.
  EXPECT_EQ(api_.QFBGetFirstLogToArchive(&id, &n, path), 0);
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(api_.QFBEndArchivingLogs(), 0);
  std::string log = admin("log show");
  EXPECT_NE(log.find("extent=1 archived"), std::string::npos) << log;
  EXPECT_NE(log.find("extent=2 full"), std::string::npos) << log;
}

// A done report saves the control file before the extent's file goes: a pass killed between
// the two leaves the extent archived. What an earlier version left when killed there (the file
// gone, the control file still saying full) is settled by the next pass, which then hands out
// only the extents that are there; later passes keep working.
TEST_F(TelvaTest, APassKilledInADoneReportLeavesLaterPassesWorking) {
  init();
  admin("create l.qfb --kb 8 --logged");
  // Extents 1 to 3 end up full and extent 4 is active.
  for (const char* byte : {"01", "02", "03"}) {
    admin(std::string("write l.qfb --offset 0 --len 100 --byte ") + byte);
    admin("log-switch");
  }
  const std::string marker = root_ + "/pause-done";
  pid_t child = fork();
  if (child == 0) {
    // The child pauses in its first QFBDoneArchivingLog at the step named remove, with the marker
    // file in place.
    setenv("TELVA_STANDIN_FAULTS", ("QFBDoneArchivingLog:remove#1^" + marker).c_str(), 1);
    UNIVERSALDOCID id;
    uint32_t n = 0;
    char path[1025];
    if (api_.QFBBeginArchivingLogs() != 0 || api_.QFBGetFirstLogToArchive(&id, &n, path) != 0) _exit(2);
    api_.QFBDoneArchivingLog(&id, &n);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  bool paused = false;
  // Polls every millisecond, for up to about 60 s, until the marker appears; it stops early if the
  // child has already exited.
  for (int tick = 0; tick < 60000 && !paused; ++tick) {
    paused = access(marker.c_str(), F_OK) == 0;
    if (!paused && waitpid(child, nullptr, WNOHANG) == child) break;
    if (!paused) usleep(1000);
  }
  EXPECT_TRUE(paused) << "the done report stands still between its two steps";
  // Killing the child while it is paused leaves the done report with only its first step done.
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::string log = admin("log show");
  EXPECT_NE(log.find("extent=1 archived"), std::string::npos) << log;

  // The older order's leftover: extent 2 gone while the control file says full.
  ASSERT_EQ(unlink((dir_ + "/translog/ext00000002.tlx").c_str()), 0);
  // The first pass settles extent 2 and hands out 3. The second hands out 4, the active one, with
  // a nonzero answer, so it is not reported done.
  for (uint32_t expected : {3u, 4u}) {
    UNIVERSALDOCID id;
    uint32_t n = 0;
    char path[1025];
    ASSERT_EQ(api_.QFBBeginArchivingLogs(), 0);
    const STATUS rc = api_.QFBGetFirstLogToArchive(&id, &n, path);
    EXPECT_EQ(n, expected);
    if (rc == 0) {
      EXPECT_EQ(api_.QFBDoneArchivingLog(&id, &n), 0);
    }
    EXPECT_EQ(api_.QFBEndArchivingLogs(), 0);
  }
  log = admin("log show");
  for (const char* state : {"extent=1 archived", "extent=2 archived", "extent=3 archived", "extent=4 active"})
    EXPECT_NE(log.find(state), std::string::npos) << state << "\n" << log;
}

TEST_F(TelvaTest, ArchivingNeedsArchiveStyle) {
  init("--server alpha --log circular");
  uint16_t style = 9;
  // 0 is the circular style.
  EXPECT_EQ(api_.QFBGetTransLogStyle(&style), 0);
  EXPECT_EQ(style, 0);
  EXPECT_EQ(api_.QFBBeginArchivingLogs(), 7027);
}

TEST_F(TelvaTest, NoLoggingGives5119AndUnloggedDatabases) {
  // With no log at all, asking for the style answers 5119, "Transaction logging is not enabled on
  // this server".
  init("--server alpha --log none");
  uint16_t style = 9;
  EXPECT_EQ(api_.QFBGetTransLogStyle(&style), 5119);
  admin("create l.qfb --kb 4 --logged");
  DHANDLE h = 0;
  ASSERT_EQ(api_.QFBDbOpen("l.qfb", &h), 0);
  BOOL logged = 9;
  UNIVERSALDOCID logId, dbIId;
  uint32_t ext = 9;
  EXPECT_EQ(api_.QFBDbGetLogInfo(h, 0, &logged, &logId, &dbIId, &ext), 0);
  // --logged has no effect on such a server: the database is unlogged and has no extent.
  EXPECT_EQ(logged, 0);
  EXPECT_EQ(ext, 0u);
  api_.QFBDbClose(h);
}


TEST_F(TelvaRecoveryTest, RecoveryFetchesExactlyTheArchivedExtentsAndReachesTheLatestContent) {
  // 4 KB extents, so the 1000-byte writes below fill an extent after a few records.
  init("--server alpha --extent-kb 4");
  admin("create mail/l.qfb --kb 16 --logged");
  // The write at Stop goes into the log but not into the backup, so only recovery brings it back.
  admin("hook add after-stop mail/l.qfb write 2048 16 CD");  // logged, not captured
  Backup b = backup("mail/l.qfb");
  admin("write mail/l.qfb --offset 0 --len 1000 --byte 11");
  admin("log-switch");
  // Each 1000-byte record is 52 + 1000 + 4 = 1056 bytes: extent 2 holds three (64 + 3168 = 3232),
  // and a fourth would reach 4288.
  admin("write mail/l.qfb --offset 3000 --len 1000 --seed 4");
  admin("write mail/l.qfb --offset 6000 --len 1000 --byte 33");
  admin("write mail/l.qfb --offset 9000 --len 1000 --byte 44");
  admin("write mail/l.qfb --offset 14000 --len 1000 --byte 66");  // past 4 KB: extent 3 starts
  EXPECT_NE(admin("log show").find("extent=3 active"), std::string::npos);
  std::vector<uint32_t> archived = archive();
  ASSERT_EQ(archived, (std::vector<uint32_t>{1, 2}));
  // This write stays in active extent 3, which recovery reads in place, so the callback is asked
  // only for extents 1 and 2.
  admin("write mail/l.qfb --offset 12000 --len 1000 --byte 55");  // in the active extent
  std::string live = dir_ + "/mail/l.qfb", dad = live + ".dad";
  std::string before = contentDigest(live);
  // The live file is deleted, so the recovered copy alone must bring back its content.
  ASSERT_EQ(api_.QFBDbDelete("mail/l.qfb"), 0);
  EXPECT_EQ(openStatus("mail/l.qfb"), 259);

  ASSERT_EQ(restore(b, dad), 0);
  std::string names = dad + std::string(1, '\0') + std::string(1, '\0');
  uint16_t failIdx = 9;
  gAsked.clear();
  ASSERT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr), 0);
  EXPECT_EQ(failIdx, 0);
  // The callback is asked for the archived extents, in order, and for nothing else.
  EXPECT_EQ(gAsked, archived);
  EXPECT_FALSE(access((dir_ + "/translog/ext00000001.tlx").c_str(), F_OK) == 0);  // fetched ones are removed
  EXPECT_EQ(value(admin("show '" + dad + "'"), "recovered"), "end");
  // The recovered copy takes the live file's name before it is brought online.
  ASSERT_EQ(api_.QFBDbRename(dad.c_str(), "mail/l.qfb"), 0);
  ASSERT_EQ(api_.QFBBringDatabaseOnline("mail/l.qfb", 0), 0);
  EXPECT_EQ(contentDigest(live), before);
  EXPECT_EQ(value(admin("show mail/l.qfb"), "offline"), "0");
}

TEST_F(TelvaRecoveryTest, PointInTimeKeepsOnlyTheEarlierWrite) {
  init();
  admin("create l.qfb --kb 8 --logged");
  Backup b = backup("l.qfb");
  // t1 lies 10 s ahead and t2 another 10 s later, so both stay ahead of the clock while the test
  // runs.
  uint64_t t1 = nowMicros() + 10000000ull, t2 = t1 + 10000000ull;
  admin("write l.qfb --offset 100 --len 10 --byte 11 --time " + std::to_string(t1));
  admin("log-switch");
  admin("write l.qfb --offset 200 --len 10 --byte 22 --time " + std::to_string(t2));
  int rc = 0;
  admin("write l.qfb --offset 300 --len 10 --byte 33 --time " + std::to_string(t1), &rc);
  // A record dated before the one before it is refused.
  EXPECT_EQ(rc, 1);  // time may not go back
  admin("log-switch");
  archive();
  std::string dad = dir_ + "/l.qfb.dad";
  ASSERT_EQ(restore(b, dad), 0);
  TSTAMP pit;
  // mid lies 5 s after t1 and 5 s before t2, so only the first write is older than it.
  uint64_t mid = t1 + 5000000ull;
  // The TSTAMP holds the microseconds as two 32-bit words, low word first.
  pit.Innards[0] = static_cast<uint32_t>(mid);
  pit.Innards[1] = static_cast<uint32_t>(mid >> 32);
  std::string names = dad + std::string(2, '\0');
  uint16_t failIdx = 0;
  gAsked.clear();
  ASSERT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 8, &failIdx, &pit), 0);
  EXPECT_EQ(gAsked, (std::vector<uint32_t>{1, 2}));  // the record after the point in time ends it
  std::string bytes = readAll(dad);
  EXPECT_EQ(bytes.substr(512 + 100, 10), std::string(10, '\x11'));
  EXPECT_NE(bytes.substr(512 + 200, 10), std::string(10, '\x22'));
  EXPECT_EQ(value(admin("show '" + dad + "'"), "recovered"), "pit");
}

TEST_F(TelvaRecoveryTest, RecoveryRefusesFilesItCannotRecover) {
  init();
  admin("create l.qfb --kb 4 --logged");
  admin("create u.qfb --kb 4");
  admin("junk bad.qfb");
  Backup b = backup("l.qfb");
  std::string dad = dir_ + "/l.qfb.dad";
  ASSERT_EQ(restore(b, dad), 0);
  struct Case { std::string second; STATUS rc; } cases[] = {
    {dir_ + "/none.qfb", 259}, {"bad.qfb", 513}, {"u.qfb", 7014}, {"l.qfb", 7022},
  };
  for (const auto& c : cases) {
    // The copy goes first and the bad file second, so a refusal must name position 2.
    std::string names = dad + std::string(1, '\0') + c.second + std::string(2, '\0');
    uint16_t failIdx = 0;
    gAsked.clear();
    EXPECT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr), c.rc) << c.second;
    EXPECT_EQ(failIdx, 2) << c.second;
    // Every name is checked before any extent is asked for.
    EXPECT_TRUE(gAsked.empty());
  }
  uint16_t failIdx = 0;
  std::string names = dad + std::string(2, '\0');
  EXPECT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 8, &failIdx, nullptr), 7002);
  // Neither 8 nor 64 is accepted here.
  EXPECT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 64, &failIdx, nullptr), 7002);  // no recover path
  // An archived extent that the callback cannot supply.
  admin("write l.qfb --offset 0 --len 10 --byte 01");
  admin("log-switch");
  UNIVERSALDOCID id;
  uint32_t n = 0;
  char path[1025];
  ASSERT_EQ(api_.QFBBeginArchivingLogs(), 0);
  ASSERT_EQ(api_.QFBGetFirstLogToArchive(&id, &n, path), 0);
  // Extent 1 is reported done, so it is gone from the translog folder and recovery must fetch it.
  ASSERT_EQ(api_.QFBDoneArchivingLog(&id, &n), 0);
  ASSERT_EQ(api_.QFBEndArchivingLogs(), 0);
  // gArchive is pointed away from the archived copy, so fetchExtent can't supply extent 1.
  gArchive = root_ + "/empty";
  gAsked.clear();
  EXPECT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr), 7015);
  EXPECT_EQ(failIdx, 0);
  // Exactly one request, for extent 1, comes before the call gives up with 7015.
  EXPECT_EQ(gAsked, (std::vector<uint32_t>{1}));
}

TEST_F(TelvaTest, BringOnlineDrawsANewInstanceUnlessRecoveredToTheEnd) {
  init();
  admin("create l.qfb --kb 4 --logged");
  std::string before = value(admin("show l.qfb"), "dbiid");
  admin("offline l.qfb");
  // The database was not recovered to the end, so bringing it online gives it a new instance id.
  ASSERT_EQ(api_.QFBBringDatabaseOnline("l.qfb", 0), 0);
  std::string after = admin("show l.qfb");
  EXPECT_NE(value(after, "dbiid"), before);
  EXPECT_EQ(value(after, "offline"), "0");
}

// ------------------------------------------------------------------ opening, deleting, renaming

TEST_F(TelvaTest, OpenDeleteAndRenameAnswers) {
  init();
  admin("create mail/a.qfb --kb 4 --title 'Mail A' --quota 100");
  admin("create p.qfb --kb 4");
  admin("protect p.qfb on");
  admin("junk mail/bad.qfb");
  admin("junk notes.txt");
  // The link points to a file that doesn't exist yet, so opening through it gives 259.
  admin("link mail/l.qfb " + root_ + "/elsewhere/x.qfb");
  struct Case { const char* name; STATUS open; } opens[] = {
    {"mail/a.qfb", 0}, {"mail", 0}, {"mail/none.qfb", 259}, {"mail/bad.qfb", 513}, {"notes.txt", 259}, {"mail/l.qfb", 259},
  };
  for (const auto& c : opens) EXPECT_EQ(openStatus(c.name), c.open) << c.name;
  struct DelCase { const char* name; STATUS rc; } deletes[] = {
    {"p.qfb", 553}, {"mail/none.qfb", 259},
  };
  for (const auto& c : deletes) EXPECT_EQ(api_.QFBDbDelete(c.name), c.rc) << c.name;
  // Since the delete was refused, the file is still there.
  EXPECT_EQ(access((dir_ + "/p.qfb").c_str(), F_OK), 0);  // a refused delete keeps the file
  // A rename onto a name that exists is refused.
  EXPECT_EQ(api_.QFBDbRename("mail/a.qfb", "p.qfb"), 7021);
  EXPECT_EQ(api_.QFBDbRename("mail/none.qfb", "q.qfb"), 259);

  // A link file: opened through its target.
  mkdir((root_ + "/elsewhere").c_str(), 0700);
  // The database moves to the link's target, so the link resolves from here on.
  ASSERT_EQ(api_.QFBDbRename("mail/a.qfb", (root_ + "/elsewhere/x.qfb").c_str()), 0);
  DHANDLE h = 0;
  ASSERT_EQ(api_.QFBDbOpen("mail/l.qfb", &h), 0);
  char canonical[257], expanded[257];
  ASSERT_EQ(api_.QFBDbPathGet(h, canonical, expanded), 0);
  EXPECT_STREQ(canonical, "mail/l.qfb");
  // The canonical path keeps the link's name, and the expanded path is the target's.
  EXPECT_EQ(std::string(expanded), root_ + "/elsewhere/x.qfb");
  uint16_t mode = 0, build = 0;
  EXPECT_EQ(api_.QFBDbModeGet(h, &mode), 0);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(api_.QFBDbGetBuildVersion(h, &build), 0);
  EXPECT_EQ(build, 190);
  SRVBUILDINFO v;
  EXPECT_EQ(api_.QFBDbGetMajMinVersion(h, &v), 0);
  EXPECT_EQ(v.Major, 6u);
  EXPECT_EQ(v.Minor, 1u);
  char info[256], title[129];
  EXPECT_EQ(api_.QFBDbInfoGet(h, info), 0);
  api_.QFBDbInfoParse(info, 0, title, 128);
  EXPECT_STREQ(title, "Mail A");
  DBLIMITINFO lim;
  EXPECT_EQ(api_.QFBDbQuotaGet("mail/l.qfb", &lim), 0);
  EXPECT_EQ(lim.Values[0], 100u);
  EXPECT_EQ(lim.Values[2], 5u);  // ceil((512 + 4096) / 1024)
  DBCOPYINFO rep;
  ASSERT_EQ(api_.QFBDbReplicaInfoGet(h, &rep), 0);
  // The flags read back must be exactly DBCOPY_REPLICATION_OFF, so the others were clear before.
  rep.Flags |= DBCOPY_REPLICATION_OFF;
  ASSERT_EQ(api_.QFBDbReplicaInfoSet(h, &rep), 0);
  DBCOPYINFO again;
  ASSERT_EQ(api_.QFBDbReplicaInfoGet(h, &again), 0);
  EXPECT_EQ(again.Flags, DBCOPY_REPLICATION_OFF);
  EXPECT_EQ(api_.QFBDbClose(h), 0);
}

TEST_F(TelvaTest, ServerIdentityFromTheKeyFile) {
  init("--server alpha --org Test");
  char name[257] = {0};
  uint16_t len = 0;
  EXPECT_EQ(api_.IDFGetIDInfo("server.key", 7, name, 256, &len), 0);
  EXPECT_STREQ(name, "CN=alpha/O=Test");
  // "CN=alpha/O=Test" is 15 characters; len leaves out the NUL.
  EXPECT_EQ(len, 15);
  // Item 3 is refused as an invalid argument; a key file that doesn't exist gives 7019.
  EXPECT_EQ(api_.IDFGetIDInfo("server.key", 3, name, 256, &len), 7002);
  EXPECT_EQ(api_.IDFGetIDInfo("missing.key", 7, name, 256, &len), 7019);
  char user[257] = {0};
  EXPECT_EQ(api_.KEYFGetUserName(user), 0);
  EXPECT_STREQ(user, "CN=alpha/O=Test");
  char out[64];
  // Empty parts are refused.
  EXPECT_EQ(api_.SysPathNetConstruct("", "", "", out), 7030);
}

// ------------------------------------------------------------------ search

namespace {
// One callback hit. The string items read "-" when the summary lacks them, and rawLength is 0
// unless $Length is a 4-byte number.
struct Hit { uint8_t match; std::string type, path, length, info, modified; uint32_t rawLength; };
// The callback's ctx is unused, so hits and the API go through globals that the test sets before
// each search.
std::vector<Hit> gHits;
Api* gApi = nullptr;
STATUS collect(void* ctx, FIND_MATCH* m, FIELD_TABLE* summary) {
  (void)ctx;
  Hit h;
  h.match = m->MatchFlags & FIND_MATCH_MATCHES;
  char buf[1025];
  auto get = [&](const char* item) { return gApi->QFBGetSummaryValue(summary, item, buf, sizeof buf) ? std::string(buf) : std::string("-"); };
  h.type = get("$Type");
  h.path = get("$Path");
  h.length = get("$Length");
  h.info = get("$Info");
  h.modified = get("$Modified");
  void* v = nullptr;
  uint16_t len = 0, type = 0;
  h.rawLength = 0;
  // $Length as its raw 4-byte number, when the summary holds it in that form.
  if (gApi->QFBLocateSummaryValue(summary, "$Length", &v, &len, &type) && type == SUMMARY_TYPE_NUMBER && len == 4) memcpy(&h.rawLength, v, 4);
  gHits.push_back(h);
  // A nonzero answer stops the search, and QFBSearch returns it.
  return h.path == "stop.qfb" ? 415 : 0;
}
}  // namespace

TEST_F(TelvaTest, SearchListsDatabasesAndDirectoriesWithSummaryItems) {
  init();
  admin("create mail/a.qfb --kb 4 --title Alpha");
  admin("create mail/sub/b.qfb --kb 8 --title Beta");
  admin("create mail/.hidden.qfb --kb 4");
  admin("junk mail/bad.qfb");
  admin("create mail/c.qfb --kb 4");
  // Once renamed to .dad, the copy must appear in none of the lists.
  ASSERT_EQ(rename((dir_ + "/mail/c.qfb").c_str(), (dir_ + "/mail/c.qfb.dad").c_str()), 0);
  gApi = &api_;
  DHANDLE dir = 0;
  ASSERT_EQ(api_.QFBDbOpen("mail", &dir), 0);
  // Going by the lists: adding 0x2000 brings in mail/sub/b.qfb, and 0xC000 brings in the folder
  // mail/sub itself.
  struct Case { uint16_t type; std::vector<std::string> paths; } cases[] = {
    {0x000A, {"mail/.hidden.qfb", "mail/a.qfb", "mail/bad.qfb"}},
    {0x200A, {"mail/.hidden.qfb", "mail/a.qfb", "mail/bad.qfb", "mail/sub/b.qfb"}},
    {0xE00A, {"mail/.hidden.qfb", "mail/a.qfb", "mail/bad.qfb", "mail/sub", "mail/sub/b.qfb"}},
    {0xC00A, {"mail/.hidden.qfb", "mail/a.qfb", "mail/bad.qfb", "mail/sub"}},
  };
  for (const auto& c : cases) {
    gHits.clear();
    TSTAMP until = {{0, 0}};
    ASSERT_EQ(api_.QFBSearch(dir, 0, nullptr, 6, c.type, nullptr, collect, nullptr, &until), 0);
    std::vector<std::string> paths;
    for (const auto& h : gHits) paths.push_back(h.path);
    EXPECT_EQ(paths, c.paths) << std::hex << c.type;
    // The search fills in until; the zeros it started with must be gone.
    EXPECT_NE(until.Innards[1], 0u);
  }
  // Items of the last search: hidden entry not matching, a database and a directory.
  ASSERT_EQ(gHits.size(), 4u);
  // The hidden database is listed but flagged as not matching.
  EXPECT_EQ(gHits[0].match, 0);
  const Hit& a = gHits[1];
  EXPECT_EQ(a.match, 1);
  EXPECT_EQ(a.type, "$DB");
  EXPECT_EQ(a.info, "Alpha");
  // 512 + 4096 = 4608 bytes, as text and as the raw number.
  EXPECT_EQ(a.length, "4608");
  EXPECT_EQ(a.rawLength, 4608u);
  EXPECT_EQ(a.modified.size(), 19u) << a.modified;  // YYYY-MM-DD HH:MM:SS
  EXPECT_EQ(gHits[3].type, "$DIR");
  // A directory has no $Info.
  EXPECT_EQ(gHits[3].info, "-");
  // A non-zero callback answer stops the search and is returned.
  admin("create stop.qfb --kb 4");
  admin("create zz.qfb --kb 4");
  DHANDLE top = 0;
  ASSERT_EQ(api_.QFBDbOpen("", &top), 0);
  gHits.clear();
  EXPECT_EQ(api_.QFBSearch(top, 0, nullptr, 6, 0x000A, nullptr, collect, nullptr, nullptr), 415);
  // stop.qfb is listed before zz.qfb, so zz.qfb is never reached.
  EXPECT_EQ(gHits.back().path, "stop.qfb");
  DHANDLE db = 0;
  ASSERT_EQ(api_.QFBDbOpen("stop.qfb", &db), 0);
  // A search on a database handle is refused as an invalid argument.
  EXPECT_EQ(api_.QFBSearch(db, 0, nullptr, 6, 0x000A, nullptr, collect, nullptr, nullptr), 7002);
  for (DHANDLE h : {dir, top, db}) api_.QFBDbClose(h);
}

// ------------------------------------------------------------------ time and text

TEST_F(TelvaTest, TimeTextBothWays) {
  init();
  const uint64_t t = 1700000000ull * 1000000ull + 120000ull;  // 2023-11-14 22:13:20.12 UTC
  TSTAMP ts;
  // Low word first, as in the point-in-time test.
  ts.Innards[0] = static_cast<uint32_t>(t);
  ts.Innards[1] = static_cast<uint32_t>(t >> 32);
  LOCALEFORMAT loc;
  api_.SysGetIntlSettings(&loc, sizeof loc);
  EXPECT_STREQ(loc.DateSep, "-");
  EXPECT_STREQ(loc.TimeSep, ":");
  // Copies "/" with its NUL, so the locale date separator becomes "/".
  memcpy(loc.DateSep, "/", 2);
  struct Case { TSFMT fmt; bool locale; const char* text; } cases[] = {
    {{0, 0, 0, 2}, false, "2023-11-14 22:13:20"},
    {{0, 0, 0, 2}, true, "2023/11/14 22:13:20"},
    {{4, 0, 0, 2}, true, "2023-11-14 22:13:20"},
    {{0, 1, 1, 2}, false, "2023-11-14 22:13:20.12Z+00:00"},
    {{0, 0, 0, 0}, false, "2023-11-14"},
    {{0, 0, 0, 1}, false, "22:13:20"},
  };
  for (const auto& c : cases) {
    char out[81] = {0};
    uint16_t len = 0;
    ASSERT_EQ(api_.ConvertTSTAMPToText(c.locale ? &loc : nullptr, &c.fmt, &ts, out, 80, &len), 0);
    EXPECT_STREQ(out, c.text);
    // The length leaves out the NUL.
    EXPECT_EQ(len, strlen(c.text));
  }
  char text[] = "2023-11-14 22:13:20 rest";
  char* p = text;
  TSTAMP back;
  // The parse stops after the seconds and moves p to the rest of the text.
  ASSERT_EQ(api_.ConvertTextToTSTAMP(nullptr, nullptr, &p, 80, &back), 0);
  // Only the low word is compared.
  EXPECT_EQ(back.Innards[0], static_cast<uint32_t>(1700000000ull * 1000000ull));
  EXPECT_STREQ(p, " rest");
  char bad[] = "2023-13-01 00:00:00";
  p = bad;
  // Month 13 gives 7025, "Invalid string".
  EXPECT_EQ(api_.ConvertTextToTSTAMP(nullptr, nullptr, &p, 80, &back), 7025);
  TSTAMP zero = {{0, 0}};
  char out[81];
  uint16_t len = 0;
  // A zero stamp can't be shown as text.
  EXPECT_EQ(api_.ConvertTSTAMPToText(nullptr, nullptr, &zero, out, 80, &len), 7025);
  EXPECT_EQ(api_.TstampCompare(&zero, &ts), -1);
  EXPECT_EQ(api_.TstampCompare(&ts, &zero), 1);
  EXPECT_EQ(api_.TstampCompare(&ts, &ts), 0);

  // 23:13:20 local with an offset of 60 minutes east is 22:13:20 GM, the same instant as t without
  // its 0.12 s.
  TELVATIME lt = {2023, 11, 14, 23, 13, 20, 0, 0, 60, 0, {{0, 0}}};  // one hour east
  EXPECT_EQ(api_.TstampLocalToGM(&lt), 0);
  EXPECT_EQ(lt.GM.Innards[0], static_cast<uint32_t>(1700000000ull * 1000000ull));
  TELVATIME badDay = {2023, 2, 29, 0, 0, 0, 0, 0, 0, 0, {{0, 0}}};
  // 2023 has no 29 February.
  EXPECT_EQ(api_.TstampLocalToGM(&badDay), 1);
  int32_t zone = 9, dst = 9;
  api_.SysCurrentTimeZone(&zone, &dst);
  EXPECT_EQ(zone, 0);
  EXPECT_EQ(dst, 0);
}

TEST_F(TelvaTest, TextsAndTranslation) {
  init();
  // 7009 | 0x4000 gets the same text as 7009, so that high bit is ignored when the text is looked
  // up.
  struct Case { STATUS code; const char* text; } cases[] = {
    {259, "File does not exist"},
    {513, "File is not a database"},
    {553, "Database is in use or protected and cannot be deleted"},
    {5086, "The log extent is the active one"},
    {5119, "Transaction logging is not enabled on this server"},
    {7009 | 0x4000, "Restored copy differs from the database at backup stop"},
    {7025, "Invalid string"},
  };
  for (const auto& c : cases) {
    char buf[4861];
    // The return value is the length of the text without its NUL.
    EXPECT_EQ(api_.SysLoadString(0, c.code, buf, sizeof buf), strlen(c.text));
    EXPECT_STREQ(buf, c.text);
  }
  char small[10];
  // A 10-byte buffer holds 9 characters and the NUL.
  EXPECT_EQ(api_.SysLoadString(0, 259, small, sizeof small), 9);
  EXPECT_STREQ(small, "File does");
  char buf[64];
  // A code without text returns 0.
  EXPECT_EQ(api_.SysLoadString(0, 3745, buf, sizeof buf), 0);
  uint16_t n = 0;
  EXPECT_EQ(api_.TXT_string_bytes("abc", 0xFFFF, &n, api_.SysGetXMBCSCLS()), 0);
  EXPECT_EQ(n, 3);
  const char in[] = "a\0b";
  char out[8];
  // The NUL inside the input is copied as a byte; the length counts it.
  EXPECT_EQ(api_.SysTranslate(0, in, 3, out, 8), 3);
  EXPECT_EQ(memcmp(out, in, 3), 0);
  admin("set STANDIN_Charset=latin1");
  reinit();
  const char latin[] = "\xE9";
  // In latin1, 0xE9 becomes the two UTF-8 bytes C3 A9; mode 1 turns them back.
  EXPECT_EQ(api_.SysTranslate(0, latin, 1, out, 8), 2);
  EXPECT_EQ(memcmp(out, "\xC3\xA9", 2), 0);
  EXPECT_EQ(api_.SysTranslate(1, out, 2, buf, 8), 1);
  EXPECT_EQ(buf[0], '\xE9');
}

// ------------------------------------------------------------------ RV5

// The RV5 store is the relational-store stand-in's instance INST1 (made here with its own code);
// telvadmin makes the database RVDB and its members.
class TelvaRv5Test : public TelvaTest {
 protected:
  rv5d::Instance inst_;
  // RV5_STANDIN_HOME points the RV5 calls at this test's own home, where INST1 is made.
  void SetUp() override {
    TelvaTest::SetUp();
    std::string home = root_ + "/rv5home";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    setenv("RV5_STANDIN_HOME", home.c_str(), 1);
    ASSERT_EQ(rv5d::createInstance(home, "INST1", {}, &inst_), 0);
  }
  void TearDown() override {
    // TearDown removes the variable again, so later tests don't see this home.
    unsetenv("RV5_STANDIN_HOME");
    TelvaTest::TearDown();
  }
  // Sets up RVDB with mail/r.qfb (G1, id 7, Gold, 8 KiB) and mail/s.qfb (G2, id 8).
  void rv5Init() {
    init();
    admin("rv5 init RVDB INST1");
    admin("rv5 create mail/r.qfb --group G1 --tsid 7 --class Gold --kb 8");
    admin("rv5 create mail/s.qfb --group G2 --tsid 8");
    // reinit makes the library read the RV5 setup that telvadmin just wrote.
    reinit();
  }
  // Path of the member file for rel in database db, or "" when rv5FindMember finds none.
  std::string memberOf(const std::string& db, const std::string& rel) {
    rv5d::Database d;
    std::string path;
    EXPECT_EQ(rv5d::openDatabase(inst_, db, &d), 0);
    return tv::rv5FindMember(d, rel, nullptr, &path) ? path : "";
  }
};

TEST_F(TelvaRv5Test, Rv5GroupsInfoCopyAndLinks) {
  init();
  admin("create plain.qfb --kb 4");
  DHANDLE h = 0;
  ASSERT_EQ(api_.QFBDbOpen("plain.qfb", &h), 0);
  char buf[64];
  uint32_t len = sizeof buf;
  // Before rv5 init the call is refused.
  EXPECT_EQ(api_.QFBRV5GetInfo(h, 1, buf, &len), 7023);  // RV5 not initialised
  api_.QFBDbClose(h);
  rv5Init();

  // "g1" finds G1, so the group is matched regardless of case; G3 has no members.
  struct ListCase { const char* group; std::vector<std::string> names; } lists[] = {
    {"*", {"mail/r.qfb", "mail/s.qfb"}}, {"g1", {"mail/r.qfb"}}, {"G3", {}},
  };
  for (const auto& c : lists) {
    MEMHANDLE mem = 0;
    void* list = nullptr;
    ASSERT_EQ(api_.QFBRV5ListQFBRV5Databases(&mem, &list, c.group), 0);
    std::vector<std::string> names;
    uint16_t count = 0;
    // The list starts with a 2-byte count, which must agree with LstGetNumEntries.
    memcpy(&count, list, 2);
    EXPECT_EQ(api_.LstGetNumEntries(list, 0), count);
    for (uint16_t i = 0; i < count; ++i) {
      char* text = nullptr;
      uint16_t tlen = 0;
      ASSERT_EQ(api_.LstGetText(list, 0, i, &text, &tlen), 0);
      names.emplace_back(text, tlen);
    }
    EXPECT_EQ(names, c.names) << c.group;
    // The memory is unlocked before it is freed.
    EXPECT_EQ(api_.SysMemoryUnlock(mem), 1);
    api_.SysMemoryFree(mem);
  }

  ASSERT_EQ(api_.QFBDbOpen("mail/r.qfb", &h), 0);
  struct InfoCase { uint32_t type; std::string text; uint32_t number; STATUS rc; } infos[] = {
    {1, "", 1, 0}, {2, "RVDB", 0, 0}, {3, "G1", 0, 0}, {4, "", 7, 0}, {6, "Gold", 0, 0}, {5, "", 0, 7002},
  };
  for (const auto& c : infos) {
    char out[64] = {0};
    uint32_t n = sizeof out;
    ASSERT_EQ(api_.QFBRV5GetInfo(h, c.type, out, &n), c.rc) << c.type;
    if (c.rc) continue;
    if (c.type == 1 || c.type == 4) {
      uint32_t v = 0;
      memcpy(&v, out, 4);
      EXPECT_EQ(v, c.number) << c.type;
    } else {
      EXPECT_EQ(std::string(out, n), c.text) << c.type;
    }
  }
  BOOL isRv5 = 0;
  EXPECT_EQ(api_.QFBDbIsRV5(h, &isRv5), 0);
  EXPECT_EQ(isRv5, 1);
  api_.QFBDbClose(h);
  DBLIMITINFO lim;
  ASSERT_EQ(api_.QFBDbQuotaGet("mail/r.qfb", &lim), 0);
  // ceil((512 + 8192) / 1024) = ceil(8.5) = 9.
  EXPECT_EQ(lim.Values[2], 9u);  // the member's size, not the stub's

  // Fast copy from an alternate database (as the relational store's restore leaves it).
  rv5d::Database alt;
  ASSERT_EQ(rv5d::createDatabase(inst_, "ALT", "", "", "VKR", &alt), 0);
  // Space G1 in ALT gets id 7, the same as in RVDB.
  ASSERT_EQ(rv5d::createSpace(inst_, "ALT", "G1", false, {}, "Gold", nullptr, nullptr, 7), 0);
  ASSERT_EQ(rv5d::loadDatabase(&alt), 0);
  ASSERT_EQ(tv::rv5PutBytes(alt, 7, "mail/r.qfb", readAll(memberOf("RVDB", "mail/r.qfb"))), 0);
  // Copying onto an existing name is refused; a source that doesn't exist gives 259.
  EXPECT_EQ(api_.QFBRV5FastCopy("ALT", "RVDB", "mail/r.qfb", "mail/r.qfb", "", nullptr, 0, 0, 0), 7021);
  EXPECT_EQ(api_.QFBRV5FastCopy("ALT", "RVDB", "mail/x.qfb", "mail/x.qfb", "", nullptr, 0, 8, 0), 259);
  ASSERT_EQ(api_.QFBRV5FastCopy("ALT", "RVDB", "mail/r.qfb", "mail/t.qfb", "", nullptr, 0, 0, 0), 0);
  EXPECT_EQ(readAll(memberOf("RVDB", "mail/t.qfb")), readAll(memberOf("ALT", "mail/r.qfb")));
  EXPECT_EQ(value(admin("show mail/t.qfb"), "rv5"), "1");

  // Links: bit 1 recreates missing stubs, bit 2 removes stubs without a member.
  ASSERT_EQ(unlink((dir_ + "/mail/s.qfb").c_str()), 0);
  ASSERT_EQ(api_.QFBRV5RegenerateLinks(1), 0);
  EXPECT_EQ(openStatus("mail/s.qfb"), 0);
  // With the member gone, bit 2 removes s.qfb's stub and keeps r.qfb.
  ASSERT_EQ(unlink(memberOf("RVDB", "mail/s.qfb").c_str()), 0);
  ASSERT_EQ(api_.QFBRV5RegenerateLinks(2), 0);
  EXPECT_EQ(openStatus("mail/s.qfb"), 259);
  EXPECT_EQ(openStatus("mail/r.qfb"), 0);
}

TEST_F(TelvaRv5Test, StubWritesGoToTheMemberThroughTheRv5Log) {
  rv5Init();
  std::string member = memberOf("RVDB", "mail/r.qfb");
  ASSERT_FALSE(member.empty());
  admin("write mail/r.qfb --offset 100 --len 16 --byte 5a");
  // The member's body starts after its own 512-byte header.
  EXPECT_EQ(readAll(member).substr(512 + 100, 16), std::string(16, 'Z'));
  EXPECT_EQ(readAll(dir_ + "/mail/r.qfb").size(), 512u);  // the stub stays a header
  rv5d::Database db;
  ASSERT_EQ(rv5d::openDatabase(inst_, "RVDB", &db), 0);
  std::vector<rv5d::LogRecord> writes;
  for (const auto& file : rv5d::listDir(db.logDir(), false)) {
    std::vector<rv5d::LogRecord> records;
    ASSERT_EQ(rv5d::readLog(db.logDir() + "/" + file, nullptr, &records), 0);
    for (const auto& r : records)
      if (r.type == rv5d::kWrite && r.key == "mail/r.qfb" && r.offset == 612) writes.push_back(r);
  }
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, std::string(16, 'Z'));
  // The space is tsid 7, given at rv5 create.
  EXPECT_EQ(writes[0].space, 7u);
  // rv5admin reads the same catalog: group, id and class agree.
  int status = -1;
  std::string shown = runCommand(std::string(RV5ADMIN_PATH) + " -n INST1 db show RVDB", &status);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("space=7 G1 flags=1 class=Gold state=normal"), std::string::npos) << shown;
  EXPECT_NE(shown.find("space=8 G2 flags=1 class= state=normal"), std::string::npos) << shown;
  // Deleting the stub removes its member, logged as well.
  ASSERT_EQ(api_.QFBDbDelete("mail/r.qfb"), 0);
  // The member's file and its catalog entry are both gone.
  EXPECT_EQ(access(member.c_str(), F_OK), -1);
  EXPECT_EQ(memberOf("RVDB", "mail/r.qfb"), "");
}

TEST_F(TelvaRv5Test, FastCopyRefusesASourceSpaceThatIsNotNormal) {
  rv5Init();
  rv5d::Database alt;
  ASSERT_EQ(rv5d::createDatabase(inst_, "ALT", "", "", "VKR", &alt), 0);
  ASSERT_EQ(rv5d::createSpace(inst_, "ALT", "G1", false, {}, "Gold", nullptr, nullptr, 7), 0);
  ASSERT_EQ(rv5d::loadDatabase(&alt), 0);
  ASSERT_EQ(tv::rv5PutBytes(alt, 7, "mail/n.qfb", readAll(memberOf("RVDB", "mail/r.qfb"))), 0);
  // The source space is set to pending and saved, so the copy finds it that way.
  alt.space(7)->state = rv5d::kPending;
  ASSERT_EQ(rv5d::saveDatabase(alt), 0);
  EXPECT_EQ(api_.QFBRV5FastCopy("ALT", "RVDB", "mail/n.qfb", "mail/n.qfb", "", nullptr, 0, 0, 0), 7031);
  // The refused copy made no member.
  EXPECT_EQ(memberOf("RVDB", "mail/n.qfb"), "");
  char text[128] = {0};
  api_.SysLoadString(0, 7031, text, sizeof text);
  EXPECT_STREQ(text, "The RV5 table space is not in the normal state");
  // A write to a stub whose space waits for a roll-forward is refused the same way.
  rv5d::Database rvdb;
  ASSERT_EQ(rv5d::openDatabase(inst_, "RVDB", &rvdb), 0);
  // The stub's own space set to pending refuses writes with the same 7031.
  rvdb.space(7)->state = rv5d::kPending;
  ASSERT_EQ(rv5d::saveDatabase(rvdb), 0);
  int rc = 0;
  std::string out = admin("write mail/r.qfb --offset 0 --len 4 --byte 01", &rc);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(out, "error 7031: The RV5 table space is not in the normal state: mail/r.qfb\n");
}

// ------------------------------------------------------------------ faults and call log

TEST_F(TelvaTest, FaultsAndCallLog) {
  init();
  admin("create a.qfb --kb 4");
  admin("set STANDIN_CallLog=1");
  // The second QFBDbOpen answers 7020 and every QFBDbClose 0x4103; reinit loads these.
  admin("fault set QFBDbOpen#2=7020,QFBDbClose#*=0x4103");
  reinit();
  DHANDLE h = 0;
  EXPECT_EQ(api_.QFBDbOpen("a.qfb", &h), 0);
  DHANDLE h2 = 0;
  EXPECT_EQ(api_.QFBDbOpen("a.qfb", &h2), 7020);
  // The faulted close did not close h: after the faults are cleared, the same handle closes with
  // 0.
  EXPECT_EQ(api_.QFBDbClose(h), 0x4103);
  admin("fault clear");
  reinit();
  EXPECT_EQ(api_.QFBDbClose(h), 0);
  // A thread that never joined is logged as NOTHREAD.
  std::thread([&] { uint16_t mode; api_.QFBDbModeGet(h, &mode); }).join();
  std::string calls = admin("calls");
  EXPECT_NE(calls.find("QFBDbOpen FAULT -> 7020"), std::string::npos) << calls;
  EXPECT_NE(calls.find("NOTHREAD QFBDbModeGet"), std::string::npos) << calls;
  // The handle stays open in the thread above: the last Term reports it.
  ASSERT_EQ(api_.QFBDbOpen("a.qfb", &h), 0);
  api_.TelvaTermThread();
  api_.TelvaTerm();
  // inited_ is cleared, so the fixture doesn't end the process a second time.
  inited_ = false;
  // --clear prints the log and empties it, so the next calls prints nothing.
  EXPECT_NE(admin("calls --clear").find("LEAK handles=1"), std::string::npos);
  EXPECT_EQ(admin("calls"), "");
}

// A pause holds the call named (here its second one) with its marker file in place until the
// marker is removed; then the call runs as usual (and a fault for it still applies).
TEST_F(TelvaTest, APauseHoldsTheCallUntilItsMarkerGoes) {
  init();
  admin("create a.qfb --kb 4");
  const std::string marker = root_ + "/pause-open";
  // Both apply to the second QFBDbOpen: it pauses on the marker, then answers 7020.
  setenv("TELVA_STANDIN_FAULTS", ("QFBDbOpen#2^" + marker + ",QFBDbOpen#2=7020").c_str(), 1);
  DHANDLE first = 0, second = 0;
  EXPECT_EQ(api_.QFBDbOpen("a.qfb", &first), 0);
  EXPECT_EQ(access(marker.c_str(), F_OK), -1) << "the first call is not held";
  std::atomic<bool> returned{false};
  STATUS rc = 0;
  // The thread joins with TelvaInitThread first, so the library doesn't refuse it.
  std::thread opener([&] {
    api_.TelvaInitThread();
    rc = api_.QFBDbOpen("a.qfb", &second);
    returned = true;
    api_.TelvaTermThread();
  });
  bool held = false;
  // Polls every millisecond, for up to about 60 s, until the paused call creates the marker.
  for (int tick = 0; tick < 60000 && !held; ++tick) {
    held = access(marker.c_str(), F_OK) == 0;
    if (!held) usleep(1000);
  }
  EXPECT_TRUE(held);
  EXPECT_FALSE(returned.load()) << "held while the marker is there";
  // Removing the marker lets the held call go on.
  unlink(marker.c_str());
  opener.join();
  unsetenv("TELVA_STANDIN_FAULTS");
  EXPECT_EQ(rc, 7020);
  EXPECT_EQ(api_.QFBDbClose(first), 0);
}

}  // namespace
}  // namespace telvatest
