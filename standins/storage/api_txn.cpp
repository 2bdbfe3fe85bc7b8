// Stand-in storage server (libApiKV): transactions (sends, deletions, group actions, atomic
// commit or abort) and get-data sequences. Object bytes go with plain sequential writes into
// a temporary file that the commit renames to the object's id; only the catalog is in SQLite.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "internal.h"

namespace kvs {

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t done = write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += done;
        size -= static_cast<size_t>(done);
    }
    return true;
}

bool isArchive(qrtSendType sendType) { return sendType == QRT_SEND_ARCHIVE || sendType == QRT_SEND_ARCHIVE_MOUNTWAIT; }

// Bytes of an object written before the disk is asked to take them (without waiting for it).
constexpr uint64_t kWritebackPiece = 16u << 20;

// Waits for the piece whose writeback the previous step started and lets its pages go: they are
// on disk and nobody reads them back soon. A stream of objects then reuses its own memory
// instead of making the system reclaim (and compact) other pages for every new one. A write
// error seen here dooms the transaction, as the commit's fsync would. 0 or -1.
int settlePiece(Session& s) {
    if (s.writebackFrom <= s.settledTo) return 0;
    const off_t from = static_cast<off_t>(s.settledTo), length = static_cast<off_t>(s.writebackFrom - s.settledTo);
    if (sync_file_range(s.sendFd, from, length,
                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
        return -1;
    (void)posix_fadvise(s.sendFd, from, length, POSIX_FADV_DONTNEED);
    s.settledTo = s.writebackFrom;
    return 0;
}

int16_t sendBytes(Session& s, DataBlk* block) {
    if (block->bufferLen > 0 && !block->bufferPtr) return QRT_RC_INVALID_PARM;
    block->numBytes = 0;
    if (!writeAll(s.sendFd, block->bufferPtr, block->bufferLen)) {
        const int error = errno;
        doom(s, QRT_RC_STORE_IO);
        return static_cast<int16_t>(dataFileFailed(s, s.current.tempPath, "written", error));
    }
    s.sendSum.update(block->bufferPtr, block->bufferLen);
    s.current.size += block->bufferLen;
    block->numBytes = block->bufferLen;
    // A large object's bytes start on their way to disk while it is still being sent, so that
    // the commit's fsync has little left to wait for. Only a hint: the fsync stays the proof.
    if (s.current.size - s.writebackFrom >= kWritebackPiece) {
        if (settlePiece(s) != 0) {
            const int error = errno;
            doom(s, QRT_RC_STORE_IO);
            return static_cast<int16_t>(dataFileFailed(s, s.current.tempPath, "written", error));
        }
        (void)sync_file_range(s.sendFd, static_cast<off_t>(s.writebackFrom),
                              static_cast<off_t>(s.current.size - s.writebackFrom), SYNC_FILE_RANGE_WRITE);
        s.writebackFrom = s.current.size;
    }
    return 0;
}

bool fsKnown(Session& s, const std::string& fs) {
    Stmt select(s.store->db(), "SELECT 1 FROM filespaces WHERE node=? AND name=?");
    select.bind(1, s.node);
    select.bind(2, fs);
    return select.step() == SQLITE_ROW;
}

// True when a leader object with this id exists for the node and its group is open.
bool openLeader(Session& s, uint64_t id) {
    Stmt select(s.store->db(), "SELECT 1 FROM objects WHERE node=? AND id=? AND is_leader=1 AND group_open=1");
    select.bind(1, s.node);
    select.bind(2, static_cast<int64_t>(id));
    return select.step() == SQLITE_ROW;
}

int16_t endSend(Session& s, uint64_t* bytes, bool* compressed) {
    if (!s.inTxn || !s.sending) return QRT_RC_WRONG_STATE;
    s.sending = false;
    int closeRc = close(s.sendFd);
    const int error = errno;
    s.sendFd = -1;
    if (closeRc != 0) {
        unlink(s.current.tempPath.c_str());
        doom(s, QRT_RC_STORE_IO);
        return static_cast<int16_t>(dataFileFailed(s, s.current.tempPath, "written", error));
    }
    if (bytes) *bytes = s.current.size;
    if (compressed) *compressed = s.current.compressed;
    s.current.checksum = s.sendSum.digest();
    TxnOp op;
    op.kind = TxnOp::Send;
    op.object = s.current;
    s.ops.push_back(op);
    return 0;
}

// Collects an object and, when it leads a group, its members and theirs.
int collectGroup(Session& s, uint64_t id, std::vector<uint64_t>* ids) {
    std::vector<uint64_t> pending{id};
    while (!pending.empty()) {
        uint64_t next = pending.back();
        pending.pop_back();
        ids->push_back(next);
        if (ids->size() > 1000000) return QRT_RC_CATALOG;
        Stmt members(s.store->db(), "SELECT id FROM objects WHERE node=? AND leader_id=?");
        members.bind(1, s.node);
        members.bind(2, static_cast<int64_t>(next));
        int step;
        while ((step = members.step()) == SQLITE_ROW) pending.push_back(static_cast<uint64_t>(members.colInt(0)));
        if (step != SQLITE_DONE) return QRT_RC_CATALOG;
    }
    return 0;
}

int inactivateName(Session& s, int repository, const std::string& fs, const std::string& hl,
                   const std::string& ll, int64_t stamp) {
    Stmt set(s.store->db(),
             "UPDATE objects SET active=0, deact_date=? WHERE node=? AND repository=? AND fs=? "
             "AND hl=? AND ll=? AND active=1");
    set.bind(1, stamp);
    set.bind(2, s.node);
    set.bind(3, int64_t(repository));
    set.bind(4, fs);
    set.bind(5, hl);
    set.bind(6, ll);
    return set.step() == SQLITE_DONE ? 0 : QRT_RC_CATALOG;
}

struct CommitState {
    std::vector<std::string> placed;     // data files renamed into place (undone on failure)
    std::vector<uint64_t> deleted;       // objects whose data files go after the commit
    uint64_t leaderId = 0;
};

int applySend(Session& s, const PendingObject& obj, uint64_t id, int64_t stamp, CommitState* state) {
    if (!fsKnown(s, obj.fs)) return QRT_RC_FS_NOT_KNOWN;  // deleted meanwhile by another session
    if (obj.leaderId != 0 && !openLeader(s, obj.leaderId)) return QRT_RC_NO_MATCH;
    // A group's leader and members wait for its close: until then the active version of their
    // names stays what it was.
    const bool pending = obj.isLeader || obj.leaderId != 0;
    if (obj.repository == 1 && !pending) {
        int rc = inactivateName(s, 1, obj.fs, obj.hl, obj.ll, stamp);
        if (rc != 0) return rc;
    }
    Stmt insert(
        s.store->db(),
        "INSERT INTO objects(id, node, repository, fs, hl, ll, objtype, owner, copygroup, mc,"
        " active, ins_date, objinfo, size_est, compressed, size, has_data, is_leader,"
        " group_open, leader_id, descr, checksum, pending) VALUES(?,?,?,?,?,?,?,?,1,?,?,?,?,?,?,?,1,?,?,?,?,?,?)");
    insert.bind(1, static_cast<int64_t>(id));
    insert.bind(2, s.node);
    insert.bind(3, int64_t(obj.repository));
    insert.bind(4, obj.fs);
    insert.bind(5, obj.hl);
    insert.bind(6, obj.ll);
    insert.bind(7, int64_t(obj.objType));
    insert.bind(8, obj.owner);
    insert.bind(9, obj.mc);
    insert.bind(10, int64_t(pending ? 0 : 1));
    insert.bind(11, stamp);
    insert.bindBlob(12, obj.objInfo.data(), static_cast<int>(obj.objInfo.size()));
    insert.bind(13, static_cast<int64_t>(obj.sizeEstimate));
    insert.bind(14, int64_t(obj.compressed ? 1 : 0));
    insert.bind(15, static_cast<int64_t>(obj.size));
    insert.bind(16, int64_t(obj.isLeader ? 1 : 0));
    insert.bind(17, int64_t(obj.isLeader ? 1 : 0));
    insert.bind(18, static_cast<int64_t>(obj.leaderId));
    insert.bind(19, obj.descr);
    insert.bind(20, static_cast<int64_t>(obj.checksum));
    insert.bind(21, int64_t(pending ? 1 : 0));
    if (insert.step() != SQLITE_DONE) return QRT_RC_CATALOG;
    std::string target = s.store->dataPath(id);
    if (rename(obj.tempPath.c_str(), target.c_str()) != 0)
        return dataFileFailed(s, obj.tempPath, "put in place", errno);
    state->placed.push_back(target);
    if (obj.isLeader) state->leaderId = id;
    return 0;
}

// True in *inside when a leader above the group of `id` (through the leader links) is still
// open: the group then becomes part of that one and waits for its close. 0 or QRT_RC_CATALOG.
int withinOpenGroup(Session& s, uint64_t id, bool* inside) {
    *inside = false;
    for (int depth = 0; depth < 1000; ++depth) {
        Stmt up(s.store->db(),
                "SELECT parent.id, parent.group_open FROM objects AS child JOIN objects AS parent"
                " ON parent.id = child.leader_id AND parent.node = child.node WHERE child.node=? AND child.id=?");
        up.bind(1, s.node);
        up.bind(2, static_cast<int64_t>(id));
        int step = up.step();
        if (step == SQLITE_DONE) return 0;
        if (step != SQLITE_ROW) return QRT_RC_CATALOG;
        if (up.colInt(1) != 0) {
            *inside = true;
            return 0;
        }
        id = static_cast<uint64_t>(up.colInt(0));
    }
    return QRT_RC_CATALOG;  // a loop of leader links
}

// Makes every object of the group of `leaderId` (its members' groups included) that still
// waits the active version of its name, and the versions they replace inactive, in storage
// order. Runs inside the commit's catalog transaction, so it is one step for every reader.
int activateGroup(Session& s, uint64_t leaderId, int64_t stamp) {
    std::vector<uint64_t> ids;
    int rc = collectGroup(s, leaderId, &ids);
    std::sort(ids.begin(), ids.end());
    for (size_t idx = 0; rc == 0 && idx < ids.size(); ++idx) {
        Stmt select(s.store->db(), "SELECT repository, fs, hl, ll FROM objects WHERE node=? AND id=? AND pending=1");
        select.bind(1, s.node);
        select.bind(2, static_cast<int64_t>(ids[idx]));
        int step = select.step();
        if (step == SQLITE_DONE) continue;  // a version already (an object assigned to the group)
        if (step != SQLITE_ROW) return QRT_RC_CATALOG;
        rc = inactivateName(s, static_cast<int>(select.colInt(0)), select.colText(1), select.colText(2),
                            select.colText(3), stamp);
        if (rc != 0) return rc;
        Stmt set(s.store->db(), "UPDATE objects SET active=1, pending=0, act_date=? WHERE node=? AND id=?");
        set.bind(1, stamp);
        set.bind(2, s.node);
        set.bind(3, static_cast<int64_t>(ids[idx]));
        if (set.step() != SQLITE_DONE) rc = QRT_RC_CATALOG;
    }
    return rc;
}

// Closes the open groups led by that name: each becomes the active version set of its names,
// unless a leader above it is still open (then it waits for that one's close).
int closeGroup(Session& s, const TxnOp& op, int64_t stamp) {
    std::vector<uint64_t> leaders;
    {
        Stmt select(s.store->db(),
                    "SELECT id FROM objects WHERE node=? AND fs=? AND hl=? AND ll=? AND is_leader=1 AND group_open=1 "
                    "ORDER BY id");
        select.bind(1, s.node);
        select.bind(2, op.fs);
        select.bind(3, op.hl);
        select.bind(4, op.ll);
        int step;
        while ((step = select.step()) == SQLITE_ROW) leaders.push_back(static_cast<uint64_t>(select.colInt(0)));
        if (step != SQLITE_DONE) return QRT_RC_CATALOG;
    }
    if (leaders.empty()) return QRT_RC_NO_MATCH;
    for (uint64_t leader : leaders) {
        Stmt set(s.store->db(), "UPDATE objects SET group_open=0 WHERE node=? AND id=?");
        set.bind(1, s.node);
        set.bind(2, static_cast<int64_t>(leader));
        if (set.step() != SQLITE_DONE) return QRT_RC_CATALOG;
        bool inside = false;
        int rc = withinOpenGroup(s, leader, &inside);
        if (rc == 0 && !inside) rc = activateGroup(s, leader, stamp);
        if (rc != 0) return rc;
    }
    return 0;
}

int applyOp(Session& s, const TxnOp& op, uint64_t* nextId, int64_t stamp, CommitState* state) {
    switch (op.kind) {
    case TxnOp::Send:
        return applySend(s, op.object, (*nextId)++, stamp, state);
    case TxnOp::Inactivate:
        return inactivateName(s, 1, op.fs, op.hl, op.ll, stamp);
    case TxnOp::DeleteId: {
        std::vector<uint64_t> ids;
        int rc = collectGroup(s, op.id, &ids);
        for (size_t idx = 0; rc == 0 && idx < ids.size(); ++idx) {
            Stmt remove(s.store->db(), "DELETE FROM objects WHERE node=? AND id=?");
            remove.bind(1, s.node);
            remove.bind(2, static_cast<int64_t>(ids[idx]));
            if (remove.step() != SQLITE_DONE) rc = QRT_RC_CATALOG;
            else state->deleted.push_back(ids[idx]);
        }
        return rc;
    }
    case TxnOp::GroupAssign:
    case TxnOp::GroupRemove:
        for (uint64_t member : op.members) {
            Stmt set(s.store->db(), op.kind == TxnOp::GroupAssign
                                        ? "UPDATE objects SET leader_id=?1 WHERE node=?2 AND id=?3"
                                        : "UPDATE objects SET leader_id=0 WHERE node=?2 AND id=?3 AND leader_id=?1");
            set.bind(1, static_cast<int64_t>(op.id));
            set.bind(2, s.node);
            set.bind(3, static_cast<int64_t>(member));
            if (set.step() != SQLITE_DONE) return QRT_RC_CATALOG;
            if (sqlite3_changes(s.store->db()) != 1) return QRT_RC_NO_MATCH;
        }
        return 0;
    case TxnOp::GroupClose:
        return closeGroup(s, op, stamp);
    }
    return QRT_RC_INVALID_PARM;
}

// Flushes the bytes of every object sent in the transaction to disk: one fsync per file, done
// before the catalog's write lock is taken so that other sessions are not held up meanwhile.
// 0 or QRT_RC_STORE_IO.
int syncSentFiles(Session& s) {
    for (const TxnOp& op : s.ops) {
        if (op.kind != TxnOp::Send) continue;
        int fd = openRegular(op.object.tempPath, O_RDONLY | O_NOFOLLOW);
        if (fd < 0) return dataFileFailed(s, op.object.tempPath, "written", errno);
        int rc = fsync(fd);
        const int error = errno;
        // Its pages are clean now: out of the page cache with them, as while it was sent.
        if (rc == 0) (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
        if (rc != 0) return dataFileFailed(s, op.object.tempPath, "written", error);
    }
    return 0;
}

// Makes the renames in the objects folder durable. 0 or QRT_RC_STORE_IO.
int syncObjectsFolder(Session& s) {
    const std::string folder = s.store->dir() + "/objects";
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int rc = fd < 0 ? -1 : fsync(fd);
    const int error = errno;
    if (fd >= 0) close(fd);
    return rc == 0 ? 0 : storeIoFailed(s, storeFileRefusal("folder", folder, "written", error));
}

// Applies the transaction in one catalog transaction. Data files are flushed, renamed into
// place and the renames flushed before the catalog commits (itself durable: synchronous=FULL),
// so a reported commit survives a power failure and a committed object always has its bytes;
// on failure the renamed files are removed while the catalog's write lock is still held, before
// their ids can be handed out again.
int commitTxn(Session& s, uint64_t* leaderId) {
    Store& store = *s.store;
    uint32_t sends = 0;
    for (const TxnOp& op : s.ops) sends += op.kind == TxnOp::Send ? 1 : 0;
    if (sends > 0) {
        const int rc = syncSentFiles(s);
        if (rc != 0) return rc;
    }
    if (store.beginWrite() != 0) return QRT_RC_CATALOG;
    uint64_t nextId = 0;
    int rc = store.allocateIds(sends, &nextId);
    int64_t stamp = now();
    CommitState state;
    for (size_t idx = 0; rc == 0 && idx < s.ops.size(); ++idx) rc = applyOp(s, s.ops[idx], &nextId, stamp, &state);
    if (rc == 0 && !state.placed.empty()) rc = syncObjectsFolder(s);
    if (rc == 0 && store.commit() != 0) rc = QRT_RC_CATALOG;
    if (rc != 0) {
        for (const std::string& path : state.placed) unlink(path.c_str());
        store.rollback();
        return rc;
    }
    for (uint64_t id : state.deleted) unlink(store.dataPath(id).c_str());
    *leaderId = state.leaderId;
    return 0;
}

// Ends the transaction with the vote. Returns 0 with reason 0 for a commit, else 2302 with the
// reason (3 for the client's abort vote).
int16_t endTxn(uint32_t handle, EntryPoint ep, unsigned char vote, uint16_t* reason, uint64_t* leaderId) {
    *reason = 0;
    *leaderId = 0;
    int16_t faultCode = 0;
    uint16_t faultReason = 0;
    bool injected = faultDue(ep, &faultCode, &faultReason);
    SessionCall call(handle);
    if (call.rc()) return injected ? faultCode : static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inTxn) return injected ? faultCode : static_cast<int16_t>(QRT_RC_WRONG_STATE);
    if (!injected && vote != QRT_VOTE_COMMIT && vote != QRT_VOTE_ABORT) return QRT_RC_INVALID_PARM;
    if (injected) {
        // An injected answer never commits anything.
        abortTxn(s);
        *reason = faultCode == QRT_RC_CHECK_REASON_CODE && faultReason == 0 ? QRT_RC_WILL_ABORT : faultReason;
        return faultCode;
    }
    if (s.sending) {
        close(s.sendFd);
        s.sendFd = -1;
        unlink(s.current.tempPath.c_str());
        s.sending = false;
        doom(s, QRT_RC_WRONG_STATE);
    }
    if (vote == QRT_VOTE_ABORT || s.doomReason != 0) {
        *reason = vote == QRT_VOTE_ABORT ? QRT_RC_ABORTED_BY_CLIENT : s.doomReason;
        abortTxn(s);
        return QRT_RC_CHECK_REASON_CODE;
    }
    int rc = commitTxn(s, leaderId);
    if (rc != 0) {
        *reason = static_cast<uint16_t>(rc);
        abortTxn(s);
        return QRT_RC_CHECK_REASON_CODE;
    }
    s.inTxn = false;
    s.ops.clear();
    s.marks.clear();
    return 0;
}

// Delivers the next piece of the object. The last piece answers 121 only once the whole object
// has matched the catalog's size and checksum; damage answers QRT_RC_DATA_DAMAGED instead.
int16_t readChunk(Session& s, DataBlk* block) {
    size_t got = 0;
    int rc = s.getReader.read(block->bufferPtr, block->bufferLen, &got);
    block->numBytes = static_cast<uint32_t>(got);
    if (rc == QRT_RC_STORE_IO) return static_cast<int16_t>(storeIoFailed(s, s.getReader.why()));
    if (rc != 0) return static_cast<int16_t>(rc);
    return s.getReader.remaining() > 0 ? QRT_RC_MORE_DATA : QRT_RC_FINISHED;
}

bool validBlock(const DataBlk* block) {
    return block && (block->bufferLen == 0 || block->bufferPtr);
}

// A buffer to receive object data: a zero-length one would answer "more data" with no bytes
// for ever.
bool validGetBlock(const DataBlk* block) {
    return block && block->bufferLen > 0 && block->bufferPtr;
}

}  // namespace

int storeIoFailed(Session& s, const std::string& why) {
    s.storeIoFailure = why;
    return QRT_RC_STORE_IO;
}

int dataFileFailed(Session& s, const std::string& path, const char* act, int error) {
    return storeIoFailed(s, storeFileRefusal("data file", path, act, error));
}

void abortTxn(Session& s) {
    if (s.sending) {
        if (s.sendFd >= 0) close(s.sendFd);
        s.sendFd = -1;
        unlink(s.current.tempPath.c_str());
        s.sending = false;
    }
    for (const TxnOp& op : s.ops)
        if (op.kind == TxnOp::Send) unlink(op.object.tempPath.c_str());
    s.ops.clear();
    s.marks.clear();
    s.inTxn = false;
    s.doomReason = 0;
    s.txnObjects = 0;
}

void endGet(Session& s) {
    s.getReader.close();
    s.inGetObj = false;
    s.inGet = false;
    s.getList.clear();
    s.getNext = 0;
}

void doom(Session& s, uint16_t reason) {
    if (s.doomReason == 0) s.doomReason = reason;
}

}  // namespace kvs

