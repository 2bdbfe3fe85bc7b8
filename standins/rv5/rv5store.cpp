// Stand-in relational store: its storage client. Loads "libApiKV.so" by bare name, as a real
// store's storage plug-in would, and sends, lists, reads and deletes the images and archived
// logs through the library's public entry points.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "rv5core.h"

namespace rv5c {

namespace {

// Reaches the storage server through the library's entry points. api loads the library once per
// process into one shared Api, and each StoreSession method calls through it with the session's
// handle. A session must log on before registerFs, send, query, get or remove, and its destructor
// terminates the handle. Every failing storage call goes through storageFailure, which records the
// call, its code and the library's text, and maps the code to an RV5 code. encodeImageInfo and
// decodeImageInfo pack image facts into a fixed-size information block, and archiveClosedLogs
// sends each closed log as an archive object.
struct Api {
    bool loaded = false;
    std::string error;
// The list macro expands to one function-pointer field per entry point, each null until it is
// resolved.
#define RV5_KV_FIELD(name) name##_t name = nullptr;
    QRT_FOR_EACH_ENTRY_POINT(RV5_KV_FIELD)
#undef RV5_KV_FIELD
};

// call_once loads the library on the first call only, even when several threads call at once. A
// failed load is kept and never retried, and loaded becomes true only when every entry point
// resolved.
Api& api() {
    static Api instance;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = dlopen("libApiKV.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* why = dlerror();
            // The dlerror text is kept so that logon can report why the load failed.
            instance.error = why ? why : "libApiKV.so";
            return;
        }
        bool all = true;
#define RV5_KV_RESOLVE(name)                                                   \
        instance.name = reinterpret_cast<name##_t>(dlsym(lib, #name)); \
        if (!instance.name) all = false;
        QRT_FOR_EACH_ENTRY_POINT(RV5_KV_RESOLVE)
#undef RV5_KV_RESOLVE
        instance.loaded = all;
        if (!all) instance.error = "libApiKV.so lacks an entry point";
    });
    return instance;
}

// The storage library's text for a code that a call of the session handle answered (0: no
// session); empty when it has none.
std::string storageText(uint32_t handle, int code) {
    Api& a = api();
    if (!a.loaded) return std::string();
    char text[QRT_MSG_TEXT_SIZE] = {};
    // The result is empty when qrtRCMsg itself fails. The last byte is forced to NUL in case the
    // text filled the buffer.
    if (a.qrtRCMsg(handle, static_cast<int16_t>(code), text) != 0) return std::string();
    text[sizeof text - 1] = '\0';
    return text;
}

// A failed storage call of the session handle (0: before there is one): the call and its code
// are the message's inserts, and the storage library's own text for it, asked while the
// session still holds what it knows of the failure, goes with them.
int storageFailure(Failure* failure, uint32_t handle, const char* call, int code) {
    if (failure) {
        failure->set({call, std::to_string(code)}, code);
        failure->storageText = storageText(handle, code);
    }
    // Damaged data and exclusion get their own codes, and every other storage code becomes
    // RV5_RC_STORAGE.
    if (code == QRT_RC_DATA_DAMAGED) return RV5_RC_DAMAGED;
    return code == QRT_RC_EXCLUDED ? RV5_RC_EXCLUDED : RV5_RC_STORAGE;
}

S_qrtObjName objectName(const std::string& fs, const std::string& hl, const std::string& ll) {
    S_qrtObjName name;
    memset(&name, 0, sizeof name);
    // snprintf cuts each part to its field and always terminates it, and the memset leaves the
    // rest of the name zero.
    snprintf(name.fs, sizeof name.fs, "%s", fs.c_str());
    snprintf(name.hl, sizeof name.hl, "%s", hl.c_str());
    snprintf(name.ll, sizeof name.ll, "%s", ll.c_str());
    name.objType = QRT_OBJ_FILE;
    return name;
}

}  // namespace

const char* const kHighLevel = "/NODE0000";

std::string fileSpaceOf(const std::string& name) { return "/" + rv5d::upper(name); }

// Names are zero-padded to seven digits: chain 0 with sequence 12 gives /S0000012.LOG, and chain 3
// gives /C0000003/S0000012.LOG.
std::string archiveName(uint32_t chain, uint32_t sequence) {
    char name[48];
    if (chain == 0) snprintf(name, sizeof name, "/S%07u.LOG", sequence);
    else snprintf(name, sizeof name, "/C%07u/S%07u.LOG", chain, sequence);
    return name;
}

