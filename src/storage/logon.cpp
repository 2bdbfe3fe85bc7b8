// Storage-server client layer: sessions (logon with password prompts, expired passwords and
// password change; logoff) and the texts of the storage client library's return codes, which
// are also copied into the storage server's activity log.
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/rcmessage.h"
#include "agent/processobjects.h"
#include "common/mem/pkmem.h"
#include "common/ut/bounded.h"
#include "common/ut/console.h"
#include "common/ut/rc.h"
#include "common/ut/secretbuffer.h"
#include "common/ut/shownname.h"
#include "storage/qrtapi.h"

namespace {

constexpr const char* kApplicationType = "WYQ Kyvora LINUX";
constexpr const char* kBaseOptions = "-TAPEPROMPT=YES";
constexpr size_t kOptionsSize = 512;
constexpr const char* kServerLogMsgId = "MSG";

bool given(const char* text) { return text != nullptr && text[0] != '\0'; }

// The text, or the trace's null text for a null pointer.
const char* textOrNull(const char* text) { return text != nullptr ? text : getNullString(text); }

// Asks the callback for a password. Returns 0 with the answer in answer[kQrtNameSize], or the
// code that ends the logon: 101 when the callback cancelled, else emptyRc.
int askPassword(QrtPwCallback_t callback, short reason, int passwordAccess, char* currentPassword, char* nodeName,
                char* storedPassword, int emptyRc, char* answer) {
    answer[0] = '\0';
    int callbackRc = 0;
    if (callback != nullptr) {
        callbackRc = callback(reason, passwordAccess, currentPassword, nodeName, answer, kQrtNameSize, storedPassword);
        answer[kQrtNameSize - 1] = '\0';
    }
    AGT_TRACE(TR_API, "password callback for reason %d returned %d, answer %s\n", int(reason), callbackRc,
              answer[0] != '\0' ? "given" : "empty");
    if (answer[0] != '\0') return RC_OK;
    return callbackRc == RC_PW_CANCELLED ? RC_PW_CANCELLED : emptyRc;
}

// A password of this layer, wiped before it leaves scope.
using PasswordBuffer = SecretBuffer<kQrtNameSize>;

}  // namespace

void DQrtApi::storeLogonValues(const char* optFile, const char* node, const char* password, QrtPwCallback_t cb) {
    if (optFile != nullptr && optFile != m_optFile) utCopy(m_optFile, sizeof m_optFile, optFile);
    if (node != nullptr && node != m_nodeName) utCopy(m_nodeName, sizeof m_nodeName, node);
    if (password != nullptr && password != m_password) {
        // The old password goes entirely, also the part a shorter new one would not cover.
        utWipe(m_password, sizeof m_password);
        utCopy(m_password, sizeof m_password, password);
    }
    m_pwCallback = cb;
}

int DQrtApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle, const char* node,
                   const char* asNode, const char* owner, const char* password, const char* newPassword,
                   const char* optFile, QrtPwCallback_t pwCallback) {
    AGT_TRACE(TR_API, "Enter DQrtApi::Logon, node %s, as-node %s, owner %s, options file %s\n",
              textOrNull(node), textOrNull(asNode), textOrNull(owner), textOrNull(optFile));
    if (sessInfo != nullptr) {
        memset(sessInfo, 0, sizeof *sessInfo);
        sessInfo->stVersion = QRT_SESSINFO_VERSION;
    }
    if (handle != nullptr) *handle = 0;

    optStruct options;
    memset(&options, 0, sizeof options);
    // Client options that cannot be read (an options file missing or unreadable) end the logon
    // before anything is asked: no session starts without them, and a password prompt for a
    // node of no name would only hide why.
    const int optionsRc = gQrtApiObjP->dqrtQueryCliOptions(status, &options);
    if (optionsRc != RC_OK) {
        AGT_TRACE(TR_API, "Exit DQrtApi::Logon, the client options answered %d\n", optionsRc);
        return optionsRc;
    }
    int passwordAccess = static_cast<int>(options.passwordAccess);
    char shownNode[kQrtNameSize];
    utCopy(shownNode, sizeof shownNode, given(node) ? node : options.nodeName);

    PasswordBuffer currentPw, newPw, answer;
    utCopy(currentPw.text, sizeof currentPw.text, given(password) ? password : "");
    const bool newGiven = given(newPassword);
    if (newGiven) utCopy(newPw.text, sizeof newPw.text, newPassword);

    char optionsText[kOptionsSize];
    utCopy(optionsText, sizeof optionsText, kBaseOptions);
    if (asNode != nullptr && strlen(asNode) > 1) {
        utAppend(optionsText, sizeof optionsText, " -ASNODE=");
        utAppend(optionsText, sizeof optionsText, asNode);
    }

    uint32_t session = 0;
    int rc = RC_OK;
    m_refusal = Refusal::kNone;
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if ((passwordAccess == 0 && currentPw.text[0] == '\0') || attempt == 2) {
            const bool passwordGiven = currentPw.text[0] != '\0';
            rc = askPassword(pwCallback, kPwReasonWanted, passwordAccess, currentPw.text, shownNode, m_password,
                             QRT_RC_AUTH_FAILURE, answer.text);
            if (rc != RC_OK) {
                // The server refused the password the storage client generates (none was
                // given), or the one given for the node: the failure's text says which.
                if (rc == QRT_RC_AUTH_FAILURE && passwordAccess == 1) {
                    m_refusal = passwordGiven ? Refusal::kGivenRefused : Refusal::kNoneStored;
                    utCopy(m_refusedNode, sizeof m_refusedNode, shownNode);
                }
                AGT_TRACE(TR_API, "Exit DQrtApi::Logon, rc = %d\n", rc);
                return rc;
            }
            utCopy(currentPw.text, sizeof currentPw.text, answer.text);
        }
        qrtApiVersionEx apiVersion;
        memset(&apiVersion, 0, sizeof apiVersion);
        apiVersion.stVersion = QRT_APIVERSIONEX_VERSION;
        apiVersion.version = 5;
        apiVersion.release = 5;
        qrtInitExIn_t in;
        memset(&in, 0, sizeof in);
        in.stVersion = QRT_INITEXIN_VERSION;
        in.apiVersionExP = &apiVersion;
        in.clientNodeNameP = const_cast<char*>(node);
        in.clientPasswordP = currentPw.text;
        in.applicationTypeP = const_cast<char*>(kApplicationType);
        in.configfile = const_cast<char*>(optFile);
        in.options = optionsText;
        qrtInitExOut_t out;
        memset(&out, 0, sizeof out);
        out.stVersion = QRT_INITEXOUT_VERSION;
        session = 0;
        rc = gQrtApiObjP->dqrtInitEx(status, &session, &in, &out);
        AGT_TRACE(TR_API, "session start rc = %d, authorities %u, info %u, server %s %u.%u.%u.%u\n", rc,
                  unsigned(out.userNameAuthorities), unsigned(out.infoRC), out.serverName, unsigned(out.serverVer),
                  unsigned(out.serverRel), unsigned(out.serverLev), unsigned(out.serverSubLev));
        if (rc != RC_OK && isAuthFailure(rc) && !newGiven && passwordAccess == 1 && attempt == 1) {
            // A session the library may have started for the refused password is not used.
            (void)gQrtApiObjP->dqrtTerminate(status, session);
            continue;
        }
        break;
    }

    bool handedOut = false;
    if (rc == RC_OK) {
        if (handle != nullptr) *handle = session;
        handedOut = true;
        storeLogonValues(optFile, node, currentPw.text, pwCallback);
    }
    if (rc == QRT_RC_PASSWORD_EXPIRED || (rc == RC_OK && newGiven)) {
        if (!newGiven) {
            int askRc = askPassword(pwCallback, kPwReasonExpired, passwordAccess, currentPw.text, shownNode,
                                    m_password, QRT_RC_PASSWORD_EXPIRED, newPw.text);
            if (askRc != RC_OK) {
                // The session started on the expired password is never handed out: end it.
                (void)gQrtApiObjP->dqrtTerminate(status, session);
                AGT_TRACE(TR_API, "Exit DQrtApi::Logon, rc = %d\n", askRc);
                return askRc;
            }
        }
        int changeRc = gQrtApiObjP->dqrtChangePW(status, session, currentPw.text, newPw.text);
        if (changeRc != RC_OK) {
            if (!handedOut) (void)gQrtApiObjP->dqrtTerminate(status, session);
            AGT_TRACE(TR_API, "Exit DQrtApi::Logon, password change rc = %d\n", changeRc);
            return changeRc;
        }
        utCopy(currentPw.text, sizeof currentPw.text, newPw.text);
        rc = RC_OK;
    }
    if (rc != RC_OK) {
        // A session the library started for a refused logon is ended here, never leaked.
        (void)gQrtApiObjP->dqrtTerminate(status, session);
        AGT_TRACE(TR_API, "Exit DQrtApi::Logon, rc = %d\n", rc);
        return rc;
    }
    if (handle != nullptr) *handle = session;
    storeLogonValues(optFile, node, currentPw.text, pwCallback);
    if (sessInfo != nullptr) rc = gQrtApiObjP->dqrtQuerySessInfo(status, session, sessInfo);
    AGT_TRACE(TR_API, "Exit DQrtApi::Logon, handle %u, rc = %d\n", session, rc);
    return rc;
}

int DQrtApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle) {
    // Copies, since a successful logon overwrites the stored fields.
    char node[kQrtNameSize];
    char optFile[kQrtPathSize];
    PasswordBuffer password;
    utCopy(node, sizeof node, m_nodeName);
    utCopy(optFile, sizeof optFile, m_optFile);
    utCopy(password.text, sizeof password.text, m_password);
    return Logon(status, sessInfo, handle, node, nullptr, nullptr, password.text, nullptr, optFile, m_pwCallback);
}

int DQrtApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle, QrtApiLogonInfo_t* logonInfo) {
    return Logon(status, sessInfo, handle, logonInfo->nodeName, nullptr, nullptr, logonInfo->password,
                 logonInfo->newPassword, logonInfo->optFile, logonInfo->pwCallback);
}

int DQrtApi::Logon(DBaseApiStatus* status, ApiSessInfo* sessInfo, uint32_t* handle, QrtApiLogonInfo_t* logonInfo,
                   const char* asNode) {
    PasswordBuffer password;
    utCopy(password.text, sizeof password.text, m_password);
    return Logon(status, sessInfo, handle, logonInfo->nodeName, asNode, nullptr, password.text,
                 logonInfo->newPassword, logonInfo->optFile, logonInfo->pwCallback);
}

int DQrtApi::Logoff(DBaseApiStatus* status, uint32_t handle) {
    AGT_TRACE(TR_API, "Enter DQrtApi::Logoff, handle %u\n", handle);
    int rc = dqrtTerminate(status, handle);
    AGT_TRACE(TR_API, "Exit DQrtApi::Logoff, rc = %d\n", rc);
    return rc;
}

// ---------------------------------------------------------------- error texts

