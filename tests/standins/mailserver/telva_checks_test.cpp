// Tests of the stand-in mail server where it must not pass damage off as whole, where its
// settings change the log, where its writer lock must hold, and where telvadmin checks its input.
#include <fcntl.h>
#include <signal.h>

#include "telvafixture.h"
#include "tvcore.h"

namespace telvatest {
namespace {

// Reads the whole file on every call and takes n bytes at off; std::string::substr gives fewer
// bytes when the file ends before off + n, and throws std::out_of_range when off lies past the
// end.
std::string bytesAt(const std::string& file, size_t off, size_t n) { return readAll(file).substr(off, n); }

// ------------------------------------------------------------------ damaged log extents

// Three logged writes of 100 bytes are three records of 156 bytes in extent 1: at 64, 220, 376
// (the file ends at 532).
struct DamageCase {
  // Label that PrintTo shows, and that each expectation adds to its failure message.
  const char* what;
  bool archived;  // the extent is archived (fetched through the callback), else the active one
  // Because 0 means no flip, byte 0 of the extent can never be chosen; 282 lies in the second
  // record (220..376), and 531 is the last byte of the file.
  size_t flipAt;  // byte of the extent file to flip (0: none)
  // Because 0 means no cut, an empty extent can't be made; 456 is 80 bytes into the third record,
  // which starts at 376, and 396 is 20 bytes into it.
  size_t cutTo;   // length the extent file is cut to (0: none)
  // Status that QFBRecoverDatabases must answer; zero selects the branch that expects the first
  // two writes applied and the third left out.
  STATUS rc;
};

// GoogleTest calls this overload to print a DamageCase, so a failing case shows its label instead
// of a dump of the struct's bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.what; }

// Adds GetParam to TelvaRecoveryTest, so each DamageCase below runs as a test of its own.
class TelvaDamageTest : public TelvaRecoveryTest, public ::testing::WithParamInterface<DamageCase> {};

// Each record is a 52-byte head, the 100 data bytes and a 4-byte tail: 156 bytes. In an archived
// extent every kind of damage is refused, and so is a flipped byte in the active one. Only a cut
// at the end of the active extent is taken as a torn last record, which recovery stops before.
TEST_P(TelvaDamageTest, OnlyATornEndOfTheActiveExtentEndsIt) {
  const DamageCase& c = GetParam();
  init();
  admin("create l.qfb --kb 16 --logged");
  // The backup is taken before any write, so recovery must replay all three records to reach them.
  Backup b = backup("l.qfb");
  admin("write l.qfb --offset 1000 --len 100 --byte 11");
  admin("write l.qfb --offset 3000 --len 100 --byte 22");
  admin("write l.qfb --offset 5000 --len 100 --byte 33");
  std::string extent = dir_ + "/translog/ext00000001.tlx";
  // With a log-switch, extent 1 is full; archive() reports which extents it archived, and the
  // damaged copy is then the one in gArchive, which recovery gets through fetchExtent.
  if (c.archived) {
    admin("log-switch");
    ASSERT_EQ(archive(), (std::vector<uint32_t>{1}));
    extent = gArchive + "/ext00000001.tlx";
  }
  std::string bytes = readAll(extent);
  // 532 = 64-byte extent header + 3 × 156.
  ASSERT_EQ(bytes.size(), 532u);
  // XOR with 0x40 changes the byte whatever its value was, so a flip always damages the record.
  if (c.flipAt) bytes[c.flipAt] = static_cast<char>(bytes[c.flipAt] ^ 0x40);
  if (c.cutTo) bytes.resize(c.cutTo);
  writeAll(extent, bytes);

  std::string dad = dir_ + "/l.qfb.dad";
  ASSERT_EQ(restore(b, dad), 0);
  // The name list is NUL-separated and ends with an empty name, so a single name is followed by
  // two NULs.
  std::string names = dad + std::string(2, '\0');
  // 9 is a sentinel: the call must overwrite it, so the later check for 0 proves that it wrote
  // failIdx.
  uint16_t failIdx = 9;
  gAsked.clear();
  EXPECT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr), c.rc) << c.what;
  // Damage in an extent puts 0 in failIdx, where a refused name in the list puts its position,
  // counted from 1 (2 for the second name in RecoveryRefusesFilesItCannotRecover).
  EXPECT_EQ(failIdx, 0) << c.what;
  // Only an archived extent is asked for through the callback; the active one is read in place, so
  // the callback is never called for it.
  EXPECT_EQ(gAsked, c.archived ? std::vector<uint32_t>{1} : std::vector<uint32_t>{}) << c.what;
  std::string show = admin("show '" + dad + "'");
  if (c.rc) {
    // Nothing of the damaged extent was applied and the copy is not marked recovered.
    EXPECT_EQ(value(show, "recovered"), "no") << c.what;
    // File offset 512 + 1000 is body offset 1000: the body starts after the 512-byte header.
    EXPECT_NE(bytesAt(dad, 512 + 1000, 100), std::string(100, '\x11')) << c.what;
  } else {
    // "end" means recovery ran to the end of the log; the failing branch above expects "no".
    EXPECT_EQ(value(show, "recovered"), "end") << c.what;
    EXPECT_EQ(bytesAt(dad, 512 + 1000, 100), std::string(100, '\x11')) << c.what;
    EXPECT_EQ(bytesAt(dad, 512 + 3000, 100), std::string(100, '\x22')) << c.what;
    EXPECT_NE(bytesAt(dad, 512 + 5000, 100), std::string(100, '\x33')) << c.what;  // the torn one
  }
}

