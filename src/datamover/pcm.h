// Data mover: the run framework. A run moves the bytes of one object from a source to a
// destination on three threads over one buffer ring: the producer fills the ring, the
// consumer drains it, the monitor watches the caller's cancel flag and reports progress.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "agent/baseapi.h"
#include "agent/statuscallback.h"
#include "common/thrd/pkthread.h"
#include "common/ut/date.h"
#include "common/ut/num.h"
#include "datamover/bufferring.h"

// Room of the run's own error text and of the run kinds' side texts, terminator included.
constexpr unsigned kPcmErrorTextSize = 2304;
// Characters a run kind gives each side's error text (m_ProducerErrorMsgLen, ...).
constexpr uint16_t kPcmErrorTextLen = 2303;
// Default status interval in milliseconds.
constexpr unsigned kPcmDefaultStatusMs = 1000;
// The monitor looks at the caller's cancel flag at least this often (milliseconds).
constexpr unsigned kPcmMonitorStepMs = 50;
// A side inside one API call for longer than this (milliseconds) is reported as delayed.
constexpr uint32_t kPcmApiDelayMs = 7000;
// Catalog messages of formatStatistics: kPcmMsgStatsTitle .. kPcmMsgStatsTotal.
constexpr unsigned kPcmMsgStatsTitle = 375;
constexpr unsigned kPcmMsgStatsTotal = 382;

// The status function of a run: one record by value; 415 asks for cancellation.
typedef int (*PcmStatusFunc_t)(statusData_s);

// CPcm: base of every data-moving run (log backup, log restore, database restore, database
// backup). A run kind derives from it, provides producer() and consumer(), and before RUN
// names both sides' APIs and points both error text pointers with their lengths at the
// sides' texts (setSides), and sets (through passRUNParameters or run) the caller's cancel
// flag. One object serves any number of runs, one after the other.
//
// Results of RUN: 0; 419 when the object is not set up or a thread could not be joined;
// the ring's construction code or a thread-creation code; the failing side's code (a
// producer failure wins over a consumer failure; m_ErrorMsgP then points at that side's
// text); 415 when the caller's flag was 1 when the monitor ended and no side failed; 200
// when a side was cancelled internally and no side failed.
//
// Threads: run/RUN run on the caller's thread and return after every thread they started
// has ended. cancel() may be called from any thread, also while RUN runs; it is idempotent.
// The byte counters, m_Cancelled, m_Done and the caller's flag are read by other threads
// while they change (atomics); everything else belongs to one side during a run and is read
// by the caller after RUN.
class CPcm {
public:
    // Builds the ring (numBuffers buffers of bufferSize KB) and the timers; counters, flags,
    // lengths and pointers 0; status interval 1000 ms. A ring failure is reported by the
    // first RUN.
    CPcm(unsigned numBuffers, unsigned bufferSize);
    virtual ~CPcm();

    CPcm(const CPcm&) = delete;
    CPcm& operator=(const CPcm&) = delete;

    // Consumer thread body: drains the ring to the destination. 0, 200, or a failure code
    // with the consumer's error text.
    virtual int consumer() = 0;
    // Producer thread body: fills the ring from the source and marks the end of the data.
    virtual int producer() = 0;
    // Starts the producer, consumer and monitor threads, joins them and combines their codes
    // (see the class comment).
    virtual int RUN();
    // Builds and sends one record from the zeroed record given: an API-delay record (type 5)
    // for the producer, else for the consumer, when that side has been inside one API call
    // for more than 7 s; otherwise a progress record (type 0). Returns the status function's
    // answer, or 0 when no function is set.
    virtual int giveProgressStatus(statusData_s record);

    // initializeRun, passRUNParameters, then RUN; the first failure.
    int run(unsigned statusMilliSeconds, PcmStatusFunc_t statusFunctionP, int& cancelled);
    // Counters, flags, texts and parameters of the previous run cleared; interval 1000 ms.
    int initializeRun();
    // Stores the interval, the status function (may be null) and the cancel flag's address.
    int passRUNParameters(unsigned statusMilliSeconds, PcmStatusFunc_t statusFunctionP, int& cancelled);
    // Marks the run cancelled and cancels the ring; any thread. Returns 0.
    int cancel();
    // Monitor thread body: 415 when the caller's flag ends up 1, else 0.
    int monitor();
    // Writes the statistics (messages 375 to 382) to the activity log. Returns 0.
    int formatStatistics(const char* title);