StoreSession::~StoreSession() {
    // Only a session that logged on has a handle to terminate.
    if (handle_ != 0) api().qrtTerminate(handle_);
}

int StoreSession::logon(const std::string& vendorOptions, const char* password, Failure* failure) {
    Api& a = api();
    // Without the library there is no storage code, so the dlopen error, cut to 40 characters,
    // becomes the insert.
    if (!a.loaded) {
        if (failure) failure->set({"dlopen", a.error.substr(0, 40)}, 0);
        return RV5_RC_STORAGE;
    }
    S_envSetUp env;
    memset(&env, 0, sizeof env);
    env.stVersion = QRT_ENVSETUP_VERSION;
    snprintf(env.dsmiConfig, sizeof env.dsmiConfig, "%s", vendorOptions.c_str());
    env.setUpFlag = 1;
    int16_t rc = a.qrtSetUp(1, &env);
    // Handle 0 is passed because there is no session yet to explain the code.
    if (rc != 0) return storageFailure(failure, 0, "qrtSetUp", rc);
    qrtApiVersionEx version;
    memset(&version, 0, sizeof version);
    version.stVersion = QRT_APIVERSIONEX_VERSION;
    // The version filled in here reaches qrtInitEx through apiVersionExP.
    a.qrtQueryApiVersionEx(&version);
    qrtInitExIn_t in;
    memset(&in, 0, sizeof in);
    in.stVersion = QRT_INITEXIN_VERSION;
    in.apiVersionExP = &version;
    // Archive and roll-forward sessions pass a null password, and only vendorLogon passes one.
    in.clientPasswordP = const_cast<char*>(password);
    in.applicationTypeP = const_cast<char*>("RV5 stand-in");
    in.configfile = const_cast<char*>(vendorOptions.c_str());
    qrtInitExOut_t out;
    memset(&out, 0, sizeof out);
    out.stVersion = QRT_INITEXOUT_VERSION;
    uint32_t handle = 0;
    rc = a.qrtInitEx(&handle, &in, &out);
    if (rc != 0) {
        // The text is asked for before qrtTerminate ends the half-made handle.
        const int result = storageFailure(failure, handle, "qrtInitEx", rc);
        if (handle != 0) a.qrtTerminate(handle);
        return result;
    }
    // handle_ is set only on success, so a failed logon leaves nothing for the destructor to
    // terminate.
    handle_ = handle;
    return 0;
}

int StoreSession::registerFs(const std::string& fs, Failure* failure) {
    S_regFSData reg;
    memset(&reg, 0, sizeof reg);
    reg.stVersion = QRT_REGFSDATA_VERSION;
    reg.fsName = const_cast<char*>(fs.c_str());
    reg.fsType = const_cast<char*>("RV5");
    int16_t rc = api().qrtRegisterFS(handle_, &reg);
    // A file space that is already registered counts as success, so each archiving run can
    // register again.
    if (rc != 0 && rc != QRT_RC_FS_ALREADY_REGISTERED) return storageFailure(failure, handle_, "qrtRegisterFS", rc);
    return 0;
}

