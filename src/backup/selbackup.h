// Database backup: the selective backup request. It backs up every database that the caller
// names (or the caller's ready database records), whether it changed since its last backup or
// not; only the databases that the include-exclude rules exclude are left out.
#pragma once

#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/options.h"
#include "agent/statuscallback.h"
#include "backup/eristeps.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "storage/qrtapi.h"

// Catalog messages: 5208 and 5209 bracket the backup in the storage server's activity log
// (inserts: server name; server name, databases backed up, bytes, seconds, KB per second);
// 5120 sums it up in the activity log (eligible, backed up, excluded, KB per second, bytes,
// seconds); 5327 (kMsgSpecsUnmatched) names the specifications that matched no database
// (status message).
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
class DKyvSelBackEri : public DBaseEri {
public:
    // dbRecords: the caller's ready records (null: the mail server is asked for the databases
    // of dbInfoList). The request backs them up and removes the excluded ones from that list
    // (through its release function); the caller keeps and frees it. bLoggedOnly: only
    // transaction-logged databases are looked for. The other arguments as for the
    // incremental request (there is no preferences file: no pending list is read). Values
    // outside their ranges make the run end with 419 before it starts.
    DKyvSelBackEri(StatusFunc_t statusFunction, void* statusHandle, uint32_t statusMilliSeconds,
                   CLinkedList<dbInfo_s>& dbInfoList, CLinkedList<KyvDbInfo_t*>* dbRecords,
                   uint32_t dbBupSizeEstBufPct, uint32_t numBuffers, uint32_t bufferSize, uint32_t nSessions,
                   uint32_t maxBytesPerTxn, uint16_t maxObjPerTxn, int bLoggedOnly, int bMountWait, int bSubDir,
                   int bRecursive, const char* szVornOptFile, const char* szVornNode, const char* szVornPwd,
                   int bStatistics, QrtPwCallback_t pwCallback);
    ~DKyvSelBackEri();

    int SetupEnvironment() override;
    int CleanupEnvironment() override;

    // Sends a message record with text; an answer of 415 cancels the request.
    void CallbackStatusMsg(const char* text);

    // The run: start record; 5116; mail runtime; the databases (the server's identity for the
    // caller's records, else discovery with 5117 and 5327); logons; 5208; the exclusion
    // filter; the scheduler; then always: 5209 (when 5208 went out), logoffs, the end of the
    // runtime, the finish record, 5120.
    // Returns 0, or: the start record's answer; the mail runtime's code; the identity query's
    // code with its text (caller's records); the discovery's code when it found nothing (1108
    // when nothing matched); 415 (password prompt declined, or cancelled), 418 (logon), 402
    // (session options); the scheduler's code; 419 for values outside their ranges. A non-zero
    // code leaves its text in the message buffer, which also goes to the activity log.
    int ProcessRequestDetails() override;

    uint32_t GetEligibleCount() const { return m_numEligible; }
    uint32_t GetBackedUpCount() const { return m_numBackedUp; }
    uint32_t GetExcludedCount() const { return m_numExcluded; }
    uint64_t GetBytes() const { return m_bytes; }

private:
    bool cancelCheck(int& rc) const;
    // Step 4 or 5: the databases into *m_dbRecords (the request's own list when the caller gave
    // none) and the server's identity. Returns the request's code; a discovery that failed after
    // it found databases returns 0 and leaves its text in m_discoveryFailure.
    int findDatabases(DKyvApiStatus* status, KyvServerInfo_t& server, CLinkedList<KyvDbInfo_t*>& ownList);

    uint32_t m_dbBupSizeEstBufPct;
    StatusCallBack* m_StatusCallBack;
    QrtPwCallback_t m_pwCallback;
    uint32_t m_statusMilliSeconds;
    CLinkedList<dbInfo_s>* m_dbInfoList;
    CLinkedList<KyvDbInfo_t*>* m_dbRecords;
    uint32_t m_numBuffers;
    uint32_t m_bufferSize;
    uint32_t m_nSessions;
    uint32_t m_maxBytesPerTxn;
    uint16_t m_maxObjPerTxn;
    int m_bLoggedOnly;
    int m_bMountWait;
    int m_bSubDir;
    int m_bRecursive;
    int m_bStatistics;
    const char* m_szVornOptFile;
    const char* m_szVornNode;
    const char* m_szVornPwd;
    char m_msgBuffer[kEriTextSize];
    char m_statusText[kEriTextSize];
    // The text of a discovery that failed after it found databases: those are backed up, then
    // the request ends failed with this text.
    char m_discoveryFailure[kEriTextSize];
    int m_preconditionRc = 0;

    uint32_t m_numEligible = 0;
    uint32_t m_numBackedUp = 0;
    uint32_t m_numExcluded = 0;
    uint64_t m_bytes = 0;
};
