// Restore: what the database and log restore requests share: the caller's pick list, the
// status texts both send, and their common steps (the start record, status texts, the
// mail-server runtime, the storage logon, the figures of the summary and the failure line).
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/linkedlist.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/console.h"
#include "mailapi/kyvapi.h"
#include "mailapi/kyvinfo.h"
#include "storage/qrtapi.h"

// The caller's pick list: marks the chosen entries of the list (bIsPicked 1) and returns 0,
// 300 when the user quit the list, or another code. listKind tells what the list holds;
// pitText is the point in time as text (empty when none); listChanged is 1 when entries were
// dropped before the pick.
typedef int (*KyvPickCallback_t)(CLinkedList<S_qryRespBackupData>& list, int listKind, char* pitText, int listChanged);

// List kinds of the pick list: database backups, restored databases awaiting activation, log
// backups.
constexpr int kPickListDbRestore = 0;
constexpr int kPickListActivation = 1;
constexpr int kPickListLogBackups = 2;

// Status texts of both requests: 5116 the restore has begun, 157 logging on to the storage
// server.
constexpr int kMsgRestoreBegins = 5116;
constexpr int kMsgStorageLogon = 157;

// The status-text buffer of a request (2305 characters and a terminator).
constexpr size_t kRestoreStatusTextSize = 2306;

// A message record (type 2) with text through callback; an answer of 415 sets request's cancel
// flag. The request's thread.
void sendRequestMessage(StatusCallBack& callback, DBaseEri& request, const char* text);

// The start record (type 4, command operation) through callback; an answer of 415 sets
// request's cancel flag. Returns the answer.
int sendRequestStart(StatusCallBack& callback, DBaseEri& request, uint32_t operation);

// Initialises the mail runtime for the calling thread with mailStatus. 0; else the code with
// its text in msgBuffer[size]: the mail server's own text for a mail-server status, the
// catalog text (insert "libtelva.so") for an agent code.
int initRequestMailRuntime(DKyvApiStatus& mailStatus, char* msgBuffer, size_t size);

// Sends status text 157 (statusText[kRestoreStatusTextSize]) and logs on with the logon values
// stored in the storage object. 0 with handle and sessInfo; 415 (its catalog text in
// msgBuffer[size]) when the password prompt was declined; 402 with the storage text for any
// other failure (handle 0).
int logonRequestSession(StatusCallBack& callback, DBaseEri& request, DQrtApiStatus& status, ApiSessInfo& sessInfo,
                        uint32_t& handle, char* statusText, char* msgBuffer, size_t size);


// The finish record (type 1, command operation) through callback: the first countCount of
// counts, the bytes, the seconds and the request's code. The answer is not looked at.
void sendRequestFinish(StatusCallBack& callback, uint32_t operation, const uint32_t* counts, size_t countCount,
                       uint64_t bytes, double seconds, int rc);

// The figures of a request's summary as texts: the rate in KB per second and the seconds with
// two decimals, the bytes in full.
struct RequestFigures {
    RequestFigures(uint64_t bytes, double seconds);
    double rate;  // KB per second; 0 when no time passed
    char rateText[kFormatDoubleSize];
    char secondsText[kFormatDoubleSize];
    char bytesText[64];
};

// A failed request's last line: an empty msgBuffer[size] first receives the catalog text of rc;
// then the buffer goes to the activity log as a line. Nothing for rc 0.
void writeRequestFailure(int rc, char* msgBuffer, size_t size);
