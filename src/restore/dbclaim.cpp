// Restore: claims on databases (see dbclaim.h).
#include "restore/dbclaim.h"

#include "agent/agenttrace.h"
#include "agent/rcmessage.h"
#include "common/ut/rc.h"

int claimDatabase(FileClaim& claim, const char* physical, int busyMessage, const char* name, char* message,
                  size_t size) {
    const int rc = claim.take(physical);
    if (rc == RC_OK) {
        AGT_TRACE(TR_ERI, "claimDatabase: %s claimed (left unfinished: <%s>)\n", physical, claim.left());
        return RC_OK;
    }
    AGT_TRACE(TR_ERI, "claimDatabase: %s not claimed, rc = %d\n", physical, rc);
    if (rc == RC_TRY_AGAIN) {
        catalogText(message, size, busyMessage, name);
        return RC_ENTRY_SKIPPED;
    }
    catalogText(message, size, kMsgClaimUnusable, claim.markName(), rc);
    return rc;
}
