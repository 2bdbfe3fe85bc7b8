// Stand-in mail server: the running image digest of an online backup (see imagedigest.h).
#include "imagedigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace tvapi {

namespace {

using tv::kHeaderSize;

// Bytes digested between two looks at the mark.
constexpr uint64_t kPiece = tv::kDigestPiece;

struct RunningDigest {
  std::mutex m;
  std::condition_variable cv;
  std::string physical;
  dev_t dev = 0;
  ino_t ino = 0;
  uint64_t size = 0;                // the image length at Start
  tv::Digest digest;                // over the header's first 448 bytes and the body up to done;
                                    // fed by the worker alone once it runs
  uint64_t done = kHeaderSize;
  uint64_t target = kHeaderSize;    // how far the engine has read (at most size)
  bool valid = true;                // false: a read failed or the name holds another file
  bool quit = false;
  bool finished = false;            // the thread has ended
  std::thread worker;

  RunningDigest() = default;
  RunningDigest(const RunningDigest&) = delete;
  RunningDigest& operator=(const RunningDigest&) = delete;
  // A process that ends with a backup still open (no End, no last Term) ends the thread here.
  ~RunningDigest() {
    if (!worker.joinable()) return;
    {
      std::lock_guard<std::mutex> g(m);
      quit = true;
    }
    cv.notify_all();
    worker.join();
  }
};

std::mutex gDigestsMutex;
std::map<uint32_t, std::shared_ptr<RunningDigest>> gDigests;

void work(RunningDigest* r) {
  tv::Fd f(tv::openRegular(r->physical, O_RDONLY));
  struct stat st;
  tv::DigestPiece buf;
  std::unique_lock<std::mutex> lk(r->m);
  if (f.fd < 0 || fstat(f.fd, &st) != 0 || st.st_dev != r->dev || st.st_ino != r->ino || !buf.data() || !r->digest.ok())
    r->valid = false;
  while (r->valid && !r->quit && r->done < r->size) {
    r->cv.wait(lk, [r] { return r->quit || r->target > r->done; });
    if (r->quit) break;
    const uint64_t from = r->done, to = std::min(r->target, from + kPiece);
    lk.unlock();
    bool ok = true;
    uint64_t at = from;
    while (ok && at < to) {
      ssize_t n = pread(f.fd, buf.data(), static_cast<size_t>(to - at), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) ok = false;  // a failure, or the file ended before its size at Start
      else {
        r->digest.add(buf.data(), static_cast<size_t>(n));
        at += static_cast<uint64_t>(n);
      }
    }
    lk.lock();
    if (ok) {
      r->done = to;
    } else {
      r->valid = false;
    }
    r->cv.notify_all();
  }
  r->finished = true;
  r->cv.notify_all();
}

std::shared_ptr<RunningDigest> find(uint32_t ctx) {
  std::lock_guard<std::mutex> g(gDigestsMutex);
  auto it = gDigests.find(ctx);
  return it == gDigests.end() ? nullptr : it->second;
}

void finish(const std::shared_ptr<RunningDigest>& r) {
  {
    std::lock_guard<std::mutex> g(r->m);
    r->quit = true;
  }
  r->cv.notify_all();
  if (r->worker.joinable()) r->worker.join();
}

}  // namespace

void runningDigestStart(uint32_t ctx, const std::string& physical, dev_t dev, ino_t ino, uint64_t size,
                        const tv::DbHeader& h) {
  if (size < kHeaderSize) return;
  auto r = std::make_shared<RunningDigest>();
  r->physical = physical;
  r->dev = dev;
  r->ino = ino;
  r->size = size;
  r->digest.add(h.raw, tv::kStateOffset);
  try {
    r->worker = std::thread(work, r.get());
  } catch (const std::system_error&) {
    return;
  }
  std::shared_ptr<RunningDigest> old;
  {
    std::lock_guard<std::mutex> g(gDigestsMutex);
    std::shared_ptr<RunningDigest>& slot = gDigests[ctx];
    old = slot;
    slot = r;
  }
  if (old) finish(old);
}

void runningDigestAdvance(uint32_t ctx, uint64_t mark) {
  std::shared_ptr<RunningDigest> r = find(ctx);
  if (!r) return;
  {
    std::lock_guard<std::mutex> g(r->m);
    r->target = std::max(r->target, std::min(mark, r->size));
  }
  r->cv.notify_all();
}

STATUS runningDigestAtStop(int fd, uint32_t ctx, const std::string& ciPath, uint64_t* digest, uint64_t* size) {
  std::shared_ptr<RunningDigest> r = find(ctx);
  struct stat st, ci;
  if (r && fstat(fd, &st) == 0 && stat(ciPath.c_str(), &ci) == 0 && ci.st_size == 32 && st.st_dev == r->dev &&
      st.st_ino == r->ino && static_cast<uint64_t>(st.st_size) == r->size) {
    std::unique_lock<std::mutex> lk(r->m);
    r->target = r->size;
    r->cv.notify_all();
    r->cv.wait(lk, [&r] { return r->finished || r->done == r->size; });
    if (r->valid && r->done == r->size) {
      *digest = r->digest.value();
      *size = r->size;
      lk.unlock();
      runningDigestDrop(ctx);
      return 0;
    }
  }
  runningDigestDrop(ctx);
  return tv::digestFd(fd, true, digest, size);
}

void runningDigestDrop(uint32_t ctx) {
  std::shared_ptr<RunningDigest> r;
  {
    std::lock_guard<std::mutex> g(gDigestsMutex);
    auto it = gDigests.find(ctx);
    if (it == gDigests.end()) return;
    r = it->second;
    gDigests.erase(it);
  }
  finish(r);
}

void runningDigestDropAll() {
  std::vector<std::shared_ptr<RunningDigest>> all;
  {
    std::lock_guard<std::mutex> g(gDigestsMutex);
    for (auto& e : gDigests) all.push_back(e.second);
    gDigests.clear();
  }
  for (auto& r : all) finish(r);
}

}  // namespace tvapi
