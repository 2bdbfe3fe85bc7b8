// Relational-store operations: DKyvArchiveLogRv5Eri, the RV5 log archive request. It has the
// RV5 agent archive the RV5 database's active log at once and records the outcome in the
// storage server's activity log (7032 at the start, then 7033 or 7034).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/statuscallback.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// Catalog messages of the request.
constexpr int kMsgRv5ArchiveLogStatus = 5123;   // status: the archive of the active log starts
constexpr int kMsgRv5ArchiveLogStart = 7032;    // server log: server
constexpr int kMsgRv5ArchiveLogDone = 7033;     // server log: server
constexpr int kMsgRv5ArchiveLogFailed = 7034;   // server log: server

// One request on the caller's thread through ProcessRequest. The texts and callbacks are the
// caller's and must outlive it; the mail-server layer must have been set up.
class DKyvArchiveLogRv5Eri : public DRequestBase {
public:
    // settings: the status function; its interval, the mount-wait flag, the storage texts and
    // the password prompt are kept (traced) and not used: the storage session takes the values
    // stored when the storage layer was set up. rv5User, rv5Password (may be empty), the
    // settings' configFile and rv5PwCallback go to the identity query and to the RV5
    // connection; rv5Node is kept, traced.
    DKyvArchiveLogRv5Eri(const RequestSettings& settings, const char* rv5Node, const char* rv5User,
                         const char* rv5Password, QrtPwCallback_t rv5PwCallback);

    // The archive: start record, status 5116, the mail server's identity, one storage logon,
    // 7032 and status 5123, the RV5 connection, a begin record, the archive, the finish
    // record (with the result reached so far), then the connection's end and the logoff.
    // Returns 0 or the first failure, its text in the message buffer (and the activity log):
    // 415 cancelled; the identity query's code; 418 the logon (storage text) or logoff failed;
    // 102 no memory; the connection's Init code (the agent's text, cut to the buffer); a
    // begin-record answer; the agent's archive code (its text, 7034); 1128 the connection
    // could not be ended.
    int ProcessRequestDetails() override;

private:
    struct Run;
    int details(Run& run);

    QrtPwCallback_t m_rv5PwCallbackP;
    const char* m_szRv5Node;
    const char* m_szRv5User;
    const char* m_szRv5Password;
};
