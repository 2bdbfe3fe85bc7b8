// Database backup: the session scheduler. It backs up a list of mail databases over storage
// sessions that its caller has logged on, one database per session at a time: in each pass
// every session takes one database and all runs of the pass go at once; between passes it
// books the results (counts, transaction groups, retries) on the caller's thread.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "datamover/backupdb.h"
#include "mailapi/kyvinfo.h"
#include "storage/qrtapi.h"
#include "storage/serverlog.h"

// Catalog messages of the scheduler (activity log): a database's backup failed (insert: its
// relative name), a database is sent once more without compression (insert: its relative
// name), a run of a pass failed (written by RUNPcms; inserts: the run's position and code).
constexpr int kMsgDbBackupFailedLog = 5302;
constexpr int kMsgDbResendUncompressed = 5336;
constexpr int kMsgBackupRunFailed = 5450;

// kyvBackupSession_s: one logged-on storage session of a backup. The caller builds one per
// session (loggedOn, compressAlways, qrtHandle and sessInfo from its logon; everything else
// as default-constructed) and hands the list to backupDbList, which works on copies and never
// changes the caller's records. A record holds a message list, so copy it, never memset it.
struct kyvBackupSession_s {
    ApiSessInfo sessInfo{};          // from the logon; its maxObjPerTxn and dirDelimiter are used
    int32_t loggedOn = 0;            // 1 once the logon succeeded (the caller logs it off)
    int32_t compressAlways = 0;      // 1: a database that grew under compression is not resent
    uint32_t qrtHandle = 0;          // the storage session handle
    KyvDbInfo_t* curDbInfo = nullptr;  // the database of the current pass
    CBackupDb* backupDb = nullptr;     // the run of the current pass, or null
    CLinkedList<KyvDbInfo_t*>* retryList = nullptr;    // databases to send again, oldest first
    CLinkedList<KyvDbInfo_t*>* indoubtList = nullptr;  // sent inside the group still open
    KyvDbInfo_t** retryEntry = nullptr;   // the retry entry taken in the current pass
    KyvDbInfo_t** indoubtEntry = nullptr; // walk position in indoubtList
    CLinkedList<s_vornMsgList> msgList;   // server-log messages of transactions not yet ended
    uint32_t txnGrouping = 0;             // the next database joins a transaction group
    uint32_t needQrtEndTxn = 0;           // a storage transaction is open
    uint32_t needQrtBeginTxn = 0;         // the next database must begin a transaction
    uint32_t retryDatabaseBackup = 0;     // working off the retry queue
    uint64_t currentBytesPerTxn = 0;      // bytes in the open group
    uint16_t currentObjPerTxn = 0;        // objects in the open group (two per database)
};

// Backs up the databases of kyvDbInfoList (handed out in list order) over the logged-on
// sessions of sessionList (at least one), in file space "/" + server name + ".KYVDBS".
//
// Before the passes the file space is registered on every session and its backup start date
// stamped; after them its completion date. Every database gets a begin record (type 3: its
// relative name, ordinal, the list's count and its file's size) and an end record (type 6:
// bytes, seconds, relative name, error text, result) through statusFunctionP; the runs report
// progress through the process-wide status function. A database whose record carries
// discovery's mark (bOpenFailed) gets the result 416 with its error text and is not sent. A
// run stopped because another run of its pass failed, whether its data had begun to move or
// not, ends with that failure's code and text.
//
// Grouping: maxBytesPerTxn (KB, 0 none) and maxObjPerTxn (objects; a database is two) let
// the databases of one session share a storage transaction, bounded by the smaller of
// maxObjPerTxn and the server's limit; below 3 objects every database has its own. The
// databases of an open group are counted when sent, and get their end record only when the
// group ends: 0 once it committed; 418 with the storage text when its commit was refused
// (uncounted, and their server-log message 5201 sent as 5202); none when a later database
// of the session aborted it (uncounted, back to the retry queue, told by the retry). A
// failed database is retried once on its session; one that grew under compression (115) is
// resent once without compression (message 5336). A storage answer -72 or -71 ends the
// backup after the pass.
//
// Fields written in the caller's database records: actionRc (the database's result: 0 when
// it was backed up) and bRetry (it was resent without compression).
//
// Returns 0 when every database was backed up; 415 when cancelled (cancelled 1) and nothing
// else failed; 402 when a database was not backed up and no later step said why; the file
// space's name, attribute or registration code (418, with the storage text in msgBuffer);
// 418 when the commit of a group was refused (its text in msgBuffer when still empty),
// whatever the passes after it did; or the first failing run of the last pass. 102 when the
// working memory cannot be allocated.
//
// A failed call that met databases whose backup the mail server would not begin (a mark left by
// an interrupted backup refuses every later one) ends its text in msgBuffer with each of them,
// once, and the remedy (appendBackupMarkList: 6473 for one, else 6475 and a line per
// database), after the text there or, when there is none, the text of the call's code: the
// caller's closing text names the remedy even where no database's line is shown. Where the
// text cannot hold every one, the whole list (6475 and a line per database) goes to the
// activity log before the call returns, and the text's last line tells the count of the rest:
// 6476 (see the activity log), or 6477 where the log could not take them.
//
// msgBuffer: the caller's buffer of kRequestTextSize (2304) bytes, emptied on entry.
// numDbBackedUp, elapsedSeconds (the runs' seconds, summed) and bytesBackedUp are set.
//
// Runs on the caller's thread and returns when every run has ended; the runs of a pass have
// threads of their own. The database records must outlive the call; the caller logs the
// sessions off.
int backupDbList(uint32_t dbBufSizeEstBufPct, uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP,
                 CLinkedList<KyvDbInfo_t*>& kyvDbInfoList, KyvServerInfo_t& kyvServerInfo, uint32_t& numDbBackedUp,
                 CLinkedList<kyvBackupSession_s>& sessionList, int bMountWait, uint32_t bufferSize, uint32_t numBuffers,
                 uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int& cancelled, double& elapsedSeconds,
                 uint64_t& bytesBackedUp, int bStatistics, char* msgBuffer);
