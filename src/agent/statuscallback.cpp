// Agent framework: status callback holder and the process-wide forwarder of status records.
#include "agent/statuscallback.h"

#include <mutex>

#include "agent/agenttrace.h"

std::atomic<StatusFunc_t> callBackFunc{nullptr};
std::atomic<void*> callBackHandle{nullptr};
int (*globalCallBackP)(statusData_s) = nullptr;

namespace {

// The caller's status function is called from the request thread and from the data mover's
// monitor thread; callers are not asked to be thread-safe, so one call runs at a time. The
// same lock makes clearing the function wait for a call in progress.
std::recursive_mutex& statusCallLock() {
    static std::recursive_mutex lock;
    return lock;
}

// globalCallBackP is read by data-mover threads without a lock: one atomic pointer store.
void registerForwarder() { __atomic_store_n(&globalCallBackP, &StatusCallBack::oldCallBack, __ATOMIC_SEQ_CST); }

}  // namespace

StatusCallBack::StatusCallBack() : m_function(nullptr), m_handle(nullptr) {
    registerForwarder();
    AGT_TRACE(TR_ERI, "Enter/Exit StatusCallBack::StatusCallBack, no function\n");
}

StatusCallBack::StatusCallBack(StatusFunc_t function, void* handle) : m_function(function), m_handle(handle) {
    registerForwarder();
    // The handle goes first, so a reader that sees the new function also sees its handle.
    callBackHandle = handle;
    callBackFunc = function;
    AGT_TRACE(TR_ERI, "Enter/Exit StatusCallBack::StatusCallBack, function %s\n", function ? "set" : "null");
}

StatusCallBack::~StatusCallBack() {
    std::lock_guard<std::recursive_mutex> guard(statusCallLock());
    callBackFunc = nullptr;
    callBackHandle = nullptr;
    AGT_TRACE(TR_ERI, "Enter/Exit StatusCallBack::~StatusCallBack\n");
}

int StatusCallBack::giveActionStatus(statusData_s record) {
    if (m_function == nullptr) return 0;
    std::lock_guard<std::recursive_mutex> guard(statusCallLock());
    int answer = m_function(record, m_handle);
    AGT_TRACE(TR_ERI, "StatusCallBack::giveActionStatus, type %u, answer %d\n", record.type, answer);
    return answer;
}

int StatusCallBack::oldCallBack(statusData_s record) {
    std::lock_guard<std::recursive_mutex> guard(statusCallLock());
    StatusFunc_t function = callBackFunc;
    if (function == nullptr) return 0;
    return function(record, callBackHandle);
}
