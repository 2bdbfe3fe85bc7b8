// Stand-in relational store: backup. Streams the image of a database, or of some of its table
// spaces, into n session objects (one per call), online or offline.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "rv5core.h"
#include "rv5image.h"

namespace rv5c {

volatile sig_atomic_t g_interrupted = 0;

static void onInterrupt(int) { g_interrupted = 1; }

void installInterruptHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

void appendLe(std::string* out, uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out->push_back(static_cast<char>(value >> (8 * index)));
}

void appendText(std::string* out, const std::string& text) {
    size_t size = std::min<size_t>(text.size(), 65535);
    appendLe(out, size, 2);
    out->append(text, 0, size);
}

static std::string padded(const std::string& text, size_t size) {
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

std::string encodeImageHeader(const ImageHeader& header) {
    std::string out(kImageMagic, 8);
    out.push_back(static_cast<char>(header.kind));
    out.push_back(static_cast<char>(header.online));
    appendLe(&out, 0, 2);
    out += padded(header.timestamp, 14);
    out += padded(header.name, 8);
    appendLe(&out, header.chain, 4);
    appendLe(&out, header.firstLog, 4);
    appendLe(&out, header.spaces.size(), 4);
    appendText(&out, header.logmode);
    appendText(&out, header.logopts);
    for (const auto& s : header.spaces) {
        appendLe(&out, s.id, 4);
        appendLe(&out, s.flags, 4);
        appendText(&out, s.name);
        appendText(&out, s.cls);
        appendLe(&out, s.containers.size(), 4);
        for (const auto& c : s.containers) {
            appendLe(&out, c.type, 4);
            appendText(&out, c.path);
        }
    }
    return out;
}

// 14 digits of local time, a second after `previous` when the clock has not moved past it.
static std::string imageTimestamp(const std::string& previous) {
    time_t now = static_cast<time_t>(rv5d::nowMicros() / 1000000u);
    if (previous.size() == 14) {
        struct tm parts;
        memset(&parts, 0, sizeof parts);
        if (sscanf(previous.c_str(), "%4d%2d%2d%2d%2d%2d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                   &parts.tm_hour, &parts.tm_min, &parts.tm_sec) == 6) {
            parts.tm_year -= 1900;
            parts.tm_mon -= 1;
            parts.tm_isdst = -1;
            time_t last = mktime(&parts);
            if (last != static_cast<time_t>(-1) && now <= last) now = last + 1;
        }
    }
    struct tm local;
    localtime_r(&now, &local);
    char text[32];
    snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
             local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

uint64_t imageChecksum(const std::vector<uint64_t>& objectDigests) {
    std::string digests;
    for (uint64_t digest : objectDigests) appendLe(&digests, digest, 8);
    return XXH64(digests.data(), digests.size(), 0);
}

namespace {

// A worker's answer when another session failed or the conversation was given up: never a
// code of the conversation itself.
constexpr int kCancelled = INT32_MIN;

}  // namespace

// The image is laid out when the backup starts: the header and every member item, each member
// at the size it had then (changes made later are in the image's logs). Session object i of n
// carries the stream's bytes [(i-1)q, iq) with q = (header and members) / n; the last one the
// rest and then the logs, the end item and the trailer. So every session sends its part at
// once, on a logon of its own; the trailer, which binds the parts, is written last.
struct BackupRun::State {
    rv5d::Instance inst;
    rv5d::Database db;
    BackupRequest request;
    bool online = false;
    ImageHeader header;
    std::string headerBytes;
    std::string prefix;  // "/FULL_BACKUP." or "/TSP_BACKUP."
    std::string fs;
    rv5d::FileLock offlineLock;
    std::vector<rv5d::Member> members;
    std::vector<std::string> itemHeads;  // 'M', space, relative name, size
    std::vector<uint64_t> itemStarts;    // where each member's item begins in the stream
    uint64_t membersEnd = 0;             // the end of the header and the member items
    uint32_t sessions = 1;
    size_t piece = 1 << 20;
    uint64_t quota = 0;

    struct Part {
        std::unique_ptr<StoreSession> session;
        std::thread worker;
        bool produced = false;  // every byte handed to the session (the digest is known)
        bool membersDone = false;
        bool finished = false;  // committed, or failed
        int rc = 0;
        uint64_t bytes = 0, digest = 0;
    };
    std::vector<Part> parts;
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop{false};  // a session failed, or the conversation was given up
    int firstRc = 0;
    Failure firstFailure;
    bool launched = false, complete = false;
    uint32_t nextIndex = 1;  // the session object that the next call answers for
    uint64_t imageBytes = 0;

    ~State() {
        end(kCancelled);
        if (!complete) removeSent();
    }

    // Ends every session's work and waits for it; a code other than kCancelled is the first
    // failure when there was none.
    void end(int rc) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            if (rc != kCancelled && firstRc == 0) firstRc = rc;
            if (rc != 0) stop = true;
        }
        changed.notify_all();
        for (auto& part : parts)
            if (part.worker.joinable()) part.worker.join();
    }

    // Records a session's outcome; the first real failure stops the others.
    void finished(size_t index, int rc, const Failure& failure) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            Part& part = parts[index];
            part.finished = true;
            part.produced = true;
            part.membersDone = true;
            part.rc = rc;
            if (rc != 0 && rc != kCancelled && firstRc == 0) {
                firstRc = rc;
                firstFailure = failure;
            }
            if (rc != 0) stop = true;
        }
        changed.notify_all();
    }

