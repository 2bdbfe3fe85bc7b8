// Storage-server client layer: server query and password change.
#include "storage/queryserver.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "agent/agenttrace.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

// sessInfoOut is the caller's output record, apart from m_sessInfoP, the record the base class
// logs on with.
DQrtQueryServerEri::DQrtQueryServerEri(QrtApiLogonInfo_t* logonInfo, ApiSessInfo* sessInfoOut,
                                       qrtApiVersionEx* versionOut)
    : DQrtQueryEri(logonInfo), m_sessInfoOutP(sessInfoOut), m_versionOutP(versionOut) {}

DQrtQueryServerEri::DQrtQueryServerEri(DQrtApiStatus* status, uint32_t handle, ApiSessInfo* sessInfoOut,
                                       qrtApiVersionEx* versionOut, int* cancelP, char* msgBuffer)
    : DQrtQueryEri(status, handle, cancelP, nullptr, msgBuffer), m_sessInfoOutP(sessInfoOut),
      m_versionOutP(versionOut) {}

int DQrtQueryServerEri::ProcessRequestDetails() {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryServerEri::ProcessRequestDetails\n");
    uint32_t handle = queryHandle();
    int rc = RC_OK;
    // 0 means the own session was never set up, or the caller gave no handle.
    if (handle == 0) {
        rc = catalogText(RC_INTERNAL_ERROR);
    } else {
        // The structure version is written into the caller's record before the query, over
        // whatever was there.
        m_sessInfoOutP->stVersion = QRT_SESSINFO_VERSION;
        rc = gQrtApiObjP->dqrtQuerySessInfo(m_apiStatusP, handle, m_sessInfoOutP);
        if (rc != RC_OK) {
            rc = storageText(rc);
        } else if (m_versionOutP != nullptr) {
            // Only reports the version; refusing an old library is the engine set-up's task.
            (void)gQrtApiObjP->checkCompatibility(m_apiStatusP, m_versionOutP);
        }
    }
    AGT_TRACE(TR_ERI, "Exit DQrtQueryServerEri::ProcessRequestDetails, rc = %d\n", rc);
    return rc;
}

// A failed nothrow allocation leaves m_apiStatusP null, which ProcessRequestDetails reports as 102
// instead of an exception; m_ownsStatus makes the destructor log and delete it.
DQrtChangePWEri::DQrtChangePWEri(QrtApiLogonInfo_t* logonInfo)
    : m_apiStatusP(new (std::nothrow) DQrtApiStatus()), m_ownsStatus(1), m_logonInfoP(logonInfo) {
    m_ownMsgBuffer[0] = '\0';
    m_msgBufferP = m_ownMsgBuffer;
}

// The caller's status is never deleted or logged by this object.
DQrtChangePWEri::DQrtChangePWEri(DQrtApiStatus* status, QrtApiLogonInfo_t* logonInfo, char* msgBuffer)
    : m_apiStatusP(status), m_ownsStatus(0), m_logonInfoP(logonInfo) {
    m_ownMsgBuffer[0] = '\0';
    m_msgBufferP = msgBuffer != nullptr ? msgBuffer : m_ownMsgBuffer;
    m_msgBufferP[0] = '\0';
}

DQrtChangePWEri::~DQrtChangePWEri() {
    if (m_ownsStatus && m_apiStatusP != nullptr) {
        if (gQrtApiObjP != nullptr) gQrtApiObjP->LogApiStatus(m_apiStatusP);
        delete m_apiStatusP;
    }
}

int DQrtChangePWEri::ProcessRequestDetails() {
    AGT_TRACE(TR_ERI, "Enter DQrtChangePWEri::ProcessRequestDetails\n");
    // No status was created, so no storage call is made.
    if (m_apiStatusP == nullptr) return qrtCatalogText(RC_NO_MEMORY, m_msgBufferP, kQrtMsgBufferSize);
    // Starting at 0 lets a failed logon show whether it still started a session.
    uint32_t handle = 0;
    int rc = gQrtApiObjP->Logon(m_apiStatusP, nullptr, &handle, m_logonInfoP);
    if (rc == RC_OK) {
        // A failed logoff still returns 418, though the password is already changed.
        int logoffRc = gQrtApiObjP->Logoff(m_apiStatusP, handle);
        if (logoffRc != RC_OK) {
            // The password is changed all the same: say so, with the storage client's text.
            char storageMsg[kQrtRequestTextSize];
            // The storage text goes to a local buffer and becomes the insert of message 5730; the
            // message buffer is emptied first so a formatting failure leaves it empty.
            rc = qrtStorageText(m_apiStatusP, handle, logoffRc, storageMsg);
            char* text = nullptr;
            m_msgBufferP[0] = '\0';
            if (nlsprintf(text, kMsgPasswordChangedLogoffFailed, storageMsg) > 0 && text != nullptr)
                utCopy(m_msgBufferP, kQrtMsgBufferSize, text);
            free(text);
        }
    } else if (rc == RC_PW_CANCELLED) {
        // A cancelled prompt gives 415 with the catalog text; no session was counted as started.
        rc = qrtCatalogText(RC_CANCELLED, m_msgBufferP, kQrtMsgBufferSize);
    } else {
        rc = qrtStorageText(m_apiStatusP, handle, rc, m_msgBufferP);
        // A refused change after a successful start leaves the session started: end it.
        if (handle != 0) (void)gQrtApiObjP->Logoff(m_apiStatusP, handle);
    }
    AGT_TRACE(TR_ERI, "Exit DQrtChangePWEri::ProcessRequestDetails, rc = %d\n", rc);
    return rc;
}