// The naming lambda gives Case0 to Case6, because test names can't hold the spaces in the labels.
INSTANTIATE_TEST_SUITE_P(Extents, TelvaDamageTest, ::testing::Values(
    DamageCase{"archived: second record flipped", true, 282, 0, 7016},
    DamageCase{"archived: last record cut short", true, 0, 456, 7016},
    DamageCase{"archived: cut inside the last record's head", true, 0, 396, 7016},
    DamageCase{"active: second record flipped", false, 282, 0, 7016},
    DamageCase{"active: last record's checksum flipped", false, 531, 0, 7016},
    DamageCase{"active: last record cut short", false, 0, 456, 0},
    DamageCase{"active: cut inside the last record's head", false, 0, 396, 0}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return "Case" + std::to_string(info.index); });

// A writer that died in the middle of an append leaves a torn record at the end of the active
// extent; the next write cuts it off instead of burying it in the middle of the extent.
TEST_F(TelvaRecoveryTest, AWriteAfterATornRecordCutsItOff) {
  // Only one record is written before the damage, so the torn fragment is the sole thing after it.
  init();
  admin("create l.qfb --kb 16 --logged");
  Backup b = backup("l.qfb");
  admin("write l.qfb --offset 1000 --len 100 --byte 11");
  std::string extent = dir_ + "/translog/ext00000001.tlx";
  std::string bytes = readAll(extent);
  // 220 = 64-byte extent header + one 156-byte record.
  ASSERT_EQ(bytes.size(), 220u);
  // Copies bytes 64..143 of the extent, the first record's leading 80 bytes, to the end as a
  // record that never got its tail.
  writeAll(extent, bytes + bytes.substr(64, 80));  // the first 80 bytes of a record, no more
  admin("write l.qfb --offset 3000 --len 100 --byte 22");
  // 376 = 64 + 2 × 156: the 80-byte fragment was cut before the new record was appended; had it
  // stayed, the file would be 456 bytes and the second record would sit behind it.
  EXPECT_EQ(readAll(extent).size(), 376u);
  std::string dad = dir_ + "/l.qfb.dad";
  ASSERT_EQ(restore(b, dad), 0);
  std::string names = dad + std::string(2, '\0');
  uint16_t failIdx = 9;
  ASSERT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr), 0);
  EXPECT_EQ(bytesAt(dad, 512 + 1000, 100), std::string(100, '\x11'));
  EXPECT_EQ(bytesAt(dad, 512 + 3000, 100), std::string(100, '\x22'));
  // The restored and recovered copy must hold the same content as the live file, so nothing of the
  // fragment was applied.
  EXPECT_EQ(contentDigest(dad), contentDigest(dir_ + "/l.qfb"));
}

// ------------------------------------------------------------------ log settings and styles