    void mark(size_t index, bool Part::*flag) {
        {
            std::lock_guard<std::mutex> hold(mutex);
            parts[index].*flag = true;
        }
        changed.notify_all();
    }

    // Waits until every other session has reached `flag`; false when the work stops.
    bool awaitOthers(size_t index, bool Part::*flag) {
        std::unique_lock<std::mutex> hold(mutex);
        changed.wait(hold, [&] {
            if (stop) return true;
            for (size_t other = 0; other < parts.size(); ++other)
                if (other != index && !(parts[other].*flag)) return false;
            return true;
        });
        return !stop;
    }

    // Produces one session object's bytes, piece by piece, into the send buffer.
    class Writer {
    public:
        Failure failure_;  // what a failed production leaves for the caller

        Writer(State& st, size_t index) : st_(st), index_(index), last_(index + 1 == st.parts.size()) {
            pos_ = index * st.quota;
            end_ = last_ ? st.membersEnd : (index + 1) * st.quota;
            hash_ = XXH64_createState();
            XXH64_reset(hash_, 0);
        }
        ~Writer() { XXH64_freeState(hash_); }

        int produce(char* out, size_t room, size_t* size, bool* end) {
            if (st_.stop) return kCancelled;
            if (g_interrupted) return RV5_RC_INTERRUPTED;
            size_t n = 0;
            int rc = 0;
            while (rc == 0 && n < room && (pendingAt_ < pending_.size() || phase_ != kDone)) {
                if (pendingAt_ < pending_.size()) {
                    size_t take = std::min(room - n, pending_.size() - pendingAt_);
                    memcpy(out + n, pending_.data() + pendingAt_, take);
                    pendingAt_ += take;
                    n += take;
                    continue;
                }
                switch (phase_) {
                case kMembers:
                    rc = members(out, room, &n);
                    break;
                case kLogsStart:
                    rc = logsStart();
                    break;
                case kLogs:
                    rc = logs(out, room, &n);
                    break;
                case kEnd: {
                    put(std::string(1, 'E'));
                    appendLe(&pending_, endLsn_, 8);
                    phase_ = kTrailer;
                    break;
                }
                case kTrailer: {
                    // The trailer binds every session's digest: wait for the others'.
                    if (!st_.awaitOthers(index_, &Part::produced)) return kCancelled;
                    XXH64_update(hash_, out, n);
                    hashing_ = false;  // the trailer itself is not hashed
                    std::vector<uint64_t> digests;
                    for (size_t other = 0; other + 1 < st_.parts.size(); ++other)
                        digests.push_back(st_.parts[other].digest);
                    digests.push_back(XXH64_digest(hash_));
                    put("");
                    appendLe(&pending_, imageChecksum(digests), 8);
                    phase_ = kDone;
                    break;
                }
                case kDone:
                    break;
                }
            }
            if (rc) return rc;
            if (hashing_) XXH64_update(hash_, out, n);
            bytes_ += n;
            *size = n;
            *end = phase_ == kDone && pendingAt_ >= pending_.size();
            if (*end) {
                {
                    std::lock_guard<std::mutex> hold(st_.mutex);
                    Part& part = st_.parts[index_];
                    part.bytes = bytes_;
                    if (!last_) part.digest = XXH64_digest(hash_);
                    part.produced = true;
                    part.membersDone = true;
                }
                st_.changed.notify_all();
            }
            return 0;
        }

