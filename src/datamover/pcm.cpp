// Data mover: the run framework (producer, consumer and monitor threads over one ring).
#include "datamover/pcm.h"

#include <chrono>
#include <cstdint>
#include <cstring>

#include "agent/agenttrace.h"
#include "agent/clog.h"
#include "agent/processobjects.h"
#include "common/ut/firstfailure.h"
#include "common/ut/num.h"
#include "common/ut/rc.h"
#include "common/ut/shownname.h"

namespace {

// Carries the int code as the thread's exit pointer. RUN reads each code back from the thread's
// status after the join.
void* exitValue(int rc) { return reinterpret_cast<void*>(static_cast<intptr_t>(rc)); }

// The threads of one RUN, in creation order.
enum PcmThread { kProducer = 0, kConsumer = 1, kMonitor = 2, kPcmThreads = 3 };
// Indexed by PcmThread for the traces of a failed create or release.
const char* const kThreadNames[kPcmThreads] = {"producer", "consumer", "monitor"};

// Unsigned 64-bit quotient, 0 when either operand is 0.
uint64_t ratePerMs(uint64_t bytes, uint64_t ms) { return bytes == 0 || ms == 0 ? 0 : bytes / ms; }

// 0 for a zero count; 900 ms over 4 waits gives 225.
uint32_t average(uint32_t total, uint32_t count) { return count == 0 ? 0 : total / count; }

}  // namespace

// The ring's construction code is only traced here. A ring that failed to build answers that code
// to resetRing, so RUN fails with it.
CPcm::CPcm(unsigned numBuffers, unsigned bufferSize) : m_Ring(numBuffers, bufferSize) {
    AGT_TRACE(TR_PCM, "Enter/Exit CPcm::CPcm, buffers = %u, size = %u KB, ring rc = %d\n", numBuffers, bufferSize,
              m_Ring.getConstructRc());
    m_RunErrorMsg[0] = '\0';
    m_ProducerErrorText[0] = '\0';
    m_ConsumerErrorText[0] = '\0';
}

CPcm::~CPcm() { AGT_TRACE(TR_PCM, "Enter/Exit CPcm::~CPcm\n"); }

// An atomic load, since the monitor may raise the flag while RUN reads it. 0 while no flag was
// passed.
int CPcm::callerFlag() const {
    return m_ProcessCancelledP != nullptr ? __atomic_load_n(m_ProcessCancelledP, __ATOMIC_SEQ_CST) : 0;
}

// The monitor's next step sees the raised flag and cancels the run.
void CPcm::raiseCallerFlag() {
    if (m_ProcessCancelledP != nullptr) __atomic_store_n(m_ProcessCancelledP, 1, __ATOMIC_SEQ_CST);
}

// Ends a copy, so the running timer goes on; 2500 ms elapsed gives 2.5.
double CPcm::runSeconds() const {
    DIfcTimeUtil reading = m_RunTimer;
    reading.endTimer();
    return reading.getElapsedMs() / 1000.0;
}

// Both steps before RUN answer 0 here, so every call reaches RUN.
int CPcm::run(unsigned statusMilliSeconds, PcmStatusFunc_t statusFunctionP, int& cancelled) {
    AGT_TRACE(TR_PCM, "Enter CPcm::run, interval = %u ms\n", statusMilliSeconds);
    CFirstFailureRc rc(initializeRun());
    rc = passRUNParameters(statusMilliSeconds, statusFunctionP, cancelled);
    if (rc == 0) rc = RUN();
    AGT_TRACE(TR_PCM, "Exit CPcm::run, rc = %d\n", static_cast<int>(rc));
    return rc;
}

// Clears the per-run counters, marks and texts. The flag pointer is cleared too, so RUN answers
// 419 unless passRUNParameters sets it again.
int CPcm::initializeRun() {
    m_StatusMilliSeconds = kPcmDefaultStatusMs;
    m_BytesWritten = 0;
    m_BytesRead = 0;
    m_ExpectedBytes = 0;
    m_Cancelled = 0;
    m_Done = 0;
    m_ProcessCancelledP = nullptr;
    m_StatusFunctionP = nullptr;
    m_ErrorMsgP = nullptr;
    if (m_ProducerErrorMsgP != nullptr) m_ProducerErrorMsgP[0] = '\0';
    if (m_ConsumerErrorMsgP != nullptr) m_ConsumerErrorMsgP[0] = '\0';
    m_RunErrorMsg[0] = '\0';
    return 0;
}

// Only the address of cancelled is kept. The monitor reads and writes it through the whole run, so
// it must outlive the call to run.
int CPcm::passRUNParameters(unsigned statusMilliSeconds, PcmStatusFunc_t statusFunctionP, int& cancelled) {
    m_StatusMilliSeconds = statusMilliSeconds;
    m_StatusFunctionP = statusFunctionP;
    m_ProcessCancelledP = &cancelled;
    return 0;
}