// Sends one object inside its own transaction. produce fills the chunk until it sets end, and each
// nonempty piece goes out through qrtSendData. The transaction commits only when every step
// succeeded.
int StoreSession::send(bool archive, const std::string& fs, const std::string& hl, const std::string& ll,
                       const std::string& objInfo, const Producer& produce, size_t piece, Failure* failure) {
    Api& a = api();
    int16_t rc = a.qrtBeginTxn(handle_);
    if (rc != 0) return storageFailure(failure, handle_, "qrtBeginTxn", rc);
    S_qrtObjName name = objectName(fs, hl, ll);
    ObjAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.stVersion = QRT_OBJATTR_VERSION;
    attr.objInfoLength = static_cast<uint16_t>(objInfo.size());
    attr.objInfo = const_cast<char*>(objInfo.data());
    int result = 0;
    // Archive sends carry the description RV5 LOG, while backups pass no archive data.
    sndArchiveData archiveData{QRT_SNDARCHIVE_VERSION, const_cast<char*>("RV5 LOG")};
    rc = a.qrtSendObj(handle_, archive ? QRT_SEND_ARCHIVE : QRT_SEND_BACKUP, archive ? &archiveData : nullptr, &name,
                      &attr, nullptr);
    if (rc != 0) result = storageFailure(failure, handle_, "qrtSendObj", rc);
    // A piece of 0 means pieces of 65536 bytes, and the one buffer is reused for every piece.
    std::unique_ptr<char[]> chunk(new char[piece > 0 ? piece : 65536]);
    bool end = false;
    while (result == 0 && !end) {
        size_t size = 0;
        result = produce(chunk.get(), piece > 0 ? piece : 65536, &size, &end);
        // A producer failure ends the loop. A zero-size piece sends nothing, and the loop still
        // stops when end came with it.
        if (result != 0 || size == 0) continue;
        DataBlk block;
        memset(&block, 0, sizeof block);
        block.stVersion = QRT_DATABLK_VERSION;
        block.bufferLen = static_cast<uint32_t>(size);
        block.bufferPtr = chunk.get();
        rc = a.qrtSendData(handle_, &block);
        if (rc != 0) result = storageFailure(failure, handle_, "qrtSendData", rc);
    }
    if (result == 0) {
        rc = a.qrtEndSendObj(handle_);
        if (rc != 0) result = storageFailure(failure, handle_, "qrtEndSendObj", rc);
    }
    uint16_t reason = 0;
    // Any earlier failure votes abort, and that first failure stays the result whatever qrtEndTxn
    // answers.
    rc = a.qrtEndTxn(handle_, result == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT, &reason);
    // On a commit failure, QRT_RC_CHECK_REASON_CODE means the reason code holds the cause, so the
    // reason is reported instead.
    if (result == 0 && rc != 0)
        result = storageFailure(failure, handle_, "qrtEndTxn", rc == QRT_RC_CHECK_REASON_CODE ? reason : rc);
    return result;
}

// Every object matching fs, hl and ll is appended to out, which is not cleared first.
int StoreSession::query(bool archive, const std::string& fs, const std::string& hl, const std::string& ll,
                        std::vector<StoredObject>* out, Failure* failure) {
    Api& a = api();
    S_qrtObjName name = objectName(fs, hl, ll);
    qryBackupData backupQuery;
    qryArchiveData archiveQuery;
    void* record = nullptr;
    if (archive) {
        memset(&archiveQuery, 0, sizeof archiveQuery);
        archiveQuery.stVersion = 1;
        archiveQuery.objName = &name;
        archiveQuery.owner = const_cast<char*>("");
        // The high year bounds let copies with any insert or expiry date match, and the
        // description pattern * matches any description.
        archiveQuery.insDateUpperBound.year = 65535;
        archiveQuery.expDateUpperBound.year = 65535;
        archiveQuery.descr = const_cast<char*>("*");
        record = &archiveQuery;
    } else {
        memset(&backupQuery, 0, sizeof backupQuery);
        backupQuery.stVersion = QRT_QRYBACKUP_VERSION;
        backupQuery.objName = &name;
        backupQuery.owner = const_cast<char*>("");
        backupQuery.objState = QRT_STATE_ANY;
        record = &backupQuery;
    }
    int16_t rc = a.qrtBeginQuery(handle_, archive ? QRT_QUERY_ARCHIVE : QRT_QUERY_BACKUP, record);
    if (rc == QRT_RC_FS_NOT_KNOWN) return 0;  // nothing was ever stored under that name
    if (rc != 0) return storageFailure(failure, handle_, "qrtBeginQuery", rc);
    int result = 0;
    while (true) {
        S_qryRespBackupData response;
        memset(&response, 0, sizeof response);
        DataBlk block;
        memset(&block, 0, sizeof block);
        block.stVersion = QRT_DATABLK_VERSION;
        block.bufferLen = sizeof response;
        block.bufferPtr = reinterpret_cast<char*>(&response);
        rc = a.qrtGetNextQObj(handle_, &block);
        // Each MORE_DATA answer carries one object. Its 64-bit id and size join the hi and lo
        // halves, so hi 1 and lo 2 give 0x100000002.
        if (rc == QRT_RC_MORE_DATA) {
            StoredObject obj;
            obj.id = (uint64_t(response.objId.hi) << 32) | response.objId.lo;
            obj.hl = response.objName.hl;
            obj.ll = response.objName.ll;
            obj.objInfo.assign(response.objInfo, response.objInfolen);
            obj.size = (uint64_t(response.sizeEstimate.hi) << 32) | response.sizeEstimate.lo;
            out->push_back(obj);
            continue;
        }
        // FINISHED and NO_MATCH end the list normally, so no match returns 0 and leaves out
        // unchanged.
        if (rc != QRT_RC_FINISHED && rc != QRT_RC_NO_MATCH)
            result = storageFailure(failure, handle_, "qrtGetNextQObj", rc);
        break;
    }
    // Every query that began is closed here, including after a failure.
    a.qrtEndQuery(handle_);
    return result;
}

