// Relational-store operations: the update of the stored RV5 password.
#include "rv5/updatepweri.h"

#include <cstring>
#include <memory>
#include <new>

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"
#include "rv5/rv5connection.h"
#include "rv5/rv5password.h"

// Only the pointers are kept and no text is copied, which is why they must outlive the request.
DKyvUpdatePWEri::DKyvUpdatePWEri(KyvServerInfo_t* serverInfo, const char* oldPassword, const char* newPassword,
                                 const char* configFile, const char* rv5User, QrtPwCallback_t pwCallback)
    : m_serverInfoP(serverInfo),
      m_szOldPassword(oldPassword),
      m_szNewPassword(newPassword),
      m_szConfigFile(configFile),
      m_szRv5User(rv5User),
      m_pwCallbackP(pwCallback) {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvUpdatePWEri::DKyvUpdatePWEri");
    m_msgBuffer[0] = '\0';
    // m_msgBufferP is aimed at this request's own buffer. The buffer starts empty, so the
    // emptiness check after the connection's Init sees only texts written during this request.
    m_msgBufferP = m_msgBuffer;
}

DKyvUpdatePWEri::~DKyvUpdatePWEri() { AGT_TRACE(TR_ERI, "Enter & Exit %s\n", "DKyvUpdatePWEri::~DKyvUpdatePWEri"); }

int DKyvUpdatePWEri::SetupEnvironment() {
    AGT_TRACE(TR_ERI, "Enter & Exit %s\n", "DKyvUpdatePWEri::SetupEnvironment");
    return RC_OK;
}

int DKyvUpdatePWEri::CleanupEnvironment() {
    AGT_TRACE(TR_ERI, "Enter & Exit %s\n", "DKyvUpdatePWEri::CleanupEnvironment");
    return RC_OK;
}

int DKyvUpdatePWEri::ProcessRequestDetails() {
    AGT_TRACE_SCOPE(scope, TR_ERI, "DKyvUpdatePWEri::ProcessRequestDetails");
    // On each early return, agentRcText writes the code's text into m_msgBuffer, and its return
    // value is passed to scope.result as the request's code.
    if (m_serverInfoP == nullptr) return scope.result(agentRcText(RC_INTERNAL_ERROR, m_msgBuffer, sizeof m_msgBuffer));
    KyvServerInfo_t& server = *m_serverInfoP;

    // The password store of this server and user.
    std::unique_ptr<RV5Password> store(new (std::nothrow) RV5Password);
    // The nothrow new turns an allocation failure into a null pointer, which is reported as
    // RC_NO_MEMORY instead of an exception.
    if (!store) return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));
    int rc = store->Init(server.serverName, m_szConfigFile, server.rv5Instance, m_szRv5User);
    if (rc != RC_OK) return scope.result(agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer));

    // The old password against the stored one; without a stored one there is no check.
    char* stored = nullptr;
    rc = store->getRV5password(&stored);
    // Only RC_OK and RC_NO_PASSWORD go on. With no file, any old password is accepted. Any other
    // read failure stops before a connection is made, and its text names the file.
    if (rc == RC_OK) {
        const char* given = m_szOldPassword != nullptr ? m_szOldPassword : "";
        // A null old password is compared as empty, so it matches only an empty stored password.
        if (stored == nullptr || strcmp(given, stored) != 0) {
            AGT_TRACE(TR_ERI, "Stored password does not match\n");
            catalogText(m_msgBuffer, sizeof m_msgBuffer, kMsgRv5PasswordMismatch);
            return scope.result(RC_RV5_PW_MISMATCH);
        }
    } else if (rc != RC_NO_PASSWORD) {
        return scope.result(agentRcText(rc, m_msgBuffer, sizeof m_msgBuffer, ShownName(store->GetPasswordFile()).text));
    }

    // The new password proved by a connection (a given password is neither read from
    // nor written to the store by the connection).
    std::unique_ptr<RV5Connection> rv5(new (std::nothrow) RV5Connection);
    if (!rv5) {
        AGT_TRACE(TR_ERI, "Exit %s, rc = %d, RV5 Connection failed\n", "DKyvUpdatePWEri::ProcessRequestDetails",
                  RC_NO_MEMORY);
        return scope.result(agentRcText(RC_NO_MEMORY, m_msgBuffer, sizeof m_msgBuffer));
    }
    // The new password is passed straight to the connection, so a successful Init shows it is
    // accepted before anything is stored. The connection may also write its own text into
    // m_msgBuffer.
    rc = rv5->Init(server.serverName, server.rv5Database, server.rv5Instance, m_szRv5User, m_szNewPassword,
                   m_szConfigFile, server.rv5WorkDatabase, m_msgBuffer, sizeof m_msgBuffer, m_pwCallbackP);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ERI, "Exit %s, rc = %d, RV5 Initialization failed\n", "DKyvUpdatePWEri::ProcessRequestDetails",
                  rc);
        // The generic text is added only when the connection left the buffer empty. The code is
        // always RC_RV5_FAILED, whatever rc Init returned.
        if (m_msgBuffer[0] == '\0') agentRcText(RC_RV5_FAILED, m_msgBuffer, sizeof m_msgBuffer);
        return scope.result(RC_RV5_FAILED);
    }

    // The store. A failure is the result (the administrator must not be told that the
    // update worked); the previous file stays as it was.
    int result = store->setRV5password(m_szNewPassword);
    // A store failure is kept in result but does not return here, so the connection opened above
    // is still ended.
    if (result != RC_OK) {
        AGT_TRACE(TR_ERI, "Storing the new password failed, rc = %d\n", result);
        agentRcText(result, m_msgBuffer, sizeof m_msgBuffer, ShownName(store->GetPasswordFile()).text);
    }

    // The connection's end.
    const int termRc = rv5->Term();
    if (termRc != RC_OK) {
        AGT_TRACE(TR_ERI, "%s: ERROR: RV5 connection failed to terminate, rc2=%d.\n",
                  "DKyvUpdatePWEri::ProcessRequestDetails", termRc);
        // An end failure changes the result only when storing worked, so a store error's code and
        // text are never replaced by RC_REQUEST_FAILED.
        if (result == RC_OK) result = agentRcText(RC_REQUEST_FAILED, m_msgBuffer, sizeof m_msgBuffer);
    } else {
        AGT_TRACE(TR_ERI, "%s: RV5 connection terminated successfully.\n", "DKyvUpdatePWEri::ProcessRequestDetails");
    }
    return scope.result(result);
}
