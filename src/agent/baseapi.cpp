// Agent framework: API wrapper base and the timing of every outside call.
#include "agent/baseapi.h"

#include <cstdint>

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

namespace {

// Wall-clock microseconds since the epoch from GetTod; for example, 2 s and 500 µs gives 2000500.
// Because the clock can be set back, GetCurrentCallMs guards against negative differences.
int64_t nowUs() {
    struct timeval now {};
    GetTod(&now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

}  // namespace

uint32_t DBaseApiStatus::GetCurrentCallMs() const {
    // The start is read atomically, because another thread may call this while the owning thread
    // is inside StartApiCall.
    const int64_t elapsedUs = nowUs() - __atomic_load_n(&m_callStartUs, __ATOMIC_SEQ_CST);
    // A start later than now (the clock was set back) gives 0 rather than a huge unsigned value.
    if (elapsedUs <= 0) return 0;
    const int64_t elapsedMs = elapsedUs / 1000;
    // The result is truncated to whole milliseconds, so 1500 µs gives 1. Anything above UINT32_MAX
    // ms is clamped to UINT32_MAX.
    return elapsedMs > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(elapsedMs);
}

DBaseApi::DBaseApi() : DBaseApi(nullptr) {}

DBaseApi::DBaseApi(const char* apiName) {
    utCopy(m_apiName, sizeof(m_apiName), apiName ? apiName : "undefined");
    AGT_TRACE(TR_API, "Enter/Exit DBaseApi::DBaseApi, name = %s\n", m_apiName);
}

DBaseApi::~DBaseApi() { AGT_TRACE(TR_API, "Enter/Exit DBaseApi::~DBaseApi, name = %s\n", m_apiName); }

void DBaseApi::StartApiCall(DBaseApiStatus* status) {
    AGT_TRACE(TR_API, "DBaseApi::StartApiCall, %s\n", m_apiName);
    if (status == nullptr) return;
    // The start is stored before the flag rises, so a thread that sees the flag never
    // measures from the previous call's start.
    status->m_stopWatch.startTimer();
    __atomic_store_n(&status->m_callStartUs, nowUs(), __ATOMIC_SEQ_CST);
    __atomic_store_n(&status->m_inCall, 1, __ATOMIC_SEQ_CST);
}

void DBaseApi::EndApiCall(DBaseApiStatus* status) { EndApiCall(status, nullptr); }

void DBaseApi::EndApiCall(DBaseApiStatus* status, const char* callName) {
    AGT_TRACE(TR_API, "Enter DBaseApi::EndApiCall %s\n", callName ? callName : "");
    if (status == nullptr) return;
    // The in-call flag drops before the stopwatch stops. m_totalMs is a plain double that only the
    // calling thread updates.
    __atomic_store_n(&status->m_inCall, 0, __ATOMIC_SEQ_CST);
    status->m_stopWatch.endTimer();
    // The elapsed time passes through long, so each call adds whole milliseconds to the total.
    long callMs = static_cast<long>(status->m_stopWatch.getElapsedMs());
    status->m_totalMs += static_cast<double>(callMs);
    AGT_TRACE(TR_PERFORMANCE, "Elapsed milliseconds %ld, for %s Api call \n", callMs, m_apiName);
    AGT_TRACE(TR_API, "Exit DBaseApi::EndApiCall %s\n", callName ? callName : "");
}

void DBaseApi::LogApiStatus(DBaseApiStatus* status) {
    if (status == nullptr) return;
    // %.0f rounds the seconds: a total of 2600 ms is shown as 3.
    AGT_TRACE(TR_PERFORMANCE, "Performance stats: %.0f seconds spent in %s API calls\n",
              status->m_totalMs / 1000.0, m_apiName);
}

int DBaseApi::FunctionNotLoaded() {
    AGT_TRACE(TR_API, "Function not loaded\n");
    return RC_NOT_FOUND;
}