int StoreSession::remove(bool archive, const std::vector<uint64_t>& ids, Failure* failure) {
    // With no ids, no transaction is begun.
    if (ids.empty()) return 0;
    Api& a = api();
    int16_t rc = a.qrtBeginTxn(handle_);
    if (rc != 0) return storageFailure(failure, handle_, "qrtBeginTxn", rc);
    int result = 0;
    for (uint64_t id : ids) {
        qrtDelInfo info;
        memset(&info, 0, sizeof info);
        dsStruct64_t objId{static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id)};
        if (archive) {
            info.archInfo.stVersion = 1;
            info.archInfo.objId = objId;
        } else {
            info.backIDInfo.stVersion = 1;
            info.backIDInfo.objId = objId;
        }
        rc = a.qrtDeleteObj(handle_, archive ? QRT_DEL_ARCHIVE : QRT_DEL_BACKUP_ID, info);
        // The first failed delete stops the loop, and the whole transaction votes abort.
        if (rc != 0) {
            result = storageFailure(failure, handle_, "qrtDeleteObj", rc);
            break;
        }
    }
    uint16_t reason = 0;
    rc = a.qrtEndTxn(handle_, result == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT, &reason);
    if (result == 0 && rc != 0) result = storageFailure(failure, handle_, "qrtEndTxn", rc);
    return result;
}

// Wraps consume. One buffer of piece bytes (65536 when piece is 0) is lent for every block, and
// consume receives the object's index with the bytes read into it.
int StoreSession::get(bool archive, const std::vector<uint64_t>& ids, size_t piece, const Consumer& consume,
                      Failure* failure) {
    std::vector<char> buffer(piece > 0 ? piece : 65536);
    Reading reading;
    reading.room = [&](size_t, size_t* size) {
        *size = buffer.size();
        return buffer.data();
    };
    reading.take = [&](size_t index, size_t size) { return consume(index, buffer.data(), size); };
    return get(archive, ids, reading, failure);
}

// Fetches all ids in one get session. Each object is read block by block into the space that
// reading.room lends and handed to reading.take. qrtEndGetObj follows each object, and
// qrtEndGetData ends the session.
int StoreSession::get(bool archive, const std::vector<uint64_t>& ids, const Reading& reading, Failure* failure) {
    if (ids.empty()) return 0;
    Api& a = api();
    std::vector<dsStruct64_t> list;
    for (uint64_t id : ids) list.push_back(dsStruct64_t{static_cast<uint32_t>(id >> 32), static_cast<uint32_t>(id)});
    qrtGetList getList;
    memset(&getList, 0, sizeof getList);
    getList.stVersion = QRT_GETLIST_VERSION;
    getList.numObjId = static_cast<uint32_t>(list.size());
    getList.objId = list.data();
    int16_t rc = a.qrtBeginGetData(handle_, 0, archive ? QRT_GET_ARCHIVE : QRT_GET_BACKUP, &getList);
    if (rc != 0) return storageFailure(failure, handle_, "qrtBeginGetData", rc);
    int result = 0;
    for (size_t index = 0; index < list.size() && result == 0; ++index) {
        auto block = [&]() {
            DataBlk out;
            memset(&out, 0, sizeof out);
            out.stVersion = QRT_DATABLK_VERSION;
            size_t size = 0;
            out.bufferPtr = reading.room(index, &size);
            // Room larger than a 32-bit length can express is clamped to UINT32_MAX.
            out.bufferLen = static_cast<uint32_t>(std::min<size_t>(size, UINT32_MAX));
            return out;
        };
        DataBlk next = block();
        rc = a.qrtGetObj(handle_, &list[index], &next);
        // A FINISHED answer may still bring bytes, so they are taken before leaving.
        while (result == 0 && (rc == QRT_RC_MORE_DATA || rc == QRT_RC_FINISHED)) {
            if (next.numBytes > 0) result = reading.take(index, next.numBytes);
            // A code from take stops this object and, through the for condition, every later one.
            if (rc == QRT_RC_FINISHED || result != 0) break;
            next = block();
            rc = a.qrtGetData(handle_, &next);
        }
        // When take did not stop the read, any final answer other than FINISHED is a storage
        // failure.
        if (result == 0 && rc != QRT_RC_FINISHED) result = storageFailure(failure, handle_, "qrtGetData", rc);
        a.qrtEndGetObj(handle_);
    }
    a.qrtEndGetData(handle_);
    // RV5_RC_NO_MORE_DATA from take means the consumer wanted no more data, so it counts as
    // success.
    return result == RV5_RC_NO_MORE_DATA ? 0 : result;
}

