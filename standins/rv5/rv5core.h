// Stand-in relational store, the library's work behind the entry points: the storage client
// (libApiKV.so, loaded by bare name), the image format, backup, restore, roll-forward and the
// archiving of logs. Linked into librv5.so and rv5admin. Every function returns an RV5_RC_*
// code and, on a failure, fills a Failure with the message's inserts.
#pragma once

#include <signal.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "apikv.h"
#include "rv5.h"
#include "rv5disk.h"

namespace rv5c {

// What a failed call leaves in the communication area besides its code.
struct Failure {
    std::vector<std::string> tokens;
    int32_t detail = 0;  // a storage code or an errno
    // A failed storage call's own text from the storage library ("KVS2106S The data file ...
    // could not be written: No space left on device."), which the call's message hands on
    // beside its own line; empty for every other failure.
    std::string storageText;
    void set(std::vector<std::string> inserts, int32_t value = 0) {
        tokens = std::move(inserts);
        detail = value;
        storageText.clear();
    }
};

// Set by the SIGINT handler that rv5SigInstall installs; backup, restore and roll-forward look
// at it between members and records.
extern volatile sig_atomic_t g_interrupted;
void installInterruptHandler();

// The text of a code with its inserts ("&1", "&2"), without prefix.
const char* codeText(int code);
std::string messageText(int code, const std::vector<std::string>& tokens);

// ----- storage -------------------------------------------------------------------------------
// One storage session (one logon to the node of the vendor options file, no password: the
// token that `rv5admin vendor-logon` left). Ends the session when destroyed.
struct StoredObject {
    uint64_t id = 0;
    std::string hl, ll;
    std::string objInfo;
    uint64_t size = 0;
};

class StoreSession {
public:
    ~StoreSession();
    // Logs on; a password is given only by vendor-logon. RV5_RC_STORAGE (-9108) on failure.
    int logon(const std::string& vendorOptions, const char* password, Failure* failure);
    // Registers "/" + NAME with the type "RV5" (an existing one is fine).
    int registerFs(const std::string& fs, Failure* failure);
    // Sends one object in a transaction of its own, in pieces of at most `piece` bytes.
    // `produce` writes up to `room` bytes at `out`, sets *size to their count and *end after
    // the last; a code from it aborts the transaction.
    using Producer = std::function<int(char* out, size_t room, size_t* size, bool* end)>;
    int send(bool archive, const std::string& fs, const std::string& hl, const std::string& ll,
             const std::string& objInfo, const Producer& produce, size_t piece, Failure* failure);
    // Backup (type 1, any state) or archive (type 0) objects of a name pattern, in storage order.
    int query(bool archive, const std::string& fs, const std::string& hl, const std::string& ll,
              std::vector<StoredObject>* out, Failure* failure);
    // Deletes objects by id in one transaction.
    int remove(bool archive, const std::vector<uint64_t>& ids, Failure* failure);
    // Reads objects in list order; `consume` receives every piece (object index, bytes) and may
    // stop the reading with a code of its own (RV5_RC_NO_MORE_DATA ends it without a failure).
    using Consumer = std::function<int(size_t index, const char* data, size_t size)>;
    int get(bool archive, const std::vector<uint64_t>& ids, size_t piece, const Consumer& consume, Failure* failure);
    // The same into the reader's own buffers: `room` says where the next bytes of an object go
    // and how many fit, `take` receives their count (and may stop the reading as above).
    struct Reading {
        std::function<char*(size_t index, size_t* size)> room;
        std::function<int(size_t index, size_t size)> take;
    };
    int get(bool archive, const std::vector<uint64_t>& ids, const Reading& reading, Failure* failure);

private:
    uint32_t handle_ = 0;
};

// ----- objects and names ---------------------------------------------------------------------
std::string fileSpaceOf(const std::string& name);  // "/" + NAME in capitals
extern const char* const kHighLevel;                // "/NODE0000"
std::string archiveName(uint32_t chain, uint32_t sequence);  // "/S%07d.LOG" or "/C%07d/S%07d.LOG"

// Object information of an image's session object (64 bytes, little-endian).
struct ImageInfo {
    uint8_t kind = 1;     // 1 whole database, 2 table spaces
    uint8_t online = 0;
    uint16_t index = 1, count = 1;
    std::string timestamp, name;
    uint64_t imageBytes = 0;  // the image's bytes up to the end of this object
    uint32_t firstLog = 0, chain = 0;
    uint64_t endLsn = 0;
};
constexpr size_t kImageInfoSize = 64;
std::string encodeImageInfo(const ImageInfo& info);
bool decodeImageInfo(const std::string& bytes, ImageInfo* info);

// ----- archiving -----------------------------------------------------------------------------
// Closes the active log when it holds a record and archives every closed log; a log leaves the
// log folder once its archive object is committed. RV5_RC_NEEDS_VKR for a circular database.
int archiveLogs(const rv5d::Instance& inst, rv5d::Database& db, Failure* failure);
// Archives the closed logs only (no switch).
int archiveClosedLogs(const rv5d::Instance& inst, rv5d::Database& db, Failure* failure);
// One logon with a password (the token of PASSWORDACCESS GENERATE).
int vendorLogon(const rv5d::Instance& inst, const std::string& password, Failure* failure);

// ----- backup --------------------------------------------------------------------------------
struct BackupRequest {
    std::string alias;
    std::vector<std::string> spaces;  // the listed table spaces (with RV5_BACKUP_TABLESPACES)
    uint32_t options = 0;
    uint32_t sessions = 1;
    uint32_t bufferKiB = 1024, buffers = 2;
};
// One backup conversation. start() plans it; each sendNext() sends one session object and
// answers RV5_RC_MORE_SESSIONS until the last, which answers 0. A failure deletes the session
// objects already sent.
class BackupRun {
public:
    BackupRun();
    ~BackupRun();
    int start(const rv5d::Instance& inst, const BackupRequest& request, Failure* failure);
    int sendNext(Failure* failure);
    const std::string& timestamp() const;
    uint64_t imageBytes() const;
    bool active() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ----- restore -------------------------------------------------------------------------------
struct RestoreRequest {
    std::string sourceAlias, targetAlias, timestamp, targetPath, newLogPath, logTarget;
    std::vector<std::string> spaces;
    uint32_t options = 0;
    uint32_t action = 0;
    uint32_t bufferKiB = 1024, buffers = 2;
};
struct PlannedSpace {
    uint32_t id = 0;
    std::string name;
    uint32_t flags = 0;
    std::vector<rv5d::Container> containers;
    std::vector<bool> usable;
    bool listed = true;  // to be restored (else it stays out)
};
// The restore conversation of a process: first call, then container definitions and continue
// calls. The answer of the last call is repeated by later continue calls.
class RestoreRun {
public:
    RestoreRun();
    ~RestoreRun();
    int first(const rv5d::Instance& inst, const RestoreRequest& request, Failure* failure);
    int resume(Failure* failure);  // a continue call
    bool waiting() const;          // waits for container definitions
    std::vector<PlannedSpace>* plan();
    // Checks and takes a space's new containers; RV5_RC_CONTAINER_UNUSABLE names the first bad one.
    int setContainers(uint32_t id, const std::vector<rv5d::Container>& containers, Failure* failure);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// ----- roll-forward --------------------------------------------------------------------------
struct RollforwardRequest {
    std::string alias;
    uint32_t action = RV5_RF_ROLL_COMPLETE;
    std::string stopTime;  // "" or the end-of-logs text: to the end of the logs
    std::string overflowPath;
    uint32_t flags = RV5_RF_FLAG_REQUIRED;
};
struct RollforwardResult {
    uint32_t nextLog = 0;  // query: the sequence of the next log needed
    uint32_t applied = 0;  // records applied
};
int rollforward(const rv5d::Instance& inst, const RollforwardRequest& request, RollforwardResult* result,
                Failure* failure);
// "YYYY-MM-DD-hh.mm.ss.ffffff" local time → microseconds since the epoch; false when malformed.
bool parseStopTime(const std::string& text, uint64_t* micros);
std::string formatStopTime(uint64_t micros);

}  // namespace rv5c
