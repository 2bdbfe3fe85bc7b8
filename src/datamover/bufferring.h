// Data mover: the ring of buffers that hands bytes from a run's producer thread to its
// consumer thread without copying, and carries the end-of-data and cancel signals.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "agent/linkedlist.h"
#include "common/thrd/pkthread.h"

// CBufferRing: a fixed circle of equal-sized buffers. The producer takes EMPTY buffers in
// circle order, fills them and hands them on as FULL; the consumer takes FULL buffers in the
// same order, drains them and hands them back as EMPTY. A buffer is held by one side at a
// time (its own mutex is held from the lock call to the unlock call, on that side's thread),
// so the consumer sees the buffers exactly in fill order.
//
// Codes: every operation starts from the construction code (m_constructRc), which sticks: a
// ring whose construction failed answers that code to everything and changes nothing.
// Otherwise 0, 419 (no buffers), 200 (a lock operation ended because the ring was
// cancelled), 201 (lockFullBuffer met the end-of-data mark), or a code of the mutex or event
// services passed on unchanged.
//
// Threads: during a run exactly one producer thread and one consumer thread use the lock and
// unlock operations; cancelDataTransfer may come from any thread at any time. The
// construction, resetRing and the destructor run while no side is active. The monitor may
// read getFullCount at any time. A buffer's mutex is only tried under the ring's mutex, never
// waited for, so a side that holds a buffer may take the ring's mutex (to cancel, or to take
// another buffer) without any lock order to keep.
//
// One ring belongs to one run object and is reused for every run through resetRing.
class CBufferRing {
public:
    enum bufferState_t : uint32_t { EMPTY = 0, FULL = 1 };

    // One buffer. The producer writes pData from ulCount on and raises ulCount up to the
    // ring's buffer size; the consumer reads pData from ulProcessed up to ulCount.
    struct ringElem_t {
        uint8_t* pData;        // m_ulBufferSize bytes; null when the size is 0
        uint32_t ulCount;      // bytes placed by the producer
        uint32_t ulProcessed;  // bytes of them taken out by the consumer
        MutexDesc* pMutex;     // held by the side that has the buffer locked
        uint32_t state;        // bufferState_t; read without a lock by the taking side
        uint32_t endOfData;    // 1 only on the buffer that carries the end-of-data mark
    };
    typedef ringElem_t bufferElem_t;

    // Builds ulNumBuffers buffers of ulBufferSize KB each, the size rounded up to whole
    // 4096-byte pages (in 32-bit arithmetic: 1 and 4 KB give 4096, 5 KB 8192, 0 KB 0 bytes,
    // and a 0-byte buffer has no storage). The storage of all buffers is one block, taken
    // before the first buffer is made. Failures are kept in m_constructRc, not thrown: 419
    // when a mutex cannot be created, 102 when the storage or a list node cannot be allocated,
    // an event's initialisation code; the buffers made before a failure stay in the ring and
    // are freed by the destructor.
    CBufferRing(unsigned ulNumBuffers, unsigned ulBufferSize);
    // Frees the buffers, their mutexes, the events and the ring mutex; failures are traced.
    ~CBufferRing();

    CBufferRing(const CBufferRing&) = delete;
    CBufferRing& operator=(const CBufferRing&) = delete;

    // Producer: waits for and takes the next EMPTY buffer (pBuffer; null on failure).
    int lockEmptyBuffer(bufferElem_t*& pBuffer);
    // Producer: hands a filled buffer (any ulCount, also 0) to the consumer.
    int unlockFullBuffer(bufferElem_t* pBuffer);
    // Consumer: waits for and takes the next FULL buffer; 201 (pBuffer null) at the end of
    // the data, after every data buffer.
    int lockFullBuffer(bufferElem_t*& pBuffer);
    // Consumer: hands a drained buffer back to the producer.
    int unlockEmptyBuffer(bufferElem_t* pBuffer);
    // Producer, after its last data: queues the end-of-data mark behind the data buffers
    // (waits for an EMPTY buffer like any take). 0, 200 when the ring was cancelled, or the
    // failing step's code.
    int completeDataTransfer();
    // Any thread: every waiting or later lock operation answers 200 until resetRing; unlock
    // operations still work, so a side can give back the buffer it holds.
    int cancelDataTransfer();
    // Between runs: every buffer EMPTY with no bytes and no mark, both cursors at the first
    // buffer, not cancelled, no event posted by the previous run left over.
    int resetRing();

    // Buffers now FULL (data or the end-of-data mark); any thread.
    int32_t getFullCount() const { return m_fullCount.load(); }
    uint32_t getBufferSize() const { return m_ulBufferSize; }
    uint32_t getNumBuffers() const { return m_ulNumBuffers; }
    int getConstructRc() const { return m_constructRc; }
    bool isCancelled() const { return m_transferCancelled.load() != 0; }

    // Bytes per buffer for a size in KB: rounded up to whole 4096-byte pages, computed in
    // 32-bit unsigned arithmetic.
    static uint32_t pageRoundedSize(unsigned kiloBytes);

private:
    int lockBuffer(bufferElem_t*& pBuffer, bufferState_t wanted);
    int unlockBuffer(bufferElem_t* pBuffer, bufferState_t newState);
    // The storage of numBuffers buffers in one block, each buffer followed by a gap (see
    // bufferring.cpp); 0 or 102. Nothing for 0-byte buffers.
    int allocateStorage(unsigned numBuffers);
    // Takes the next buffer's storage from the ring's block.
    int addNewRingElement(unsigned& ulNumBuffers, unsigned ulBufferSize);
    void freeRingElementData(ringElem_t* element);
    // The buffer after element around the circle (the list's last buffer is followed by
    // its first).
    ringElem_t* nextInCircle(ringElem_t* element) const;
    // Deletes (when initialised) and re-initialises one event with its flag.
    int renewEvent(conditionBundle& event, uint32_t& initFlag);
    void deleteEvent(conditionBundle& event, uint32_t& initFlag);

    // The buffers. The circle is closed logically: nextInCircle wraps from the last to the
    // first, so the list keeps its own ends.
    CLinkedList<ringElem_t> m_list;
    std::atomic<uint32_t> m_transferCancelled{0};
    int32_t m_constructRc = 0;
    uint32_t m_ulNumBuffers = 0;
    ringElem_t* m_pNextEmpty = nullptr;  // producer's cursor
    ringElem_t* m_pNextFull = nullptr;   // consumer's cursor
    MutexDesc* m_pRingMutex = nullptr;
    uint32_t m_emptyEventInit = 0;
    uint32_t m_fullEventInit = 0;
    conditionBundle m_emptyEvent{};  // posted when a buffer becomes EMPTY, and on cancel
    conditionBundle m_fullEvent{};   // posted when a buffer becomes FULL, and on cancel
    std::atomic<int32_t> m_fullCount{0};
    uint32_t m_ulBufferSize = 0;
    void* m_storageBlock = nullptr;  // as the allocator gave it; freed by the destructor
    size_t m_storageBytes = 0;
    uint8_t* m_storage = nullptr;  // the first buffer's storage, within the block
    size_t m_stride = 0;           // from one buffer's storage to the next
};
