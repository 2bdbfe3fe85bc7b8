// Stand-in relational store: the restore conversation. Finds the image in the storage stand-in,
// plans the target's table spaces and containers, waits for container definitions when asked
// to or when a container cannot be used, then writes the spaces through a staging folder and
// moves them into place only after the image's checksum was verified.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <map>

#include "rv5core.h"
#include "rv5image.h"

namespace rv5c {

namespace {

// Parses the image stream as it arrives, piece by piece (see rv5image.h). Items are used
// where they lie in the arriving pieces; only an item head that a piece cuts is held.
class ImageParser {
public:
    // Receives the parsed image in stream order: one onHeader, then for each item either
    // onMemberStart, any number of onMemberData calls and onMemberEnd, or a single onLog, and
    // finally onEnd. A nonzero code from a callback ends the current step and is returned out of
    // feed.
    struct Sink {
        virtual ~Sink() = default;
        virtual int onHeader(const ImageHeader& header) = 0;
        virtual int onMemberStart(uint32_t space, const std::string& rel, uint64_t size) = 0;
        virtual int onMemberData(const char* data, size_t size) = 0;
        virtual int onMemberEnd() = 0;
        virtual int onLog(uint32_t sequence, const std::string& bytes) = 0;
        virtual int onEnd(uint64_t endLsn) = 0;
    };

    // The sink is not owned and must outlive the parser.
    ImageParser(Sink* sink) : sink_(sink) {}
    bool finished() const { return state_ == kDone; }
    uint64_t trailer() const { return trailer_; }

    // Works in two modes. With nothing held, it parses straight from the caller's piece and keeps
    // only the unparsed remainder. With bytes held, it appends a slice of the piece to held_ and
    // parses from at_, looping until the held bytes are used up; it then falls back to direct
    // parsing for the rest of the piece. Example: a piece ends 5 bytes into an 'M' head, so those
    // 5 bytes are held and the next piece's first bytes complete the head.
    int feed(const char* data, size_t size) {
        while (true) {
            // Once every held byte is consumed, dropping the buffer sends the rest of the piece
            // down the direct path on the next loop.
            if (at_ == held_.size()) {
                held_.clear();
                at_ = 0;
            }
            if (held_.empty()) {
                size_t used = 0;
                int rc = run(data, size, &used);
                if (rc) return rc;
                data += used;
                size -= used;
                // After the trailer no byte may follow; any extra bytes mark the stream as
                // damaged.
                if (state_ == kDone) return size == 0 ? 0 : RV5_RC_DAMAGED;
                // The bytes are copied because the caller's buffer is refilled before the next
                // feed.
                if (size > 0) held_.assign(data, size);  // the start of a cut item
                return 0;
            }
            // There is nothing to add, so the held head waits for the next piece.
            if (size == 0) return 0;
            // Completes the held item with a bounded part of the piece.
            size_t add = std::min<size_t>(size, 65536);
            held_.append(data, add);
            data += add;
            size -= add;
            size_t used = 0;
            int rc = run(held_.data() + at_, held_.size() - at_, &used);
            if (rc) return rc;
            at_ += used;
            if (held_.size() - at_ > (16u << 20)) return RV5_RC_DAMAGED;  // no item head is that long
            // When the trailer is reached from held bytes, the stream is whole only if both the
            // held bytes and the piece were consumed exactly.
            if (state_ == kDone) return at_ == held_.size() && size == 0 ? 0 : RV5_RC_DAMAGED;
        }
    }

private:
    // The states follow the format: the header once, then tag, head and data cycles until an 'E'
    // tag, then the end LSN and the trailer.
    enum State { kHeader, kTag, kMemberHead, kMemberData, kLogHead, kLogData, kEnd, kTrailer, kDone };
    // A private signal from step that the current item lacks bytes; run turns it into success and
    // leaves those bytes unconsumed.
    static constexpr int kNeedMore = 1;

    // Reads little-endian numbers and texts from p[0..n).
    struct Cursor {
        const char* p;
        size_t n, at = 0;
        // Fails without advancing when fewer than the requested bytes remain.
        bool le(int bytes, uint64_t* value) {
            if (at + bytes > n) return false;
            *value = rv5d::getLe(reinterpret_cast<const uint8_t*>(p) + at, bytes);
            at += bytes;
            return true;
        }
        // On a missing body the 2-byte length has already been taken. Callers drop the cursor
        // whenever a read fails, so this partial progress is never kept.
        bool text(std::string* out) {
            uint64_t size = 0;
            if (!le(2, &size) || at + size > n) return false;
            out->assign(p + at, size);
            at += size;
            return true;
        }
    };