    private:
        enum Phase { kMembers, kLogsStart, kLogs, kEnd, kTrailer, kDone };

        void put(const std::string& bytes) {
            pending_.assign(bytes);
            pendingAt_ = 0;
        }

        // The header and member items of [pos_, end_).
        int members(char* out, size_t room, size_t* n) {
            if (pos_ >= end_) {
                if (!last_) {
                    phase_ = kDone;
                    return 0;
                }
                st_.mark(index_, &Part::membersDone);
                phase_ = st_.online ? kLogsStart : kEnd;
                return 0;
            }
            if (pos_ < st_.headerBytes.size()) {
                size_t take = static_cast<size_t>(std::min<uint64_t>({room - *n, st_.headerBytes.size() - pos_, end_ - pos_}));
                memcpy(out + *n, st_.headerBytes.data() + pos_, take);
                pos_ += take;
                *n += take;
                return 0;
            }
            while (item_ + 1 < st_.itemStarts.size() && st_.itemStarts[item_ + 1] <= pos_) ++item_;
            const std::string& head = st_.itemHeads[item_];
            uint64_t at = pos_ - st_.itemStarts[item_];
            if (at < head.size()) {
                size_t take = static_cast<size_t>(std::min<uint64_t>({room - *n, head.size() - at, end_ - pos_}));
                memcpy(out + *n, head.data() + at, take);
                pos_ += take;
                *n += take;
                return 0;
            }
            const rv5d::Member& m = st_.members[item_];
            uint64_t offset = at - head.size();
            size_t take = static_cast<size_t>(std::min<uint64_t>({room - *n, m.size - offset, end_ - pos_}));
            int rc = readMember(m, offset, out + *n, take);
            if (rc) return rc;
            pos_ += take;
            *n += take;
            return 0;
        }

