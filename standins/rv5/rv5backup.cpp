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

#include "rv5core.h"
#include "rv5image.h"

namespace rv5c {

// Written only by the SIGINT handler and cleared by start(). readMember, advance and the producer
// in sendNext check it between pieces, members and logs, and answer RV5_RC_INTERRUPTED, so a
// failed send deletes the objects already committed.
volatile sig_atomic_t g_interrupted = 0;

// Only sets the flag, since a handler may do little more than write a sig_atomic_t. The running
// work notices it at its next check.
static void onInterrupt(int) { g_interrupted = 1; }

void installInterruptHandler() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    // sa_flags stays zero, so without SA_RESTART a blocked read can return EINTR; readMember's
    // pread loop retries on it.
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
}

// Writes the low `bytes` bytes of value, least significant first, and drops higher bits. For
// example, 0x1234 with bytes 2 gives 0x34 then 0x12.
void appendLe(std::string* out, uint64_t value, int bytes) {
    for (int index = 0; index < bytes; ++index) out->push_back(static_cast<char>(value >> (8 * index)));
}

void appendText(std::string* out, const std::string& text) {
    // The length prefix is two bytes, so longer text is cut to 65535 bytes and the prefix always
    // matches what follows.
    size_t size = std::min<size_t>(text.size(), 65535);
    appendLe(out, size, 2);
    out->append(text, 0, size);
}

static std::string padded(const std::string& text, size_t size) {
    // Fixed-width field: the text is cut to size or padded with spaces, so "DB" at width 8 becomes
    // "DB" plus six spaces.
    std::string out = text.substr(0, size);
    out.resize(size, ' ');
    return out;
}

