// Fixtures for the log backup and log restore runs: a logged-on session of the storage
// stand-in with the mail server alpha's log file space registered, extent files in a scratch
// folder, and hooks on the storage entry points that record what the runs asked for or stop
// a run at a chosen call until it is cancelled.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/ut/rc.h"
#include "datamover/backuplog.h"
#include "formats/objnames.h"
#include "datamover/restorelog.h"
#include "storage/qrtapiseam.h"
#include "storage/storagefixture.h"

namespace logtest {

using namespace storagetest;

// The log identifier 00 11 .. FF and number 500 give the high-level name below.
inline UNIVERSALDOCID sampleLogId() {
    UNIVERSALDOCID id;
    for (int byteIdx = 0; byteIdx < 16; ++byteIdx) id.Bytes[byteIdx] = static_cast<uint8_t>(byteIdx * 0x11);
    return id;
}
constexpr uint32_t kSampleLogNumber = 500;
constexpr const char* kSampleLogHl = "/00112233445566778899AABBCCDDEEFF/000001F4";
constexpr const char* kLogSpace = "/alpha.KYVLOGS";

// Bytes that differ from buffer to buffer.
inline std::string pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t idx = 0; idx < size; ++idx) data[idx] = static_cast<char>((idx * 7 + idx / 4096 * 13) & 0xff);
    return data;
}

// What the hooked entry points saw; reset by every Hooks object.
struct HookLog {
    std::vector<int> votes;            // qrtEndTxn's votes
    std::vector<int> bindSendTypes;    // qrtBindMC's send types
    std::vector<int> sendTypes;        // qrtSendObj's send types
    int apiVersionCalls = 0;           // qrtQueryApiVersion
    int bindAnswer = 0;                // non-zero: qrtBindMC answers it without the library
    // Stop: at the stopAt-th call of the entry point named by stopEntry, the hook raises
    // *cancelFlag (after the call for the server log and data sends, before it for the version
    // query) and waits until the run is cancelled.
    std::string stopEntry;
    int stopAt = 0;
    int calls = 0;
    int* cancelFlag = nullptr;
    CPcm* run = nullptr;
    bool stopped = false;  // the run was cancelled in time

    static HookLog& get() {
        static HookLog log;
        return log;
    }
};

// Raises the caller's flag and waits (at most 20 s) until the run's monitor has cancelled it.
inline void stopHereIfDue(const char* entry) {
    HookLog& log = HookLog::get();
    if (log.stopEntry != entry || ++log.calls != log.stopAt || log.cancelFlag == nullptr) return;
    __atomic_store_n(log.cancelFlag, 1, __ATOMIC_SEQ_CST);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!log.run->isCancelled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    log.stopped = log.run->isCancelled();
}