        // A piece of a member at its size when the backup started: bytes it no longer has
        // (shrunk or removed meanwhile) are zeros, put right by the image's logs.
        int readMember(const rv5d::Member& m, uint64_t offset, char* out, size_t size) {
            if (memberOpen_ != item_) {
                int fd = open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
                int error = errno;
                file_.reset(fd);
                if (fd < 0 && error != ENOENT) {
                    failure_.set({m.rel.substr(0, 60)}, error);
                    return RV5_RC_IO;
                }
                if (file_.get() >= 0) posix_fadvise(file_.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
                memberOpen_ = item_;
            }
            size_t got = 0;
            if (file_.get() >= 0) {
                // An online copy reads each piece under the database's shared lock: a change
                // is wholly in it or not at all.
                rv5d::FileLock lock;
                if (st_.online) lock.lockShared(rv5d::dbLockPath(st_.db));
                while (got < size) {
                    ssize_t r = pread(file_.get(), out + got, size - got, static_cast<off_t>(offset + got));
                    if (r < 0 && errno == EINTR) continue;
                    if (r <= 0) break;
                    got += static_cast<size_t>(r);
                }
            }
            memset(out + got, 0, size - got);
            return 0;
        }

        // Once every session has copied its members: closes the active log; the image's logs
        // run from the first log to that one.
        int logsStart() {
            if (!st_.awaitOthers(index_, &Part::membersDone)) return kCancelled;
            rv5d::FileLock lock;
            rv5d::Database db = st_.db;
            int rc = lock.lock(rv5d::dbLockPath(db));
            if (!rc) rc = rv5d::loadDatabase(&db);
            if (!rc) rc = rv5d::closeActiveLog(db, nullptr);
            if (rc) return rc;
            for (uint32_t sequence = st_.header.firstLog; sequence < db.nextLog(); ++sequence) logs_.push_back(sequence);
            logDir_ = db.logDir();
            phase_ = kLogs;
            return 0;
        }

        // The image's logs, each checked as it goes: from the log folder, else from the archive.
        int logs(char* out, size_t room, size_t* n) {
            if (logFile_.get() < 0 && logIndex_ >= logs_.size()) {
                phase_ = kEnd;
                return 0;
            }
            uint32_t sequence = logs_[logIndex_];
            if (logFile_.get() < 0) {
                reader_.reset();
                logFile_.reset(open((logDir_ + "/" + rv5d::logName(sequence)).c_str(), O_RDONLY | O_CLOEXEC));
                struct stat info;
                if (logFile_.get() < 0 || fstat(logFile_.get(), &info) != 0) {
                    logFile_.reset();
                    return archivedLog(sequence);
                }
                logLeft_ = static_cast<uint64_t>(info.st_size);
                put(std::string(1, 'L'));
                appendLe(&pending_, sequence, 4);
                appendLe(&pending_, logLeft_, 8);
                return 0;
            }
            size_t take = static_cast<size_t>(std::min<uint64_t>(room - *n, logLeft_));
            size_t got = 0;
            while (got < take) {
                ssize_t r = read(logFile_.get(), out + *n + got, take - got);
                if (r < 0 && errno == EINTR) continue;
                if (r <= 0) break;
                got += static_cast<size_t>(r);
            }
            if (got < take) {
                failure_.set({rv5d::logName(sequence)}, errno);
                return RV5_RC_IO;
            }
            int rc = reader_.feed(out + *n, take, nullptr);
            *n += take;
            logLeft_ -= take;
            if (!rc && logLeft_ == 0) {
                rc = reader_.finish();
                endLsn_ = std::max(endLsn_, reader_.lastLsn());
                logFile_.reset();
                ++logIndex_;
            }
            if (rc) failure_.set({rv5d::logName(sequence)});
            return rc;
        }

        // A log archived meanwhile, read back whole from the archive.
        int archivedLog(uint32_t sequence) {
            StoreSession session;
            int rc = session.logon(st_.inst.vendorOptions(), nullptr, &failure_);
            std::vector<StoredObject> found;
            if (!rc)
                rc = session.query(true, st_.fs, kHighLevel, archiveName(st_.header.chain, sequence), &found, &failure_);
            if (rc) return rc;
            if (found.empty()) {
                failure_.set({rv5d::logName(sequence)});
                return RV5_RC_RF_LOG_MISSING;
            }
            std::string bytes;
            rc = session.get(true, {found.back().id}, st_.piece,
                             [&](size_t, const char* data, size_t size) {
                                 bytes.append(data, size);
                                 return 0;
                             },
                             &failure_);
            if (rc) return rc;
            reader_.reset();
            if (reader_.feed(bytes.data(), bytes.size(), nullptr) != 0 || reader_.finish() != 0) {
                failure_.set({rv5d::logName(sequence)});
                return RV5_RC_DAMAGED;
            }
            endLsn_ = std::max(endLsn_, reader_.lastLsn());
            put(std::string(1, 'L'));
            appendLe(&pending_, sequence, 4);
            appendLe(&pending_, bytes.size(), 8);
            pending_ += bytes;
            ++logIndex_;
            return 0;
        }

        State& st_;
        size_t index_;
        bool last_;
        uint64_t pos_ = 0, end_ = 0;
        Phase phase_ = kMembers;
        std::string pending_;  // small bytes (item heads, a log read back) not yet handed on
        size_t pendingAt_ = 0;
        XXH64_state_t* hash_ = nullptr;
        uint64_t bytes_ = 0;
        size_t item_ = 0, memberOpen_ = SIZE_MAX;
        rv5d::Fd file_;
        std::vector<uint32_t> logs_;
        std::string logDir_;
        size_t logIndex_ = 0;
        rv5d::Fd logFile_;
        uint64_t logLeft_ = 0, endLsn_ = 0;
        rv5d::LogReader reader_;
        bool hashing_ = true;
    };