    // Steps through p[0..n) until an item needs more bytes; *used the bytes taken.
    int run(const char* p, size_t n, size_t* used) {
        *used = 0;
        // Each successful step may take zero bytes and still advance the state, as a finished
        // member does on its way to kTag.
        while (state_ != kDone) {
            size_t took = 0;
            int rc = step(p + *used, n - *used, &took);
            *used += took;
            if (rc == kNeedMore) return 0;
            if (rc) return rc;
        }
        return 0;
    }

    // All or nothing: *took is set only once the whole header, every space included, has arrived.
    // A cut header is parsed again from its start when more bytes come. The 46 fixed bytes are 8
    // of magic, kind, online, 2 zero bytes, 14 of timestamp, 8 of name (34 so far) and three u32
    // numbers.
    int parseHeader(const char* p, size_t n, size_t* took) {
        if (n < kImageFixedHeader) return kNeedMore;
        if (memcmp(p, kImageMagic, 8) != 0) return RV5_RC_DAMAGED;
        ImageHeader h;
        h.kind = static_cast<uint8_t>(p[8]);
        h.online = static_cast<uint8_t>(p[9]);
        h.timestamp.assign(p + 12, 14);
        h.name.assign(p + 26, 8);
        while (!h.name.empty() && h.name.back() == ' ') h.name.pop_back();
        Cursor c{p, n, 34};
        uint64_t chain = 0, first = 0, count = 0;
        // These reads cannot fail, since n >= 46 covers offsets 34 to 45.
        c.le(4, &chain);
        c.le(4, &first);
        c.le(4, &count);
        h.chain = static_cast<uint32_t>(chain);
        h.firstLog = static_cast<uint32_t>(first);
        // The count is capped before any space is read, so a garbled count cannot drive a huge
        // loop.
        if (count > 4096) return RV5_RC_DAMAGED;
        if (!c.text(&h.logmode) || !c.text(&h.logopts)) return kNeedMore;
        for (uint64_t index = 0; index < count; ++index) {
            rv5d::Space s;
            uint64_t id = 0, flags = 0, containers = 0;
            if (!c.le(4, &id) || !c.le(4, &flags) || !c.text(&s.name) || !c.text(&s.cls) || !c.le(4, &containers))
                return kNeedMore;
            if (containers > 1024) return RV5_RC_DAMAGED;
            // Space names and class texts are checked here, so a bad name fails the stream as
            // damaged rather than reaching the plan.
            if (!rv5d::validSpaceName(s.name) || s.cls.size() > 14 || s.cls.find_first_of("\t\n") != std::string::npos)
                return RV5_RC_DAMAGED;
            s.id = static_cast<uint32_t>(id);
            s.flags = static_cast<uint32_t>(flags);
            for (uint64_t index2 = 0; index2 < containers; ++index2) {
                rv5d::Container container;
                uint64_t type = 0;
                if (!c.le(4, &type) || !c.text(&container.path)) return kNeedMore;
                container.type = static_cast<uint32_t>(type);
                s.containers.push_back(container);
            }
            h.spaces.push_back(s);
        }
        *took = c.at;
        state_ = kTag;
        // The state is already kTag, so parsing continues after the header unless the sink's code
        // stops it.
        return sink_->onHeader(h);
    }

