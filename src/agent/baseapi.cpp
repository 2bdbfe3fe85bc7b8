// Agent framework: API wrapper base and the timing of every outside call.
#include "agent/baseapi.h"

#include "agent/agenttrace.h"
#include "common/ut/bounded.h"
#include "common/ut/rc.h"

uint32_t DBaseApiStatus::GetCurrentCallMs() const {
    DIfcTimeUtil reading = m_stopWatch;
    reading.endTimer();
    return reading.getElapsedMs();
}

DBaseApi::DBaseApi() : DBaseApi(nullptr) {}

DBaseApi::DBaseApi(const char* apiName) {
    utCopy(m_apiName, sizeof(m_apiName), apiName ? apiName : "undefined");
    AGT_TRACE(TR_API, "Enter/Exit DBaseApi::DBaseApi, name = %s\n", m_apiName);
}

DBaseApi::~DBaseApi() { AGT_TRACE(TR_API, "Enter/Exit DBaseApi::~DBaseApi, name = %s\n", m_apiName); }

void DBaseApi::StartApiCall(DBaseApiStatus* status) {
    if (status == nullptr) return;
    __atomic_store_n(&status->m_inCall, 1, __ATOMIC_SEQ_CST);
    status->m_stopWatch.startTimer();
}

void DBaseApi::EndApiCall(DBaseApiStatus* status) { EndApiCall(status, nullptr); }

void DBaseApi::EndApiCall(DBaseApiStatus* status, const char* callName) {
    AGT_TRACE(TR_API, "Enter DBaseApi::EndApiCall %s\n", callName ? callName : "");
    if (status == nullptr) return;
    __atomic_store_n(&status->m_inCall, 0, __ATOMIC_SEQ_CST);
    status->m_stopWatch.endTimer();
    long callMs = static_cast<long>(status->m_stopWatch.getElapsedMs());
    status->m_totalMs += static_cast<double>(callMs);
    AGT_TRACE(TR_PERFORMANCE, "Elapsed milliseconds %ld, for %s Api call \n", callMs, m_apiName);
    AGT_TRACE(TR_API, "Exit DBaseApi::EndApiCall %s\n", callName ? callName : "");
}

void DBaseApi::LogApiStatus(DBaseApiStatus* status) {
    if (status == nullptr) return;
    AGT_TRACE(TR_PERFORMANCE, "Performance stats: %.0f seconds spent in %s API calls\n",
              status->m_totalMs / 1000.0, m_apiName);
}

int DBaseApi::FunctionNotLoaded() {
    AGT_TRACE(TR_API, "Function not loaded\n");
    return RC_NOT_FOUND;
}
