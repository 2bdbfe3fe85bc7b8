// Storage-server client layer: the server query (session information and library version)
// and the password change on the storage server.
#pragma once

#include "agent/baseeri.h"
#include "storage/queryeri.h"

// Catalog message that reports a changed password whose session could not be ended.
constexpr int kMsgPasswordChangedLogoffFailed = 5730;

// DQrtQueryServerEri: fills the caller's session-information record (structure version 3)
// from a session, and the library's version when a version record is given.
class DQrtQueryServerEri : public DQrtQueryEri {
public:
    // Own session (logged on with the storage client object's stored values). sessInfoOut is
    // required; versionOut may be null. The caller owns both.
    DQrtQueryServerEri(QrtApiLogonInfo_t* logonInfo, ApiSessInfo* sessInfoOut, qrtApiVersionEx* versionOut);
    // The caller's session.
    DQrtQueryServerEri(DQrtApiStatus* status, uint32_t handle, ApiSessInfo* sessInfoOut, qrtApiVersionEx* versionOut,
                       int* cancelP, char* msgBuffer);

    // Returns 0; 419 without a session (catalog text); 418 when the session query failed
    // (storage text). The version check's outcome does not count.
    int ProcessRequestDetails() override;

private:
    ApiSessInfo* m_sessInfoOutP;
    qrtApiVersionEx* m_versionOutP;
};

// DQrtChangePWEri: logs on with the logon information's current and new password (the logon
// changes it) and logs off.
class DQrtChangePWEri : public DBaseEri {
public:
    // Creates its own status. logonInfo is the caller's and must outlive the request.
    explicit DQrtChangePWEri(QrtApiLogonInfo_t* logonInfo);
    // Uses the caller's status and message buffer (null: the own buffer); the buffer is emptied.
    DQrtChangePWEri(DQrtApiStatus* status, QrtApiLogonInfo_t* logonInfo, char* msgBuffer);
    // Deletes the own status after handing it to LogApiStatus.
    ~DQrtChangePWEri();

    int SetupEnvironment() override { return 0; }
    int CleanupEnvironment() override { return 0; }
    // Returns 0; 415 when the password prompt was cancelled (catalog text); 418 when the
    // logon or the change was refused (storage text; a session started before a refused
    // change is ended); 418 when the password was changed but
    // the session could not be ended (message 5730 with the storage text); 102 when the
    // request could not create its status.
    int ProcessRequestDetails() override;

private:
    DQrtApiStatus* m_apiStatusP;
    int m_ownsStatus;
    char m_ownMsgBuffer[kQrtMsgBufferSize];
    QrtApiLogonInfo_t* m_logonInfoP;
};
