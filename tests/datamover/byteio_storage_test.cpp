// Data mover: moving bytes between a run and the storage stand-in: a file sent as an object
// and fetched back equal, the storage codes of sends and gets as the callers see them, and
// the API-delay record of a side inside a slow storage call.
#include "datamover/byteio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "common/ut/rc.h"
#include "storage/qrtapiseam.h"
#include "storage/storagefixture.h"
#include "testruns.h"

using namespace dmtest;
using namespace storagetest;

namespace {

const char* const kSpace = "/dmtest";

// Counts the calls of qrtEndGetObj while it lives, forwarding them to the library.
class EndGetObjCounter {
public:
    EndGetObjCounter() {
        real() = QrtApiTestSeam::entryPoints().m_fnqrtEndGetObjP;
        count() = 0;
        QrtApiTestSeam::entryPoints().m_fnqrtEndGetObjP = [](uint32_t handle) -> int16_t {
            count()++;
            return real()(handle);
        };
    }
    ~EndGetObjCounter() { QrtApiTestSeam::entryPoints().m_fnqrtEndGetObjP = real(); }
    static int& count() {
        static int calls = 0;
        return calls;
    }

private:
    static qrtEndGetObj_t& real() {
        static qrtEndGetObj_t fn = nullptr;
        return fn;
    }
};

class StorageMove : public SessionFixture {
protected:
    void SetUp() override {
        SessionFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(registerSpace(kSpace), 0);
    }

    // A consumer that sends the ring as the object `name` in a transaction of its own.
    TestRun::Side toObject(S_qrtObjName name, uint64_t size) {
        uint32_t session = handle;
        return [session, name, size](TestRun& run) mutable {
            DBaseApiStatus* apiStatus = &run.m_ConsumerApiStatus;
            int rc = gQrtApiObjP->dqrtBeginTxn(apiStatus, session);
            mcBindKey key;
            memset(&key, 0, sizeof key);
            key.stVersion = QRT_MCBINDKEY_VERSION;
            if (rc == 0) rc = gQrtApiObjP->dqrtBindMC(apiStatus, session, &name, QRT_SEND_BACKUP, &key);
            ObjAttr attr;
            memset(&attr, 0, sizeof attr);
            attr.stVersion = QRT_OBJATTR_VERSION;
            attr.sizeEstimate = dsStruct64_t{static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
            if (rc == 0) rc = gQrtApiObjP->dqrtSendObj(apiStatus, session, QRT_SEND_BACKUP, nullptr, &name, &attr, nullptr);
            if (rc == 0) {
                rc = consumeToVorn(run, session);
                const int endRc = gQrtApiObjP->dqrtEndSendObj(apiStatus, session);
                if (rc == 0) rc = endRc;
            }
            unsigned short reason = 0;
            const int endTxnRc =
                gQrtApiObjP->dqrtEndTxn(apiStatus, session, rc == 0 ? QRT_VOTE_COMMIT : QRT_VOTE_ABORT, &reason);
            if (rc == 0) rc = endTxnRc;
            return rc;
        };
    }

    // Sends the file as the object `name` in a run; returns the run's result.
    int send(const std::string& source, S_qrtObjName name, uint64_t size, TestRun* runP = nullptr) {
        TestRun local(2, 4);
        TestRun& run = runP != nullptr ? *runP : local;
        run.produce = fromFile(source);
        run.consume = toObject(name, size);
        int cancelled = 0;
        return run.run(1000, nullptr, cancelled);
    }

    // The id of the active version of name.
    dsStruct64_t activeId(S_qrtObjName name) {
        std::vector<S_qryRespBackupData> found = versions(name, QRT_STATE_ACTIVE);
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? dsStruct64_t{0, 0} : found[0].objId;
    }

    // Fetches the object into the file in a run (inside a get that this function begins and
    // ends); returns the run's result.
    int fetch(dsStruct64_t id, const std::string& target, uint64_t size, TestRun& run,
              PcmStatusFunc_t statusFunction = nullptr) {
        qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
        EXPECT_EQ(gQrtApiObjP->dqrtBeginGetData(&status, handle, 0, QRT_GET_BACKUP, &list), 0);
        uint32_t session = handle;
        run.produce = [session, id](TestRun& self) {
            int rc = produceFromVorn(self, session, id);
            if (rc == 0) rc = self.isCancelled() ? RC_RUN_CANCELLED : self.m_Ring.completeDataTransfer();
            return rc;
        };
        run.consume = toFile(target, size);
        int cancelled = 0;
        const int rc = run.run(1000, statusFunction, cancelled);
        EXPECT_EQ(gQrtApiObjP->dqrtEndGetData(&status, handle), 0);
        return rc;
    }
};

std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t idx = 0; idx < size; ++idx) data[idx] = static_cast<char>((idx * 7 + idx / 4096 * 13) & 0xff);
    return data;
}

}  // namespace

TEST_F(StorageMove, AFileSentAndFetchedBackIsEqual) {
    const size_t sizes[] = {0, 100, 4096, 3 * 4096 + 5, 70000};
    for (size_t size : sizes) {
        SCOPED_TRACE(std::to_string(size) + " bytes");
        const std::string data = pattern(size);
        const std::string source = scratch.write("source", data);
        S_qrtObjName name = objName(kSpace, "/hl", ("/object" + std::to_string(size)).c_str());
        TestRun sender(2, 4);
        sender.m_CollectStatistics = 1;
        ASSERT_EQ(send(source, name, size, &sender), 0);
        EXPECT_EQ(sender.m_BytesWritten.load(), size);
        EXPECT_EQ(sender.m_SlowSends, 0u);
        const std::string target = scratch.file("restored/target");
        TestRun fetcher(2, 4);
        fetcher.m_CollectStatistics = 1;
        ASSERT_EQ(fetch(activeId(name), target, size, fetcher), 0) << fetcher.producerText;
        EXPECT_EQ(fetcher.m_BytesRead.load(), size);
        EXPECT_EQ(ScratchDir::read(target), data);
    }
}

