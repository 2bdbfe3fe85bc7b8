// Backup queries: the physical file of a pending database, as the mail server names it. The
// readers of the pending-database file (activation, the incremental backup's pending check,
// listings) pass pdbMailDbFileName to pdbReadPendingDBList, so that entries whose
// "<physical>.dad" is gone (activated, or removed by hand) leave the file.
#pragma once

#include <cstddef>

// A PdbDbFileNameFn (query/pendingdb.h): dbFileName[size] = the physical file of the database
// that the high- and low-level names hl and ll name (getRecordedDbFileNames: links followed,
// relative names inside the mail server's data directory, an into name's absolute name as it
// is). context is not used (may be null). The mail runtime must be initialised on the calling
// thread. Returns 0, getRecordedDbFileNames's code (dbFileName empty), or 1702 when the name
// does not fit size.
int pdbMailDbFileName(const char* hl, const char* ll, char* dbFileName, size_t size, void* context);
