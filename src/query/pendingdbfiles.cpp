// Backup queries: the physical file of a pending database (see pendingdbfiles.h).
#include "query/pendingdbfiles.h"

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"
#include "dbfileops/dbfileops.h"

int pdbMailDbFileName(const char* hl, const char* ll, char* dbFileName, size_t size, void* /*context*/) {
    // An unusable buffer fails before anything is written to it.
    if (dbFileName == nullptr || size == 0) return RC_INTERNAL_ERROR;
    dbFileName[0] = '\0';
    char relativeName[kDbFileNameSize];
    char physical[kDbFileNameSize];
    char text[kDbFileErrorSize] = "";
    // Only the physical name is handed back; the relative one and the error text serve the trace
    // below.
    int rc = getRecordedDbFileNames(relativeName, physical, hl, ll, text);
    // A physical name longer than size empties dbFileName and gives RC_PATH_BUFFER_SHORT.
    if (rc == RC_OK && utCopy(dbFileName, size, physical) != 0) {
        dbFileName[0] = '\0';
        rc = RC_PATH_BUFFER_SHORT;
    }
    if (rc != RC_OK) AGT_TRACE(TR_ERI, "pdbMailDbFileName: %s%s gave %d %s\n", hl, ll, rc, text);
    return rc;
}