// Points each side's text at the object's own array of kPcmErrorTextLen. RUN answers 419 until
// this has run with both names non-null.
void CPcm::setSides(const char* producerApi, const char* consumerApi) {
    m_ProducerErrorText[0] = '\0';
    m_ConsumerErrorText[0] = '\0';
    m_ProducerErrorMsgP = m_ProducerErrorText;
    m_ConsumerErrorMsgP = m_ConsumerErrorText;
    m_ProducerErrorMsgLen = kPcmErrorTextLen;
    m_ConsumerErrorMsgLen = kPcmErrorTextLen;
    m_ProducerApiStatus.apiNameP = producerApi;
    m_ConsumerApiStatus.apiNameP = consumerApi;
}

// Incomplete arguments still clear the previous run's state, so no stale text or pointer stays
// behind with the 419.
int CPcm::runWhenComplete(bool argumentsComplete, unsigned statusMilliSeconds, int& cancelled) {
    if (argumentsComplete) return run(statusMilliSeconds, globalCallBackP, cancelled);
    initializeRun();
    return RC_INTERNAL_ERROR;
}

// A producer's 0 becomes the end-of-data mark, or 200 if the run was cancelled meanwhile. Any
// nonzero result cancels the run, which wakes a waiting consumer.
int CPcm::endProducer(int sourceRc) {
    int rc = sourceRc;
    if (rc == 0) rc = isCancelled() ? static_cast<int>(RC_RUN_CANCELLED) : m_Ring.completeDataTransfer();
    if (rc != 0) cancel();
    return rc;
}

// The ring's cancel makes every waiting or later take answer 200. Its code is ignored, and 0 is
// always returned.
int CPcm::cancel() {
    AGT_TRACE(TR_PCM, "CPcm::cancel\n");
    m_Cancelled = 1;
    (void)m_Ring.cancelDataTransfer();
    return 0;
}

int CPcm::RUN() {
    AGT_TRACE(TR_PCM, "Enter CPcm::RUN\n");
    CFirstFailureRc rc;
    if (m_ProducerApiStatus.apiNameP == nullptr || m_ConsumerApiStatus.apiNameP == nullptr ||
        m_ProducerErrorMsgP == nullptr || m_ConsumerErrorMsgP == nullptr || m_ProducerErrorMsgLen == 0 ||
        m_ConsumerErrorMsgLen == 0) {
        AGT_TRACE(TR_PCM, "CPcm::RUN: the run object was not properly initialised\n");
        rc = RC_INTERNAL_ERROR;
    } else if (m_ProcessCancelledP == nullptr) {
        AGT_TRACE(TR_PCM, "CPcm::RUN: no cancel flag was passed\n");
        rc = RC_INTERNAL_ERROR;
    }
    // Also passes on a ring construction failure before any thread starts.
    if (rc == 0) rc = m_Ring.resetRing();
    // A cancel the caller raised before the run started ends it before a byte moves: the
    // monitor, which watches that flag, might look only after a short run has committed.
    if (rc == 0 && callerFlag() == 1) cancel();

    // In PcmThread order, so index, routine and trace name agree.
    static const ThreadStartFn kRoutines[kPcmThreads] = {runProducer, runConsumer, runMonitor};
    thread_s threads[kPcmThreads];
    bool started[kPcmThreads] = {false, false, false};
    // Creation stops at the first failure. The cancel below makes any thread already started leave
    // its waits.
    for (int threadIdx = 0; threadIdx < kPcmThreads && rc == 0; ++threadIdx) {
        rc = pkThreadCreate(&threads[threadIdx], kRoutines[threadIdx], this);
        if (rc == 0) started[threadIdx] = true;
        else AGT_TRACE(TR_PCM, "CPcm::RUN: the %s thread could not be created, rc = %d\n", kThreadNames[threadIdx],
                       static_cast<int>(rc));
    }
    if (rc != 0) cancel();

    // Producer and consumer first (every started one, even after a failed join), then the
    // monitor, which leaves once m_Done is set.
    for (int threadIdx = kProducer; threadIdx <= kConsumer; ++threadIdx) {
        // The loop does not look at rc, so every started side is joined even after an earlier join
        // failed.
        if (started[threadIdx]) rc = psThreadWaitForThreads(&threads[threadIdx], 1);
    }
    // Set only after both sides have ended, so the monitor's last report has the final counts
    // before it leaves.
    markDone();
    if (started[kMonitor]) rc = psThreadWaitForThreads(&threads[kMonitor], 1);
    if (rc != 0) cancel();

    // A side's 200 counts only as the effect of a cancel. Producer 200 and consumer 411 give 411
    // with the consumer's text; both sides at 200 with the monitor at 0 give 200.
    if (rc == 0) {
        const int producerRc = threads[kProducer].status;
        const int consumerRc = threads[kConsumer].status;
        const int monitorRc = threads[kMonitor].status;
        AGT_TRACE(TR_PCM, "CPcm::RUN: producer rc = %d, consumer rc = %d, monitor rc = %d\n", producerRc, consumerRc,
                  monitorRc);
        if (producerRc == 0 && consumerRc == 0) {
            rc = 0;
        } else if (producerRc != 0 && producerRc != RC_RUN_CANCELLED) {
            rc = producerRc;
            m_ErrorMsgP = m_ProducerErrorMsgP;
        } else if (consumerRc != 0 && consumerRc != RC_RUN_CANCELLED) {
            rc = consumerRc;
            m_ErrorMsgP = m_ConsumerErrorMsgP;
        } else if (monitorRc != 0) {
            rc = monitorRc;
            m_ErrorMsgP = m_RunErrorMsg;
        } else {
            rc = RC_RUN_CANCELLED;
        }
    }
    // Every started thread is released whatever rc is, after the statuses were read.
    for (int threadIdx = 0; threadIdx < kPcmThreads; ++threadIdx) {
        if (started[threadIdx] && psThreadRelease(&threads[threadIdx]) != 0)
            AGT_TRACE(TR_PCM, "CPcm::RUN: the %s thread could not be released\n", kThreadNames[threadIdx]);
    }
    AGT_TRACE(TR_PCM, "Exit CPcm::RUN, rc = %d\n", static_cast<int>(rc));
    return rc;
}

