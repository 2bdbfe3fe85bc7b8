// Database backup: the selective backup request. It backs up every database that the caller
// names (or the caller's ready database records), whether it changed since its last backup or
// not; only the databases that the include-exclude rules exclude are left out.
#pragma once

#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/options.h"
#include "backup/dbbackup.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "storage/qrtapi.h"

// Catalog messages: 5208 and 5209 bracket the backup in the storage server's activity log
// (inserts: server name; server name, databases backed up, bytes, seconds, KB per second);
// 5120 sums it up in the activity log (eligible, backed up, excluded, KB per second, bytes,
// seconds); 5327 (kMsgSpecsUnmatched) names the specifications that matched no database
// (status message), and the names without wildcards among them as the failure text.
constexpr int kMsgSelBackupStarted = 5208;
constexpr int kMsgSelBackupEnded = 5209;
constexpr int kMsgSelBackupSummary = 5120;

// DKyvSelBackEri: one selective backup. Built, run with ProcessRequest on the caller's thread
// and destroyed by the engine's request function (as its own class: the destructor is not
// virtual), with the process's storage wrapper and shared mail object set up.
//
// Status records through the caller's function: a start record, message records (5116, 5117
// when the mail server is asked, 5327, a query's failure text when databases are at hand), a
// begin and an end record per database, and a finish record with the counts eligible,
// eligible, backed up, excluded, the bytes, seconds and the return code. An answer of 415 to
// any record cancels the request; a non-zero answer to the start record ends it with that
// answer before anything is done.
//
// The run (see DKyvDbBackupEri): the databases are the caller's records (only the server's
// identity is asked for), else discovery's (5117 and 5327); then the exclusion filter.
// Returns 0, or: the start record's answer; the mail runtime's code; the identity query's
// code with its text (caller's records); the discovery's code when it found nothing (1108
// when nothing matched), or 402 with its text after the backup of what it found; 415
// (password prompt declined, or cancelled), 418 (logon), 402 (session options); the
// scheduler's code; 1108 with message 5327 naming them when databases named without
// wildcards matched nothing (after the backup of the rest); 419 for values outside their
// ranges. A non-zero code leaves its text in the message buffer, which also goes to the
// activity log.
class DKyvSelBackEri : public DKyvDbBackupEri {
public:
    // dbRecords: the caller's ready records (null: the mail server is asked for the databases
    // of dbInfoList). The request backs them up and removes the excluded ones from that list
    // (through its release function); the caller keeps and frees it. bLoggedOnly: only
    // transaction-logged databases are looked for. The other arguments as for the
    // incremental request (there is no preferences file: no pending list is read). Values
    // outside their ranges make the run end with 419 before it starts.
    DKyvSelBackEri(const RequestSettings& settings, CLinkedList<dbInfo_s>& dbInfoList,
                   CLinkedList<KyvDbInfo_t*>* dbRecords, int bLoggedOnly, int bSubDir, int bRecursive);

private:
    // Step 4 or 5: the databases into *run.dbList and the server's identity. Returns the
    // request's code; a discovery that failed after it found databases returns 0 and leaves its
    // text in m_discoveryFailure.
    int findDatabases(Run& run) override;
    void chooseDatabases(Run& run, int& rc) override;
    void closeRun(Run& run, int& rc) override;
    void writeSummary(const RequestFigures& figures) override;

    int m_bLoggedOnly;
    // The text of a discovery that failed after it found databases: those are backed up, then
    // the request ends failed with this text.
    char m_discoveryFailure[kRequestTextSize];
};