TEST_F(TelvaTest, LogStyleAndExtentSizeTakeEffectAtTheNextExtent) {
  init();
  // Both settings are only stored for now; the log show below must still report the running
  // extent's archive style and 64 KB.
  admin("set STANDIN_LogStyle=circular");
  admin("set STANDIN_ExtentKB=4");
  std::string log = admin("log show");
  EXPECT_EQ(value(log, "style"), "archive");
  EXPECT_EQ(value(log, "extentkb"), "64");
  EXPECT_EQ(value(log, "nextstyle"), "circular");
  EXPECT_EQ(value(log, "nextextentkb"), "4");
  // reinit makes the library read the settings again; the style must still stay archive, since the
  // extent hasn't ended.
  reinit();
  uint16_t style = 9;
  EXPECT_EQ(api_.QFBGetTransLogStyle(&style), 0);
  EXPECT_EQ(style, 1);  // archive until the extent ends

  // A log-switch starts a new extent, and the pending style and size take effect from it.
  admin("log-switch");
  log = admin("log show");
  EXPECT_EQ(value(log, "style"), "circular");
  EXPECT_EQ(value(log, "extentkb"), "4");
  reinit();
  EXPECT_EQ(api_.QFBGetTransLogStyle(&style), 0);
  // 0 is the style that log show calls circular; archive was 1.
  EXPECT_EQ(style, 0);
  // In circular style an archiving pass is refused.
  EXPECT_EQ(api_.QFBBeginArchivingLogs(), 7027);
  admin("create l.qfb --kb 8 --logged");
  admin("write l.qfb --offset 0 --len 3000 --byte 01");
  // Each 3000-byte write logs a record of 52 + 3000 + 4 = 3056 bytes. The first fits in the new 4
  // KB extent (64 + 3056 = 3120), but the second would reach 6176 bytes, so extent 3 becomes
  // active.
  admin("write l.qfb --offset 0 --len 3000 --byte 02");  // past 4 KB: the next extent
  EXPECT_EQ(value(admin("log show"), "active"), "3");

  // Back to archive, again from the next extent on.
  admin("set STANDIN_LogStyle=archive");
  // The setting again waits for a log-switch and a reinit before QFBGetTransLogStyle reports it.
  admin("log-switch");
  reinit();
  EXPECT_EQ(api_.QFBGetTransLogStyle(&style), 0);
  EXPECT_EQ(style, 1);
}

TEST_F(TelvaRecoveryTest, CircularStyleNeverCallsBackAndAnswers7015ForAGoneExtent) {
  // The log is circular from init on, so no extent is ever archived or fetched.
  init("--server alpha --log circular");
  admin("create l.qfb --kb 8 --logged");
  Backup b = backup("l.qfb");
  admin("write l.qfb --offset 100 --len 10 --byte 11");
  std::string dad = dir_ + "/l.qfb.dad", names = dad + std::string(2, '\0');
  uint16_t failIdx = 9;
  ASSERT_EQ(restore(b, dad), 0);
  gAsked.clear();
  // Extent 1 is still in the translog folder, so recovery reads it there.
  ASSERT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr), 0);  // all extents at hand
  EXPECT_EQ(bytesAt(dad, 512 + 100, 10), std::string(10, '\x11'));

  for (int i = 0; i < 4; ++i) admin("log-switch");  // four extents kept: extent 1 is gone
  // Four switches make extents 2 to 5; with four kept, extent 1's file is deleted.
  EXPECT_EQ(access((dir_ + "/translog/ext00000001.tlx").c_str(), F_OK), -1);
  // A fresh restore puts the copy back to the backup's state before the second recovery.
  ASSERT_EQ(restore(b, dad), 0);
  // The record that the copy needs is in the deleted extent; recovery answers 7015 without calling
  // the callback.
  EXPECT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr), 7015);
  EXPECT_EQ(failIdx, 0);
  EXPECT_TRUE(gAsked.empty());
  EXPECT_EQ(value(admin("show '" + dad + "'"), "recovered"), "no");
}

