// Data mover: the buffer ring between a run's producer and consumer.
#include "datamover/bufferring.h"

#include <sched.h>
#include <sys/mman.h>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include <cstring>

#include "agent/agenttrace.h"
#include "common/mem/pkmem.h"
#include "common/ut/firstfailure.h"
#include "common/ut/rc.h"

namespace {

const char* stateName(uint32_t state) { return state == CBufferRing::FULL ? "FULL" : "EMPTY"; }

constexpr size_t kHugePage = 2u << 20;
// Between two buffers: unused, and out of bounds for the address sanitizer, so that a side that
// runs past its buffer is caught as it would be with a block of its own.
constexpr size_t kBufferGap = 4096;

size_t roundedUp(size_t value, size_t unit) { return (value + unit - 1) / unit * unit; }

// Marks [from, to) out of bounds for the address sanitizer (nothing without it), or back in.
void setOutOfBounds(uintptr_t from, uintptr_t to, bool out) {
    if (to <= from) return;
#if defined(__SANITIZE_ADDRESS__)
    if (out) ASAN_POISON_MEMORY_REGION(reinterpret_cast<void*>(from), to - from);
    else ASAN_UNPOISON_MEMORY_REGION(reinterpret_cast<void*>(from), to - from);
#else
    (void)out;
#endif
}

uint32_t loadState(const CBufferRing::ringElem_t* element) { return __atomic_load_n(&element->state, __ATOMIC_ACQUIRE); }

void storeState(CBufferRing::ringElem_t* element, uint32_t state) {
    __atomic_store_n(&element->state, state, __ATOMIC_RELEASE);
}

}  // namespace

uint32_t CBufferRing::pageRoundedSize(unsigned kiloBytes) {
    const uint32_t bytes = static_cast<uint32_t>(kiloBytes) * 1024u;
    return (bytes + 4095u) & ~static_cast<uint32_t>(4095u);
}

CBufferRing::CBufferRing(unsigned ulNumBuffers, unsigned ulBufferSize) {
    AGT_TRACE(TR_BUFFRING, "Enter CBufferRing::CBufferRing, buffers = %u, size = %u KB\n", ulNumBuffers, ulBufferSize);
    m_ulBufferSize = pageRoundedSize(ulBufferSize);
    CFirstFailureRc rc;
    m_pRingMutex = pkCreateMutex();
    if (m_pRingMutex == nullptr) rc = RC_INTERNAL_ERROR;
    if (rc == 0) {
        rc = pkInitCb(&m_emptyEvent, 0);
        if (rc == 0) m_emptyEventInit = 1;
    }
    if (rc == 0) {
        rc = pkInitCb(&m_fullEvent, 0);
        if (rc == 0) m_fullEventInit = 1;
    }
    if (rc == 0) rc = allocateStorage(ulNumBuffers);
    while (rc == 0 && m_ulNumBuffers < ulNumBuffers) rc = addNewRingElement(m_ulNumBuffers, m_ulBufferSize);
    m_pNextEmpty = m_list.getFirst();
    m_pNextFull = m_list.getFirst();
    m_constructRc = rc;
    AGT_TRACE(TR_BUFFRING, "Exit CBufferRing::CBufferRing, buffers = %u of %u bytes, rc = %d\n", m_ulNumBuffers,
              m_ulBufferSize, m_constructRc);
}

CBufferRing::~CBufferRing() {
    AGT_TRACE(TR_BUFFRING, "Enter CBufferRing::~CBufferRing\n");
    for (ringElem_t* element = m_list.getFirst(); element != nullptr; element = m_list.getNext(element))
        freeRingElementData(element);
    if (m_storageBlock != nullptr) {
        const uintptr_t block = reinterpret_cast<uintptr_t>(m_storageBlock);
        setOutOfBounds(block, block + m_storageBytes, false);
        agtFree(&m_storageBlock, __FILE__, __LINE__);
    }
    deleteEvent(m_emptyEvent, m_emptyEventInit);
    deleteEvent(m_fullEvent, m_fullEventInit);
    if (m_pRingMutex != nullptr) {
        int rc = pkDestroyMutex(m_pRingMutex);
        if (rc != 0) AGT_TRACE(TR_BUFFRING, "CBufferRing::~CBufferRing: ring mutex destroy failed, rc = %d\n", rc);
        m_pRingMutex = nullptr;
    }
    AGT_TRACE(TR_BUFFRING, "Exit CBufferRing::~CBufferRing\n");
}