// ----- object information --------------------------------------------------------------------

std::string encodeImageInfo(const ImageInfo& info) {
    // The layout is little-endian: RV5I at 0, kind at 4, online at 5, index 6-7, count 8-9,
    // timestamp 10-23, name 24-31, image bytes 32-39, first log 40-43, chain 44-47, end LSN 48-55.
    // The rest of kImageInfoSize stays zero.
    uint8_t raw[kImageInfoSize] = {};
    memcpy(raw, "RV5I", 4);
    raw[4] = info.kind;
    raw[5] = info.online;
    rv5d::putLe(raw + 6, info.index, 2);
    rv5d::putLe(raw + 8, info.count, 2);
    // A timestamp longer than 14 bytes is cut, and a shorter one leaves zero bytes after it.
    memcpy(raw + 10, info.timestamp.data(), std::min<size_t>(info.timestamp.size(), 14));
    // The name is blank-padded to 8 bytes and cut beyond that.
    memset(raw + 24, ' ', 8);
    memcpy(raw + 24, info.name.data(), std::min<size_t>(info.name.size(), 8));
    rv5d::putLe(raw + 32, info.imageBytes, 8);
    rv5d::putLe(raw + 40, info.firstLog, 4);
    rv5d::putLe(raw + 44, info.chain, 4);
    rv5d::putLe(raw + 48, info.endLsn, 8);
    return std::string(reinterpret_cast<char*>(raw), sizeof raw);
}

bool decodeImageInfo(const std::string& bytes, ImageInfo* info) {
    // Only a block of exactly kImageInfoSize bytes that starts with RV5I is read.
    if (bytes.size() != kImageInfoSize || bytes.compare(0, 4, "RV5I") != 0) return false;
    const uint8_t* raw = reinterpret_cast<const uint8_t*>(bytes.data());
    info->kind = raw[4];
    info->online = raw[5];
    info->index = static_cast<uint16_t>(rv5d::getLe(raw + 6, 2));
    info->count = static_cast<uint16_t>(rv5d::getLe(raw + 8, 2));
    // All 14 timestamp bytes are taken, including any zero padding.
    info->timestamp.assign(bytes.data() + 10, 14);
    // The blanks added by encoding are stripped, so a name that ended in blanks loses them too.
    info->name.assign(bytes.data() + 24, 8);
    while (!info->name.empty() && info->name.back() == ' ') info->name.pop_back();
    info->imageBytes = rv5d::getLe(raw + 32, 8);
    info->firstLog = static_cast<uint32_t>(rv5d::getLe(raw + 40, 4));
    info->chain = static_cast<uint32_t>(rv5d::getLe(raw + 44, 4));
    info->endLsn = rv5d::getLe(raw + 48, 8);
    // The fields are filled even when false is returned. Index 2 of count 3 passes, while index 0,
    // or index 4 of count 3, fails.
    return info->index >= 1 && info->index <= info->count;
}

// ----- archiving -----------------------------------------------------------------------------

