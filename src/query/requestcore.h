// Request core: what every backup, restore and RV5 request shares. The settings value the engine
// builds once from the caller's arguments, the request base that owns the shared state (status
// function, message buffer, status text), and the shared steps: the start, message and finish
// records, the cancel check, the mail runtime, the storage logon, the figures of a summary and
// the failure line in the activity log. It sits here, below the backup, restore and RV5
// libraries, because it needs both the storage sessions and the mail runtime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "agent/baseeri.h"
#include "agent/statuscallback.h"
#include "apikv.h"
#include "common/ut/console.h"
#include "mailapi/kyvapi.h"
#include "storage/qrtapi.h"

// A request's message buffer: 2303 characters and the terminator.
constexpr size_t kRequestTextSize = 2304;
// A request's status text: 2305 characters and the terminator.
constexpr size_t kRequestStatusTextSize = 2306;
// Counts a finish record carries.
constexpr size_t kFinishCounts = 5;

// Status texts most requests send: 5116 the request has begun, 157 logging on to the storage
// server.
constexpr int kMsgRequestStarted = 5116;
constexpr int kMsgStorageLogon = 157;

// RequestSettings: the values every request takes from its caller, built once by the engine's
// request function and handed to the request by value. Texts are kept by address (the caller
// keeps them alive for the request's life); the storage password is only checked to be there:
// the logons use the values stored in the storage object.
struct RequestSettings {
    StatusFunc_t statusFunction = nullptr;  // the caller's status function (may be null)
    void* statusHandle = nullptr;           // its handle
    uint32_t statusMilliSeconds = 0;        // interval of the progress records
    uint32_t numBuffers = 0;                // buffers of a run's ring (2 to 8)
    uint32_t bufferSize = 0;                // KB per buffer (64 to 8192)
    uint32_t sizeEstPct = 0;                // percentage added to a backup's size estimate
    uint32_t nSessions = 0;                 // storage sessions that back up at once
    uint32_t maxBytesPerTxn = 0;            // KB per storage transaction (0: no limit)
    uint16_t maxObjPerTxn = 0;              // objects per storage transaction
    int bMountWait = 0;                     // wait for a storage volume to be mounted
    int bStatistics = 0;                    // a run's statistics go to the activity log
    const char* optFile = nullptr;          // the storage options file
    const char* node = nullptr;             // the storage node
    const char* password = nullptr;         // the storage password
    const char* configFile = nullptr;       // the preferences file (may be null)
    QrtPwCallback_t pwCallback = nullptr;   // the password prompt (kept for the storage object)
};

// The preconditions of a request's settings, checked once before a request is built (callers
// outside the command line may hand anything) and asserted or checked again by the requests
// that keep them. Each returns 0 or 419:
//   checkMoverSettings: 2 to 8 buffers of 64 to 8192 KB (a trace line names them otherwise);
//   checkStorageSettings: the options file, node and password texts given;
//   checkRestoreSettings: both; checkBackupSettings: both and a size pad of at most 1000 %.
int checkMoverSettings(const RequestSettings& settings);
int checkStorageSettings(const RequestSettings& settings);
int checkRestoreSettings(const RequestSettings& settings);
int checkBackupSettings(const RequestSettings& settings);

// A cancel check of request: a code of 0 becomes 415 when it is cancelled. True while the code
// is 0.
bool requestCancelCheck(const DBaseEri& request, int& rc);

// The start record (type 4, command operation) through callBack. Returns the caller's answer
// (0 without a function).
int sendStartRecord(StatusCallBack& callBack, uint32_t operation = 0);
// The begin record (type 5, command operation) of one item through callBack (may be null): its
// name, second name (may be null), ordinal among count items, size, and retry (1 when the item
// is tried once more). Returns the caller's answer (0 without a callback).
int sendBeginRecord(StatusCallBack* callBack, uint32_t operation, const char* name, const char* secondName,
                    uint32_t ordinal, uint32_t count, uint64_t size, uint32_t retry = 0);
// The end record (type 6, command operation) of one item through callBack (may be null): its
// bytes, seconds, name, text (null: empty) and result. Returns the caller's answer (0 without a
// callback).
int sendEndRecord(StatusCallBack* callBack, uint32_t operation, uint64_t bytes, double seconds, const char* name,
                  const char* text, int rc);
// A message record (type 2) with text. Returns the caller's answer.
int sendStatusMessage(StatusCallBack& callBack, const char* text);
// The finish record (type 1, command operation): the first countCount of counts (at most
// kFinishCounts, the rest 0), the bytes, the seconds and the request's code. Returns the
// caller's answer.
int sendFinishRecord(StatusCallBack& callBack, uint32_t operation, const uint32_t* counts, size_t countCount,
                     uint64_t bytes, double seconds, int rc);