    // For run kinds' constructors: points both sides' error texts at m_ProducerErrorText and
    // m_ConsumerErrorText (emptied here), gives each kPcmErrorTextLen characters and names the
    // sides' APIs (texts that outlive the run object).
    void setSides(const char* producerApi, const char* consumerApi);
    // For run kinds' run(), once it has taken its arguments: with argumentsComplete, run() with
    // progress going to globalCallBackP. Without, no thread is started: what an earlier run
    // left (counters, error texts) is cleared, so that none of it passes for this run's, and
    // the result is 419. The run kind traces which argument was missing before calling.
    int runWhenComplete(bool argumentsComplete, unsigned statusMilliSeconds, int& cancelled);
    // The end of a run kind's producer, on its thread: after a source read whole (sourceRc 0)
    // marks the end of the data, or gives 200 when the run was cancelled meanwhile; any
    // non-zero result cancels the run. Returns the producer's result.
    int endProducer(int sourceRc);

    // Thread entry points: the argument is the run object; the exit value is the code of
    // producer(), consumer(), monitor() or RUN().
    static void* runProducer(void* pcm);
    static void* runConsumer(void* pcm);
    static void* runMonitor(void* pcm);
    static void* runRUN(void* pcm);

    bool isCancelled() const { return m_Cancelled.load() != 0; }
    // The caller's cancel flag (0 when none is set); any thread.
    int callerFlag() const;
    // Seconds since m_RunTimer was started, millisecond resolution.
    double runSeconds() const;

    // ---- members used by the run kinds, the byte producers and consumers and the callers ----
    std::atomic<uint64_t> m_BytesWritten{0};  // bytes the consumer delivered
    std::atomic<uint64_t> m_BytesRead{0};     // bytes the producer took from the source
    uint64_t m_ChangeInfoBytes = 0;           // change-information bytes (statistics)
    uint16_t m_ConsumerErrorMsgLen = 0;       // room in the consumer's text (characters)
    uint16_t m_ProducerErrorMsgLen = 0;
    DBaseApiStatus m_ConsumerApiStatus;
    char* m_ConsumerErrorMsgP = nullptr;      // set by the run kind (setSides)
    int* m_ProcessCancelledP = nullptr;       // the caller's flag (1 = cancel)
    DBaseApiStatus m_ProducerApiStatus;
    char* m_ProducerErrorMsgP = nullptr;
    char m_RunErrorMsg[kPcmErrorTextSize];    // the run's own text; empty unless a run kind writes it
    // The sides' error texts of the run kinds (setSides points the pointers above at them).
    char m_ProducerErrorText[kPcmErrorTextSize];
    char m_ConsumerErrorText[kPcmErrorTextSize];
    std::atomic<uint64_t> m_ExpectedBytes{0}; // size of the object being moved, when known
    CBufferRing m_Ring;
    std::atomic<uint32_t> m_Cancelled{0};
    const char* m_ErrorMsgP = nullptr;        // text of whatever decided a failed run
    uint32_t m_CollectStatistics = 0;
    DIfcTimeUtil m_RunTimer, m_ProducerTimer, m_ConsumerTimer;
    // Added to by both sides when both work on files (atomic for that case).
    std::atomic<uint32_t> m_FileIoMs{0};
    uint32_t m_StorageIoMs = 0;
    uint32_t m_ProducerWaitMs = 0, m_ProducerWaits = 0;
    uint32_t m_ConsumerWaitMs = 0, m_ConsumerWaits = 0;
    uint32_t m_SlowSends = 0;
    uint32_t m_SlowGets = 0;
    const char* m_ChangeInfoLabel = "";
    uint32_t m_ChangeInfoMs = 0;
    std::atomic<uint32_t> m_Done{0};
    uint32_t m_StatusMilliSeconds = kPcmDefaultStatusMs;
    PcmStatusFunc_t m_StatusFunctionP = nullptr;

protected:
    // The monitor's sleep; a test may set it to watch the steps. Null (the default): the
    // monitor waits on the run's end, so that a run ends as soon as its sides have, not at
    // the monitor's next step (a recovery makes one run per log and waits for each).
    void (*m_MonitorSleepP)(unsigned long ms) = nullptr;

private:
    // The monitor's pause of ms milliseconds, cut short when the run ends.
    void monitorPause(unsigned long ms);
    // Sets m_Done and wakes the monitor.
    void markDone();

    std::mutex m_DoneMutex;
    std::condition_variable m_DoneCondition;
    // True (and traced) when the side has been inside one API call for more than 7 s.
    bool sideDelayed(const DBaseApiStatus& side, const char* sideName) const;
    // Sets the caller's flag to 1 (the status function asked for cancellation).
    void raiseCallerFlag();
};

// Decimal text of an unsigned number for a message insert (empty when it cannot be made).
struct PcmDecimalText {
    explicit PcmDecimalText(uint64_t value) {
        if (I64toCh(value, text, sizeof text, 10) == nullptr) text[0] = '\0';
    }
    char text[24];
};

// Milliseconds of a stopwatch reading for the statistics: a measured 0 counts as 1.
inline uint32_t pcmCallMs(DIfcTimeUtil& watch) {
    uint32_t ms = watch.getElapsedMs();
    return ms == 0 ? 1 : ms;
}
