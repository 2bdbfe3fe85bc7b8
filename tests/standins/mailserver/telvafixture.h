// Fixture of the stand-in mail server's tests: libtelva.so loaded by path with dlopen, as the
// engine loads it, over a real data directory set up by telvadmin.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <sys/wait.h>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "telva.h"
#include "telvabinding.h"

namespace telvatest {

// Joins the build-time TELVA_LIB_DIR and the name with a slash, so the name must be a bare file
// name.
inline std::string libPath(const char* name) { return std::string(TELVA_LIB_DIR) + "/" + name; }

// RTLD_NOW resolves every symbol at load, so a missing dependency fails here and not at the first
// call. RTLD_LOCAL keeps the library's symbols out of the global scope. Returns null on failure,
// and dlerror then holds the reason.
inline void* loadLibrary(const char* name) { return dlopen(libPath(name).c_str(), RTLD_NOW | RTLD_LOCAL); }

// A missing or unreadable file gives an empty string, not an error. fetchExtent relies on this to
// tell that an archived extent is absent.
inline std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// Truncates and replaces the whole file. If the file cannot be opened, nothing is written and
// nothing is reported.
inline void writeAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << data;
}
// Wall-clock time, not monotonic. For example, 12 s and 250 µs gives 12000250.
inline uint64_t nowMicros() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<uint64_t>(tv.tv_sec) * 1000000ull + static_cast<uint64_t>(tv.tv_usec);
}

// Callback record of one recovery (the callback has no context argument).
inline std::vector<uint32_t> gAsked;
inline std::string gArchive;  // folder holding the archived extents
inline std::vector<std::string> gTargets;  // where the stand-in asked for each extent
inline STATUS fetchExtent(UNIVERSALDOCID* id, uint32_t n, char* path) {
  (void)id;
  gAsked.push_back(n);
  gTargets.push_back(path);
  char name[32];
  snprintf(name, sizeof name, "/ext%08u.tlx", n);
  std::string bytes = readAll(gArchive + name);
  if (bytes.empty()) return 1;
  writeAll(path, bytes);
  return 0;
}