using namespace kvs;

// ---- transactions ------------------------------------------------------------------------

KV_EXPORT int16_t qrtBeginTxn(uint32_t handle) {
    KV_FAULT_DOOM(EP_BeginTxn);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (s.inTxn) return QRT_RC_WRONG_STATE;
    s.inTxn = true;
    s.doomReason = 0;
    s.txnObjects = 0;
    s.ops.clear();
    s.marks.clear();
    return 0;
}

KV_EXPORT int16_t qrtSendObj(uint32_t handle, qrtSendType sendType, void* sendBuff,
                             S_qrtObjName* objName, ObjAttr* attr, DataBlk* block) {
    KV_FAULT_DOOM(EP_SendObj);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inTxn || s.sending) return QRT_RC_WRONG_STATE;
    if (sendType < QRT_SEND_BACKUP || sendType > QRT_SEND_ARCHIVE_MOUNTWAIT || !attr) return QRT_RC_INVALID_PARM;
    if (block && !validBlock(block)) return QRT_RC_INVALID_PARM;
    if (!validName(objName)) return QRT_RC_INVALID_NAME;
    if (boundedLength(attr->owner, sizeof attr->owner) < 0 || attr->objInfoLength > 255 ||
        (attr->objInfoLength > 0 && !attr->objInfo))
        return QRT_RC_INVALID_PARM;
    const sndArchiveData* archiveData = isArchive(sendType) ? static_cast<const sndArchiveData*>(sendBuff) : nullptr;
    if (archiveData && archiveData->descr && boundedLength(archiveData->descr, 256) < 0) return QRT_RC_INVALID_PARM;
    if (!fsKnown(s, objName->fs)) return QRT_RC_FS_NOT_KNOWN;
    const MgmtClass* mc = nullptr;
    if (attr->mcNameP && attr->mcNameP[0]) {
        if (boundedLength(attr->mcNameP, QRT_MAX_MC_NAME_LENGTH + 1) < 0) return QRT_RC_INVALID_PARM;
        mc = findClass(s.options, attr->mcNameP);
        if (!mc) return QRT_RC_INVALID_PARM;
    } else if (!bindClass(s.options, fullName(objName->fs, objName->hl, objName->ll), &mc)) {
        return QRT_RC_EXCLUDED;
    }
    if (s.txnObjects >= s.options.txnObjMax) {
        doom(s, QRT_RC_TXN_OBJ_LIMIT);
        return QRT_RC_WILL_ABORT;
    }
    PendingObject obj;
    obj.repository = isArchive(sendType) ? 0 : 1;
    obj.fs = objName->fs;
    obj.hl = objName->hl;
    obj.ll = objName->ll;
    obj.objType = objName->objType;
    obj.owner = attr->owner;
    obj.mc = mc->name;
    obj.objInfo.assign(attr->objInfo ? attr->objInfo : "", attr->objInfoLength);
    obj.sizeEstimate = from64(attr->sizeEstimate);
    obj.compressed = attr->objCompressed != 0;
    if (archiveData && archiveData->descr) obj.descr = archiveData->descr;
    for (auto mark = s.marks.begin(); mark != s.marks.end(); ++mark) {
        if (mark->fs != obj.fs || mark->hl != obj.hl || mark->ll != obj.ll) continue;
        obj.isLeader = mark->leader;
        obj.leaderId = mark->leaderId;
        s.marks.erase(mark);
        break;
    }
    if (!s.sendSum.ok()) return QRT_RC_NO_MEMORY;
    obj.tempPath = s.store->tempPath(s.handle);
    int fd = open(obj.tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return static_cast<int16_t>(dataFileFailed(s, obj.tempPath, "made", errno));
    s.current = obj;
    s.sendFd = fd;
    s.sendSum.reset();
    s.writebackFrom = 0;
    s.settledTo = 0;
    s.sending = true;
    ++s.txnObjects;
    if (block && block->bufferLen > 0) return sendBytes(s, block);
    if (block) block->numBytes = 0;
    return 0;
}

