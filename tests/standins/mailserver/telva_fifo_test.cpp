// Tests of the stand-in mail server with a FIFO where a database, a restored copy, a log extent
// or its ini file belongs: every call answers without waiting on it and leaves it as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "telvafixture.h"
#include "testutil/boundedcall.h"

namespace telvatest {
namespace {

// The limit of one call: generous, for a loaded machine; a call that waits on a FIFO never ends.
constexpr int kCallLimitMs = 60000;

// Answer of a call that did not end within the limit.
constexpr STATUS kDidNotEnd = 0xFFFF;

// What call answered, or kDidNotEnd when it has not answered within the limit.
STATUS bounded(const std::function<STATUS()>& call) {
  std::string bytes;
  const bool ended = boundedCall([&] {
    const STATUS rc = call();
    return std::string(reinterpret_cast<const char*>(&rc), sizeof rc);
  }, kCallLimitMs, &bytes);
  STATUS rc = kDidNotEnd;
  if (ended && bytes.size() == sizeof rc) memcpy(&rc, bytes.data(), sizeof rc);
  return rc;
}

class TelvaFifoTest : public TelvaRecoveryTest {
 protected:
  // Makes a FIFO at path (its folders as needed); its inode.
  ino_t fifoAt(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/'));
    EXPECT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    unlink(path.c_str());
    EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // True when the FIFO made with inode ino is still at path, as it was.
  static bool untouched(const std::string& path, ino_t ino) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_ino == ino && st.st_nlink == 1;
  }
  // A call made with a FIFO at a name, and its answer.
  struct FifoCase {
    const char* what;
    std::string fifo;
    std::function<STATUS()> call;
    STATUS rc;
  };
  // Each call, with a FIFO at its name, answers without waiting and leaves the FIFO as it was.
  void expectEachLeavesTheFifo(const std::vector<FifoCase>& cases) {
    for (const FifoCase& c : cases) {
      const ino_t ino = fifoAt(c.fifo);
      EXPECT_EQ(bounded(c.call), c.rc) << c.what;
      EXPECT_TRUE(untouched(c.fifo, ino)) << c.what;
      unlink(c.fifo.c_str());
    }
  }
};

TEST_F(TelvaFifoTest, CallsOnADatabaseNameAnswerWithoutWaitingAndLeaveTheFifo) {
  init();
  admin("create mail/l.qfb --kb 4 --logged");
  Backup b = backup("mail/l.qfb");
  const std::string live = dir_ + "/mail/f.qfb", dad = dir_ + "/mail/f.qfb.dad", elsewhere = root_ + "/elsewhere/p.qfb";
  admin("link mail/k.qfb '" + elsewhere + "'");
  uint32_t actx = 0;
  uint16_t failIdx = 0;
  DBLIMITINFO limits;
  const std::vector<FifoCase> cases = {
    {"open at a database name", live, [&] { return openStatus("mail/f.qfb"); }, 513},
    {"open at a restored copy's name", dad, [&] { return openStatus(dad); }, 259},
    {"open through a link file", elsewhere, [&] { return openStatus("mail/k.qfb"); }, 513},
    {"quota", live, [&] { return api_.QFBDbQuotaGet("mail/f.qfb", &limits); }, 513},
    {"delete at a database name", live, [&] { return api_.QFBDbDelete("mail/f.qfb"); }, 513},
    {"delete at a restored copy's name", dad, [&] { return api_.QFBDbDelete(dad.c_str()); }, 513},
    {"delete through a link file", elsewhere, [&] { return api_.QFBDbDelete("mail/k.qfb"); }, 513},
    {"apply change information", dad,
     [&] { return api_.QFBBackupStartApplyChangeInfo(&actx, dad.c_str(), 0, static_cast<uint32_t>(b.changes.size()), 0); },
     513},
    {"recovery", dad,
     [&] {
       std::string names = dad + std::string(2, '\0');
       return api_.QFBRecoverDatabases(names.data(), fetchExtent, 32, &failIdx, nullptr);
     },
     513},
  };
  expectEachLeavesTheFifo(cases);
}

TEST_F(TelvaFifoTest, ASearchReportsAFifoNamedLikeADatabaseAndGoesOn) {
  init();
  admin("create mail/a.qfb --kb 4 --title A");
  admin("create mail/z.qfb --kb 4 --title Z");
  const std::string fifo = dir_ + "/mail/m.qfb";
  const ino_t ino = fifoAt(fifo);
  DHANDLE h = 0;
  ASSERT_EQ(api_.QFBDbOpenExtended("mail", 0, 0, nullptr, &h, nullptr, nullptr), 0);
  // The child writes each reported path to the pipe; the parent reads them after the search.
  int paths[2];
  ASSERT_EQ(pipe(paths), 0);
  struct Listing {
    Api* api;
    int out;
  } listing{&api_, paths[1]};
  auto report = [](void* ctx, FIND_MATCH*, FIELD_TABLE* summary) -> STATUS {
    Listing* to = static_cast<Listing*>(ctx);
    char path[300] = {0};
    if (to->api->QFBGetSummaryValue(summary, "$Path", path, sizeof path)) {
      std::string line = std::string(path) + "\n";
      if (write(to->out, line.data(), line.size()) < 0) return 1;
    }
    return 0;
  };
  EXPECT_EQ(bounded([&] { return api_.QFBSearch(h, 0, nullptr, 6, SEARCH_TYPE_DATABASES, nullptr, report, &listing, nullptr); }),
            0);
  close(paths[1]);
  std::string listed;
  char buf[512];
  for (ssize_t n; (n = read(paths[0], buf, sizeof buf)) > 0;) listed.append(buf, static_cast<size_t>(n));
  close(paths[0]);
  EXPECT_EQ(listed, "mail/a.qfb\nmail/m.qfb\nmail/z.qfb\n");
  EXPECT_TRUE(untouched(fifo, ino));
  EXPECT_EQ(api_.QFBDbClose(h), 0);
}

TEST_F(TelvaFifoTest, ARecoveryAsksForAnExtentWhoseNameHoldsAFifo) {
  init();
  admin("create l.qfb --kb 8 --logged");
  Backup b = backup("l.qfb");
  admin("write l.qfb --offset 100 --len 10 --byte 11");
  admin("log-switch");  // extent 1 full, not archived
  const std::string extent = dir_ + "/translog/ext00000001.tlx";
  const ino_t ino = fifoAt(extent);
  std::string dad = dir_ + "/l.qfb.dad", names = dad + std::string(2, '\0');
  ASSERT_EQ(restore(b, dad), 0);
  // The caller refuses to put anything in place of the FIFO (as the engine does).
  static std::vector<std::string> sAsked;
  auto refuse = [](UNIVERSALDOCID*, uint32_t, char* target) -> STATUS {
    sAsked.push_back(target);
    return 1;
  };
  uint16_t failIdx = 9;
  EXPECT_EQ(bounded([&] {
              STATUS rc = api_.QFBRecoverDatabases(names.data(), refuse, 32, &failIdx, nullptr);
              // What the child was asked for, into its answer's file for the parent.
              writeAll(root_ + "/asked", sAsked.empty() ? "" : sAsked[0]);
              return rc;
            }),
            7015);
  EXPECT_EQ(readAll(root_ + "/asked"), extent);
  EXPECT_TRUE(untouched(extent, ino));
  EXPECT_EQ(value(admin("show '" + dad + "'"), "recovered"), "no");
}

TEST_F(TelvaFifoTest, FilesOfTheServerThatAreFifosAreRefusedNotWaitedOn) {
  init();
  admin("create l.qfb --kb 4 --logged");
  const std::string active = dir_ + "/translog/ext00000001.tlx", ini = root_ + "/fifo/telva.ini";
  const std::vector<FifoCase> cases = {
    {"a logged write into the active extent", active,
     [&] {
       int rc = 0;
       std::string out = admin("write l.qfb --offset 0 --len 10 --byte 01", &rc);
       return static_cast<STATUS>(out.find("error 7018") != std::string::npos ? 7018 : rc);
     },
     7018},
    {"the image digest", dir_ + "/f.qfb",
     [&] {
       int rc = 0;
       std::string out = admin("digest --image f.qfb", &rc);
       return static_cast<STATUS>(out.find("error 513") != std::string::npos ? 513 : rc);
     },
     513},
    {"the ini file", ini,
     [&] {
       std::string arg = "=" + ini;
       char* argv[] = {&arg[0], nullptr};
       return api_.TelvaInitExtended(1, argv);
     },
     7028},
  };
  expectEachLeavesTheFifo(cases);
}

}  // namespace
}  // namespace telvatest
