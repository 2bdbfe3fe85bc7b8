// Data mover: the buffer ring between a producer and a consumer thread: page-sized buffers,
// fill order, the end-of-data mark, cancellation and the reset between runs.
#include "datamover/bufferring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/rc.h"
#include "testruns.h"

using dmtest::finishesWithin;

namespace {

typedef CBufferRing::bufferElem_t Buffer;

// Producer: buffers holding idx + 1 bytes of the value idx, for idx 0 .. count - 1, then the mark.
void produceNumbered(CBufferRing& ring, unsigned count, std::vector<int>* rcs) {
    for (unsigned idx = 0; idx < count; ++idx) {
        Buffer* buffer = nullptr;
        int rc = ring.lockEmptyBuffer(buffer);
        if (rc != 0) {
            rcs->push_back(rc);
            return;
        }
        buffer->ulCount = idx + 1;
        buffer->pData[0] = static_cast<uint8_t>(idx);
        rcs->push_back(ring.unlockFullBuffer(buffer));
    }
    rcs->push_back(ring.completeDataTransfer());
}

// Consumer: the first byte of every buffer until the end of the data; the last code in *endRc.
std::vector<int> consumeAll(CBufferRing& ring, int* endRc) {
    std::vector<int> seen;
    for (;;) {
        Buffer* buffer = nullptr;
        int rc = ring.lockFullBuffer(buffer);
        if (rc != 0) {
            *endRc = rc;
            EXPECT_EQ(buffer, nullptr);
            return seen;
        }
        EXPECT_EQ(buffer->ulProcessed, 0u);
        seen.push_back(buffer->pData[0]);
        EXPECT_EQ(buffer->ulCount, seen.size());
        buffer->ulProcessed = buffer->ulCount;
        EXPECT_EQ(ring.unlockEmptyBuffer(buffer), 0);
    }
}

// Takes every buffer as the producer in one go: only possible when all of them are EMPTY.
void expectAllEmpty(CBufferRing& ring) {
    finishesWithin(
        std::chrono::seconds(20),
        [&] {
            std::vector<Buffer*> taken;
            for (unsigned idx = 0; idx < ring.getNumBuffers(); ++idx) {
                Buffer* buffer = nullptr;
                ASSERT_EQ(ring.lockEmptyBuffer(buffer), 0);
                EXPECT_EQ(buffer->ulCount, 0u);
                EXPECT_EQ(buffer->endOfData, 0u);
                taken.push_back(buffer);
            }
            for (Buffer* buffer : taken) EXPECT_EQ(ring.unlockFullBuffer(buffer), 0);
        },
        [&] { ring.cancelDataTransfer(); });
}

// Moves `count` numbered buffers through the ring and checks order, one end mark, empty ring.
void runOnce(CBufferRing& ring, unsigned count) {
    std::vector<int> producerRcs;
    std::vector<int> seen;
    int endRc = 0;
    finishesWithin(
        std::chrono::seconds(20),
        [&] {
            std::thread producer(produceNumbered, std::ref(ring), count, &producerRcs);
            seen = consumeAll(ring, &endRc);
            producer.join();
        },
        [&] { ring.cancelDataTransfer(); });
    EXPECT_EQ(endRc, RC_END_OF_DATA);
    ASSERT_EQ(seen.size(), count);
    for (unsigned idx = 0; idx < count; ++idx) EXPECT_EQ(seen[idx], static_cast<int>(idx));
    EXPECT_EQ(producerRcs, std::vector<int>(count + 1, 0));
    EXPECT_EQ(ring.getFullCount(), 0);
}

}  // namespace

TEST(BufferRing, BufferSizesAreWholePages) {
    struct Case {
        unsigned kiloBytes;
        uint32_t bytes;
    } cases[] = {{1, 4096}, {4, 4096}, {5, 8192}, {0, 0}, {64, 65536}, {1024, 1048576}, {8193, 8392704}};
    for (const Case& tc : cases) {
        CBufferRing ring(2, tc.kiloBytes);
        EXPECT_EQ(ring.getConstructRc(), 0) << tc.kiloBytes;
        EXPECT_EQ(ring.getBufferSize(), tc.bytes) << tc.kiloBytes;
        EXPECT_EQ(CBufferRing::pageRoundedSize(tc.kiloBytes), tc.bytes) << tc.kiloBytes;
    }
}

TEST(BufferRing, AZeroByteRingStillHasItsBuffers) {
    CBufferRing ring(3, 0);
    ASSERT_EQ(ring.getConstructRc(), 0);
    EXPECT_EQ(ring.getNumBuffers(), 3u);
    Buffer* buffer = nullptr;
    ASSERT_EQ(ring.lockEmptyBuffer(buffer), 0);
    EXPECT_EQ(buffer->pData, nullptr);
    EXPECT_EQ(ring.unlockFullBuffer(buffer), 0);
    ASSERT_EQ(ring.lockFullBuffer(buffer), 0);
    EXPECT_EQ(buffer->ulCount, 0u);
    EXPECT_EQ(ring.unlockEmptyBuffer(buffer), 0);
}