KV_EXPORT int16_t qrtSendData(uint32_t handle, DataBlk* block) {
    KV_FAULT_DOOM(EP_SendData);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inTxn || !s.sending) return QRT_RC_WRONG_STATE;
    if (!validBlock(block)) return QRT_RC_INVALID_PARM;
    return sendBytes(s, block);
}

KV_EXPORT int16_t qrtEndSendObj(uint32_t handle) {
    KV_FAULT_DOOM(EP_EndSendObj);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    return endSend(call.s(), nullptr, nullptr);
}

KV_EXPORT int16_t qrtEndSendObjEx(qrtEndSendObjExIn_t* in, qrtEndSendObjExOut_t* out) {
    if (!in || !out) return QRT_RC_INVALID_PARM;
    uint32_t handle = in->dsmHandle;
    KV_FAULT_DOOM(EP_EndSendObjEx);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    uint64_t bytes = 0;
    bool compressed = false;
    int16_t rc = endSend(call.s(), &bytes, &compressed);
    if (rc == 0) {
        out->totalBytesSent = to64(bytes);
        out->objCompressed = compressed ? 1 : 0;
        out->totalCompressSize = to64(bytes);
        out->totalLFBytesSent = to64(0);
        out->encryptionType = 0;
    }
    return rc;
}

