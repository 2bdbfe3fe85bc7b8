// Storage-server client layer: storage query request base (own or borrowed session).
#include "storage/queryeri.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/nls/nls.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "agent/clog.h"
#include "agent/processobjects.h"

namespace {

// A programming error: the process stops.
void requireArgument(bool present, const char* what) {
    // A missing argument ends the process with abort after the trace line, so callers never get an
    // error code for it; the constructors and setters use it for arguments they cannot do without.
    if (present) return;
    AGT_TRACE(TR_ERI, "DQrtQueryEri: required argument %s is missing\n", what);
    abort();
}

}  // namespace

namespace {

// The buffer is emptied first, so a text that cannot be formatted leaves an empty string and not
// an earlier message; a null or zero-size buffer is left untouched, and rc passes through either
// way.
int catalogTextV(int rc, char* buffer, size_t size, va_list inserts) {
    if (buffer == nullptr || size == 0) return rc;
    buffer[0] = '\0';
    char* text = nullptr;
    // The formatted text is freed on every path, also when formatting produced no characters;
    // utCopy bounds the copy to size.
    if (nlvsprintf(text, agentRcMessage(rc), inserts) > 0 && text != nullptr) utCopy(buffer, size, text);
    free(text);
    return rc;
}

}  // namespace

// The inserts follow size in the argument list, so callers without a request object, such as the
// password change, can fill any buffer.
int qrtCatalogText(int rc, char* buffer, size_t size, ...) {
    va_list inserts;
    va_start(inserts, size);
    catalogTextV(rc, buffer, size, inserts);
    va_end(inserts);
    return rc;
}

// The result is RC_STORAGE_FAILED whatever code is, so the client's own code survives only in the
// text; buffer must hold kQrtRequestTextSize characters, and code is narrowed to short for the
// call.
int qrtStorageText(DBaseApiStatus* status, uint32_t handle, int code, char* buffer) {
    gQrtApiObjP->AgtQrtRCMsg(status, handle, static_cast<short>(code), buffer, kQrtRequestTextSize, nullptr);
    return RC_STORAGE_FAILED;
}

// Shared by the own-session constructors: status and both texts belong to this object, and a
// caller's session record, when given, is cleared just like the own one.
void DQrtQueryEri::initOwn(QrtApiLogonInfo_t* logonInfo, ApiSessInfo* sessInfo) {
    m_logonInfoP = logonInfo;
    m_apiStatusP = &m_ownApiStatus;
    m_sessInfoP = sessInfo != nullptr ? sessInfo : &m_ownSessInfo;
    memset(m_sessInfoP, 0, sizeof *m_sessInfoP);
    m_ownMsgBuffer[0] = '\0';
    m_ownNotFoundText[0] = '\0';
    m_msgBufferP = m_ownMsgBuffer;
    m_notFoundTextP = m_ownNotFoundText;
}

DQrtQueryEri::DQrtQueryEri() {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryEri::DQrtQueryEri\n");
    memset(&m_ownSessInfo, 0, sizeof m_ownSessInfo);
    initOwn(nullptr, nullptr);
    AGT_TRACE(TR_ERI, "Exit DQrtQueryEri::DQrtQueryEri\n");
}

DQrtQueryEri::DQrtQueryEri(QrtApiLogonInfo_t* logonInfo) : DQrtQueryEri(logonInfo, nullptr) {}

DQrtQueryEri::DQrtQueryEri(QrtApiLogonInfo_t* logonInfo, ApiSessInfo* sessInfo) {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryEri::DQrtQueryEri (logon)\n");
    requireArgument(logonInfo != nullptr, "logon information");
    // The own record is cleared even when the caller's record is used, so it never holds
    // indeterminate data.
    memset(&m_ownSessInfo, 0, sizeof m_ownSessInfo);
    initOwn(logonInfo, sessInfo);
    AGT_TRACE(TR_ERI, "Exit DQrtQueryEri::DQrtQueryEri (logon)\n");
}

