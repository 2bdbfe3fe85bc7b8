// Command-line client: placeholders of the query listings until they are built; each answers
// 419 (no branch for the command). Delete this file together with the arrival of listings.cpp.
#include "client/client.h"
#include "common/ut/rc.h"

void queryVornserver(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryDBBackup(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryRV5Backup(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryRV5Logarchive(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryRV5Pendingdbs(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryRV5Rollforward(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryKyvora(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryLogArchive(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryPendingdbs(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
void queryPreferences(ClientRun& run) { *run.rcP = RC_INTERNAL_ERROR; }