KV_EXPORT int16_t qrtDeleteObj(uint32_t handle, qrtDelType delType, qrtDelInfo delInfo) {
    KV_FAULT_DOOM(EP_DeleteObj);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inTxn || s.sending) return QRT_RC_WRONG_STATE;
    TxnOp op;
    if (delType == QRT_DEL_BACKUP) {
        const S_qrtObjName* name = delInfo.backInfo.objNameP;
        if (!validName(name)) return QRT_RC_INVALID_NAME;
        Stmt select(s.store->db(),
                    "SELECT 1 FROM objects WHERE node=? AND repository=1 AND fs=? AND hl=? AND ll=? AND active=1");
        select.bind(1, s.node);
        select.bind(2, std::string(name->fs));
        select.bind(3, std::string(name->hl));
        select.bind(4, std::string(name->ll));
        if (select.step() != SQLITE_ROW) return QRT_RC_NO_MATCH;
        op.kind = TxnOp::Inactivate;
        op.fs = name->fs;
        op.hl = name->hl;
        op.ll = name->ll;
    } else if (delType == QRT_DEL_BACKUP_ID || delType == QRT_DEL_ARCHIVE) {
        op.kind = TxnOp::DeleteId;
        op.repository = delType == QRT_DEL_ARCHIVE ? 0 : 1;
        op.id = from64(delType == QRT_DEL_ARCHIVE ? delInfo.archInfo.objId : delInfo.backIDInfo.objId);
        Stmt select(s.store->db(), "SELECT 1 FROM objects WHERE node=? AND id=? AND repository=?");
        select.bind(1, s.node);
        select.bind(2, static_cast<int64_t>(op.id));
        select.bind(3, int64_t(op.repository));
        if (select.step() != SQLITE_ROW) return QRT_RC_NO_MATCH;
    } else {
        return QRT_RC_INVALID_PARM;
    }
    s.ops.push_back(op);
    return 0;
}

