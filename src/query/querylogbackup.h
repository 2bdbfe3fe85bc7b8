// Backup queries: the log backup query. Lists the stored backups of archived transaction-log
// extents of one mail server for a list of log-file names, optionally for one day or a range
// of days, active only or active and inactive.
#pragma once

#include "query/querydbbackup.h"

// DKyvQueryLogBackupEri: a database backup query switched to the log file space
// ("/<server>.KYVLOGS", type "API:KyvoraData") with its own query names and no pairing. Runs
// on the caller's thread; created on the stack.
//
// Query names of one log-file name (d: the session's directory delimiter): high-level name
// d + the directory part (leading delimiters of the name skipped; empty without one) + "*";
// low-level name d + the last component, + ".txn" when it holds neither "*" nor ".". An
// over-long name is queried without the "*" (1024 characters) or ".txn" (253) it would get.
//
// Dates: no first date, every backup; a first date alone, the backups inserted on that day
// (the date compares with its time of day, so only 00:00:00 matches anything); both dates, the
// backups inserted from the first day to the second, both included at 00:00:00. A second date
// alone filters nothing.
//
// The caller owns the log-name list, the dates and the result list (which must be given) with
// its elements; the request owns its query names.
class DKyvQueryLogBackupEri : public DKyvQueryBackupEri {
public:
    // Own session (run through ProcessRequest). inactive 1: active and inactive backups,
    // otherwise active only. compare (may be null): the final order.
    DKyvQueryLogBackupEri(QrtApiLogonInfo_t* logon, char* server, CLinkedList<logInfo_s>* logNames, int inactive,
                          nfDate* firstDate, nfDate* secondDate, CLinkedList<S_qryRespBackupData>* results,
                          int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*));
    // The caller's session, cancel integer and session information.
    DKyvQueryLogBackupEri(DQrtApiStatus* status, unsigned int handle, char* server, CLinkedList<logInfo_s>* logNames,
                          int inactive, nfDate* firstDate, nfDate* secondDate,
                          CLinkedList<S_qryRespBackupData>* results, int* cancel, ApiSessInfo* sessInfo,
                          int (*compare)(S_qryRespBackupData*, S_qryRespBackupData*));
    ~DKyvQueryLogBackupEri();

    // Runs the query. Returns 0 with the backups sorted by relative name and newest first
    // (or by compare), each object once, the log records decoded; or:
    // 1120 nothing found (message 5332);
    // 113 no log file space of the server (message 5810, insert the server name);
    // 112 file spaces but none usable (message 5812: the log-file names and the server name);
    // 1316 / 1317 a name that does not fit (its catalog text; nothing queried);
    // 419 no log-name list, result list or session; the storage query's codes with its text.
    // After a run the not-found text (GetNotFoundText) lists the log-file names the storage
    // server found nothing for, separated by ",".
    int ProcessRequestDetails() override;

    const CLinkedList<S_qrtObjName>& GetLogQueryNames() const { return m_logQueryNames; }

private:
    // Builds the query names of one log-file name and records them in map. 0 or a code.
    int buildLogQueryName(const char* logName, char delimiter, objFilespecList_t& map);
    void logFileNames(char* out, size_t size) const;

    CLinkedList<logInfo_s>* m_logNameListP;
    CLinkedList<S_qrtObjName> m_logQueryNames;
};