int CBufferRing::allocateStorage(unsigned numBuffers) {
    if (m_ulBufferSize == 0 || numBuffers == 0) return 0;
    m_stride = static_cast<size_t>(m_ulBufferSize) + kBufferGap;
    const size_t used = m_stride * numBuffers;
    // Storage of a huge page or more starts on a huge page and asks for huge pages (where the
    // system gives them only on request): every copy into and out of the buffers then goes
    // through a few address translations instead of one per 4 KB (on a virtual machine, 0.07 s
    // of a 1.3 s restore of 1 GiB).
    const bool huge = used >= kHugePage;
    const size_t span = huge ? roundedUp(used, kHugePage) : used;
    m_storageBytes = huge ? span + kHugePage : used;
    m_storageBlock = agtMalloc(__FILE__, __LINE__, m_storageBytes);
    if (m_storageBlock == nullptr) {
        m_storageBytes = 0;
        return RC_NO_MEMORY;
    }
    const uintptr_t block = reinterpret_cast<uintptr_t>(m_storageBlock);
    const uintptr_t first = huge ? roundedUp(block, kHugePage) : block;
    if (huge) (void)madvise(reinterpret_cast<void*>(first), span, MADV_HUGEPAGE);
    m_storage = reinterpret_cast<uint8_t*>(first);
    setOutOfBounds(block, first, true);
    for (unsigned idx = 0; idx < numBuffers; ++idx) {
        const uintptr_t end = first + idx * m_stride + m_ulBufferSize;
        setOutOfBounds(end, end + kBufferGap, true);
    }
    setOutOfBounds(first + used, block + m_storageBytes, true);
    return 0;
}

int CBufferRing::addNewRingElement(unsigned& ulNumBuffers, unsigned ulBufferSize) {
    ringElem_t element;
    memset(&element, 0, sizeof element);
    CFirstFailureRc rc;
    element.pMutex = pkCreateMutex();
    if (element.pMutex == nullptr) rc = RC_INTERNAL_ERROR;
    if (rc == 0 && ulBufferSize != 0) {
        if (m_storage == nullptr || ulBufferSize != m_ulBufferSize) rc = RC_NO_MEMORY;
        else element.pData = m_storage + ulNumBuffers * m_stride;
    }
    if (rc == 0) rc = m_list.addTail(element);
    if (rc == 0) {
        ulNumBuffers++;
    } else {
        AGT_TRACE(TR_BUFFRING, "CBufferRing::addNewRingElement failed for buffer %u, rc = %d\n", ulNumBuffers,
                  static_cast<int>(rc));
        freeRingElementData(&element);
    }
    return rc;
}

void CBufferRing::freeRingElementData(ringElem_t* element) {
    element->pData = nullptr;  // part of the ring's storage
    if (element->pMutex != nullptr) {
        int rc = pkDestroyMutex(element->pMutex);
        if (rc != 0) AGT_TRACE(TR_BUFFRING, "CBufferRing: buffer mutex destroy failed, rc = %d\n", rc);
        element->pMutex = nullptr;
    }
}

CBufferRing::ringElem_t* CBufferRing::nextInCircle(ringElem_t* element) const {
    ringElem_t* next = m_list.getNext(element);
    return next != nullptr ? next : m_list.getFirst();
}

