/*
 * Tests StatusCallBack, which holds a caller's status function and handle and passes status
 * records to it, both through its own giveActionStatus and through the shared forwarder
 * globalCallBackP. The recording functions F and G store each record's raw bytes with its handle
 * in their own global list. They answer kStatusAnswerCancel for messages and 7 for every other
 * type, so a test can tell which function ran and what answer came back. The tests check where the
 * forwarder leads as holders are made and destroyed, the byte offsets of record fields, and that
 * calls from two threads never overlap inside the function.
 */
#include "agent/statuscallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// What a status function received: the raw bytes of the record and the handle.
struct Received {
    std::vector<unsigned char> bytes;
    void* handle = nullptr;
};

std::vector<Received> gReceivedByF;
std::vector<Received> gReceivedByG;

// The record arrives by value, so the bytes stored are those of the copy the function received.
int recordInto(std::vector<Received>& into, statusData_s record, void* handle) {
    Received received;
    received.bytes.assign(reinterpret_cast<unsigned char*>(&record),
                          reinterpret_cast<unsigned char*>(&record) + sizeof(record));
    received.handle = handle;
    into.push_back(received);
    return record.type == STATUS_MESSAGE ? kStatusAnswerCancel : 7;
}
int functionF(statusData_s record, void* handle) { return recordInto(gReceivedByF, record, handle); }
int functionG(statusData_s record, void* handle) { return recordInto(gReceivedByG, record, handle); }

// Zero-fills the whole record, padding included, before setting the type, so byte checks see 0
// wherever no field was set.
statusData_s recordOfType(uint32_t type) {
    statusData_s record;
    std::memset(&record, 0, sizeof(record));
    record.type = type;
    return record;
}

class StatusCallBackTest : public ::testing::Test {
protected:
    // The lists are globals that outlive a test, so they are emptied before each one.
    void SetUp() override {
        gReceivedByF.clear();
        gReceivedByG.clear();
    }
};

// With no function held, giveActionStatus returns 0, and the forwarder points to oldCallBack and
// also returns 0 without reaching F.
TEST_F(StatusCallBackTest, WithoutFunctionNothingIsCalled) {
    StatusCallBack none;
    EXPECT_EQ(none.giveActionStatus(recordOfType(STATUS_START)), 0);
    EXPECT_EQ(globalCallBackP, &StatusCallBack::oldCallBack);
    EXPECT_EQ(globalCallBackP(recordOfType(STATUS_START)), 0);
    EXPECT_TRUE(gReceivedByF.empty());
}

TEST_F(StatusCallBackTest, ForwarderFollowsTheRegisteredFunction) {
    int handleF = 0, handleG = 0;
    {
        StatusCallBack first(functionF, &handleF);
        EXPECT_EQ(first.giveActionStatus(recordOfType(STATUS_START)), 7);
        EXPECT_EQ(globalCallBackP(recordOfType(STATUS_MESSAGE)), kStatusAnswerCancel);
        ASSERT_EQ(gReceivedByF.size(), 2u);
        EXPECT_EQ(gReceivedByF[1].handle, &handleF);

        StatusCallBack second(functionG, &handleG);
        // The newest holder becomes the forwarder's target, while the older holder's
        // giveActionStatus still reaches F.
        EXPECT_EQ(globalCallBackP(recordOfType(STATUS_PROGRESS)), 7);
        ASSERT_EQ(gReceivedByG.size(), 1u);
        EXPECT_EQ(gReceivedByG[0].handle, &handleG);
        EXPECT_EQ(first.giveActionStatus(recordOfType(STATUS_END)), 7);  // its own function still
        EXPECT_EQ(gReceivedByF.size(), 3u);
    }
    // Destroying either one stopped all forwarding; the forwarder stays set.
    EXPECT_EQ(globalCallBackP, &StatusCallBack::oldCallBack);
    EXPECT_EQ(globalCallBackP(recordOfType(STATUS_PROGRESS)), 0);
    EXPECT_EQ(gReceivedByG.size(), 1u);

    StatusCallBack third(functionF, &handleF);
    { StatusCallBack without; }
    EXPECT_EQ(globalCallBackP(recordOfType(STATUS_PROGRESS)), 0);
}

// memcpy reads from any offset, including offsets that are not aligned for the type.
uint64_t u64At(const std::vector<unsigned char>& bytes, size_t offset) {
    uint64_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}
uint32_t u32At(const std::vector<unsigned char>& bytes, size_t offset) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, sizeof(value));
    return value;
}

