// Database backup: the incremental backup request. It backs up the mail server's databases
// that match the caller's specifications and changed since their last backup, and expires the
// backups of databases that are gone or excluded, keeping those of restored databases that
// still await activation.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "backup/dbbackup.h"
#include "storage/qrtapi.h"

// Catalog messages: 5206 and 5207 bracket the backup in the storage server's activity log
// (inserts: server name; server name, databases backed up, bytes, seconds, KB per second);
// 5121 sums it up in the activity log (inspected, backed up, excluded, expired, KB per second,
// bytes, seconds).
constexpr int kMsgIncrBackupStarted = 5206;
constexpr int kMsgIncrBackupEnded = 5207;
constexpr int kMsgIncrBackupSummary = 5121;

// DKyvIncrBackEri: one incremental backup. The engine's request function builds it, runs it
// with ProcessRequest on the caller's thread and destroys it (as its own class: the
// destructor is not virtual). Before the run the process's storage wrapper (gQrtApiObjP) is
// set up with the logon values and the shared mail object (gKyvApiObjP) is set up; the
// request initialises and ends the mail runtime for itself.
//
// Status records through the caller's function: a start record, message records (5116, 5117,
// 158, the expiry line), a begin and an end record per database (the end records of expired
// backups carry 1319 and message 159), and a finish record with the counts inspected,
// inspected, backed up, excluded, expired, the bytes, seconds and the return code. An answer
// of 415 to any record cancels the request; a non-zero answer to the start record ends it
// with that answer before anything is done.
// The run (see DKyvDbBackupEri): discovery (5117; nothing matched is an empty list); after
// the start message the backup query (158), the exclusion and unchanged filters; after the
// backup: the backups to keep (of listed databases not excluded while sent, and of pending
// databases), the expiry of the others (1319).
// Returns 0, or: the start record's answer; the mail runtime's code; the discovery's code;
// 415 (password prompt declined, or cancelled), 418 (logon), 402 (session options, or the
// end of the runtime); the backup query's code other than 112 and 113; the scheduler's
// code; 1108 with message 5327 naming them when databases named without wildcards matched
// nothing, looked up alone or through the folders (after all the rest);
// 419 for a request built with values outside their ranges. A non-zero code leaves its text
// in the message buffer (the catalog text when nothing else said why), which also goes to
// the activity log.
class DKyvIncrBackEri : public DKyvDbBackupEri {
public:
    // settings: the status function and interval, the ring (numBuffers 2 to 8, bufferSize 64
    // to 8192 KB), nSessions storage sessions that back up at once (at least 1), sizeEstPct (at
    // most 1000) pads the size estimates, maxBytesPerTxn (KB, 0 none) and maxObjPerTxn group
    // databases into storage transactions, the mount-wait and statistics flags, the storage
    // texts (not null; used beyond the trace only by the storage object, the password never
    // traced) and configFile: the preferences file, beside which the pending-database file lies
    // (may be null: the client configuration file's folder). dbInfoList (at least one
    // specification, kept by the caller for the request's life): databases or directories;
    // bSubDir: specifications include sub-directories; bRecursive: directories are searched
    // recursively. Settings outside these ranges make the run end with 419 before it starts;
    // the specifications are the caller's to check (checkSpecifications; asserted).
    DKyvIncrBackEri(const RequestSettings& settings, CLinkedList<dbInfo_s>& dbInfoList, int bSubDir, int bRecursive);

    // The request's own precondition beside the settings, checked by its builder before the
    // request is built: at least one specification. 0 or 419.
    static int checkSpecifications(const CLinkedList<dbInfo_s>& dbInfoList);

    // The run of the base, with this request's own steps.
    int ProcessRequestDetails() override;

private:
    // The state of the steps only this request takes.
    struct Extra;

    int findDatabases(Run& run) override;
    void chooseDatabases(Run& run, int& rc) override;
    void afterBackup(Run& run, int& rc) override;
    void closeRun(Run& run, int& rc) override;
    void writeSummary(const RequestFigures& figures) override;

    Extra* m_extra = nullptr;  // the current run's, during ProcessRequestDetails
};