TEST_F(StorageMove, SendFailuresKeepTheStorageCode) {
    const std::string source = scratch.write("source", pattern(3 * 4096));
    struct Case {
        int code;      // answered by the second data send
        int expected;  // the run's result
        bool hasText;  // the storage client has a text for the code
    } cases[] = {
        {QRT_RC_OBJECT_GREW, RC_SEND_UNCOMPRESSED, true},
        {QRT_RC_WILL_ABORT, RC_TXN_REFUSED, true},
        {QRT_RC_CONNECTION_LOST, QRT_RC_CONNECTION_LOST, true},
        {QRT_RC_COMM_FAILURE, QRT_RC_COMM_FAILURE, true},
        {-5, -5, false},  // unknown to the client too
        {QRT_RC_STORE_IO, QRT_RC_STORE_IO, true},
    };
    for (const Case& tc : cases) {
        restart(("qrtSendData#2=" + std::to_string(tc.code)).c_str());
        S_qrtObjName name = objName(kSpace, "/hl", "/failing");
        TestRun run(2, 4);
        EXPECT_EQ(send(source, name, 3 * 4096, &run), tc.expected) << tc.code;
        EXPECT_EQ(run.m_ErrorMsgP, run.consumerText) << tc.code;
        EXPECT_EQ(std::string(run.consumerText), tc.hasText ? storageText(tc.code, handle) : "") << tc.code;
        EXPECT_EQ(run.m_BytesWritten.load(), 4096u) << tc.code;
        EXPECT_TRUE(versions(name).empty()) << "nothing of a failed send is kept";
    }
}

TEST_F(StorageMove, GetFailuresAndTheEndOfTheFetch) {
    const std::string data = pattern(3 * 4096);
    const std::string source = scratch.write("source", data);
    S_qrtObjName name = objName(kSpace, "/hl", "/kept");
    ASSERT_EQ(send(source, name, data.size()), 0);
    const dsStruct64_t id = activeId(name);
    struct Case {
        const char* fault;
        int expected;
        int textCode;    // the storage code whose text the producer shows
        int endGetObjs;  // calls of qrtEndGetObj
    } cases[] = {
        {"qrtGetObj#1=2105", RC_STORAGE_FAILED, QRT_RC_OBJ_NOT_FOUND, 0},
        {"qrtGetData#1=157", RC_TXN_REFUSED, QRT_RC_WILL_ABORT, 1},
        {"qrtGetData#2=-72", RC_STORAGE_FAILED, QRT_RC_CONNECTION_LOST, 1},
        {"qrtEndGetObj#1=2103", RC_STORAGE_FAILED, QRT_RC_INVALID_PARM, 1},
    };
    for (const Case& tc : cases) {
        restart(tc.fault);
        EndGetObjCounter counter;
        TestRun run(2, 4);
        EXPECT_EQ(fetch(id, scratch.file("target"), data.size(), run), tc.expected) << tc.fault;
        EXPECT_EQ(std::string(run.producerText), storageText(tc.textCode, handle)) << tc.fault;
        EXPECT_EQ(run.m_ErrorMsgP, run.producerText) << tc.fault;
        EXPECT_EQ(EndGetObjCounter::count(), tc.endGetObjs) << tc.fault;
    }
    // An object smaller than one buffer: one get answers 121, then the fetch is ended.
    S_qrtObjName small = objName(kSpace, "/hl", "/small");
    ASSERT_EQ(send(scratch.write("small", "tiny"), small, 4), 0);
    restart(nullptr);
    EndGetObjCounter counter;
    TestRun run(2, 4);
    EXPECT_EQ(fetch(activeId(small), scratch.file("small.out"), 4, run), 0);
    EXPECT_EQ(EndGetObjCounter::count(), 1);
    EXPECT_EQ(ScratchDir::read(scratch.file("small.out")), "tiny");
}

// About 7.5 seconds: a get that lasts longer than 7 s.
TEST_F(StorageMove, ASlowGetIsReportedAsAnApiDelay) {
    const std::string data = pattern(10000);
    S_qrtObjName name = objName(kSpace, "/hl", "/slow");
    ASSERT_EQ(send(scratch.write("source", data), name, data.size()), 0);
    const dsStruct64_t id = activeId(name);
    restart("qrtGetObj#1@8800");  // well past the 7 s mark, so a loaded machine still sees it
    StatusLog::get().reset();
    TestRun run(2, 4);
    run.m_RunTimer.startTimer();
    ASSERT_EQ(fetch(id, scratch.file("target"), data.size(), run, StatusLog::function), 0);
    EXPECT_EQ(ScratchDir::read(scratch.file("target")), data);
    std::vector<statusData_s> records = StatusLog::get().copy();
    std::vector<std::string> apiNames = StatusLog::get().apiNames();
    ASSERT_FALSE(apiNames.empty()) << "no API-delay record";
    for (const std::string& apiName : apiNames) EXPECT_EQ(apiName, "Kyvora");  // the producer's API
    size_t delays = 0;
    for (const statusData_s& record : records) {
        if (record.type != STATUS_API_DELAY) continue;
        delays++;
        EXPECT_EQ(static_cast<uint64_t>(record.u.progress.bytesRead), 0u);  // every other field is 0
        EXPECT_EQ(static_cast<uint64_t>(record.u.progress.fullBuffers), 0u);
    }
    EXPECT_EQ(delays, apiNames.size());
    EXPECT_EQ(records.back().type, static_cast<uint32_t>(STATUS_PROGRESS));
}