TEST(BufferRing, NoBuffersAnswers419WithoutWaiting) {
    CBufferRing ring(0, 4);
    ASSERT_EQ(ring.getConstructRc(), 0);
    Buffer* buffer = reinterpret_cast<Buffer*>(&ring);
    EXPECT_EQ(ring.lockEmptyBuffer(buffer), RC_INTERNAL_ERROR);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(ring.lockFullBuffer(buffer), RC_INTERNAL_ERROR);
    EXPECT_EQ(ring.completeDataTransfer(), RC_INTERNAL_ERROR);
    EXPECT_EQ(ring.resetRing(), 0);
    EXPECT_EQ(ring.lockEmptyBuffer(buffer), RC_INTERNAL_ERROR);
}

TEST(BufferRing, ConsumerSeesFillOrderThenOneEndOfData) {
    struct Case {
        unsigned buffers;
        unsigned count;
    } cases[] = {{1, 5}, {3, 0}, {3, 2}, {3, 3}, {3, 40}, {8, 100}};
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.buffers) + " buffers, " + std::to_string(tc.count) + " data buffers");
        CBufferRing ring(tc.buffers, 4);
        ASSERT_EQ(ring.resetRing(), 0);
        runOnce(ring, tc.count);
        expectAllEmpty(ring);
    }
}

TEST(BufferRing, CancelWakesBlockedSidesAndSticksUntilReset) {
    CBufferRing full(2, 4);   // every buffer FULL: the producer waits
    CBufferRing empty(2, 4);  // no buffer FULL: the consumer waits
    for (int idx = 0; idx < 2; ++idx) {
        Buffer* buffer = nullptr;
        ASSERT_EQ(full.lockEmptyBuffer(buffer), 0);
        ASSERT_EQ(full.unlockFullBuffer(buffer), 0);
    }
    int producerRc = -1, consumerRc = -1;
    finishesWithin(
        std::chrono::seconds(20),
        [&] {
            std::thread producer([&] {
                Buffer* buffer = nullptr;
                producerRc = full.lockEmptyBuffer(buffer);
            });
            std::thread consumer([&] {
                Buffer* buffer = nullptr;
                consumerRc = empty.lockFullBuffer(buffer);
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(20));  // usually blocked by now; either way works
            EXPECT_EQ(full.cancelDataTransfer(), 0);
            EXPECT_EQ(empty.cancelDataTransfer(), 0);
            producer.join();
            consumer.join();
        },
        [] {});
    EXPECT_EQ(producerRc, RC_RUN_CANCELLED);
    EXPECT_EQ(consumerRc, RC_RUN_CANCELLED);

    // Later lock operations answer 200 at once; unlocking still works.
    Buffer* buffer = nullptr;
    EXPECT_EQ(empty.lockEmptyBuffer(buffer), RC_RUN_CANCELLED);
    EXPECT_EQ(empty.lockFullBuffer(buffer), RC_RUN_CANCELLED);
    EXPECT_EQ(empty.completeDataTransfer(), RC_RUN_CANCELLED);
    EXPECT_TRUE(empty.isCancelled());

    CBufferRing holding(2, 4);
    ASSERT_EQ(holding.lockEmptyBuffer(buffer), 0);
    ASSERT_EQ(holding.cancelDataTransfer(), 0);
    EXPECT_EQ(holding.unlockFullBuffer(buffer), 0);

    // A reset gives a new run in order, from the first buffer, with nothing of the old one.
    ASSERT_EQ(full.resetRing(), 0);
    EXPECT_FALSE(full.isCancelled());
    EXPECT_EQ(full.getFullCount(), 0);
    runOnce(full, 7);
    ASSERT_EQ(empty.resetRing(), 0);
    runOnce(empty, 7);
    expectAllEmpty(empty);
}

TEST(BufferRing, ResetAfterAFinishedRunAllowsTheNext) {
    CBufferRing ring(3, 4);
    for (int runIdx = 0; runIdx < 3; ++runIdx) {
        SCOPED_TRACE("run " + std::to_string(runIdx));
        ASSERT_EQ(ring.resetRing(), 0);
        runOnce(ring, 10 + runIdx);
    }
}

// A side that holds a buffer cancels the ring (or takes another buffer) while the other side
// is inside a take: neither waits for the other's locks, round after round.
TEST(BufferRing, ASideHoldingABufferCancelsWhileTheOtherTakes) {
    CBufferRing ring(2, 4);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(ring.resetRing(), 0);
        int producerRc = -1;
        int consumerRc = -1;
        finishesWithin(
            std::chrono::seconds(20),
            [&] {
                std::thread consumer([&] {
                    Buffer* buffer = nullptr;
                    consumerRc = ring.lockFullBuffer(buffer);
                    if (consumerRc == 0) consumerRc = ring.unlockEmptyBuffer(buffer);
                });
                Buffer* first = nullptr;
                Buffer* second = nullptr;
                producerRc = ring.lockEmptyBuffer(first);
                if (producerRc == 0) producerRc = ring.lockEmptyBuffer(second);
                if (producerRc == 0) producerRc = ring.unlockFullBuffer(second);
                EXPECT_EQ(ring.cancelDataTransfer(), 0);
                if (first != nullptr) {
                    EXPECT_EQ(ring.unlockFullBuffer(first), 0);
                }
                consumer.join();
            },
            [&] { ring.cancelDataTransfer(); });
        EXPECT_EQ(producerRc, 0);
        EXPECT_TRUE(consumerRc == 0 || consumerRc == RC_RUN_CANCELLED) << consumerRc;
    }
}