    int step(const char* p, size_t n, size_t* took) {
        switch (state_) {
        case kHeader:
            return parseHeader(p, n, took);
        case kTag: {
            if (n == 0) return kNeedMore;
            char tag = p[0];
            if (tag != 'M' && tag != 'L' && tag != 'E') return RV5_RC_DAMAGED;
            *took = 1;
            state_ = tag == 'M' ? kMemberHead : tag == 'L' ? kLogHead : kEnd;
            return 0;
        }
        case kMemberHead: {
            // The head is all or nothing like the header: the space, name and size must all be
            // present before anything is consumed.
            Cursor c{p, n};
            uint64_t space = 0, size = 0;
            std::string rel;
            if (!c.le(4, &space) || !c.text(&rel) || !c.le(8, &size)) return kNeedMore;
            *took = c.at;
            left_ = size;
            state_ = kMemberData;
            // The body then reaches the sink in one or more onMemberData calls, split wherever the
            // pieces end.
            return sink_->onMemberStart(static_cast<uint32_t>(space), rel, size);
        }
        case kMemberData: {
            // This check comes before the n == 0 test, so a member's end, including a zero-size
            // member, is reported even when the piece is exhausted.
            if (left_ == 0) {
                state_ = kTag;
                return sink_->onMemberEnd();
            }
            if (n == 0) return kNeedMore;
            // Because take is at most n, the narrowing to size_t cannot truncate.
            size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n));
            *took = take;
            left_ -= take;
            return sink_->onMemberData(p, take);
        }
        case kLogHead: {
            Cursor c{p, n};
            uint64_t sequence = 0, size = 0;
            if (!c.le(4, &sequence) || !c.le(8, &size)) return kNeedMore;
            // A log body is gathered whole in log_ before onLog, so its size is capped at 4 GiB.
            if (size > (1ull << 32)) return RV5_RC_DAMAGED;
            *took = c.at;
            left_ = size;
            sequence_ = static_cast<uint32_t>(sequence);
            log_.clear();
            state_ = kLogData;
            return 0;
        }
        case kLogData: {
            // Partial log bytes are kept in log_ across feeds; returning kNeedMore after taking
            // them stops run until the next piece.
            size_t take = static_cast<size_t>(std::min<uint64_t>(left_, n));
            log_.append(p, take);
            *took = take;
            left_ -= take;
            if (left_ > 0) return kNeedMore;
            state_ = kTag;
            // log_ is passed by reference and is cleared at the next 'L' head, so a sink that
            // keeps the bytes must copy them.
            return sink_->onLog(sequence_, log_);
        }
        case kEnd: {
            Cursor c{p, n};
            uint64_t endLsn = 0;
            if (!c.le(8, &endLsn)) return kNeedMore;
            *took = c.at;
            state_ = kTrailer;
            return sink_->onEnd(endLsn);
        }
        case kTrailer: {
            Cursor c{p, n};
            // The trailer is only stored here; the comparison with the digest is left to the
            // caller.
            if (!c.le(8, &trailer_)) return kNeedMore;
            *took = c.at;
            state_ = kDone;
            return 0;
        }
        case kDone:
            return 0;
        }
        return 0;
    }

    Sink* sink_;
    // held_ is a cut item plus the slices appended after it, and at_ is how far into held_ parsing
    // has got; log_ is the log body being gathered.
    std::string held_, log_;
    size_t at_ = 0;
    State state_ = kHeader;
    // left_ counts the body bytes of the current member or log still to come.
    uint64_t left_ = 0, trailer_ = 0;
    uint32_t sequence_ = 0;
};

// The XXH64 of an image's stream as it is read: every byte but the last 8 (the trailer).
class StreamDigest {
public:
    // The hash state uses seed 0 and is created and freed with the object; copying is deleted so
    // it is freed only once.
    StreamDigest() : state_(XXH64_createState()) { XXH64_reset(state_, 0); }
    ~StreamDigest() { XXH64_freeState(state_); }
    StreamDigest(const StreamDigest&) = delete;
    StreamDigest& operator=(const StreamDigest&) = delete;
    uint64_t digest() const { return XXH64_digest(state_); }

    // The last 8 bytes seen are always held back, since only the stream's end shows which bytes
    // are the trailer. When the stream ends, the held 8 bytes are exactly the trailer and
    // everything before them has been hashed. Example: pieces of 5 and then 4 bytes give a 5-byte
    // tail, then hash 1 byte and keep 8.
    void feed(const char* data, size_t size) {
        if (size >= 8) {  // the held bytes and all but the last 8 of these
            XXH64_update(state_, tail_, tailLength_);
            XXH64_update(state_, data, size - 8);
            memcpy(tail_, data + size - 8, 8);
            tailLength_ = 8;
            return;
        }
        // Small pieces go through a 16-byte buffer: the tail holds at most 8 bytes and the piece
        // fewer than 8, so the total is at most 15.
        char both[16];
        memcpy(both, tail_, tailLength_);
        memcpy(both + tailLength_, data, size);
        size_t total = tailLength_ + size, hashed = total > 8 ? total - 8 : 0;
        XXH64_update(state_, both, hashed);
        memcpy(tail_, both + hashed, total - hashed);
        tailLength_ = total - hashed;
    }

private:
    XXH64_state_t* state_;
    char tail_[8] = {};
    size_t tailLength_ = 0;
};

