// Database backup and log archiving: one archiving pass over the mail server's
// transaction-log extents. Inside the mail server's own archiving pass it collects the extents
// the server hands out, decides from the size of the log disk and two percentages whether
// archiving is due, sends the due extents one at a time to the server's log file space
// ("/" + server + ".KYVLOGS", type "KyvoraData") and reports each archived extent done.
#pragma once

#include <cstdint>

#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "datamover/backupdb.h"
#include "mailapi/kyvinfo.h"
#include "storage/serverlog.h"
#include "telva.h"

// threshold_s (agent/options.h), the two disk percentages of a log archiving run, passed by
// value; the request function fills it from the option record.
//   high: archiving starts once the waiting extents fill this share of the log disk; 0 or
//         less switches the marks off: every extent the server offers is archived.
//   low:  archiving goes on until the waiting extents fill no more than this share; the
//         active log may only be archived with a low mark of 0.
typedef threshold_s threshold_t;
static_assert(sizeof(threshold_s) == 8, "threshold_s is two signed 32-bit values");

// Longest extent path the pass keeps (characters).
constexpr unsigned kLogFilePathMax = 1024;

// One extent waiting for archiving, kept by value in the order the server handed it out.
struct logFileData_s {
    int activeLog;            // 1: the active transaction log, archived as a full extent
    uint32_t logNumber;       // the extent's number as the server gives it
    char logPath[kLogFilePathMax + 1];  // the extent's file, in the local character set
    UNIVERSALDOCID logId;     // the server's transaction-log identifier
    int retryUncompressed;    // 1 once the extent is sent a second time without compression
};

// Catalog messages of the pass. 5241 (kMsgMailServerError, storage/serverlog.h) goes to the
// storage server's activity log with the mail server's text; 5308 (insert: the path) and 5337
// (insert: the path) to the activity log.
constexpr int kMsgLogExtentNotArchived = 5308;
constexpr int kMsgLogExtentResend = 5337;

// backupLogs: one archiving pass (see the file comment) on the caller's thread and logged-on
// session qrtHandle (whose information is qrtSessInfo and options sessOptions; only their
// delimiter, and compress-always, are read). The mail runtime must be initialised on the
// calling thread.
//
// Marks: with threshold.high > 0 the log disk (the file system of the first extent offered)
// holds maxLogFiles extents of the first extent's size (at most 4294967295 divided by the
// larger percentage); the high and low marks are those shares of it in extents, less one
// while the active log has not been taken. Extents are fetched until the high mark is reached
// (or the server has no more); archiving is due when that many wait and the high mark is not
// below the low one. Then the oldest extent is archived (one CBackupLog run of numBuffers
// buffers of bufferSize KB per extent, in its own storage transaction), one more is fetched,
// and so on, until the server has no more and no more than the low mark wait. Each failed
// extent and each refused done report lowers the low mark by one (never below 0).
//
// Per extent: a begin record (type 3: name the path, itemCount logsEligible, ordinal the
// extents tried so far, retry flag, size) and an end record (type 6: bytes, seconds, path,
// run's code and text) go to statusFunctionP; a begin or end answer of 415 cancels the pass.
// A run that answers 115 is sent once more without compression (activity-log message 5337),
// unless compress-always is on; any other failure writes 5308 and the run's text to the
// activity log and does not end the pass. A successful run of a full extent is reported done
// to the mail server (the active log never is); a refusal writes the server's text to the
// activity log and sends it as a message record (type 2). bStatistics 1 writes each run's
// statistics to the activity log.
//
// Outputs: all set to 0 on entry; elapsedSeconds and bytes sum the runs, logsBackedUp counts
// the archived extents, logsEligible the extents collected. msgBuffer (kRequestTextSize bytes) is
// emptied on entry and receives the text of a failure.
//
// Returns 0, or:
//   416 the server refused to begin or end its pass, to hand out the first extent, or to hand
//       out a next one (not 5086); also when it offered only the active log at the first call
//       and that may not be taken (bBackupActiveLog 0, or a low mark other than 0): the mail
//       server's text in msgBuffer and message 5241 in the storage server's activity log;
//   401 / 407 the log disk's size / the first extent's size could not be read (catalog text
//       with the path);
//   102 no memory for a list record or the run;
//   418 (or 1315) the log file space could not be registered (its text);
//   a code of the statistics' write;
//   415 cancelled (cancelled became 1; the server's pass was still ended);
//   402 an extent was tried but not archived, or a done report was refused.
// The mail server's pass is always ended once it was begun.
int backupLogs(uint32_t statusMilliSeconds, StatusCallBack* statusFunctionP, KyvServerInfo_t& kyvServerInfo,
               ApiSessInfo& qrtSessInfo, optStruct& sessOptions, int bBackupActiveLog, int bMountWait,
               uint32_t bufferSize, uint32_t numBuffers, int& cancelled, uint32_t qrtHandle, threshold_s threshold,
               double& elapsedSeconds, uint64_t& bytes, uint32_t& logsBackedUp, uint32_t& logsEligible,
               int bStatistics, char* msgBuffer);

// The query of the log disk's size in bytes (psGetDiskSize unless replaced): returns 0 with
// the size, or the failure's code. setLogDiskSizeQuery puts another query in place (null: the
// default again) and returns the previous one. Process-wide; for tests that need a disk of a
// given number of extents, or one whose size cannot be read.
typedef int (*LogDiskSizeQuery_t)(const char* fileName, uint64_t* totalP);
LogDiskSizeQuery_t setLogDiskSizeQuery(LogDiskSizeQuery_t query);
