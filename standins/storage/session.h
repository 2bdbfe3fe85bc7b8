// Stand-in storage server: the state of one session (logon, transaction, query, get-data)
// and the process-wide state (set-up, the session table, faults on demand).
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "apikv.h"
#include "kvstore.h"
#include "options.h"

namespace kvs {

// One object sent in the open transaction, waiting for the commit.
struct PendingObject {
    int repository = 1;         // 1 backup, 0 archive
    std::string fs, hl, ll;
    int objType = QRT_OBJ_FILE;
    std::string owner, mc, objInfo, descr;
    uint64_t sizeEstimate = 0;
    bool compressed = false;
    std::string tempPath;
    uint64_t size = 0;
    uint64_t checksum = 0;      // XXH3 of the bytes, kept in the catalog at the commit
    bool isLeader = false;      // opens a group
    uint64_t leaderId = 0;      // member of this group
};

// One step of the open transaction, applied in order at the commit.
struct TxnOp {
    enum Kind { Send, Inactivate, DeleteId, GroupAssign, GroupRemove, GroupClose } kind = Send;
    PendingObject object;                 // Send
    std::string fs, hl, ll;               // Inactivate, GroupClose
    int repository = 1;                   // DeleteId
    uint64_t id = 0;                      // DeleteId; leader of GroupAssign/GroupRemove
    std::vector<uint64_t> members;        // GroupAssign, GroupRemove
};

// A group action that applies to the next object of that name sent in the transaction.
struct GroupMark {
    std::string fs, hl, ll;
    bool leader = false;
    uint64_t leaderId = 0;
};

struct Session {
    std::mutex mutex;           // one call at a time per session
    bool closed = false;
    uint32_t handle = 0;
    std::string node;
    Options options;
    std::unique_ptr<Store> store;
    bool passwordExpired = false;

    bool inTxn = false;
    uint16_t doomReason = 0;    // non-zero: the commit will be refused with this reason
    std::vector<TxnOp> ops;
    std::vector<GroupMark> marks;
    uint32_t txnObjects = 0;

    bool sending = false;
    int sendFd = -1;
    PendingObject current;
    Checksum sendSum;           // of the object being sent
    uint64_t writebackFrom = 0; // the object's bytes before this offset are on their way to disk
    uint64_t settledTo = 0;     // ... and those before this one are on disk, out of the page cache

    bool inQuery = false;
    std::vector<std::string> results;   // fixed-size response records
    size_t nextResult = 0;
    size_t recordSize = 0;

    bool inGet = false;
    int getRepository = 1;
    std::vector<uint64_t> getList;
    size_t getNext = 0;
    bool inGetObj = false;
    ObjectReader getReader;     // the object being delivered, checked against the catalog

    std::vector<qryRespAccessData> accessRules;

    // Why the last file of the store that failed a call of this session failed (the data file or
    // folder and the system's reason): the text of QRT_RC_STORE_IO on its handle.
    std::string storeIoFailure;
};

}  // namespace kvs
