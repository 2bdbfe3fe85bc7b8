// Relational-store operations: backup of RV5-held mail databases by table space or as the
// whole RV5 database. RV5 stores its images on the storage server itself (through the RV5
// agent); the engine checks that each image arrived and records, in the database file space
// "/" + server + ".KYVDBS", a backup group that ties the image to the mail databases held in
// it (leaders and members of type 2, no data, each with an rv5ObjInfo_s):
//
// | object                                   | high-level name              | low-level name   | kind |
// | leader of a table-space image            | "/" node "/" database "/TSP"  | "/" table space  | 2    |
// | leader of a whole-database image         | "/" node "/FULL"              | "/" database     | 1    |
// | table-space leader inside a full image   | "/" node "/" database "/FULL" | "/" table space  | 2    |
// | member: one mail database                | its leader's                 | "/" relative name | 4    |
//
// The members of a whole-database leader are its table-space leaders, whose members are the
// mail databases. Everything runs on the request's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "mailapi/kyvinfo.h"
#include "rv5/rv5connection.h"
#include "formats/rv5objinfo.h"

// Sizes of the table-space entry's texts (terminator included).
constexpr size_t kRv5TableSpaceNameSize = 13;
constexpr size_t kRv5ClassNameSize = 15;

// The status command of the records of a whole-database backup.
constexpr uint32_t kStatusCmdRv5DatabaseBackup = 14;

// Catalog messages of the backup.
constexpr int kMsgRv5TsBackupStartServer = 7020;   // server log: table space, server
constexpr int kMsgRv5TsBackupFailedServer = 7022;  // server log: table space, server
constexpr int kMsgRv5DbBackupStartServer = 7023;   // server log: database, server
constexpr int kMsgRv5DbBackupDoneServer = 7024;    // server log: database, server
constexpr int kMsgRv5DbBackupFailedServer = 7025;  // server log: database, server
constexpr int kMsgRv5TsBackupDoneServer = 7027;    // server log: table space, server
constexpr int kMsgRv5TsBackupFailed = 7042;        // activity log: table space
constexpr int kMsgRv5DbBackupFailed = 7049;        // activity log: database
constexpr int kMsgRv5ImageNotFound = 5729;         // the image check's not-found text: fs, hl, ll
constexpr int kMsgStatisticsOf = 375;              // insert: item name
constexpr int kMsgStatisticsUnits = 376;
constexpr int kMsgStatisticsChangeInfo = 381;  // server, milliseconds, bytes, rate

// One RV5 table space with the mail databases held in it.
struct KyvTableSpace_t {
    char tableSpace[kRv5TableSpaceNameSize];  // at most 12 characters (longer names are cut)
    char className[kRv5ClassNameSize];        // at most 14 characters (longer ones are cut)
    uint32_t tableSpaceId;
    // Created for the entry; points to records of the caller's database list (not owned).
    CLinkedList<KyvDbInfo_t*>* databases;
};

// Release function of a CLinkedList<KyvTableSpace_t>: deletes the entry's database list (never
// the records). Create the caller's list with it.
void releaseKyvTableSpace(KyvTableSpace_t entry);

// Sorts the RV5-held databases of `databases` into table spaces, in the order they are first
// met: a database whose result (actionRc) is not 0 is skipped and sets *notHeld to 1 (it is
// never cleared); the others join the entry of the same table-space name (exact comparison),
// or a new entry filled from them (name, class, id). A database without a table-space name
// gets an entry of its own. A step whose memory runs out is skipped. Always 0.
int getKyvRV5Groups(CLinkedList<KyvDbInfo_t*>* databases, CLinkedList<KyvTableSpace_t>* tableSpaces, int* notHeld);

// Checks that RV5 stored the image of that timestamp: one backup query on the session for the
// active object "/" + rv5Database in capitals, "/" + highLevelPattern, "/FULL_BACKUP." (fullImage
// exactly 1) or "/TSP_BACKUP." + timestamp + ".1". Only its first answer counts, and only an
// answer that carried a record (2200, or 0 or 121 with data). Returns 0 (an end-query failure
// after that leaves its storage text in message); 415 with the catalog text of 101 when the
// storage client asked for a password that was refused; 402 with the storage client's text
// when the query failed, or with message 5729 when no such image is there.
int queryVKRbackup(uint32_t qrtHandle, const char* timestamp, int fullImage, const char* rv5Database,
                   const char* highLevelPattern, char* message, size_t messageSize);

// The open whole-database group that a table-space group joins before its own close.
struct Rv5ParentGroup {
    S_qrtObjName* name;  // the whole-database leader's name
    dsStruct64_t leaderId;
};

// Writes the backup group of one table space: opens the group with the leader leaderName and
// attributes (an open group of that exact name is deleted first), adds one member per database
// of tableSpace (its modification time, size in KB * 1024, tsId 0, kind 4 and its title from
// offset 140 written into the caller's record through attributes, each other field as the
// leader left it), makes the leader a member of parent's group when parent is given (member
// type 2), and closes the group. The storage server makes a group the active version of its
// names only at its close (a group inside an open whole-database group: at that group's
// close), so the group is closed only when every step before succeeded; on any failure after
// the open the group is deleted while still open, and the previous backup stays as it was. A
// failed close or delete is written to the activity log. *leaderId gets the leader's id.
// Returns 0 or the first failing call's storage code. timestamp is not used.
int openTablespace(uint32_t qrtHandle, S_qrtObjName* leaderName, char* owner, KyvTableSpace_t* tableSpace,
                   dsStruct64_t* leaderId, ObjAttr* attributes, const char* timestamp,
                   const Rv5ParentGroup* parent = nullptr);

// The statistics of one image in the activity log: message 375 (item name), 376 and 381
// (server name, elapsed milliseconds, size, and the rate: size divided by the milliseconds in
// whole bytes, 0 when no millisecond elapsed).
void logRv5Statistics(const char* itemName, const char* serverName, uint32_t elapsedMs, uint64_t size);

// Backs up every table space of tableSpaces (databaseBackup 0) or the whole RV5 database
// (databaseBackup 1: one whole-database group whose members are one table-space group per
// entry of tableSpaces, closed only once all of them are in, else deleted while open, so that
// the previous whole-database backup stays the active one) through rv5, which the caller has
// set up, on the caller's logged-on session qrtHandle. A whole-database group that was closed
// is complete and stays, even when the request is cancelled afterwards. The RV5 database is
// server->rv5WorkDatabase (what the agent reported). Each item gets a begin, a progress (after
// a successful backup call) and an end record (command 14 for the database), messages in the
// server log and the activity log, and statistics when bStatistics is 1.
// Outputs: *backedUp the images backed up and grouped; *elapsedSeconds the summed duration of
// the backup calls; *bytes the summed image sizes; message the last item's failure text.
// *cancelled is read between steps and set to 1 when an end record is answered with 415.
// Returns 0 (also for an empty list of table spaces); the file-space name's or registration's
// code; 415 cancelled; 1126 when an image was not found on the storage server (the loop ends
// there); 402 when fewer items were backed up than asked. mountWait is not used.
int backupKyvRV5(StatusCallBack* status, RV5Connection* rv5, CLinkedList<KyvTableSpace_t>* tableSpaces,
                 KyvServerInfo_t* server, uint32_t* backedUp, int* cancelled, uint32_t qrtHandle,
                 double* elapsedSeconds, uint64_t* bytes, const char* szRv5Node, uint32_t bufferSize,
                 uint32_t numBuffers, uint32_t parallelism, uint32_t sessions, int mountWait, int bStatistics,
                 int databaseBackup, char* message, size_t messageSize);