// Puts recording hooks in front of the library's entry points while it lives.
class Hooks {
public:
    Hooks() {
        HookLog::get() = HookLog();
        real<qrtEndTxn_t>() = QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP;
        real<qrtBindMC_t>() = QrtApiTestSeam::entryPoints().m_fnqrtBindMCP;
        real<qrtSendObj_t>() = QrtApiTestSeam::entryPoints().m_fnqrtSendObjP;
        real<qrtSendData_t>() = QrtApiTestSeam::entryPoints().m_fnqrtSendDataP;
        real<qrtLogEventEx_t>() = QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP;
        real<qrtQueryApiVersion_t>() = QrtApiTestSeam::entryPoints().m_fnqrtQueryApiVersionP;
        QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP = [](uint32_t handle, unsigned char vote, uint16_t* reason) -> int16_t {
            HookLog::get().votes.push_back(vote);
            return real<qrtEndTxn_t>()(handle, vote, reason);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtBindMCP = [](uint32_t handle, S_qrtObjName* name, qrtSendType type, mcBindKey* key) -> int16_t {
            HookLog::get().bindSendTypes.push_back(type);
            if (HookLog::get().bindAnswer != 0) return static_cast<int16_t>(HookLog::get().bindAnswer);
            return real<qrtBindMC_t>()(handle, name, type, key);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtSendObjP = [](uint32_t handle, qrtSendType type, void* buffer, S_qrtObjName* name,
                                      ObjAttr* attr, DataBlk* block) -> int16_t {
            HookLog::get().sendTypes.push_back(type);
            return real<qrtSendObj_t>()(handle, type, buffer, name, attr, block);
        };
        QrtApiTestSeam::entryPoints().m_fnqrtSendDataP = [](uint32_t handle, DataBlk* block) -> int16_t {
            int16_t rc = real<qrtSendData_t>()(handle, block);
            stopHereIfDue("qrtSendData");
            return rc;
        };
        QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP = [](uint32_t handle, qrtLogExIn_t* in, qrtLogExOut_t* out) -> int16_t {
            int16_t rc = real<qrtLogEventEx_t>()(handle, in, out);
            stopHereIfDue("qrtLogEventEx");
            return rc;
        };
        QrtApiTestSeam::entryPoints().m_fnqrtQueryApiVersionP = [](qrtApiVersion* version) {
            HookLog::get().apiVersionCalls++;
            stopHereIfDue("qrtQueryApiVersion");
            real<qrtQueryApiVersion_t>()(version);
        };
    }
    ~Hooks() {
        QrtApiTestSeam::entryPoints().m_fnqrtEndTxnP = real<qrtEndTxn_t>();
        QrtApiTestSeam::entryPoints().m_fnqrtBindMCP = real<qrtBindMC_t>();
        QrtApiTestSeam::entryPoints().m_fnqrtSendObjP = real<qrtSendObj_t>();
        QrtApiTestSeam::entryPoints().m_fnqrtSendDataP = real<qrtSendData_t>();
        QrtApiTestSeam::entryPoints().m_fnqrtLogEventExP = real<qrtLogEventEx_t>();
        QrtApiTestSeam::entryPoints().m_fnqrtQueryApiVersionP = real<qrtQueryApiVersion_t>();
    }
    Hooks(const Hooks&) = delete;
    Hooks& operator=(const Hooks&) = delete;

    // Stops the run at the n-th call of entry until it is cancelled through cancelFlag.
    static void stopAt(const char* entry, int n, CPcm& run, int& cancelFlag) {
        HookLog& log = HookLog::get();
        log.stopEntry = entry;
        log.stopAt = n;
        log.calls = 0;
        log.run = &run;
        log.cancelFlag = &cancelFlag;
    }

private:
    template <typename Fn>
    static Fn& real() {
        static Fn fn = nullptr;
        return fn;
    }
};

// A session on the stand-in with alpha's log file space, and the runs' arguments.
class LogRunFixture : public SessionFixture {
protected:
    // Extents whose names hold "excluded" are excluded; those holding "nocopy" are bound to a
    // class without a backup copy group.
    std::string extraOptions() override {
        return "PASSWORDACCESS PROMPT\n"
               "MGMTCLASS NOCOPY NOBACKUP\n"
               "EXCLUDE *excluded*\n"
               "INCLUDE *nocopy* NOCOPY\n";
    }

    void SetUp() override {
        SessionFixture::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_EQ(registerSpace(kLogSpace), 0);
        memset(&sessInfo, 0, sizeof sessInfo);
        ASSERT_EQ(gQrtApiObjP->dqrtQuerySessInfo(&status, handle, &sessInfo), 0);
        ASSERT_EQ(sessInfo.dirDelimiter, '/');
        memset(&server, 0, sizeof server);
        snprintf(server.serverName, sizeof server.serverName, "alpha");
        server.buildNumber = 0x1A2B;
        server.logStyle = 1;
    }

    // Archives the extent file at path with the sample log id and number.
    int archive(CBackupLog& run, const std::string& path, int retryUncompressed = 0, int mountWait = 0,
                int activeLog = 1) {
        int cancelled = 0;
        return run.run(1000, nullptr, &server, &sessInfo, mountWait, cancelled, handle, kLogSpace, activeLog,
                       kSampleLogNumber, path.c_str(), sampleLogId(), retryUncompressed);
    }

    // The log object's name for an extent file name (its last component).
    static S_qrtObjName logName(const std::string& fileName) {
        return objName(kLogSpace, kSampleLogHl, ("/" + fileName).c_str());
    }

    // The stored bytes of an object.
    std::string dump(const dsStruct64_t& id) {
        const uint64_t number = (static_cast<uint64_t>(id.hi) << 32) | id.lo;
        return admin("dump " + store + " " + std::to_string(number));
    }

    static std::string started(const std::string& path) {
        return "0\tZLD5203\tArchiving of the transaction-log extent " + path +
               " of the mail server alpha has started.\n";
    }
    static std::string archived(const std::string& path) {
        return "0\tZLD5204\tThe transaction-log extent " + path + " of the mail server alpha was archived.\n";
    }
    static std::string notArchived(const std::string& path) {
        return "2\tZLD5205\tThe transaction-log extent " + path + " of the mail server alpha was not archived.\n";
    }

    // Fetches the object of record into path with a log restore run, inside a get of its own.
    int restore(CRestoreLog& run, S_qryRespBackupData& record, const std::string& path) {
        dsStruct64_t id = record.objId;
        qrtGetList list{QRT_GETLIST_VERSION, 1, &id, nullptr};
        EXPECT_EQ(gQrtApiObjP->dqrtBeginGetData(&status, handle, 0, QRT_GET_BACKUP, &list), 0);
        int cancelled = 0;
        const int rc = run.run(1000, nullptr, &server, &sessInfo, &record, cancelled, handle, path.c_str());
        EXPECT_EQ(gQrtApiObjP->dqrtEndGetData(&status, handle), 0);
        return rc;
    }

    ApiSessInfo sessInfo;
    KyvServerInfo_t server;
};

}  // namespace logtest
