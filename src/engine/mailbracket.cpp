// Engine library: the mail-server bracket.
#include "engine/mailbracket.h"

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "common/ut/rc.h"
#include "engine/wyqapi.h"
#include "query/querykyv.h"

namespace {
// The mail server's text after a failed initialisation: at most 2303 characters (the wrapper
// writes its terminator after the limit).
constexpr uint16_t kMailInitTextLimit = 2303;
}  // namespace

// True only when the mail-server object exists and its flag is exactly 1.
bool mailRv5Supported() { return gKyvApiObjP != nullptr && gKyvApiObjP->m_bRv5Supported == 1; }

MailBracket::~MailBracket() {
    // Only an initialised bracket is ended here, and the result of terminating it is dropped.
    if (m_initialised) close(RC_OK);
}

int MailBracket::open(char* msgBuffer) {
    if (gKyvApiObjP == nullptr) return RC_INTERNAL_ERROR;
    RC_TYPE kind = 0;
    const int rc = gKyvApiObjP->Init(&m_status, &kind);
    if (rc != RC_OK) {
        AGT_TRACE(TR_ENG, "%s: ERROR: Kyvora connection failed to initialize, rc=%d.\n", m_function, rc);
        // Only an initialisation failure of kind 3 fetches the server's text, and only into a
        // buffer the caller gave.
        if (kind == 3 && msgBuffer != nullptr)
            gKyvApiObjP->GetApiError(&m_status, static_cast<uint32_t>(rc), msgBuffer, kMailInitTextLimit, nullptr,
                                     nullptr);
        return rc;
    }
    // Set before the identity query, so a failed query still leaves the connection to be ended by
    // close or the destructor.
    m_initialised = true;
    AGT_TRACE(TR_ENG, "%s: Kyvora connection initialized  successfully.\n", m_function);
    AGT_TRACE(TR_ENG, "%s: Query Kyvora for server info...\n", m_function);
    // Without a caller buffer, the query writes its message into this local buffer, which is then
    // dropped.
    char scratch[kWyqMsgBufferSize] = "";
    const int queryRc = queryServerIdentity(&m_status, m_server, nullptr, msgBuffer != nullptr ? msgBuffer : scratch,
                                            kWyqMsgBufferSize);
    if (queryRc != RC_OK) {
        AGT_TRACE(TR_ENG, "%s: Kyvora Query failed, rc = %d\n", m_function, queryRc);
        return queryRc;
    }
    AGT_TRACE(TR_ENG, "%s: Kyvora Query completed successfully.\n", m_function);
    return RC_OK;
}

int MailBracket::close(int rc) {
    if (!m_initialised) return rc;
    // The flag is cleared before Term, so each open is terminated at most once.
    m_initialised = false;
    const int termRc = gKyvApiObjP != nullptr ? gKyvApiObjP->Term(&m_status) : RC_INTERNAL_ERROR;
    if (termRc != RC_OK) {
        AGT_TRACE(TR_ENG, "%s: ERROR: Kyvora connection failed to terminate, rc2=%d.\n", m_function, termRc);
        // A termination failure turns success into RC_REQUEST_FAILED but never replaces an earlier
        // failure code.
        if (rc == RC_OK) rc = RC_REQUEST_FAILED;
    } else {
        AGT_TRACE(TR_ENG, "%s: Kyvora connection terminated successfully.\n", m_function);
    }
    return rc;
}
