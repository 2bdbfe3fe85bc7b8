// Database backup: the incremental backup request. It backs up the mail server's databases
// that match the caller's specifications and changed since their last backup, and expires the
// backups of databases that are gone or excluded, keeping those of restored databases that
// still await activation.
#pragma once

#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "backup/eristeps.h"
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
class DKyvIncrBackEri : public DBaseEri {
public:
    // statusFunction and statusHandle (both may be null) receive the status records;
    // dbInfoList (at least one specification, kept by the caller for the request's life):
    // databases or directories; dbBupSizeEstBufPct (at most 1000) pads the size estimates;
    // numBuffers (2 to 8) and bufferSize (64 to 8192 KB) shape each run's ring; nSessions
    // storage sessions back up at once (at least 1); maxBytesPerTxn (KB, 0 none) and
    // maxObjPerTxn group databases into storage transactions; bSubDir: specifications include
    // sub-directories; bRecursive: directories are searched recursively; szVornOptFile,
    // szVornNode, szVornPwd (not null; kept, never used beyond the trace, the password never
    // traced); szConfigFile: the preferences file, beside which the pending-database file lies
    // (may be null: the client configuration file's folder); bStatistics: every successful
    // run writes its statistics to the activity log; pwCallback: kept, not called.
    // Values outside these ranges make the run end with 419 before it starts.
    DKyvIncrBackEri(StatusFunc_t statusFunction, void* statusHandle, uint32_t statusMilliSeconds,
                    CLinkedList<dbInfo_s>& dbInfoList, uint32_t dbBupSizeEstBufPct, uint32_t numBuffers,
                    uint32_t bufferSize, uint32_t nSessions, uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn,
                    int bMountWait, int bSubDir, int bRecursive, const char* szVornOptFile, const char* szVornNode,
                    const char* szVornPwd, const char* szConfigFile, int bStatistics, QrtPwCallback_t pwCallback);
    ~DKyvIncrBackEri();

    // Both do nothing and return 0: the run keeps its runtime and sessions inside
    // ProcessRequestDetails.
    int SetupEnvironment() override;
    int CleanupEnvironment() override;

    // Sends a message record with text; an answer of 415 cancels the request.
    void CallbackStatusMsg(const char* text);

    // The run: start record; 5116; mail runtime; discovery (5117; nothing matched is an empty
    // list); logons; 5206; the backup query (158); the exclusion and unchanged filters; the
    // scheduler; then always: the backups to keep (of listed databases not excluded while sent,
    // and of pending databases), the expiry of the others (1319), 5207, logoffs, the end of
    // the runtime, the finish record, 5121.
    // Returns 0, or: the start record's answer; the mail runtime's code; the discovery's code;
    // 415 (password prompt declined, or cancelled), 418 (logon), 402 (session options, or the
    // end of the runtime); the backup query's code other than 112 and 113; the scheduler's
    // code; 419 for a request built with values outside their ranges. A non-zero code leaves
    // its text in the message buffer (the catalog text when nothing else said why), which also
    // goes to the activity log.
    int ProcessRequestDetails() override;

    // Counts of the last run.
    uint32_t GetInspectedCount() const { return m_numInspected; }
    uint32_t GetBackedUpCount() const { return m_numBackedUp; }
    uint32_t GetExcludedCount() const { return m_numExcluded; }
    uint32_t GetExpiredCount() const { return m_numExpired; }
    uint64_t GetBytes() const { return m_bytes; }

private:
    bool cancelCheck(int& rc) const;

    uint32_t m_dbBupSizeEstBufPct;
    StatusCallBack* m_StatusCallBack;
    QrtPwCallback_t m_pwCallback;
    uint32_t m_statusMilliSeconds;
    CLinkedList<dbInfo_s>* m_dbInfoList;
    uint32_t m_numBuffers;
    uint32_t m_bufferSize;
    uint32_t m_nSessions;
    uint32_t m_maxBytesPerTxn;
    uint16_t m_maxObjPerTxn;
    int m_bMountWait;
    int m_bSubDir;
    int m_bRecursive;
    int m_bStatistics;
    const char* m_szVornOptFile;
    const char* m_szVornNode;
    const char* m_szVornPwd;
    const char* m_szConfigFile;
    char m_msgBuffer[kEriTextSize];
    char m_statusText[kEriTextSize];
    int m_preconditionRc = 0;

    uint32_t m_numInspected = 0;
    uint32_t m_numBackedUp = 0;
    uint32_t m_numExcluded = 0;
    uint32_t m_numExpired = 0;
    uint64_t m_bytes = 0;
};
