// Run kinds for the data mover's tests: a run whose producer and consumer are given as
// functions, the common sides (file in, file out, a producer that waits to be cancelled),
// a status function that keeps its records, and a guard that stops a test that would hang.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/clog.h"
#include "agent/processobjects.h"
#include "common/ut/rc.h"
#include "datamover/byteio.h"
#include "datamover/pcm.h"
#include "testutil/messagecapture.h"
#include "testutil/scratchdir.h"
#include "testutil/statusrecorder.h"

namespace dmtest {

// A run whose sides are functions; a side that fails cancels the run, as the run kinds do.
class TestRun : public CPcm {
public:
    using Side = std::function<int(TestRun&)>;

    explicit TestRun(unsigned numBuffers = 3, unsigned bufferKb = 4) : CPcm(numBuffers, bufferKb) {
        setSides("Kyvora", "VKR");
    }

    int producer() override { return side(produce, producerRc); }
    int consumer() override { return side(consume, consumerRc); }

    // Replaces the monitor's sleep (tests of its steps).
    void setMonitorSleep(void (*sleep)(unsigned long)) { m_MonitorSleepP = sleep; }

    Side produce, consume;
    std::atomic<int> producerRc{-1}, consumerRc{-1};  // what each side returned (-1: not run)
    // The sides' texts of the run.
    char (&producerText)[kPcmErrorTextSize] = m_ProducerErrorText;
    char (&consumerText)[kPcmErrorTextSize] = m_ConsumerErrorText;

private:
    int side(const Side& body, std::atomic<int>& result) {
        int rc = body ? body(*this) : 0;
        if (rc != 0) cancel();
        result = rc;
        return rc;
    }
};

// Producer: the file into the ring, then the end of the data.
inline TestRun::Side fromFile(const std::string& path) {
    return [path](TestRun& run) {
        int rc = produceFromFile(run, path.c_str());
        if (rc == 0) rc = run.isCancelled() ? RC_RUN_CANCELLED : run.m_Ring.completeDataTransfer();
        return rc;
    };
}

// Consumer: the ring into the file of the given size.
inline TestRun::Side toFile(const std::string& path, uint64_t size) {
    return [path, size](TestRun& run) { return consumeToFile(run, path.c_str(), size); };
}

// Producer: the given buffers' contents in order, then the end of the data.
inline TestRun::Side fromPieces(std::vector<std::string> pieces) {
    return [pieces](TestRun& run) {
        for (const std::string& piece : pieces) {
            CBufferRing::bufferElem_t* buffer = nullptr;
            int rc = run.m_Ring.lockEmptyBuffer(buffer);
            if (rc != 0) return rc;
            memcpy(buffer->pData, piece.data(), piece.size());
            buffer->ulCount = static_cast<uint32_t>(piece.size());
            rc = run.m_Ring.unlockFullBuffer(buffer);
            if (rc != 0) return rc;
        }
        return run.m_Ring.completeDataTransfer();
    };
}

// Side: waits until the run is cancelled (checking every millisecond, at most `limit`), then
// answers 200; *cancelled tells whether the cancel came before the limit.
inline TestRun::Side untilCancelled(std::atomic<bool>* cancelled,
                                    std::chrono::seconds limit = std::chrono::seconds(60)) {
    return [cancelled, limit](TestRun& run) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!run.isCancelled() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (cancelled != nullptr) *cancelled = run.isCancelled();
        return run.isCancelled() ? static_cast<int>(RC_RUN_CANCELLED) : 0;
    };
}

// The records a status function received (every record kept), shared by every run of a test:
// the runs' status function has no handle, and runs on several threads call it.
struct StatusLog {
    std::mutex mutex;
    testutil::StatusRecorder recorder;

    static StatusLog& get() {
        static StatusLog log;
        return log;
    }
    // Forgets the records; the function answers newAnswer from now on.
    void reset(int newAnswer = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        recorder = testutil::StatusRecorder();
        recorder.dropped.clear();
        recorder.answer = [newAnswer](const testutil::SeenStatus&) { return newAnswer; };
    }
    // The records as they were sent (their text pointers no longer valid).
    std::vector<statusData_s> copy() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<statusData_s> records;
        for (const testutil::SeenStatus& seen : recorder.records) records.push_back(seen.raw);
        return records;
    }
    // The library names of the API-delay records, in order.
    std::vector<std::string> apiNames() {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::string> names;
        for (const testutil::SeenStatus& seen : recorder.ofType(STATUS_API_DELAY)) names.push_back(seen.text);
        return names;
    }
    static int function(statusData_s record) {
        StatusLog& log = get();
        std::lock_guard<std::mutex> lock(log.mutex);
        return testutil::StatusRecorder::record(record, &log.recorder);
    }
};

// Runs body on a thread; when it has not finished after `limit`, calls rescue (for example a
// cancel that frees a blocked side) and fails the test. Returns true when body finished in time.
inline bool finishesWithin(std::chrono::seconds limit, const std::function<void()>& body,
                           const std::function<void()>& rescue) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        body();
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool inTime = done;
    if (!inTime) rescue();
    worker.join();
    EXPECT_TRUE(inTime) << "blocked";
    return inTime;
}

// The product's catalog and the process's activity log in a scratch folder.
class ActivityLogFixture : public MessageFixture {
protected:
    void SetUp() override {
        ASSERT_EQ(startMessages(KYV_CATALOG_DIR, "wyqk.cat"), 0);
        logClass = new CLog();
        ASSERT_EQ(logClass->SetLogName(scratch.file("kyvqrt.log").c_str()), 0);
    }
    void TearDown() override {
        delete logClass;
        logClass = nullptr;
        MessageFixture::TearDown();
    }
    // The activity log's lines without their date and time.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::istringstream in(ScratchDir::read(scratch.file("kyvqrt.log")));
        for (std::string line; std::getline(in, line);) {
            size_t date = line.find(' ');
            size_t time = date == std::string::npos ? date : line.find(' ', date + 1);
            lines.push_back(time == std::string::npos ? line : line.substr(time + 1));
        }
        return lines;
    }
    ScratchDir scratch;
};

}  // namespace dmtest
