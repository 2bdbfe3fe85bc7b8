// Database backup and log archiving: the mail runtime's start and the server's identity for the
// log requests.
#include "backup/logsteps.h"

#include <cstring>

#include "agent/agenttrace.h"
#include "agent/processobjects.h"
#include "agent/rcmessage.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "query/querykyv.h"

// Starts the mail runtime through the shared mail object. On failure it fills msgBuffer with the
// catalog text (naming the library) when the agent layer raised the code, otherwise with the mail
// server's own text for that status.
int startLogRequestMailRuntime(DKyvApiStatus* status, char* msgBuffer, size_t size) {
    if (gKyvApiObjP == nullptr) return agentRcText(RC_INTERNAL_ERROR, msgBuffer, size);
    RC_TYPE origin = 0;
    const int rc = gKyvApiObjP->Init(status, &origin);
    if (rc == 0) return 0;
    AGT_TRACE(TR_ERI, "startLogRequestMailRuntime: the mail runtime did not start, rc = %d, origin %d\n", rc, origin);
    if (origin == RC_TYPE_AGENT) {
        agentRcText(rc, msgBuffer, size, kKyvLibraryName);
    } else {
        // The error call takes a 16-bit length, so the room is capped: a size of 70000 passes
        // 65535.
        const size_t room = size < 0xFFFF ? size : 0xFFFF;
        gKyvApiObjP->GetApiError(status, static_cast<uint32_t>(rc), msgBuffer, static_cast<uint16_t>(room), nullptr,
                                 "TelvaInitExtended");
    }
    return rc;
}