    ImageInfo infoOf(size_t index) const {
        ImageInfo info;
        info.kind = header.kind;
        info.online = header.online;
        info.index = static_cast<uint16_t>(index + 1);
        info.count = static_cast<uint16_t>(parts.size());
        info.timestamp = header.timestamp;
        info.name = header.name;
        info.firstLog = header.firstLog;
        info.chain = header.chain;
        // Sent before the data: the image's planned size up to this object's end (for the last
        // one, up to its start).
        info.imageBytes = (index + 1 < parts.size() ? index + 1 : index) * quota;
        return info;
    }

    void work(size_t index) {
        Writer writer(*this, index);
        Failure failure;
        int rc = parts[index].session->send(
            false, fs, kHighLevel, prefix + header.timestamp + "." + std::to_string(index + 1), encodeImageInfo(infoOf(index)),
            [&](char* out, size_t room, size_t* size, bool* end) { return writer.produce(out, room, size, end); }, piece,
            &failure);
        if (rc != 0 && !writer.failure_.tokens.empty() && failure.tokens.empty()) failure = writer.failure_;
        finished(index, rc, failure);
    }

    // One logon per session, then every session sends its object on a thread of its own.
    int launch(Failure* failure) {
        parts.resize(sessions);
        for (auto& part : parts) {
            part.session.reset(new StoreSession());
            int rc = part.session->logon(inst.vendorOptions(), nullptr, failure);
            if (!rc) rc = part.session->registerFs(fs, failure);
            if (rc) return rc;
        }
        launched = true;
        for (size_t index = 0; index < parts.size(); ++index) parts[index].worker = std::thread(&State::work, this, index);
        return 0;
    }

