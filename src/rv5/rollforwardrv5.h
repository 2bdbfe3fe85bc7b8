// Relational-store operations: the two steps with which the RV5 roll-forward request finishes
// RV5 databases that an RV5 restore brought back from an online image. rollforwardRv5List
// rolls them forward through an open RV5 connection and brings the RV5 pending file up to
// date; prepareForArcutl finds the first and the last archived RV5 log such a roll-forward
// needs, so that the logs can be fetched beforehand with RV5's own utility. Both run on the
// request's thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/date.h"
#include "mailapi/kyvinfo.h"
#include "rv5/rv5connection.h"

// RV5 archives its logs as archive objects (type 1) in "/" + the RV5 database name in
// capitals, with these high- and low-level name patterns.
constexpr const char* kRv5LogHighLevelPattern = "/NODE*";
constexpr const char* kRv5LogLowLevelPattern = "/*S*.LOG";
// A log name (the low-level name without its "/") and its terminator.
constexpr size_t kRv5LogNameSize = 256;
// Catalog message of a database that was not rolled forward (insert: its name).
constexpr int kMsgRv5RollforwardFailed = 5310;

// Finds, among RV5's archived logs of rv5Database on the storage server, the first one that a
// roll-forward of a database restored from the backup inserted at backupDate needs, and the
// last one it needs to reach pitDateTime. The logs are taken in order of their insertion date
// (answers of one date keep the storage server's order); logs inserted before backupDate are
// passed over; the first log inserted later than pitDateTime is the last one and ends the
// walk (without one, the last log is the newest). A log's name is its low-level name without
// the leading "/". Its own storage session (the stored logon values) lives from the start to
// the end of the call.
// firstLog[firstLogSize] and lastLog[lastLogSize] are written only when logs were found, and
// only as whole names; message[messageSize] receives a failure text and is never cleared.
// Returns 0, or:
//   419: no database name, backup date, point in time or buffer, a database name too long
//        for a file-space name, or a found name that does not fit its buffer (both buffers
//        untouched);
//   415: the logon was cancelled at the password prompt (the text for 415), or the end of
//        the query answered 101;
//   402: another logon failure (the storage client's text);
//   1142: no log inserted at or after backupDate, also when the query could not begin (its
//        text in message);
//   the storage client's code of a failed end of query (its text in message; the buffers
//        hold what was found).
// A failed logoff puts the storage client's text into message and changes nothing else.
int prepareForArcutl(const char* rv5Database, const dsDate_t* backupDate, const nfDate* pitDateTime, char* firstLog,
                     size_t firstLogSize, char* lastLog, size_t lastLogSize, char* message, size_t messageSize);

// Rolls forward, in list order, the RV5 databases named by the entries' rv5RestoreDbName
// through rv5 (set up), with bApplylogs as the point-in-time flag and pitDateTime (may be
// null). The server's own database (the server's working RV5 database name, compared
// exactly) gets logTarget as its log target, every other one none. After a roll-forward that
// answered 0 or 1130 the entry's kind becomes 288 and, in one replacement of the pending file
// beside configFile under one lock, the file loses the database's entries (but those of kind
// 576) and gets the entry again unless it names the server's working RV5 database (compared
// without regard to case): the server's own database leaves the file. Each entry gets a begin
// and an end status record through status (answers not used). The first failing entry ends the
// walk, with message 5310 and the agent's text (else the return-code table's text) in the
// activity log; *cancelled (read only) is looked at before each entry.
// message[messageSize] is emptied first and receives the agent's text of the last
// roll-forward; *rolledForward is set to 0 and counts the databases rolled forward.
// Returns 0 (also for an empty list); the failed entry's code (the agent's, 1130, or the
// pending file replacement's); else 415 when cancelled; else 402 when fewer databases were
// rolled forward than the list holds; 419 when an argument is missing.
int rollforwardRv5List(StatusCallBack* status, CLinkedList<S_qryRespBackupData>* pendingList, RV5Connection* rv5,
                       const nfDate* pitDateTime, const KyvServerInfo_t* server, const char* configFile,
                       const char* logTarget, int bApplylogs, const int* cancelled, uint32_t* rolledForward,
                       char* message, size_t messageSize);