int archiveClosedLogs(const rv5d::Instance& inst, rv5d::Database& db, Failure* failure) {
    // The archive lock keeps two archivers from sending the same logs. The database lock object
    // lives only inside the block, for the reload.
    rv5d::FileLock archiveLock;
    int rc = archiveLock.lock(db.folder + "/archive.lock");
    if (rc) return rc;
    {
        rv5d::FileLock lock;
        if ((rc = lock.lock(rv5d::dbLockPath(db))) != 0 || (rc = rv5d::loadDatabase(&db)) != 0) return rc;
    }
    // When there are no closed logs, no session is opened.
    std::vector<uint32_t> logs = rv5d::closedLogs(db);
    if (logs.empty()) return 0;
    StoreSession session;
    std::string fs = fileSpaceOf(db.name);
    if ((rc = session.logon(inst.vendorOptions(), nullptr, failure)) != 0) return rc;
    if ((rc = session.registerFs(fs, failure)) != 0) return rc;
    rv5d::LogReader reader;  // each log is checked whole as it is sent
    for (uint32_t sequence : logs) {
        std::string path = db.logDir() + "/" + rv5d::logName(sequence);
        rv5d::Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
        int fd = file.get();
        if (fd < 0) {
            if (failure) failure->set({path.substr(0, 60)}, errno);
            return RV5_RC_IO;
        }
        // This hints that the whole file will be read sequentially.
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
        // The header names the log's chain, which its object's name carries.
        char head[rv5d::kLogHeaderSize];
        reader.reset();
        // A short read leaves haveHeader false, and the log is then refused as damaged.
        ssize_t got = pread(fd, head, sizeof head, 0);
        if (got < 0) {
            if (failure) failure->set({path.substr(0, 60)}, errno);
            return RV5_RC_IO;
        }
        if (reader.feed(head, static_cast<size_t>(got), nullptr) != 0 || !reader.haveHeader()) {
            if (failure) failure->set({rv5d::logName(sequence)});
            return RV5_RC_DAMAGED;
        }
        // at is the file offset of the next piece.
        off_t at = 0;
        // The log goes out as an archive object named by its header's chain, in pieces of 1 << 20
        // bytes.
        rc = session.send(true, fs, kHighLevel, archiveName(reader.header().chain, sequence), "",
                          [&](char* out, size_t room, size_t* size, bool* end) {
                              ssize_t n = pread(fd, out, room, at);
                              // An interrupted read is retried once.
                              if (n < 0 && errno == EINTR) n = pread(fd, out, room, at);
                              if (n < 0) {
                                  if (failure) failure->set({path.substr(0, 60)}, errno);
                                  return static_cast<int>(RV5_RC_IO);
                              }
                              // The reader already holds the header, so those bytes are not fed
                              // again. A first piece of 1 MiB skips kLogHeaderSize bytes and later
                              // pieces skip none, yet every byte is sent.
                              size_t skip = at < static_cast<off_t>(sizeof head)
                                                ? std::min<size_t>(sizeof head - static_cast<size_t>(at),
                                                                   static_cast<size_t>(n))
                                                : 0;
                              at += n;
                              *size = static_cast<size_t>(n);
                              *end = n == 0;
                              // A read of 0 bytes marks the end, and finish then checks that the
                              // log is whole. Any reader code fails the send, which votes abort.
                              int checked = reader.feed(out + skip, static_cast<size_t>(n) - skip, nullptr);
                              if (checked == 0 && *end) checked = reader.finish();
                              if (checked && failure) failure->set({rv5d::logName(sequence)});
                              return checked;
                          },
                          1 << 20, failure);
        if (rc) return rc;
        // The local file is removed only after its object committed. A failure returns with this
        // log and the later ones left in place.
        unlink(path.c_str());
    }
    return 0;
}

int archiveLogs(const rv5d::Instance& inst, rv5d::Database& db, Failure* failure) {
    // Only a database that archives its logs may archive; the insert is its log mode, OFF when
    // unset.
    if (!db.archives()) {
        if (failure) failure->set({db.get("logmode", "OFF")});
        return RV5_RC_NEEDS_VKR;
    }
    {
        rv5d::FileLock lock;
        int rc = lock.lock(rv5d::dbLockPath(db));
        if (!rc) rc = rv5d::loadDatabase(&db);
        // Under the database lock the active log is closed, so it is among the closed logs sent
        // next.
        if (!rc) rc = rv5d::closeActiveLog(db, nullptr);
        if (rc) return rc;
    }
    return archiveClosedLogs(inst, db, failure);
}

// Logs on with the given password only to check it, and the session's destructor terminates the
// handle on return.
int vendorLogon(const rv5d::Instance& inst, const std::string& password, Failure* failure) {
    StoreSession session;
    return session.logon(inst.vendorOptions(), password.c_str(), failure);
}

}  // namespace rv5c