int CPcm::monitor() {
    AGT_TRACE(TR_PCM, "Enter CPcm::monitor, interval = %u ms\n", m_StatusMilliSeconds);
    // Counts down to the next report while the flag is checked every step. An interval of two and
    // a half steps pauses one step, one step, then half a step, and then reports.
    uint32_t remaining = m_StatusMilliSeconds;
    while (m_Done.load() == 0) {
        // Cancels only once, since m_Cancelled already at 1 skips the call.
        if (callerFlag() == 1 && m_Cancelled.load() != 1) cancel();
        const uint32_t step = remaining < kPcmMonitorStepMs ? remaining : kPcmMonitorStepMs;
        if (step != 0) monitorPause(step);
        if (step < remaining) {
            remaining -= step;
            continue;
        }
        remaining = m_StatusMilliSeconds;
        statusData_s record;
        memset(&record, 0, sizeof record);
        // A cancel answer raises the caller's flag, and the next pass then cancels the run.
        if (giveProgressStatus(record) == kStatusAnswerCancel) raiseCallerFlag();
    }
    statusData_s last;
    memset(&last, 0, sizeof last);
    // A last report after both sides ended. A flag raised at any time makes the monitor answer
    // RC_CANCELLED.
    if (giveProgressStatus(last) == kStatusAnswerCancel) raiseCallerFlag();
    const int rc = callerFlag() == 1 ? RC_CANCELLED : 0;
    AGT_TRACE(TR_PCM, "Exit CPcm::monitor, rc = %d\n", rc);
    return rc;
}

// The test hook m_MonitorSleepP replaces the wait. Otherwise markDone ends the wait early.
void CPcm::monitorPause(unsigned long ms) {
    if (m_MonitorSleepP != nullptr) {
        m_MonitorSleepP(ms);
        return;
    }
    std::unique_lock<std::mutex> lock(m_DoneMutex);
    m_DoneCondition.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_Done.load() != 0; });
}

void CPcm::markDone() {
    {
        // Setting m_Done under the mutex keeps a monitor that has checked the predicate but not
        // yet waited from missing the notify.
        std::lock_guard<std::mutex> lock(m_DoneMutex);
        m_Done = 1;
    }
    m_DoneCondition.notify_all();
}

bool CPcm::sideDelayed(const DBaseApiStatus& side, const char* sideName) const {
    // Delayed only while inside one call for longer than kPcmApiDelayMs.
    if (side.IsInCall() == 0) return false;
    const uint32_t callMs = side.GetCurrentCallMs();
    if (callMs <= kPcmApiDelayMs) return false;
    AGT_TRACE(TR_PCM, "The %s has been inside one %s call for %u ms\n", sideName,
              side.apiNameP != nullptr ? side.apiNameP : "", callMs);
    return true;
}