// Each test gets a fresh temporary root, a data directory path under it and its own dlopen of
// libtelva.so with every entry point bound. Library calls that need an initialised process and
// thread must come after init().
class TelvaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With TZ pinned to UTC and tzset called, local-time conversions in this process give the same
    // answer on every machine.
    setenv("TZ", "UTC", 1);
    tzset();
    // mkdtemp rewrites the six X's in place, so the template must be a writable array.
    char tmpl[] = "/tmp/telvatestXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    // Only a path here; init() passes it to telvadmin with -d.
    dir_ = root_ + "/data";
    lib_ = loadLibrary("libtelva.so");
    ASSERT_NE(lib_, nullptr) << dlerror();
    // A missing entry point fails setup, so tests can call any api_ member without checking it for
    // null.
    ASSERT_TRUE(resolve(lib_, &api_));
  }
  void TearDown() override {
    // Ends the thread before the process, and only when init() got that far, so the library is
    // shut down before it is unloaded.
    if (inited_) { api_.TelvaTermThread(); api_.TelvaTerm(); }
    if (lib_) dlclose(lib_);
    // root_ comes from mkdtemp, so the single quotes are enough for the shell. It is empty if
    // SetUp failed before mkdtemp, and then nothing is removed.
    std::string cmd = "rm -rf '" + root_ + "'";
    if (!root_.empty()) {
      ASSERT_EQ(system(cmd.c_str()), 0);
    }
  }
  // Runs telvadmin on the data directory; returns its standard output.
  std::string admin(const std::string& args, int* rc = nullptr) {
    // stderr is merged into stdout, so failure texts come back in the output. args is left
    // unquoted so that it can carry several words.
    std::string cmd = std::string(TELVADMIN_PATH) + " -d '" + dir_ + "' " + args + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int st = pclose(p);
    // A process ended by a signal reports -1.
    int code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    // When rc is given, the caller judges the exit code. Otherwise any nonzero exit is a non-fatal
    // failure that shows the command and its output.
    if (rc) {
      *rc = code;
    } else {
      EXPECT_EQ(code, 0) << cmd << "\n" << out;
    }
    return out;
  }
  // Returns the rest of the first line that starts with "key=", or "" when there is none. With key
  // "name", the line "name=KYVDB" gives "KYVDB", and "names=x" does not match because the compare
  // includes the equals sign.
  std::string value(const std::string& out, const std::string& key) {
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
      if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    return "";
  }
  void init(const std::string& args = "--server alpha") {
    admin("init " + args);
    // argv[1] points into ini's own buffer, so ini must outlive the call.
    std::string ini = "=" + dir_ + "/telva.ini";
    char prog[] = "test";
    char* argv[] = {prog, &ini[0], nullptr};
    ASSERT_EQ(api_.TelvaInitExtended(2, argv), 0);
    ASSERT_EQ(api_.TelvaInitThread(), 0);
    inited_ = true;
  }
  void reinit() {  // re-reads telva.ini after an admin edit
    std::string ini = "=" + dir_ + "/telva.ini";
    char* argv[] = {&ini[0], nullptr};
    // Initialises and terminates at once, so the lasting effect is the reading of the edited ini.
    // inited_ is not touched, so TearDown still ends the init() session.
    ASSERT_EQ(api_.TelvaInitExtended(1, argv), 0);
    api_.TelvaTerm();
  }

  struct Backup { std::string image, changes; };
  // The database backup run's calls: Start, read the file with a high-water mark after each
  // read, Stop, change information until an empty answer, End.
  Backup backup(const std::string& name, uint32_t chunk = 32768, uint32_t ciChunk = 100) {
    Backup b;
    DHANDLE h = 0;
    uint32_t ctx = 0, lo = 0, hi = 0;
    EXPECT_EQ(api_.QFBDbOpenExtended(name.c_str(), 0, 0, nullptr, &h, nullptr, nullptr), 0);
    EXPECT_EQ(api_.QFBBackupStart(h, 0, &ctx, &lo, &hi), 0);
    // The size arrives as two 32-bit halves: hi 1 and lo 16 give 4294967312 bytes.
    uint64_t size = (static_cast<uint64_t>(hi) << 32) | lo;
    // The image is read straight from the database's physical file while the backup is open, not
    // through the library.
    std::string physical = physicalName(h);
    FILE* f = fopen(physical.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    std::vector<char> buf(chunk);
    while (b.image.size() < size) {
      // Each read is capped at chunk and at the bytes still missing, so reading stops at the size
      // Start reported even if the file grows.
      size_t want = std::min<uint64_t>(chunk, size - b.image.size());
      size_t n = fread(buf.data(), 1, want, f);
      // If the file is shorter than size, the loop ends early and the image is short.
      if (n == 0) break;
      b.image.append(buf.data(), n);
      // Marks are sent only while the bytes read stay at or below marksUpTo_. The default sends
      // one after every read; a smaller value lets a test stop marking partway. The mark is cut to
      // 32 bits.
      if (b.image.size() <= marksUpTo_) {
        EXPECT_EQ(api_.QFBBackupSetHighWaterMark(h, ctx, static_cast<uint32_t>(b.image.size()), 0), 0);
      }
      // Called with the running byte count after each read, so a test can change the database in
      // the middle of the copy.
      if (onRead_) onRead_(b.image.size());
    }
    fclose(f);
    EXPECT_EQ(api_.QFBBackupStop(h, ctx), 0);
    // A second Stop on the same context must not succeed.
    EXPECT_EQ(api_.QFBBackupStop(h, ctx), 7004);
    std::vector<char> ci(ciChunk);
    for (;;) {
      uint32_t filled = 0;
      // Collected in ciChunk pieces until a call fills nothing. With 100, a 250-byte stream comes
      // as 100, 100, 50 and then 0.
      EXPECT_EQ(api_.QFBBackupGetNextChangeInfo(h, ctx, 0, ci.data(), ciChunk, &filled), 0);
      if (filled == 0) break;
      b.changes.append(ci.data(), filled);
    }
    EXPECT_EQ(api_.QFBBackupEnd(h, ctx, 0), 0);
    EXPECT_EQ(api_.QFBDbClose(h), 0);
    return b;
  }
  // The database restore run's calls: image to the file, change information in odd chunks.
  STATUS restore(const Backup& b, const std::string& file, uint32_t chunk = 7, uint32_t endFlags = 0) {
    // The image must be in place before Start, which receives the change-information length split
    // into low and high 32-bit halves.
    writeAll(file, b.image);
    uint32_t actx = 0;
    uint64_t len = b.changes.size();
    STATUS rc = api_.QFBBackupStartApplyChangeInfo(&actx, file.c_str(), 0, static_cast<uint32_t>(len), static_cast<uint32_t>(len >> 32));
    if (rc) return rc;
    // The default chunk of 7 cuts records at uneven places. The loop stops at the first nonzero
    // answer.
    for (size_t off = 0; off < b.changes.size() && rc == 0; off += chunk) {
      uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, b.changes.size() - off));
      rc = api_.QFBBackupApplyNextChangeInfo(actx, 0, b.changes.data() + off, n);
    }
    // After a failed apply, End gets flag 1 instead of endFlags, and the apply's code is returned
    // instead of End's.
    STATUS end = api_.QFBBackupEndApplyChangeInfo(actx, rc ? 1 : endFlags);
    return rc ? rc : end;
  }
  // Returns the expanded path filled in by QFBDbPathGet; both buffers start zeroed.
  std::string physicalName(DHANDLE h) {
    char canonical[257] = {0}, expanded[257] = {0};
    EXPECT_EQ(api_.QFBDbPathGet(h, canonical, expanded), 0);
    return expanded;
  }
  // Reports only whether the open succeeds, and closes the handle when it does.
  STATUS openStatus(const std::string& name) {
    DHANDLE h = 0;
    STATUS rc = api_.QFBDbOpen(name.c_str(), &h);
    if (rc == 0) api_.QFBDbClose(h);
    return rc;
  }
  std::string imageDigest(const std::string& path) { return admin("digest --image '" + path + "'"); }
  std::string contentDigest(const std::string& path) { return admin("digest '" + path + "'"); }

  std::string root_, dir_;
  void* lib_ = nullptr;
  Api api_;
  bool inited_ = false;
  std::function<void(uint64_t)> onRead_;
  uint64_t marksUpTo_ = UINT64_MAX;  // backup() reports the high-water mark up to here
};