int DQrtApi::AgtQrtRCMsg(DBaseApiStatus* status, uint32_t handle, short code, char* buffer, unsigned size,
                         unsigned* length) {
    AGT_TRACE(TR_API, "Enter DQrtApi::AgtQrtRCMsg, code %d\n", int(code));
    char text[kQrtMsgBufferSize];
    text[0] = '\0';
    int rc = dqrtRCMsg(status, handle, code, text);
    if (rc == RC_OK && isAuthFailure(code) && m_refusal != Refusal::kNone) {
        // The logon just refused wanted the password the storage client generates: say that
        // none is stored (or the stored one is refused) and how one gets stored; or, when one
        // was given, that the server refused it.
        char library[kQrtMsgBufferSize];
        utCopy(library, sizeof library, text);
        catalogText(text, sizeof text,
                    m_refusal == Refusal::kGivenRefused ? kMsgGivenPasswordRefused : kMsgNoStoredPassword,
                    ShownName(m_refusedNode).text);
        utAppend(text, sizeof text, library);
    }
    if (rc != RC_OK) {
        if (size > 0) buffer[0] = '\0';
        if (length != nullptr) *length = 0;
    } else {
        text[sizeof text - 1] = '\0';
        utCopy(buffer, size, text);
        if (length != nullptr) *length = static_cast<unsigned>(strlen(text));
    }
    AGT_TRACE(TR_API, "Exit DQrtApi::AgtQrtRCMsg, rc = %d\n", rc);
    return rc;
}

void DQrtApi::GetApiError(DBaseApiStatus* status, uint32_t handle, short code, char* buffer, unsigned size,
                          unsigned* length, const char*) {
    AGT_TRACE(TR_API, "Enter DQrtApi::GetApiError, code %d\n", int(code));
    unsigned localLength = 0;
    if (length == nullptr) length = &localLength;
    if (size == 0) return;
    buffer[0] = '\0';
    *length = 0;
    if (code == 0) return;
    // One byte is kept back so that the closing newline always fits.
    int rc = size > 1 ? AgtQrtRCMsg(status, handle, code, buffer, size - 1, length) : RC_NOT_FOUND;
    if (rc != RC_OK || buffer[0] == '\0') {
        utFormat(buffer, size, "no text returned for VORN Api error %d", int(code));
        *length = static_cast<unsigned>(strlen(buffer));
    }
    utAppend(buffer, size, "\n");
    *length += 1;
    writeVornServerLog(status, handle, QRT_SEV_INFO, buffer, kServerLogMsgId);
    AGT_TRACE(TR_API, "Exit DQrtApi::GetApiError: %s", buffer);
}

void DQrtApi::writeVornServerLog(DBaseApiStatus* status, uint32_t handle, qrtLogSeverity severity,
                                 const char* text, const char* appMsgId) {
    qrtLogExIn_t in;
    memset(&in, 0, sizeof in);
    in.severity = static_cast<uint32_t>(severity);
    utCopy(in.appMsgID, sizeof in.appMsgID, appMsgId);
    in.logType = 0;
    in.message = const_cast<char*>(text);
    qrtLogExOut_t out;
    memset(&out, 0, sizeof out);
    int rc = dqrtLogEventEx(status, handle, &in, &out);
    AGT_TRACE(TR_API, "DQrtApi::writeVornServerLog: id %s, severity %d, rc = %d\n", in.appMsgID, int(severity), rc);
}

void DQrtApi::LogApiError(DBaseApiStatus* status, uint32_t handle, short code, const char* callName) {
    if (code == 0) return;
    char text[kQrtMsgBufferSize];
    utFormat(text, sizeof text, "error %d returned from %s: ", int(code), textOrNull(callName));
    size_t prefixLength = strlen(text);
    unsigned errorLength = 0;
    GetApiError(status, handle, code, text + prefixLength, static_cast<unsigned>(sizeof text - prefixLength),
                &errorLength, nullptr);
    const char* whole = text;
    char* longText = nullptr;
    if (prefixLength + errorLength != strlen(text)) {
        // The library's text was cut: fetch it again into a buffer that holds all of it.
        size_t longSize = prefixLength + errorLength + 2;
        longText = static_cast<char*>(agtMalloc(__FILE__, __LINE__, longSize));
        if (longText != nullptr) {
            memcpy(longText, text, prefixLength);
            GetApiError(status, handle, code, longText + prefixLength, errorLength + 2, nullptr, nullptr);
            whole = longText;
        }
    }
    if (logClass != nullptr) logClass->LogActivityLog(whole);
    AGT_TRACE(TR_API, "%s", whole);
    void* freed = longText;
    agtFree(&freed, __FILE__, __LINE__);
}