KV_EXPORT int16_t qrtGroupHandler(qrtGroupHandlerIn_t* in, qrtGroupHandlerOut_t* out) {
    if (!in) return QRT_RC_INVALID_PARM;
    uint32_t handle = in->dsmHandle;
    KV_FAULT_DOOM(EP_GroupHandler);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inTxn || s.sending) return QRT_RC_WRONG_STATE;
    if (in->groupType != QRT_GROUP_TYPE) return QRT_RC_INVALID_PARM;
    uint64_t leaderId = from64(in->leaderObjId);
    const S_qrtObjName* name = in->objNameP;
    switch (in->actionType) {
    case QRT_GROUP_OPEN:
    case QRT_GROUP_ADD: {
        if (!validName(name)) return QRT_RC_INVALID_NAME;
        if (in->actionType == QRT_GROUP_ADD && !openLeader(s, leaderId)) return QRT_RC_NO_MATCH;
        GroupMark mark;
        mark.fs = name->fs;
        mark.hl = name->hl;
        mark.ll = name->ll;
        mark.leader = in->actionType == QRT_GROUP_OPEN;
        mark.leaderId = mark.leader ? 0 : leaderId;
        s.marks.push_back(mark);
        break;
    }
    case QRT_GROUP_ASSIGN:
    case QRT_GROUP_REMOVE: {
        const qrtGetList& list = in->memberObjList;
        if (list.numObjId == 0 || !list.objId || list.numObjId > 65535) return QRT_RC_INVALID_PARM;
        if (!openLeader(s, leaderId)) return QRT_RC_NO_MATCH;
        TxnOp op;
        op.kind = in->actionType == QRT_GROUP_ASSIGN ? TxnOp::GroupAssign : TxnOp::GroupRemove;
        op.id = leaderId;
        for (uint32_t idx = 0; idx < list.numObjId; ++idx) op.members.push_back(from64(list.objId[idx]));
        s.ops.push_back(op);
        break;
    }
    case QRT_GROUP_CLOSE: {
        if (!validName(name)) return QRT_RC_INVALID_NAME;
        Stmt select(s.store->db(),
                    "SELECT 1 FROM objects WHERE node=? AND fs=? AND hl=? AND ll=? AND is_leader=1 AND group_open=1");
        select.bind(1, s.node);
        select.bind(2, std::string(name->fs));
        select.bind(3, std::string(name->hl));
        select.bind(4, std::string(name->ll));
        if (select.step() != SQLITE_ROW) return QRT_RC_NO_MATCH;
        TxnOp op;
        op.kind = TxnOp::GroupClose;
        op.fs = name->fs;
        op.hl = name->hl;
        op.ll = name->ll;
        s.ops.push_back(op);
        break;
    }
    default:
        return QRT_RC_INVALID_PARM;
    }
    if (out) out->stVersion = 1;
    return 0;
}

