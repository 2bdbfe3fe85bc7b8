// Database backup: the steps that the database backup requests share beside their step
// sequence (dbbackup.h): the logon and logoff of their storage sessions, the closing message in
// the storage server's activity log and the counts they take from the scheduler's results.
#pragma once

#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "common/ut/console.h"
#include "backup/scheduler.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "query/requestcore.h"
#include "storage/qrtapi.h"

// Catalog messages of the backup requests (status records, activity log).
constexpr int kMsgQueryingDatabases = 5117;    // status: the mail server is asked for databases
constexpr int kMsgQueryingBackups = 158;       // status: the storage server is asked for backups
constexpr int kMsgExpiringBackup = 159;        // end record text of an expired backup (relative name)
constexpr int kMsgSpecsUnmatched = 5327;       // the specifications that matched no database

// The opening steps of a backup request that starts with rc (0, or a failure that skips
// them): the start record (415 cancels the request; any non-zero answer becomes the code), a
// cancel check, message 5116 into statusText[kRequestTextSize] as a message record (415
// cancels), the mail runtime (runtimeStarted tells whether the closing steps must end it; a
// failure's text goes into msgBuffer[kRequestTextSize]) and a cancel check. Returns the
// request's code.
int backupOpeningSteps(DBaseEri& request, StatusCallBack& callBack, int rc, char* statusText, DKyvApiStatus* status,
                       char* msgBuffer, bool& runtimeStarted);

// The closing steps of the sessions and the runtime: every logged-on session is logged off
// (logoffBackupSessions) and the runtime ended when runtimeStarted. Returns the end's answer.
int endBackupSessions(DQrtApiStatus* qrtStatus, CLinkedList<kyvBackupSession_s>& sessions, char* msgBuffer,
                      DKyvApiStatus* kyvStatus, bool runtimeStarted);

// Logs on nSessions storage sessions one after the other with the values stored in the
// storage wrapper and appends one kyvBackupSession_s per session (loggedOn 1, compressAlways
// from the session's options) to sessions. The first failure ends the logons: 415 with the
// catalog text of 415 when the password prompt was declined; 418 with the storage client's
// text when a logon failed; 402 with it when the session's options cannot be read (that
// session is appended all the same, so that it is logged off). msgBuffer holds
// kRequestTextSize bytes. Returns 0 or that code.
int logonBackupSessions(DQrtApiStatus* status, uint32_t nSessions, CLinkedList<kyvBackupSession_s>& sessions,
                        char* msgBuffer);

// Logs off every session whose loggedOn is 1 and marks it logged off. A refused logoff puts
// the storage client's text (at most 1024 characters) into msgBuffer and writes the catalog
// text of 418 and then that text to the activity log; it is no failure of the request.
void logoffBackupSessions(DQrtApiStatus* status, CLinkedList<kyvBackupSession_s>& sessions, char* msgBuffer);

// Sends the closing message msgNum of a backup to the storage server's activity log through
// handle, inserts: server name, databases backed up, bytes (decimal text), seconds and the
// rate in KB per second. A refusal is traced only.
void sendBackupEndMessage(DQrtApiStatus* status, uint32_t handle, int msgNum, const char* serverName,
                          uint32_t backedUp, uint64_t bytes, double seconds);

// The databases of the list whose result is 1302 (excluded by the include-exclude rules when
// their backup was sent).
uint32_t countExcludedAtSend(CLinkedList<KyvDbInfo_t*>& dbList);