// Strips trailing slashes but keeps a lone "/": "/a/b//" becomes "/a/b".
std::string normalPath(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// Whether a path could be made: it is a directory, or its nearest existing ancestor is a
// writable directory.
bool canMake(const std::string& path) {
    std::string probe = normalPath(path);
    while (!probe.empty()) {
        struct stat info;
        if (stat(probe.c_str(), &info) == 0) return S_ISDIR(info.st_mode) && access(probe.c_str(), W_OK | X_OK) == 0;
        size_t slash = probe.rfind('/');
        if (slash == std::string::npos) return false;
        probe = slash == 0 ? "/" : probe.substr(0, slash);
    }
    return false;
}

// Tries rename first. Across file systems it reads the whole file into memory and writes it
// atomically, and removes the source only once that write succeeds. Any other rename error is
// reported as RV5_RC_IO.
int moveFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return 0;
    if (errno != EXDEV) return RV5_RC_IO;
    std::string bytes;
    if (!rv5d::readFile(from, &bytes)) return RV5_RC_IO;
    int rc = rv5d::writeFileAtomic(to, bytes);
    if (!rc) unlink(from.c_str());
    return rc;
}

}  // namespace

// Holds a restore across first, setContainers and resume, and doubles as the parser's sink while
// the image is read.
struct RestoreRun::State : ImageParser::Sink {
    rv5d::Instance inst;
    RestoreRequest request;
    std::string sourceName;   // the image's database (NAME)
    std::string targetAlias;  // the target's alias as given, or the source's
    bool targetExists = false;
    std::string targetName, targetPath;
    std::vector<StoredObject> objects;  // the image's session objects, in order
    ImageHeader header;
    std::vector<PlannedSpace> plan;
    bool waitingForContainers = false;
    bool done = false;
    int finalCode = 0;
    // While writing.
    std::string staging;
    // Stays -1 while no member is open, including members that are skipped.
    int memberFd = -1;
    // Set by the first header seen; later headers only have their name checked.
    bool haveHeader = false;
    uint64_t endLsn = 0;
    std::vector<uint32_t> logs;
    // Records what was written to staging, so place moves only files that were actually opened.
    std::vector<std::pair<uint32_t, std::string>> stagedMembers;  // space id, relative name
    // Set by readImage for the duration of one read.
    bool planningOnly = false;

    ~State() override {
        if (memberFd >= 0) close(memberFd);
    }

    // A linear search by space id; returns nullptr for an id that is not in the plan.
    PlannedSpace* planned(uint32_t id) {
        for (auto& p : plan)
            if (p.id == id) return &p;
        return nullptr;
    }

    // Why a container cannot be used by the target ("" when it can).
    std::string unusableReason(const PlannedSpace& space, const rv5d::Container& c) {
        if (c.path.empty() || c.path.size() > RV5_PATH_MAX || c.path.find_first_of("\t\n") != std::string::npos)
            return "bad path";
        bool containerManaged = (space.flags & RV5_TBSP_CONTAINERS) != 0;
        if (containerManaged && c.type != RV5_CONT_FILE && c.type != RV5_CONT_DEVICE) return "type";
        if (!containerManaged && c.type != RV5_CONT_PATH) return "type";
        if (c.path[0] != '/') {  // inside the database folder: one plain component
            if (containerManaged) return "relative path";
            for (char ch : c.path)
                if (!isalnum(static_cast<unsigned char>(ch)) && ch != '_') return "bad path";
            return "";
        }
        std::string owner = rv5d::containerOwner(inst, c.path, targetExists ? targetName : "");
        if (!owner.empty()) return "owned by " + owner;
        return canMake(c.path) ? "" : "cannot be made";
    }

    // Recomputes every mark, so containers are judged against the disk as it is now; usable runs
    // parallel to containers.
    void judgeContainers() {
        for (auto& p : plan) {
            p.usable.assign(p.containers.size(), true);
            for (size_t index = 0; index < p.containers.size(); ++index)
                p.usable[index] = unusableReason(p, p.containers[index]).empty();
        }
    }

    // A space with no containers counts as fully usable.
    bool allUsable(const PlannedSpace& p) const {
        return std::find(p.usable.begin(), p.usable.end(), false) == p.usable.end();
    }

