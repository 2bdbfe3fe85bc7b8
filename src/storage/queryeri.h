// Storage-server client layer: the base of every request that queries the storage server. A
// request either opens its own session (logon in SetupEnvironment, logoff in
// CleanupEnvironment, run through ProcessRequest) or borrows its caller's session (the caller
// runs ProcessRequestDetails alone and logs off itself).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "storage/qrtapi.h"

// Size of the storage client texts that requests put into their message buffer.
constexpr unsigned kQrtRequestTextSize = 1024;

// Puts the catalog text of the message for rc (agentRcMessage), formatted with the inserts,
// into buffer[size] (empty when it cannot be formatted). Returns rc.
int qrtCatalogText(int rc, char* buffer, size_t size, ...);
// Puts the storage client's text for code (at most 1023 characters) into buffer. Returns 418.
int qrtStorageText(DBaseApiStatus* status, uint32_t handle, int code, char* buffer);

// DQrtQueryEri: request base with the session choice, the API status that times every
// storage call, the session information and the request's two texts.
//
// Not thread-safe: a request runs on its caller's thread. A borrowed session is not used for
// anything else until the query returns.
class DQrtQueryEri : public DBaseQueryEri {
public:
    // Own session, own status, own (cleared) session information and message buffer.
    DQrtQueryEri();
    // The same; logonInfo is required (a null one stops the process).
    explicit DQrtQueryEri(QrtApiLogonInfo_t* logonInfo);
    // The same, with the caller's session information record (when given), which is cleared.
    DQrtQueryEri(QrtApiLogonInfo_t* logonInfo, ApiSessInfo* sessInfo);
    // The caller's session: its status, handle, cancel integer, session information (not
    // cleared; may be null) and message buffer (not emptied; null: the own buffer, emptied).
    DQrtQueryEri(DQrtApiStatus* status, uint32_t handle, int* cancelP, ApiSessInfo* sessInfo, char* msgBuffer);
    // With an own status, hands it to LogApiStatus and clears its counters.
    ~DQrtQueryEri();

    // Logs on with the storage client object's stored values. Returns 0; 415 when the password
    // prompt was cancelled (catalog text in the message buffer and the activity log); 418 for
    // any other logon failure (the storage client's text, likewise; a session the failed
    // logon started is ended).
    int SetupEnvironment() override;
    // Logs off the own session, if any. Returns 0, or 418 (the storage client's text in the
    // message buffer) when the logoff failed.
    int CleanupEnvironment() override;

    // Turns the request into one on the caller's session (none of the arguments may be null
    // or 0).
    void SetVkrApiInstance(DQrtApiStatus* status, ApiSessInfo* sessInfo, uint32_t handle);
    // Points the message buffer at buffer (not null), emptied.
    void SetErrorTextBuffer(char* buffer);

    // The not-found text: the names the storage server did not know.
    const char* GetNotFoundText() const { return m_notFoundTextP; }

protected:
    // The session the query runs on: the own one, else the borrowed one (0: none).
    uint32_t queryHandle() const { return m_qrtHandle != 0 ? m_qrtHandle : m_qrtHandleParm; }
    // Catalog / storage texts into the message buffer (see the free functions above).
    int catalogText(int rc, ...);
    int storageText(int code);

    QrtApiLogonInfo_t* m_logonInfoP = nullptr;
    DQrtApiStatus* m_apiStatusP;
    DQrtApiStatus m_ownApiStatus;
    ApiSessInfo* m_sessInfoP;
    ApiSessInfo m_ownSessInfo;
    char m_ownMsgBuffer[kQrtMsgBufferSize];
    char m_ownNotFoundText[kQrtMsgBufferSize];
    uint32_t m_qrtHandle = 0;
    uint32_t m_qrtHandleParm = 0;

private:
    void initOwn(QrtApiLogonInfo_t* logonInfo, ApiSessInfo* sessInfo);
};