TEST_F(TelvaRecoveryTest, AlternateLogFolderReceivesTheFetchedExtents) {
  init();
  std::string alt = root_ + "/recover";
  // mkdir must make a new folder, so only the fetched extent can appear in it.
  ASSERT_EQ(mkdir(alt.c_str(), 0700), 0);
  admin("set TRANSLOG_RECOVER_PATH=" + alt);
  // reinit loads TRANSLOG_RECOVER_PATH; without it the next calls would not see the setting.
  reinit();
  admin("create l.qfb --kb 8 --logged");
  Backup b = backup("l.qfb");
  admin("write l.qfb --offset 100 --len 10 --byte 11");
  admin("log-switch");
  ASSERT_EQ(archive(), (std::vector<uint32_t>{1}));
  // This write goes into extent 2, the active one, which recovery reads in place.
  admin("write l.qfb --offset 200 --len 10 --byte 22");
  std::string dad = dir_ + "/l.qfb.dad", names = dad + std::string(2, '\0');
  ASSERT_EQ(restore(b, dad), 0);
  uint16_t failIdx = 9;
  gAsked.clear();
  // gTargets collects each target path handed to fetchExtent.
  gTargets.clear();
  ASSERT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 96, &failIdx, nullptr), 0);
  EXPECT_EQ(gAsked, (std::vector<uint32_t>{1}));
  // The callback is told to put the archived extent under the recover folder, with the extent's
  // own file name.
  EXPECT_EQ(gTargets, (std::vector<std::string>{alt + "/ext00000001.tlx"}));
  // Recovery deletes the fetched extent once it has been applied.
  EXPECT_EQ(access(gTargets[0].c_str(), F_OK), -1);  // removed after use
  EXPECT_EQ(contentDigest(dad), contentDigest(dir_ + "/l.qfb"));
}

// ------------------------------------------------------------------ threads

TEST_F(TelvaTest, StrictThreadsRefuseAThreadThatDidNotJoin) {
  init();
  admin("create a.qfb --kb 4");
  // Both settings act only after the reinit below.
  admin("set STANDIN_StrictThreads=1");
  admin("set STANDIN_CallLog=1");
  reinit();
  // A fresh thread that has not called TelvaInitThread.
  std::thread([&] {
    DHANDLE h = 0;
    // A thread that never joined is refused, with the same 7001 that TelvaInitThread gives before
    // process init.
    EXPECT_EQ(api_.QFBDbOpen("a.qfb", &h), 7001);
    char text[128];
    EXPECT_GT(api_.SysLoadString(0, 7001, text, sizeof text), 0);  // text helpers are exempt
    // Once the thread has joined, the same open succeeds; the TelvaTermThread at the end pairs
    // with it.
    ASSERT_EQ(api_.TelvaInitThread(), 0);
    EXPECT_EQ(api_.QFBDbOpen("a.qfb", &h), 0);
    EXPECT_EQ(api_.QFBDbClose(h), 0);
    api_.TelvaTermThread();
  }).join();
  // The refused QFBDbOpen is logged under the name QFBDbOpenExtended.
  EXPECT_NE(admin("calls").find("NOTHREAD QFBDbOpenExtended"), std::string::npos);
}

// ------------------------------------------------------------------ backup while the size changes

TEST_F(TelvaTest, DatabaseShrinkingAndGrowingDuringABackupRestoresToTheStateAtStop) {
  init();
  // The file is 512 + 262144 = 262656 bytes at Start.
  admin("create mail/a.qfb --kb 256 --seed 5");
  std::string snap = root_ + "/snap.qfb";
  // When the mark reaches 65536 the file is cut to 32768, below what the reader has already read.
  admin("hook add on-hwm mail/a.qfb 65536 truncate 32768");        // shrink below what was read
  // Writing 100 bytes at 200000 grows the file to 200100, with a hole from 32768 up to 200000.
  admin("hook add on-hwm mail/a.qfb 65536 write 200000 100 77");   // grow again, with a hole
  admin("hook add on-stop mail/a.qfb snapshot " + snap);
  // onRead_ is called with the count of bytes read so far, so the changes come in the middle of
  // the read.
  onRead_ = [&](uint64_t read) {
    // 512 + 300 × 1024 = 307712 bytes, larger than the 262656 at Start.
    if (read == 131072) admin("extend mail/a.qfb --kb 300");  // past the size at Start
    // 512 + 100 × 1024 = 102912, while the reader is at 196608, so its next read finds the end of
    // the file.
    if (read == 196608) admin("extend mail/a.qfb --kb 100");  // below the reader: it meets the end
  };
  Backup b = backup("mail/a.qfb");
  // The image is shorter than the file at Start, because the read ended early.
  EXPECT_LT(b.image.size(), 512u + 256u * 1024u);
  std::string dad = dir_ + "/mail/a.qfb.dad";
  // The restored copy has to equal the snapshot taken at Stop, not any state the reader saw.
  ASSERT_EQ(restore(b, dad, 4096), 0);
  EXPECT_EQ(imageDigest(dad), imageDigest(snap));
  // The last change sets the final size, 512 + 102400 = 102912; the hook's data at 200000 is past
  // it and gone.
  EXPECT_EQ(value(admin("show '" + dad + "'"), "size"), std::to_string(512 + 100 * 1024));
}