KV_EXPORT int16_t qrtEndTxn(uint32_t handle, unsigned char vote, uint16_t* reason) {
    uint16_t localReason = 0;
    uint64_t leaderId = 0;
    int16_t rc = endTxn(handle, EP_EndTxn, vote, &localReason, &leaderId);
    if (reason) *reason = localReason;
    return rc;
}

KV_EXPORT int16_t qrtEndTxnEx(qrtEndTxnExIn_t* in, qrtEndTxnExOut_t* out) {
    if (!in || !out) return QRT_RC_INVALID_PARM;
    uint16_t reason = 0;
    uint64_t leaderId = 0;
    int16_t rc = endTxn(in->dsmHandle, EP_EndTxnEx, in->vote, &reason, &leaderId);
    out->reason = reason;
    out->groupLeaderObjId = to64(leaderId);
    return rc;
}

// ---- get data ----------------------------------------------------------------------------

KV_EXPORT int16_t qrtBeginGetData(uint32_t handle, int mountWait, qrtGetType getType, qrtGetList* list) {
    (void)mountWait;
    KV_FAULT_DOOM(EP_BeginGetData);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (s.inGet) return QRT_RC_WRONG_STATE;
    if (!list || !list->objId || list->numObjId == 0 || (getType != QRT_GET_BACKUP && getType != QRT_GET_ARCHIVE))
        return QRT_RC_INVALID_PARM;
    if (list->numObjId > QRT_MAX_GET_OBJ) return QRT_RC_GET_LIST_TOO_LONG;
    s.getList.clear();
    for (uint32_t idx = 0; idx < list->numObjId; ++idx) s.getList.push_back(from64(list->objId[idx]));
    s.getRepository = getType == QRT_GET_ARCHIVE ? 0 : 1;
    s.getNext = 0;
    s.inGet = true;
    return 0;
}