// A message record with text through callBack; an answer of 415 sets request's cancel flag.
// Returns the answer.
int sendRequestMessage(StatusCallBack& callBack, DBaseEri& request, const char* text);
// The start record (command operation) through callBack; an answer of 415 sets request's cancel
// flag. Returns the answer.
int sendRequestStart(StatusCallBack& callBack, DBaseEri& request, uint32_t operation);
// Sends status text 157 (statusText[kRequestStatusTextSize]) and logs on with the logon values
// stored in the storage object. 0 with handle and sessInfo; 415 (its catalog text in
// msgBuffer[size]) when the password prompt was declined; 402 with the storage text for any
// other failure (handle 0).
int logonRequestSession(StatusCallBack& callBack, DBaseEri& request, DQrtApiStatus& status, ApiSessInfo& sessInfo,
                        uint32_t& handle, char* statusText, char* msgBuffer, size_t size);

// Appends text to the activity log (nothing while there is none, or for an empty text). A
// failed write is traced and prints the catalog message of its code with the log's name on
// standard output; the caller goes on. Returns the write's code.
int writeActivityLogText(const char* text);

// Appends catalog message msgNum formatted with the inserts to the activity log
// (writeActivityLogText; nothing, and a trace line, when the message cannot be formatted).
// Returns the write's code (0 when nothing was written).
int writeActivityLogMsg(int msgNum, ...);

// The closing line of a request that ends with rc: for rc 0 nothing; otherwise an empty
// msgBuffer[size] first gets the catalog text for rc (agentRcText, empty inserts), then the
// buffer goes to the activity log.
void writeRequestFailure(int rc, char* msgBuffer, size_t size);

// The figures of a request's summary: the rate in KB per second (0 when no time passed), as a
// number and as text with two decimals, the seconds with two decimals, the bytes with the
// locale's thousands separator.
struct RequestFigures {
    RequestFigures(uint64_t bytes, double seconds);
    double rate;
    char rateText[kFormatDoubleSize];
    char secondsText[kFormatDoubleSize];
    char bytesText[kFormatDoubleSize];
};

// Initialises the mail runtime for the calling thread with mailStatus. 0; else the code with
// its text in msgBuffer[size]: the mail server's own text for a mail-server status, the
// catalog text (insert "libtelva.so") for an agent code.
int initRequestMailRuntime(DKyvApiStatus& mailStatus, char* msgBuffer, size_t size);

// DRequestBase: the base of the backup, restore and RV5 requests. It keeps the settings, the
// status function (registered process-wide for the request's life, see StatusCallBack), the
// message buffer (GetMessageBuffer) and the status text, and holds the steps the requests
// share. Set-up and clean-up do nothing: a request keeps its runtime and sessions inside
// ProcessRequestDetails. The name match of the query requests (isMatch) is there for the
// requests that filter their candidates by the caller's specifications. Built, run and
// destroyed on one thread; the cancel flag may be set from any thread or a signal handler.
class DRequestBase : public DBaseQueryEri {
public:
    // Both do nothing and return 0.
    int SetupEnvironment() override;
    int CleanupEnvironment() override;

    // Sends a message record with text; an answer of 415 cancels the request. Returns the
    // answer.
    int CallbackStatusMsg(const char* text);

protected:
    explicit DRequestBase(const RequestSettings& settings);

    // The start record with command operation; an answer of 415 cancels the request. Returns
    // the answer.
    int sendStart(uint32_t operation = 0);
    // Catalog message msgNum (no inserts) into the status text, sent as a message record.
    void sendStatusText(int msgNum);
    // A cancel check: a code of 0 becomes 415 when the request is cancelled. True while the
    // code is 0.
    bool cancelCheck(int& rc) const;
    // The finish record (see sendFinishRecord); the answer is not looked at.
    void sendFinish(uint32_t operation, const uint32_t* counts, size_t countCount, uint64_t bytes, double seconds,
                    int rc);
    // The failure line of rc (writeRequestFailure on the message buffer).
    void writeFailure(int rc);
    // Sends status text 157 and logs on with the logon values stored in the storage object. 0
    // with handle and sessInfo; 415 (its catalog text in the message buffer) when the password
    // prompt was declined; 402 with the storage text for any other failure (handle 0).
    int logonSession(DQrtApiStatus& status, ApiSessInfo& sessInfo, uint32_t& handle);
    // Logs off handle when it is not 0 and sets it to 0. A refused logoff makes a code of 0
    // into 402 with the storage text in the message buffer.
    void logoffSession(DQrtApiStatus& status, uint32_t& handle, int& rc);

    RequestSettings m_settings;
    StatusCallBack m_statusCallBack;
    char m_msgBuffer[kRequestTextSize];
    char m_statusText[kRequestStatusTextSize];
};
