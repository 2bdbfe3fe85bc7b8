// Database backup and log archiving: the log archive request. One run initialises the mail
// runtime, reads the server's identity, logs on to the storage server, runs one archiving pass
// (backupLogs) between a start and an end message in the storage server's activity log, and
// reports the totals to the caller's status function and the activity log.
#pragma once

#include <cstdint>

#include "backup/archivepass.h"
#include "mailapi/kyvapi.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// Catalog messages of the request: 5210 and 5211 in the storage server's activity log; 5122
// the summary in the activity log.
constexpr int kMsgLogArchiveBegins = 5210;
constexpr int kMsgLogArchiveEnds = 5211;
constexpr int kMsgLogArchiveSummary = 5122;

// DKyvArchiveLogsEri: the log archive request. Built by the engine's request function from the
// run's options, run through ProcessRequest on the caller's thread (the process's storage
// wrapper set up, the mail library loaded), destroyed by its builder. Created and destroyed as
// its own class (no virtual destructor).
class DKyvArchiveLogsEri : public DRequestBase {
public:
    // settings: the status function (may be null) receives every status record of the run;
    // statusMilliSeconds: progress interval of the runs; sizeEstPct: traced only (at most
    // 1000); numBuffers 2-8 and bufferSize 64-8192 KB: the runs' ring; bMountWait: wait for
    // volume mounts; the storage texts: used by the storage wrapper only (the logon takes its
    // stored values; the password is never traced); bStatistics 1: each run's statistics go to
    // the activity log. bBackupActiveLog 1: the active log may be archived; threshold: the
    // disk percentages, taken as given. The ranges and non-null texts are the caller's to
    // guarantee (asserted).
    DKyvArchiveLogsEri(const RequestSettings& settings, int bBackupActiveLog, threshold_s threshold);
    ~DKyvArchiveLogsEri();

    // The run: start record (a non-zero answer ends the work with that code; 415 also sets
    // the cancel flag), status text 5116, mail runtime, server identity, status text 157,
    // logon, session options, 5210, backupLogs, 5211 (only after 5210), logoff, end of the
    // runtime, finish record (eligible twice, archived; bytes, seconds, code), summary 5122.
    // Returns 0, or:
    //   the start record's answer;
    //   the mail runtime's code (its text), the identity query's code (its text);
    //   415 the password prompt was declined or the request was cancelled;
    //   402 the logon, the session options or (after success) the logoff failed (storage text);
    //   backupLogs' code with its text.
    // A non-zero code leaves its text in the message buffer (the catalog text for the code when
    // nothing else said why), which also goes to the activity log.
    int ProcessRequestDetails() override;

    // Totals of the last run.
    uint32_t GetLogsEligible() const { return m_logsEligible; }
    uint32_t GetLogsBackedUp() const { return m_logsBackedUp; }
    uint64_t GetBytes() const { return m_bytes; }

private:
    // The work steps (after the start record); each sets m_rc and the message buffer.
    void initMailRuntime();
    void readServerIdentity();
    void logOn();
    void readSessionOptions();
    // 0 with the cancel flag clear; else m_rc becomes 415 (when no code is set yet).
    bool cancelCheck();
    void closingSteps();

    int m_bBackupActiveLog;
    threshold_s m_threshold;

    // Working state of one run.
    int m_rc = 0;
    bool m_mailInitDone = false;
    bool m_loggedOn = false;
    bool m_startMessageSent = false;
    uint32_t m_qrtHandle = 0;
    DQrtApiStatus m_qrtStatus;
    DKyvApiStatus m_kyvStatus;
    KyvServerInfo_t m_serverInfo;
    ApiSessInfo m_sessInfo;
    optStruct m_sessOptions;
    double m_elapsedSeconds = 0;
    uint64_t m_bytes = 0;
    uint32_t m_logsBackedUp = 0;
    uint32_t m_logsEligible = 0;
};