void CBufferRing::deleteEvent(conditionBundle& event, uint32_t& initFlag) {
    if (initFlag != 1) return;
    int rc = pkDeleteCb(&event);
    if (rc != 0) AGT_TRACE(TR_BUFFRING, "CBufferRing: event delete failed, rc = %d\n", rc);
    initFlag = 0;
    event = conditionBundle{};
}

int CBufferRing::renewEvent(conditionBundle& event, uint32_t& initFlag) {
    deleteEvent(event, initFlag);
    int rc = pkInitCb(&event, 0);
    if (rc == 0) initFlag = 1;
    return rc;
}

int CBufferRing::lockBuffer(bufferElem_t*& pBuffer, bufferState_t wanted) {
    AGT_TRACE(TR_BUFFRING, "Enter CBufferRing::lockBuffer, wanted %s\n", stateName(wanted));
    if (m_constructRc != 0) return m_constructRc;
    pBuffer = nullptr;
    ringElem_t*& cursor = wanted == FULL ? m_pNextFull : m_pNextEmpty;
    conditionBundle& event = wanted == FULL ? m_fullEvent : m_emptyEvent;
    CFirstFailureRc rc;
    if (cursor == nullptr) rc = RC_INTERNAL_ERROR;
    ringElem_t* taken = nullptr;
    while (m_transferCancelled.load() == 0 && taken == nullptr && rc == 0) {
        ringElem_t* candidate = cursor;
        if (loadState(candidate) != wanted) {
            rc = pkEventWait(&event);
            continue;
        }
        rc = pkAcquireMutex(m_pRingMutex);
        if (rc != 0) break;
        const int tryRc = pkTryMutex(candidate->pMutex);
        if (tryRc == 0) {
            if (loadState(candidate) == wanted) {
                taken = candidate;
                cursor = nextInCircle(candidate);
            } else {
                rc = pkReleaseMutex(candidate->pMutex);
            }
        } else if (tryRc != RC_MUTEX_BUSY) {
            rc = tryRc;
        }
        rc = pkReleaseMutex(m_pRingMutex);
        // Busy: the other side is just handing that buffer over; look again.
        if (tryRc == RC_MUTEX_BUSY) sched_yield();
    }
    if (rc == 0) {
        if (taken == nullptr) {
            rc = RC_RUN_CANCELLED;
        } else if (wanted == FULL && taken->endOfData == 1) {
            taken->endOfData = 0;
            (void)unlockEmptyBuffer(taken);
            taken = nullptr;
            rc = RC_END_OF_DATA;
        }
    } else if (taken != nullptr) {
        pkReleaseMutex(taken->pMutex);
        taken = nullptr;
    }
    pBuffer = taken;
    AGT_TRACE(TR_BUFFRING, "Exit CBufferRing::lockBuffer, buffer = %p, rc = %d\n", static_cast<void*>(pBuffer),
              static_cast<int>(rc));
    return rc;
}

int CBufferRing::unlockBuffer(bufferElem_t* pBuffer, bufferState_t newState) {
    if (m_constructRc != 0 || pBuffer == nullptr) return m_constructRc;
    AGT_TRACE(TR_BUFFRING, "CBufferRing::unlockBuffer, buffer = %p, new state %s, count = %u\n",
              static_cast<void*>(pBuffer), stateName(newState), pBuffer->ulCount);
    // The buffer's mutex goes before its new state is shown and the other side is woken: a
    // side that finds the state it wants then finds the buffer free, rather than giving its
    // processor away until the handing side has let go (on a busy machine, many milliseconds
    // per buffer). Until the state changes, the buffer keeps the state its holder took it in,
    // which the other side does not want, and the holder itself looks at it again only after
    // this call.
    if (newState == FULL) {
        pBuffer->ulProcessed = 0;
    } else {
        pBuffer->ulCount = 0;
        pBuffer->ulProcessed = 0;
    }
    CFirstFailureRc rc(pkReleaseMutex(pBuffer->pMutex));
    storeState(pBuffer, newState);
    if (newState == FULL) {
        m_fullCount.fetch_add(1);
        rc = pkPostCb(&m_fullEvent);
    } else {
        m_fullCount.fetch_sub(1);
        rc = pkPostCb(&m_emptyEvent);
    }
    return rc;
}