class TelvaRecoveryTest : public TelvaTest {
 protected:
  // Archives every full extent into root_/archive (the storage server's part), done reports
  // removing them from the log directory; returns the numbers archived.
  std::vector<uint32_t> archive() {
    // fetchExtent reads the same gArchive, so archive() must run before any recovery that needs
    // these extents.
    gArchive = root_ + "/archive";
    mkdir(gArchive.c_str(), 0700);
    std::vector<uint32_t> done;
    UNIVERSALDOCID id;
    uint32_t n = 0;
    char path[1025];
    EXPECT_EQ(api_.QFBBeginArchivingLogs(), 0);
    // Each extent is copied under its own file name, including the one that comes with 5086. That
    // last extent ends the loop and is neither reported done nor returned.
    for (STATUS rc = api_.QFBGetFirstLogToArchive(&id, &n, path);; rc = api_.QFBGetNextLogToArchive(&id, &n, path)) {
      EXPECT_TRUE(rc == 0 || rc == 5086);
      std::string bytes = readAll(path);
      std::string p(path);
      writeAll(gArchive + p.substr(p.rfind('/')), bytes);
      if (rc == 5086) break;
      EXPECT_EQ(api_.QFBDoneArchivingLog(&id, &n), 0);
      done.push_back(n);
    }
    EXPECT_EQ(api_.QFBEndArchivingLogs(), 0);
    return done;
  }
};

}  // namespace telvatest