    // ----- image sink ----------------------------------------------------------------------
    int onHeader(const ImageHeader& h) override {
        // The image must belong to the source database resolved in first; a different name marks
        // it damaged.
        if (h.name != sourceName) return RV5_RC_DAMAGED;
        // The header from the planning read is kept, so the full read cannot change the plan's
        // basis.
        if (!haveHeader) header = h;
        haveHeader = true;
        // In a planning read this code ends parsing once the header is in.
        return planningOnly ? RV5_RC_NO_MORE_DATA : 0;
    }
    int onMemberStart(uint32_t space, const std::string& rel, uint64_t) override {
        if (g_interrupted) return RV5_RC_INTERRUPTED;
        PlannedSpace* p = planned(space);
        // Members of unplanned or unlisted spaces, and members with invalid names, are skipped.
        // memberFd stays -1, so their data and end calls do nothing.
        if (!p || !p->listed || !rv5d::validRelName(rel)) return 0;
        std::string dir = staging + "/" + std::to_string(space);
        int rc = rv5d::makeDirs(dir);
        if (rc) return rc;
        // Each space gets its own folder in staging; O_NOFOLLOW refuses a symbolic link at the
        // member's final name.
        memberFd = open((dir + "/" + rv5d::encodeMember(rel)).c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (memberFd < 0) return RV5_RC_IO;
        stagedMembers.emplace_back(space, rel);
        return 0;
    }
    int onMemberData(const char* data, size_t size) override {
        if (memberFd < 0) return 0;
        size_t done = 0;
        while (done < size) {
            // The loop retries after EINTR and carries on after short writes; a zero-byte write
            // counts as an I/O error.
            ssize_t put = ::write(memberFd, data + done, size - done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return RV5_RC_IO;
            done += static_cast<size_t>(put);
        }
        return 0;
    }
    int onMemberEnd() override {
        if (memberFd >= 0) close(memberFd);
        memberFd = -1;
        return 0;
    }
    int onLog(uint32_t sequence, const std::string& bytes) override {
        // Log files are kept only when a log target was requested.
        if (request.logTarget.empty()) return 0;
        int rc = rv5d::makeDirs(staging + "/logs");
        if (!rc) rc = rv5d::writeFileAtomic(staging + "/logs/" + rv5d::logName(sequence), bytes);
        if (!rc) logs.push_back(sequence);
        return rc;
    }
    int onEnd(uint64_t lsn) override {
        endLsn = lsn;
        return 0;
    }

    // Reads the image from its objects into the sink; the whole image only when its trailer
    // matches the XXH64 of the bytes before it.
    int readImage(bool onlyHeader, Failure* failure) {
        planningOnly = onlyHeader;
        StoreSession session;
        int rc = session.logon(inst.vendorOptions(), nullptr, failure);
        if (rc) return rc;
        std::vector<uint64_t> ids;
        for (const auto& obj : objects) ids.push_back(obj.id);
        ImageParser parser(this);
        StreamDigest digest;
        // The caller's buffer count times its buffer size (1 to 64 MiB), read at once.
        uint64_t bufferBytes = uint64_t(request.bufferKiB ? request.bufferKiB : 1024) * 1024u * std::max<uint32_t>(1, request.buffers);
        // Example: bufferKiB 0 and buffers 0 give 1024 KiB times 1, which is 1 MiB. 4096 KiB times
        // 32 gives 128 MiB, which is capped to 64 MiB.
        std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(std::max<uint64_t>(bufferBytes, 1u << 20), 64u << 20)));
        StoreSession::Reading reading;
        // The same buffer is handed out for every read, so take must hash and parse exactly size
        // bytes before the next read overwrites it.
        reading.room = [&](size_t, size_t* size) {
            *size = buffer.size();
            return buffer.data();
        };
        reading.take = [&](size_t, size_t size) {
            digest.feed(buffer.data(), size);
            return parser.feed(buffer.data(), size);
        };
        rc = session.get(false, ids, reading, failure);
        if (rc) {
            // A damaged report names the timestamp once a header has been parsed, and the source
            // name before that.
            if (rc == RV5_RC_DAMAGED && failure) failure->set({header.timestamp.empty() ? sourceName : header.timestamp});
            return rc;
        }
        // A planning read succeeds once a header has arrived; the trailer is not checked in this
        // mode.
        if (onlyHeader) return haveHeader ? 0 : damaged(failure);
        // The whole read passes only when the parser reached kDone and the digest equals the
        // stored trailer.
        if (!parser.finished() || digest.digest() != parser.trailer()) return damaged(failure);
        return 0;
    }
    int damaged(Failure* failure) {
        if (failure) failure->set({sourceName + "." + header.timestamp});
        return RV5_RC_DAMAGED;
    }