// ------------------------------------------------------------------ the writer lock

// True when another process finds a write lock on the file.
bool lockedElsewhere(const std::string& path) {
  // The check runs in a child because locks held by the same process never conflict with its own
  // tests.
  pid_t child = fork();
  if (child == 0) {
    // A new open has its own file description, so an open-file-description lock taken through it
    // conflicts with the writer's lock.
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    struct flock fl;
    memset(&fl, 0, sizeof fl);
    // l_start and l_len are left 0 by the memset, so the test covers the whole file.
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    // F_OFD_GETLK leaves l_type at F_UNLCK when nothing conflicts. The child exits 0 only if a
    // lock was found, and 1 on a failed open, and _exit keeps it from running the parent's exit
    // handlers.
    _exit(fd >= 0 && fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK ? 0 : 1);
  }
  int status = -1;
  waitpid(child, &status, 0);
  // A child that was killed or exited with 1 both count as not locked.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(TelvaTest, WriterLockSurvivesOtherOpensOfTheFileInTheProcess) {
  init();
  admin("create a.qfb --kb 4");
  std::string physical = dir_ + "/a.qfb";
  {
    // The lock is held until the end of this block.
    tv::DbLock lock(physical);
    ASSERT_EQ(lock.status(), 0);
    // With plain POSIX record locks, closing any descriptor of the file drops every lock the
    // process holds on it, so these opens and closes would lose it.
    std::thread([&] {  // calls that open and close the database file, on another thread
      ASSERT_EQ(api_.TelvaInitThread(), 0);
      DHANDLE h = 0;
      ASSERT_EQ(api_.QFBDbOpenExtended("a.qfb", 0, 0, nullptr, &h, nullptr, nullptr), 0);
      char info[256];
      TSTAMP data, nonData;
      EXPECT_EQ(api_.QFBDbInfoGet(h, info), 0);
      EXPECT_EQ(api_.QFBDbModifiedTime(h, &data, &nonData), 0);
      EXPECT_EQ(api_.QFBDbClose(h), 0);
      api_.TelvaTermThread();
    }).join();
    // After the other thread has closed its handle, another process still sees the lock.
    EXPECT_TRUE(lockedElsewhere(physical));
  }
  // The lock's destructor at the end of the block has released it.
  EXPECT_FALSE(lockedElsewhere(physical));
}

// A writer in another process writing as fast as it can: the snapshot taken at Stop must be
// exactly the state that the END record describes, so that no write comes in between.
TEST_F(TelvaTest, OnStopSnapshotIsTheStateAtStopWhileAnotherProcessWrites) {
  init();
  admin("create a.qfb --kb 64");
  std::string physical = dir_ + "/a.qfb";
  // The child never returns: it writes until the parent kills it.
  pid_t writer = fork();
  if (writer == 0) {
    // The child needs the settings of the same data directory before writing; it exits 1 if it
    // can't load them.
    if (tv::loadSettings(dir_ + "/telva.ini") != 0) _exit(1);
    tv::WriteOp op;
    op.offset = 100;
    for (uint32_t i = 0;; ++i) {
      // Each pass writes 16 bytes of i's low byte at offset 100, so nearly every write changes the
      // data.
      op.data.assign(16, static_cast<char>(i));
      tv::serverWrite(physical, op);
    }
  }
  ASSERT_GT(writer, 0);
  for (int round = 0; round < 5; ++round) {
    std::string snap = root_ + "/snap" + std::to_string(round);
    // A hook fires only once, so each round adds its own snapshot hook.
    admin("hook add on-stop a.qfb snapshot " + snap);
    Backup b = backup("a.qfb");
    std::string dad = dir_ + "/a.qfb.dad";
    // Each of the five rounds must restore to exactly its own snapshot; a write between Stop and
    // the snapshot would make the two differ.
    ASSERT_EQ(restore(b, dad, 65536), 0) << round;
    EXPECT_EQ(imageDigest(dad), imageDigest(snap)) << round;
  }
  // SIGKILL ends the endless loop; waitpid reaps the child so it doesn't stay a zombie.
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
}

// ------------------------------------------------------------------ information and paths

