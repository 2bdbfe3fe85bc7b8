// Relational-store operations: DKyvArchiveLogRv5Eri, the RV5 log archive request. It has the
// RV5 agent archive the RV5 database's active log at once and records the outcome in the
// storage server's activity log (7032 at the start, then 7033 or 7034).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/statuscallback.h"
#include "storage/qrtapi.h"

// The request's message buffer and status text: 2303 characters and the terminator.
constexpr size_t kArchiveLogRv5TextSize = 2304;

// Catalog messages of the request.
constexpr int kMsgRv5ArchiveLogStatus = 5123;   // status: the archive of the active log starts
constexpr int kMsgRv5ArchiveLogStart = 7032;    // server log: server
constexpr int kMsgRv5ArchiveLogDone = 7033;     // server log: server
constexpr int kMsgRv5ArchiveLogFailed = 7034;   // server log: server

// One request on the caller's thread through ProcessRequest. The texts and callbacks are the
// caller's and must outlive it; the mail-server layer must have been set up.
class DKyvArchiveLogRv5Eri : public DBaseEri {
public:
    // statusMilliSeconds, bMountWait, vornOptFile, vornNode, vornPwd, rv5Node and pwCallback
    // are kept (traced) and not used: the storage session takes the values stored when the
    // storage layer was set up. rv5User, rv5Password (may be empty), configFile and
    // rv5PwCallback go to the identity query and to the RV5 connection.
    DKyvArchiveLogRv5Eri(StatusFunc_t statusFunc, void* statusHandle, uint32_t statusMilliSeconds, int bMountWait,
                         const char* configFile, const char* vornOptFile, const char* vornNode, const char* vornPwd,
                         const char* rv5Node, const char* rv5User, const char* rv5Password,
                         QrtPwCallback_t pwCallback, QrtPwCallback_t rv5PwCallback);
    ~DKyvArchiveLogRv5Eri();

    // Both do nothing and return 0.
    int SetupEnvironment() override;
    int CleanupEnvironment() override;
    // The archive: start record, status 5116, the mail server's identity, one storage logon,
    // 7032 and status 5123, the RV5 connection, a begin record, the archive, the finish
    // record (with the result reached so far), then the connection's end and the logoff.
    // Returns 0 or the first failure, its text in the message buffer (and the activity log):
    // 415 cancelled; the identity query's code; 418 the logon (storage text) or logoff failed;
    // 102 no memory; the connection's Init code (the agent's text, cut to the buffer); a
    // begin-record answer; the agent's archive code (its text, 7034); 1128 the connection
    // could not be ended.
    int ProcessRequestDetails() override;

    // Sends a message record (type 2) with text; an answer of 415 sets the cancel flag.
    int CallbackStatusMsg(const char* text);

private:
    struct Run;
    int details(Run& run);
    void statusMessage(int msgNum);

    StatusCallBack* m_StatusCallBack;
    QrtPwCallback_t m_pwCallbackP;
    QrtPwCallback_t m_rv5PwCallbackP;
    uint32_t m_statusMilliSeconds;
    int m_bMountWait;
    const char* m_szConfigFile;
    const char* m_szVornOptFile;
    const char* m_szVornNode;
    const char* m_szVornPwd;
    const char* m_szRv5Node;
    const char* m_szRv5User;
    const char* m_szRv5Password;
    char m_msgBuffer[kArchiveLogRv5TextSize];
    char m_szStatusText[kArchiveLogRv5TextSize];
};