    // Writes the planned spaces; the answer of the restore.
    int write(Failure* failure) {
        judgeContainers();
        bool created = false;
        rv5d::Database db;
        int rc = 0;
        if (!targetExists) {
            rv5d::Settings cfg;
            cfg["logmode"] = header.logmode;
            cfg["logopts"] = header.logopts;
            cfg["state"] = "normal";
            cfg["chain"] = std::to_string(header.chain);
            // The next log is at least 1: a firstLog of 0 becomes 1.
            cfg["nextlog"] = std::to_string(std::max<uint32_t>(1, header.firstLog));
            cfg["logdir"] = "logs";
            std::vector<rv5d::Space> spaces;
            for (const auto& p : plan) {
                rv5d::Space s;
                s.id = p.id;
                s.name = p.name;
                s.flags = p.flags;
                s.containers = p.containers;
                s.state = rv5d::kNotRestored;
                for (const auto& image : header.spaces)
                    if (image.id == p.id) s.cls = image.cls;
                // Example: space 3 with container "/mnt/x" is created with container "T3" when it
                // is skipped or not every container can be used.
                if (!p.listed || !allUsable(p)) {
                    for (auto& c : s.containers)  // never a path another database owns
                        if (!c.path.empty() && c.path[0] == '/') c.path = "T" + std::to_string(p.id);
                }
                spaces.push_back(s);
            }
            rc = rv5d::createDatabaseFrom(inst, targetName, targetPath, cfg, spaces, &db);
            if (rc) {
                if (failure) failure->set({targetName});
                return rc;
            }
            created = true;
        } else if ((rc = rv5d::openDatabase(inst, targetAlias, &db)) != 0) {
            return rc;
        }
        // The folder is named with the process id, and any leftover folder with that name is
        // removed first.
        staging = db.folder + "/.restore-" + std::to_string(getpid());
        rv5d::removeTree(staging);
        stagedMembers.clear();
        logs.clear();
        rc = rv5d::makeDirs(staging);
        // The image is read only after the database exists, because staging lives in its folder.
        if (!rc) rc = readImage(false, failure);
        if (!rc) rc = place(db, created, failure);
        rv5d::removeTree(staging);
        if (rc < 0 && created) rv5d::dropDatabase(inst, targetName);
        return rc;
    }

    // Moves the staged spaces into place under the database lock.
    int place(rv5d::Database& db, bool created, Failure* failure) {
        rv5d::FileLock lock;
        int rc = lock.lock(rv5d::dbLockPath(db));
        if (!rc) rc = rv5d::loadDatabase(&db);
        if (rc) return rc;
        bool online = header.online != 0;
        bool allIn = true;
        for (const auto& p : plan) {
            // A space is restored only when it is listed and every one of its containers is
            // usable.
            bool in = p.listed && allUsable(p);
            if (!in) {
                allIn = false;
                if (!db.space(p.id)) {
                    rv5d::Space s;
                    s.id = p.id;
                    s.name = p.name;
                    s.flags = p.flags;
                    s.state = rv5d::kNotRestored;
                    db.spaces.push_back(s);
                }
                continue;
            }
            rv5d::Space* old = db.space(p.id);
            if (old)
                for (const auto& m : rv5d::listMembers(db, *old)) unlink(m.path.c_str());
            rv5d::Space fresh;
            fresh.id = p.id;
            fresh.name = p.name;
            fresh.flags = p.flags;
            fresh.containers = p.containers;
            for (const auto& image : header.spaces)
                if (image.id == p.id) fresh.cls = image.cls;
            // An online image leaves its spaces pending, with the chain, first log and end LSN
            // needed to roll forward; an offline image leaves them normal.
            fresh.state = online ? rv5d::kPending : rv5d::kNormal;
            if (online) {
                fresh.chain = header.chain;
                fresh.firstLog = header.firstLog;
                fresh.endLsn = endLsn;
            }
            for (const auto& c : fresh.containers)
                if ((rc = rv5d::makeDirs(db.containerPath(c))) != 0) {
                    // The path reported in the failure is cut to 60 characters.
                    if (failure) failure->set({db.containerPath(c).substr(0, 60)}, errno);
                    return rc;
                }
            if (old) *old = fresh;
            else db.spaces.push_back(fresh);
            for (const auto& staged : stagedMembers) {
                if (staged.first != p.id) continue;
                std::string from = staging + "/" + std::to_string(p.id) + "/" + rv5d::encodeMember(staged.second);
                if ((rc = moveFile(from, db.memberPath(fresh, staged.second))) != 0) return rc;
            }
        }
        // Sorting by id keeps the order independent of where spaces were appended.
        std::sort(db.spaces.begin(), db.spaces.end(),
                  [](const rv5d::Space& a, const rv5d::Space& b) { return a.id < b.id; });
        if (!request.newLogPath.empty()) db.cfg["logdir"] = request.newLogPath;
        if (online) {
            // The database itself becomes rollforward-pending only when it was newly created or
            // the image is a whole-database image.
            if (created || header.kind == 1) db.cfg["state"] = "rollforward-pending";
            db.cfg["rfsource"] = header.name;
        }
        rc = rv5d::saveDatabase(db);
        if (!rc) rc = rv5d::makeDirs(db.logDir());
        // An offline restore starts a new log chain.
        if (!rc && !online) rc = rv5d::startNewChain(db);
        if (rc) return rc;
        // Staged logs are moved to the target folder only after the database was saved.
        if (!request.logTarget.empty() && !logs.empty()) {
            if ((rc = rv5d::makeDirs(request.logTarget)) != 0) return rc;
            for (uint32_t sequence : logs)
                if ((rc = moveFile(staging + "/logs/" + rv5d::logName(sequence),
                                   normalPath(request.logTarget) + "/" + rv5d::logName(sequence))) != 0)
                    return rc;
        }
        // If any planned space was skipped, the code is RV5_RC_NOT_ALL_RESTORED instead of 0.
        return allIn ? 0 : RV5_RC_NOT_ALL_RESTORED;
    }