TEST_F(TelvaTest, InfoCarriesTitleAndComment) {
  init();
  admin("create c.qfb --kb 4 --title 'Mail of alpha' --comment 'Kept for the audit'");
  // The comment is stored NUL-terminated at header offset 304: 18 characters plus the NUL make 19
  // bytes.
  EXPECT_EQ(bytesAt(dir_ + "/c.qfb", 304, 19), std::string("Kept for the audit\0", 19));
  DHANDLE h = 0;
  ASSERT_EQ(api_.QFBDbOpen("c.qfb", &h), 0);
  char info[256];
  ASSERT_EQ(api_.QFBDbInfoGet(h, info), 0);
  // In the info buffer the comment starts at byte 128.
  EXPECT_STREQ(info + 128, "Kept for the audit");
  char out[129];
  // Item 0 parses out the title and item 1 the comment.
  api_.QFBDbInfoParse(info, 0, out, 128);
  EXPECT_STREQ(out, "Mail of alpha");
  api_.QFBDbInfoParse(info, 1, out, 128);
  EXPECT_STREQ(out, "Kept for the audit");
  EXPECT_EQ(api_.QFBDbClose(h), 0);
}

// Replaces (or adds) a setting in telva.ini by hand, as an administrator's editor would.
void editIni(const std::string& ini, const std::string& name, const std::string& value) {
  // Reads the whole file at once and rewrites it, so the file is replaced, not edited in place.
  std::istringstream in(readAll(ini));
  std::string line, out;
  while (std::getline(in, line))
    if (line.compare(0, name.size() + 1, name + "=") != 0) out += line + "\n";
  // The new setting always goes last, and every kept line ends in a newline, including a last line
  // that had none.
  writeAll(ini, out + name + "=" + value + "\n");
}

TEST_F(TelvaTest, ExtentPathsLongerThan255BytesAreRefused) {
  init();
  admin("create l.qfb --kb 4 --logged");
  admin("write l.qfb --offset 0 --len 10 --byte 01");
  admin("log-switch");
  // This is at least 242 bytes past root_; with "/ext00000001.tlx" (16 bytes), a folder of at most
  // 239 bytes keeps extent paths within 255.
  std::string longDir = root_ + "/" + std::string(120, 'a') + "/" + std::string(120, 'b');  // over 239 bytes
  // The long folder gets a copy of the extents, so only the length of its paths can be the reason
  // for a refusal.
  ASSERT_EQ(system(("mkdir -p '" + longDir + "' && cp -a '" + dir_ + "/translog/.' '" + longDir + "'").c_str()), 0);
  std::string ini = readAll(dir_ + "/telva.ini");
  int rc = 0;
  EXPECT_EQ(admin("set TRANSLOG_Path=" + longDir, &rc),
            "error 7002: Invalid argument: TRANSLOG_Path makes extent paths longer than 255 bytes (at most 239 for the folder)\n");
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(admin("set TRANSLOG_RECOVER_PATH=" + longDir, &rc),
            "error 7002: Invalid argument: TRANSLOG_RECOVER_PATH makes extent paths longer than 255 bytes (at most 239 for the folder)\n");
  // Neither refused set changed telva.ini.
  EXPECT_EQ(readAll(dir_ + "/telva.ini"), ini);
  std::string other = dir_;
  // dir_ is pointed at a folder that doesn't exist yet, so that admin runs init there; it is put
  // back afterwards.
  dir_ = root_ + "/other";
  EXPECT_EQ(admin("init --server beta --logdir " + longDir, &rc),
            "error 7002: Invalid argument: --logdir makes extent paths longer than 255 bytes (at most 239 for the folder)\n");
  // A refused init doesn't create its data directory.
  EXPECT_EQ(access(dir_.c_str(), F_OK), -1);
  dir_ = other;

  editIni(dir_ + "/telva.ini", "TRANSLOG_Path", longDir);  // by hand, past telvadmin's check
  editIni(dir_ + "/telva.ini", "TRANSLOG_RECOVER_PATH", longDir);
  // Going round telvadmin, the library itself meets the long paths once it reloads telva.ini.
  reinit();
  UNIVERSALDOCID id;
  uint32_t n = 0;
  char path[1025];
  // The pass begins, but handing out the first extent's path is refused as an invalid argument.
  ASSERT_EQ(api_.QFBBeginArchivingLogs(), 0);
  EXPECT_EQ(api_.QFBGetFirstLogToArchive(&id, &n, path), 7002);
  EXPECT_EQ(api_.QFBEndArchivingLogs(), 0);
  std::string names = std::string("l.qfb") + std::string(2, '\0');
  uint16_t failIdx = 9;
  // Recovery with the long recover path is refused in the same way.
  EXPECT_EQ(api_.QFBRecoverDatabases(names.data(), fetchExtent, 96, &failIdx, nullptr), 7002);
}

