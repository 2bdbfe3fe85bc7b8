// Database backup and log archiving: the log inactivation request. It inactivates the archived
// transaction-log extents of one mail server that no active database backup can need any
// more: an extent whose log identifier no database backup carries, and an extent numbered
// below the lowest extent that the database backups of its identifier record.
#pragma once

#include <cstdint>

#include "mailapi/kyvinfo.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"
#include "storage/serverlog.h"
#include "telva.h"

// Catalog messages: 5231 / 5232 bracket the run in the storage server's activity log (inserts:
// server name; server name and the count); per extent 5235 (being inactivated), 5234
// (inactivated), 5233 (not inactivated), each with the extent's file name, cached and sent
// after the run.
constexpr int kMsgInactivationBegins = 5231;
constexpr int kMsgInactivationEnds = 5232;
constexpr int kMsgLogNotInactivated = 5233;
constexpr int kMsgLogInactivated = 5234;
constexpr int kMsgLogInactivating = 5235;

// The lowest log extent that the database backups of one log identifier need.
struct dbLogEntry_s {
    UNIVERSALDOCID logId;
    uint32_t logExtent;
};
static_assert(sizeof(dbLogEntry_s) == 20, "dbLogEntry_s is 20 bytes");

// DKyvInactLogsEri: the log inactivation request. Built by the engine's request function, run
// through ProcessRequest on the caller's thread (the process's storage wrapper set up; the
// mail library loaded when the server name is to be looked up), destroyed by its builder.
// Created and destroyed as its own class (no virtual destructor).
class DKyvInactLogsEri : public DRequestBase {
public:
    // settings: the storage texts (node and options file traced; the logon takes the storage
    // wrapper's stored values; the password is never traced); no status function (the run
    // sends no status records). szKyvServerName: the mail server whose logs are examined, the
    // caller's buffer of at least 65 bytes; when it is empty the request looks the name up and
    // writes it there. A null name is taken as an empty one, looked up into a buffer of the
    // request's own. numLogsInactivatedP: the caller's counter, set to 0 here (null: the
    // request counts for itself).
    DKyvInactLogsEri(const RequestSettings& settings, char* szKyvServerName, uint16_t* numLogsInactivatedP);
    ~DKyvInactLogsEri();

    // The run: logon; the server name (looked up through the mail runtime when empty); 5231;
    // the server's active database backups and the lowest extent each log identifier needs;
    // the server's active log objects; the inactivations, in storage transactions of at most
    // the session's maximum of objects; the cached per-extent messages; 5232; logoff.
    // Only inactivations of committed transactions are counted.
    // Returns 0, or:
    //   415 the password prompt was declined, or cancelled before the inactivations began;
    //   402 the logon failed, a transaction could not begin or end, an inactivation was
    //       refused (the loop goes on), or the logoff failed (each with the storage text);
    //   the mail runtime's or the identity query's code with its text;
    //   a backup query's code (not 112 or 113, which mean there is nothing) with its text;
    //   102 no memory.
    // A non-zero code leaves its text in the message buffer (the catalog text for the code
    // when nothing else said why), which also goes to the activity log.
    int ProcessRequestDetails() override;

    // The server name in use (the caller's buffer or the request's own).
    const char* GetServerName() const { return m_szKyvServerName; }

private:
    void logOn();
    void lookUpServerName();
    int queryBackups(int queryType, CLinkedList<S_qryRespBackupData>& results);
    int buildDbLogList(CLinkedList<S_qryRespBackupData>& dbBackups, CLinkedList<dbLogEntry_s>& dbLogList);
    // The inactivations; the per-extent messages go to messages.
    void inactivateLogs(CLinkedList<S_qryRespBackupData>& returnLogList, CLinkedList<dbLogEntry_s>& dbLogList,
                        CLinkedList<s_vornMsgList>& messages);
    // Storage failures: the storage text into the message buffer, 402 (the first failure
    // stays the request's code).
    void storageFailure(int code);

    char* m_szKyvServerName;
    uint16_t* m_numLogsInactivatedP;

    char m_ownServerName[sizeof(KyvServerInfo_t::serverName)];
    uint16_t m_ownCount = 0;
    int m_rc = 0;
    uint32_t m_qrtHandle = 0;
    DQrtApiStatus m_qrtStatus;
    ApiSessInfo m_sessInfo;
};
