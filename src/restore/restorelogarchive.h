// Restore: the log restore request. Restores archived transaction-log extents of a mail
// server from the storage server into files (the INTO directory, else the server's
// transaction-log directory), without recovering any database: by log-file names, by the log
// backup records a caller got from a log backup query, or, with neither, the newest archived
// log alone.
#pragma once

#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "restore/restorelogcommon.h"
#include "restore/restorerequest.h"
#include "storage/qrtapi.h"

// Catalog messages of the request (beside 5116 and 157 of restorerequest.h; its pick list is
// of kind kPickListLogBackups): 5331 querying the log backups (status text), 5332 no
// log backup was found, 5335 names that matched no backup (names), 5330 the summary in the
// activity log (found, requested, restored, rate, bytes, seconds).
constexpr int kMsgQueryingLogBackups = 5331;
constexpr int kMsgNoLogBackup = 5332;
constexpr int kMsgNamesNotFound = 5335;
constexpr int kMsgLogRestoreSummary = 5330;

// DKyvRestoreLogArchiveEri: one request object serves one log restore; built, run through
// ProcessRequest and destroyed on the caller's thread by the engine's request function, which
// publishes it as the current request so that an interrupt can cancel it.
//
// Every status record goes through the caller's status function (command 74 on the start,
// begin, end and finish records); the work is bracketed by messages 5236 and 5242 in the
// storage server's activity log (only when something is restored), and message 5330 and, on
// a failure, the failure text go to the activity log.
//
// The mail-server runtime is initialised and ended, and the storage session logged on and
// off, inside ProcessRequestDetails; set-up and clean-up do nothing. Not thread-safe; the
// cancel flag may be set from any thread or a signal handler.
class DKyvRestoreLogArchiveEri : public DKyvRestoreBaseEri {
public:
    // Log-name form: restores the backups of the named log files (may be empty or null: the
    // newest log only). The caller owns the list; a "*" that the request appends to an empty
    // list is taken out again. settings: see DKyvRestoreBaseEri. szIntoPath (at most 2048
    // characters, kept by address) may be null; serverName (copied; empty: the local mail
    // server) may be null.
    DKyvRestoreLogArchiveEri(const RequestSettings& settings, CLinkedList<logInfo_s>* logInfoListP, int bPick,
                             KyvPickCallback_t pickCallbackP, int bReplace, int bInactive, const char* serverName,
                             const char* szIntoPath, nfDate* fromDateTime, nfDate* toDateTime);
    // Backup-record form: restores the caller's log backup records (no pick). The list is
    // worked on in place: sorted, and dropped entries removed and deleted. An empty list
    // behaves like the log-name form without names.
    DKyvRestoreLogArchiveEri(const RequestSettings& settings, CLinkedList<S_qryRespBackupData>* vornLogInfoListP,
                             int bReplace, int bInactive, const char* serverName, const char* szIntoPath,
                             nfDate* fromDateTime, nfDate* toDateTime);
    ~DKyvRestoreLogArchiveEri();

    // Runs the request. Returns 0 (also when every entry was dropped) or:
    //   the start record's answer (415 also cancels); the mail runtime's code with its text;
    //   the mail-server queries' codes with their texts (1119: no "TRANSLOG_Path");
    //   1702 an INTO directory longer than 2048 characters;
    //   415 the password prompt was declined, or the request was cancelled (also by the pick
    //   list's 300); 402 any other logon failure (storage text);
    //   112, 113 or 1120 no log backup found (text 5332); the log query's other codes;
    //   1308 the newest log's name is not a log object's name; 102 no memory;
    //   419 a pick was asked for without a pick function; the pick function's code;
    //   500 the logs to restore belong to two log identifiers;
    //   restoreLogList's code (402 when a log was not restored);
    //   402 the logoff or the runtime's end failed after everything else succeeded.
    // The failure text is in the message buffer (GetMessageBuffer).
    int ProcessRequestDetails() override;

    // The counts of the last run: backups found (before any filter), handed to the restore,
    // restored; the bytes and seconds.
    uint32_t GetLogsFound() const { return m_logsFound; }
    uint32_t GetLogsRequested() const { return m_logsRequested; }
    uint32_t GetLogsRestored() const { return m_logsRestored; }

private:
    // What both forms do: a null logInfoListP takes the own log-name list, a null
    // vornLogInfoListP the own backup list.
    DKyvRestoreLogArchiveEri(const RequestSettings& settings, CLinkedList<logInfo_s>* logInfoListP,
                             CLinkedList<S_qryRespBackupData>* vornLogInfoListP, int bPick,
                             KyvPickCallback_t pickCallbackP, int bReplace, int bInactive, const char* serverName,
                             const char* szIntoPath, nfDate* fromDateTime, nfDate* toDateTime);
    // The steps of ProcessRequestDetails; each returns the code it leaves.
    int identityAndLogDir(DKyvApiStatus& mailStatus, char* logDir);
    int newestLogId(DQrtApiStatus& status, bool& known, UNIVERSALDOCID& latestLogId);
    int queryLogBackups(DQrtApiStatus& status, bool newestQueried);
    // A query's failure: 5332 for "nothing found", else the query's text. Returns rc.
    int queryFailure(int rc, const char* queryText);
    void dropOtherLogIds(const UNIVERSALDOCID& latestLogId, int& listChanged);
    // Drops the records whose file stands in logDir, each with msgNum (naming the file).
    void dropExistingFiles(const char* logDir, int msgNum, int& listChanged);
    void dropEntry(S_qryRespBackupData*& record, int& listChanged);
    int pick(int listChanged);
    int checkOneLogId();
    void dropOlderDuplicates();
    int restoreList(DQrtApiStatus& status, const char* logDir, int bReplace);
    void finish(int rc);

    // Members the request keeps from its construction (the database restore's names).
    CLinkedList<S_qryRespBackupData>* m_VornBUInfoListP;
    int m_bReplace;
    int m_bInactive;
    nfDate* m_fromDateTime;
    nfDate* m_toDateTime;
    const char* m_szRestoreIntoPath;

    // The log restore's own.
    CLinkedList<S_qryRespBackupData> m_ownBackupList;
    CLinkedList<logInfo_s>* m_logInfoListP;
    CLinkedList<logInfo_s> m_ownLogInfoList;

    // State of one run.
    uint32_t m_logsFound = 0;
    uint32_t m_logsRequested = 0;
    uint32_t m_logsRestored = 0;
};