std::string encodeImageHeader(const ImageHeader& header) {
    // Layout: 8 magic bytes, kind, online, two zero bytes, a 14-character timestamp and an
    // 8-character name (46 bytes with the three 4-byte counts), then the two length-prefixed log
    // texts, then each space with its containers.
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
    // Whole seconds since the epoch, so the comparison below works at one-second grain.
    time_t now = static_cast<time_t>(rv5d::nowMicros() / 1000000u);
    if (previous.size() == 14) {
        struct tm parts;
        memset(&parts, 0, sizeof parts);
        // Only a previous value of six numeric fields moves the clock. Any other text leaves now
        // as read.
        if (sscanf(previous.c_str(), "%4d%2d%2d%2d%2d%2d", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                   &parts.tm_hour, &parts.tm_min, &parts.tm_sec) == 6) {
            parts.tm_year -= 1900;
            parts.tm_mon -= 1;
            // -1 lets mktime choose daylight saving, so a value written from localtime converts
            // back to the same instant.
            parts.tm_isdst = -1;
            time_t last = mktime(&parts);
            // If the clock still reads the second of the previous image, or an earlier one, the
            // result is that second plus one. Two images therefore never share a timestamp, and
            // with it the names of their session objects.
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

// Holds a backup between sendNext calls. The phases run kHeader, kMembers, then kLogsStart and
// kLogs only when online, then kEnd and kDone.
struct BackupRun::State {
    enum Phase { kHeader, kMembers, kLogsStart, kLogs, kEnd, kDone };
    rv5d::Instance inst;
    rv5d::Database db;
    BackupRequest request;
    bool online = false;
    ImageHeader header;
    std::string prefix;  // "/FULL_BACKUP." or "/TSP_BACKUP."
    std::string fs;
    // Held from start to the last sendNext for an offline image only. An online image locks
    // briefly instead.
    rv5d::FileLock offlineLock;
    std::vector<rv5d::Member> members;
    size_t memberIndex = 0;
    // -1 when no member is open. memberLeft is fixed to the member's size at open and counts down
    // as bytes are read.
    int memberFd = -1;
    uint64_t memberLeft = 0, memberOffset = 0;
    std::vector<uint32_t> logs;
    size_t logIndex = 0;
    uint64_t endLsn = 0;
    Phase phase = kHeader;
    std::string pending;  // produced (item heads, logs, the end), not yet sent
    // Offset in pending of the next byte not yet handed out.
    size_t pendingAt = 0;
    // Covers every stream byte except the 8-byte trailer that carries its digest.
    XXH64_state_t* hash = nullptr;
    // produced counts every stream byte, trailer included; sent counts the bytes in committed
    // objects; quota is the byte target for each object except the last.
    uint64_t produced = 0, sent = 0, quota = 0;
    // 1-based index of the next session object. It stays 1 until one is committed.
    uint32_t sessions = 1, nextIndex = 1;
    size_t piece = 1 << 20;

    ~State() {
        if (memberFd >= 0) close(memberFd);
        if (hash) XXH64_freeState(hash);
    }

    void emit(const std::string& bytes) {
        // Every queued item goes through here so the hash sees it; only the trailer is added to
        // pending directly.
        XXH64_update(hash, bytes.data(), bytes.size());
        pending += bytes;
        produced += bytes.size();
    }

    // Moves up to `room` bytes of the stream to `out`: what is pending first, then a member's
    // bytes read straight into `out`. *size 0 only at the end of the stream.
    int produce(char* out, size_t room, size_t* size, Failure* failure) {
        size_t n = 0;
        while (n < room) {
            if (pendingAt < pending.size()) {
                size_t take = std::min(room - n, pending.size() - pendingAt);
                memcpy(out + n, pending.data() + pendingAt, take);
                pendingAt += take;
                n += take;
                if (pendingAt == pending.size()) {
                    pending.clear();
                    pendingAt = 0;
                }
                continue;
            }
            // At kDone with nothing pending, the loop stops with a short or zero count, which
            // marks the end of the stream.
            if (phase == kDone) break;
            int rc = 0;
            if (phase == kMembers && memberFd >= 0 && memberLeft > 0) {
                // Member bytes skip pending and go straight into the caller's buffer, at most what
                // is left of the member or of the room.
                size_t take = static_cast<size_t>(std::min<uint64_t>(memberLeft, room - n));
                rc = readMember(out + n, take);
                n += take;
            } else {
                // advance may queue nothing, for example when it skips a vanished member or closes
                // a finished one, so the loop goes round again.
                rc = advance(failure);
            }
            if (rc) return rc;
        }
        *size = n;
        return 0;
    }

    // The member's next bytes into `out`.
    int readMember(char* out, size_t size) {
        if (g_interrupted) return RV5_RC_INTERRUPTED;
        size_t got = 0;
        {
            // An online copy reads each piece under the database's shared lock: a change is
            // either wholly in it or not at all; the image's logs put the member right.
            rv5d::FileLock lock;
            // Offline, the lock taken in start is still held, so no lock is taken per piece.
            if (online) lock.lockShared(rv5d::dbLockPath(db));
            while (got < size) {
                // Reads at an explicit offset, so the descriptor's file position is never relied
                // on.
                ssize_t n = pread(memberFd, out + got, size - got, static_cast<off_t>(memberOffset + got));
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;  // shrunk meanwhile: zeros, put right by the logs
                got += static_cast<size_t>(n);
            }
        }
        // A short read is padded with zeros so the stream holds exactly the size announced in the
        // member's head.
        memset(out + got, 0, size - got);
        // The hash covers the bytes exactly as sent, padding included.
        XXH64_update(hash, out, size);
        produced += size;
        memberLeft -= size;
        memberOffset += size;
        return 0;
    }

    // Reads a log of the image: from the log folder, else from the archive.
    int readLogBytes(uint32_t sequence, std::string* bytes, Failure* failure) {
        // The log folder is tried first. Only when that read fails is the archive queried by chain
        // and sequence.
        if (rv5d::readFile(db.logDir() + "/" + rv5d::logName(sequence), bytes)) return 0;
        StoreSession session;
        int rc = session.logon(inst.vendorOptions(), nullptr, failure);
        std::vector<StoredObject> found;
        if (!rc) rc = session.query(true, fs, kHighLevel, archiveName(header.chain, sequence), &found, failure);
        if (rc) return rc;
        if (found.empty()) {
            if (failure) failure->set({rv5d::logName(sequence)});
            return RV5_RC_RF_LOG_MISSING;
        }
        bytes->clear();
        // The query answers in storage order. The last object found is read, piece by piece, into
        // bytes.
        return session.get(true, {found.back().id}, piece,
                           [&](size_t, const char* data, size_t size) {
                               bytes->append(data, size);
                               return 0;
                           },
                           failure);
    }

    // Produces more of the stream into `pending`; sets the phase to kDone after the trailer.
    int advance(Failure* failure) {
        switch (phase) {
        case kHeader:
            // The header is always the stream's first item and is emitted once.
            emit(encodeImageHeader(header));
            phase = kMembers;
            return 0;
        case kMembers: {
            if (memberFd < 0) {
                if (g_interrupted) return RV5_RC_INTERRUPTED;
                if (memberIndex >= members.size()) {
                    // Only an online image carries logs; an offline one goes straight to the end
                    // item.
                    phase = online ? kLogsStart : kEnd;
                    return 0;
                }
                const rv5d::Member& m = members[memberIndex];
                memberFd = open(m.path.c_str(), O_RDONLY | O_CLOEXEC);
                // A vanished member is skipped without a head, so it is absent from the image.
                if (memberFd < 0 && errno == ENOENT) {  // removed meanwhile: the logs recreate it
                    ++memberIndex;
                    return 0;
                }
                if (memberFd < 0) {
                    // The member's relative path, cut to 60 characters, is the message insert, and
                    // errno is the detail.
                    if (failure) failure->set({m.rel.substr(0, 60)}, errno);
                    return RV5_RC_IO;
                }
                struct stat info;
                fstat(memberFd, &info);
                posix_fadvise(memberFd, 0, 0, POSIX_FADV_SEQUENTIAL);
                // The size at open fixes the announced length. Growth after this point is not
                // copied, and shrinkage is padded with zeros.
                memberLeft = static_cast<uint64_t>(info.st_size);
                memberOffset = 0;
                // Member head: 'M', 4-byte space id, length-prefixed relative path, 8-byte size. A
                // path "a/b" gives 1+4+2+3+8 = 18 bytes.
                std::string head(1, 'M');
                appendLe(&head, m.space, 4);
                appendText(&head, m.rel);
                appendLe(&head, memberLeft, 8);
                emit(head);
                return 0;
            }
            if (memberLeft == 0) {
                // Once the member is drained it is closed and the index moves on, so the next call
                // opens the next member.
                close(memberFd);
                memberFd = -1;
                ++memberIndex;
                return 0;
            }
            return 0;  // the bytes are read by produce()
        }
        case kLogsStart: {
            rv5d::FileLock lock;
            // Under the exclusive lock the database is reloaded and its active log closed, so the
            // changes made during the copy end up in closed logs.
            int rc = lock.lock(rv5d::dbLockPath(db));
            if (!rc) rc = rv5d::loadDatabase(&db);
            if (!rc) rc = rv5d::closeActiveLog(db, nullptr);
            if (rc) return rc;
            // Takes the logs from firstLog up to nextLog minus one. For example, firstLog 7 and
            // nextLog 10 give 7, 8 and 9; equal values give none.
            for (uint32_t sequence = header.firstLog; sequence < db.nextLog(); ++sequence) logs.push_back(sequence);
            phase = kLogs;
            return 0;
        }
        case kLogs: {
            if (logIndex >= logs.size()) {
                phase = kEnd;
                return 0;
            }
            if (g_interrupted) return RV5_RC_INTERRUPTED;
            std::string bytes;
            int rc = readLogBytes(logs[logIndex], &bytes, failure);
            if (rc) return rc;
            std::vector<rv5d::LogRecord> records;
            // The log is parsed only to check it and to find its last LSN. A log that does not
            // parse fails the run as damaged.
            if (rv5d::parseLog(bytes, nullptr, &records) != 0) {
                if (failure) failure->set({rv5d::logName(logs[logIndex])});
                return RV5_RC_DAMAGED;
            }
            // endLsn is the highest last-record LSN seen. It stays 0 when no log holds a record.
            if (!records.empty()) endLsn = std::max(endLsn, records.back().lsn);
            // Log item: 'L', 4-byte sequence, 8-byte length, then the log's raw bytes.
            std::string head(1, 'L');
            appendLe(&head, logs[logIndex], 4);
            appendLe(&head, bytes.size(), 8);
            emit(head);
            emit(bytes);
            ++logIndex;
            return 0;
        }
        case kEnd: {
            std::string tail(1, 'E');
            // The end item is 9 bytes; with the 8-byte trailer that makes the 17 that start adds
            // to its estimate.
            appendLe(&tail, endLsn, 8);
            emit(tail);
            std::string trailer;
            appendLe(&trailer, XXH64_digest(hash), 8);
            pending += trailer;
            produced += trailer.size();
            phase = kDone;
            return 0;
        }
        case kDone:
            return 0;
        }
        return 0;
    }

    // Deletes the session objects of this image already committed.
    void removeSent() {
        // No object has been committed yet, so there is nothing to delete.
        if (nextIndex <= 1) return;
        StoreSession session;
        Failure ignored;
        std::vector<StoredObject> found;
        if (session.logon(inst.vendorOptions(), nullptr, &ignored) != 0) return;
        // The pattern matches every index of this image. Each step ignores its failure and stops
        // quietly.
        if (session.query(false, fs, kHighLevel, prefix + header.timestamp + ".*", &found, &ignored) != 0) return;
        std::vector<uint64_t> ids;
        for (const auto& obj : found) ids.push_back(obj.id);
        session.remove(false, ids, &ignored);
    }
};

BackupRun::BackupRun() = default;
BackupRun::~BackupRun() = default;
const std::string& BackupRun::timestamp() const { return state_->header.timestamp; }
uint64_t BackupRun::imageBytes() const { return state_ ? state_->produced : 0; }
// True only between the first committed object and the last. A run that has started but sent
// nothing is not active.
bool BackupRun::active() const { return state_ && state_->phase != State::kDone && state_->nextIndex > 1; }

int BackupRun::start(const rv5d::Instance& inst, const BackupRequest& request, Failure* failure) {
    // A failed start leaves state_ empty, so a later sendNext answers RV5_RC_OUT_OF_SEQUENCE.
    state_.reset();
    g_interrupted = 0;
    std::unique_ptr<State> st(new State());
    st->inst = inst;
    st->request = request;
    uint32_t options = request.options;
    // Exactly three combinations are accepted. Table spaces without online are refused.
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
    // An online image needs logs that are kept for archiving, since its logs make the copied
    // members consistent.
    if (st->online && !st->db.archives()) {
        if (failure) failure->set({st->db.get("logmode", "OFF")});
        return RV5_RC_NEEDS_VKR;
    }
    bool listed = (options & RV5_BACKUP_TABLESPACES) != 0;
    std::vector<std::string> names;
    // Drops repeated names and keeps the first order.
    for (const auto& name : request.spaces)
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    if (listed && names.empty()) {
        if (failure) failure->set({"spaces"});
        return RV5_RC_BAD_ARGUMENT;
    }
    rv5d::FileLock shortLock;
    // Online, the lock covers only planning and is released at 383. Offline, it stays held in the
    // state.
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
    // Logs from this sequence on cover every change made while the members are copied.
    h.firstLog = st->db.nextLog();
    h.logmode = st->db.get("logmode", "OFF");
    h.logopts = st->db.get("logopts");
    uint64_t estimate = 0;
    for (const auto& s : st->db.spaces) {
        if (listed && std::find(names.begin(), names.end(), s.name) == names.end()) continue;
        h.spaces.push_back(s);
        for (const auto& m : rv5d::listMembers(st->db, s)) {
            st->members.push_back(m);
            // Each member adds its size plus its head: 1+4+2+8 = 15 fixed bytes and the path.
            estimate += m.size + m.rel.size() + 15;
        }
    }
    // The timestamp is saved as lastimage, so the next backup's timestamp is strictly later.
    h.timestamp = imageTimestamp(st->db.get("lastimage"));
    st->db.cfg["lastimage"] = h.timestamp;
    if ((rc = rv5d::saveDatabase(st->db)) != 0) return rc;
    shortLock.unlock();
    st->prefix = listed ? "/TSP_BACKUP." : "/FULL_BACKUP.";
    st->fs = fileSpaceOf(st->db.name);
    st->sessions = std::max<uint32_t>(1, request.sessions);
    // Zero means 1024 KiB and the floor is 4 KiB. For example, bufferKiB 2 gives 4096 bytes.
    st->piece = static_cast<size_t>(std::max<uint32_t>(4, request.bufferKiB ? request.bufferKiB : 1024)) * 1024u;
    // The logs are not estimated. An online image's extra bytes fall into the last object, which
    // has no limit.
    estimate += encodeImageHeader(h).size() + 17;
    // Ceiling division. For example, an estimate of 10 bytes over 3 sessions gives a quota of 4.
    st->quota = std::max<uint64_t>(1, (estimate + st->sessions - 1) / st->sessions);
    st->hash = XXH64_createState();
    XXH64_reset(st->hash, 0);
    state_ = std::move(st);
    return 0;
}

int BackupRun::sendNext(Failure* failure) {
    if (!state_ || state_->phase == State::kDone) return RV5_RC_OUT_OF_SEQUENCE;
    State& st = *state_;
    uint32_t index = st.nextIndex;
    // The last object has no limit, so whatever the estimate missed ends up there.
    bool last = index >= st.sessions;
    uint64_t limit = last ? UINT64_MAX : st.quota;
    uint64_t inObject = 0;
    StoreSession session;
    int rc = session.logon(st.inst.vendorOptions(), nullptr, failure);
    if (!rc) rc = session.registerFs(st.fs, failure);
    ImageInfo info;
    info.kind = st.header.kind;
    info.online = st.header.online;
    info.index = static_cast<uint16_t>(index);
    info.count = static_cast<uint16_t>(st.sessions);
    info.timestamp = st.header.timestamp;
    info.name = st.header.name;
    info.firstLog = st.header.firstLog;
    info.chain = st.header.chain;
    if (!rc) {
        // The object information is sent first, so the image's size so far is an estimate there;
        // the restore reads sizes from the stream itself.
        info.imageBytes = st.sent + (last ? 0 : st.quota);
        // Object name: the prefix, the timestamp, a dot and the index, so object 2 ends in ".2".
        rc = session.send(false, st.fs, kHighLevel, st.prefix + st.header.timestamp + "." + std::to_string(index),
                          encodeImageInfo(info),
                          [&](char* out, size_t room, size_t* size, bool* end) {
                              if (g_interrupted) return static_cast<int>(RV5_RC_INTERRUPTED);
                              // Caps each request at what this object still has room for.
                              size_t take = static_cast<size_t>(std::min<uint64_t>(room, limit - inObject));
                              int produced = st.produce(out, take, size, failure);
                              if (produced) return produced;
                              inObject += *size;
                              *end = inObject >= limit || (st.pendingAt >= st.pending.size() && st.phase == State::kDone);
                              return 0;
                          },
                          st.piece, failure);
    }
    if (rc) {
        // Any failure deletes this image's committed objects and drops the whole run.
        st.removeSent();
        state_.reset();
        return rc;
    }
    st.sent += inObject;
    ++st.nextIndex;
    if (!last) return RV5_RC_MORE_SESSIONS;
    st.phase = State::kDone;
    // Only the offline image holds this lock; it is released once the last object is committed.
    st.offlineLock.unlock();
    if (st.online) {
        Failure ignored;  // the image stands; logs left behind go with the next archiving
        // Archives the logs closed at kLogsStart. A failure here does not fail the backup.
        archiveClosedLogs(st.inst, st.db, &ignored);
    }
    return 0;
}

}  // namespace rv5c
