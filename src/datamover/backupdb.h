// Data mover: the online backup of one mail database. The run opens the database and starts
// the mail server's online backup on its own thread; its producer reads the database file and
// then the change information that the server gathered meanwhile into the ring; its consumer
// stores both as the database's data object and, after it, the database object (no bytes,
// only its record) in one storage transaction, which it may share with the databases that the
// same session backed up before (transaction grouping).
//
// The data object's bytes: the first m_DbFileSize64 bytes of the database file (the image,
// read strictly between QFBBackupStart and QFBBackupStop), then every byte of the successive
// QFBBackupGetNextChangeInfo answers until one answers 0 bytes. Nothing of the system's own is
// added; the database object's record holds the image size (dbSize) and the total
// (dataObjSize), and a restore splits the object there.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "common/ut/date.h"
#include "datamover/pcm.h"
#include "mailapi/kyvinfo.h"
#include "storage/serverlog.h"
#include "telva.h"

// Room of a side's error text of the database runs, terminator included.
constexpr unsigned kDbRunTextSize = kPcmErrorTextSize;
// Longest copy destination of a management class, terminator included.
constexpr unsigned kCopyDestSize = 31;
// File-space name held by the run (at most 1024 characters), terminator included.
constexpr unsigned kBackupDbFsNameSize = 1028;
// Longest title kept in the database object's record.
constexpr unsigned kBackupDbTitleLength = 100;
// Above this file size the size estimate pads by half the percentage.
constexpr uint64_t kBackupDbLargeFile = 0x40000000ull;

// Messages of a database backup for the storage server's activity log.
constexpr int kMsgDbBackupStarted = 5200;  // relative name, server name
constexpr int kMsgDbBackupDone = 5201;     // relative name, server name
constexpr int kMsgDbBackupFailed = 5202;   // relative name, server name
// Follows the mail server's text when a backup cannot begin: the remedy for a mark left by an
// interrupted backup (relative name twice).
constexpr int kMsgBackupMarkRemedy = 6473;
// The same remedy for several databases, named on the lines that follow it (no insert).
constexpr int kMsgBackupMarksRemedy = 6475;
// The last line of such a list that could not name them all: the count of the rest, which the
// activity log names (6476), or which it could not take (6477).
constexpr int kMsgBackupMarksRestInLog = 6476;
constexpr int kMsgBackupMarksRestNotInLog = 6477;

// Appends message 6473 for the database name (shown escaped) to the text in text[size], on a
// line of its own (after a line end when the text there does not end with one); nothing when
// the whole message does not fit. True when it was appended. Thread-safe.
bool appendBackupMarkRemedy(char* text, size_t size, const char* name);

// The line of a database in a list under message 6475 into line[size]: two blanks, its name
// shown escaped, a line end. False (line cut) when it does not fit. Thread-safe.
bool backupMarkListLine(char* line, size_t size, const char* name);

// Appends to the text in text[size] the databases of dbs (their relative names, in order) whose
// backup the mail server would not begin, each with the remedy for the mark an interrupted
// backup left, within the bound: for one database, message 6473 when it fits whole; else
// message 6475 once, then a line per database (backupMarkListLine) for as many as fit in order,
// each whole, and, when not all fit, the line restMessage (6476 or 6477) with the count of the
// rest, for which room is kept. The text starts on a line of its own. Returns the number of
// databases named in text. Thread-safe (dbs is only read).
size_t appendBackupMarkList(char* text, size_t size, const CLinkedList<KyvDbInfo_t*>& dbs, int restMessage);

// The data object's size estimate: the file size padded by pct percent, rounded to the nearest
// byte (unsigned 64-bit); a file over 1 GiB is padded by (pct + 1) / 2, which is written back
// into pct. A product that does not fit 64 bits takes the largest padding. 1000 at 10 gives
// 1100; 2147483648 at 10 gives 2254857830 (pct becomes 5); 0 gives 0.
uint64_t dbBackupSizeEstimate(uint64_t fileSize64, uint32_t& pct);

// The mail server's text for a failed call's status (its low 14 bits) into text[size]
// (the whole buffer, at most 4861 bytes), through dSysLoadString on the shared mail object.
void loadMailText(DBaseApiStatus* status, int mailStatus, char* text, unsigned size);

// A mail call failed when the low 16 bits of its answer are not 0.
inline bool mailFailed(int answer) { return (answer & 0xFFFF) != 0; }

