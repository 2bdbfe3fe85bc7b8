// Data mover: the small steps that every run side repeats: timing a step for the run's
// statistics and waiting for the side's next buffer.
// Used by the byte producers and consumers and by the run kinds with sides of their own.
#pragma once

#include <cstdint>

#include "agent/agenttrace.h"
#include "common/ut/date.h"
#include "datamover/pcm.h"

// Times one step when the run collects statistics; costs nothing otherwise.
class PcmStepTimer {
public:
    explicit PcmStepTimer(const CPcm& pcm) : on_(pcm.m_CollectStatistics == 1) {
        if (on_) watch_.startTimer();
    }
    // Milliseconds as measured (0 when the run does not collect statistics).
    uint32_t waitMs() {
        if (!on_) return 0;
        watch_.endTimer();
        return watch_.getElapsedMs();
    }
    // Milliseconds of a file, storage or mail call: a measured 0 counts as 1.
    uint32_t callMs() {
        if (!on_) return 0;
        watch_.endTimer();
        return pcmCallMs(watch_);
    }
    bool on() const { return on_; }

private:
    bool on_;
    DIfcTimeUtil watch_;
};

// Waits for the side's next buffer (the producer's next EMPTY one, the consumer's next FULL
// one) and adds the wait to that side's counters; zeroAsOne counts a wait measured at 0 ms as
// 1 ms. Returns the ring's code (201 at the end of the data, 200 when cancelled).
inline int pcmTakeBuffer(CPcm& pcm, CBufferRing::bufferElem_t*& buffer, CBufferRing::bufferState_t wanted,
                         bool zeroAsOne = false) {
    const bool producer = wanted == CBufferRing::EMPTY;
    PcmStepTimer timer(pcm);
    const int rc = producer ? pcm.m_Ring.lockEmptyBuffer(buffer) : pcm.m_Ring.lockFullBuffer(buffer);
    if (timer.on()) {
        const uint32_t ms = zeroAsOne ? timer.callMs() : timer.waitMs();
        (producer ? pcm.m_ProducerWaitMs : pcm.m_ConsumerWaitMs) += ms;
        (producer ? pcm.m_ProducerWaits : pcm.m_ConsumerWaits)++;
        AGT_TRACE(TR_PERFORMANCE, "%s waited %u ms for a buffer\n", producer ? "Producer" : "Consumer", ms);
    }
    return rc;
}
inline int pcmTakeEmpty(CPcm& pcm, CBufferRing::bufferElem_t*& buffer, bool zeroAsOne = false) {
    return pcmTakeBuffer(pcm, buffer, CBufferRing::EMPTY, zeroAsOne);
}
inline int pcmTakeFull(CPcm& pcm, CBufferRing::bufferElem_t*& buffer) {
    return pcmTakeBuffer(pcm, buffer, CBufferRing::FULL);
}

// Adds one call's time to the counter; returns true when the call was slow (over 7 s).
template <typename Counter>
bool pcmCountCall(PcmStepTimer& timer, Counter& counter, const char* what) {
    if (!timer.on()) return false;
    const uint32_t ms = timer.callMs();
    counter += ms;
    AGT_TRACE(TR_PERFORMANCE, "%s call took %u ms\n", what, ms);
    return ms > kPcmApiDelayMs;
}