int CBufferRing::lockEmptyBuffer(bufferElem_t*& pBuffer) { return lockBuffer(pBuffer, EMPTY); }
int CBufferRing::unlockFullBuffer(bufferElem_t* pBuffer) { return unlockBuffer(pBuffer, FULL); }
int CBufferRing::lockFullBuffer(bufferElem_t*& pBuffer) { return lockBuffer(pBuffer, FULL); }
int CBufferRing::unlockEmptyBuffer(bufferElem_t* pBuffer) { return unlockBuffer(pBuffer, EMPTY); }

int CBufferRing::completeDataTransfer() {
    AGT_TRACE(TR_BUFFRING, "Enter CBufferRing::completeDataTransfer\n");
    bufferElem_t* mark = nullptr;
    CFirstFailureRc rc(lockEmptyBuffer(mark));
    if (rc == 0) {
        mark->endOfData = 1;
        rc = unlockFullBuffer(mark);
    }
    AGT_TRACE(TR_BUFFRING, "Exit CBufferRing::completeDataTransfer, rc = %d\n", static_cast<int>(rc));
    return rc;
}

int CBufferRing::cancelDataTransfer() {
    AGT_TRACE(TR_BUFFRING, "Enter CBufferRing::cancelDataTransfer\n");
    if (m_constructRc != 0) return m_constructRc;
    CFirstFailureRc rc(pkAcquireMutex(m_pRingMutex));
    if (rc == 0) {
        m_transferCancelled.store(1);
        rc = pkPostCb(&m_emptyEvent);
        rc = pkPostCb(&m_fullEvent);
        rc = pkReleaseMutex(m_pRingMutex);
    }
    AGT_TRACE(TR_BUFFRING, "Exit CBufferRing::cancelDataTransfer, rc = %d\n", static_cast<int>(rc));
    return rc;
}

int CBufferRing::resetRing() {
    AGT_TRACE(TR_BUFFRING, "Enter CBufferRing::resetRing\n");
    if (m_constructRc != 0) return m_constructRc;
    if (m_transferCancelled.load() == 0 && m_fullCount.load() != 0)
        AGT_TRACE(TR_BUFFRING, "Warning: an active ring is reset, %d buffers are full\n", m_fullCount.load());
    CFirstFailureRc rc(pkAcquireMutex(m_pRingMutex));
    if (rc != 0) return rc;
    for (ringElem_t* element = m_list.getFirst(); element != nullptr && rc == 0; element = m_list.getNext(element)) {
        // A buffer still held is waited for with the ring lock let go (its holder may need it).
        int tryRc;
        while ((tryRc = pkTryMutex(element->pMutex)) == RC_MUTEX_BUSY) {
            rc = pkReleaseMutex(m_pRingMutex);
            sched_yield();
            if (rc == 0) rc = pkAcquireMutex(m_pRingMutex);
            if (rc != 0) return rc;
        }
        rc = tryRc;
        if (rc != 0) break;
        element->ulProcessed = 0;
        element->ulCount = 0;
        element->endOfData = 0;
        storeState(element, EMPTY);
        rc = pkReleaseMutex(element->pMutex);
    }
    m_pNextEmpty = m_list.getFirst();
    m_pNextFull = m_list.getFirst();
    m_transferCancelled.store(0);
    m_fullCount.store(0);
    rc = renewEvent(m_emptyEvent, m_emptyEventInit);
    rc = renewEvent(m_fullEvent, m_fullEventInit);
    rc = pkReleaseMutex(m_pRingMutex);
    AGT_TRACE(TR_BUFFRING, "Exit CBufferRing::resetRing, rc = %d\n", static_cast<int>(rc));
    return rc;
}