// CBackupDb: one database's backup, run once. The session scheduler constructs it, writes the
// grouping members (txnGrouping, needQrtEndTxn, needQrtBeginTxn, retryDatabaseBackup,
// m_maxBytesPerTxn, m_maxObjPerTxn, m_currentBytesPerTxn, m_currentObjPerTxn) and, when it
// wants statistics, m_CollectStatistics with zeroed counters; calls passRUNParameters; runs RUN
// (through RUNPcms, one run per storage session at once); and reads back:
// - the database record's actionRc (the run's result unless the record held one already);
// - needQrtEndTxn, needQrtBeginTxn, m_currentBytesPerTxn, m_currentObjPerTxn: the session's
//   transaction state for its next run;
// - m_bGroupCommitted: before this database the run committed the session's open group (its
//   in-doubt databases are stored);
// - m_bNamesBuilt: the run reached its transaction step, so a failure aborted the session's
//   open group (its in-doubt databases go back to the retry queue); also set whenever the run
//   aborted an open group;
// - m_bFatalApiRc: a storage call answered -72 or -71 (schedule no further databases);
// - m_bBackupStartRefused: the mail server would not begin the database's backup
//   (QFBBackupStart), as it does for a database an interrupted backup left marked; the error
//   text names the remedy (6473);
// - m_bMsgsCached with m_MsgList: messages for the storage server's activity log still to be
//   written when the group ends (the caller moves them into its session's list);
// - m_BytesWritten, m_RunTimer, m_ErrorMsgP.
// The last open group of a session is committed by the caller (dqrtEndTxn, vote 1).
//
// Results of RUN: 0; 416 a mail call failed (the mail server's text; message 5241 cached for
// the calls after the thread start); 1121 the name is not a database; 408, 409, 414 the file
// cannot be opened, read or closed; 419 the file ended before the size reported at the
// backup's start; 415 cancelled before the threads started, or by the caller; 200 a side was
// stopped by a cancel; the consumer's codes: 115, 418, 1302, 1303, 1304, 1311, 1314, 1316,
// 1317 (see consumer()).
//
// Threads: RUN runs on a thread of RUNPcms and initialises the mail runtime for itself; the
// producer does the same on its thread; the consumer uses only the storage session. The
// server and database records, the session information and the cancel flag belong to the
// caller and must outlive the run.
class CBackupDb : public CPcm {
public:
    // The ring: numBuffers buffers of bufferSize KB. needQrtBeginTxn 1, everything else 0 or
    // empty; m_MsgList a new empty list.
    CBackupDb(unsigned numBuffers, unsigned bufferSize);
    ~CBackupDb();

    // Stores the pad percentage of the size estimate, the status interval and function, the
    // server record, the session information, the mount-wait flag (1: objects are sent with
    // the mount-wait send type), the database record, the session handle, a copy of the
    // file-space name (cut to 1024 characters) and the address of the cancel flag. Returns 0.
    int passRUNParameters(unsigned dbBupSizeEstBufPct, unsigned statusMilliSeconds, PcmStatusFunc_t statusFunctionP,
                          KyvServerInfo_t* kyvServerInfo, ApiSessInfo* qrtSessInfo, int bMountWait,
                          KyvDbInfo_t* kyvDbInfo, unsigned qrtHandle, const char* fsName, int& cancelled);

    // Stores the data object and the database object (see the class comment and consumer()).
    int consumer() override;
    // Reads the file image and then the change information into the ring.
    int producer() override;
    // Opens the database, starts the online backup, runs the threads, stops and ends the
    // backup (flag 1 after a failure) and closes the database.
    int RUN() override;

    // The file's first dbFileSize64 bytes into the ring, telling the mail server the bytes read
    // after each read (QFBBackupSetHighWaterMark). Only a regular file is read, and its open
    // never waits. 0; 408/409/414 with the catalog text and the file name (408 with text 5766
    // for a FIFO, a device, a socket or a folder); 416 with the mail text; 419 when the file
    // ends early; 200 when cancelled.
    int produceFromDbFile(const char* fileName, uint64_t dbFileSize64, uint32_t hBackupContext, DHANDLE hDb);
    // The change information into the ring until the server answers 0 bytes. 0; 416 with the
    // mail text (the partly filled buffer is handed on first); 200 when cancelled.
    int produceFromPreImageBuffers(uint32_t hBackupContext, DHANDLE hDb);

    // ---- members (read and written by the caller before and after the run) ----
    ApiSessInfo* m_QrtSessInfoP = nullptr;  // its dirDelimiter splits the database name
    uint32_t m_QrtHandle = 0;
    statusData_s m_StatusData;              // the caller's begin and end notices of this database
    CLinkedList<s_vornMsgList>* m_MsgList;  // messages for the storage server's activity log
    uint32_t m_bMsgsCached = 0;
    uint32_t txnGrouping = 0;          // several databases share one storage transaction
    uint32_t needQrtEndTxn = 0;        // a storage transaction is open on the session
    uint32_t needQrtBeginTxn = 1;      // the next database must begin a transaction
    uint32_t retryDatabaseBackup = 0;  // the caller's: this database is a retry
    uint32_t m_bGroupCommitted = 0;
    uint32_t m_bNamesBuilt = 0;
    uint32_t m_bFatalApiRc = 0;
    uint32_t m_bBackupStartRefused = 0;
    uint64_t m_maxBytesPerTxn = 0;  // 0: no byte limit
    uint16_t m_maxObjPerTxn = 0;
    uint64_t m_currentBytesPerTxn = 0;
    uint16_t m_currentObjPerTxn = 0;
    char m_GroupCopyDest[kCopyDestSize];  // with grouping, the data object's copy destination
    uint32_t m_DbBupSizeEstBufPct = 0;
    uint32_t m_bBackupStarted = 0;  // between QFBBackupStart and the first QFBBackupStop
    KyvServerInfo_t* m_KyvServerInfoP = nullptr;
    uint32_t m_hBackupContext = 0;
    uint64_t m_DbFileSize64 = 0;  // the image's length, as QFBBackupStart reports it
    TSTAMP m_ModifiedTime;
    uint32_t m_bMountWait = 0;
    uint32_t m_bDbIsLogged = 0;
    KyvDbInfo_t* m_KyvDbInfoP = nullptr;
    nfDate m_BackupTime;
    uint32_t m_LogExtent = 0;
    char m_FsName[kBackupDbFsNameSize];
    UNIVERSALDOCID m_DbIId;
    UNIVERSALDOCID m_LogId;
    DHANDLE m_hDb = 0;

private:
    // Step F of RUN: the mail text of a failed call as the run's text, cached as 5241.
    int runMailFailure(DBaseApiStatus* status, int answer, const char* call);
    // Writes the cached messages to the storage server's activity log (failures traced only).
    void writeCachedMessages();
};