    // After this, resume returns the same code again.
    int finish(int code) {
        waitingForContainers = false;
        done = true;
        finalCode = code;
        return code;
    }
};

RestoreRun::RestoreRun() = default;
RestoreRun::~RestoreRun() = default;
bool RestoreRun::waiting() const { return state_ && state_->waitingForContainers; }
std::vector<PlannedSpace>* RestoreRun::plan() { return state_ ? &state_->plan : nullptr; }

// Validates the options, resolves the source, finds the newest complete image among the stored
// objects and reads its header. It then resolves the target, builds the plan and judges its
// containers. Finally it either stops with RV5_RC_CONTAINERS_NEEDED or writes at once.
int RestoreRun::first(const rv5d::Instance& inst, const RestoreRequest& request, Failure* failure) {
    state_.reset();
    g_interrupted = 0;
    uint32_t options = request.options;
    // RV5_RESTORE_DB_LISTED requires a non-empty list of spaces.
    if ((options != RV5_RESTORE_DB && options != RV5_RESTORE_DB_LISTED && options != RV5_RESTORE_TBSP_IMAGE) ||
        (options == RV5_RESTORE_DB_LISTED && request.spaces.empty())) {
        if (failure) failure->set({"options"});
        return RV5_RC_BAD_ARGUMENT;
    }
    std::unique_ptr<State> st(new State());
    st->inst = inst;
    st->request = request;
    rv5d::DirEntry source;
    // An alias found in the directory gives its database name; otherwise the alias, uppercased, is
    // used as the name.
    if (rv5d::findAlias(inst, request.sourceAlias, &source) == 0) st->sourceName = source.name;
    else st->sourceName = rv5d::upper(request.sourceAlias);
    if (!rv5d::validDbName(st->sourceName)) {
        if (failure) failure->set({request.sourceAlias.substr(0, 40)});
        return RV5_RC_BAD_ARGUMENT;
    }
    // The image: its session objects, all n of them.
    bool whole = options != RV5_RESTORE_TBSP_IMAGE;
    std::string prefix = whole ? "/FULL_BACKUP." : "/TSP_BACKUP.";
    StoreSession session;
    std::vector<StoredObject> found;
    int rc = session.logon(inst.vendorOptions(), nullptr, failure);
    if (!rc)
        rc = session.query(false, fileSpaceOf(st->sourceName), kHighLevel,
                           prefix + (request.timestamp.empty() ? "*" : request.timestamp + ".*"), &found, failure);
    if (rc) return rc;
    std::map<std::string, std::vector<std::pair<ImageInfo, StoredObject>>> images;
    for (const auto& obj : found) {
        ImageInfo info;
        // Objects whose info cannot be decoded, or whose kind does not match the option, are
        // ignored.
        if (!decodeImageInfo(obj.objInfo, &info) || info.kind != (whole ? 1 : 2)) continue;
        images[info.timestamp].emplace_back(info, obj);
    }
    if (images.empty()) {
        if (failure) failure->set({st->sourceName, request.timestamp});
        return RV5_RC_IMAGE_NOT_FOUND;
    }
    // The map is ordered by timestamp text, so rbegin is the image with the highest timestamp.
    auto& chosen = images.rbegin()->second;
    std::sort(chosen.begin(), chosen.end(),
              [](const std::pair<ImageInfo, StoredObject>& a, const std::pair<ImageInfo, StoredObject>& b) {
                  return a.first.index < b.first.index;
              });
    // The count comes from the first object; indexes must run 1, 2, ... with the same count
    // throughout. Example: with count 3, indexes 1, 2, 3 pass. Indexes 1, 3 or 1, 1, 2 clear the
    // list, so its size 0 differs from 3 and the image is reported as not found.
    uint16_t count = chosen.front().first.count;
    for (size_t index = 0; index < chosen.size(); ++index)
        if (chosen[index].first.index != index + 1 || chosen[index].first.count != count) chosen.clear();
    if (chosen.size() != count) {
        if (failure) failure->set({st->sourceName, images.rbegin()->first});
        return RV5_RC_IMAGE_NOT_FOUND;
    }
    for (const auto& entry : chosen) st->objects.push_back(entry.second);
    // Only the header is read here; the plan is built from its space list.
    if ((rc = st->readImage(true, failure)) != 0) return rc;
    // The target.
    st->targetAlias = request.targetAlias.empty() ? request.sourceAlias : request.targetAlias;
    rv5d::DirEntry target;
    if (rv5d::findAlias(inst, st->targetAlias, &target) == 0) {
        st->targetExists = true;
        st->targetName = target.name;
        st->targetPath = target.path;
    } else {
        st->targetName = request.targetAlias.empty() ? st->sourceName : rv5d::upper(request.targetAlias);
        // A new target goes under the given path with its trailing slashes stripped, or under the
        // instance's default path.
        st->targetPath = request.targetPath.empty() ? inst.dbPath() : normalPath(request.targetPath);
        if (!rv5d::validDbName(st->targetName)) {
            if (failure) failure->set({st->targetAlias.substr(0, 40)});
            return RV5_RC_BAD_ARGUMENT;
        }
    }
    // The plan.
    for (const auto& name : request.spaces) {
        bool inImage = false;
        for (const auto& s : st->header.spaces) inImage = inImage || s.name == name;
        if (!inImage) {
            if (failure) failure->set({name});
            return RV5_RC_IMAGE_NOT_FOUND;
        }
    }
    for (const auto& s : st->header.spaces) {
        PlannedSpace p;
        p.id = s.id;
        p.name = s.name;
        p.flags = s.flags;
        p.containers = s.containers;
        p.listed = options != RV5_RESTORE_DB_LISTED ||
                   std::find(request.spaces.begin(), request.spaces.end(), s.name) != request.spaces.end();
        st->plan.push_back(p);
    }
    st->judgeContainers();
    // Waiting is forced by RV5_ACTION_START_REDIRECT or by a listed space with an unusable
    // container; unlisted spaces never cause a wait.
    bool wait = request.action == RV5_ACTION_START_REDIRECT;
    for (const auto& p : st->plan)
        if (p.listed && !st->allUsable(p)) wait = true;
    // The state is kept while waiting, so that setContainers and resume can use it.
    state_ = std::move(st);
    if (wait) {
        state_->waitingForContainers = true;
        return RV5_RC_CONTAINERS_NEEDED;
    }
    rc = state_->write(failure);
    // A negative result discards the state, and a later resume then returns
    // RV5_RC_OUT_OF_SEQUENCE.
    if (rc < 0) {
        state_.reset();
        return rc;
    }
    return state_->finish(rc);
}