// The progress record is 92 bytes long. The type is at 0, bytesWritten at 8, bytesRead at 16,
// fullBuffers at 24, expectedBytes at 28 and seconds at 36, with zeros from 44 to the end. Offsets
// 28 and 36 are not multiples of 8, so these fields do not sit at 8-byte alignment.
TEST_F(StatusCallBackTest, ProgressRecordCarriesItsCountsAtTheirOffsets) {
    int handle = 0;
    StatusCallBack holder(functionF, &handle);
    statusData_s record = recordOfType(STATUS_PROGRESS);
    record.u.progress.bytesWritten = 1048576;
    // This value needs more than 32 bits, so a field stored in four bytes would not hold it.
    record.u.progress.bytesRead = 0x123456789aULL;
    record.u.progress.fullBuffers = 3;
    record.u.progress.expectedBytes = 4194304;
    record.u.progress.seconds = 2.5;
    holder.giveActionStatus(record);
    ASSERT_EQ(gReceivedByF.size(), 1u);
    const std::vector<unsigned char>& bytes = gReceivedByF[0].bytes;
    ASSERT_EQ(bytes.size(), 92u);
    EXPECT_EQ(u32At(bytes, 0), 0u);
    EXPECT_EQ(u64At(bytes, 8), 1048576u);
    EXPECT_EQ(u64At(bytes, 16), 0x123456789aULL);
    EXPECT_EQ(u32At(bytes, 24), 3u);
    EXPECT_EQ(u64At(bytes, 28), 4194304u);
    double seconds;
    std::memcpy(&seconds, bytes.data() + 36, sizeof(seconds));
    EXPECT_EQ(seconds, 2.5);
    for (size_t offset = 44; offset < 92; offset++) EXPECT_EQ(bytes[offset], 0) << offset;
}

// The finish record has operation at 4, five counts from 8, bytes at 28 and rc at 44. Begin has 0
// at 8, the name pointer at 16, ordinal, itemCount and retry at 24, 28 and 32, and size at 36. End
// has bytes at 8, the name at 24 and rc at 40. Values above 32 bits check the full width.
TEST_F(StatusCallBackTest, OtherRecordTypesKeepTheirNumbersWhereDefined) {
    StatusCallBack holder(functionF, nullptr);
    statusData_s finish = recordOfType(STATUS_FINISH);
    finish.operation = 2;
    for (uint32_t idx = 0; idx < 5; idx++) finish.u.finish.counts[idx] = idx + 1;
    finish.u.finish.bytes = 5000000000ULL;
    finish.u.finish.rc = 418;
    holder.giveActionStatus(finish);

    const char* name = "mail/db1.qfb";
    statusData_s begin = recordOfType(STATUS_BEGIN);
    begin.u.begin.nameP = name;
    begin.u.begin.ordinal = 1;
    begin.u.begin.itemCount = 4;
    begin.u.begin.retry = 1;
    begin.u.begin.size = 6000000000ULL;
    holder.giveActionStatus(begin);

    statusData_s end = recordOfType(STATUS_END);
    end.u.end.bytes = 77;
    end.u.end.nameP = name;
    end.u.end.errorTextP = "";
    end.u.end.rc = 415;
    holder.giveActionStatus(end);

    ASSERT_EQ(gReceivedByF.size(), 3u);
    const std::vector<unsigned char>& f = gReceivedByF[0].bytes;
    EXPECT_EQ(u32At(f, 4), 2u);
    for (uint32_t idx = 0; idx < 5; idx++) EXPECT_EQ(u32At(f, 8 + 4 * idx), idx + 1);
    EXPECT_EQ(u64At(f, 28), 5000000000ULL);
    EXPECT_EQ(u32At(f, 44), 418u);
    const std::vector<unsigned char>& b = gReceivedByF[1].bytes;
    EXPECT_EQ(u64At(b, 8), 0u);  // no second name
    EXPECT_EQ(u64At(b, 16), reinterpret_cast<uint64_t>(name));
    EXPECT_EQ(u32At(b, 24), 1u);
    EXPECT_EQ(u32At(b, 28), 4u);
    EXPECT_EQ(u32At(b, 32), 1u);
    EXPECT_EQ(u64At(b, 36), 6000000000ULL);
    const std::vector<unsigned char>& e = gReceivedByF[2].bytes;
    EXPECT_EQ(u64At(e, 8), 77u);
    EXPECT_EQ(u64At(e, 24), reinterpret_cast<uint64_t>(name));
    EXPECT_EQ(u32At(e, 40), 415u);
}

// The request's thread and a data-mover thread report at once; the caller's function, which
// keeps no lock of its own, is never entered twice at the same time.
std::atomic<int> gInside{0};
std::atomic<int> gOverlaps{0};
// fetch_add returns the count from before this call, so a nonzero value means another call was
// already inside.
int countingFunction(statusData_s, void* handle) {
    if (gInside.fetch_add(1) != 0) gOverlaps++;
    // The handle's vector has no lock, so its final size of 4000 also shows that every call
    // arrived.
    static_cast<std::vector<int>*>(handle)->push_back(1);
    // Yielding while inside widens the window in which an overlapping call would be seen.
    std::this_thread::yield();
    gInside--;
    return 0;
}

// A second thread sends 2000 progress records through the forwarder while this thread sends 2000
// message records through giveActionStatus. All 4000 must arrive, and none may enter the function
// while another call is inside it.
TEST_F(StatusCallBackTest, RequestAndDataMoverThreadsNeverCallTheFunctionAtOnce) {
    std::vector<int> calls;
    gOverlaps = 0;
    {
        StatusCallBack holder(countingFunction, &calls);
        std::thread mover([] {
            for (int idx = 0; idx < 2000; idx++) globalCallBackP(recordOfType(STATUS_PROGRESS));
        });
        for (int idx = 0; idx < 2000; idx++) holder.giveActionStatus(recordOfType(STATUS_MESSAGE));
        mover.join();
    }
    EXPECT_EQ(gOverlaps.load(), 0);
    EXPECT_EQ(calls.size(), 4000u);
}

}  // namespace
