// Agent framework: base of every wrapper of a library loaded at run time, and the per-caller
// status that times every call made through a wrapper.
#pragma once

#include <cstdint>

#include "common/ut/date.h"

// Origin of a code returned by a wrapper's Init.
typedef int32_t RC_TYPE;
constexpr RC_TYPE RC_TYPE_AGENT = 1;    // one of the system's own return codes
constexpr RC_TYPE RC_TYPE_LIBRARY = 2;  // a code of the loaded library (storage client)
constexpr RC_TYPE RC_TYPE_MAIL = 3;     // a status of the mail server's library

// DBaseApiStatus: one caller's use of one wrapper: the stopwatch of the current or last call,
// the milliseconds spent in completed calls, and the in-call flag (1 from StartApiCall to
// EndApiCall). Owned by the caller (a request object, a data-mover side), which passes it to
// every wrapper call. Written only by the thread that makes the calls; another thread may
// read the in-call flag and the current call's time (IsInCall, GetCurrentCallMs), which come
// from atomic fields only (the stopwatch is the calling thread's own).
class DBaseApiStatus {
public:
    DBaseApiStatus() = default;

    // 1 while a call is in progress.
    int IsInCall() const { return __atomic_load_n(&m_inCall, __ATOMIC_SEQ_CST); }
    // Milliseconds since the current call began (meaningful while IsInCall(); 0 for a start
    // in the future, when the clock was set back).
    uint32_t GetCurrentCallMs() const;
    // Milliseconds spent in completed calls.
    double GetTotalMs() const { return m_totalMs; }

    // Stopwatch of the current or last call.
    DIfcTimeUtil m_stopWatch;
    double m_totalMs = 0.0;
    int m_inCall = 0;
    // Start of the current or last call in microseconds since the epoch, one atomic value
    // written before the in-call flag rises (a thread that sees the flag sees this start).
    int64_t m_callStartUs = 0;
    // Name of the API that this status is used with, set by the caller (shown in delay
    // reports); not owned.
    const char* apiNameP = nullptr;
};

// DBaseApi: base of every wrapper of a run-time-loaded library. A wrapper provides the four
// life-cycle operations and adds GetApiName as a fifth virtual operation returning the name
// held here. Every wrapper method brackets its outside call with StartApiCall and
// EndApiCall on the caller's status. The wrapper holds no per-call state, so several threads
// may call through one wrapper at once, each with its own status.
class DBaseApi {
public:
    static constexpr int kApiNameLength = 20;

    // Name "undefined".
    DBaseApi();
    // Name = apiName, cut to 20 characters; "undefined" when null.
    explicit DBaseApi(const char* apiName);
    ~DBaseApi();

    DBaseApi(const DBaseApi&) = delete;
    DBaseApi& operator=(const DBaseApi&) = delete;

    // Loads the library and resolves its entry points. Returns 0 or a code.
    virtual int Setup() = 0;
    // Unloads the library and resets the entry points. Returns 0 or a code.
    virtual int Cleanup() = 0;
    // Initialises the library's environment; *rcType (when not null) tells where a failure
    // code comes from. Returns 0 or a code.
    virtual int Init(DBaseApiStatus* status, RC_TYPE* rcType) = 0;
    // Terminates the library's environment. Returns 0 or a code.
    virtual int Term(DBaseApiStatus* status) = 0;

    const char* GetApiName() const { return m_apiName; }

    // Starts the status's stopwatch and marks the status as inside a call.
    void StartApiCall(DBaseApiStatus* status);
    // Clears the mark, stops the stopwatch and adds the call's milliseconds to the total;
    // callName (may be null) names the call in the trace.
    void EndApiCall(DBaseApiStatus* status);
    void EndApiCall(DBaseApiStatus* status, const char* callName);
    // Traces the total time spent in calls of this API, in whole seconds.
    void LogApiStatus(DBaseApiStatus* status);

    // Placeholder target of an entry point that was never resolved: traces
    // "Function not loaded\n" and returns 104 (the entry point was not found) rather than
    // stopping the process.
    static int FunctionNotLoaded();

protected:
    char m_apiName[kApiNameLength + 1];
};