// ------------------------------------------------------------------ telvadmin input

TEST_F(TelvaTest, TelvadminRefusesBadInputAndChangesNothing) {
  init();
  admin("create a.qfb --kb 8 --title Alpha");
  // Taken before the bad commands, these show that none of them changed the database or telva.ini.
  std::string before = imageDigest(dir_ + "/a.qfb"), ini = readAll(dir_ + "/telva.ini");
  const std::string bad = "error 7002: Invalid argument: ";
  const std::string forms =
      "a hook is on-hwm P T write OFF LEN BYTE, on-hwm P T truncate S, after-stop P write OFF LEN BYTE or on-stop P snapshot DEST";
  struct Case { std::string args, message; } cases[] = {
    {"write a.qfb --offset 0 --len 100000000000", bad + "--len must be a whole number from 1 to 67108864"},
    {"write a.qfb --offset 0 --len 0", bad + "--len must be a whole number from 1 to 67108864"},
    {"write a.qfb --offset -5 --len 10", bad + "--offset must be a whole number from 0 to 4294966271"},
    {"write a.qfb --offset 4294966270 --len 10", bad + "--offset plus --len must stay within 4294966272 bytes"},
    {"write a.qfb --offset 10x --len 10", bad + "--offset must be a whole number from 0 to 4294966271"},
    {"write a.qfb --offset 0 --len 10 --byte 1FF", bad + "--byte must be a hex byte from 00 to FF"},
    {"write a.qfb --offset 0 --len", bad + "--len needs a value"},
    {"create big.qfb --kb 99999999999999", bad + "--kb must be a whole number from 0 to 4194303"},
    {"create big.qfb --title " + std::string(128, 't'), bad + "the title is longer than 127 bytes"},
    {"extend a.qfb", bad + "extend needs --kb, the new body size in KB"},
    {"extend a.qfb --kb -1", bad + "--kb must be a whole number from 0 to 4194303"},
    {"title a.qfb", bad + "title needs the new title"},
    {"logging a.qfb maybe", bad + "logging needs on or off"},
    {"protect a.qfb", bad + "protect needs on or off"},
    {"hook add on-hwm a.qfb 100 write 0 10", bad + forms},
    {"hook add on-hwm a.qfb 100 wirte 0 10 AB", bad + forms},
    {"hook add on-hwm a.qfb -1 truncate 10", bad + "T must be a whole number from 0 to 4294966784"},
    {"hook add after-stop a.qfb write 0 10 XYZ", bad + "BYTE must be a hex byte from 00 to FF"},
    {"hook add on-stop a.qfb snapshot relative/path", bad + "DEST must be an absolute path"},
    {"hook add on-stop none.qfb snapshot /tmp/x", "error 259: File does not exist: none.qfb"},
    {"set STANDIN_ExtentKB=0", bad + "STANDIN_ExtentKB must be a whole number from 1 to 1048576"},
    {"set STANDIN_LogStyle=none", bad + "STANDIN_LogStyle can change only between archive and circular (init makes a log of another style)"},
    {"set TRANSLOG_RECOVER_PATH=relative", bad + "TRANSLOG_RECOVER_PATH must be an absolute path"},
  };
  // Each case must print exactly its message and exit with 1.
  for (const auto& c : cases) {
    int rc = 0;
    EXPECT_EQ(admin(c.args, &rc), c.message + "\n") << c.args;
    EXPECT_EQ(rc, 1) << c.args;
  }
  EXPECT_EQ(imageDigest(dir_ + "/a.qfb"), before);
  EXPECT_EQ(value(admin("show a.qfb"), "title"), "Alpha");
  EXPECT_EQ(readAll(dir_ + "/telva.ini"), ini);
  // No refused hook was stored.
  EXPECT_EQ(admin("hook list"), "");
  // Neither of the refused creates left a big.qfb behind.
  EXPECT_EQ(access((dir_ + "/big.qfb").c_str(), F_OK), -1);
}

}  // namespace
}  // namespace telvatest
