// Relational-store operations: DKyvFullBackEri, the full backup of every mail database of the
// server in one run: the classic (QFB file) databases through the database backup scheduler
// over several storage sessions, then the RV5-held ones through one backup of the whole RV5
// database by the RV5 agent, grouped on the storage server with their mail databases. One
// session more than the configured number is logged on; the first (the control session)
// carries the storage server's log messages (5214, 5246), the exclusion check and the RV5
// backup's grouping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/statuscallback.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// Catalog messages of the request.
constexpr int kMsgFullBackQueryClassic = 5117;  // status: the classic query starts
constexpr int kMsgFullBackStart = 5214;         // server log: server
constexpr int kMsgFullBackEnd = 5246;           // server log: server, backed up, RV5 backups, bytes, s, rate
constexpr int kMsgFullBackSummary = 7068;       // activity log: found, backed up, excluded, RV5 flag,
                                                // RV5 backups, rate, bytes, seconds

// One request on the caller's thread through ProcessRequest. Texts and callbacks are the
// caller's and must outlive it; the mail-server layer must have been set up. The parallel-RV5
// flag of the option record is not taken: no option sets it.
class DKyvFullBackEri : public DRequestBase {
public:
    // settings: numBuffers, bufferSize (KB), nSessions, maxBytesPerTxn, maxObjPerTxn and
    // sizeEstPct tune the classic part; the storage texts and the password prompt are kept
    // (traced) and not used: the sessions take the values stored when the storage layer was set
    // up; configFile goes to the RV5 query and the RV5 connection. The rv5* values tune the RV5
    // backup; rv5User, rv5Password (may be empty) and rv5PwCallback go to the RV5 query and the
    // RV5 connection.
    DKyvFullBackEri(const RequestSettings& settings, uint32_t rv5Buffers, uint32_t rv5BufferSize,
                    uint32_t rv5Parallelism, uint32_t rv5Sessions, const char* rv5Node, const char* rv5User,
                    const char* rv5Password, QrtPwCallback_t rv5PwCallback);

    // The backup. Returns 0 or the first failure, its text in the message buffer (and the
    // activity log): a non-zero start-record answer; 415 cancelled (also a declined storage
    // password prompt); the mail runtime's or a query's code; 1108 no database at all (before
    // any logon); 418 a logon failed (storage text); 402 session options unreadable, the mail
    // runtime or the RV5 connection could not be ended; the scheduler's code (the RV5 part is
    // then skipped); 102 no memory; the RV5 connection's Init code (message 1128 and the text
    // in the activity log); the RV5 backup's code. Failed logoffs leave the result alone and
    // write message 418 and the storage text to the activity log.
    int ProcessRequestDetails() override;

private:
    struct Run;
    int details(Run& run);
    int query(Run& run, bool rv5);
    int logon(Run& run);
    void logoff(Run& run, uint32_t handle);
    int rv5Part(Run& run, int rc);
    int windDown(Run& run, int rc);
    bool cancelled() const { return GetCancelStatus() == 1; }

    QrtPwCallback_t m_rv5PwCallbackP;
    uint32_t m_rv5Buffers;
    uint32_t m_rv5BufferSize;
    uint32_t m_rv5Parallelism;
    uint32_t m_rv5Sessions;
    const char* m_szRv5node;
    const char* m_szRv5user;
    const char* m_szRv5Password;
};
