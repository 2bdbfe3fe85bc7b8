// Relational-store operations: DKyvInactRv5Eri, the RV5 inactivation report. It finds which
// archived RV5 logs on the storage server no RV5 backup needs any more and reports them, one
// range per log chain, with the backup timestamps of the oldest full (whole-database) backup
// and of the oldest table-space backup. It deletes and inactivates nothing: an administrator
// removes the ranges with the RV5 product's own utility, whose command line the request
// writes into the trace for each range.
//
// RV5 archives its logs itself, as archive objects in the file space "/" + RV5 database (in
// capitals), high-level name "/NODE...", low-level name "/S" + seven digits + ".LOG" (no
// chain) or "/C" + seven digits + "/S" + seven digits + ".LOG" (chain n).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "formats/rv5objinfo.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// Room of each timestamp output: 14 digits and the terminator.
constexpr size_t kInactRv5TimestampSize = 15;
// Longest RV5 database name.
constexpr size_t kInactRv5DbNameMax = 8;
// Catalog message: an RV5 database name longer than 8 characters (insert: the name).
constexpr int kMsgRv5DbNameTooLong = 5745;

// One request, run on the caller's thread through ProcessRequest. The texts, buffers and the
// list are the caller's and must outlive the request.
class DKyvInactRv5Eri : public DRequestBase {
public:
    // settings: the storage texts, kept for the caller and not used (the storage logon takes
    // the values stored when the storage layer was set up); no status function (the report
    // sends no status records). rv5Database: the RV5 database to report on (null or empty:
    // the mail server's own); rv5Node: the RV5 node of the backups (null: empty). Outputs:
    // oldestFullOut and oldestTsOut (each at least 15 bytes, may be null), logList (appended
    // to; may be null), rv5DbNameOut[rv5DbNameOutSize] (may be null).
    DKyvInactRv5Eri(const RequestSettings& settings, const char* rv5Database, const char* rv5Node,
                    char* oldestFullOut, char* oldestTsOut, CLinkedList<Rv5InactLogInfo_t>* logList,
                    char* rv5DbNameOut, size_t rv5DbNameOutSize);

    // The report. On success: the two timestamps (empty when no such backup exists), the RV5
    // database name in capitals, and one list element per log chain (only archived logs whose
    // names have one of the two forms above are counted; any other name is skipped with a
    // trace line). Returns 0, or the first failure with its text in the message buffer:
    // 415 cancelled (also when the storage password prompt was declined); 402 the storage
    // logon or logoff failed (storage text), or the mail runtime could not be ended; the mail
    // runtime's or identity query's code; 419 the RV5 database name is longer than 8
    // characters or than the caller's buffer holds (nothing is copied then); a backup query's
    // code and text (113, no file space, counts as no backup); 418 the archive query failed
    // (124 when it begins: no archived logs, not a failure). Elements appended before a
    // failure stay in the caller's list. The text is also written to the activity log.
    int ProcessRequestDetails() override;

private:
    struct Run;
    int details(Run& run);
    int identity(Run& run);
    int oldestBackups(Run& run);
    int archivedLogs(Run& run);

    const char* m_szRv5Database;
    const char* m_szRv5Node;
    char* m_oldestFullOut;
    char* m_oldestTsOut;
    CLinkedList<Rv5InactLogInfo_t>* m_logListP;
    char* m_rv5DbNameOut;
    size_t m_rv5DbNameOutSize;
};

// Reads an archived log's low-level name (without its leading "/"): "S" + seven digits +
// ".LOG" gives chain 0, "C" + seven digits + "/S" + seven digits + ".LOG" the chain number.
// Fills *chain, logName[9] ("S" + seven digits) and *number. Returns true only for those two
// forms (digits only, exact length); nothing is read past the name's end.
bool parseRv5LogName(const char* name, int32_t* chain, char* logName, int32_t* number);