// m_qrtHandle stays 0, so queryHandle answers the caller's handle and CleanupEnvironment logs
// nothing off; the caller's status is used, so the destructor does not log it.
DQrtQueryEri::DQrtQueryEri(DQrtApiStatus* status, uint32_t handle, int* cancelP, ApiSessInfo* sessInfo,
                           char* msgBuffer)
    : DBaseQueryEri(cancelP), m_apiStatusP(status), m_sessInfoP(sessInfo), m_qrtHandleParm(handle) {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryEri::DQrtQueryEri (caller's session %u)\n", handle);
    memset(&m_ownSessInfo, 0, sizeof m_ownSessInfo);
    m_ownMsgBuffer[0] = '\0';
    m_ownNotFoundText[0] = '\0';
    // A caller's buffer keeps its current text until a request writes a new one; only the own
    // buffer is emptied.
    m_msgBufferP = msgBuffer != nullptr ? msgBuffer : m_ownMsgBuffer;
    m_notFoundTextP = m_ownNotFoundText;
    AGT_TRACE(TR_ERI, "Exit DQrtQueryEri::DQrtQueryEri (caller's session)\n");
}

DQrtQueryEri::~DQrtQueryEri() {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryEri::~DQrtQueryEri\n");
    // Only an own status is handed to LogApiStatus; a borrowed one stays with its caller.
    if (m_apiStatusP == &m_ownApiStatus) {
        // The null check lets destruction go on without the global storage client object.
        if (gQrtApiObjP != nullptr) gQrtApiObjP->LogApiStatus(&m_ownApiStatus);
        m_ownApiStatus.m_totalMs = 0.0;
    }
    AGT_TRACE(TR_ERI, "Exit DQrtQueryEri::~DQrtQueryEri\n");
}

int DQrtQueryEri::catalogText(int rc, ...) {
    va_list inserts;
    va_start(inserts, rc);
    // Formats into m_msgBufferP with kQrtMsgBufferSize, so any buffer set through a constructor or
    // SetErrorTextBuffer must hold that many characters.
    catalogTextV(rc, m_msgBufferP, kQrtMsgBufferSize, inserts);
    va_end(inserts);
    return rc;
}

// Uses queryHandle, so the text comes from whichever session the query ran on.
int DQrtQueryEri::storageText(int code) { return qrtStorageText(m_apiStatusP, queryHandle(), code, m_msgBufferP); }

int DQrtQueryEri::SetupEnvironment() {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryEri::SetupEnvironment\n");
    // Logon gets no logon information here; it uses the values the storage client object holds.
    int rc = gQrtApiObjP->Logon(m_apiStatusP, m_sessInfoP, &m_qrtHandle);
    // A cancelled password prompt becomes RC_CANCELLED with the catalog text, not the storage
    // client's text.
    if (rc == RC_PW_CANCELLED) {
        rc = catalogText(RC_CANCELLED);
        if (logClass != nullptr) logClass->LogActivityLog(m_msgBufferP);
    } else if (rc != RC_OK) {
        rc = qrtStorageText(m_apiStatusP, m_qrtHandle, rc, m_msgBufferP);
        if (logClass != nullptr) logClass->LogActivityLog(m_msgBufferP);
        // A logon whose session query failed still hands its session out; a failed set-up is
        // never cleaned up, so the session is ended here.
        if (m_qrtHandle != 0) {
            (void)gQrtApiObjP->Logoff(m_apiStatusP, m_qrtHandle);
            // Reset so that CleanupEnvironment and queryHandle do not use the ended session.
            m_qrtHandle = 0;
        }
    }
    AGT_TRACE(TR_ERI, "Exit DQrtQueryEri::SetupEnvironment, rc = %d\n", rc);
    return rc;
}

int DQrtQueryEri::CleanupEnvironment() {
    AGT_TRACE(TR_ERI, "Enter DQrtQueryEri::CleanupEnvironment, handle %u\n", m_qrtHandle);
    int rc = RC_OK;
    // A borrowed request has m_qrtHandle 0, so only an own session is ever logged off here.
    if (m_qrtHandle != 0) {
        int logoffRc = gQrtApiObjP->Logoff(m_apiStatusP, m_qrtHandle);
        if (logoffRc != RC_OK) rc = qrtStorageText(m_apiStatusP, m_qrtHandle, logoffRc, m_msgBufferP);
    }
    AGT_TRACE(TR_ERI, "Exit DQrtQueryEri::CleanupEnvironment, rc = %d\n", rc);
    return rc;
}

void DQrtQueryEri::SetVkrApiInstance(DQrtApiStatus* status, ApiSessInfo* sessInfo, uint32_t handle) {
    requireArgument(status != nullptr && sessInfo != nullptr && handle != 0, "caller's session");
    // Clearing m_qrtHandle makes queryHandle answer the caller's handle; with m_apiStatusP now the
    // caller's, the destructor no longer logs the own status.
    m_qrtHandle = 0;
    m_qrtHandleParm = handle;
    m_logonInfoP = nullptr;
    m_sessInfoP = sessInfo;
    m_apiStatusP = status;
}

void DQrtQueryEri::SetErrorTextBuffer(char* buffer) {
    requireArgument(buffer != nullptr, "message buffer");
    m_msgBufferP = buffer;
    m_msgBufferP[0] = '\0';
}