// Continues a restore that is waiting for containers. Once it has finished, it returns the stored
// code without writing again. write judges the containers again, so they are checked once more at
// this point.
int RestoreRun::resume(Failure* failure) {
    if (!state_) return RV5_RC_OUT_OF_SEQUENCE;
    if (state_->done) return state_->finalCode;
    g_interrupted = 0;
    int rc = state_->write(failure);
    if (rc < 0) {
        state_.reset();
        return rc;
    }
    return state_->finish(rc);
}

// Only allowed while waiting. The call is all or nothing: one unusable container rejects the whole
// list and leaves the plan unchanged.
int RestoreRun::setContainers(uint32_t id, const std::vector<rv5d::Container>& containers, Failure* failure) {
    if (!waiting()) return RV5_RC_OUT_OF_SEQUENCE;
    PlannedSpace* p = state_->planned(id);
    if (!p) {
        if (failure) failure->set({std::to_string(id)});
        return RV5_RC_DB_NOT_FOUND;
    }
    if (containers.empty()) {
        if (failure) failure->set({"containers"});
        return RV5_RC_BAD_ARGUMENT;
    }
    for (const auto& c : containers) {
        std::string why = state_->unusableReason(*p, c);
        if (!why.empty()) {
            if (failure) failure->set({c.path.substr(0, 50), why});
            return RV5_RC_CONTAINER_UNUSABLE;
        }
    }
    p->containers = containers;
    // Absolute paths have their trailing slashes stripped only after every container has passed
    // the check.
    for (auto& c : p->containers)
        if (!c.path.empty() && c.path[0] == '/') c.path = normalPath(c.path);
    // These marks hold until write runs judgeContainers again.
    p->usable.assign(containers.size(), true);
    return 0;
}

}  // namespace rv5c