    // Deletes the session objects of this image already committed.
    void removeSent() {
        if (!launched) return;
        StoreSession session;
        Failure ignored;
        std::vector<StoredObject> found;
        if (session.logon(inst.vendorOptions(), nullptr, &ignored) != 0) return;
        if (session.query(false, fs, kHighLevel, prefix + header.timestamp + ".*", &found, &ignored) != 0) return;
        std::vector<uint64_t> ids;
        for (const auto& obj : found) ids.push_back(obj.id);
        session.remove(false, ids, &ignored);
    }
};

BackupRun::BackupRun() = default;
BackupRun::~BackupRun() = default;
const std::string& BackupRun::timestamp() const { return state_->header.timestamp; }
uint64_t BackupRun::imageBytes() const { return state_ ? state_->imageBytes : 0; }
bool BackupRun::active() const { return state_ && !state_->complete && state_->nextIndex > 1; }

int BackupRun::start(const rv5d::Instance& inst, const BackupRequest& request, Failure* failure) {
    state_.reset();
    g_interrupted = 0;
    std::unique_ptr<State> st(new State());
    st->inst = inst;
    st->request = request;
    uint32_t options = request.options;
    if (options != RV5_BACKUP_OFFLINE && options != RV5_BACKUP_ONLINE &&
        options != (RV5_BACKUP_ONLINE | RV5_BACKUP_TABLESPACES)) {
        if (failure) failure->set({"options", std::to_string(options)});
        return RV5_RC_BAD_ARGUMENT;
    }
    int rc = rv5d::openDatabase(inst, request.alias, &st->db);
    if (rc) {
        if (failure) failure->set({request.alias});
        return rc;
    }
    st->online = options != RV5_BACKUP_OFFLINE;
    if (st->online && !st->db.archives()) {
        if (failure) failure->set({st->db.get("logmode", "OFF")});
        return RV5_RC_NEEDS_VKR;
    }
    bool listed = (options & RV5_BACKUP_TABLESPACES) != 0;
    std::vector<std::string> names;
    for (const auto& name : request.spaces)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (listed && names.empty()) {
        if (failure) failure->set({"spaces"});
        return RV5_RC_BAD_ARGUMENT;
    }
    rv5d::FileLock shortLock;
    rv5d::FileLock& lock = st->online ? shortLock : st->offlineLock;
    if ((rc = lock.lock(rv5d::dbLockPath(st->db))) != 0 || (rc = rv5d::loadDatabase(&st->db)) != 0) return rc;
    for (const auto& name : names)
        if (!st->db.space(name)) {
            if (failure) failure->set({name});
            return RV5_RC_DB_NOT_FOUND;
        }
    ImageHeader& h = st->header;
    h.kind = listed ? 2 : 1;
    h.online = st->online ? 1 : 0;
    h.name = st->db.name;
    h.chain = st->db.chain();
    h.firstLog = st->db.nextLog();
    h.logmode = st->db.get("logmode", "OFF");
    h.logopts = st->db.get("logopts");
    for (const auto& s : st->db.spaces) {
        if (listed && std::find(names.begin(), names.end(), s.name) == names.end()) continue;
        h.spaces.push_back(s);
        for (const auto& m : rv5d::listMembers(st->db, s)) st->members.push_back(m);
    }
    h.timestamp = imageTimestamp(st->db.get("lastimage"));
    st->db.cfg["lastimage"] = h.timestamp;
    if ((rc = rv5d::saveDatabase(st->db)) != 0) return rc;
    shortLock.unlock();
    st->prefix = listed ? "/TSP_BACKUP." : "/FULL_BACKUP.";
    st->fs = fileSpaceOf(st->db.name);
    st->sessions = std::max<uint32_t>(1, request.sessions);
    // Each session's I/O size: the buffer size (4 KiB to 64 MiB).
    st->piece = static_cast<size_t>(std::min<uint32_t>(std::max<uint32_t>(4, request.bufferKiB ? request.bufferKiB : 1024), 65536)) * 1024u;
    // The layout: the header, then each member's item at the size it has now.
    st->headerBytes = encodeImageHeader(h);
    uint64_t at = st->headerBytes.size();
    for (const auto& m : st->members) {
        std::string head(1, 'M');
        appendLe(&head, m.space, 4);
        appendText(&head, m.rel);
        appendLe(&head, m.size, 8);
        st->itemStarts.push_back(at);
        at += head.size() + m.size;
        st->itemHeads.push_back(std::move(head));
    }
    st->membersEnd = at;
    st->quota = at / st->sessions;
    state_ = std::move(st);
    return 0;
}

int BackupRun::sendNext(Failure* failure) {
    if (!state_ || state_->complete) return RV5_RC_OUT_OF_SEQUENCE;
    State& st = *state_;
    int rc = 0;
    if (!st.launched && (rc = st.launch(failure)) != 0) {
        state_.reset();
        return rc;
    }
    size_t index = st.nextIndex - 1;
    bool last = st.nextIndex >= st.sessions;
    {
        // This call answers for its session object; the last one for all of them.
        std::unique_lock<std::mutex> hold(st.mutex);
        st.changed.wait(hold, [&] {
            if (st.firstRc != 0 || g_interrupted) return true;
            if (!last) return st.parts[index].finished;
            for (const auto& part : st.parts)
                if (!part.finished) return false;
            return true;
        });
        rc = st.firstRc;
    }
    if (rc == 0 && g_interrupted) rc = RV5_RC_INTERRUPTED;
    if (rc != 0) {
        st.end(rc);
        rc = st.firstRc;
        if (failure) *failure = st.firstFailure;
        st.removeSent();
        st.complete = true;  // nothing left to remove when it goes
        state_.reset();
        return rc;
    }
    ++st.nextIndex;
    if (!last) return RV5_RC_MORE_SESSIONS;
    st.end(0);
    st.complete = true;
    for (const auto& part : st.parts) st.imageBytes += part.bytes;
    st.offlineLock.unlock();
    if (st.online) {
        Failure ignored;  // the image stands; logs left behind go with the next archiving
        archiveClosedLogs(st.inst, st.db, &ignored);
    }
    return 0;
}

}  // namespace rv5c