// At most one callback per report: the producer's delay, else the consumer's delay, else progress.
// Its answer is returned, or 0 when no callback was made.
int CPcm::giveProgressStatus(statusData_s record) {
    int answer = 0;
    bool delaySent = false;
    if (sideDelayed(m_ProducerApiStatus, "producer") && m_StatusFunctionP != nullptr) {
        record.type = STATUS_API_DELAY;
        record.u.apiDelay.apiNameP = m_ProducerApiStatus.apiNameP;
        answer = m_StatusFunctionP(record);
        delaySent = true;
    }
    if (sideDelayed(m_ConsumerApiStatus, "consumer") && m_StatusFunctionP != nullptr && !delaySent) {
        record.type = STATUS_API_DELAY;
        record.u.apiDelay.apiNameP = m_ConsumerApiStatus.apiNameP;
        answer = m_StatusFunctionP(record);
        delaySent = true;
    }
    if (TR_PERFORMANCE) {
        const double seconds = runSeconds();
        // KB/s of bytes written: 10485760 bytes in 4 s gives 2560.
        const double rate = seconds > 0.0 ? static_cast<double>(m_BytesWritten.load()) / 1024.0 / seconds : 0.0;
        AGT_TRACE(TR_PERFORMANCE, "Full buffers %d, bytes read %llu, bytes written %llu, %.0f KB/s\n",
                  m_Ring.getFullCount(), static_cast<unsigned long long>(m_BytesRead.load()),
                  static_cast<unsigned long long>(m_BytesWritten.load()), rate);
    }
    if (m_StatusFunctionP != nullptr && !delaySent) {
        record.type = STATUS_PROGRESS;
        record.u.progress.bytesWritten = m_BytesWritten.load();
        record.u.progress.bytesRead = m_BytesRead.load();
        record.u.progress.fullBuffers = static_cast<uint32_t>(m_Ring.getFullCount());
        record.u.progress.expectedBytes = m_ExpectedBytes.load();
        record.u.progress.seconds = runSeconds();
        answer = m_StatusFunctionP(record);
    }
    return answer;
}

int CPcm::formatStatistics(const char* title) {
    AGT_TRACE(TR_PCM, "Enter CPcm::formatStatistics, title = %s\n", getNullString(title));
    // Without an activity log nothing is written.
    if (logClass == nullptr) return 0;
    const uint32_t producerMs = m_ProducerTimer.getElapsedMs();
    const uint32_t consumerMs = m_ConsumerTimer.getElapsedMs();
    const uint32_t runMs = m_RunTimer.getElapsedMs();
    const uint64_t bytesRead = m_BytesRead.load();
    const uint64_t bytesWritten = m_BytesWritten.load();
    logClass->LogActivityLog(kPcmMsgStatsTitle, ShownName(title).text);
    logClass->LogActivityLog(376u);
    logClass->LogActivityLog(377u, producerMs, m_ProducerWaitMs, average(m_ProducerWaitMs, m_ProducerWaits),
                             m_SlowGets);
    logClass->LogActivityLog(378u, consumerMs, m_ConsumerWaitMs, average(m_ConsumerWaitMs, m_ConsumerWaits),
                             m_SlowSends);
    const uint32_t fileIoMs = m_FileIoMs.load();
    // Rates are bytes per millisecond: 1000000 bytes over 250 ms give 4000.
    logClass->LogActivityLog(379u, fileIoMs, PcmDecimalText(bytesRead).text,
                             PcmDecimalText(ratePerMs(bytesRead, fileIoMs)).text);
    logClass->LogActivityLog(380u, m_StorageIoMs, PcmDecimalText(bytesWritten).text,
                             PcmDecimalText(ratePerMs(bytesWritten, m_StorageIoMs)).text);
    logClass->LogActivityLog(381u, m_ChangeInfoLabel != nullptr ? m_ChangeInfoLabel : "", m_ChangeInfoMs,
                             PcmDecimalText(m_ChangeInfoBytes).text,
                             PcmDecimalText(ratePerMs(m_ChangeInfoBytes, m_ChangeInfoMs)).text);
    logClass->LogActivityLog(kPcmMsgStatsTotal, runMs, PcmDecimalText(bytesWritten).text,
                             PcmDecimalText(ratePerMs(bytesWritten, runMs)).text);
    AGT_TRACE(TR_PCM, "Exit CPcm::formatStatistics\n");
    return 0;
}

// Each entry runs one member on the object passed in and returns that member's code.
void* CPcm::runProducer(void* pcm) { return exitValue(static_cast<CPcm*>(pcm)->producer()); }
void* CPcm::runConsumer(void* pcm) { return exitValue(static_cast<CPcm*>(pcm)->consumer()); }
void* CPcm::runMonitor(void* pcm) { return exitValue(static_cast<CPcm*>(pcm)->monitor()); }
void* CPcm::runRUN(void* pcm) { return exitValue(static_cast<CPcm*>(pcm)->RUN()); }