KV_EXPORT int16_t qrtGetObj(uint32_t handle, dsStruct64_t* objId, DataBlk* block) {
    KV_FAULT_DOOM(EP_GetObj);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inGet || s.inGetObj) return QRT_RC_WRONG_STATE;
    if (!objId || !validGetBlock(block)) return QRT_RC_INVALID_PARM;
    // Objects come in list order; the caller may pass over objects it does not want.
    uint64_t wanted = from64(*objId);
    size_t pos = s.getNext;
    while (pos < s.getList.size() && s.getList[pos] != wanted) ++pos;
    if (pos >= s.getList.size()) return QRT_RC_NOT_IN_GET_LIST;
    s.getNext = pos + 1;
    // The length comes from the catalog, never from the data file.
    uint64_t size = 0, checksum = 0;
    bool hasChecksum = false;
    int rc = objectSize(*s.store, s.node, s.getRepository, wanted, &size, &hasChecksum, &checksum);
    if (rc == 0) rc = s.getReader.open(s.store->dataPath(wanted), size, hasChecksum, checksum);
    if (rc == QRT_RC_STORE_IO) storeIoFailed(s, s.getReader.why());
    if (rc != 0) {
        s.getReader.close();
        return static_cast<int16_t>(rc);
    }
    s.inGetObj = true;
    return readChunk(s, block);
}

KV_EXPORT int16_t qrtGetData(uint32_t handle, DataBlk* block) {
    KV_FAULT_DOOM(EP_GetData);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inGetObj) return QRT_RC_WRONG_STATE;
    if (!validGetBlock(block)) return QRT_RC_INVALID_PARM;
    return readChunk(s, block);
}

KV_EXPORT int16_t qrtEndGetObj(uint32_t handle) {
    KV_FAULT_DOOM(EP_EndGetObj);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inGetObj) return QRT_RC_WRONG_STATE;
    s.getReader.close();
    s.inGetObj = false;
    return 0;
}

KV_EXPORT int16_t qrtEndGetData(uint32_t handle) {
    KV_FAULT_DOOM(EP_EndGetData);
    SessionCall call(handle);
    if (call.rc()) return static_cast<int16_t>(call.rc());
    Session& s = call.s();
    if (!s.inGet) return QRT_RC_WRONG_STATE;
    endGet(s);
    return 0;
}
