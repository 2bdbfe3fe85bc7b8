// Command-line client: the Query listings. Each Query sub-command (client.h: queryVornserver
// ... queryPreferences) calls one query export of the engine and prints what it returns,
// grouped by mail server (and, for RV5-held databases, by RV5 database, table-space group and
// member database). Every line is a catalog message.
//
// The lists the engine allocates are never handed back to its end-query exports: their result
// records stay in static storage until the process ends. Main thread only.
#pragma once

#include "client/client.h"
#include "engine/wyqapi.h"

// The query exports a listing calls, each with the caller's API status. The engine's table
// (engineListingExports) reaches them through the binding; tests give tables of their own.
struct ListingExports {
    int (*qryVorn)(DBaseApiStatus* status, wyqQryVornIn* in);
    int (*qryKyv)(DBaseApiStatus* status, wyqQryKyvIn* in, wyqQueryOut* out);
    int (*qryDBB)(DBaseApiStatus* status, wyqQryDBBIn* in, wyqQueryOut* out);
    int (*qryLog)(DBaseApiStatus* status, wyqQryLogIn* in, wyqQueryOut* out);
    int (*qryPend)(DBaseApiStatus* status, wyqQryPendIn* in, wyqQueryOut* out);
    int (*rv5QryDBB)(DBaseApiStatus* status, wyqRv5QryDBBIn* in, wyqQueryOut* out);
    int (*rv5QryLog)(DBaseApiStatus* status, wyqRv5QryLogIn* in, wyqQueryOut* out);
    int (*rv5QryPend)(DBaseApiStatus* status, wyqRv5QryPendIn* in, wyqQueryOut* out);
    int (*rv5QryRoll)(DBaseApiStatus* status, wyqRv5QryRollIn* in, wyqQueryOut* out);
    int (*getPref)(DBaseApiStatus* status, wyqGetPrefIn* in);
};

// The engine's exports through gWyqApiObjP.
const ListingExports& engineListingExports();

// The ten listings on a given table of exports (the functions of client.h use the engine's).
// Each fills the export's request record from run (structure version 1, the option record,
// the message buffer, the callbacks named for it, zero elsewhere), gives the export's result to
// *run.rcP and prints the listing when the holder is 0 afterwards. A server name that cannot be
// taken from a file space also goes to the holder (1305), but the listing goes on with the
// text of message 5829 as the name. DBBackup and RV5Backup: results 112 and 113 print the
// engine's text and leave the holder untouched. Their database column (the target a restore
// without a restore-into path writes to) never shows a name that leads outside that folder
// (storedNameReach, as the restore decides): such a row shows message 5764's text naming the
// stored names instead.
void queryVornserverWith(const ListingExports& exports, ClientRun& run);
void queryDBBackupWith(const ListingExports& exports, ClientRun& run);
void queryRV5BackupWith(const ListingExports& exports, ClientRun& run);
void queryRV5LogarchiveWith(const ListingExports& exports, ClientRun& run);
void queryRV5PendingdbsWith(const ListingExports& exports, ClientRun& run);
void queryRV5RollforwardWith(const ListingExports& exports, ClientRun& run);
void queryKyvoraWith(const ListingExports& exports, ClientRun& run);
void queryLogArchiveWith(const ListingExports& exports, ClientRun& run);
void queryPendingdbsWith(const ListingExports& exports, ClientRun& run);
void queryPreferencesWith(const ListingExports& exports, ClientRun& run);

// Database kind of Query KYVora from the option record's TYpe value: 1 (QFB) and 2 (RV5) stay,
// anything else becomes 4 (all databases).
int kyvoraDbKind(uint32_t typeValue);

// The log identity text "OF%.8lX:%.8lX-ON%.8lX:%.8lX" of a 16-byte log identity (its 32-bit
// words w1, w0, w3, w2, widened to unsigned long) into out[outSize].
void formatLogIdentity(const UNIVERSALDOCID& logId, char* out, size_t outSize);

// The logged column of Query KYVora (six characters with two- and three-character texts): a
// blank, the text, then three blanks when that makes three characters and two otherwise.
void formatLoggedColumn(const char* loggedText, char* out, size_t outSize);
